/*
 * Tests the cursor table, the loading of cursor pictures, the lookup by number and the cursors
 * composed with a hint label or an image. Tests that need the loaded pictures call a shared loader
 * that runs once per process, after which the cursors stay registered for later tests. The numbers
 * 400 to 402, used for cursors made up here, lie above the table's listed range so that they
 * replace none of its entries. The hint tests use a fixture that switches the global hint setting
 * on and off around them. Two tests draw cursors on a plain ground and compare them with stored
 * pictures.
 */
#include "sx/controls/Cursors.h"

#include "sx/base/PlugProcs.h"
#include "sx/controls/ImgLists.h"
#include "tests/main/PictureCompare.h"

#include <QPainter>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <set>

namespace {

// The cursors are pictures of our own: only text hinting may move a few pixels.
constexpr int CursorChannelTolerance = 8;
// The second limit of a picture comparison: how many pixels may exceed the channel tolerance.
constexpr int CursorMaxDifferentPixels = 40;

// Loads the cursors once for the whole executable, as the plug-in's start does.
void loadCursorsOnce()
{
    // The initialiser of a static local runs on the first call alone, so tests may call this in
    // any order and as often as they like without loading twice.
    static const bool loaded = [] {
        InitializeCursors();
        RunPluginInitProcs();
        return true;
    }();
    (void)loaded;
}

// A 32 x 32 picture whose visible pixels end at the given column and row.
QImage pictureEndingAt(int column, int row)
{
    QImage picture(32, 32, QImage::Format_ARGB32);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    // A QRect made from two points includes both corners, so column 9 and row 20 give a filled
    // area of 10 by 21 pixels.
    painter.fillRect(QRect(QPoint(0, 0), QPoint(column, row)), Qt::black);
    return picture;
}

// One 16 × 16 image: a blue square from 2 to 13 on magenta, which becomes transparent as the mask
// colour. The owner deletes the list.
TCustomImageList* imageList(QObject* owner)
{
    auto* list = new TCustomImageList(owner);
    list->SetSize(16, 16);
    QImage strip(16, 16, QImage::Format_RGB32);
    strip.fill(QColor(255, 0, 255));
    QPainter painter(&strip);
    painter.fillRect(QRect(2, 2, 12, 12), QColor(0, 120, 200));
    // Ends painting before the strip is handed over, so the list receives the finished picture.
    painter.end();
    list->AddMasked(strip, QColor(255, 0, 255));
    return list;
}

} // namespace

TEST(CursorsTest, TheTableNumbersEveryCursorByItsRun)
{
    const QList<TNamedCursor>& table = NamedCursorTable();
    ASSERT_EQ(table.size(), 175);
    // Samples at both sides of the gaps in the numbering, so an entry added or lost in the table
    // shifts a number and shows up here.
    const struct
    {
        int number;
        const char* name;
    } rows[] = {{100, "PAN"}, {102, "ZOOM_IN"}, {110, "SELECT"}, {113, "SELECT_XOR"}, {137, "CUT_LINE"},
        {140, "LINEAR_LINK"}, {167, "TEXT"}, {170, "POINT"}, {205, "STAMP"}, {208, "CLIP_AREA"},
        {227, "CLIP_POLYGON_XOR"}, {230, "RESIZE"}, {246, "AIM_DELETE"}, {250, "CROSSING"}, {251, "AIM_Solid"},
        {257, "AIM_DELETE_SOLID"}, {260, "AFFINE_MAP_ROTATION"}, {269, "AFFINE_LAYER_SCALE"}, {291, "NUMBER1"},
        {299, "NUMBER9"}, {308, "SELECTING_ADJUST_POINTS_MINUS"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto found = std::find_if(
            table.begin(), table.end(), [&](const TNamedCursor& cursor) { return cursor.number == row.number; });
        // Stops the test when the number is missing, because found is dereferenced next.
        ASSERT_NE(found, table.end());
        EXPECT_STREQ(found->name, row.name);
    }
    // A set drops duplicates, so 175 distinct numbers for 175 entries proves that no number is
    // used twice.
    std::set<int> numbers;
    for (const TNamedCursor& cursor : table) {
        numbers.insert(cursor.number);
        EXPECT_NE(cursor.number, 139) << "the colour dialog's";
    }
    EXPECT_EQ(numbers.size(), 175u);
}

TEST(CursorsTest, NamesAreListedInMixedCase)
{
    // Underscores part the words, and each word keeps one capital: ADD_POINT_XYZ becomes Add,
    // Point, Xyz behind the prefix "Cursor". Input that is already mixed, as in AIM_Solid, gives
    // the same form.
    const struct
    {
        const char* resource;
        const char* listed;
    } rows[] = {{"ZOOM_IN", "CursorZoomIn"}, {"AIM_Solid", "CursorAimSolid"}, {"NUMBER1", "CursorNumber1"},
        {"ADD_POINT_XYZ", "CursorAddPointXyz"}, {"PAN", "CursorPan"}};
    for (const auto& row : rows) {
        EXPECT_EQ(MixedCaseCursorName(QString::fromLatin1(row.resource)), QString::fromLatin1(row.listed));
    }
}

TEST(CursorsTest, TheStartLoadsEveryCursorWithItsName)
{
    loadCursorsOnce();
    const QList<TCursorName>& names = CursorNames();
    // A lower bound rather than an exact size, since more cursors may have been registered in the
    // same process. The 23 standard cursors take indexes 0 to 22, so the table's first cursor is
    // found at index 23.
    ASSERT_GE(names.size(), 23 + 175);
    EXPECT_EQ(names[0].name, QStringLiteral("CursorDefault"));
    EXPECT_EQ(names[5].name, QStringLiteral("CursorSize"));
    EXPECT_EQ(names[5].number, -22);
    EXPECT_EQ(names[22].name, QStringLiteral("CursorSizeAll"));
    EXPECT_EQ(names[23].name, QStringLiteral("CursorPan"));
    EXPECT_EQ(names[23].number, 100);
    for (const TNamedCursor& cursor : NamedCursorTable()) {
        SCOPED_TRACE(cursor.name);
        ASSERT_TRUE(HasScreenCursorPicture(cursor.number));
        const QCursor screenCursor = ScreenCursor(cursor.number);
        EXPECT_EQ(screenCursor.shape(), Qt::BitmapCursor);
        EXPECT_EQ(screenCursor.pixmap().size(), QSize(32, 32));
        // The hot spot has to lie inside the picture, or a click would land beside what the user
        // sees.
        EXPECT_TRUE(QRect(0, 0, 32, 32).contains(screenCursor.hotSpot()));
    }
    EXPECT_EQ(ScreenCursor(-21).shape(), Qt::PointingHandCursor);
    EXPECT_EQ(ScreenCursor(-4).shape(), Qt::IBeamCursor);
    // An unknown number falls back to the arrow.
    EXPECT_EQ(ScreenCursor(12345).shape(), Qt::ArrowCursor);
}

TEST(CursorsTest, TheCursorsAsDrawn)
{
    loadCursorsOnce();
    // All 175 on one sheet, 15 a row, on a map-like ground so that white and black both show.
    constexpr int columns = 15;
    const QList<TNamedCursor>& table = NamedCursorTable();
    // Rounds the row count up: (175 + 14) / 15 = 12 rows, so the sheet is 510 by 408 pixels. A
    // cell of 34 leaves one pixel around each 32-pixel picture.
    QImage sheet(columns * 34, int((table.size() + columns - 1) / columns) * 34, QImage::Format_ARGB32);
    sheet.fill(QColor(200, 210, 190));
    QPainter painter(&sheet);
    for (int i = 0; i < table.size(); ++i) {
        // For example, entry 16 is in column 1 of row 1 and starts at (35, 35).
        const QPoint origin((i % columns) * 34 + 1, (i / columns) * 34 + 1);
        const QCursor cursor = ScreenCursor(table[i].number);
        painter.drawPixmap(origin, cursor.pixmap());
        painter.setPen(Qt::red);
        // Marks the hot spot in red, so a moved hot spot changes the sheet as well as a changed
        // picture does.
        painter.drawPoint(origin + cursor.hotSpot());
    }
    painter.end();
    expectMatchesReference(sheet, QStringLiteral("Cursors.png"), CursorChannelTolerance, CursorMaxDifferentPixels);
}

TEST(CursorsTest, AMissingCursorIsReportedAndTheArrowStays)
{
    QStringList messages;
    SetCursorMessageHook([&messages](const QString& message) { messages.append(message); });
    // The hook refers to the local list. Declared after that list, the guard runs before it is
    // destroyed and removes the hook even if the test ends early.
    const auto restore = qScopeGuard([] { SetCursorMessageHook({}); });
    RegisterNamedCursor(400, QStringLiteral("NO_SUCH_CURSOR"));
    // The message names the resource with its CURSOR_ prefix, although the name was registered
    // without it.
    EXPECT_EQ(messages,
        QStringList {QStringLiteral(
            "Курсор \"CURSOR_NO_SUCH_CURSOR\" в ресурсе отсутствует. Программа не может быть запущена")});
    EXPECT_FALSE(HasScreenCursorPicture(400));
    EXPECT_EQ(ScreenCursor(400).shape(), Qt::ArrowCursor);
}

TEST(CursorsTest, ModifierCursors)
{
    const struct
    {
        const char* name;
        TShiftState shift;
        // Shift wins over Ctrl, and Ctrl wins over Alt. Mouse buttons do not count as modifiers,
        // so they give the same cursor as no keys.
        int expected;
    } rows[] = {
        {"Nothing", TShiftState(), 110},
        {"Shift", ssShift, 111},
        {"ShiftAndCtrl", ssShift | ssCtrl, 111},
        {"Ctrl", ssCtrl, 113},
        {"CtrlAndAlt", ssCtrl | ssAlt, 113},
        {"Alt", ssAlt, 112},
        {"ButtonsOnly", ssLeft | ssRight, 110},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(GetModifierCursor(row.shift), row.expected);
    }
}

TEST(CursorsTest, CursorInfoMeasuresTheVisiblePart)
{
    EXPECT_EQ(GetCursorInfo(-2), nullptr) << "a standard cursor has no picture";
    SetScreenCursor(401, pictureEndingAt(9, 20), QPoint(3, 4));
    const TBaseCursorInfo* narrow = GetCursorInfo(401);
    ASSERT_NE(narrow, nullptr);
    // The picture is 10 pixels wide, but the used width does not go below 16. The height has no
    // such minimum, as the 12 rows of the second picture show.
    EXPECT_EQ(narrow->usedWidth, 16);
    EXPECT_EQ(narrow->usedHeight, 21);
    EXPECT_EQ(narrow->hotSpot, QPoint(3, 4));
    SetScreenCursor(402, pictureEndingAt(25, 11), QPoint(0, 0));
    EXPECT_EQ(GetCursorInfo(402)->usedWidth, 26);
    EXPECT_EQ(GetCursorInfo(402)->usedHeight, 12);
}

TEST(CursorsTest, HintStyleColours)
{
    // The top byte is the opacity: 0xF0 for style 0 and 0xE0 for the other styles. Numbers outside
    // 0 to 6 give the grey checked below.
    const QRgb expected[] = {0xF0FFFFFF, 0xE0FF9999, 0xE0FF8000, 0xE0FFFF66, 0xE099FF99, 0xE099CCFF, 0xE0CC99FF};
    for (int style = 0; style < 7; ++style) {
        EXPECT_EQ(HintCursorStyleColor(style), expected[style]) << style;
    }
    EXPECT_EQ(HintCursorStyleColor(7), 0xE0BBBBBBu);
    EXPECT_EQ(HintCursorStyleColor(-1), 0xE0BBBBBBu);
}

// Switches the global hint setting on for a test and off afterwards, so that tests outside this
// fixture do not inherit it.
class HintCursorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        loadCursorsOnce();
        SetCursorHints(true);
    }
    void TearDown() override { SetCursorHints(false); }

    // Owns the image lists the tests create and deletes them when the fixture goes.
    QObject m_owner;
};

TEST_F(HintCursorTest, AnEqualRequestReusesTheCachedPictureAndStillMakesTheCursor)
{
    QImage first;
    QImage second;
    QPoint hotSpot;
    ASSERT_TRUE(ComposeHintCursorImage(QStringLiteral("Узел 12"), crSelect, 1, nullptr, -1, first, hotSpot));
    ASSERT_TRUE(ComposeHintCursorImage(QStringLiteral("Узел 12"), crSelect, 1, nullptr, -1, second, hotSpot));
    // Equal cache keys mean that both images share the same data, which equal pixels alone would
    // not prove.
    EXPECT_EQ(first.cacheKey(), second.cacheKey());
    EXPECT_EQ(hotSpot, ScreenCursor(crSelect).hotSpot());

    EXPECT_EQ(MakeHintCursor(QStringLiteral("Узел 12"), crSelect, 1, nullptr, -1), crHintCursor);
    EXPECT_EQ(MakeHintCursor(QStringLiteral("Узел 12"), crSelect, 1, nullptr, -1), crHintCursor);
    EXPECT_EQ(ScreenCursor(crHintCursor).pixmap().size(), first.size());
}

TEST_F(HintCursorTest, TheComposedCursorIsNeverABase)
{
    // Passing the composed cursor as its own base hands the same number back. A standard cursor
    // has no picture to draw on, so its number comes back unchanged too.
    EXPECT_EQ(MakeHintCursor(QStringLiteral("x"), crHintCursor, 0, nullptr, -1), crHintCursor);
    EXPECT_EQ(MakeHintCursor(QStringLiteral("x"), -2, 0, nullptr, -1), -2) << "no picture to compose from";
}

TEST_F(HintCursorTest, WithHintsOffTheTextChangesNothing)
{
    SetCursorHints(false);
    ASSERT_EQ(MakeHintCursor(QStringLiteral("Длинная подсказка"), crSelect, 2, nullptr, -1), crHintCursor);
    // Copied before the next call, which replaces the picture stored under the same cursor number.
    const QImage withText = ScreenCursor(crHintCursor).pixmap().toImage();
    ASSERT_EQ(MakeHintCursor(QString(), crSelect, 2, nullptr, -1), crHintCursor);
    EXPECT_EQ(ScreenCursor(crHintCursor).pixmap().toImage(), withText);
    const TBaseCursorInfo* base = GetCursorInfo(crSelect);
    // Without a label the composed picture is cut to the used part of the base cursor.
    EXPECT_EQ(withText.size(), QSize(base->usedWidth, base->usedHeight));
}

TEST_F(HintCursorTest, AnImageGoesBelowTheCursor)
{
    const TCustomImageList* images = imageList(&m_owner);
    const TBaseCursorInfo* base = GetCursorInfo(crSelect);
    QImage picture;
    QPoint hotSpot;
    ASSERT_TRUE(ComposeHintCursorImage(QString(), crSelect, 0, images, 0, picture, hotSpot));
    // The image takes its 16 pixels and a gap of 2, both across and down. The sampled pixel is (6,
    // 6) of the image, inside its blue square.
    EXPECT_EQ(picture.width(), qMax(base->usedWidth, 16 + 2));
    EXPECT_EQ(picture.height(), base->usedHeight + 16 + 2);
    EXPECT_EQ(picture.pixelColor(2 + 6, base->usedHeight + 2 + 6), QColor(0, 120, 200));
    // Without a list the index counts as none.
    ASSERT_TRUE(ComposeHintCursorImage(QString(), crSelect, 0, nullptr, 0, picture, hotSpot));
    EXPECT_EQ(picture.size(), QSize(base->usedWidth, base->usedHeight));
}

TEST_F(HintCursorTest, LabelledCursorsAsDrawn)
{
    const TCustomImageList* images = imageList(&m_owner);
    const struct
    {
        const char* name;
        const char* text;
        int base;
        int style;
        int image;
    } rows[] = {
        {"HintCursorLabel", "Узел 12", crSelect, 0, -1},
        {"HintCursorLabelAndImage", "Труба, D = 200 мм", 240, 5, 0},
        {"HintCursorImage", "", crSelectPlus, 3, 0},
    };
    // The rows cover a label alone, a label with an image, and an image alone, where the text is
    // empty.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QImage picture;
        QPoint hotSpot;
        ASSERT_TRUE(ComposeHintCursorImage(
            QString::fromUtf8(row.text), row.base, row.style, images, row.image, picture, hotSpot));
        // On a ground, so that the label's translucency shows.
        QImage shown(picture.size(), QImage::Format_ARGB32);
        shown.fill(QColor(200, 210, 190));
        QPainter painter(&shown);
        painter.drawImage(0, 0, picture);
        painter.end();
        expectMatchesReference(shown, QString::fromLatin1(row.name) + u".png", CursorChannelTolerance, CursorMaxDifferentPixels);
    }
}
