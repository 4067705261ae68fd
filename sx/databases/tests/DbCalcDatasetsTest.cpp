/*
 * Runs calculator expressions and field lookups over an open table on SQLite and PostgreSQL. SetUp
 * fills three orders, opens them with a calculated column and gives the calculator a view of the
 * table. The tests then question that view directly or send aggregate text through run(), so both
 * back ends must give the same classes, dates and sums.
 */
#include "sx/databases/DbCalcDatasets.h"
#include "sx/databases/SqlDataSets.h"

#include "DbFixture.h"

#include <gtest/gtest.h>

using namespace dbtest;

namespace {

class CalcOverDataSet : public testing::TestWithParam<Backend>
{
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running, so no test meets the null
        // connection.
        if (!m_db.available()) {
            GTEST_SKIP() << "PostgreSQL: " << PgCluster::failure().toStdString();
        }
        m_connection = m_db.connect();
        makeTable(*m_connection, QStringLiteral("orders"),
            QStringLiteral("id INTEGER PRIMARY KEY, price DOUBLE PRECISION, day DATE, title TEXT"));
        execAll(*m_connection,
            {QStringLiteral("INSERT INTO orders VALUES (1, 1.5, '1900-01-01', 'a'), (2, 2.5, '1900-01-02', 'b'), "
                            "(3, 5, '1900-01-03', NULL)")});
        m_table.SetConnection(m_connection.get());
        m_table.SetTableName(QStringLiteral("orders"));
        m_table.AddField(QStringLiteral("twice"), ftFloat, fkCalculated);
        // Price 1.5, 2.5 and 5 become 3, 5 and 10, so the first row reads 3 and #MAX(TWICE) gives
        // 10.
        m_table.OnCalcFields = [](TDataSet& ds) {
            ds.FieldByName(QStringLiteral("twice"))->SetValue(ds.FieldByName(QStringLiteral("price"))->AsFloat() * 2);
        };
        m_table.Open();
        m_calculator.SetDataset(&m_view);
    }

    TExpResult run(const QString& text)
    {
        m_calculator.SetExpression(text);
        m_calculator.Calculate();
        return m_calculator.Result();
    }

    TestDatabase m_db {GetParam()};
    std::unique_ptr<TSqlConnection> m_connection;
    TSqlTable m_table;
    // Points at m_table, so it is declared after it and destroyed before it; the calculator, which
    // uses the view, goes first.
    TDataSetCalcDataset m_view {&m_table};
    TDatasetCalculator m_calculator;
};

TEST_P(CalcOverDataSet, FieldsKeepTheirClassesAndValues)
{
    EXPECT_EQ(m_view.fieldClass(m_view.fieldIndex(QStringLiteral("DAY"))), cfDate)
        << "a date column of either back end";
    EXPECT_EQ(m_view.fieldClass(m_view.fieldIndex(QStringLiteral("id"))), cfInteger);
    EXPECT_EQ(m_view.fieldClass(m_view.fieldIndex(QStringLiteral("title"))), cfString);
    EXPECT_FALSE(m_view.isDataField(m_view.fieldIndex(QStringLiteral("twice"))));
    EXPECT_EQ(m_view.recordCount(), 3);
    m_view.first();
    EXPECT_EQ(m_view.value(m_view.fieldIndex(QStringLiteral("day"))), QVariant(2.0)) << "1 January 1900 is day 2";
    EXPECT_EQ(m_view.value(m_view.fieldIndex(QStringLiteral("twice"))), QVariant(3.0));
}

TEST_P(CalcOverDataSet, AggregatesWalkTheDataSet)
{
    // 1.5 + 2.5 + 5 = 9; the upper-case name must still find the column created as price.
    EXPECT_EQ(TCalculator::ResultText(run(QStringLiteral("#SUM(PRICE)"))), QStringLiteral("9"));
    EXPECT_EQ(TCalculator::ResultText(run(QStringLiteral("#MAX(TWICE)"))), QStringLiteral("10"));
    // Aggregates give numbers: 3 January 1900 is day 4 on both back ends.
    EXPECT_EQ(TCalculator::ResultText(run(QStringLiteral("#MAX(DAY)"))), QStringLiteral("4"));
}

INSTANTIATE_TEST_SUITE_P(Backends, CalcOverDataSet, testing::Values(Backend::SQLite, Backend::PostgreSQL),
    [](const auto& row) { return std::string(backendName(row.param)); });

} // namespace
