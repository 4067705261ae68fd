#include "plugin/PNLog.h"

#include "platform/com/ClassFactory.h"
#include "platform/core/AnsiCodec.h"
#include "platform/registry/Registry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QStandardPaths>

#include <sys/file.h>

#include <cstdio>

#include <memory>

namespace {

// Marks a failure to open, seek, cut or write the file.
struct LogWriteFailure
{
};

void check(bool ok)
{
    if (!ok) {
        throw LogWriteFailure();
    }
}

// Stands for the read-only attribute: a file that nobody may write is not
// written, even by a user whose rights would allow it.
bool isReadOnly(const QString& fileName)
{
    // The mode bits only: what the current user may do answers yes for root.
    const QFileDevice::Permissions writable
        = QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther;
    return !(QFile::permissions(fileName) & writable);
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
    } catch (...) {
        m_disabled = true;
    }
}

void TExecutionLog::open(QFile& file)
{
    if (file.exists()) {
        check(!isReadOnly(file.fileName()));
        check(file.open(QIODevice::ReadWrite));
    } else {
        check(file.open(QIODevice::ReadWrite | QIODevice::NewOnly));
        m_lastLinePosition = 0;
    }
    // Other writers are kept out while the line is written.
    check(flock(file.handle(), LOCK_EX | LOCK_NB) == 0);
}

void TExecutionLog::startNewFile(QFile& file)
{
    // rename replaces the previous copy in one step, and the open file keeps our lock until it closes.
    check(::rename(QFile::encodeName(file.fileName()).constData(),
              QFile::encodeName(PreviousLogFileName(file.fileName())).constData())
        == 0);
    file.close();
    check(file.open(QIODevice::ReadWrite | QIODevice::NewOnly));
    check(flock(file.handle(), LOCK_EX | LOCK_NB) == 0);
    m_lastLinePosition = 0;
}

void TExecutionLog::writeMessage(const QString& message)
{
    QFile file(GetLogFileName());
    open(file);
    check(file.seek(file.size()));

    if (message != m_lastMessage) {
        const QByteArray bytes = line(message, 0);
        if (file.size() > 0 && file.size() + bytes.size() > m_sizeLimit) {
            startNewFile(file);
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
