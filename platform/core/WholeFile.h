#pragma once

// Writing an output all or nothing, as every output of the system is written
// (maps, pictures, workbooks): a file is replaced only by a complete new one.
//
//   target        the file that opening the name would open: its folder as the
//                 system finds it (links and ".." taken along the way the
//                 system takes them, not by the text), then a link at the end
//                 followed along its chain, each link's text read from the
//                 link's own folder; that file is replaced, the links stay,
//                 and a dangling link makes the file it names. The folder is
//                 held open from then on: every name the writer makes, moves
//                 or removes is taken in it, so that a folder moved or swapped
//                 for a link meanwhile sends nothing elsewhere.
//   new text      a file of the target's folder with no name (O_TMPFILE) until
//                 it is complete, the backup made and the old file's owner,
//                 group and permissions given (a set-id bit only with the
//                 owner or group it was given for); then named
//                 ".NAME.XXXXXXXXXXXX.saving" (NAME cut short at a character's
//                 edge where the whole would pass the folder's name limit, the
//                 X random digits and a check of them against NAME, so that
//                 two saves never meet and no name a user chose is taken for
//                 one) and at once put in place. Where the file system has no
//                 files without names it is written under that name from the
//                 start. A hidden file holds a lock of its own while its save
//                 lives; a save cut off leaves it unlocked, and the next save
//                 beside the same NAME removes it (only such names, only a
//                 plain file, never one a live save holds).
//   rename        puts the complete file in the target's place
//
// A device or a pipe (/dev/null, a FIFO) takes the bytes in place; so does
// what a link of /proc stands for (/dev/stdout, /dev/fd/N, /proc/self/fd/N:
// a pipe, a terminal, a file deleted while held open), through this
// process's own descriptor where it is one open to write, else opened again
// through the link. A folder, a loop of links or a failed write is refused,
// and the old file, if any, stays whole. A writer that keeps a backup of the
// old file or refuses a pipe says so with WholeFileSave. A writer whose
// output is too large to hold whole (a long document) writes it over time
// through WholeFileOutput, which WriteWholeFile is made of.

#include <QByteArrayView>
#include <QFile>
#include <QString>

#include <functional>
#include <memory>

// What a document's save asks beyond the plain write.
struct WholeFileSave
{
    // A pipe or a socket is refused ("это именованный канал", "это
    // неименованный канал", "это сокет") rather than written into: the writer
    // would wait for a reader, and a document is no stream.
    bool refusePipes = false;
    // The name the old file is kept under, made from the file the name ends
    // at (its real folder and name, as beforeReplace gets it). Once the new
    // file is complete the old one gets that name as well (a hard link, a
    // copy where the file system has none), put in place in one step, so
    // that an old backup goes only when the new one is there; the target
    // keeps its own name until the new file takes it. Nothing is kept when
    // there was no old file, or when the name is the target's own or leads
    // to it (a file named as its own backup is replaced in one step, never
    // removed first). A backup that cannot be made (no room, no right, a
    // name too long, a folder or anything but a file or a link under the
    // name) is left out and the save goes on with a word (backupLeftOut, and
    // a warning in the log), unless backupRequired.
    std::function<QString(const QString& target)> backupName;
    // A backup that cannot be made refuses the save: the old file stays
    // whole, no new one is left, and the failure tells it (backupFailed).
    bool backupRequired = false;
    // Called with the file the name ends at (its real folder and name, no
    // link) once the new file is complete and the backup made, just before
    // the new file takes its place; never for a device. A step that compares
    // the name with another made from it compares real names. What it throws
    // goes on to the caller, the old file whole and no new one left.
    std::function<void(const QString& target)> beforeReplace;
    // Called with the new file's descriptor (open to write) after
    // beforeReplace, once the new file is complete and named, just before it
    // takes the target's name; never for a device. A holder of the old file
    // locks the new one here, so that the name never leads to a file it does
    // not hold. What it throws goes on, the old file whole and no new one left.
    std::function<void(int fd)> beforeRename;
};

// Why a save failed, for a caller that tells failures apart.
struct WholeFileFailure
{
    // Why, in the words the calls answering a text give; empty when written.
    QString reason;
    // The system's error number behind it; 0 for a refusal of the writer's
    // own (a pipe).
    int error = 0;
    // The backup backupRequired asks for could not be made (reason names it).
    bool backupFailed = false;
    // Refused for a link or a file another user left in a shared folder
    // (SharedFolders.h); reason names it and why.
    bool sharedFolder = false;
    // Why the backup backupName asks for was left out while the save went on
    // ("не удалось сохранить резервную копию «…»: слишком длинное имя
    // файла"); empty when it was kept or none was asked for.
    QString backupLeftOut;
};

// A file on a new file's descriptor that remembers a write that did not take
// every byte, so that the file is never put in place with bytes missing,
// whether or not its writer looked at what write answered.
class WholeFileDevice : public QFile
{
public:
    // The error number of the first write that failed; 0 while none did.
    int failed() const { return m_failed; }

protected:
    qint64 writeData(const char* data, qint64 size) override;

private:
    int m_failed = 0;
};

// A file written over time, all or nothing: opened at once (the target found
// and checked as above, the new text's file made in the target's real
// folder, a device opened to take the bytes in place), written through fd()
// or device(), put in place by commit(). Destroyed or aborted uncommitted it
// leaves no new file, and the old one whole.
class WholeFileOutput
{
public:
    explicit WholeFileOutput(const QString& fileName, WholeFileSave save = {});
    ~WholeFileOutput();
    WholeFileOutput(const WholeFileOutput&) = delete;
    WholeFileOutput& operator=(const WholeFileOutput&) = delete;

    // Whether it can be written: opened, neither committed nor aborted.
    bool isOpen() const;
    // Why it could not be opened or committed.
    const WholeFileFailure& failure() const;
    // The descriptor to write into; -1 when not open.
    int fd() const;
    // The same as a buffered device, open to write, flushed by commit().
    QIODevice& device();
    // Whether the bytes go straight to a device (no new file, no backup).
    bool inPlace() const;
    // Makes the written bytes the file: syncs them, keeps the backup, calls
    // beforeReplace (what it throws goes on, the output dropped),
    // puts the file in its place. Answers failure().reason; the output is
    // closed either way.
    QString commit();
    // Drops what was written: the old file stays whole.
    void abort();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// Why a save of fileName is refused for a link or a file another user left
// in a shared folder on its way (SharedFolders.h); empty when it is not, for
// whatever else may stop it. A writer that makes a file of its own beside
// the one the name leads to (a lock) asks first.
QString SharedFolderRefusal(const QString& fileName);

// Writes fileName through write, which gets the open descriptor and answers
// an error number (0 when every byte went). Answers why the write failed
// ("это папка", "слишком много уровней символьных ссылок", "на диске нет
// места", "не удалось создать временный файл в папке «…»: нет права
// записи", ...),
// empty when it succeeded; failure, when given, gets the whole of it. What
// write throws goes on to the caller, the old file whole and no new one left.
QString WriteWholeFile(const QString& fileName, const std::function<int(int fd)>& write, const WholeFileSave& save = {},
    WholeFileFailure* failure = nullptr);
// The same for a writer of a QIODevice (an image, a document) that answers
// whether it wrote everything.
QString WriteWholeFile(const QString& fileName, const std::function<bool(QIODevice& device)>& write);
// The same for bytes made beforehand: an encoder that fails part way through a
// write of its own (an image codec on a full disk) may leave its state behind.
QString WriteWholeFile(
    const QString& fileName, QByteArrayView bytes, const WholeFileSave& save = {}, WholeFileFailure* failure = nullptr);
