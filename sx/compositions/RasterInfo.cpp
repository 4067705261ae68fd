/*
 * Puts the properties of a loaded raster into Russian captions and shows them in a modal dialog.
 * ShowRasterInformation builds the form with placeholder texts, has Fill replace those the raster
 * has values for, and runs it. The caption functions map stored numbers to texts and answer
 * unknown numbers too; RasterLayersDescription combines them into the text of the levels page.
 */
#include "sx/compositions/RasterInfo.h"

#include "sx/base/GeomDefs.h"
#include "sx/base/TextUtils.h"
#include "sx/compositions/Rasters.h"
#include "sx/controls/FrmtText.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <cmath>

QString PixelTypeCaption(int pixelType)
{
    // The position in the table is the pixel type's number, so entries must not be moved: 0 is the
    // two-colour palette, 9 is 24 bits.
    static const char* const captions[] = {"1 бит (палитра из 2 цветов)", "4 бита (палитра из 16 цветов)",
        "8 бит (палитра из 256 цветов)", "1 бит (черный и белый цвета)", "4 бита (16 оттенков серого)",
        "8 бит (256 оттенков серого)", "16 бит (32 тыс. цветов и бит прозрачности)", "15 бит (32 тыс. цветов)",
        "16 бит (65 тыс. цветов)", "24 бита (16 млн. цветов)", "32 бита (16 млн. цветов)",
        "32 бита (16 млн. цветов и альфа-канал)", "8 бит (целочисленные данные)", "16 бит (целочисленные данные)",
        "32 бита (целочисленные данные)", "32 бита (вещественные данные)", "64 бита (вещественные данные)"};
    // The bound is written out and must grow with the table.
    return pixelType >= 0 && pixelType <= 16 ? QString::fromUtf8(captions[pixelType]) : QStringLiteral("(неизвестно)");
}

QString CompressionCaption(int compression)
{
    static const char* const captions[]
        = {"TIFF (CCITT4)", "TIFF (LZW)", "GIF", "Jpeg (Grayscale)", "Jpeg (TrueColor)", "PNG", "Zlib"};
    // Numbers start at 1, so 6 takes captions[5], "PNG". Zero and numbers outside the table count
    // as uncompressed.
    return compression >= 1 && compression <= 7 ? QString::fromUtf8(captions[compression - 1])
                                                : QStringLiteral("Без сжатия");
}

QString RasterFormatCaption(int sourceFormat)
{
    static const char* const captions[] = {"Brennovik Raster", "Windows Bitmap", "JPEG Image File",
        "Tagged Image File Format", "Portable Network Graphics", "СompuServe GIF"};
    // Numbers start at 1 here as well. Outside 1..6 the result is empty, which Fill takes as a
    // sign to keep the label's own text.
    return sourceFormat >= 1 && sourceFormat <= 6 ? QString::fromUtf8(captions[sourceFormat - 1]) : QString();
}

namespace {

QString fixed2(double value)
{
    // QString::number writes a point in every locale, so the user's separator is put in
    // afterwards: 1250.5 becomes "1250.50", then "1250,50" where the separator is a comma.
    QString text = QString::number(value, 'f', 2);
    return text.replace(QLatin1Char('.'), decimalSeparator());
}

// Halves to even, as the size lines of reduced levels have them.
int roundEven(double value)
{
    // Follows the current rounding mode, by default to nearest with ties to even: 312.5 gives 312
    // and 313.5 gives 314, where std::lround would give 313 and 314.
    return int(std::nearbyint(value));
}

} // namespace

QString RasterLayersDescription(const TRaster& raster)
{
    QStringList lines;
    lines << QStringLiteral("Количество слоёв: %1").arg(raster.LayerCount());
    for (int i = 0; i < raster.LayerCount(); ++i) {
        const TRasterLayer& layer = *raster.Layers(i);
        // The empty string becomes a blank line that parts the levels once the lines are joined.
        lines << QString() << QStringLiteral("Слой № %1").arg(i);
        // The full-resolution level shows its size with two decimals, the reduced ones as whole
        // numbers. A reduced width of 312.5 reads 312 although the level stores 313 pixel columns,
        // since those are rounded up.
        if (i == 0) {
            lines << QStringLiteral("  Размер: %1 x %2").arg(fixed2(layer.Width), fixed2(layer.Height));
        } else {
            lines << QStringLiteral("  Размер: %1 x %2").arg(roundEven(layer.Width)).arg(roundEven(layer.Height));
        }
        // Cell columns and rows are multiplied in 64 bits, as the product of two int32 counts may
        // not fit in an int.
        lines << QStringLiteral("  Битовая глубина: %1").arg(PixelTypeCaption(layer.PixelType))
              << QStringLiteral("  Масштаб: %1").arg(layer.Scale)
              << QStringLiteral("  Число ячеек: %1 x %2 = %3")
                     .arg(layer.CellColumns)
                     .arg(layer.CellRows)
                     .arg(std::int64_t(layer.CellColumns) * layer.CellRows)
              << QStringLiteral("  Размер ячеек: %1 x %2").arg(layer.CellWidth).arg(layer.CellHeight)
              << QStringLiteral("  Затраты памяти в ячейках: %1").arg(FormatByteSize(1, layer.CellSize))
              << QStringLiteral("  Способ сжатия ячеек: %1").arg(CompressionCaption(layer.Compression));
    }
    return lines.join(QLatin1Char('\n'));
}

// Builds the two pages and the button, with placeholders where Fill may have nothing to put.
// Widgets made without a parent get one when they are added to a layout or a tab, so the form
// deletes them with itself.
TRasterInformationForm::TRasterInformationForm(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Информация о растре"));
    auto* layout = new QVBoxLayout(this);
    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    layout->addWidget(PageControl1);

    auto* general = new QWidget;
    general->setObjectName(QStringLiteral("TabSheet1"));
    auto* generalLayout = new QVBoxLayout(general);
    auto* group1 = new QGroupBox(QStringLiteral("Общая информация"));
    group1->setObjectName(QStringLiteral("GroupBox1"));
    auto* form1 = new QFormLayout(group1);
    // Returns the same pointer with its own type, so that a widget can be made, named and assigned
    // or added to a row in one expression.
    const auto named = [](auto* widget, const char* name) {
        widget->setObjectName(QString::fromLatin1(name));
        return widget;
    };
    LabelFileName = named(new TTextLabel(QString()), "LabelFileName");
    LabelFileName->setAutoHint(true);
    LabelFileSize = named(new QLabel, "LabelFileSize");
    // Stays visible when the raster's source format has no caption.
    LabelFormat = named(new QLabel(QStringLiteral("Brennovik raster (*.rst)")), "LabelFormat");
    LabelSize = named(new QLabel, "LabelSize");
    LabelColorDepth = named(new QLabel, "LabelColorDepth");
    form1->addRow(named(new QLabel(QStringLiteral("Имя файла:")), "Label5"), LabelFileName);
    form1->addRow(named(new QLabel(QStringLiteral("Размер файла:")), "Label7"), LabelFileSize);
    form1->addRow(named(new QLabel(QStringLiteral("Формат растра:")), "Label6"), LabelFormat);
    form1->addRow(named(new QLabel(QStringLiteral("Размеры:")), "Label1"), LabelSize);
    form1->addRow(named(new QLabel(QStringLiteral("Битовая глубина:")), "Label3"), LabelColorDepth);
    generalLayout->addWidget(group1);

    auto* group2 = new QGroupBox(QStringLiteral("Описание документа"));
    group2->setObjectName(QStringLiteral("GroupBox2"));
    auto* form2 = new QFormLayout(group2);
    // These four texts differ in grammatical gender to agree with their row captions, and stay
    // when the raster's text is empty.
    LabelTitle = named(new TTextLabel(QStringLiteral("(не задано)")), "LabelTitle");
    LabelSubject = named(new TTextLabel(QStringLiteral("(не задана)")), "LabelSubject");
    LabelAuthor = named(new TTextLabel(QStringLiteral("(не задан)")), "LabelAuthor");
    LabelCopyright = named(new TTextLabel(QStringLiteral("(не задано)")), "LabelCopyright");
    form2->addRow(named(new QLabel(QStringLiteral("Название:")), "Label11"), LabelTitle);
    form2->addRow(named(new QLabel(QStringLiteral("Категория:")), "Label12"), LabelSubject);
    form2->addRow(named(new QLabel(QStringLiteral("Автор/создатель:")), "Label13"), LabelAuthor);
    form2->addRow(named(new QLabel(QStringLiteral("Авторское право:")), "Label14"), LabelCopyright);
    generalLayout->addWidget(group2);
    generalLayout->addStretch();
    PageControl1->addTab(general, QStringLiteral("Общая"));

    auto* layers = new QWidget;
    layers->setObjectName(QStringLiteral("TabSheet2"));
    auto* layersLayout = new QVBoxLayout(layers);
    auto* group3 = new QGroupBox(QStringLiteral("Структура слоёв"));
    group3->setObjectName(QStringLiteral("GroupBox3"));
    auto* group3Layout = new QVBoxLayout(group3);
    Memo = named(new QPlainTextEdit, "Memo");
    Memo->setReadOnly(true);
    Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    group3Layout->addWidget(Memo);
    layersLayout->addWidget(group3);
    PageControl1->addTab(layers, QStringLiteral("Слои"));

    ButtonOk = named(new QPushButton(QStringLiteral("Закрыть")), "ButtonOk");
    // Enter presses this button while no other button has the focus.
    ButtonOk->setDefault(true);
    connect(ButtonOk, &QPushButton::clicked, this, &QDialog::accept);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ButtonOk);
    layout->addLayout(buttons);
    resize(420, 380);
}

// Meant for a newly made form: the format and the four document texts are left alone when the
// raster has none, so a second call with another raster could keep values of the first.
void TRasterInformationForm::Fill(const TRaster& raster)
{
    LabelFileName->setCaption(raster.FileName.isEmpty() ? QStringLiteral("(файл не задан)") : raster.FileName);
    // A size of 0 stands for unknown and is not shown as zero bytes.
    LabelFileSize->setText(raster.FileSize != 0 ? FormatByteSize(1, raster.FileSize) : QStringLiteral("(не известен)"));
    const QString format = RasterFormatCaption(raster.SourceFormat);
    if (!format.isEmpty()) {
        LabelFormat->setText(format);
    }
    LabelSize->setText(QStringLiteral("%1 x %2").arg(raster.Width()).arg(raster.Height()));
    LabelColorDepth->setText(PixelTypeCaption(raster.PixelType));
    // Skips empty texts so that the placeholder from the constructor remains.
    const auto setIfAny = [](TTextLabel* label, const QString& text) {
        if (!text.isEmpty()) {
            label->setCaption(text);
        }
    };
    setIfAny(LabelTitle, raster.Title);
    setIfAny(LabelSubject, raster.Subject);
    setIfAny(LabelAuthor, raster.Author);
    setIfAny(LabelCopyright, raster.Rights);
    // Set as plain text, so nothing in it is taken as markup and the line breaks stay as joined.
    Memo->setPlainText(RasterLayersDescription(raster));
}

void ShowRasterInformation(const TRaster& raster, QWidget* parent)
{
    // Lives on the stack: exec returns when the dialog is closed, and the form goes at the end of
    // the function. The raster is read in Fill alone, before the dialog appears.
    TRasterInformationForm form(parent);
    form.Fill(raster);
    form.exec();
}
