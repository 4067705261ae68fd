#include "platform/core/WholeFile.h"

#include "platform/core/SharedFolders.h"
#include "platform/core/SystemError.h"
#include "platform/core/WholeFile_p.h"

#include <QByteArrayList>
#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

std::function<void(WholeFileStep step)> WholeFileStepHook;
std::atomic<bool> WholeFileUnnamedFiles {true};

namespace {

// Unique names tried before a save gives up: another save takes one only by chance.
constexpr int MaxNameAttempts = 16;
// A hidden name's token: random digits, then digits that check them against
// the name they stand beside, so that a name only this writer makes is told
// from one a user chose.
constexpr int TokenRandomDigits = 7;
constexpr int TokenCheckDigits = 5;
constexpr qsizetype TokenSize = TokenRandomDigits + TokenCheckDigits;
constexpr QByteArrayView HiddenSuffix = ".saving";
// A live hidden file holds a lock on one byte of its own, far past any data,
// chosen by its token: neither the file's readers nor other programs' locks
// ever meet it, and two hidden names of one file (backups) keep apart.
constexpr off_t LockBase = off_t(1) << 62;

void step(WholeFileStep at)
{
    if (WholeFileStepHook) {
        WholeFileStepHook(at);
    }
}

// An open descriptor, closed when it goes.
class Descriptor
{
public:
    Descriptor() = default;
    explicit Descriptor(int fd)
        : m_fd(fd)
    {
    }
    Descriptor(Descriptor&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {
    }
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        reset(std::exchange(other.m_fd, -1));
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { reset(); }

    int get() const { return m_fd; }
    bool isValid() const { return m_fd >= 0; }
    int release() { return std::exchange(m_fd, -1); }
    // Closes the descriptor held, if any; the error number of the close, 0 when fine.
    int reset(int fd = -1)
    {
        const int error = m_fd >= 0 && ::close(m_fd) != 0 ? errno : 0;
        m_fd = fd;
        return error;
    }

private:
    int m_fd = -1;
};

// The file a name ends at.
struct Target
{
    // Its folder, opened as the name was resolved: every later step names
    // files in it through this, so that a folder moved or swapped for a link
    // meanwhile sends nothing elsewhere.
    Descriptor folderFd;
    QByteArray folder; // the folder's name as the system gives it
    QByteArray name;
    QByteArray path; // the folder and the name: no link
    struct stat status
    {
    };
    bool exists = false;
    // Reached through a link of /proc (/dev/stdout, /dev/fd/N): the file the
    // kernel reaches, its status taken through the link; written in place.
    bool held = false;
    QByteArray heldText; // that link's text ("pipe:[...]", "/x/y (deleted)")
    // Why a link or a file another user left in a shared folder is refused
    // (SharedFolders.h); empty when none was.
    QString refusal;
};

QByteArray inFolder(const QByteArray& folder, const QByteArray& name)
{
    return folder.endsWith('/') ? QByteArray(folder + name) : QByteArray(folder + '/' + name);
}

// The name the system gives an open descriptor, while /proc is there.
QByteArray descriptorName(int fd)
{
    return "/proc/self/fd/" + QByteArray::number(fd);
}

// The text of the link name in folder; error set to why not.
QByteArray readLinkAt(int folder, const char* name, int& error)
{
    char text[PATH_MAX];
    const ssize_t size = ::readlinkat(folder, name, text, sizeof text);
    error = size < 0 ? errno : size == sizeof text ? ENAMETOOLONG : 0;
    return error == 0 ? QByteArray(text, size) : QByteArray();
}

bool onProc(int fd)
{
    struct statfs fs
    {
    };
    return ::fstatfs(fd, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// The longest name the folder open as fd takes, in bytes.
long nameLimit(int fd)
{
    struct statfs fs
    {
    };
    return ::fstatfs(fd, &fs) == 0 && fs.f_namelen > 0 ? long(fs.f_namelen) : NAME_MAX;
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether name in folder is (still) the file open as fd.
bool namesFile(int folder, const QByteArray& name, int fd)
{
    struct stat named
    {
    };
    struct stat opened
    {
    };
    return ::fstatat(folder, name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &opened) == 0
        && sameFile(named, opened);
}

// Finds the file that opening fileName would open, as the system finds it:
// each folder walked as the system walks it, so that ".." after a link goes
// up from where the link leads, then a link at the end read from the folder
// it stands in, along the chain; a link of /proc is the kernel's to follow.
// A link or a file another user left in a shared folder is refused
// (target.refusal tells why). 0 when found (target.exists tells whether there
// is a file yet), else the error number the system would give; EISDIR for a
// name of a folder.
int resolve(QByteArray fileName, Target& target)
{
    // The folder a relative name starts from (none: the working folder) and its name.
    Descriptor base;
    QByteArray baseName;
    // Every link followed, in folders and at the end, as the system counts them.
    int links = 0;
    for (;;) {
        if (fileName.isEmpty()) {
            return ENOENT;
        }
        const int at = base.isValid() ? base.get() : AT_FDCWD;
        const qsizetype slash = fileName.lastIndexOf('/');
        const QByteArray name = fileName.mid(slash + 1);
        if (name.isEmpty() || name == "." || name == "..") {
            struct stat status
            {
            };
            if (::fstatat(at, fileName.constData(), &status, 0) != 0) {
                return errno;
            }
            return S_ISDIR(status.st_mode) ? EISDIR : ENOTDIR;
        }
        const QByteArray folderText = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : fileName.left(slash);
        Descriptor folder(OpenFolderAsSystem(at, folderText, links, MaxLinkChain, target.refusal));
        if (!folder.isValid()) {
            return errno;
        }
        target.folder = FolderNameOf(folder.get(),
            folderText.startsWith('/') || baseName.isEmpty() ? folderText : inFolder(baseName, folderText));
        target.name = name;
        target.path = inFolder(target.folder, name);
        const bool proc = onProc(folder.get());
        target.folderFd = std::move(folder);
        const int dir = target.folderFd.get();
        if (::fstatat(dir, name.constData(), &target.status, AT_SYMLINK_NOFOLLOW) != 0) {
            // A dangling link makes the file it names, as opening it to write
            // does; /proc takes no new file.
            target.exists = false;
            return errno == ENOENT && !proc ? 0 : errno;
        }
        struct stat folderStatus
        {
        };
        if (::fstat(dir, &folderStatus) != 0) {
            return errno;
        }
        if (!S_ISLNK(target.status.st_mode)) {
            target.exists = true;
            target.refusal = ForeignFileRefusal(folderStatus, target.status, target.path);
            return target.refusal.isEmpty() ? 0 : EACCES;
        }
        int error = 0;
        const QByteArray linked = readLinkAt(dir, name.constData(), error);
        if (error != 0) {
            return error;
        }
        if (proc) {
            // The kernel takes such a link to the very file it stands for (a
            // pipe, a file deleted since): its text names no file to follow.
            if (::fstatat(dir, name.constData(), &target.status, 0) != 0) {
                return errno;
            }
            target.exists = true;
            target.held = true;
            target.heldText = linked;
            return 0;
        }
        target.refusal = ForeignLinkRefusal(folderStatus, target.status, target.path);
        if (!target.refusal.isEmpty()) {
            return EACCES;
        }
        if (links == MaxLinkChain) {
            return ELOOP;
        }
        ++links;
        if (linked.startsWith('/')) {
            base.reset();
            baseName.clear();
        } else {
            base = std::move(target.folderFd);
            baseName = target.folder;
        }
        fileName = linked;
    }
}

quint64 fnv1a(QByteArrayView bytes, quint64 hash = 14695981039346656037ULL)
{
    for (const char c : bytes) {
        hash = (hash ^ uchar(c)) * 1099511628211ULL;
    }
    return hash;
}

// count base-36 digits of value, the lowest last.
QByteArray base36(quint64 value, int count)
{
    QByteArray text(count, '0');
    for (int i = count - 1; i >= 0; --i) {
        text[i] = "0123456789abcdefghijklmnopqrstuvwxyz"[value % 36];
        value /= 36;
    }
    return text;
}

QByteArray tokenCheck(QByteArrayView kept, QByteArrayView random)
{
    return base36(fnv1a(random, fnv1a("/", fnv1a(kept, fnv1a("whole-file temporary")))), TokenCheckDigits);
}

QByteArray newToken(QByteArrayView kept)
{
    const QByteArray random = base36(QRandomGenerator::global()->generate64(), TokenRandomDigits);
    return random + tokenCheck(kept, random);
}

// The part of name that the hidden names beside it keep: all of it, or as
// much as lets a hidden name fit in limit, never cut inside a UTF-8 character.
QByteArray keptPart(const QByteArray& name, long limit)
{
    const qsizetype tail = 1 + TokenSize + HiddenSuffix.size();
    qsizetype kept = std::clamp<qsizetype>(limit - 1 - tail, 0, name.size());
    while (kept > 0 && kept < name.size() && (uchar(name.at(kept)) & 0xC0) == 0x80) {
        --kept;
    }
    return name.left(kept);
}

// ".NAME.TOKEN.saving", NAME as kept.
QByteArray hiddenName(const QByteArray& kept, const QByteArray& token)
{
    return '.' + kept + '.' + token + HiddenSuffix;
}

// The token of entry when it is a hidden name this writer makes beside
// kept; empty for any other name.
QByteArray tokenOf(QByteArrayView entry, QByteArrayView kept)
{
    if (entry.size() != 2 + kept.size() + TokenSize + HiddenSuffix.size() || entry.front() != '.'
        || !entry.sliced(1).startsWith(kept) || entry[1 + kept.size()] != '.' || !entry.endsWith(HiddenSuffix)) {
        return QByteArray();
    }
    const QByteArrayView token = entry.sliced(2 + kept.size(), TokenSize);
    for (const char c : token) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) {
            return QByteArray();
        }
    }
    return tokenCheck(kept, token.first(TokenRandomDigits)) == token.sliced(TokenRandomDigits) ? token.toByteArray()
                                                                                               : QByteArray();
}

struct flock tokenLock(QByteArrayView token, short type)
{
    struct flock lock
    {
    };
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = LockBase + off_t(fnv1a(token) & 0xFFFFFFFFU);
    lock.l_len = 1;
    return lock;
}

// Takes the token's lock of type on the file open as fd, waiting for it
// when asked; 0, or the error number (a file system without locks).
int takeLock(int fd, QByteArrayView token, short type, bool wait)
{
    struct flock lock = tokenLock(token, type);
    while (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) != 0) {
        if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

// Whether another than fd holds the token's lock of the file, or it cannot be told.
bool lockedElsewhere(int fd, QByteArrayView token)
{
    struct flock lock = tokenLock(token, F_WRLCK);
    return ::fcntl(fd, F_OFD_GETLK, &lock) != 0 || lock.l_type != F_UNLCK;
}

// Removes the hidden name in folder that a save which is gone left: a plain
// file this process can open, which no live save holds. A new file's save
// holds it locked to write from before anyone may see the name; a backup's
// hidden name, a second name of the old file it may not write, locked to
// read. The lock taken here keeps a new file's save from taking the name
// meanwhile, the test finds a backup's.
void removeLeftover(int folder, const QByteArray& name, QByteArrayView token)
{
    const Descriptor fd(::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat status
    {
    };
    if (!fd.isValid() || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return;
    }
    if (takeLock(fd.get(), token, F_RDLCK, false) != 0 || lockedElsewhere(fd.get(), token)) {
        return;
    }
    if (namesFile(folder, name, fd.get())) {
        ::unlinkat(folder, name.constData(), 0);
    }
}

// Removes from folder what saves beside kept left when they were cut off
// (removeLeftover); nothing but hidden names of this writer's own making.
void removeLeftovers(int folder, const QByteArray& kept)
{
    Descriptor listing(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR* dir = listing.isValid() ? ::fdopendir(listing.get()) : nullptr;
    if (!dir) {
        return;
    }
    listing.release();
    QByteArrayList found;
    while (const dirent* entry = ::readdir(dir)) {
        if (QByteArray token = tokenOf(QByteArrayView(entry->d_name), kept); !token.isEmpty()) {
            found.append(QByteArray(entry->d_name));
            found.append(token);
        }
    }
    ::closedir(dir);
    for (qsizetype i = 0; i + 1 < found.size(); i += 2) {
        removeLeftover(folder, found.at(i), found.at(i + 1));
    }
}

// A new file of a save, in a folder beside a name: without a name where the
// file system has such files, else under a hidden name; locked from before
// it has a name until it goes, so that no other save takes it for a leftover.
struct Temporary
{
    Descriptor fd;
    QByteArray name; // its hidden name; empty while it has none
};

// Makes temporary in folder beside kept; 0, or the error number.
int createTemporary(int folder, const QByteArray& kept, mode_t mode, Temporary& temporary)
{
    if (WholeFileUnnamedFiles.load(std::memory_order_relaxed)) {
        Descriptor unnamed(::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
        // It gets its name through /proc: without that it could get none.
        if (unnamed.isValid() && ::access(descriptorName(unnamed.get()).constData(), F_OK) == 0) {
            temporary.fd = std::move(unnamed);
            return 0;
        }
    }
    for (int attempt = 0; attempt < MaxNameAttempts; ++attempt) {
        const QByteArray token = newToken(kept);
        const QByteArray name = hiddenName(kept, token);
        Descriptor fd(::openat(folder, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (!fd.isValid()) {
            if (errno == EEXIST) {
                continue;
            }
            return errno;
        }
        // The name stood a moment before the lock: a save that took the file
        // for a leftover then has removed it, and another name is tried.
        step(WholeFileStep::Created);
        takeLock(fd.get(), token, F_WRLCK, /*wait=*/true);
        if (namesFile(folder, name, fd.get())) {
            temporary.fd = std::move(fd);
            temporary.name = name;
            return 0;
        }
    }
    return EEXIST;
}

// Gives the unnamed temporary a hidden name in folder, locked before; 0, or
// the error number.
int nameTemporary(int folder, const QByteArray& kept, Temporary& temporary)
{
    for (int attempt = 0; attempt < MaxNameAttempts; ++attempt) {
        const QByteArray token = newToken(kept);
        const QByteArray name = hiddenName(kept, token);
        takeLock(temporary.fd.get(), token, F_WRLCK, /*wait=*/false);
        if (::linkat(
                AT_FDCWD, descriptorName(temporary.fd.get()).constData(), folder, name.constData(), AT_SYMLINK_FOLLOW)
            == 0) {
            temporary.name = name;
            return 0;
        }
        if (errno != EEXIST) {
            return errno;
        }
    }
    return EEXIST;
}

// Removes name from folder where it still names the file of status: a name
// this writer made, taken back.
void removeOwnName(int folder, const QByteArray& name, const struct stat& status)
{
    struct stat named
    {
    };
    if (::fstatat(folder, name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(named, status)) {
        ::unlinkat(folder, name.constData(), 0);
    }
}

// Gives the new file the old one's owner, group and permissions, each where
// this process may set it; a set-user-id (set-group-id) bit only goes with
// the owner (group) it was given for.
void keepOwnerAndMode(int fd, const struct stat& old)
{
    struct stat now
    {
    };
    if (::fstat(fd, &now) != 0) {
        return;
    }
    if (now.st_uid != old.st_uid || now.st_gid != old.st_gid) {
        // Who may not give the file away may still give it a group of their own.
        if (::fchown(fd, old.st_uid, old.st_gid) != 0 && ::fchown(fd, uid_t(-1), old.st_gid) != 0) {
            now.st_gid = gid_t(-1);
        }
        if (::fstat(fd, &now) != 0) {
            return;
        }
    }
    mode_t mode = old.st_mode & 07777;
    if (now.st_uid != old.st_uid) {
        mode &= ~mode_t(S_ISUID);
    }
    if (now.st_gid != old.st_gid) {
        mode &= ~mode_t(S_ISGID);
    }
    ::fchmod(fd, mode);
}

// Copies the file open as from into temporary; 0, or the error number.
int copyInto(int from, const Temporary& temporary)
{
    char buffer[65536];
    for (off_t at = 0;;) {
        const ssize_t got = ::pread(from, buffer, sizeof buffer, at);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return got == 0 ? 0 : errno;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(temporary.fd.get(), buffer + done, std::size_t(got - done));
            if (put < 0 && errno == EINTR) {
                continue;
            }
            if (put <= 0) {
                return put == 0 ? EIO : errno;
            }
            done += put;
        }
        at += got;
    }
}

// The old file, open as old (-1 when it could not be read), under a hidden
// name in folder beside kept: a second name of it, made while old holds the
// name's lock to read; 0, or the error number.
int linkHidden(const Target& target, int old, int folder, const QByteArray& kept, QByteArray& hidden)
{
    const bool throughProc = old >= 0 && ::access(descriptorName(old).constData(), F_OK) == 0;
    for (int attempt = 0; attempt < MaxNameAttempts; ++attempt) {
        const QByteArray token = newToken(kept);
        const QByteArray name = hiddenName(kept, token);
        int linked = 0;
        if (throughProc) {
            takeLock(old, token, F_RDLCK, /*wait=*/false);
            linked = ::linkat(AT_FDCWD, descriptorName(old).constData(), folder, name.constData(), AT_SYMLINK_FOLLOW);
        } else {
            linked = ::linkat(target.folderFd.get(), target.name.constData(), folder, name.constData(), 0);
        }
        if (linked == 0) {
            hidden = name;
            return 0;
        }
        if (errno != EEXIST) {
            return errno;
        }
    }
    return EEXIST;
}

// Keeps the old file as backup: a second name of it (a copy where the file
// system has no second names) made under a hidden name and put in the
// backup's place in one step, so that the old backup stays until the new one
// is there. Nothing where the backup already is the old file (the target's
// own name included). 0 when kept or nothing was to be kept, else the error
// number of why it could not be.
// A link or a file another user left under the backup's name in a shared
// folder stays (refusal tells why).
int keepBackup(const Target& target, const QByteArray& backup, QString& refusal)
{
    if (!target.exists || backup.isEmpty()) {
        return 0;
    }
    const qsizetype slash = backup.lastIndexOf('/');
    const QByteArray folderText = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : backup.left(slash);
    const QByteArray name = backup.mid(slash + 1);
    if (name.isEmpty() || name == "." || name == "..") {
        return EISDIR;
    }
    Descriptor own;
    int folder = target.folderFd.get();
    if (folderText != target.folder) {
        int links = 0;
        own = Descriptor(OpenFolderAsSystem(AT_FDCWD, folderText, links, MaxLinkChain, refusal));
        if (!own.isValid()) {
            return errno;
        }
        folder = own.get();
    }
    struct stat status
    {
    };
    if (::fstatat(folder, name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        // The target's own name, a second name of it or a link to it already
        // keeps the old file; replacing it would take the target's place or a link.
        struct stat reached
        {
        };
        if (::fstatat(folder, name.constData(), &reached, 0) == 0 && sameFile(reached, target.status)) {
            return 0;
        }
        // A folder, a device or a pipe is no backup of ours, and stays.
        if (!S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode)) {
            return S_ISDIR(status.st_mode) ? EISDIR : EEXIST;
        }
        struct stat folderStatus
        {
        };
        if (::fstat(folder, &folderStatus) != 0) {
            return errno;
        }
        refusal = ForeignFileRefusal(folderStatus, status, inFolder(FolderNameOf(folder, folderText), name));
        if (!refusal.isEmpty()) {
            return EACCES;
        }
    } else if (errno != ENOENT) {
        return errno;
    }
    const QByteArray kept = keptPart(name, nameLimit(folder));
    removeLeftovers(folder, kept);
    const Descriptor old(::openat(
        target.folderFd.get(), target.name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    const int unreadable = old.isValid() ? 0 : errno;
    struct stat oldStatus = target.status;
    if (old.isValid() && (::fstat(old.get(), &oldStatus) != 0 || !S_ISREG(oldStatus.st_mode))) {
        return EEXIST;
    }
    QByteArray hidden;
    Temporary copy;
    if (const int linked = linkHidden(target, old.get(), folder, kept, hidden); linked == 0) {
        ::fstatat(folder, hidden.constData(), &oldStatus, AT_SYMLINK_NOFOLLOW);
    } else {
        // No second name here (another file system, or one without them): a copy.
        if (!old.isValid()) {
            return unreadable;
        }
        int error = createTemporary(folder, kept, 0600, copy);
        if (error == 0) {
            error = copyInto(old.get(), copy);
        }
        if (error == 0 && ::fsync(copy.fd.get()) != 0) {
            error = errno;
        }
        if (error == 0) {
            keepOwnerAndMode(copy.fd.get(), oldStatus);
            if (copy.name.isEmpty()) {
                error = nameTemporary(folder, kept, copy);
            }
        }
        if (error != 0) {
            if (!copy.name.isEmpty()) {
                ::unlinkat(folder, copy.name.constData(), 0);
            }
            return error;
        }
        hidden = copy.name;
        ::fstat(copy.fd.get(), &oldStatus);
    }
    step(WholeFileStep::BackupNamed);
    if (::renameat(folder, hidden.constData(), folder, name.constData()) != 0) {
        const int error = errno;
        removeOwnName(folder, hidden, oldStatus);
        return error;
    }
    // A rename between two names of one file (another save kept the same old
    // file as the backup a moment ago) does nothing and leaves the hidden name.
    removeOwnName(folder, hidden, oldStatus);
    return 0;
}

// Why the new text's file could not be made in folder: told as the temporary
// file's failure, not the target's.
QString temporaryFailure(const QByteArray& folder, int error)
{
    return QStringLiteral("не удалось создать временный файл в папке «%1»: %2")
        .arg(QFile::decodeName(folder), SystemErrorText(error));
}

QString backupFailure(const QByteArray& backup, int error)
{
    return QStringLiteral("не удалось сохранить резервную копию «%1»: %2")
        .arg(QFile::decodeName(backup), SystemErrorText(error));
}

// Why a writer that refuses pipes refuses the target.
QString pipeRefusal(const Target& target)
{
    if (S_ISSOCK(target.status.st_mode)) {
        return QStringLiteral("это сокет");
    }
    if (target.held && target.heldText.startsWith("pipe:")) {
        return QStringLiteral("это неименованный канал");
    }
    return QStringLiteral("это именованный канал");
}

// A second descriptor of this process's own descriptor that the held target
// stands for (/proc/self/fd/N), where that one is open to write: the bytes
// go on where its bytes go, as through standard output. -1 otherwise.
int ownDescriptor(const Target& target)
{
    const QByteArray own = "/proc/" + QByteArray::number(::getpid()) + '/';
    const bool ownFolder = target.folder == QByteArray(own + "fd")
        || (target.folder.startsWith(QByteArray(own + "task/")) && target.folder.endsWith("/fd")
            && target.folder.count('/') == own.count('/') + 2);
    bool number = false;
    const int fd = target.name.toInt(&number);
    if (!ownFolder || !number || fd < 0) {
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    struct stat status
    {
    };
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY || ::fstat(fd, &status) != 0 || !sameFile(status, target.status)) {
        return -1;
    }
    return ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

} // namespace

struct WholeFileOutput::State
{
    WholeFileSave save;
    Target target;
    WholeFileFailure failure;
    // The new file; for a device, its descriptor alone.
    Temporary file;
    QByteArray kept;
    bool inPlace = false;
    std::unique_ptr<WholeFileDevice> device;

    int fd() const { return file.fd.get(); }
    void fail(const QString& reason, int error)
    {
        failure.reason = reason;
        failure.error = error;
    }
    void fail(int error) { fail(SystemErrorText(error), error); }
    // Flushes the device over the descriptor into it and lets it go; the
    // error number of the first bytes that did not reach the descriptor, 0
    // when all did.
    int releaseDevice()
    {
        int error = 0;
        if (device) {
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
        return error;
    }
    // No new file left behind; the old one stays whole.
    void drop()
    {
        releaseDevice();
        if (!file.name.isEmpty() && file.fd.isValid() && namesFile(target.folderFd.get(), file.name, fd())) {
            ::unlinkat(target.folderFd.get(), file.name.constData(), 0);
        }
        file.name.clear();
        file.fd.reset();
    }
    void open(const QString& fileName);
    void openHeld();
    void openDevice();
    void openNew();
    QString commit();
    QString commitInPlace();
    // Keeps the backup save asks for; false when a backup that must be kept
    // could not be (the output dropped).
    bool keepAskedBackup();
};

void WholeFileOutput::State::open(const QString& fileName)
{
    if (const int error = resolve(QFile::encodeName(fileName), target); error != 0) {
        fail(target.refusal.isEmpty() ? SystemErrorText(error) : target.refusal, error);
        failure.sharedFolder = !target.refusal.isEmpty();
        return;
    }
    if (target.held) {
        openHeld();
        return;
    }
    if (target.exists && S_ISDIR(target.status.st_mode)) {
        fail(EISDIR);
        return;
    }
    if (target.exists && (S_ISFIFO(target.status.st_mode) || S_ISSOCK(target.status.st_mode)) && save.refusePipes) {
        fail(pipeRefusal(target), 0);
        return;
    }
    if (target.exists && !S_ISREG(target.status.st_mode)) {
        openDevice();
        return;
    }
    openNew();
}

void WholeFileOutput::State::openHeld()
{
    const mode_t type = target.status.st_mode & S_IFMT;
    if (type == S_IFDIR) {
        fail(EISDIR);
        return;
    }
    if (save.refusePipes && (type == S_IFIFO || type == S_IFSOCK)) {
        fail(pipeRefusal(target), 0);
        return;
    }
    inPlace = true;
    int fd = ownDescriptor(target);
    if (fd < 0) {
        // Opened again through the link as any program opens it; a file is
        // written over from its start.
        fd = ::openat(target.folderFd.get(), target.name.constData(),
            O_WRONLY | O_NOCTTY | O_CLOEXEC | (type == S_IFREG ? O_TRUNC : 0));
    }
    if (fd < 0) {
        fail(errno);
        return;
    }
    file.fd = Descriptor(fd);
}

void WholeFileOutput::State::openDevice()
{
    // A device or a pipe takes the bytes in place.
    inPlace = true;
    file.fd = Descriptor(
        ::openat(target.folderFd.get(), target.name.constData(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    if (!file.fd.isValid()) {
        fail(errno);
    }
}

void WholeFileOutput::State::openNew()
{
    const int folder = target.folderFd.get();
    kept = keptPart(target.name, nameLimit(folder));
    removeLeftovers(folder, kept);
    // Only its owner sees the new text of an old file until it has the old one's permissions.
    if (const int error = createTemporary(folder, kept, target.exists ? 0600 : 0666, file); error != 0) {
        fail(temporaryFailure(target.folder, error), error);
        return;
    }
    step(WholeFileStep::Opened);
}

QString WholeFileOutput::State::commitInPlace()
{
    const int written = releaseDevice();
    const int closed = file.fd.reset();
    if (written != 0 || closed != 0) {
        fail(written != 0 ? written : closed);
    }
    return failure.reason;
}

bool WholeFileOutput::State::keepAskedBackup()
{
    if (!save.backupName) {
        return true;
    }
    const QByteArray backup = QFile::encodeName(save.backupName(QFile::decodeName(target.path)));
    QString refusal;
    const int kept = keepBackup(target, backup, refusal);
    if (kept == 0) {
        return true;
    }
    const QString reason = refusal.isEmpty() ? backupFailure(backup, kept)
                                             : QStringLiteral("не удалось сохранить резервную копию: %1").arg(refusal);
    if (save.backupRequired) {
        fail(reason, kept);
        failure.backupFailed = true;
        drop();
        return false;
    }
    // The save goes on without it, but not without a word.
    failure.backupLeftOut = reason;
    qWarning("%s", qUtf8Printable(reason));
    return true;
}

QString WholeFileOutput::State::commit()
{
    if (inPlace) {
        return commitInPlace();
    }
    int error = releaseDevice();
    if (error == 0 && ::fsync(fd()) != 0) {
        error = errno;
    }
    if (error != 0) {
        fail(error);
        drop();
        return failure.reason;
    }
    step(WholeFileStep::Complete);
    if (!keepAskedBackup()) {
        return failure.reason;
    }
    step(WholeFileStep::BackedUp);
    if (save.beforeReplace) {
        try {
            save.beforeReplace(QFile::decodeName(target.path));
        } catch (...) {
            drop();
            throw;
        }
    }
    if (target.exists) {
        keepOwnerAndMode(fd(), target.status);
    }
    // An unnamed file is named only now, just before it takes its place, so
    // that a save cut off before leaves nothing behind.
    const int folder = target.folderFd.get();
    if (file.name.isEmpty()) {
        if (const int naming = nameTemporary(folder, kept, file); naming != 0) {
            fail(temporaryFailure(target.folder, naming), naming);
            drop();
            return failure.reason;
        }
    }
    step(WholeFileStep::Named);
    if (save.beforeRename) {
        try {
            save.beforeRename(fd());
        } catch (...) {
            drop();
            throw;
        }
    }
    if (::renameat(folder, file.name.constData(), folder, target.name.constData()) != 0) {
        const int renameError = errno;
        fail(QStringLiteral("не удалось переименовать временный файл «%1»: %2")
                 .arg(QFile::decodeName(inFolder(target.folder, file.name)), SystemErrorText(renameError)),
            renameError);
        drop();
        return failure.reason;
    }
    // Its name is the target's now; its bytes were synced before.
    file.name.clear();
    file.fd.reset();
    step(WholeFileStep::Replaced);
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
    return m_state->fd() >= 0;
}

const WholeFileFailure& WholeFileOutput::failure() const
{
    return m_state->failure;
}

int WholeFileOutput::fd() const
{
    return m_state->fd();
}

QIODevice& WholeFileOutput::device()
{
    if (!m_state->device) {
        m_state->device = std::make_unique<WholeFileDevice>();
        if (m_state->fd() >= 0) {
            m_state->device->open(m_state->fd(), QIODevice::WriteOnly, QFileDevice::DontCloseHandle);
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
    if (m_state->fd() < 0) {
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

QString SharedFolderRefusal(const QString& fileName)
{
    Target target;
    resolve(QFile::encodeName(fileName), target);
    return target.refusal;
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
            WholeFileFailure written;
            written.reason = SystemErrorText(error);
            written.error = error;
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
