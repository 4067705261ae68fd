// The figure binary stream read from arbitrary bytes: the first byte picks the
// record (a point figure of type 1, 21 or 11, a multipoint or a multipart body
// with or without measures and z values, or a clipboard block), the rest is
// the stream. A short record or an impossible count is refused with an
// exception, never read beyond the data or allocated for.

#include "sx/base/SStreams.h"
#include "sx/figures/ClipBlocks.h"
#include "sx/figures/Figures.h"

#include <QBuffer>

#include <cstdint>

namespace {

class TFuzzPoint final : public TFigure
{
public:
    TFuzzPoint(bool measure, bool z)
        : m_measure(measure)
        , m_z(z)
    {
    }
    TFigure* CreateInstance(IFigureEvents* owner) const override { return new TFuzzPoint(m_measure, m_z); }
    TModelRect GetBounds() const override { return PointRect(m_record.Point); }
    void LoadFromStream(QIODevice& stream) override
    {
        ReadStreamVersion(stream, ShapeStreamVersion, QStringLiteral("точечная фигура"));
        TFigure::LoadFromStream(stream);
        m_record = ReadPointBody(stream, m_measure, m_z);
    }

private:
    bool m_measure;
    bool m_z;
    TPointRecord m_record;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) {
        return 0;
    }
    const std::uint8_t selector = data[0];
    QBuffer stream;
    stream.setData(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    stream.open(QIODevice::ReadOnly);
    const bool measures = selector & 1;
    const bool z = selector & 2;
    try {
        switch ((selector >> 2) % 4) {
        case 0: {
            TFuzzPoint point(measures, z);
            point.LoadFromStream(stream);
            break;
        }
        case 1:
            ReadMultipointBody(stream, measures, z);
            break;
        case 2:
            ReadMultipartBody(stream, measures, z);
            break;
        default:
            ClipboardBlockBytes(stream.data());
            break;
        }
    } catch (const Exception&) {
        // Refused: what the reader must do with damaged data.
    }
    return 0;
}
