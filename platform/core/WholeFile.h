#pragma once

// Writing an output all or nothing, as every output of the system is written
// (maps, pictures, workbooks): a file is replaced only by a complete new one.
//
//   target        the name given; a link is followed along its chain to the
//                 file it ends at, and that file is replaced (the links stay)
//   .NAME.saving  the new text, beside the target so that the rename never
//                 crosses file systems; a fixed name, so that one left by a
//                 write that was cut off goes with the next write
//   rename        puts the complete file in the target's place, with the old
//                 file's permissions
//
// A device or a pipe (/dev/null, /dev/stdout) takes the bytes in place. A
// folder, a loop of links or a failed write is refused, and the old file, if
// any, stays whole. A writer that keeps a backup of the old file or refuses a
// pipe says so with WholeFileSave.

#include <QByteArrayView>
#include <QString>

#include <functional>

class QIODevice;

// What a document's save asks beyond the plain write.
struct WholeFileSave
{
    // A pipe is refused ("это именованный канал") rather than written into:
    // the writer would wait for a reader, and a document is no stream.
    bool refusePipes = false;
    // Called with the file the name ends at once the new file is complete and
    // just before it takes that file's place (to keep the old one as a
    // backup beside it); never for a device. What it throws goes on to the
    // caller, the old file whole and no new one left.
    std::function<void(const QString& target)> beforeReplace;
};

// Writes fileName through write, which gets the open descriptor and answers
// an error number (0 when every byte went). Answers why the write failed
// ("это папка", "слишком много уровней символьных ссылок", "на диске нет
// места", ...), empty when it succeeded. What write throws goes on to the
// caller, the old file whole and no new one left.
QString WriteWholeFile(
    const QString& fileName, const std::function<int(int fd)>& write, const WholeFileSave& save = {});
// The same for a writer of a QIODevice (an image, a document) that answers
// whether it wrote everything.
QString WriteWholeFile(const QString& fileName, const std::function<bool(QIODevice& device)>& write);
// The same for bytes made beforehand: an encoder that fails part way through a
// write of its own (an image codec on a full disk) may leave its state behind.
QString WriteWholeFile(const QString& fileName, QByteArrayView bytes, const WholeFileSave& save = {});
