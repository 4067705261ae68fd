/*
 * Lays out a folder under /tmp for each row of a table, saves into it with WriteWholeFile, and
 * checks either a refusal or where the bytes ended up. The entries are made by the test's own
 * process, which has to be root, and are then given to the user the row names. A listing of the
 * whole tree is taken once the layout stands, and a refused save must leave an equal one. The
 * row's refused field decides which half of the checks runs.
 */
#include "platform/core/WholeFile.h"

#include "platform/core/tests/SharedFolder.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// Differs from the "old" that every File entry starts with, so reading it back shows that the save
// wrote there.
const QByteArray savedBytes = "savedBytes";

// Every entry under root with its kind, owner, mode and bytes (a link's
// text), sorted: a refused save leaves it as it was.
QStringList entriesWithOwners(const QString& root)
{
    QStringList lines;
    // QDir::System brings in fifos and links that lead nowhere, which would otherwise be missing
    // from the listing. Links to folders are listed but not entered, as FollowSymlinks is not
    // given.
    QDirIterator it(
        root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat status
        {
        };
        ::lstat(QFile::encodeName(path).constData(), &status);
        // The mode is in octal with its type bits: a planted file reads "f/out 4321 100644 old"
        // under a umask of 022. A change of kind, owner or permissions therefore changes the line.
        QString line = QStringLiteral("%1 %2 %3 ")
                           .arg(QDir(root).relativeFilePath(path))
                           .arg(status.st_uid)
                           .arg(status.st_mode, 0, 8);
        // Only a regular file is opened for its bytes: opening a fifo to read would wait for a
        // writer that never comes.
        if (S_ISLNK(status.st_mode)) {
            line += QFile::symLinkTarget(path);
        } else if (S_ISREG(status.st_mode)) {
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            line += QString::fromUtf8(file.readAll());
        }
        lines.append(line);
    }
    // The iterator promises no order, and two listings are compared as a whole.
    lines.sort();
    return lines;
}

// What a row lays out in the shared folder f and beside it; names are under
// the outer folder, "@" in a link's text stands for it.
struct Entry
{
    enum Kind { Folder, File, Link, Fifo } kind;
    const char* name;
    uid_t owner;
    // Read for Link entries only; a File holds "old" whatever stands here.
    const char* text = ""; // a link's
};

struct SharedCase
{
    const char* name;
    mode_t folderMode;
    // Set to OtherUid where the folder's owner must be told apart from root, who saves.
    uid_t folderOwner;
    std::vector<Entry> entries;
    // Saved under, in f.
    const char* written;
    // Refused: the entry the refusal names, under the outer folder, and
    // whether it is a link; else empty, and the file written under endsAt.
    const char* refused;
    // False asks for the words about a file, which the fifo row expects too.
    bool refusedLink;
    const char* endsAt;
    // The backup asked for beside the file written, and whether it must be kept.
    bool backup = false;
    // Has effect only together with backup. It turns a backup name that cannot be used from a note
    // beside a successful save into a refusal.
    bool backupRequired = false;
};

void PrintTo(const SharedCase& row, std::ostream* out)
{
    *out << row.name;
}

class SharedFolders : public testing::TestWithParam<SharedCase>
{
};

// In a folder that is sticky and writable by others, a link or a file of a
// user who is neither the one saving nor the folder's owner is refused by
// name, and nothing anywhere changes; everywhere else links are followed as
// the system follows them. Saved as root, who the system would let through.
TEST_P(SharedFolders, RefuseWhatAnotherUserLeftAndFollowTheRest)
{
    const SharedCase& row = GetParam();
    ReachableFolder shared(row.folderMode);
    if (!shared.skipReason().isEmpty()) {
        GTEST_SKIP() << shared.skipReason().toStdString();
    }
    const QString outer = shared.outer();
    ASSERT_EQ(::chown(QFile::encodeName(shared.path()).constData(), row.folderOwner, row.folderOwner), 0);
    // Set again after the change of owner, so that the row's mode is what the save meets whatever
    // chown does to the mode bits.
    ASSERT_EQ(::chmod(QFile::encodeName(shared.path()).constData(), row.folderMode), 0);
    // Made in the row's order, so a folder must come before what lies in it: "private" before
    // "private/file".
    for (const Entry& entry : row.entries) {
        const QByteArray name = QFile::encodeName(outer + u'/' + QString::fromUtf8(entry.name));
        int made = 0;
        switch (entry.kind) {
        case Entry::Folder:
            made = ::mkdir(name.constData(), 0700);
            break;
        case Entry::File: {
            const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            // Ends as 0 only if open, the write of all three bytes and close each succeed.
            made = fd >= 0 && ::write(fd, "old", 3) == 3 ? ::close(fd) : -1;
            break;
        }
        case Entry::Link:
            // "@/private/new" becomes an absolute path under the outer folder, while "mine" or
            // "next" has no "@" and stays relative to f. The target need not exist.
            made = ::symlink(
                QFile::encodeName(QString::fromUtf8(entry.text).replace(u'@', outer)).constData(), name.constData());
            break;
        case Entry::Fifo:
            made = ::mkfifo(name.constData(), 0666);
            break;
        }
        ASSERT_EQ(made, 0) << entry.name;
        // lchown gives away the link itself; chown would follow it and change the owner of the
        // private file, or fail where the link dangles.
        ASSERT_EQ(::lchown(name.constData(), entry.owner, entry.owner), 0) << entry.name;
    }
    const QStringList before = entriesWithOwners(outer);

    WholeFileSave save;
    if (row.backup) {
        save.backupName = [](const QString& target) -> QString { return target + u'~'; };
        save.backupRequired = row.backupRequired;
    }
    WholeFileFailure failure;
    const QString error = WriteWholeFile(
        shared.path() + u'/' + QString::fromUtf8(row.written), QByteArrayView(savedBytes), save, &failure);

    const QString refused = QString::fromUtf8(row.refused);
    if (!refused.isEmpty()) {
        const QString named = outer + u'/' + refused;
        // PlantedRefusal only tells a file from everything else, so LinkToAPrivateFile stands here
        // for any link, even one to a folder.
        EXPECT_TRUE(error.contains(
            PlantedRefusal(row.refusedLink ? Planted::LinkToAPrivateFile : Planted::FileOfTheirOwn, named)))
            << error.toStdString();
        EXPECT_TRUE(error.contains(QStringLiteral("sticky"))) << "says why: " << error.toStdString();
        EXPECT_EQ(failure.error, EACCES);
        // A refused output and a refused required backup are reported by different flags, and
        // exactly one of them is expected.
        EXPECT_EQ(failure.sharedFolder, !row.backupRequired);
        EXPECT_EQ(failure.backupFailed, row.backupRequired);
        EXPECT_EQ(entriesWithOwners(outer), before) << "nothing changed anywhere";
        return;
    }
    EXPECT_EQ(error, QString());
    // Opened by the place the links lead to, not by the name saved under: had the save replaced
    // the link f/out itself, private/new would not exist and this would fail.
    QFile written(outer + u'/' + QString::fromUtf8(row.endsAt));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly)) << row.endsAt;
    EXPECT_EQ(written.readAll(), savedBytes);
    if (row.backup) {
        // The save succeeds without its backup, so failure carries the reason although error is
        // empty.
        EXPECT_FALSE(failure.backupLeftOut.isEmpty()) << "the backup's name was another user's file";
        EXPECT_TRUE(failure.backupLeftOut.contains(
            PlantedRefusal(Planted::FileOfTheirOwn, outer + u'/' + QString::fromUtf8(row.endsAt) + u'~')))
            << failure.backupLeftOut.toStdString();
    }
}

constexpr uid_t Root = 0;

// Rows differ in few things at a time, so each shows one condition. Under 01777 a stranger's link
// and file are both refused; under 0777, without the sticky bit, both are let through. Under
// 01770, sticky but closed to others, the file is still refused while the link is followed. In
// LinkLaterInTheChain root's own f/out leads to a stranger's f/next, and the refusal must name
// f/next, not the name saved under. The names become test names, so they must be unique and made
// of letters and digits.
INSTANTIATE_TEST_SUITE_P(WholeFile, SharedFolders,
    testing::Values(SharedCase {"LinkToAPrivateFile", 01777, Root,
                        {{Entry::Folder, "private", Root}, {Entry::File, "private/file", Root},
                            {Entry::Link, "f/out", ForeignUid, "@/private/file"}},
                        "out", "f/out", true, ""},
        SharedCase {"DanglingLinkIntoAPrivateFolder", 01777, Root,
            {{Entry::Folder, "private", Root}, {Entry::Link, "f/out", ForeignUid, "@/private/new"}}, "out", "f/out",
            true, ""},
        SharedCase {"RelativeLinkToAnotherName", 01777, Root,
            {{Entry::File, "f/mine", Root}, {Entry::Link, "f/out", ForeignUid, "mine"}}, "out", "f/out", true, ""},
        SharedCase {"FileOfAnotherUser", 01777, Root, {{Entry::File, "f/out", ForeignUid}}, "out", "f/out", false, ""},
        SharedCase {"FileOfAnotherUserInAFolderOnlyItsGroupShares", 01770, Root, {{Entry::File, "f/out", ForeignUid}},
            "out", "f/out", false, ""},
        SharedCase {"PipeOfAnotherUser", 01777, Root, {{Entry::Fifo, "f/out", ForeignUid}}, "out", "f/out", false, ""},
        SharedCase {"LinkedFolderOnTheWay", 01777, Root,
            {{Entry::Folder, "private", Root}, {Entry::Link, "f/dir", ForeignUid, "@/private"}}, "dir/out", "f/dir",
            true, ""},
        SharedCase {"LinkLaterInTheChain", 01777, Root,
            {{Entry::Folder, "private", Root}, {Entry::Link, "f/out", Root, "next"},
                {Entry::Link, "f/next", ForeignUid, "@/private/new"}},
            "out", "f/next", true, ""},
        SharedCase {"LinkOfTheFolderOwner", 01777, OtherUid,
            {{Entry::Folder, "private", Root}, {Entry::Link, "f/out", OtherUid, "@/private/new"}}, "out", "", false,
            "private/new"},
        SharedCase {"OwnLink", 01777, OtherUid,
            {{Entry::Folder, "private", Root}, {Entry::Link, "f/out", Root, "@/private/new"}}, "out", "", false,
            "private/new"},
        SharedCase {
            "FileOfTheFolderOwner", 01777, OtherUid, {{Entry::File, "f/out", OtherUid}}, "out", "", false, "f/out"},
        SharedCase {"LinkOfAnotherUserInAFolderNotSticky", 0777, Root,
            {{Entry::Folder, "private", Root}, {Entry::Link, "f/out", ForeignUid, "@/private/new"}}, "out", "", false,
            "private/new"},
        SharedCase {"FileOfAnotherUserInAFolderNotSticky", 0777, Root, {{Entry::File, "f/out", ForeignUid}}, "out", "",
            false, "f/out"},
        SharedCase {"LinkOfAnotherUserInAFolderOnlyItsGroupShares", 01770, Root,
            {{Entry::Folder, "private", Root}, {Entry::Link, "f/out", ForeignUid, "@/private/new"}}, "out", "", false,
            "private/new"},
        SharedCase {"BackupNameTakenByAnotherUsersFile", 01777, Root,
            {{Entry::File, "f/out", Root}, {Entry::File, "f/out~", ForeignUid}}, "out", "", false, "f/out",
            /*backup=*/true},
        SharedCase {"RequiredBackupNameTakenByAnotherUsersFile", 01777, Root,
            {{Entry::File, "f/out", Root}, {Entry::File, "f/out~", ForeignUid}}, "out", "f/out~", false, "",
            /*backup=*/true, /*backupRequired=*/true}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
