// The reader of composition documents from outside: the first input byte picks the container (0 a compound
// file, 1 the XML form, 2 a SQLite database holding a database depot), the rest is the container's bytes.
// Whatever the counts and sizes, reading must end in a composition or in the library's own exceptions, and a
// composition read must write its content again.

#include "sx/base/PrpStrmsBin.h"
#include "sx/base/PrpStrmsOld.h"
#include "sx/base/PrpStrmsXML.h"
#include "sx/compositions/Bookmarks.h"
#include "sx/compositions/CompositionDocs.h"
#include "sx/compositions/Compositions.h"

#include <QBuffer>
#include <QGuiApplication>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static QGuiApplication app(argc, argv);
    static const bool initialized = [] {
        InitializePrpStrmsOld();
        InitializePrpStrmsBin();
        InitializePrpStrmsXML();
        return true;
    }();
    (void)initialized;
    if (size == 0) {
        return 0;
    }
    const auto container = TCompositionContainer(data[0] % 3);
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, static_cast<qsizetype>(size - 1));
    TComposition composition;
    try {
        LoadCompositionFromBytes(composition, bytes, container, QStringLiteral("Fuzz"));
    } catch (const Exception&) {
        return 0;
    }
    // What was read is a composition like any other: it writes itself again.
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    composition.SaveToStream(buffer);
    if (composition.StandardScaleCount() > MaxStandardScaleCount) {
        __builtin_trap();
    }
    return 0;
}
