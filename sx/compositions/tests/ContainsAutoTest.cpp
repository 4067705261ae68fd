// The view's twin and the modes' twins through their virtual tables and
// through dispatch, as scripts call them.

#include "sx/compositions/ContainsAuto.h"
#include "sx/compositions/ContainerModesAuto.h"
#include "sx/figures/GeomAuto.h"
#include "sx/figures/Surfaces.h"

#include "TwinFixture.h"

#include <QTest>

namespace {

using ContainsAutoTest = TwinTest;

// The twin outlives its view and must go on answering S_OK. The variables start with other values
// than the expected ones, so an output that was left alone would show.
TEST_F(ContainsAutoTest, TwinOfAGoneViewAnswersSuccessWithNeutralValuesAndScaleOne)
{
    ComPtr<ICustomContainer> twin = GetContainerAutomationObject(View.get());
    View.reset();

    double scale = 0;
    EXPECT_EQ(twin->get_ViewScale(&scale), S_OK);
    EXPECT_EQ(scale, 1.0);
    std::int32_t number = 7;
    EXPECT_EQ(twin->get_ContentWidth(&number), S_OK);
    EXPECT_EQ(number, 0);
    EXPECT_EQ(twin->get_ModeCount(&number), S_OK);
    EXPECT_EQ(number, 0);
    WordBool flag = WordTrue;
    EXPECT_EQ(twin->get_ShowGrid(&flag), S_OK);
    EXPECT_EQ(flag, WordFalse);
    // A made-up address that is never followed; it only has to differ from null. A raw pointer is
    // used because a ComPtr would try to release it.
    IFlatPoint* origin = reinterpret_cast<IFlatPoint*>(1);
    EXPECT_EQ(twin->get_Origin(&origin), S_OK);
    EXPECT_EQ(origin, nullptr);
    IDispatch* shape = reinterpret_cast<IDispatch*>(1);
    // Comes back at once with no shape, since there is no view left to take input from.
    EXPECT_EQ(twin->InputPolygon(5, &shape), S_OK);
    EXPECT_EQ(shape, nullptr);
    // Accepted but without effect: the scale read through dispatch below is still 1 and not 4.
    EXPECT_EQ(twin->put_ViewScale(4), S_OK);
    EXPECT_EQ(twin->ZoomToFullExtent(), S_OK);
    EXPECT_EQ(oleGet(twin.get(), QStringLiteral("ViewScale")).toDouble(), 1.0);
}

// Repeated requests give the same twin while it is held, and ContainerOfInterface leads from the
// twin back to the view.
TEST_F(ContainsAutoTest, ViewHasOneTwinThatForgetsItWhenTheTwinGoes)
{
    ComPtr<ICustomContainer> first = GetContainerAutomationObject(View.get());
    EXPECT_EQ(GetContainerAutomationObject(View.get()), first);
    EXPECT_EQ(ContainerOfInterface(first.get()), View.get());
    // Gives up the test's references to the twin. The view must not keep a pointer to a freed one,
    // or the next request would hand it out.
    first = nullptr;
    ComPtr<ICustomContainer> second = GetContainerAutomationObject(View.get());
    EXPECT_EQ(ContainerOfInterface(second.get()), View.get());
}

TEST_F(ContainsAutoTest, DeviceContextsAndWindowHandleAnswerZero)
{
    ComPtr<ICustomContainer> twin = GetContainerAutomationObject(View.get());
    // The three getters share a signature, so one loop over member pointers checks them all, each
    // starting from 5.
    for (auto member :
        {&ICustomContainer::get_ContentDC, &ICustomContainer::get_WindowHandle, &ICustomContainer::get_WindowDC}) {
        std::int32_t value = 5;
        EXPECT_EQ((twin.get()->*member)(&value), S_OK);
        EXPECT_EQ(value, 0);
    }
    std::int32_t bitmap = 0;
    EXPECT_EQ(twin->get_ContentBitmap(&bitmap), S_OK);
    // The number is a key for looking the image up, not an address: a pointer would not fit into
    // 32 bits on a 64-bit platform.
    EXPECT_EQ(SurfaceDeviceFromHandle(bitmap), &View->GetContentBitmap());
    // The handle dies with the image, while the twin lives on.
    View.reset();
    EXPECT_EQ(SurfaceDeviceFromHandle(bitmap), nullptr);
    EXPECT_EQ(twin->get_ContentBitmap(&bitmap), S_OK);
    EXPECT_EQ(bitmap, 0);
}

TEST_F(ContainsAutoTest, OriginProxyIsTiedToTheViewAndScaleWritesThrough)
{
    ComPtr<ICustomContainer> twin = GetContainerAutomationObject(View.get());
    ASSERT_EQ(twin->put_ViewScale(2), S_OK);
    EXPECT_EQ(View->ViewScale(), 2);

    ComPtr<IFlatPoint> origin;
    // The point object stays connected to the view: setting X on it moves the view's origin
    // without assigning Origin again.
    ASSERT_EQ(twin->get_Origin(origin.put()), S_OK);
    ASSERT_EQ(origin->put_X(30), S_OK);
    EXPECT_EQ(View->Origin().X, 30);

    // Assigning a whole point goes by its coordinates. The point object is a temporary and is gone
    // when the view's origin is checked.
    olePut(
        twin.get(), QStringLiteral("Origin"), OleVariant(static_cast<IDispatch*>(CreateAutoFlatPoint({5, 6}).get())));
    EXPECT_EQ(View->Origin().X, 5);
    EXPECT_EQ(View->Origin().Y, 6);
}

TEST_F(ContainsAutoTest, ScrollBarsAreBothOrNone)
{
    ComPtr<ICustomContainer> twin = GetContainerAutomationObject(View.get());
    ASSERT_EQ(twin->put_ScrollBars(WordFalse), S_OK);
    EXPECT_EQ(View->ScrollBars(), CmplxEdt::ssNone);
    // With only one of the two bars the twin answers false; true stands for both.
    View->SetScrollBars(CmplxEdt::ssHorizontal);
    WordBool both = WordTrue;
    EXPECT_EQ(twin->get_ScrollBars(&both), S_OK);
    EXPECT_EQ(both, WordFalse);
    // Any non-zero 16-bit value reads as true.
    ASSERT_EQ(twin->put_ScrollBars(WordBool(1)), S_OK);
    EXPECT_EQ(View->ScrollBars(), CmplxEdt::ssBoth);
    EXPECT_EQ(twin->get_ScrollBars(&both), S_OK);
    // Stored as 1 but read back as WordTrue, so the original number is not kept.
    EXPECT_EQ(both, WordTrue);
    EXPECT_EQ(oleGet(twin.get(), QStringLiteral("ScrollBars")).vt(), varBoolean);
}

TEST(ContainsAutoStandardModes, ActivateModeByNameIgnoresCaseWhileFindingByIdentDoesNot)
{
    RegisterCompositionsClasses();
    TContainer view;
    // Declared after the view, so it is released before the view is destroyed.
    ComPtr<ICustomContainer> twin = GetContainerAutomationObject(&view);
    // The same lower-case name finds nothing here, yet activates the mode through the twin on the
    // next line.
    EXPECT_EQ(view.FindModeHandler(QStringLiteral("containermodezoomin")), nullptr);
    ASSERT_EQ(twin->ActivateModeByName(QStringLiteral("containermodezoomin"), -1, -1), S_OK);
    EXPECT_EQ(view.Mode(), cmZoomIn);

    ComPtr<IContainerModeHandler> current;
    ASSERT_EQ(twin->get_CurrentMode(current.put()), S_OK);
    QString ident;
    EXPECT_EQ(current->Ident(&ident), S_OK);
    // The mode answers its ident in its own spelling and not in that of the request.
    EXPECT_EQ(ident, QStringLiteral("ContainerModeZoomIn"));
    WordBool isCurrent = WordFalse;
    EXPECT_EQ(current->IsCurrent(&isCurrent), S_OK);
    EXPECT_EQ(isCurrent, WordTrue);
}

// Modes added by clients share one ident, so a search by it returns the one added first. A later
// one can be reached only through the interface that AddMode returned.
TEST_F(ContainsAutoTest, ClientModesAnswerTheOneIdentAndTheFirstIsFound)
{
    ComPtr<ICustomContainer> twin = GetContainerAutomationObject(View.get());
    auto first = makeComObject<TRecordingModeEvents>();
    auto second = makeComObject<TRecordingModeEvents>();
    ComPtr<IContainerModeHandler> firstMode;
    ComPtr<IContainerModeHandler> secondMode;
    ASSERT_EQ(twin->AddMode(first.get(), firstMode.put()), S_OK);
    ASSERT_EQ(twin->AddMode(second.get(), secondMode.put()), S_OK);
    QString ident;
    EXPECT_EQ(secondMode->Ident(&ident), S_OK);
    EXPECT_EQ(ident, QStringLiteral("ContainerModeCOM"));
    EXPECT_EQ(View->FindModeHandler(QStringLiteral("ContainerModeCOM")), ModeHandlerOfInterface(firstMode.get()));
    // Registered, not made current.
    EXPECT_EQ(View->CurrentModeHandler(), nullptr);

    ComPtr<IContainerModeEvents> events;
    ASSERT_EQ(firstMode->Events(events.put()), S_OK);
    // The client gets back the very object it passed in, not a wrapper around it.
    EXPECT_EQ(events.get(), static_cast<IContainerModeEvents*>(first.get()));

    ComPtr<IContainerModeHandler> none;
    // A null client is no error, but no mode comes out of it.
    ASSERT_EQ(twin->AddMode(nullptr, none.put()), S_OK);
    EXPECT_EQ(none, nullptr);
}

TEST_F(ContainsAutoTest, ClientModeHearsClicksAndDecidesItsInfo)
{
    ComPtr<ICustomContainer> twin = GetContainerAutomationObject(View.get());
    auto events = makeComObject<TRecordingModeEvents>();
    events->Caption = QStringLiteral("Отметки");
    // Set before the mode is activated, so that it already holds when the click below arrives.
    events->HandleClicks = true;
    ComPtr<IContainerModeHandler> mode;
    ASSERT_EQ(twin->AddMode(events.get(), mode.put()), S_OK);
    ASSERT_EQ(twin->ActivateMode(mode.get()), S_OK);
    EXPECT_TRUE(IsModeCurrent(ModeHandlerOfInterface(mode.get())));

    // Sent to the viewport, so the client is told the coordinates as clicked, (20, 30).
    QTest::mouseClick(View->viewport(), Qt::LeftButton, {}, QPoint(20, 30));
    EXPECT_TRUE(events->Calls.contains(QStringLiteral("MouseDown 0 20 30"))) << events->Calls.join(u',').toStdString();
    EXPECT_TRUE(events->Calls.contains(QStringLiteral("MouseUp 0 20 30")));

    // The caption is the client's; Enabled keeps the default it was given.
    QString caption, name, hint;
    std::int32_t image = 0, shortCut = 0, group = 0, position = 0;
    WordBool enabled = WordFalse;
    ASSERT_EQ(mode->GetModeInfo(&caption, &name, &hint, &image, &enabled, &shortCut, &group, &position), S_OK);
    EXPECT_EQ(caption, QStringLiteral("Отметки"));
    EXPECT_EQ(enabled, WordTrue);
    EXPECT_EQ(image, 361);

    // Cursors and keys come back as their low 16 bits.
    TContainerModeHandler* handler = ModeHandlerOfInterface(mode.get());
    EXPECT_EQ(handler->GetCursor({}, 1, 1), 5);
    // 0x20041 has a bit above the low 16; cutting it off leaves 0x41, which the handler writes
    // back through the key reference.
    events->KeyAnswer = 0x20041;
    int key = Qt::Key_A;
    handler->KeyDown(key, {});
    EXPECT_EQ(key, 0x41);
}

TEST_F(ContainsAutoTest, ModeTwinOfAGoneHandlerAnswersDefaults)
{
    ComPtr<ICustomContainer> twin = GetContainerAutomationObject(View.get());
    auto events = makeComObject<TRecordingModeEvents>();
    ComPtr<IContainerModeHandler> mode;
    ASSERT_EQ(twin->AddMode(events.get(), mode.put()), S_OK);
    // Counted while the mode still holds its client, so that the drop after the view is gone can
    // be seen.
    const std::uint32_t held = events->refCount();
    View.reset();
    // Freeing the mode released the client.
    EXPECT_LT(events->refCount(), held);

    std::int32_t group = 0;
    EXPECT_EQ(mode->get_Group(&group), S_OK);
    EXPECT_EQ(group, -1);
    EXPECT_EQ(mode->get_Item(&group), S_OK);
    EXPECT_EQ(group, -1);
    ComPtr<IContainerModeEvents> client;
    EXPECT_EQ(mode->Events(client.put()), S_OK);
    EXPECT_EQ(client, nullptr);
    // Starts with text to show that it is cleared, whereas image and orderGroup below keep the 9
    // and 3 they came with.
    QString caption = QStringLiteral("старое");
    QString name, hint;
    std::int32_t image = 9, shortCut = 0, orderGroup = 3, position = 0;
    WordBool enabled = WordTrue;
    EXPECT_EQ(mode->GetModeInfo(&caption, &name, &hint, &image, &enabled, &shortCut, &orderGroup, &position), S_OK);
    EXPECT_EQ(caption, QString());
    EXPECT_EQ(image, 9);
    EXPECT_EQ(orderGroup, 3);
}

// DrawItem receives a device number, paints through a canvas made for that call and must let go of
// it before it returns.
TEST_F(ContainsAutoTest, ModeTwinDrawsItemsThroughATemporaryCanvas)
{
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::white);
    // The twin takes a number for the device, so the image is registered first and has to stay
    // alive until it is unregistered.
    const std::int32_t device = RegisterSurfaceDevice(&image);
    ComPtr<ICustomContainer> twin = GetContainerAutomationObject(View.get());
    auto events = makeComObject<TRecordingModeEvents>();
    ComPtr<IContainerModeHandler> mode;
    ASSERT_EQ(twin->AddMode(events.get(), mode.put()), S_OK);
    EXPECT_EQ(mode->DrawItem(0, 1, device, 0, 0, 8, 8), S_OK);
    EXPECT_TRUE(events->Calls.contains(QStringLiteral("DrawItem")));
    // The canvas is gone: the image takes another painter.
    QPainter after(&image);
    EXPECT_TRUE(after.isActive());
    // Ended by hand, so that nothing is painting on the image when its number is given up.
    after.end();
    UnregisterSurfaceDevice(device);
}

// Goes through names as a script does and compares each answer with the view itself, so that a
// name bound to the wrong member would show.
TEST_F(ContainsAutoTest, DispatchServesTheViewByName)
{
    ComPtr<ICustomContainer> twin = GetContainerAutomationObject(View.get());
    olePut(twin.get(), QStringLiteral("GridSizeX"), 2.5);
    EXPECT_EQ(View->Grid().SizeX, 2.5);
    EXPECT_EQ(oleGet(twin.get(), QStringLiteral("EffectiveGridSizeX")).toDouble(), 2.5);
    EXPECT_EQ(oleGet(twin.get(), QStringLiteral("ClientWidth")).toInt(), View->ClientRect().Right);
    EXPECT_EQ(oleGet(twin.get(), QStringLiteral("ContainerObject")).toInt(), 0);
    // Pushing stores the current view, so the last scale in the history equals the present one.
    oleCall(twin.get(), QStringLiteral("PushViewHistory"));
    EXPECT_EQ(oleGet(twin.get(), QStringLiteral("LastHistoryScale")).toDouble(), View->ViewScale());
    // No mode is current, and the variant then yields a null interface, not an error.
    ComPtr<IDispatch> mode = oleGet(twin.get(), QStringLiteral("CurrentMode")).toDispatch();
    EXPECT_EQ(mode, nullptr);
}

} // namespace
