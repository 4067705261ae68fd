// The results window's columns as wide as their widest texts: measured with
// few numbers spelt, the widths must be those of spelling every one, and a
// large table measured in idle time ends where measuring it at once does.

#include "plugin/HResults.h"

#include "ChainNetwork.h"
#include "platform/registry/Registry.h"
#include "plugin/PipeNets.h"
#include "sx/base/GeomDefs.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QTableView>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

namespace {

// A text's width as the tables measure it, worked out the long way: the
// advances of its characters summed, or the whole text's advance when it
// holds a surrogate.
int spelledWidth(const QFontMetrics& metrics, const QString& text)
{
    int width = 0;
    for (const QChar c : text) {
        if (c.isSurrogate()) {
            return metrics.horizontalAdvance(text);
        }
        width += metrics.horizontalAdvance(c);
    }
    return width;
}

// The widest text of every column, every cell spelt.
std::vector<int> spelledWidest(const TReportTable& table, const QFontMetrics& metrics)
{
    std::vector<int> widest(std::size_t(table.columnCount()), 0);
    for (int r = 0; r < table.rowCount(); ++r) {
        for (int c = 0; c < table.columnCount(); ++c) {
            widest[std::size_t(c)] = std::max(widest[std::size_t(c)], spelledWidth(metrics, table.Text(r, c)));
        }
    }
    return widest;
}

// Fixed draws: the tests see the same numbers every run.
class Draws
{
public:
    double uniform()
    {
        m_state = m_state * 6364136223846793005ull + 1442695040888963407ull;
        return double(m_state >> 11) * 0x1.0p-53;
    }
    int below(int count) { return int(uniform() * count); }

private:
    std::uint64_t m_state = 0x9E3779B97F4A7C15ull;
};

struct NumberColumnCase
{
    const char* name;
    TReportColumn column;
    std::function<std::vector<double>()> values;
};

std::vector<double> signedMagnitudes(double lowestPower, double highestPower, int count)
{
    Draws draw;
    std::vector<double> values;
    for (int i = 0; i < count; ++i) {
        const double magnitude = std::pow(10.0, lowestPower + (highestPower - lowestPower) * draw.uniform());
        values.push_back(draw.below(2) == 0 ? magnitude : -magnitude);
    }
    return values;
}

// Numbers that round up to the next power of ten at 4 or 6 digits, and their neighbours.
std::vector<double> roundingUp()
{
    std::vector<double> values;
    for (int power = -12; power <= 12; ++power) {
        for (const double nines : {9.99949, 9.9995, 9.99951, 9.999995, 9.9999995, 9.99999999}) {
            values.push_back(nines * std::pow(10.0, power));
            values.push_back(-nines * std::pow(10.0, power));
        }
    }
    return values;
}

// Powers of ten and the doubles next to them, where the decimal exponent changes.
std::vector<double> aroundPowersOfTen()
{
    std::vector<double> values;
    for (int power = -320; power <= 308; ++power) {
        const double value = std::pow(10.0, power);
        values.push_back(value);
        values.push_back(std::nextafter(value, 0.0));
        values.push_back(std::nextafter(value, std::numeric_limits<double>::infinity()));
        values.push_back(-value);
    }
    return values;
}

// The two ends of every binary exponent, normal and below.
std::vector<double> everyBinaryExponent()
{
    std::vector<double> values;
    for (int exponent = -1074; exponent <= 1023; ++exponent) {
        const double low = std::ldexp(1.0, exponent);
        const double high = exponent == 1023 ? std::numeric_limits<double>::max()
                                             : std::nextafter(std::ldexp(1.0, exponent + 1), 0.0);
        for (const double value : {low, high, -low, -high}) {
            values.push_back(value);
        }
    }
    return values;
}

// Few values, each many times over, one of them wide: the widest is the
// rarest (a standard diameter row after row, a single odd one).
std::vector<double> repeated()
{
    std::vector<double> values;
    const double diameters[] = {50, 70, 82, 100, 125, 150, 200, 250, 300, 400, 500};
    for (int i = 0; i < 200'000; ++i) {
        values.push_back(diameters[i % std::size(diameters)]);
    }
    values[151'515] = 123.4;
    return values;
}

// Whole numbers of three digits and fewer, none with a fraction.
std::vector<double> wholeNumbers()
{
    std::vector<double> values;
    for (int i = 0; i < 100'000; ++i) {
        values.push_back(double(i % 997));
    }
    return values;
}

std::vector<double> zerosAndFaults()
{
    return {0.0, -0.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::denorm_min(),
        -std::numeric_limits<double>::denorm_min(), 1e-310, -2.5e-315, 0.0};
}

std::vector<NumberColumnCase> numberColumnCases()
{
    const TReportColumn general {QStringLiteral("dH, м"), 50};
    const TReportColumn reynolds {QStringLiteral("Re пр"), 60, 0, 6};
    const TReportColumn wholeDistance {QStringLiteral("x, м"), 50, 0, 4, 0, true};
    const TReportColumn fourExponentDigits {QStringLiteral("Hобр, м"), 70, 0, 4, 4};
    return {
        {"NegativeAndPositive", general, [] { return signedMagnitudes(-3, 5, 50'000); }},
        {"TinyAndHuge", general, [] { return signedMagnitudes(-300, 300, 50'000); }},
        {"TinyAndHugeWithFourExponentDigits", fourExponentDigits, [] { return signedMagnitudes(-300, 300, 50'000); }},
        {"ReynoldsOfSixDigits", reynolds, [] { return signedMagnitudes(2, 7, 50'000); }},
        {"ReynoldsWhole", reynolds,
            [] {
                std::vector<double> values;
                for (int i = 0; i < 50'000; ++i) {
                    values.push_back(double(100'000 + i * 37));
                }
                return values;
            }},
        {"WholeDistances", wholeDistance, [] { return signedMagnitudes(0, 20, 50'000); }},
        {"RoundingUp", general, roundingUp},
        {"RoundingUpAtSixDigits", reynolds, roundingUp},
        {"RoundingUpWhole", wholeDistance, roundingUp},
        {"AroundPowersOfTen", general, aroundPowersOfTen},
        {"AroundPowersOfTenWhole", wholeDistance, aroundPowersOfTen},
        {"EveryBinaryExponent", general, everyBinaryExponent},
        {"EveryBinaryExponentAtSixDigits", reynolds, everyBinaryExponent},
        {"RepeatedWithOneWide", general, repeated},
        {"WholeNumbers", general, wholeNumbers},
        {"ZerosAndFaults", general, zerosAndFaults},
        {"NothingButZeros", general, [] { return std::vector<double>(1000, 0.0); }},
    };
}

class ReportColumnWidths : public testing::TestWithParam<NumberColumnCase>
{
protected:
    void SetUp() override { m_separator.emplace(QLatin1Char(',')); }
    void TearDown() override { m_separator.reset(); }

    std::optional<DecimalSeparatorScope> m_separator;
};

} // namespace

TEST_P(ReportColumnWidths, AreTheWidestOfEveryTextSpelt)
{
    const NumberColumnCase& c = GetParam();
    TReportTable table({{QStringLiteral("N"), 30}, {QStringLiteral("Наименование"), 100, TReportTable::TextColumnTag},
        c.column, c.column});
    const std::vector<double> values = c.values();
    table.BeginFill();
    for (std::size_t i = 0; i < values.size(); ++i) {
        // The second column holds the values in the other order.
        table.AddRow(int(i), QStringLiteral("Узел %1").arg(i), {values[i], values[values.size() - 1 - i]});
    }
    table.EndFill();
    table.Number();

    QTableView view;
    const QFontMetrics metrics = view.fontMetrics();
    const std::vector<int> spelt = spelledWidest(table, metrics);
    EXPECT_EQ(table.WidestTexts(metrics), spelt);
    EXPECT_EQ(table.WidestText(2, metrics), spelt[2]);
}

INSTANTIATE_TEST_SUITE_P(HResults, ReportColumnWidths, testing::ValuesIn(numberColumnCases()),
    [](const auto& row) { return std::string(row.param.name); });

namespace {

// The results window over a chain of nodes, with the network's own names.
class HResultsColumnsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Registry::useMemoryStore();
        m_separator.emplace(QLatin1Char(','));
    }
    void TearDown() override
    {
        m_form.reset();
        m_net = nullptr;
        m_separator.reset();
    }

    TFormHeatResults& prepare(int nodes)
    {
        m_net = makeChainNetwork(nodes);
        return prepared();
    }
    TFormHeatResults& prepared()
    {
        m_form = std::make_unique<TFormHeatResults>(*m_net, nullptr);
        m_form->Prepare();
        return *m_form;
    }

    // Lets idle time measure what is left; false when it never ends.
    bool fitInIdleTime()
    {
        for (int turn = 0; turn < 10'000 && !m_form->ColumnsFitted(); ++turn) {
            QApplication::processEvents();
        }
        return m_form->ColumnsFitted();
    }

    static std::vector<int> widths(const QTableView* view)
    {
        std::vector<int> widths;
        for (int c = 0; c < view->model()->columnCount(); ++c) {
            widths.push_back(view->columnWidth(c));
        }
        return widths;
    }

    // The widths view's columns take from every row measured at once.
    static std::vector<int> fittedAtOnce(QTableView* view)
    {
        FitReportColumns(view);
        return widths(view);
    }

    std::optional<DecimalSeparatorScope> m_separator;
    ComPtr<TPipeNet> m_net;
    std::unique_ptr<TFormHeatResults> m_form;
};

} // namespace

TEST_F(HResultsColumnsTest, NamesOfTheNetworkMeasureAsTheyShow)
{
    // Wide letters, a name beyond the basic plane, a lone surrogate.
    m_net = makeChainNetwork(6);
    m_net->Node(1)->SetName(QStringLiteral("ЖШЩЖШЩЖШЩ"));
    m_net->Node(2)->SetName(QStringLiteral("Дом \U0001F3E0 1"));
    m_net->Node(3)->SetName(QString(QStringLiteral("Узел ") + QChar(0xD800)));
    m_net->Rib(2)->SetName(QStringLiteral("iiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiii"));
    TFormHeatResults& f = prepared();
    for (QTableView* view : {f.ListViewNodes, f.ListViewRibs, f.ListViewGraphic}) {
        SCOPED_TRACE(view->objectName().toStdString());
        const TReportTable& table = *f.Table(view);
        EXPECT_EQ(table.WidestTexts(view->fontMetrics()), spelledWidest(table, view->fontMetrics()));
    }
}

TEST_F(HResultsColumnsTest, ALargeTableIsFittedToItsFirstRowsAtOnceAndToAllInIdleTime)
{
    constexpr int Nodes = 60'000;
    m_net = makeChainNetwork(Nodes);
    // The widest name and number of the sections lie far below the first screen.
    m_net->Rib(Nodes - 10)->SetName(QStringLiteral("Участок магистрали № 1 «Северная»"));
    m_net->Rib(Nodes - 20)->R() = -1.2345e-200;
    TFormHeatResults& f = prepared();

    // The node table shows first: whole at once.
    EXPECT_EQ(widths(f.ListViewNodes), fittedAtOnce(f.ListViewNodes));
    ASSERT_FALSE(f.ColumnsFitted());
    const int resistanceColumn = 9;
    const int firstNameWidth = f.ListViewRibs->columnWidth(1);
    const int firstResistanceWidth = f.ListViewRibs->columnWidth(resistanceColumn);

    ASSERT_TRUE(fitInIdleTime());
    EXPECT_GT(f.ListViewRibs->columnWidth(1), firstNameWidth);
    EXPECT_GT(f.ListViewRibs->columnWidth(resistanceColumn), firstResistanceWidth);
    for (QTableView* view : {f.ListViewNodes, f.ListViewRibs, f.ListViewGraphic}) {
        SCOPED_TRACE(view->objectName().toStdString());
        EXPECT_EQ(widths(view), fittedAtOnce(view));
    }
}

TEST_F(HResultsColumnsTest, SortingWhileIdleTimeMeasuresMissesNoRow)
{
    constexpr int Nodes = 60'000;
    m_net = makeChainNetwork(Nodes);
    m_net->Rib(Nodes - 2)->SetName(QStringLiteral("Участок магистрали № 1 «Северная»"));
    TFormHeatResults& f = prepared();
    ASSERT_FALSE(f.ColumnsFitted());
    QApplication::processEvents();
    // Sorted by name descending, then by length: rows change places between turns.
    f.ColumnClick(f.ListViewRibs, 1);
    QApplication::processEvents();
    f.ColumnClick(f.ListViewRibs, 4);
    ASSERT_TRUE(fitInIdleTime());
    EXPECT_EQ(widths(f.ListViewRibs), fittedAtOnce(f.ListViewRibs));

    // The rows numbered anew in their order, each row once.
    const TReportTable& ribs = *f.Table(f.ListViewRibs);
    ASSERT_EQ(ribs.rowCount(), Nodes - 1);
    std::vector<bool> seen(std::size_t(Nodes - 1), false);
    double previous = -1;
    for (int r = 0; r < ribs.rowCount(); ++r) {
        EXPECT_EQ(ribs.Text(r, 0), QString::number(r + 1));
        const double length = ribs.Number(r, 4);
        EXPECT_LE(previous, length) << r;
        previous = length;
        seen[std::size_t(ribs.RowData(r))] = true;
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), false), 0);
}

TEST_F(HResultsColumnsTest, ANewPathWhileIdleTimeMeasuresTheOldOneIsMeasuredAnew)
{
    constexpr int Nodes = 60'000;
    TFormHeatResults& f = prepare(Nodes);
    ASSERT_FALSE(f.ColumnsFitted());
    QApplication::processEvents();
    // A path of a few points: its table is measured whole at once.
    f.MarkTrace(3);
    f.CalcMass();
    EXPECT_EQ(f.Table(f.ListViewGraphic)->rowCount(), 4);
    EXPECT_EQ(widths(f.ListViewGraphic), fittedAtOnce(f.ListViewGraphic));
    // Back to the whole chain, measured in idle time again.
    f.MarkTrace(Nodes - 1);
    f.CalcMass();
    ASSERT_TRUE(fitInIdleTime());
    EXPECT_EQ(widths(f.ListViewGraphic), fittedAtOnce(f.ListViewGraphic));
    EXPECT_EQ(f.Table(f.ListViewGraphic)->Text(Nodes - 1, 0), QString::number(Nodes));
}

TEST_F(HResultsColumnsTest, ClosingWhileIdleTimeMeasuresLeavesNothingBehind)
{
    TFormHeatResults& f = prepare(60'000);
    ASSERT_FALSE(f.ColumnsFitted());
    m_form.reset();
    // The turns the window had asked for never come.
    QApplication::processEvents();
    SUCCEED();
}

TEST(ReportRows, KeepTheirNumbersWhenARowIsAddedAndTakeNewOnesWhenSorted)
{
    TReportTable table({{QStringLiteral("N"), 30}, {QStringLiteral("Наименование"), 100, TReportTable::TextColumnTag},
        {QStringLiteral("L, м"), 50}});
    table.BeginFill();
    table.AddRow(10, u"Б", {2.0});
    table.AddRow(11, u"В", {3.0});
    table.EndFill();
    EXPECT_EQ(table.Text(0, 0), QStringLiteral("0"));
    table.Number();
    // A row added to numbered rows waits for its number.
    table.AddRow(12, u"А", {1.0});
    const auto column = [&](int c) {
        QStringList texts;
        for (int r = 0; r < table.rowCount(); ++r) {
            texts << table.Text(r, c);
        }
        return texts;
    };
    EXPECT_EQ(column(0), (QStringList {"1", "2", "0"}));
    EXPECT_EQ(column(1), (QStringList {"Б", "В", "А"}));

    table.Tag = 1;
    table.Sort();
    table.Number();
    EXPECT_EQ(column(0), (QStringList {"1", "2", "3"}));
    EXPECT_EQ(column(1), (QStringList {"А", "Б", "В"}));
    EXPECT_EQ(table.RowData(0), 12);
    EXPECT_EQ(table.Number(2, 2), 3.0);
}
