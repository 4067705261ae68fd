// A stored projection on arbitrary bytes: the owner's name item and section
// read from a legacy property stream, the class's parameters loaded (the
// anamorphous grid's counts bounded before its vectors are allocated), and
// what loads projected forward and back and stored again. Damage surfaces as
// the library's exceptions.

#include "fuzz/FuzzPropertyStream.h"
#include "sx/geometry/Projctns.h"
#include "sx/geometry/ProjctnsAzimuthals.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool ready = (fuzz::initialize(), InitializeProjctns(), true);
    (void)ready;
    try {
        auto buffer = std::make_unique<QBuffer>();
        buffer->setData(reinterpret_cast<const char*>(data), qsizetype(size));
        buffer->open(QIODevice::ReadWrite);
        std::unique_ptr<TPropertyStream> ps
            = OpenPropertyStream(OwningStream(std::move(buffer)), QString(), false, &PropertyStreamOldClass());
        std::unique_ptr<TProjection> p = LoadProjection(*ps, QStringLiteral("ProjectionClassName"));
        if (!p) {
            return 0;
        }
        TModelPoint points[4] = {{0, 0}, {30, 50}, {-120, -60}, {179, 89}};
        TFlatPoint out[4];
        p->Forward(4, points, out);
        TModelPoint back[2];
        p->Inverse(2, out, back);
        p->ForwardRect(EmptyModelRect);
        // Storing a grid of a million vectors is the legacy writer's name
        // index at work (sorted buckets), not this reader's: only smaller
        // grids are stored again.
        const auto* grid = dynamic_cast<const TAnamorphousProjection*>(p.get());
        if (!grid || (grid->GetCountX() + 1) * (grid->GetCountY() + 1) <= 65536) {
            auto copy = CreateMemoryPropertyStream(QString());
            SaveProjection(*copy, QStringLiteral("ProjectionClassName"), p.get());
        }
    } catch (const Exception&) {
        // Damage or invalid parameters, reported as the library reports them.
    }
    return 0;
}
