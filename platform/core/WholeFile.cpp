#include "platform/core/WholeFile.h"

#include "platform/core/SystemError.h"

#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// As many links as the system follows in one path.
constexpr int MaxLinkChain = 40;
// Unique names tried before a save gives up: another save takes one only by chance.
constexpr int MaxNameAttempts = 16;

// The file a name ends at.
struct Target
{
    QByteArray folder; // as realpath() gives it
    QByteArray name;
    QByteArray path; // the folder and the name: no link
    struct stat status
    {
    };
    bool exists = false;
};

QByteArray inFolder(const QByteArray& folder, const QByteArray& name)
{
    return folder.endsWith('/') ? QByteArray(folder + name) : QByteArray(folder + '/' + name);
}

// Finds the file that opening fileName would open, as the system finds it: the
// folder through realpath(), so that ".." after a link goes up from where the
// link leads, then a link at the end read from its own real folder, along the
// chain. 0 when found (target.exists tells whether there is a file yet), else
// the error number the system would give; EISDIR for a name of a folder.
int resolve(QByteArray fileName, Target& target)
{
    for (int links = 0;; ++links) {
        if (fileName.isEmpty()) {
            return ENOENT;
        }
        const qsizetype slash = fileName.lastIndexOf('/');
        const QByteArray name = fileName.mid(slash + 1);
        if (name.isEmpty() || name == "." || name == "..") {
            struct stat status
            {
            };
            if (::stat(fileName.constData(), &status) != 0) {
                return errno;
            }
            return S_ISDIR(status.st_mode) ? EISDIR : ENOTDIR;
        }
        const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : fileName.left(slash);
        char* real = ::realpath(folder.constData(), nullptr);
        if (!real) {
            return errno;
        }
        target.folder = real;
        std::free(real);
        target.name = name;
        target.path = inFolder(target.folder, name);
        if (::lstat(target.path.constData(), &target.status) != 0) {
            // A dangling link makes the file it names, as opening it to write does.
            target.exists = false;
            return errno == ENOENT ? 0 : errno;
        }
        if (!S_ISLNK(target.status.st_mode)) {
            target.exists = true;
            return 0;
        }
        if (links == MaxLinkChain) {
            return ELOOP;
        }
        char text[PATH_MAX];
        const ssize_t size = ::readlink(target.path.constData(), text, sizeof text);
        if (size < 0) {
            return errno;
        }
        if (size == sizeof text) {
            return ENAMETOOLONG;
        }
        const QByteArray linked(text, size);
        fileName = linked.startsWith('/') ? linked : size > 0 ? inFolder(target.folder, linked) : QByteArray();
    }
}

// The longest name the folder takes, in bytes.
long nameLimit(const QByteArray& folder)
{
    const long limit = ::pathconf(folder.constData(), _PC_NAME_MAX);
    return limit > 0 ? limit : NAME_MAX;
}

// A fresh hidden name beside name in folder: ".NAME.XXXXXX.saving", NAME cut
// short where the whole would pass limit, never inside a UTF-8 character.
QByteArray hiddenName(const QByteArray& folder, const QByteArray& name, long limit)
{
    const QByteArray tail = '.' + QByteArray::number(QRandomGenerator::global()->generate(), 36) + ".saving";
    qsizetype kept = std::clamp<qsizetype>(limit - 1 - tail.size(), 0, name.size());
    while (kept > 0 && kept < name.size() && (uchar(name.at(kept)) & 0xC0) == 0x80) {
        --kept;
    }
    return inFolder(folder, '.' + name.left(kept) + tail);
}

// Why the new text's file could not be made in folder: told as the temporary
// file's failure, not the target's.
QString temporaryFailure(const QByteArray& folder, int error)
{
    return QStringLiteral("не удалось создать временный файл в папке «%1»: %2")
        .arg(QFile::decodeName(folder), SystemErrorText(error));
}

// A new file under a fresh hidden name beside name in folder, its descriptor
// (the name in hidden), or -1 with errno set.
int createHidden(const QByteArray& folder, const QByteArray& name, long limit, mode_t mode, QByteArray& hidden)
{
    for (int attempt = 0;; ++attempt) {
        hidden = hiddenName(folder, name, limit);
        const int fd = ::open(hidden.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST || attempt + 1 == MaxNameAttempts) {
            return fd;
        }
    }
}

// The name the system gives an open descriptor, while /proc is there.
QByteArray descriptorName(int fd)
{
    return "/proc/self/fd/" + QByteArray::number(fd);
}

// The new text's file in the target's folder: without a name where the file
// system has such files (name left empty), else under a fresh hidden name.
// -1 with failure and error set when none can be made.
int openNewFile(const Target& target, long limit, QByteArray& name, QString& failure, int& error)
{
    name.clear();
    const int unnamed = ::open(target.folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (unnamed >= 0 && ::access(descriptorName(unnamed).constData(), F_OK) == 0) {
        return unnamed;
    }
    if (unnamed >= 0) {
        ::close(unnamed);
    }
    const int fd = createHidden(target.folder, target.name, limit, 0666, name);
    if (fd < 0) {
        error = errno;
        failure = temporaryFailure(target.folder, error);
        name.clear();
    }
    return fd;
}

// Gives the complete unnamed file fd a fresh hidden name; empty, or why not
// (and error).
QString nameNewFile(int fd, const Target& target, long limit, QByteArray& name, int& error)
{
    for (int attempt = 0; attempt < MaxNameAttempts; ++attempt) {
        const QByteArray candidate = hiddenName(target.folder, target.name, limit);
        if (::linkat(AT_FDCWD, descriptorName(fd).constData(), AT_FDCWD, candidate.constData(), AT_SYMLINK_FOLLOW)
            == 0) {
            name = candidate;
            return QString();
        }
        if (errno != EEXIST || attempt + 1 == MaxNameAttempts) {
            error = errno;
            return temporaryFailure(target.folder, error);
        }
    }
    return QString();
}

// Copies the file from into a new hidden file beside backup (its name in
// hidden); 0, or the error number of why not.
int copyBeside(
    const QByteArray& from, const QByteArray& folder, const QByteArray& backup, mode_t mode, QByteArray& hidden)
{
    const int source = ::open(from.constData(), O_RDONLY | O_CLOEXEC);
    if (source < 0) {
        return errno;
    }
    const int copy = createHidden(folder, backup, nameLimit(folder), mode, hidden);
    int error = copy >= 0 ? 0 : errno;
    char buffer[65536];
    for (ssize_t got = 0; error == 0 && (got = ::read(source, buffer, sizeof buffer)) != 0;) {
        error = got > 0 ? 0 : errno;
        for (ssize_t done = 0; error == 0 && done < got;) {
            const ssize_t put = ::write(copy, buffer + done, std::size_t(got - done));
            error = put > 0 ? 0 : put == 0 ? EIO : errno;
            done += put;
        }
    }
    ::close(source);
    if (copy < 0) {
        return error;
    }
    if (error == 0 && ::fsync(copy) != 0) {
        error = errno;
    }
    if (::close(copy) != 0 && error == 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(hidden.constData());
    }
    return error;
}

// Keeps the old file as backup: a second name of it (a copy where the file
// system has no second names) made under a hidden name and put in the
// backup's place in one step, so that the old backup stays until the new one
// is there. Nothing where the backup already is the old file (the target's
// own name included). 0 when kept or nothing was to be kept, else the error
// number of why it could not be.
int keepBackup(const Target& target, const QByteArray& backup)
{
    if (!target.exists || backup.isEmpty()) {
        return 0;
    }
    struct stat status
    {
    };
    if (::lstat(backup.constData(), &status) == 0) {
        // The target's own name, a second name of it or a link to it already
        // keeps the old file; replacing it would take the target's place or a link.
        struct stat reached
        {
        };
        if (::stat(backup.constData(), &reached) == 0 && reached.st_dev == target.status.st_dev
            && reached.st_ino == target.status.st_ino) {
            return 0;
        }
        // A folder, a device or a pipe is no backup of ours, and stays.
        if (!S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode)) {
            return S_ISDIR(status.st_mode) ? EISDIR : EEXIST;
        }
    } else if (errno != ENOENT) {
        return errno;
    }
    const qsizetype slash = backup.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : backup.left(slash);
    const QByteArray backupName = backup.mid(slash + 1);
    const long limit = nameLimit(folder);
    QByteArray hidden;
    int error = EEXIST;
    for (int attempt = 0; attempt < MaxNameAttempts && error == EEXIST; ++attempt) {
        hidden = hiddenName(folder, backupName, limit);
        error = ::link(target.path.constData(), hidden.constData()) == 0 ? 0 : errno;
    }
    if (error != 0) {
        if (const int copied = copyBeside(target.path, folder, backupName, target.status.st_mode & 07777, hidden);
            copied != 0) {
            return copied;
        }
    }
    if (::rename(hidden.constData(), backup.constData()) != 0) {
        error = errno;
        ::unlink(hidden.constData());
        return error;
    }
    // A rename between two names of one file (another save kept the same old
    // file as the backup a moment ago) does nothing and leaves the hidden name.
    ::unlink(hidden.constData());
    return 0;
}

} // namespace

struct WholeFileOutput::State
{
    WholeFileSave save;
    Target target;
    WholeFileFailure failure;
    long limit = NAME_MAX;
    int fd = -1;
    // The new file's hidden name; empty while it has none (O_TMPFILE) or for a device.
    QByteArray name;
    bool inPlace = false;
    std::unique_ptr<WholeFileDevice> device;

    void fail(const QString& reason, int error)
    {
        failure.reason = reason;
        failure.error = error;
    }
    void fail(int error) { fail(SystemErrorText(error), error); }
    // Closes the descriptor and the device over it; the error number of the
    // last bytes that did not reach the file, 0 when all did.
    int close()
    {
        int error = 0;
        if (device) {
            errno = 0;
            if (device->isOpen() && !device->flush()) {
                error = errno != 0 ? errno : EIO;
            }
            device->close();
            device.reset();
        }
        if (fd >= 0) {
            if (::close(fd) != 0 && error == 0) {
                error = errno;
            }
            fd = -1;
        }
        return error;
    }
    // No new file left behind; the old one stays whole.
    void drop()
    {
        close();
        if (!name.isEmpty()) {
            ::unlink(name.constData());
            name.clear();
        }
    }
    void open(const QString& fileName);
    void openNew();
    QString commit();
};

void WholeFileOutput::State::open(const QString& fileName)
{
    if (const int error = resolve(QFile::encodeName(fileName), target); error != 0) {
        fail(error);
        return;
    }
    if (target.exists && S_ISDIR(target.status.st_mode)) {
        fail(EISDIR);
        return;
    }
    if (target.exists && S_ISFIFO(target.status.st_mode) && save.refusePipes) {
        fail(QStringLiteral("это именованный канал"), 0);
        return;
    }
    if (target.exists && !S_ISREG(target.status.st_mode)) {
        // A device or a pipe takes the bytes in place.
        inPlace = true;
        fd = ::open(target.path.constData(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) {
            fail(errno);
        }
        return;
    }
    openNew();
}

void WholeFileOutput::State::openNew()
{
    limit = nameLimit(target.folder);
    // What a save of an earlier version, which named its temporary so, left
    // when it was cut off: no save of this one takes that name.
    const QByteArray leftOver = inFolder(target.folder, '.' + target.name + ".saving");
    if (target.name.size() + 8 <= limit) {
        ::unlink(leftOver.constData());
    }
    fd = openNewFile(target, limit, name, failure.reason, failure.error);
    if (fd < 0) {
        return;
    }
    if (target.exists) {
        // The new file keeps the old one's permissions.
        ::fchmod(fd, target.status.st_mode & 07777);
    }
}

QString WholeFileOutput::State::commit()
{
    int error = 0;
    if (device) {
        // Bytes still in the device's buffer go first.
        errno = 0;
        if (device->isOpen() && !device->flush()) {
            error = errno != 0 ? errno : EIO;
        }
        if (device->failed() != 0) {
            error = device->failed();
        }
        device->close();
        device.reset();
    }
    if (inPlace) {
        if (const int closed = close(); error != 0 || closed != 0) {
            fail(error != 0 ? error : closed);
        }
        return failure.reason;
    }
    if (error == 0 && ::fsync(fd) != 0) {
        error = errno;
    }
    if (error == 0 && name.isEmpty()) {
        int naming = 0;
        if (const QString reason = nameNewFile(fd, target, limit, name, naming); !reason.isEmpty()) {
            fail(reason, naming);
            drop();
            return failure.reason;
        }
    }
    if (const int closed = close(); closed != 0 && error == 0) {
        error = closed;
    }
    if (error != 0) {
        fail(error);
        drop();
        return failure.reason;
    }
    if (save.backupName) {
        const QByteArray backup = QFile::encodeName(save.backupName(QFile::decodeName(target.path)));
        if (const int kept = keepBackup(target, backup); kept != 0 && save.backupRequired) {
            fail(QStringLiteral("не удалось сохранить резервную копию «%1»: %2")
                     .arg(QFile::decodeName(backup), SystemErrorText(kept)),
                kept);
            failure.backupFailed = true;
            drop();
            return failure.reason;
        }
    }
    if (save.beforeReplace) {
        save.beforeReplace(QFile::decodeName(target.path));
    }
    if (::rename(name.constData(), target.path.constData()) != 0) {
        const int renameError = errno;
        fail(QStringLiteral("не удалось переименовать временный файл «%1»: %2")
                 .arg(QFile::decodeName(name), SystemErrorText(renameError)),
            renameError);
        drop();
        return failure.reason;
    }
    // Its name is the target's now.
    name.clear();
    return QString();
}

WholeFileOutput::WholeFileOutput(const QString& fileName, WholeFileSave save)
    : m_state(std::make_unique<State>())
{
    m_state->save = std::move(save);
    m_state->open(fileName);
}

WholeFileOutput::~WholeFileOutput()
{
    m_state->drop();
}

bool WholeFileOutput::isOpen() const
{
    return m_state->fd >= 0;
}

const WholeFileFailure& WholeFileOutput::failure() const
{
    return m_state->failure;
}

int WholeFileOutput::fd() const
{
    return m_state->fd;
}

QIODevice& WholeFileOutput::device()
{
    if (!m_state->device) {
        m_state->device = std::make_unique<WholeFileDevice>();
        if (m_state->fd >= 0) {
            m_state->device->open(m_state->fd, QIODevice::WriteOnly, QFileDevice::DontCloseHandle);
        }
    }
    return *m_state->device;
}

bool WholeFileOutput::inPlace() const
{
    return m_state->inPlace;
}

QString WholeFileOutput::commit()
{
    if (m_state->fd < 0) {
        if (m_state->failure.reason.isEmpty()) {
            m_state->fail(EBADF);
        }
        return m_state->failure.reason;
    }
    return m_state->commit();
}

void WholeFileOutput::abort()
{
    m_state->drop();
}

QString WriteWholeFile(const QString& fileName, const std::function<int(int fd)>& write, const WholeFileSave& save,
    WholeFileFailure* failure)
{
    WholeFileOutput output(fileName, save);
    QString reason;
    if (output.isOpen()) {
        // What write throws drops the output as it goes.
        if (const int error = write(output.fd()); error != 0) {
            output.abort();
            WholeFileFailure written {SystemErrorText(error), error, false};
            if (failure) {
                *failure = written;
            }
            return written.reason;
        }
        reason = output.commit();
    } else {
        reason = output.failure().reason;
    }
    if (failure) {
        *failure = output.failure();
    }
    return reason;
}

QString WriteWholeFile(const QString& fileName, const std::function<bool(QIODevice& device)>& write)
{
    return WriteWholeFile(fileName, [&](int fd) {
        QFile file;
        if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::DontCloseHandle)) {
            return EIO;
        }
        errno = 0;
        if (!write(file) || !file.flush()) {
            return errno != 0 ? errno : EIO;
        }
        return 0;
    });
}

QString WriteWholeFile(
    const QString& fileName, QByteArrayView bytes, const WholeFileSave& save, WholeFileFailure* failure)
{
    return WriteWholeFile(
        fileName,
        [&](int fd) {
            const char* data = bytes.data();
            qsizetype left = bytes.size();
            while (left > 0) {
                const ssize_t written = ::write(fd, data, std::size_t(left));
                if (written < 0) {
                    if (errno == EINTR) {
                        continue;
                    }
                    return errno;
                }
                data += written;
                left -= written;
            }
            return 0;
        },
        save, failure);
}

qint64 WholeFileDevice::writeData(const char* data, qint64 size)
{
    errno = 0;
    const qint64 written = QFile::writeData(data, size);
    if (written != size && m_failed == 0) {
        m_failed = errno != 0 ? errno : EIO;
    }
    return written;
}
