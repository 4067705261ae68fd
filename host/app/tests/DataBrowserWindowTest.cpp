/*
 * Checks that a data browser window opens a .gdi document, moves to the record of the consumer
 * selected in a map, and sizes and scrolls its grid to suit. The fixtures put a SQLite database
 * and a document naming it into temporary folders and make a map. A test then opens the document,
 * selects a feature in the map's store and reads the browser's dataset or grid. The selection
 * reaches the browser either by a direct followSelection() call or through the event loop after
 * the store changes. The document has to be opened before a selection can be followed, and the map
 * has to outlive the window. The last test covers only the file dialog.
 */
#include "host/app/DataBrowserWindow.h"

#include "AppTestFiles.h"
#include "ModalWindows.h"
#include "host/core/Map.h"
#include "sx/base/PrpStrmsBin.h"
#include "sx/base/PrpStrmsOld.h"
#include "sx/base/PrpStrmsXML.h"
#include "sx/databases/ADODatasets.h"
#include "sx/databases/ADODbs.h"
#include "sx/databases/DataSets.h"
#include "tests/main/PictureCompare.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFontMetrics>
#include <QHeaderView>
#include <QScreen>
#include <QScrollBar>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// A document of one ADO database on an SQLite file with a table of
// consumers' contracts, keyed by the attribute "Abonent" of the map's consumers.
class DataBrowserWindowTest : public testing::Test
{
protected:
    // The order matters: the database file is written first, then the document that names it, then
    // the map whose attribute values must match a key in the table.
    void SetUp() override
    {
        InitializePrpStrmsOld();
        InitializePrpStrmsBin();
        InitializePrpStrmsXML();
        const QString file = m_dir.filePath(QStringLiteral("contracts.db"));
        {
            // The connection and its query live in a block of their own, because Qt wants no
            // QSqlDatabase or QSqlQuery object left on a connection when removeDatabase() is
            // called. Without the block the connection would still count as in use.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("make"));
            db.setDatabaseName(file);
            ASSERT_TRUE(db.open());
            QSqlQuery q(db);
            ASSERT_TRUE(q.exec(QStringLiteral("CREATE TABLE contracts (Abonent INTEGER PRIMARY KEY, owner TEXT)")));
            // Record 10 comes first, so a freshly opened browser stands on "Школа". The map's
            // consumer carries 20, so a successful lookup shows as a change to "Больница".
            ASSERT_TRUE(q.exec(QStringLiteral("INSERT INTO contracts VALUES (10, 'Школа'), (20, 'Больница')")));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("make"));
        TDatabaseInterface document;
        // AddDatabase() and AddItem() are told which class to make, and the casts rely on getting
        // an object of that class back. Keep the argument and the cast's type in step.
        auto* database = static_cast<TLinkedADODatabase*>(document.AddDatabase(TLinkedADODatabase::Class));
        database->SetConnectionString(QStringLiteral("Provider=SQLite;Data Source=%1").arg(file));
        auto* table = static_cast<TLinkedADOTable*>(database->RootFolder()->AddItem(TLinkedADOTable::Class));
        table->TableName = QStringLiteral("contracts");
        table->Name = QStringLiteral("Договоры");
        m_gdi = m_dir.filePath(QStringLiteral("contracts.gdi"));
        // The browser takes a file name, not a document object, so the document is written out
        // here and the local one can go when SetUp ends.
        document.SaveToFile(m_gdi);

        m_map = makeComObject<Map>();
        FeatureStore& store = m_map->store();
        const QPointF place(0, 0);
        // Both features carry the same place and the same "Abonent" value, 20, and differ only in
        // the first two arguments of append(). When the browser ignores this one, a missing or
        // unknown key cannot be the reason.
        m_node = store.append(1, 153, 0, &place, 1);
        store.setAttribute(m_node, QStringLiteral("Abonent"), OleVariant(std::int32_t(20)));
        m_consumer = store.append(2, 127, 0, &place, 1);
        store.setAttribute(m_consumer, QStringLiteral("Abonent"), OleVariant(std::int32_t(20)));
    }

    // The folder and all files in it are removed with the fixture. The windows are locals of the
    // tests, so they are gone by then.
    QTemporaryDir m_dir;
    QString m_gdi;
    ComPtr<Map> m_map;
    FeatureStore::Row m_node = 0;
    FeatureStore::Row m_consumer = 0;
};

TEST_F(DataBrowserWindowTest, ShowsTheDatasetAndFollowsTheSelectedConsumer)
{
    DataBrowserWindow window(m_map.get());
    // The window is a local variable, so Qt must not delete it when it closes; the scope's end
    // destroys it.
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    ASSERT_TRUE(window.openDocument(m_gdi)) << window.StatusText().toStdString();
    ASSERT_TRUE(window.DataSet());
    EXPECT_EQ(window.DataSet()->FieldByName(QStringLiteral("owner"))->AsString(), QStringLiteral("Школа"));

    m_map->store().setSelected(m_node, true);
    // The result tells whether this call moved to a record, not whether a consumer is selected: it
    // is false here for want of a consumer, and false again below when the consumer has already
    // been looked up.
    EXPECT_FALSE(window.followSelection()) << "a plain node is not a consumer";
    // The selection is not cleared in between, so the node is still selected too and the browser
    // has to pick the consumer out of the two.
    m_map->store().setSelected(m_consumer, true);
    EXPECT_TRUE(window.followSelection());
    EXPECT_EQ(window.DataSet()->FieldByName(QStringLiteral("owner"))->AsString(), QStringLiteral("Больница"));
    EXPECT_FALSE(window.followSelection()) << "the same consumer is not looked up again";

    window.show();
    // The picture is only saved for a person to look at; no check depends on it.
    window.grab().save(outputPath(QStringLiteral("DataBrowserWindow.png")));
}

TEST_F(DataBrowserWindowTest, FollowsTheMapsSelectionWhenTheMapTellsOfIt)
{
    // Held by pointer so that the test can destroy the window while the map lives on.
    auto window = std::make_unique<DataBrowserWindow>(m_map.get());
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    ASSERT_TRUE(window->openDocument(m_gdi)) << window->StatusText().toStdString();
    // Reads the current record anew at each call, through the pointer captured by reference. It
    // must not be called after window.reset().
    const auto owner = [&] { return window->DataSet()->FieldByName(QStringLiteral("owner"))->AsString(); };
    // Both rows in one step: the window follows once the step is done, without a timer.
    m_map->store().setSelected(m_node, true);
    m_map->store().setSelected(m_consumer, true);
    EXPECT_EQ(owner(), QStringLiteral("Школа")) << "not while the step runs";
    // Runs what the selection change left waiting in the event loop. The test never calls
    // followSelection() itself, so the move seen next comes from the map's notice alone.
    QCoreApplication::processEvents();
    EXPECT_EQ(owner(), QStringLiteral("Больница"));

    // No expectation follows: the test passes if changing the selection and running the event loop
    // do not reach the destroyed window.
    window.reset();
    m_map->store().clearSelection(); // nobody to tell any more
    QCoreApplication::processEvents();
}

TEST_F(DataBrowserWindowTest, AnUnreadableDocumentSaysSo)
{
    DataBrowserWindow window(m_map.get());
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    // The folder exists but the file was never written. A failed opening is told by the return
    // value, with the reason in StatusText(), and leaves DataSet() null, so callers must check
    // before using the dataset.
    EXPECT_FALSE(window.openDocument(m_dir.filePath(QStringLiteral("missing.gdi"))));
    EXPECT_FALSE(window.StatusText().isEmpty());
    EXPECT_FALSE(window.DataSet());
}

// The examples' subscribers (consumers.gdi over consumers.sqlite beside it),
// opened while the working folder is another one.
class ExampleSubscribers : public testing::Test
{
protected:
    void SetUp() override
    {
        InitializePrpStrmsXML();
        ASSERT_TRUE(m_documents.isValid() && m_elsewhere.isValid());
        m_gdi = m_documents.filePath(QStringLiteral("consumers.gdi"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(EXAMPLES_DIR "/consumers.gdi"), m_gdi));
        // An ASSERT inside the helper leaves only the helper; this wrapper makes SetUp stop as
        // well instead of going on without a database.
        ASSERT_NO_FATAL_FAILURE(writeConsumersDatabase(m_documents.filePath(QStringLiteral("consumers.sqlite"))));
        // The working folder belongs to the whole process, so the old one is remembered before the
        // change and put back in TearDown() for the tests that follow.
        m_previous = QDir::currentPath();
        QDir::setCurrent(m_elsewhere.path());

        m_map = makeComObject<Map>();
        const QPointF place(0, 0);
        m_consumer = m_map->store().append(8, 127, 0, &place, 1);
        // In this document the consumer is matched by its address text in "Name", not by a number
        // in "Abonent" as in the other fixtures.
        m_map->store().setAttribute(m_consumer, QStringLiteral("Name"), OleVariant(QStringLiteral("ул. Садовая, 5")));
    }
    // Runs before the members are destroyed, so the process has left m_elsewhere by the time that
    // folder is removed.
    void TearDown() override { QDir::setCurrent(m_previous); }

    QTemporaryDir m_documents;
    QTemporaryDir m_elsewhere;
    QString m_previous;
    QString m_gdi;
    ComPtr<Map> m_map;
    FeatureStore::Row m_consumer = 0;
};

TEST_F(ExampleSubscribers, TheDatabaseBesideTheDocumentIsFoundFromAnotherFolder)
{
    DataBrowserWindow window(m_map.get());
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    ASSERT_TRUE(window.openDocument(m_gdi)) << window.StatusText().toStdString();
    // The working folder holds no database, so finding a record at all shows that the name in the
    // document was resolved against the document's folder.
    m_map->store().setSelected(m_consumer, true);
    ASSERT_TRUE(window.followSelection());
    EXPECT_EQ(window.DataSet()->FieldByName(QStringLiteral("Договор"))->AsString(), QStringLiteral("ТС-0102"));
    window.resize(700, 300);
    window.show();
    window.grab().save(outputPath(QStringLiteral("DataBrowserWindow-subscribers.png")));
}

// ".." after a folder reached through a link leads up from where the link
// leads: the database is the one beside the file the system opened.
TEST_F(ExampleSubscribers, TheDatabaseBesideADocumentNamedUpFromALinkedFolderIsTheOneBesideItsFile)
{
    ASSERT_TRUE(QDir(m_documents.path()).mkdir(QStringLiteral("sub")));
    // L in m_elsewhere leads to m_documents/sub. The system therefore reads "L/../consumers.gdi"
    // as m_documents/consumers.gdi, while merely striking out "L/.." from the text would give
    // m_elsewhere/consumers.gdi, with no database beside it.
    ASSERT_TRUE(QFile::link(m_documents.filePath(QStringLiteral("sub")), m_elsewhere.filePath(QStringLiteral("L"))));
    DataBrowserWindow window(m_map.get());
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    ASSERT_TRUE(window.openDocument(QStringLiteral("L/../consumers.gdi"))) << window.StatusText().toStdString();
    m_map->store().setSelected(m_consumer, true);
    ASSERT_TRUE(window.followSelection()) << window.StatusText().toStdString();
    EXPECT_EQ(window.DataSet()->FieldByName(QStringLiteral("Договор"))->AsString(), QStringLiteral("ТС-0102"));
    // SQLite creates a missing file when it opens a database, so a wrongly resolved path could
    // leave an empty consumers.sqlite here. Its absence shows that the wrong folder was not tried.
    EXPECT_FALSE(QFile::exists(m_elsewhere.filePath(QStringLiteral("consumers.sqlite"))));
}

TEST_F(ExampleSubscribers, ARelativeSQLiteDataSourceIsTakenFromBesideTheDocument)
{
    TDatabaseInterface document;
    auto* database = static_cast<TLinkedADODatabase*>(document.AddDatabase(TLinkedADODatabase::Class));
    // A bare file name, unlike the full paths the other ADO documents here use. The document is
    // saved next to the database while the working folder is elsewhere, so only the document's
    // folder can supply the rest of the path.
    database->SetConnectionString(QStringLiteral("Provider=SQLite;Data Source=consumers.sqlite"));
    auto* table = static_cast<TLinkedADOTable*>(database->RootFolder()->AddItem(TLinkedADOTable::Class));
    table->TableName = QStringLiteral("Абоненты");
    table->Name = QStringLiteral("Абоненты");
    const QString gdi = m_documents.filePath(QStringLiteral("ado.gdi"));
    document.SaveToFile(gdi);

    DataBrowserWindow window(m_map.get());
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    ASSERT_TRUE(window.openDocument(gdi)) << window.StatusText().toStdString();
    m_map->store().setSelected(m_consumer, true);
    ASSERT_TRUE(window.followSelection());
    EXPECT_EQ(window.DataSet()->FieldByName(QStringLiteral("Абонент"))->AsString(), QStringLiteral("УК «Дом»"));
}

} // namespace

namespace {

// The browser's grid (the map's columns and the grid's share a name, so the
// grid's header stays out of this file).
QTableView* browserGrid(DataBrowserWindow& window)
{
    // Searches the window's children at any depth by object name and gives null if there is none,
    // so the tests assert the result before using it.
    return window.findChild<QTableView*>(QStringLiteral("TBrowserGrid"));
}

// A document over 300 contracts whose owners' names are long, each keyed by
// the attribute "Abonent" (1 to 300), and a map with one consumer.
class ManyContracts : public testing::Test
{
protected:
    // Keys run from 1 to this number without gaps, so record k lies in grid row k - 1. A record
    // passed to select() must be within this range to be found.
    static constexpr int Records = 300;

    void SetUp() override
    {
        InitializePrpStrmsOld();
        InitializePrpStrmsBin();
        InitializePrpStrmsXML();
        ASSERT_TRUE(m_dir.isValid());
        const QString file = m_dir.filePath(QStringLiteral("contracts.db"));
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("many"));
            db.setDatabaseName(file);
            ASSERT_TRUE(db.open());
            QSqlQuery q(db);
            ASSERT_TRUE(q.exec(QStringLiteral(
                "CREATE TABLE contracts (Abonent INTEGER PRIMARY KEY, owner TEXT, address TEXT, phone TEXT)")));
            // One transaction for all the rows; otherwise SQLite would commit each of the 300
            // inserts to disk separately and slow down every test of this fixture.
            db.transaction();
            for (int k = 1; k <= Records; ++k) {
                q.prepare(QStringLiteral("INSERT INTO contracts VALUES (?, ?, ?, ?)"));
                q.addBindValue(k);
                q.addBindValue(ownerOf(k));
                q.addBindValue(QStringLiteral("ул. Лесная, %1, корп. 2").arg(k));
                // The number is padded with zeros to four digits, so k = 7 ends in 0007 and all
                // the phones have the same length.
                q.addBindValue(QStringLiteral("+7 812 555-%1").arg(k, 4, 10, QLatin1Char('0')));
                ASSERT_TRUE(q.exec());
            }
            db.commit();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("many"));
        TDatabaseInterface document;
        auto* database = static_cast<TLinkedADODatabase*>(document.AddDatabase(TLinkedADODatabase::Class));
        database->SetConnectionString(QStringLiteral("Provider=SQLite;Data Source=%1").arg(file));
        auto* table = static_cast<TLinkedADOTable*>(database->RootFolder()->AddItem(TLinkedADOTable::Class));
        table->TableName = QStringLiteral("contracts");
        table->Name = QStringLiteral("Договоры");
        m_gdi = m_dir.filePath(QStringLiteral("contracts.gdi"));
        document.SaveToFile(m_gdi);

        m_map = makeComObject<Map>();
    }

    static QString ownerOf(int k)
    {
        // Every seventh record gets the long form: 7 and 14 are among the first twenty rows, whose
        // texts the width test measures, and the rest stay short.
        return k % 7 == 0 ? QStringLiteral("МБОУ «Средняя общеобразовательная школа № %1»").arg(k)
                          : QStringLiteral("ТСЖ «Дом %1»").arg(k);
    }

    // Selects a consumer, alone, whose contract is record.
    void select(int record)
    {
        FeatureStore& store = m_map->store();
        const QPointF place(record, 0);
        // Each call appends another feature, so consumers of earlier calls stay in the map,
        // unselected.
        const FeatureStore::Row consumer = store.append(record, 127, 0, &place, 1);
        store.setAttribute(consumer, QStringLiteral("Abonent"), OleVariant(std::int32_t(record)));
        // Without this the consumer of the previous call would stay selected as well, and which
        // record the browser should follow would be unclear.
        store.clearSelection();
        store.setSelected(consumer, true);
    }

    QTemporaryDir m_dir;
    QString m_gdi;
    ComPtr<Map> m_map;
};

TEST_F(ManyContracts, EveryTitleAndTextFitsItsColumnAndTheWindowItsColumnsWithinTheScreen)
{
    DataBrowserWindow window(m_map.get());
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    ASSERT_TRUE(window.openDocument(m_gdi)) << window.StatusText().toStdString();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QTableView* grid = browserGrid(window);
    ASSERT_TRUE(grid);
    const QRect screen = window.screen()->availableGeometry();
    EXPECT_LE(window.frameGeometry().width(), screen.width());
    // Nothing cut: a school's long name is among the rows looked at (record 7).
    const QFontMetrics metrics(grid->font());
    for (int column = 0; column < grid->model()->columnCount(); ++column) {
        SCOPED_TRACE(column);
        const QString title = grid->model()->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
        EXPECT_LT(metrics.horizontalAdvance(title), grid->columnWidth(column)) << title.toStdString();
        // Only the first twenty rows are measured, so a long text further down is outside what
        // this test demands.
        for (int row = 0; row < std::min(grid->model()->rowCount(), 20); ++row) {
            const QString text = grid->model()->index(row, column).data(Qt::DisplayRole).toString();
            EXPECT_LT(metrics.horizontalAdvance(text), grid->columnWidth(column)) << text.toStdString();
        }
    }
    // And the window shows them all side by side, with no room to spare.
    EXPECT_EQ(grid->horizontalScrollBar()->maximum(), 0);
    // The header's length is the sum of the column widths. A smaller sum would leave an empty
    // strip at the right, a greater one would need the scroll bar checked above.
    EXPECT_EQ(grid->horizontalHeader()->length(), grid->viewport()->width());
    window.grab().save(outputPath(QStringLiteral("DataBrowserWindow-fitted.png")));
}

TEST_F(ManyContracts, AColumnWiderThanTheScreenTakesHalfOfItAndTheWindowStaysOnIt)
{
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("long"));
        db.setDatabaseName(m_dir.filePath(QStringLiteral("contracts.db")));
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        // The long text goes into record 2, near the top, and into the third column, which is
        // index 2 in the checks below. It is written before the document is opened, so the browser
        // meets it when it first sizes the columns.
        ASSERT_TRUE(
            q.exec(QStringLiteral("UPDATE contracts SET address = '%1' WHERE Abonent = 2").arg(QString(400, u'Ш'))));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("long"));
    DataBrowserWindow window(m_map.get());
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    ASSERT_TRUE(window.openDocument(m_gdi)) << window.StatusText().toStdString();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QRect screen = window.screen()->availableGeometry();
    const QTableView* grid = browserGrid(window);
    ASSERT_TRUE(grid);
    EXPECT_LE(grid->columnWidth(2), screen.width() / 2);
    // The lower bound shows that the column was held at a share of the screen and not just left at
    // some small width. On a screen 1200 pixels wide, 401 to 600 passes.
    EXPECT_GT(grid->columnWidth(2), screen.width() / 3);
    EXPECT_LE(window.frameGeometry().width(), screen.width());
}

// Where the record of the selected consumer lands in a grid of a dozen rows:
// the record first chosen, then the one selected after it (none of them
// among the first or last rows, which have no room on one side).
struct RecordPlaceCase
{
    // Becomes part of the test's name and of the picture's file name, so it must be unique among
    // the cases and made of letters, digits or underscores.
    const char* name;
    int first;
    int then;
};

class RecordPlace : public ManyContracts, public testing::WithParamInterface<RecordPlaceCase>
{
};

TEST_P(RecordPlace, TheSelectedRecordLiesAwayFromTheEdgesOfTheGrid)
{
    DataBrowserWindow window(m_map.get());
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    ASSERT_TRUE(window.openDocument(m_gdi)) << window.StatusText().toStdString();
    // The height is set before showing, so the number of visible rows does not depend on the size
    // the window chose for itself.
    window.resize(window.width(), 360);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QTableView* grid = browserGrid(window);
    ASSERT_TRUE(grid);
    // The first record settles where the grid is scrolled to; the second is then reached from
    // there, so both the distance and the direction of the jump are put to the test.
    for (const int record : {GetParam().first, GetParam().then}) {
        SCOPED_TRACE(record);
        select(record);
        ASSERT_TRUE(window.followSelection());
        ASSERT_EQ(window.DataSet()->FieldByName(QStringLiteral("Abonent"))->AsInteger(), record);
        const QModelIndex current = grid->currentIndex();
        ASSERT_EQ(current.row(), record - 1);
        const QRect place = grid->visualRect(current);
        const int row = grid->rowHeight(current.row());
        ASSERT_GT(grid->viewport()->height(), 6 * row) << "a grid of a few rows at least";
        // The rectangle is in viewport coordinates, and a whole row must remain free on either
        // side. With rows 30 pixels high in a viewport of 300, the top must be at least 30 and the
        // bottom at most 270.
        EXPECT_GE(place.top(), row) << "not at the top edge";
        EXPECT_LE(place.bottom(), grid->viewport()->height() - row) << "not at the bottom edge";
    }
    window.grab().save(outputPath(QStringLiteral("DataBrowserWindow-record-%1.png").arg(GetParam().name)));
}

// The cases go down and up, by less than a screenful and by many: 5 to 14 is nine rows down, 150
// to 138 twelve rows up, 5 to 150 far beyond the view. The function at the end names each test
// after its case instead of its index.
INSTANTIATE_TEST_SUITE_P(DataBrowserWindow, RecordPlace,
    testing::Values(RecordPlaceCase {"JustBelowTheView", 5, 14}, RecordPlaceCase {"FarDown", 5, 150},
        RecordPlaceCase {"NearTheEnd", 5, 290}, RecordPlaceCase {"BackUp", 200, 60},
        RecordPlaceCase {"JustAboveTheView", 150, 138}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace

namespace {

TEST(DataBrowserWindowDialog, AsksForADatabaseInterfaceByTheFileManagersNamesInTheMapsFolder)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const ComPtr<Map> map = makeComObject<Map>();
    QString title;
    QStringList filters;
    QString directory;
    QObject context;
    // Set up before chooseAndOpen(), which does not return while its dialog is open. The function
    // copies out what the dialog shows, since the dialog cannot be asked once that call is over.
    whenModal(&context, [&](QWidget* modal) {
        if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            title = dialog->windowTitle();
            filters = dialog->nameFilters();
            directory = dialog->directory().absolutePath();
        }
        // Done for any modal window, not only a file dialog, so that chooseAndOpen() can return.
        // If the dialog was of another kind, the strings stay empty and the comparisons below fail
        // instead of the test hanging.
        modal->close();
    });
    EXPECT_EQ(DataBrowserWindow::chooseAndOpen(map.get(), folder.path(), nullptr), nullptr) << "cancelled";
    EXPECT_EQ(title, QStringLiteral("Выбор файла интерфейса с БД"));
    EXPECT_EQ(filters, QStringList {QStringLiteral("Интерфейсы с БД (*.gdi)")});
    EXPECT_EQ(directory, QDir(folder.path()).absolutePath());
}

} // namespace
