/*
 * Sizes, transforms, stretch modes and alphas are worked out by small functions that touch no
 * painter, and the drawing routines feed the results to QPainter. Text is laid out at one large
 * measuring size and scaled down as paths. Pictures go through a parallelogram transform into a
 * 1000 by 1000 square, and icons through a faded copy. Routines that change the painter save it
 * first and restore it before returning; SetParallelogramTransform alone leaves the restore to its
 * caller.
 */
#include "sx/controls/GrpUtils.h"

#include "platform/core/WholeFile.h"
#include "sx/controls/ImgLists.h"

#include <QBuffer>
#include <QFileInfo>

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QImage>
#include <QImageReader>
#include <QLinearGradient>
#include <QPaintDevice>
#include <QPainter>
#include <QPainterPath>
#include <QPicture>
#include <QStyle>
#include <QStyleOptionButton>
#include <QtMath>

#include <algorithm>
#include <cmath>

namespace {

// Gaps of a drop button: the frame's inner margin and the room of an image.
constexpr int DropButtonTextMargin = 9;
// Used twice: added to the width of a button with text, and taken off the left of the text when
// drawing. Both uses must agree or the text no longer fits.
constexpr int DropButtonImageRoom = 11;

// Halos thinner than this on larger fonts, and all outlines, are stroked paths.
constexpr double LargestCopiedHaloFont = 128;

} // namespace

QImage ReadPngResource(const QString& path)
{
    QImageReader reader(path, "png");
    // While detection is on, the format given above is only a first guess. With it off, data that
    // is not PNG ends in a null image.
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

bool FontFamilyExists(const QString& name)
{
    if (name.isEmpty()) {
        return false;
    }
    // Whole names are compared without regard to case: "tahoma" finds "Tahoma", "Taho" does not.
    return QFontDatabase::families().contains(name, Qt::CaseInsensitive);
}

QString ChooseDefaultDialogFontFace(const std::function<bool(const QString&)>& installed)
{
    const auto& faces = GrpUtils::PreferredDialogFaces;
    // Stops before the last face, which is returned without asking installed. Of three faces at
    // most two are queried.
    for (std::size_t i = 0; i + 1 < std::size(faces); ++i) {
        const QString face = QString::fromLatin1(faces[i]);
        if (installed(face)) {
            return face;
        }
    }
    return QString::fromLatin1(faces[std::size(faces) - 1]);
}

QString SetDefaultDialogFontFace()
{
    const QString face = ChooseDefaultDialogFontFace(FontFamilyExists);
    // Starts from the current application font so that its size and weight survive; only the
    // family list is replaced.
    QFont font = QGuiApplication::font();
    font.setFamilies({face});
    QGuiApplication::setFont(font);
    return face;
}

// ---------------------------------------------------------------------------
// Drop buttons

int DropButtonWidth(const QFont& font, const QString& text, int imageIndex, bool compact)
{
    if (!text.isEmpty()) {
        // A text 40.4 pixels wide gives 9 + 40 = 49, or 60 with an image. Once there is a text or
        // an image, compact has no effect.
        const int width = DropButtonTextMargin + qRound(QFontMetricsF(font).horizontalAdvance(text));
        return imageIndex >= 0 ? width + DropButtonImageRoom : width;
    }
    if (imageIndex >= 0) {
        return 21;
    }
    return compact ? 11 : 17;
}

int DropButtonWidth(QPainter* painter, const QString& text, int imageIndex, bool compact)
{
    return DropButtonWidth(painter->font(), text, imageIndex, compact);
}

int DropButtonWidthInRect(QPainter* painter, const QRect& rect, const QString& text, int imageIndex, bool compact)
{
    return std::min(DropButtonWidth(painter, text, imageIndex, compact), rect.width());
}

int DrawDropButton(QPainter* painter, const QRect& rect, bool pressed, bool disabled, const QString& text, bool atRight,
    bool hot, const TCustomImageList* images, int imageIndex, bool compact)
{
    const int width = DropButtonWidthInRect(painter, rect, text, imageIndex, compact);
    QRect button = rect;
    if (atRight) {
        // QRect::right() is the last pixel inside the rectangle, hence the + 1. For a rect
        // covering 0 to 99 and a width of 17 the left edge becomes 83, and 83 to 99 are 17 pixels.
        button.setLeft(rect.right() + 1 - width);
    } else {
        button.setWidth(width);
    }
    QStyle* style = QApplication::style();
    QStyleOptionButton option;
    option.rect = button;
    option.palette = QGuiApplication::palette();
    option.state = disabled ? QStyle::State_None : QStyle::State_Enabled;
    option.state |= pressed ? QStyle::State_Sunken : QStyle::State_Raised;
    // A disabled button never shows the hover look, even with the mouse over it.
    if (hot && !disabled) {
        option.state |= QStyle::State_MouseOver;
    }
    // The style and the text below may change pen, brush or hints; the caller gets its painter
    // back unchanged.
    painter->save();
    style->drawControl(QStyle::CE_PushButtonBevel, &option, painter);
    const bool hasImage = images && imageIndex >= 0;
    // The arrow stands in only when there is neither text nor a drawable image. An index without
    // an image list counts as no image here.
    if (text.isEmpty() && !hasImage) {
        option.rect = button.adjusted(2, 2, -2, -2);
        style->drawPrimitive(QStyle::PE_IndicatorArrowDown, &option, painter);
    }
    QRect inner = button.adjusted(2, 0, -2, -2);
    if (hasImage) {
        DrawImageListIconEffect(painter, inner.left(), inner.top(), images, imageIndex, disabled ? 0 : 1);
        // The image is drawn at the old left edge first; only then does the text's area move past
        // it.
        inner.setLeft(inner.left() + DropButtonImageRoom);
    }
    if (!text.isEmpty()) {
        painter->setPen(option.palette.color(disabled ? QPalette::Disabled : QPalette::Active, QPalette::ButtonText));
        // At full width the insets take 4 of the 9 margin pixels, leaving the text 5 to spare.
        // Eliding therefore matters once rect has cut the button narrower than its text needs.
        const QString shown = painter->fontMetrics().elidedText(text, Qt::ElideRight, inner.width());
        painter->drawText(inner, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    }
    painter->restore();
    return width;
}

// ---------------------------------------------------------------------------
// Text at any angle

namespace {

QFont measureFont(const QString& face, bool bold, bool italic)
{
    QFont font(face);
    // Integer arithmetic: 2048 × 96 / 72 gives 2730 pixels. A size in pixels keeps the
    // measurements independent of any device's resolution.
    font.setPixelSize(GrpUtils::MeasureFontSize * 96 / 72);
    font.setBold(bold);
    font.setItalic(italic);
    // Without kerning a line's width does not depend on which letters stand side by side.
    // Measuring and drawing both use this font, so they agree.
    font.setKerning(false);
    return font;
}

struct LineMetrics
{
    double height = 0; // one line step, device pixels
    double descent = 0;
};

// Scales the metrics of the measuring font down to size: a height of 3072 there becomes 3072 × 10
// / 2048 = 15 at size 10. The sign of size is ignored.
LineMetrics lineMetrics(const QFont& font, double size)
{
    const QFontMetricsF metrics(font);
    const double scale = std::abs(size) / GrpUtils::MeasureFontSize;
    return {metrics.height() * scale, metrics.descent() * scale};
}

// Falls back to 96 when the painter has no device or the device reports no resolution, so callers
// can divide by the result.
double resolutionOf(QPainter* painter)
{
    const QPaintDevice* device = painter->device();
    const int dpi = device ? device->logicalDpiX() : 0;
    return dpi > 0 ? dpi : 96;
}

// Block-relative x of a line of width w whose anchor lies at 0.
double anchorOffset(TTextAlignCode alignment, double width)
{
    switch (alignment % 3) {
    case 0:
        return -width;
    case 1:
        return -width / 2;
    default:
        return 0;
    }
}

// Block-relative y of the block's top when the anchor lies at 0.
double anchorTop(TTextAlignCode alignment, double height)
{
    if (alignment <= 2) {
        return -height;
    }
    if (alignment <= 5) {
        return -height / 2;
    }
    // Codes from 6 upwards, values beyond 8 included, hang the block below the anchor.
    return 0;
}

} // namespace

QStringList TextBlockLines(const QString& text)
{
    QString normal = text;
    // Joining CR LF into one CR first keeps the pair from producing an empty extra line. An LF on
    // its own does not split and stays inside its line. An empty text gives one empty line, not
    // none.
    normal.replace(QStringLiteral("\r\n"), QStringLiteral("\r"));
    return normal.split(u'\r');
}

QSizeF MeasureTextBlock(const QString& text, const QString& face, bool bold, bool italic, double size)
{
    const QFont font = measureFont(face, bold, italic);
    const QFontMetricsF metrics(font);
    const double scale = std::abs(size) / GrpUtils::MeasureFontSize;
    const QStringList lines = TextBlockLines(text);
    double width = 0;
    for (const QString& line : lines) {
        width = std::max(width, metrics.horizontalAdvance(line) * scale);
    }
    // The height counts empty lines too, so an empty text measures 0 wide and one line high.
    return {width, lines.size() * metrics.height() * scale};
}

int TextEscapement(double angle)
{
    // A quarter turn, π / 2, gives 900.
    return qRound(angle / M_PI * 1800);
}

TStrokeMethod LineStrokeMethod(TTextLineKind kind, double width, double fontPixels)
{
    switch (kind) {
    case TTextLineKind::Plain:
    case TTextLineKind::FilledPath:
        return TStrokeMethod::Fill;
    case TTextLineKind::Outline:
    case TTextLineKind::Halo:
        // Fills ignore the width; only the stroked kinds vanish at zero or below.
        if (width <= 0) {
            return TStrokeMethod::None;
        }
        // The width is compared exactly: 1.5 is stroked even on a small font. The limit itself
        // still allows copies: 128 pixels passes, 129 does not.
        if (kind == TTextLineKind::Outline || fontPixels > LargestCopiedHaloFont || width != 1) {
            return TStrokeMethod::StrokedPath;
        }
        return TStrokeMethod::FourCopies;
    }
    return TStrokeMethod::None;
}

namespace {

// The outline of one line at the block-relative position, device pixels.
QPainterPath linePath(const QFont& font, double size, const QString& line, double x, double baseline)
{
    QPainterPath path;
    path.addText(0, 0, font, line);
    // The path is built at the measuring size with its base line at 0, then scaled and moved in
    // one step. The scale applies before the shift, so x and baseline are already in final pixels.
    const double scale = std::abs(size) / GrpUtils::MeasureFontSize;
    return QTransform(scale, 0, 0, scale, x, baseline).map(path);
}

void drawLinePass(QPainter* painter, const QPainterPath& path, const QColor& color, double width, TTextLineKind kind,
    double fontPixels)
{
    switch (LineStrokeMethod(kind, width, fontPixels)) {
    case TStrokeMethod::None:
        return;
    case TStrokeMethod::Fill:
        painter->fillPath(path, color);
        return;
    case TStrokeMethod::StrokedPath:
        // The pen is centred on the contour, so a width of 2 gives a pen of 5 that reaches 2.5
        // pixels outside the letter and as far inside. Round joins keep sharp corners from growing
        // spikes.
        painter->strokePath(path, QPen(color, 2 * width + 1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        return;
    case TStrokeMethod::FourCopies:
        // One copy per direction, each a pixel away. The unshifted letter is not painted here; the
        // later text pass covers the middle.
        for (const QPointF offset : {QPointF(-1, 0), QPointF(0, -1), QPointF(1, 0), QPointF(0, 1)}) {
            painter->fillPath(path.translated(offset), color);
        }
        return;
    }
}

} // namespace

void DrawPathText(QPainter* painter, const QPointF& point, const TPathTextRequest& request)
{
    // Text made only of white space ends here as well, so not even its background box is drawn.
    if (!painter || request.text.trimmed().isEmpty()) {
        return;
    }
    // Zero and negative sizes always fail this test too. At 192 dots per inch a size of 1.9 gives
    // 0.95 and draws nothing.
    if (request.size * 96 / resolutionOf(painter) < 1) {
        return; // smaller than a pixel on this device
    }
    const QFont font = measureFont(request.face, request.bold, request.italic);
    // Underline and strike-out go only on the copy that builds the outlines. Metrics come from the
    // plain font, as in MeasureTextBlock, so the lines and the background box keep the same
    // geometry.
    QFont drawn = font;
    drawn.setUnderline(request.underline);
    drawn.setStrikeOut(request.strikeOut);
    const QStringList lines = TextBlockLines(request.text);
    const LineMetrics metrics = lineMetrics(font, request.size);
    const QSizeF block = MeasureTextBlock(request.text, request.face, request.bold, request.italic, request.size);
    // Serves only to choose between halo methods: size 10 is 13.3 pixels.
    const double fontPixels = std::abs(request.size) * 96 / 72;
    const double scale = std::abs(request.size) / GrpUtils::MeasureFontSize;
    const QFontMetricsF measure(font);

    // Block coordinates: x along the base line, y down, the anchor at 0; slant,
    // vertical scale and mirror bend them into the text box.
    const double vs = request.verticalScale;
    // With a slant of π / 6 and a vertical scale of 1, a point 10 above the anchor moves 5 to the
    // right and ends 8.66 above it. Mirroring flips only the share of x that comes from the text,
    // so the slant keeps its direction.
    const QTransform box(request.mirror ? -1 : 1, 0, -std::sin(request.slant) * vs, std::cos(request.slant) * vs, 0, 0);
    QTransform place;
    place.translate(point.x(), point.y());
    // Qt turns clockwise for positive angles because y points down; the minus makes angle
    // counter-clockwise.
    place.rotateRadians(-request.angle);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    // Qt applies the left factor first: the block is slanted and scaled, then turned about its
    // anchor, then moved to point, and last goes through the painter's earlier transform. Swapping
    // the factors would slant the text along the page's axes instead of its own.
    painter->setTransform(box * place, true);
    const double top = anchorTop(request.alignment, block.height());
    if (request.background.isValid()) {
        // Uses the widest line and lies under the same transform as the text, so the box turns and
        // slants with it. It must be filled before any text pass, or it would cover them.
        const QRectF area(anchorOffset(request.alignment, block.width()), top, block.width(), block.height());
        painter->fillRect(area, request.background);
    }

    QList<QPainterPath> paths;
    paths.reserve(lines.size());
    for (int i = 0; i < lines.size(); ++i) {
        // Each line is aligned by its own width, not the block's, so centred lines of different
        // length are each centred on the anchor.
        const double width = measure.horizontalAdvance(lines[i]) * scale;
        // The bottom of line i less the descent. With two lines of height 15, descent 3 and top
        // -30, the base lines lie at -18 and -3.
        const double baseline = top + (i + 1) * metrics.height - metrics.descent;
        paths.append(linePath(drawn, request.size, lines[i], anchorOffset(request.alignment, width), baseline));
    }
    const bool outlined = request.outlineWidth > 0;
    // Each pass runs over all lines before the next pass starts. Otherwise the halo of a lower
    // line could paint over the finished letters of the line above.
    for (const QPainterPath& path : std::as_const(paths)) {
        if (request.halo) {
            const QColor color = request.haloColor.isValid() ? request.haloColor : QColor(255, 255, 0);
            // Two wider than the outline, so the halo still shows around it: an outline width of 1
            // gives a halo pen of 7 under an outline pen of 3.
            drawLinePass(painter, path, color, request.outlineWidth + 2, TTextLineKind::Halo, fontPixels);
        }
    }
    for (const QPainterPath& path : std::as_const(paths)) {
        if (outlined) {
            const QColor color = request.outlineColor.isValid() ? request.outlineColor : QColor(0, 0, 255);
            drawLinePass(painter, path, color, request.outlineWidth, TTextLineKind::Outline, fontPixels);
        }
    }
    // With an outline drawn and outlineOnly set, the inside of the letters stays open.
    if (!(request.outlineOnly && outlined)) {
        // When outlineOnly comes without an outline width, the contour is stroked in the text
        // colour with width 1, a pen of 3, so the text does not vanish.
        const TTextLineKind kind = request.outlineOnly ? TTextLineKind::Outline
            : request.filledPath                       ? TTextLineKind::FilledPath
                                                       : TTextLineKind::Plain;
        for (const QPainterPath& path : std::as_const(paths)) {
            drawLinePass(painter, path, request.textColor, 1, kind, fontPixels);
        }
    }
    painter->restore();
}

void DrawPathTextCanvas(QPainter* painter, const QPoint& point, const QString& text, TTextAlignCode alignment,
    double angle, const QColor& color)
{
    const QFont font = painter->font();
    TPathTextRequest request;
    request.text = text;
    request.face = font.family();
    request.bold = font.bold();
    request.italic = font.italic();
    request.underline = font.underline();
    request.strikeOut = font.strikeOut();
    // pointSizeF() is -1 for a font set in pixels; then the pixel size is converted, 16 pixels
    // becoming 12 points.
    request.size = font.pointSizeF() > 0 ? font.pointSizeF() : font.pixelSize() * 72.0 / 96;
    request.alignment = alignment;
    request.angle = angle;
    request.textColor = color;
    DrawPathText(painter, QPointF(point), request);
}

// ---------------------------------------------------------------------------
// Pictures in parallelograms

bool ParallelogramTransform(const TDoublePoint& A, const TDoublePoint& B, const TDoublePoint& C, QTransform& transform)
{
    auto same = [](const TDoublePoint& p, const TDoublePoint& q) { return p.X == q.X && p.Y == q.Y; };
    if (same(A, B) || same(B, C) || same(A, C)) {
        return false;
    }
    // The first row is the bottom side B to C, the second the left side A to B, each per logical
    // unit. With A (10, 10), B (10, 110) and C (210, 110) the factors are 0.2 and 0.1, and (1000,
    // 1000) lands on 200 + 10, 100 + 10, which is C.
    const double m11 = (C.X - B.X) / 1000;
    const double m12 = (C.Y - B.Y) / 1000;
    const double m21 = (B.X - A.X) / 1000;
    const double m22 = (B.Y - A.Y) / 1000;
    // The first half catches corners on one vertical line, the second corners on one horizontal
    // line. In each case transform is left untouched.
    if ((m11 == 0 && m21 == 0) || (m22 == 0 && m12 == 0)) {
        return false;
    }
    transform = QTransform(m11, m12, m21, m22, A.X, A.Y);
    return true;
}

bool SetParallelogramTransform(QPainter* painter, const TDoublePoint& A, const TDoublePoint& B, const TDoublePoint& C)
{
    QTransform transform;
    if (!painter || !ParallelogramTransform(A, B, C, transform)) {
        return false;
    }
    // Saved only once a transform exists, so a caller that gets false must not restore.
    painter->save();
    painter->setTransform(transform, true);
    return true;
}

TStretchMode ChooseStretchMode(quint8 quality, qint64 pixels, double scale)
{
    // Also guards the table below, which has entries for 0 to 3 only.
    if (quality > 3) {
        return TStretchMode::None;
    }
    // Above 4096 × 4096 pixels, or magnified more than 256 times, the requested quality is
    // overridden, halftone included.
    if (pixels > 16'777'216 || scale > 256) {
        return TStretchMode::ColorOnColor;
    }
    // Indexed by quality, whose numbering differs from the enum's: quality 0 is ColorOnColor, enum
    // value 3. A cast cannot replace the table.
    static constexpr TStretchMode Table[]
        = {TStretchMode::ColorOnColor, TStretchMode::BlackOnWhite, TStretchMode::WhiteOnBlack, TStretchMode::Halftone};
    return Table[quality];
}

namespace {

// Only halftone resamples smoothly; the other modes pick source pixels.
void applyStretchMode(QPainter* painter, TStretchMode mode)
{
    if (mode != TStretchMode::None) {
        // Switches the hint off as well as on, so a smooth hint set earlier by the caller does not
        // leak into the other modes. Callers save the painter beforehand.
        painter->setRenderHint(QPainter::SmoothPixmapTransform, mode == TStretchMode::Halftone);
    }
}

double distance(const TDoublePoint& a, const TDoublePoint& b)
{
    return std::hypot(b.X - a.X, b.Y - a.Y);
}

// The side must equal the 1000 that ParallelogramTransform divides by, or pictures would miss the
// corners.
const QRect UnitSquare(0, 0, 1000, 1000);

} // namespace

void DrawGraphicTransformed(QPainter* painter, const TDoubleParallelogram& Q, const QImage& picture, quint8 quality)
{
    if (!painter || picture.isNull() || picture.width() < 1 || picture.height() < 1) {
        return;
    }
    if (!SetParallelogramTransform(painter, Q.P0, Q.P1, Q.P2)) {
        return;
    }
    if (quality != StretchQualityKeep) {
        const double scale = std::max(distance(Q.P0, Q.P1) / picture.width(), distance(Q.P1, Q.P2) / picture.height());
        applyStretchMode(painter, ChooseStretchMode(quality, qint64(picture.width()) * picture.height(), scale));
    }
    // The mode has been chosen above for the real parallelogram. Passing the quality on would
    // choose again from the scale to the logical square, which says nothing about the size on the
    // device.
    DrawBitmapClipped(painter, UnitSquare, picture, StretchQualityKeep);
    // Pairs with the save inside SetParallelogramTransform.
    painter->restore();
}

void DrawGraphicTransformed(QPainter* painter, const TDoubleParallelogram& Q, const QPicture& picture, quint8 quality)
{
    const QRect bounds = picture.boundingRect();
    if (!painter || picture.isNull() || bounds.width() < 1 || bounds.height() < 1) {
        return;
    }
    if (!SetParallelogramTransform(painter, Q.P0, Q.P1, Q.P2)) {
        return;
    }
    if (quality != StretchQualityKeep) {
        const double scale = std::max(distance(Q.P0, Q.P1) / bounds.width(), distance(Q.P1, Q.P2) / bounds.height());
        applyStretchMode(painter, ChooseStretchMode(quality, qint64(bounds.width()) * bounds.height(), scale));
    }
    // The recording fills the square: its bounds scaled onto 0 to 1000.
    painter->scale(1000.0 / bounds.width(), 1000.0 / bounds.height());
    // Called after scale but applied to coordinates before it. With bounds from 50 to 250, x 50
    // goes to 0 and x 250 to 200 × 5 = 1000.
    painter->translate(-bounds.left(), -bounds.top());
    painter->drawPicture(0, 0, picture);
    painter->restore();
}

void DrawBitmapClipped(QPainter* painter, const QRect& destination, const QImage& bitmap, quint8 quality)
{
    if (!painter || destination.isEmpty() || bitmap.width() == 0 || bitmap.height() == 0) {
        return;
    }
    const QRectF dest(destination);
    QRectF visible = dest;
    // Without a clip the whole destination counts as visible. The clip's bounds come in logical
    // coordinates, the same as destination, so this also holds under a transform.
    if (painter->hasClipping()) {
        visible = visible.intersected(painter->clipBoundingRect());
    }
    if (visible.isEmpty()) {
        return;
    }
    // Source pixels that show, widened to whole pixels so that a magnified
    // bitmap cut by the clip lines up with its unclipped drawing.
    const double sx = bitmap.width() / dest.width();
    const double sy = bitmap.height() / dest.height();
    // Ten source pixels over a destination from 0 to 100 give sx 0.1. A clip showing 25 to 62
    // takes pixels 2 up to but not including 7. The limits keep rounding errors from reaching
    // outside the bitmap.
    const int left = std::max(0, int(std::floor((visible.left() - dest.left()) * sx)));
    const int top = std::max(0, int(std::floor((visible.top() - dest.top()) * sy)));
    const int right = std::min(bitmap.width(), int(std::ceil((visible.right() - dest.left()) * sx)));
    const int bottom = std::min(bitmap.height(), int(std::ceil((visible.bottom() - dest.top()) * sy)));
    if (right <= left || bottom <= top) {
        return;
    }
    const QRect source(left, top, right - left, bottom - top);
    // Mapped back from the whole source pixels: in that case 20 to 70, a little more than is
    // visible. The painter's clip cuts off the surplus.
    const QRectF target(dest.left() + left / sx, dest.top() + top / sy, source.width() / sx, source.height() / sy);
    painter->save();
    if (quality != StretchQualityKeep) {
        // Only the pixels that show count towards the limit, so a small part of a huge bitmap can
        // still be smoothed. The scale is the larger magnification of the two axes.
        applyStretchMode(
            painter, ChooseStretchMode(quality, qint64(source.width()) * source.height(), std::max(1 / sx, 1 / sy)));
    }
    painter->drawImage(target, bitmap, source);
    painter->restore();
}

// ---------------------------------------------------------------------------
// Faded icons and gradients

QImage FadedIcon(const QImage& icon, int alpha)
{
    alpha = std::clamp(alpha, 0, 255);
    // Works on a converted copy, so the caller's icon stays as it was. The 32-bit format is also
    // what lets the loop read each line as QRgb.
    QImage faded = icon.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < faded.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(faded.scanLine(y));
        for (int x = 0; x < faded.width(); ++x) {
            const QRgb p = line[x];
            const int a = qAlpha(p);
            // A fully transparent pixel stays as it is, and skipping it avoids dividing by zero
            // below.
            if (a == 0) {
                continue;
            }
            // A pixel of the icon becomes alpha opaque, whatever it was.
            const auto scaled = [&](int c) { return qRound(c * 255.0 / a * alpha / 255.0); };
            line[x] = qRgba(scaled(qRed(p)), scaled(qGreen(p)), scaled(qBlue(p)), qRound(a * alpha / 255.0));
        }
    }
    return faded;
}

void DrawImageListIconBlended(
    QPainter* painter, int x, int y, int width, int height, const TCustomImageList* images, int index, int alpha)
{
    if (!painter || !images) {
        return;
    }
    const QImage icon = images->image(index);
    if (icon.isNull()) {
        return;
    }
    // At full alpha and natural size the icon goes out directly, without a converted copy. Any
    // other size takes the longer path even at full alpha, because it needs stretching.
    if (alpha >= 255 && width == images->Width() && height == images->Height()) {
        painter->drawImage(x, y, icon);
        return;
    }
    painter->save();
    // Multiplies the opacity already set instead of replacing it: 0.5 with alpha 128 becomes about
    // 0.25.
    painter->setOpacity(painter->opacity() * std::clamp(alpha, 0, 255) / 255.0);
    painter->drawImage(QRect(x, y, width, height), FadedIcon(icon, alpha));
    painter->restore();
}

void DrawImageListIconEffect(QPainter* painter, int x, int y, const TCustomImageList* images, int index, int effect)
{
    if (!images) {
        return;
    }
    // Effects outside the table, such as -1 or 4, draw the icon at full strength.
    const int alpha = effect >= 0 && effect < int(std::size(IconEffectAlpha)) ? IconEffectAlpha[effect] : 255;
    DrawImageListIconBlended(painter, x, y, images->Width(), images->Height(), images, index, alpha);
}

void GradientFillRect(QPainter* painter, const QColor& first, const QColor& second, bool vertical, const QRect& rect)
{
    if (!painter || rect.isEmpty()) {
        return;
    }
    const QPointF start = rect.topLeft();
    // The + 1 puts the end on the rectangle's outer edge, since right() and bottom() name the last
    // pixel inside. Ten rows from 0 end at 10, not 9.
    const QPointF end = vertical ? QPointF(rect.left(), rect.bottom() + 1) : QPointF(rect.right() + 1, rect.top());
    QLinearGradient gradient(start, end);
    gradient.setColorAt(0, first);
    gradient.setColorAt(1, second);
    painter->fillRect(rect, gradient);
}

QString WriteWholeImage(const QString& fileName, const QImage& image)
{
    // Encoded in memory first: the codec then never meets a failed write,
    // which it would report on its own and leave unfreed.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Only the part after the last dot counts, so "a.b.png" is written as PNG.
    const QByteArray format = QFileInfo(fileName).suffix().toLatin1();
    // A failed encoding returns before the file is touched, so an existing file keeps its
    // contents.
    if (!image.save(&buffer, format.isEmpty() ? "PNG" : format.constData())) {
        return QStringLiteral("формат рисунка «%1» не поддерживается").arg(QString::fromLatin1(format));
    }
    return WriteWholeFile(fileName, QByteArrayView(bytes));
}
