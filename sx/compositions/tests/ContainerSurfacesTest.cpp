/*
 * Checks the surfaces through which code and scripts draw on a container view: a device kind and a
 * model kind for each of the window, the overlay and the content image. A request to the view
 * attaches the surface to its target, drawing goes through it, and ReleaseSurfaces detaches it
 * before the tests look at the content's pixels. The view remembers for each kind whether it draws
 * in GDI+ mode, so a change outlasts the attachment. The later tests do the same through the COM
 * twins of the surfaces, by interface and by name, and after the view is gone.
 */
#include "sx/compositions/ContainerSurfaces.h"
#include "sx/compositions/ContainerScripts.h"
#include "sx/compositions/ContainsAuto.h"
#include "sx/compositions/Refreshers.h"
#include "sx/compositions/tests/ContainerFixture.h"
#include "sx/controls/ColUtils.h"
#include "tests/main/PictureCompare.h"

#include <QWidget>

#include "tests/main/ExceptionMessages.h"

#include <gtest/gtest.h>

#include <memory>
#include <typeinfo>

namespace {

// The lowest byte is red and the third one blue, the reverse of the usual RGB notation: 0x0000FF
// is compared with Qt::red below.
constexpr TSurfaceColor Red = 0x0000FF;
constexpr TSurfaceColor Blue = 0xFF0000;

class ContainerSurfaceTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Called before the view is made and again once it is gone, so a test does not start with
        // a refresher left by the one before.
        TRefresher::Destroy();
        View = std::make_unique<TContainer>();
        View->SetScrollBars(CmplxEdt::ssNone);
        View->SetBorderStyle(CmplxEdt::bsNone);
        View->SetColor(clWhite);
        View->resize(120, 100);
        // Qt holds back the resize event of a widget that is not shown, so the viewport gets its
        // size by hand and ResizeContent is called directly.
        View->viewport()->resize(120, 100);
        View->ResizeContent();
        View->GetContentBitmap().fill(Qt::white);
        // Flat (0, 100) at the top-left pixel, two pixels a unit.
        View->SetView(TFlatPoint {0, 100}, vaNone, 2);
    }
    void TearDown() override
    {
        View.reset();
        TRefresher::Destroy();
    }

    // Some tests reset it themselves to see what becomes of surfaces and twins without their view;
    // the reset in TearDown then does nothing.
    std::unique_ptr<TCustomContainer> View;
};

struct KindCase
{
    const char* name;
    TContainerSurfaceKind kind;
    // The object that typeid refers to lives as long as the program, so a row can keep a reference
    // to it.
    const std::type_info& type;
    TModelSurface::TMode mode;
    TContainerSurfaceTarget target;
};

class SurfaceKinds : public ContainerSurfaceTest, public testing::WithParamInterface<KindCase>
{
};

} // namespace

TEST_P(SurfaceKinds, EachKindIsItsClassOnItsTargetInItsFirstMode)
{
    const KindCase& row = GetParam();
    TContainerSurface* surface = View->GetSurface(row.kind);
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(typeid(*surface), row.type);
    EXPECT_EQ(surface->Mode(), row.mode);
    EXPECT_EQ(surface->GetUseGdiPlus(), row.mode == TModelSurface::smGdiPlus);
    // The casts give the branches one common type, since a widget and an image share only the base
    // QPaintDevice.
    QPaintDevice* target = row.target == cstScreen ? static_cast<QPaintDevice*>(View->viewport())
        : row.target == cstMemory                  ? static_cast<QPaintDevice*>(&View->GetOverlayBitmap())
                                                   : static_cast<QPaintDevice*>(&View->GetContentBitmap());
    EXPECT_EQ(surface->Device(), target);
    // One surface of a kind for the view's life.
    EXPECT_EQ(View->GetSurface(row.kind), surface);
}

// The two memory kinds start in GDI mode, the screen and content kinds in GDI+ mode.
INSTANTIATE_TEST_SUITE_P(ContainerSurfaces, SurfaceKinds,
    testing::Values(KindCase {"ScreenDevice", cskScreenDevice, typeid(TContainerScreenDeviceSurface),
                        TModelSurface::smGdiPlus, cstScreen},
        KindCase {
            "MemoryDevice", cskMemoryDevice, typeid(TContainerMemoryDeviceSurface), TModelSurface::smGdi, cstMemory},
        KindCase {"ContentDevice", cskContentDevice, typeid(TContainerContentDeviceSurface), TModelSurface::smGdiPlus,
            cstContent},
        KindCase {
            "ScreenModel", cskScreenModel, typeid(TContainerScreenModelSurface), TModelSurface::smGdiPlus, cstScreen},
        KindCase {"MemoryModel", cskMemoryModel, typeid(TContainerMemoryModelSurface), TModelSurface::smGdi, cstMemory},
        KindCase {"ContentModel", cskContentModel, typeid(TContainerContentModelSurface), TModelSurface::smGdiPlus,
            cstContent}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(ContainerSurfaceTest, ASecondRequestKeepsTheAttachmentAndItsPen)
{
    TContainerSurface* surface = View->GetContentDeviceSurface();
    surface->SetPen(Red, 0, 0, 1);
    surface->SetBrush(Red, 0);
    // Attaching again would start a new painter with the default black pen.
    View->GetContentDeviceSurface()->Rectangle(ModelRect(10, 10, 20, 20), true);
    // Ends the painting on the image before its pixels are read. (15, 15) lies inside the square
    // from 10 to 20, so red there comes from the brush set before the second request.
    View->ReleaseSurfaces(cstContent);
    EXPECT_EQ(surface->Mode(), TModelSurface::smDetached);
    EXPECT_EQ(View->ContentImage().pixelColor(15, 15), QColor(Qt::red));
}

TEST_F(ContainerSurfaceTest, ReplacedContentIsTheTargetOfTheNextRequest)
{
    TContainerSurface* surface = View->GetContentDeviceSurface();
    surface->SetBrush(Blue, 0);
    View->resize(200, 150);
    View->viewport()->resize(200, 150);
    View->ResizeContent();
    // The image is larger than the viewport, 256 by 192 for 200 by 150, so its size must not be
    // taken from the view's.
    ASSERT_EQ(View->ContentImage().size(), QSize(256, 192));
    // The resize let the surface go; the request attaches it to the new image.
    EXPECT_EQ(surface->Mode(), TModelSurface::smDetached);
    TContainerSurface* again = View->GetContentDeviceSurface();
    EXPECT_EQ(again->Mode(), TModelSurface::smGdiPlus);
    // A new attachment starts with default drawing tools, so pen and brush are set again. The
    // rectangle lies beyond the former 120 by 100 viewport, where only the enlarged image is sure
    // to have pixels.
    again->SetPen(Blue, 5, 0, 1);
    again->SetBrush(Blue, 0);
    again->Rectangle(ModelRect(150, 130, 170, 150), true);
    View->ReleaseSurfaces(cstAll);
    EXPECT_EQ(View->ContentImage().pixelColor(160, 140), QColor(Qt::blue));
}

TEST_F(ContainerSurfaceTest, ChangingTheModeOfASurfaceChangesItForLaterRequests)
{
    TContainerSurface* surface = View->GetContentModelSurface();
    ASSERT_TRUE(surface->GetUseGdiPlus());
    // Switches the attached surface at once and also changes the view's setting for this kind,
    // which the next lines read separately.
    surface->ActivateSurface(false);
    EXPECT_EQ(surface->Mode(), TModelSurface::smGdi);
    EXPECT_FALSE(View->SurfaceUsesGdiPlus(cskContentModel));
    // Without the release the next request would find the surface still attached and say nothing
    // about the stored setting.
    View->ReleaseSurfaces(cstContent);
    EXPECT_EQ(View->GetContentModelSurface()->Mode(), TModelSurface::smGdi);
    // The other kind on the same image keeps its own setting.
    EXPECT_EQ(View->GetContentDeviceSurface()->Mode(), TModelSurface::smGdiPlus);
}

TEST_F(ContainerSurfaceTest, ModelSurfacePlacesFlatPointsAndDeviceSurfaceTakesPixels)
{
    // x is (10 - 0) * 2 = 20 and y is (100 - 90) * 2 = 20, because flat y grows upwards and pixel
    // y downwards. The device surface below returns the same point unchanged.
    const TPoint model = View->GetContentModelSurface()->ModelToDevice(TModelPoint {10, 90});
    EXPECT_EQ(model.X, 20);
    EXPECT_EQ(model.Y, 20);
    const TPoint device = View->GetContentDeviceSurface()->ModelToDevice(TModelPoint {10, 90});
    EXPECT_EQ(device.X, 10);
    EXPECT_EQ(device.Y, 90);

    TContainerSurface* surface = View->GetContentModelSurface();
    surface->SetPen(Red, 5, 0, 1);
    surface->SetBrush(Red, 0);
    // Covers pixels 20 to 40 both ways: (30, 30) is inside, (15, 15) and (45, 45) are outside on
    // opposite corners.
    surface->Rectangle(ModelRect(10, 90, 20, 80), true);
    View->ReleaseSurfaces(cstContent);
    const QImage& content = View->ContentImage();
    EXPECT_EQ(content.pixelColor(30, 30), QColor(Qt::red));
    EXPECT_EQ(content.pixelColor(15, 15), QColor(Qt::white));
    EXPECT_EQ(content.pixelColor(45, 45), QColor(Qt::white));
}

TEST_F(ContainerSurfaceTest, WithoutAViewASurfaceRefusesWork)
{
    TContainerContentModelSurface surface(nullptr);
    EXPECT_EQ(messageOf([&] { surface.ActivateSurface(true); }), QStringLiteral("Контейнер не доступен"));
    EXPECT_EQ(messageOf([&] { surface.GetUseGdiPlus(); }), QStringLiteral("Контейнер не доступен"));
    EXPECT_EQ(messageOf([&] { surface.ModelToDevice(TModelPoint {1, 1}); }), QStringLiteral("Контейнер не доступен"));
}

TEST_F(ContainerSurfaceTest, SurfacesOutliveNoViewAndLetTheRendererDraw)
{
    // A local, while the view belongs to the fixture and would outlive it, so the view has to let
    // go of the composition before the test ends.
    TLineComposition composition(LatticeSegments(4));
    View->SetComposition(&composition);
    View->ZoomToFullExtent(vaNone);
    // Left attached on purpose: a paint device takes one active painter at a time, so the renderer
    // can draw the content only if the view deals with this surface first.
    TContainerSurface* surface = View->GetContentDeviceSurface();
    surface->SetBrush(Red, 0);
    surface->Rectangle(ModelRect(0, 0, 4, 4), true);
    // The renderer paints the content while a script's surface is attached.
    View->InvalidateContent(true, false);
    View->DrawContentNow();
    EXPECT_TRUE(View->ContentComplete());
    EXPECT_GT(composition.Drawn, 0);
    View->SetComposition(nullptr);
    View.reset();
}

// The window, the overlay and the content each get a mark through their own
// surface; the window's and the overlay's last only for the paint.
TEST_F(ContainerSurfaceTest, EachTargetShowsWhatItsSurfaceDrew)
{
    View->show();
    TContainerSurface* content = View->GetContentModelSurface();
    content->SetPen(0x808080, 5, 0, 1);
    content->SetBrush(0x808080, 0);
    // Becomes pixels 10 to 110 across and 10 to 90 down, so (115, 95) stays white.
    content->Rectangle(ModelRect(5, 95, 55, 55), true);
    View->ReleaseSurfaces(cstContent);
    View->OnBeforePaint = [](TCustomContainer* view) {
        TContainerSurface* memory = view->GetMemoryDeviceSurface();
        memory->SetPen(Blue, 0, 0, 3);
        memory->SetBrush(Blue, 1);
        // Given in pixels: (60, 20), checked below, lies on the top edge.
        memory->Rectangle(ModelRect(20, 20, 70, 60), false);
    };
    View->OnAfterPaint = [](TCustomContainer* view) {
        TContainerSurface* screen = view->GetScreenModelSurface();
        screen->SetPen(Red, 0, 2, 4);
        // Runs from pixel (10, 90) to (110, 10), so its middle is (60, 50). At x = 90 it is at y =
        // 26, far from the grey pixel checked at (90, 80).
        screen->Line(5, 55, 55, 95);
    };
    // Grabbing makes the viewport paint itself, which is when both callbacks run.
    const QImage shown = View->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    shown.save(outputPath(QStringLiteral("ContainerSurfaces.png")));
    EXPECT_EQ(shown.pixelColor(60, 20), QColor(Qt::blue));
    EXPECT_EQ(shown.pixelColor(115, 95), QColor(Qt::white));
    EXPECT_EQ(shown.pixelColor(60, 50), QColor(Qt::red));
    EXPECT_EQ(shown.pixelColor(90, 80), QColor(128, 128, 128));
    // Neither paint-time drawing reached the content.
    EXPECT_EQ(View->ContentImage().pixelColor(60, 20), QColor(128, 128, 128));
    EXPECT_EQ(View->ContentImage().pixelColor(60, 50), QColor(128, 128, 128));
    expectMatchesReference(shown, QStringLiteral("ContainerSurfaces.png"), 8, 4);
    View->OnBeforePaint = nullptr;
    View->OnAfterPaint = nullptr;
}

namespace {

struct TwinCase
{
    const char* name;
    TContainerSurfaceKind kind;
    bool firstGdiPlus;
};

class SurfaceTwins : public ContainerSurfaceTest, public testing::WithParamInterface<TwinCase>
{
protected:
    void SetUp() override
    {
        // This override replaces the fixture's SetUp, so without the call View would be null.
        ContainerSurfaceTest::SetUp();
        RegisterCompositionsClasses();
    }
};

// QueryInterface hands over a reference that the returned pointer then owns. When the interface is
// refused the pointer is empty, so callers may test that or pass result to see the code.
template<class I> ComPtr<I> queried(IUnknown* object, HRESULT* result = nullptr)
{
    ComPtr<I> found;
    const HRESULT hr = object->QueryInterface(I::iid(), reinterpret_cast<void**>(found.put()));
    if (result) {
        *result = hr;
    }
    return found;
}

} // namespace

TEST_P(SurfaceTwins, AnswerTheViewSurfaceInterfaceWithTheKindsMode)
{
    const TwinCase& row = GetParam();
    TContainerSurface* surface = View->GetSurface(row.kind);
    ComPtr<IDispatch> twin = surface->GetAutomationObject();
    ASSERT_NE(twin, nullptr);
    EXPECT_EQ(surface->GetAutomationObject(), twin);
    // Starts as a failure, so S_OK below has to come from the query.
    HRESULT hr = E_FAIL;
    ComPtr<IContainerSurface> own = queried<IContainerSurface>(twin.get(), &hr);
    ASSERT_EQ(hr, S_OK);
    queried<ICustomSurface>(twin.get(), &hr);
    EXPECT_EQ(hr, S_OK);
    void* object = nullptr;
    EXPECT_EQ(own->get_SurfaceObject(&object), S_OK);
    EXPECT_EQ(object, surface);
    // By name the property reads as 0, so the address comes only through the interface.
    EXPECT_EQ(oleGet(twin.get(), QStringLiteral("SurfaceObject")).toInt(), 0);

    // 7 is neither of the two flag values, so the getter must have written the result.
    WordBool gdiPlus = 7;
    EXPECT_EQ(own->get_GdiPlus(&gdiPlus), S_OK);
    EXPECT_EQ(gdiPlus, toWordBool(row.firstGdiPlus));
    // Writing the other mode attaches the surface again and is the view's setting from now on.
    EXPECT_EQ(own->put_GdiPlus(toWordBool(!row.firstGdiPlus)), S_OK);
    EXPECT_EQ(surface->Mode(), row.firstGdiPlus ? TModelSurface::smGdi : TModelSurface::smGdiPlus);
    EXPECT_EQ(View->SurfaceUsesGdiPlus(row.kind), !row.firstGdiPlus);
    View->ReleaseSurfaces(cstAll);
    EXPECT_EQ(View->GetSurface(row.kind)->Mode(), row.firstGdiPlus ? TModelSurface::smGdi : TModelSurface::smGdiPlus);
    // Through dispatch by name, as a script writes it; any non-zero value is true.
    EXPECT_EQ(oleGet(twin.get(), QStringLiteral("GdiPlus")).toBool(), !row.firstGdiPlus);
    olePut(twin.get(), QStringLiteral("GdiPlus"), OleVariant(row.firstGdiPlus));
    EXPECT_EQ(View->SurfaceUsesGdiPlus(row.kind), row.firstGdiPlus);
    // In the memory rows the setting is false at this point, so there the 1 has to turn it on.
    EXPECT_EQ(own->put_GdiPlus(WordBool(1)), S_OK);
    EXPECT_TRUE(View->SurfaceUsesGdiPlus(row.kind));
}

INSTANTIATE_TEST_SUITE_P(ContainerSurfaces, SurfaceTwins,
    testing::Values(TwinCase {"ScreenDevice", cskScreenDevice, true}, TwinCase {"MemoryDevice", cskMemoryDevice, false},
        TwinCase {"ContentDevice", cskContentDevice, true}, TwinCase {"ScreenModel", cskScreenModel, true},
        TwinCase {"MemoryModel", cskMemoryModel, false}, TwinCase {"ContentModel", cskContentModel, true}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(ContainerSurfaceTest, TheViewTwinHandsOutTheViewSurfaceTwin)
{
    RegisterCompositionsClasses();
    ComPtr<ICustomContainer> view = GetContainerAutomationObject(View.get());
    ComPtr<IDispatch> surface;
    ASSERT_EQ(view->get_ContentModelSurface(surface.put()), S_OK);
    HRESULT hr = E_FAIL;
    ComPtr<IContainerSurface> own = queried<IContainerSurface>(surface.get(), &hr);
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(surface, View->GetContentModelSurface()->GetAutomationObject());
    // Drawing members in the view's coordinates: flat (10, 90) is pixel (20, 20).
    std::int32_t x = 0;
    std::int32_t y = 0;
    EXPECT_EQ(own->ModelToDevice(10, 90, &x, &y), S_OK);
    EXPECT_EQ(x, 20);
    EXPECT_EQ(y, 20);
    EXPECT_EQ(own->SetPen(std::int32_t(Red), 1, 5), S_OK);
    EXPECT_EQ(own->SetBrush(std::int32_t(Red), 0), S_OK);
    // Flat 10 to 20 by 80 to 90 covers pixels 20 to 40 both ways. The call by name below fills
    // pixels 80 to 100 across, so (60, 30) between them stays white.
    EXPECT_EQ(own->FillRectangle(10, 80, 20, 90), S_OK);
    oleCall(surface.get(), QStringLiteral("SetBrush"), {OleVariant(std::int32_t(Blue)), OleVariant(std::int32_t(0))});
    oleCall(surface.get(), QStringLiteral("FillRectangle"),
        {OleVariant(40.0), OleVariant(80.0), OleVariant(50.0), OleVariant(90.0)});
    View->ReleaseSurfaces(cstContent);
    EXPECT_EQ(View->ContentImage().pixelColor(30, 30), QColor(Qt::red));
    EXPECT_EQ(View->ContentImage().pixelColor(90, 30), QColor(Qt::blue));
    EXPECT_EQ(View->ContentImage().pixelColor(60, 30), QColor(Qt::white));
}

TEST_F(ContainerSurfaceTest, ASurfaceTwinOutlivingItsViewFailsItsMembers)
{
    RegisterCompositionsClasses();
    ComPtr<IDispatch> twin = View->GetContentModelSurface()->GetAutomationObject();
    ComPtr<IContainerSurface> own = queried<IContainerSurface>(twin.get());
    ASSERT_NE(own, nullptr);
    // Takes the surface with it, while twin and own still hold references to the COM object.
    View.reset();
    // Starts true to show that a failing getter still clears its output.
    WordBool gdiPlus = WordTrue;
    EXPECT_TRUE(FAILED(own->get_GdiPlus(&gdiPlus)));
    EXPECT_EQ(gdiPlus, WordFalse);
    EXPECT_TRUE(FAILED(own->Line(0, 0, 1, 1)));
    // Starts as a non-null address, so the null has to be written. Unlike the other members this
    // one succeeds without a view, and null is its answer that the surface is gone.
    void* object = &gdiPlus;
    EXPECT_EQ(own->get_SurfaceObject(&object), S_OK);
    EXPECT_EQ(object, nullptr);
}
