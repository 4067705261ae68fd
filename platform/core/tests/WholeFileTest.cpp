#include "platform/core/WholeFile.h"

#include "platform/core/SystemError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <stdexcept>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

const QByteArray oldBytes = "old contents";
const QByteArray newBytes(8192, 'n');

int writeNewBytes(int fd)
{
    for (qsizetype done = 0; done < newBytes.size();) {
        const ssize_t written = ::write(fd, newBytes.constData() + done, std::size_t(newBytes.size() - done));
        if (written < 0) {
            return errno;
        }
        done += written;
    }
    return 0;
}

QByteArray contentsOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
}

class WholeFileTest : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QString path(const QString& name) const { return m_dir.filePath(name); }
    QStringList entries() const
    {
        return QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }
    void putOld(const QString& name) const
    {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(oldBytes), oldBytes.size());
    }

    // The write with files limited to 4 KiB, as a disk that fills up midway.
    QString writeWithoutRoom(const QString& fileName) const
    {
        rlimit before {};
        getrlimit(RLIMIT_FSIZE, &before);
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = before;
        limited.rlim_cur = 4096;
        setrlimit(RLIMIT_FSIZE, &limited);
        const QString error = WriteWholeFile(fileName, writeNewBytes);
        setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, oldHandler);
        return error;
    }

    QTemporaryDir m_dir;
};

TEST_F(WholeFileTest, AFailedWriteLeavesTheOldFileWholeAndNoNewOne)
{
    putOld(QStringLiteral("old.png"));
    EXPECT_EQ(writeWithoutRoom(path(QStringLiteral("old.png"))), SystemErrorText(EFBIG));
    EXPECT_EQ(writeWithoutRoom(path(QStringLiteral("new.png"))), SystemErrorText(EFBIG));
    EXPECT_EQ(contentsOf(path(QStringLiteral("old.png"))), oldBytes);
    EXPECT_EQ(entries(), QStringList {QStringLiteral("old.png")});
}

TEST_F(WholeFileTest, ACompleteWriteReplacesTheFileAndKeepsItsPermissions)
{
    putOld(QStringLiteral("map.geojson"));
    const QByteArray name = QFile::encodeName(path(QStringLiteral("map.geojson")));
    ASSERT_EQ(::chmod(name.constData(), 0640), 0);
    EXPECT_EQ(WriteWholeFile(path(QStringLiteral("map.geojson")), writeNewBytes), QString());
    EXPECT_EQ(contentsOf(path(QStringLiteral("map.geojson"))), newBytes);
    struct stat status
    {
    };
    ASSERT_EQ(::stat(name.constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(entries(), QStringList {QStringLiteral("map.geojson")});
}

TEST_F(WholeFileTest, AChainOfLinksLeadsToTheFileItEndsAt)
{
    putOld(QStringLiteral("target"));
    ASSERT_TRUE(QFile::link(path(QStringLiteral("target")), path(QStringLiteral("second"))));
    ASSERT_TRUE(QFile::link(QStringLiteral("second"), path(QStringLiteral("first"))));
    EXPECT_EQ(WriteWholeFile(path(QStringLiteral("first")), writeNewBytes), QString());
    EXPECT_EQ(contentsOf(path(QStringLiteral("target"))), newBytes);
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("first"))).isSymLink());
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("second"))).isSymLink());
}

TEST_F(WholeFileTest, WhatCannotBeReplacedByAFileIsRefused)
{
    ASSERT_TRUE(QFile::link(QStringLiteral("b"), path(QStringLiteral("a"))));
    ASSERT_TRUE(QFile::link(QStringLiteral("a"), path(QStringLiteral("b"))));
    ASSERT_TRUE(QFile::link(QStringLiteral("self"), path(QStringLiteral("self"))));
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("folder")));
    const struct
    {
        const char* name;
        QString fileName;
        QString error;
    } cases[] = {
        {"LoopOfTwo", path(QStringLiteral("a")), QStringLiteral("слишком много уровней символьных ссылок")},
        {"LinkToItself", path(QStringLiteral("self")), QStringLiteral("слишком много уровней символьных ссылок")},
        {"ThroughALoop", path(QStringLiteral("a/map.geojson")),
            QStringLiteral("слишком много уровней символьных ссылок")},
        {"Folder", path(QStringLiteral("folder")), QStringLiteral("это папка")},
        {"NoFolder", path(QStringLiteral("none/map.geojson")), SystemErrorText(ENOENT)},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(WriteWholeFile(row.fileName, writeNewBytes), row.error);
    }
    for (const char* link : {"a", "b", "self"}) {
        EXPECT_TRUE(QFileInfo(path(QString::fromLatin1(link))).isSymLink()) << link;
    }
    EXPECT_EQ(entries(), (QStringList {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("self")}));
}

// The descriptors this process has open.
int openDescriptors()
{
    return int(
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size());
}

TEST_F(WholeFileTest, AWriterThatThrowsLeavesTheOldFileWholeAndNothingOpen)
{
    putOld(QStringLiteral("map.geojson"));
    const auto throwMidway = [](int fd) -> int {
        writeNewBytes(fd);
        throw std::runtime_error("the writer gave up");
    };
    const int before = openDescriptors();
    for (const QString& name :
        {path(QStringLiteral("map.geojson")), path(QStringLiteral("new.geojson")), QStringLiteral("/dev/null")}) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_THROW(WriteWholeFile(name, throwMidway), std::runtime_error);
    }
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_EQ(contentsOf(path(QStringLiteral("map.geojson"))), oldBytes);
    EXPECT_EQ(entries(), QStringList {QStringLiteral("map.geojson")});
}

TEST_F(WholeFileTest, DevicesTakeTheBytesInPlace)
{
    EXPECT_EQ(WriteWholeFile(QStringLiteral("/dev/null"), writeNewBytes), QString());
    EXPECT_EQ(WriteWholeFile(QStringLiteral("/dev/full"), writeNewBytes), SystemErrorText(ENOSPC));
    EXPECT_TRUE(QFileInfo(QStringLiteral("/dev/null")).exists());
}

TEST_F(WholeFileTest, ADeviceWriterThatFailsWritesNothing)
{
    const QString fileName = path(QStringLiteral("picture.png"));
    EXPECT_EQ(WriteWholeFile(fileName, [](QIODevice& device) { return device.write("half") < 0 && false; }),
        SystemErrorText(EIO));
    EXPECT_EQ(entries(), QStringList());
    EXPECT_EQ(WriteWholeFile(fileName, [](QIODevice& device) { return device.write("whole") == 5; }), QString());
    EXPECT_EQ(contentsOf(fileName), QByteArray("whole"));
}

TEST_F(WholeFileTest, APipeIsRefusedWhereTheWriterAsks)
{
    const QByteArray fifo = QFile::encodeName(path(QStringLiteral("pipe")));
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(QStringLiteral("pipe"), path(QStringLiteral("link"))));
    WholeFileSave save;
    save.refusePipes = true;
    for (const char* name : {"pipe", "link"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(WriteWholeFile(path(QString::fromLatin1(name)), writeNewBytes, save),
            QStringLiteral("это именованный канал"));
    }
    struct stat status
    {
    };
    ASSERT_EQ(::lstat(fifo.constData(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("link"))).isSymLink());
    EXPECT_EQ(entries(), (QStringList {QStringLiteral("link"), QStringLiteral("pipe")}));
}

TEST_F(WholeFileTest, TheStepBeforeReplacingGetsTheFileTheLinksEndAtWhileItIsOld)
{
    putOld(QStringLiteral("target"));
    ASSERT_TRUE(QFile::link(path(QStringLiteral("target")), path(QStringLiteral("second"))));
    ASSERT_TRUE(QFile::link(QStringLiteral("second"), path(QStringLiteral("first"))));
    QStringList calls;
    WholeFileSave save;
    save.beforeReplace = [&](const QString& target) {
        calls << target;
        EXPECT_EQ(contentsOf(target), oldBytes) << "not replaced yet";
        EXPECT_EQ(contentsOf(path(QStringLiteral(".target.saving"))), newBytes) << "the new file is complete";
    };
    EXPECT_EQ(WriteWholeFile(path(QStringLiteral("first")), writeNewBytes, save), QString());
    EXPECT_EQ(calls, QStringList {path(QStringLiteral("target"))});
    EXPECT_EQ(contentsOf(path(QStringLiteral("target"))), newBytes);
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("first"))).isSymLink());
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("second"))).isSymLink());
}

TEST_F(WholeFileTest, AStepBeforeReplacingThatThrowsLeavesTheOldFileAndNoNewOne)
{
    putOld(QStringLiteral("map.geojson"));
    WholeFileSave save;
    save.beforeReplace = [](const QString&) { throw std::runtime_error("the backup failed"); };
    EXPECT_THROW(
        WriteWholeFile(path(QStringLiteral("map.geojson")), QByteArrayView(newBytes), save), std::runtime_error);
    EXPECT_EQ(contentsOf(path(QStringLiteral("map.geojson"))), oldBytes);
    EXPECT_EQ(entries(), QStringList {QStringLiteral("map.geojson")});
}

// A device node of the test's own, where the system lets it make one (as
// root): a write that replaced it would replace no device of the machine.
TEST_F(WholeFileTest, ADeviceOfItsOwnFolderTakesTheBytesInPlaceWithoutTheStepBeforeReplacing)
{
    const QByteArray device = QFile::encodeName(path(QStringLiteral("null")));
    if (::mknod(device.constData(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
        GTEST_SKIP() << "the system makes no device here for this user";
    }
    bool called = false;
    WholeFileSave save;
    save.refusePipes = true;
    save.beforeReplace = [&](const QString&) { called = true; };
    EXPECT_EQ(WriteWholeFile(path(QStringLiteral("null")), QByteArrayView(newBytes), save), QString());
    EXPECT_FALSE(called);
    struct stat status
    {
    };
    ASSERT_EQ(::lstat(device.constData(), &status), 0);
    EXPECT_TRUE(S_ISCHR(status.st_mode));
    EXPECT_EQ(entries(), QStringList {QStringLiteral("null")});
}

} // namespace
