/*
 * Opens linked tables, queries and stored procedures against real databases and checks what they
 * store and show. A raw connection first fills the database, then a TLinkedBDEDatabase is pointed
 * at the same place and linked items are created under it. OpenDataSet gives the caller a data set
 * to own, or null with the reason in GetStatusText, so a failed open is judged by that text.
 * BDEBackends repeats its tests on SQLite and PostgreSQL; the other tests cover server procedures,
 * stored records in keyed and older form, and property pages.
 */
#include "sx/databases/BDEDatasets.h"
#include "sx/databases/ADODbs.h"
#include "sx/databases/BDEDbs.h"

#include "DbFixture.h"
#include "KindsFixture.h"

#include "sx/editors/PrpTrees.h"

#include <gtest/gtest.h>

using namespace dbtest;
using namespace kinds;

namespace {

class BDEBackends : public testing::TestWithParam<Backend>
{
protected:
    void SetUp() override
    {
        if (!m_db.available()) {
            GTEST_SKIP() << "PostgreSQL: " << PgCluster::failure().toStdString();
        }
        m_connection = m_db.connect();
        makeTable(
            *m_connection, QStringLiteral("pumps"), QStringLiteral("id INTEGER PRIMARY KEY, name TEXT, qty INTEGER"));
        fillNumbers(*m_connection, QStringLiteral("pumps"), 40);
        execAll(*m_connection, {QStringLiteral("CREATE INDEX pumps_qty ON pumps (qty)")});
        if (GetParam() == Backend::SQLite) {
            m_database.SetDirectory(m_db.fileName());
        } else {
            m_database.SetDriverName(QStringLiteral("POSTGRESQL"));
            m_database.SetParams({QStringLiteral("SERVER NAME=") + PgCluster::instance()->socketDir(),
                QStringLiteral("PORT=%1").arg(PgCluster::Port), QStringLiteral("DATABASE NAME=postgres"),
                QStringLiteral("USER NAME=tv"), QStringLiteral("PASSWORD=secret")});
        }
    }

    // AddItem creates the item from Kind::Class and the static_cast checks nothing, so Kind must
    // be the very type that this class value stands for.
    template<class Kind> Kind* add() { return static_cast<Kind*>(m_database.RootFolder()->AddItem(Kind::Class)); }

    // Declared in this order so that the linked database is destroyed first, before the connection
    // and the test database under it.
    TestDatabase m_db {GetParam()};
    std::unique_ptr<TSqlConnection> m_connection;
    TLinkedBDEDatabase m_database {nullptr};
};

TEST_P(BDEBackends, ATableOpensWithItsFilterAndIndex)
{
    auto* table = add<TLinkedBDETable>();
    table->TableName = QStringLiteral("pumps");
    // The asterisk matches any ending and case is ignored, so n1* takes N1 and N10 to N19: 11 of
    // the 40 records.
    table->Filter = QStringLiteral("name = 'n1*'");
    table->Filtered = true;
    table->FilterCaseInsens = true;
    std::unique_ptr<TDataSet> rows(table->OpenDataSet(nullptr));
    ASSERT_TRUE(rows) << table->GetStatusText().toStdString();
    EXPECT_EQ(table->Status(), dssConnected);
    EXPECT_EQ(rows->RecordCount(), 11);
    EXPECT_TRUE(table->GetIndexNames(*rows).contains(QStringLiteral("pumps_qty")));
    table->SelectIndex(*rows, QStringLiteral("pumps_qty"));
    EXPECT_EQ(table->GetIndexName(*rows), QStringLiteral("pumps_qty")) << "not a field: taken as an index name";
    EXPECT_EQ(rows->FieldByName(QStringLiteral("qty"))->AsInteger(), 0);
    // SelectIndex takes a text that names a field as the field to order by, and other text as an
    // index name. Ordered by name, N1 comes before N10.
    table->SelectIndex(*rows, QStringLiteral("name"));
    EXPECT_EQ(rows->FieldByName(QStringLiteral("name"))->AsString(), QStringLiteral("N1"));
}

TEST_P(BDEBackends, AQueryKeepsItsParameterValuesByName)
{
    auto* query = add<TLinkedBDEQuery>();
    query->SetSQL(QStringLiteral("SELECT id FROM pumps WHERE qty = :qty AND id > :low ORDER BY id"));
    ASSERT_EQ(query->Params().Count(), 2);
    EXPECT_EQ(query->Params().Params().Items(0).ParamType, ptInput);
    query->Params().Params().ParamByName(QStringLiteral("qty")).Value = 3;
    query->Params().Params().ParamByName(QStringLiteral("low")).Value = 10;
    auto ps = written(*query);
    // A second query, read from the stream, opens the rows, so the values 3 and 10 must have been
    // stored with the text. Of the records with qty 3, low drops those up to 10 and leaves 13, 23
    // and 33.
    TLinkedBDEQuery read(&m_database, nullptr);
    read.LoadFromPropertyStream(*ps);
    std::unique_ptr<TDataSet> rows(read.OpenDataSet(nullptr));
    ASSERT_TRUE(rows) << read.GetStatusText().toStdString();
    QList<int> ids;
    for (; !rows->Eof(); rows->Next()) {
        ids << rows->Fields(0)->AsInteger();
    }
    EXPECT_EQ(ids, (QList<int> {13, 23, 33}));

    // An empty text drops the parameters too, so no value is left for markers that are gone.
    query->SetSQL(QString());
    EXPECT_EQ(query->Params().Count(), 0);
    EXPECT_EQ(query->SQL(), QString());
}

TEST_P(BDEBackends, ADatasetUnderAnotherKindFailsWithTheCastError)
{
    TLinkedADODatabase ado(nullptr);
    ado.SetConnectionString(
        GetParam() == Backend::SQLite ? QStringLiteral("Data Source=") + m_db.fileName() : QString());
    // The table hangs under a database of the ADO kind. The failed cast must not escape from
    // OpenDataSet: it returns null and the exception's text goes into the status. Only the SQLite
    // run checks this; in the other the ADO connection string is left empty.
    TLinkedBDETable table(&ado, nullptr);
    table.TableName = QStringLiteral("pumps");
    if (GetParam() == Backend::SQLite) {
        EXPECT_EQ(table.OpenDataSet(nullptr), nullptr);
        EXPECT_EQ(table.Status(), dssOpenError);
        EXPECT_EQ(table.GetStatusText(), QStringLiteral("Ошибка подключения: Недопустимое приведение типа"));
    }
    auto* missing = add<TLinkedBDETable>();
    missing->TableName = QStringLiteral("nosuch");
    EXPECT_EQ(missing->OpenDataSet(nullptr), nullptr);
    EXPECT_EQ(missing->GetStatusText(), QStringLiteral("Ошибка подключения: Таблица 'nosuch' не найдена"));
}

INSTANTIATE_TEST_SUITE_P(Backends, BDEBackends, testing::Values(Backend::SQLite, Backend::PostgreSQL),
    [](const auto& row) { return std::string(backendName(row.param)); });

TEST(BDEDatasets, ProceduresOnAServerLearnTheirParametersAndSurviveNewOnes)
{
    TestDatabase db(Backend::PostgreSQL);
    SKIP_WITHOUT_BACKEND(db);
    auto connection = db.connect();
    // PostgreSQL tells functions apart by their argument types, so both forms of sizes are
    // dropped; the one with two arguments is what this test leaves behind.
    execAll(*connection,
        {QStringLiteral("DROP FUNCTION IF EXISTS sizes(integer)"),
            QStringLiteral("DROP FUNCTION IF EXISTS sizes(integer, integer)"),
            QStringLiteral("CREATE FUNCTION sizes(lo integer) RETURNS TABLE(d integer) AS $$ SELECT g FROM "
                           "generate_series(lo, lo + 1) g $$ LANGUAGE sql")});
    TLinkedBDEDatabase database(nullptr);
    database.SetDriverName(QStringLiteral("POSTGRESQL"));
    database.SetParams({QStringLiteral("SERVER NAME=") + PgCluster::instance()->socketDir(),
        QStringLiteral("PORT=%1").arg(PgCluster::Port), QStringLiteral("DATABASE NAME=postgres"),
        QStringLiteral("USER NAME=tv"), QStringLiteral("PASSWORD=secret")});
    EXPECT_TRUE(database.GetStoredProcNames(false).contains(QStringLiteral("sizes")));
    auto* proc = static_cast<TLinkedBDEStoredProc*>(database.RootFolder()->AddItem(TLinkedBDEStoredProc::Class));
    // The number after the semicolon is cut, and the parameter list comes from the server's
    // function: one entry, captioned by its position.
    proc->SetProcedureName(QStringLiteral("sizes;1"));
    EXPECT_EQ(proc->ProcedureName(), QStringLiteral("sizes"));
    ASSERT_EQ(proc->Params().Count(), 1);
    EXPECT_EQ(proc->Params().GroupCaption(0), QStringLiteral("Параметр 0 входной"));
    proc->Params().Params().Items(0).Value = 100;
    proc->SetProcedureName(QStringLiteral("SIZES"));
    EXPECT_EQ(proc->Params().Params().Items(0).Value, QVariant(100)) << "a change of case keeps the values";
    {
        std::unique_ptr<TDataSet> rows(proc->OpenDataSet(nullptr));
        ASSERT_TRUE(rows) << proc->GetStatusText().toStdString();
        EXPECT_EQ(rows->Fields(0)->AsInteger(), 100);
    }
    // The server's function gains a parameter the stored list does not have.
    execAll(*connection,
        {QStringLiteral("DROP FUNCTION sizes(integer)"),
            QStringLiteral("CREATE FUNCTION sizes(lo integer, hi integer) RETURNS TABLE(d integer) AS $$ SELECT g FROM "
                           "generate_series(lo, coalesce(hi, lo + 1)) g $$ LANGUAGE sql")});
    // The stored list still has only lo = 100. The new hi goes without a value and reaches the
    // function as null, so coalesce makes it 101 and two rows come back: 100 and 101.
    std::unique_ptr<TDataSet> rows(proc->OpenDataSet(nullptr));
    ASSERT_TRUE(rows) << proc->GetStatusText().toStdString();
    EXPECT_EQ(rows->RecordCount(), 2);
}

TEST(BDEDatasets, AProcedureOnAnSQLiteFileSaysWhy)
{
    TestDatabase db(Backend::SQLite);
    db.connect();
    TLinkedBDEDatabase database(nullptr);
    database.SetDirectory(db.fileName());
    auto* proc = static_cast<TLinkedBDEStoredProc*>(database.RootFolder()->AddItem(TLinkedBDEStoredProc::Class));
    // Naming a procedure raises nothing, even though SQLite has none: the parameter list stays
    // empty and the reason appears on opening.
    proc->SetProcedureName(QStringLiteral("anything"));
    EXPECT_EQ(proc->Params().Count(), 0);
    EXPECT_EQ(proc->OpenDataSet(nullptr), nullptr);
    EXPECT_EQ(proc->GetStatusText(),
        QStringLiteral("Ошибка подключения: Хранимые процедуры не поддерживаются базой данных SQLite"));
}

TEST(BDEDatasets, ProcedureNamesDropOnlyATrailingNumber)
{
    // The name ends at the first semicolon, so a;b;c gives a. A semicolon in the first place is
    // kept, as cutting there would leave no name.
    EXPECT_EQ(CutProcedureNumber(QStringLiteral("GetPumps;1")), QStringLiteral("GetPumps"));
    EXPECT_EQ(CutProcedureNumber(QStringLiteral(";1")), QStringLiteral(";1"));
    EXPECT_EQ(CutProcedureNumber(QStringLiteral("a;b;c")), QStringLiteral("a"));
    TParams component;
    component.CreateParam(ftInteger, QStringLiteral("a"), ptUnknown);
    component.CreateParam(ftInteger, QStringLiteral("b"), ptInput);
    component.CreateParam(ftInteger, QStringLiteral("c"), ptOutput);
    TParams stored;
    stored.CreateParam(ftInteger, QStringLiteral("x"), ptInput).Value = 5;
    // Values go over by position, not by name: x is the first stored input, so its 5 lands in a,
    // whose unknown type becomes input. b is the second input and finds nothing in a list of one.
    AssignInputsByPosition(component, stored);
    EXPECT_EQ(component.Items(0).ParamType, ptInput);
    EXPECT_EQ(component.Items(0).Value, QVariant(5));
    EXPECT_FALSE(component.Items(1).Value.isValid()) << "beyond the stored list: no value, no error";
}

TEST(BDEDatasets, KeysAndOlderRecordsOfTheThreeKinds)
{
    TLinkedBDEDatabase database(nullptr);
    TLinkedBDETable table(&database, nullptr);
    table.TableName = QStringLiteral("pumps.db");
    table.Exclusive = true;
    table.AutoRefresh = true;
    table.FilterNoPartComp = true;
    auto ps = written(table);
    EXPECT_EQ(itemNames(*ps),
        (QStringList {"Name", "ID", "FilterNoPartComp", "BrowserSize", "AutoRefresh", "TableName", "Exclusive"}));
    // An older record has no keys: its values are read back by position, so the calls that build
    // it must follow the reading order exactly.
    TLinkedBDETable legacyTable(&database, nullptr);
    EXPECT_TRUE(readLegacy(legacyTable,
        Record().i32(1).i32(1).dataset("T", 3, false, "", 2).byte(1).byte(0).str("pumps.db").byte(0).byte(1).bytes()));
    EXPECT_TRUE(legacyTable.AutoRefresh);
    EXPECT_TRUE(legacyTable.FilterCaseInsens);
    EXPECT_TRUE(legacyTable.ReadOnly);
    EXPECT_EQ(legacyTable.TableName, QStringLiteral("pumps.db"));

    TLinkedBDEQuery legacyQuery(&database, nullptr);
    EXPECT_TRUE(readLegacy(legacyQuery,
        Record()
            .i32(1)
            .i32(1)
            .dataset("Q", 4, true, "SELECT * FROM t WHERE a = :a", 2)
            .byte(0)
            .byte(0)
            .byte(1)
            .i32(1)
            .i32(1)
            .str("a")
            .i32(3)
            .i32(1)
            .i32(3)
            .i32(42)
            .bytes()));
    EXPECT_EQ(legacyQuery.SQL(), QStringLiteral("SELECT * FROM t WHERE a = :a"));
    EXPECT_TRUE(legacyQuery.RequestLive);
    ASSERT_EQ(legacyQuery.Params().Count(), 1);
    EXPECT_EQ(legacyQuery.Params().Params().Items(0).Value, QVariant(42));

    TLinkedBDEStoredProc legacyProc(&database, nullptr);
    // Reading keeps the number that SetProcedureName would cut, so Proc;2 stays whole.
    EXPECT_TRUE(readLegacy(legacyProc,
        Record().i32(1).i32(1).dataset("P", 5, false, "", 2).byte(0).byte(0).str("Proc;2").i32(1).i32(0).bytes()));
    EXPECT_EQ(legacyProc.ProcedureName(), QStringLiteral("Proc;2")) << "assigned directly";
    TLinkedBDEStoredProc newer(&database, nullptr);
    // The second number of the record decides here: 1 was accepted above, 5 is refused as a
    // version mismatch. A try block is used because the message has to end with the name of the
    // class that refused.
    try {
        readLegacy(newer, Record().i32(1).i32(5).bytes());
        FAIL();
    } catch (const EVersionMismatch& e) {
        EXPECT_TRUE(e.message().endsWith(QStringLiteral("[TLinkedBDEStoredProc]")));
    }
}

TEST(BDEDatasets, TheQueryPageSetsTheTextItsParametersAndItsFlags)
{
    InitializeDbDefs();
    TLinkedBDEDatabase database(nullptr);
    auto* query = static_cast<TLinkedBDEQuery*>(database.RootFolder()->AddItem(TLinkedBDEQuery::Class));
    TRootProperties page;
    // The page holds rows filled from the query at this moment. A changed row reaches the query
    // when it is handed to ApplyProperty, one row at a time.
    query->FillProperties(page);
    auto* text = pageRowAs<TPropertyMemo>(page, dprSQLText);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->Rows, 5);
    text->Text = QStringLiteral("SELECT * FROM pumps WHERE id = :id");
    query->ApplyProperty(*text);
    EXPECT_EQ(query->SQL(), text->Text);
    ASSERT_EQ(query->Params().Count(), 1) << "the text's parameter";
    pageRowAs<TPropertyBoolean>(page, dprRequestLive)->SetChecked(true);
    query->ApplyProperty(*pageRow(page, dprRequestLive));
    pageRowAs<TPropertyBoolean>(page, dprCachedUpdates)->SetChecked(true);
    query->ApplyProperty(*pageRow(page, dprCachedUpdates));
    EXPECT_TRUE(query->RequestLive);
    EXPECT_TRUE(query->CachedUpdates);

    // The first page was filled while the query had no parameter, so a new one is needed to get
    // rows for it; 0 is the parameter's place in the list.
    TRootProperties again;
    query->FillProperties(again);
    auto* type = pageRowAs<TPropertyIntCombo>(again, dprParamType, 0);
    ASSERT_TRUE(type) << "the parameter's rows follow the query's group";
    // The combo's index is used as the field type itself, so its items have to follow the
    // numbering of the field types.
    type->ItemIndex = ftString;
    query->ApplyProperty(*type);
    EXPECT_EQ(query->Params().Params().Items(0).DataType, ftString);

    auto* table = static_cast<TLinkedBDETable*>(database.RootFolder()->AddItem(TLinkedBDETable::Class));
    TRootProperties tablePage;
    table->FillProperties(tablePage);
    auto* name = pageRowAs<TPropertyText>(tablePage, dprTableName);
    ASSERT_TRUE(name);
    name->Text = QStringLiteral("pumps.db");
    table->ApplyProperty(*name);
    EXPECT_EQ(table->TableName, QStringLiteral("pumps.db"));
}

} // namespace
