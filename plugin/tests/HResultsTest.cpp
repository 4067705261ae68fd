/*
 * Checks the results window of a calculated pipe network from its tables and graph to its export
 * and its printing without a user. Fixtures fill a network by hand, from a map or from a fixed
 * sequence of numbers, and build the window over it; Prepare then fills the tables, which the
 * tests read back as texts. What the tables are to show is set in the network before the window is
 * first asked for, while another path goes through MarkTrace and then CalcMass. The registry
 * store, the decimal separator, the locale, the workbook opener and the progress hooks lie outside
 * the window, so fixtures and scope objects set them around the tests that need them. The window
 * works on a reference to the network and has to go before it.
 */
#include "plugin/HResults.h"

#include "ChainNetwork.h"
#include "HostFixture.h"
#include "host/api/HostCalls.h"
#include "host/core/Features.h"
#include "platform/com/ClassRegistry.h"
#include "platform/registry/Registry.h"
#include "platform/spreadsheet/ExcelApp.h"
#include "platform/spreadsheet/XlsxWorkbook.h"
#include "platform/spreadsheet/tests/XlsxArchive.h"
#include "plugin/FlowData.h"
#include "plugin/PNNetBuild.h"
#include "plugin/PipeNets.h"
#include "plugin/PntCnvs.h"
#include "sx/base/FloatFmt.h"
#include "sx/base/GeomDefs.h"
#include "sx/base/PrgrAbrt.h"
#include "sx/base/Storages.h"
#include "tests/main/PictureCompare.h"

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QHeaderView>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gsf/gsf-utils.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <numbers>
#include <optional>

namespace {

// The texts of a table, row by row.
QList<QStringList> tableTexts(const TReportTable& table, int firstColumn = 0, int lastColumn = -1)
{
    // A negative last column stands for the table's last one, which is known only once the table
    // is here. With both defaults the rows come back whole.
    if (lastColumn < 0) {
        lastColumn = table.columnCount() - 1;
    }
    QList<QStringList> rows;
    for (int r = 0; r < table.rowCount(); ++r) {
        QStringList row;
        for (int c = firstColumn; c <= lastColumn; ++c) {
            row << table.Text(r, c);
        }
        rows << row;
    }
    return rows;
}

// Reads from the top row down in the order the table has at the moment, so the same call before
// and after a sort shows how the rows moved.
QStringList columnTexts(const TReportTable& table, int column)
{
    QStringList texts;
    for (int r = 0; r < table.rowCount(); ++r) {
        texts << table.Text(r, column);
    }
    return texts;
}

// Takes the captions from the model's header data, not from the view, so hidden or narrowed
// columns are still listed.
QStringList headers(const TReportTable& table)
{
    QStringList captions;
    for (int c = 0; c < table.columnCount(); ++c) {
        captions << table.headerData(c, Qt::Horizontal).toString();
    }
    return captions;
}

// A small calculated network, its fields filled by hand:
//
//   0 Котельная ── 1 Узел 1 ── 3 Ж/д 9
//        │              └──── 4 Ж/д 10
//        └──── 2 ж/д 2
//
// Nodes in breadth-first order from the source. The leaves 3 and 4 share the
// smallest available head; 2 comes first but has more; the junction 1 has
// the least of all, but is no leaf.
class HResultsTest : public ::testing::Test
{
protected:
    // The memory store is put in place first, so that what the window keeps in the registry stays
    // out of the user's. The separator has to be set before numbers become texts, and the nodes
    // have to exist before the ribs that name them by index.
    void SetUp() override
    {
        Registry::useMemoryStore();
        m_separator.emplace(QLatin1Char(','));
        m_net = makeComObject<TPipeNet>();
        struct NodeData
        {
            const char16_t* name;
            double height, supply, ret, available, required, heating, hotWater, orifice;
        };
        // The available head is given on its own, not as supply minus return: Узел 1 has 55 − 33 =
        // 22 but 5 here. This tells two columns apart: the node table shows the stored 5, the path
        // table the difference 22.
        const NodeData nodes[] = {
            {u"Котельная", 10, 60, 30, 30, 0, 0, 0, 0},
            {u"Узел 1", 9, 55, 33, 5, 0, 0, 0, 0},
            {u"ж/д 2", 100, 58, 32, 15, 10, 1.25, 0, 0},
            {u"Ж/д 9", 2, 50, 40, 10, 8, 0.5, 0.25, 7.123456},
            {u"Ж/д 10", 11, 51, 41, 10, 8, 0.75, 0, 0},
        };
        for (const NodeData& n : nodes) {
            TPipeNetNode* node = m_net->NewNode();
            node->SetName(QString::fromUtf16(n.name));
            node->Height() = n.height;
            node->SupplyHead() = n.supply;
            node->ReturnHead() = n.ret;
            node->AvailableHead() = n.available;
            node->MutableConsumer().RequiredHead = n.required;
            // Flows are stored per second and shown in tonnes an hour, 3.6 times as much: the 1.25
            // of ж/д 2 is read back as 4,5 and the 0.75 of Ж/д 10 as 2,7.
            node->MutableConsumer().HeatingFlow = n.heating;
            node->MutableConsumer().HotWaterFlow = n.hotWater;
            node->MutableConsumer().OrificeDiameter = n.orifice;
        }
        struct RibData
        {
            int from, to;
            const char16_t* name;
            double length;
        };
        // The lengths give every leaf its own distance from the source: 30 for node 2, 100 + 50 =
        // 150 for node 3 and 100 + 80 = 180 for node 4. A path to the wrong end therefore shows in
        // its distances too.
        const RibData ribs[] = {
            {0, 1, u"Уч 1", 100},
            {0, 2, u"Уч 2", 30},
            {1, 3, u"Уч 3", 50},
            {1, 4, u"Уч 4", 80},
        };
        for (const RibData& r : ribs) {
            TPipeNetRib* rib = m_net->NewRib(m_net->Node(r.from), m_net->Node(r.to), false);
            rib->SetName(QString::fromUtf16(r.name));
            rib->SetLength(r.length);
            rib->SetD(0.1);
            rib->D2() = 0.08;
            rib->K() = 0.0005;
            rib->R() = 2.5;
            // The flows of the Reynolds numbers 123456.7 and 1234567.8 in
            // water of 0.000547 Pa·s: Re = 4 G / (pi D mu).
            rib->SupplyFlow() = 123456.7 * std::numbers::pi * 0.1 * 0.000547 / 4;
            // The return pipe has its own diameter, 0.08 against 0.1, and the flow has to be
            // worked out with that one for the Reynolds number to come back. It makes about 42.4
            // kg/s, shown as 152,8 t/h.
            rib->ReturnFlow() = 1234567.8 * std::numbers::pi * 0.08 * 0.000547 / 4;
        }
    }

    // The window refers to the network, so it is destroyed while the network still exists. The
    // separator goes last, after everything that may still write numbers.
    void TearDown() override
    {
        m_form.reset();
        m_net = nullptr;
        m_separator.reset();
    }

    // Builds the window at the first call and returns the same one afterwards. A test that wants
    // its own values in the tables changes the network before this call, since Prepare fills the
    // tables here.
    TFormHeatResults& form()
    {
        if (!m_form) {
            m_form = std::make_unique<TFormHeatResults>(*m_net, nullptr);
            m_form->Prepare();
        }
        return *m_form;
    }

    // These three build the window if there is none yet, so merely reading a table fixes the
    // moment at which the network is taken.
    TReportTable& nodes() { return *form().Table(form().ListViewNodes); }
    TReportTable& ribs() { return *form().Table(form().ListViewRibs); }
    TReportTable& path() { return *form().Table(form().ListViewGraphic); }

    std::optional<DecimalSeparatorScope> m_separator;
    ComPtr<TPipeNet> m_net;
    std::unique_ptr<TFormHeatResults> m_form;
};

} // namespace

TEST_F(HResultsTest, WindowHasItsCaptionTabsAndButtons)
{
    TFormHeatResults& f = form();
    EXPECT_EQ(f.windowTitle(), QStringLiteral("Результаты расчёта"));
    // Asserted, not expected: the loop below asks for the texts of four tabs by index.
    ASSERT_EQ(f.PageControl->count(), 4);
    const QStringList tabs {
        QStringLiteral("Узлы"), QStringLiteral("Участки"), QStringLiteral("Пьезометр"), QStringLiteral("График")};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(f.PageControl->tabText(i), tabs[i]);
    }
    EXPECT_EQ(f.ButtonOK->text(), QStringLiteral("Закрыть"));
    EXPECT_TRUE(f.ButtonOK->isDefault());
    EXPECT_EQ(f.ButtonFlash->toolTip(), QStringLiteral("Подсветить"));
    EXPECT_EQ(f.ButtonXLS->toolTip(), QStringLiteral("Экспортировать таблицы в MS Excel"));
    EXPECT_EQ(
        f.ButtonSelectPoint->toolTip(), QStringLiteral("Выбрать на чертеже конечную точку для построения графика"));
    EXPECT_GE(f.minimumWidth(), 400);
    EXPECT_GE(f.minimumHeight(), 300);
    EXPECT_TRUE(f.PaintScroll1->InvertedY());
    EXPECT_FALSE(f.PaintScroll1->SameScale());
}

TEST_F(HResultsTest, TablesHaveTheirHeadersAndNumberColumnsWideEnoughForTheirNumbers)
{
    struct Case
    {
        const char* table;
        QTableView* view;
        QStringList captions;
        QList<int> widths;
    };
    TFormHeatResults& f = form();
    // The widths are lower bounds, one for each caption in the same order. A column may be wider,
    // because number columns grow to their longest text.
    const Case cases[] = {
        {"nodes", f.ListViewNodes,
            {"N", "Наименование", "Gотоп, т/ч", "Gгвс, т/ч", "dHтреб, м", "dH, м", "Z, м", "Hпр, м", "Hобр, м",
                "D0, мм"},
            {30, 100, 70, 70, 65, 70, 70, 60, 60, 60}},
        {"ribs", f.ListViewRibs,
            {"N", "Наименование", "Dпр, мм", "Dобр, мм", "L, м", "dH, м", "dHпр, м", "dHобр, м", "Кэ, мм", "Sum(Ksi)",
                "Gпр, т/ч", "Gобр, т/ч", "Wпр, м/с", "Wобр, м/с", "Re пр", "Re обр", "La пр", "La обр", "Rпр, мм/м",
                "Rобр, мм/м", "Lм экв пр, м", "Lм экв обр, м", "dHл пр, м", "dHл обр, м", "dHм пр, м", "dHм обр, м"},
            {30, 100, 60, 60, 60, 60, 60, 60, 65, 60, 70, 70, 70, 70, 60, 60, 60, 60, 70, 70, 75, 80, 70, 70, 70, 70}},
        {"path", f.ListViewGraphic, {"N", "Наименование", "x, м", "Z, м", "dH, м", "Hпр, м", "Hобр, м"},
            {30, 100, 50, 50, 70, 70, 70}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        const TReportTable& table = *f.Table(c.view);
        EXPECT_EQ(headers(table), c.captions);
        // The designed widths at least; a number column as wide as its
        // longest text and its caption, so that no number is cut.
        const QFontMetrics metrics = c.view->fontMetrics();
        for (int i = 0; i < c.captions.size(); ++i) {
            SCOPED_TRACE(c.captions[i].toStdString());
            EXPECT_GE(c.view->columnWidth(i), c.widths[i]);
            // The name column is left out: long names may be cut there, while a number that is cut
            // would read as another number.
            if (i == 1) {
                continue;
            }
            EXPECT_GT(
                c.view->columnWidth(i), c.view->horizontalHeader()->fontMetrics().horizontalAdvance(c.captions[i]));
            for (int r = 0; r < table.rowCount(); ++r) {
                // The 4 pixels on top of the text stand for the cell's margins; a column exactly
                // as wide as the text would still cut it.
                EXPECT_GT(c.view->columnWidth(i), metrics.horizontalAdvance(table.Text(r, i)) + 4)
                    << table.Text(r, i).toStdString();
            }
            // Numbers line up by their last digit.
            const Qt::Alignment alignment(table.data(table.index(0, i), Qt::TextAlignmentRole).toInt());
            // The alignment is read from the first row, which an empty table doesn't have, so such
            // a table passes without it.
            EXPECT_TRUE(table.rowCount() == 0 || (alignment & Qt::AlignRight));
        }
    }
}

TEST_F(HResultsTest, NumbersShowInTheGeneralFormatWithTheDecimalComma)
{
    // The general format keeps four significant digits, so 7.123456 is 7,123. In the rib's row the
    // columns can be checked against each other: 7,344 mm/m over 100 m is the line loss 0,7344 m,
    // and over the equivalent 8,326 m the local loss 0,06115 m. The four losses of both pipes,
    // 0,7344 + 148,1 + 0,06115 + 9,555, make the dH of 158,4. The supply and return dH stay 0
    // because they are stored fields the fixture leaves alone.
    EXPECT_EQ(tableTexts(nodes()),
        (QList<QStringList> {
            {"1", "Котельная", "0", "0", "0", "30", "10", "60", "30", "0"},
            {"2", "Узел 1", "0", "0", "0", "5", "9", "55", "33", "0"},
            {"3", "ж/д 2", "4,5", "0", "10", "15", "100", "58", "32", "0"},
            {"4", "Ж/д 9", "1,8", "0,9", "8", "10", "2", "50", "40", "7,123"},
            {"5", "Ж/д 10", "2,7", "0", "8", "10", "11", "51", "41", "0"},
        }));
    // Diameters and roughness in millimetres, flows in tonnes an hour,
    // Reynolds numbers with six digits, gradients in millimetres a metre.
    EXPECT_EQ(tableTexts(ribs()).value(0),
        (QStringList {"1", "Уч 1", "100", "80", "100", "158,4", "0", "0", "0,5", "2,5", "19,09", "152,8", "0,6926",
            "8,658", "123457", "1,23457E6", "0,03002", "0,031", "7,344", "1481", "8,326", "6,452", "0,7344", "148,1",
            "0,06115", "9,555"}));
}

// The window works out a rib's line results from its flows: without flow
// they are zeros and the rib's own equivalent length; a pump has none but the
// head the calculation gave it.
TEST_F(HResultsTest, ARibWithoutFlowAndAPumpShowNoLineResults)
{
    TPipeNetRib* still = m_net->Rib(1);
    still->SupplyFlow() = 0;
    still->ReturnFlow() = 0;
    // Without flow there is nothing to work an equivalent length out from, so the stored one has
    // to come through: the supply column shows 12,5, the return column, left unset, 0.
    still->MutableState().SupplyEquivalentLength = 12.5;
    TPipeNetRib* pump = m_net->Rib(3);
    // The rib keeps the fixture's flows, so the pump's row still shows 19,09 and 152,8 t/h. The
    // velocities, Reynolds numbers and losses worked out from flows are the ones that must be
    // zero.
    pump->IsPump() = true;
    pump->MutableState().Pnom = 10;
    // A negative loss is head gained. It appears in the supply column as it is stored, while the
    // total dH beside it stays 0.
    pump->SupplyHeadLoss() = -10;
    const QList<QStringList> rows = tableTexts(ribs());
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows[1],
        (QStringList {"2", "Уч 2", "100", "80", "30", "0", "0", "0", "0,5", "2,5", "0", "0", "0", "0", "0", "0", "0",
            "0", "0", "0", "12,5", "0", "0", "0", "0", "0"}));
    EXPECT_EQ(rows[3],
        (QStringList {"4", "Уч 4", "100", "80", "80", "0", "-10", "0", "0,5", "2,5", "19,09", "152,8", "0", "0", "0",
            "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0"}));
}

TEST_F(HResultsTest, PiezometricReturnHeadShowsFourExponentDigits)
{
    // Six digits before the point are more than the format's four, so the number goes into
    // exponent form. Column 6 pads the exponent to four digits, giving 1,235E0005; the supply head
    // in column 5 keeps the plain form.
    m_net->Node(3)->ReturnHead() = 123456;
    form();
    EXPECT_EQ(path().Text(2, 6), QStringLiteral("1,235E0005"));
    EXPECT_EQ(path().Text(2, 5), QStringLiteral("50"));
}

TEST_F(HResultsTest, DistancesAlongThePathAreWrittenOutWhole)
{
    // Ten kilometres to the first node, 1624.5 m more to the end.
    m_net->Rib(0)->SetLength(10000);
    // The end lies at 10000 + 1624.5 = 11624.5. Rounded to four digits it is 11620, and it has to
    // be written that way and not as 1,162E4, so the trailing zero is a result of rounding.
    m_net->Rib(2)->SetLength(1624.5);
    form();
    ASSERT_EQ(path().rowCount(), 3);
    EXPECT_EQ(path().Text(1, 2), QStringLiteral("10000"));
    EXPECT_EQ(path().Text(2, 2), QStringLiteral("11620"));
    EXPECT_GT(form().ListViewGraphic->columnWidth(2),
        form().ListViewGraphic->fontMetrics().horizontalAdvance(QStringLiteral("11620")));
}

TEST_F(HResultsTest, EndNodeIsTheFirstLeafWithTheLeastAvailableHead)
{
    // Junction 1 has the least head, 5, and is passed over because it has a rib going on. Leaves 3
    // and 4 tie at 10, and the earlier one is kept, so the comparison has to be strict.
    EXPECT_EQ(InitialEndNode(*m_net), 3);
    // A leaf later in the order with still less becomes the end.
    m_net->Node(4)->AvailableHead() = 9.5;
    // The 9.5 of node 4 is below the 10 of node 3, so being earlier in the order no longer helps
    // node 3.
    EXPECT_EQ(InitialEndNode(*m_net), 4);
    // No leaf below the source: the source itself.
    for (int i = 1; i < m_net->NodeCount(); ++i) {
        // With 40 everywhere else, the source's own 30 is the least. The search thus has the
        // source as its starting candidate, and a leaf has to be below it to take its place.
        m_net->Node(i)->AvailableHead() = 40;
    }
    EXPECT_EQ(InitialEndNode(*m_net), 0);
}

TEST_F(HResultsTest, PathRunsFromTheSourceWithDistancesAlongIt)
{
    form();
    QStringList tags;
    // The path is kept as a "1" in the tags of its parts. The list holds the five nodes and then
    // the four ribs, so the flagged ones are nodes 0, 1 and 3 and ribs 0 and 2.
    for (const auto& node : m_net->Nodes()) {
        tags << node->Tag();
    }
    for (const auto& rib : m_net->Ribs()) {
        tags << rib->Tag();
    }
    EXPECT_EQ(tags, (QStringList {"1", "1", "", "1", "", "1", "", "1", ""}));
    EXPECT_EQ(tableTexts(path()),
        (QList<QStringList> {
            {"1", "Котельная", "0", "10", "30", "60", "30"},
            {"2", "Узел 1", "100", "9", "22", "55", "33"},
            {"3", "Ж/д 9", "150", "2", "10", "50", "40"},
        }));
    // A row's data is the index of its node in the network, not its place in the path: the third
    // row stands for node 3.
    EXPECT_EQ(path().RowData(2), 3);
    ASSERT_EQ(form().PointCount(), 3);
    EXPECT_EQ(form().LowestHeight(), 2.0);
    // Heights are drawn from the lowest point of the path, not from zero level: the source at 10
    // over a lowest height of 2 is drawn at 8.
    EXPECT_EQ(form().RelativeHeights()[0], 8.0);
    // Bounds with a tenth of the span added on each side.
    EXPECT_DOUBLE_EQ(form().XMin(), -15);
    // The path is 150 long, so a tenth is 15 and the range −15 to 165. Upwards the values run from
    // 0, the lowest relative height, to the supply head of 60, which with a tenth of 6 gives −6 to
    // 66.
    EXPECT_DOUBLE_EQ(form().XMax(), 165);
    EXPECT_DOUBLE_EQ(form().YMin(), -6);
    EXPECT_DOUBLE_EQ(form().YMax(), 66);
    EXPECT_DOUBLE_EQ(form().PaintScroll1->TotalXMin(), -15);
    EXPECT_DOUBLE_EQ(form().PaintScroll1->TotalYMax(), 66);

    // Another end: the old path is cleared.
    form().MarkTrace(2);
    // MarkTrace moves the flags to the new path and CalcMass then fills the distances, heights and
    // rows from them; called the other way round, the table would still be that of the old path.
    form().CalcMass();
    EXPECT_EQ(columnTexts(path(), 1), (QStringList {"Котельная", "ж/д 2"}));
    EXPECT_EQ(columnTexts(path(), 2), (QStringList {"0", "30"}));
    EXPECT_EQ(m_net->Node(3)->Tag(), QString());
    // The lowest height follows the path: node 3 with its 2 is no longer on it, and of 10 and 100
    // the source's 10 remains.
    EXPECT_EQ(form().LowestHeight(), 10.0);
}

TEST_F(HResultsTest, APathOfOnePointKeepsThePreviousExtent)
{
    form();
    // Node 0 is the source itself, so the path has one point and no length. This can happen in
    // use, as the source is the end node when no leaf has less head.
    form().MarkTrace(0);
    form().CalcMass();
    EXPECT_EQ(form().PointCount(), 1);
    EXPECT_EQ(form().XMin(), form().XMax());
    // A range of no width gives nothing to scale by, so the canvas keeps the bounds of the path
    // before it, −15 to 165, while XMin and XMax already tell of the new one.
    EXPECT_DOUBLE_EQ(form().PaintScroll1->TotalXMin(), -15);
    EXPECT_DOUBLE_EQ(form().PaintScroll1->TotalXMax(), 165);
}

TEST_F(HResultsTest, SortingFollowsTheClicks)
{
    TFormHeatResults& f = form();
    QTableView* view = f.ListViewNodes;
    // The row number never sorts.
    f.ColumnClick(view, 0);
    // The number column is only the place in the list, so a click there leaves the order and the
    // rows as they were.
    EXPECT_EQ(columnTexts(nodes(), 1), (QStringList {"Котельная", "Узел 1", "ж/д 2", "Ж/д 9", "Ж/д 10"}));
    // The first click on the name sorts descending, ordinally: small letters
    // after capitals, "1" before "9".
    f.ColumnClick(view, 1);
    // The tag holds the sorted column, with 1000 added when the order is descending. It starts at
    // 1, as if the names were already sorted ascending, which is why the first click on the name
    // turns to descending and gives 1001.
    EXPECT_EQ(nodes().Tag, 1001);
    EXPECT_EQ(columnTexts(nodes(), 1), (QStringList {"ж/д 2", "Узел 1", "Котельная", "Ж/д 9", "Ж/д 10"}));
    // The numbers belong to the places, not to the nodes: after each sort they run from 1 again
    // from the top.
    EXPECT_EQ(columnTexts(nodes(), 0), (QStringList {"1", "2", "3", "4", "5"}));
    f.ColumnClick(view, 1);
    EXPECT_EQ(columnTexts(nodes(), 1), (QStringList {"Ж/д 10", "Ж/д 9", "Котельная", "Узел 1", "ж/д 2"}));
    // Numbers by value: 10 after 9, 100 last; another column starts ascending.
    f.ColumnClick(view, 6);
    // A click on a column other than the one in the tag replaces the tag by the bare column, which
    // means ascending. As texts, 10 would come before 2 and 100 before 11.
    EXPECT_EQ(nodes().Tag, 6);
    EXPECT_EQ(columnTexts(nodes(), 6), (QStringList {"2", "9", "10", "11", "100"}));
    f.ColumnClick(view, 6);
    EXPECT_EQ(columnTexts(nodes(), 6), (QStringList {"100", "11", "10", "9", "2"}));
    // Rows keep their parts.
    EXPECT_EQ(nodes().RowData(0), 2);
}

TEST_F(HResultsTest, HeaderClicksSortTheirOwnTable)
{
    TFormHeatResults& f = form();
    f.show();
    QHeaderView* header = f.ListViewRibs->horizontalHeader();
    // Emits the header's own signal in place of a call of ColumnClick, so the connection between
    // header and table is tested as well. The node table's tag must keep its starting value of 1.
    Q_EMIT header->sectionClicked(1);
    EXPECT_EQ(columnTexts(ribs(), 1), (QStringList {"Уч 4", "Уч 3", "Уч 2", "Уч 1"}));
    EXPECT_EQ(nodes().Tag, 1);
}

TEST_F(HResultsTest, SortingKeepsTheSelectedRow)
{
    TFormHeatResults& f = form();
    f.ListViewNodes->selectRow(4);
    f.ColumnClick(f.ListViewNodes, 1);
    const QModelIndexList selected = f.ListViewNodes->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(nodes().Text(selected[0].row(), 1), QStringLiteral("Ж/д 10"));
}

TEST_F(HResultsTest, EnterAndEscCloseWithOkTheCloseButtonWithout)
{
    // A new window for each key, because the first key closes the one it is sent to. Both keys
    // have to give Accepted, although Esc in a plain Qt dialog rejects.
    for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return}) {
        TFormHeatResults f(*m_net, nullptr);
        f.Prepare();
        f.show();
        f.ButtonOK->setFocus();
        // The key goes to the window itself, not to the focused button, so the answer can't come
        // from the button's own handling of Enter.
        QTest::keyClick(&f, key);
        EXPECT_EQ(f.result(), QDialog::Accepted) << key;
        EXPECT_FALSE(f.isVisible());
    }
    // This window is closed as with the button of its title bar, which has to count as Rejected.
    // ShowHeatResults turns that difference into its answer.
    TFormHeatResults f(*m_net, nullptr);
    f.show();
    f.close();
    EXPECT_EQ(f.result(), QDialog::Rejected);
}

TEST_F(HResultsTest, PlacementIsKeptBetweenWindows)
{
    // Made before both windows, since the storage manager that carries the placement from one to
    // the other belongs to it. It has to outlive them.
    TFlowDataModule dataModule;
    {
        TFormHeatResults f(*m_net, nullptr);
        f.show();
        // The size is set after the window is shown, as a user would do it, and closing is what
        // stores it. The inner scope destroys this window before the next one is built.
        f.setGeometry(QRect(120, 90, 640, 480));
        f.close();
    }
    TFormHeatResults f(*m_net, nullptr);
    // The size the window would open with gives way to the one the user left.
    f.Prepare();
    f.show();
    // The size is compared and the position isn't; 640 by 480 must win over whatever size Prepare
    // would have chosen from the columns.
    EXPECT_EQ(f.geometry().size(), QSize(640, 480));
    EXPECT_EQ(f.Storage1->Manager(), dataModule.StorageManager1());
}

TEST_F(HResultsTest, OpensShowingEveryColumnOfTheNodeTableAndWholeNames)
{
    // Set before the window is built, because the name column is fitted to its texts while the
    // tables are filled.
    m_net->Node(0)->SetName(QStringLiteral("Котельная № 1 «Северная»"));
    TFormHeatResults& f = form();
    f.show();
    QApplication::processEvents();
    QTableView* view = f.ListViewNodes;
    const int visible = view->viewport()->width();
    for (int c = 0; c < nodes().columnCount(); ++c) {
        SCOPED_TRACE(nodes().headerData(c, Qt::Horizontal).toString().toStdString());
        // The right edge of each column has to be inside the viewport, so the table opens without
        // any need to scroll sideways.
        EXPECT_LE(view->columnViewportPosition(c) + view->columnWidth(c), visible);
    }
    EXPECT_GE(view->columnWidth(1), view->fontMetrics().horizontalAdvance(m_net->Node(0)->Name()));
    // Short names keep the name column's own width.
    EXPECT_EQ(f.ListViewRibs->columnWidth(1), 100);
    EXPECT_GE(f.height(), 300);
    // The section table, the wider, shows whole too where the screen has room, else the window takes its width.
    const int ribs = f.ListViewRibs->horizontalHeader()->length();
    const int screen = f.screen()->availableGeometry().width();
    // On a narrow screen the section table can't be shown whole, so the least width asked for is
    // the smaller of the table's and the screen's.
    EXPECT_GE(f.width(), std::min(ribs, screen)) << ribs << " " << screen;
    f.grab().save(outputPath(QStringLiteral("HResultsNodes.png")));
}

TEST_F(HResultsTest, FlashHintFollowsTheTab)
{
    TFormHeatResults& f = form();
    const QString hints[] = {QStringLiteral("Подсветить узел"), QStringLiteral("Подсветить участок"),
        QStringLiteral("Подсветить узел"), QStringLiteral("Подсветить сеть пьезометрического графика")};
    // The hint is brought up to date when the mouse moves over the button, not when the tab
    // changes, so the handler is called after each change. The third tab lists nodes of the path
    // and therefore has the same hint as the first.
    for (int i = 0; i < 4; ++i) {
        f.PageControl->setCurrentIndex(i);
        f.ButtonFlashMouseMove();
        EXPECT_EQ(f.ButtonFlash->toolTip(), hints[i]);
    }
}

// ---------------------------------------------------------------------------
// Export

namespace {

// What a key of the registry holds, with everything below it, to be put
// back into a fresh store: every test starts with an empty registry, while
// the spreadsheet's class registers once a process.
struct RegistryBranch
{
    QString path;
    QList<std::pair<QString, RegistryValue>> values;
    QList<RegistryBranch> children;

    // Goes down depth first and keeps full paths in the branches, so each branch can be written
    // without knowing its parent. An empty path is the root itself.
    static RegistryBranch read(RegistryRoot root, const QString& path)
    {
        const Registry& registry = Registry::instance();
        RegistryBranch branch {path, {}, {}};
        for (const QString& name : registry.valueNames(root, path)) {
            // The value is taken without a check because its name was listed a moment ago from the
            // same store.
            branch.values.append({name, *registry.value(root, path, name)});
        }
        for (const QString& key : registry.subKeys(root, path)) {
            // Below the root a key's path is its name alone; a separator in front would make
            // another path. Deeper down, "A" and "B" give "A\B".
            branch.children.append(read(root, path.isEmpty() ? key : path + u'\\' + key));
        }
        return branch;
    }

    // Writes into the store that is current at the call, which may be another than the one read
    // from. Parents are written before their children.
    void write(RegistryRoot root) const
    {
        Registry& registry = Registry::instance();
        if (!path.isEmpty()) {
            // The key is made even when it has no values, so that empty keys survive the copy too.
            // The root has no name and needs no making.
            registry.createKey(root, path);
        }
        for (const auto& [name, value] : values) {
            // Each value is written back with the type it was read with, as a number stored as
            // text would not be read as a number again.
            switch (value.type) {
            case RegistryValueType::String:
                registry.writeString(root, path, name, value.text);
                break;
            case RegistryValueType::Integer:
                registry.writeInteger(root, path, name, value.integer);
                break;
            case RegistryValueType::Binary:
                registry.writeBinary(root, path, name, value.binary);
                break;
            }
        }
        for (const RegistryBranch& child : children) {
            child.write(root);
        }
    }
};

class HResultsExportTest : public HResultsTest
{
protected:
    // Registration has to come after the memory store, so that it goes there, and before the
    // branch is read, so that it is in the copy. The file library is started once for the suite,
    // ahead of any workbook.
    static void SetUpTestSuite()
    {
        gsf_init();
        Registry::useMemoryStore();
        registerSpreadsheetClasses();
        s_classes = RegistryBranch::read(RegistryRoot::ClassesRoot, {});
    }

    void SetUp() override
    {
        // The base fixture puts in a fresh, empty store, so the classes can be written back only
        // after it. Without them the export would find no spreadsheet to create.
        HResultsTest::SetUp();
        // The user's notation, which the spreadsheet reads typed numbers in.
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
        s_classes.write(RegistryRoot::ClassesRoot);
        ASSERT_TRUE(m_folder.isValid());
        setWorkbookFolder(m_folder.path());
        // Stands in for the program that would open the workbook: it notes the path and reports
        // success. It captures the fixture, so TearDown has to take it away again.
        setWorkbookOpener([this](const QString& path) {
            m_opened << path;
            return true;
        });
    }
    // The folder, the opener and the locale hold for the whole process and would reach into other
    // tests. They are put back before the base fixture drops the window and the network.
    void TearDown() override
    {
        setWorkbookFolder({});
        setWorkbookOpener({});
        QLocale::setDefault(m_locale);
        HResultsTest::TearDown();
    }

    static RegistryBranch s_classes;
    // Takes the default locale when the fixture is constructed, which is before SetUp changes it;
    // TearDown restores the default from here.
    const QLocale m_locale;
    // The folder and everything written into it vanish with the fixture, so each test starts with
    // no workbook and gets the first file name.
    QTemporaryDir m_folder;
    QStringList m_opened;
};

RegistryBranch HResultsExportTest::s_classes;

} // namespace

TEST_F(HResultsExportTest, WritesTheTablesAsTheyAreShown)
{
    // The table is sorted before the export, so the sheet can be told from one written in the
    // network's order.
    form().ColumnClick(form().ListViewNodes, 1);
    form().ExportTables();
    ASSERT_EQ(m_opened, QStringList {QDir(m_folder.path()).filePath(QStringLiteral("Отчет.xlsx"))});
    const XlsxArchive archive(m_opened[0]);
    // The third sheet holds the path's table. It is named График, although the tab with that table
    // is called Пьезометр.
    EXPECT_EQ(archive.sheetNames(), (QStringList {"Узлы", "Участки", "График"}));
    EXPECT_TRUE(archive.part("docProps", nullptr, "core.xml").contains(QStringLiteral("<dc:title>Отчет</dc:title>")));

    const std::map<QString, QString> nodeCells = archive.cells(1);
    EXPECT_EQ(nodeCells.at("A1"), QStringLiteral("N"));
    EXPECT_EQ(nodeCells.at("B1"), QStringLiteral("Наименование"));
    EXPECT_EQ(nodeCells.at("J1"), QStringLiteral("D0, мм"));
    // In the order shown, sorted by name descending, numbered again.
    EXPECT_EQ(nodeCells.at("A2"), QStringLiteral("1"));
    EXPECT_EQ(nodeCells.at("B2"), QStringLiteral("ж/д 2"));
    // Numbers are numbers the spreadsheet computes with, shown with the table's digits.
    const XlsxArchive::Cell flow = archive.allCells(1).at("C2");
    // The file stores the number with a point whatever the user's notation. The format 0.0 has one
    // decimal because the table's text 4,5 has one, so the sheet shows what the window shows.
    EXPECT_TRUE(flow.isNumber);
    EXPECT_EQ(flow.text, QStringLiteral("4.5"));
    EXPECT_EQ(flow.numberFormat, QStringLiteral("0.0"));
    EXPECT_FALSE(archive.allCells(1).at("B2").isNumber);
    EXPECT_EQ(nodeCells.at("B6"), QStringLiteral("Ж/д 10"));
    // Five nodes and the header fill rows 1 to 6, so a seventh row would be one too many.
    EXPECT_EQ(nodeCells.count("A7"), 0u);

    const std::map<QString, QString> ribCells = archive.cells(2);
    // Z is the 26th column, the last of the rib table, so its caption shows that none before it
    // was lost.
    EXPECT_EQ(ribCells.at("Z1"), QStringLiteral("dHм обр, м"));
    // The supply Reynolds number is 123456.7, and the cell holds it rounded to the six digits of
    // the table.
    EXPECT_EQ(ribCells.at("O2"), QStringLiteral("123457"));
    EXPECT_EQ(ribCells.at("B5"), QStringLiteral("Уч 4"));

    const std::map<QString, QString> pathCells = archive.cells(3);
    EXPECT_EQ(pathCells.at("G1"), QStringLiteral("Hобр, м"));
    EXPECT_EQ(pathCells.at("B4"), QStringLiteral("Ж/д 9"));
    EXPECT_EQ(pathCells.at("C4"), QStringLiteral("150"));
    EXPECT_TRUE(archive.part("xl", nullptr, "styles.xml").contains(QStringLiteral("<b/>")));
}

TEST_F(HResultsExportTest, TheUserLearnsWhereTheWorkbookWent)
{
    QStringList status;
    setHostStatusHandler([&](const QString& text) { status << text; });
    // The handler refers to a local list, so it has to be removed on every way out, also when an
    // ASSERT below returns early.
    const auto noStatus = qScopeGuard([] { setHostStatusHandler({}); });
    QList<HostMessageBox> boxes;
    // Answers the message boxes in place of a user; without it the test would wait at the first
    // one.
    const HostMessageBoxScope answer([&](const HostMessageBox& box) {
        boxes << box;
        return box.defaultAnswer();
    });
    const QString first = QDir(m_folder.path()).filePath(QStringLiteral("Отчет.xlsx"));
    const QString told = QStringLiteral("Таблицы записаны в файл «%1».").arg(first);

    // With the opener reporting success, the status line is enough and no box appears.
    form().ButtonXLS->click();
    EXPECT_EQ(status, QStringList {told});
    EXPECT_TRUE(boxes.isEmpty());

    // With no program to open it the user is told where to find it.
    setWorkbookOpener([](const QString&) { return false; });
    // The first workbook is still in the folder and must not be overwritten, so the second gets
    // the number 2 in its name.
    form().ButtonXLS->click();
    const QString second = QDir(m_folder.path()).filePath(QStringLiteral("Отчет (2).xlsx"));
    ASSERT_EQ(status.size(), 2);
    EXPECT_EQ(status[1], QStringLiteral("Таблицы записаны в файл «%1».").arg(second));
    ASSERT_EQ(boxes.size(), 1);
    // The opener has failed, but the workbook is written: the box therefore informs and doesn't
    // warn, and the status line says the same as after a success.
    EXPECT_EQ(boxes[0].text,
        QStringLiteral("Таблицы записаны в файл «%1».\nПрограмма для его открытия не найдена.").arg(second));
    EXPECT_EQ(boxes[0].icon, QMessageBox::Information);
    EXPECT_TRUE(QFile::exists(second));
}

TEST_F(HResultsExportTest, AColumnNarrowedToNothingIsLeftOut)
{
    // A width of 0 is how a user hides a column by dragging its edge. Column 2 is the distance.
    form().ListViewGraphic->setColumnWidth(2, 0);
    const QString file = QDir(m_folder.path()).filePath(QStringLiteral("results.xlsx"));
    // With a file name given, the workbook goes exactly there and isn't opened afterwards.
    form().ExportTables(file);
    EXPECT_TRUE(m_opened.isEmpty());
    const std::map<QString, QString> pathCells = XlsxArchive(file).cells(3);
    // The columns behind the missing one move up, leaving no gap: Z takes the place of C, and the
    // seven columns of the table end at F.
    EXPECT_EQ(pathCells.at("C1"), QStringLiteral("Z, м"));
    EXPECT_EQ(pathCells.at("C4"), QStringLiteral("2"));
    EXPECT_EQ(pathCells.at("F1"), QStringLiteral("Hобр, м"));
    EXPECT_EQ(pathCells.count("G1"), 0u);
}

TEST_F(HResultsExportTest, AFailedWriteSaysWhyAndTheWindowStays)
{
    // An ordinary file stands where the folder's parent should be. No folder can be made below a
    // file, whatever rights the test runs with.
    const QString blocker = QDir(m_folder.path()).filePath(QStringLiteral("file"));
    {
        // The inner scope closes the file before the export tries to make a folder under it.
        QFile file(blocker);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    setWorkbookFolder(blocker + QStringLiteral("/reports"));
    QStringList boxes;
    const HostMessageBoxScope answer([&](const HostMessageBox& box) {
        boxes << box.text;
        return box.defaultAnswer();
    });
    form().show();
    form().ButtonXLS->click();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].contains(QStringLiteral("Не удалось создать папку"))) << boxes[0].toStdString();
    EXPECT_TRUE(m_opened.isEmpty());
    EXPECT_TRUE(form().isVisible());
    // A failed export must leave the tables filled, since the user goes on working with them and
    // may try again.
    EXPECT_EQ(nodes().rowCount(), 5);

    // A second try where the folder can be made writes everything.
    setWorkbookFolder(m_folder.path());
    // The same window and the same button as before, so nothing of the failed attempt may be left
    // over in them.
    form().ButtonXLS->click();
    ASSERT_EQ(m_opened.size(), 1);
    EXPECT_EQ(XlsxArchive(m_opened[0]).cells(1).at("B6"), QStringLiteral("Ж/д 10"));
}

// ---------------------------------------------------------------------------
// The export's progress and its stop

namespace {

// What the progress service showed of an export, through its hooks; with
// stopFrom set, the user asks to stop once the position reaches it.
struct ExportProgressRecord
{
    // The hooks are lambdas without captures and reach the record through statics. For this reason
    // one record at a time may be in use; its values can be read until the next one is made.
    static inline std::vector<int> s_positions;
    static inline int s_max = 0;
    static inline int s_stopFrom = -1;

    // The old hooks are taken in the initialisers, before the body replaces them. The default of
    // −1 means that no stop is ever asked for.
    ExportProgressRecord(int stopFrom = -1)
        : m_start(ProgressStartHook)
        , m_position(ProgressPositionHook)
        , m_abort(ProgressAbortHook)
    {
        s_positions.clear();
        s_max = 0;
        s_stopFrom = stopFrom;
        ProgressStartHook = [](int max, const QString&, bool) { s_max = max; };
        ProgressPositionHook = [](int position) {
            s_positions.push_back(position);
            // The stop is asked for from within the report of a position, as a press of the stop
            // button would come. Later reports repeat the request.
            if (s_stopFrom >= 0 && position >= s_stopFrom) {
                RequestProgressAbort();
            }
        };
        // The abort hook has to leave by an exception: this is what unwinds the export from
        // wherever it noticed the stop.
        ProgressAbortHook = [] { throw EProgressAbortCur(QStringLiteral("Операция прервана")); };
    }
    // Puts the hooks back also when a test ends early, so that no later export reports to this
    // record.
    ~ExportProgressRecord()
    {
        ProgressStartHook = m_start;
        ProgressPositionHook = m_position;
        ProgressAbortHook = m_abort;
    }

private:
    TProgressStartHook m_start;
    TProgressPositionHook m_position;
    TProgressAbortHook m_abort;
};

// The cells an export puts in its sheets when every column shows.
int exportedCellCount(TFormHeatResults& form)
{
    int cells = 0;
    for (QTableView* view : {form.ListViewNodes, form.ListViewRibs, form.ListViewGraphic}) {
        const TReportTable& table = *form.Table(view);
        // One row more than the table has, for the captions. For the small network this makes 10 ·
        // 6 + 26 · 5 + 7 · 4 = 218 cells.
        cells += table.columnCount() * (table.rowCount() + 1);
    }
    return cells;
}

} // namespace

// The bar counts the cells put in the sheets, then the writing of the
// workbook to disk, on to the end of its scale.
TEST_F(HResultsExportTest, ProgressCountsTheCellsAndTheWritingOfTheWorkbook)
{
    // The small network is exchanged before form() is first called. A table of this size gives
    // enough positions to see both the filling and the writing.
    m_net = makeChainNetwork(3000);
    const int cells = exportedCellCount(form());
    const ExportProgressRecord record;
    form().ExportTables(QDir(m_folder.path()).filePath(QStringLiteral("results.xlsx")));
    const std::vector<int>& positions = ExportProgressRecord::s_positions;
    ASSERT_FALSE(positions.empty());
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    // The first report must come while cells are still being put in, and the last one after them;
    // together they show that the one scale covers both parts.
    EXPECT_LT(positions.front(), cells);
    EXPECT_GE(positions.back(), cells);
    EXPECT_LE(positions.back(), ExportProgressRecord::s_max);
    // The writing takes most of the scale, as it takes most of the time.
    EXPECT_GT(ExportProgressRecord::s_max, 2 * cells);
}

// Stopped while the workbook is written to disk, the export ends with no
// workbook and no temporary file, and says it was stopped.
TEST_F(HResultsExportTest, AStopWhileTheWorkbookIsWrittenLeavesNoFile)
{
    m_net = makeChainNetwork(3000);
    const int cells = exportedCellCount(form());
    QStringList status;
    setHostStatusHandler([&](const QString& text) { status << text; });
    const auto noStatus = qScopeGuard([] { setHostStatusHandler({}); });
    QStringList boxes;
    const HostMessageBoxScope answer([&](const HostMessageBox& box) {
        boxes << box.text;
        return box.defaultAnswer();
    });
    // The stop is asked for at the position where the last cell is in, so the filling is over and
    // the writing is what gets stopped.
    const ExportProgressRecord record(cells);
    form().ButtonXLS->click();
    // The window covers the status line of the map's window.
    EXPECT_EQ(boxes, QStringList {QStringLiteral("Экспорт прерван: файл не записан.")});
    ASSERT_FALSE(ExportProgressRecord::s_positions.empty());
    // The last position lies between the end of the cells and the end of the scale. This proves
    // that the stop came during the writing and not before it or after it.
    EXPECT_GE(ExportProgressRecord::s_positions.back(), cells);
    EXPECT_LT(ExportProgressRecord::s_positions.back(), ExportProgressRecord::s_max);
    EXPECT_EQ(status, QStringList {QStringLiteral("Экспорт прерван: файл не записан.")});
    EXPECT_TRUE(m_opened.isEmpty());
    // Hidden and system entries are listed too, since a temporary file may be either and would
    // otherwise be missed.
    const auto everything = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    EXPECT_EQ(QDir(m_folder.path()).entryList(everything), QStringList());
    // The folder is looked at twice: at once after the stop, and again when the stopped saves have
    // been waited for. A save still running at the first look could leave a file by the second.
    waitForStoppedSaves();
    EXPECT_EQ(QDir(m_folder.path()).entryList(everything), QStringList());
}

// ---------------------------------------------------------------------------
// The graph

TEST_F(HResultsTest, GraphPictureMatchesTheReference)
{
    // The picture depends on the font. Without this one another would be used, and the comparison
    // would fail for a reason that has nothing to do with the graph.
    ASSERT_TRUE(QFontDatabase::families().contains(QStringLiteral("DejaVu Sans")));
    TFormHeatResults& f = form();
    f.resize(520, 400);
    f.PageControl->setCurrentWidget(f.TabSheetGraphic);
    f.show();
    // The resizing, the change of tab and the showing take effect through events; the canvas gets
    // its final size and picture when these have been handled.
    QApplication::processEvents();
    const QImage rendered = f.PaintScroll1->grab().toImage().convertToFormat(QImage::Format_RGB32);

    // A pixel differs when a channel is more than 48 away; text rendering may
    // move at most 60 pixels of the picture.
    expectMatchesReference(rendered, QStringLiteral("HResultsGraph.png"), 48, 60);
}

TEST(HResultsGraph, AxisTicksAreRoundMultiplesWithinTheRange)
{
    const struct
    {
        const char* name;
        double from, to;
        int maxCount;
        std::vector<double> ticks;
    } rows[] = {
        {"Distances", -15, 165, 6, {0, 50, 100, 150}},
        {"Heads", -6, 66, 8, {0, 10, 20, 30, 40, 50, 60}},
        {"FewRoom", -6, 66, 2, {0, 50}},
        {"Kilometres", -1200, 13200, 5, {0, 5000, 10000}},
        {"BelowZero", -55, -5, 5, {-50, -40, -30, -20, -10}},
        {"Empty", 3, 3, 5, {}},
        {"Reversed", 5, 3, 5, {}},
        {"NotFinite", 0, std::numeric_limits<double>::infinity(), 5, {}},
        {"NoRoom", 0, 10, 0, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The finest round step that gives no more than maxCount values is taken. From −6 to 66, a
        // step of 10 gives 7 values and fits into 8; for a room of 2, a step of 20 would give 4,
        // so it becomes 50 with 0 and 50. A range that is empty, reversed or endless, or a room of
        // 0, gives no values instead of a fault.
        EXPECT_EQ(AxisTicks(row.from, row.to, row.maxCount), row.ticks);
    }
}

// The axes carry round values, written in the tables' general format, in
// the canvas and clear of the curves' labels.
TEST_F(HResultsTest, GraphAxesCarryTheirValues)
{
    TFormHeatResults& f = form();
    f.resize(520, 400);
    f.PageControl->setCurrentWidget(f.TabSheetGraphic);
    f.show();
    QApplication::processEvents();
    const auto texts = [](const std::vector<TFormHeatResults::TAxisLabel>& labels) {
        QStringList list;
        for (const auto& label : labels) {
            list.append(label.Text);
        }
        return list;
    };
    // One 0 at the corner where the axes meet.
    EXPECT_EQ(texts(f.XAxisLabels()), (QStringList {"50", "100", "150"}));
    EXPECT_EQ(texts(f.YAxisLabels()), (QStringList {"0", "10", "20", "30", "40", "50", "60"}));
    const QImage& picture = f.PaintScroll1->layerBuffer();
    const QRect canvas = f.PaintScroll1->viewport()->rect();
    // Both axes go through the same checks: inside the canvas, clear of the curves' labels and
    // really painted.
    for (const auto* labels : {&f.XAxisLabels(), &f.YAxisLabels()}) {
        for (const auto& label : *labels) {
            SCOPED_TRACE(label.Text.toStdString());
            EXPECT_TRUE(canvas.contains(label.Rect));
            for (const QRect& curveLabel : f.LabelRects()) {
                EXPECT_FALSE(curveLabel.intersects(label.Rect));
            }
            // The text is there: dark pixels in its rectangle.
            int dark = 0;
            for (int y = label.Rect.top(); y <= label.Rect.bottom(); ++y) {
                for (int x = label.Rect.left(); x <= label.Rect.right(); ++x) {
                    // Darker than middle grey counts as ink. A label that was placed but not drawn
                    // would have a correct rectangle and yet fail here.
                    dark += qGray(picture.pixel(x, y)) < 128 ? 1 : 0;
                }
            }
            EXPECT_GT(dark, 3);
        }
    }
    // The value 50 stands under the distance 50.
    const QPoint fifty = f.PaintScroll1->WorldToPixel(50, 0);
    // The middle of the label may be 2 pixels off the tick, which leaves room for the rounding of
    // the text's width to whole pixels.
    EXPECT_NEAR(f.XAxisLabels()[0].Rect.center().x(), fifty.x(), 2);
    // Pixel rows count downwards, so a larger top means that the label is below the axis.
    EXPECT_GT(f.XAxisLabels()[0].Rect.top(), fifty.y());
}

TEST_F(HResultsTest, GraphDrawsEachCurveInItsColour)
{
    TFormHeatResults& f = form();
    f.resize(520, 400);
    f.PageControl->setCurrentWidget(f.TabSheetGraphic);
    f.show();
    QApplication::processEvents();
    const QImage& picture = f.PaintScroll1->layerBuffer();
    // The supply curve's point at the source, the return curve's at the end,
    // the elevation curve's at the middle.
    struct Case
    {
        const char* curve;
        double x, y;
        QRgb colour;
    };
    const Case cases[] = {
        {"supply", 0, 60, qRgb(255, 0, 0)},
        {"return", 150, 40, qRgb(0, 0, 255)},
        {"elevation", 100, 7, qRgb(0, 128, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.curve);
        const QPoint p = f.PaintScroll1->WorldToPixel(c.x, c.y);
        // Looks two pixels to the left of the point and two above it, so the curve's colour has to
        // reach beyond the exact pixel. The elevation is given as 7, the height 9 less the lowest
        // height 2.
        EXPECT_EQ(picture.pixel(p.x() - 2, p.y() - 2), c.colour);
    }
}

// ---------------------------------------------------------------------------
// The map: highlighting and the end node picked there

namespace {

// On the map:  Дом 2 (0, 100)
//                 │
//              Котельная (0, 0) ── Дом 1 (100, 0)
class HResultsMapTest : public HostFixture
{
protected:
    // The map has to be open before its layers are refreshed; then the graph is requested and the
    // network built from it. The heads are set last, because building makes the nodes they are set
    // on.
    void SetUp() override
    {
        HostFixture::SetUp();
        answerMessageBoxes();
        m_item = addMap(true, true);
        Map* map = m_item->map();
        MapLayer* pipes = addPipeLayer(map);
        const auto name = [](const char16_t* text) {
            return std::pair {QStringLiteral("Name"), OleVariant(QString::fromUtf16(text))};
        };
        m_source = addPoint(pipes, 152, {0, 0},
            {name(u"Котельная"), {QStringLiteral("P1"), OleVariant(60.0)}, {QStringLiteral("P2"), OleVariant(30.0)}});
        const Attributes pipe {{QStringLiteral("D"), OleVariant(100.0)}, {QStringLiteral("L"), OleVariant(100.0)},
            {QStringLiteral("K"), OleVariant(0.5)}};
        m_pipe1 = addLine(pipes, 36, {{0, 0}, {100, 0}}, pipe);
        m_house1 = addPoint(pipes, 127, {100, 0}, {name(u"Дом 1"), {QStringLiteral("Q"), OleVariant(1.0)}});
        m_pipe2 = addLine(pipes, 36, {{0, 0}, {0, 100}}, pipe);
        m_house2 = addPoint(pipes, 127, {0, 100}, {name(u"Дом 2"), {QStringLiteral("Q"), OleVariant(1.0)}});
        m_project->openMap(m_item.get());

        m_adapter->PipeLayers().Refresh();
        RequestGraph(*m_adapter, true, true, 0, 0);
        BuildPipeNetFromGraph(*m_adapter);
        TPipeNet& net = m_adapter->Network();
        ASSERT_EQ(net.NodeCount(), 3);
        // Дом 2 has the least head to spare: the path runs to it.
        for (const auto& node : net.Nodes()) {
            // Дом 2 with 5 is the one leaf below the source's 20, so it becomes the end. Дом 1 has
            // as much as the source and can't take its place.
            node->AvailableHead() = node->Name() == QStringLiteral("Дом 2") ? 5 : 20;
        }
    }

    void TearDown() override
    {
        // The window goes first, as it refers to the adapter's network. That network is then
        // emptied of its graph and its parts before the base fixture takes the host down.
        m_form.reset();
        m_adapter->Network().HeldGraph = nullptr;
        m_adapter->Network().Clear();
        HostFixture::TearDown();
    }

    // Unlike the form() of the hand-filled network, this one also shows the window, since the
    // tests check that it is visible again after the map was used.
    TFormHeatResults& form()
    {
        if (!m_form) {
            m_form = std::make_unique<TFormHeatResults>(m_adapter->Network(), applicationInterface());
            m_form->Prepare();
            m_form->show();
        }
        return *m_form;
    }

    QList<bool> selection() const
    {
        // The order of the flags in every comparison below: source, first pipe, Дом 1, second
        // pipe, Дом 2.
        return {m_source->isSelected(), m_pipe1->isSelected(), m_house1->isSelected(), m_pipe2->isSelected(),
            m_house2->isSelected()};
    }

    ComPtr<IPoint> modelPoint(double x, double y) const
    {
        // The point is made through its registered class, as a map would hand it over, so the
        // window receives it by its interface.
        const ComPtr<IPoint> point
            = queryInterface<IPoint>(CreateOleObject(QStringLiteral("Geldarro.ModelPoint")).get());
        hostCall(point, &IPoint::put_X, x);
        hostCall(point, &IPoint::put_Y, y);
        return point;
    }

    ComPtr<ProjectMap> m_item;
    Feature* m_source = nullptr;
    Feature* m_pipe1 = nullptr;
    Feature* m_house1 = nullptr;
    Feature* m_pipe2 = nullptr;
    Feature* m_house2 = nullptr;
    std::unique_ptr<TFormHeatResults> m_form;
};

} // namespace

TEST_F(HResultsMapTest, GraphTabHighlightsThePathAlone)
{
    for (Feature* feature : {m_source, m_pipe1, m_house1, m_pipe2, m_house2}) {
        // Everything is selected beforehand, so the test sees whether highlighting also clears
        // what is not on the path.
        feature->setSelected(true);
    }
    form().PageControl->setCurrentWidget(form().TabSheetGraphic);
    form().ButtonFlash->click();
    EXPECT_EQ(selection(), (QList<bool> {true, false, false, true, true}));
    EXPECT_TRUE(form().isVisible());
    EXPECT_TRUE(m_boxes.isEmpty()) << m_boxes.join(u'\n').toStdString();
}

TEST_F(HResultsMapTest, TablesHighlightTheFocusedRowOrElseTheFirst)
{
    TFormHeatResults& f = form();
    f.PageControl->setCurrentWidget(f.TabSheetNodes);
    // No row has the focus yet, so the first one is taken, which is the source.
    f.ListViewNodesDblClick();
    EXPECT_EQ(selection(), (QList<bool> {true, false, false, false, false}));

    TReportTable* nodes = f.Table(f.ListViewNodes);
    for (int row = 0; row < nodes->rowCount(); ++row) {
        // The row is searched by its name, so the test doesn't depend on the order in which the
        // network was built.
        if (nodes->Text(row, 1) == QStringLiteral("Дом 1")) {
            f.ListViewNodes->setCurrentIndex(nodes->index(row, 0));
        }
    }
    f.ListViewNodesDblClick();
    EXPECT_EQ(selection(), (QList<bool> {false, false, true, false, false}));

    f.PageControl->setCurrentWidget(f.TabSheetRibs);
    TReportTable* ribs = f.Table(f.ListViewRibs);
    for (int row = 0; row < ribs->rowCount(); ++row) {
        TPipeNet& net = m_adapter->Network();
        // Both pipes start at the source, so the end away from node 0 tells them apart.
        if (net.Rib(ribs->RowData(row))->OtherEnd(net.Node(0))->Name() == QStringLiteral("Дом 2")) {
            f.ListViewRibs->setCurrentIndex(ribs->index(row, 0));
        }
    }
    // The same handler serves both tables and goes by the open tab: with the sections in front it
    // highlights a pipe.
    f.ListViewNodesDblClick();
    EXPECT_EQ(selection(), (QList<bool> {false, false, false, true, false}));
}

TEST_F(HResultsMapTest, HighlightingBringsThePartIntoViewAndTheWindowBackAsItWas)
{
    TFormHeatResults& f = form();
    f.setWindowState(Qt::WindowMaximized);
    QList<bool> shownSelection;
    // Notes the selection at the moment the map is asked to show it, not afterwards. Were the map
    // asked too early, the list would hold the old selection.
    m_application->activeMapWindow()->setSelectionShower([&] { shownSelection = selection(); });
    f.PageControl->setCurrentWidget(f.TabSheetNodes);
    f.ButtonFlash->click();
    // The map was asked to show the highlighted source, once it was selected.
    EXPECT_EQ(shownSelection, (QList<bool> {true, false, false, false, false}));
    EXPECT_TRUE(f.isVisible());
    // The window gives way to the map for a while and has to come back maximised, not in its
    // normal size.
    EXPECT_TRUE(f.windowState() & Qt::WindowMaximized);
    // The function refers to a local list and must not stay with the map window after the test.
    m_application->activeMapWindow()->setSelectionShower({});
}

TEST_F(HResultsMapTest, EndNodePickedOnTheMap)
{
    // The source and empty space are no end: the user is told and asked again.
    QList<ComPtr<IPoint>> clicks {modelPoint(0, 0), modelPoint(500, 500), modelPoint(101, 1)};
    // Hands out the clicks one after another. The source at (0, 0) and the empty place are refused
    // with a message each; (101, 1) is close enough to Дом 1 at (100, 0) to be taken. Past the
    // last click it would give no point, which means a cancelled pick.
    form().PointPicker = [&](IMapContainer*) { return clicks.isEmpty() ? ComPtr<IPoint>() : clicks.takeFirst(); };
    form().ButtonSelectPoint->click();
    EXPECT_EQ(m_boxes,
        (QStringList {QStringLiteral("Необходимо мышью указать узел сети."),
            QStringLiteral("Необходимо мышью указать узел сети.")}));
    EXPECT_EQ(columnTexts(*form().Table(form().ListViewGraphic), 1), (QStringList {"Котельная", "Дом 1"}));
    EXPECT_EQ(columnTexts(*form().Table(form().ListViewGraphic), 2), (QStringList {"0", "100"}));
    // The new path is highlighted without a further click: the source, the first pipe and Дом 1.
    EXPECT_EQ(selection(), (QList<bool> {true, true, true, false, false}));
    EXPECT_TRUE(form().isVisible());
}

TEST_F(HResultsMapTest, CancelledPickLeavesThePath)
{
    // Replaces the fixture's answers by Cancel. A pick without a point leads to the question, and
    // Cancel has to end the asking; any answer that means another try would bring the same
    // question again.
    m_boxScope.emplace([this](const HostMessageBox& box) {
        m_boxes.append(box.text);
        return std::int32_t(QMessageBox::Cancel);
    });
    form().PointPicker = [&](IMapContainer*) { return ComPtr<IPoint>(); };
    form().ButtonSelectPoint->click();
    EXPECT_EQ(m_boxes.size(), 1);
    // The path still runs to Дом 2, the end it was given when the window was prepared.
    EXPECT_EQ(columnTexts(*form().Table(form().ListViewGraphic), 1), (QStringList {"Котельная", "Дом 2"}));
}

TEST_F(HResultsTest, ShowHeatResultsAnswersHowTheWindowClosed)
{
    auto closeWith = [](bool ok) {
        // ShowHeatResults doesn't return until its window closes, so the closing is queued
        // beforehand and runs inside the window's own event loop.
        QTimer::singleShot(0, [ok] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                // The window is made within the call and no pointer to it comes out, so it is
                // looked for among the visible top-level widgets.
                if (auto* form = qobject_cast<TFormHeatResults*>(widget); form && form->isVisible()) {
                    EXPECT_TRUE(form->isModal());
                    // Three rows of the path show that the window was filled before it was shown.
                    EXPECT_EQ(form->Table(form->ListViewGraphic)->rowCount(), 3);
                    if (ok) {
                        form->ButtonOK->click();
                    } else {
                        form->close();
                    }
                }
            }
        });
    };
    closeWith(true);
    EXPECT_TRUE(ShowHeatResults(*m_net, nullptr));
    closeWith(false);
    EXPECT_FALSE(ShowHeatResults(*m_net, nullptr));
}

TEST_F(HResultsTest, TablesAsTextForARunWithoutAUser)
{
    // An empty line stands between the tables, so splitting there gives one block for each.
    const QStringList blocks = form().TablesText().split(QStringLiteral("\n\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(blocks.size(), 3);
    EXPECT_TRUE(blocks[0].startsWith(QStringLiteral("Узлы\nN\tНаименование\tGотоп, т/ч\t")));
    EXPECT_TRUE(blocks[0].endsWith(QStringLiteral("\n5\tЖ/д 10\t2,7\t0\t8\t10\t11\t51\t41\t0")));
    // The caption, the column captions and four ribs are six lines with five breaks between them;
    // the last break went with the split.
    EXPECT_EQ(blocks[1].count(u'\n'), 5);
    EXPECT_EQ(blocks[2],
        QStringLiteral(
            "Пьезометр\nN\tНаименование\tx, м\tZ, м\tdH, м\tHпр, м\tHобр, м\n1\tКотельная\t0\t10\t30\t60\t30\n"
            "2\tУзел 1\t100\t9\t22\t55\t33\n3\tЖ/д 9\t150\t2\t10\t50\t40"));

    QTemporaryDir folder;
    const QString picture = folder.filePath(QStringLiteral("results.png"));
    // An empty text means success; otherwise it would hold the reason for the failure.
    ASSERT_EQ(form().SaveScreenshot(picture), QString());
    const QImage image(picture);
    EXPECT_EQ(image.size(), form().size());
    // The screenshot is of the graph, and the window is left on that tab.
    EXPECT_EQ(form().PageControl->currentWidget(), form().TabSheetGraphic);
}

TEST(HResultsGraph, LabelsGoWhereTheNextPointLeavesRoom)
{
    using enum TCurveLabelPlace;
    struct Case
    {
        const char* name;
        std::vector<double> distances, heights;
        std::vector<TCurveLabelPlace> places;
    };
    const Case cases[] = {
        {"rising then falling", {0, 10, 20, 30}, {1, 2, 1, 1}, {Below, Above, Above, Above}},
        {"falling then rising", {0, 10, 20}, {5, 4, 6}, {Above, Below, Above}},
        {"a point all but covered by the next", {0, 10, 10.0005, 20}, {1, 2, 2.0009, 3}, {Below, None, Below, Above}},
        {"apart in distance only", {0, 10, 10.002, 20}, {1, 2, 2, 3}, {Below, Above, Below, Above}},
        {"one point", {0}, {1}, {Above}},
        {"none", {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A label goes below its point when the curve rises to the next one, and above when it
        // falls, stays level or ends. For the heights 1, 2, 1, 1 this gives Below, Above, Above,
        // Above. A label is dropped when the next point is very near in both directions, as with
        // 0.0005 along and 0.0009 up; 0.002 along with no rise keeps both.
        EXPECT_EQ(CurveLabelPlaces(c.distances, c.heights, int(c.distances.size())), c.places);
    }
}

TEST(HResultsGraph, ALabelTakesTheFirstPlaceNoOtherLabelHolds)
{
    const QRect a(0, 0, 30, 10);
    const QRect b(0, 12, 30, 10);
    const QRect c(40, 0, 30, 10);
    // Each inner list holds the places of one label in order of preference. The first takes a. The
    // second would cut into a and moves to b. The third finds both taken and gets an empty
    // rectangle, which means it isn't drawn. The fourth would cut into b and goes to c.
    const std::vector<QRect> placed = PlaceLabels({{a}, {a.translated(10, 5), b}, {a, b}, {b.translated(5, 0), c}});
    EXPECT_EQ(placed, (std::vector<QRect> {a, b, QRect(), c}));
}

// Where the curves meet their labels would lie on each other ("150150150"):
// every label drawn has a place of its own.
TEST_F(HResultsTest, GraphLabelsNeverOverlap)
{
    for (int i = 0; i < m_net->NodeCount(); ++i) {
        TPipeNetNode* node = m_net->Node(i);
        // Supply, return and height are made equal so that the three curves run through the same
        // points and their labels want the same places.
        node->SupplyHead() = 150;
        node->ReturnHead() = 150;
        node->Height() = 150;
    }
    // Heights are drawn above the lowest one. With this end at 0 the others stay at 150 on the
    // graph; were all of them 150, the elevation would be drawn at 0, away from the two other
    // curves.
    m_net->Node(3)->Height() = 0;
    TFormHeatResults& f = form();
    f.resize(520, 400);
    f.PageControl->setCurrentWidget(f.TabSheetGraphic);
    f.show();
    QApplication::processEvents();
    const std::vector<QRect>& labels = f.LabelRects();
    // A graph without labels would pass the comparison below, so a number of them is demanded
    // first.
    ASSERT_GE(labels.size(), 4u);
    for (std::size_t i = 0; i < labels.size(); ++i) {
        for (std::size_t j = i + 1; j < labels.size(); ++j) {
            EXPECT_FALSE(labels[i].intersects(labels[j])) << i << " and " << j;
        }
    }
    const QRect canvas = f.PaintScroll1->viewport()->rect();
    for (const QRect& label : labels) {
        // Moving a label out of another's way must not push it over the edge of the canvas.
        EXPECT_TRUE(canvas.contains(label));
    }
    f.PaintScroll1->grab().save(outputPath(QStringLiteral("HResultsGraphLabels.png")));
}

TEST_F(HResultsExportTest, ARunWithoutAUserPrintsTheTablesAndWritesWhatItIsAskedFor)
{
    const QString workbook = QDir(m_folder.path()).filePath(QStringLiteral("calc.xlsx"));
    const QString picture = QDir(m_folder.path()).filePath(QStringLiteral("calc.png"));
    FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    // The tables go to the given stream, the workbook and the picture to the two files. No
    // application is passed, as this has to work without a map.
    PrintHeatResults(*m_net, nullptr, {workbook, picture}, out);
    // The stream was written to its end and has to be set back before it is read.
    std::rewind(out);
    QByteArray printed;
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, out)) {
        printed.append(buffer, qsizetype(n));
    }
    std::fclose(out);
    const QString text = QString::fromUtf8(printed);
    EXPECT_TRUE(text.startsWith(QStringLiteral("Узлы\nN\tНаименование\t"))) << text.left(60).toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\nПьезометр\n")));
    EXPECT_EQ(XlsxArchive(workbook).sheetNames(), (QStringList {"Узлы", "Участки", "График"}));
    EXPECT_FALSE(QImage(picture).isNull());
    // The workbook is left unopened, since nobody is there to look at it.
    EXPECT_TRUE(m_opened.isEmpty());

    FILE* unused = std::tmpfile();
    ASSERT_NE(unused, nullptr);
    try {
        // An empty workbook name means that none is asked for, so the picture alone can fail here.
        PrintHeatResults(
            *m_net, nullptr, {{}, QDir(m_folder.path()).filePath(QStringLiteral("no/such/folder.png"))}, unused);
        ADD_FAILURE() << "a picture was written where no folder is";
    } catch (const EHeatResultsError& e) {
        EXPECT_EQ(e.message(),
            QStringLiteral("Не удалось записать рисунок «%1»: такого файла или папки нет.")
                .arg(QDir(m_folder.path()).filePath(QStringLiteral("no/such/folder.png"))));
    }
    std::fclose(unused);
}

TEST_F(HResultsMapTest, AViewThatCannotPickSaysSoAndTheWindowStays)
{
    // No PointPicker is set, so the window turns to the view itself, which can't pick. The message
    // names the call that failed, and the old path stays.
    form().ButtonSelectPoint->click();
    ASSERT_EQ(m_boxes.size(), 1);
    EXPECT_TRUE(m_boxes[0].contains(QStringLiteral("PickPoint"))) << m_boxes[0].toStdString();
    EXPECT_TRUE(form().isVisible());
    EXPECT_EQ(columnTexts(*form().Table(form().ListViewGraphic), 1), (QStringList {"Котельная", "Дом 2"}));
}

namespace {

// What PrintHeatResults writes, as bytes.
QByteArray printedTables(TPipeNet& net, const THeatResultsOutput& output)
{
    FILE* out = std::tmpfile();
    // An ASSERT can't be used in a function that returns a value, so a failure is recorded here
    // and an empty result returned.
    EXPECT_NE(out, nullptr);
    if (!out) {
        return {};
    }
    PrintHeatResults(net, nullptr, output, out);
    std::rewind(out);
    QByteArray printed;
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, out)) {
        printed.append(buffer, qsizetype(n));
    }
    std::fclose(out);
    return printed;
}

// A calculated network of 300 nodes, each with up to three children, whose
// fields hold numbers of every magnitude and sign, zeros, halves to round and
// faults that show as empty cells, the ribs' line results worked out from
// inputs a calculation could have had; names in Cyrillic, empty, with a character
// beyond the first plane and with a lone surrogate. Deterministic: divisions
// by exact powers of ten of integers from a fixed sequence.
class HResultsTablesTest : public ::testing::Test
{
protected:
    static constexpr int NodeCount = 300;

    void SetUp() override
    {
        Registry::useMemoryStore();
        m_separator.emplace(QLatin1Char(','));
        build(NodeCount);
    }

    // A network of nodeCount nodes drawn from the sequence.
    void build(int nodeCount)
    {
        // Each call of next() moves the sequence on. One call more, fewer or in another place
        // changes the values after it, and with them the texts compared with the stored ones.
        m_net = makeComObject<TPipeNet>();
        for (int i = 0; i < nodeCount; ++i) {
            TPipeNetNode* node = m_net->NewNode();
            node->SetName(nameOf(i, u"Узел "));
            node->Height() = next();
            node->SupplyHead() = next();
            node->ReturnHead() = next();
            // The source has the most head; the deepest leaves the least.
            node->AvailableHead() = i == 0 ? 1e9 : 1000.0 - i + next() / 1e12;
            node->MutableConsumer().RequiredHead = next();
            node->MutableConsumer().HeatingFlow = next();
            node->MutableConsumer().HotWaterFlow = next();
            node->MutableConsumer().OrificeDiameter = next();
        }
        for (int i = 1; i < nodeCount; ++i) {
            // Every node hangs under node (i − 1) / 3, so nodes 1 to 3 are below the source and 4
            // to 6 below node 1. A parent has a lower index than its children and exists before
            // them.
            TPipeNetRib* rib = m_net->NewRib(m_net->Node((i - 1) / 3), m_net->Node(i), false);
            rib->SetName(nameOf(i, u"Уч "));
            const double length = next();
            // Lengths lie between 1 and 1001, and a value that is no finite number becomes 1. No
            // rib has a zero length, so distances grow along the path.
            rib->SetLength(std::isfinite(length) ? 1 + std::fmod(std::fabs(length), 1000) : 1);
            rib->SetD(next());
            rib->D2() = next();
            rib->K() = next();
            rib->R() = next();
            // The line results are worked out from these: inputs a calculation
            // would have taken, with flows of many magnitudes and none.
            rib->SetD(bounded(rib->GetD()));
            rib->D2() = bounded(rib->D2());
            // A roughness has to be small beside the diameter, so it is drawn like one and divided
            // by 100.
            rib->K() = bounded(rib->K()) / 100;
            rib->R() = std::fmod(finite(rib->R()), 1000);
            // Drawn as when the rib held its line results, so that the
            // lengths of the ribs after it, and the path, stay as they were.
            double drawn[19];
            // Nineteen numbers are drawn for each rib although six are used. Drawing fewer would
            // shift the sequence for the ribs that follow.
            for (double& value : drawn) {
                value = next();
            }
            rib->SupplyFlow() = flow(drawn[0]);
            rib->ReturnFlow() = flow(drawn[1]);
            rib->MutableState().SupplyEquivalentLength = finite(drawn[10]);
            rib->MutableState().ReturnEquivalentLength = finite(drawn[11]);
            // The head losses are taken as drawn, also when they are infinite or no number, so the
            // tables meet cells they have to leave empty.
            rib->SupplyHeadLoss() = drawn[17];
            rib->ReturnHeadLoss() = drawn[18];
        }
    }

    void TearDown() override
    {
        m_net = nullptr;
        m_separator.reset();
    }

    // Names go by the remainder of i by 11: 3 gives an empty name, 5 a character made of a
    // surrogate pair, 7 half of such a pair, and the rest the prefix with the number. Node 14, for
    // one, has no name.
    static QString nameOf(int i, const char16_t* prefix)
    {
        switch (i % 11) {
        case 3:
            return {};
        case 5:
            return QString::fromUtf16(u"Дом \U0001F3E0 ") + QString::number(i);
        // A high surrogate without its partner has no valid form in UTF-8, so both ways of making
        // the text have to treat it alike.
        case 7:
            return QString::fromUtf16(prefix) + QChar(0xD83C) + QString::number(i);
        default:
            return QString::fromUtf16(prefix) + QString::number(i);
        }
    }

    static double finite(double value) { return std::isfinite(value) ? value : 0; }
    // A diameter or a roughness: above 0 and below 10.
    static double bounded(double value)
    {
        // Takes the size without its sign, so −25.5 becomes 5.501. Zero, infinity and no number
        // become 1, as a rib of no diameter would stop the tables.
        return std::isfinite(value) && value != 0 ? 0.001 + std::fmod(std::fabs(value), 10) : 1;
    }
    // A flow of a consumer's size at most; the least ones none.
    static double flow(double value)
    {
        const double size = std::fabs(finite(value));
        // A flow of −12345 becomes 2345. The smallest sizes turn into an exact 0, so that ribs
        // without flow occur as well.
        return size < 1e-9 ? 0 : std::fmod(size, 1e4);
    }

    // The next number of the sequence.
    double next()
    {
        static constexpr double powers[] = {
            1e-12, 1e-9, 1e-6, 1e-5, 1e-4, 1e-3, 1e-2, 1e-1, 1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e9, 1e15, 1e16, 1e300};
        // The unsigned product wraps around by the rules of the language, so the sequence is the
        // same on every machine. The lowest bits of such a sequence repeat soon, hence the shift.
        m_state = m_state * 6364136223846793005ull + 1442695040888963407ull;
        const std::uint64_t bits = m_state >> 20;
        switch (bits % 23) {
        case 0:
            return 0;
        case 1:
            return std::numeric_limits<double>::quiet_NaN();
        case 2:
            return -std::numeric_limits<double>::infinity();
        case 3:
            // Just below ten times a power of ten: rounding to few digits carries into a new
            // digit, so 9.99995 becomes 10.
            return 9.99995 * powers[(bits >> 8) % std::size(powers)];
        case 4:
            return double((bits >> 8) % 100000) + 0.5;
        default:
            break;
        }
        const double mantissa = double((bits >> 8) % 10000000000ull);
        // The power is chosen by other bits than the mantissa. A mantissa of 1234567890 with the
        // power 1e3 gives 1.23456789, and with 1e300 a number next to nothing.
        const double value = mantissa / powers[(bits >> 40) % std::size(powers)] / 1e6;
        return bits % 3 == 0 ? -value : value;
    }

    // The state goes on from one build to the next. A test that builds again therefore gets other
    // values than it would from a fresh start, and the stored tables fit the first build after
    // SetUp.
    std::uint64_t m_state = 20261212;
    std::optional<DecimalSeparatorScope> m_separator;
    ComPtr<TPipeNet> m_net;
};

} // namespace

TEST_F(HResultsTablesTest, ARunWithoutAUserPrintsTheTablesAsItAlwaysHas)
{
    // The tables as the window built them whole before they were streamed.
    QFile fixture(QStringLiteral(TEST_DATA_DIR "/HResultsTables.txt"));
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    const QByteArray expected = fixture.readAll();

    // The printing and the window make their texts in different ways, and both are held against
    // the same stored bytes.
    EXPECT_EQ(printedTables(*m_net, {}), expected);
    TFormHeatResults form(*m_net, nullptr);
    form.Prepare();
    EXPECT_EQ(form.TablesText().toUtf8(), expected);

    QTemporaryDir folder;
    // Asking for a picture as well must not change what is printed.
    EXPECT_EQ(printedTables(*m_net, {{}, folder.filePath(QStringLiteral("results.png"))}), expected);
}

TEST_F(HResultsTablesTest, ARunWithoutAUserFlagsThePathAsTheWindowDoes)
{
    // The printed text isn't needed; the call is made for the flags it leaves in the network
    // without a window.
    printedTables(*m_net, {});
    QStringList flagged;
    for (const auto& node : m_net->Nodes()) {
        if (!node->Tag().isEmpty()) {
            flagged << node->Name() + u'=' + node->Tag();
        }
    }
    // From the end up, each parent is (i − 1) / 3: 145 leads to 48, then to 15, 4, 1 and the
    // source.
    EXPECT_EQ(flagged, (QStringList {"Узел 0=1", "Узел 1=1", "Узел 4=1", "Узел 15=1", "Узел 48=1", "Узел 145=1"}));
}

// Tables of thousands of rows are made in blocks on several threads: they
// come out as the window, row after row, shows them.
TEST_F(HResultsTablesTest, LargeTablesPrintAsTheWindowShowsThem)
{
    // 2048 and 2049 rows differ by one around a round block size, where a last row could be lost
    // or doubled; 6000 leaves a block that isn't full.
    for (const int nodes : {2048, 2049, 6000}) {
        SCOPED_TRACE(nodes);
        build(nodes);
        const QByteArray printed = printedTables(*m_net, {});
        TFormHeatResults form(*m_net, nullptr);
        form.Prepare();
        // Compared inside EXPECT_TRUE, so that a difference doesn't print both texts with their
        // thousands of lines.
        EXPECT_TRUE(printed == form.TablesText().toUtf8());
        // A line a row of the nodes, the ribs and the path, three more a table.
        EXPECT_EQ(printed.count('\n'), 2 * nodes - 1 + 9 + form.Table(form.ListViewGraphic)->rowCount());
    }
}

// The rows' numbers are counted on from the row before rather than spelt:
// past every power of ten and across the blocks of rows, each is its row's.
TEST_F(HResultsTablesTest, EveryPrintedRowCarriesItsOwnNumber)
{
    // 10001 nodes take the numbers from one digit to five, and with 10000 ribs both large tables
    // pass 9999.
    build(10001);
    const QList<QByteArray> tables = printedTables(*m_net, {}).split('\n');
    int expected = 0;
    int checked = 0;
    for (qsizetype line = 0; line < tables.size(); ++line) {
        const QByteArray& text = tables[line];
        // A table's caption and its columns' captions start it; an empty line ends it.
        if (text.isEmpty() || text.startsWith("N\t") || !text.contains('\t')) {
            // The count starts again with each table. The lines that start or end one are told by
            // having no tab, or by the caption N before the first.
            expected = 0;
            continue;
        }
        ++expected;
        ASSERT_EQ(text.left(text.indexOf('\t')), QByteArray::number(expected)) << "line " << line;
        ++checked;
    }
    TFormHeatResults form(*m_net, nullptr);
    form.Prepare();
    // Without this count, rows wrongly taken for captions would be passed over unnoticed.
    EXPECT_EQ(checked, 10001 + 10000 + form.Table(form.ListViewGraphic)->rowCount());
}

// A rib whose line results cannot be worked out stops the tables with its
// fault; with two such ribs the first one's, whichever thread met it first.
TEST_F(HResultsTablesTest, TheFirstFaultyRowOfALargeTableIsTheFaultRaised)
{
    // Large enough for the two faulty ribs to fall into blocks far apart, which different threads
    // may work on at once.
    build(9000);
    // No diameter: a flow through it overflows, no flow is no number.
    TPipeNetRib* overflowing = m_net->Rib(3000);
    overflowing->SetD(0);
    overflowing->SupplyFlow() = 1;
    TPipeNetRib* invalid = m_net->Rib(8500);
    invalid->SetD(0);
    invalid->SupplyFlow() = 0;
    QString message;
    try {
        // Should nothing be thrown, the message stays empty and the comparison below fails.
        printedTables(*m_net, {});
    } catch (const EMathError& e) {
        message = e.message();
    }
    EXPECT_EQ(message, QStringLiteral("Переполнение при операции с плавающей точкой"));

    // Rib 3000 gets a usable diameter again, borrowed from the return pipe of the other rib. Rib
    // 8500 is then the first with a fault, and its message has to come out.
    overflowing->SetD(invalid->D2());
    try {
        printedTables(*m_net, {});
        ADD_FAILURE() << "printed a rib of no diameter";
    } catch (const EMathError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Недопустимая операция с плавающей точкой"));
    }
}

TEST_F(HResultsTablesTest, AnEmptyNetworkPrintsItsCaptionsAlone)
{
    m_net = makeComObject<TPipeNet>();
    const QString text = QString::fromUtf8(printedTables(*m_net, {}));
    // Three tables with a caption, the column captions and an empty line each. Neither the missing
    // source nor the empty path may be a fault.
    EXPECT_EQ(text.count(u'\n'), 9);
    EXPECT_TRUE(text.startsWith(QStringLiteral("Узлы\nN\tНаименование\tGотоп, т/ч\t")));
    EXPECT_TRUE(
        text.endsWith(QStringLiteral("\n\nПьезометр\nN\tНаименование\tx, м\tZ, м\tdH, м\tHпр, м\tHобр, м\n\n")));
}

namespace {

// A table of a million rows whose widest texts lie deep in it: a name of
// few but wide letters beside longer narrow ones, a number of many digits.
TEST(ReportColumns, EveryColumnHoldsItsWidestTextOverAMillionRows)
{
    constexpr int Rows = 1'000'000;
    QTableView view;
    // The table has the view for its parent and is deleted with it. The columns have their
    // designed widths, which the fitting may exceed.
    auto* table = new TReportTable({{QStringLiteral("N"), 30, -1}, {QStringLiteral("Наименование"), 100, 10000},
                                       {QStringLiteral("L, м"), 50, 0, 4, 0, true}, {QStringLiteral("dH, м"), 50}},
        &view);
    view.setModel(table);
    // Rows are added between BeginFill and EndFill, and Number gives them their numbers
    // afterwards. The fitting comes last, because it measures the numbers too.
    table->BeginFill();
    const QString narrow = QStringLiteral("ТК-iiiiiiiiiiiiiiii");
    const QString wide = QStringLiteral("ЖШЩЖШЩЖШЩЖШЩ");
    // Holds the test to its purpose: the widest name has fewer letters than the others, so a
    // fitting that goes by the count of letters would pick the wrong one.
    ASSERT_GT(narrow.size(), wide.size());
    for (int r = 0; r < Rows; ++r) {
        // One row near the end carries the widest texts of three columns at once. A fitting that
        // looks at the first rows or at a sample would miss it.
        const bool deep = r == 987'654;
        table->AddRow(
            r, deep ? wide : narrow, {deep ? 1234567.0 : double(r % 1000), deep ? -8.888e-88 : 1.0 + (r % 7) * 0.25});
    }
    table->EndFill();
    table->Number();

    FitReportColumns(&view);

    // The distinct texts of each column, each measured as Qt draws it.
    const int margins = 2 * (view.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &view) + 1);
    for (int c = 0; c < table->columnCount(); ++c) {
        SCOPED_TRACE(c);
        QSet<QString> texts;
        for (int r = 0; r < Rows; ++r) {
            // The set keeps each text once. The lengths have about a thousand different texts in a
            // million rows, so measuring stays cheap; the row numbers are all different.
            texts.insert(table->Text(r, c));
        }
        int widest = 0;
        QString widestText;
        for (const QString& text : std::as_const(texts)) {
            if (const int width = view.fontMetrics().horizontalAdvance(text); width > widest) {
                widest = width;
                widestText = text;
            }
        }
        EXPECT_GE(view.columnWidth(c), widest + margins) << widestText.toStdString();
    }
    // The row numbers reach seven digits; the name that is widest is the short one.
    EXPECT_EQ(table->Text(Rows - 1, 0), QStringLiteral("1000000"));
    // States the case of the name outright: the column has to hold the short, wide name and not
    // just the long one.
    EXPECT_GE(view.columnWidth(1), view.fontMetrics().horizontalAdvance(wide) + margins);
}

} // namespace
