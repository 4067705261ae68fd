// Database-interface documents as the application meets them: a stream that
// holds either form (clipboard, in-memory document) and a ".gdi" file whose
// older form is zlib-compressed. Each must read or refuse with the library's
// exception, allocating no more than its bounds allow.
//
// The first byte chooses: even, the bytes as a stream; odd, the bytes as a file.

#include "sx/base/PrpStrmsBin.h"
#include "sx/base/PrpStrmsOld.h"
#include "sx/base/PrpStrmsXML.h"
#include "sx/databases/DbDefs.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static const QString fileName = [] {
        InitializePrpStrmsOld();
        InitializePrpStrmsBin();
        InitializePrpStrmsXML();
        return QDir::temp().filePath(QStringLiteral("fuzz-dbint-%1.gdi").arg(QCoreApplication::applicationPid()));
    }();
    if (size == 0) {
        return 0;
    }
    QByteArray bytes(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    TDatabaseInterface document;
    try {
        if (data[0] % 2 == 0) {
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::ReadOnly);
            document.LoadFromStream(buffer);
        } else {
            QFile file(fileName);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                return 0;
            }
            file.write(bytes);
            file.close();
            document.LoadFromFile(fileName);
        }
    } catch (const Exception&) {
        // Refused: what the reader must do with bad bytes.
    }
    return 0;
}
