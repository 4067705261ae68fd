#include "plugin/PNLog.h"

#include "platform/com/ClassFactory.h"
#include "platform/core/AnsiCodec.h"
#include "platform/core/SharedFolders.h"
#include "platform/registry/Registry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>

#include <memory>

namespace {

// Marks a failure to open, seek, cut or write the file; a file the log
// refuses to write says why.
struct LogWriteFailure
{
    QString refusal;
};

void check(bool ok)
{
    if (!ok) {
        throw LogWriteFailure();
    }
}

// Stands for the read-only attribute: a file that nobody may write is not
// written, even by a user whose rights would allow it. The mode bits only:
// what the current user may do answers yes for root.
bool isReadOnly(const struct stat& st)
{
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

// An open descriptor, closed when it goes.
struct Descriptor
{
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

// Opens the log file name for reading and writing, made when missing. A link
// under the name is not followed, nor is anything but a file written: the log
// writes in place, into nothing but a file of its own. Refused, with the
// reason: a file with another name besides (a hard link), whose lines would
// land in a file the user knows by that name, and in a shared folder a link
// on the way or a file another user left there.
int openLogFile(const QByteArray& name, bool* created)
{
    *created = false;
    const qsizetype slash = name.lastIndexOf('/');
    const QByteArray folderText = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : name.left(slash);
    const QByteArray base = name.mid(slash + 1);
    int links = 0;
    QString refusal;
    const Descriptor folder {OpenFolderAsSystem(AT_FDCWD, folderText, links, MaxLinkChain, refusal)};
    if (folder.fd < 0) {
        throw LogWriteFailure {refusal};
    }
    struct stat folderStatus
    {
    };
    struct stat named
    {
    };
    check(::fstat(folder.fd, &folderStatus) == 0);
    const bool existed = ::fstatat(folder.fd, base.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0;
    if (existed) {
        const QString foreign = S_ISLNK(named.st_mode) ? ForeignLinkRefusal(folderStatus, named, name)
                                                       : ForeignFileRefusal(folderStatus, named, name);
        if (!foreign.isEmpty()) {
            throw LogWriteFailure {foreign};
        }
    }
    int fd = ::openat(folder.fd, base.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        fd = ::openat(folder.fd, base.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
        *created = fd >= 0;
    }
    check(fd >= 0);
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || isReadOnly(st)) {
        ::close(fd);
        throw LogWriteFailure();
    }
    // Another user's file put under the name since the look: not written either.
    if (const QString foreign = ForeignFileRefusal(folderStatus, st, name); !foreign.isEmpty()) {
        ::close(fd);
        throw LogWriteFailure {foreign};
    }
    if (st.st_nlink > 1) {
        ::close(fd);
        throw LogWriteFailure {QStringLiteral("у файла «%1» есть и другие имена (жёсткие ссылки); в такой файл "
                                              "журнал не пишет")
                                   .arg(QFile::decodeName(name))};
    }
    return fd;
}

// Whether the name is the file open on fd, and not something put in its place.
bool namesOpenFile(const QByteArray& name, int fd)
{
    struct stat named
    {
    };
    struct stat held
    {
    };
    return ::lstat(name.constData(), &named) == 0 && ::fstat(fd, &held) == 0 && named.st_dev == held.st_dev
        && named.st_ino == held.st_ino;
}

// Gives the file name the name previous. What previous names may go only
// when it is a file of this user's, an earlier copy of the log; a link, a
// folder or another user's file stays, and the log is not renamed.
bool renameToPreviousCopy(const QByteArray& name, const QByteArray& previous)
{
    struct stat st
    {
    };
    if (::lstat(previous.constData(), &st) == 0) {
        return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && ::rename(name.constData(), previous.constData()) == 0;
    }
    if (errno != ENOENT) {
        return false;
    }
    if (::renameat2(AT_FDCWD, name.constData(), AT_FDCWD, previous.constData(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    // A file system without that rename: nothing lay there a moment ago.
    return (errno == EINVAL || errno == ENOSYS) && ::rename(name.constData(), previous.constData()) == 0;
}

} // namespace

QString PreviousLogFileName(const QString& fileName)
{
    const QFileInfo info(fileName);
    const QString suffix = info.suffix();
    return info.dir().filePath(
        info.completeBaseName() + QStringLiteral(".old") + (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix));
}

QString LogLevelName(int level)
{
    switch (level) {
    case 0:
        return QStringLiteral("Журнал детализации не вести");
    case 1:
        return QStringLiteral("Журналировать только главные сообщения");
    case 2:
        return QStringLiteral("Журналировать основные сообщения");
    case 3:
        return QStringLiteral("Журналировать все сообщения");
    }
    return QString();
}

TExecutionLog::TExecutionLog(Clock clock)
    : m_clock(clock ? std::move(clock) : Clock(&QDateTime::currentDateTime))
{
}

void TExecutionLog::LogMessage(const QString& message, std::uint8_t level)
{
    if (level > m_threshold || m_disabled) {
        return;
    }
    QMutexLocker locker(&m_lock);
    try {
        writeMessage(message);
    } catch (const LogWriteFailure& failure) {
        m_disabled = true;
        // A file refused is told once: logging stops here.
        if (!failure.refusal.isEmpty()) {
            qWarning("%s", qUtf8Printable(QStringLiteral("Журнал выполнения не ведётся: ") + failure.refusal));
        }
    } catch (...) {
        m_disabled = true;
    }
}

void TExecutionLog::open(QFile& file, const QString& fileName)
{
    bool created = false;
    const int fd = openLogFile(QFile::encodeName(fileName), &created);
    if (!file.open(fd, QIODevice::ReadWrite, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw LogWriteFailure();
    }
    if (created) {
        m_lastLinePosition = 0;
    }
    // Other writers are kept out while the line is written.
    check(flock(file.handle(), LOCK_EX | LOCK_NB) == 0);
}

void TExecutionLog::startNewFile(QFile& file, const QString& fileName)
{
    // The file renamed is the one this call holds (the open file keeps our
    // lock until it closes), never one put in its place meanwhile.
    const QByteArray name = QFile::encodeName(fileName);
    check(namesOpenFile(name, file.handle()));
    check(renameToPreviousCopy(name, QFile::encodeName(PreviousLogFileName(fileName))));
    file.close();
    open(file, fileName);
    m_lastLinePosition = 0;
}

void TExecutionLog::writeMessage(const QString& message)
{
    const QString fileName = GetLogFileName();
    QFile file;
    open(file, fileName);
    check(file.seek(file.size()));

    if (message != m_lastMessage) {
        const QByteArray bytes = line(message, 0);
        if (file.size() > 0 && file.size() + bytes.size() > m_sizeLimit) {
            startNewFile(file, fileName);
        }
        m_lastMessage = message;
        m_lastLinePosition = static_cast<std::int32_t>(file.size());
        m_repeatCount = 1;
        check(file.write(bytes) == bytes.size());
    } else if (!message.isEmpty()) {
        if (m_lastLinePosition >= 0) {
            check(file.seek(m_lastLinePosition));
            check(file.resize(m_lastLinePosition));
        }
        ++m_repeatCount;
        const QByteArray bytes = line(message, m_repeatCount);
        check(file.write(bytes) == bytes.size());
    }
    check(file.flush());
    file.close();
}

QByteArray TExecutionLog::line(const QString& message, std::int32_t repeatCount) const
{
    QString text = m_clock().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz")) + QStringLiteral(": ");
    if (message.size() > MaxLogMessageLength) {
        text += message.left(MaxLogMessageLength)
            + QStringLiteral("… (не записано знаков: %1)").arg(message.size() - MaxLogMessageLength);
    } else {
        text += message;
    }
    if (repeatCount > 0) {
        text += QStringLiteral(" (message repeat count = ") + QString::number(repeatCount) + u')';
    }
    text += QStringLiteral("\r\n");
    return AnsiCodec::fromUnicode(text);
}

QString TExecutionLog::GetLogFileName() const
{
    if (!m_fileName.isEmpty()) {
        return m_fileName;
    }
    // The file that holds this code: the plug-in module, or the program it is linked into.
    const QFileInfo module(modulePathOf(reinterpret_cast<const void*>(&LogLevelName)));
    return module.dir().filePath(module.completeBaseName() + QStringLiteral(".log"));
}

QString TExecutionLog::defaultLogFolder()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // A level that cannot be created is left out: the file lies in the deepest level that exists.
    for (const QString& level : {QStringLiteral("Brennovik"), QStringLiteral("Logs")}) {
        const QString deeper = QDir(folder).filePath(level);
        if (QDir().mkpath(deeper)) {
            folder = deeper;
        }
    }
    return folder;
}

void TExecutionLog::ChooseLogFile(const QString& folder)
{
    const QString key = QString::fromUtf16(LogRegistryKey);
    const QString valueName = QString::fromUtf16(LogRegistryValue);
    const QString baseName = QString::fromUtf16(LogFileBaseName);

    QString stored;
    if (folder == u"_") {
        try {
            stored = Registry::instance().readString(RegistryRoot::CurrentUser, key, valueName);
        } catch (const Exception&) {
        }
    }
    QString path;
    if (folder.isEmpty() || (folder == u"_" && stored.isEmpty())) {
        path = QDir(defaultLogFolder()).filePath(baseName);
    } else if (folder == u"_") {
        path = stored;
    } else {
        path = QDir(folder).filePath(baseName);
    }

    if (path == m_fileName) {
        return;
    }
    {
        QMutexLocker locker(&m_lock);
        m_fileName = path;
    }
    m_threshold = 1;
    // Creates the file when it is missing.
    LogMessage(QString(), 1);
    try {
        Registry::instance().writeString(RegistryRoot::CurrentUser, key, valueName, path);
    } catch (const Exception&) {
        // The log works without the remembered path; the next load chooses again.
    }
}

namespace {

std::unique_ptr<TExecutionLog> s_executionLog;

} // namespace

void CreateExecutionLog()
{
    if (!s_executionLog) {
        s_executionLog = std::make_unique<TExecutionLog>();
    }
}

void FreeExecutionLog()
{
    s_executionLog.reset();
}

TExecutionLog* ExecutionLog()
{
    return s_executionLog.get();
}

void LogMessage(const QString& message, std::uint8_t level)
{
    if (TExecutionLog* log = ExecutionLog()) {
        log->LogMessage(message, level);
    }
}

QString GetLogFileName()
{
    TExecutionLog* log = ExecutionLog();
    return log ? log->GetLogFileName() : QString();
}

void ChooseLogFile(const QString& folder)
{
    if (TExecutionLog* log = ExecutionLog()) {
        log->ChooseLogFile(folder);
    }
}
