// The protocol's operations that reach the user (the check buttons, the
// import of query files, the field names) and the common pages, on a real
// SQLite file through the desktop-engine kind.

#include "sx/databases/DbDefs.h"

#include "sx/base/NameDicts.h"
#include "sx/databases/ADODatasets.h"
#include "sx/databases/ADODbs.h"
#include "sx/databases/BDEDatasets.h"
#include "sx/databases/BDEDbs.h"
#include "sx/databases/DbKinds.h"
#include "sx/editors/PrpTrees.h"
#include "sx/figures/Deposits.h"

#include "DbFixture.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace dbtest;

namespace {

// Each test gets its own SQLite file holding one table, and a document with one database pointed
// at that file. The dialog hooks are replaced by lambdas: what would be shown to the user gathers
// in m_shown, and the file choice is answered from m_files and m_confirm, so a test sets those
// members before it calls the operation.
class DbProtocol : public testing::Test
{
protected:
    void SetUp() override
    {
        // Runs before every test, so it is repeated within one process and must stand that.
        InitializeDbDefs();
        // A fatal failure here makes gtest skip the test body, though TearDown still runs.
        ASSERT_TRUE(m_dir.isValid());
        m_connection = m_db.connect();
        makeTable(*m_connection, QStringLiteral("pumps"),
            QStringLiteral("id INTEGER PRIMARY KEY, name TEXT, Power REAL, power_kw REAL"));
        m_database = static_cast<TLinkedBDEDatabase*>(m_document.AddDatabase(TLinkedBDEDatabase::Class));
        m_database->SetDirectory(m_db.fileName());
        // The prefix keeps plain messages and errors apart in one list, so a test can check both
        // the kind and the order of what was shown.
        ShowMessage = [this](const QString& text) { m_shown << QStringLiteral("message: ") + text; };
        ShowException = [this](const QString& text) { m_shown << QStringLiteral("error: ") + text; };
        // The files are handed over even when the answer is a refusal. A cancelled import must
        // therefore obey the returned value, as the list alone looks like a valid choice.
        SelectQueryFiles = [this](QStringList& files) {
            files = m_files;
            return m_confirm;
        };
    }
    // The lambdas hold a pointer to this fixture, which gtest destroys after each test, so they
    // must be replaced before then.
    void TearDown() override { RestoreDefaultDbDialogs(); }

    // The file is opened without Qt's text mode, so line ends and non-UTF-8 bytes reach the disk
    // exactly as given. The local QFile closes on return, which flushes the data before the code
    // under test reads it.
    QString writeFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    // The table name is not checked against the database, which lets a test ask for a table that
    // does not exist.
    TLinkedBDETable* table(const QString& tableName)
    {
        auto* table = static_cast<TLinkedBDETable*>(m_database->RootFolder()->AddItem(TLinkedBDETable::Class));
        table->TableName = tableName;
        return table;
    }

    // Members are destroyed in reverse order, so the document with its databases goes before the
    // connection, the database file and the temporary directory. Keep that order when adding
    // members.
    QTemporaryDir m_dir;
    TestDatabase m_db {Backend::SQLite};
    std::unique_ptr<TSqlConnection> m_connection;
    TDatabaseInterface m_document;
    TLinkedBDEDatabase* m_database = nullptr;
    QStringList m_shown;
    QStringList m_files;
    bool m_confirm = true;
};

TEST_F(DbProtocol, QueryFilesBecomeQueriesAndUnreadableOnesAreNamed)
{
    // Windows-1251 bytes for "насосы", lines ending in CR LF and in LF, none after the last.
    const QByteArray cyrillic("\xED\xE0\xF1\xEE\xF1\xFB");
    // The three files cover mixed line ends with Cyrillic text, a path that was never written, and
    // a text that ends in a line feed.
    m_files
        = {writeFile(QStringLiteral("Все насосы.sql"), "SELECT * FROM pumps\r\n-- " + cyrillic + "\nWHERE id > :lo"),
            m_dir.filePath(QStringLiteral("missing.sql")),
            writeFile(QStringLiteral("count.sql"), "SELECT count(*) AS n FROM pumps\n")};
    // One bad file does not fail the import: the call still returns true. The missing file leaves
    // no item behind, so three paths give two items and the third path lands at index 1.
    ASSERT_TRUE(m_database->ImportQueryFiles(m_database->RootFolder()));
    ASSERT_EQ(m_database->RootFolder()->Count(), 2);
    auto* first = dynamic_cast<TLinkedBDEQuery*>(m_database->RootFolder()->Items(0));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Name, QStringLiteral("Все насосы"));
    // The bytes are decoded as Windows-1251 and the lone LF becomes CR LF, while no line end is
    // added after the last line.
    EXPECT_EQ(first->SQL(), QStringLiteral("SELECT * FROM pumps\r\n-- насосы\r\nWHERE id > :lo"));
    ASSERT_EQ(first->Params().Count(), 1) << "the text's parameters were made";
    EXPECT_EQ(first->Params().Params().Items(0).Name, QStringLiteral("lo"));
    auto* second = static_cast<TLinkedDataset*>(m_database->RootFolder()->Items(1));
    EXPECT_EQ(second->Name, MakeDisplayName(m_files[2])) << "the display name, as files are shown";
    // The line feed that ended the file is gone from the SQL.
    EXPECT_EQ(second->SQL(), QStringLiteral("SELECT count(*) AS n FROM pumps"));
    EXPECT_EQ(second->Status(), dssConnected) << "opened once and freed";
    EXPECT_EQ(second->GetDataSetCount(), 0);
    // Comparing the whole list also proves that the two good files raised no message and that the
    // failure is reported once, by full path.
    EXPECT_EQ(m_shown,
        QStringList {QStringLiteral("error: Следующие файлы запросов не загружены:\r\r\n")
            + m_dir.filePath(QStringLiteral("missing.sql"))});
}

TEST_F(DbProtocol, CancellingOrAKindWithoutAQueryImportsNothing)
{
    // The file exists and can be read, so a refusal below cannot be blamed on it.
    m_files = {writeFile(QStringLiteral("a.sql"), "SELECT 1")};
    m_confirm = false;
    EXPECT_FALSE(m_database->ImportQueryFiles(m_database->RootFolder()));
    // With the dialog confirming again, the refusals in the loop can only come from the database
    // kind.
    m_confirm = true;
    // RDS names the ADO query, which cannot bind to it; the remote kinds name none.
    for (const TLinkedDatabaseClass* cls : {&TLinkedRDSDatabase::Class, &TLinkedDCOMDatabase::Class}) {
        TLinkedDatabase* other = m_document.AddDatabase(*cls);
        EXPECT_FALSE(other->ImportQueryFiles(other->RootFolder())) << cls->className;
        EXPECT_EQ(other->RootFolder()->Count(), 0);
    }
    EXPECT_EQ(m_database->RootFolder()->Count(), 0);
    // Neither cancelling nor an unsuitable kind reports anything to the user.
    EXPECT_TRUE(m_shown.isEmpty());
}

TEST_F(DbProtocol, TheCheckButtonsSayWhetherTheyConnected)
{
    m_database->TestConnection();
    EXPECT_FALSE(m_database->GetConnected()) << "opened and closed again";
    TLinkedDataset* good = table(QStringLiteral("pumps"));
    good->TestOpen();
    EXPECT_EQ(good->GetDataSetCount(), 0);
    TLinkedDataset* bad = table(QStringLiteral("no_such_table"));
    bad->TestOpen();
    // Three checks give exactly one text each, in call order: the database, the good table, the
    // bad table.
    ASSERT_EQ(m_shown.size(), 3);
    EXPECT_EQ(m_shown[0], QStringLiteral("message: Подключение успешно выполнено"));
    EXPECT_EQ(m_shown[1], QStringLiteral("message: Подключение успешно выполнено"));
    EXPECT_TRUE(m_shown[2].startsWith(QStringLiteral("error: Ошибка подключения: "))) << m_shown[2].toStdString();

    m_shown.clear();
    // SQLite can create a missing file but not a missing directory, so this path is sure to fail
    // on opening.
    m_database->SetDirectory(m_dir.filePath(QStringLiteral("nowhere/x.db")));
    m_database->TestConnection();
    good->TestOpen();
    ASSERT_EQ(m_shown.size(), 2);
    EXPECT_TRUE(m_shown[0].startsWith(QStringLiteral("error: Ошибка подключения: "))) << m_shown[0].toStdString();
    // The same table that opened before now fails because of its database, and the prefix differs
    // from the one for a data set that fails by itself.
    EXPECT_TRUE(m_shown[1].startsWith(QStringLiteral("error: Ошибка подключения БД: "))) << m_shown[1].toStdString();
}

TEST_F(DbProtocol, FieldNamesAreSortedAndTheDataSetIsFreed)
{
    TLinkedDataset* query = static_cast<TLinkedDataset*>(m_database->RootFolder()->AddItem(TLinkedBDEQuery::Class));
    query->SetSQL(QStringLiteral("SELECT name, id, power_kw, Power FROM pumps"));
    // The leftover entry shows that the list is replaced, not appended to.
    QStringList names {QStringLiteral("stale")};
    ASSERT_TRUE(query->GetFieldNames(names));
    // The order ignores case: a plain character comparison would put "Power" first, since capitals
    // sort before small letters. "Power" precedes "power_kw" because it is the shorter of two
    // texts that otherwise match.
    EXPECT_EQ(names, (QStringList {"id", "name", "Power", "power_kw"}));
    EXPECT_EQ(query->GetDataSetCount(), 0);
    query->SetSQL(QStringLiteral("SELECT * FROM nothing_here"));
    EXPECT_FALSE(query->GetFieldNames(names));
    // A failed call empties the list, so the four names from the earlier success do not survive as
    // if they belonged to the new query.
    EXPECT_TRUE(names.isEmpty());
}

TEST_F(DbProtocol, OpenDataSetsAreCountedUntilDestroyed)
{
    TLinkedDataset* pumps = table(QStringLiteral("pumps"));
    // One data set is opened with an owner and the other without, held by a smart pointer; both
    // must be counted alike.
    QObject owner;
    TDataSet* a = pumps->OpenDataSet(&owner);
    std::unique_ptr<TDataSet> b(pumps->OpenDataSet(nullptr));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(pumps->GetDataSetCount(), 2);
    EXPECT_EQ(m_database->GetDataSetUseCount(), 2);
    // The index follows the order of opening, so the second one opened is at 1.
    EXPECT_EQ(pumps->GetDataSet(1), b.get());
    // Closing does not take a data set off the list, which is why OpenDataSets can find this one
    // and open it again. Only destruction lowers the count: 2, then 1 after b, then 0 after a.
    a->Close();
    pumps->OpenDataSets();
    EXPECT_TRUE(a->Active()) << "opened again";
    b.reset();
    EXPECT_EQ(pumps->GetDataSetCount(), 1);
    delete a;
    EXPECT_EQ(m_database->GetDataSetUseCount(), 0);
    EXPECT_THROW(pumps->GetDataSet(0), EListError);
}

// ---------------------------------------------------------------------------
// The common pages

QStringList captions(const TProperties& rows)
{
    QStringList list;
    for (int i = 0; i < rows.Count(); ++i) {
        list << rows.GetProperty(i)->Caption;
    }
    return list;
}

// Finds a row by its identifier, not by its caption or position. The result is null when the page
// lacks the row, so dereference it only where the row is known to be present.
TProperty* row(const TProperties& rows, TDbPropertyRow which, int index = 0)
{
    const int at = rows.IndexOfIds(DbPropertyId(which), index, 0, 0, nullptr, false);
    return at < 0 ? nullptr : rows.GetProperty(at);
}

TEST_F(DbProtocol, TheDatabasePageAppliesNameLoginAndKeepConnection)
{
    TRootProperties page;
    // The qualified call bypasses virtual dispatch, so only the common rows are filled and rows
    // added by the concrete kind cannot disturb the exact comparison below.
    m_database->TLinkedDatabase::FillProperties(page);
    ASSERT_EQ(captions(page), QStringList {QStringLiteral("Общие")});
    // The top level holds the pages; the rows themselves are one level down.
    const TProperties& rows = *page.GetProperty(0)->GetSubProperties();
    EXPECT_EQ(captions(rows),
        (QStringList {
            "Название", "Диалог входа", "Удерживать соединение", "Число подключений", "Подключена", "Статус"}));
    EXPECT_EQ(page.GetProperty(0)->Id1(), DbDefsFirstPropertyId()) << "the block starts with the page's rows";
    EXPECT_TRUE(row(rows, dprStatus)->IsReadOnly());
    EXPECT_EQ(row(rows, dprStatus)->GetActionCount(), 1);
    EXPECT_EQ(row(rows, dprStatus)->GetText(), QStringLiteral("Отключена"));

    // Setting up the database may have marked the document, so the mark is cleared to tie the
    // final check to the changes applied here.
    m_document.SetModified(false);
    // Editing takes two steps: the value is put into the row, then ApplyProperty carries it from
    // the row to the database.
    static_cast<TPropertyText*>(row(rows, dprName))->Text = QStringLiteral("Насосная");
    m_database->ApplyProperty(*row(rows, dprName));
    static_cast<TPropertyBoolean*>(row(rows, dprLoginPrompt))->SetChecked(true);
    m_database->ApplyProperty(*row(rows, dprLoginPrompt));
    static_cast<TPropertyBoolean*>(row(rows, dprKeepConnection))->SetChecked(true);
    m_database->ApplyProperty(*row(rows, dprKeepConnection));
    EXPECT_EQ(m_database->Name, QStringLiteral("Насосная"));
    EXPECT_TRUE(m_database->GetLoginPrompt());
    EXPECT_TRUE(m_database->KeepConnection);
    EXPECT_TRUE(m_document.GetModified()) << "renaming a database marks its document";
}

TEST_F(DbProtocol, TheDatasetPageOffersTheFilterRowsItsKindSupports)
{
    struct Case
    {
        const TLinkedItemClass* cls;
        QStringList rows;
    };
    const QStringList common {"Число подключений", "Статус", "Подчиненный набор", "Запоминать размер окна браузера",
        "Запоминать стиль браузера"};
    // Both kinds share the five common rows. The desktop-engine table adds four filter rows, the
    // ADO table only the first two of them.
    const Case cases[] = {
        {&TLinkedBDETable::Class,
            common
                + QStringList {"Фильтр", "Фильтр включен", "Фильтр нечувствителен к регистру",
                    "Запретить частичные фильтры"}},
        {&TLinkedADOTable::Class, common + QStringList {"Фильтр", "Фильтр включен"}},
    };
    TLinkedDatabase* ado = m_document.AddDatabase(TLinkedADODatabase::Class);
    for (const Case& c : cases) {
        // Each item class is added under a database of its own kind.
        TLinkedDatabase* owner = c.cls == &TLinkedADOTable::Class ? ado : m_database;
        auto* dataset = static_cast<TLinkedDataset*>(owner->RootFolder()->AddItem(*c.cls));
        TRootProperties page;
        dataset->TLinkedDataset::FillProperties(page);
        ASSERT_EQ(captions(page), (QStringList {"Общие", "Набор данных"})) << c.cls->className;
        const TProperties& rows = *page.GetProperty(1)->GetSubProperties();
        EXPECT_EQ(captions(rows), c.rows) << c.cls->className;
    }

    auto* pumps = table(QStringLiteral("pumps"));
    TRootProperties page;
    // Called through the object this time, so the concrete class fills the page; the data set rows
    // must still be on the second page.
    pumps->FillProperties(page);
    const TProperties& rows = *page.GetProperty(1)->GetSubProperties();
    static_cast<TPropertyText*>(row(rows, dprFilter))->Text = QStringLiteral("id = 1");
    pumps->ApplyProperty(*row(rows, dprFilter));
    static_cast<TPropertyBoolean*>(row(rows, dprFilterCaseInsens))->SetChecked(true);
    pumps->ApplyProperty(*row(rows, dprFilterCaseInsens));
    const TProperties& general = *page.GetProperty(0)->GetSubProperties();
    // Cleared after the filter changes, so only applying the name is judged. Unlike renaming a
    // database, it must leave the document unmarked.
    m_document.SetModified(false);
    static_cast<TPropertyText*>(row(general, dprName))->Text = QStringLiteral("Насосы");
    pumps->ApplyProperty(*row(general, dprName));
    EXPECT_EQ(pumps->Filter, QStringLiteral("id = 1"));
    EXPECT_TRUE(pumps->FilterCaseInsens);
    EXPECT_EQ(pumps->Name, QStringLiteral("Насосы"));
    EXPECT_FALSE(m_document.GetModified()) << "an item's name is applied without a notice";
}

// Imports name their datasets as the user sees them and fill their browser
// items from the fields they opened with.
class DbImport : public DbProtocol
{
protected:
    // The base set-up comes first because it creates the table and installs the dialog hooks. The
    // ADO database is then pointed at the same SQLite file, so both kinds see the same tables.
    void SetUp() override
    {
        DbProtocol::SetUp();
        m_ado = static_cast<TLinkedADODatabase*>(m_document.AddDatabase(TLinkedADODatabase::Class));
        m_ado->SetConnectionString(QStringLiteral("Provider=SQLite;Data Source=%1").arg(m_db.fileName()));
        // The groups offered by the import are ignored and the preset answer is returned, so a
        // test can tick names that the database does not contain.
        SelectDatabaseItems = [this](const QList<TImportGroup>&, int& group, QStringList& ticked) {
            group = m_group;
            ticked = m_ticked;
            return true;
        };
    }
    TLinkedDatabase& kind(bool ado) { return ado ? static_cast<TLinkedDatabase&>(*m_ado) : *m_database; }

    TLinkedADODatabase* m_ado = nullptr;
    int m_group = 0;
    QStringList m_ticked;
};

struct ImportNameCase
{
    // Becomes part of the gtest test name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    bool ado;
    int group; // 0 tables, 2 procedures
    const char* ticked;
    const char* itemName;
};

// gtest finds this by argument-dependent lookup and prints the case's name in failures in place of
// the raw bytes of the struct.
void PrintTo(const ImportNameCase& row, std::ostream* os)
{
    *os << row.name;
}

class ImportedName : public DbImport, public testing::WithParamInterface<ImportNameCase>
{
};

TEST_P(ImportedName, IsTheTextAfterTheOwnerMadePresentableEachTimeItIsImported)
{
    const ImportNameCase& row = GetParam();
    TLinkedDatabase& database = kind(row.ado);
    m_group = row.group;
    // The same text is ticked twice to show that a repeated import gives a second item with the
    // same name, with no number added and nothing skipped.
    m_ticked = {QString::fromUtf8(row.ticked), QString::fromUtf8(row.ticked)};
    EXPECT_TRUE(database.Import(database.RootFolder()));
    ASSERT_EQ(database.RootFolder()->Count(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(database.RootFolder()->Items(i)->Name, QString::fromUtf8(row.itemName)) << "item " << i;
    }
}

// The part before the dot is dropped as the owner, so "main.pumps" gives "pumps" and then "Pumps".
// A local table differs: in "orders.db" the part after the dot is dropped as an extension. An
// all-capitals "PUMP_1" is lowered to "Pump_1", while the mixed "OrderID" stays as it is.
INSTANTIATE_TEST_SUITE_P(DbDefs, ImportedName,
    testing::Values(ImportNameCase {"AdoOwnerQualifiedTable", true, 0, "main.pumps", "Pumps"},
        ImportNameCase {"AdoPlainTable", true, 0, "valves", "Valves"},
        ImportNameCase {"AdoProcedure", true, 2, "dbo.calc", "Calc"},
        ImportNameCase {"AdoMixedCaseStays", true, 0, "dbo.OrderID", "OrderID"},
        ImportNameCase {"LocalTableWithoutExtension", false, 0, "orders.db", "Orders"},
        ImportNameCase {"LocalPlainTable", false, 0, "valves", "Valves"},
        ImportNameCase {"LocalUpperCaseTable", false, 0, "PUMP_1", "Pump_1"},
        ImportNameCase {"LocalProcedure", false, 2, "dbo.calc", "Calc"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(DbImport, TablesAndQueryFilesGetAnItemPerField)
{
    // Must match the column order of the CREATE text below, since the field names are compared in
    // order.
    const QStringList columns {QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("kind"),
        QStringLiteral("power"), QStringLiteral("head"), QStringLiteral("flow"), QStringLiteral("x"),
        QStringLiteral("y"), QStringLiteral("note")};
    makeTable(*m_connection, QStringLiteral("stations"),
        QStringLiteral("id INTEGER PRIMARY KEY, name TEXT, kind INTEGER, power REAL, head REAL, flow REAL, x REAL, "
                       "y REAL, note TEXT"));
    // m_group keeps its default of 0, so the tick applies to tables.
    m_ticked = {QStringLiteral("stations")};
    m_files = {writeFile(QStringLiteral("stations.sql"), "SELECT * FROM stations")};
    ASSERT_TRUE(m_database->Import(m_database->RootFolder()));
    ASSERT_TRUE(m_ado->Import(m_ado->RootFolder()));
    ASSERT_TRUE(m_database->ImportQueryFiles(m_database->RootFolder()));
    // One table reached in three ways: as a desktop-engine table, as an ADO table and as a query
    // file. The query is at index 1 because the table import had already filled index 0 of the
    // same folder.
    const std::vector<TLinkedDataset*> imported {static_cast<TLinkedDataset*>(m_database->RootFolder()->Items(0)),
        static_cast<TLinkedDataset*>(m_ado->RootFolder()->Items(0)),
        static_cast<TLinkedDataset*>(m_database->RootFolder()->Items(1))};
    for (TLinkedDataset* dataset : imported) {
        SCOPED_TRACE(dataset->ClassType().className);
        const TBrowserItems& items = dataset->BrowserItems();
        // Nine columns and one separator make 10 items. The check is fatal, so the indexing that
        // follows never runs on a list of another size.
        ASSERT_EQ(items.Count(), 1 + columns.size()) << "a separator and 9 fields";
        EXPECT_TRUE(items.Items(0)->IsSeparator());
        EXPECT_EQ(items.Items(0)->DisplayName, QStringLiteral("Основные атрибуты"));
        QStringList fieldNames;
        for (int i = 1; i < items.Count(); ++i) {
            fieldNames << items.Items(i)->FieldName;
        }
        // Browser items keep the order of the table's columns, unlike GetFieldNames, which sorts.
        EXPECT_EQ(fieldNames, columns);
        EXPECT_EQ(dataset->GetDataSetCount(), 0) << "the data set was freed";
    }
    // The file can be read but its query cannot open. Unlike a missing file, it still yields an
    // item, the third in the folder, only without browser items.
    m_files = {writeFile(QStringLiteral("broken.sql"), "SELECT * FROM no_such_table")};
    ASSERT_TRUE(m_database->ImportQueryFiles(m_database->RootFolder()));
    EXPECT_EQ(static_cast<TLinkedDataset*>(m_database->RootFolder()->Items(2))->BrowserItems().Count(), 0)
        << "nothing opened, nothing to fill";
}

} // namespace
