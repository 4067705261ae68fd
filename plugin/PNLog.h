#pragma once

// The plug-in's execution log: one plain-text file in the ANSI code page with
// CRLF line ends, opened and closed for every message. A run of equal messages
// leaves one line with the latest time and a repeat count. The first failure
// to write switches logging off for the rest of the process, so that logging
// never disturbs its caller.
//
// The log stays small: a message longer than MaxLogMessageLength is cut in its
// line, with the count of characters left out; a new line that would take the
// file past its size limit first renames the file to its previous copy beside
// it ("Torrevane_execution.old.log", replacing the one before) and starts a
// new file.
//
// The log writes only into a file of its own: a link under its name is not
// followed, and anything but a file there is not written, nor a file with
// another name besides (a hard link), nor in a shared folder a file another
// user left or one reached through their link; such a refusal is told once
// as a warning ("Журнал выполнения не ведётся: …") and logging stops. Only an earlier
// copy (a file of the same user) is replaced by the previous copy; a link, a
// folder or another user's file under that name stays, and logging stops.

#include <QDateTime>
#include <QFile>
#include <QMutex>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>

// Where ChooseLogFile("_") finds and records the log file's full path.
inline constexpr char16_t LogRegistryKey[] = u"Software\\Brennovik\\Torrevane\\1\\Settings\\Settings";
inline constexpr char16_t LogRegistryValue[] = u"LogDirectFileName";
inline constexpr char16_t LogFileBaseName[] = u"Torrevane_execution.log";

inline constexpr int MaxLogMessageLength = 2000;
inline constexpr qint64 DefaultLogSizeLimit = 4 * 1024 * 1024;

// The previous copy of the log file fileName: ".old" before its extension.
QString PreviousLogFileName(const QString& fileName);

// The display names of the levels 0 to 3.
QString LogLevelName(int level);

class TExecutionLog
{
public:
    using Clock = std::function<QDateTime()>;

    explicit TExecutionLog(Clock clock = {});

    // Written when level is not above the threshold and logging is on.
    void LogMessage(const QString& message, std::uint8_t level);
    // The chosen file, else the module's own path with the extension ".log".
    QString GetLogFileName() const;
    // "_": the path stored in the registry, else the default under the user's
    // local application data; "": the default; anything else: a folder.
    void ChooseLogFile(const QString& folder);

    std::uint8_t threshold() const { return m_threshold; }
    void setThreshold(std::uint8_t threshold) { m_threshold = threshold; }
    bool isDisabled() const { return m_disabled; }
    // The size past which the file is renamed to its previous copy.
    qint64 sizeLimit() const { return m_sizeLimit; }
    void setSizeLimit(qint64 bytes) { m_sizeLimit = bytes; }

    // The folder of the default log file, created as far as possible.
    static QString defaultLogFolder();

private:
    void writeMessage(const QString& message);
    // Opens the log file fileName into file, made when missing, and locks it.
    void open(QFile& file, const QString& fileName);
    // Renames the full file to its previous copy and opens a new one in its place.
    void startNewFile(QFile& file, const QString& fileName);
    QByteArray line(const QString& message, std::int32_t repeatCount) const;

    Clock m_clock;
    QMutex m_lock;
    QString m_fileName;
    std::atomic<std::uint8_t> m_threshold = 0;
    std::atomic<bool> m_disabled = false;
    QString m_lastMessage = QString(QChar(1));
    std::int32_t m_lastLinePosition = 0;
    std::int32_t m_repeatCount = 0;
    std::atomic<qint64> m_sizeLimit = DefaultLogSizeLimit;
};

// The process-wide log, created when the module loads and freed when it
// unloads. Without it the functions below do nothing.
void CreateExecutionLog();
void FreeExecutionLog();
TExecutionLog* ExecutionLog();

void LogMessage(const QString& message, std::uint8_t level = 1);
QString GetLogFileName();
void ChooseLogFile(const QString& folder);
