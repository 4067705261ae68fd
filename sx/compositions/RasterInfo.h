#pragma once

// "Информация о растре": a modal dialog describing a loaded raster — its file,
// format, size and pixel type, the four texts of the ".rst" header, and the
// structure of every level with its cells and compression. The open and save
// dialogs of pictures open it from their information button.

#include <QDialog>
#include <QString>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class TRaster;
class TTextLabel;

// "1 бит (палитра из 2 цветов)" ... "(неизвестно)".
QString PixelTypeCaption(int pixelType);
// "TIFF (CCITT4)" ... "Без сжатия".
QString CompressionCaption(int compression);
// "Brennovik Raster" ... ; empty for a raster read from nowhere.
QString RasterFormatCaption(int sourceFormat);
// The text of the levels page, line by line.
QString RasterLayersDescription(const TRaster& raster);

class TRasterInformationForm : public QDialog
{
    Q_OBJECT

public:
    explicit TRasterInformationForm(QWidget* parent = nullptr);

    // Fills every field from the raster.
    void Fill(const TRaster& raster);

    QPushButton* ButtonOk;
    QTabWidget* PageControl1;
    TTextLabel* LabelFileName;
    QLabel* LabelFileSize;
    QLabel* LabelFormat;
    QLabel* LabelSize;
    QLabel* LabelColorDepth;
    TTextLabel* LabelTitle;
    TTextLabel* LabelSubject;
    TTextLabel* LabelAuthor;
    TTextLabel* LabelCopyright;
    QPlainTextEdit* Memo;
};

// Creates the form, fills it, shows it modally and frees it.
void ShowRasterInformation(const TRaster& raster, QWidget* parent = nullptr);
