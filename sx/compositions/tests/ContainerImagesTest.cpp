/*
 * Renders a small line composition through a real view and checks the pictures that come out. A
 * fixture builds one view with a known size, colour and position. The tests then ask for bitmaps,
 * rasters and metafiles by format number, take a snapshot of the view, or hand the view to a
 * clipboard object that renders on request. Two PNG files are also written to the test output,
 * where they can be looked at.
 */
#include "sx/compositions/ContainerImages.h"

#include "sx/compositions/Rasters.h"
#include "sx/compositions/tests/ContainerFixture.h"
#include "tests/main/PictureCompare.h"

#include <QBuffer>
#include <QPicture>

#include <QScopeGuard>

#include <gtest/gtest.h>

#include <utility>

namespace {

// Flat units are metres to the view: a 100-unit rectangle at this resolution is 200 pixels wide.
constexpr double Dpi200 = 200 * 25.4 / (100 * 1000.0);

class ContainerImages : public testing::Test
{
protected:
    void SetUp() override
    {
        // The refresher is torn down before and after each test, so no state of it passes from one
        // view to the next. The manual clock goes in before the view is made.
        TRefresher::Destroy();
        Clock.Install();
        view = std::make_unique<TContainer>();
        view->SetScrollBars(CmplxEdt::ssNone);
        view->SetBorderStyle(CmplxEdt::bsNone);
        view->resize(160, 120);
        view->viewport()->resize(160, 120);
        view->ResizeContent();
        view->SetColor(0x00FFEEDD);
        view->SetComposition(&composition);
        view->SetView(TFlatPoint {-5, 45}, vaNone, 3);
        view->DrawContentNow();
    }
    void TearDown() override
    {
        // The view goes first, while the refresher and the clock still exist. The clock is a
        // member of the fixture, so the global pointer is cleared before the fixture dies.
        view.reset();
        TRefresher::Destroy();
        SetContainerClock(nullptr);
    }
    // TFlatRect lists left, top, right and bottom, so the default is 100 units wide and 50 high,
    // which Dpi200 turns into 200 by 100 pixels. The view's own size of 160 by 120 and its scale
    // of 3 play no part in that.
    std::unique_ptr<TGraphic> image(
        std::uint8_t format, bool transparent = false, const TFlatRect& rect = TFlatRect {0, 50, 100, 0})
    {
        return CreateCompositionImage(
            *view, transparent, 1, rect, Dpi200, true, false, format, 100, false, 1, QStringLiteral("Test"));
    }

    TManualClock Clock;
    // Declared before the view, which is given its address, so it outlives the view.
    TLineComposition composition {LatticeSegments(16)};
    std::unique_ptr<TContainer> view;
};

TEST_F(ContainerImages, BitmapsHaveTheSizeOfTheRectangleAtTheResolution)
{
    const std::unique_ptr<TGraphic> graphic = image(2);
    auto* bitmap = dynamic_cast<TBitmap*>(graphic.get());
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->Image().size(), QSize(200, 100));
    EXPECT_EQ(bitmap->Image().format(), QImage::Format_RGB32);
    // The view's colour, 0x00BBGGRR, behind the drawing.
    EXPECT_EQ(bitmap->Image().pixel(199, 0), qRgb(0xDD, 0xEE, 0xFF));
    bitmap->Image().save(outputPath(QStringLiteral("CompositionImage.png")));
}

struct FormatCase
{
    const char* name;
    std::uint8_t format;
    QImage::Format qtFormat;
    // Entries expected in the palette; 0 for formats that store colours directly.
    int colours;
    int pixelType; // of the raster; -1 for a bitmap
};

class ImageFormats : public ContainerImages, public testing::WithParamInterface<FormatCase>
{
};

TEST_P(ImageFormats, FollowTheTable)
{
    const FormatCase& row = GetParam();
    QList<QRgb> palette;
    EXPECT_EQ(CompositionImageFormat(row.format, &palette), row.qtFormat);
    EXPECT_EQ(palette.size(), row.colours);
    const std::unique_ptr<TGraphic> graphic = image(row.format);
    // A format gives either a bitmap or a raster. Bitmaps are checked by their QImage format,
    // rasters by their own pixel type, so the two branches cast to different classes.
    if (row.pixelType < 0) {
        auto* bitmap = dynamic_cast<TBitmap*>(graphic.get());
        ASSERT_NE(bitmap, nullptr);
        EXPECT_EQ(bitmap->Image().format(), row.qtFormat);
        return;
    }
    auto* raster = dynamic_cast<TRaster*>(graphic.get());
    ASSERT_NE(raster, nullptr);
    EXPECT_EQ(raster->PixelType, row.pixelType);
    EXPECT_EQ(raster->Width(), 200);
}

INSTANTIATE_TEST_SUITE_P(ContainerImages, ImageFormats,
    testing::Values(FormatCase {"Bitmap24", 3, QImage::Format_RGB888, 0, -1},
        FormatCase {"Bitmap16", 4, QImage::Format_RGB16, 0, -1},
        FormatCase {"Bitmap15", 5, QImage::Format_RGB555, 0, -1},
        FormatCase {"Bitmap8", 6, QImage::Format_Indexed8, 256, -1},
        FormatCase {"Bitmap1", 10, QImage::Format_Mono, 2, -1},
        FormatCase {"Raster32", 11, QImage::Format_RGB32, 0, 10},
        FormatCase {"RasterGrey8", 14, QImage::Format_Indexed8, 256, 5},
        FormatCase {"RasterGrey4", 46, QImage::Format_Indexed8, 16, 4},
        FormatCase {"Raster15", 42, QImage::Format_RGB555, 0, 7},
        FormatCase {"Raster1", 47, QImage::Format_Mono, 2, 3}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(ContainerImages, SixteenGreysStepBySeventeen)
{
    QList<QRgb> palette;
    CompositionImageFormat(9, &palette);
    ASSERT_EQ(palette.size(), 16);
    for (int i = 0; i < 16; ++i) {
        // Step 17 spreads 16 levels over the full byte: 0 gives black and 15 gives 15 * 17 = 255,
        // white.
        EXPECT_EQ(palette[i], qRgb(17 * i, 17 * i, 17 * i));
    }
}

TEST_F(ContainerImages, Format48IsRefused)
{
    try {
        image(48);
        // FAIL records the failure and returns from the test, so the catch below sees just what
        // image() throws.
        FAIL();
    } catch (const ECompositionImageError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Неверный формат для формирования изображения композиции"));
    }
}

TEST_F(ContainerImages, AZeroWideRectangleGivesOnePixel)
{
    // Left and right are both 10, so the width is 0 and is raised to one pixel. The height is
    // untouched: 50 units still give 100 pixels.
    const std::unique_ptr<TGraphic> graphic = image(2, false, TFlatRect {10, 50, 10, 0});
    EXPECT_EQ(static_cast<TBitmap&>(*graphic).Image().size(), QSize(1, 100));
}

TEST_F(ContainerImages, TooManyPixelsTogetherAreRefused)
{
    // 100,000 x 50,000 pixels: each side is allowed, the whole is not.
    try {
        // The third argument scales both sides: 200 * 500 by 100 * 500. The product is
        // 5,000,000,000, more than a 32-bit integer holds.
        CreateCompositionImage(
            *view, false, 500, TFlatRect {0, 50, 100, 0}, Dpi200, true, false, 2, 100, false, 1, QString());
        FAIL();
    } catch (const ECompositionImageError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Изображение композиции слишком велико"));
    }
}

TEST_F(ContainerImages, TransparentImagesLeaveTheBackground)
{
    const std::unique_ptr<TGraphic> graphic = image(2, true);
    // The same corner pixel shows the view's colour in an opaque image; here its alpha is 0.
    EXPECT_EQ(qAlpha(static_cast<TBitmap&>(*graphic).Image().pixel(199, 0)), 0);
}

TEST_F(ContainerImages, MetafilesRecordTheDrawingWithTheirTitleAndCreator)
{
    // The creator text is global. The guard puts the old one back even when an ASSERT leaves the
    // test early.
    const QString creator = std::exchange(MetafileCreatorText(), QStringLiteral("Geldarro"));
    const auto restore = qScopeGuard([&] { MetafileCreatorText() = creator; });
    const struct
    {
        std::uint8_t format;
        bool enhanced;
    } cases[] = {{0, true}, {1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.format));
        const std::unique_ptr<TGraphic> graphic = image(c.format);
        auto* metafile = dynamic_cast<TMetafile*>(graphic.get());
        ASSERT_NE(metafile, nullptr);
        EXPECT_FALSE(metafile->Empty());
        EXPECT_EQ(metafile->Enhanced, c.enhanced);
        EXPECT_EQ(metafile->Description, QStringLiteral("Test"));
        EXPECT_EQ(metafile->Creator, QStringLiteral("Geldarro"));
    }
}

TEST_F(ContainerImages, SnapshotIsTheContentAsDrawn)
{
    const QImage snapshot = GetSnapshotBitmap(*view, 0);
    EXPECT_EQ(snapshot.size(), QSize(160, 120));
    EXPECT_EQ(snapshot.pixel(10, 10), view->ContentImage().pixel(10, 10));
    snapshot.save(outputPath(QStringLiteral("ViewSnapshot.png")));
}

TEST_F(ContainerImages, ClipboardDataIsRenderedOnlyWhenAskedFor)
{
    TContainerClipboardData data(view.get());
    // Asking which formats are on offer must not render: the count stays 0 until data is fetched.
    EXPECT_TRUE(data.hasImage());
    EXPECT_TRUE(data.hasFormat(QStringLiteral("image/svg+xml")));
    EXPECT_EQ(data.RenderCount(), 0);
    const QImage pasted = qvariant_cast<QImage>(data.imageData());
    EXPECT_EQ(data.RenderCount(), 1);
    EXPECT_EQ(pasted.size(), QSize(160, 120));
    const QByteArray png = data.data(QStringLiteral("image/png"));
    EXPECT_TRUE(png.startsWith("\x89PNG"));
    const QByteArray svg = data.data(QStringLiteral("image/svg+xml"));
    EXPECT_TRUE(svg.contains("<svg"));
    // The drawing keeps the snapshot's title.
    EXPECT_TRUE(svg.contains("<title>Screenshot</title>")) << svg.left(600).toStdString();
    // Each of the three fetches rendered anew: the image, the PNG and the SVG. Nothing is cached
    // between them.
    EXPECT_EQ(data.RenderCount(), 3);
}

TEST_F(ContainerImages, ClipboardDataOfAClosedViewIsEmpty)
{
    TContainerClipboardData data(view.get());
    // The clipboard object outlives the view it was made from, so it has to notice that the view
    // is gone and answer with no data.
    view.reset();
    EXPECT_TRUE(data.data(QStringLiteral("image/png")).isEmpty());
}

} // namespace
