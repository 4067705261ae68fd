/*
 * Checks the desktop-engine database of a document from its generated connection name to the
 * import of its tables. Most cases bind a database to the SQLite file of a TestDatabase with
 * SetDirectory and then open it; the order of the login questions is the one case run on
 * PostgreSQL. A refused opening through SetConnected shows in GetState and LastError, so the tests
 * read these two instead of catching an exception. The import cases put recording functions in
 * place of the global dialog hooks and restore the defaults after each test, so that no window
 * waits for an answer.
 */
#include "sx/databases/BDEDbs.h"
#include "sx/databases/BDEDatasets.h"

#include "platform/registry/Registry.h"

#include "DbFixture.h"
#include "KindsFixture.h"

#include "sx/databases/BrowserItems.h"
#include "sx/databases/DbLogin.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTimer>

#include <gtest/gtest.h>

using namespace dbtest;
using namespace kinds;

namespace {

// Cuts the counter out of a generated connection name: "_BDE_DATABASE_NO_12_" loses the 17
// characters of the prefix and the closing underscore, which leaves 12. The name must still be the
// generated one, so call this before SetDirectory, which puts the folder in its place.
int generatedNumber(const TLinkedBDEDatabase& database)
{
    const QString name = database.Component().ConnectionName();
    return name.mid(QStringLiteral("_BDE_DATABASE_NO_").size()).chopped(1).toInt();
}

// Desktop-engine settings of the back end's database.
void configure(TLinkedBDEDatabase& database, const TestDatabase& db)
{
    // A SQLite file needs its path and nothing else, so the driver name keeps whatever value it
    // had.
    if (db.backend() == Backend::SQLite) {
        database.SetParams({QStringLiteral("PATH=") + db.fileName()});
        return;
    }
    // A server has to be named by driver, and the cluster is reached through its socket directory,
    // which stands where a host name would.
    database.SetDriverName(QStringLiteral("POSTGRESQL"));
    database.SetParams({QStringLiteral("SERVER NAME=") + PgCluster::instance()->socketDir(),
        QStringLiteral("PORT=%1").arg(PgCluster::Port), QStringLiteral("DATABASE NAME=postgres"),
        QStringLiteral("USER NAME=tv"), QStringLiteral("PASSWORD=secret")});
}

TEST(BDEDbs, GeneratedNamesCountUpAcrossTheProcess)
{
    auto first = std::make_unique<TLinkedBDEDatabase>(nullptr);
    const int number = generatedNumber(*first);
    // The first database is gone before the second is made. A scheme that handed out the lowest
    // free number would give the same number again here and fail the check below.
    first.reset();
    TLinkedBDEDatabase second(nullptr);
    EXPECT_EQ(generatedNumber(second), number + 1) << "the counter never goes back";
    EXPECT_EQ(second.Component().ConnectionName(), QStringLiteral("_BDE_DATABASE_NO_%1_").arg(number + 1));
}

TEST(BDEDbs, EachDatabaseHasASessionOfItsOwn)
{
    TLinkedBDEDatabase probe(nullptr);
    // Predicts the name of the next database. This holds only while no other TLinkedBDEDatabase is
    // created between the probe and the database under test.
    const int next = generatedNumber(probe) + 1;
    // A connection outside the database's session holding the name takes nothing from it.
    TSqlConnection outside;
    outside.SetConnectionName(QStringLiteral("_BDE_DATABASE_NO_%1_").arg(next));
    TestDatabase db(Backend::SQLite);
    db.configure(outside);
    outside.Open();
    TLinkedBDEDatabase database(nullptr);
    EXPECT_EQ(generatedNumber(database), next);
    // Equal connection names may live side by side only in different sessions, so the session must
    // have a name and that name must differ from the probe's.
    EXPECT_FALSE(database.Component().SessionName().isEmpty());
    EXPECT_NE(database.Component().SessionName(), probe.Component().SessionName());
}

TEST(BDEDbs, TheFolderBecomesTheDatabaseNameAndErrorsNameTheDatabase)
{
    TestDatabase db(Backend::SQLite);
    // Called for the file it leaves on disk; the returned connection is dropped at once. Without
    // the file the opening below would fail, as the second half of this test shows for a missing
    // one.
    db.connect();
    TLinkedBDEDatabase database(nullptr);
    database.Name = QStringLiteral("Склад");
    database.SetDirectory(db.fileName());
    // One setter feeds two places: the folder becomes the connection name and also the PATH line
    // of the parameters.
    EXPECT_EQ(database.Component().ConnectionName(), db.fileName());
    EXPECT_EQ(database.Params(), (QStringList {QStringLiteral("PATH=") + db.fileName()}));
    database.RequireConnection();
    EXPECT_EQ(database.GetState(), dbsConnected);
    database.SetDirectory(db.fileName());
    EXPECT_TRUE(database.GetConnected()) << "the same folder changes nothing";

    const QString missing = db.fileName() + QStringLiteral(".none");
    // The database was open, so the setter closes it and opens it again with the new path. That
    // opening fails, and the setter does not throw: the failure is left in the state and in
    // LastError, with the database called by its Name and not by the path.
    database.SetDirectory(missing);
    EXPECT_EQ(database.GetState(), dbsError) << "reopened, as it was open";
    EXPECT_EQ(database.LastError(), QStringLiteral("Файл базы данных 'Склад' не найден"));

    // Without a folder or an alias the connection has no name. Opening then fails with a message
    // of its own, different from the one about a missing file.
    database.SetDirectory(QString());
    database.SetConnected(true);
    EXPECT_EQ(database.GetState(), dbsError);
    EXPECT_EQ(database.LastError(), QStringLiteral("Не задано имя базы данных"));
}

TEST(BDEDbs, AFolderIsRefusedOnlyWhereItsSessionHoldsItAndPathStays)
{
    TestDatabase db(Backend::SQLite);
    db.connect();
    TLinkedBDEDatabase first(nullptr);
    first.SetDirectory(db.fileName());
    first.RequireConnection();
    TLinkedBDEDatabase second(nullptr);
    // Starts from another folder so that the next call is a real change and not an equal value
    // that the setter ignores. The path need not exist, because a closed database is not opened by
    // the change.
    second.SetDirectory(QStringLiteral("/tmp/other.db"));
    second.SetDirectory(db.fileName());
    second.RequireConnection();
    EXPECT_TRUE(first.GetConnected()) << "each database has its own connection to the folder";
    EXPECT_TRUE(second.GetConnected());

    TLinkedBDEDatabase third(nullptr);
    third.SetDirectory(QStringLiteral("/tmp/other.db"));
    // Makes a real clash: a plain connection is put into the third database's own session and
    // takes the folder as its name before the database asks for it.
    TSqlConnection sameSession;
    sameSession.SetSessionName(third.Component().SessionName());
    sameSession.SetConnectionName(db.fileName());
    // The refusal must come before anything is changed, so after the exception the old folder can
    // still be read and the database is still closed.
    EXPECT_THROW(third.SetDirectory(db.fileName()), EDatabaseError);
    EXPECT_EQ(third.Directory(), QStringLiteral("/tmp/other.db"));
    EXPECT_FALSE(third.GetConnected());
}

TEST(BDEDbs, ParamsTextSplitsIntoLinesAndAlwaysReopens)
{
    TestDatabase db(Backend::SQLite);
    db.connect();
    TLinkedBDEDatabase database(nullptr);
    int opened = 0;
    QObject::connect(database.Connection(), &TCustomConnection::AfterConnect, [&] { ++opened; });
    // One text carries several parameters parted by semicolons, so this one gives two lines, PATH
    // and USER NAME.
    database.SetParamsText(QStringLiteral("PATH=%1;USER NAME=u").arg(db.fileName()));
    EXPECT_EQ(database.Params().size(), 2);
    EXPECT_EQ(opened, 0) << "closed before, closed after";
    database.RequireConnection();
    // Writes back the very text just read, and the database is still closed and opened again: the
    // count goes from 1 to 2. SetDirectory and SetAliasName, by contrast, leave an open connection
    // alone when the value is equal.
    database.SetParamsText(database.ParamsText());
    EXPECT_EQ(opened, 2);
    database.SetAliasName(QString());
    EXPECT_EQ(opened, 2) << "an equal alias changes nothing";
}

TEST(BDEDbs, AnAliasIsAProfileInTheRegistry)
{
    // Moves the registry into memory, so it has to come before the first key is written; otherwise
    // the aliases would land in the real profile of whoever runs the tests.
    Registry::useMemoryStore();
    TestDatabase db(Backend::SQLite);
    db.connect();
    const QString key = QStringLiteral("Software\\Brennovik\\BDE\\Aliases\\Pumps");
    // An alias is a key whose values serve as connection settings. DRIVER and PATH are enough to
    // open the file, with no folder or parameters set on the database itself.
    Registry::instance().writeString(
        RegistryRoot::CurrentUser, key, QStringLiteral("DRIVER"), QStringLiteral("STANDARD"));
    Registry::instance().writeString(RegistryRoot::CurrentUser, key, QStringLiteral("PATH"), db.fileName());
    // A key without values is listed too. It is created after Pumps and expected before it, so the
    // names must come back sorted and not in the order of creation.
    Registry::instance().createKey(
        RegistryRoot::CurrentUser, QStringLiteral("Software\\Brennovik\\BDE\\Aliases\\Archive"));
    EXPECT_EQ(TLinkedBDEDatabase::GetAliasNames(), (QStringList {"Archive", "Pumps"}));
    TLinkedBDEDatabase database(nullptr);
    database.SetAliasName(QStringLiteral("Pumps"));
    database.RequireConnection();
    EXPECT_TRUE(database.GetConnected());
    TLinkedBDEDatabase unknown(nullptr);
    // A closed database takes any alias without complaint and stays dbsDisconnected. The alias is
    // looked up when the database is opened, and the error appears only then.
    unknown.SetAliasName(QStringLiteral("Nowhere"));
    EXPECT_EQ(unknown.GetState(), dbsDisconnected);
    unknown.SetConnected(true);
    EXPECT_EQ(unknown.LastError(), QStringLiteral("Альяс 'Nowhere' не найден"));
}

// The application's list of documents, answering logins as the test says.
class LoginList final : public TDatabaseInterfaces
{
public:
    void Changed() override { }
    // Notes the question before answering, so a refused question is on record as well. Leaving
    // handled as it is passes the question on to the dialog.
    void Login(const QString& name, QString& user, QString& password, bool& handled) override
    {
        asked << QStringLiteral("list %1 %2").arg(name, user);
        if (answer) {
            password = QStringLiteral("secret");
            handled = true;
        }
    }
    QList<TDatabaseInterface*> GetInterfaces() override { return {}; }

    QStringList asked;
    bool answer = true;
};

TEST(BDEDbs, TheLoginAsksTheListFirstThenTheDialog)
{
    TestDatabase db(Backend::PostgreSQL);
    SKIP_WITHOUT_BACKEND(db);
    const auto dialog = TLinkedBDEDatabase::LoginDialog;
    // LoginDialog is static and shared by all databases, so the old one must come back even if an
    // exception leaves the test early. The guard does this when the scope ends.
    auto restore = qScopeGuard([&] { TLinkedBDEDatabase::LoginDialog = dialog; });
    LoginList list;
    // The database finds the list through its document, which is why it is made by AddDatabase and
    // not as a local object. The list is declared before the document and so outlives it.
    TDatabaseInterface document(&list);
    TLinkedBDEDatabase& database = static_cast<TLinkedBDEDatabase&>(*document.AddDatabase(TLinkedBDEDatabase::Class));
    database.Name = QStringLiteral("Абоненты");
    configure(database, db);
    database.SetLoginPrompt(true);
    // The list and the dialog write to the same strings, which makes the order of the two
    // questions visible.
    QStringList& asked = list.asked;
    TLinkedBDEDatabase::LoginDialog = [&](const QString& name, QString& user, QString& password) {
        asked << QStringLiteral("dialog %1 %2").arg(name, user);
        // The user name decides the outcome: "cancel" stands for a user who closes the dialog, any
        // other name gets the password.
        if (user == QStringLiteral("cancel")) {
            return false;
        }
        password = QStringLiteral("secret");
        return true;
    };
    database.RequireConnection();
    // The list set handled, so the dialog left no entry. The user name offered is the one from the
    // parameters.
    EXPECT_EQ(asked, (QStringList {QStringLiteral("list Абоненты tv")}));
    database.Disconnect();

    list.answer = false;
    database.RequireConnection();
    // The second opening asks the list again before the dialog, so an answer given earlier is not
    // remembered. mid(1) skips the entry of the first opening.
    EXPECT_EQ(asked.mid(1), (QStringList {QStringLiteral("list Абоненты tv"), QStringLiteral("dialog Абоненты tv")}));
    database.Disconnect();

    database.SetParamValue(QStringLiteral("USER NAME"), QStringLiteral("cancel"));
    // The list still leaves the question open and the dialog returns false, so the opening ends in
    // dbsError with a message instead of an exception.
    database.SetConnected(true);
    EXPECT_EQ(database.GetState(), dbsError);
    EXPECT_EQ(database.LastError(), QStringLiteral("Невозможно присоединиться к базе данных 'Абоненты'"));
    EXPECT_EQ(asked.back(), QStringLiteral("dialog Абоненты cancel"));
}

TEST(BDEDbs, WithoutAListTheLibrarysDialogAsks)
{
    TestDatabase db(Backend::SQLite);
    const auto file = db.connect(); // the file is there
    TLinkedBDEDatabase database(nullptr);
    database.Name = QStringLiteral("Насосы");
    database.SetDirectory(db.fileName());
    // The prompt is asked for by this flag even though a SQLite file needs no password, so the
    // library's own dialog can be tried without a server.
    database.SetLoginPrompt(true);
    QString shown;
    // SetConnected does not return while the dialog is open, so the answer is queued beforehand.
    // The timer fires inside the dialog's event loop, notes the name shown and presses Cancel.
    QTimer::singleShot(0, [&] {
        auto* form = qobject_cast<TDatabaseLoginForm*>(QApplication::activeModalWidget());
        ASSERT_NE(form, nullptr);
        shown = form->EditDatabase->text();
        form->ButtonCancel->click();
    });
    database.SetConnected(true);
    EXPECT_EQ(shown, QStringLiteral("Насосы"));
    EXPECT_EQ(database.GetState(), dbsError);
    EXPECT_EQ(database.LastError(), QStringLiteral("Невозможно присоединиться к базе данных 'Насосы'"));
}

TEST(BDEDbs, ParameterRowsSetTheirLineInPlaceAndTheWholeTextReopens)
{
    InitializeDbDefs();
    TestDatabase db(Backend::SQLite);
    const auto file = db.connect(); // the file is there
    TLinkedBDEDatabase database(nullptr);
    TRootProperties empty;
    database.FillProperties(empty);
    EXPECT_EQ(empty.Count(), 2) << "no parameters, no group Параметры";
    // Three lines become three rows of the group. The last has no equals sign, and must give a row
    // with a caption and an empty text.
    database.SetParamsText(QStringLiteral("PATH=") + db.fileName() + QStringLiteral(";USER NAME=op;NOVALUE"));
    database.RequireConnection();
    TRootProperties page;
    database.FillProperties(page);
    ASSERT_EQ(page.Count(), 3);
    EXPECT_EQ(page.GetProperty(2)->Caption, QStringLiteral("Параметры"));
    // Parameter rows share the code dprPart and differ by the index of their line: 0 for PATH, 1
    // for USER NAME, 2 for NOVALUE.
    auto* user = pageRowAs<TPropertyText>(page, dprPart, 1);
    ASSERT_TRUE(user);
    EXPECT_EQ(user->Caption, QStringLiteral("USER NAME"));
    EXPECT_EQ(pageRow(page, dprPart, 2)->Caption, QStringLiteral("NOVALUE"));
    EXPECT_EQ(pageRow(page, dprPart, 2)->GetText(), QString());
    user->Text = QStringLiteral("chief");
    // The row puts its new text behind the name of its own line, turning "USER NAME=op" into "USER
    // NAME=chief", and leaves the other lines alone.
    database.ApplyProperty(*user);
    EXPECT_EQ(database.Params().at(1), QStringLiteral("USER NAME=chief"));
    EXPECT_TRUE(database.GetConnected()) << "a line is set without closing";

    auto* all = pageRowAs<TPropertyText>(page, dprParamsText);
    ASSERT_TRUE(all);
    all->Text = QStringLiteral("PATH=") + db.fileName();
    // This row replaces the whole list at once, so the three lines shrink to the single PATH line.
    database.ApplyProperty(*all);
    EXPECT_EQ(database.Params(), QStringList {QStringLiteral("PATH=") + db.fileName()});
    EXPECT_TRUE(database.GetConnected()) << "closed and opened again";
    auto* folder = pageRow(page, dprDirectory);
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->Caption, QStringLiteral("Каталог локальной базы"));
}

TEST(BDEDbs, KeysAndTheOlderRecordRoundTrip)
{
    TLinkedBDEDatabase database(nullptr);
    database.Name = QStringLiteral("Local");
    database.SetDriverName(QStringLiteral("STANDARD"));
    database.SetDirectory(QStringLiteral("/data/pumps.db"));
    database.SetParamValue(QStringLiteral("USER NAME"), QStringLiteral("op"));
    // Gives the folder one child, so that Items has something to carry through the stream and the
    // class of the child can be checked after reading.
    database.RootFolder()->AddItem(TLinkedBDETable::Class);
    auto ps = written(database);
    // Fixes the names of the written keys as well as their order.
    EXPECT_EQ(itemNames(*ps), (QStringList {"Name", "Id", "Items", "Directory", "DriverName", "Params"}));
    TLinkedBDEDatabase read(nullptr);
    read.LoadFromPropertyStream(*ps);
    EXPECT_EQ(read.Directory(), QStringLiteral("/data/pumps.db"));
    EXPECT_EQ(read.Component().ConnectionName(), QStringLiteral("/data/pumps.db"));
    EXPECT_EQ(read.Params(), database.Params());
    EXPECT_EQ(read.RootFolder()->Count(), 1);
    EXPECT_EQ(read.RootFolder()->Items(0)->ClassName(), QStringLiteral("TLinkedBDETable"));
    // Reading restores the settings but opens nothing, which is why the path need not exist.
    EXPECT_EQ(read.GetState(), dbsDisconnected);

    TLinkedBDEDatabase legacy(nullptr);
    // The older record has no keys and is read by position: a version number, the common database
    // part, three strings, and a count of 2 with that many parameter lines after it. A value too
    // many or too few would shift everything behind it.
    EXPECT_TRUE(readLegacy(legacy,
        Record()
            .i32(1)
            .database("Old", true, false, 7)
            .str("")
            .str("/old.db")
            .str("STANDARD")
            .i32(2)
            .str("PATH=/old.db")
            .str("X=1")
            .bytes()));
    EXPECT_EQ(legacy.Name, QStringLiteral("Old"));
    EXPECT_TRUE(legacy.GetLoginPrompt());
    EXPECT_EQ(legacy.Id, 7);
    EXPECT_EQ(legacy.Params(), (QStringList {"PATH=/old.db", "X=1"}));
    TLinkedBDEDatabase newer(nullptr);
    // The record holds nothing but the number 2, so the refusal must come from the version alone,
    // before any further field is read.
    EXPECT_THROW(readLegacy(newer, Record().i32(2).bytes()), EVersionMismatch);
}

TEST(BDEDbs, ListsTablesAndProceduresOfTheConnection)
{
    TestDatabase db(Backend::SQLite);
    auto connection = db.connect();
    // The tables are made in the order b, a, so the expected a, b cannot come from the order of
    // creation.
    makeTable(*connection, QStringLiteral("b"), QStringLiteral("id INTEGER PRIMARY KEY"));
    makeTable(*connection, QStringLiteral("a"), QStringLiteral("id INTEGER PRIMARY KEY"));
    TLinkedBDEDatabase database(nullptr);
    database.SetDirectory(db.fileName());
    // The test never opens the database; asking for the names opens it.
    EXPECT_EQ(database.GetTableNames(false), (QStringList {"a", "b"}));
    EXPECT_TRUE(database.GetTableNames(true).contains(QStringLiteral("sqlite_master")));
    EXPECT_TRUE(database.GetStoredProcNames(false).isEmpty()) << "SQLite has none";
    TLinkedBDEDatabase nowhere(nullptr);
    nowhere.SetDirectory(db.fileName() + QStringLiteral(".x"));
    // When the file is missing the two lists behave differently: the tables come back empty, the
    // procedures throw. A caller has to be ready for both.
    EXPECT_TRUE(nowhere.GetTableNames(false).isEmpty());
    EXPECT_THROW(nowhere.GetStoredProcNames(false), ELinkedDatabaseError);
}

} // namespace

namespace {

// Describes the source at the moment of copying: closed, open, or open with live data sets on its
// tables.
struct CopyCase
{
    const char* name;
    bool open;
    bool withDataSet;
};

// GoogleTest finds this function by the type of its argument and prints the name of the case
// instead of the raw bytes of the struct.
void PrintTo(const CopyCase& row, std::ostream* os)
{
    *os << row.name;
}

class CopyOfADocument : public testing::TestWithParam<CopyCase>
{
};

// A database bound to a folder is copied beside the one it was copied from,
// whether that one is open or not, and both work at once.
TEST_P(CopyOfADocument, HoldsEveryDatabaseBoundToItsFolder)
{
    InitializeDbDefs();
    TestDatabase db(Backend::SQLite);
    auto connection = db.connect();
    makeTable(*connection, QStringLiteral("pumps"), QStringLiteral("id INTEGER PRIMARY KEY, name TEXT"));
    TDatabaseInterface document;
    // Declared after the document, so the data sets are destroyed before the tables that opened
    // them.
    std::vector<std::unique_ptr<TDataSet>> open;
    // Both databases use the same folder and therefore the same connection name, so the source and
    // the copy each hold a pair that would clash within a single session.
    for (const QString& name : {QStringLiteral("Насосы"), QStringLiteral("Насосы 2")}) {
        auto* database = static_cast<TLinkedBDEDatabase*>(document.AddDatabase(TLinkedBDEDatabase::Class));
        database->Name = name;
        database->SetDirectory(db.fileName());
        auto* table = static_cast<TLinkedBDETable*>(database->RootFolder()->AddItem(TLinkedBDETable::Class));
        table->TableName = QStringLiteral("pumps");
        if (GetParam().open) {
            database->RequireConnection();
        }
        if (GetParam().withDataSet) {
            open.emplace_back(table->OpenDataSet(nullptr));
            ASSERT_TRUE(open.back());
        }
    }
    // The copy is taken while the source may still be open and its data sets active.
    auto copy = TDatabaseInterface::CreateCopy(document);
    ASSERT_EQ(copy->DatabaseCount(), 2);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        auto* source = static_cast<TLinkedBDEDatabase*>(document.Databases(i));
        auto* copied = dynamic_cast<TLinkedBDEDatabase*>(copy->Databases(i));
        ASSERT_TRUE(copied);
        EXPECT_EQ(copied->Name, source->Name);
        EXPECT_EQ(copied->Directory(), db.fileName());
        EXPECT_EQ(copied->Component().ConnectionName(), db.fileName());
        copied->RequireConnection();
        EXPECT_EQ(copied->GetState(), dbsConnected);
        EXPECT_EQ(source->GetConnected(), GetParam().open || GetParam().withDataSet) << "the source is left alone";
        auto* table = static_cast<TLinkedDataset*>(copied->RootFolder()->Items(0));
        std::unique_ptr<TDataSet> dataSet(table->OpenDataSet(nullptr));
        EXPECT_TRUE(dataSet) << table->LastError().toStdString();
    }
    // Runs after the copies have connected and opened data sets of their own. In the cases
    // "Closed" and "Open" there is nothing in the list and the loop checks nothing.
    for (const auto& dataSet : open) {
        EXPECT_TRUE(dataSet->Active());
    }
}

INSTANTIATE_TEST_SUITE_P(BDEDbs, CopyOfADocument,
    testing::Values(
        CopyCase {"Closed", false, false}, CopyCase {"Open", true, false}, CopyCase {"OpenWithADataSet", true, true}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace

namespace {

class Import : public testing::Test
{
protected:
    void SetUp() override
    {
        m_connection = m_db.connect();
        m_database.SetDirectory(m_db.fileName());
        // Stands in for the selection dialog: it keeps what was offered and answers from the
        // members, so a test sets m_group, m_ticked and m_confirm before calling Import. Both
        // functions capture the fixture and must not be called once it is gone.
        SelectDatabaseItems = [this](const QList<TImportGroup>& groups, int& group, QStringList& ticked) {
            m_offered = groups;
            group = m_group;
            ticked = m_ticked;
            return m_confirm;
        };
        ShowException = [this](const QString& message) { m_shown << message; };
    }
    void TearDown() override { RestoreDefaultDbDialogs(); }

    // The file comes first among the members and so is destroyed last, after the connection and
    // the database that use it.
    TestDatabase m_db {Backend::SQLite};
    std::unique_ptr<TSqlConnection> m_connection;
    TLinkedBDEDatabase m_database {nullptr};
    QList<TImportGroup> m_offered;
    int m_group = 0;
    QStringList m_ticked;
    bool m_confirm = true;
    QStringList m_shown;
};

TEST_F(Import, TickedTablesBecomeDatasetsNamedWithoutTheirExtension)
{
    // The inner quotes belong to the SQL and allow a dot in the table's name, so that it looks
    // like a file with an extension.
    makeTable(*m_connection, QStringLiteral("\"pumps.db\""), QStringLiteral("id INTEGER PRIMARY KEY"));
    makeTable(*m_connection, QStringLiteral("valves"), QStringLiteral("id INTEGER PRIMARY KEY"));
    // The same name is ticked twice on purpose: each tick makes a dataset, and neither the
    // duplicate nor the equal Name is refused.
    m_ticked = {QStringLiteral("pumps.db"), QStringLiteral("pumps.db")};
    EXPECT_TRUE(m_database.Import(m_database.RootFolder()));
    ASSERT_EQ(m_offered.size(), 4);
    EXPECT_EQ(m_offered[0].caption, QStringLiteral("Таблицы"));
    EXPECT_EQ(m_offered[0].names, (QStringList {"pumps.db", "valves"}));
    EXPECT_EQ(m_offered[1].caption, QStringLiteral("Системные таблицы"));
    EXPECT_FALSE(m_offered[1].names.contains(QStringLiteral("valves")));
    EXPECT_EQ(m_offered[2].caption, QStringLiteral("Хранимые процедуры"));
    EXPECT_EQ(m_offered[3].caption, QStringLiteral("Системные процедуры"));
    ASSERT_EQ(m_database.RootFolder()->Count(), 2);
    for (int i = 0; i < 2; ++i) {
        auto* table = dynamic_cast<TLinkedBDETable*>(m_database.RootFolder()->Items(i));
        ASSERT_TRUE(table);
        // The extension goes and the first letter is raised, so "pumps.db" gives "Pumps", while
        // TableName keeps the full name needed to open the table.
        EXPECT_EQ(table->Name, QStringLiteral("Pumps")) << "the same name twice, without numbering";
        EXPECT_EQ(table->TableName, QStringLiteral("pumps.db"));
    }
    EXPECT_TRUE(m_shown.isEmpty());
    m_ticked = {QStringLiteral("valves")};
    EXPECT_TRUE(m_database.Import(m_database.RootFolder()));
    auto* valves = static_cast<TLinkedDataset*>(m_database.RootFolder()->Items(2));
    EXPECT_EQ(valves->Status(), dssConnected) << "opened once: " << valves->LastError().toStdString();
    EXPECT_EQ(valves->GetDataSetCount(), 0) << "and freed";
}

TEST_F(Import, ALocalTableLosesItsExtensionAndAProcedureItsOwnerBothMadePresentable)
{
    makeTable(*m_connection, QStringLiteral("\"orders.db\""), QStringLiteral("id INTEGER PRIMARY KEY, qty INTEGER"));
    m_ticked = {QStringLiteral("orders.db")};
    EXPECT_TRUE(m_database.Import(m_database.RootFolder()));
    ASSERT_EQ(m_offered.size(), 4);
    EXPECT_TRUE(m_offered[0].names.contains(QStringLiteral("orders.db"))) << "the table as the file lists it";
    // An SQLite file has no procedures: the name is ticked as a server lists an owner's one.
    m_group = 2;
    // The group decides the class of the new item: 0 gave a TLinkedBDETable, 2 gives a
    // TLinkedBDEStoredProc. It also decides which side of the dot is dropped: "orders.db" loses
    // its end and becomes "Orders", "dbo.calc" loses its beginning and becomes "Calc".
    m_ticked = {QStringLiteral("dbo.calc")};
    EXPECT_TRUE(m_database.Import(m_database.RootFolder()));
    ASSERT_EQ(m_database.RootFolder()->Count(), 2);
    auto* orders = dynamic_cast<TLinkedBDETable*>(m_database.RootFolder()->Items(0));
    ASSERT_TRUE(orders);
    EXPECT_EQ(orders->Name, QStringLiteral("Orders"));
    EXPECT_EQ(orders->TableName, QStringLiteral("orders.db"));
    EXPECT_EQ(orders->BrowserItems().Count(), 3)
        << "a separator and the two fields it opened with: " << orders->LastError().toStdString();
    auto* calc = dynamic_cast<TLinkedBDEStoredProc*>(m_database.RootFolder()->Items(1));
    ASSERT_TRUE(calc);
    EXPECT_EQ(calc->Name, QStringLiteral("Calc"));
    EXPECT_EQ(calc->ProcedureName(), QStringLiteral("dbo.calc"));
    // The file has no procedure dbo.calc, and still the item is made and no message is shown.
    EXPECT_TRUE(m_shown.isEmpty());
}

TEST_F(Import, NothingTickedOrCancelledMakesNothing)
{
    makeTable(*m_connection, QStringLiteral("valves"), QStringLiteral("id INTEGER PRIMARY KEY"));
    // Confirming with nothing ticked counts the same as cancelling with something ticked, which is
    // the second half of this test.
    EXPECT_FALSE(m_database.Import(m_database.RootFolder()));
    m_ticked = {QStringLiteral("valves")};
    m_confirm = false;
    EXPECT_FALSE(m_database.Import(m_database.RootFolder()));
    EXPECT_EQ(m_database.RootFolder()->Count(), 0);
}

// A database whose lists are all empty (an SQLite file always lists its own
// system table).
class EmptyDatabase : public TLinkedBDEDatabase
{
public:
    using TLinkedBDEDatabase::TLinkedBDEDatabase;
    QList<TImportGroup> ImportGroups() override { return {{QStringLiteral("Таблицы"), 427, {}}}; }
};

TEST_F(Import, AnEmptyDatabaseSaysSo)
{
    EmptyDatabase empty(nullptr);
    empty.SetDirectory(m_db.fileName() + QStringLiteral(".empty"));
    // One message and not two: the import stops at the failed opening and does not go on to say
    // that the lists are empty.
    EXPECT_FALSE(empty.Import(empty.RootFolder()));
    EXPECT_EQ(m_shown.size(), 1) << "the missing file";
    m_shown.clear();
    empty.SetDirectory(m_db.fileName());
    m_database.SetDirectory(QStringLiteral("/tmp/elsewhere.db"));
    EXPECT_FALSE(empty.Import(empty.RootFolder()));
    EXPECT_EQ(m_shown, (QStringList {QStringLiteral("В базе данных нет доступных элементов")}));
    EXPECT_TRUE(m_offered.isEmpty()) << "no dialog";
}

} // namespace
