/*
 * Checks the texts shown to a user about a raster: captions looked up by code, the description of
 * its levels, and the labels of the information form. The form is filled from a raster and its
 * widgets are read directly, once for a raster loaded from a stream and once for one built in
 * memory. The first of these also saves a picture of each of two tabs.
 */
#include "sx/compositions/RasterInfo.h"

#include "sx/base/GeomDefs.h"
#include "sx/base/TextUtils.h"
#include "sx/compositions/tests/RasterFixture.h"
#include "sx/controls/FrmtText.h"
#include "tests/main/PictureCompare.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QTabWidget>

#include <gtest/gtest.h>

namespace {

// Codes outside the known range must give a caption too: pixel type 17 reads as unknown,
// compression 8 the same as 0, and format 0 an empty text.
TEST(RasterInfo, CaptionsByCode)
{
    EXPECT_EQ(PixelTypeCaption(0), QStringLiteral("1 бит (палитра из 2 цветов)"));
    EXPECT_EQ(PixelTypeCaption(9), QStringLiteral("24 бита (16 млн. цветов)"));
    EXPECT_EQ(PixelTypeCaption(16), QStringLiteral("64 бита (вещественные данные)"));
    EXPECT_EQ(PixelTypeCaption(17), QStringLiteral("(неизвестно)"));
    EXPECT_EQ(CompressionCaption(1), QStringLiteral("TIFF (CCITT4)"));
    EXPECT_EQ(CompressionCaption(7), QStringLiteral("Zlib"));
    EXPECT_EQ(CompressionCaption(0), QStringLiteral("Без сжатия"));
    EXPECT_EQ(CompressionCaption(8), QStringLiteral("Без сжатия"));
    EXPECT_EQ(RasterFormatCaption(6), QStringLiteral("СompuServe GIF"));
    EXPECT_EQ(RasterFormatCaption(0), QString());
}

TEST(RasterInfo, LevelsAreDescribedLineByLine)
{
    // The sizes of layer 0 are expected as "129,00", so the separator is fixed here and not left
    // to the locale.
    const DecimalSeparatorScope comma(QLatin1Char(','));
    TRasterManager manager;
    TRaster raster(manager);
    // 129 x 50 halves to 64 x 25, rounded down. The cell is 132 wide, the next multiple of 4, and
    // its half is 66. With 3 bytes a pixel a row takes 396 bytes, and with 2 bytes on the reduced
    // level 132, which gives the two memory figures.
    raster.CreateNew(129, 50, 9);
    EXPECT_EQ(RasterLayersDescription(raster),
        QStringLiteral("Количество слоёв: 2\n"
                       "\n"
                       "Слой № 0\n"
                       "  Размер: 129,00 x 50,00\n"
                       "  Битовая глубина: 24 бита (16 млн. цветов)\n"
                       "  Масштаб: 1\n"
                       "  Число ячеек: 1 x 1 = 1\n"
                       "  Размер ячеек: 132 x 50\n"
                       "  Затраты памяти в ячейках: %1\n"
                       "  Способ сжатия ячеек: PNG\n"
                       "\n"
                       "Слой № 1\n"
                       "  Размер: 64 x 25\n"
                       "  Битовая глубина: 15 бит (32 тыс. цветов)\n"
                       "  Масштаб: 2\n"
                       "  Число ячеек: 1 x 1 = 1\n"
                       "  Размер ячеек: 66 x 25\n"
                       "  Затраты памяти в ячейках: %2\n"
                       "  Способ сжатия ячеек: Jpeg (TrueColor)")
            .arg(FormatByteSize(1, 396 * 50), FormatByteSize(1, 132 * 25)));
}

TEST(RasterInfo, ARasterFromAStreamHasNoFileName)
{
    TRasterManager manager;
    TRaster source(manager);
    source.CreateNew(300, 200, 9);
    source.Title = QStringLiteral("Генплан");
    FillLayer(*source.Layers(0), RampPixel);
    const std::unique_ptr<TRaster> raster = RstCopy(source, manager);
    TRasterInformationForm form;
    form.Fill(*raster);
    EXPECT_EQ(form.LabelFileName->caption(), QStringLiteral("(файл не задан)"));
    EXPECT_EQ(form.LabelFormat->text(), QStringLiteral("Brennovik Raster"));
    EXPECT_EQ(form.LabelSize->text(), QStringLiteral("300 x 200"));
    EXPECT_EQ(form.LabelTitle->caption(), QStringLiteral("Генплан"));
    // An unset text shows a placeholder, while the title set above appears as it is.
    EXPECT_EQ(form.LabelSubject->caption(), QStringLiteral("(не задана)"));
    form.resize(460, 400);
    form.grab().save(outputPath(QStringLiteral("RasterInfoGeneral.png")));
    form.PageControl1->setCurrentIndex(1);
    form.grab().save(outputPath(QStringLiteral("RasterInfoLayers.png")));
    // Widths of 300, 150 and 75 make three levels.
    EXPECT_TRUE(form.Memo->toPlainText().startsWith(QStringLiteral("Количество слоёв: 3")));
}

TEST(RasterInfo, ABuiltRasterHasNoFileSizeAndKeepsTheFormatText)
{
    TRasterManager manager;
    TRaster raster(manager);
    raster.CreateNew(10, 10, 5);
    TRasterInformationForm form;
    form.Fill(raster);
    EXPECT_EQ(form.LabelFileSize->text(), QStringLiteral("(не известен)"));
    // Not the caption of the loaded raster above: this one carries the file mask, so a form that
    // treated a built raster as loaded would fail.
    EXPECT_EQ(form.LabelFormat->text(), QStringLiteral("Brennovik raster (*.rst)"));
    EXPECT_EQ(form.LabelColorDepth->text(), QStringLiteral("8 бит (256 оттенков серого)"));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Информация о растре"));
}

} // namespace
