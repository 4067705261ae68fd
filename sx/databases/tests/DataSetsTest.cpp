/*
 * Tests table and query data sets against a real database, then the bookmark and filter helpers on
 * their own. The DataSets fixture connects to SQLite or PostgreSQL, and each test creates the
 * tables it needs, opens data sets on that one connection, moves or edits through them and
 * compares the current record with expected values. Where a write must have reached the database,
 * plain SQL on the same connection checks it. The expectations on "items" rest on its contents:
 * row n has id n, name "N" followed by n, and qty n modulo 10, so id 14 has name N14 and qty 4.
 */
#include "sx/databases/SqlDataSets.h"

#include "DbFixture.h"

#include <QSqlQuery>

#include <gtest/gtest.h>

using namespace dbtest;

namespace {

// Both forms let an insert leave out the id and have the database assign it, which the Append
// tests depend on. SQLite does so for an INTEGER PRIMARY KEY column, while PostgreSQL needs
// SERIAL, which creates a sequence behind the column.
QString autoKey(Backend backend)
{
    return backend == Backend::SQLite ? QStringLiteral("id INTEGER PRIMARY KEY")
                                      : QStringLiteral("id SERIAL PRIMARY KEY");
}

// Gives the text as a QString, so that the Cyrillic messages can be compared without a conversion
// to a narrow string.
QString message(const Exception& e)
{
    return e.message();
}

// Records what a data link is told.
class RecordingLink : public TDataLink
{
public:
    // One entry per notification in the order of arrival, so a test can check the sequence as well
    // as the set. It grows until the test clears it.
    QStringList events;

protected:
    void ActiveChanged() override { events.append(QStringLiteral("active")); }
    void DataSetChanged() override { events.append(QStringLiteral("changed")); }
    void DataSetScrolled(int distance) override { events.append(QStringLiteral("scrolled %1").arg(distance)); }
    void RecordChanged(TField* field) override
    {
        // A notification may come with a null field, which is recorded as "record -" instead of
        // being dereferenced.
        events.append(QStringLiteral("record %1").arg(field ? field->FieldName() : QStringLiteral("-")));
    }
    void EditingChanged() override { events.append(QStringLiteral("editing")); }
};

// Runs each test once per back end. The connection belongs to the fixture and so outlives the data
// sets that a test body creates on it.
class DataSets : public testing::TestWithParam<Backend>
{
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, so no test meets the null m_connection
        // that an unavailable server leaves behind.
        if (!m_db.available()) {
            GTEST_SKIP() << "PostgreSQL: " << PgCluster::failure().toStdString();
        }
        m_connection = m_db.connect();
    }

    // A table "items" (id, name, qty) of Count rows.
    void makeItems(int count)
    {
        makeTable(
            *m_connection, QStringLiteral("items"), autoKey(GetParam()) + QStringLiteral(", name TEXT, qty INTEGER"));
        fillNumbers(*m_connection, QStringLiteral("items"), count);
        // Rows inserted with explicit ids do not advance a PostgreSQL sequence, so the next
        // generated id would collide with an existing one. After makeItems(10) the sequence stands
        // at 10 and the next insert gets 11. The lower bound of 1 is there because setval refuses
        // 0 for a sequence that starts at 1.
        if (GetParam() == Backend::PostgreSQL) {
            execAll(*m_connection, {QStringLiteral("SELECT setval('items_id_seq', %1)").arg(std::max(count, 1))});
        }
    }

    // Returns the table still closed, so that a caller can set the filter, the order, the record
    // limit or extra fields before Open. The caller owns it.
    std::unique_ptr<TSqlTable> table(const QString& name = QStringLiteral("items"))
    {
        auto t = std::make_unique<TSqlTable>();
        t->SetConnection(m_connection.get());
        t->SetTableName(name);
        return t;
    }

    // Asks the database directly through a separate QSqlQuery, so the answer does not depend on
    // what a data set has read or buffered. A result without rows gives -1, which no COUNT can
    // return; a failed statement is also reported as a test failure.
    int scalar(const QString& sql)
    {
        QSqlQuery query(m_connection->Database());
        EXPECT_TRUE(query.exec(sql)) << query.lastError().text().toStdString();
        return query.next() ? query.value(0).toInt() : -1;
    }

    // Declared before m_connection, because members are destroyed in reverse order: the connection
    // has to go before the database it was opened on.
    TestDatabase m_db {GetParam()};
    std::unique_ptr<TSqlConnection> m_connection;
};

// Reads 3000 rows in both directions and checks each id, so a row skipped or repeated where one
// page meets the next stops the test at that row.
TEST_P(DataSets, WalksATableOfManyPagesForwardAndBack)
{
    makeItems(3000);
    auto t = table();
    t->Open();
    EXPECT_EQ(t->RecordCount(), 3000);
    int expected = 1;
    // Eof becomes true only when Next is called on the last record, so id 3000 is still compared
    // and expected ends at 3001.
    for (; !t->Eof(); t->Next()) {
        ASSERT_EQ(t->FieldByName(QStringLiteral("id"))->AsInteger(), expected);
        ++expected;
    }
    EXPECT_EQ(expected, 3001);
    // Starts from the 3001 left by the forward loop and decrements before comparing: Last gives
    // 3000, and so on down to 1. Bof becomes true only when Prior is called on the first record;
    // if it were set on arrival there, expected would stop at 2.
    for (t->Last(); !t->Bof(); t->Prior()) {
        ASSERT_EQ(t->FieldByName(QStringLiteral("id"))->AsInteger(), --expected);
    }
    EXPECT_EQ(expected, 1);
}

// Jumps far enough that earlier rows have to be fetched again. MoveBy returns the distance really
// moved, and from record 1 a move of 15000 lands on 15001, then a move of -12000 lands on 3001.
TEST_P(DataSets, GoesBackPastThePagesItDropped)
{
    makeItems(20000);
    auto t = table();
    t->Open();
    EXPECT_EQ(t->MoveBy(15000), 15000);
    EXPECT_EQ(t->FieldByName(QStringLiteral("id"))->AsInteger(), 15001);
    EXPECT_EQ(t->MoveBy(-12000), -12000);
    EXPECT_EQ(t->FieldByName(QStringLiteral("id"))->AsInteger(), 3001);
    t->Last();
    EXPECT_EQ(t->FieldByName(QStringLiteral("id"))->AsInteger(), 20000);
    t->First();
    EXPECT_EQ(t->FieldByName(QStringLiteral("id"))->AsInteger(), 1);
}

// Covers both kinds of data set: a table's bookmark works in another data set on the same table,
// while a query's bookmark is used to return within that query.
TEST_P(DataSets, BookmarksComeBackAsBytesInAnotherDataSet)
{
    makeItems(5000);
    auto t = table();
    t->Open();
    // Opening stands on id 1, so moving 4321 records on gives id 4322, the record expected after
    // the return.
    t->MoveBy(4321);
    const TBookmark mark = t->GetBookmark();
    t->First();
    t->GotoBookmark(mark);
    EXPECT_EQ(t->FieldByName(QStringLiteral("id"))->AsInteger(), 4322);

    auto other = table();
    other->Open();
    // The bookmark is rebuilt from its raw bytes, so it cannot depend on anything but their
    // content. The size is passed because the bytes may contain zeros.
    other->GotoBookmark(QByteArray(mark.constData(), mark.size()));
    EXPECT_EQ(other->FieldByName(QStringLiteral("name"))->AsString(), QStringLiteral("N4322"));

    TSqlQuery query;
    query.SetConnection(m_connection.get());
    query.SetSQL(QStringLiteral("SELECT id, name FROM items ORDER BY id DESC"));
    query.Open();
    // The order is descending over 5000 rows, so the query starts on id 5000 and ten steps lead to
    // 4990.
    query.MoveBy(10);
    const TBookmark position = query.GetBookmark();
    query.Last();
    query.GotoBookmark(position);
    EXPECT_EQ(query.FieldByName(QStringLiteral("id"))->AsInteger(), 4990);
    // The table's bookmark is refused by the query with an exception instead of moving it to some
    // unrelated record.
    EXPECT_THROW(query.GotoBookmark(mark), EDatabaseError);
}

// Runs the same searches on a table and on a query, which must give the same answers. The steps
// depend on each other, since each one starts from the record where the previous one left the
// cursor.
TEST_P(DataSets, LocatesByKeyByOtherFieldsAndByBeginning)
{
    makeItems(2000);
    for (bool asQuery : {false, true}) {
        SCOPED_TRACE(asQuery ? "query" : "table");
        std::unique_ptr<TSqlDataSet> ds;
        if (asQuery) {
            auto q = std::make_unique<TSqlQuery>();
            q->SetConnection(m_connection.get());
            // The order is spelled out so that the query's rows come in the order the expectations
            // assume, whatever the database would choose by itself.
            q->SetSQL(QStringLiteral("SELECT * FROM items ORDER BY id"));
            ds = std::move(q);
        } else {
            ds = table();
        }
        ds->Open();
        ds->MoveBy(5);
        EXPECT_TRUE(ds->Locate(QStringLiteral("id"), {1777}));
        EXPECT_EQ(ds->FieldByName(QStringLiteral("name"))->AsString(), QStringLiteral("N1777"));
        EXPECT_TRUE(ds->Locate(QStringLiteral("name"), {QStringLiteral("N1500")}));
        EXPECT_EQ(ds->FieldByName(QStringLiteral("id"))->AsInteger(), 1500);
        // With partial text and case ignored, "n19" fits names such as N19, N190 and N1900, and
        // qty 9 leaves 19, 199, 1909 and so on. The cursor stands on 1500, so the answer 19 also
        // shows that the search begins at the first record; going forward from the cursor would
        // find 1909.
        EXPECT_TRUE(
            ds->Locate(QStringLiteral("name;qty"), {QStringLiteral("n19"), 9}, loCaseInsensitive | loPartialKey));
        EXPECT_EQ(ds->FieldByName(QStringLiteral("id"))->AsInteger(), 19);
        // The same text without options needs an exact match in case and length, so it finds
        // nothing.
        EXPECT_FALSE(ds->Locate(QStringLiteral("name"), {QStringLiteral("n19")}));
        EXPECT_EQ(ds->FieldByName(QStringLiteral("id"))->AsInteger(), 19) << "a failed search leaves the cursor";
        EXPECT_EQ(ds->Lookup(QStringLiteral("id"), {42}, QStringLiteral("name")).toString(), QStringLiteral("N42"));
        // Lookup reports a missing key by a null value and not by an exception.
        EXPECT_TRUE(ds->Lookup(QStringLiteral("id"), {999999}, QStringLiteral("name")).isNull());
        EXPECT_EQ(ds->FieldByName(QStringLiteral("id"))->AsInteger(), 19) << "Lookup does not move";
    }
}

// One filter with the records it must leave in a table of 200 rows.
struct FilterCase
{
    const char* name;
    const char* filter;
    TFilterOptions options;
    int count;
    // The id of the first record that passes. It is not checked when count is 0, where the cases
    // put 0.
    int firstId;
};

TEST_P(DataSets, FiltersRecordsByTheirFields)
{
    makeItems(200);
    // Gives the "is null" case exactly one match. None of the other cases counts on row 7, so
    // their numbers stay as makeItems leaves them.
    execAll(*m_connection, {QStringLiteral("UPDATE items SET name = NULL WHERE id = 7")});
    // The counts follow from the contents of "items". The ids 3, 13 up to 93 make 10 rows with qty
    // 3 below 100; "N1*" below 100 takes 1 and 10 to 19, which is 11; of ids 1 and 2 only 2 has a
    // qty other than 1. With foNoPartialCompare the star is an ordinary character and matches no
    // name. A doubled quote inside a text stands for one quote.
    const FilterCase cases[] = {
        {"AndOfComparisons", "qty = 3 and id < 100", 0, 10, 3},
        {"PartialText", "name = 'N1*' and id < 100", 0, 11, 1},
        {"NoPartialCompare", "name = 'N1*'", foNoPartialCompare, 0, 0},
        {"CaseInsensitive", "name = 'n5'", foCaseInsensitive, 1, 5},
        {"CaseSensitive", "name = 'n5'", 0, 0, 0},
        {"OrNotParentheses", "(id = 1 or id = 2) and not qty = 1", 0, 1, 2},
        {"IsNull", "name is null", 0, 1, 7},
        {"QuotedQuote", "name = 'N''x'", 0, 0, 0},
    };
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = table();
        t->SetFilter(QString::fromUtf8(c.filter));
        t->SetFilterOptions(c.options);
        t->SetFiltered(true);
        t->Open();
        EXPECT_EQ(t->RecordCount(), c.count);
        // The records are counted by walking as well, because RecordCount and the movement must
        // agree about what the filter hides.
        int walked = 0;
        for (; !t->Eof(); t->Next()) {
            ++walked;
        }
        EXPECT_EQ(walked, c.count);
        if (c.count > 0) {
            t->First();
            EXPECT_EQ(t->FieldByName(QStringLiteral("id"))->AsInteger(), c.firstId);
        }
    }
    // Here the filter is set after Open. It applies to the open table without reopening: the first
    // record is id 1 and the next one with qty 1 is id 11.
    auto t = table();
    t->Open();
    t->SetFilter(QStringLiteral("qty = 1"));
    t->SetFiltered(true);
    EXPECT_EQ(t->FieldByName(QStringLiteral("id"))->AsInteger(), 1);
    t->Next();
    EXPECT_EQ(t->FieldByName(QStringLiteral("id"))->AsInteger(), 11);
    // A filter that cannot be parsed or that names an unknown field is refused in SetFilter
    // itself, before any record is tested against it.
    EXPECT_THROW(t->SetFilter(QStringLiteral("qty = ")), EDatabaseError);
    EXPECT_THROW(t->SetFilter(QStringLiteral("nosuch = 1")), EDatabaseError);
}

// Takes one table through browse, edit and insert, and checks three things along the way: the
// values the fields show, the rows in the database, and what a data link is told.
TEST_P(DataSets, EditsInsertsAndDeletesThroughTheStates)
{
    makeItems(10);
    auto t = table();
    t->Open();
    // The link and the source are declared after the table, so they are destroyed before the data
    // set they are attached to.
    RecordingLink link;
    TDataSource source;
    source.SetDataSet(t.get());
    link.SetDataSource(&source);
    // Attaching may already notify the link, so the list is emptied to hold only what the
    // following steps cause.
    link.events.clear();

    TField* name = t->FieldByName(QStringLiteral("name"));
    // A try block is used instead of EXPECT_THROW because the text of the message is checked too.
    // FAIL returns from the test if no exception comes.
    try {
        name->SetValue(QStringLiteral("x"));
        FAIL() << "set in browse state";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(message(e), QStringLiteral("Набор данных не находится в режиме редактирования или вставки"));
    }
    t->MoveBy(2);
    t->Edit();
    EXPECT_EQ(t->State(), dsEdit);
    name->SetValue(QStringLiteral("Третий"));
    EXPECT_EQ(name->AsString(), QStringLiteral("Третий"));
    // Cancel drops the value in the edit buffer, and the same field object shows the stored N3
    // again. Nothing was written up to here.
    t->Cancel();
    EXPECT_EQ(name->AsString(), QStringLiteral("N3"));
    t->Edit();
    name->SetValue(QStringLiteral("Третий"));
    t->Post();
    EXPECT_EQ(t->State(), dsBrowse);
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM items WHERE name = 'Третий' AND id = 3")), 1);
    // The move gives "scrolled 2". Edit gives "editing" and setting the value "record name";
    // Cancel and Post each give "editing" and then "changed". The refused SetValue in browse state
    // has left no entry.
    EXPECT_EQ(link.events,
        (QStringList {QStringLiteral("scrolled 2"), QStringLiteral("editing"), QStringLiteral("record name"),
            QStringLiteral("editing"), QStringLiteral("changed"), QStringLiteral("editing"),
            QStringLiteral("record name"), QStringLiteral("editing"), QStringLiteral("changed")}));

    // The id is deliberately left unset. After Post the record must show the 11 that the database
    // generated, which means the data set has to learn the key of the row it inserted.
    t->Append();
    EXPECT_EQ(t->State(), dsInsert);
    name->SetValue(QStringLiteral("new"));
    t->FieldByName(QStringLiteral("qty"))->SetValue(77);
    t->Post();
    EXPECT_EQ(t->FieldByName(QStringLiteral("id"))->AsInteger(), 11) << "the key the database gave";
    EXPECT_EQ(t->FieldByName(QStringLiteral("qty"))->AsInteger(), 77);
    EXPECT_EQ(t->RecordCount(), 11);

    ASSERT_TRUE(t->Locate(QStringLiteral("id"), {5}));
    t->Delete();
    EXPECT_EQ(t->FieldByName(QStringLiteral("id"))->AsInteger(), 6) << "the next record becomes current";
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM items WHERE id = 5")), 0);
    // The last record is now the appended 11. Deleting it leaves no next record, so the cursor
    // falls back to 10 and Eof is true.
    t->Last();
    t->Delete();
    EXPECT_EQ(t->FieldByName(QStringLiteral("id"))->AsInteger(), 10) << "after the last one, the one before";
    EXPECT_TRUE(t->Eof());
}

// Rows are written back by their key, which leads to two cases: the user changes the key itself,
// or the row with that key has gone by the time of Post.
TEST_P(DataSets, ChangedKeyMovesTheRecordAndAStaleRowIsRefused)
{
    makeItems(5);
    auto t = table();
    t->Open();
    t->Edit();
    t->FieldByName(QStringLiteral("id"))->SetValue(100);
    t->Post();
    EXPECT_EQ(t->FieldByName(QStringLiteral("id"))->AsInteger(), 100);
    // The record has moved to the end in key order, behind 2, 3, 4 and 5, so Next from 100 reaches
    // Eof.
    t->Next();
    EXPECT_TRUE(t->Eof());
    t->First();
    EXPECT_EQ(t->FieldByName(QStringLiteral("id"))->AsInteger(), 2) << "1 became 100";
    // Deletes the row behind the table's back. The table still holds the copy it has read, which
    // is why Next below still shows id 3.
    execAll(*m_connection, {QStringLiteral("DELETE FROM items WHERE id = 3")});
    t->Edit();
    t->FieldByName(QStringLiteral("qty"))->SetValue(5);
    t->Post(); // id 3 is not current
    t->Next();
    ASSERT_EQ(t->FieldByName(QStringLiteral("id"))->AsInteger(), 3) << "the row read before it was deleted";
    t->Edit();
    t->FieldByName(QStringLiteral("qty"))->SetValue(6);
    try {
        t->Post();
        FAIL() << "a deleted row was written";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(message(e), QStringLiteral("Запись не найдена: она изменена или удалена другим пользователем"));
    }
    // A refused Post leaves the data set in the edit state with the user's input in place. Cancel
    // is then needed to return to browsing.
    EXPECT_EQ(t->State(), dsEdit);
    t->Cancel();
}

// A walk longer than one batch of lookups and than the lookup cache holds:
// every record gets its own key's result, by an integer key and by a text
// one, and a key without a record gets null.
TEST_P(DataSets, LookupsOverALongWalkAnswerEveryRecordsOwnKey)
{
    makeTable(
        *m_connection, QStringLiteral("customers"), QStringLiteral("cid INTEGER PRIMARY KEY, code TEXT, title TEXT"));
    makeTable(
        *m_connection, QStringLiteral("orders"), QStringLiteral("oid INTEGER PRIMARY KEY, cid INTEGER, ccode TEXT"));
    // Keys go up to 5003 but customers only to 5000. As 7 and 5003 have no common factor, the
    // first 5003 orders use each key once, in an order that jumps by 7: order 1 has key 8, order 2
    // has key 15. Orders 1429, 2144 and 4288 get the keys 5001, 5003 and 5002, which have no
    // customer.
    const int customers = 5000;
    const int orders = 6000;
    // Each back end gets its own way of producing the numbers 1 to %1, both with a single column i
    // so that the inserts below can share their text.
    const QString numbers = m_connection->IsSQLite()
        ? QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) SELECT i FROM n")
        : QStringLiteral("SELECT i FROM generate_series(1, %1) AS i");
    // The inner arg puts the row count into the number query, the outer one puts that query into
    // the insert. The % before 5003 is the SQL remainder; the space after it keeps arg from taking
    // it for a place marker.
    execAll(*m_connection,
        {QStringLiteral("INSERT INTO customers (cid, code, title) SELECT i, 'C' || i, 'T' || i FROM (%1) AS s")
                .arg(numbers.arg(customers)),
            // Keys run over 5003 values, so that some have no customer.
            QStringLiteral(
                "INSERT INTO orders (oid, cid, ccode) SELECT i, (i * 7) % 5003 + 1, 'C' || ((i * 7) % 5003 + 1) "
                "FROM (%1) AS s")
                .arg(numbers.arg(orders))});
    auto source = table(QStringLiteral("customers"));
    source->Open();
    auto walked = table(QStringLiteral("orders"));
    // KeyFields names the column in the walked table and LookupKeyFields the column matched with
    // it in the source, so the two names may differ, as "ccode" and "code" do. Called before Open,
    // since the field is part of the table's set-up.
    const auto addLookup = [&](const char* name, const char* key, const char* sourceKey) {
        TField* field = walked->AddField(QString::fromLatin1(name), ftString, fkLookup);
        field->LookupDataSet = source.get();
        field->LookupKeyFields = QString::fromLatin1(sourceKey);
        field->LookupResultField = QStringLiteral("title");
        field->KeyFields = QString::fromLatin1(key);
        return field;
    };
    TField* byNumber = addLookup("ByNumber", "cid", "cid");
    TField* byText = addLookup("ByText", "ccode", "code");
    walked->Open();
    int rows = 0;
    int wrong = 0;
    int missing = 0;
    for (; !walked->Eof(); walked->Next()) {
        const int cid = walked->FieldByName(QStringLiteral("cid"))->AsInteger();
        const QVariant expected = cid <= customers ? QVariant(QStringLiteral("T%1").arg(cid)) : QVariant();
        missing += expected.isNull() ? 1 : 0;
        for (TField* field : {byNumber, byText}) {
            const QVariant got = field->Value();
            // Wrong when only one side is null, or when both have a value and the texts differ.
            // Mismatches are counted, so that a general failure gives one report and not
            // thousands.
            if (got.isNull() != expected.isNull() || (!got.isNull() && got.toString() != expected.toString())) {
                ++wrong;
            }
        }
        ++rows;
    }
    EXPECT_EQ(rows, orders);
    // Guards the test data: without an order whose customer is missing, the null branch would pass
    // untested.
    EXPECT_GT(missing, 0);
    EXPECT_EQ(wrong, 0);
}

// The four orders cover a found customer twice, a null key and a key, 9, that no customer has. The
// last two both give a null lookup, while the calculated field is filled in for all four.
TEST_P(DataSets, LookupAndCalculatedFieldsFollowTheRecord)
{
    makeTable(*m_connection, QStringLiteral("customers"), QStringLiteral("cid INTEGER PRIMARY KEY, title TEXT"));
    makeTable(
        *m_connection, QStringLiteral("orders"), QStringLiteral("oid INTEGER PRIMARY KEY, cid INTEGER, qty INTEGER"));
    execAll(*m_connection,
        {QStringLiteral("INSERT INTO customers VALUES (1, 'Тепловая сеть'), (2, 'Котельная')"),
            QStringLiteral("INSERT INTO orders VALUES (10, 2, 3), (11, 1, 4), (12, NULL, 5), (13, 9, 6)")});
    auto customers = table(QStringLiteral("customers"));
    customers->Open();
    auto orders = table(QStringLiteral("orders"));
    TField* lookup = orders->AddField(QStringLiteral("Customer"), ftString, fkLookup);
    lookup->LookupDataSet = customers.get();
    lookup->LookupKeyFields = QStringLiteral("cid");
    lookup->LookupResultField = QStringLiteral("title");
    lookup->KeyFields = QStringLiteral("cid");
    TField* twice = orders->AddField(QStringLiteral("Twice"), ftInteger, fkCalculated);
    int calculations = 0;
    // The handler may assign to the calculated field while it runs; the same assignment from
    // outside is refused at the end of the test.
    orders->OnCalcFields = [&](TDataSet& ds) {
        ++calculations;
        ds.FieldByName(QStringLiteral("Twice"))->SetValue(ds.FieldByName(QStringLiteral("qty"))->AsInteger() * 2);
    };
    orders->Open();
    QStringList seen;
    for (; !orders->Eof(); orders->Next()) {
        seen.append(QStringLiteral("%1:%2:%3")
                        .arg(orders->FieldByName(QStringLiteral("oid"))->AsString(),
                            lookup->IsNull() ? QStringLiteral("null") : lookup->AsString(), twice->AsString()));
        twice->AsString(); // read again without a new calculation
    }
    EXPECT_EQ(seen,
        (QStringList {QStringLiteral("10:Котельная:6"), QStringLiteral("11:Тепловая сеть:8"),
            QStringLiteral("12:null:10"), QStringLiteral("13:null:12")}));
    // One calculation for each of the four records, although "Twice" is read two times per record:
    // the result is kept until the cursor moves.
    EXPECT_EQ(calculations, 4);
    EXPECT_FALSE(lookup->IsData());
    EXPECT_THROW(twice->SetValue(1), EDatabaseError);
}

// The placeholder :q appears twice but counts as one parameter, and :not is ignored because it
// stands in an SQL comment, hence a count of 2. The line break ends that comment, so ORDER BY
// still applies. Names are found regardless of case, as SKIP shows.
TEST_P(DataSets, QueriesBindTheirParametersByName)
{
    makeItems(100);
    TSqlQuery q;
    q.SetConnection(m_connection.get());
    q.SetSQL(
        QStringLiteral("SELECT id, name FROM items WHERE qty = :q AND name <> :skip AND id > :q -- :not\nORDER BY id"));
    ASSERT_EQ(q.Params().Count(), 2);
    q.Params().ParamByName(QStringLiteral("q")).Value = 4;
    q.Params().ParamByName(QStringLiteral("SKIP")).Value = QStringLiteral("N14");
    q.Open();
    EXPECT_EQ(q.RecordCount(), 8); // qty 4 without N4 (id > 4) and N14
    EXPECT_EQ(q.FieldByName(QStringLiteral("id"))->AsInteger(), 24);
    EXPECT_FALSE(q.CanModify());
    EXPECT_THROW(q.Edit(), EDatabaseError);
    EXPECT_THROW(q.Params().ParamByName(QStringLiteral("none")), EDatabaseError);

    TSqlQuery update;
    update.SetConnection(m_connection.get());
    update.SetSQL(QStringLiteral("UPDATE items SET name = :n WHERE qty = :q"));
    // The value holds a quote and SQL text to show that it is bound as data. It ends up as the
    // name of ten rows, and the table still has its 100 rows afterwards.
    update.Params().ParamByName(QStringLiteral("n")).Value = QStringLiteral("'); DROP TABLE items; --");
    update.Params().ParamByName(QStringLiteral("q")).Value = 0;
    // ExecSQL returns the number of rows changed: the ids 10, 20 up to 100 have qty 0.
    EXPECT_EQ(update.ExecSQL(), 10);
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM items")), 100);
}

// The query must keep its place while the same connection serves other statements. After moving
// 5000 it stands on id 5001, so 5000 records remain, and at Eof the last one, 10000, stays
// current.
TEST_P(DataSets, AQueryWalksOnWhileOtherStatementsRun)
{
    makeItems(10000);
    TSqlQuery q;
    q.SetConnection(m_connection.get());
    q.SetSQL(QStringLiteral("SELECT id FROM items ORDER BY id"));
    q.Open();
    q.MoveBy(5000);
    // A count and a lookup on the same connection in the middle of the walk.
    EXPECT_EQ(q.RecordCount(), 10000);
    auto t = table();
    t->Open();
    EXPECT_EQ(t->Lookup(QStringLiteral("id"), {7}, QStringLiteral("name")).toString(), QStringLiteral("N7"));
    int walked = 0;
    for (; !q.Eof(); q.Next()) {
        ++walked;
    }
    EXPECT_EQ(walked, 5000);
    EXPECT_EQ(q.FieldByName(QStringLiteral("id"))->AsInteger(), 10000);
}

// Ordered by qty and then id, the rows with qty 0 come first, 10 to 50, followed by 1 and 11 from
// those with qty 1; the limit of 7 cuts there. The limit therefore applies after sorting.
TEST_P(DataSets, MaxRecordsAndIndexFieldNamesReadLikeAQuery)
{
    makeItems(50);
    auto t = table();
    t->SetIndexFieldNames(QStringLiteral("qty;id"));
    t->MaxRecords = 7;
    t->Open();
    QList<int> ids;
    for (; !t->Eof(); t->Next()) {
        ids.append(t->FieldByName(QStringLiteral("id"))->AsInteger());
    }
    EXPECT_EQ(ids, (QList<int> {10, 20, 30, 40, 50, 1, 11}));
    // An unknown field is refused and the previous order stays in force, so a failed call leaves
    // the table usable.
    EXPECT_THROW(t->SetIndexFieldNames(QStringLiteral("nosuch")), EDatabaseError);
    EXPECT_EQ(t->IndexFieldNames(), QStringLiteral("qty;id"));
}

// A0 sorts before N1, but the new record does not jump to its sorted place when posted. First
// still gives N1, and only Refresh, which reads the rows again, brings A0 to the front.
TEST_P(DataSets, ATableReadInAnotherOrderStillEdits)
{
    makeItems(3);
    auto t = table();
    t->SetIndexFieldNames(QStringLiteral("name"));
    t->Open();
    t->Append();
    t->FieldByName(QStringLiteral("name"))->SetValue(QStringLiteral("A0"));
    t->Post();
    EXPECT_EQ(t->FieldByName(QStringLiteral("name"))->AsString(), QStringLiteral("A0")) << "shown where it was added";
    t->First();
    EXPECT_EQ(t->FieldByName(QStringLiteral("name"))->AsString(), QStringLiteral("N1"));
    t->Delete();
    EXPECT_EQ(t->FieldByName(QStringLiteral("name"))->AsString(), QStringLiteral("N2"));
    // Three rows, one added, one deleted. Together with the next check this shows that Delete
    // removed N1 and not the record just appended.
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM items")), 3);
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM items WHERE name = 'A0'")), 1);
    t->Refresh();
    t->First();
    EXPECT_EQ(t->FieldByName(QStringLiteral("name"))->AsString(), QStringLiteral("A0")) << "read again in its order";
}

// Master 1 has details 1 and 3, master 2 has 2, 4 and 5, and master 3 has none, which gives the
// counts 2, 3 and 0. The detail is opened once and must follow each master->Next by itself.
TEST_P(DataSets, DetailFollowsItsMaster)
{
    makeTable(*m_connection, QStringLiteral("masters"), QStringLiteral("mid INTEGER PRIMARY KEY"));
    makeTable(*m_connection, QStringLiteral("details"), QStringLiteral("did INTEGER PRIMARY KEY, mid INTEGER"));
    execAll(*m_connection,
        {QStringLiteral("INSERT INTO masters VALUES (1), (2), (3)"),
            QStringLiteral("INSERT INTO details VALUES (1, 1), (2, 2), (3, 1), (4, 2), (5, 2)")});
    auto master = table(QStringLiteral("masters"));
    TDataSource source;
    source.SetDataSet(master.get());
    auto detail = table(QStringLiteral("details"));
    detail->SetIndexFieldNames(QStringLiteral("mid"));
    // Links the detail's index field to the master's "mid" through the data source, so both are
    // set before either table is opened.
    detail->SetMaster(&source, QStringLiteral("mid"));
    master->Open();
    detail->Open();
    const QList<int> expected {2, 3, 0};
    for (int count : expected) {
        EXPECT_EQ(detail->RecordCount(), count);
        master->Next();
    }
}

// The message must name the table, and the failed Open must leave the data set closed rather than
// half open.
TEST_P(DataSets, OpeningAMissingTableNamesIt)
{
    auto t = table(QStringLiteral("nowhere"));
    try {
        t->Open();
        FAIL() << "opened";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(message(e), QStringLiteral("Таблица 'nowhere' не найдена"));
    }
    EXPECT_FALSE(t->Active());
}

// Adds the back end's name to the test name in place of a number. Google Test accepts only
// letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(Backends, DataSets, testing::Values(Backend::SQLite, Backend::PostgreSQL),
    [](const auto& row) { return std::string(backendName(row.param)); });

// --- Not bound to a back end

TEST(DataSetBookmarks, RoundTripKeysOfEveryKind)
{
    // One value of each kind a key can hold, with null first. The byte array is given its length
    // because it starts with a zero byte.
    const QList<QVariant> key {QVariant(), QVariant(qlonglong(-5)), QVariant(2.5), QVariant(true),
        QVariant(QStringLiteral("ключ")), QVariant(QByteArray("\0\1", 2))};
    std::int64_t position = 0;
    QList<QVariant> read;
    // ReadBookmark returns the kind it found, 2 for a key and 1 for a position, and fills the
    // matching output argument.
    EXPECT_EQ(ReadBookmark(KeyBookmark(key), position, read), 2);
    EXPECT_EQ(read, key);
    EXPECT_EQ(ReadBookmark(PositionBookmark(77), position, read), 1);
    EXPECT_EQ(position, 77);
}

// Bookmarks can come back as plain bytes, so the reader must reject damaged input with an
// exception instead of reading past its end or returning part of a key. The explicit lengths
// matter, as several samples contain zero bytes.
TEST(DataSetBookmarks, RefuseMalformedBytes)
{
    const struct
    {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"Empty", QByteArray()},
        {"UnknownKind", QByteArray("\x07", 1)},
        {"ShortPosition", QByteArray("\x01\x00\x00", 3)},
        {"NegativePosition", QByteArray("\x01\xff\xff\xff\xff\xff\xff\xff\xff", 9)},
        {"NoValues", QByteArray("\x02\x00\x00\x00\x00", 5)},
        {"TooManyValues", QByteArray("\x02\x00\x01\x00\x00", 5)},
        {"TextLongerThanBytes", QByteArray("\x02\x01\x00\x00\x00\x04\xff\xff\xff\x7f", 10)},
        {"NegativeBytes", QByteArray("\x02\x01\x00\x00\x00\x05\xff\xff\xff\xff", 10)},
        {"Trailing", QByteArray("\x02\x01\x00\x00\x00\x00\x00", 7)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::int64_t position = 0;
        QList<QVariant> key;
        EXPECT_THROW(ReadBookmark(c.bytes, position, key), EDatabaseError);
    }
}

// The texts fail in different ways: a missing value or field name, an unclosed quote, parenthesis
// or bracket, an unknown operator, text left over after a complete condition, and "is" without
// null.
TEST(DataSetFilters, RefuseTextThatIsNoCondition)
{
    for (const char* text : {"a =", "a = 'x", "(a = 1", "a ~ 1", "= 1", "a = 1 b", "a is 1", "[a = 1"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(ParseFilter(QString::fromUtf8(text)), EDatabaseError);
    }
    // Blank text is not an error. It gives no tree at all, so callers must be ready for a null
    // result.
    EXPECT_EQ(ParseFilter(QStringLiteral("  ")), nullptr);
    // Brackets allow a field name with a space in it, and the minus sign becomes part of the
    // number.
    const auto node = ParseFilter(QStringLiteral("[Имя поля] >= -2.5"));
    ASSERT_TRUE(node);
    EXPECT_EQ(node->field, QStringLiteral("Имя поля"));
    EXPECT_EQ(node->op, TFilterNode::Ge);
    EXPECT_EQ(node->value, QVariant(-2.5));
}

} // namespace
