/*
 * Exercises WriteWholeFile and WholeFileOutput on real folders, links, pipes, devices and child
 * processes. What most tests hold them to is that a save ends with the new bytes whole under the
 * name or with the old file untouched, and that no hidden ".saving" file stays behind. Two
 * process-wide switches steer a save from outside: WholeFileStepHook runs code at a chosen step,
 * and WholeFileUnnamedFiles picks between temporaries without and with a name. They outlive a
 * test, so whoever sets them in this process has to put them back. The table-driven suites compare
 * whole folder trees as text.
 */
#include "platform/core/WholeFile.h"

#include "platform/core/SystemError.h"
#include "platform/core/WholeFile_p.h"

#include "platform/core/tests/SharedFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>

#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

const QByteArray oldBytes = "old contents";
// Twice the 4096 bytes that writeWithoutRoom allows, so under that limit the write fails halfway
// with part of the text already in the file.
const QByteArray newBytes(8192, 'n');

// A writer in the form WriteWholeFile takes: it fills the descriptor and answers 0, or the errno
// of what went wrong. The loop is needed because write may take fewer bytes than offered: under a
// limit of 4096 the first call takes 4096 of the 8192, and the second fails with EFBIG, which
// becomes the answer.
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

// The bytes of the new files this process is writing in folder: those with
// no name yet, or a hidden one.
QList<QByteArray> filesBeingWritten(const QString& folder)
{
    // The links in /proc/self/fd show resolved paths, so the folder is resolved before comparing.
    // The slash at the end keeps a folder such as /tmp/ab from passing for /tmp/a.
    const QString real = QFileInfo(folder).canonicalFilePath() + u'/';
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    QList<QByteArray> found;
    // QDir::System is needed to list links whose target does not exist, which is how a descriptor
    // of an unnamed file looks.
    for (const QString& fd : descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        const QString opened = QFile::symLinkTarget(descriptors.filePath(fd));
        // The kernel shows a file without a name as a path in its folder ending in " (deleted)",
        // while a named temporary ends in ".saving". A further slash after the folder means the
        // file lies deeper and does not count.
        if (opened.startsWith(real) && !opened.mid(real.size()).contains(u'/')
            && (opened.endsWith(QStringLiteral(" (deleted)")) || opened.endsWith(QStringLiteral(".saving")))) {
            // Read through the link in /proc and not by the path it shows, since an unnamed file
            // has no path to open. This opens the file anew, so reading starts at its first byte
            // and does not move the writer's position.
            found.append(contentsOf(descriptors.filePath(fd)));
        }
    }
    return found;
}

// Gives each test a temporary folder of its own, with helpers to fill it and to look at what a
// save left there.
class WholeFileTest : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    // Hooks set by the tests capture local variables by reference. Left in place, a hook would be
    // called by the next test's save after those variables are gone, and a changed
    // WholeFileUnnamedFiles would silently switch later tests to the other kind of temporary.
    void TearDown() override
    {
        WholeFileStepHook = nullptr;
        WholeFileUnnamedFiles = true;
    }

    QString path(const QString& name) const { return m_dir.filePath(name); }
    // Sorted by name, with hidden files, pipes, devices and dangling links included. Folders are
    // left out, so a test that makes a folder does not find it here.
    QStringList entries() const
    {
        return QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }
    // The new texts of saves under way, by their names in the folder.
    QStringList temporaries() const
    {
        return QDir(m_dir.path()).entryList({QStringLiteral(".*.saving")}, QDir::Files | QDir::Hidden, QDir::Name);
    }
    // The folder as the system names it, links resolved.
    QString realFolder() const { return QFileInfo(m_dir.path()).canonicalFilePath(); }
    // Makes the file or cuts an existing one down to oldBytes. It returns void because the ASSERT
    // macros need that; a failed ASSERT leaves this helper, not the test that called it.
    void putOld(const QString& name) const
    {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(oldBytes), oldBytes.size());
    }

    // The write with files limited to 4 KiB, as a disk that fills up midway.
    QString writeWithoutRoom(const QString& fileName) const
    {
        // The limit and the signal's handling belong to the whole process, so both are saved first
        // and put back before the result is looked at.
        rlimit before {};
        getrlimit(RLIMIT_FSIZE, &before);
        // Going over RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process. Ignored, it
        // lets write fail with EFBIG, the error under test.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = before;
        // Just the soft limit is lowered. The hard limit stays as it was, because a process
        // without privileges could not raise it again afterwards.
        limited.rlim_cur = 4096;
        setrlimit(RLIMIT_FSIZE, &limited);
        const QString error = WriteWholeFile(fileName, writeNewBytes);
        // The limit goes back up before the handler does; in the other order a write in between
        // could still raise the signal with its deadly default.
        setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, oldHandler);
        return error;
    }

    // Removes the folder and what is in it when the fixture is destroyed.
    QTemporaryDir m_dir;
};

// The same failure is met once over an existing file and once under a new name. The list of
// entries at the end rules out both a half-written new.png and a leftover temporary.
TEST_F(WholeFileTest, AFailedWriteLeavesTheOldFileWholeAndNoNewOne)
{
    putOld(QStringLiteral("old.png"));
    EXPECT_EQ(writeWithoutRoom(path(QStringLiteral("old.png"))), SystemErrorText(EFBIG));
    EXPECT_EQ(writeWithoutRoom(path(QStringLiteral("new.png"))), SystemErrorText(EFBIG));
    EXPECT_EQ(contentsOf(path(QStringLiteral("old.png"))), oldBytes);
    EXPECT_EQ(entries(), QStringList {QStringLiteral("old.png")});
}

// 0640 is not what a new file gets under the usual umask of 022, which would be 0644, so finding
// it afterwards shows the mode was carried over from the old file. The mask 07777 drops the file
// type bits that st_mode holds too.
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

// The chain mixes a relative link, first to second, with an absolute one, second to target.
// Following it must end at target, and both links must still be links: a rename onto "first" would
// have put a plain file in the link's place.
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

// Each row is refused before a byte is written, and the reason must come out the same by four
// ways: the answer of WriteWholeFile, its failure record, the failure of a WholeFileOutput and the
// answer of commit on that unopened output. The loops are met as the last part of the path and, in
// ThroughALoop, on the way to it.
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
        int number;
    } cases[] = {
        {"LoopOfTwo", path(QStringLiteral("a")), QStringLiteral("слишком много уровней символьных ссылок"), ELOOP},
        {"LinkToItself", path(QStringLiteral("self")), QStringLiteral("слишком много уровней символьных ссылок"),
            ELOOP},
        {"ThroughALoop", path(QStringLiteral("a/map.geojson")),
            QStringLiteral("слишком много уровней символьных ссылок"), ELOOP},
        {"Folder", path(QStringLiteral("folder")), QStringLiteral("это папка"), EISDIR},
        {"NoFolder", path(QStringLiteral("none/map.geojson")), SystemErrorText(ENOENT), ENOENT},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Made afresh for each row, so that nothing from the row before can pass for this one's
        // failure.
        WholeFileFailure failure;
        EXPECT_EQ(WriteWholeFile(row.fileName, writeNewBytes, {}, &failure), row.error);
        EXPECT_EQ(failure.reason, row.error);
        EXPECT_EQ(failure.error, row.number);
        EXPECT_FALSE(failure.backupFailed);
        WholeFileOutput output(row.fileName);
        EXPECT_FALSE(output.isOpen());
        EXPECT_EQ(output.failure().reason, row.error);
        EXPECT_EQ(output.commit(), row.error);
    }
    // A refused save must not have put a file in place of a link. The folder made above is missing
    // from the entries because that list leaves folders out.
    for (const char* link : {"a", "b", "self"}) {
        EXPECT_TRUE(QFileInfo(path(QString::fromLatin1(link))).isSymLink()) << link;
    }
    EXPECT_EQ(entries(), (QStringList {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("self")}));
}

// The descriptors this process has open.
int openDescriptors()
{
    // The listing itself holds a descriptor open while it reads, so the count is one higher than
    // outside this call. That does not matter when two counts are compared with each other.
    return int(
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size());
}

// The three names take different ways through the writer: an old file to replace, a new file, and
// a device written in place. In each, the exception has to reach the caller with its type intact
// and the descriptors have to be closed on the way out.
TEST_F(WholeFileTest, AWriterThatThrowsLeavesTheOldFileWholeAndNothingOpen)
{
    putOld(QStringLiteral("map.geojson"));
    // The whole text is written before the throw, so the old file must stay even though the new
    // one is already complete. The return type is spelled out because the body returns nothing
    // from which int could be deduced.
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

// /dev/full answers writes with ENOSPC, which gives a disk-full error without filling a disk. The
// same device shows that an error met while writing in place reaches the caller.
TEST_F(WholeFileTest, DevicesTakeTheBytesInPlace)
{
    EXPECT_EQ(WriteWholeFile(QStringLiteral("/dev/null"), writeNewBytes), QString());
    EXPECT_EQ(WriteWholeFile(QStringLiteral("/dev/full"), writeNewBytes), SystemErrorText(ENOSPC));
    EXPECT_TRUE(QFileInfo(QStringLiteral("/dev/null")).exists());
}

// The overload taking a QIODevice expects true or false from the writer. The first writer puts 4
// bytes and then answers false whatever write returned, since "&& false" decides it. With no error
// number behind that refusal, it is told as EIO, and the 4 bytes leave no file.
TEST_F(WholeFileTest, ADeviceWriterThatFailsWritesNothing)
{
    const QString fileName = path(QStringLiteral("picture.png"));
    EXPECT_EQ(WriteWholeFile(fileName, [](QIODevice& device) { return device.write("half") < 0 && false; }),
        SystemErrorText(EIO));
    EXPECT_EQ(entries(), QStringList());
    EXPECT_EQ(WriteWholeFile(fileName, [](QIODevice& device) { return device.write("whole") == 5; }), QString());
    EXPECT_EQ(contentsOf(fileName), QByteArray("whole"));
}

// A plain open of a pipe for writing waits until someone reads, so a save that tried it here would
// hang the test. The link shows that the check is made on what the name leads to, not on the name
// itself.
TEST_F(WholeFileTest, APipeIsRefusedWhereTheWriterAsks)
{
    const QByteArray fifo = QFile::encodeName(path(QStringLiteral("pipe")));
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(QStringLiteral("pipe"), path(QStringLiteral("link"))));
    WholeFileSave save;
    save.refusePipes = true;
    for (const char* name : {"pipe", "link"}) {
        SCOPED_TRACE(name);
        WholeFileFailure failure;
        EXPECT_EQ(WriteWholeFile(path(QString::fromLatin1(name)), writeNewBytes, save, &failure),
            QStringLiteral("это именованный канал"));
        // Zero marks a refusal that came from no system call, so a caller cannot look for an errno
        // behind this reason.
        EXPECT_EQ(failure.error, 0) << "the writer's own refusal";
        EXPECT_FALSE(WholeFileOutput(path(QString::fromLatin1(name)), save).isOpen());
    }
    struct stat status
    {
    };
    ASSERT_EQ(::lstat(fifo.constData(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("link"))).isSymLink());
    EXPECT_EQ(entries(), (QStringList {QStringLiteral("link"), QStringLiteral("pipe")}));
}

// Watches the moment between a finished new file and its taking the name. The hook is handed the
// resolved path of the target, not the name passed in, so a caller may use it to find the old file
// whatever links lead there.
TEST_F(WholeFileTest, TheStepBeforeReplacingGetsTheFileTheLinksEndAtWhileItIsOld)
{
    putOld(QStringLiteral("target"));
    ASSERT_TRUE(QFile::link(path(QStringLiteral("target")), path(QStringLiteral("second"))));
    ASSERT_TRUE(QFile::link(QStringLiteral("second"), path(QStringLiteral("first"))));
    QStringList calls;
    WholeFileSave save;
    // The check for no temporaries rests on WholeFileUnnamedFiles being true, the value tests
    // start with: the new file then shows up among the open descriptors but has no entry in the
    // folder. With named temporaries a ".saving" file would be listed by now.
    save.beforeReplace = [&](const QString& target) {
        calls << target;
        EXPECT_EQ(contentsOf(target), oldBytes) << "not replaced yet";
        EXPECT_EQ(temporaries(), QStringList()) << "named only as it takes its place";
        EXPECT_EQ(filesBeingWritten(m_dir.path()), QList<QByteArray> {newBytes}) << "the new file is complete";
    };
    EXPECT_EQ(WriteWholeFile(path(QStringLiteral("first")), writeNewBytes, save), QString());
    // Compared with the resolved folder because the temporary folder may itself be reached through
    // a link.
    EXPECT_EQ(calls, QStringList {realFolder() + QStringLiteral("/target")});
    EXPECT_EQ(contentsOf(path(QStringLiteral("target"))), newBytes);
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("first"))).isSymLink());
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("second"))).isSymLink());
    EXPECT_EQ(entries(), (QStringList {QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("target")}));
}

// The caller's step may refuse the save by throwing. The exception passes through WriteWholeFile
// unchanged, and the complete but unplaced new file disappears.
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

// The step before the rename is where a holder of the old file locks the new
// one: the descriptor it gets must be the file that then takes the name, and
// the name must still lead to the old file.
TEST_F(WholeFileTest, TheStepBeforeRenamingGetsTheNewFileWhileTheNameLeadsToTheOld)
{
    putOld(QStringLiteral("doc.gdi"));
    const QString target = path(QStringLiteral("doc.gdi"));
    // Filled inside the hook from the descriptor and compared at the end with what stands under
    // the name.
    struct stat handed
    {
    };
    int calls = 0;
    WholeFileSave save;
    bool replacedFirst = false;
    // Becomes true if beforeReplace runs while calls is still 0, so it proves the order of the two
    // steps: beforeReplace first, beforeRename after it.
    save.beforeReplace = [&](const QString&) { replacedFirst = calls == 0; };
    save.beforeRename = [&](int fd) {
        ++calls;
        // A failed ASSERT inside the lambda leaves just the lambda; the save goes on and the
        // comparisons below tell the failure.
        ASSERT_EQ(::fstat(fd, &handed), 0);
        EXPECT_EQ(contentsOf(target), oldBytes) << "not replaced yet";
    };
    EXPECT_EQ(WriteWholeFile(target, QByteArrayView(newBytes), save), QString());
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(replacedFirst);
    struct stat now
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &now), 0);
    // An inode number is unique within one file system, so the device is compared as well. Both
    // equal means the descriptor handed out was the very file now under the name, and a lock taken
    // on it holds for that file.
    EXPECT_EQ(now.st_ino, handed.st_ino);
    EXPECT_EQ(now.st_dev, handed.st_dev);
    EXPECT_EQ(contentsOf(target), newBytes);
}

// This hook runs later than beforeReplace, right before the name changes hands, yet a throw must
// have the same outcome.
TEST_F(WholeFileTest, AStepBeforeRenamingThatThrowsLeavesTheOldFileAndNoNewOne)
{
    putOld(QStringLiteral("doc.gdi"));
    WholeFileSave save;
    save.beforeRename = [](int) { throw std::runtime_error("the new file could not be locked"); };
    EXPECT_THROW(WriteWholeFile(path(QStringLiteral("doc.gdi")), QByteArrayView(newBytes), save), std::runtime_error);
    EXPECT_EQ(contentsOf(path(QStringLiteral("doc.gdi"))), oldBytes);
    EXPECT_EQ(entries(), QStringList {QStringLiteral("doc.gdi")});
}

// A device node of the test's own, where the system lets it make one (as
// root): a write that replaced it would replace no device of the machine.
TEST_F(WholeFileTest, ADeviceOfItsOwnFolderTakesTheBytesInPlaceWithoutTheStepBeforeReplacing)
{
    const QByteArray device = QFile::encodeName(path(QStringLiteral("null")));
    // Makes a node with the numbers of Linux's null device. An unprivileged user usually gets an
    // error here, which skips the test instead of failing it.
    if (::mknod(device.constData(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
        GTEST_SKIP() << "the system makes no device here for this user";
    }
    bool called = false;
    WholeFileSave save;
    save.refusePipes = true;
    save.beforeReplace = [&](const QString&) { called = true; };
    EXPECT_EQ(WriteWholeFile(path(QStringLiteral("null")), QByteArrayView(newBytes), save), QString());
    // Nothing is replaced when the bytes go into a device, so the step before replacing has no
    // place. A caller cannot count on that hook for each successful save.
    EXPECT_FALSE(called);
    struct stat status
    {
    };
    ASSERT_EQ(::lstat(device.constData(), &status), 0);
    EXPECT_TRUE(S_ISCHR(status.st_mode));
    EXPECT_EQ(entries(), QStringList {QStringLiteral("null")});
}

// Two saves of one file at once, the second run while the first is under way
// (writing, then about to replace): each lands whole, the last one stays.
TEST_F(WholeFileTest, TwoSavesOfOneFileAtOnceEachLandWhole)
{
    // The second text is longer than the first and made of another letter. If the outer save,
    // which lands last, wrote over the inner one's file, 2000 bytes of "b" would be left after its
    // 5000 of "a".
    const QByteArray first(5000, 'a');
    const QByteArray second(7000, 'b');
    for (const bool whileWriting : {true, false}) {
        SCOPED_TRACE(whileWriting ? "while writing" : "before replacing");
        putOld(QStringLiteral("map.geojson"));
        const QString target = path(QStringLiteral("map.geojson"));
        // A text no save answers with: if the inner save were not reached, the check for an empty
        // answer would fail.
        QString inner = QStringLiteral("not run");
        const auto saveSecond = [&] { inner = WriteWholeFile(target, QByteArrayView(second)); };
        WholeFileSave save;
        // The inner save runs from start to end inside the outer one, either from the writer or
        // from the hook. The outer rename comes afterwards in both rounds, which is why the first
        // text is expected at the end.
        if (!whileWriting) {
            save.beforeReplace = [&](const QString&) { saveSecond(); };
        }
        const QString outer = WriteWholeFile(
            target,
            [&](int fd) {
                if (whileWriting) {
                    saveSecond();
                }
                return ::write(fd, first.constData(), std::size_t(first.size())) == first.size() ? 0 : EIO;
            },
            save);
        EXPECT_EQ(outer, QString());
        EXPECT_EQ(inner, QString());
        EXPECT_EQ(contentsOf(target), first);
        EXPECT_EQ(entries(), QStringList {QStringLiteral("map.geojson")});
    }
}

// With a backup, both saves may keep the same old file a moment apart: the
// second keeping is a rename between two names of one file, which does nothing.
TEST_F(WholeFileTest, SavesOfOneFileFromTwoThreadsEachLandWhole)
{
    // The first round starts with no file at all; the second starts from the file the first one
    // left, so with a backup there is an old file from the start.
    const QString target = path(QStringLiteral("map.geojson"));
    const QByteArray texts[] = {QByteArray(6000, 'a'), QByteArray(9000, 'b')};
    constexpr int Saves = 20;
    for (const bool backup : {false, true}) {
        SCOPED_TRACE(backup ? "with a backup" : "without a backup");
        WholeFileSave save;
        if (backup) {
            save.backupName = [](const QString& name) -> QString { return name + QLatin1Char('~'); };
        }
        // One list for each thread, so the threads share no list and need no lock. Both are read
        // after the joins.
        QStringList errors[2];
        {
            std::thread threads[2];
            for (int t = 0; t < 2; ++t) {
                threads[t] = std::thread([&, t] {
                    for (int i = 0; i < Saves; ++i) {
                        errors[t] << WriteWholeFile(target, QByteArrayView(texts[t]), save);
                    }
                });
            }
            for (std::thread& thread : threads) {
                thread.join();
            }
        }
        for (const QStringList& list : errors) {
            // Twenty empty answers from each thread: none of the 40 saves may fail because the
            // other thread got in between.
            EXPECT_EQ(list, QStringList(Saves, QString()));
        }
        const QByteArray last = contentsOf(target);
        // Which thread comes last is open, so either text will do, but it must be one of them in
        // full. A mix, or a length other than 6000 or 9000, would mean that two saves wrote into
        // one file.
        EXPECT_TRUE(last == texts[0] || last == texts[1]) << last.size();
        QStringList expected {QStringLiteral("map.geojson")};
        if (backup) {
            expected << QStringLiteral("map.geojson~");
            const QByteArray kept = contentsOf(target + QLatin1Char('~'));
            EXPECT_TRUE(kept == texts[0] || kept == texts[1]) << kept.size();
        }
        EXPECT_EQ(entries(), expected);
    }
}

// As root no folder refuses a file, so the temporary is refused by the
// number of files this process may open: the folder's own descriptor, held
// from the start, is the last one.
TEST_F(WholeFileTest, ATemporaryThatCannotBeMadeIsToldAsSuch)
{
    putOld(QStringLiteral("map.geojson"));
    // open answers the lowest free number. Closed again at once, it tells which number the next
    // open in this process will get.
    const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lowest, 0);
    ::close(lowest);
    rlimit before {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit limited = before;
    // The limit is one above the highest number allowed. If lowest is 5, the limit is 6 and
    // descriptor 5 is the last to be had: the folder takes it, and the open of the temporary fails
    // with EMFILE.
    limited.rlim_cur = rlim_t(lowest) + 1;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limited), 0);
    const QString error = WriteWholeFile(path(QStringLiteral("map.geojson")), QByteArrayView(newBytes));
    // Raised again before the checks, because contentsOf and entries need descriptors of their
    // own.
    setrlimit(RLIMIT_NOFILE, &before);
    EXPECT_EQ(error,
        QStringLiteral("не удалось создать временный файл в папке «%1»: %2")
            .arg(realFolder(), SystemErrorText(EMFILE)));
    EXPECT_EQ(contentsOf(path(QStringLiteral("map.geojson"))), oldBytes);
    EXPECT_EQ(entries(), QStringList {QStringLiteral("map.geojson")});
}

// What went wrong when another took the new file away (as two saves sharing
// one temporary once did to each other) names that file, not the target.
TEST_F(WholeFileTest, ATemporaryTakenAwayBeforeTheRenameIsToldAsSuch)
{
    putOld(QStringLiteral("map.geojson"));
    // Named is the step at which the new file has its hidden name but not yet the final one.
    // Removing it there makes the rename that follows fail with ENOENT.
    WholeFileStepHook = [&](WholeFileStep step) {
        if (step == WholeFileStep::Named) {
            for (const QString& name : temporaries()) {
                QFile::remove(path(name));
            }
        }
    };
    const QString error = WriteWholeFile(path(QStringLiteral("map.geojson")), QByteArrayView(newBytes));
    // The part of the hidden name between the file's name and ".saving" is not known to the test,
    // so just the start and the end of the message are compared.
    const QString start = QStringLiteral("не удалось переименовать временный файл «%1/.map.geojson.").arg(realFolder());
    EXPECT_TRUE(error.startsWith(start)) << error.toStdString();
    EXPECT_TRUE(error.endsWith(QStringLiteral(".saving»: ") + SystemErrorText(ENOENT))) << error.toStdString();
    EXPECT_EQ(contentsOf(path(QStringLiteral("map.geojson"))), oldBytes);
    EXPECT_EQ(entries(), QStringList {QStringLiteral("map.geojson")});
}

// A user's files under names like the writer's hidden ones (the fixed name
// an earlier version used, a token of another shape) are no leftovers of it.
TEST_F(WholeFileTest, AUsersFilesNamedLikeTemporariesStay)
{
    putOld(QStringLiteral("map.geojson"));
    putOld(QStringLiteral(".map.geojson.saving"));
    putOld(QStringLiteral(".map.geojson.k3j9x2.saving"));
    putOld(QStringLiteral(".map.geojson.k3j9x2k3j9x2.saving"));
    // Both kinds of temporaries are tried, as either kind of save looks for leftovers of earlier
    // ones and must pass these files by.
    for (const bool unnamed : {true, false}) {
        WholeFileUnnamedFiles = unnamed;
        EXPECT_EQ(WriteWholeFile(path(QStringLiteral("map.geojson")), QByteArrayView(newBytes)), QString());
        EXPECT_EQ(contentsOf(path(QStringLiteral("map.geojson"))), newBytes);
        EXPECT_EQ(entries(),
            (QStringList {QStringLiteral(".map.geojson.k3j9x2.saving"),
                QStringLiteral(".map.geojson.k3j9x2k3j9x2.saving"), QStringLiteral(".map.geojson.saving"),
                QStringLiteral("map.geojson")}));
        // The names alone would not show a file that was emptied or written over, so the contents
        // are checked too.
        for (const QString& name : entries()) {
            if (name.startsWith(u'.')) {
                EXPECT_EQ(contentsOf(path(name)), oldBytes) << name.toStdString();
            }
        }
    }
}

// A name of n bytes: the rest of it after ".gdi" made of character, as many
// as fit, topped up with "x".
QByteArray nameOfBytes(qsizetype n, const QByteArray& character)
{
    // Four bytes go to ".gdi". For n = 255 and a character of 2 bytes, room is 251: one "x" for
    // the remainder and 125 characters make 251, and with ".gdi" the name has 255 bytes.
    const qsizetype room = n - 4;
    return QByteArray(room % character.size(), 'x') + character.repeated(room / character.size()) + ".gdi";
}

// Any name the folder takes is saved, however close to its limit, in any
// script: the temporary's name is cut to fit, at a character's edge.
TEST_F(WholeFileTest, ANameAsLongAsTheFolderTakesIsSaved)
{
    // The limit counts bytes, not characters, and comes from the file system in use. pathconf
    // answers -1 when there is no limit or on an error, and the check that follows stops the test
    // then.
    const long limit = ::pathconf(QFile::encodeName(m_dir.path()).constData(), _PC_NAME_MAX);
    ASSERT_GT(limit, 16);
    // Characters of 1, 2, 3 and 4 bytes in UTF-8, so that a cut at a fixed number of bytes would
    // fall inside a character for some of the lengths tried.
    const struct
    {
        const char* name;
        QByteArray character;
    } scripts[] = {
        {"Latin", "a"},
        {"Cyrillic", "\xD0\xB6"},
        {"Euro", "\xE2\x82\xAC"},
        {"Emoji", "\xF0\x9F\x98\x80"},
    };
    // A backup named as long as the file: its hidden names are cut as well.
    WholeFileSave save;
    // Takes the last letter off and puts "~" there, so ".gdi" becomes ".gd~" and the backup has as
    // many bytes as the file. Appending "~" instead would push the longest names over the limit.
    save.backupName = [](const QString& target) -> QString { return target.chopped(1) + u'~'; };
    for (const bool unnamed : {true, false}) {
        WholeFileUnnamedFiles = unnamed;
        for (const auto& script : scripts) {
            // Nine lengths up to the limit shift the place of the cut byte by byte against the
            // characters, more than once through even a character of 4 bytes.
            for (qsizetype bytes = limit - 8; bytes <= limit; ++bytes) {
                const QByteArray name = nameOfBytes(bytes, script.character);
                const QByteArray backup = name.chopped(1) + '~';
                SCOPED_TRACE(testing::Message() << (unnamed ? "unnamed " : "named ") << script.name << ' ' << bytes);
                ASSERT_EQ(name.size(), bytes);
                const QString fileName = path(QFile::decodeName(name));
                EXPECT_EQ(WriteWholeFile(fileName, QByteArrayView(oldBytes), save), QString()) << "a new file";
                int named = 0;
                // Set after the first save, so it watches just the one that has an old file to
                // back up. It looks at the hidden names at every step, since those of the backup
                // and of the new file appear at different ones.
                WholeFileStepHook = [&](WholeFileStep step) {
                    const QStringList saving = temporaries();
                    if (step == WholeFileStep::Named) {
                        ++named;
                        EXPECT_EQ(saving.size(), 1);
                    }
                    for (const QString& hidden : saving) {
                        const QByteArray temporary = QFile::encodeName(hidden);
                        EXPECT_LE(temporary.size(), limit);
                        // A character cut in two decodes to a replacement character and does not
                        // encode back to the same bytes.
                        EXPECT_EQ(QString::fromUtf8(temporary).toUtf8(), temporary) << "no character cut in two";
                        // Takes the part that came from the file's name out of
                        // ".KEPT.TOKEN.saving". Searching back from size - 8 skips the dot of
                        // ".saving", 7 bytes long, and finds the one before the token. In
                        // ".map.geojson.abcde.saving", 25 bytes, the search starts at 17 and finds
                        // the dot at 12, so 11 bytes from index 1 give "map.geojson".
                        const QByteArray kept = temporary.mid(1, temporary.lastIndexOf('.', temporary.size() - 8) - 1);
                        EXPECT_TRUE(name.startsWith(kept) || backup.startsWith(kept)) << kept.constData();
                        // Cut by no more than the hidden name's own 20 bytes and a character's 3 others.
                        EXPECT_GE(kept.size(), limit - 24);
                    }
                };
                EXPECT_EQ(WriteWholeFile(fileName, QByteArrayView(newBytes), save), QString()) << "over the old one";
                // The hook holds a reference to this round's counter. It is dropped before the
                // counter goes out of scope, or the first save of the next round would call it.
                WholeFileStepHook = nullptr;
                EXPECT_EQ(named, 1);
                EXPECT_EQ(contentsOf(fileName), newBytes);
                EXPECT_EQ(contentsOf(path(QFile::decodeName(backup))), oldBytes);
                EXPECT_EQ(entries(), (QStringList {QFile::decodeName(name), QFile::decodeName(backup)}));
                // Both files go, so that the next round's first save really makes a new file and
                // has nothing to back up.
                ASSERT_TRUE(QFile::remove(fileName));
                ASSERT_TRUE(QFile::remove(path(QFile::decodeName(backup))));
            }
        }
    }
    // One byte more than the folder takes must be refused with the system's own error, not cut to
    // fit: shortening is for the hidden name alone.
    EXPECT_EQ(WriteWholeFile(path(QFile::decodeName(nameOfBytes(limit + 1, "a"))), QByteArrayView(newBytes)),
        SystemErrorText(ENAMETOOLONG));
    EXPECT_EQ(entries(), QStringList());
}

// What the table-driven suites save; it differs from the "old" that makeFile writes, so a tree's
// lines tell which of the two a file holds.
const QByteArray fresh = "new contents";

// Adds a line for each node below root/relative, going down into folders. An empty relative stands
// for root itself. Lines come in the order readdir gives them, so the caller sorts. It returns
// void because it uses ASSERT macros.
void walkTree(const QByteArray& root, const QByteArray& relative, std::vector<std::string>& lines)
{
    DIR* dir = ::opendir((relative.isEmpty() ? root : root + '/' + relative).constData());
    ASSERT_NE(dir, nullptr) << relative.constData();
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..") {
            continue;
        }
        const QByteArray node = relative.isEmpty() ? name : relative + '/' + name;
        const QByteArray full = root + '/' + node;
        struct stat status
        {
        };
        // lstat and not stat: a link must be told as a link. Followed, a dangling one would fail
        // here and one leading up the tree would send the walk round in circles.
        ASSERT_EQ(::lstat(full.constData(), &status), 0) << node.constData();
        if (S_ISLNK(status.st_mode)) {
            char text[PATH_MAX];
            // readlink adds no terminating zero, so the text is built from the size it answers. A
            // failure answers -1, which is raised to 0 and gives an empty text.
            const ssize_t size = ::readlink(full.constData(), text, sizeof text);
            QByteArray linked(text, std::max<ssize_t>(size, 0));
            // Two trees made by the same function under different roots must give the same lines.
            // With root /tmp/a, a link to /tmp/a/real/y.gdi is written as <root>/real/y.gdi;
            // relative texts stay as they are.
            if (linked.startsWith(QByteArray(root + '/'))) {
                linked.replace(0, root.size(), "<root>");
            }
            lines.push_back(QByteArray(node + ": link " + linked).toStdString());
        } else if (S_ISDIR(status.st_mode)) {
            lines.push_back(QByteArray(node + ": folder").toStdString());
            walkTree(root, node, lines);
        } else if (S_ISREG(status.st_mode)) {
            lines.push_back(QByteArray(node + ": file " + contentsOf(QFile::decodeName(full))).toStdString());
        } else {
            // A pipe or a device, never opened: a pipe would wait for a writer.
            lines.push_back(QByteArray(node + ": other").toStdString());
        }
    }
    ::closedir(dir);
}

// Every node under root, hidden ones too, as sorted lines "NAME: folder",
// "NAME: link TEXT" (root written "<root>"), "NAME: file BYTES" or "NAME:
// other".
std::vector<std::string> treeOf(const QString& root)
{
    std::vector<std::string> lines;
    walkTree(QFile::encodeName(root), QByteArray(), lines);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The path with links resolved; empty for something that does not exist, so it is asked for after
// the file is there.
QString real(const QString& path)
{
    return QFileInfo(path).canonicalFilePath();
}

// Makes the folders on the way as well, and accepts a folder that already exists.
void makeFolder(const QString& root, const char* name)
{
    EXPECT_TRUE(QDir(root).mkpath(QString::fromUtf8(name))) << name;
}

// The folder the file goes into must exist already. An existing file is cut and written again,
// keeping its inode, owner and mode.
void makeFile(const QString& root, const char* name, const QByteArray& bytes = "old")
{
    QFile file(root + u'/' + QString::fromUtf8(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size()) << name;
}

// The text is stored as given, with no check that it leads anywhere. This lets the tables make
// dangling links, loops and texts with "..".
void makeLink(const QString& root, const char* name, const QString& text)
{
    const QByteArray link = QFile::encodeName(root + u'/' + QString::fromUtf8(name));
    EXPECT_EQ(::symlink(QFile::encodeName(text).constData(), link.constData()), 0) << name;
}

// L leads to top/sub/real, two folders down from where it stands.
void makeLinkedFolder(const QString& root)
{
    makeFolder(root, "top/sub/real");
    makeLink(root, "L", QStringLiteral("top/sub/real"));
}

// l0 leads to l1 and so on, the last to "file": count links in all.
void makeChain(const QString& root, int count)
{
    // With count 3 the chain is l0, l1, l2, file. Linux follows at most 40 links in one lookup, so
    // a chain of 40 still opens and one of 41 fails with ELOOP; the table has a row on either side
    // of that edge.
    makeFile(root, "file");
    for (int i = 0; i < count; ++i) {
        const QByteArray name = "l" + QByteArray::number(i);
        makeLink(root, name.constData(), i + 1 < count ? QStringLiteral("l%1").arg(i + 1) : QStringLiteral("file"));
    }
}

// One row of the table: a tree to make, a name to save in it, and the file the save must end up
// writing.
struct LinkShape
{
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything and get all
    // they need from root.
    void (*make)(const QString& root); // absolute link texts start with root
    const char* written; // the name saved, under the root
    const char* opened; // the file the system opens for it to write, under the root; empty when it refuses
};

void PrintTo(const LinkShape& shape, std::ostream* out)
{
    *out << shape.name;
}

// A save of fresh under fileName; answers why it failed.
using SaveFresh = std::function<QString(const QString& fileName, const WholeFileSave& save)>;

// Runs one shape through a way of saving that the test passes in, so that WriteWholeFile and
// WholeFileOutput are held to the same table.
class LinkShapes : public testing::TestWithParam<LinkShape>
{
protected:
    void checkWrittenWhereTheSystemOpens(const SaveFresh& saveFresh);

    // The tree saved through the writer, and the twin in which the system itself opens the name.
    QTemporaryDir m_ours;
    QTemporaryDir m_system;
};

// The writer is held to what the system does: the same tree is made twice,
// the name opened to write in one (as any program would) and saved through
// the writer in the other; the trees must end the same, the backup beside
// the file written aside.
TEST_P(LinkShapes, TheFileWrittenIsTheOneTheSystemOpens)
{
    checkWrittenWhereTheSystemOpens([](const QString& fileName, const WholeFileSave& save) {
        return WriteWholeFile(fileName, QByteArrayView(fresh), save);
    });
}

// The same written over time: in pieces through the output's device, the
// first bytes put right after the rest, as a format that seeks back does.
TEST_P(LinkShapes, AFileWrittenOverTimeIsTheOneTheSystemOpens)
{
    checkWrittenWhereTheSystemOpens([](const QString& fileName, const WholeFileSave& save) {
        WholeFileOutput output(fileName, save);
        if (!output.isOpen()) {
            return output.failure().reason;
        }
        QIODevice& device = output.device();
        // Placeholders for the first 4 bytes. The rest follows in threes, "con", "ten" and "ts",
        // and then the seek back puts "new " over the question marks. A device that could not
        // seek, or that lost its position, would leave a different text.
        EXPECT_EQ(device.write(QByteArray(4, '?')), 4);
        for (qsizetype at = 4; at < fresh.size(); at += 3) {
            EXPECT_EQ(device.write(fresh.mid(at, 3)), fresh.mid(at, 3).size());
        }
        EXPECT_TRUE(device.seek(0));
        EXPECT_EQ(device.write(fresh.left(4)), 4);
        return output.commit();
    });
}

void LinkShapes::checkWrittenWhereTheSystemOpens(const SaveFresh& saveFresh)
{
    const LinkShape& shape = GetParam();
    ASSERT_TRUE(m_ours.isValid() && m_system.isValid());
    shape.make(m_ours.path());
    shape.make(m_system.path());
    // Taken from one tree only, as both were made by the same function.
    const std::vector<std::string> before = treeOf(m_ours.path());

    const QByteArray systemName = QFile::encodeName(m_system.path() + u'/' + QString::fromUtf8(shape.written));
    QString systemError;
    // The flags a program would use to write a file: make it if missing, empty it if not. Whatever
    // error this gives becomes the answer expected from the writer, so the table's refused rows
    // need no error text of their own.
    const int fd = ::open(systemName.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        systemError = SystemErrorText(errno);
    } else {
        EXPECT_EQ(::write(fd, fresh.constData(), std::size_t(fresh.size())), fresh.size());
        ::close(fd);
    }

    QStringList calls;
    WholeFileSave save;
    // Asked for in each row, which also checks that a new or refused file gets no backup: a stray
    // one would show up as an additional line in the tree.
    save.backupName = [](const QString& target) -> QString { return target + u'~'; };
    save.beforeReplace = [&](const QString& target) { calls << target; };
    EXPECT_EQ(saveFresh(m_ours.path() + u'/' + QString::fromUtf8(shape.written), save), systemError);

    std::vector<std::string> after = treeOf(m_ours.path());
    const std::string opened(shape.opened);
    std::vector<std::string> expected = before;
    // Finds the line of the file about to be written, if it stood there before. The ": " after the
    // name keeps "x.gdi" from matching a line of "x.gdi~".
    const auto was = std::find_if(
        expected.begin(), expected.end(), [&](const std::string& line) { return line.starts_with(opened + ": "); });
    if (!opened.empty()) {
        if (was != expected.end()) {
            // The old file must have been kept with its contents. The line is then taken out,
            // because the system's tree has no backup and the two are compared below.
            const auto backup = std::find(after.begin(), after.end(), opened + "~: file old");
            EXPECT_NE(backup, after.end()) << "the old file kept beside it";
            if (backup != after.end()) {
                after.erase(backup);
            }
            expected.erase(was);
        }
        expected.push_back(opened + ": file " + fresh.toStdString());
        std::sort(expected.begin(), expected.end());
        // Checks the table itself: the path the system resolves must be the one the row claims, so
        // a mistaken row cannot agree with a mistaken writer. realpath allocates its answer here,
        // hence the free.
        char* systemOpened = ::realpath(systemName.constData(), nullptr);
        EXPECT_EQ(QFile::decodeName(systemOpened), real(m_system.path()) + u'/' + QString::fromUtf8(shape.opened));
        std::free(systemOpened);
        EXPECT_EQ(calls, QStringList {real(m_ours.path()) + u'/' + QString::fromUtf8(shape.opened)});
    } else {
        EXPECT_EQ(calls, QStringList());
    }
    EXPECT_EQ(after, expected) << "only the file opened changed";
    EXPECT_EQ(after, treeOf(m_system.path())) << "as the system left it";
}

INSTANTIATE_TEST_SUITE_P(WholeFile, LinkShapes,
    testing::Values(LinkShape {"PlainFile", [](const QString& r) { makeFile(r, "x.gdi"); }, "x.gdi", "x.gdi"},
        LinkShape {"NewFile", [](const QString&) {}, "x.gdi", "x.gdi"},
        LinkShape {"NewFileInALinkedFolder", makeLinkedFolder, "L/x.gdi", "top/sub/real/x.gdi"},
        LinkShape {"FileInALinkedFolder",
            [](const QString& r) {
                // L/x.gdi names the file inside the folder L leads to. The file must be replaced
                // there, with L still a link.
                makeLinkedFolder(r);
                makeFile(r, "top/sub/real/x.gdi");
            },
            "L/x.gdi", "top/sub/real/x.gdi"},
        LinkShape {"RelativeLinkInALinkedFolder",
            [](const QString& r) {
                makeLinkedFolder(r);
                makeFolder(r, "top/sub/other");
                makeFile(r, "top/sub/other/y.gdi");
                makeFolder(r, "other");
                // A decoy. The link's text "../other/y.gdi" counts from the folder the link really
                // stands in, top/sub/real, and gives top/sub/other/y.gdi. Counted from the name
                // L/x.gdi it would give this file.
                makeFile(r, "other/y.gdi");
                makeLink(r, "top/sub/real/x.gdi", QStringLiteral("../other/y.gdi"));
            },
            "L/x.gdi", "top/sub/other/y.gdi"},
        LinkShape {"DotDotAfterALink",
            [](const QString& r) {
                makeLinkedFolder(r);
                makeFile(r, "top/sub/y.gdi");
                // The decoy for a path shortened as text: striking out "L/.." leaves y.gdi at the
                // root. The system goes into L first, and ".." from top/sub/real is top/sub.
                makeFile(r, "y.gdi");
            },
            "L/../y.gdi", "top/sub/y.gdi"},
        LinkShape {"NewFileAfterDotDotAfterALink", makeLinkedFolder, "L/../y.gdi", "top/sub/y.gdi"},
        LinkShape {"DotDotsThroughTwoLinkedFolders",
            [](const QString& r) {
                makeFolder(r, "top/sub/real");
                makeLink(r, "M", QStringLiteral("top/sub"));
                // L leads through M to top/sub/real, and two steps up from there is top. Replacing
                // L by its text without resolving M gives "M/real/../../y.gdi", which shortened as
                // text would end at the y.gdi in the root.
                makeLink(r, "L", QStringLiteral("M/real"));
                makeFile(r, "top/y.gdi");
                makeFile(r, "y.gdi");
            },
            "L/../../y.gdi", "top/y.gdi"},
        LinkShape {"AbsoluteLink",
            [](const QString& r) {
                makeFolder(r, "real");
                makeFile(r, "real/y.gdi");
                makeLink(r, "x.gdi", r + QStringLiteral("/real/y.gdi"));
            },
            "x.gdi", "real/y.gdi"},
        LinkShape {"AbsoluteLinkInALinkedFolder",
            [](const QString& r) {
                makeLinkedFolder(r);
                makeFolder(r, "other");
                makeFile(r, "other/y.gdi");
                // An absolute text starts again from the top of the file system, so the folder the
                // link stands in no longer counts.
                makeLink(r, "top/sub/real/x.gdi", r + QStringLiteral("/other/y.gdi"));
            },
            "L/x.gdi", "other/y.gdi"},
        LinkShape {"AbsoluteLinkWithDotDotAfterALink",
            [](const QString& r) {
                makeLinkedFolder(r);
                makeFile(r, "top/sub/y.gdi");
                makeFile(r, "y.gdi");
                // The ".." after a link now stands inside a link's own text, so the rule must hold
                // there as well as in the name passed in.
                makeLink(r, "x.gdi", r + QStringLiteral("/L/../y.gdi"));
            },
            "x.gdi", "top/sub/y.gdi"},
        LinkShape {"RelativeChainAcrossFolders",
            [](const QString& r) {
                makeFolder(r, "f1");
                makeFolder(r, "f2");
                makeLink(r, "a.gdi", QStringLiteral("f1/b.gdi"));
                makeLink(r, "f1/b.gdi", QStringLiteral("../f2/c.gdi"));
                // Each text counts from the folder of its own link: a.gdi leads to f1/b.gdi, that
                // to f2/c.gdi, and "real.gdi" then means the one in f2. The files of that name in
                // f1 and in the root catch a text counted from an earlier folder.
                makeLink(r, "f2/c.gdi", QStringLiteral("real.gdi"));
                makeFile(r, "f2/real.gdi");
                makeFile(r, "f1/real.gdi");
                makeFile(r, "real.gdi");
            },
            "a.gdi", "f2/real.gdi"},
        LinkShape {"ChainThroughALinkedFolder",
            [](const QString& r) {
                makeLinkedFolder(r);
                makeLink(r, "x.gdi", QStringLiteral("L/y.gdi"));
                // x.gdi leads through L to this link in top/sub/real, whose "../z.gdi" is
                // top/sub/z.gdi. Counting from the root's side of L would hit the z.gdi made
                // there.
                makeLink(r, "top/sub/real/y.gdi", QStringLiteral("../z.gdi"));
                makeFile(r, "top/sub/z.gdi");
                makeFile(r, "z.gdi");
            },
            "x.gdi", "top/sub/z.gdi"},
        LinkShape {"LinkTextWithDotDotAfterALink",
            [](const QString& r) {
                makeLinkedFolder(r);
                makeLink(r, "x.gdi", QStringLiteral("L/../z.gdi"));
                makeFile(r, "top/sub/z.gdi");
                makeFile(r, "z.gdi");
            },
            "x.gdi", "top/sub/z.gdi"},
        LinkShape {"DanglingLink",
            [](const QString& r) {
                makeFolder(r, "sub");
                // The folder exists and the file does not. Opening with O_CREAT makes the file at
                // the link's end, so the save must do that too and not replace the link.
                makeLink(r, "x.gdi", QStringLiteral("sub/none.gdi"));
            },
            "x.gdi", "sub/none.gdi"},
        LinkShape {"DanglingLinkInALinkedFolder",
            [](const QString& r) {
                makeLinkedFolder(r);
                // The missing file is placed by the link's real folder: top/sub/real and one up is
                // top/sub.
                makeLink(r, "top/sub/real/x.gdi", QStringLiteral("../new.gdi"));
            },
            "L/x.gdi", "top/sub/new.gdi"},
        LinkShape {"DanglingAbsoluteLink",
            [](const QString& r) {
                makeFolder(r, "sub");
                makeLink(r, "x.gdi", r + QStringLiteral("/sub/new.gdi"));
            },
            "x.gdi", "sub/new.gdi"},
        LinkShape {"FortyLinks", [](const QString& r) { makeChain(r, 40); }, "l0", "file"},
        LinkShape {"FortyOneLinks", [](const QString& r) { makeChain(r, 41); }, "l0", ""},
        LinkShape {"LoopThroughALinkedFolder",
            [](const QString& r) {
                makeFolder(r, "top");
                makeLink(r, "L", QStringLiteral("top"));
                // The link's text leads back through L to the link itself, so following it goes
                // round without end and the system gives up with ELOOP.
                makeLink(r, "top/x.gdi", QStringLiteral("../L/x.gdi"));
            },
            "L/x.gdi", ""},
        LinkShape {"DanglingIntoNoFolder", [](const QString& r) { makeLink(r, "x.gdi", QStringLiteral("none/y.gdi")); },
            "x.gdi", ""},
        LinkShape {"LinkToAFolder",
            [](const QString& r) {
                makeFolder(r, "top");
                // Opening a folder to write fails with EISDIR; the link must not be replaced by a
                // file as a way round that.
                makeLink(r, "x.gdi", QStringLiteral("top"));
            },
            "x.gdi", ""},
        LinkShape {"DotDotAfterALinkToAFile",
            [](const QString& r) {
                makeFile(r, "y.gdi");
                // x leads to a file, and ".." cannot follow a file, so the system refuses with
                // ENOTDIR. Shortened as text the name would be y.gdi, which exists and would
                // wrongly be replaced.
                makeLink(r, "x", QStringLiteral("y.gdi"));
            },
            "x/../y.gdi", ""}),
    [](const auto& row) { return std::string(row.param.name); });

// A backup named from the file written: beside it, in place before the file
// is replaced, never in the way of the file itself.
struct BackupCase
{
    const char* name;
    void (*make)(const QString& root);
    const char* written;
    // The complete tree, so a file too many fails the test just as a missing one does. The rows
    // need no order, since the test sorts them.
    std::vector<std::string> tree; // afterwards, as treeOf() tells it
};

// A table's rows, each named by its name and run in a folder of its own.
template<class Row> class RowsInFolder : public testing::TestWithParam<Row>
{
protected:
    QTemporaryDir m_dir;
};

// Has the test framework print a row by its name. The constraint limits the template to types with
// a member called name; without it, it would be a candidate for printing other types of this
// namespace too, and fail to compile on them.
template<class Row>
requires requires(const Row& row)
{
    row.name;
}
void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.name;
}

using Backups = RowsInFolder<BackupCase>;

TEST_P(Backups, AreKeptBesideTheFileWrittenNeverInItsWay)
{
    ASSERT_TRUE(m_dir.isValid());
    const BackupCase& row = GetParam();
    row.make(m_dir.path());
    const QString written = m_dir.path() + u'/' + QString::fromUtf8(row.written);
    const QByteArray old = contentsOf(written);
    WholeFileSave save;
    // As a document's ".gdi" is kept as ".gd~".
    save.backupName = [](const QString& target) -> QString { return target.chopped(1) + u'~'; };
    int calls = 0;
    save.beforeReplace = [&](const QString& target) {
        ++calls;
        EXPECT_EQ(contentsOf(target), old) << "the old file stands until the new one takes its place";
    };
    EXPECT_EQ(WriteWholeFile(written, QByteArrayView(fresh), save), QString());
    EXPECT_EQ(calls, 1);
    std::vector<std::string> expected = row.tree;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(treeOf(m_dir.path()), expected);
}

INSTANTIATE_TEST_SUITE_P(WholeFile, Backups,
    testing::Values(BackupCase {"NoOldFile", [](const QString&) {}, "x.gdi", {"x.gdi: file new contents"}},
        BackupCase {"OldFile", [](const QString& r) { makeFile(r, "x.gdi"); }, "x.gdi",
            {"x.gd~: file old", "x.gdi: file new contents"}},
        BackupCase {"OldBackupReplaced",
            [](const QString& r) {
                makeFile(r, "x.gdi");
                // Different from "old", so the tree shows whether the earlier backup was replaced
                // or left standing.
                makeFile(r, "x.gd~", "older");
            },
            "x.gdi", {"x.gd~: file old", "x.gdi: file new contents"}},
        BackupCase {"BesideTheFileALinkLeadsTo",
            [](const QString& r) {
                makeFolder(r, "sub");
                makeFile(r, "sub/real.gdi");
                makeLink(r, "x.gdi", QStringLiteral("sub/real.gdi"));
            },
            "x.gdi",
            {"sub: folder", "sub/real.gd~: file old", "sub/real.gdi: file new contents", "x.gdi: link sub/real.gdi"}},
        BackupCase {"InTheFolderALinkedFolderLeadsTo",
            [](const QString& r) {
                makeLinkedFolder(r);
                makeFile(r, "top/sub/real/x.gdi");
            },
            "L/x.gdi",
            {"L: link top/sub/real", "top: folder", "top/sub: folder", "top/sub/real: folder",
                "top/sub/real/x.gd~: file old", "top/sub/real/x.gdi: file new contents"}},
        BackupCase {"TargetNamedAsItsOwnBackup", [](const QString& r) { makeFile(r, "x.gd~"); }, "x.gd~",
            {"x.gd~: file new contents"}},
        BackupCase {"LinkNamedAsTheBackupOfTheFileItLeadsTo",
            [](const QString& r) {
                makeFile(r, "x.gdi");
                // The name saved is the link x.gd~, and the backup of x.gdi, the file it leads to,
                // would have that same name. The link is left as it is and no backup is made, as
                // one would take away the very name the user saved under.
                makeLink(r, "x.gd~", QStringLiteral("x.gdi"));
            },
            "x.gd~", {"x.gd~: link x.gdi", "x.gdi: file new contents"}},
        BackupCase {"BackupNameALinkElsewhere",
            [](const QString& r) {
                makeFile(r, "x.gdi");
                makeFile(r, "other", "other");
                // The link under the backup's name is replaced by the backup itself. Writing
                // through it would have destroyed the contents of "other".
                makeLink(r, "x.gd~", QStringLiteral("other"));
            },
            "x.gdi", {"other: file other", "x.gd~: file old", "x.gdi: file new contents"}},
        BackupCase {"BackupNameAFolder",
            [](const QString& r) {
                makeFile(r, "x.gdi");
                // A folder cannot give way to the backup. None was required, so the save goes on
                // and the old contents are not kept.
                makeFolder(r, "x.gd~");
            },
            "x.gdi", {"x.gd~: folder", "x.gdi: file new contents"}},
        BackupCase {"BackupASecondNameOfTheFile",
            [](const QString& r) {
                makeFile(r, "x.gdi");
                // Two names of one inode: x.gd~ already holds the old file. When x.gdi gets a new
                // inode the other name keeps the old bytes; a save in place would have changed
                // both.
                EXPECT_EQ(::link(QFile::encodeName(r + QStringLiteral("/x.gdi")).constData(),
                              QFile::encodeName(r + QStringLiteral("/x.gd~")).constData()),
                    0);
            },
            "x.gdi", {"x.gd~: file old", "x.gdi: file new contents"}}),
    [](const auto& row) { return std::string(row.param.name); });

// An output that is not committed, or whose commit fails, leaves the old
// file whole and no new one; the failure names why and its error number.
TEST_F(WholeFileTest, AnOutputNotPutInPlaceLeavesTheOldFileWhole)
{
    // Each row ends an open output in its own way; the loop then checks that the old file is whole
    // and that reason and error number agree. Two rows also depend on their name, which the hooks
    // below look for.
    const struct
    {
        const char* name;
        // Writes into the output and ends it; answers what commit answered.
        std::function<QString(WholeFileOutput& output, const WholeFileTest& test)> end;
        QString reason; // a start of it where the rest is a hidden name
        int number;
    } cases[] = {
        {"Aborted",
            [](WholeFileOutput& output, const WholeFileTest&) {
                output.device().write(newBytes);
                output.abort();
                EXPECT_FALSE(output.isOpen());
                return QString();
            },
            QString(), 0},
        {"DestroyedUncommitted",
            [](WholeFileOutput& output, const WholeFileTest&) {
                // Written straight to the descriptor and left without commit or abort, so that
                // discarding the new file falls to the destructor.
                EXPECT_EQ(::write(output.fd(), newBytes.constData(), std::size_t(newBytes.size())), newBytes.size());
                return QString();
            },
            QString(), 0},
        {"NoRoom",
            [](WholeFileOutput& output, const WholeFileTest&) {
                rlimit before {};
                getrlimit(RLIMIT_FSIZE, &before);
                const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
                rlimit limited = before;
                limited.rlim_cur = 4096;
                // The limit stays lowered until after commit, because buffered bytes may reach the
                // file no earlier than that.
                setrlimit(RLIMIT_FSIZE, &limited);
                // The device's buffer takes the bytes; they fail to go as it is flushed.
                output.device().write(newBytes.left(1000));
                // Together 9192 bytes, well over the 4096 allowed. What write answers is not
                // looked at: the error must still be known at commit.
                output.device().write(newBytes);
                const QString reason = output.commit();
                setrlimit(RLIMIT_FSIZE, &before);
                std::signal(SIGXFSZ, oldHandler);
                return reason;
            },
            SystemErrorText(EFBIG), EFBIG},
        {"TemporaryTakenAway",
            [](WholeFileOutput& output, const WholeFileTest&) {
                // Named, complete, then taken away before it is put in place.
                output.device().write(newBytes);
                return output.commit();
            },
            QString(), 0},
        {"StepBeforeReplacingThrows",
            [](WholeFileOutput& output, const WholeFileTest&) {
                output.device().write(newBytes);
                // The exception goes through commit to the caller. It is no failure of the
                // output's own, so the reason stays empty and the number 0.
                EXPECT_THROW(output.commit(), std::runtime_error);
                return output.failure().reason;
            },
            QString(), 0},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        putOld(QStringLiteral("map.geojson"));
        // A std::string, so that the comparisons below compare the text and not pointers.
        const std::string name = row.name;
        WholeFileStepHook = [&](WholeFileStep step) {
            if (name == "TemporaryTakenAway" && step == WholeFileStep::Named) {
                for (const QString& temporary : temporaries()) {
                    QFile::remove(path(temporary));
                }
            }
        };
        WholeFileSave save;
        save.beforeReplace = [&](const QString&) {
            if (name == "StepBeforeReplacingThrows") {
                throw std::runtime_error("refused");
            }
        };
        QString reason;
        // A number no row expects, so a failure that was not read would show.
        int number = -1;
        {
            // The block ends the output's life before the folder is looked at. For the uncommitted
            // row the new file goes away only then.
            WholeFileOutput output(path(QStringLiteral("map.geojson")), save);
            ASSERT_TRUE(output.isOpen());
            EXPECT_FALSE(output.inPlace());
            reason = row.end(output, *this);
            number = output.failure().error;
            EXPECT_EQ(output.failure().reason, reason);
            // After a commit, an abort or a throwing commit the output is closed. The row that
            // just stops using it is still open here.
            EXPECT_EQ(output.isOpen(), name == "DestroyedUncommitted");
        }
        // This reason holds a hidden name the test cannot know, so its start is compared here and
        // the empty reason in the table is not used.
        if (name == "TemporaryTakenAway") {
            EXPECT_TRUE(reason.startsWith(
                QStringLiteral("не удалось переименовать временный файл «%1/.map.geojson.").arg(realFolder())))
                << reason.toStdString();
            EXPECT_EQ(number, ENOENT);
        } else {
            EXPECT_EQ(reason, row.reason);
            EXPECT_EQ(number, row.number);
        }
        EXPECT_EQ(contentsOf(path(QStringLiteral("map.geojson"))), oldBytes);
        EXPECT_EQ(entries(), QStringList {QStringLiteral("map.geojson")});
    }
}

// A device takes the bytes written over time as they come, and commit closes it.
TEST_F(WholeFileTest, AnOutputToADeviceWritesInPlace)
{
    const struct
    {
        const char* device;
        QString reason;
        int number;
    } cases[] = {
        {"/dev/null", QString(), 0},
        {"/dev/full", SystemErrorText(ENOSPC), ENOSPC},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.device);
        WholeFileSave save;
        save.refusePipes = true;
        // Even a required backup does not stop a save to a device: nothing is replaced, so there
        // is nothing to keep. The check after the loop makes sure that none was attempted beside
        // /dev/null.
        save.backupRequired = true;
        save.backupName = [](const QString& target) -> QString { return target + u'~'; };
        WholeFileOutput output(QString::fromLatin1(row.device), save);
        ASSERT_TRUE(output.isOpen());
        EXPECT_TRUE(output.inPlace());
        output.device().write(newBytes);
        EXPECT_EQ(output.commit(), row.reason);
        EXPECT_EQ(output.failure().error, row.number);
        EXPECT_FALSE(output.failure().backupFailed);
    }
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/dev/null~")));
}

// A file of n bytes named for the folder's longest name.
QString longestName(const QString& folder)
{
    // With a limit of 255 this is 251 letters and ".gdi". The file itself fits, while its backup
    // with "~" appended would need 256 bytes.
    const long limit = ::pathconf(QFile::encodeName(folder).constData(), _PC_NAME_MAX);
    return QString(int(limit - 4), u'x') + QStringLiteral(".gdi");
}

// What stands under the backup's name when the backup must be kept.
struct RequiredBackup
{
    const char* name;
    // Called after the old file has been made, so it can link to it or put something beside it.
    void (*make)(const QString& root, const QString& written);
    // The error number of a backup that cannot be made; 0 when the save goes on.
    int refused;
    // Makes the test use the longest name the folder takes in place of x.gdi.
    bool longestName = false;
};

using RequiredBackups = RowsInFolder<RequiredBackup>;

// A global because Qt's message handler is a plain function with nowhere to carry a reference.
QStringList s_warnings;

// Keeps warnings and drops messages of other kinds, so it is installed only around the save under
// test.
void collectWarnings(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtWarningMsg) {
        s_warnings << message;
    }
}

// Asked for, a backup is kept or nothing is written: the old file whole and
// nothing else changed, the failure told apart as the backup's. Not asked
// for, the save goes on without it (a name one byte too long for its backup
// included). A backup name that already holds the old file is never a failure.
TEST_P(RequiredBackups, AreKeptOrTheSaveIsRefused)
{
    ASSERT_TRUE(m_dir.isValid());
    const RequiredBackup& row = GetParam();
    for (const bool required : {true, false}) {
        SCOPED_TRACE(required ? "required" : "not required");
        // A folder for each round, so the second starts from the same state as the first and not
        // from its result.
        const QString root = m_dir.path() + (required ? QStringLiteral("/required") : QStringLiteral("/optional"));
        ASSERT_TRUE(QDir().mkpath(root));
        const QString written = root + u'/' + (row.longestName ? longestName(root) : QStringLiteral("x.gdi"));
        makeFile(root, QFile::encodeName(QFileInfo(written).fileName()).constData());
        row.make(root, written);
        // Taken after the row has put its obstacle in place, so the comparison covers the obstacle
        // too.
        const std::vector<std::string> before = treeOf(root);
        WholeFileSave save;
        save.backupName = [](const QString& target) -> QString { return target + u'~'; };
        save.backupRequired = required;
        WholeFileFailure failure;
        s_warnings.clear();
        const QtMessageHandler previous = qInstallMessageHandler(collectWarnings);
        const QString reason = WriteWholeFile(written, QByteArrayView(fresh), save, &failure);
        qInstallMessageHandler(previous);
        EXPECT_EQ(failure.reason, reason);
        // The message names the resolved path, as the writer sees it. For a row that refuses
        // nothing, the text is built but not compared.
        const QString backupFailure = QStringLiteral("не удалось сохранить резервную копию «%1~»: %2")
                                          .arg(real(written), SystemErrorText(row.refused));
        // Left out, the backup is still told, to the caller and in the log.
        EXPECT_EQ(failure.backupLeftOut, !required && row.refused != 0 ? backupFailure : QString());
        EXPECT_EQ(s_warnings, !required && row.refused != 0 ? QStringList {backupFailure} : QStringList());
        // The one case in which the save must not happen. The tree comparison also rules out a
        // hidden file left by the attempt, as treeOf lists hidden ones.
        if (required && row.refused != 0) {
            EXPECT_EQ(reason, backupFailure);
            EXPECT_EQ(failure.error, row.refused);
            EXPECT_TRUE(failure.backupFailed);
            EXPECT_EQ(treeOf(root), before) << "the old file whole, nothing else changed";
            continue;
        }
        EXPECT_EQ(reason, QString());
        EXPECT_FALSE(failure.backupFailed);
        EXPECT_EQ(contentsOf(written), fresh);
        // If the backup's name is still a link to the file, reading through it gives the new
        // bytes, so there is nothing to compare with "old". In the other accepted rows the backup
        // must hold the old contents.
        if (row.refused == 0 && !QFileInfo(written + u'~').isSymLink()) {
            EXPECT_EQ(contentsOf(written + u'~'), QByteArray("old"));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(WholeFile, RequiredBackups,
    testing::Values(RequiredBackup {"NoBackupYet", [](const QString&, const QString&) {}, 0},
        RequiredBackup {"OlderBackup",
            [](const QString&, const QString& written) {
                QFile older(written + u'~');
                EXPECT_TRUE(older.open(QIODevice::WriteOnly) && older.write("older") == 5);
            },
            0},
        RequiredBackup {"SecondNameOfTheFile",
            [](const QString&, const QString& written) {
                EXPECT_EQ(
                    ::link(QFile::encodeName(written).constData(), QFile::encodeName(written + u'~').constData()), 0);
            },
            0},
        RequiredBackup {"LinkToTheFile",
            [](const QString&, const QString& written) {
                // A relative link from the backup's name to the file itself. This counts as no
                // obstacle, and the save succeeds even when the backup is required.
                EXPECT_TRUE(QFile::link(QFileInfo(written).fileName(), written + u'~'));
            },
            0},
        RequiredBackup {"NonEmptyFolder",
            [](const QString&, const QString& written) {
                // A folder with something in it and an empty one must be told alike, as EISDIR;
                // the system's own rename tells a non-empty folder apart in some cases.
                EXPECT_TRUE(QDir().mkpath(written + QStringLiteral("~/in")));
            },
            EISDIR},
        RequiredBackup {"EmptyFolder",
            [](const QString&, const QString& written) { EXPECT_TRUE(QDir().mkpath(written + u'~')); }, EISDIR},
        RequiredBackup {"Pipe",
            [](const QString&, const QString& written) {
                // rename would put a file in place of a pipe without complaint, so this row holds
                // that the pipe is kept and the backup refused.
                EXPECT_EQ(::mkfifo(QFile::encodeName(written + u'~').constData(), 0600), 0);
            },
            EEXIST},
        RequiredBackup {"NameTooLongForTheBackup", [](const QString&, const QString&) {}, ENAMETOOLONG, true}),
    [](const auto& row) { return std::string(row.param.name); });

// Runs work in a child process; answers how it ended: minus the signal that
// killed it, or its exit status.
int inChild(const std::function<void()>& work)
{
    // Used where the work ends in a kill or changes the process for good. The child has its own
    // copy of memory, so switches it sets do not reach the parent, and neither do failed EXPECTs:
    // the result has to come back as the exit status. The child leaves by _exit, which runs no
    // destructors or exit handlers, so it does not remove the parent's temporary folder.
    const pid_t child = ::fork();
    if (child == 0) {
        work();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // Killed by SIGKILL, which is 9, the answer is -9; a normal end gives 0 to 255, so the two
    // cannot be confused.
    return WIFSIGNALED(status) ? -WTERMSIG(status) : WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

// The hidden files of saves in folder.
QStringList hiddenIn(const QString& folder)
{
    // Lists folders, links and pipes under such names as well as files, unlike temporaries() of
    // the fixture.
    return QDir(folder).entryList(
        {QStringLiteral(".*.saving")}, QDir::AllEntries | QDir::Hidden | QDir::System, QDir::Name);
}

// Saves fresh over x.gdi in folder, its backup x.gdi~ asked for or not.
QString saveFresh(const QString& folder, bool backup, const QByteArray& bytes = fresh)
{
    // Without a backupName no backup is asked for. The answer is the reason of a failure, empty
    // when the save succeeded.
    WholeFileSave save;
    if (backup) {
        save.backupName = [](const QString& target) -> QString { return target + u'~'; };
    }
    return WriteWholeFile(folder + QStringLiteral("/x.gdi"), QByteArrayView(bytes), save);
}

// A save killed at a step, on a file system with files without names or
// without: the hidden files it leaves (expected, so that the row is seen to
// leave what it should) go with the next save of the file, which leaves only
// the file and its backup.
struct KilledSave
{
    const char* name;
    WholeFileStep step;
    bool unnamed;
    bool backup;
    // How many hidden files the kill leaves. An unnamed new file vanishes with its process and
    // counts only from Named on; a named one counts from Created. The hidden name of a backup
    // counts at BackupNamed, which makes 2 there with named temporaries. At Replaced both have
    // taken their final names and nothing is left.
    int leftBehind;
};

using KilledSaves = RowsInFolder<KilledSave>;

TEST_P(KilledSaves, LeaveNoHiddenFileTheNextSaveKeeps)
{
    ASSERT_TRUE(m_dir.isValid());
    const KilledSave& row = GetParam();
    const QString folder = m_dir.path();
    makeFile(folder, "x.gdi");
    const int ended = inChild([&] {
        WholeFileUnnamedFiles = row.unnamed;
        WholeFileStepHook = [&](WholeFileStep step) {
            // SIGKILL cannot be caught, so the save gets no chance to tidy up, as in a crash.
            if (step == row.step) {
                ::kill(::getpid(), SIGKILL);
            }
        };
        saveFresh(folder, row.backup, "killed");
    });
    // Also proves that the step was reached: a child that went through the save without it would
    // have ended with 0.
    ASSERT_EQ(ended, -SIGKILL);
    // Replaced is the one step in the table that lies after the change of names, so the new
    // contents are in place only there.
    EXPECT_EQ(contentsOf(folder + QStringLiteral("/x.gdi")),
        row.step == WholeFileStep::Replaced ? QByteArray("killed") : QByteArray("old"));
    EXPECT_EQ(hiddenIn(folder).size(), row.leftBehind) << hiddenIn(folder).join(u' ').toStdString();

    // Runs in this process, where unnamed files are on, so files left by the named way must be
    // found by a save of the other way too.
    EXPECT_EQ(saveFresh(folder, row.backup), QString());
    QStringList expected {QStringLiteral("x.gdi")};
    if (row.backup) {
        expected << QStringLiteral("x.gdi~");
    }
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), expected);
    EXPECT_EQ(contentsOf(folder + QStringLiteral("/x.gdi")), fresh);
}

INSTANTIATE_TEST_SUITE_P(WholeFile, KilledSaves,
    testing::Values(KilledSave {"CreatedNamed", WholeFileStep::Created, false, true, 1},
        KilledSave {"OpenedUnnamed", WholeFileStep::Opened, true, true, 0},
        KilledSave {"OpenedNamed", WholeFileStep::Opened, false, true, 1},
        KilledSave {"CompleteUnnamed", WholeFileStep::Complete, true, true, 0},
        KilledSave {"CompleteNamed", WholeFileStep::Complete, false, false, 1},
        KilledSave {"BackupNamedUnnamed", WholeFileStep::BackupNamed, true, true, 1},
        KilledSave {"BackupNamedNamed", WholeFileStep::BackupNamed, false, true, 2},
        KilledSave {"BackedUpUnnamed", WholeFileStep::BackedUp, true, true, 0},
        KilledSave {"BackedUpNamed", WholeFileStep::BackedUp, false, true, 1},
        KilledSave {"NamedUnnamed", WholeFileStep::Named, true, true, 1},
        KilledSave {"NamedWithoutBackup", WholeFileStep::Named, true, false, 1},
        KilledSave {"NamedNamed", WholeFileStep::Named, false, true, 1},
        KilledSave {"ReplacedUnnamed", WholeFileStep::Replaced, true, true, 0},
        KilledSave {"ReplacedNamed", WholeFileStep::Replaced, false, true, 0}),
    [](const auto& row) { return std::string(row.param.name); });

// The name of a hidden file a save killed as it began left in folder, for
// x.gdi.
QString leftoverName(const QString& folder)
{
    // Gets a genuine hidden name by letting a child be killed right after opening a named
    // temporary. This way the tests need not know how the name is made up. The file stays in the
    // folder, and the answer is empty unless exactly one was found.
    makeFile(folder, "x.gdi");
    inChild([&] {
        WholeFileUnnamedFiles = false;
        WholeFileStepHook = [](WholeFileStep step) {
            if (step == WholeFileStep::Opened) {
                ::kill(::getpid(), SIGKILL);
            }
        };
        saveFresh(folder, false);
    });
    const QStringList left = hiddenIn(folder);
    return left.size() == 1 ? left.first() : QString();
}

// Under a name the writer makes, what it did not make stays: a link (and
// the file it leads to), a folder, and the very name beside another file.
struct NoLeftover
{
    // One row: what stands under the leftover's name, and which file the next saves write.
    const char* name;
    // Puts something else under the leftover's name (given) in root.
    void (*make)(const QString& root, const QString& leftover);
    const char* saved; // the file saved next
};

using NoLeftovers = RowsInFolder<NoLeftover>;

TEST_P(NoLeftovers, StayWhereTheWriterLooksForLeftovers)
{
    ASSERT_TRUE(m_dir.isValid());
    const QString leftover = leftoverName(m_dir.path());
    ASSERT_FALSE(leftover.isEmpty());
    // The real leftover is removed so that the row can put something else under exactly its name.
    ASSERT_TRUE(QFile::remove(m_dir.path() + u'/' + leftover));
    GetParam().make(m_dir.path(), leftover);
    const std::vector<std::string> before = treeOf(m_dir.path());
    for (const bool unnamed : {true, false}) {
        WholeFileUnnamedFiles = unnamed;
        EXPECT_EQ(WriteWholeFile(m_dir.path() + u'/' + QString::fromUtf8(GetParam().saved), QByteArrayView(fresh)),
            QString());
    }
    WholeFileUnnamedFiles = true;
    std::vector<std::string> after = treeOf(m_dir.path());
    const std::string saved = std::string(GetParam().saved) + ": ";
    // The line of the saved file is taken out of both trees, since it is meant to change. Whatever
    // else differs is something the writer touched without right.
    std::erase_if(after, [&](const std::string& line) { return line.starts_with(saved); });
    std::vector<std::string> expected = before;
    std::erase_if(expected, [&](const std::string& line) { return line.starts_with(saved); });
    EXPECT_EQ(after, expected);
}

INSTANTIATE_TEST_SUITE_P(WholeFile, NoLeftovers,
    testing::Values(NoLeftover {"LinkToAFile",
                        [](const QString& root, const QString& leftover) {
                            // The link must not be followed either: the victim's line in the tree
                            // shows that its contents are the same.
                            makeFile(root, "victim", "victim");
                            makeLink(root, QFile::encodeName(leftover).constData(), root + QStringLiteral("/victim"));
                        },
                        "x.gdi"},
        NoLeftover {"DanglingLink",
            [](const QString& root, const QString& leftover) {
                makeLink(root, QFile::encodeName(leftover).constData(), QStringLiteral("none"));
            },
            "x.gdi"},
        NoLeftover {"Folder",
            [](const QString& root, const QString& leftover) {
                makeFolder(root, QFile::encodeName(leftover).constData());
                makeFile(root, QFile::encodeName(leftover + QStringLiteral("/in")).constData());
            },
            "x.gdi"},
        NoLeftover {"TheNameBesideAnotherFile",
            [](const QString& root, const QString& leftover) {
                // The name belongs to a leftover of x.gdi, but y.gdi is the file saved, so it is
                // not that save's to remove.
                makeFile(root, QFile::encodeName(leftover).constData(), "a user's");
                makeFile(root, "y.gdi");
                // The same token moved to a name that starts like a temporary of y.gdi. It stays
                // too, so a token seen beside one file does not mark a leftover of another.
                makeFile(root,
                    QFile::encodeName(QString(leftover).replace(QStringLiteral(".x.gdi."), QStringLiteral(".y.gdi.")))
                        .constData(),
                    "a user's");
            },
            "y.gdi"}),
    [](const auto& row) { return std::string(row.param.name); });

// A save under way holds its hidden file: another save of the same file, in
// another process or in this one, leaves it; once its process is gone the
// next save removes it.
TEST_F(WholeFileTest, ALiveSavesHiddenFileStaysAndGoesWithItsProcess)
{
    putOld(QStringLiteral("x.gdi"));
    const QString target = path(QStringLiteral("x.gdi"));
    // The first pipe lets the child say that its file is there, the second holds the child still.
    // Nobody writes to the second, and the child has its writing end open as well, so its read
    // waits until the kill.
    int ready[2];
    int hold[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(hold), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        WholeFileUnnamedFiles = false;
        WholeFileOutput output(target);
        output.device().write("the child's");
        output.device().waitForBytesWritten(-1);
        char byte = 'r';
        ::write(ready[1], &byte, 1);
        ::read(hold[0], &byte, 1);
        ::_exit(0);
    }
    char byte = 0;
    // Waits for the child's byte; without it the listing below could come before the hidden file
    // exists.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    const QStringList childs = hiddenIn(m_dir.path());
    ASSERT_EQ(childs.size(), 1);
    // Neither kind of save may take the file of a living process for a leftover.
    for (const bool unnamed : {true, false}) {
        WholeFileUnnamedFiles = unnamed;
        EXPECT_EQ(WriteWholeFile(target, QByteArrayView(newBytes)), QString());
        EXPECT_EQ(hiddenIn(m_dir.path()), childs) << "another process's";
    }
    {
        // The loop ended with WholeFileUnnamedFiles false, so this output's file has a hidden name
        // too: with the child's that makes 2. The save in between must leave both.
        WholeFileOutput own(target);
        ASSERT_TRUE(own.isOpen());
        EXPECT_EQ(hiddenIn(m_dir.path()).size(), 2);
        EXPECT_EQ(WriteWholeFile(target, QByteArrayView(newBytes)), QString());
        EXPECT_EQ(hiddenIn(m_dir.path()).size(), 2) << "this process's own other save's";
        own.device().write("own");
        // Committed after the other save has finished, so this text is the one that stays.
        EXPECT_EQ(own.commit(), QString());
        EXPECT_EQ(contentsOf(target), QByteArray("own"));
    }
    EXPECT_EQ(hiddenIn(m_dir.path()), childs);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // waitpid has returned, so the child's descriptors, and whatever it held through them, are
    // gone. Its file has now become a leftover.
    EXPECT_EQ(WriteWholeFile(target, QByteArrayView(newBytes)), QString());
    EXPECT_EQ(entries(), QStringList {QStringLiteral("x.gdi")});
    for (const int fd : {ready[0], ready[1], hold[0], hold[1]}) {
        ::close(fd);
    }
}

// The owner, group and permissions of a replaced file, as one who may give
// the file away (root) and ones who may not save it: a set-id bit goes only
// with the owner or group it was given for.
struct Ownership
{
    // A row gives the ids the save runs under, then the owner, group and mode of the old file,
    // then the same three as they must be afterwards.
    const char* name;
    uid_t writerUid;
    gid_t writerGid;
    uid_t uid;
    gid_t gid;
    mode_t mode;
    // Afterwards.
    uid_t keptUid;
    gid_t keptGid;
    mode_t keptMode;
};

class Ownerships : public testing::TestWithParam<Ownership>
{
};

// The writers other than root save into a folder they can reach, wherever
// the tests run.
TEST_P(Ownerships, AreKeptWhereTheWriterMayElseTheSetIdBitsGo)
{
    const ReachableFolder dir(0777);
    if (!dir.skipReason().isEmpty()) {
        GTEST_SKIP() << dir.skipReason().toStdString();
    }
    const Ownership& row = GetParam();
    const QByteArray folder = QFile::encodeName(dir.path());
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed" : "named");
        makeFile(dir.path(), "x.gdi");
        const QByteArray file = folder + "/x.gdi";
        // Owner first, mode second: changing the owner of an executable clears its set-id bits, so
        // the other order would lose the 04000 and 02000 the rows are about.
        ASSERT_EQ(::chown(file.constData(), row.uid, row.gid), 0);
        ASSERT_EQ(::chmod(file.constData(), row.mode), 0);
        // Done in a child because giving up root cannot be taken back, and the next round needs it
        // for chown.
        const int status = inChild([&] {
            WholeFileUnnamedFiles = unnamed;
            // The user id goes last, since without root's rights the groups could no longer be
            // changed. Exit status 2 means the ids could not be set, 1 that the save failed.
            if (::setgroups(0, nullptr) != 0 || ::setresgid(row.writerGid, row.writerGid, row.writerGid) != 0
                || ::setresuid(row.writerUid, row.writerUid, row.writerUid) != 0) {
                ::_exit(2);
            }
            ::_exit(saveFresh(dir.path(), false).isEmpty() ? 0 : 1);
        });
        ASSERT_EQ(status, 0);
        struct stat saved
        {
        };
        ASSERT_EQ(::stat(file.constData(), &saved), 0);
        EXPECT_EQ(contentsOf(dir.path() + QStringLiteral("/x.gdi")), fresh);
        EXPECT_EQ(saved.st_uid, row.keptUid);
        EXPECT_EQ(saved.st_gid, row.keptGid);
        // A writer with id 4321 can keep neither owner nor group, so 06755 loses both bits and
        // becomes 0755. The owner outside the group keeps the user bit and loses the group bit:
        // 06755 becomes 04755.
        EXPECT_EQ(saved.st_mode & 07777, row.keptMode);
        // Removed so that the next round makes a new file; writing into this one would keep its
        // owner and mode.
        ASSERT_EQ(::unlink(file.constData()), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(WholeFile, Ownerships,
    testing::Values(Ownership {"RootKeepsAnotherUsersSetUidFileHis", 0, 0, 1234, 5678, 04755, 1234, 5678, 04755},
        Ownership {"RootKeepsASetGidFilesGroup", 0, 0, 1234, 5678, 02750, 1234, 5678, 02750},
        Ownership {"RootKeepsAPlainFilesOwner", 0, 0, 1234, 5678, 0640, 1234, 5678, 0640},
        Ownership {"AnotherUserCannotKeepEither", 4321, 4321, 1234, 5678, 06755, 4321, 4321, 0755},
        Ownership {"TheOwnerOutsideTheGroupKeepsOnlySetUid", 1234, 1234, 1234, 5678, 06755, 1234, 1234, 04755}),
    [](const auto& row) { return std::string(row.param.name); });

// The folder is the one the name led to when the save began: moved and
// swapped for a link while the file is written, or before it takes its
// place, it still gets the file and its backup, and where the link leads
// gets nothing.
TEST_F(WholeFileTest, AFolderSwappedForALinkDuringTheSaveGetsTheFile)
{
    for (const bool whileWriting : {true, false}) {
        for (const bool unnamed : {true, false}) {
            SCOPED_TRACE(testing::Message()
                << (whileWriting ? "while writing" : "before replacing") << ' ' << (unnamed ? "unnamed" : "named"));
            WholeFileUnnamedFiles = unnamed;
            const QString root = path(QStringLiteral("case"));
            // Empties the folder of the round before; where there is none yet, this answers true
            // as well.
            ASSERT_TRUE(QDir(root).removeRecursively());
            makeFolder(root, "sub");
            makeFolder(root, "elsewhere");
            makeFile(root, "sub/x.gdi");
            // Afterwards the name sub/x.gdi leads into "elsewhere", while the folder the save
            // began with is called "moved". A writer that looked its path up again would put the
            // file or the backup in the wrong one.
            const auto swap = [&] {
                EXPECT_TRUE(QDir(root).rename(QStringLiteral("sub"), QStringLiteral("moved")));
                makeLink(root, "sub", QStringLiteral("elsewhere"));
            };
            WholeFileSave save;
            save.backupName = [](const QString& target) -> QString { return target + u'~'; };
            if (!whileWriting) {
                save.beforeReplace = [&](const QString&) { swap(); };
            }
            EXPECT_EQ(WriteWholeFile(
                          root + QStringLiteral("/sub/x.gdi"),
                          [&](int fd) {
                              if (whileWriting) {
                                  swap();
                              }
                              return ::write(fd, fresh.constData(), std::size_t(fresh.size())) == fresh.size() ? 0
                                                                                                               : EIO;
                          },
                          save),
                QString());
            // In sorted order: "/" comes before ":", so the files in "moved" stand ahead of the
            // folder's own line.
            EXPECT_EQ(treeOf(root),
                (std::vector<std::string> {"elsewhere: folder", "moved/x.gdi: file new contents",
                    "moved/x.gdi~: file old", "moved: folder", "sub: link elsewhere"}));
        }
    }
}

// What a link of /proc stands for is written as the kernel reaches it: a
// pipe takes the bytes, never a file named after the link's text.
TEST_F(WholeFileTest, APipeBehindALinkOfProcTakesTheBytes)
{
    // Different names for one descriptor. The link the kernel shows for a pipe has a text like
    // "pipe:[123]", which is no path, so resolving it by reading the text would lead to a file of
    // that name.
    const struct
    {
        const char* name;
        QString (*fileName)(int fd);
    } cases[] = {
        {"DevFd", [](int fd) { return QStringLiteral("/dev/fd/%1").arg(fd); }},
        {"ProcSelfFd", [](int fd) { return QStringLiteral("/proc/self/fd/%1").arg(fd); }},
        {"ProcPidFd", [](int fd) { return QStringLiteral("/proc/%1/fd/%2").arg(::getpid()).arg(fd); }},
        {"ThroughALink",
            [](int fd) {
                // Made outside the fixture's folder, with the process id in its name. One left
                // from an earlier run is removed first, as making the link would fail otherwise,
                // and the last one goes after the loop.
                const QString link = QDir::tempPath() + QStringLiteral("/wholefile-pipe-%1").arg(::getpid());
                QFile::remove(link);
                EXPECT_TRUE(QFile::link(QStringLiteral("/dev/fd/%1").arg(fd), link));
                return link;
            }},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        const QString fileName = row.fileName(ends[1]);
        WholeFileSave documents;
        documents.refusePipes = true;
        WholeFileFailure failure;
        // Refused first, then written without refusePipes, on the same pipe. What is read at the
        // end must be the second text alone, so the refusal may not have let a byte through.
        EXPECT_EQ(WriteWholeFile(fileName, QByteArrayView(oldBytes), documents, &failure),
            QStringLiteral("это неименованный канал"));
        EXPECT_EQ(failure.error, 0);
        // No one is reading yet. The 8192 bytes fit in a Linux pipe's usual buffer of 64 KiB, so
        // the write does not wait.
        EXPECT_EQ(WriteWholeFile(fileName, QByteArrayView(newBytes)), QString());
        ::close(ends[1]);
        QFile read;
        // The writing end has been closed just above; while it stayed open, readAll would wait for
        // more.
        ASSERT_TRUE(read.open(ends[0], QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
        EXPECT_EQ(read.readAll(), newBytes) << "nothing of the refused save";
    }
    QFile::remove(QDir::tempPath() + QStringLiteral("/wholefile-pipe-%1").arg(::getpid()));
    EXPECT_EQ(entries(), QStringList());
}

// Standard output is written where its bytes go.
TEST_F(WholeFileTest, DevStdoutIsStandardOutput)
{
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    // Text still buffered for standard output would otherwise be written into the pipe and be read
    // as part of the save.
    std::fflush(stdout);
    // A second descriptor for the real standard output, by which it is put back.
    const int saved = ::dup(STDOUT_FILENO);
    ASSERT_GE(saved, 0);
    ASSERT_EQ(::dup2(ends[1], STDOUT_FILENO), STDOUT_FILENO);
    ::close(ends[1]);
    const QString written = WriteWholeFile(QStringLiteral("/dev/stdout"), QByteArrayView(newBytes));
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    // Checked after standard output is back, so that a failure's message is seen and does not end
    // up in the pipe.
    EXPECT_EQ(written, QString());
    QFile read;
    ASSERT_TRUE(read.open(ends[0], QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
    EXPECT_EQ(read.readAll(), newBytes);
}

// A folder reached through a link of /proc on the way is the folder the
// descriptor holds, even where its name no longer leads there.
TEST_F(WholeFileTest, AFolderALinkOfProcStandsForGetsTheFile)
{
    const QString sub = path(QStringLiteral("sub"));
    ASSERT_TRUE(QDir().mkpath(sub));
    const int folder = ::open(QFile::encodeName(sub).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    // The descriptor still holds the folder, though its old name is gone. Using the old path would
    // fail or make a new "sub"; the last check rules out the latter.
    ASSERT_TRUE(QDir().rename(sub, path(QStringLiteral("moved"))));
    for (const QString& through : {QStringLiteral("/proc/self/fd/%1/x.gdi"), QStringLiteral("/dev/fd/%1/x.gdi")}) {
        SCOPED_TRACE(through.toStdString());
        EXPECT_EQ(WriteWholeFile(through.arg(folder), QByteArrayView(newBytes)), QString());
        EXPECT_EQ(contentsOf(path(QStringLiteral("moved/x.gdi"))), newBytes);
        ASSERT_TRUE(QFile::remove(path(QStringLiteral("moved/x.gdi"))));
    }
    ::close(folder);
    EXPECT_FALSE(QFileInfo::exists(sub));
}

// A file held open, deleted since or not, is written in place through the
// descriptor: a descriptor open to write where its bytes go, one open only
// to read as any program opening the link would, from the start.
TEST_F(WholeFileTest, AHeldFileIsWrittenInPlaceThroughItsDescriptor)
{
    // Rows for a file with and without a name left, by a descriptor that can write and one that
    // cannot. One open only to read cannot take the bytes itself, so the file has to be opened
    // again through the link.
    const struct
    {
        const char* name;
        int flags;
        bool deleted;
    } cases[] = {
        {"DeletedOpenToWrite", O_RDWR, true},
        {"DeletedOpenToRead", O_RDONLY, true},
        {"OpenToWrite", O_RDWR, false},
        {"OpenToRead", O_RDONLY, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        putOld(QStringLiteral("held"));
        const QByteArray name = QFile::encodeName(path(QStringLiteral("held")));
        const int fd = ::open(name.constData(), row.flags | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        struct stat before
        {
        };
        ASSERT_EQ(::fstat(fd, &before), 0);
        if (row.deleted) {
            ASSERT_EQ(::unlink(name.constData()), 0);
        }
        EXPECT_EQ(WriteWholeFile(QStringLiteral("/dev/fd/%1").arg(fd), QByteArrayView(newBytes)), QString());
        // Read by way of /proc, because a deleted file has no name, and from a new opening,
        // because the descriptor's own position may be at the end.
        EXPECT_EQ(contentsOf(QStringLiteral("/proc/self/fd/%1").arg(fd)), newBytes);
        struct stat after
        {
        };
        ASSERT_EQ(::fstat(fd, &after), 0);
        // The same inode shows the file was written and not replaced; whoever else holds it open
        // sees the new bytes.
        EXPECT_EQ(after.st_ino, before.st_ino) << "the same file";
        EXPECT_EQ(entries(), row.deleted ? QStringList() : QStringList {QStringLiteral("held")});
        ::close(fd);
        QFile::remove(path(QStringLiteral("held")));
    }
}

// A backup in another file system than the file is a copy of the old file,
// with its owner and permissions; a save killed before the copy takes the
// backup's place leaves a hidden copy there that the next save removes.
TEST_F(WholeFileTest, ABackupInAnotherFileSystemIsACopy)
{
    // A file can be neither renamed nor linked from one file system to another, so a backup here
    // has to be made by copying. The test makes sense only if the two folders really are on
    // different devices, which is checked next.
    QTemporaryDir other(QStringLiteral("/dev/shm/wholefile-XXXXXX"));
    struct stat here
    {
    };
    struct stat there
    {
    };
    if (!other.isValid() || ::stat(QFile::encodeName(m_dir.path()).constData(), &here) != 0
        || ::stat(QFile::encodeName(other.path()).constData(), &there) != 0 || here.st_dev == there.st_dev) {
        GTEST_SKIP() << "no other file system at /dev/shm";
    }
    const QString target = path(QStringLiteral("x.gdi"));
    const QString backup = other.path() + QStringLiteral("/x.gd~");
    const QByteArray name = QFile::encodeName(target);
    const bool root = ::geteuid() == 0;
    WholeFileSave save;
    // Answers a complete path in the other folder and takes no notice of the target it is given.
    save.backupName = [&](const QString&) { return backup; };
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed" : "named");
        putOld(QStringLiteral("x.gdi"));
        ASSERT_EQ(::chmod(name.constData(), 0640), 0);
        if (root) {
            // Ids that are not the tester's own, so that finding them on the copy shows they were
            // carried over. Only root may set them.
            ASSERT_EQ(::chown(name.constData(), 1234, 5678), 0);
        }
        // Killed when the copy stands under its hidden name but not yet under the backup's.
        const int ended = inChild([&] {
            WholeFileUnnamedFiles = unnamed;
            WholeFileStepHook = [](WholeFileStep step) {
                if (step == WholeFileStep::BackupNamed) {
                    ::kill(::getpid(), SIGKILL);
                }
            };
            WriteWholeFile(target, QByteArrayView(fresh), save);
        });
        ASSERT_EQ(ended, -SIGKILL);
        EXPECT_EQ(hiddenIn(other.path()).size(), 1);
        // The hidden copy lies in the other folder in both rounds. In the file's own folder only a
        // named temporary leaves something; an unnamed one went with the child.
        EXPECT_EQ(hiddenIn(m_dir.path()).size(), unnamed ? 0 : 1);
        WholeFileUnnamedFiles = unnamed;
        // This save must look for leftovers in two folders, the file's and the backup's.
        EXPECT_EQ(WriteWholeFile(target, QByteArrayView(newBytes), save), QString());
        EXPECT_EQ(contentsOf(target), newBytes);
        EXPECT_EQ(contentsOf(backup), oldBytes);
        struct stat kept
        {
        };
        ASSERT_EQ(::stat(QFile::encodeName(backup).constData(), &kept), 0);
        EXPECT_EQ(kept.st_mode & 07777, 0640U);
        if (root) {
            EXPECT_EQ(kept.st_uid, 1234U);
            EXPECT_EQ(kept.st_gid, 5678U);
        }
        EXPECT_EQ(hiddenIn(other.path()), QStringList());
        EXPECT_EQ(entries(), QStringList {QStringLiteral("x.gdi")});
        // The next round starts without the file, so its owner and mode are set anew. The backup
        // stays and has to be replaced.
        ASSERT_TRUE(QFile::remove(target));
    }
}

// Without files without names the new file's name stands a moment before
// its lock: another save that takes it for a leftover then and removes it
// costs the first save only another name.
TEST_F(WholeFileTest, AHiddenFileTakenForALeftoverBeforeItsLockIsMadeAnew)
{
    WholeFileUnnamedFiles = false;
    putOld(QStringLiteral("x.gdi"));
    const QString target = path(QStringLiteral("x.gdi"));
    int created = 0;
    QString inner = QStringLiteral("not run");
    WholeFileStepHook = [&](WholeFileStep step) {
        // The counter goes up at each Created step, and only the first starts the inner save. The
        // inner save's own Created makes it 2, so it does not start another; it takes the first
        // temporary for a leftover and removes it. The outer save then makes a new one, the third.
        if (step == WholeFileStep::Created && ++created == 1) {
            EXPECT_EQ(temporaries().size(), 1);
            inner = WriteWholeFile(target, QByteArrayView(oldBytes));
        }
    };
    EXPECT_EQ(WriteWholeFile(target, QByteArrayView(newBytes)), QString());
    EXPECT_EQ(inner, QString());
    EXPECT_EQ(created, 3) << "the first save's, the second's, the first's again";
    // The outer save had to begin its temporary again but still lands last, so its text stays over
    // the inner one's.
    EXPECT_EQ(contentsOf(target), newBytes);
    EXPECT_EQ(entries(), QStringList {QStringLiteral("x.gdi")});
}

} // namespace
