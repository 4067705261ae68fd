/*
 * Checks rasters from the outside: loading, saving, assigning, pasting and exporting pictures, and
 * the errors and progress reported on the way. Most tests fill a raster with a known pattern, send
 * it through a file, stream, image or clipboard, and compare the pixels that come back with the
 * pattern or the source. Tests on disk share a fixture with a temporary directory and a manager.
 * Bitmaps that need an exact stored layout are put together byte by byte, so that the loader is
 * checked against known bits.
 */
#include "sx/compositions/Rasters.h"

#include "platform/core/tests/LinkShapes.h"
#include "sx/base/FileUtils.h"
#include "sx/base/PrgrAbrt.h"
#include "sx/compositions/RasterCodecs.h"
#include "sx/compositions/tests/RasterFixture.h"

#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

struct FormatExtCase
{
    const char* name;
    const char* file;
    // RasterFormatFromExt never returns the 0 used here: it throws for an extension it does not
    // know.
    int format; // 0: refused
};

class FormatFromExt : public testing::TestWithParam<FormatExtCase>
{
};

TEST_P(FormatFromExt, ByTheExtensionInAnyCase)
{
    const FormatExtCase& row = GetParam();
    if (row.format == 0) {
        try {
            RasterFormatFromExt(QString::fromLatin1(row.file));
            FAIL();
        } catch (const ERasterError& error) {
            EXPECT_EQ(error.message(), QStringLiteral("Неподдерживаемое расширение файла"));
        }
        // A refused case has no format to compare, so it ends here.
        return;
    }
    EXPECT_EQ(RasterFormatFromExt(QString::fromLatin1(row.file)), row.format);
}

// A name without an extension counts as the raster's own format and is not refused, while an
// unknown extension such as pcx is.
INSTANTIATE_TEST_SUITE_P(Rasters, FormatFromExt,
    testing::Values(FormatExtCase {"Rst", "plan.RST", rfRST}, FormatExtCase {"None", "plan", rfRST},
        FormatExtCase {"Dib", "a.dib", rfBMP}, FormatExtCase {"Rle", "a.rle", rfBMP},
        FormatExtCase {"Jfif", "a.JFIF", rfJPEG}, FormatExtCase {"Jpe", "a.jpe", rfJPEG},
        FormatExtCase {"Tiff", "a.tiff", rfTIFF}, FormatExtCase {"Png", "a.png", rfPNG},
        FormatExtCase {"Gif", "a.gif", rfGIF}, FormatExtCase {"Pcx", "a.pcx", 0}),
    [](const auto& row) { return std::string(row.param.name); });

// The tests' own rasters are local variables, so they are gone before the fixture's manager and
// directory are destroyed.
class RasterFilesOnDisk : public testing::Test
{
protected:
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    // Removes itself with its contents when the fixture is destroyed, so tests may leave their
    // files behind.
    QTemporaryDir dir;
    TRasterManager manager;
};

// Saving turns the extension jpeg into jpg, so the file on disk can differ from the name passed
// in. Code that needs the file afterwards has to read FileName, as the export test does.
TEST_F(RasterFilesOnDisk, JpegNamesAreRecordedAsWritten)
{
    TRaster raster(manager);
    raster.CreateNew(64, 48, 9);
    FillLayer(*raster.Layers(0), RampPixel);
    raster.SaveToFile(path("x.jpeg"));
    EXPECT_TRUE(QFile::exists(path("x.jpg")));
    EXPECT_FALSE(QFile::exists(path("x.jpeg")));
    EXPECT_EQ(raster.FileName, path("x.jpg"));
}

TEST_F(RasterFilesOnDisk, SavingOverItsOwnSourceKeepsBothIntact)
{
    {
        // The inner scope ends this raster before the file is opened again, so the next one starts
        // from the file alone.
        TRaster first(manager);
        first.CreateNew(1500, 1200, 9);
        FillLayer(*first.Layers(0), RampPixel);
        first.SaveToFile(path("plan.rst"));
    }
    TRaster raster(manager);
    raster.LoadFromFile(path("plan.rst"));
    // The expected pixels come from a separate raster, because reading them from the loaded one
    // would decode its cells and miss the case under test.
    const std::vector<std::uint32_t> expected = [&] {
        TRaster check(manager);
        check.CreateNew(1500, 1200, 9);
        FillLayer(*check.Layers(0), RampPixel);
        return LayerPixels(*check.Layers(0));
    }();
    // No cell is decoded yet: every one is read from the file being replaced.
    raster.SaveToFile(path("plan.rst"));
    // The raster must stay readable after its source was replaced under it. The exact comparison
    // also requires that the cells are stored without loss under the default settings.
    EXPECT_EQ(LayerPixels(*raster.Layers(0)), expected);
    TRaster reread(manager);
    reread.LoadFromFile(path("plan.rst"));
    EXPECT_EQ(LayerPixels(*reread.Layers(0)), expected);
}

TEST_F(RasterFilesOnDisk, AFailedSaveLeavesTheOldFile)
{
    TRaster raster(manager);
    raster.CreateNew(10, 10, 9);
    raster.SaveToFile(path("old.rst"));
    // The reference is the file's bytes, not its pixels, so even a rewrite with the same picture
    // could show up as a difference.
    const QByteArray before = [&] {
        QFile file(path("old.rst"));
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }();
    TRaster empty(manager);
    // A raster without a picture has nothing to write and raises, and this must happen before the
    // existing file is touched.
    EXPECT_THROW(empty.SaveToFile(path("old.rst")), ERasterError);
    QFile file(path("old.rst"));
    file.open(QIODevice::ReadOnly);
    EXPECT_EQ(file.readAll(), before);
}

TEST_F(RasterFilesOnDisk, ABrokenFileRaisesAndLeavesTheRasterEmpty)
{
    QFile file(path("broken.png"));
    file.open(QIODevice::WriteOnly);
    // The signature is that of a PNG, so the file is recognised as one and fails later, in
    // decoding.
    file.write("\x89PNG\r\n\x1a\n but nothing more");
    // Closing flushes the bytes to disk before the raster opens the same file.
    file.close();
    TRaster raster(manager);
    // The raster holds a picture before the load, so the final check shows that a failed load also
    // drops the earlier contents.
    raster.CreateNew(5, 5, 9);
    try {
        raster.LoadFromFile(path("broken.png"));
        FAIL();
    } catch (const ERasterError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Неверный формат растра"));
    }
    EXPECT_TRUE(raster.Empty());
}

// Takes the directory and manager from the disk fixture and adds the parameter through
// WithParamInterface, since TestWithParam would bring in a second testing::Test base.
class RasterLinks : public RasterFilesOnDisk, public testing::WithParamInterface<LinkShape>
{
};

// A raster saved through a link writes the file the system opens under the
// name; the links stay links.
TEST_P(RasterLinks, SaveWritesTheFileTheSystemOpens)
{
    const LinkShape& shape = GetParam();
    const QString name = QStringLiteral("plan.rst");
    ASSERT_TRUE(LayOutLinkShape(dir.path(), shape, name, [&](const QString& file) {
        TRaster old(manager);
        // The old picture is 4x3 and the new one 30x20, so reading back the old file by mistake
        // cannot pass the pixel comparison.
        old.CreateNew(4, 3, 9);
        old.SaveToFile(file);
    }));
    const QString saveAs = LinkShapePath(dir.path(), shape.saveAs, name);
    // The listing has to be taken before the save, because the last check compares the directory
    // with it.
    const QStringList before = LinkShapeEntries(dir.path());
    TRaster raster(manager);
    raster.CreateNew(30, 20, 9);
    FillLayer(*raster.Layers(0), RampPixel);
    raster.SaveToFile(saveAs);
    TRaster reread(manager);
    reread.LoadFromFile(saveAs);
    EXPECT_EQ(LayerPixels(*reread.Layers(0)), LayerPixels(*raster.Layers(0)));
    EXPECT_TRUE(SavedThroughLinkShape(dir.path(), shape, name, before));
}

INSTANTIATE_TEST_SUITE_P(RasterFilesOnDisk, RasterLinks, testing::ValuesIn(LinkShapes()), LinkShapeName);

struct ExportCase
{
    const char* name;
    const char* file;
    // The largest difference allowed in any colour channel of any pixel; 0 demands an exact copy.
    int channelTolerance;
};

class Export : public RasterFilesOnDisk, public testing::WithParamInterface<ExportCase>
{
};

// Each file is read twice, by Qt directly and by a raster, so an error shared by the raster's own
// writer and reader would still show.
TEST_P(Export, WritesAPictureQtReadsBack)
{
    const ExportCase& row = GetParam();
    TRaster raster(manager);
    raster.CreateNew(70, 50, 9);
    FillLayer(*raster.Layers(0), RampPixel);
    raster.SaveToFile(path(row.file));
    // Uses the name the raster recorded, since saving may change the extension.
    QImage image(raster.FileName);
    ASSERT_FALSE(image.isNull());
    ASSERT_EQ(image.size(), QSize(70, 50));
    // Keeping the worst distance gives one failure with a useful number instead of one for each of
    // the 3500 pixels.
    int worst = 0;
    for (int y = 0; y < 50; ++y) {
        for (int x = 0; x < 70; ++x) {
            worst = std::max(worst, ChannelDistance(image.pixel(x, y), RampPixel(x, y)));
        }
    }
    EXPECT_LE(worst, row.channelTolerance);
    TRaster back(manager);
    back.LoadFromFile(raster.FileName);
    EXPECT_EQ(back.Width(), 70);
    EXPECT_EQ(back.SourceFormat, RasterFormatFromExt(raster.FileName));
}

INSTANTIATE_TEST_SUITE_P(Rasters, Export,
    testing::Values(ExportCase {"Bmp", "e.bmp", 0}, ExportCase {"Png", "e.png", 0}, ExportCase {"Tiff", "e.tif", 0},
        // JPEG at quality 75 on a ramp.
        ExportCase {"Jpeg", "e.jpg", 48},
        // Through the fixed palette, 51 steps apart, by Qt's choice of the nearest entry.
        ExportCase {"Gif", "e.gif", 64}),
    [](const auto& row) { return std::string(row.param.name); });

struct PictureCase
{
    const char* name;
    QImage::Format format;
    // The length of the colour table matters, not just the format: Indexed8 with 16 entries and
    // with 256 entries map to different pixel types.
    int colours; // of an indexed picture; 0 otherwise
    bool grey;
    int pixelType;
};

class PictureTypes : public testing::TestWithParam<PictureCase>
{
};

TEST_P(PictureTypes, MapToTheirPixelTypes)
{
    const PictureCase& row = GetParam();
    QImage image(20, 10, row.format);
    if (row.colours > 0) {
        QList<QRgb> table;
        for (int i = 0; i < row.colours; ++i) {
            // Spreads the entries evenly from 0 to 255: with 16 colours the step is 17, so entry 1
            // is 17 and entry 15 is 255.
            const int v = row.colours == 2 ? i * 255 : i * 255 / (row.colours - 1);
            // The coloured table runs from blue to red, so none of its entries is grey and it
            // cannot be taken for a grey palette.
            table.push_back(row.grey ? qRgb(v, v, v) : qRgb(v, 0, 255 - v));
        }
        image.setColorTable(table);
    }
    // QImage leaves its pixels uninitialised. Index 0 exists in each table, so the fill is valid
    // for the indexed formats too.
    image.fill(0);
    TRasterManager manager;
    TRaster raster(manager);
    raster.Assign(image);
    EXPECT_EQ(raster.PixelType, row.pixelType);
    // A picture from memory has no file format of its own and is recorded as BMP.
    EXPECT_EQ(raster.SourceFormat, rfBMP);
}

// A two-entry table from black to white gives type 3, and any other pair here gives type 0.
// Formats with more than 8 bits a channel or premultiplied alpha end as type 11.
INSTANTIATE_TEST_SUITE_P(Rasters, PictureTypes,
    testing::Values(PictureCase {"MonoBlackWhite", QImage::Format_Mono, 2, true, 3},
        PictureCase {"MonoColours", QImage::Format_Mono, 2, false, 0},
        PictureCase {"Indexed16Grey", QImage::Format_Indexed8, 16, true, 4},
        PictureCase {"Indexed16", QImage::Format_Indexed8, 16, false, 1},
        PictureCase {"Indexed256Grey", QImage::Format_Indexed8, 256, true, 5},
        PictureCase {"Indexed256", QImage::Format_Indexed8, 256, false, 2},
        PictureCase {"Grey8", QImage::Format_Grayscale8, 0, false, 5},
        PictureCase {"Rgb555", QImage::Format_RGB555, 0, false, 7},
        PictureCase {"Rgb565", QImage::Format_RGB16, 0, false, 8},
        PictureCase {"Rgb888", QImage::Format_RGB888, 0, false, 9},
        PictureCase {"Rgb32", QImage::Format_RGB32, 0, false, 10},
        PictureCase {"Argb32", QImage::Format_ARGB32, 0, false, 11},
        PictureCase {"Rgba64", QImage::Format_RGBA64, 0, false, 11},
        PictureCase {"Premultiplied", QImage::Format_ARGB32_Premultiplied, 0, false, 11}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Rasters, PicturesCopyEveryPixelIntoTheirCells)
{
    // 1100 pixels are more than the 1024 of one cell, so the copy has to cross from one cell into
    // the next.
    QImage image(1100, 40, QImage::Format_RGB888);
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 1100; ++x) {
            image.setPixel(x, y, RampPixel(x, y));
        }
    }
    TRasterManager manager;
    TRaster raster(manager);
    raster.Assign(image);
    const std::vector<std::uint32_t> pixels = LayerPixels(*raster.Layers(0));
    // The last pixel of the picture, at index 43999. Like the next one checked, it lies in the
    // second cell.
    EXPECT_EQ(pixels[std::size_t(39 * 1100 + 1099)], RampPixel(1099, 39));
    EXPECT_EQ(pixels[std::size_t(17 * 1100 + 600)], RampPixel(600, 17));
    // QImage compares formats as well as pixels, so both sides are brought to one format first.
    EXPECT_EQ(raster.ToImage().convertToFormat(QImage::Format_RGB32), image.convertToFormat(QImage::Format_RGB32));
}

namespace {

// A picture large enough for the decoder to read it in several pieces.
QByteArray pngOfNoise(int side)
{
    QImage image(side, side, QImage::Format_RGB32);
    // A fixed seed gives the same picture on every run. Noise hardly compresses, so at 300x300 the
    // file stays near the 270,000 bytes of its pixels.
    std::uint32_t state = 12345;
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            // Unsigned arithmetic wraps at 32 bits by definition, which this generator relies on.
            state = state * 1103515245u + 12345u;
            // The shift keeps the upper 24 bits, because the lowest bits of such a generator
            // repeat after a few steps.
            image.setPixel(x, y, 0xFF000000u | (state >> 8));
        }
    }
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return buffer.data();
}

struct ProgressStep
{
    TProgressStage stage;
    int percent;
};

} // namespace

TEST(Rasters, LoadingAPictureTellsItsProgress)
{
    QBuffer file;
    file.setData(pngOfNoise(300));
    file.open(QIODevice::ReadOnly);
    TRasterManager manager;
    TRaster raster(manager);
    std::vector<ProgressStep> steps;
    // Each call is recorded and judged after the load, since the order of the whole sequence
    // matters.
    raster.OnProgress = [&](TProgressStage stage, int percent, const QString& message) {
        EXPECT_TRUE(message.isEmpty());
        steps.push_back({stage, percent});
    };
    raster.LoadFromStream(file);
    EXPECT_EQ(raster.Width(), 300);
    // The minimum is a start, two running steps and an end, and the checks below rely on there
    // being a first and a last step.
    ASSERT_GE(steps.size(), 4u) << "a start, some steps and an end";
    EXPECT_EQ(steps.front().stage, psStarting);
    EXPECT_EQ(steps.back().stage, psEnding);
    int last = 0;
    // Leaves out the first and last steps. Writing i + 1 < size avoids subtracting from an
    // unsigned size.
    for (std::size_t i = 1; i + 1 < steps.size(); ++i) {
        EXPECT_EQ(steps[i].stage, psRunning);
        EXPECT_GT(steps[i].percent, last) << "rising";
        last = steps[i].percent;
    }
    // The running steps themselves must reach 100 before the end is reported.
    EXPECT_EQ(last, 100);
}

TEST(Rasters, AnAbortWhileLoadingStopsItAndEndsTheProgress)
{
    QBuffer file;
    file.setData(pngOfNoise(300));
    file.open(QIODevice::ReadOnly);
    TRasterManager manager;
    TRaster raster(manager);
    std::vector<ProgressStep> steps;
    raster.OnProgress = [&](TProgressStage stage, int percent, const QString&) {
        steps.push_back({stage, percent});
        // The exception leaves through the decoder's reading, so the raster has to pass it on to
        // the caller and still report the end.
        if (stage == psRunning && percent >= 20) {
            throw EProgressAbortCur(QStringLiteral("Прервано"));
        }
    };
    EXPECT_THROW(raster.LoadFromStream(file), EProgressAbortCur);
    // What was read before the abort is discarded, so no half-loaded picture remains.
    EXPECT_TRUE(raster.Empty());
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.back().stage, psEnding);
    // The ending comes last, so the entry before it is the running step that threw. A value of 100
    // there would mean the whole file was read before the abort took effect.
    EXPECT_LT(steps[steps.size() - 2].percent, 100) << "the decoder stopped reading";
}

TEST(Rasters, TheLibrarysHandlerRunsAProgressOperation)
{
    // Static, so that the hooks can reach them without capturing anything.
    static QString s_started;
    static int s_ended = 0;
    ProgressStartHook
        = [](int max, const QString& text, bool) { s_started = QStringLiteral("%1 %2").arg(max).arg(text); };
    ProgressEndHook = [] { ++s_ended; };
    // The hooks are global. The guard resets them however the test ends, so later tests do not
    // call into this one's variables.
    auto hooks = qScopeGuard([] {
        ProgressStartHook = nullptr;
        ProgressEndHook = nullptr;
    });
    RasterLoadProgress(psStarting, 0, QString());
    // An empty message is replaced by the default text, while the message passed further down is
    // shown as given. The maximum is 100 because the steps are percentages.
    EXPECT_EQ(s_started, QStringLiteral("100 Загрузка растра..."));
    // Starting opens one progress level and ending closes it, so the level has to return to 0
    // after each pair.
    EXPECT_EQ(ProgressLevel(), 1);
    RasterLoadProgress(psRunning, 40, QString());
    RasterLoadProgress(psEnding, 100, QString());
    EXPECT_EQ(ProgressLevel(), 0);
    EXPECT_EQ(s_ended, 1);
    RasterLoadProgress(psStarting, 0, QStringLiteral("Загрузка плана..."));
    RasterLoadProgress(psEnding, 100, QString());
    EXPECT_EQ(s_started, QStringLiteral("100 Загрузка плана..."));

    QBuffer file;
    file.setData(pngOfNoise(120));
    file.open(QIODevice::ReadOnly);
    TRasterManager manager;
    TRaster raster(manager);
    raster.OnProgress = RasterLoadProgress;
    raster.LoadFromStream(file);
    EXPECT_EQ(ProgressLevel(), 0);
    // The count runs through the whole test: one end from each of the two manual sequences and one
    // from the load.
    EXPECT_EQ(s_ended, 3);
}

// A null image and a raster without a picture are both refused, and the target stays empty after
// either attempt.
TEST(Rasters, AssigningNothingRaises)
{
    TRasterManager manager;
    TRaster raster(manager);
    EXPECT_THROW(raster.Assign(QImage()), ERasterError);
    TRaster empty(manager);
    EXPECT_THROW(raster.Assign(empty), ERasterError);
    EXPECT_TRUE(raster.Empty());
}

TEST(Rasters, AssigningARasterCopiesItThroughItsFormat)
{
    TRasterManager manager;
    TRaster source(manager);
    source.CreateNew(300, 140, 11);
    source.Title = QStringLiteral("Снимок");
    FillLayer(*source.Layers(0), RampPixel);
    TRaster copy(manager);
    copy.Assign(source);
    EXPECT_EQ(copy.Title, QStringLiteral("Снимок"));
    EXPECT_EQ(LayerPixels(*copy.Layers(0)), LayerPixels(*source.Layers(0)));
    // Clearing the source before the next read shows whether the copy still needs its cells or its
    // stream.
    source.Clear();
    // The copy depends on nothing of the source.
    EXPECT_EQ(LayerPixels(*copy.Layers(0))[5], RampPixel(5, 0));
}

TEST(Rasters, SizeComesFromCreateNewOnly)
{
    TRaster raster;
    try {
        // Passes the width the raster already has, so even a call that would change nothing is
        // refused.
        raster.SetWidth(raster.Width());
        FAIL();
    } catch (const ERasterError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Используйте метод CreateNew для задания ширины нового растра"));
    }
    EXPECT_THROW(raster.SetHeight(3), ERasterError);
}

TEST(Rasters, DetachingCopiesTheSourceAway)
{
    TRasterManager manager;
    TRaster source(manager);
    source.CreateNew(200, 100, 9);
    FillLayer(*source.Layers(0), RampPixel);
    // Held by a pointer so that the stream can be destroyed while the raster is still in use.
    auto file = std::make_unique<QBuffer>();
    file->setData(RstBytes(source));
    file->open(QIODevice::ReadOnly);
    TRaster raster(manager);
    bool closed = false;
    raster.OnSourceClosed = [&closed] { closed = true; };
    raster.LoadFromStreamEx(*file, true, false);
    // Any later read from the stream would touch a destroyed object, so the pixels compared next
    // must come from the raster's own copy.
    file.reset();
    EXPECT_EQ(LayerPixels(*raster.Layers(0)), LayerPixels(*source.Layers(0)));
    raster.Clear();
    // OnSourceClosed must have been called by the time Clear returns.
    EXPECT_TRUE(closed);
}

// Uses the clipboard of the running application and leaves it empty, which also sets up the
// failure case.
TEST(Rasters, ThroughTheClipboard)
{
    TRasterManager manager;
    TRaster source(manager);
    source.CreateNew(120, 80, 9);
    FillLayer(*source.Layers(0), RampPixel);
    source.SaveToClipboard();
    TRaster pasted(manager);
    pasted.LoadFromClipboard();
    EXPECT_EQ(pasted.Width(), 120);
    EXPECT_EQ(LayerPixels(*pasted.Layers(0)), LayerPixels(*source.Layers(0)));
    QGuiApplication::clipboard()->clear();
    EXPECT_THROW(pasted.LoadFromClipboard(), ERasterError);
    // Like a failed file load, a failed paste drops the picture the raster held before.
    EXPECT_TRUE(pasted.Empty());
}

struct FileTypeCase
{
    const char* name;
    const char* file;
    QImage::Format format;
    int pixelType;
    int sourceFormat;
};

class PictureFiles : public RasterFilesOnDisk, public testing::WithParamInterface<FileTypeCase>
{
};

TEST_P(PictureFiles, ReadAsTheirDepth)
{
    const FileTypeCase& row = GetParam();
    QImage image(30, 20, row.format);
    if (row.format == QImage::Format_Mono) {
        // Black then white makes the palette a grey one, so the file is expected to read back as
        // type 3.
        image.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    }
    image.fill(Qt::gray);
    if (row.sourceFormat == rfGIF) {
        // Qt reads GIF and writes none.
        QFile file(path(row.file));
        // The file is a local of this branch, so it is closed and flushed before the raster loads
        // it.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(EncodeGifPicture(image));
    } else {
        ASSERT_TRUE(image.save(path(row.file)));
    }
    TRaster raster(manager);
    raster.LoadFromFile(path(row.file));
    EXPECT_EQ(raster.PixelType, row.pixelType);
    EXPECT_EQ(raster.SourceFormat, row.sourceFormat);
    // Loading records the name and size of the file as well as its picture, and keeps the name as
    // it was given.
    EXPECT_EQ(raster.FileName, path(row.file));
    EXPECT_EQ(raster.FileSize, QFileInfo(path(row.file)).size());
}

// The depth stored in the file decides the type, not the image Qt returns. An opaque RGB32 image
// saved as PNG or TIFF holds 3 bytes a pixel and loads as type 9, although the same format
// assigned from memory gives type 10. 16 bits a channel are reduced to 8.
INSTANTIATE_TEST_SUITE_P(Rasters, PictureFiles,
    testing::Values(FileTypeCase {"Png64", "a.png", QImage::Format_RGBA64, 11, rfPNG},
        FileTypeCase {"PngGrey", "b.png", QImage::Format_Grayscale8, 5, rfPNG},
        FileTypeCase {"PngMono", "c.png", QImage::Format_Mono, 3, rfPNG},
        FileTypeCase {"Jpeg", "d.jpg", QImage::Format_RGB32, 9, rfJPEG},
        FileTypeCase {"Tiff48", "e.tif", QImage::Format_RGBX64, 9, rfTIFF},
        // Three bytes a pixel stay three, though Qt decodes them into four.
        FileTypeCase {"Bmp24", "f.bmp", QImage::Format_RGB888, 9, rfBMP},
        FileTypeCase {"Png24", "h.png", QImage::Format_RGB32, 9, rfPNG},
        FileTypeCase {"Tiff24", "i.tif", QImage::Format_RGB32, 9, rfTIFF},
        FileTypeCase {"Png32", "j.png", QImage::Format_ARGB32, 11, rfPNG},
        FileTypeCase {"Tiff32", "k.tif", QImage::Format_ARGB32, 11, rfTIFF},
        FileTypeCase {"Gif", "g.gif", QImage::Format_RGB32, 2, rfGIF}),
    [](const auto& row) { return std::string(row.param.name); });

// A bitmap file as written by hand: a plain header of 40 bytes, then the masks
// of a BI_BITFIELDS one, then the palette; rows bottom up, each padded to 4 bytes.
QByteArray bitmapFile(int width, int height, int bits, const QList<QRgb>& palette, const QList<std::uint32_t>& masks,
    const std::function<std::uint32_t(int x, int y)>& pixel)
{
    // Rounds the bits up to whole groups of 32. For a width of 21, 1 bit gives 4 bytes, 16 bits
    // give 44 with 2 of padding, and 24 bits give 64 with 1.
    const int rowBytes = (width * bits + 31) / 32 * 4;
    // The pixels follow the headers, masks and palette directly: 54 for plain 24 bits, 62 with two
    // palette entries, 66 with three masks.
    const int offset = 14 + 40 + int(masks.size()) * 4 + int(palette.size()) * 4;
    QByteArray bytes;
    // Appends the lowest byte first, as the format requires: 40 in 4 bytes becomes 28 00 00 00 in
    // hexadecimal.
    const auto put = [&bytes](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i) {
            bytes.append(char(value >> (8 * i) & 0xFF));
        }
    };
    bytes.append("BM");
    put(std::uint32_t(offset + rowBytes * height), 4);
    put(0, 4);
    put(std::uint32_t(offset), 4);
    put(40, 4);
    put(std::uint32_t(width), 4);
    // A positive height declares the rows as stored bottom up, which the loop from the last row
    // relies on.
    put(std::uint32_t(height), 4);
    put(1, 2);
    put(std::uint32_t(bits), 2);
    // 3 is BI_BITFIELDS and tells the reader to expect the masks after the header; 0 means plain
    // pixels without masks.
    put(masks.isEmpty() ? 0 : 3, 4);
    put(std::uint32_t(rowBytes * height), 4);
    put(2835, 4);
    put(2835, 4);
    put(std::uint32_t(palette.size()), 4);
    put(0, 4);
    for (const std::uint32_t mask : masks) {
        put(mask, 4);
    }
    for (const QRgb colour : palette) {
        // A palette entry is blue, green, red and a zero byte. Written lowest byte first, a QRgb
        // already has that order once its alpha is removed.
        put(colour & 0xFFFFFF, 4);
    }
    for (int y = height - 1; y >= 0; --y) {
        // Starts at zero, so the padding at the end is defined and the 1-bit branch can set bits
        // by OR.
        QByteArray row(rowBytes, '\0');
        for (int x = 0; x < width; ++x) {
            const std::uint32_t value = pixel(x, y);
            if (bits == 1) {
                // The leftmost pixel is the highest bit of its byte: pixel 10 goes to byte 1,
                // shifted by 5.
                row[x / 8] = char(std::uint8_t(row[x / 8]) | value << (7 - x % 8));
            } else {
                for (int i = 0; i < bits / 8; ++i) {
                    // Writes the low bytes of the value, blue first for 24 bits. Bits above the
                    // pixel's depth are dropped.
                    row[x * bits / 8 + i] = char(value >> (8 * i) & 0xFF);
                }
            }
        }
        bytes.append(row);
    }
    return bytes;
}

// Bits that vary along a row and down the picture.
std::uint32_t checkerBit(int x, int y)
{
    // Runs of three pixels that flip on each row, so a picture loaded upside down or with reversed
    // bits would differ. Row 0 starts 0 0 0 1 1 1.
    return std::uint32_t((x / 3 + y) % 2);
}

struct StoredBitmapCase
{
    const char* name;
    int bits;
    QList<QRgb> palette;
    // Empty for a plain header; otherwise the red, green and blue masks, in that order.
    QList<std::uint32_t> masks;
    int pixelType;
};

class StoredBitmaps : public RasterFilesOnDisk, public testing::WithParamInterface<StoredBitmapCase>
{
};

TEST_P(StoredBitmaps, KeepTheirDepthPaletteAndBits)
{
    const StoredBitmapCase& row = GetParam();
    const auto pixel = [&row](int x, int y) -> std::uint32_t {
        if (row.bits == 1) {
            return checkerBit(x, y);
        }
        // 5-5-5 or 5-6-5 bits, or blue, green and red bytes.
        return row.bits == 16 ? std::uint32_t(x * 997 + y * 131) & 0x7FFF : std::uint32_t(x * 40503 + y * 2654435);
    };
    const QString file = path((std::string(row.name) + ".bmp").c_str());
    {
        // The scope closes the file before it is loaded.
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bitmapFile(21, 9, row.bits, row.palette, row.masks, pixel));
    }
    TRaster raster(manager);
    raster.LoadFromFile(file);
    ASSERT_EQ(raster.PixelType, row.pixelType);
    EXPECT_EQ(raster.SourceFormat, rfBMP);
    const TRasterLayer& layer = *raster.Layers(0);
    if (row.bits == 1) {
        // Stops before the entries are indexed if the palette has another length.
        ASSERT_EQ(layer.EffectivePalette().entries.size(), 2u);
        // qRgb sets alpha to 255 while the file stores a zero byte there, so the loaded entries
        // have to be made opaque.
        EXPECT_EQ(layer.EffectivePalette().entries[0], std::uint32_t(row.palette[0]));
        EXPECT_EQ(layer.EffectivePalette().entries[1], std::uint32_t(row.palette[1]));
    }
    const std::vector<std::uint32_t> pixels = LayerPixels(layer);
    int wrong = 0;
    for (int y = 0; y < 9; ++y) {
        for (int x = 0; x < 21; ++x) {
            const std::uint32_t value = pixel(x, y);
            std::uint32_t expected = 0;
            if (row.bits == 1) {
                expected = row.palette[int(value)];
                // The bit itself, as the file stores it.
                const TRasterCell& cell = *layer.CellList[0];
                // Reads the bit straight from the cell, whose rows count from the top although the
                // file stores them bottom up. Pixel 10 of row 2, with a stride of 4, is byte 9
                // shifted right by 5.
                wrong += int(
                    (cell.Buffer()[std::size_t(y) * layer.Stride + std::size_t(x / 8)] >> (7 - x % 8) & 1) != value);
            } else if (row.bits == 16) {
                const bool wide = row.pixelType == 8;
                const int r = int(value >> (wide ? 11 : 10) & 0x1F);
                const int g = wide ? int(value >> 5 & 0x3F) : int(value >> 5 & 0x1F);
                const int b = int(value & 0x1F);
                // Fills the low bits with a copy of the high ones, so the top value reaches 255:
                // 31 gives 248 + 7. Pixel (1, 0) holds 997, which is red 0, green 31, blue 5. As
                // 5-5-5 it becomes (0, 255, 41), and as 5-6-5 it becomes (0, 125, 41).
                expected = qRgb(r << 3 | r >> 2, wide ? (g << 2 | g >> 4) : (g << 3 | g >> 2), b << 3 | b >> 2);
            } else {
                expected = qRgb(int(value >> 16 & 0xFF), int(value >> 8 & 0xFF), int(value & 0xFF));
            }
            wrong += int(pixels[std::size_t(y * 21 + x)] != expected);
        }
    }
    EXPECT_EQ(wrong, 0);
}

// The order of the two palette entries decides the type: black then white is 3, and the reverse is
// 0. For 16 bits the masks decide: without them the pixels are 5-5-5 and type 7, with a 6-bit
// green mask they are type 8.
INSTANTIATE_TEST_SUITE_P(Rasters, StoredBitmaps,
    testing::Values(
        // Black then white is a grey palette: type 3, entries and bits as stored.
        StoredBitmapCase {"MonoBlackWhite", 1, {qRgb(0, 0, 0), qRgb(255, 255, 255)}, {}, 3},
        StoredBitmapCase {"MonoWhiteBlack", 1, {qRgb(255, 255, 255), qRgb(0, 0, 0)}, {}, 0},
        StoredBitmapCase {"MonoColours", 1, {qRgb(200, 10, 10), qRgb(10, 10, 200)}, {}, 0},
        StoredBitmapCase {"Rgb24", 24, {}, {}, 9}, StoredBitmapCase {"Rgb555", 16, {}, {}, 7},
        StoredBitmapCase {"Rgb565", 16, {}, {0xF800, 0x07E0, 0x001F}, 8}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
