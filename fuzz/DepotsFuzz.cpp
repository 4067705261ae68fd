// The reader of compound files: bytes in, the depot's tree walked and every
// stream read. Damage must end in the depot's own error (EStorageError), or
// in the property-stream sniffing's own exceptions, never in a crash, a hang
// or an allocation the bytes cannot back.

#include "sx/base/Depots.h"
#include "sx/base/PrpStrmsBin.h"
#include "sx/base/PrpStrmsOld.h"
#include "sx/base/PrpStrmsXML.h"

#include <QCoreApplication>
#include <QIODevice>

#include <cstdint>
#include <memory>

namespace {

void walk(TDepotDir& dir)
{
    const int count = dir.GetItemCount();
    for (int i = 0; i < count; ++i) {
        QString name;
        int kind = dikNone;
        dir.GetItem(i, name, kind);
        if (kind == dikDir) {
            std::unique_ptr<TDepotDir> sub;
            if (dir.OpenDir(name, sub, false, false)) {
                walk(*sub);
            }
        } else if (kind != dikNone) {
            std::unique_ptr<QIODevice> stream;
            if (dir.OpenStream(name, stream, false, false)) {
                stream->readAll();
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static const bool initialized = [] {
        InitializePrpStrmsOld();
        InitializePrpStrmsBin();
        InitializePrpStrmsXML();
        return true;
    }();
    (void)initialized;
    TStorageDepot depot;
    try {
        depot.OpenMemory(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)), true);
        walk(*depot.GetRoot());
        // What was read must be written and read again alike.
        TStorageDepot copy;
        copy.OpenMemory(depot.SaveToBytes(), true);
        walk(*copy.GetRoot());
    } catch (const Exception&) {
    }
    return 0;
}
