// The composition's, bookmarks', standard scales' and menu verbs' twins.

#include "sx/compositions/CompositionsAuto.h"
#include "sx/compositions/Bookmarks.h"
#include "sx/compositions/ContainsAuto.h"
#include "sx/figures/GeomAuto.h"

#include "TwinFixture.h"

namespace {

using CompositionsAutoTest = TwinTest;

ComPtr<IComposition> twinOf(TComposition* composition)
{
    return GetCompositionAutomationObject(composition);
}

TEST_F(CompositionsAutoTest, ScaleLimitsAreStoredWithoutMakingTheDocumentModifiedButTheCaptionIsNot)
{
    ComPtr<IComposition> twin = twinOf(Composition.get());
    // Clears what the fixture's setup may have left behind. The limits are checked before the
    // caption, because once the caption sets the flag nothing here would reset it.
    Composition->SetModified(false);
    ASSERT_EQ(twin->put_MinScale(0.5), S_OK);
    ASSERT_EQ(twin->put_MaxScale(50), S_OK);
    EXPECT_EQ(Composition->MinScale(), 0.5);
    EXPECT_EQ(Composition->MaxScale(), 50);
    EXPECT_FALSE(Composition->Modified());

    ASSERT_EQ(twin->put_Caption(QStringLiteral("Квартал")), S_OK);
    EXPECT_EQ(Composition->Caption(), QStringLiteral("Квартал"));
    EXPECT_TRUE(Composition->Modified());
    // Starts at the opposite of the expected value, so a getter that returned S_OK without writing
    // its result would fail the next check.
    WordBool modified = WordFalse;
    EXPECT_EQ(twin->get_Modified(&modified), S_OK);
    EXPECT_EQ(modified, WordTrue);
}

TEST_F(CompositionsAutoTest, TwinOfAGoneCompositionAnswersDefaults)
{
    ComPtr<IComposition> twin = twinOf(Composition.get());
    // The view goes before the composition it shows. The twin is held by its own reference and
    // outlives both.
    View.reset();
    Composition.reset();
    // The out values start as something other than the expected defaults, which proves that the
    // getters write them. Simple properties of a dead composition answer S_OK, and the caption
    // setter accepts its value without effect, but asking for an object such as the first view
    // reports failure.
    std::int32_t count = 3;
    EXPECT_EQ(twin->get_BookmarkCount(&count), S_OK);
    EXPECT_EQ(count, 0);
    std::int32_t color = 0;
    EXPECT_EQ(twin->get_BackColor(&color), S_OK);
    EXPECT_EQ(color, 0xFFFFFF);
    QString caption = QStringLiteral("x");
    EXPECT_EQ(twin->get_Caption(&caption), S_OK);
    EXPECT_EQ(caption, QString());
    EXPECT_EQ(twin->put_Caption(QStringLiteral("y")), S_OK);
    ComPtr<ICustomContainer> first;
    EXPECT_NE(twin->get_FirstView(first.put()), S_OK);
}

TEST_F(CompositionsAutoTest, BookmarksAreAddedForAViewAndTakeTheViewBack)
{
    ComPtr<IComposition> twin = twinOf(Composition.get());
    ComPtr<ICustomContainer> view = GetContainerAutomationObject(View.get());
    ComPtr<IContainerBookmark> none;
    // A missing view is not an error: the call succeeds, returns no bookmark and adds none, so the
    // mark made below still gets index 0.
    ASSERT_EQ(twin->AddBookmark(nullptr, none.put()), S_OK);
    EXPECT_EQ(none, nullptr);

    View->SetCenterAndScale({40, 60}, vaNone, 3);
    ComPtr<IContainerBookmark> mark;
    ASSERT_EQ(twin->AddBookmark(view.get(), mark.put()), S_OK);
    ASSERT_NE(mark, nullptr);
    double scale = 0;
    EXPECT_EQ(mark->get_FlatDeviceScale(&scale), S_OK);
    EXPECT_EQ(scale, 3);
    ComPtr<IModelPoint> center;
    ASSERT_EQ(mark->get_FlatCenter(center.put()), S_OK);
    EXPECT_NEAR(AutoModelPointToModelPoint(center.get()).X, 40, 1e-9);

    // Moves the view away from the bookmarked place, so that the scale of 3 and the centre at 40
    // can only come from GoToBookmark.
    View->SetCenterAndScale({0, 0}, vaNone, 1);
    ASSERT_EQ(twin->GoToBookmark(view.get(), 0), S_OK);
    EXPECT_EQ(View->ViewScale(), 3);
    EXPECT_NEAR(View->GetVisibleCenter().X, 40, 1);

    ComPtr<IContainerBookmark> outside;
    // An index past the end fails and leaves the out pointer empty, unlike the null view above,
    // which succeeds with an empty result.
    EXPECT_NE(twin->get_Bookmarks(5, outside.put()), S_OK);
    EXPECT_EQ(outside, nullptr);

    // The bookmark's own fields are stored directly.
    Composition->SetModified(false);
    ASSERT_EQ(mark->put_Description(QStringLiteral("Котельная")), S_OK);
    EXPECT_EQ(Composition->Bookmarks().Item(0)->Description, QStringLiteral("Котельная"));
    EXPECT_FALSE(Composition->Modified());

    // mark still holds its twin after the bookmark itself is gone. From here it answers defaults,
    // id 0 and scale 1.0, instead of the stored 3.
    ASSERT_EQ(twin->ClearBookmarks(), S_OK);
    std::int32_t id = 7;
    EXPECT_EQ(mark->get_Id(&id), S_OK);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(mark->get_FlatDeviceScale(&scale), S_OK);
    EXPECT_EQ(scale, 1.0);
}

TEST_F(CompositionsAutoTest, StandardScalesAreAddedWithScaleOneAndDeleted)
{
    ComPtr<IComposition> twin = twinOf(Composition.get());
    // A composition may already have standard scales, so the test works relative to this count.
    // The new one is appended, which makes before its index as well.
    const int before = Composition->StandardScaleCount();
    ComPtr<IStandardScale> scale;
    ASSERT_EQ(twin->AddStandardScale(scale.put()), S_OK);
    ASSERT_EQ(Composition->StandardScaleCount(), before + 1);
    double value = 0;
    EXPECT_EQ(scale->get_Scale(&value), S_OK);
    EXPECT_EQ(value, 1.0);
    ASSERT_EQ(scale->put_KeyIndex(2), S_OK);
    ASSERT_EQ(scale->put_Scale(500), S_OK);
    QString caption;
    EXPECT_EQ(scale->get_Caption(&caption), S_OK);
    EXPECT_EQ(caption, Composition->StandardScale(before)->GetCaption());
    std::int32_t shortCut = 0;
    EXPECT_EQ(scale->get_ShortCut(&shortCut), S_OK);
    // KeyIndex 2 yields Ctrl+2 as Qt's combined integer, modifier bits together with the key code.
    // The Ctrl bit lies above the low 16 bits, so the value needs the 32-bit out parameter.
    EXPECT_EQ(shortCut, (Qt::CTRL | Qt::Key_2).toCombined());

    ASSERT_EQ(twin->DeleteStandardScale(before), S_OK);
    // The scale was set to 500 before the deletion, so 1.0 is the default of a twin without its
    // object and not a remembered value.
    EXPECT_EQ(scale->get_Scale(&value), S_OK);
    EXPECT_EQ(value, 1.0);
    std::int32_t count = 0;
    EXPECT_EQ(twin->get_StandardScaleCount(&count), S_OK);
    EXPECT_EQ(count, before);
}

TEST_F(CompositionsAutoTest, BackColorPaintsTheViews)
{
    ComPtr<IComposition> twin = twinOf(Composition.get());
    ASSERT_EQ(twin->put_BackColor(0x00FF00), S_OK);
    EXPECT_EQ(Composition->BackColor(), 0x00FF00u);
    // Setting the colour on the composition must reach the view that is already open, without a
    // redraw or reattachment by the caller. Pure green reads the same in either byte order, so
    // this does not pin down which end holds red.
    EXPECT_EQ(View->Color(), 0x00FF00u);
    ComPtr<ICustomContainer> first;
    ASSERT_EQ(twin->get_FirstView(first.put()), S_OK);
    EXPECT_EQ(ContainerOfInterface(first.get()), View.get());
}

TEST_F(CompositionsAutoTest, DispatchServesTheCompositionByName)
{
    ComPtr<IComposition> twin = twinOf(Composition.get());
    olePut(twin.get(), QStringLiteral("Author"), QStringLiteral("Иванов"));
    EXPECT_EQ(Composition->Author(), QStringLiteral("Иванов"));
    EXPECT_EQ(oleGet(twin.get(), QStringLiteral("ViewCount")).toInt(), 1);
    EXPECT_EQ(oleGet(twin.get(), QStringLiteral("ObjectHandle")).toInt(), 0);
    // Checks the variant's type, not its value: a script must receive a real boolean, not a
    // number.
    EXPECT_EQ(oleGet(twin.get(), QStringLiteral("Modified")).vt(), varBoolean);
    // No bookmark was added here, so index 3 is out of range. Through dispatch the failed result
    // code surfaces as an exception, where a direct call would just return it.
    EXPECT_THROW(oleGet(twin.get(), QStringLiteral("Bookmarks"), {OleVariant(3)}), EOleSysError);
}

TEST(MenuVerbTwin, AnswersItsCopyOfTheVerb)
{
    // This test does not use the twin fixture, so it registers the classes itself before creating
    // an object.
    RegisterCompositionsClasses();
    TMenuVerb verb;
    verb.Caption = QStringLiteral("Открыть");
    verb.Checked = true;
    verb.ShortCut = 0x1234;
    verb.ImageIndex = 12;
    ComPtr<IMenuVerb> twin = CreateMenuVerbObject(verb);
    // Changed after the twin was made. The twin must still answer the first caption, which shows
    // that it keeps a copy of the verb and not a reference to this local.
    verb.Caption = QStringLiteral("Другое");
    QString caption;
    EXPECT_EQ(twin->get_Caption(&caption), S_OK);
    EXPECT_EQ(caption, QStringLiteral("Открыть"));
    WordBool checked = WordFalse;
    EXPECT_EQ(twin->get_Checked(&checked), S_OK);
    EXPECT_EQ(checked, WordTrue);
    WordBool disabled = WordTrue;
    EXPECT_EQ(twin->get_Disabled(&disabled), S_OK);
    EXPECT_EQ(disabled, WordFalse);
    std::int16_t shortCut = 0;
    EXPECT_EQ(twin->get_ShortCut(&shortCut), S_OK);
    EXPECT_EQ(shortCut, 0x1234);
    EXPECT_EQ(oleGet(twin.get(), QStringLiteral("ImageIndex")).toInt(), 12);
}

} // namespace
