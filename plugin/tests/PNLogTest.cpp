/*
 * Writes through a TExecutionLog and compares its file byte for byte, with a stepping clock whose
 * milliseconds tell which call produced a line. The usual order is to make the folder, build the
 * log, set a size limit if one is wanted, choose the file and then log; choosing writes an empty
 * first line, raises the threshold to 1 and stores the path in the registry. Around this the tests
 * pin down the repeat rule, how the file name is found, how a full file is set aside, and when the
 * log switches itself off because its file cannot be used or belongs to something else.
 */
#include "plugin/PNLog.h"

#include "platform/core/AnsiCodec.h"
#include "platform/core/tests/SharedFolder.h"
#include "platform/registry/Registry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

namespace {

// Each call answers one millisecond later than the one before, so that lines show which call wrote them.
class SteppingClock
{
public:
    // Counts up after answering: the first call gives 09:05:01.020, the second .021. A log under
    // test spends the first on the empty line written at choosing.
    QDateTime operator()() { return m_start.addMSecs(m_calls++); }

private:
    QDateTime m_start = QDateTime(QDate(2024, 3, 7), QTime(9, 5, 1, 20));
    int m_calls = 0;
};

// The marker keeps a file that is absent or cannot be opened apart from one that is empty.
QByteArray readAll(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        return QByteArray("<missing>");
    }
    return file.readAll();
}

QByteArray ansi(const QString& text)
{
    return AnsiCodec::fromUnicode(text);
}

class PNLogTest : public ::testing::Test
{
protected:
    // The default log folder is derived from XDG_DATA_HOME, so the variable is pointed into the
    // temporary folder. That "data" folder is not created here: one test relies on its absence to
    // show that the default place was left alone.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        Registry::useMemoryStore();
        m_savedDataHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("data"))));
    }
    // The environment belongs to the whole process, so the earlier value goes back for the tests
    // that follow.
    void TearDown() override { qputenv("XDG_DATA_HOME", m_savedDataHome); }

    QString folder() const { return m_dir.filePath(QStringLiteral("logs")); }
    QString logFile() const { return QDir(folder()).filePath(QStringLiteral("Torrevane_execution.log")); }
    QString dataHome() const { return m_dir.filePath(QStringLiteral("data")); }

    QTemporaryDir m_dir;
    QByteArray m_savedDataHome;
};

} // namespace

TEST_F(PNLogTest, LinesFollowTheRepeatRule)
{
    using Step = std::function<void(TExecutionLog&, const QString& file)>;
    // Captures by value, as the step runs long after the arguments of this call are gone. Level 1
    // is the threshold that holds once a file is chosen.
    auto log = [](const QString& message, std::uint8_t level = 1) {
        return Step([=](TExecutionLog& l, const QString&) { l.LogMessage(message, level); });
    };
    const Step deleteFile = [](TExecutionLog&, const QString& file) { QFile::remove(file); };

    // The first line of every case is the empty message written when the file is chosen (09:05:01.020).
    const QByteArray head = "07.03.2024 09:05:01.020: \r\n";
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
        QByteArray expected;
    };
    // The stamps carry the rules. Three equal texts take calls .021 to .023 and leave one line
    // with the last stamp. Messages of level 2 and 3 use up no clock call, so C follows A at .022.
    // The first line is itself an empty message, yet more empty ones add neither a count nor a new
    // stamp. After the file is deleted, a repeat starts a new file but keeps its count of 2, and
    // the empty first line does not come back.
    const Case cases[] = {
        {"same text three times", {log(QStringLiteral("A")), log(QStringLiteral("A")), log(QStringLiteral("A"))},
            head + "07.03.2024 09:05:01.023: A (message repeat count = 3)\r\n"},
        {"A, B, A", {log(QStringLiteral("A")), log(QStringLiteral("B")), log(QStringLiteral("A"))},
            head + "07.03.2024 09:05:01.021: A\r\n07.03.2024 09:05:01.022: B\r\n07.03.2024 09:05:01.023: A\r\n"},
        {"a run ends with another text", {log(QStringLiteral("A")), log(QStringLiteral("A")), log(QStringLiteral("B"))},
            head + "07.03.2024 09:05:01.022: A (message repeat count = 2)\r\n07.03.2024 09:05:01.023: B\r\n"},
        {"above the threshold",
            {log(QStringLiteral("A")), log(QStringLiteral("детали"), 2), log(QStringLiteral("B"), 3),
                log(QStringLiteral("C"), 0)},
            head + "07.03.2024 09:05:01.021: A\r\n07.03.2024 09:05:01.022: C\r\n"},
        {"equal empty messages", {log(QString()), log(QString())}, head},
        {"Russian text in the ANSI code page", {log(QStringLiteral("Запуск Torrevane"))},
            head + ansi(QStringLiteral("07.03.2024 09:05:01.021: Запуск Torrevane\r\n"))},
        {"file deleted between equal messages", {log(QStringLiteral("A")), deleteFile, log(QStringLiteral("A"))},
            "07.03.2024 09:05:01.022: A (message repeat count = 2)\r\n"},
        {"file deleted between different messages", {log(QStringLiteral("A")), deleteFile, log(QStringLiteral("B"))},
            "07.03.2024 09:05:01.022: B\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty folder; otherwise the log would add to the file of the
        // case before.
        QDir(folder()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder()));
        // The extra parentheses keep this from being read as the declaration of a function. A new
        // log with a new clock starts the stamps at .020 again.
        TExecutionLog log((SteppingClock()));
        log.ChooseLogFile(folder());
        for (const Step& step : c.steps) {
            step(log, logFile());
        }
        EXPECT_EQ(readAll(logFile()), c.expected);
        EXPECT_FALSE(log.isDisabled());
    }
}

TEST_F(PNLogTest, NothingIsWrittenBeforeTheFileIsChosen)
{
    TExecutionLog log((SteppingClock()));
    EXPECT_EQ(log.threshold(), 0);
    // Until a file is chosen, the name given is that of the test program with .log, beside the
    // program.
    const QString moduleLog = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("plugin_tests.log"));
    EXPECT_EQ(log.GetLogFileName(), moduleLog);
    // A file left by an earlier run would make the check for its absence fail.
    QFile::remove(moduleLog);
    // Level 1 lies above the starting threshold of 0, so the message is dropped.
    log.LogMessage(QStringLiteral("A"), 1);
    EXPECT_FALSE(QFile::exists(moduleLog));
    log.setThreshold(0);
    log.ChooseLogFile(folder());
    // Choosing a file lifts a threshold of 0 to 1, or the main messages would stay unwritten. The
    // folder is not made in this test: it looks at the threshold and the name, not at the file.
    EXPECT_EQ(log.threshold(), 1);
    EXPECT_EQ(log.GetLogFileName(), logFile());
}

TEST_F(PNLogTest, AReadOnlyFileSwitchesLoggingOffForGood)
{
    ASSERT_TRUE(QDir().mkpath(folder()));
    {
        QFile file(logFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("old\r\n");
    }
    // The test needs a user whom file permissions bind; root could open the file for writing all
    // the same.
    ASSERT_TRUE(QFile::setPermissions(logFile(), QFileDevice::ReadOwner | QFileDevice::ReadGroup));

    TExecutionLog log((SteppingClock()));
    log.ChooseLogFile(folder());
    EXPECT_TRUE(log.isDisabled());

    // Writable again, but the log has given up for its whole life: the message leaves the old
    // content as it was.
    ASSERT_TRUE(QFile::setPermissions(logFile(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    log.LogMessage(QStringLiteral("A"), 1);
    EXPECT_EQ(readAll(logFile()), QByteArray("old\r\n"));
}

TEST_F(PNLogTest, AnUncreatableFileSwitchesLoggingOff)
{
    TExecutionLog log((SteppingClock()));
    // Folders named by the caller are not created along the way, unlike those of the default
    // place.
    log.ChooseLogFile(m_dir.filePath(QStringLiteral("no/such/folder")));
    EXPECT_TRUE(log.isDisabled());
    log.LogMessage(QStringLiteral("A"), 1);
    EXPECT_FALSE(QFile::exists(m_dir.filePath(QStringLiteral("no/such/folder/Torrevane_execution.log"))));
}

TEST_F(PNLogTest, TheRegistryValueIsUsedUnchanged)
{
    // A whole path with a file name of its own, to show that neither a folder nor the usual name
    // is added to a stored value.
    const QString stored = m_dir.filePath(QStringLiteral("elsewhere.txt"));
    Registry::instance().writeString(RegistryRoot::CurrentUser,
        QStringLiteral("Software\\Brennovik\\Torrevane\\1\\Settings\\Settings"), QStringLiteral("LogDirectFileName"),
        stored);
    TExecutionLog log((SteppingClock()));
    // The underscore stands in place of a folder and lets the stored value decide, or the default
    // place when nothing is stored.
    log.ChooseLogFile(QStringLiteral("_"));
    EXPECT_EQ(log.GetLogFileName(), stored);
    EXPECT_EQ(readAll(stored), QByteArray("07.03.2024 09:05:01.020: \r\n"));
    // With a stored path in use, the default folders are not created either.
    EXPECT_FALSE(QDir(dataHome()).exists());
}

TEST_F(PNLogTest, WithoutARegistryValueTheDefaultIsChosenAndRemembered)
{
    TExecutionLog log((SteppingClock()));
    log.ChooseLogFile(QStringLiteral("_"));
    // The log has to make both folder levels itself, as not even the data home exists yet.
    const QString expected = dataHome() + QStringLiteral("/Brennovik/Logs/Torrevane_execution.log");
    EXPECT_EQ(log.GetLogFileName(), expected);
    EXPECT_TRUE(QFile::exists(expected));
    EXPECT_EQ(Registry::instance().readString(RegistryRoot::CurrentUser,
                  QStringLiteral("Software\\Brennovik\\Torrevane\\1\\Settings\\Settings"),
                  QStringLiteral("LogDirectFileName")),
        expected);

    // A later load finds the remembered path.
    TExecutionLog next((SteppingClock()));
    next.ChooseLogFile(QStringLiteral("_"));
    EXPECT_EQ(next.GetLogFileName(), expected);
}

TEST_F(PNLogTest, AnExplicitFolderIsRememberedToo)
{
    ASSERT_TRUE(QDir().mkpath(folder()));
    TExecutionLog log((SteppingClock()));
    log.ChooseLogFile(folder());
    // What is stored is the full path of the file, not the folder that was passed in.
    EXPECT_EQ(Registry::instance().readString(RegistryRoot::CurrentUser,
                  QStringLiteral("Software\\Brennovik\\Torrevane\\1\\Settings\\Settings"),
                  QStringLiteral("LogDirectFileName")),
        logFile());
}

TEST_F(PNLogTest, ChoosingTheSameFileAgainWritesNothing)
{
    ASSERT_TRUE(QDir().mkpath(folder()));
    TExecutionLog log((SteppingClock()));
    log.ChooseLogFile(folder());
    log.LogMessage(QStringLiteral("A"), 1);
    log.setThreshold(3);
    // The same file again changes nothing: the threshold stays at 3, where a first choice would
    // have set 1, and no second empty line appears.
    log.ChooseLogFile(folder());
    EXPECT_EQ(log.threshold(), 3);
    EXPECT_EQ(readAll(logFile()), QByteArray("07.03.2024 09:05:01.020: \r\n07.03.2024 09:05:01.021: A\r\n"));
}

TEST_F(PNLogTest, LevelNames)
{
    EXPECT_EQ(LogLevelName(0), QStringLiteral("Журнал детализации не вести"));
    EXPECT_EQ(LogLevelName(1), QStringLiteral("Журналировать только главные сообщения"));
    EXPECT_EQ(LogLevelName(2), QStringLiteral("Журналировать основные сообщения"));
    EXPECT_EQ(LogLevelName(3), QStringLiteral("Журналировать все сообщения"));
}

TEST_F(PNLogTest, ConcurrentCallersNeverShareALine)
{
    ASSERT_TRUE(QDir().mkpath(folder()));
    // Runs on the log's default clock, because the stamps are matched by their form and not by
    // their value.
    TExecutionLog log;
    log.ChooseLogFile(folder());
    constexpr int threadCount = 4;
    constexpr int messagesPerThread = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&log, t] {
            for (int i = 0; i < messagesPerThread; ++i) {
                // Thread and message numbers make the texts differ from one another, so the repeat
                // rule folds none of them and the line count is exact.
                log.LogMessage(QStringLiteral("поток %1 сообщение %2").arg(t).arg(i), 1);
            }
        });
    }
    // Joined before the file is read, and before the log the threads refer to can go away.
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_FALSE(log.isDisabled());

    const QStringList lines = AnsiCodec::toUnicode(readAll(logFile())).split(QStringLiteral("\r\n"));
    // The empty first line, 4 * 50 = 200 messages and the empty piece after the last line end: 202
    // in total.
    ASSERT_EQ(lines.size(), 1 + threadCount * messagesPerThread + 1);
    EXPECT_TRUE(lines.last().isEmpty());
    // The message part is optional because the first line has none. Two messages mixed in one line
    // would break the match at the closing anchor.
    static const QRegularExpression format(
        QStringLiteral("^\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d\\.\\d{3}: (поток \\d сообщение \\d+)?$"));
    for (int i = 0; i + 1 < lines.size(); ++i) {
        EXPECT_TRUE(format.match(lines[i]).hasMatch()) << lines[i].toStdString();
    }
}

TEST_F(PNLogTest, AFolderLevelThatCannotBeCreatedIsLeftOut)
{
    struct Case
    {
        const char* blocked; // a plain file where this folder should be
        const char* expected;
    };
    // With a plain file in the place of Logs, the log goes straight into Brennovik; with one in
    // the place of Brennovik, that level is skipped and Logs is made directly under the data home.
    const Case cases[] = {
        {"Brennovik/Logs", "/Brennovik/Torrevane_execution.log"},
        {"Brennovik", "/Logs/Torrevane_execution.log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blocked);
        QDir(dataHome()).removeRecursively();
        const QString blocked = QDir(dataHome()).filePath(QLatin1String(c.blocked));
        // Makes the folders above the blocked name, but not the name itself, which becomes a file
        // next.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(blocked).path()));
        {
            QFile file(blocked);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        TExecutionLog log((SteppingClock()));
        // An empty name leads to the default place. It must do so in the second pass too, although
        // both passes share one registry store.
        log.ChooseLogFile(QString());
        EXPECT_EQ(log.GetLogFileName(), dataHome() + QLatin1String(c.expected));
        EXPECT_EQ(readAll(log.GetLogFileName()), QByteArray("07.03.2024 09:05:01.020: \r\n"));
        EXPECT_FALSE(log.isDisabled());
    }
}

TEST_F(PNLogTest, ALongMessageIsCutInItsLine)
{
    ASSERT_TRUE(QDir().mkpath(folder()));
    TExecutionLog log((SteppingClock()));
    log.ChooseLogFile(folder());
    // With the 6 characters of "Карта " the message has 100006 characters. The line shows the
    // first 2000 and reports the other 98006 as left out.
    const QString longName = QString(100000, u'ж');
    log.LogMessage(QStringLiteral("Карта ") + longName, 1);
    log.LogMessage(QStringLiteral("Карта ") + longName, 1);
    // Takes 6 off the maximum, since the leading word and its space count towards it.
    const QString shown = QStringLiteral("Карта ") + QString(MaxLogMessageLength - 6, u'ж');
    EXPECT_EQ(readAll(logFile()),
        "07.03.2024 09:05:01.020: \r\n"
            + ansi(QStringLiteral(
                "07.03.2024 09:05:01.022: %1… (не записано знаков: 98006) (message repeat count = 2)\r\n")
                       .arg(shown)));
    // The whole text is what the repeat rule compares: another long text is another line.
    log.LogMessage(QStringLiteral("Карта ") + longName + u'!', 1);
    // Three line ends: the empty first line, the line of the repeated text, and the new one,
    // although its first 2000 characters are the same.
    EXPECT_EQ(readAll(logFile()).count('\n'), 3);
}

TEST_F(PNLogTest, PastItsSizeLimitTheFileStartsAgainKeepingThePreviousBesideIt)
{
    using Step = std::function<void(TExecutionLog&)>;
    auto log = [](const QString& message) { return Step([=](TExecutionLog& l) { l.LogMessage(message, 1); }); };
    const QByteArray head = "07.03.2024 09:05:01.020: \r\n"; // 27 bytes
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
        QByteArray current;
        QByteArray previous;
    };
    // The limit is 80 bytes; a line is 28 bytes and its message.
    const Case cases[] = {
        {"below the limit", {log(QStringLiteral("first"))}, head + "07.03.2024 09:05:01.021: first\r\n", "<missing>"},
        {"a line that would pass the limit", {log(QStringLiteral("first")), log(QStringLiteral("second message"))},
            "07.03.2024 09:05:01.022: second message\r\n", head + "07.03.2024 09:05:01.021: first\r\n"},
        {"a second time replaces the previous copy",
            {log(QStringLiteral("first")), log(QStringLiteral("second message")),
                log(QStringLiteral("third message, a longer one"))},
            "07.03.2024 09:05:01.023: third message, a longer one\r\n", "07.03.2024 09:05:01.022: second message\r\n"},
        {"repeats rewrite their line in place",
            {log(QStringLiteral("first")), log(QStringLiteral("first")), log(QStringLiteral("first"))},
            head + "07.03.2024 09:05:01.023: first (message repeat count = 3)\r\n", "<missing>"},
        {"a line longer than the limit gets a file of its own", {log(QString(100, u'x')), log(QStringLiteral("next"))},
            "07.03.2024 09:05:01.022: next\r\n", "07.03.2024 09:05:01.021: " + QByteArray(100, 'x') + "\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(folder()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder()));
        TExecutionLog log((SteppingClock()));
        // Set before choosing, so the limit already holds for the first line.
        log.setSizeLimit(80);
        log.ChooseLogFile(folder());
        for (const Step& step : c.steps) {
            step(log);
        }
        EXPECT_EQ(readAll(logFile()), c.current);
        EXPECT_EQ(readAll(QDir(folder()).filePath(QStringLiteral("Torrevane_execution.old.log"))), c.previous);
        EXPECT_FALSE(log.isDisabled());
    }
}

TEST_F(PNLogTest, AFileThatCannotBeSetAsideSwitchesLoggingOff)
{
    // A folder with something in it where the previous copy should go.
    ASSERT_TRUE(QDir().mkpath(QDir(folder()).filePath(QStringLiteral("Torrevane_execution.old.log/kept"))));
    TExecutionLog log((SteppingClock()));
    // The first line has 27 bytes and "first message" makes 40, together 67, so the very first
    // message calls for the file to be set aside.
    log.setSizeLimit(40);
    log.ChooseLogFile(folder());
    log.LogMessage(QStringLiteral("first message"), 1);
    EXPECT_TRUE(log.isDisabled());
    // Room alone does not bring the log back: after one failure it stays off, and the second
    // message is not written.
    log.setSizeLimit(DefaultLogSizeLimit);
    log.LogMessage(QStringLiteral("second"), 1);
    EXPECT_EQ(readAll(logFile()), QByteArray("07.03.2024 09:05:01.020: \r\n"));
}

// What stands under the log's name or its previous copy's and is no file of
// the log's: a link is not followed, nor is anything replaced; the log stops.
struct ForeignFileCase
{
    // Also becomes part of the test's name, so it may hold letters, digits and underscores but no
    // spaces.
    const char* name;
    // Where it is planted, relative to the log folder, and what: a link to
    // "private.txt" beside the folder, or a pipe.
    const char* where;
    bool pipe;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. A failure then shows the case's name in place of its raw bytes.
void PrintTo(const ForeignFileCase& row, std::ostream* os)
{
    *os << row.name;
}

// Takes the parameter through WithParamInterface, since PNLogTest already brings the
// ::testing::Test base and a second one would clash.
class PNLogForeignFileTest : public PNLogTest, public ::testing::WithParamInterface<ForeignFileCase>
{
};

TEST_P(PNLogForeignFileTest, IsLeftAsItIsAndLoggingStops)
{
    ASSERT_TRUE(QDir().mkpath(folder()));
    const QString other = m_dir.filePath(QStringLiteral("private.txt"));
    {
        QFile file(other);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("private\r\n");
    }
    // Known permissions to compare with later: a log that followed the link and tightened or
    // widened them would be noticed.
    ASSERT_TRUE(QFile::setPermissions(other, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    const QString planted = QDir(folder()).filePath(QString::fromUtf8(GetParam().where));
    if (GetParam().pipe) {
        // Opening a pipe for writing normally waits for a reader, and there is none, so a log that
        // opened it in the plain way would hang the test here.
        ASSERT_EQ(::mkfifo(QFile::encodeName(planted).constData(), 0600), 0);
    } else {
        ASSERT_TRUE(QFile::link(other, planted));
    }
    // The word struct is needed because a function has the name stat too. lstat describes the link
    // itself, where stat would describe the file it points to.
    struct stat before
    {
    };
    ASSERT_EQ(::lstat(QFile::encodeName(planted).constData(), &before), 0);
    const QFile::Permissions otherMode = QFile::permissions(other);

    TExecutionLog log((SteppingClock()));
    // With 27 + 40 bytes against a limit of 40, the first message needs the place of the previous
    // copy; without that, the case with a link under the copy's name would not reach it.
    log.setSizeLimit(40);
    log.ChooseLogFile(folder());
    log.LogMessage(QStringLiteral("first message"), 1);
    log.LogMessage(QStringLiteral("second message"), 1);

    EXPECT_TRUE(log.isDisabled());
    EXPECT_EQ(readAll(other), QByteArray("private\r\n"));
    EXPECT_EQ(QFile::permissions(other), otherMode);
    struct stat after
    {
    };
    ASSERT_EQ(::lstat(QFile::encodeName(planted).constData(), &after), 0);
    // The same inode and mode mean that the planted entry was neither deleted and made again nor
    // replaced by a rename.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
}

INSTANTIATE_TEST_SUITE_P(PNLog, PNLogForeignFileTest,
    ::testing::Values(ForeignFileCase {"LinkUnderTheLogsName", "Torrevane_execution.log", false},
        ForeignFileCase {"PipeUnderTheLogsName", "Torrevane_execution.log", true},
        ForeignFileCase {"LinkUnderThePreviousCopysName", "Torrevane_execution.old.log", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The previous copy replaces only an earlier one; the file the log holds is
// the one renamed, and it keeps its lines there.
TEST_F(PNLogTest, ThePreviousCopyReplacesAnEarlierCopyOnly)
{
    // The earlier copy is an ordinary file, which the log may replace, unlike the links, pipes and
    // folders of the tests above.
    ASSERT_TRUE(QDir().mkpath(folder()));
    const QString previous = QDir(folder()).filePath(QStringLiteral("Torrevane_execution.old.log"));
    {
        QFile file(previous);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("earlier copy\r\n");
    }
    TExecutionLog log((SteppingClock()));
    log.setSizeLimit(40);
    log.ChooseLogFile(folder());
    log.LogMessage(QStringLiteral("first message"), 1);
    EXPECT_FALSE(log.isDisabled());
    // The line written at choosing has moved here with the renamed file; nothing of the earlier
    // copy is left, and the message opens a new file.
    EXPECT_EQ(readAll(previous), QByteArray("07.03.2024 09:05:01.020: \r\n"));
    EXPECT_EQ(readAll(logFile()), QByteArray("07.03.2024 09:05:01.021: first message\r\n"));
}

// The ".old" goes in front of the last suffix, or at the end when the name has none.
TEST_F(PNLogTest, ThePreviousCopyLiesBesideTheFile)
{
    EXPECT_EQ(PreviousLogFileName(QStringLiteral("/logs/Torrevane_execution.log")),
        QStringLiteral("/logs/Torrevane_execution.old.log"));
    EXPECT_EQ(PreviousLogFileName(QStringLiteral("/logs/journal")), QStringLiteral("/logs/journal.old"));
}

namespace {

// The warnings written while it lives.
class CapturedWarnings
{
public:
    CapturedWarnings()
    {
        // Cleared before the handler goes in, so warnings of an earlier instance do not count for
        // this one.
        s_lines.clear();
        s_previous = qInstallMessageHandler(&CapturedWarnings::take);
    }
    ~CapturedWarnings() { qInstallMessageHandler(s_previous); }
    QStringList lines() const { return s_lines; }

private:
    // Qt takes a plain function as its handler, with no object to go with it, so the lines are
    // kept in static members and two instances must not overlap. Messages of other kinds are
    // swallowed meanwhile, as nothing is passed on to the previous handler.
    static void take(QtMsgType type, const QMessageLogContext&, const QString& text)
    {
        if (type == QtWarningMsg) {
            s_lines.append(text);
        }
    }
    static inline QtMessageHandler s_previous = nullptr;
    static inline QStringList s_lines;
};

} // namespace

// A log file with another name besides (a hard link) is a file the user
// knows by that name too: nothing is appended to it, and the log says why.
TEST_F(PNLogTest, AFileWithASecondNameIsNotWritten)
{
    ASSERT_TRUE(QDir().mkpath(folder()));
    const QString other = m_dir.filePath(QStringLiteral("notes.txt"));
    {
        QFile file(other);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("notes\r\n");
    }
    // A hard link is an ordinary file with ordinary permissions; what gives it away is its count
    // of names, not its type.
    ASSERT_EQ(::link(QFile::encodeName(other).constData(), QFile::encodeName(logFile()).constData()), 0);
    // In place before the file is chosen, because the refusal can already be reported at that
    // point.
    const CapturedWarnings warnings;
    TExecutionLog log((SteppingClock()));
    log.ChooseLogFile(folder());
    log.LogMessage(QStringLiteral("first message"), 1);

    EXPECT_TRUE(log.isDisabled());
    EXPECT_EQ(readAll(other), QByteArray("notes\r\n"));
    // The whole list is compared, so the reason has to be given once and not again for the message
    // that follows.
    EXPECT_EQ(warnings.lines(),
        QStringList {QStringLiteral("Журнал выполнения не ведётся: у файла «%1» есть и другие имена (жёсткие ссылки); "
                                    "в такой файл журнал не пишет")
                         .arg(logFile())});
}

class PNLogSharedFolderTest : public PNLogTest, public ::testing::WithParamInterface<PlantedCase>
{
};

// In a shared folder the log neither follows a link another user left under
// its name nor writes into their file: logging stops with a word naming it.
TEST_P(PNLogSharedFolderTest, WhatAnotherUserLeftIsRefusedByName)
{
    // Has to outlive the checks below, which ask it whether the planted entry is still as it was.
    const SharedFolder shared;
    if (!shared.skipReason().isEmpty()) {
        // Ends the test as skipped when the shared folder cannot be set up on this machine, so
        // that is not counted as a failure.
        GTEST_SKIP() << shared.skipReason().toStdString();
    }
    const QString name = QStringLiteral("Torrevane_execution.log");
    ASSERT_TRUE(shared.plant(GetParam().what, name));
    const CapturedWarnings warnings;
    TExecutionLog log((SteppingClock()));
    log.ChooseLogFile(shared.path());
    log.LogMessage(QStringLiteral("first message"), 1);

    EXPECT_TRUE(log.isDisabled());
    EXPECT_TRUE(shared.untouched(GetParam().what, name));
    // Asserted, because front() on an empty list is undefined.
    ASSERT_EQ(warnings.lines().size(), 1);
    // Compares the beginning only: the reason and the file's name are fixed, what may come after
    // them is not.
    EXPECT_TRUE(warnings.lines().front().startsWith(
        QStringLiteral("Журнал выполнения не ведётся: ") + PlantedRefusal(GetParam().what, shared.file(name))))
        << warnings.lines().front().toStdString();
}

INSTANTIATE_TEST_SUITE_P(PNLog, PNLogSharedFolderTest, ::testing::ValuesIn(PlantedCases), PlantedCaseName);
