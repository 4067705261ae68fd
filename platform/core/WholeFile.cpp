#include "platform/core/WholeFile.h"

#include "platform/core/SystemError.h"

#include <QFile>
#include <QRandomGenerator>
#include <QScopeGuard>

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
// -1 with failure set when none can be made.
int openNewFile(const Target& target, long limit, QByteArray& name, QString& failure)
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
        failure = temporaryFailure(target.folder, errno);
        name.clear();
    }
    return fd;
}

// Gives the complete unnamed file fd a fresh hidden name; empty, or why not.
QString nameNewFile(int fd, const Target& target, long limit, QByteArray& name)
{
    for (int attempt = 0; attempt < MaxNameAttempts; ++attempt) {
        const QByteArray candidate = hiddenName(target.folder, target.name, limit);
        if (::linkat(AT_FDCWD, descriptorName(fd).constData(), AT_FDCWD, candidate.constData(), AT_SYMLINK_FOLLOW)
            == 0) {
            name = candidate;
            return QString();
        }
        if (errno != EEXIST || attempt + 1 == MaxNameAttempts) {
            return temporaryFailure(target.folder, errno);
        }
    }
    return QString();
}

// Copies the file from into a new hidden file beside backup; its name, empty when the copy failed.
QByteArray copyBeside(const QByteArray& from, const QByteArray& folder, const QByteArray& backup, mode_t mode)
{
    const int source = ::open(from.constData(), O_RDONLY | O_CLOEXEC);
    if (source < 0) {
        return QByteArray();
    }
    QByteArray hidden;
    const int copy = createHidden(folder, backup, nameLimit(folder), mode, hidden);
    bool whole = copy >= 0;
    char buffer[65536];
    for (ssize_t got = 0; whole && (got = ::read(source, buffer, sizeof buffer)) != 0;) {
        whole = got > 0;
        for (ssize_t done = 0; whole && done < got;) {
            const ssize_t put = ::write(copy, buffer + done, std::size_t(got - done));
            whole = put > 0;
            done += put;
        }
    }
    ::close(source);
    if (copy < 0) {
        return QByteArray();
    }
    whole = ::fsync(copy) == 0 && whole;
    whole = ::close(copy) == 0 && whole;
    if (!whole) {
        ::unlink(hidden.constData());
        return QByteArray();
    }
    return hidden;
}

// Keeps the old file as backup: a second name of it (a copy where the file
// system has no second names) made under a hidden name and put in the
// backup's place in one step, so that the old backup stays until the new one
// is there. Nothing where the backup already is the old file (the target's
// own name included) or is neither a file nor a link; best effort otherwise.
void keepBackup(const Target& target, const QByteArray& backup)
{
    if (!target.exists || backup.isEmpty()) {
        return;
    }
    struct stat status
    {
    };
    if (::lstat(backup.constData(), &status) == 0) {
        if (!S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode)) {
            return;
        }
    } else if (errno != ENOENT) {
        return;
    }
    // The target's own name, a second name of it or a link to it already
    // keeps the old file; replacing it would take the target's place or a link.
    if (::stat(backup.constData(), &status) == 0 && status.st_dev == target.status.st_dev
        && status.st_ino == target.status.st_ino) {
        return;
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
        hidden = copyBeside(target.path, folder, backupName, target.status.st_mode & 07777);
        if (hidden.isEmpty()) {
            return;
        }
    }
    if (::rename(hidden.constData(), backup.constData()) != 0) {
        ::unlink(hidden.constData());
    }
}

// A device or a pipe takes the bytes in place.
QString writeInPlace(const Target& target, const std::function<int(int fd)>& write)
{
    const int fd = ::open(target.path.constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return SystemErrorText(errno);
    }
    int error = 0;
    try {
        error = write(fd);
    } catch (...) {
        ::close(fd);
        throw;
    }
    const int closed = ::close(fd) == 0 ? 0 : errno;
    return error != 0 || closed != 0 ? SystemErrorText(error != 0 ? error : closed) : QString();
}

// A file is replaced by a complete new one.
QString replaceWhole(const Target& target, const std::function<int(int fd)>& write, const WholeFileSave& save)
{
    const long limit = nameLimit(target.folder);
    // What a save of an earlier version, which named its temporary so, left
    // when it was cut off: no save of this one takes that name.
    const QByteArray leftOver = inFolder(target.folder, '.' + target.name + ".saving");
    if (target.name.size() + 8 <= limit) {
        ::unlink(leftOver.constData());
    }
    QByteArray name;
    QString failure;
    const int fd = openNewFile(target, limit, name, failure);
    if (fd < 0) {
        return failure;
    }
    bool replaced = false;
    // A writer or a step that gives up (by an error or by throwing) leaves
    // no new file behind, and the old one whole.
    const auto dropNew = qScopeGuard([&] {
        if (!replaced && !name.isEmpty()) {
            ::unlink(name.constData());
        }
    });
    if (target.exists) {
        // The new file keeps the old one's permissions.
        ::fchmod(fd, target.status.st_mode & 07777);
    }
    int error = 0;
    try {
        error = write(fd);
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (error == 0 && ::fsync(fd) != 0) {
        error = errno;
    }
    if (error == 0 && name.isEmpty()) {
        failure = nameNewFile(fd, target, limit, name);
    }
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error != 0) {
        return SystemErrorText(error);
    }
    if (!failure.isEmpty()) {
        return failure;
    }
    if (save.backupName) {
        keepBackup(target, QFile::encodeName(save.backupName(QFile::decodeName(target.path))));
    }
    if (save.beforeReplace) {
        save.beforeReplace(QFile::decodeName(target.path));
    }
    if (::rename(name.constData(), target.path.constData()) != 0) {
        return QStringLiteral("не удалось переименовать временный файл «%1»: %2")
            .arg(QFile::decodeName(name), SystemErrorText(errno));
    }
    replaced = true;
    return QString();
}

} // namespace

QString WriteWholeFile(const QString& fileName, const std::function<int(int fd)>& write, const WholeFileSave& save)
{
    Target target;
    if (const int error = resolve(QFile::encodeName(fileName), target); error != 0) {
        return SystemErrorText(error);
    }
    if (target.exists && S_ISDIR(target.status.st_mode)) {
        return SystemErrorText(EISDIR);
    }
    if (target.exists && S_ISFIFO(target.status.st_mode) && save.refusePipes) {
        return QStringLiteral("это именованный канал");
    }
    if (target.exists && !S_ISREG(target.status.st_mode)) {
        return writeInPlace(target, write);
    }
    return replaceWhole(target, write, save);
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

QString WriteWholeFile(const QString& fileName, QByteArrayView bytes, const WholeFileSave& save)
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
        save);
}
