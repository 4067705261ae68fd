/*
 * Renders a container's composition, or its current content, as a metafile, bitmap or raster, and
 * offers the result to the clipboard. CreateCompositionImage measures the flat rectangle in
 * pixels, draws through drawComposition and reduces the result to the depth that the format code
 * selects. The snapshot functions cover the visible part of the view: the bitmap one copies the
 * content already drawn, while the metafile one goes through CreateCompositionImage.
 * TContainerClipboardData calls them only when a program asks for the data.
 */
#include "sx/compositions/ContainerImages.h"

#include "sx/compositions/Contains.h"
#include "sx/compositions/LayeredCompositions.h"
#include "sx/compositions/Rasters.h"
#include "sx/geometry/Coords.h"
#include "sx/geometry/LengthUnits.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QPainter>
#include <QPicture>
#include <QSvgGenerator>

#include <cmath>

namespace {

enum TDepth { depth32, depth24, depth16, depth15, depth8, depth8Grey, depth4, depth4Grey, depth1, depthNone };

// The position in the table is the format code, so entries must not be reordered. Codes 0 and 1
// have no depth because CreateCompositionImage records them as metafiles; codes from 48 up also
// give depthNone.
TDepth depthOf(std::uint8_t format)
{
    static const TDepth table[48] = {depthNone, depthNone, depth32, depth24, depth16, depth15, depth8, depth8Grey,
        depth4, depth4Grey, depth1, depth32, depth24, depth8, depth8Grey, depth4, depth4Grey, depth1, depth32, depth24,
        depth8, depth8, depth8Grey, depth8Grey, depth4, depth4, depth4Grey, depth4Grey, depth1, depth1, depth1, depth1,
        depth1, depth8, depth8Grey, depth24, depth8Grey, depth32, depth32, depth24, depth16, depth15, depth15, depth8,
        depth8Grey, depth4, depth4Grey, depth1};
    return format < 48 ? table[format] : depthNone;
}

// TColor keeps red in the lowest byte: 0xFF8040 becomes red 0x40, green 0x80, blue 0xFF.
QColor colourOf(TColor colour)
{
    return QColor(colour & 0xFF, colour >> 8 & 0xFF, colour >> 16 & 0xFF);
}

[[noreturn]] void raiseBadFormat()
{
    throw ECompositionImageError(QStringLiteral("Неверный формат для формирования изображения композиции"));
}

int pixelSide(TLengthUnit unit, double extent, double dpi, int scaleFactor)
{
    // Millimetres over 25.4 are inches, times dpi are pixels: 210 mm at 300 dpi and factor 1 gives
    // 2480.3, rounded to 2480.
    double side = ConvertLength(unit, luMillimetre, extent) * dpi * scaleFactor / 25.4;
    // NaN and infinity must go before the clamp and the cast to int, since converting such a value
    // to int is undefined.
    if (!std::isfinite(side)) {
        side = 1;
    }
    ClampToRange(side, 1, 1000000000);
    return int(std::lround(side));
}

// The composition's drawing of Rect into the target rectangle of the canvas.
void drawComposition(TCustomContainer& view, QPainter& canvas, int width, int height, const TFlatRect& rect,
    bool transparent, bool includeAuxiliary, bool drawOption, bool enhanced, std::uint8_t factor)
{
    if (!transparent) {
        canvas.fillRect(QRect(0, 0, width, height), colourOf(view.Color()));
    }
    TComposition* composition = view.Composition();
    if (!composition) {
        return;
    }
    // The scale comes from the width alone and serves both axes. A rectangle of zero width falls
    // back to scale 1 instead of dividing by zero.
    const double extent = rect.Right - rect.Left;
    TPaintFlatTransformator transformator(TRect {0, 0, width, height}, TFlatPoint {rect.Left, rect.Top},
        extent != 0 ? width / extent : 1.0, 1.0, luAbstract);
    if (auto* layered = dynamic_cast<TLayeredComposition*>(composition)) {
        // The filter captures nothing, so the flag reaches it through the data pointer; include
        // must stay alive until DrawToCanvas returns. Auxiliary layers pass only when it is true.
        bool include = includeAuxiliary;
        const TLayeredComposition::TLayerDrawFilter filter
            = [](TCompositionLayer* layer, void* data) { return *static_cast<bool*>(data) || !layer->IsAuxiliary(); };
        layered->DrawToCanvas(&canvas, &transformator, filter, &include, drawOption, true, enhanced, factor, 1);
        return;
    }
    // A composition without layers has nothing to filter, so includeAuxiliary and drawOption have
    // no effect on this path.
    composition->DrawContent(canvas, transformator, enhanced, factor);
}

} // namespace

// Maps a format code to the Qt pixel format and, when palette is not null, replaces its content
// with the colour table. Direct colour formats leave that table empty, and a code without a depth
// returns Format_Invalid.
QImage::Format CompositionImageFormat(std::uint8_t format, QList<QRgb>* palette)
{
    QList<QRgb> colours;
    QImage::Format result = QImage::Format_Invalid;
    switch (depthOf(format)) {
    case depth32:
        result = QImage::Format_RGB32;
        break;
    case depth24:
        result = QImage::Format_RGB888;
        break;
    case depth16:
        result = QImage::Format_RGB16;
        break;
    case depth15:
        result = QImage::Format_RGB555;
        break;
    case depth8:
    case depth4:
        // Four-bit depths are also held at one byte per pixel; only the shorter palette limits
        // them to their colours.
        result = QImage::Format_Indexed8;
        for (const std::uint32_t entry : DefaultRasterPalette(depthOf(format) == depth8 ? 2 : 1).entries) {
            colours.push_back(entry);
        }
        break;
    case depth8Grey:
        result = QImage::Format_Indexed8;
        for (int i = 0; i < 256; ++i) {
            colours.push_back(qRgb(i, i, i));
        }
        break;
    case depth4Grey:
        result = QImage::Format_Indexed8;
        for (int i = 0; i < 16; ++i) {
            // 17 spreads 16 greys over the full range: 0, 17, 34 and so on up to 15 * 17 = 255.
            colours.push_back(qRgb(17 * i, 17 * i, 17 * i));
        }
        break;
    case depth1:
        result = QImage::Format_Mono;
        colours = {qRgb(0, 0, 0), qRgb(255, 255, 255)};
        break;
    case depthNone:
        break;
    }
    if (palette) {
        *palette = colours;
    }
    return result;
}

// The format decides the class of the result: 0 and 1 give a TMetafile, 2 to 10 a TBitmap, 11 to
// 47 a TRaster. Callers that cast the result, as GetSnapshotMetafile does, depend on these ranges.
// Throws ECompositionImageError for a higher code or too large a picture.
std::unique_ptr<TGraphic> CreateCompositionImage(TCustomContainer& view, bool transparent, int scaleFactor,
    const TFlatRect& rect, double dpi, bool includeAuxiliary, bool drawOption, std::uint8_t format, int /*reserved*/,
    bool enhanced, std::uint8_t factor, const QString& title)
{
    if (format > 47) {
        raiseBadFormat();
    }
    const TLengthUnit unit = view.GetLayerTransformator(nullptr)->GetModelUnit();
    const int width = pixelSide(unit, rect.Right - rect.Left, dpi, scaleFactor);
    const int height = pixelSide(unit, rect.Top - rect.Bottom, dpi, scaleFactor);
    // Each side alone may reach a billion pixels; together they must fit in memory.
    if (std::int64_t(width) * height > MaxCompositionImagePixels) {
        throw ECompositionImageError(QStringLiteral("Изображение композиции слишком велико"));
    }
    if (format <= 1) {
        QPicture picture;
        QPainter canvas(&picture);
        canvas.setClipRect(QRect(0, 0, width, height));
        drawComposition(view, canvas, width, height, rect, transparent, includeAuxiliary, drawOption, enhanced, factor);
        // Recording must be finished before the picture is handed to the metafile.
        canvas.end();
        auto metafile = std::make_unique<TMetafile>();
        metafile->SetPicture(picture);
        metafile->Enhanced = format == 0;
        metafile->Creator = MetafileCreatorText();
        metafile->Description = title;
        return metafile;
    }
    QList<QRgb> palette;
    const QImage::Format target = CompositionImageFormat(format, &palette);
    // Qt paints on 32-bit pictures only: the drawing is reduced to the format afterwards.
    QImage image(width, height, transparent ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (image.isNull()) {
        throw ECompositionImageError(QStringLiteral("Изображение композиции слишком велико"));
    }
    image.fill(transparent ? Qt::transparent : Qt::white);
    {
        QPainter canvas(&image);
        drawComposition(view, canvas, width, height, rect, transparent, includeAuxiliary, drawOption, enhanced, factor);
    }
    if (target == QImage::Format_Indexed8 || target == QImage::Format_Mono) {
        // The flags ask for the nearest palette colour without dithering, so flat areas stay even
        // instead of turning into dot patterns.
        image = image.convertToFormat(target, palette, Qt::ThresholdDither | Qt::AvoidDither);
    } else if (target != QImage::Format_RGB32) {
        image = image.convertToFormat(target);
    }
    if (format <= 10) {
        auto bitmap = std::make_unique<TBitmap>();
        bitmap->SetImage(image);
        return bitmap;
    }
    auto raster = std::make_unique<TRaster>();
    raster->Assign(image);
    return raster;
}

QImage GetSnapshotBitmap(TCustomContainer& view, std::uint8_t enhanceFactor)
{
    // A nonzero factor makes the view redraw itself enhanced first, so that the content copied
    // below already shows it; 0 takes the content as it stands.
    if (enhanceFactor != 0) {
        view.DrawEnhancedNow(enhanceFactor);
    }
    const TRect client = view.ClientRect();
    // A collapsed view still gives a picture of at least 1 by 1, since a QImage with a zero side
    // is null and cannot be painted on.
    QImage bitmap(
        std::max(1, client.Right - client.Left), std::max(1, client.Bottom - client.Top), QImage::Format_RGB32);
    bitmap.fill(colourOf(view.Color()));
    QPainter canvas(&bitmap);
    canvas.drawImage(0, 0, view.GetContentBitmap());
    return bitmap;
}

std::unique_ptr<TMetafile> GetSnapshotMetafile(TCustomContainer& view)
{
    const TFlatRect visible = view.GetVisibleRect();
    const TLengthUnit unit = view.GetLayerTransformator(nullptr)->GetModelUnit();
    const double widthMM = ConvertLength(unit, luMillimetre, visible.Right - visible.Left);
    const TRect client = view.ClientRect();
    // Chosen so that the picture comes out as wide as the client area: 800 pixels showing 200 mm
    // give 101.6 dpi, and pixelSide turns that back into 200 * 101.6 / 25.4 = 800.
    const double dpi = widthMM > 0 ? (client.Right - client.Left) / widthMM * 25.4 : 96;
    std::unique_ptr<TGraphic> image = CreateCompositionImage(view, /*transparent=*/true, 1, visible, dpi,
        /*includeAuxiliary=*/true, /*drawOption=*/false, 0, 100, /*enhanced=*/false, 4, QStringLiteral("Screenshot"));
    // The static cast holds because format 0 was passed above, which yields a TMetafile; another
    // code here would make it invalid.
    return std::unique_ptr<TMetafile>(static_cast<TMetafile*>(image.release()));
}

TContainerClipboardData::TContainerClipboardData(TCustomContainer* view)
    : m_view(view)
{
}

QStringList TContainerClipboardData::formats() const
{
    // These are the types retrieveData can answer; a new one needs a branch there as well.
    return {QStringLiteral("application/x-qt-image"), QStringLiteral("image/png"), QStringLiteral("image/svg+xml")};
}

// Renders anew at each request, so the data shows the view as it is at that moment and not when it
// was copied. An unknown type, a null view or a failed rendering gives an invalid QVariant.
QVariant TContainerClipboardData::retrieveData(const QString& mimeType, QMetaType type) const
{
    if (!m_view) {
        return QVariant();
    }
    try {
        if (mimeType == QLatin1String("application/x-qt-image") || mimeType == QLatin1String("image/png")) {
            ++m_renders;
            const QImage bitmap = GetSnapshotBitmap(*m_view, 0);
            // A request for the Qt image type gets the QImage itself unless it wants a byte array;
            // that case and image/png share the PNG encoding below.
            if (mimeType == QLatin1String("application/x-qt-image") && type.id() != QMetaType::QByteArray) {
                return bitmap;
            }
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            bitmap.save(&buffer, "PNG");
            return bytes;
        }
        if (mimeType == QLatin1String("image/svg+xml")) {
            ++m_renders;
            const std::unique_ptr<TMetafile> metafile = GetSnapshotMetafile(*m_view);
            QByteArray bytes;
            QBuffer buffer(&bytes);
            QSvgGenerator generator;
            generator.setOutputDevice(&buffer);
            const TRect client = m_view->ClientRect();
            // The size has to be set before the painter starts on the generator, which does not
            // accept changes while it is active.
            generator.setSize(QSize(client.Right - client.Left, client.Bottom - client.Top));
            generator.setTitle(metafile->Description);
            generator.setDescription(metafile->Creator);
            QPainter painter(&generator);
            painter.drawPicture(0, 0, metafile->Picture());
            // The generator completes the SVG document when painting ends, so this must come
            // before bytes is returned.
            painter.end();
            return bytes;
        }
    } catch (const std::exception&) {
        // A program asking for the data gets none rather than a broken picture.
    }
    return QVariant();
}

void CopyViewToClipboard(TCustomContainer& view)
{
    // The clipboard takes ownership of the object, so it is not deleted here. Nothing is drawn
    // yet; only the view is remembered.
    QGuiApplication::clipboard()->setMimeData(new TContainerClipboardData(&view));
}
