/*
 * Tests the combo boxes: the "none" state, change events, drop-down size, automatic hints,
 * palette, owner drawing and rendered look. The helpers fix the font, the items and the box size,
 * so expected widths can be computed with the same font metrics and pictures stay comparable.
 * Behaviour is checked on stand-alone combos, while the drawing tests place a combo in a small
 * window, grab it and compare it with a stored picture. The order of setter calls matters in
 * several tests, because choosing an item ends the "none" state and setting a fixed list width
 * ends the automatic one.
 */
#include "sx/controls/Combos.h"

#include "tests/main/PictureCompare.h"

#include <QAbstractItemDelegate>
#include <QApplication>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPainter>
#include <QStyle>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Text antialiased by the font library; the style draws the frame.
constexpr int ComboChannelTolerance = 40;
// Upper limit on the pixels that may differ by more than the channel tolerance before a comparison
// fails.
constexpr int ComboMaxDifferentPixels = 40;

// A size in pixels rather than points keeps text widths independent of the screen's resolution.
QFont comboFont()
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(12);
    return font;
}

// Needs n of at least 3, because the item at index 2 is overwritten with a long text. That text
// makes the widest item differ from the plain numbered ones.
QStringList numbered(int n)
{
    QStringList items;
    for (int i = 1; i <= n; ++i) {
        items << QStringLiteral("Пункт %1").arg(i);
    }
    items[2] = QStringLiteral("Самый длинный пункт списка");
    return items;
}

// Measures with the font that Combo sets, so the result can be compared with the list width the
// control computes. An empty list gives 0.
int widest(const QStringList& items)
{
    const QFontMetrics metrics(comboFont());
    int w = 0;
    for (const QString& item : items) {
        w = std::max(w, metrics.horizontalAdvance(item));
    }
    return w;
}

// A combo of fixed font and size. Its width of 120 is also the list width expected when no usable
// dropped width is set.
struct Combo
{
    explicit Combo(TComboBoxStyle style = csDropDownList)
    {
        combo.setFont(comboFont());
        combo.SetStyle(style);
        combo.resize(120, 22);
    }
    TComboEdit combo;
};

TEST(Combos, NoneStateIsClearedByAChoiceAndEmptiesTheSelection)
{
    Combo c;
    c.combo.addItems(numbered(3));
    EXPECT_EQ(c.combo.NoneText(), QStringLiteral("(нет)"));
    c.combo.SetNone(true);
    EXPECT_TRUE(c.combo.None());
    EXPECT_EQ(c.combo.ItemIndex(), -1);

    c.combo.SetItemIndex(1);
    EXPECT_FALSE(c.combo.None());
    // Going back to "none" after a choice has to drop both the index and the shown text.
    c.combo.SetNone(true);
    EXPECT_EQ(c.combo.ItemIndex(), -1);
    EXPECT_TRUE(c.combo.Text().isEmpty());
    EXPECT_TRUE(c.combo.None());

    // A choice of the user.
    c.combo.show();
    c.combo.setFocus();
    QTest::keyClick(&c.combo, Qt::Key_Down);
    EXPECT_GE(c.combo.ItemIndex(), 0);
    EXPECT_FALSE(c.combo.None());
}

TEST(Combos, ChangeEventsComeFromTheUserOnly)
{
    // Both styles run the same steps, as an editable combo has a second source of changes, its
    // line edit.
    for (const TComboBoxStyle style : {csDropDownList, csDropDown}) {
        SCOPED_TRACE(int(style));
        Combo c(style);
        c.combo.addItems(numbered(3));
        int changes = 0;
        c.combo.OnChange = [&](TCustomComboEdit*) { ++changes; };
        c.combo.SetItemIndex(1);
        // Selecting in code stays silent; the Down key that follows moves from item 1 to item 2
        // and counts once.
        EXPECT_EQ(changes, 0);
        c.combo.show();
        c.combo.setFocus();
        QTest::keyClick(&c.combo, Qt::Key_Down);
        EXPECT_EQ(changes, 1);
        if (style == csDropDown) {
            QTest::keyClicks(c.combo.lineEdit(), QStringLiteral("ab"));
            // Typing reports each character: one change from the Down key plus two letters makes
            // 3.
            EXPECT_EQ(changes, 3);
        }
    }
}

TEST(Combos, EditableNoneShowsTheCaptionAsAPlaceholder)
{
    Combo c(csDropDown);
    c.combo.SetNone(true);
    EXPECT_EQ(c.combo.lineEdit()->placeholderText(), QStringLiteral("(нет)"));
    // The new caption has to reach the placeholder at once, while the "none" state is still on.
    c.combo.SetNoneText(QStringLiteral("(любой)"));
    EXPECT_EQ(c.combo.lineEdit()->placeholderText(), QStringLiteral("(любой)"));
    // Setting a text ends the "none" state, and the placeholder goes with it.
    c.combo.SetText(QStringLiteral("текст"));
    EXPECT_FALSE(c.combo.None());
    EXPECT_TRUE(c.combo.lineEdit()->placeholderText().isEmpty());
}

TEST(Combos, DropDownWidths)
{
    const int scrollBar = QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    struct Row
    {
        const char* name;
        int items;
        bool autoWidth;
        int droppedWidth;
        int expected;
    };
    // With a drop-down count of 8, twelve items need a scroll bar and five do not, so only the
    // first row adds its width. The automatic width is the widest text plus 7. A fixed width below
    // the box, such as 3, gives way to the box's 120, while 300 is taken as it is.
    const Row rows[] = {
        {"AutoManyItems", 12, true, 0, widest(numbered(12)) + 7 + scrollBar},
        {"AutoFewItems", 5, true, 0, widest(numbered(5)) + 7},
        {"FixedTooSmall", 5, false, 3, 120},
        {"Fixed", 5, false, 300, 300},
        {"NoWidth", 5, false, 0, 120},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Combo c;
        c.combo.addItems(numbered(row.items));
        c.combo.SetDropDownCount(8);
        c.combo.SetDroppedWidth(row.droppedWidth);
        // Set after the fixed width, because a fixed width given later can switch the automatic
        // one off, as the end of this test shows with 200.
        c.combo.SetAutoDroppedWidth(row.autoWidth);
        EXPECT_EQ(c.combo.DroppedListWidth(), row.expected);
    }
    Combo c;
    // A negative width is stored as 0, which means no fixed width.
    c.combo.SetDroppedWidth(-4);
    EXPECT_EQ(c.combo.DroppedWidth(), 0);
    c.combo.SetAutoDroppedWidth(true);
    c.combo.SetDroppedWidth(200);
    EXPECT_FALSE(c.combo.AutoDroppedWidth());
}

TEST(Combos, VariableItemsDropAsHighAsTheirMeasures)
{
    Combo c(csOwnerDrawVariable);
    c.combo.addItems(numbered(6));
    c.combo.SetItemHeight(16);
    // Heights run from 10 to 15 for the six items. A drop-down count of 0 sums them all to 75.
    c.combo.OnMeasureItem = [](int index) { return 10 + index; };
    c.combo.SetDropDownCount(0);
    EXPECT_EQ(c.combo.DroppedListHeight(), 10 + 11 + 12 + 13 + 14 + 15);
    c.combo.SetDropDownCount(3);
    // With a count of 3 the height comes from the item height, 3 × 16 = 48, and not from the
    // measures, which would give 33.
    EXPECT_EQ(c.combo.DroppedListHeight(), 48);
}

TEST(Combos, AutomaticHints)
{
    struct Row
    {
        const char* name;
        QString simple;
        QString format;
        QString text;
        bool enabled;
        QString hint;
    };
    const QString wide = QStringLiteral("Очень длинное значение, которое не помещается");
    // A text that fits leaves just the simple hint. A text too wide for the box is added in
    // brackets after a carriage return, or replaces %s when a format is set, and then the simple
    // hint is not used. A disabled combo shows the simple hint even though its text is cut off.
    const Row rows[] = {
        {"Fits", QStringLiteral("Тип"), {}, QStringLiteral("Да"), true, QStringLiteral("Тип")},
        {"SimpleAndText", QStringLiteral("Тип"), {}, wide, true, QStringLiteral("Тип\r(") + wide + u')'},
        {"Format", QStringLiteral("Тип"), QStringLiteral("Выбрано: %s"), wide, true,
            QStringLiteral("Выбрано: ") + wide},
        {"TextOnly", {}, {}, wide, true, wide},
        {"Disabled", QStringLiteral("Тип"), {}, wide, false, QStringLiteral("Тип")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Combo c;
        c.combo.addItem(row.text);
        c.combo.SetAutoHintSimple(row.simple);
        c.combo.SetAutoHintFormat(row.format);
        c.combo.SetAutoHint(true);
        c.combo.setEnabled(row.enabled);
        c.combo.SetItemIndex(0);
        EXPECT_EQ(c.combo.toolTip(), row.hint);
        // Switching the feature off also removes the hint it had set.
        c.combo.SetAutoHint(false);
        EXPECT_TRUE(c.combo.toolTip().isEmpty());
    }
}

TEST(Combos, DisabledColours)
{
    Combo c;
    const QPalette app = QGuiApplication::palette();
    c.combo.setEnabled(false);
    // A disabled combo takes its background from the button colour; enabling it again must bring
    // back the normal pair, so both directions are checked.
    EXPECT_EQ(c.combo.palette().color(QPalette::Base), app.color(QPalette::Button));
    EXPECT_EQ(c.combo.palette().color(QPalette::Text), app.color(QPalette::Disabled, QPalette::Text));
    c.combo.setEnabled(true);
    EXPECT_EQ(c.combo.palette().color(QPalette::Base), app.color(QPalette::Base));
    EXPECT_EQ(c.combo.palette().color(QPalette::Text), app.color(QPalette::Active, QPalette::Text));

    TComboEditEx ex;
    ex.setEnabled(false);
    EXPECT_EQ(ex.palette().color(QPalette::Base), app.color(QPalette::Button));
}

TEST(Combos, OwnerDrawnItemsAreMeasuredAndDrawnByTheirEvents)
{
    QWidget window;
    window.resize(160, 40);
    TComboEdit combo(&window);
    combo.setFont(comboFont());
    combo.SetStyle(csOwnerDrawVariable);
    combo.addItems({QStringLiteral("Красный"), QStringLiteral("Синий")});
    combo.setGeometry(4, 4, 150, 24);
    // Item 1 measures 20 + 10 × 1 = 30, the height expected from the delegate below.
    combo.OnMeasureItem = [](int index) { return 20 + 10 * index; };
    std::vector<int> drawn;
    combo.OnDrawItem = [&](TCustomComboEdit*, int index, QPainter* painter, const QRect& rect, QStyle::State) {
        // Records the order of drawing, so the last entry tells which item the closed box shows.
        drawn.push_back(index);
        painter->fillRect(rect.adjusted(2, 2, -2, -2), index == 0 ? QColor(220, 40, 40) : QColor(40, 40, 220));
    };
    combo.SetItemIndex(1);
    window.show();
    const QImage shown = window.grab().toImage();
    // Has to stop the test on failure, since back() on an empty vector is undefined.
    ASSERT_FALSE(drawn.empty());
    EXPECT_EQ(drawn.back(), 1);
    EXPECT_EQ(shown.pixelColor(30, 16), QColor(40, 40, 220));
    QStyleOptionViewItem option;
    EXPECT_EQ(combo.itemDelegate()->sizeHint(option, combo.model()->index(1, 0)).height(), 30);
    EXPECT_FALSE(combo.DroppedDown());
    expectMatchesReference(shown, QStringLiteral("ComboOwnerDrawn.png"), ComboChannelTolerance, ComboMaxDifferentPixels);
}

// Supplies two items through the FillItems override, which the base class calls when it refills
// the list.
class Places : public TAutoSizeComboBox
{
public:
    using TAutoSizeComboBox::TAutoSizeComboBox;

protected:
    void FillItems() override { addItems({QStringLiteral("Котельная"), QStringLiteral("Насосная")}); }
};

TEST(Combos, AutoSizeListsItsNoneTextFirst)
{
    Places places;
    EXPECT_EQ(places.Style(), csDropDownList);
    EXPECT_TRUE(places.AutoDroppedWidth());
    places.RefreshItems();
    EXPECT_EQ(places.count(), 2);
    // Setting the text refills the list with the new entry in front: 1 + 2 = 3 items.
    places.SetNoneText(QStringLiteral("(все)"));
    ASSERT_EQ(places.count(), 3);
    EXPECT_EQ(places.itemText(0), QStringLiteral("(все)"));
    EXPECT_EQ(places.itemText(1), QStringLiteral("Котельная"));

    TAutoSizeComboBox plain;
    plain.SetNoneText(QStringLiteral("(все)"));
    // Without items from FillItems the none text is not listed on its own.
    EXPECT_EQ(plain.count(), 0);
}

TEST(Combos, Drawn)
{
    struct Row
    {
        const char* name;
        TComboBoxStyle style;
        bool none;
        bool enabled;
        bool focused;
    };
    const Row rows[] = {
        {"ComboNormal", csDropDownList, false, true, false},
        {"ComboNone", csDropDownList, true, true, false},
        {"ComboDisabled", csDropDownList, false, false, false},
        {"ComboFocused", csDropDownList, false, true, true},
        {"ComboEditableNone", csDropDown, true, true, false},
        {"ComboEditableDisabled", csDropDown, false, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QWidget window;
        window.resize(140, 30);
        TComboEdit combo(&window);
        combo.setFont(comboFont());
        combo.SetStyle(row.style);
        combo.addItems(numbered(4));
        combo.setGeometry(4, 4, 130, 22);
        combo.SetItemIndex(1);
        // Comes after SetItemIndex, because selecting an item would clear the "none" state again.
        combo.SetNone(row.none);
        combo.setEnabled(row.enabled);
        window.show();
        if (row.focused) {
            // A widget gets keyboard focus only in the active window, so the window is activated
            // first and pending events are handled before the check.
            QApplication::setActiveWindow(&window);
            combo.setFocus();
            QApplication::processEvents();
            EXPECT_TRUE(combo.hasFocus());
        }
        expectMatchesReference(
            window.grab().toImage(), QString::fromLatin1(row.name) + u".png", ComboChannelTolerance, ComboMaxDifferentPixels);
    }
}

} // namespace
