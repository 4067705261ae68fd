/*
 * Tests property rows on their own and inside a tree. Rows in a bare TRootProperties are read
 * directly for their texts, conversions, copying and merging. Tree tests build a TreePage, whose
 * window is active so that in-place editors can take the focus. A change is posted, so it reaches
 * the page's list after flush has run the event loop. A rebuild goes BeginUpdate, Clear, add,
 * EndUpdate, and matches new rows to old nodes by ids. The id counter and the remembered collapse
 * states and heights outlive a tree, so tests that depend on them take new ids.
 */
#include "sx/editors/PrpTrees.h"

#include <QApplication>
#include <QBuffer>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

// The first id a process hands out is checked in a fresh process of its own,
// as no other test may have taken one before.
TEST(NewPropertyIdDeathTest, FirstIdOfAProcessIsOneBillionAndOne)
{
    // The threadsafe style starts the test program again for the child, so its counter is
    // untouched. A plain fork would inherit the ids already taken in this process. The child
    // reports the comparison through its exit code.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(NewPropertyId() == 1000000001 ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST(NewPropertyId, ConsecutiveCallsGiveConsecutiveIds)
{
    const int first = NewPropertyId();
    EXPECT_GT(first, 1000000000);
    EXPECT_EQ(NewPropertyId(), first + 1);
    EXPECT_EQ(NewPropertyId(), first + 2);
}

TEST(NewPropertyId, ABlockTakesConsecutiveIdsFromTheSameCounter)
{
    const int before = NewPropertyId();
    // With before = n, the block is n + 1 to n + 158 and the next single id is n + 159, so a block
    // leaves neither a gap nor an overlap.
    const std::vector<int> block = NewPropertyIdBlock(158);
    ASSERT_EQ(block.size(), 158u);
    EXPECT_EQ(block.front(), before + 1);
    EXPECT_EQ(block.back(), before + 158);
    EXPECT_EQ(NewPropertyId(), before + 159);
}

namespace {

// Runs f and turns an EPropertyError into its message. The text "(none)" stands for a call that
// threw nothing, which keeps it apart from an empty message; exceptions of other types pass
// through.
QString messageOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const EPropertyError& e) {
        return e.message();
    }
    return QStringLiteral("(none)");
}

} // namespace

TEST(PropertyCollections, AddPropertyRefusesBadIdsWithTheirMessagesInOrder)
{
    TRootProperties root;
    struct Case
    {
        const char* name;
        std::function<void()> add;
        const char* message;
    };
    // The first case breaks two rules at once, having neither a class nor ids, and expects the
    // message about the class, which fixes the order of the checks. Five ids is one above the
    // limit of four.
    const Case cases[] = {
        {"no class", [&] { root.AddProperty(nullptr, QStringLiteral("a"), {}, -1); }, "Класс свойства не задан"},
        {"no ids", [&] { root.AddProperty(PropertyClassOf<TPropertyLabel>(), QStringLiteral("a"), {}, -1); },
            "Идентификаторы свойств не заданы"},
        {"five ids",
            [&] {
                root.AddLabel(QStringLiteral("a"), {1, 2, 3, 4, 5});
            },
            "Задано слишком много идентификаторов свойств"},
        {"zero ids",
            [&] {
                root.AddLabel(QStringLiteral("a"), {0, 0});
            },
            "Идентификаторы свойств не могут быть нулевыми"},
        {"one zero id", [&] { root.AddLabel(QStringLiteral("a"), {0}); },
            "Идентификаторы свойств не могут быть нулевыми"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(messageOf(c.add), QString::fromUtf8(c.message));
    }
    // The check on the ids comes before a row is stored, so a refused call leaves nothing behind.
    EXPECT_EQ(root.Count(), 0);
}

TEST(PropertyCollections, SameIdsAndClassReuseTheRowAnotherClassAddsASecond)
{
    TRootProperties root;
    // A row is identified by its ids and class together. The second call finds the first row and
    // overwrites its caption and text, so no row is added; an integer row with the same id 7 is a
    // different row and goes to index 1.
    TPropertyText* first = root.AddText(QStringLiteral("one"), QStringLiteral("x"), {7});
    TPropertyText* again = root.AddText(QStringLiteral("two"), QStringLiteral("y"), {7});
    EXPECT_EQ(first, again);
    EXPECT_EQ(first->Caption, QStringLiteral("two"));
    EXPECT_EQ(first->Text, QStringLiteral("y"));
    EXPECT_EQ(root.Count(), 1);
    TPropertyInteger* number = root.AddInteger(QStringLiteral("n"), 3, {7});
    EXPECT_NE(static_cast<TProperty*>(number), static_cast<TProperty*>(first));
    EXPECT_EQ(root.Count(), 2);
    // With a class given the search passes over the text row at index 0; with a null class the
    // first row with the ids is taken.
    EXPECT_EQ(root.IndexOfIds(7, 0, 0, 0, PropertyClassOf<TPropertyInteger>(), false), 1);
    EXPECT_EQ(root.IndexOfIds(7, 0, 0, 0, nullptr, false), 0);
}

TEST(PropertyCollections, IndexOfIdsWithWildcardMatchesZeroIdsAsAny)
{
    TRootProperties root;
    root.AddLabel(QStringLiteral("a"), {4, 1});
    root.AddLabel(QStringLiteral("b"), {5, 2});
    root.AddLabel(QStringLiteral("c"), {5, 3});
    // The rows are (4,1), (5,2) and (5,3). With the wildcard on, a zero id in the search is
    // ignored, so 5 finds the second row and (0,3) the third. With it off, the zeros must match
    // too, and no row has the ids (5,0,0,0).
    EXPECT_EQ(root.IndexOfIds(5, 0, 0, 0, nullptr, true), 1);
    EXPECT_EQ(root.IndexOfIds(5, 0, 0, 0, nullptr, false), -1);
    EXPECT_EQ(root.IndexOfIds(0, 3, 0, 0, nullptr, true), 2);
}

// Re-adding rows takes them by their ids from an index: a page of many rows
// rebuilt row by row finds each row again, wherever it stands.
TEST(PropertyCollections, ReAddingRowsOfALargePageFindsEachOneAgain)
{
    TRootProperties root;
    std::vector<TProperty*> rows;
    for (int i = 1; i <= 3000; ++i) {
        rows.push_back(root.AddInteger(QStringLiteral("r"), i, {i, i % 7}));
    }
    // There is no Clear in between, so every row is still present and is looked up from the far
    // end. Both the object and the new value are checked, as a duplicate row would also carry the
    // value.
    for (int i = 3000; i >= 1; --i) {
        TPropertyInteger* row = root.AddInteger(QStringLiteral("again"), -i, {i, i % 7});
        ASSERT_EQ(static_cast<TProperty*>(row), rows[size_t(i - 1)]);
        ASSERT_EQ(row->Value, -i);
    }
    EXPECT_EQ(root.Count(), 3000);
    // 12 % 7 is 5, so these are the ids of the twelfth row, which stands at index 11. The class
    // belongs to the key as well: the same ids with the text class find nothing.
    EXPECT_EQ(root.FindExact(TPropertyIds {12, 5, 0, 0}, PropertyClassOf<TPropertyInteger>()), rows[11]);
    EXPECT_EQ(root.FindExact(TPropertyIds {12, 5, 0, 0}, PropertyClassOf<TPropertyText>()), nullptr);
    root.Clear();
    // The index has to be emptied together with the rows, or it would return a pointer to a row
    // that is gone.
    EXPECT_EQ(root.FindExact(TPropertyIds {12, 5, 0, 0}, PropertyClassOf<TPropertyInteger>()), nullptr);
}

TEST(PropertyCollections, MultirowBuildersSetTheirLimits)
{
    struct Case
    {
        const char* name;
        int rows;
        int minRows;
        int maxRows;
    };
    // The lower limit follows the requested height: a row of one line may stay at one, while
    // taller rows do not go below two. The upper limit is 20 in all three cases.
    const Case cases[] = {{"one row", 1, 1, 20}, {"five rows", 5, 2, 20}, {"two rows", 2, 2, 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TRootProperties root;
        std::vector<TPropertyMultirow*> rows {root.AddMemo(QStringLiteral("m"), QString(), c.rows, {1}),
            root.AddPicture(QStringLiteral("p"), QImage(), c.rows, {2}),
            root.AddBinary(QStringLiteral("b"), QByteArray(), c.rows, {3})};
        for (TPropertyMultirow* row : rows) {
            EXPECT_EQ(row->MinRows, c.minRows);
            EXPECT_EQ(row->MaxRows, c.maxRows);
            EXPECT_EQ(row->Rows, c.rows);
        }
    }
}

TEST(PropertyRows, MultirowLimitsClamp)
{
    TRootProperties root;
    // Added through AddProperty and not through a builder, so the row still has its own default
    // height of three.
    auto* row = static_cast<TPropertyMultirow*>(root.AddProperty(PropertyClassOf<TPropertyMultirow>(), "m", {1}, -1));
    EXPECT_EQ(row->Rows, 3);
    row->SetMaxRows(25);
    EXPECT_EQ(row->MaxRows, 20);
    // The limits are moved past each other on purpose. With a maximum of 3, setting the minimum to
    // 5 pulls the maximum up to 5, and the current height of the row must not stay below that.
    row->SetMaxRows(3);
    row->SetMinRows(5);
    EXPECT_EQ(row->MinRows, 5);
    EXPECT_EQ(row->MaxRows, 5);
    EXPECT_GE(row->Rows, 5);
}

TEST(PropertyCollections, DisplayConversionsWithoutAndWithCoordinates)
{
    TRootProperties root;
    // Without coordinates the values are not converted and have two decimals and a decimal comma.
    EXPECT_EQ(root.FormatLength(2.5), QStringLiteral("2,50"));
    EXPECT_EQ(root.FormatArea(-4), QStringLiteral("-4,00"));
    EXPECT_EQ(root.GetAreaUnit(), QStringLiteral("м$^2"));

    // A coordinate system that doubles lengths and points on the way to the display and halves
    // them on the way back. It asks for no decimals, so both the scaling and the digits can be
    // recognised in a text.
    struct Doubling : IPropertiesCoordinates
    {
        HRESULT QueryInterface(const IID&, void** object) override
        {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        // The count starts at zero and the object deletes itself when a Release brings it back
        // there. It therefore has to be created with new and must not be touched after the last
        // reference is gone.
        std::uint32_t AddRef() override { return ++refs; }
        std::uint32_t Release() override
        {
            const std::uint32_t left = --refs;
            if (left == 0) {
                delete this;
            }
            return left;
        }
        std::uint32_t refs = 0;
        void PointForward(const TDoublePoint& in, TDoublePoint& out) override { out = {in.X * 2, in.Y * 2}; }
        void PointBack(const TDoublePoint& in, TDoublePoint& out) override { out = {in.X / 2, in.Y / 2}; }
        void Reserved() override { }
        double LengthForward(double x) override { return x * 2; }
        double LengthBack(double x) override { return x / 2; }
        void GetCaptions(
            QString& x, QString& y, QString& small, QString& length, QString& coordinate, QString& area) override
        {
            x = QStringLiteral("E");
            y = QStringLiteral("N");
            small = length = coordinate = area = QStringLiteral("u");
        }
        std::int32_t GetDigits() override { return 0; }
    };
    root.SetCoordinates(ComPtr<IPropertiesCoordinates>(new Doubling));
    // An area is scaled in both directions and keeps its sign: -4 * 2 * 2 = -16.
    EXPECT_DOUBLE_EQ(root.AreaToDisplay(-4), -16);
    // Clear removes the rows but keeps the coordinates, as the texts that follow are still
    // converted.
    root.Clear();
    EXPECT_EQ(root.FormatArea(-4), QStringLiteral("-16"));
    EXPECT_EQ(root.GetXCaption(), QStringLiteral("E"));
    TDoublePoint q;
    root.PointToDisplay({1, 2}, q);
    EXPECT_DOUBLE_EQ(q.Y, 4);
}

TEST(PropertyRows, TextAsNumberAndBoolean)
{
    TRootProperties root;
    struct Case
    {
        const char* text;
        bool boolean;
        double number;
        int integer;
    };
    // The boolean looks at the text and not at the number: "0" and an empty text are false while
    // "00" is true. A point and a comma are both taken as the decimal sign. The integer is 0 for
    // "1.5", so a fraction is not cut down to 1.
    const Case cases[] = {{"0", false, 0, 0}, {"00", true, 0, 0}, {"", false, 0, 0}, {"1.5", true, 1.5, 0},
        {"1,5", true, 1.5, 0}, {"12", true, 12, 12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The id is the same in each round, so one row is reused and its text replaced.
        TPropertyText* row = root.AddText(QStringLiteral("t"), QString::fromUtf8(c.text), {1});
        EXPECT_EQ(row->GetAsBoolean(), c.boolean);
        EXPECT_DOUBLE_EQ(row->GetAsFloat(), c.number);
        EXPECT_EQ(row->GetAsInteger(), c.integer);
    }
}

TEST(PropertyRows, BooleanTextAndToggling)
{
    TRootProperties root;
    TPropertyBoolean* row = root.AddBoolean(QStringLiteral("b"), true, {1});
    struct Case
    {
        quint8 state;
        const char* text;
        quint8 afterToggle;
    };
    // State 2 is the mixed one: its text is empty, it counts as 1 when read as an integer, and a
    // toggle takes it to 0.
    const Case cases[] = {{0, "0", 1}, {1, "1", 0}, {2, "", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.state));
        row->SetState(c.state);
        EXPECT_EQ(row->GetText(), QString::fromUtf8(c.text));
        EXPECT_EQ(row->GetAsInteger(), c.state != 0 ? 1 : 0);
        row->Click(3, 10);
        EXPECT_EQ(row->State, c.afterToggle);
    }
    // A click that ends outside the box's band does not toggle; neither does a read-only row.
    row->SetState(0);
    row->Click(3, 20);
    EXPECT_EQ(row->State, 0);
    row->SetReadOnly(true);
    // A handled key is set to 0 by KeyDown. The key that comes back unchanged shows that the
    // read-only row left it to others.
    int key = Qt::Key_Space;
    row->KeyDown(key, {});
    EXPECT_EQ(row->State, 0);
    EXPECT_EQ(key, int(Qt::Key_Space));
}

TEST(PropertyRows, BoxImagesByLook)
{
    TRootProperties root;
    TPropertyBoolean* row = root.AddBoolean(QStringLiteral("b"), false, {1});
    struct Case
    {
        bool radio;
        bool editable;
        int unchecked, checked, mixed;
    };
    // The four looks are box and radio, each editable and not. A radio button has no image for the
    // mixed state and uses the unchecked one, so 1585 and 1590 appear twice in their rows.
    const Case cases[] = {{false, true, 1583, 1581, 1582}, {true, true, 1585, 1584, 1585},
        {false, false, 1588, 1586, 1587}, {true, false, 1590, 1589, 1590}};
    for (const Case& c : cases) {
        row->Radio = c.radio;
        // The order is that of the states: 0 unchecked, 1 checked, 2 mixed.
        const int want[3] = {c.unchecked, c.checked, c.mixed};
        for (quint8 s = 0; s < 3; ++s) {
            row->State = s;
            EXPECT_EQ(row->BoxImageIndex(c.editable), want[s]) << c.radio << c.editable << int(s);
        }
    }
}

TEST(PropertyRows, ListIndices)
{
    TRootProperties root;
    struct Case
    {
        const char* name;
        int index;
        const char* text;
        int asInteger;
        bool asBoolean;
    };
    // The index is kept as given, even when it points at no item: -1 and 5 have an empty text but
    // still come back as the integer. The boolean is true for each index other than 0, -1
    // included.
    const Case cases[] = {{"second", 1, "B", 1, true}, {"first", 0, "A", 0, false}, {"none", -1, "", -1, true},
        {"beyond", 5, "", 5, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TPropertyIntCombo* row = root.AddIntCombo(
            QStringLiteral("l"), c.index, {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}, {1});
        EXPECT_EQ(row->GetText(), QString::fromUtf8(c.text));
        EXPECT_EQ(row->GetAsInteger(), c.asInteger);
        EXPECT_EQ(row->GetAsBoolean(), c.asBoolean);
        EXPECT_EQ(row->ItemImageIndex(0), -1);
        EXPECT_FALSE(row->HasItemImage(QRect(0, 0, 100, 14), 0));
    }
    // A trailing character 1 in an item marks a separator. It makes the item 3 pixels higher, 17
    // against 14, and the item after it keeps the normal height. An empty list with index -1 gives
    // 11.
    EXPECT_TRUE(ListItemHasSeparator({QStringLiteral("a\x01")}, 0));
    EXPECT_FALSE(ListItemHasSeparator({QStringLiteral("a")}, 0));
    EXPECT_EQ(PropertyListItemHeight({QStringLiteral("a\x01"), QStringLiteral("b")}, 0), 17);
    EXPECT_EQ(PropertyListItemHeight({QStringLiteral("a\x01"), QStringLiteral("b")}, 1), 14);
    EXPECT_EQ(PropertyListItemHeight({}, -1), 11);
}

TEST(PropertyRows, NumericTextsAndFactors)
{
    TRootProperties root;
    struct Case
    {
        const char* name;
        // Each case builds its row under an id of its own. With a shared id the next case would
        // get the same row back with the factor and flags of the one before.
        std::function<TProperty*()> make;
        const char* text;
    };
    const Case cases[] = {
        {"integer with factor halves to even",
            [&] {
                auto* r = root.AddInteger(QStringLiteral("i"), 5, {1});
                // 5 * 2.5 is 12.5, which rounds to the even 12. The separator of an integer row
                // has no blank after it, unlike that of a double row.
                r->Factor = 2.5;
                return r;
            },
            "5;12"},
        {"integer without factor", [&] { return root.AddInteger(QStringLiteral("i"), 5, {2}); }, "5"},
        {"integer none shown when not allowed",
            [&] {
                auto* r = root.AddInteger(QStringLiteral("i"), 5, {3});
                // An integer row hides its value if None and AllowNone are both set; None alone
                // still shows 5. The double row below is empty with None alone.
                r->None = true;
                return r;
            },
            "5"},
        {"integer none allowed",
            [&] {
                auto* r = root.AddInteger(QStringLiteral("i"), 5, {4});
                r->None = true;
                r->AllowNone = true;
                return r;
            },
            ""},
        {"double with root digits", [&] { return root.AddDouble(QStringLiteral("d"), 1.5, {5}); }, "1,50"},
        {"double with factor and fewer digits",
            [&] {
                auto* r = root.AddDouble(QStringLiteral("d"), 1.5, {6});
                r->Factor = 1000;
                // The second number takes the row's two default decimals plus this offset: 2 - 2 =
                // 0, so 1.5 * 1000 is shown as 1500.
                r->FactorExtraDigits = -2;
                return r;
            },
            "1,50; 1500"},
        {"double none even when not allowed",
            [&] {
                auto* r = root.AddDouble(QStringLiteral("d"), 1.5, {7});
                r->None = true;
                return r;
            },
            ""},
        {"double with own digits",
            [&] {
                auto* r = root.AddDouble(QStringLiteral("d"), 2.25, {8});
                // With Digits at 0 the value 2.25 is shown as 2. The product 2.25 * 2 = 4.5 is
                // shown as 5, so the offset of 3 adds no decimals here and the half is rounded up,
                // unlike in the integer row.
                r->Digits = 0;
                r->Factor = 2;
                r->FactorExtraDigits = 3;
                return r;
            },
            "2; 5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.make()->GetText(), QString::fromUtf8(c.text));
    }
}

// A station row formats with the declared argument order (decimals first,
// then the digits after the plus sign).
TEST(PropertyRows, StationRowTextTakesDecimalsThenPlusDigits)
{
    TRootProperties root;
    TPropertyDouble* row = root.AddDouble(QStringLiteral("s"), 1203.5, {1});
    row->PlusDigits = 2;
    row->Decimal = 3;
    // PicketToStr takes the decimals before the digits after the plus sign, so with 3 and 2 a
    // swapped call would split the number at another place. 1203.5 has 12 hundreds and a rest of
    // 03, followed by three decimals.
    EXPECT_EQ(row->GetText(), PicketToStr(3, 2, 1203.5L));
    EXPECT_TRUE(row->GetText().startsWith(QStringLiteral("12+03"))) << row->GetText().toStdString();
    EXPECT_EQ(row->GetText().size(), 9); // "12+03" and a separator with three decimals
    TPropertyPoint* point = root.AddPoint(QStringLiteral("p"), {1203.5, 7}, 1, {2});
    point->PlusDigits = 2;
    point->Decimal = 1;
    // The station format applies to X alone; Y stays a plain number with two decimals.
    EXPECT_EQ(point->GetText(), PicketToStr(1, 2, 1203.5L) + QStringLiteral("; 7,00"));
}

TEST(PropertyRows, PointTextAndResolving)
{
    TRootProperties root;
    TPropertyPoint* row = root.AddPoint(QStringLiteral("p"), {1, 2}, 0.5, {1});
    EXPECT_EQ(row->GetText(), QStringLiteral("1,00; 2,00"));
    EXPECT_DOUBLE_EQ(row->Step, 0.5);
    row->AllowNone = true;
    row->NoneX = true;
    // One unknown coordinate is shown as a question mark. If both are unknown the whole text is
    // empty.
    EXPECT_EQ(row->GetText(), QStringLiteral("?; 2,00"));
    TDoublePoint p;
    // The second argument supplies the missing coordinates. X is unknown and becomes 10, Y is
    // known and stays 2 although 20 was offered.
    ResolvePoint(row, {10, 20}, p);
    EXPECT_DOUBLE_EQ(p.X, 10);
    EXPECT_DOUBLE_EQ(p.Y, 2);
    row->NoneY = true;
    EXPECT_EQ(row->GetText(), QString());
    // The boolean does not look at the two None flags: it is still true with both set, and becomes
    // false once X is 1.7e308.
    EXPECT_TRUE(row->GetAsBoolean());
    row->SetPoint({1.7e308, 0});
    EXPECT_FALSE(row->GetAsBoolean());
}

TEST(PropertyRows, DateRowsShowDateOrDateAndTime)
{
    TRootProperties root;
    // 2. 1. 2024 18:30:15
    const double at = 45293 + (18 * 3600 + 30 * 60 + 15) / 86400.0;
    TPropertyDateTime* date = root.AddDate(QStringLiteral("d"), at, {1});
    TPropertyDateTime* both = root.AddDateTime(QStringLiteral("dt"), at, {2});
    const QLocale locale;
    // The expected text comes from the default locale, so the test holds wherever it is run.
    const QString dateText = locale.toString(QDate(2024, 1, 2), QLocale::ShortFormat);
    EXPECT_EQ(date->GetText(), dateText);
    EXPECT_EQ(both->GetText(),
        dateText + QLatin1Char(' ') + QTime(18, 30, 15).toString(locale.timeFormat(QLocale::LongFormat)));
    // This view has its own format with three digits of milliseconds and does not use the locale's
    // time format.
    both->TimeView = dtHourMinSecMil;
    EXPECT_TRUE(both->GetText().endsWith(QStringLiteral("18:30:15.000"))) << both->GetText().toStdString();
    // The integer is rounded and not cut: 18:30:15 is about 0.77 of a day, so 45293.77 becomes
    // 45294.
    EXPECT_EQ(date->GetAsInteger(), 45294);
}

TEST(PropertyRows, MergeRules)
{
    TRootProperties a;
    TRootProperties b;
    TPropertyInteger* x = a.AddInteger(QStringLiteral("i"), 1, {1});
    TPropertyInteger* y = b.AddInteger(QStringLiteral("i"), 2, {1});
    x->Tag = 3;
    y->Tag = 4;
    x->AddButton(QStringLiteral("b"), true, nullptr, [](TProperty*, const QRect&) {});
    // Rows merge if both class and ids agree. The text row has the right id but another class, the
    // integer row the right class but another id. A refused merge leaves the row as it was, as the
    // unchanged Tag shows.
    EXPECT_FALSE(x->Merge(b.AddText(QStringLiteral("t"), QString(), {1})));
    EXPECT_FALSE(x->Merge(b.AddInteger(QStringLiteral("i"), 1, {2})));
    EXPECT_EQ(x->Tag, 3);
    // What differs is replaced by a neutral value: the Tag becomes -1, and the values 1 and 2 give
    // an unknown value. AllowNone is switched on with it, since an integer row needs both flags to
    // show an empty text. The button, which one row alone has, is dropped.
    ASSERT_TRUE(x->Merge(y));
    EXPECT_EQ(x->Tag, -1);
    EXPECT_EQ(x->GetActionCount(), 0);
    EXPECT_TRUE(x->None);
    EXPECT_TRUE(x->AllowNone);
    EXPECT_EQ(x->GetText(), QString());

    TPropertyBoolean* c1 = a.AddBoolean(QStringLiteral("c"), true, {5});
    EXPECT_TRUE(c1->Merge(b.AddBoolean(QStringLiteral("c"), false, {5})));
    // A checked and an unchecked row merge into the mixed state.
    EXPECT_EQ(c1->State, 2);

    TPropertyTextComboUser* u = a.AddTextUser(QStringLiteral("u"), QString(), nullptr, {6});
    // Rows of this class refuse to merge even when class and ids agree.
    EXPECT_FALSE(u->Merge(b.AddTextUser(QStringLiteral("u"), QString(), nullptr, {6})));
}

TEST(PropertyRows, AssignKeepsIdsAndNode)
{
    TRootProperties root;
    TPropertyText* a = root.AddText(QStringLiteral("a"), QStringLiteral("x"), {1});
    TPropertyText* b = root.AddText(QStringLiteral("b"), QStringLiteral("y"), {2});
    b->Suffix = QStringLiteral("м");
    b->GetSubProperties()->AddLabel(QStringLiteral("child"), {3});
    // Assign copies what the row shows but not what makes it a row of its own: the id stays 1, and
    // the sub-row of the source is not brought along.
    a->Assign(b);
    EXPECT_EQ(a->Caption, QStringLiteral("b"));
    EXPECT_EQ(a->Text, QStringLiteral("y"));
    EXPECT_EQ(a->Suffix, QStringLiteral("м"));
    EXPECT_EQ(a->Id1(), 1);
    EXPECT_FALSE(a->HasSubProperties());
}

TEST(PropertyRows, AssignCopiesTheFieldsEachKindAdds)
{
    TRootProperties from;
    TRootProperties to;

    // Throughout this test the source gets values that differ from those of the target, so a field
    // that Assign forgets keeps its old value and is noticed.
    TPropertyInteger* i1 = from.AddIntegerRange(QStringLiteral("i"), 7, PropertyIntRange(-3, 9, 2), {1});
    i1->Factor = 4;
    i1->EditorWidth = 33;
    i1->AllowNone = true;
    i1->Immediate = true;
    TPropertyInteger* i2 = to.AddInteger(QStringLiteral("x"), 0, {1});
    i2->Assign(i1);
    EXPECT_EQ(i2->Value, 7);
    EXPECT_EQ(i2->MinValue, -3);
    EXPECT_EQ(i2->MaxValue, 9);
    EXPECT_EQ(i2->Step, 2);
    EXPECT_EQ(i2->Factor, 4);
    EXPECT_EQ(i2->EditorWidth, 33);
    EXPECT_TRUE(i2->AllowNone);
    EXPECT_TRUE(i2->Immediate);

    TPropertyDouble* d1 = from.AddDoubleRange(QStringLiteral("d"), 1.5, PropertyFloatRange(-1, 2, 0.25), {2});
    d1->Factor = 3;
    d1->FactorExtraDigits = 2;
    TPropertyDouble* d2 = to.AddDouble(QStringLiteral("x"), 0, {2});
    d2->Assign(d1);
    EXPECT_DOUBLE_EQ(d2->Value, 1.5);
    EXPECT_DOUBLE_EQ(d2->MinValue, -1);
    EXPECT_DOUBLE_EQ(d2->MaxValue, 2);
    EXPECT_DOUBLE_EQ(d2->Step, 0.25);
    EXPECT_DOUBLE_EQ(d2->Factor, 3);
    EXPECT_EQ(d2->FactorExtraDigits, 2);

    TPropertyAngle* a1 = from.AddAngleEx(QStringLiteral("a"), 0.5, apDegrees, ar0_90, aoRightCCW, {3});
    a1->EditorWidth = 44;
    a1->AllowNone = true;
    // None is set on the source together with a value. Both must arrive: the flag hides the value
    // but does not erase it.
    a1->None = true;
    TPropertyAngle* a2 = to.AddAngle(QStringLiteral("x"), 0, {3});
    a2->Assign(a1);
    EXPECT_DOUBLE_EQ(a2->Value, 0.5);
    EXPECT_EQ(a2->Precision, apDegrees);
    EXPECT_EQ(a2->Range, ar0_90);
    EXPECT_EQ(a2->Origin, aoRightCCW);
    EXPECT_EQ(a2->EditorWidth, 44);
    EXPECT_TRUE(a2->AllowNone);
    EXPECT_TRUE(a2->None);

    TPropertyPoint* p1 = from.AddPoint(QStringLiteral("p"), {1, 2}, 0.5, {4});
    p1->EditorWidth = 55;
    p1->AllowNone = true;
    // One flag alone is set, so the check would notice a copy that treats the two coordinates as
    // one.
    p1->NoneY = true;
    TPropertyPoint* p2 = to.AddPoint(QStringLiteral("x"), {0, 0}, 1, {4});
    p2->Assign(p1);
    EXPECT_DOUBLE_EQ(p2->X, 1);
    EXPECT_DOUBLE_EQ(p2->Y, 2);
    EXPECT_DOUBLE_EQ(p2->Step, 0.5);
    EXPECT_EQ(p2->EditorWidth, 55);
    EXPECT_TRUE(p2->AllowNone);
    EXPECT_FALSE(p2->NoneX);
    EXPECT_TRUE(p2->NoneY);

    TPropertyFolder* f1
        = from.AddFolder(QStringLiteral("f"), QStringLiteral("/a"), QStringLiteral("/"), QStringLiteral("i"), {5});
    TPropertyFolder* f2 = to.AddFolder(QStringLiteral("x"), QString(), QString(), QString(), {5});
    f2->Assign(f1);
    EXPECT_EQ(f2->Folder, QStringLiteral("/a"));
    EXPECT_EQ(f2->Root, QStringLiteral("/"));
    EXPECT_EQ(f2->Instruction, QStringLiteral("i"));

    TPropertyComputer* c1 = from.AddComputer(QStringLiteral("c"), QStringLiteral("host"), QStringLiteral("j"), {6});
    TPropertyComputer* c2 = to.AddComputer(QStringLiteral("x"), QString(), QString(), {6});
    c2->Assign(c1);
    EXPECT_EQ(c2->Computer, QStringLiteral("host"));
    EXPECT_EQ(c2->Instruction, QStringLiteral("j"));

    TPropertyIntCombo* k1 = from.AddIntCombo(QStringLiteral("k"), 1, {QStringLiteral("a"), QStringLiteral("b")}, {7});
    k1->EditorWidth = 66;
    TPropertyIntCombo* k2 = to.AddIntCombo(QStringLiteral("x"), -1, {}, {7});
    // The target starts with no items and index -1. The index has to arrive together with the
    // list, or 1 would point at no item.
    k2->Assign(k1);
    EXPECT_EQ(k2->ItemIndex, 1);
    EXPECT_EQ(k2->Items, (QStringList {QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(k2->EditorWidth, 66);

    TPropertyBoolean* b1 = from.AddBoolean(QStringLiteral("b"), true, {8});
    b1->Radio = true;
    TPropertyBoolean* b2 = to.AddBoolean(QStringLiteral("x"), false, {8});
    b2->Assign(b1);
    EXPECT_EQ(b2->State, 1);
    EXPECT_TRUE(b2->Radio);

    TPropertyBinary* y1 = from.AddBinary(QStringLiteral("y"), QByteArray("\x01\x02", 2), 4, {9});
    TPropertyBinary* y2 = to.AddBinary(QStringLiteral("x"), QByteArray(), 1, {9});
    y2->Assign(y1);
    EXPECT_EQ(y2->Bytes, QByteArray("\x01\x02", 2));
    EXPECT_EQ(y2->Rows, 4);

    // A row of another kind hands over only what every row has.
    TPropertyText* t = from.AddText(QStringLiteral("t"), QStringLiteral("text"), {10});
    a2->Assign(t);
    EXPECT_EQ(a2->Caption, QStringLiteral("t"));
    // A text row has no range, so the angle row keeps the one it got from a1 earlier.
    EXPECT_EQ(a2->Range, ar0_90);
    EXPECT_EQ(a2->EditorWidth, 44);
}

TEST(PropertyRows, MergeRulesOfIntegersAndComputers)
{
    TRootProperties a;
    TRootProperties b;
    TPropertyInteger* i1 = a.AddIntegerRange(QStringLiteral("i"), 5, PropertyIntRange(0, 10, 2), {1});
    TPropertyInteger* i2 = b.AddIntegerRange(QStringLiteral("i"), 5, PropertyIntRange(-4, 8, 1), {1});
    i1->Factor = 2;
    i2->Factor = 2;
    i1->Immediate = true;
    // The merged range covers both rows: the lower minimum -4 and the higher maximum 10, with the
    // smaller step 1. Equal values and factors are kept. Immediate needs both rows to have it, and
    // i2 does not.
    ASSERT_TRUE(i1->Merge(i2));
    EXPECT_FALSE(i1->None);
    EXPECT_FALSE(i1->AllowNone);
    EXPECT_EQ(i1->MinValue, -4);
    EXPECT_EQ(i1->MaxValue, 10);
    EXPECT_EQ(i1->Step, 1);
    EXPECT_EQ(i1->Factor, 2);
    EXPECT_FALSE(i1->Immediate);

    TPropertyComputer* c1 = a.AddComputer(QStringLiteral("c"), QStringLiteral("one"), QStringLiteral("i"), {2});
    TPropertyComputer* c2 = b.AddComputer(QStringLiteral("c"), QStringLiteral("two"), QStringLiteral("i"), {2});
    // The fields are compared one by one: the differing names give an empty text while the common
    // instruction stays.
    ASSERT_TRUE(c1->Merge(c2));
    EXPECT_EQ(c1->Computer, QString());
    EXPECT_EQ(c1->Instruction, QStringLiteral("i"));
}

TEST(PropertyRows, ActionsAndVerbs)
{
    TRootProperties root;
    TProperty* row = root.AddLabel(QStringLiteral("a"), {1});
    // The button is asked to be enabled but has no handler, so it is created disabled.
    TPropertyButton* idle = row->AddButton(QStringLiteral("x"), true, nullptr, nullptr);
    EXPECT_FALSE(idle->Enabled);
    EXPECT_FALSE(idle->IsUsable());
    TPropertyMenu* menu = row->AddMenu(true);
    // A menu without verbs is unusable whatever was asked for. A separator counts as a verb, so
    // adding one is enough to change that.
    EXPECT_FALSE(menu->IsUsable());
    menu->AddSeparator();
    EXPECT_TRUE(menu->IsUsable());
    EXPECT_EQ(menu->GetVerb(0)->Caption, QStringLiteral("-"));
    // Verb 0 is the separator, so 1 is the first index out of range. In the same way actions 0 and
    // 1 are the button and the menu, and 2 is refused.
    EXPECT_EQ(messageOf([&] { menu->GetVerb(1); }), QStringLiteral("Недопустимый номер команды меню в свойстве"));
    EXPECT_EQ(messageOf([&] { row->GetAction(2); }), QStringLiteral("Недопустимый номер кнопки в свойстве"));
    EXPECT_EQ(row->GetActionCount(), 2);
    // With this flag set, a request to collapse is ignored without an error.
    row->NoCollapse = true;
    row->SetCollapsed(true);
    EXPECT_FALSE(row->Collapsed);
}

TEST(PropertyRows, PictureFitting)
{
    struct Case
    {
        QSize graphic;
        QRect expected;
    };
    const QRect area(10, 5, 60, 40);
    // The smaller of the two ratios decides, and the picture stays at the top left of the area.
    // For 100 x 50 in 60 x 40 they are 0.6 and 0.8, giving 60 x 30. For 50 x 100 they are 1.2 and
    // 0.4, giving 20 x 40. A picture without width gives an empty rectangle, which also avoids a
    // division by zero.
    const Case cases[] = {{QSize(100, 50), QRect(10, 5, 60, 30)}, {QSize(50, 100), QRect(10, 5, 20, 40)},
        {QSize(60, 40), QRect(10, 5, 60, 40)}, {QSize(0, 10), QRect()}};
    for (const Case& c : cases) {
        EXPECT_EQ(FitPictureRect(c.graphic, area), c.expected) << c.graphic.width() << "x" << c.graphic.height();
    }
}

TEST(PropertyRows, PictureFromFieldChecksItsHeader)
{
    QImage image(3, 2, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bmp;
    QBuffer buffer(&bmp);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "BMP");
    // Builds the eight bytes in front of the picture: a 16-bit count, a 16-bit type and a 32-bit
    // size, each with the low byte first.
    auto header = [](quint16 count, quint16 type, quint32 size) {
        QByteArray h(8, 0);
        h[0] = char(count & 0xFF);
        h[1] = char(count >> 8);
        h[2] = char(type & 0xFF);
        h[3] = char(type >> 8);
        for (int i = 0; i < 4; ++i) {
            h[4 + i] = char((size >> (8 * i)) & 0xFF);
        }
        return h;
    };
    // Accepted with a count of 1, the type 0x0100 and the true size of the data that follows. The
    // other calls change one thing each: too little data behind the header, a count of 2, and no
    // header at all. They return a null image.
    EXPECT_EQ(PictureFromField(header(1, 0x0100, quint32(bmp.size())) + bmp).size(), QSize(3, 2));
    EXPECT_TRUE(PictureFromField(header(1, 0x0100, 2) + QByteArray(1, 'x')).isNull());
    EXPECT_TRUE(PictureFromField(header(2, 0x0100, quint32(bmp.size())) + bmp).isNull());
    EXPECT_TRUE(PictureFromField(bmp).isNull());
    TRootProperties root;
    // A field that cannot be read still gives a row, with a null picture in it.
    EXPECT_TRUE(root.AddPictureField(QStringLiteral("p"), QByteArray(header(1, 0x0100, 2) + QByteArray(1, 'x')), 3, {1})
                    ->Picture.isNull());
}

TEST(PropertyCollections, MemoFieldsReadBlobsAsAnsiText)
{
    TRootProperties root;
    // In the Windows Cyrillic code page these three bytes are the expected word. A field that
    // already is a string is taken as it is.
    EXPECT_EQ(
        root.AddMemoField(QStringLiteral("m"), QByteArray("\xCF\xF0\xE8", 3), 3, {1})->Text, QStringLiteral("При"));
    EXPECT_EQ(root.AddMemoField(QStringLiteral("m"), QStringLiteral("текст"), 3, {1})->Text, QStringLiteral("текст"));
}

TEST(PropertyRows, BinaryDumpLines)
{
    QByteArray bytes;
    for (int i = 0; i < 20; ++i) {
        // The first sixteen bytes are the letters A to P, the last four are 0 to 3, which have no
        // printable form.
        bytes.append(char(i < 16 ? 0x41 + i : i - 16));
    }
    const QStringList lines = BinaryDumpLines(bytes, QRect(0, 0, 300, 45));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], QStringLiteral("41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50  ABCDEFGHIJKLMNOP"));
    // A full line has 16 * 3 - 1 = 47 characters of hex. Four bytes take 11, so 36 blanks keep the
    // text column in place. Bytes that cannot be printed are shown as dots.
    EXPECT_EQ(lines[1], QStringLiteral("00 01 02 03") + QString(36, QLatin1Char(' ')) + QStringLiteral("  ...."));
    // One line needs its whole 10 pixels above the bottom.
    EXPECT_EQ(BinaryDumpLines(bytes, QRect(0, 0, 300, 10)).size(), 0);
    EXPECT_EQ(BinaryDumpLines(bytes, QRect(0, 0, 300, 11)).size(), 1);
    EXPECT_TRUE(BinaryDumpLines(QByteArray(), QRect(0, 0, 300, 45)).isEmpty());

    TRootProperties root;
    // A string field is dumped as UTF-16 with the low byte first: 41 00 for the Latin letter and
    // 36 04 for the Cyrillic one.
    EXPECT_EQ(root.AddBinaryField(QStringLiteral("b"), QStringLiteral("Aж"), 3, {1})->Bytes,
        QByteArray("\x41\x00\x36\x04", 4));
}

// ---------------------------------------------------------------------------
// The tree

namespace {

// A shown and active window with a tree in it, which records the rows reported as changed. The
// handler captures this, so a page must stay where it was built.
struct TreePage
{
    TreePage()
    {
        window.resize(420, 300);
        tree = new TPropertyTree(&window);
        tree->setGeometry(0, 0, 420, 300);
        tree->OnPropertyChange = [this](QObject*, TProperty* prop, bool) { changes.append(prop); };
        window.show();
        QApplication::setActiveWindow(&window);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        // The tree is 420 wide, which leaves 270 pixels for the values. Tests that check editor
        // widths set this anew.
        tree->SetSourceWidth(150);
        // Painted once, as a tree is before the user reaches it.
        QCoreApplication::processEvents();
    }
    TTreeProperties* root() const { return tree->Properties(); }
    QWidget window;
    TPropertyTree* tree;
    QList<TProperty*> changes;
};

// The second round takes up what the handlers of the first one may have queued, such as the
// rebuild or the move that follows a change.
void flush()
{
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

} // namespace

TEST(PropertyTree, RowsAddedOutsideAnUpdateGetNodesAtOnce)
{
    TreePage page;
    page.root()->AddLabel(QStringLiteral("a"), {1});
    TProperty* group = page.root()->AddGroup(QStringLiteral("g"), {2});
    TPropertyText* child = group->GetSubProperties()->AddText(QStringLiteral("c"), QStringLiteral("x"), {3});
    // Index 0 puts the row in front, so its node must be inserted and not appended. The child
    // stands under its group, which leaves three nodes at the top.
    page.root()->AddLabel(QStringLiteral("first"), {4}, 0);
    ASSERT_EQ(page.tree->TopCount(), 3);
    EXPECT_EQ(page.tree->TopItem(0)->Text(), QStringLiteral("first"));
    EXPECT_EQ(child->Node->Parent(), group->Node);
    EXPECT_EQ(TPropertyTree::RowOf(child->Node), child);
    EXPECT_EQ(group->Color, PropertyGroupColor);
    EXPECT_EQ(group->FontStyle, fsBold);
    EXPECT_FALSE(group->IndentColored);
}

TEST(PropertyTree, ARebuildKeepsNodesAndSelection)
{
    TreePage page;
    // New ids keep the group free of a collapse state that another test may have left for the same
    // ids.
    const int base = NewPropertyIdBlock(10).front();
    // Rebuilds the page the way an owner does. The group and its child have fixed ids whichever
    // rows stand before them, so their nodes can be recognised after a row was removed or added.
    auto build = [&](bool withMiddle, bool withNew) {
        page.root()->BeginUpdate();
        page.root()->Clear();
        page.root()->AddText(QStringLiteral("a"), QStringLiteral("1"), {base});
        if (withMiddle) {
            page.root()->AddInteger(QStringLiteral("b"), 2, {base + 1});
        }
        if (withNew) {
            page.root()->AddDouble(QStringLiteral("new"), 2, {base + 5});
        }
        TProperty* g = page.root()->AddGroup(QStringLiteral("g"), {base + 2});
        g->GetSubProperties()->AddBoolean(QStringLiteral("c"), true, {base + 3});
        page.root()->EndUpdate(true);
    };
    build(true, false);
    const QList<TTreeNode*> before = page.tree->AllNodes();
    ASSERT_EQ(before.size(), 4);
    // Marks on the node objects tell a kept node from a new one at the same address.
    constexpr int MarkRole = Qt::UserRole + 77;
    for (int i = 0; i < before.size(); ++i) {
        before[i]->setData(i + 1, MarkRole);
    }
    auto marks = [&] {
        QList<int> result;
        for (TTreeNode* node : page.tree->AllNodes()) {
            // A node created later has no data under this role and gives 0.
            result.append(node->data(MarkRole).toInt());
        }
        return result;
    };
    page.tree->Select(before[1]);
    // The same page again: the nodes must be the same objects in the same order, with their marks
    // and the selection.
    build(true, false);
    EXPECT_EQ(page.tree->AllNodes(), before);
    EXPECT_EQ(marks(), (QList<int> {1, 2, 3, 4}));
    EXPECT_EQ(page.tree->Selected(), before[1]);
    EXPECT_EQ(page.tree->GetSelectedProperty()->Caption, QStringLiteral("b"));

    // A removed row loses its node; a new row gets one at its place.
    build(false, true);
    const QList<TTreeNode*> after = page.tree->AllNodes();
    ASSERT_EQ(after.size(), 4);
    // The integer row's node went and the new row got an unmarked one in its place; the group and
    // its child kept theirs although their neighbour changed.
    EXPECT_EQ(marks(), (QList<int> {1, 0, 3, 4}));
    EXPECT_EQ(after[1]->Text(), QStringLiteral("new"));
    // No placeholder may be left behind once the update has ended.
    EXPECT_EQ(page.root()->PlaceholderCount(), 0);
}

TEST(PropertyTree, KeepSelectionKeepsTheSelectedRowObject)
{
    for (bool keep : {true, false}) {
        SCOPED_TRACE(keep);
        TreePage page;
        TPropertyText* selected = page.root()->AddText(QStringLiteral("t"), QStringLiteral("old"), {11});
        page.root()->AddText(QStringLiteral("u"), QStringLiteral("u"), {12});
        page.tree->SelectProperty(selected);
        ASSERT_EQ(page.tree->GetSelectedProperty(), selected);
        // The node is remembered before the Clear. It survives in both rounds; what differs is the
        // row object attached to it.
        TTreeNode* node = selected->Node;
        page.root()->BeginUpdate();
        page.root()->Clear();
        TPropertyText* fresh = page.root()->AddText(QStringLiteral("t2"), QStringLiteral("new"), {11});
        page.root()->AddText(QStringLiteral("u"), QStringLiteral("u"), {12});
        // With true, the row that was selected before the Clear goes back to its place and takes
        // over the new text and caption. With false, the newly added row stays. Code that holds a
        // pointer to a row across a rebuild therefore has to know which of the two applies.
        page.root()->EndUpdate(keep);
        TProperty* now = page.tree->GetSelectedProperty();
        EXPECT_EQ(page.tree->Selected(), node);
        if (keep) {
            EXPECT_EQ(now, selected);
            EXPECT_EQ(selected->Text, QStringLiteral("new"));
            EXPECT_EQ(selected->Caption, QStringLiteral("t2"));
            EXPECT_EQ(page.root()->GetProperty(0), selected);
            // The lookup by ids must lead to the object that was kept as well, or the next add
            // with id 11 would miss it.
            EXPECT_EQ(page.root()->FindExact(TPropertyIds {11}, PropertyClassOf<TPropertyText>()), selected);
        } else {
            EXPECT_EQ(now, fresh);
        }
    }
}

TEST(PropertyTree, ACollapsedGroupShowsCollapsedInAnotherTree)
{
    // The collapse state is remembered by ids for the whole process, so an id used elsewhere could
    // start this group collapsed.
    const int id = NewPropertyId();
    TreePage first;
    TProperty* group = first.root()->AddGroup(QStringLiteral("g"), {id});
    group->GetSubProperties()->AddLabel(QStringLiteral("c"), {id, 1});
    ASSERT_TRUE(group->Node->Expanded());
    // Collapsing the node, as a user does, is carried over to the row.
    group->Node->SetExpanded(false);
    EXPECT_TRUE(group->IsCollapsed());

    // The same page rebuilt keeps it collapsed, and so does another tree.
    first.root()->BeginUpdate();
    first.root()->Clear();
    group = first.root()->AddGroup(QStringLiteral("g"), {id});
    group->GetSubProperties()->AddLabel(QStringLiteral("c"), {id, 1});
    first.root()->EndUpdate(true);
    EXPECT_FALSE(group->Node->Expanded());

    TreePage second;
    second.root()->BeginUpdate();
    TProperty* other = second.root()->AddGroup(QStringLiteral("g"), {id});
    other->GetSubProperties()->AddLabel(QStringLiteral("c"), {id, 1});
    second.root()->EndUpdate(true);
    // This group was not touched in its own tree; it takes the state left by the first one.
    EXPECT_FALSE(other->Node->Expanded());

    // Expanding is remembered too and replaces the earlier state. The third tree adds its rows
    // without an update bracket, so the state is applied on that path as well.
    other->Node->SetExpanded(true);
    TreePage third;
    TProperty* again = third.root()->AddGroup(QStringLiteral("g"), {id});
    again->GetSubProperties()->AddLabel(QStringLiteral("c"), {id, 1});
    EXPECT_TRUE(again->Node->Expanded());
}

TEST(PropertyTree, ChangesArePostedAndStaleOnesDropped)
{
    TreePage page;
    TPropertyText* row = page.root()->AddText(QStringLiteral("t"), QStringLiteral("x"), {1});
    row->Changed(false);
    EXPECT_TRUE(page.changes.isEmpty()); // posted, not called
    flush();
    ASSERT_EQ(page.changes.size(), 1);
    EXPECT_EQ(page.changes[0], row);

    // A row freed before its notification arrives is not reported.
    page.changes.clear();
    row->Changed(false);
    // The notification is still queued when the row goes. On arrival it must be recognised as
    // stale, counted and dropped, because the handler would otherwise be given a dangling pointer.
    page.root()->Clear();
    flush();
    EXPECT_TRUE(page.changes.isEmpty());
    EXPECT_EQ(page.tree->StaleNotifications(), 1);

    // The same for a verb whose menu went with its row.
    TProperty* label = page.root()->AddLabel(QStringLiteral("l"), {2});
    int runs = 0;
    TPropertyMenu* menu = label->AddMenu(true);
    menu->AddVerb(QStringLiteral("v"), -1, nullptr, true, [&](TProperty* prop, TPropertyVerb*) {
        EXPECT_EQ(prop, label);
        ++runs;
    });
    // A verb runs from the event loop like a change does, so nothing has happened before the
    // flush.
    menu->VerbClick(0);
    flush();
    EXPECT_EQ(runs, 1);
    // An index the menu does not have is reported, not thrown through the event loop.
    const int failures = page.tree->HandlerFailures();
    menu->VerbClick(5);
    flush();
    EXPECT_EQ(page.tree->HandlerFailures(), failures + 1);
    // The click is queued for a valid verb, then Clear takes the row and its menu away. The
    // handler does not run again, and the stale count goes from 1 to 2.
    menu->VerbClick(0);
    page.root()->Clear();
    flush();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(page.tree->StaleNotifications(), 2);
}

TEST(PropertyTree, ChangesOutsideATreeAreNotReported)
{
    TRootProperties root;
    TPropertyText* row = root.AddText(QStringLiteral("t"), QString(), {1});
    row->Changed(false); // nothing to post to
    EXPECT_EQ(row->Tree(), nullptr);
}

TEST(PropertyTree, TypingInATextRowReportsEachKeystroke)
{
    TreePage page;
    TPropertyText* row = page.root()->AddText(QStringLiteral("t"), QStringLiteral(""), {1});
    page.root()->AddText(QStringLiteral("u"), QStringLiteral(""), {2});
    page.tree->FocusEditorOnShow = true;
    page.tree->SelectProperty(row);
    ASSERT_NE(row->Editor, nullptr);
    // Two keystrokes give two reports, as they are not merged into one.
    QTest::keyClicks(row->Editor, QStringLiteral("ab"));
    flush();
    EXPECT_EQ(page.changes.size(), 2);
    EXPECT_EQ(row->Text, QStringLiteral("ab"));

    // SetText with the editor open updates it silently.
    page.changes.clear();
    // A change made by code is not reported, so an owner can set a text from its change handler
    // without starting an endless round.
    row->SetText(QStringLiteral("zz"));
    flush();
    EXPECT_EQ(row->Editor->Text(), QStringLiteral("zz"));
    EXPECT_TRUE(page.changes.isEmpty());

    // A read-only row opens no editor.
    TPropertyText* locked = page.root()->AddText(QStringLiteral("r"), QStringLiteral("x"), {3});
    locked->SetReadOnly(true);
    page.tree->SelectProperty(locked);
    EXPECT_EQ(locked->Editor, nullptr);
    // Selecting another row closes the editor of the one before, even if the new row opens none.
    EXPECT_EQ(row->Editor, nullptr);
}

TEST(PropertyTree, CheckRowTogglesOnSpaceAndReportsOnce)
{
    TreePage page;
    TPropertyBoolean* row = page.root()->AddBoolean(QStringLiteral("b"), false, {1});
    page.tree->SelectProperty(row);
    page.tree->setFocus();
    // The key is sent to the tree, which hands it to the selected row.
    QTest::keyClick(page.tree, Qt::Key_Space);
    flush();
    EXPECT_EQ(row->State, 1);
    EXPECT_EQ(page.changes.size(), 1);
}

TEST(PropertyTree, TypingADigitOnAnIntegerRowStartsEditing)
{
    TreePage page;
    TPropertyInteger* row = page.root()->AddInteger(QStringLiteral("i"), 0, {1});
    page.tree->SelectProperty(row);
    flush();
    ASSERT_NE(row->Editor, nullptr);
    int letter = Qt::Key_A;
    // The letter comes back unchanged because an integer row does not start editing on it. The
    // digit is taken, which is shown by the key being set to 0.
    row->KeyDown(letter, {});
    EXPECT_EQ(letter, int(Qt::Key_A));
    int digit = Qt::Key_7;
    row->KeyDown(digit, {});
    EXPECT_EQ(digit, 0);
    EXPECT_TRUE(row->Editor->hasFocus());
    flush();
    // The typed digit reaches the editor through the event loop and replaces the 0 that was there.
    EXPECT_EQ(row->Editor->Text(), QStringLiteral("7"));
}

TEST(PropertyTree, PairedEditorSetsTheValueThroughTheFactor)
{
    TreePage page;
    TPropertyDouble* row = page.root()->AddDouble(QStringLiteral("d"), 1, {1});
    row->Factor = 1000;
    // The width is shared equally by the main and the paired editor, 100 pixels each.
    row->EditorWidth = 200;
    page.tree->SelectProperty(row);
    ASSERT_NE(row->PairedEditor, nullptr);
    EXPECT_EQ(row->PairedEditor->width(), 100);
    EXPECT_EQ(row->Editor->width(), 100);
    row->PairedEditor->SetValue(3000);
    // The paired editor shows the value times the factor, so its number is divided on the way
    // back: 3000 / 1000 = 3. The main editor has to follow, and the whole exchange is one change.
    row->takePairedEdit();
    EXPECT_DOUBLE_EQ(row->Value, 3);
    EXPECT_DOUBLE_EQ(row->MainEditor()->Value(), 3);
    flush();
    EXPECT_EQ(page.changes.size(), 1);
}

TEST(PropertyTree, AStationRowOpensAStationEditorWithoutAPair)
{
    TreePage page;
    TPropertyDouble* row = page.root()->AddDouble(QStringLiteral("s"), 1203.5, {1});
    row->PlusDigits = 2;
    row->Decimal = 3;
    // A factor would open a second editor in a plain number row. In a station row it is ignored.
    row->Factor = 10;
    page.tree->SelectProperty(row);
    auto* editor = dynamic_cast<TPicketEditInProperty*>(row->Editor);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(row->PairedEditor, nullptr);
    EXPECT_EQ(editor->PlusDigits(), 2);
    EXPECT_EQ(editor->Decimal(), 3);
    EXPECT_DOUBLE_EQ(editor->Value(), 1203.5);
}

TEST(PropertyTree, PointEditorsSplitTheWidthAndTabMovesToY)
{
    TreePage page;
    TPropertyPoint* row = page.root()->AddPoint(QStringLiteral("p"), {1, 2}, 1, {1});
    page.root()->AddLabel(QStringLiteral("next"), {2});
    page.tree->SetSourceWidth(270); // a value area 150 wide
    page.tree->FocusEditorOnShow = true;
    page.tree->SelectProperty(row);
    ASSERT_NE(row->EditorX, nullptr);
    ASSERT_NE(row->EditorY, nullptr);
    EXPECT_EQ(row->EditorX->width(), 75);
    EXPECT_EQ(row->EditorY->width(), 75);
    QTest::keyClick(row->EditorX, Qt::Key_Tab);
    // The first Tab stays within the row; the second, from Y, leaves it.
    EXPECT_TRUE(row->EditorY->hasFocus());
    QTest::keyClick(row->EditorY, Qt::Key_Tab);
    flush();
    flush();
    EXPECT_EQ(page.tree->GetSelectedProperty()->Caption, QStringLiteral("next"));
}

TEST(PropertyTree, FolderRowsBrowseAndReportOnlyConfirmedChoices)
{
    TreePage page;
    TPropertyFolder* row = page.root()->AddFolder(
        QStringLiteral("f"), QStringLiteral("/a"), QStringLiteral("/"), QStringLiteral("Выберите папку"), {1});
    bool confirm = false;
    // The hook stands in for the dialog. It writes its choice into value even when it is about to
    // return false, so the first call shows that the row ignores a value that was not confirmed.
    SetPropertyBrowseHook([&](int kind, const QString& instruction, const QString& root, QString& value) {
        EXPECT_EQ(kind, 0);
        EXPECT_EQ(instruction, QStringLiteral("Выберите папку"));
        EXPECT_EQ(root, QStringLiteral("/"));
        EXPECT_EQ(value, QStringLiteral("/a"));
        value = QStringLiteral("/b");
        return confirm;
    });
    row->Browse();
    flush();
    EXPECT_EQ(row->Folder, QStringLiteral("/a"));
    EXPECT_TRUE(page.changes.isEmpty());
    confirm = true;
    // The first action of a folder row is its browse button. Its handler does the same as Browse.
    static_cast<TPropertyButton*>(row->GetAction(0))->OnClick(row, QRect());
    flush();
    EXPECT_EQ(row->Folder, QStringLiteral("/b"));
    EXPECT_EQ(page.changes.size(), 1);
    // The hook is global and holds references to locals of this test, so it has to be removed
    // before they go.
    SetPropertyBrowseHook(nullptr);

    // Typing reports nothing until the editor is left.
    page.changes.clear();
    page.root()->AddLabel(QStringLiteral("next"), {2});
    page.tree->FocusEditorOnShow = true;
    page.tree->SelectProperty(row);
    ASSERT_NE(row->Editor, nullptr);
    QTest::keyClicks(row->Editor, QStringLiteral("x"));
    flush();
    EXPECT_TRUE(page.changes.isEmpty());
    // Leaving the editor completes the edit, and the single report comes then.
    QTest::keyClick(row->Editor, Qt::Key_Tab);
    flush();
    flush();
    EXPECT_EQ(page.changes.size(), 1);
    EXPECT_EQ(row->Folder, QStringLiteral("x")); // the editor selects its text on entry
}

TEST(PropertyTree, ListEditorWidth)
{
    struct Case
    {
        int editorWidth;
        int sourceWidth;
        int expected;
    };
    // A value area of 300 (and 150) pixels.
    const Case cases[] = {{120, 120, 120}, {400, 120, 300}, {0, 120, 300}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.editorWidth);
        TreePage page;
        page.tree->SetSourceWidth(c.sourceWidth);
        TPropertyIntCombo* row = page.root()->AddIntCombo(QStringLiteral("l"), 0, {QStringLiteral("a")}, {1});
        // The width is a wish: 120 fits and is kept, 400 is cut to the 420 - 120 = 300 pixels of
        // the value area, and 0 takes the whole area.
        row->EditorWidth = c.editorWidth;
        page.tree->SelectProperty(row);
        ASSERT_NE(row->Editor, nullptr);
        EXPECT_EQ(row->Editor->width(), c.expected);
    }
}

TEST(PropertyRows, AngleRows)
{
    TRootProperties root;
    TPropertyAngle* row = root.AddAngle(QStringLiteral("a"), M_PI / 2, {1});
    // As an integer an angle is given in degrees, as a float in radians.
    EXPECT_EQ(row->GetAsInteger(), 90);
    EXPECT_DOUBLE_EQ(row->GetAsFloat(), M_PI / 2);
    EXPECT_EQ(row->Range, arUnlimited);
    EXPECT_EQ(row->Origin, aoRightCCW);
    EXPECT_EQ(row->Precision, apDegreesMinutesSeconds);
    struct Case
    {
        TAnglePrecision precision;
        quint8 format;
    };
    const Case cases[] = {{apDegrees, 2}, {apDegreesMinutes, 4}, {apDegreesMinutesSeconds, 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.precision));
        TPropertyAngle* a = root.AddAngleEx(QStringLiteral("x"), 0.5, c.precision, ar0_360, aoTopCW, {2});
        // The precision selects the format number for AngleToStr. The id is the same in each
        // round, so one row is set anew each time.
        EXPECT_EQ(a->GetText(), AngleToStr(c.format, true, 0.5));
        EXPECT_EQ(a->Range, ar0_360);
        EXPECT_EQ(a->Origin, aoTopCW);
    }
    row->AllowNone = true;
    row->None = true;
    EXPECT_EQ(row->GetText(), QString());

    TRootProperties other;
    TPropertyAngle* mine = root.AddAngleEx(QStringLiteral("m"), 1, apDegrees, ar0_90, aoRightCCW, {3});
    TPropertyAngle* theirs = other.AddAngleEx(QStringLiteral("m"), 1, apDegreesMinutes, ar0_90, aoTopCW, {3});
    ASSERT_TRUE(mine->Merge(theirs));
    EXPECT_EQ(mine->Origin, aoTopCW);
    // Two different precisions do not give the finer of the two but the finest of all: degrees
    // with degrees and minutes become degrees, minutes and seconds. The origin comes out as that
    // of the other row.
    EXPECT_EQ(mine->Precision, apDegreesMinutesSeconds);
    EXPECT_EQ(mine->Range, ar0_90);
    EXPECT_FALSE(mine->None);
}

TEST(PropertyTree, AngleEditorTakesTheRowInRadians)
{
    TreePage page;
    TPropertyAngle* row = page.root()->AddAngle(QStringLiteral("a"), M_PI / 4, {1});
    page.root()->AddLabel(QStringLiteral("next"), {2});
    page.tree->SelectProperty(row);
    flush();
    ASSERT_NE(row->Editor, nullptr);
    EXPECT_NEAR(row->Editor->GetAngleRadians(), M_PI / 4, 1e-9);
    EXPECT_EQ(row->Editor->width(), 150);
    // The editor takes degrees while the row keeps radians: 30 becomes pi / 6. Setting it counts
    // as an edit and is reported once.
    row->Editor->SetAngle(30);
    flush();
    EXPECT_NEAR(row->Value, M_PI / 6, 1e-9);
    ASSERT_EQ(page.changes.size(), 1);
    // Degrees only: Tab goes back to the tree, which moves to the next row.
    row->Precision = apDegrees;
    page.tree->FocusEditorOnShow = true;
    // Opens the editor again, so that it takes up the new precision and the focus.
    page.tree->UpdateEditor();
    ASSERT_TRUE(row->Editor->hasFocus());
    QTest::keyClick(row->Editor, Qt::Key_Tab);
    flush();
    flush();
    EXPECT_EQ(page.tree->GetSelectedProperty()->Caption, QStringLiteral("next"));
}

// The owner's protocol: a change rebuilds the page inside an update bracket;
// the row being edited keeps its object and its open editor.
TEST(PropertyTree, ARowEditedDuringARebuildKeepsItsEditor)
{
    TreePage page;
    auto build = [&](const QString& text) {
        page.root()->BeginUpdate();
        page.root()->Clear();
        page.root()->AddInteger(QStringLiteral("n"), 1, {1});
        page.root()->AddText(QStringLiteral("t"), text, {2});
        page.root()->EndUpdate(true);
    };
    build(QString());
    // Replaces the handler of the page, so it has to record the change itself. The rebuild takes
    // the text from the row that is being edited; any other text would overwrite what was typed.
    page.tree->OnPropertyChange = [&](QObject*, TProperty* prop, bool) {
        page.changes.append(prop);
        build(static_cast<TPropertyText*>(prop)->Text);
    };
    flush();
    TPropertyText* row = static_cast<TPropertyText*>(page.root()->GetProperty(1));
    page.tree->FocusEditorOnShow = true;
    page.tree->SelectProperty(row);
    // The pointer becomes null if the editor is deleted. The object name set below also tells the
    // first editor from a new one at the same address.
    QPointer<TComplexEditInProperty> editor = row->Editor;
    ASSERT_NE(editor, nullptr);
    editor->setObjectName(QStringLiteral("the first editor"));
    QTest::keyClicks(editor, QStringLiteral("abc"));
    flush();
    // Each of the three keystrokes caused a full rebuild, and the next one still reached the same
    // editor.
    EXPECT_EQ(page.changes.size(), 3);
    EXPECT_EQ(page.root()->GetProperty(1), row);
    ASSERT_FALSE(editor.isNull());
    EXPECT_EQ(row->Editor, editor.data());
    EXPECT_EQ(editor->objectName(), QStringLiteral("the first editor"));
    EXPECT_EQ(row->Text, QStringLiteral("abc"));
    EXPECT_EQ(editor->Text(), QStringLiteral("abc"));
    EXPECT_TRUE(editor->hasFocus());
}

TEST(PropertyTree, AButtonFiresOnlyWhenPressedAndReleasedOverIt)
{
    TreePage page;
    TProperty* row = page.root()->AddLabel(QStringLiteral("b"), {1});
    page.root()->AddLabel(QStringLiteral("other"), {2});
    QList<QRect> clicks;
    TPropertyButton* button = row->AddButton(
        QStringLiteral("Изменить"), true, nullptr, [&](TProperty*, const QRect& r) { clicks.append(r); });
    // Paints at once instead of waiting for the event loop, because the hit range read next
    // belongs to the drawn button.
    page.tree->viewport()->repaint();
    ASSERT_LT(button->HitLeft, button->HitRight);
    const QRect rowRect = page.tree->RowRect(row->Node);
    const QPoint on((button->HitLeft + button->HitRight) / 2, rowRect.center().y());
    QWidget* viewport = page.tree->viewport();

    QTest::mousePress(viewport, Qt::LeftButton, {}, on);
    EXPECT_EQ(page.tree->PressedAction(), 0);
    // Released at x = 10, well away from the button, the press is given up.
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, QPoint(10, on.y()));
    EXPECT_TRUE(clicks.isEmpty());

    QTest::mousePress(viewport, Qt::LeftButton, {}, on);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, on);
    ASSERT_EQ(clicks.size(), 1);
    // HitRight is the last pixel that belongs to the button, hence the added 1. The handler gets
    // the rectangle in screen coordinates, where a popup can be placed without further conversion.
    EXPECT_EQ(clicks[0].width(), button->HitRight - button->HitLeft + 1);
    EXPECT_EQ(clicks[0].height(), rowRect.height());
    EXPECT_EQ(clicks[0].topLeft(), viewport->mapToGlobal(QPoint(button->HitLeft, rowRect.top())));
    EXPECT_EQ(page.tree->PressedRow(), nullptr);
}

TEST(PropertyTree, KeysOfTheTree)
{
    TreePage page;
    TPropertyText* first = page.root()->AddText(QStringLiteral("a"), QStringLiteral("x"), {1});
    TPropertyText* last = page.root()->AddText(QStringLiteral("b"), QStringLiteral("y"), {2});
    flush();
    page.tree->SelectProperty(last);
    // Moves the focus from the editor to the tree, whose own keys are tested here.
    page.tree->setFocus();
    ASSERT_NE(last->Editor, nullptr);
    // A letter is swallowed: no search, no editing.
    QTest::keyClick(page.tree, Qt::Key_A);
    EXPECT_EQ(page.tree->GetSelectedProperty(), last);
    EXPECT_FALSE(last->Editor->hasFocus());
    // Tab on the last row goes nowhere; Shift+Tab to the previous row.
    QTest::keyClick(page.tree, Qt::Key_Tab);
    flush();
    EXPECT_EQ(page.tree->GetSelectedProperty(), last);
    // Qt reports Shift+Tab as a key of its own, so the tree has to handle Key_Backtab.
    QTest::keyClick(page.tree, Qt::Key_Backtab, Qt::ShiftModifier);
    flush();
    EXPECT_EQ(page.tree->GetSelectedProperty(), first);
    // Enter opens the editor with the focus.
    QTest::keyClick(page.tree, Qt::Key_Return);
    ASSERT_NE(first->Editor, nullptr);
    EXPECT_TRUE(first->Editor->hasFocus());
    // Enter in the editor goes on to the next row.
    QTest::keyClick(first->Editor, Qt::Key_Return);
    flush();
    flush();
    EXPECT_EQ(page.tree->GetSelectedProperty(), last);
}

TEST(PropertyTree, ADisabledRowOpensNoEditor)
{
    TreePage page;
    TPropertyInteger* row = page.root()->AddInteger(QStringLiteral("i"), 3, {1});
    row->SetDisabled(true);
    page.tree->SelectProperty(row);
    EXPECT_EQ(row->Editor, nullptr);
    // A disabled row's node is disabled, too. Once the row is also read-only its node counts as
    // enabled again, but there is still no editor.
    EXPECT_FALSE(page.tree->IsNodeEnabled(row->Node, false));
    row->SetReadOnly(true);
    EXPECT_TRUE(page.tree->IsNodeEnabled(row->Node, false));
    page.tree->UpdateEditor();
    EXPECT_EQ(row->Editor, nullptr);
}

TEST(PropertyTree, LazyChildrenAreFilledOnce)
{
    TreePage page;
    TProperty* empty = page.root()->AddLabel(QStringLiteral("empty"), {1});
    TProperty* full = page.root()->AddLabel(QStringLiteral("full"), {2});
    int calls = 0;
    empty->OnFillChildren = [&](TProperty*, IContainer*) { ++calls; };
    full->OnFillChildren = [&](TProperty* prop, IContainer*) {
        ++calls;
        prop->GetSubProperties()->AddText(QStringLiteral("c1"), QString(), {2, 1});
        prop->GetSubProperties()->AddText(QStringLiteral("c2"), QString(), {2, 2});
    };
    // While a row has a fill handler that has not run, this flag lets it be expanded although it
    // has no children yet.
    EXPECT_TRUE(page.tree->DoGetNodeDrawOptions(empty->Node) & tdoForceExpand);
    page.tree->DoForceExpand(empty->Node);
    EXPECT_EQ(calls, 1);
    // The handler added nothing, so the row ends up without children. The flag goes, and a second
    // expansion does not call the handler again.
    EXPECT_FALSE(empty->Node->HasChildren());
    EXPECT_FALSE(page.tree->DoGetNodeDrawOptions(empty->Node) & tdoForceExpand);
    page.tree->DoForceExpand(empty->Node);
    EXPECT_EQ(calls, 1);

    // Here the children arrive during the expansion. The node is then open and its row selected.
    page.tree->DoForceExpand(full->Node);
    EXPECT_EQ(calls, 2);
    ASSERT_EQ(full->Node->Count(), 2);
    EXPECT_TRUE(full->Node->Expanded());
    EXPECT_EQ(TPropertyTree::RowOf(full->Node->Item(1))->Caption, QStringLiteral("c2"));
    EXPECT_EQ(page.tree->GetSelectedProperty(), full);
}

TEST(PropertyTree, ADraggedRowHeightIsRememberedForItsIds)
{
    // The height is remembered by ids beyond the life of a tree, so an id used before could bring
    // its own height.
    const int id = NewPropertyId();
    TreePage first;
    TPropertyMemo* memo = first.root()->AddMemo(QStringLiteral("m"), QStringLiteral("x"), 3, {id});
    EXPECT_EQ(first.tree->GetNodeIntegral(memo->Node), 3);
    first.tree->DoNodeResize(memo->Node, 6);
    first.tree->UpdateNodeHeight(memo->Node);
    EXPECT_EQ(first.tree->GetNodeIntegral(memo->Node), 6);
    TreePage second;
    TPropertyMemo* again = second.root()->AddMemo(QStringLiteral("m"), QStringLiteral("x"), 3, {id});
    // The second memo asks for 3 lines but gets the 6 set in the first tree.
    EXPECT_EQ(second.tree->GetNodeIntegral(again->Node), 6);
    EXPECT_EQ(PropertyNodeRowCount(again), 6);
}

TEST(PropertyTree, TextRowsReportingOnlyCompletedEdits)
{
    TreePage page;
    TPropertyText* row = page.root()->AddText(QStringLiteral("t"), QStringLiteral("x"), {1});
    page.root()->AddLabel(QStringLiteral("next"), {2});
    row->ChangeOnKeystroke = false;
    // This text is shown in place of the real one until the row is edited; afterwards GetText
    // gives what was typed.
    row->DisplayText = QStringLiteral("shown");
    EXPECT_EQ(row->GetText(), QStringLiteral("shown"));
    flush();
    page.tree->FocusEditorOnShow = true;
    page.tree->SelectProperty(row);
    ASSERT_NE(row->Editor, nullptr);
    QTest::keyClicks(row->Editor, QStringLiteral("yz"));
    flush();
    EXPECT_TRUE(page.changes.isEmpty());
    // Return completes the edit, so the two keystrokes are reported as one change.
    QTest::keyClick(row->Editor, Qt::Key_Return);
    flush();
    flush();
    ASSERT_EQ(page.changes.size(), 1);
    EXPECT_EQ(row->Text, QStringLiteral("yz"));
    EXPECT_EQ(row->GetText(), QStringLiteral("yz"));
}

TEST(PropertyTree, MemoTakesEnterAsALineBreakAndTabAsTheNextRow)
{
    TreePage page;
    TPropertyMemo* row = page.root()->AddMemo(QStringLiteral("m"), QStringLiteral("a"), 3, {1});
    page.root()->AddLabel(QStringLiteral("next"), {2});
    flush();
    page.tree->FocusEditorOnShow = true;
    page.tree->SelectProperty(row);
    ASSERT_NE(row->Editor, nullptr);
    // The cursor goes to the end first, so that the break and the letter come after the existing
    // text.
    row->Editor->moveCursor(QTextCursor::End);
    QTest::keyClick(row->Editor, Qt::Key_Return);
    QTest::keyClick(row->Editor, Qt::Key_B);
    flush();
    EXPECT_EQ(row->Text, QStringLiteral("a\nb"));
    // One report for the line break and one for the letter.
    EXPECT_EQ(page.changes.size(), 2);
    QTest::keyClick(row->Editor, Qt::Key_Tab);
    flush();
    flush();
    EXPECT_EQ(page.tree->GetSelectedProperty()->Caption, QStringLiteral("next"));
}

TEST(PropertyTree, ComboRowsWithoutItemsShowNoButtonAndSpaceDropsAListDown)
{
    TreePage page;
    TPropertyTextCombo* empty = page.root()->AddTextCombo(QStringLiteral("c"), QStringLiteral("x"), {}, {1});
    TPropertyTextCombo* items
        = page.root()->AddTextCombo(QStringLiteral("d"), QStringLiteral("x"), {QStringLiteral("x")}, {2});
    TPropertyIntCombo* list
        = page.root()->AddIntCombo(QStringLiteral("l"), 0, {QStringLiteral("a"), QStringLiteral("b")}, {3});
    flush();
    page.tree->SelectProperty(empty);
    ASSERT_NE(empty->Editor, nullptr);
    // Without items there is nothing to drop down, so the row opens a plain edit.
    EXPECT_FALSE(empty->Editor->ComboMode());
    page.tree->SelectProperty(items);
    ASSERT_NE(items->Editor, nullptr);
    EXPECT_TRUE(items->Editor->ComboMode());
    EXPECT_TRUE(items->Editor->ButtonShow());
    page.tree->SelectProperty(list);
    ASSERT_NE(list->Editor, nullptr);
    int key = Qt::Key_Space;
    list->KeyDown(key, {});
    EXPECT_EQ(key, 0);
    EXPECT_TRUE(list->Editor->DroppedDown());
    list->Editor->SetDroppedDown(false);
    // The user chooses the second item.
    list->Editor->setCurrentIndex(1);
    // Setting the index from code does not emit activated, which Qt keeps for choices made by the
    // user, so the test emits it.
    Q_EMIT list->Editor->activated(1);
    flush();
    EXPECT_EQ(list->ItemIndex, 1);
    EXPECT_EQ(page.changes.size(), 1);
}

TEST(PropertyTree, CheckRowsAsStateIcons)
{
    TreePage page;
    TPropertyBoolean* row = page.root()->AddBoolean(QStringLiteral("b"), true, {1});
    row->AsStateIcon = true;
    struct Case
    {
        bool radio;
        quint8 state;
        bool readOnly;
        TTreeNodeState shown;
    };
    // A radio button has no mixed look, so state 2 is shown as unchecked. A read-only row gets the
    // grayed form of the same state.
    const Case cases[] = {{false, 1, false, tnsCheckCheckedNormal}, {false, 0, false, tnsCheckUncheckedNormal},
        {false, 2, false, tnsCheckMixedNormal}, {false, 2, true, tnsCheckMixedGrayed},
        {true, 1, false, tnsRadioCheckedNormal}, {true, 2, false, tnsRadioUncheckedNormal},
        {true, 0, true, tnsRadioUncheckedGrayed}};
    for (const Case& c : cases) {
        row->Radio = c.radio;
        row->State = c.state;
        row->SetReadOnly(c.readOnly);
        EXPECT_EQ(page.tree->DoGetNodeState(row->Node), c.shown) << c.radio << int(c.state) << c.readOnly;
    }
    EXPECT_TRUE(page.tree->DoGetNodeDrawOptions(row->Node) & tdoDrawStateImage);

    // A press on the box toggles the row and reports it.
    row->Radio = false;
    row->State = 0;
    row->SetReadOnly(false);
    const QRect r = page.tree->RowRect(row->Node);
    // The box begins after the indent, which is there only if root lines are shown; 8 pixels
    // further is inside it.
    const QPoint box((page.tree->ShowRoot() ? page.tree->Indent() : 0) + 8, r.center().y());
    QTest::mousePress(page.tree->viewport(), Qt::LeftButton, {}, box);
    QTest::mouseRelease(page.tree->viewport(), Qt::LeftButton, {}, box);
    flush();
    EXPECT_EQ(row->State, 1);
    EXPECT_EQ(page.changes.size(), 1);
}

TEST(PropertyTree, AnInfiniteValueShowsInfInTheEditor)
{
    TreePage page;
    TPropertyDouble* row = page.root()->AddDouble(QStringLiteral("d"), std::numeric_limits<double>::infinity(), {1});
    page.tree->SelectProperty(row);
    ASSERT_NE(row->MainEditor(), nullptr);
    // An infinite value has no digits to show, so the editor holds this word instead.
    EXPECT_EQ(row->MainEditor()->Text(), QStringLiteral("INF"));
}

TEST(PropertyRows, MergeRulesOfTheKinds)
{
    TRootProperties a;
    TRootProperties b;

    TPropertyPoint* p1 = a.AddPoint(QStringLiteral("p"), {1, 2}, 0.5, {1});
    TPropertyPoint* p2 = b.AddPoint(QStringLiteral("p"), {1, 3}, 2, {1});
    p2->EditorWidth = 0;
    // The coordinates are compared one by one: X agrees and stays, Y does not and becomes unknown.
    // The smaller step is taken. The width 0 wins over the other one, whereas of two dates below
    // the 300 is kept.
    ASSERT_TRUE(p1->Merge(p2));
    EXPECT_FALSE(p1->NoneX);
    EXPECT_TRUE(p1->NoneY);
    EXPECT_TRUE(p1->AllowNone);
    EXPECT_DOUBLE_EQ(p1->Step, 0.5);
    EXPECT_EQ(p1->EditorWidth, 0);
    EXPECT_EQ(p1->GetText(), QStringLiteral("1,00; ?"));

    TPropertyDateTime* d1 = a.AddDate(QStringLiteral("d"), 100, {2});
    TPropertyDateTime* d2 = b.AddDateTime(QStringLiteral("d"), 100, {2});
    d2->EditorWidth = 300;
    // If one of the rows shows the time, the merged row does so too, although the first had the
    // date alone.
    ASSERT_TRUE(d1->Merge(d2));
    EXPECT_EQ(d1->Style, dtDateTime);
    EXPECT_FALSE(d1->None);
    EXPECT_EQ(d1->EditorWidth, 300);

    TPropertyFolder* f1
        = a.AddFolder(QStringLiteral("f"), QStringLiteral("/a"), QStringLiteral("/"), QStringLiteral("i"), {3});
    TPropertyFolder* f2
        = b.AddFolder(QStringLiteral("f"), QStringLiteral("/b"), QStringLiteral("/"), QStringLiteral("j"), {3});
    // The paths and the instructions differ and become empty; the common root is kept.
    ASSERT_TRUE(f1->Merge(f2));
    EXPECT_EQ(f1->Folder, QString());
    EXPECT_EQ(f1->Root, QStringLiteral("/"));
    EXPECT_EQ(f1->Instruction, QString());

    TPropertyText* t1 = a.AddText(QStringLiteral("t"), QStringLiteral("x"), {4});
    TPropertyText* t2 = b.AddText(QStringLiteral("t"), QStringLiteral("x"), {4});
    t1->MaxLength = 10;
    t2->MaxLength = 20;
    // The larger length limit is taken, so a text that fits one of the rows is not cut.
    ASSERT_TRUE(t1->Merge(t2));
    EXPECT_EQ(t1->Text, QStringLiteral("x"));
    EXPECT_EQ(t1->MaxLength, 20);

    TPropertyMemo* m1 = a.AddMemo(QStringLiteral("m"), QStringLiteral("x"), 5, {5});
    TPropertyMemo* m2 = b.AddMemo(QStringLiteral("m"), QStringLiteral("y"), 1, {5});
    // The limits of the first memo were 2 to 20, those of the second start at 1. The merged row
    // takes the lower minimum and the larger height.
    ASSERT_TRUE(m1->Merge(m2));
    EXPECT_EQ(m1->MinRows, 1);
    EXPECT_EQ(m1->Rows, 5);
    EXPECT_EQ(m1->Text, QString());

    TPropertyIntCombo* c1 = a.AddIntCombo(QStringLiteral("c"), 0, {QStringLiteral("a")}, {6});
    TPropertyIntCombo* c2 = b.AddIntCombo(QStringLiteral("c"), 0, {QStringLiteral("b")}, {6});
    // Lists with different items cannot be offered together, so the items are removed. The index
    // was 0 in both and stays.
    ASSERT_TRUE(c1->Merge(c2));
    EXPECT_TRUE(c1->Items.isEmpty());
    EXPECT_EQ(c1->ItemIndex, 0);

    TPropertyDouble* n1 = a.AddDoubleRange(QStringLiteral("n"), 1, PropertyFloatRange(0, 10, 1), {7});
    TPropertyDouble* n2 = b.AddDoubleRange(QStringLiteral("n"), std::nan(""), PropertyFloatRange(-5, 5, 0.5), {7});
    n1->Factor = 2;
    n2->Factor = 3;
    // A value that is not a number equals nothing, so the result is unknown. The ranges 0 to 10
    // and -5 to 5 join to -5 to 10 with the smaller step. Different factors give 0, which leaves
    // no common second number to show.
    ASSERT_TRUE(n1->Merge(n2));
    EXPECT_TRUE(n1->None);
    EXPECT_DOUBLE_EQ(n1->MinValue, -5);
    EXPECT_DOUBLE_EQ(n1->MaxValue, 10);
    EXPECT_DOUBLE_EQ(n1->Step, 0.5);
    EXPECT_EQ(n1->Factor, 0);
}

TEST(PropertyTree, ARowCollapsedByItselfStartsCollapsed)
{
    TreePage page;
    const int id = NewPropertyId();
    page.root()->BeginUpdate();
    TProperty* group = page.root()->AddGroup(QStringLiteral("g"), {id});
    // Set before the group has children or a node, so the state must wait in the row until
    // EndUpdate builds the node.
    group->SetCollapsed(true);
    group->GetSubProperties()->AddLabel(QStringLiteral("c"), {id, 1});
    page.root()->EndUpdate(true);
    EXPECT_FALSE(group->Node->Expanded());
    EXPECT_TRUE(group->IsCollapsed());
}

TEST(PropertyTree, ARebuildInAnotherOrderMovesTheNodes)
{
    TreePage page;
    auto build = [&](std::initializer_list<int> order) {
        page.root()->BeginUpdate();
        page.root()->Clear();
        for (int id : order) {
            page.root()->AddText(QStringLiteral("r%1").arg(id), QString(), {id});
        }
        page.root()->EndUpdate(true);
    };
    build({1, 2, 3});
    constexpr int MarkRole = Qt::UserRole + 78;
    const QList<TTreeNode*> nodes = page.tree->AllNodes();
    for (int i = 0; i < 3; ++i) {
        // The marks are 1 to 3 in the first order, so the order in which they come back shows
        // where each node went.
        nodes[i]->setData(i + 1, MarkRole);
    }
    page.tree->Select(nodes[1]);
    build({3, 1, 2});
    QList<int> marks;
    QStringList captions;
    for (TTreeNode* node : page.tree->AllNodes()) {
        marks.append(node->data(MarkRole).toInt());
        captions.append(node->Text());
    }
    // The marks moved along with their rows, so the nodes were reordered and not created anew. The
    // selection stays with r2, which has gone from second to last.
    EXPECT_EQ(marks, (QList<int> {3, 1, 2}));
    EXPECT_EQ(captions, (QStringList {QStringLiteral("r3"), QStringLiteral("r1"), QStringLiteral("r2")}));
    EXPECT_EQ(page.tree->GetSelectedProperty()->Caption, QStringLiteral("r2"));
    EXPECT_EQ(page.tree->Selected(), nodes[1]);
}
