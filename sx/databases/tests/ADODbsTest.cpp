/*
 * Tests the linked ADO and RDS databases and their datasets from the connection string inwards:
 * splitting and editing it, connecting through it, and storing it in property streams and legacy
 * records. Most tests build their string with one helper from a throwaway test database, assign it
 * to a database object and then read the outcome from its state and last error, since a failed
 * connection is reported there and not thrown. Datasets hang on a database's root folder or are
 * constructed on the database directly. The backend fixture repeats its test on SQLite and
 * PostgreSQL; tests that need a PostgreSQL server are skipped without one.
 */
#include "sx/databases/ADODbs.h"
#include "sx/databases/ADODatasets.h"

#include "DbFixture.h"
#include "KindsFixture.h"
#include "tests/main/PictureCompare.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTimer>

#include <gtest/gtest.h>

using namespace dbtest;
using namespace kinds;

namespace {

// Describes a test database the way a user would type it, so that a test reaches it through the
// string and not through the fixture's own connection. Neither form ends in a semicolon, so a
// caller can append ";Mode=Read" as one more part.
QString connectionStringOf(const TestDatabase& db)
{
    if (db.backend() == Backend::SQLite) {
        return QStringLiteral("Provider=SQLite;Data Source=%1").arg(db.fileName());
    }
    // The server is reached through its socket directory, which stands where a host name usually
    // would. The wrong-password test replaces the password part by its exact text, so a change of
    // spelling here must be made there too.
    return QStringLiteral(
        "Provider=PostgreSQL;Data Source=%1;Port=%2;Initial Catalog=postgres;User ID=tv;Password=secret")
        .arg(PgCluster::instance()->socketDir())
        .arg(PgCluster::Port);
}

TEST(ADODbs, ConnectionStringsSplitIntoParts)
{
    // Each case gives the parts expected in order. Blank text yields no parts at all, while an
    // empty stretch between two semicolons still counts as a part; a single final semicolon adds
    // none.
    const struct
    {
        const char* name;
        const char* text;
        QStringList parts; // name=value
    } cases[] = {
        {"ThreeParts", "Provider=SQLite;Data Source=a.db;Mode=Read",
            {"Provider=SQLite", "Data Source=a.db", "Mode=Read"}},
        {"FinalSemicolon", "Provider=SQLite;Data Source=a.db;Mode=Read;",
            {"Provider=SQLite", "Data Source=a.db", "Mode=Read"}},
        {"Blank", "   ", {}},
        {"EmptyMiddle", "a=1;;b=2", {"a=1", "=", "b=2"}},
        {"NoEquals", "Trusted", {"Trusted="}},
        {"EqualsInValue", "Password=a=b", {"Password=a=b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList parts;
        for (const TConnectionStringPart& part : ConnectionStringParts(QString::fromUtf8(c.text))) {
            // Joining with "=" regardless of content shows what is missing: a part with neither
            // name nor value appears as "=", and one without an equals sign as "Trusted=".
            parts << part.name + QLatin1Char('=') + part.value;
        }
        EXPECT_EQ(parts, c.parts);
    }
    // The index is zero-based and the new value is taken whole, so an "=" inside it is kept. The
    // other parts and the final semicolon stay as they were.
    EXPECT_EQ(
        ReplaceConnectionStringPart(QStringLiteral("a=1;b=2;c=3;"), 0, QStringLiteral("a"), QStringLiteral("x=y")),
        QStringLiteral("a=x=y;b=2;c=3;"));
}

// Gives each backend's run a fresh database holding a table of 30 pumps. googletest builds a new
// fixture object for every test, so rows changed by one test do not reach another.
class ADOBackends : public testing::TestWithParam<Backend>
{
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp and keeps the test body from running, so the code below
        // may count on a usable database.
        if (!m_db.available()) {
            GTEST_SKIP() << "PostgreSQL: " << PgCluster::failure().toStdString();
        }
        auto connection = m_db.connect();
        makeTable(
            *connection, QStringLiteral("pumps"), QStringLiteral("id INTEGER PRIMARY KEY, name TEXT, qty INTEGER"));
        fillNumbers(*connection, QStringLiteral("pumps"), 30);
    }
    TestDatabase m_db {GetParam()};
};

TEST_P(ADOBackends, TablesAndQueriesOpenThroughTheConnectionString)
{
    TLinkedADODatabase database(nullptr);
    database.SetConnectionString(connectionStringOf(m_db));
    // Assigning the string has already connected; there is no separate call to open. The assertion
    // stops the test here because everything below reads through this connection.
    ASSERT_EQ(database.GetState(), dbsConnected) << database.LastError().toStdString();

    // The cast relies on AddItem creating the class it is given, so the class argument and the
    // target type must be changed together.
    auto* table = static_cast<TLinkedADOTable*>(database.RootFolder()->AddItem(TLinkedADOTable::Class));
    table->TableName = QStringLiteral("pumps");
    // The limit is well under the 30 rows of the table, so a count of 5 shows that it reached the
    // data set.
    table->MaxRecords = 5;
    // The caller owns the data set that is returned. Being declared after the database, the
    // pointer is destroyed before it, while the connection still exists.
    std::unique_ptr<TDataSet> rows(table->OpenDataSet(nullptr));
    ASSERT_TRUE(rows) << table->LastError().toStdString();
    EXPECT_EQ(rows->RecordCount(), 5);

    auto* query = static_cast<TLinkedADOQuery*>(database.RootFolder()->AddItem(TLinkedADOQuery::Class));
    // Setting the text creates the parameter list from its ":name" marks, so the value has to be
    // assigned afterwards and before the data set is opened.
    query->SetSQL(QStringLiteral("SELECT name FROM pumps WHERE qty = :qty ORDER BY id"));
    ASSERT_EQ(query->Params().Count(), 1);
    EXPECT_EQ(query->Params().Params().Items(0).ParamType, ptInput);
    query->Params().Params().Items(0).Value = 7;
    std::unique_ptr<TDataSet> selected(query->OpenDataSet(nullptr));
    ASSERT_TRUE(selected) << query->LastError().toStdString();
    // Three of the 30 rows have qty 7; ordering by id makes the first of them, N7, predictable on
    // both backends.
    EXPECT_EQ(selected->RecordCount(), 3);
    EXPECT_EQ(selected->Fields(0)->AsString(), QStringLiteral("N7"));

    auto* command = static_cast<TLinkedADODataset*>(database.RootFolder()->AddItem(TLinkedADODataset::Class));
    // With command type 2 the text is a bare table name and not a statement.
    command->CommandType = 2;
    command->CommandText = QStringLiteral("pumps");
    command->LockType = 1;
    std::unique_ptr<TDataSet> byCommand(command->OpenDataSet(nullptr));
    ASSERT_TRUE(byCommand);
    EXPECT_FALSE(byCommand->CanModify()) << "lock type 1 reads only";
}

// The generator turns the backend into the test's suffix. googletest requires such names to be
// unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Backends, ADOBackends, testing::Values(Backend::SQLite, Backend::PostgreSQL),
    [](const auto& row) { return std::string(backendName(row.param)); });

TEST(ADODbs, EverySettingClosesAndReopensAndFailuresAreTheState)
{
    TestDatabase db(Backend::SQLite);
    // Connecting once creates the file; opening a SQLite file that does not exist is an error
    // here, as the ".missing" step shows.
    db.connect();
    TLinkedADODatabase database(nullptr);
    int opened = 0;
    int closed = 0;
    QObject::connect(database.Connection(), &TCustomConnection::AfterConnect, [&] { ++opened; });
    QObject::connect(database.Connection(), &TCustomConnection::AfterDisconnect, [&] { ++closed; });
    const QString text = connectionStringOf(db);
    database.SetConnectionString(text);
    database.SetConnectionString(text);
    // The first assignment opens (1 opened, 0 closed). The second, with the same text, closes and
    // opens again (2 opened, 1 closed), so equal strings are not short-cut.
    EXPECT_EQ(opened, 2);
    EXPECT_EQ(closed, 1);

    // Part 1 is the second one, Data Source. Changing it reopens at once, and the failed attempt
    // leaves the new string in place with the error as the state.
    database.ApplyConnectionPart(1, QStringLiteral("Data Source"), db.fileName() + QStringLiteral(".missing"));
    EXPECT_EQ(database.ConnectionString(), QStringLiteral("Provider=SQLite;Data Source=%1.missing").arg(db.fileName()));
    EXPECT_EQ(database.GetState(), dbsError);
    // The status text is the last error behind a fixed prefix.
    EXPECT_EQ(database.GetStatusText(),
        QStringLiteral("Ошибка подключения: Файл базы данных '%1.missing' не найден").arg(db.fileName()));

    database.SetConnectionString(QString());
    EXPECT_EQ(database.LastError(), QStringLiteral("Строка подключения не задана"));
    // An unknown provider is refused by name, again through the last error and without an
    // exception.
    database.SetConnectionString(QStringLiteral("Provider=SQLOLEDB;Data Source=x"));
    EXPECT_EQ(database.LastError(), QStringLiteral("Поставщик 'SQLOLEDB' не найден"));
}

TEST(ADODbs, AWrongPasswordGivesTheServersText)
{
    TestDatabase db(Backend::PostgreSQL);
    SKIP_WITHOUT_BACKEND(db);
    TLinkedADODatabase database(nullptr);
    // The replacement must match the helper's text exactly; otherwise the right password would be
    // sent and the connection would succeed.
    database.SetConnectionString(
        connectionStringOf(db).replace(QStringLiteral("Password=secret"), QStringLiteral("Password=nope")));
    EXPECT_EQ(database.GetState(), dbsError);
    // The prefix is the program's own wording and the rest comes from the server, so the two are
    // checked apart. The second check expects the server to answer in English.
    EXPECT_TRUE(database.LastError().startsWith(QStringLiteral("Не удалось подключиться к базе данных: ")));
    EXPECT_TRUE(database.LastError().contains(QStringLiteral("password authentication failed")))
        << database.LastError().toStdString();
}

TEST(ADODbs, ReadingADocumentConnectsOnFirstUseOnly)
{
    TestDatabase db(Backend::SQLite);
    db.connect();
    TLinkedADODatabase stored(nullptr);
    stored.SetConnectionString(connectionStringOf(db));
    auto ps = written(stored);
    TLinkedADODatabase read(nullptr);
    int opened = 0;
    // Connected before loading, so that an opening during the load would be counted.
    QObject::connect(read.Connection(), &TCustomConnection::AfterConnect, [&] { ++opened; });
    read.LoadFromPropertyStream(*ps);
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(read.ConnectionString(), connectionStringOf(db));
    // The loaded string is put to use here: the count goes from 0 to 1 on the first demand for a
    // connection.
    read.RequireConnection();
    EXPECT_EQ(opened, 1);

    // The record's calls follow the order of the old binary layout, with the connection string
    // after the common database fields. Loading it does not connect either.
    TLinkedADODatabase legacy(nullptr);
    EXPECT_TRUE(readLegacy(
        legacy, Record().i32(1).database("Old", false, false, 2).str("Provider=SQLite;Data Source=x").bytes()));
    EXPECT_EQ(legacy.ConnectionString(), QStringLiteral("Provider=SQLite;Data Source=x"));
    EXPECT_EQ(legacy.GetState(), dbsDisconnected);
}

TEST(ADODbs, RDSKeepsItsSettingsAndCannotConnect)
{
    TLinkedRDSDatabase rds(nullptr);
    rds.SetComputerName(QStringLiteral("pc"));
    rds.SetServerName(QStringLiteral("RDSServer.DataFactory"));
    // Disconnecting first separates the attempt made by the next setter from those of the setters
    // above.
    rds.Disconnect();
    rds.SetInternetTimeout(0);
    EXPECT_EQ(rds.GetState(), dbsError) << "the same value still reopens";
    EXPECT_EQ(rds.LastError(),
        QStringLiteral("Не удалось подключиться к серверу приложений 'RDSServer.DataFactory': соединения RDS на этой "
                       "платформе не поддерживаются"));
    rds.SetInternetTimeout(30);
    auto ps = written(rds);
    // Pins the names and order of the stored items, which documents already saved depend on.
    EXPECT_EQ(itemNames(*ps), (QStringList {"Name", "Id", "Items", "ComputerName", "ServerName", "InternetTimeout"}));
    TLinkedRDSDatabase read(nullptr);
    read.LoadFromPropertyStream(*ps);
    EXPECT_EQ(read.InternetTimeout(), 30);
    // Disconnected, not failed: loading the settings makes no attempt to connect, though one would
    // be bound to fail.
    EXPECT_EQ(read.GetState(), dbsDisconnected);
    TLinkedRDSDatabase legacy(nullptr);
    // The computer name, the server name and the timeout follow the common fields in this order,
    // so "c" and 15 must land in their own settings.
    EXPECT_TRUE(readLegacy(legacy, Record().i32(1).database("R", false, false, 1).str("c").str("s").i32(15).bytes()));
    EXPECT_EQ(legacy.InternetTimeout(), 15);
    EXPECT_EQ(legacy.ComputerName(), QStringLiteral("c"));
}

TEST(ADODatasets, CacheSizeIsAtLeastOneAndKeysFollowTheLayout)
{
    TLinkedADODatabase database(nullptr);
    auto* dataset = static_cast<TLinkedADODataset*>(database.RootFolder()->AddItem(TLinkedADODataset::Class));
    // Values below one are raised to one, for zero and negative numbers alike.
    dataset->SetCacheSize(0);
    EXPECT_EQ(dataset->CacheSize(), 1);
    dataset->SetCacheSize(-5);
    EXPECT_EQ(dataset->CacheSize(), 1);
    dataset->CommandText = QStringLiteral("pumps");
    dataset->CommandType = 2;
    dataset->MaxRecords = 10;
    auto ps = written(*dataset);
    // CacheSize is written even at 1, while settings this test leaves alone, such as LockType and
    // CommandTimeout, do not appear.
    EXPECT_EQ(itemNames(*ps),
        (QStringList {"Name", "ID", "BrowserSize", "CacheSize", "MaxRecords", "CommandText", "CommandType"}));
    ps->Reset();
    TLinkedADODataset read(&database, nullptr);
    read.LoadFromPropertyStream(*ps);
    EXPECT_EQ(read.CommandType, 2);
    EXPECT_EQ(read.MaxRecords, 10);

    auto empty = CreateMemoryPropertyStream(QString(), &PropertyStreamXMLClass());
    empty->Reset();
    TLinkedADOTable table(&database, nullptr);
    // Starting from 50 shows that loading overwrites the old value when the item is missing, and
    // does not just leave it.
    table.SetCacheSize(50);
    table.LoadFromPropertyStream(*empty);
    EXPECT_EQ(table.CacheSize(), 1) << "a missing CacheSize reads 1";

    TLinkedADODataset legacy(&database, nullptr);
    // The record ends with the parameter list's version and nothing after it.
    EXPECT_TRUE(readLegacy(legacy,
        Record()
            .i32(1)
            .i32(1)
            .dataset("L", 2, false, "", 1)
            .i32(0)
            .byte(1)
            .i32(3)
            .i32(100)
            .str("cmd")
            .i32(30)
            .i32(1)
            .i32(1)
            .bytes()));
    EXPECT_EQ(legacy.CacheSize(), 1);
    EXPECT_TRUE(legacy.ClientCursor);
    // The numbers 3, 100 and 30 of the record come back in their own fields; a reader that slipped
    // by one field would mix them up.
    EXPECT_EQ(legacy.LockType, 3);
    EXPECT_EQ(legacy.MaxRecords, 100);
    EXPECT_EQ(legacy.CommandTimeout, 30);
}

TEST(ADODatasets, ProcedureNamesDropTheNumberAndIgnoreCase)
{
    TLinkedADODatabase database(nullptr);
    TLinkedADOStoredProc proc(&database, nullptr);
    // The name is cut at the semicolon, so "GetPumps;1" is kept as "GetPumps".
    proc.SetProcedureName(QStringLiteral("GetPumps;1"));
    EXPECT_EQ(proc.ProcedureName(), QStringLiteral("GetPumps"));
    // A parameter added by hand serves as a marker: it survives as long as the name counts as the
    // same.
    proc.Params().Params().CreateParam(ftInteger, QStringLiteral("a"), ptInput);
    proc.SetProcedureName(QStringLiteral("GETPUMPS"));
    // The first spelling stays, because a name differing in case alone is not taken as a change.
    EXPECT_EQ(proc.ProcedureName(), QStringLiteral("GetPumps"));
    EXPECT_EQ(proc.Params().Count(), 1) << "a change of case keeps the list";
    // With nothing before the semicolon there is no name to cut down to, so the text stays whole.
    // It is a different name, and the parameter list is emptied.
    proc.SetProcedureName(QStringLiteral(";x"));
    EXPECT_EQ(proc.ProcedureName(), QStringLiteral(";x"));
    EXPECT_EQ(proc.Params().Count(), 0);
}

TEST(ADODatasets, AnRDSDatasetFailsThroughItsDatabase)
{
    TLinkedRDSDatabase rds(nullptr);
    auto* dataset = static_cast<TLinkedADODataset*>(rds.RootFolder()->AddItem(TLinkedADODataset::Class));
    // No data set is returned, and the status blames the database and not the dataset's own
    // settings.
    EXPECT_EQ(dataset->OpenDataSet(nullptr), nullptr);
    EXPECT_EQ(dataset->Status(), dssDatabaseError);
}

TEST(ADODbs, APartRowReplacesItsPartAndTheDialogReassignsTheString)
{
    InitializeDbDefs();
    TestDatabase db(Backend::SQLite);
    const auto file = db.connect(); // the file is there
    const auto dialog = TLinkedADODatabase::DataLinkDialog;
    // The dialog hook is static and shared by every test in the process. The guard restores it
    // even when a failed assertion leaves the test early.
    auto restore = qScopeGuard([&] { TLinkedADODatabase::DataLinkDialog = dialog; });
    TLinkedADODatabase database(nullptr);
    database.SetConnectionString(connectionStringOf(db) + QStringLiteral(";Mode=Read"));
    ASSERT_TRUE(database.GetConnected());
    TRootProperties page;
    database.FillProperties(page);
    // The part rows share one identifier and are told apart by a zero-based index that follows the
    // string: 1 is Data Source, 2 is Mode.
    auto* source = pageRowAs<TPropertyText>(page, dprPart, 1);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->Caption, QStringLiteral("Data Source"));
    EXPECT_EQ(pageRow(page, dprPart, 2)->Caption, QStringLiteral("Mode"));
    EXPECT_EQ(pageRow(page, dprConnectionString)->GetActionCount(), 1) << "the button Изменить...";
    // The path holds an "=" on purpose: the row's whole text must become the value without being
    // split again.
    source->Text = QStringLiteral("/nowhere/a=b.db");
    database.ApplyProperty(*source);
    EXPECT_EQ(database.ConnectionString(), QStringLiteral("Provider=SQLite;Data Source=/nowhere/a=b.db;Mode=Read"));
    EXPECT_EQ(database.GetState(), dbsError) << "reopened on the new file, which is not there";

    database.SetConnectionString(connectionStringOf(db));
    // Closed beforehand, so that being connected at the end can come from the dialog's result
    // alone.
    database.Disconnect();
    QStringList shown;
    // Stands in for the modal dialog, which would otherwise block the test, and records the text
    // it was given.
    TLinkedADODatabase::DataLinkDialog = [&](QWidget*, const QString& text) {
        shown << text;
        return text; // cancelled
    };
    database.EditConnectionString();
    EXPECT_EQ(shown, QStringList {connectionStringOf(db)});
    EXPECT_EQ(database.ConnectionString(), connectionStringOf(db));
    EXPECT_TRUE(database.GetConnected()) << "the same string still reopens";
}

TEST(ADODbs, TheDataLinkDialogEditsTheKnownPartsAndKeepsTheOthers)
{
    TDataLinkForm form;
    // Server, Database and UID are other spellings of Data Source, Initial Catalog and User ID;
    // the form must fill the same fields from them.
    form.SetConnectionString(QStringLiteral("Provider=PostgreSQL;Server=heatdb;Database=heat;UID=op;Mode=Read;"));
    EXPECT_EQ(form.ComboProvider->currentText(), QStringLiteral("PostgreSQL"));
    EXPECT_EQ(form.EditDataSource->text(), QStringLiteral("heatdb"));
    EXPECT_EQ(form.EditCatalog->text(), QStringLiteral("heat"));
    EXPECT_EQ(form.EditUserName->text(), QStringLiteral("op"));
    form.EditPort->setText(QStringLiteral("5433"));
    form.EditPassword->setText(QStringLiteral("pw"));
    form.EditCatalog->setText(QStringLiteral("network"));
    // Parts already present are changed in place under their own spelling, the unknown Mode is
    // kept, and Port and Password, which were absent, are added at the end. The final semicolon is
    // not kept.
    EXPECT_EQ(form.ConnectionString(),
        QStringLiteral("Provider=PostgreSQL;Server=heatdb;Database=network;UID=op;Mode=Read;Port=5433;Password=pw"));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Параметры соединения"));
    EXPECT_TRUE(form.grab().save(outputPath(QStringLiteral("DataLinkForm.png"))));

    // PromptDataSource does not return until its dialog closes, so the click is queued beforehand
    // and runs inside the dialog's own event loop.
    QTimer::singleShot(0, [] {
        auto* shown = qobject_cast<TDataLinkForm*>(QApplication::activeModalWidget());
        ASSERT_NE(shown, nullptr);
        shown->EditDataSource->setText(QStringLiteral("/srv/heat.db"));
        shown->ButtonOK->click();
    });
    // A Provider part is included although the test typed nothing but the path.
    EXPECT_EQ(PromptDataSource(nullptr, QString()), QStringLiteral("Provider=SQLite;Data Source=/srv/heat.db"));
    QTimer::singleShot(0, [] {
        auto* shown = qobject_cast<TDataLinkForm*>(QApplication::activeModalWidget());
        ASSERT_NE(shown, nullptr);
        shown->EditDataSource->setText(QStringLiteral("/srv/other.db"));
        shown->ButtonCancel->click();
    });
    // Cancelling returns the text passed in unchanged: the typed path is dropped and no Provider
    // is added.
    EXPECT_EQ(PromptDataSource(nullptr, QStringLiteral("Data Source=a")), QStringLiteral("Data Source=a"));
}

} // namespace
