/*
 * Gives a finished file the first free name in a numbered series without replacing a file that is
 * already there. FileNameSeries makes the names and looks for a free one; NameInSeries then links
 * the written output to it and moves on when another writer was faster. The look is only a hint,
 * and the link decides.
 */
#include "platform/core/FileNameSeries.h"

#include "platform/core/SystemError.h"
#include "platform/core/WholeFile.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Names passed by because other writers took them meanwhile before the
// naming gives up: they take one only by chance.
constexpr int MaxPassedNames = 100;

// lstat does not follow links, so a dangling symbolic link counts as taken, just as it does for
// linkat.
bool nameTaken(const QString& path)
{
    struct stat status
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

// The complete bytes of output on the disk; 0 or the error number of why not.
int syncWholeFile(WholeFileOutput& output)
{
    auto& device = static_cast<WholeFileDevice&>(output.device());
    // Cleared so that an old error is not taken for the reason of this flush; if none is set, EIO
    // stands in.
    errno = 0;
    if (!device.flush()) {
        return errno != 0 ? errno : EIO;
    }
    if (device.failed() != 0) {
        return device.failed();
    }
    return ::fsync(output.fd()) == 0 ? 0 : errno;
}

} // namespace

FileNameSeries FileNameSeries::titled(
    const QString& folder, const QString& title, const QString& untitled, const QString& extension)
{
    QString base = title.trimmed();
    static const QString forbidden = QStringLiteral("/\\:*?\"<>|");
    for (QChar& c : base) {
        if (forbidden.contains(c) || c.category() == QChar::Other_Control) {
            c = u'_';
        }
    }
    // An empty title becomes untitled, and ".x" gets it in front so that the file is not hidden.
    if (base.isEmpty() || base.startsWith(u'.')) {
        base.prepend(untitled);
    }
    return {folder, base, extension};
}

QString FileNameSeries::path(int number) const
{
    // The first name has no number: "Plan.txt", then "Plan (2).txt".
    const QString name = number <= 1
        ? QString(base + extension)
        : QString(base + QStringLiteral(" (") + QString::number(number) + u')' + extension);
    return QDir(folder).filePath(name);
}

int FileNameSeries::firstFree(int from) const
{
    for (int number = std::max(from, 1); number <= MaxNumber; ++number) {
        if (!nameTaken(path(number))) {
            return number;
        }
    }
    // 0 is never a valid number, so it can mean that all names are taken.
    return 0;
}

QString FileNameSeries::noFreeName() const
{
    return QStringLiteral("свободного имени нет: заняты все имена от «%1» до «%2»")
        .arg(QDir::toNativeSeparators(path(1)), QDir::toNativeSeparators(path(MaxNumber)));
}

int NameWholeFile(WholeFileOutput& output, const QString& path)
{
    if (!output.isOpen()) {
        return output.failure().error != 0 ? output.failure().error : EBADF;
    }
    // A device: something took the name between the look and the opening.
    if (output.inPlace()) {
        return EEXIST;
    }
    // The bytes reach the disk before the name appears, so the name does not show an incomplete
    // file.
    if (const int error = syncWholeFile(output); error != 0) {
        return error;
    }
    // The magic link reaches a file with no name as well as a named one.
    const QByteArray written = "/proc/self/fd/" + QByteArray::number(output.fd());
    // linkat fails with EEXIST instead of replacing a file. AT_SYMLINK_FOLLOW makes it link the
    // open file and not the link under /proc.
    return ::linkat(AT_FDCWD, written.constData(), AT_FDCWD, QFile::encodeName(path).constData(), AT_SYMLINK_FOLLOW)
            == 0
        ? 0
        : errno;
}

FileNamedInSeries NameInSeries(WholeFileOutput& output, const FileNameSeries& series, int number)
{
    FileNamedInSeries named;
    // Aborts the output on each way out, success included, so it cannot be used afterwards.
    const auto drop = qScopeGuard([&output] { output.abort(); });
    if (!output.isOpen()) {
        named.failure = output.failure().reason;
        return named;
    }
    // Starts as EEXIST to enter the loop; only that error leads to another name.
    int error = EEXIST;
    for (int attempt = 0; error == EEXIST && attempt < MaxPassedNames; ++attempt) {
        number = series.firstFree(number);
        if (number == 0) {
            named.failure = series.noFreeName();
            return named;
        }
        const QString path = series.path(number);
        error = NameWholeFile(output, path);
        if (error == 0) {
            named.path = path;
            return named;
        }
        ++number;
    }
    // Reached on another error, or with EEXIST once MaxPassedNames names were lost to others.
    named.failure = SystemErrorText(error);
    return named;
}
