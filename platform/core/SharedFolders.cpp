/*
 * Opens a folder by walking its name as the system would, but refuses links that another user left
 * in a shared sticky folder. A name without links is opened in one call; otherwise the walk goes
 * part by part from an open descriptor, putting the text of a link in front of what is left. The
 * refusal functions judge from stat results the caller supplies, and return an empty string when
 * nothing stands against the entry.
 */
#include "platform/core/SharedFolders.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The sticky bit counts only together with one of the write bits in writableBy; a folder closed to
// others is not shared.
bool sticky(const struct stat& folder, mode_t writableBy)
{
    return (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & writableBy) != 0;
}

// Neither the user who runs the program nor the folder's owner.
bool foreign(const struct stat& folder, const struct stat& entry)
{
    return entry.st_uid != ::geteuid() && entry.st_uid != folder.st_uid;
}

// Links on procfs may stand for an open object directly, so their text need not be a path that
// leads there.
bool onProcFs(int fd)
{
    struct statfs fs
    {
    };
    return ::fstatfs(fd, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

QByteArray entryOf(const QByteArray& folder, const QByteArray& name)
{
    return folder.endsWith('/') ? QByteArray(folder + name) : QByteArray(folder + '/' + name);
}

// Closes fd keeping errno as it was.
int closeKeepingError(int fd)
{
    // close may set errno itself, and the callers report the earlier failure through it.
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
}

} // namespace

QString ForeignLinkRefusal(const struct stat& folder, const struct stat& link, const QByteArray& linkName)
{
    if (!S_ISLNK(link.st_mode) || !sticky(folder, S_IWOTH) || !foreign(folder, link)) {
        return QString();
    }
    return QStringLiteral("«%1» — символьная ссылка другого пользователя в общей папке (с битом sticky, запись "
                          "открыта всем); по такой ссылке не переходим")
        .arg(QFile::decodeName(linkName));
}

QString ForeignFileRefusal(const struct stat& folder, const struct stat& file, const QByteArray& fileName)
{
    // Group write is enough here, while a link is refused only in a folder writable by all.
    // Folders pass.
    if (S_ISDIR(file.st_mode) || !sticky(folder, S_IWOTH | S_IWGRP) || !foreign(folder, file)) {
        return QString();
    }
    return QStringLiteral("«%1» — файл другого пользователя в общей папке (с битом sticky, запись открыта другим); "
                          "такой файл не открываем и не заменяем")
        .arg(QFile::decodeName(fileName));
}

QByteArray FolderNameOf(int fd, const QByteArray& text)
{
    char name[PATH_MAX];
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t size = ::readlink(link.constData(), name, sizeof name);
    // A name that fills the buffer may be cut, and one without a leading slash is not a path from
    // the root; both fall back to text.
    if (size > 0 && size < ssize_t(sizeof name) && name[0] == '/') {
        return QByteArray(name, size);
    }
    char* real = ::realpath(text.constData(), nullptr);
    const QByteArray resolved = real ? QByteArray(real) : text;
    std::free(real);
    return resolved;
}

// Returns an O_PATH descriptor the caller must close, or -1 with errno set. The count in links is
// carried on from the caller's value, so one limit can span several calls. A refused link gives
// EACCES and fills refusal.
int OpenFolderAsSystem(int at, const QByteArray& folderText, int& links, int maxLinks, QString& refusal)
{
    // Most names pass no link: the system opens them in one step, as it would.
    open_how how {};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS;
    const int direct = int(::syscall(SYS_openat2, at, folderText.constData(), &how, sizeof how));
    // ELOOP means a link was met, and the other three that the call may be unavailable or filtered
    // here; these go on to the walk. Any other error is final.
    if (direct >= 0 || (errno != ELOOP && errno != ENOSYS && errno != EPERM && errno != EINVAL)) {
        return direct;
    }
    // The parts still to walk, the next one last: a link's text goes before the rest.
    std::vector<QByteArray> left;
    // Parts are pushed in reverse: with "c" left, a link to "x/y" makes the list c, y, x, and x is
    // taken next. ".." stays a part, so the system resolves it from the folder really reached.
    const auto putFirst = [&left](const QByteArray& text) {
        const QByteArrayList parts = text.split('/');
        for (auto part = parts.crbegin(); part != parts.crend(); ++part) {
            if (!part->isEmpty() && *part != ".") {
                left.push_back(*part);
            }
        }
    };
    // The folder reached and its name by text, for a system without /proc.
    QByteArray text = folderText.startsWith('/') ? QByteArray("/") : QByteArray(".");
    // The starting folder is duplicated because the walk closes each descriptor it leaves, and at
    // remains the caller's.
    int current = folderText.startsWith('/') ? ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)
        : at == AT_FDCWD                     ? ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC)
                                             : ::fcntl(at, F_DUPFD_CLOEXEC, 0);
    if (current < 0) {
        return -1;
    }
    putFirst(folderText);
    while (!left.empty()) {
        const QByteArray part = std::move(left.back());
        left.pop_back();
        // O_NOFOLLOW makes a link fail here instead of being followed unchecked.
        int next = ::openat(current, part.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && (errno == ENOTDIR || errno == ELOOP)) {
            const int error = errno;
            struct stat link
            {
            };
            // A plain file in the middle of a name also gives ENOTDIR; its first error is restored
            // for the caller.
            if (::fstatat(current, part.constData(), &link, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(link.st_mode)) {
                errno = error;
                return closeKeepingError(current);
            }
            if (links == maxLinks) {
                errno = ELOOP;
                return closeKeepingError(current);
            }
            ++links;
            if (onProcFs(current)) {
                // The system takes such a link to the very folder it stands for.
                next = ::openat(current, part.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
                text = entryOf(text, part);
            } else {
                struct stat folder
                {
                };
                if (::fstat(current, &folder) != 0) {
                    return closeKeepingError(current);
                }
                // The folder is examined through the descriptor the walk holds, so renaming it
                // meanwhile cannot swap in another. The check comes before the link's text is
                // used.
                refusal = ForeignLinkRefusal(folder, link, entryOf(FolderNameOf(current, text), part));
                if (!refusal.isEmpty()) {
                    errno = EACCES;
                    return closeKeepingError(current);
                }
                char linked[PATH_MAX];
                const ssize_t size = ::readlinkat(current, part.constData(), linked, sizeof linked);
                if (size <= 0 || size == ssize_t(sizeof linked)) {
                    errno = size < 0 ? errno : size == 0 ? ENOENT : ENAMETOOLONG;
                    return closeKeepingError(current);
                }
                const QByteArray target(linked, size);
                putFirst(target);
                if (!target.startsWith('/')) {
                    // A relative target starts from the folder holding the link, so current stays
                    // open and unchanged.
                    continue;
                }
                next = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
                text = "/";
            }
        } else {
            text = entryOf(text, part);
        }
        if (next < 0) {
            return closeKeepingError(current);
        }
        ::close(current);
        // From here the walk owns next alone; the last one is handed to the caller.
        current = next;
    }
    return current;
}
