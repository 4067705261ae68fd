/*
 * Checks the data sets over SQL connections: parameter parsing, field types, tables, stored
 * procedures and one-way queries. Rows are fetched in pages, and several tests use
 * TDataSet::PageRows to place themselves at or beyond a page boundary. A data set is given its
 * connection and its table name, SQL or procedure name before Open, and a procedure gets its
 * parameter list from Prepare. Tests on PostgreSQL are skipped when no server is available, and
 * one of them kills and restarts the shared server.
 */
#include "sx/databases/SqlDataSets.h"

#include "DbFixture.h"

#include <QFile>
#include <QScopeGuard>

#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

using namespace dbtest;

#if defined(__SANITIZE_ADDRESS__)
// Extra megabytes allowed to the memory test under AddressSanitizer, where freed blocks are held
// back for a while; a normal build gets none.
constexpr std::int64_t QuarantineMb = 352;
#else
constexpr std::int64_t QuarantineMb = 0;
#endif

namespace {

TEST(SqlDataSets, ParametersAreFoundOutsideLiteralsNamesAndComments)
{
    // Each parameter becomes a question mark, and its name is listed once per occurrence, so :x +
    // :x gives two entries that line up with the two marks. A double colon is a cast, a colon
    // before a digit is no parameter, and an unclosed literal runs to the end of the text.
    const struct
    {
        const char* name;
        const char* sql;
        const char* parsed;
        QStringList names;
    } cases[] = {
        {"Plain", "a = :a and b = :B1", "a = ? and b = ?", {"a", "B1"}},
        {"Repeated", ":x + :x", "? + ?", {"x", "x"}},
        {"InLiteral", "':no' || :yes", "':no' || ?", {"yes"}},
        {"DoubledQuote", "'it''s :no' = :yes", "'it''s :no' = ?", {"yes"}},
        {"QuotedName", "\"a:b\" = :v", "\"a:b\" = ?", {"v"}},
        {"LineComment", "-- :no\n:yes", "-- :no\n?", {"yes"}},
        {"BlockComment", "/* :no */ :yes", "/* :no */ ?", {"yes"}},
        {"Cast", "x::int = :p", "x::int = ?", {"p"}},
        {"ColonDigit", "a = :1", "a = :1", {}},
        {"Cyrillic", ":имя", "?", {"имя"}},
        {"UnclosedLiteral", "':x", "':x", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList names;
        EXPECT_EQ(ParseSqlParams(QString::fromUtf8(c.sql), names), QString::fromUtf8(c.parsed));
        EXPECT_EQ(names, c.names);
    }
}

TEST(SqlDataSets, DeclaredTypesRefineTheDriversTypes)
{
    // The declared type decides where there is one: DATE over a string gives a date. Case and a
    // size in parentheses do not matter, as in time and NUMERIC(10,2). With an empty declaration
    // the type of the driver's value decides.
    const struct
    {
        const char* declared;
        int metaType;
        TFieldType type;
    } cases[] = {
        {"DATE", QMetaType::QString, ftDate},
        {"DATETIME", QMetaType::QString, ftDateTime},
        {"TIMESTAMP WITH TIME ZONE", QMetaType::QString, ftDateTime},
        {"time", QMetaType::QString, ftTime},
        {"BOOLEAN", QMetaType::Int, ftBoolean},
        {"SMALLINT", QMetaType::Int, ftSmallint},
        {"BIGINT", QMetaType::QString, ftLargeint},
        {"INTEGER", QMetaType::Int, ftInteger},
        {"NUMERIC(10,2)", QMetaType::Double, ftBCD},
        {"VARCHAR(20)", QMetaType::QString, ftString},
        {"", QMetaType::QByteArray, ftBlob},
        {"", QMetaType::LongLong, ftLargeint},
        {"", QMetaType::QDate, ftDate},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.declared);
        EXPECT_EQ(FieldTypeOf(c.metaType, QString::fromUtf8(c.declared)), c.type);
    }
}

TEST(SqlDataSets, SQLiteDatesReadAsDates)
{
    TestDatabase db(Backend::SQLite);
    auto connection = db.connect();
    // SQLite has no storage type for dates; they are inserted as text below and become dates only
    // through the types declared here.
    makeTable(
        *connection, QStringLiteral("d"), QStringLiteral("id INTEGER PRIMARY KEY, day DATE, at DATETIME, ok BOOLEAN"));
    execAll(*connection, {QStringLiteral("INSERT INTO d VALUES (1, '2024-02-01', '2024-02-01 12:30:00', 1)")});
    TSqlTable t;
    t.SetConnection(connection.get());
    t.SetTableName(QStringLiteral("d"));
    t.Open();
    EXPECT_EQ(t.FieldByName(QStringLiteral("day"))->DataType(), ftDate);
    EXPECT_EQ(t.FieldByName(QStringLiteral("day"))->Value(), QVariant(QDate(2024, 2, 1)));
    EXPECT_EQ(t.FieldByName(QStringLiteral("at"))->AsDateTime(), QDateTime(QDate(2024, 2, 1), QTime(12, 30)));
    EXPECT_EQ(t.FieldByName(QStringLiteral("day"))->AsString(), QStringLiteral("01.02.2024"));
    EXPECT_TRUE(t.FieldByName(QStringLiteral("ok"))->AsBoolean());
}

// A local table keeps its file's extension in its name; an owner's table
// ("main.pumps") is still read through its schema.
TEST(SqlDataSets, ASQLiteTableWhoseNameHoldsADotIsReadAndWrittenWhole)
{
    TestDatabase db(Backend::SQLite);
    auto connection = db.connect();
    // The quotes make the dot part of the table name, so that orders is not taken for a schema.
    makeTable(*connection, QStringLiteral("\"orders.db\""), QStringLiteral("id INTEGER PRIMARY KEY, qty INTEGER"));
    makeTable(*connection, QStringLiteral("pumps"), QStringLiteral("id INTEGER PRIMARY KEY"));
    execAll(*connection,
        {QStringLiteral("INSERT INTO \"orders.db\" VALUES (1, 10), (2, 20)"),
            QStringLiteral("INSERT INTO pumps VALUES (7)")});
    TSqlTable t;
    t.SetConnection(connection.get());
    t.SetTableName(QStringLiteral("orders.db"));
    t.Open();
    EXPECT_EQ(t.RecordCount(), 2);
    EXPECT_EQ(t.FieldByName(QStringLiteral("qty"))->AsInteger(), 10);
    EXPECT_TRUE(t.CanModify()) << "the key of the table was found";
    t.Append();
    t.FieldByName(QStringLiteral("id"))->SetValue(3);
    t.FieldByName(QStringLiteral("qty"))->SetValue(30);
    t.Post();
    // Reopening fetches the rows again, so the count of 3 shows that the new row reached the
    // database and not just the buffer.
    t.Close();
    t.Open();
    EXPECT_EQ(t.RecordCount(), 3);
    // The name changes while the table is open, and the next Open must read the other table: one
    // row with id 7 and not the three orders. Here the dot does separate a schema from a table, as
    // no table is called main.pumps.
    t.SetTableName(QStringLiteral("main.pumps"));
    t.Open();
    EXPECT_EQ(t.RecordCount(), 1);
    EXPECT_EQ(t.FieldByName(QStringLiteral("id"))->AsInteger(), 7);
}

TEST(SqlDataSets, AServerFunctionOpensAsAProcedure)
{
    TestDatabase db(Backend::PostgreSQL);
    SKIP_WITHOUT_BACKEND(db);
    auto connection = db.connect();
    // CREATE OR REPLACE lets the test run again on the same server. The function returns three
    // rows, from lo to lo + 2.
    execAll(*connection,
        {QStringLiteral("CREATE OR REPLACE FUNCTION pumps(lo integer, tag text) RETURNS TABLE(n integer, label text) "
                        "AS $$ SELECT g, tag || g FROM generate_series(lo, lo + 2) AS g $$ LANGUAGE sql")});
    EXPECT_TRUE(connection->StoredProcNames(false).contains(QStringLiteral("pumps")));
    TSqlStoredProc proc;
    proc.SetConnection(connection.get());
    proc.SetStoredProcName(QStringLiteral("pumps"));
    // Prepare asks the server for the parameters, so it has to come before they are looked up by
    // name. Two are expected: the result columns n and label do not count as parameters.
    proc.Prepare();
    ASSERT_EQ(proc.Params().Count(), 2);
    EXPECT_EQ(proc.Params().Items(0).Name, QStringLiteral("lo"));
    EXPECT_EQ(proc.Params().Items(0).DataType, ftInteger);
    EXPECT_EQ(proc.Params().Items(0).ParamType, ptInput);
    EXPECT_EQ(proc.Params().Items(1).DataType, ftString);
    proc.Params().ParamByName(QStringLiteral("lo")).Value = 5;
    proc.Params().ParamByName(QStringLiteral("tag")).Value = QStringLiteral("P");
    proc.Open();
    QStringList labels;
    for (; !proc.Eof(); proc.Next()) {
        labels.append(proc.FieldByName(QStringLiteral("label"))->AsString());
    }
    // With lo = 5 and tag = P the series runs over 5, 6 and 7, and each label is the tag followed
    // by its number.
    EXPECT_EQ(labels, (QStringList {QStringLiteral("P5"), QStringLiteral("P6"), QStringLiteral("P7")}));

    TSqlStoredProc missing;
    missing.SetConnection(connection.get());
    missing.SetStoredProcName(QStringLiteral("nosuch"));
    // An unknown name is reported as early as Prepare, before any attempt to open.
    EXPECT_THROW(missing.Prepare(), EDatabaseError);
}

TEST(SqlDataSets, ProceduresOnSQLiteSayTheyCannotBe)
{
    TestDatabase db(Backend::SQLite);
    auto connection = db.connect();
    TSqlStoredProc proc;
    proc.SetConnection(connection.get());
    // Setting the name is accepted on any connection; the refusal comes from Open, with the same
    // text that StoredProcNames gives.
    proc.SetStoredProcName(QStringLiteral("pumps"));
    try {
        proc.Open();
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Хранимые процедуры не поддерживаются базой данных SQLite"));
    }
}

TEST(SqlDataSets, AServerThatDiesDuringAWalkGivesAnErrorNotACrash)
{
    TestDatabase db(Backend::PostgreSQL);
    SKIP_WITHOUT_BACKEND(db);
    auto connection = db.connect();
    makeTable(*connection, QStringLiteral("walk"), QStringLiteral("id INTEGER PRIMARY KEY, name TEXT, qty INTEGER"));
    fillNumbers(*connection, QStringLiteral("walk"), 10000);
    TSqlTable t;
    t.SetConnection(connection.get());
    t.SetTableName(QStringLiteral("walk"));
    t.Open();
    // Moves off the first row but stays within the first page, so that the walk after the kill
    // begins with rows already in memory.
    t.MoveBy(100);
    PgCluster::instance()->kill();
    // Brings the server back if the test leaves early, because later tests share it.
    auto restart = qScopeGuard([] { PgCluster::instance()->start(); });
    try {
        // The rows already fetched can still be walked; the error is due when the next page has to
        // come from the dead server.
        while (!t.Eof()) {
            t.Next();
        }
        FAIL() << "walked past a dead server";
    } catch (const EDatabaseError& e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("Ошибка выполнения запроса: "))) << e.message().toStdString();
    }
    // Ids start at 1 and one page had been fetched, so the last row read has an id equal to
    // PageRows. The failed fetch must not move the position or spoil the current row.
    EXPECT_EQ(t.FieldByName(QStringLiteral("id"))->AsInteger(), TDataSet::PageRows)
        << "the last row read stays current";
    // Both are closed before the restart, since the old session died with the server and a new one
    // is needed.
    t.Close();
    connection->Close();
    // The restart is done openly on the next line so that its success can be checked; the guard
    // would only repeat it.
    restart.dismiss();
    ASSERT_TRUE(PgCluster::instance()->start());
    connection->Open();
    t.Open();
    EXPECT_EQ(t.RecordCount(), 10000);
}

// A one-way query walks any number of rows in the memory of a few pages: the
// rows behind the window are gone, and First runs the query again. Both back ends.
class OneWayQuery : public testing::TestWithParam<Backend>
{
};

TEST_P(OneWayQuery, DropsTheRowsBehindAndStartsAgainAtFirst)
{
    TestDatabase db(GetParam());
    SKIP_WITHOUT_BACKEND(db);
    auto connection = db.connect();
    makeTable(*connection, QStringLiteral("walk"), QStringLiteral("id INTEGER PRIMARY KEY, name TEXT, qty INTEGER"));
    // The extra 5 rows leave a last page that is only partly filled.
    const int rows = 8 * TDataSet::PageRows + 5;
    fillNumbers(*connection, QStringLiteral("walk"), rows);
    TSqlQuery q;
    q.SetConnection(connection.get());
    q.SetSQL(QStringLiteral("SELECT id, name FROM walk ORDER BY id"));
    q.UniDirectional = true;
    // The first pass starts with Open, the second with First, when the opening rows are already
    // dropped. Both must deliver the same rows in full.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        if (pass == 0) {
            q.Open();
        } else {
            q.First();
        }
        std::int64_t sum = 0;
        int count = 0;
        for (; !q.Eof(); q.Next()) {
            sum += q.Fields(0)->AsInteger();
            ++count;
        }
        EXPECT_EQ(count, rows);
        // Ids run from 1 to rows, so their sum is rows * (rows + 1) / 2. Along with the count, it
        // reveals a page that was skipped or delivered twice.
        EXPECT_EQ(sum, std::int64_t(rows) * (rows + 1) / 2);
        // Passing the end leaves the last row current, so its fields can still be read.
        EXPECT_EQ(q.FieldByName(QStringLiteral("id"))->AsInteger(), rows);
        EXPECT_EQ(q.RecNo(), rows - 1) << "counted from 0";
    }
    // Back only as far as the window reaches.
    while (!q.Bof()) {
        q.Prior();
    }
    // Bof now means the oldest row still held, not the first row of the result. The record number
    // goes on counting from the start of the result, so id = RecNo + 1 holds here too.
    EXPECT_GT(q.RecNo(), rows - (TDataSet::MaxPages + 1) * TDataSet::PageRows);
    EXPECT_EQ(q.FieldByName(QStringLiteral("id"))->AsInteger(), q.RecNo() + 1);
    // Row 0 lies outside the window, so this call has to fetch it anew.
    q.First();
    EXPECT_EQ(q.RecNo(), 0);
    EXPECT_EQ(q.FieldByName(QStringLiteral("name"))->AsString(), QStringLiteral("N1"));
}

// The process's resident memory in kB, as /proc/self/status gives it under Key ("VmHWM:", "VmRSS:").
std::int64_t residentKb(const char* key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        // Minus one stands for a file that cannot be opened, and further down for a key that is
        // not found. The caller asserts a positive value and so stops on either.
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key)) {
            // A line such as "VmHWM:   123456 kB" loses its key and the blanks around the rest;
            // the part before the next blank, 123456, is the number.
            return line.mid(qsizetype(std::strlen(key))).trimmed().split(' ').constFirst().toLongLong();
        }
    }
    return -1;
}

TEST(SqlDataSets, AOneWayWalkOfAMillionRowsOnPostgreSQLKeepsItsMemoryFlat)
{
    TestDatabase db(Backend::PostgreSQL);
    SKIP_WITHOUT_BACKEND(db);
    auto connection = db.connect();
    constexpr int rows = 1000000;
    // Each row holds over 100 bytes, so the whole result takes more than 100 MB.
    TSqlQuery q;
    q.SetConnection(connection.get());
    // The quoted ':no' must stay a literal while :last and :text are bound. The condition compares
    // it with a different text, so it is true for each row and filters nothing out; it is there
    // for the parser.
    q.SetSQL(
        QStringLiteral("SELECT i, repeat('x', 100) AS pad FROM generate_series(1, :last) AS i WHERE ':no' <> :text"));
    q.Params().ParamByName(QStringLiteral("last")).Value = rows;
    // The apostrophe checks that a value is passed on whole and does not end a literal early.
    q.Params().ParamByName(QStringLiteral("text")).Value = QStringLiteral("it's");
    q.UniDirectional = true;
    // The peak is set back to the present, so that it tells of the walk alone.
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    // On Linux, writing 5 to clear_refs resets the peak resident size to the current size. If the
    // file cannot be opened, the older peak simply stays as the starting point.
    if (clearRefs.open(QIODevice::WriteOnly)) {
        clearRefs.write("5");
        clearRefs.close();
    }
    // The larger of peak and present size is the baseline, so growth counts only what the walk
    // adds above it.
    const std::int64_t before = std::max(residentKb("VmHWM:"), residentKb("VmRSS:"));
    ASSERT_GT(before, 0);
    q.Open();
    std::int64_t sum = 0;
    int count = 0;
    for (; !q.Eof(); q.Next()) {
        // The sum reaches 500000500000 for a million rows, far beyond 32 bits, hence the 64-bit
        // total.
        sum += q.Fields(0)->AsInteger();
        ++count;
    }
    // Taken straight after the walk, while the query is still open. The limit below is in kB as
    // well: 32 MB is 32768 kB, and with the sanitizer's allowance 384 MB is 393216 kB.
    const std::int64_t growth = residentKb("VmHWM:") - before;
    EXPECT_EQ(count, rows);
    EXPECT_EQ(sum, std::int64_t(rows) * (rows + 1) / 2);
    EXPECT_EQ(q.Fields(1)->AsString(), QString(100, u'x'));
    // A window of a few pages and one fetch: far below the 100 MB of the result.
    // AddressSanitizer keeps what was freed in its quarantine (256 MB; with its
    // allocator's own about 350 MB) before it gives it out again; the whole
    // result held took over 400 MB more than that.
    EXPECT_LT(growth, (32 + QuarantineMb) * 1024) << "peak grew by " << growth << " kB";
    q.Close();
    // The cursor is closed with the data set: the connection runs other statements.
    q.Open();
    // Reading id 1 shows that the second Open started the query over instead of going on from the
    // old cursor.
    EXPECT_EQ(q.Fields(0)->AsInteger(), 1);
}

// The backend's name becomes the suffix of the test name, so a result shows which database it
// belongs to.
INSTANTIATE_TEST_SUITE_P(Backends, OneWayQuery, testing::Values(Backend::SQLite, Backend::PostgreSQL),
    [](const auto& row) { return std::string(backendName(row.param)); });

} // namespace
