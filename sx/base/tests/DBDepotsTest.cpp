/*
 * Exercises depots kept in an SQLite file through their directory and stream interface: building a
 * tree and reopening it, replacing, renaming and deleting items, and opening with or without
 * permission to create or change. A stream's content reaches the depot when the stream is freed,
 * so the tests write through temporaries or inner blocks before they read back. Each test has its
 * own temporary directory, and a depot is named by ":", its name, ":" and the file path.
 */
#include "sx/base/DBDepots.h"

#include "sx/base/PrpStrms.h"
#include "sx/base/PrpStrmsOld.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class DBDepots : public testing::Test
{
protected:
    // Runs once before the first test of the suite; one test below opens a property stream of the
    // old class.
    static void SetUpTestSuite() { InitializePrpStrmsOld(); }
    // A depot in the test's own SQLite file.
    QString name(const QString& depot) const
    {
        return u':' + depot + u':' + m_dir.filePath(QStringLiteral("d.sqlite"));
    }

    // A stream that cannot be opened yields the text "missing", so a comparison fails with a
    // readable value. The device is freed on return and does not stay open behind the caller.
    static QByteArray read(TDepotDir& dir, const QString& stream)
    {
        std::unique_ptr<QIODevice> device;
        if (!dir.OpenStream(stream, device, false, false)) {
            return "missing";
        }
        return device->readAll();
    }

    // As a fixture member it outlives the depots local to a test body, so the directory is removed
    // after they are gone.
    QTemporaryDir m_dir;
};

} // namespace

TEST_F(DBDepots, ColonNamesMakeDatabaseDepotsThatKeepTheirTree)
{
    {
        auto depot = CreateDepot(name(QStringLiteral("Карта")), true);
        ASSERT_NE(dynamic_cast<TDBDepot*>(depot.get()), nullptr);
        EXPECT_FALSE(depot->ReadOnly());
        auto layers = depot->GetRoot()->CreateDir(QStringLiteral("Layers"));
        // The returned stream is a temporary, freed at the end of the statement, which is what
        // stores the text before Commit.
        layers->CreateStream(QStringLiteral("One"))->write("first layer");
        depot->GetRoot()->CreateStream(QStringLiteral("Content"))->write("content");
        depot->Commit();
        depot->Close();
    }
    TDBDepot depot;
    // Starts as true so that the false expected below must have been written by Open.
    bool created = true;
    // Names differ in case only after the second ":" part.
    depot.Open(u":КАРТА:" + m_dir.filePath(QStringLiteral("d.sqlite")), true, false, &created);
    EXPECT_FALSE(created);
    // The stream was created as "Content", so item names are matched without regard to case too.
    EXPECT_EQ(read(*depot.GetRoot(), QStringLiteral("content")), "content");
    std::unique_ptr<TDepotDir> layers;
    ASSERT_TRUE(depot.GetRoot()->OpenDir(QStringLiteral("Layers"), layers, false, true));
    EXPECT_EQ(read(*layers, QStringLiteral("One")), "first layer");
    QString item;
    int kind = 0;
    // Items are not listed alphabetically, or "Content" would come first.
    depot.GetRoot()->GetItem(0, item, kind);
    EXPECT_EQ(item, QStringLiteral("Layers"));
    EXPECT_EQ(kind, dikDir);
}

TEST_F(DBDepots, StreamsAreWrittenBackWholeWhenFreed)
{
    TDBDepot depot;
    depot.CreateNew(name(QStringLiteral("S")), false);
    TDepotDir& root = *depot.GetRoot();
    root.CreateStream(QStringLiteral("A"))->write("12345678");
    {
        // Opened and freed without changes: the same bytes.
        std::unique_ptr<QIODevice> stream;
        ASSERT_TRUE(root.OpenStream(QStringLiteral("A"), stream, false, true));
    }
    EXPECT_EQ(read(root, QStringLiteral("A")), "12345678");
    {
        std::unique_ptr<QIODevice> stream;
        ASSERT_TRUE(root.OpenStream(QStringLiteral("A"), stream, false, true));
        // The stream opens with its 8 old bytes; writing 6 from position 6 replaces "78" and
        // extends it to 12.
        stream->seek(6);
        stream->write("abcdef");
    }
    EXPECT_EQ(read(root, QStringLiteral("A")), "123456abcdef");
    // Create of an existing name replaces it.
    root.CreateStream(QStringLiteral("a"))->write("new");
    // A count of 1 shows that "a" took the place of "A" instead of standing beside it.
    EXPECT_EQ(root.GetItemCount(), 1);
    EXPECT_EQ(read(root, QStringLiteral("A")), "new");
}

TEST_F(DBDepots, DirectoriesDeleteRenameAndReportPropertyStreams)
{
    TDBDepot depot;
    depot.CreateNew(name(QStringLiteral("K")), false);
    TDepotDir& root = *depot.GetRoot();
    {
        auto dir = root.CreateDir(QStringLiteral("Dir"));
        dir->CreateDir(QStringLiteral("Inner"))->CreateStream(QStringLiteral("X"))->write("x");
    }
    {
        auto stream = root.CreateStream(QStringLiteral("Props"));
        // Declared after stream, ps is destroyed before it and can still write to the stream
        // beneath.
        auto ps = OpenPropertyStreamOnStream(*stream, QString(), false, &PropertyStreamOldClass());
        ps->WriteInteger(QStringLiteral("A"), 1, 0);
    }
    QString item;
    int kind = 0;
    root.GetItem(1, item, kind);
    EXPECT_EQ(item, QStringLiteral("Props"));
    EXPECT_EQ(kind, dikPropertyStream);
    // The root holds two items, so index 2 is just past the end; that is answered with dikNone,
    // not an exception.
    root.GetItem(2, item, kind);
    EXPECT_EQ(kind, dikNone);
    EXPECT_TRUE(root.RenameItem(QStringLiteral("Props"), QStringLiteral("P2")));
    // Directories and streams share one set of names, compared without case: "dir" collides with
    // "Dir".
    EXPECT_FALSE(root.RenameItem(QStringLiteral("P2"), QStringLiteral("dir")));
    // The directory still holds "Inner" with its stream, so deletion does not require it to be
    // empty.
    EXPECT_TRUE(root.DeleteItem(QStringLiteral("Dir")));
    EXPECT_FALSE(root.DeleteItem(QStringLiteral("Dir")));
    std::unique_ptr<TDepotDir> dir;
    EXPECT_FALSE(root.OpenDir(QStringLiteral("Dir"), dir, false, false));
    // With true as the third argument the missing directory is created, and it starts empty: the
    // deleted "Inner" does not return.
    EXPECT_TRUE(root.OpenDir(QStringLiteral("Dir"), dir, true, false));
    EXPECT_EQ(dir->GetItemCount(), 0);
}

TEST_F(DBDepots, OpenOfAMissingDepot)
{
    TDBDepot depot;
    // A failed Open leaves no root but does not spoil the object, which is opened again below.
    EXPECT_THROW(depot.Open(name(QStringLiteral("None")), false, false), EDepotServiceError);
    EXPECT_EQ(depot.GetRoot(), nullptr);
    bool created = false;
    depot.Open(name(QStringLiteral("None")), false, true, &created);
    EXPECT_TRUE(created);
    EXPECT_EQ(depot.GetRoot()->GetItemCount(), 0);
    // A newly created depot has no class ID yet, and reading it throws a different exception type
    // from a failed Open.
    EXPECT_THROW(depot.ReadClassID(), EStorageException);
}

TEST_F(DBDepots, ReadOnlyDepotRefusesChanges)
{
    {
        TDBDepot depot;
        depot.CreateNew(name(QStringLiteral("R")), false);
        depot.GetRoot()->CreateStream(QStringLiteral("A"))->write("a");
    }
    TDBDepot depot;
    // The writing depot is gone by now, as its block has ended, so this one reads what was stored.
    depot.Open(name(QStringLiteral("R")), true, false);
    EXPECT_THROW(depot.GetRoot()->CreateStream(QStringLiteral("B")), EDepotServiceError);
    {
        std::unique_ptr<QIODevice> stream;
        // Unlike CreateStream, opening an existing stream for writing succeeds here; the change is
        // dropped without an exception and the stored "a" stays.
        ASSERT_TRUE(depot.GetRoot()->OpenStream(QStringLiteral("A"), stream, false, true));
        stream->write("changed");
    }
    EXPECT_EQ(read(*depot.GetRoot(), QStringLiteral("A")), "a");
}
