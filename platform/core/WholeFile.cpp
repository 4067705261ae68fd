#include "platform/core/WholeFile.h"

#include "platform/core/SystemError.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// As many links as the system follows in one path.
constexpr int MaxLinkChain = 40;

// The file a chain of links from fileName ends at; empty for a loop or a chain too long.
QString linkedFile(const QString& fileName)
{
    QString target = fileName;
    for (int depth = 0; QFileInfo(target).isSymLink(); ++depth) {
        if (depth == MaxLinkChain) {
            return QString();
        }
        target = QFileInfo(target).symLinkTarget();
    }
    return target;
}

} // namespace

QString WriteWholeFile(const QString& fileName, const std::function<int(int fd)>& write, const WholeFileSave& save)
{
    const QString target = linkedFile(fileName);
    if (target.isEmpty()) {
        return SystemErrorText(ELOOP);
    }
    const QByteArray path = QFile::encodeName(target);
    struct stat status
    {
    };
    const bool exists = ::stat(path.constData(), &status) == 0;
    if (!exists && errno == ELOOP) {
        return SystemErrorText(ELOOP);
    }
    if (exists && S_ISDIR(status.st_mode)) {
        return QStringLiteral("это папка");
    }
    if (exists && S_ISFIFO(status.st_mode) && save.refusePipes) {
        return QStringLiteral("это именованный канал");
    }
    if (exists && !S_ISREG(status.st_mode)) {
        const int fd = ::open(path.constData(), O_WRONLY | O_CLOEXEC);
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
    const QFileInfo targetInfo(target);
    const QByteArray temporary = QFile::encodeName(
        targetInfo.absolutePath() + QStringLiteral("/.") + targetInfo.fileName() + QStringLiteral(".saving"));
    ::unlink(temporary.constData());
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        return SystemErrorText(errno);
    }
    if (exists) {
        // The new file keeps the old one's permissions.
        ::fchmod(fd, status.st_mode & 07777);
    }
    int error = 0;
    try {
        error = write(fd);
    } catch (...) {
        // A writer that gives up by throwing leaves no half file behind, and
        // the old one whole.
        ::close(fd);
        ::unlink(temporary.constData());
        throw;
    }
    if (error == 0 && ::fsync(fd) != 0) {
        error = errno;
    }
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && save.beforeReplace) {
        try {
            save.beforeReplace(target);
        } catch (...) {
            ::unlink(temporary.constData());
            throw;
        }
    }
    if (error == 0 && ::rename(temporary.constData(), path.constData()) != 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(temporary.constData());
        return SystemErrorText(error);
    }
    return QString();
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
