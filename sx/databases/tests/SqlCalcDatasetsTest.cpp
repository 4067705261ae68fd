// The calculators over a query of this library's dataset layer: fields by
// class, aggregates over the records, on a real SQLite file.

#include "sx/databases/DbCalcDatasets.h"

#include "sx/base/GeomDefs.h"
#include "sx/base/PrgrAbrt.h"

#include "DbFixture.h"

#include <QScopeGuard>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

namespace {

// An SQLite file with a small table of orders.
class OrdersDatabase
{
public:
    // Failures are recorded with EXPECT because the fatal ASSERT macros return from the function,
    // which a constructor does not allow. The three rows have prices 1, 2 and 3 and matching IDs,
    // the numbers behind the expected results in the tests below.
    OrdersDatabase()
    {
        m_connection = m_file.connect();
        QSqlQuery query(m_connection->Database());
        EXPECT_TRUE(query.exec(QStringLiteral("CREATE TABLE ORDERS (ID INTEGER, PRICE REAL, NAME TEXT, DAY TEXT, "
                                              "AT TEXT, PAID BOOLEAN, BIG BIGINT, CALC1 TEXT)")));
        EXPECT_TRUE(query.exec(
            QStringLiteral("INSERT INTO ORDERS VALUES (1, 1.0, 'Труба', '2024-02-01', '08:30:00', 1, 5000000000, 'x'),"
                           " (2, 2.0, 'Насос', '2024-02-02', '12:00:00', 0, 1, 'y'),"
                           " (3, 3.0, 'Узел', '2024-02-03', '18:00:00', 1, 2, 'z')")));
        EXPECT_TRUE(query.exec(QStringLiteral("CREATE TABLE EMPTY (PRICE REAL)")));
    }

    // Gives a reference to a connection this object owns, so datasets built on it must not outlive
    // the OrdersDatabase.
    TSqlConnection& database() const { return *m_connection; }

private:
    // Declared before the connection so that it is destroyed after it: the connection closes while
    // its file still exists.
    dbtest::TestDatabase m_file {dbtest::Backend::SQLite};
    std::unique_ptr<TSqlConnection> m_connection;
};

// Opens the orders table and attaches a calculator to it for each test. Members are destroyed in
// reverse order of declaration, so the calculator goes before the dataset it refers to, and the
// dataset before its database.
class DatasetCalculator : public testing::Test
{
protected:
    void SetUp() override
    {
        dataset
            = std::make_unique<TSqlCalcDataset>(orders.database(), QStringLiteral("SELECT * FROM ORDERS ORDER BY ID"));
        // SQLite hands back these columns as plain text or numbers, so the class that the
        // calculator should see is stated by hand, before the dataset is opened.
        dataset->setFieldClass(QStringLiteral("DAY"), cfDate);
        dataset->setFieldClass(QStringLiteral("AT"), cfTime);
        dataset->setFieldClass(QStringLiteral("BIG"), cfLargeInt);
        // Marked as not being a data field although the query does return it; this is what lets
        // SetNoCalcFields blank it later.
        dataset->setFieldClass(QStringLiteral("CALC1"), cfString, /*dataField=*/false);
        dataset->open();
        calculator.SetDataset(dataset.get());
    }

    // A plain expression is evaluated on the record where the dataset stands, while an aggregate
    // walks through the records and leaves the dataset at its end. Tests that need a certain
    // record therefore call first() beforehand.
    TExpResult run(const QString& text)
    {
        calculator.SetExpression(text);
        calculator.Calculate();
        return calculator.Result();
    }

    OrdersDatabase orders;
    std::unique_ptr<TSqlCalcDataset> dataset;
    TDatasetCalculator calculator;
    // Sets the decimal comma while the fixture lives, which is why fractions are expected as 0,5
    // and not 0.5.
    DecimalSeparatorScope comma {u','};
};

// The name becomes the suffix of the test name, so it has to be unique and made of letters and
// digits. The other texts are UTF-16 because they hold Cyrillic.
struct AggregateCase
{
    const char* name;
    const char16_t* expression;
    const char16_t* report;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the raw bytes
// of the struct.
void PrintTo(const AggregateCase& row, std::ostream* os)
{
    *os << row.name;
}

class Aggregate : public DatasetCalculator, public testing::WithParamInterface<AggregateCase>
{
};

TEST_P(Aggregate, Reports)
{
    const TExpResult result = run(QString::fromUtf16(GetParam().expression));
    EXPECT_EQ(TCalculator::ResultText(result), QString::fromUtf16(GetParam().report));
    EXPECT_EQ(int(result.Kind), int(ekReport));
}

// With prices 1, 2 and 3, PRICE + ID peaks at 3 + 3 = 6, and AVG(PRICE / 4) is (0.25 + 0.5 + 0.75)
// / 3 = 0.5. Text after the closing parenthesis is a format: %.2f turns 6 into 6,00, text without
// a placeholder replaces the number, and an unsuitable %d falls back to the bare number.
INSTANTIATE_TEST_SUITE_P(Calcs, Aggregate,
    testing::Values(AggregateCase {"Sum", u"#SUM(PRICE)", u"6"}, AggregateCase {"Avg", u"#AVG(PRICE)", u"2"},
        AggregateCase {"MinOfExpression", u"#MIN(PRICE*2)", u"2"},
        AggregateCase {"MaxOfExpression", u"#MAX(PRICE + ID)", u"6"},
        AggregateCase {"NameAnyCase", u"  #sum(price)  ", u"6"},
        AggregateCase {"Format", u"#SUM(PRICE)%.2f руб.", u"6,00 руб."},
        AggregateCase {"FormatWithoutPlaceholder", u"#Sum(PRICE) руб.", u" руб."},
        AggregateCase {"FormatOfText", u"#SUM(PRICE)%s руб.", u"6 руб."},
        AggregateCase {"FormatUnsuitable", u"#SUM(PRICE)%d", u"6"},
        AggregateCase {"AverageFraction", u"#AVG(PRICE / 4)", u"0,5"},
        AggregateCase {"TextsThatAreNumbers", u"#SUM(STR(ID))", u"6"},
        AggregateCase {"LargeIntegers", u"#MAX(BIG)", u"5000000000"}),
    [](const auto& info) { return std::string(info.param.name); });

struct FailureCase
{
    const char* name;
    const char16_t* expression;
    const char16_t* message;
    int position;
};

void PrintTo(const FailureCase& row, std::ostream* os)
{
    *os << row.name;
}

class AggregateFailure : public DatasetCalculator, public testing::WithParamInterface<FailureCase>
{
};

// The kind is asserted first, since the error text and position mean something only in an error
// result; on a mismatch the actual result is printed.
TEST_P(AggregateFailure, FailsAtEndOfText)
{
    const TExpResult result = run(QString::fromUtf16(GetParam().expression));
    ASSERT_EQ(int(result.Kind), int(ekError)) << TCalculator::ResultText(result).toStdString();
    EXPECT_EQ(result.ErrorText, QString::fromUtf16(GetParam().message));
    EXPECT_EQ(result.ErrorPos, GetParam().position);
}

// The position is one past the end of the trimmed text, wherever the fault lies: #SUM(NAME) has 10
// characters and gives 11, and "#SUM PRICE  " gives 11 too because its two trailing blanks do not
// count.
INSTANTIATE_TEST_SUITE_P(Calcs, AggregateFailure,
    testing::Values(
        FailureCase {"UnknownAggregate", u"#COUNT(PRICE)", u"Функция агрегации \"COUNT\"не поддерживается", 14},
        FailureCase {"BlankBeforeParenthesis", u"#SUM (PRICE)", u"Функция агрегации \"SUM \"не поддерживается", 13},
        FailureCase {"NoParenthesis", u"#SUM PRICE  ", u"Ожидалось выражение агрегации атрибута", 11},
        FailureCase {"NoClosingParenthesis", u"#SUM(PRICE", u"Не хватает закрывающей скобки", 11},
        FailureCase {"TextsThatAreNoNumbers", u"#SUM(NAME)", u"Несовместимые типы", 11},
        FailureCase {"BooleanField", u"#SUM(PAID)", u"Несовместимые типы", 11},
        FailureCase {"FailingExpression", u"#SUM(PRICE/0)", u"Несовместимые типы", 14}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DatasetCalculator, FieldsReadByClass)
{
    dataset->first();
    EXPECT_EQ(TCalculator::ResultText(run(QStringLiteral("ID + 1"))), QStringLiteral("2"));
    EXPECT_EQ(run(QStringLiteral("ID")).Kind, ekInteger);
    EXPECT_EQ(run(QStringLiteral("PRICE")).Kind, ekReal);
    // Field names are matched without regard to case, here name for NAME.
    EXPECT_EQ(TCalculator::ResultText(run(QStringLiteral("name + '!'"))), QStringLiteral("Труба!"));
    EXPECT_EQ(TCalculator::ResultText(run(QStringLiteral("DAY"))), QStringLiteral("01.02.2024"));
    EXPECT_EQ(TCalculator::ResultText(run(QStringLiteral("DAY = 01.02.2024"))), QStringLiteral("True"));
    EXPECT_EQ(TCalculator::ResultText(run(QStringLiteral("AT"))), QStringLiteral("08:30:00"));
    EXPECT_EQ(TCalculator::ResultText(run(QStringLiteral("PAID and TRUE"))), QStringLiteral("True"));
    // A large integer arrives as a real, unlike the ordinary integer ID above.
    EXPECT_EQ(run(QStringLiteral("BIG")).Kind, ekReal);
    EXPECT_EQ(TCalculator::ResultText(run(QStringLiteral("CALC1"))), QStringLiteral("x"));
    // The calculator keeps no copy of the record: once the dataset moves on, the next calculation
    // sees the second row.
    dataset->next();
    EXPECT_EQ(TCalculator::ResultText(run(QStringLiteral("Name"))), QStringLiteral("Насос"));
}

TEST_F(DatasetCalculator, NoCalcFieldsReadEmpty)
{
    dataset->first();
    // CALC1 now reads as an empty text instead of x. The field stays known, so using it alone is
    // no error, but adding a number to it is a type mismatch.
    calculator.SetNoCalcFields(true);
    EXPECT_EQ(TCalculator::ResultText(run(QStringLiteral("CALC1"))), QString());
    const TExpResult result = run(QStringLiteral("CALC1 + 1"));
    EXPECT_EQ(result.Kind, ekError);
    EXPECT_EQ(result.ErrorText, QStringLiteral("Несовместимые типы"));
}

TEST_F(DatasetCalculator, FieldsShadowNothingBuiltIn)
{
    dataset->first();
    // ORDERS has no field PI, so the name must still reach the constant of the calculator while a
    // dataset is attached.
    EXPECT_EQ(TCalculator::ResultText(run(QStringLiteral("PI > 3"))), QStringLiteral("True"));
}

TEST_F(DatasetCalculator, WithoutOpenDatasetAggregateIsPlainExpression)
{
    // Aggregates are recognised only while an open dataset is attached. With a closed one, or
    // none, the text goes to the ordinary parser, which stops at the # sign.
    dataset->close();
    const TExpResult closed = run(QStringLiteral("#SUM(PRICE)"));
    EXPECT_EQ(closed.ErrorText, QStringLiteral("Недопустимый символ \"#\""));
    calculator.SetDataset(nullptr);
    EXPECT_EQ(run(QStringLiteral("#SUM(PRICE)")).ErrorText, QStringLiteral("Недопустимый символ \"#\""));
}

TEST_F(DatasetCalculator, DestroyedDatasetIsForgotten)
{
    // The calculator must notice the destruction by itself, as nobody calls SetDataset(nullptr).
    // PRICE is then no longer a field, and the parser asks for an opening parenthesis after it.
    dataset.reset();
    EXPECT_EQ(calculator.Dataset(), nullptr);
    EXPECT_EQ(run(QStringLiteral("PRICE")).ErrorText, QStringLiteral("Ожидалась открывающая скобка"));
}

TEST_F(DatasetCalculator, WalkEndsAfterLastRecordAndReportsProgress)
{
    // Static, so that the hook below can reach them without a capture.
    static QString started;
    static int maximum = -1;
    ProgressStartHook = [](int max, const QString& text, bool) {
        started = text;
        maximum = max;
    };
    // The hook is global; the guard clears it on any way out so that later tests do not report
    // into this one.
    const auto restore = qScopeGuard([] { ProgressStartHook = nullptr; });
    run(QStringLiteral("#SUM(PRICE)"));
    EXPECT_TRUE(dataset->eof());
    EXPECT_EQ(started, QStringLiteral("Выполнение запроса..."));
    EXPECT_EQ(maximum, 3);
}

TEST_F(DatasetCalculator, RejectedRecordsCountInAverage)
{
    struct OddOnly : TDatasetCalculator
    {
        // Column 0 is ID, so records 1 and 3 are accepted. Their prices add up to 4, but the
        // divisor is still the 3 records walked: 4 / 3 = 1,33333333, where leaving out the
        // rejected one would give 2.
        bool AcceptRecord() override { return Dataset()->value(0).toInt() % 2 == 1; }
    } odd;
    odd.SetDataset(dataset.get());
    odd.SetExpression(QStringLiteral("#AVG(PRICE)"));
    odd.Calculate();
    EXPECT_EQ(odd.GetResultText(), QStringLiteral("1,33333333"));
}

TEST(SqlCalcDataset, EmptyTableGivesZero)
{
    OrdersDatabase orders;
    TSqlCalcDataset dataset(orders.database(), QStringLiteral("SELECT PRICE FROM EMPTY"));
    dataset.open();
    TDatasetCalculator calculator;
    calculator.SetDataset(&dataset);
    // With no records there is no smallest or largest value and the average has a count of 0, yet
    // each of the four reports 0 and no error.
    for (const char* aggregate : {"#SUM(PRICE)", "#MIN(PRICE)", "#MAX(PRICE)", "#AVG(PRICE)"}) {
        SCOPED_TRACE(aggregate);
        calculator.SetExpression(QString::fromLatin1(aggregate));
        calculator.Calculate();
        EXPECT_EQ(calculator.GetResultText(), QStringLiteral("0"));
    }
}

TEST(SqlCalcDataset, FailingQueryRaisesDriverText)
{
    OrdersDatabase orders;
    TSqlCalcDataset dataset(orders.database(), QStringLiteral("SELECT * FROM MISSING"));
    // Building the dataset does not run the query, so a missing table is noticed only at open(),
    // which must leave the dataset closed.
    EXPECT_THROW(dataset.open(), ECalcDatasetError);
    EXPECT_FALSE(dataset.isOpen());
}

} // namespace
