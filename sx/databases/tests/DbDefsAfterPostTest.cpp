/*
 * Checks that after a post the cursor stays on the new record and shows a number that only the
 * server knows. SetUp creates a valves table whose insert trigger writes seq as ten times the id,
 * and adds four rows. The test posts a fifth row through a table that reports seq as
 * auto-increment, and its AfterPost handler passes the posted dataset to DataSetAfterPost. That
 * call has to bring in the server's value without losing the record.
 */
#include "sx/databases/DbDefs.h"
#include "sx/databases/SqlDataSets.h"

#include "DbFixture.h"

#include <gtest/gtest.h>

using namespace dbtest;

namespace {

// A table whose key the engine numbers and reports as auto-increment, as
// the engines that have such a type do.
class NumberedTable : public TSqlTable
{
protected:
    // The base call must come first, because it supplies the definitions that the loop then
    // changes. Only seq is retyped, whatever the case of its name; the real column is a plain
    // INTEGER on both back ends.
    void InternalInitFieldDefs() override
    {
        TSqlTable::InternalInitFieldDefs();
        for (TFieldDef& def : FieldDefsRef()) {
            if (def.Name.compare(QLatin1String("seq"), Qt::CaseInsensitive) == 0) {
                def.DataType = ftAutoInc;
            }
        }
    }
};

class AfterPost : public testing::TestWithParam<Backend>
{
protected:
    void SetUp() override
    {
        if (!m_db.available()) {
            GTEST_SKIP() << "PostgreSQL: " << PgCluster::failure().toStdString();
        }
        m_connection = m_db.connect();
        const QString key = GetParam() == Backend::SQLite ? QStringLiteral("id INTEGER PRIMARY KEY AUTOINCREMENT")
                                                          : QStringLiteral("id SERIAL PRIMARY KEY");
        makeTable(*m_connection, QStringLiteral("valves"), key + QStringLiteral(", name TEXT, seq INTEGER"));
        // The server numbers seq after the row is written, so a post knows no value for it.
        if (GetParam() == Backend::SQLite) {
            execAll(*m_connection,
                {QStringLiteral("CREATE TRIGGER valves_seq AFTER INSERT ON valves BEGIN "
                                "UPDATE valves SET seq = NEW.id * 10 WHERE id = NEW.id; END")});
        } else {
            // PostgreSQL needs a function for the trigger to call. Its RETURN NULL does not cancel
            // the insert, since the result of an AFTER row trigger is ignored.
            execAll(*m_connection,
                {QStringLiteral("CREATE OR REPLACE FUNCTION valves_seq() RETURNS trigger AS $$ BEGIN "
                                "UPDATE valves SET seq = NEW.id * 10 WHERE id = NEW.id; RETURN NULL; END $$ "
                                "LANGUAGE plpgsql"),
                    QStringLiteral("CREATE TRIGGER valves_seq AFTER INSERT ON valves FOR EACH ROW "
                                   "EXECUTE FUNCTION valves_seq()")});
        }
        QStringList inserts;
        // These rows take ids 1 to 4, so the trigger gives them seq 10 to 40 and the next insert
        // gets id 5.
        for (const char* name : {"v1", "v2", "v3", "v4"}) {
            inserts << QStringLiteral("INSERT INTO valves (name) VALUES ('%1')").arg(QString::fromLatin1(name));
        }
        execAll(*m_connection, inserts);
    }

    TestDatabase m_db {GetParam()};
    std::unique_ptr<TSqlConnection> m_connection;
};

TEST_P(AfterPost, TheCursorStaysOnThePostedRecordWithTheServersNumber)
{
    NumberedTable table;
    table.SetConnection(m_connection.get());
    table.SetTableName(QStringLiteral("valves"));
    // Ordered by name, the new record is the first, not the last.
    table.SetIndexFieldNames(QStringLiteral("name"));
    table.Open();
    ASSERT_EQ(table.FieldByName(QStringLiteral("seq"))->DataType(), ftAutoInc);
    // The handler reads no setting of its dataset, so a bare one serves.
    struct Bare : TLinkedDataset
    {
        Bare()
            : TLinkedDataset(TLinkedDataset::Class, nullptr, nullptr)
        {
        }
    } dataset;
    bool postedNull = false;
    table.AfterPost = [&](TDataSet& posted) {
        // Read before DataSetAfterPost runs, as that call may fill the field in.
        postedNull = posted.FieldByName(QStringLiteral("seq"))->IsNull();
        dataset.DataSetAfterPost(posted);
    };
    // Starts at the far end from where "new" sorts, so a cursor left at its old place would show
    // v4.
    table.Last();
    table.Insert();
    table.FieldByName(QStringLiteral("name"))->SetValue(QStringLiteral("new"));
    table.Post();
    // Without this check the 50 below could have come from the post itself and would prove nothing
    // about the handler.
    ASSERT_TRUE(postedNull) << "the post already knew the server's number";
    EXPECT_EQ(table.FieldByName(QStringLiteral("name"))->AsString(), QStringLiteral("new"));
    EXPECT_EQ(table.FieldByName(QStringLiteral("seq"))->AsInteger(), 50);
}

INSTANTIATE_TEST_SUITE_P(DbDefs, AfterPost, testing::Values(Backend::SQLite, Backend::PostgreSQL),
    [](const auto& info) { return std::string(backendName(info.param)); });

} // namespace
