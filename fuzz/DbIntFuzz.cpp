// Database-interface documents as the application meets them: a stream that
// holds either form (clipboard, in-memory document) and a ".gdi" file whose
// older form is zlib-compressed. Each must read or refuse with the library's
// exception, allocating no more than its bounds allow.
//
// The first byte chooses: even, the bytes as a stream; odd, the bytes as a file.
//
// Everything that does not depend on the input is made once: the formats, the
// file's name and the document, which every reading clears before it reads.

#include "FuzzPropertyStream.h"

#include "sx/databases/DbDefs.h"

#include <QBuffer>
#include <QDir>
#include <QFile>

#include <cstddef>
#include <cstdint>

namespace {

struct DbIntFuzz
{
    DbIntFuzz() { fuzz::initialize(); }
    const QString fileName
        = QDir::temp().filePath(QStringLiteral("fuzz-dbint-%1.gdi").arg(QCoreApplication::applicationPid()));
    TDatabaseInterface document;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static DbIntFuzz s_fuzz;
    if (size == 0) {
        return 0;
    }
    QByteArray bytes(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    TDatabaseInterface& document = s_fuzz.document;
    try {
        document.Clear();
        if (data[0] % 2 == 0) {
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::ReadOnly);
            document.LoadFromStream(buffer);
        } else {
            QFile file(s_fuzz.fileName);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                return 0;
            }
            file.write(bytes);
            file.close();
            document.LoadFromFile(s_fuzz.fileName);
        }
    } catch (const Exception&) {
        // Refused: what the reader must do with bad bytes.
    }
    // Nothing an input made may outlive it: the document is static, and its
    // databases' connections must not die after Qt's own registry at exit.
    document.Clear();
    return 0;
}
