/*
 * Checks the raster open and save dialogs from their filter strings up to the picture in the
 * preview pane, along with their registration in the file manager. Selecting a file only starts a
 * timer; CheckSelection does the loading, and the tests call it directly and do not wait. Modal
 * dialogs are answered by a callback queued before they open. The dialog fixture writes ten small
 * pictures whose widths differ, so a caption or a width tells which of them was loaded. File
 * manager handlers and the automatic preview setting are shared between tests, so they are
 * restored or set afresh.
 */
#include "sx/compositions/PreviewDialogs.h"

#include "sx/base/FileManager.h"
#include "sx/compositions/Contains.h"
#include "sx/compositions/Refreshers.h"
#include "sx/compositions/tests/RasterFixture.h"
#include "sx/controls/FrmtText.h"
#include "tests/main/PictureCompare.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileDialog>
#include <QImage>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// The index counts filters from 1. The extension is expected without a dot, and an empty one means
// that there is none.
struct ExtCase
{
    const char* name;
    bool save;
    int index;
    const char* ext;
};

class DefaultExt : public testing::TestWithParam<ExtCase>
{
};

TEST_P(DefaultExt, ComesFromTheChosenFiltersFirstMask)
{
    const ExtCase& row = GetParam();
    EXPECT_EQ(
        FilterDefaultExt(row.save ? RasterSaveFilter() : RasterOpenFilter(), row.index), QString::fromLatin1(row.ext));
}

// A filter with several masks gives the first, so the combined open filter yields "rst". The save
// filter ends at 6, and index 7 yields an empty string, not an error.
INSTANTIATE_TEST_SUITE_P(PreviewDialogs, DefaultExt,
    testing::Values(ExtCase {"SaveRst", true, 1, "rst"}, ExtCase {"SaveBitmap", true, 2, "bmp"},
        ExtCase {"SavePng", true, 6, "png"}, ExtCase {"SaveBeyond", true, 7, ""}, ExtCase {"OpenAll", false, 1, "rst"},
        ExtCase {"OpenJpeg", false, 4, "jpg"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(PreviewDialogs, AnyFileMaskGivesNoExtension)
{
    // The mask "*.*" names no particular extension, so there is nothing that could be appended to
    // a file name.
    EXPECT_EQ(FilterDefaultExt(QStringLiteral("Все файлы (*.*)|*.*"), 1), QString());
}

TEST(PreviewDialogs, FiltersBecomeQtsNameFilters)
{
    // Qt wants the masks in parentheses, separated by spaces. A mask list already in the
    // description is replaced, not repeated, and a description without one receives the masks that
    // follow it.
    EXPECT_EQ(QtNameFilters(QStringLiteral("Windows Bitmap (*.bmp;*.dib)|*.bmp;*.dib|Все|*.rst")),
        (QStringList {QStringLiteral("Windows Bitmap (*.bmp *.dib)"), QStringLiteral("Все (*.rst)")}));
}

TEST(PreviewDialogs, TheGraphicFilterListsEachKindOfPictureOnceSortedByDescription)
{
    // The first letter of the GIF description is a Cyrillic one, which sorts after the Latin
    // letters. That is why the entry comes last, and retyping it with a Latin C would break the
    // comparison.
    EXPECT_EQ(GraphicFileFilter(),
        QStringLiteral("Brennovik Raster (*.rst)|*.rst|JPEG Image File (*.jpg;*.jpeg;*.jpe;*.jfif)|*.jpg;*.jpeg;*.jpe;"
                       "*.jfif|Portable Network Graphics (*.png)|*.png|Tagged Image File Format (*.tif;*.tiff)|*.tif;"
                       "*.tiff|Windows Bitmap (*.bmp;*.dib;*.rle)|*.bmp;*.dib;*.rle|СompuServe GIF (*.gif)|*.gif"));
}

TEST(PreviewDialogs, TheFileManagerAsksTheRasterSaveDialogForRastersOnly)
{
    TFileManager& manager = FileManager();
    const auto saved = manager.OnSaveDialog;
    const int savedImageType = manager.ImageTypeId;
    // The file manager is shared by the whole process. The guard puts back its handler and image
    // type even when a check leaves the test early.
    auto restore = qScopeGuard([&] {
        manager.OnSaveDialog = saved;
        manager.ImageTypeId = savedImageType;
    });
    int others = 0;
    // Installed before the raster type is registered, because registration puts its own handler in
    // front and passes other requests on to the one it found. In the opposite order this handler
    // would replace the raster one.
    manager.OnSaveDialog = [&](const TSaveDialogSettings&, QString& chosen) {
        ++others;
        chosen = QStringLiteral("/tmp/other.txt");
        return true;
    };
    RegisterRasterFileType();
    // The raster dialog is modal: answer it from the event loop by cancelling.
    bool rasterShown = false;
    QTimer::singleShot(0, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<TSaveRasterDialog*>(widget); dialog && dialog->isVisible()) {
                rasterShown = true;
                dialog->grab().save(outputPath(QStringLiteral("FileManagerRasterSave.png")));
                dialog->reject();
            }
        }
    });
    TSaveDialogSettings settings;
    settings.Raster = true;
    settings.FileName = QStringLiteral("/tmp/plan.rst");
    QString chosen;
    // With Raster set, the raster dialog opens and its cancellation comes back as false. The
    // counting handler is not reached until the flag is cleared below.
    EXPECT_FALSE(manager.OnSaveDialog(settings, chosen));
    EXPECT_TRUE(rasterShown);
    EXPECT_EQ(others, 0);
    settings.Raster = false;
    EXPECT_TRUE(manager.OnSaveDialog(settings, chosen));
    EXPECT_EQ(others, 1);
}

// Counts the loads the dialog asks for.
class TCountingDialog : public TOpenRasterDialog
{
public:
    using TOpenRasterDialog::TOpenRasterDialog;
    int Loads = 0;

protected:
    // Counts and then passes the call on, so the picture is still loaded and the tests can look at
    // the result too.
    void LoadPreview() override
    {
        ++Loads;
        TOpenRasterDialog::LoadPreview();
    }
};

class PreviewDialog : public testing::Test
{
protected:
    void SetUp() override
    {
        TRefresher::Destroy();
        // The setting is static and not tied to a dialog, so it is set before each test and not
        // taken over from an earlier one.
        TCustomPreviewDialog::SetAutoPreview(true);
        for (int i = 0; i < 10; ++i) {
            // Widths run from 40 to 49 at a fixed height of 30, which makes the width identify the
            // file. The red value reaches 180 at most and stays within a byte.
            QImage image(40 + i, 30, QImage::Format_RGB32);
            image.fill(qRgb(20 * i, 100, 200));
            image.save(file(i));
        }
    }
    void TearDown() override { TRefresher::Destroy(); }
    QString file(int i) const { return dir.filePath(QStringLiteral("plan%1.png").arg(i)); }

    QTemporaryDir dir;
};

TEST_F(PreviewDialog, OnlyTheFileTheSelectionRestsOnIsLoaded)
{
    TCountingDialog dialog;
    // Ten quick selections, as when moving through a list with the arrow keys. They leave the
    // timer running and nothing loaded.
    for (int i = 0; i < 10; ++i) {
        dialog.SelectionChanged(file(i));
    }
    EXPECT_TRUE(dialog.Timer().isActive());
    EXPECT_EQ(dialog.Timer().interval(), 300);
    EXPECT_EQ(dialog.Loads, 0);
    // Does what the timer would do on expiry, without the 300 ms wait. The single load is of the
    // last file, number 9, hence the width 40 + 9 = 49.
    dialog.CheckSelection();
    EXPECT_EQ(dialog.Loads, 1);
    EXPECT_TRUE(dialog.Loaded());
    EXPECT_EQ(dialog.Raster().Width(), 49);
    EXPECT_EQ(dialog.Extension().TextLabel->caption(), QStringLiteral("Изображение 49 x 30"));
    EXPECT_TRUE(dialog.Extension().ToolButtonInfo->isEnabled());
}

TEST_F(PreviewDialog, WithoutAutoTheViewButtonLoadsOnce)
{
    TCountingDialog dialog;
    dialog.Extension().CheckBoxPreview->setChecked(false);
    EXPECT_TRUE(dialog.Extension().ButtonView->isEnabled());
    // With automatic preview off, a selection starts no timer, and the caption reports the file as
    // unavailable until the button is pressed.
    dialog.SelectionChanged(file(3));
    EXPECT_FALSE(dialog.Timer().isActive());
    EXPECT_EQ(dialog.Extension().TextLabel->caption(), QStringLiteral("(файл недоступен)"));
    dialog.Extension().ButtonView->click();
    // The second click finds the file already loaded and must not load it again. File 3 is 40 + 3
    // = 43 pixels wide.
    dialog.Extension().ButtonView->click();
    EXPECT_EQ(dialog.Loads, 1);
    EXPECT_EQ(dialog.Extension().TextLabel->caption(), QStringLiteral("Изображение 43 x 30"));
}

TEST_F(PreviewDialog, ABrokenFileIsUnavailable)
{
    QFile broken(dir.filePath(QStringLiteral("broken.rst")));
    broken.open(QIODevice::WriteOnly);
    broken.write("VELKARST and nothing sound");
    // Closed before the dialog reads the file, so that the buffered bytes are on disk.
    broken.close();
    TOpenRasterDialog dialog;
    dialog.SelectionChanged(broken.fileName());
    dialog.CheckSelection();
    // Unreadable content does not surface as an exception. The dialog stays unloaded, says so in
    // the caption, and disables the information button and the pane.
    EXPECT_FALSE(dialog.Loaded());
    EXPECT_EQ(dialog.Extension().TextLabel->caption(), QStringLiteral("(файл недоступен)"));
    EXPECT_FALSE(dialog.Extension().ToolButtonInfo->isEnabled());
    EXPECT_FALSE(dialog.Extension().Container->isEnabled());
}

TEST_F(PreviewDialog, ChoosingBitmapInTheSaveDialogGivesItsExtension)
{
    TSaveRasterDialog dialog;
    dialog.FileName = dir.filePath(QStringLiteral("plan.rst"));
    // Filter 2 of the save dialog is the bitmap one. Choosing it must change three things
    // together: the default extension, the extension of the name already entered, and the suffix
    // that Qt's own dialog appends.
    dialog.TypeChanged(2);
    EXPECT_EQ(dialog.DefaultExt, QStringLiteral("bmp"));
    EXPECT_EQ(dialog.FileName, dir.filePath(QStringLiteral("plan.bmp")));
    EXPECT_EQ(dialog.FileDialog().defaultSuffix(), QStringLiteral("bmp"));
    EXPECT_EQ(dialog.FileDialog().acceptMode(), QFileDialog::AcceptSave);
    dialog.show();
    dialog.grab().save(outputPath(QStringLiteral("RasterSaveDialog.png")));
}

TEST_F(PreviewDialog, CancellingRestoresTheFileName)
{
    TOpenRasterDialog dialog;
    dialog.FileName = file(2);
    // Execute blocks until the dialog closes, so the rejection is queued beforehand and runs
    // inside its loop.
    QTimer::singleShot(0, &dialog, &QDialog::reject);
    EXPECT_FALSE(dialog.Execute());
    EXPECT_EQ(dialog.FileName, file(2));
}

TEST_F(PreviewDialog, ThePaneShowsThePicture)
{
    TRasterManager manager;
    TRaster plan(manager);
    plan.CreateNew(600, 400, 9);
    FillLayer(*plan.Layers(0), RampPixel);
    plan.Title = QStringLiteral("План");
    plan.SaveToFile(dir.filePath(QStringLiteral("plan.rst")));
    TOpenRasterDialog dialog;
    dialog.FileDialog().setDirectory(dir.path());
    dialog.show();
    // The pane is given its content size after the dialog is shown and before the picture is
    // selected, so the preview is drawn at the size that is examined below.
    dialog.Extension().Container->ResizeContent();
    dialog.SelectionChanged(dir.filePath(QStringLiteral("plan.rst")));
    dialog.CheckSelection();
    ASSERT_TRUE(dialog.Loaded());
    // The file list fills as the folder is read.
    for (int i = 0; i < 20; ++i) {
        // Each call handles events for at most 20 ms, so the wait is bounded at roughly 400 ms in
        // total.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // The content image is examined instead of the screenshot, because its coordinates are those
    // of the pane alone. The screenshot is only saved.
    const QImage pane = dialog.Extension().Container->ContentImage();
    const QImage picture = dialog.grab().toImage();
    picture.save(outputPath(QStringLiteral("RasterOpenDialog.png")));
    // The middle of the view shows the ramp, not the white behind the picture.
    const QPoint middle(dialog.Extension().Container->width() / 2, dialog.Extension().Container->height() / 2);
    EXPECT_NE(pane.pixel(middle), qRgb(0xFF, 0xFF, 0xFF));
    EXPECT_NE(pane.pixel(middle), qRgb(0xF0, 0xF0, 0xF0));
}

TEST(PreviewDialogs, RastersAreTheFileManagersImageType)
{
    const int id = RegisterRasterFileType();
    const TFileTypeRegistration* type = FileManager().FileType(id);
    // The registration is dereferenced below, so a null has to end the test here.
    ASSERT_NE(type, nullptr);
    // The registered extension carries a dot, unlike the dialogs' default extension.
    EXPECT_EQ(type->Ext, QStringLiteral(".rst"));
    EXPECT_EQ(type->Name, QStringLiteral("Файл растрового изображения"));
    EXPECT_EQ(type->PluralName, QStringLiteral("Растровые изображения"));
    EXPECT_EQ(type->DialogTitle, QStringLiteral("Выбор файла растрового изображения"));
    // Looking the type up by its key must lead to the same id that registration returned.
    EXPECT_EQ(FileManager().FindTypeKey(QStringLiteral("Image")), id);
    // Its filters list the pictures the rasters read, not a list of the file manager's own.
    EXPECT_EQ(FileManager().GetFilter({id}),
        QStringLiteral("Изображения|*.rst;*.jpg;*.jpeg;*.jpe;*.jfif;*.png;*.tif;*.tiff;*.bmp;*.dib;*.rle;*.gif"));
    // Masks are joined in the order of the ids passed in, so the text mask comes ahead of the
    // picture masks.
    EXPECT_EQ(FileManager().GetFilterMasks({ftText, id}),
        QStringLiteral("*.txt;*.rst;*.jpg;*.jpeg;*.jpe;*.jfif;*.png;*.tif;*.tiff;*.bmp;*.dib;*.rle;*.gif"));
}

} // namespace
