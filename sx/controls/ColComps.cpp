/*
 * Implements colour picking widgets: hue and saturation bars or a wheel, a brightness strip, a
 * saturation and brightness square, an RGB cube, and a panel that shows one set of them or a grid
 * of palette ramps. The panels share one cycle: the field is rendered into a cached image,
 * painting puts an indicator over a copy, and mouse, wheel and keys move the indicator and so the
 * colour. Their change signals reach TColorControls, which updates the companion part and its own
 * value, with m_updating keeping answers from feeding back. A start-up procedure loads the picker
 * cursor.
 */
#include "sx/controls/ColComps.h"

#include "sx/base/PlugProcs.h"
#include "sx/controls/Cursors.h"
#include "sx/controls/GrpUtils.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QStyledItemDelegate>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// The colour goes through ColorToRGB first, so that system colours such as clBtnFace can be passed
// as well as plain RGB values.
QColor toQColor(TColor color)
{
    const TColor rgb = ColorToRGB(color);
    return QColor(RedOf(rgb), GreenOf(rgb), BlueOf(rgb));
}

// Callers pass the hue in degrees and saturation and value from 0 to 255.
TRGBTriple hsvBytes(int hue, int saturation, int value)
{
    TRGBTriple bgr;
    HSVToRGB({hue, saturation, value}, bgr);
    return bgr;
}

TColor tripleToColor(const TRGBTriple& bgr)
{
    return RGBColor(bgr.red, bgr.green, bgr.blue);
}

// Halves go away from zero: 127.5 becomes 128 and -2.5 becomes -3.
int roundInt(double value)
{
    return int(std::lround(value));
}

// Smallest width and height that resizeEvent accepts. With Margin on both sides, 12 pixels still
// leave 2 for the field.
constexpr int MinimumSide = 12;
constexpr int Margin = 5;

} // namespace

// ---------------------------------------------------------------------------
// TCustomBufferedPanel

TCustomBufferedPanel::TCustomBufferedPanel(QWidget* parent)
    : QWidget(parent)
{
    // Qt no longer erases the background, so paintEvent here and in derived classes has to cover
    // the whole widget.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QColor TCustomBufferedPanel::panelColor() const
{
    return toQColor(clBtnFace);
}

void TCustomBufferedPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), panelColor());
}

TBufferedPanel::TBufferedPanel(QWidget* parent)
    : TCustomBufferedPanel(parent)
{
}

// ---------------------------------------------------------------------------
// TColorPanel

TColorPanel::TColorPanel(QWidget* parent)
    : TCustomBufferedPanel(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    // The cursor changes near the indicator without a button held.
    setMouseTracking(true);
    resize(16, 256);
}

// The plain panel has no colours: it reports black as not valid. Derived panels do the same for
// places outside their field, so callers must look at valid before using the colour.
void TColorPanel::GetColorAt(int, int, TRGBTriple& bgr, bool& valid) const
{
    bgr = {};
    valid = false;
}

TColor TColorPanel::ColorAt(int x, int y, bool& valid) const
{
    TRGBTriple bgr;
    GetColorAt(x, y, bgr, valid);
    return tripleToColor(bgr);
}

const QImage& TColorPanel::Bitmap()
{
    // Rendering waits until the picture is asked for, so several setters in a row cost one
    // rendering.
    if (m_renderNeeded) {
        RenderBitmap();
    }
    return m_bitmap;
}

// Qt holds back the resize event of a hidden widget until it is shown. Setters that place an
// indicator call this first, so that they don't compute with the old size.
void TColorPanel::ensureGeometry()
{
    if (m_geometrySize != size()) {
        UpdateGeometry();
    }
}

void TColorPanel::UpdateGeometry()
{
    m_geometrySize = size();
    // At least one pixel each way, so that the image is never null. Its pixels hold no defined
    // colours until RenderBitmap fills them.
    m_bitmap = QImage(std::max(width(), 1), std::max(height(), 1), QImage::Format_RGB32);
}

void TColorPanel::RenderBitmap()
{
    // Cleared before the geometry is checked: if that check ends in invalidateRender, the flag
    // stays set and the next Bitmap call renders again.
    m_renderNeeded = false;
    ensureGeometry();
    // This is the background for pixels the derived panels leave alone, which is why their
    // RenderBitmap calls this one before drawing.
    m_bitmap.fill(toQColor(ThemesEnabled() ? clWindow : clBtnFace));
}

void TColorPanel::DrawIndicator(QPainter&)
{
}

void TColorPanel::HandleKey(int, Qt::KeyboardModifiers)
{
}

void TColorPanel::MouseAt(QPoint)
{
}

bool TColorPanel::NearIndicator(QPoint) const
{
    return false;
}

// For changes that alter the field itself. When just the indicator moves, update is enough and the
// cached picture is reused.
void TColorPanel::invalidateRender()
{
    m_renderNeeded = true;
    update();
}

void TColorPanel::setPixel(int x, int y, const TRGBTriple& bgr)
{
    // Coordinates are those of the bitmap and are not checked; the cast relies on the 32-bit
    // format chosen in UpdateGeometry.
    reinterpret_cast<QRgb*>(m_bitmap.scanLine(y))[x] = qRgb(bgr.red, bgr.green, bgr.blue);
}

void TColorPanel::paintEvent(QPaintEvent*)
{
    // A copy, which QImage detaches as soon as it is painted on, so the cached picture stays free
    // of indicator and focus frame.
    QImage picture = Bitmap();
    {
        QPainter painter(&picture);
        // With a black pen this inverts what lies below: not 0 is all ones, and xor with that
        // turns a white pixel black and a black one white.
        painter.setCompositionMode(QPainter::RasterOp_NotSourceXorDestination);
        painter.setPen(QPen(Qt::black, 1));
        painter.setBrush(Qt::NoBrush);
        DrawIndicator(painter);
        if (hasFocus()) {
            // Back to normal painting, or the focus frame would be inverted into the field as
            // well.
            painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
            painter.setPen(QPen(toQColor(clWindowFrame), 1, Qt::DotLine));
            const int inset = ThemesEnabled() ? 2 : 0;
            // The extra -1 is needed because drawRect with a one-pixel pen reaches one pixel
            // beyond the rectangle's size.
            painter.drawRect(rect().adjusted(inset, inset, -inset - 1, -inset - 1));
        }
    }
    QPainter(this).drawImage(0, 0, picture);
}

void TColorPanel::resizeEvent(QResizeEvent* event)
{
    // A side that is too small is enlarged and the handler leaves; the new size brings its own
    // resize event, which does the rest. A size of 8 by 100 becomes 12 by 100.
    if (width() < MinimumSide || height() < MinimumSide) {
        resize(std::max(width(), MinimumSide), std::max(height(), MinimumSide));
        return;
    }
    TCustomBufferedPanel::resizeEvent(event);
    UpdateGeometry();
    // Set after the geometry, since the fresh bitmap has no content yet.
    m_renderNeeded = true;
}

void TColorPanel::focusInEvent(QFocusEvent* event)
{
    TCustomBufferedPanel::focusInEvent(event);
    update();
}

void TColorPanel::focusOutEvent(QFocusEvent* event)
{
    TCustomBufferedPanel::focusOutEvent(event);
    update();
}

void TColorPanel::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        // These six keys count as handled even if the panel has no use for them; other keys go on
        // to the base class and so can reach the parent.
        HandleKey(event->key(), event->modifiers());
        event->accept();
        return;
    default:
        TCustomBufferedPanel::keyPressEvent(event);
    }
}

void TColorPanel::wheelEvent(QWheelEvent* event)
{
    const int delta = event->angleDelta().y();
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    // The wheel is translated into arrow keys: plain turns give Up and Down, Ctrl gives Left and
    // Right, and Alt gives them the other way round. On the cube these reach red, blue and green
    // in that order, as HandleKey sees the modifiers too.
    int key = delta > 0 ? Qt::Key_Up : Qt::Key_Down;
    if (modifiers.testFlag(Qt::ControlModifier)) {
        key = delta > 0 ? Qt::Key_Left : Qt::Key_Right;
    } else if (modifiers.testFlag(Qt::AltModifier)) {
        key = delta > 0 ? Qt::Key_Right : Qt::Key_Left;
    }
    // One press per notch, with Ctrl: the fine step.
    for (int presses = std::abs(delta) / 120; presses > 0; --presses) {
        HandleKey(key, modifiers | Qt::ControlModifier);
    }
    event->accept();
}

void TColorPanel::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        return;
    }
    setFocus(Qt::MouseFocusReason);
    // The press itself already picks, so a click without movement sets the colour; the flag after
    // it makes later moves continue the pick.
    MouseAt(event->position().toPoint());
    m_dragging = true;
    setCursor(ScreenCursor(crColorPicker));
}

void TColorPanel::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint point = event->position().toPoint();
    // During a drag each position goes to MouseAt, also from outside the widget, as Qt keeps
    // sending moves there while the button is held. Limiting the point is left to the derived
    // panel.
    if (m_dragging) {
        MouseAt(point);
        setCursor(ScreenCursor(crColorPicker));
        return;
    }
    if (NearIndicator(point)) {
        setCursor(ScreenCursor(crColorPicker));
    } else {
        setCursor(Qt::ArrowCursor);
    }
}

void TColorPanel::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && m_dragging) {
        m_dragging = false;
        setCursor(Qt::ArrowCursor);
    }
}

// ---------------------------------------------------------------------------
// TColorCircle

TColorCircle::TColorCircle(QWidget* parent)
    : TColorPanel(parent)
{
    // Needed here because virtual calls in the base constructor don't reach this class's override.
    UpdateGeometry();
}

void TColorCircle::SetColorCircleType(TColorCircleType type)
{
    if (type == m_type) {
        return;
    }
    m_type = type;
    // The indicator means something else in each type, so it is placed anew from the current
    // colour before the field is rendered.
    UpdateGeometry();
    invalidateRender();
}

void TColorCircle::SetInsideRadius(int radius)
{
    if (radius == m_insideRadius) {
        return;
    }
    m_insideRadius = radius;
    // The geometry stays as it is; the wheel table notices the new radius because it is part of
    // its key.
    invalidateRender();
}

void TColorCircle::SetWithControl(bool withControl)
{
    if (withControl == m_withControl) {
        return;
    }
    m_withControl = withControl;
    UpdateGeometry();
    invalidateRender();
}

void TColorCircle::SetDecLightness(bool decLightness)
{
    if (decLightness == m_decLightness) {
        return;
    }
    m_decLightness = decLightness;
    invalidateRender();
}

void TColorCircle::SetColorMultiplier(TColorMultiplier* multiplier)
{
    m_multiplier = multiplier;
    invalidateRender();
}

int TColorCircle::multipliedValue() const
{
    // Brightness of the field, 0 to 255: a strip at 0.5 gives 127.5, rounded to 128. Without a
    // strip the field has full brightness.
    return m_multiplier ? roundInt(m_multiplier->Value() * 255) : 255;
}

// Coordinates count from the corner of m_field, not of the widget, so the margin is already taken
// off.
void TColorCircle::GetColorAt(int x, int y, TRGBTriple& bgr, bool& valid) const
{
    valid = true;
    const int width = m_field.width();
    const int height = m_field.height();
    switch (m_type) {
    case ccVerticalBar:
        // Hue runs down the bar: at height 256, row 64 gives 64 / 256 * 360 = 90 degrees.
        bgr = hsvBytes(roundInt(double(y) / height * 360), 255, 255);
        return;
    case ccHorizontalBar: {
        // Full saturation is at the top. At height 256, row 64 gives 255 - round(63.75) = 191; at
        // height 255 rows and levels match one to one and nothing needs scaling.
        const int saturation = height == 255 ? 255 - y : 255 - roundInt(y * 255.0 / height);
        bgr = hsvBytes(roundInt(x * 360.0 / width), saturation, multipliedValue());
        return;
    }
    case ccCircle: {
        int hue = 0;
        int saturation = 0;
        valid = wheelPoint(x, y, hue, saturation);
        bgr = valid ? hsvBytes(hue, saturation, multipliedValue()) : TRGBTriple {};
        return;
    }
    }
}

bool TColorCircle::wheelPoint(int x, int y, int& hue, int& saturation) const
{
    const double dx = x - m_centerX;
    const double dy = y - m_centerY;
    const double d = std::hypot(dx, dy);
    // Outside the ring there is no colour. The test for radius 0 also protects the division at the
    // end.
    if (m_radius == 0 || d > m_radius || d < m_insideRadius) {
        return false;
    }
    // Straight above the centre is 90 degrees and straight below 270. The centre itself also gets
    // 270, which does no harm as its saturation is 0.
    if (x == m_centerX) {
        hue = y < m_centerY ? 90 : 270;
    } else {
        // With dx as first argument the angle is measured from the downward direction, and taking
        // off 90 puts 0 at the right, counting anticlockwise. Due right gives 90 - 90 = 0; due
        // left gives -90 - 90 = -180, raised to 180.
        hue = roundInt(std::atan2(dx, dy) * 180 / std::numbers::pi) - 90;
        if (hue < 0) {
            hue += 360;
        }
    }
    // Grows evenly from 0 at the centre to 255 on the rim: 50 pixels out on a radius of 100 gives
    // 127.5, so 128.
    saturation = roundInt(d * 255 / m_radius);
    return true;
}

const std::vector<TColorCircle::WheelPixel>& TColorCircle::wheelPixels()
{
    const int width = m_field.width();
    const int height = m_field.height();
    const std::size_t count = std::size_t(width) * std::size_t(height);
    if (m_wheelPixels.size() == count && m_wheelKey == QSize(m_radius, m_insideRadius)) {
        return m_wheelPixels;
    }
    m_wheelKey = QSize(m_radius, m_insideRadius);
    // Entries that the loop does not fill stand for pixels outside the ring; RenderBitmap skips
    // them by their negative hue.
    m_wheelPixels.assign(count, WheelPixel {});
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            int hue = 0;
            int saturation = 0;
            if (wheelPoint(x, y, hue, saturation)) {
                m_wheelPixels[std::size_t(y) * width + x] = {std::int16_t(hue), std::int16_t(saturation)};
            }
        }
    }
    return m_wheelPixels;
}

// Sets a colour from outside and moves the indicator to it. This emits change too, so an owner who
// sets the colour in answer to a change needs a guard against loops.
void TColorCircle::SetColor(TColor color)
{
    if (color == m_color) {
        return;
    }
    ensureGeometry();
    m_color = color;
    placeIndicatorFromColor();
    update();
    Q_EMIT change();
}

// Takes a colour read at the indicator. The indicator is not recomputed from it, since rounding on
// the way through RGB and HSV could shift it away from where the user put it.
void TColorCircle::SetPickedColor(TColor color)
{
    m_color = color;
    update();
    Q_EMIT change();
}

// For a changed brightness: the indicator stays and the colour below it is read again. If it
// stands outside the ring, the old colour is kept.
void TColorCircle::RepickColor()
{
    bool valid = false;
    const TColor color = ColorAt(m_indicator.x(), m_indicator.y(), valid);
    if (valid) {
        SetPickedColor(color);
    }
}

// The reverse of GetColorAt: finds the place in the field for m_color, again counted from the
// corner of m_field.
void TColorCircle::placeIndicatorFromColor()
{
    if (m_field.isEmpty()) {
        return;
    }
    const THSV hsv = ColorToHSV(m_color);
    const int width = m_field.width();
    const int height = m_field.height();
    switch (m_type) {
    case ccVerticalBar:
        // Just the height matters here; x is the middle of the widget in field coordinates, and
        // DrawIndicator draws a bar over the full width.
        m_indicator = QPoint(this->width() / 2 - m_field.left(), roundInt(hsv.hue / 360.0 * height));
        break;
    case ccHorizontalBar:
        // Saturation 0 gives y equal to the height, one past the last row; MoveIndicator allows
        // the same end position.
        m_indicator = QPoint(roundInt(hsv.hue / 360.0 * width), height - roundInt(hsv.saturation / 255.0 * height));
        break;
    case ccCircle: {
        const double s = hsv.saturation / 255.0 * std::min(width / 2, height / 2);
        const double angle = hsv.hue * std::numbers::pi / 180;
        // The sine is subtracted because screen y grows downwards: hue 90 at full saturation on
        // radius 100 lands 100 pixels above the centre.
        m_indicator = QPoint(roundInt(std::cos(angle) * s + m_centerX), roundInt(m_centerY - std::sin(angle) * s));
        break;
    }
    }
    m_polarValid = false;
    // The strip takes over the colour's brightness without a change signal, which would otherwise
    // lead back here through the owner. The field depends on that brightness, so it is rendered
    // again.
    if (m_multiplier && m_multiplier->Value() != hsv.value / 255.0) {
        m_multiplier->SetValueQuietly(hsv.value / 255.0);
        invalidateRender();
    }
}

void TColorCircle::MoveIndicator(QPoint point)
{
    ensureGeometry();
    m_polarValid = false;
    if (m_field.isEmpty()) {
        return;
    }
    if (m_type == ccCircle) {
        const double dx = point.x() - m_centerX;
        const double dy = point.y() - m_centerY;
        const double d = std::hypot(dx, dy);
        if (d > m_radius) {
            // A point beyond the rim is pulled back along its own direction to one pixel inside,
            // so that rounding does not put it outside the wheel. With centre (100, 100), radius
            // 100 and an offset of (300, 400), the distance is 500 and the result (159, 179).
            const double rim = m_radius - 1;
            if (dx == 0) {
                point = QPoint(m_centerX, m_centerY + (dy < 0 ? -1 : 1) * int(rim));
            } else {
                point = QPoint(roundInt(m_centerX + dx / d * rim), roundInt(m_centerY + dy / d * rim));
            }
        }
    } else {
        // The far ends are allowed, one past the last pixel, so that the full range can be
        // reached: x equal to the width is hue 360.
        point = QPoint(std::clamp(point.x(), 0, m_field.width()), std::clamp(point.y(), 0, m_field.height()));
    }
    if (point == m_indicator) {
        return;
    }
    m_indicator = point;
    bool valid = false;
    const TColor color = ColorAt(point.x(), point.y(), valid);
    // In the hole of a ring the indicator still moves, but the colour keeps its last value and no
    // change is reported.
    if (valid) {
        SetPickedColor(color);
    }
    update();
}

// Recomputes everything that follows from the size and places the indicator again from the colour.
// The colour is what survives a resize; the pixel position is not.
void TColorCircle::UpdateGeometry()
{
    TColorPanel::UpdateGeometry();
    m_field = rect();
    if (m_withControl) {
        m_field.adjust(Margin, Margin, -Margin, -Margin);
    }
    // An empty field leaves centre and radius as they were, so the methods that use them test the
    // field first.
    if (m_field.isEmpty()) {
        return;
    }
    m_centerX = m_field.width() / 2;
    m_centerY = m_field.height() / 2;
    m_radius = std::min(m_field.width(), m_field.height()) / 2;
    placeIndicatorFromColor();
    if (m_multiplier) {
        m_multiplier->SetMultiColor(m_color);
    }
}

void TColorCircle::RenderBitmap()
{
    // Must come first: it fills the background and may refresh the geometry, so m_field is read
    // after it.
    TColorPanel::RenderBitmap();
    if (m_field.isEmpty()) {
        return;
    }
    const int left = m_field.left();
    const int top = m_field.top();
    const int width = m_field.width();
    const int height = m_field.height();
    TRGBTriple bgr;
    bool valid = false;
    switch (m_type) {
    case ccVerticalBar:
        for (int y = 0; y < height; ++y) {
            // Hue depends on the row alone, so one colour serves the whole row.
            GetColorAt(0, y, bgr, valid);
            for (int x = 0; x < width; ++x) {
                setPixel(left + x, top + y, bgr);
            }
        }
        break;
    case ccHorizontalBar:
        for (int x = 0; x < width; ++x) {
            // Without this option a column has a single colour, that of row 0 with full
            // saturation; with it, the saturation falls towards the bottom.
            if (!m_decLightness) {
                GetColorAt(x, 0, bgr, valid);
            }
            for (int y = 0; y < height; ++y) {
                if (m_decLightness) {
                    GetColorAt(x, y, bgr, valid);
                }
                setPixel(left + x, top + y, bgr);
            }
        }
        break;
    case ccCircle: {
        // Hue and saturation depend on the geometry only: while the value
        // strip is dragged, each frame only converts and blends.
        const std::vector<WheelPixel>& pixels = wheelPixels();
        const int value = multipliedValue();
        // Squared, so that pixels inside the rim are recognised without a square root.
        const double rimInside = double(m_radius - 1) * (m_radius - 1);
        for (int y = 0; y < height; ++y) {
            QRgb* line = reinterpret_cast<QRgb*>(m_bitmap.scanLine(top + y)) + left;
            const WheelPixel* row = pixels.data() + std::size_t(y) * width;
            const double dy = y - m_centerY;
            for (int x = 0; x < width; ++x) {
                if (row[x].hue < 0) {
                    continue;
                }
                HSVToRGB({row[x].hue, row[x].saturation, value}, bgr);
                const double dx = x - m_centerX;
                const double d2 = dx * dx + dy * dy;
                if (d2 >= rimInside) {
                    // The rim is blended into the background for a smooth edge.
                    const double d = std::sqrt(d2);
                    const QRgb old = line[x];
                    // The two weights add up to 1. On radius 100, a pixel at distance 99.25 gets
                    // 0.75 of its colour and 0.25 of the background that the base class has
                    // already filled in.
                    const TColor color = BlendColorsFloat(tripleToColor(bgr),
                        RGBColor(qRed(old), qGreen(old), qBlue(old)), m_radius - d, d - m_radius + 1);
                    line[x] = qRgb(RedOf(color), GreenOf(color), BlueOf(color));
                } else {
                    line[x] = qRgb(bgr.red, bgr.green, bgr.blue);
                }
            }
        }
        break;
    }
    }
}

void TColorCircle::DrawIndicator(QPainter& painter)
{
    if (!m_withControl) {
        return;
    }
    const int x = m_field.left() + m_indicator.x();
    const int y = m_field.top() + m_indicator.y();
    if (m_type == ccVerticalBar) {
        // drawRect reaches one pixel past the rectangle, so the frame runs from y - 4 to y + 4,
        // the same distance that NearIndicator accepts.
        painter.drawRect(QRect(QPoint(1, y - 4), QPoint(width() - 2, y + 3)));
    } else {
        painter.drawRect(QRect(QPoint(x - 3, y - 4), QPoint(x + 3, y + 3)));
    }
}

// Arrow keys on the wheel move in polar terms: Up and Down go outwards and inwards, Left and Right
// turn about the centre. PageUp and PageDown do nothing.
void TColorCircle::turnOnWheel(int key, Qt::KeyboardModifiers modifiers)
{
    // Distance and angle are kept unrounded from one key press to the next. They are read from the
    // pixel position only after the indicator moved in another way; otherwise rounding would
    // distort a run of small steps.
    if (!m_polarValid) {
        const double dx = m_indicator.x() - m_centerX;
        const double dy = m_centerY - m_indicator.y();
        m_polarDistance = std::hypot(dx, dy);
        m_polarAngle = std::atan2(dy, dx);
    }
    double distance = m_polarDistance;
    double angle = m_polarAngle;
    const int step = keyStep(modifiers);
    switch (key) {
    case Qt::Key_Up:
        distance = std::min(distance + step, double(m_radius));
        break;
    case Qt::Key_Down:
        distance = std::max(distance - step, 0.0);
        break;
    case Qt::Key_Left:
    case Qt::Key_Right:
        // The centre has no direction to turn from, and the division below needs a distance above
        // 0.
        if (distance > 0) {
            // The angle grows towards the centre so that a step covers about the same arc
            // anywhere. On radius 100 a step of 1 turns half a degree at the rim and one degree at
            // distance 50.
            const double turn = step * std::numbers::pi / 180 * (m_radius / distance) / 2;
            angle += key == Qt::Key_Left ? turn : -turn;
        }
        break;
    default:
        return;
    }
    MoveIndicator(
        QPoint(roundInt(m_centerX + distance * std::cos(angle)), roundInt(m_centerY - distance * std::sin(angle))));
    // Set after the move, because MoveIndicator clears the flag.
    m_polarValid = true;
    m_polarDistance = distance;
    m_polarAngle = angle;
}

// Shared by the bars and the square. It returns nothing for keys other than arrows and does not
// limit the result; MoveIndicator does that.
std::optional<QPoint> TColorPanel::arrowMoved(QPoint point, int key, Qt::KeyboardModifiers modifiers)
{
    const int step = keyStep(modifiers);
    switch (key) {
    case Qt::Key_Left:
        return point - QPoint(step, 0);
    case Qt::Key_Right:
        return point + QPoint(step, 0);
    case Qt::Key_Up:
        return point - QPoint(0, step);
    case Qt::Key_Down:
        return point + QPoint(0, step);
    default:
        return std::nullopt;
    }
}

void TColorCircle::HandleKey(int key, Qt::KeyboardModifiers modifiers)
{
    if (m_type == ccCircle) {
        turnOnWheel(key, modifiers);
        return;
    }
    if (const std::optional<QPoint> moved = arrowMoved(m_indicator, key, modifiers)) {
        MoveIndicator(*moved);
    }
}

void TColorCircle::MouseAt(QPoint point)
{
    // The pointer comes in widget coordinates, while the indicator is kept relative to the field.
    MoveIndicator(point - m_field.topLeft());
}

bool TColorCircle::NearIndicator(QPoint point) const
{
    const QPoint at = m_field.topLeft() + m_indicator;
    const bool nearX = std::abs(point.x() - at.x()) <= 4;
    const bool nearY = std::abs(point.y() - at.y()) <= 4;
    switch (m_type) {
    case ccVerticalBar:
        // On a bar the indicator marks one direction, so the distance along it is all that counts.
        return nearY;
    case ccHorizontalBar:
        return nearX;
    case ccCircle:
        return nearX && nearY;
    }
    return false;
}

// ---------------------------------------------------------------------------
// TColorMultiplier

TColorMultiplier::TColorMultiplier(QWidget* parent)
    : TColorPanel(parent)
{
    resize(26, 266);
}

// Returns silently when the limited value is the one already held: asking for 1.2 at full
// brightness emits nothing.
void TColorMultiplier::SetValue(double value)
{
    value = std::clamp(value, 0.0, 1.0);
    if (value == m_value) {
        return;
    }
    m_value = value;
    update();
    Q_EMIT change();
}

// For owners and the wheel, which already know the value; a signal here would send them their own
// change back.
void TColorMultiplier::SetValueQuietly(double value)
{
    m_value = std::clamp(value, 0.0, 1.0);
    update();
}

// Splits a colour into brightness, shown by the indicator, and the full colour at the top of the
// strip. RGB (128, 0, 0) gives a value of about 0.5 and (255, 0, 0) for the strip. No change
// signal is sent.
void TColorMultiplier::SetMultiColor(TColor color)
{
    m_multiColor = color;
    THSV hsv = ColorToHSV(color);
    m_value = hsv.value / 255.0;
    hsv.value = 255;
    m_fullColor = HSVToColor(hsv);
    invalidateRender();
}

int TColorMultiplier::indicatorY() const
{
    // Full brightness is at the top. At height 266 the value 1 gives y = 5, 0.5 gives 133 and 0
    // gives 261.
    return roundInt((height() - 10) * (1 - m_value)) + Margin;
}

void TColorMultiplier::RenderBitmap()
{
    TColorPanel::RenderBitmap();
    // Below 11 pixels no row is left between the margins.
    if (height() < 11) {
        return;
    }
    const int span = height() - 10;
    for (int k = 0; k < span; ++k) {
        // The first row has the full colour and the last one nearly black: with 256 rows it still
        // has 1/256.
        const double scale = 1 - double(k) / span;
        const QRgb pixel = qRgb(roundInt(RedOf(m_fullColor) * scale), roundInt(GreenOf(m_fullColor) * scale),
            roundInt(BlueOf(m_fullColor) * scale));
        QRgb* line = reinterpret_cast<QRgb*>(m_bitmap.scanLine(Margin + k));
        // The end is kept from falling before the start when the strip is narrower than its two
        // margins.
        std::fill(line + Margin, line + std::max(Margin, width() - Margin), pixel);
    }
}

void TColorMultiplier::DrawIndicator(QPainter& painter)
{
    const int y = indicatorY();
    painter.drawRect(QRect(QPoint(1, y - 4), QPoint(width() - 2, y + 3)));
}

// One press is one of the 255 brightness levels, a page key 20 of them. Modifiers make no
// difference, and SetValue stops at both ends.
void TColorMultiplier::HandleKey(int key, Qt::KeyboardModifiers)
{
    switch (key) {
    case Qt::Key_PageUp:
        SetValue(m_value + 20.0 / 255);
        break;
    case Qt::Key_PageDown:
        SetValue(m_value - 20.0 / 255);
        break;
    case Qt::Key_Up:
        SetValue(m_value + 1.0 / 255);
        break;
    case Qt::Key_Down:
        SetValue(m_value - 1.0 / 255);
        break;
    default:
        break;
    }
}

void TColorMultiplier::MouseAt(QPoint point)
{
    // The reverse of indicatorY: at height 266, y = 133 gives 1 - 128 / 256 = 0.5.
    SetValue(1 - double(point.y() - Margin) / (height() - 10));
}

bool TColorMultiplier::NearIndicator(QPoint point) const
{
    return std::abs(point.y() - indicatorY()) <= 4;
}

// ---------------------------------------------------------------------------
// TColorBar

TColorBar::TColorBar(QWidget* parent)
    : TColorPanel(parent)
{
    // The starting point for UpdateGeometry, which scales the indicator from the span noted last
    // to the new one.
    m_lastSpan = QSize(spanX(), spanY());
}

// Takes nothing but the hue of the colour. Saturation and brightness are the indicator's, which
// stays in place, and no change is signalled.
void TColorBar::SetHue(TColor color)
{
    const int hue = ColorToHSV(color).hue;
    if (hue == m_hue) {
        return;
    }
    m_hue = hue;
    invalidateRender();
}

// Places the indicator and ignores the hue, which SetHue sets. Unlike the wheel and the cube, this
// sends no change. On spans of 255, saturation 128 and value 200 give the point (128, 55).
void TColorBar::SetColor(TColor color)
{
    ensureGeometry();
    const THSV hsv = ColorToHSV(color);
    m_indicator = QPoint(roundInt(spanX() * hsv.saturation / 255.0), roundInt(spanY() * (255 - hsv.value) / 255.0));
    update();
}

// Derived from the indicator's place, as the square stores no colour of its own; a narrow square
// therefore has fewer levels to give.
int TColorBar::Saturation() const
{
    return roundInt(double(m_indicator.x()) / spanX() * 255);
}

int TColorBar::Brightness() const
{
    return 255 - roundInt(double(m_indicator.y()) / spanY() * 255);
}

void TColorBar::MoveIndicator(QPoint point)
{
    ensureGeometry();
    // Both ends belong to the range, so saturation and brightness can reach 0 and 255 exactly.
    point = QPoint(std::clamp(point.x(), 0, spanX()), std::clamp(point.y(), 0, spanY()));
    if (point == m_indicator) {
        return;
    }
    m_indicator = point;
    update();
    Q_EMIT change();
}

void TColorBar::GetColorAt(int x, int y, TRGBTriple& bgr, bool& valid) const
{
    const int saturation = spanX() == 255 ? x : roundInt(x * 255.0 / spanX());
    bgr = hsvBytes(m_hue, saturation, 255 - roundInt(y * 255.0 / spanY()));
    valid = true;
}

void TColorBar::UpdateGeometry()
{
    TColorPanel::UpdateGeometry();
    // The indicator keeps its relative place.
    if (m_lastSpan.width() > 0 && m_lastSpan.height() > 0) {
        // When the span shrinks from 255 to 100, an indicator at x = 51 moves to 20.
        m_indicator = QPoint(roundInt(double(m_indicator.x()) * spanX() / m_lastSpan.width()),
            roundInt(double(m_indicator.y()) * spanY() / m_lastSpan.height()));
    }
    // Noted after the scaling, which still needs the previous span.
    m_lastSpan = QSize(spanX(), spanY());
}

void TColorBar::RenderBitmap()
{
    TColorPanel::RenderBitmap();
    TRGBTriple bgr;
    bool valid = false;
    // The indicator reaches spanX and spanY: so does the field.
    for (int y = 0; y <= spanY(); ++y) {
        for (int x = 0; x <= spanX(); ++x) {
            GetColorAt(x, y, bgr, valid);
            setPixel(Margin + x, Margin + y, bgr);
        }
    }
}

void TColorBar::DrawIndicator(QPainter& painter)
{
    // The offsets are the margin of 5 less and plus 3, which puts the box round the indicator's
    // place in the field.
    painter.drawRect(
        QRect(QPoint(m_indicator.x() + 2, m_indicator.y() + 2), QPoint(m_indicator.x() + 8, m_indicator.y() + 8)));
}

void TColorBar::HandleKey(int key, Qt::KeyboardModifiers modifiers)
{
    if (const std::optional<QPoint> moved = arrowMoved(m_indicator, key, modifiers)) {
        MoveIndicator(*moved);
    }
}

void TColorBar::MouseAt(QPoint point)
{
    MoveIndicator(point - QPoint(Margin, Margin));
}

bool TColorBar::NearIndicator(QPoint point) const
{
    const QPoint at = m_indicator + QPoint(Margin, Margin);
    return std::abs(point.x() - at.x()) <= 4 && std::abs(point.y() - at.y()) <= 4;
}

// ---------------------------------------------------------------------------
// TColorCube

namespace {

const double Cos30 = std::cos(std::numbers::pi / 6);
const double Sin30 = 0.5;
const double Tan30 = std::tan(std::numbers::pi / 6);
const double Sin60 = Cos30;

int componentOf(TColor color, int component)
{
    return component == 0 ? RedOf(color) : component == 1 ? GreenOf(color) : BlueOf(color);
}

// The component must be 0, 1 or 2; the value may lie outside the byte range and is limited here.
TColor withComponent(TColor color, int component, int value)
{
    int c[3] = {RedOf(color), GreenOf(color), BlueOf(color)};
    c[component] = std::clamp(value, 0, 255);
    return RGBColor(c[0], c[1], c[2]);
}

} // namespace

TColorCube::TColorCube(QWidget* parent)
    : TColorPanel(parent)
{
    UpdateGeometry();
}

// The colour itself is kept. What changes is the direction of the axes: the centre stands for
// white instead of black, so handles and field are mirrored.
void TColorCube::SetDecremental(bool decremental)
{
    if (decremental == m_decremental) {
        return;
    }
    m_decremental = decremental;
    invalidateRender();
}

void TColorCube::SetColor(TColor color)
{
    // Resolved first, so that the comparison and the later access to the components work on real
    // RGB bytes.
    color = ColorToRGB(color);
    if (color == m_color) {
        return;
    }
    m_color = color;
    const int largest = std::max({RedOf(color), GreenOf(color), BlueOf(color)});
    for (int i = 0; i < 3; ++i) {
        // Keeps the proportions of the components for ApplyMultiplier: (100, 50, 0) is stored as
        // 1, 0.5 and 0. Black has no proportions and is stored as zeros.
        m_normalised[i] = largest == 0 ? 0 : double(componentOf(color, i)) / largest;
    }
    update();
    Q_EMIT change();
}

// Computes the colour from the stored proportions, not from the current colour, so that brightness
// can go down to 0 and up again without losing the hue. Proportions 1, 0.5 and 0 at value 0.4 give
// (102, 51, 0). No change is signalled; the caller reports it.
void TColorCube::ApplyMultiplier()
{
    if (!m_multiplier) {
        return;
    }
    const double value = m_multiplier->Value();
    m_color = RGBColor(roundInt(m_normalised[0] * value * 255), roundInt(m_normalised[1] * value * 255),
        roundInt(m_normalised[2] * value * 255));
    update();
}

int TColorCube::shown(int component) const
{
    const int c = componentOf(m_color, component);
    return m_decremental ? 255 - c : c;
}

QPoint TColorCube::HandlePosition(int component) const
{
    // Length of the component along its axis in pixels. Red points up, green down to the left and
    // blue down to the right; with an axis of 100, full green lies at 86 left and 50 down of the
    // centre.
    const double length = shown(component) / 255.0 * m_axisLength;
    switch (component) {
    case 0:
        return {m_centerX, m_centerY - int(length)};
    case 1:
        return {m_centerX - int(Cos30 * length), m_centerY + int(Sin30 * length)};
    default:
        return {m_centerX + int(Cos30 * length), m_centerY + int(Sin30 * length)};
    }
}

// Gives the axis whose handle is nearest to the point, up to 5 pixels away, or -1.
int TColorCube::HandleAt(int x, int y) const
{
    int best = -1;
    double bestDistance = 0;
    for (int component = 0; component < 3; ++component) {
        const QPoint handle = HandlePosition(component);
        const double distance = std::hypot(double(x - handle.x()), double(y - handle.y()));
        if (distance > 5) {
            continue;
        }
        // A tie goes to the later axis only on its own side of the centre.
        const bool tieWins = component == 1 ? y > m_centerY : y > m_centerY && x > m_centerX;
        // For black, the three handles share the centre when the cube is not decremental. A press
        // above it then takes red, one below it green, and one below and to the right blue.
        if (best == -1 || distance < bestDistance || (distance == bestDistance && tieWins)) {
            best = component;
            bestDistance = distance;
        }
    }
    return best;
}

void TColorCube::GetColorAt(int x, int y, TRGBTriple& bgr, bool& valid) const
{
    valid = m_axisLength > 0 && m_hexagon.containsPoint(QPoint(x, y), Qt::WindingFill);
    bgr = valid ? cubeBytes(x, y) : TRGBTriple {};
}

// Undoes the projection of the cube's three visible faces. On each face one component is 0 and the
// other two follow from the offset to the centre, before the mirroring for the decremental cube.
// The centre itself is black, or white when mirrored.
TRGBTriple TColorCube::cubeBytes(int x, int y) const
{
    double red = 0;
    double green = 0;
    double blue = 0;
    const double dx = x - m_centerX;
    const double up = m_centerY - y;
    if (dx != 0 || up != 0) {
        // The faces meet at 90°, 210° and 330° around the centre; the
        // boundaries belong to the face tested first.
        const double f = 255.0 / m_axisLength;
        // Face between the red and blue axes. With an axis of 100, the point 100 above the centre
        // gives red 2.55 * 100 = 255 and blue 0.
        if (dx >= 0 && up >= -dx * Tan30) {
            red = f * up + f * dx * Tan30;
            blue = f * dx / Cos30;
        } else if (dx <= 0 && up >= dx * Tan30) {
            green = f * -dx / Sin60;
            red = f * up + f * -dx * Tan30;
        } else {
            // Lower face between green and blue: 100 pixels straight down on an axis of 100 gives
            // 255 for both, which is cyan.
            const double g = f * -dx;
            green = g / Cos30 - f * up - g * Tan30;
            blue = -g / Cos30 - f * up + g * Tan30;
        }
    }
    auto byte = [this](double c) {
        // Rounding at the borders of a face can give slightly less than 0 or more than 255, so the
        // value is limited before it is mirrored.
        const int value = std::clamp(roundInt(c), 0, 255);
        return std::uint8_t(m_decremental ? 255 - value : value);
    };
    return {byte(blue), byte(green), byte(red)};
}

void TColorCube::UpdateGeometry()
{
    TColorPanel::UpdateGeometry();
    m_centerX = width() / 2;
    m_centerY = height() / 2;
    // The 6 pixels taken off the height leave room above and below for the handle boxes, which
    // reach 3 pixels from their centre. A size of 200 by 206 gives an axis of 100.
    m_axisLength = std::max(0, std::min(width(), height() - 6) / 2);
    m_hexagon.clear();
    for (int k = 0; k < 6; ++k) {
        // The corners start at the bottom and go anticlockwise on screen: lower right, upper
        // right, top, upper left, lower left. The top one and the two on the left are then moved
        // one pixel inwards.
        const double angle = k * std::numbers::pi / 3;
        QPoint vertex(
            m_centerX + roundInt(std::sin(angle) * m_axisLength), m_centerY + roundInt(std::cos(angle) * m_axisLength));
        if (k == 3) {
            vertex.ry() += 1;
        } else if (k >= 4) {
            vertex.rx() += 1;
        }
        m_hexagon << vertex;
    }
}

void TColorCube::RenderBitmap()
{
    TColorPanel::RenderBitmap();
    if (m_axisLength <= 0) {
        return;
    }
    // Cut to the bitmap, since the rows are written through scanLine without a check.
    const QRect bounds = m_hexagon.boundingRect().intersected(m_bitmap.rect());
    for (int y = bounds.top(); y <= bounds.bottom(); ++y) {
        // The hexagon is convex: one span a row, found at its ends only.
        int first = bounds.left();
        while (first <= bounds.right() && !m_hexagon.containsPoint(QPoint(first, y), Qt::WindingFill)) {
            ++first;
        }
        int last = bounds.right();
        // Stops as soon as it passes first, so a row without hexagon pixels ends with an empty
        // span.
        while (last >= first && !m_hexagon.containsPoint(QPoint(last, y), Qt::WindingFill)) {
            --last;
        }
        QRgb* line = reinterpret_cast<QRgb*>(m_bitmap.scanLine(y));
        for (int x = first; x <= last; ++x) {
            const TRGBTriple bgr = cubeBytes(x, y);
            line[x] = qRgb(bgr.red, bgr.green, bgr.blue);
        }
    }
}

// Walks one pixel at a time along the longer direction and colours the three pixels across by
// their distance to the ideal line. At x = 10.3 column 10 gets 0.7, column 11 gets 0.3 and column
// 9 nothing.
void TColorCube::drawSmoothLine(QImage& image, QPointF from, QPointF to, TColor color) const
{
    const double dx = to.x() - from.x();
    const double dy = to.y() - from.y();
    const bool steep = std::abs(dy) > std::abs(dx);
    const double span = steep ? dy : dx;
    // A line without length has 0 steps and becomes a single dot; the ratio t is then set to 0 to
    // avoid dividing by it.
    const int steps = int(std::abs(span));
    auto blend = [&](int x, int y, double distance) {
        if (!image.rect().contains(x, y)) {
            return;
        }
        double coverage = std::max(0.0, 1 - distance);
        if (coverage <= 0) {
            return;
        }
        if (m_decremental) {
            // The root strengthens the partly covered pixels, from 0.25 to 0.5 for example, which
            // makes the dark lines of the decremental cube heavier.
            coverage = std::sqrt(coverage);
        }
        QRgb& pixel = reinterpret_cast<QRgb*>(image.scanLine(y))[x];
        const TColor mixed
            = BlendColorsFloat(color, RGBColor(qRed(pixel), qGreen(pixel), qBlue(pixel)), coverage, 1 - coverage);
        pixel = qRgb(RedOf(mixed), GreenOf(mixed), BlueOf(mixed));
    };
    for (int i = 0; i <= steps; ++i) {
        const double t = steps == 0 ? 0 : double(i) / steps;
        const double x = from.x() + dx * t;
        const double y = from.y() + dy * t;
        if (steep) {
            const int row = roundInt(y);
            const int column = roundInt(x);
            for (int across = -1; across <= 1; ++across) {
                blend(column + across, row, std::abs(column + across - x));
            }
        } else {
            const int column = roundInt(x);
            const int row = roundInt(y);
            for (int across = -1; across <= 1; ++across) {
                blend(column, row + across, std::abs(row + across - y));
            }
        }
    }
}

// Draws the three axes and, over them, the box spanned by the current colour. Together with its
// three edges along the axes, the six from the handles and the three to the far corner make up the
// twelve edges.
void TColorCube::drawBoxEdges(QImage& image) const
{
    const QPointF centre(m_centerX, m_centerY);
    const TColor axisColor = m_decremental ? RGBColor(50, 50, 50) : RGBColor(230, 230, 230);
    const double length = m_axisLength;
    drawSmoothLine(image, centre, centre + QPointF(0, -(length - 1)), axisColor);
    drawSmoothLine(image, centre, centre + QPointF(-Cos30 * (length - 2), Sin30 * (length - 2)), axisColor);
    drawSmoothLine(image, centre, centre + QPointF(Cos30 * (length - 2), Sin30 * (length - 2)), axisColor);

    QPointF vectors[3];
    for (int component = 0; component < 3; ++component) {
        // Taken from the whole-pixel handle positions, so that the edges meet the handle boxes.
        vectors[component] = QPointF(HandlePosition(component)) - centre;
    }
    const TColor edgeColor = m_decremental ? clBlack : clWhite;
    for (int a = 0; a < 3; ++a) {
        for (int b = 0; b < 3; ++b) {
            if (a != b) {
                const QPointF handle = centre + vectors[a];
                drawSmoothLine(image, handle, handle + vectors[b], edgeColor);
            }
        }
    }
    const QPointF far = centre + vectors[0] + vectors[1] + vectors[2];
    for (int a = 0; a < 3; ++a) {
        drawSmoothLine(image, far - vectors[a], far, edgeColor);
    }
}

void TColorCube::DrawIndicator(QPainter& painter)
{
    // The edges are blended straight into the image, not through the painter, so its inverting
    // mode does not touch them. The painter must therefore work on a QImage, as the one in
    // paintEvent does.
    drawBoxEdges(*static_cast<QImage*>(painter.device()));
    QPoint drawn[3];
    for (int component = 0; component < 3; ++component) {
        const QPoint handle = HandlePosition(component);
        drawn[component] = handle;
        if (std::find(drawn, drawn + component, handle) != drawn + component) {
            continue; // a second not-xor box would erase the first
        }
        painter.drawRect(QRect(QPoint(handle.x() - 3, handle.y() - 3), QPoint(handle.x() + 3, handle.y() + 3)));
    }
}

void TColorCube::HandleKey(int key, Qt::KeyboardModifiers modifiers)
{
    int step = keyStep(modifiers);
    if (m_decremental) {
        // On the decremental cube a handle moves outwards as its component falls, so the step is
        // turned round to keep the handle going the way of the arrow.
        step = -step;
    }
    const bool alt = modifiers.testFlag(Qt::AltModifier);
    int c[3] = {RedOf(m_color), GreenOf(m_color), BlueOf(m_color)};
    switch (key) {
    case Qt::Key_Up:
        c[0] += step;
        break;
    case Qt::Key_Down:
        c[0] -= step;
        break;
    case Qt::Key_Left:
        // Left and Right move the blue handle, or with Alt the green one. Green's axis points to
        // the left, so Left increases it while it decreases blue.
        alt ? c[1] += step : c[2] -= step;
        break;
    case Qt::Key_Right:
        alt ? c[1] -= step : c[2] += step;
        break;
    default:
        return;
    }
    SetColor(RGBColor(std::clamp(c[0], 0, 255), std::clamp(c[1], 0, 255), std::clamp(c[2], 0, 255)));
}

void TColorCube::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        return;
    }
    setFocus(Qt::MouseFocusReason);
    const QPoint point = event->position().toPoint();
    // A handle goes before the field below it: grabbing one starts a drag and leaves the colour
    // alone until the mouse moves. A press elsewhere in the hexagon takes the colour there,
    // without a drag.
    m_dragHandle = HandleAt(point.x(), point.y());
    if (m_dragHandle >= 0) {
        m_dragging = true;
        setCursor(ScreenCursor(crColorPicker));
        return;
    }
    bool valid = false;
    const TColor color = ColorAt(point.x(), point.y(), valid);
    if (valid) {
        SetColor(color);
    }
}

void TColorCube::mouseReleaseEvent(QMouseEvent* event)
{
    TColorPanel::mouseReleaseEvent(event);
    // After the base class has ended the drag, so that no handle is left marked as held.
    m_dragHandle = -1;
}

void TColorCube::MouseAt(QPoint point)
{
    if (m_dragHandle >= 0) {
        dragTo(point);
    }
}

// Changes the held component only. Inside the hexagon it is read from the field's colour below the
// pointer; outside, it jumps to the end of its range on that side of the centre.
void TColorCube::dragTo(QPoint point)
{
    bool valid = false;
    const TColor at = ColorAt(point.x(), point.y(), valid);
    int value;
    if (valid) {
        value = componentOf(at, m_dragHandle);
    } else {
        bool high;
        switch (m_dragHandle) {
        case 0:
            high = point.y() < m_centerY;
            break;
        case 1:
            high = point.x() < m_centerX;
            break;
        default:
            high = point.x() > m_centerX;
            break;
        }
        // The outer end of an axis is 255, or 0 on the decremental cube. Dragging red out over the
        // top gives 255 on the one and 0 on the other.
        value = high != m_decremental ? 255 : 0;
    }
    SetColor(withComponent(m_color, m_dragHandle, value));
}

bool TColorCube::NearIndicator(QPoint point) const
{
    return HandleAt(point.x(), point.y()) >= 0;
}

// ---------------------------------------------------------------------------
// TColorControls

namespace {

constexpr int GridSide = 16;
constexpr int GridCells = GridSide * GridSide;
// This and GreyRamp are positions in the list of ramps that GetColorRampName and
// GetRampColorByRatio count through, so they must follow its order.
constexpr int WebRamp = 1;
constexpr int GreyRamp = 4;
constexpr int ComboItemHeight = 15;

// The web palette has 216 entries: its grid stops at cell 215.
int lastValidCell(int ramp)
{
    return ramp == WebRamp ? 215 : GridCells - 1;
}

int lastValidRow(int ramp, int column)
{
    // A full ramp ends in row 15 for all columns. On the web palette column 7 still reaches row
    // (215 - 7) / 16 = 13, while column 8 ends in row 12.
    return lastValidCell(ramp) >= (GridSide - 1) * GridSide + column ? GridSide - 1
                                                                     : (lastValidCell(ramp) - column) / GridSide;
}

TColor paletteCellColor(int ramp, int cell)
{
    const int last = lastValidCell(ramp);
    // The two numbers are the shares of the way done and still to go, so cell 0 gives the start of
    // the ramp and the last valid cell its end.
    return GetRampColorByRatio(cell, last - cell, ramp);
}

void drawRampItem(QPainter& painter, const QRect& rect, int ramp, bool selected, bool editPart, TColorControls& owner)
{
    painter.fillRect(rect, toQColor(selected ? clHighlight : clWindow));
    painter.setPen(toQColor(selected ? clHighlightText : clWindowText));
    const QString name = GetColorRampName(ramp);
    const int nameWidth = painter.fontMetrics().horizontalAdvance(name);
    painter.drawText(rect.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, name);
    // The preview gets what the name leaves, with 8 pixels on both sides; the edit part takes 2
    // pixels more.
    const QSize strip(rect.width() - nameWidth - 16 + (editPart ? 2 : 0), rect.height() - 6);
    if (strip.width() > 0 && strip.height() > 0) {
        painter.drawImage(rect.left() + nameWidth + 8, rect.top() + 3, owner.RampPreview(ramp, strip));
    }
}

class RampDelegate : public QStyledItemDelegate
{
public:
    RampDelegate(TColorControls* owner, QObject* parent)
        : QStyledItemDelegate(parent)
        , m_owner(owner)
    {
    }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The row serves as the ramp's number, which holds because createParts fills the combo in
        // ramp order.
        drawRampItem(*painter, option.rect, index.row(), option.state.testFlag(QStyle::State_Selected),
            /*editPart=*/false, *m_owner);
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        return {QStyledItemDelegate::sizeHint(option, index).width(), ComboItemHeight};
    }

private:
    TColorControls* m_owner;
};

// The ramp list with a preview of each ramp, also in its edit part.
class RampCombo : public QComboBox
{
public:
    RampCombo(TColorControls* owner, QWidget* parent)
        : QComboBox(parent)
        , m_owner(owner)
    {
        // The combo is the delegate's parent and deletes it.
        setItemDelegate(new RampDelegate(owner, this));
        view()->setMinimumWidth(350);
    }

protected:
    // Paints the closed combo entirely by itself, frame, current ramp and arrow, because the
    // standard look has no place for the preview. Focus is shown with the selection colours.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), toQColor(clWindow));
        painter.setPen(toQColor(clBtnShadow));
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
        const int arrow = 16;
        const QRect item = rect().adjusted(2, 2, -2 - arrow, -2);
        if (currentIndex() >= 0) {
            drawRampItem(painter, item, currentIndex(), hasFocus(), /*editPart=*/true, *m_owner);
        }
        const QRect button(width() - 2 - arrow, 2, arrow, height() - 4);
        painter.fillRect(button, toQColor(clBtnFace));
        painter.setPen(toQColor(clBtnText));
        painter.setBrush(toQColor(clBtnText));
        const QPoint c = button.center();
        painter.drawPolygon(QPolygon({c + QPoint(-3, -1), c + QPoint(3, -1), c + QPoint(0, 2)}));
    }

private:
    TColorControls* m_owner;
};

} // namespace

// The 16 by 16 cells of the chosen ramp.
class TPaletteGrid : public QWidget
{
public:
    TPaletteGrid(TColorControls* owner, QWidget* parent)
        : QWidget(parent)
        , m_owner(owner)
    {
        setFocusPolicy(Qt::StrongFocus);
    }

    int column() const { return m_cell % GridSide; }
    int row() const { return m_cell / GridSide; }
    int cell() const { return m_cell; }
    int columnWidth() const { return m_columnWidth; }
    int rowHeight() const { return m_rowHeight; }

    void setCellSize(int columnWidth, int rowHeight)
    {
        m_columnWidth = columnWidth;
        m_rowHeight = rowHeight;
        update();
    }

    // Moves the current cell and makes its colour the ColorValue.
    void selectCell(int cell)
    {
        // Cells beyond the end of the ramp cannot be selected; the current one then stays.
        if (cell < 0 || cell > lastValidCell(m_owner->PaletteIndex())) {
            return;
        }
        m_cell = cell;
        update();
        // Sent even if the cell has not changed, since after a change of ramp the same cell has
        // another colour. SetColorValue drops it if the colour is the same.
        m_owner->pushValue(paletteCellColor(m_owner->PaletteIndex(), cell));
    }

    // Keeps the current cell inside what the ramp can give.
    void clampToRamp(int ramp)
    {
        if (m_cell > lastValidCell(ramp)) {
            // Moves to the lowest web palette cell of the same column. Cell 255 in column 15
            // becomes 12 * 16 + 15 = 207, and column 7 ends at 215.
            m_cell = (column() < 8 ? 13 : 12) * GridSide + column();
        }
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), toQColor(clBtnFace));
        const int ramp = m_owner->PaletteIndex();
        for (int cell = 0; cell < GridCells; ++cell) {
            const QRect box = cellRect(cell);
            const QColor color = toQColor(paletteCellColor(ramp, cell));
            if (cell == m_cell) {
                painter.fillRect(box, toQColor(clWindow));
                painter.setPen(Qt::black);
                painter.setBrush(color);
                painter.drawRect(box.adjusted(3, 3, -4, -4));
            } else {
                painter.fillRect(box, color);
            }
        }
    }

    void mousePressEvent(QMouseEvent* event) override
    {
        setFocus(Qt::MouseFocusReason);
        if (event->button() == Qt::LeftButton) {
            selectAt(event->position().toPoint());
        }
    }

    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (event->buttons().testFlag(Qt::LeftButton)) {
            selectAt(event->position().toPoint());
        }
    }

    void keyPressEvent(QKeyEvent* event) override
    {
        // A key that leads nowhere does nothing; the grid never reports it.
        try {
            if (!handleKey(event->key())) {
                QWidget::keyPressEvent(event);
            }
        } catch (...) {
        }
    }

private:
    QRect cellRect(int cell) const
    {
        // One pixel is left between cells. With cells of 17 by 13, cell 17 in row 1 and column 1
        // starts at (18, 14).
        return {
            (cell % GridSide) * (m_columnWidth + 1), (cell / GridSide) * (m_rowHeight + 1), m_columnWidth, m_rowHeight};
    }

    void selectAt(QPoint point)
    {
        const int col = point.x() / (m_columnWidth + 1);
        const int r = point.y() / (m_rowHeight + 1);
        // The signs need their own test, because integer division turns a small negative position
        // into column or row 0.
        if (point.x() < 0 || point.y() < 0 || col >= GridSide || r >= GridSide) {
            return;
        }
        const int cell = r * GridSide + col;
        if (cell != m_cell) {
            selectCell(cell);
        }
    }

    void goToRamp(int ramp, int cell)
    {
        // Set before the ramp, because changing the ramp calls rampChanged, which limits and
        // selects whatever cell is current at that moment.
        m_cell = cell;
        m_owner->SetPaletteIndex(ramp);
        update();
    }

    // True means that the key belongs to the grid, even where it has nowhere to go; otherwise the
    // base class gets it.
    bool handleKey(int key)
    {
        const int ramp = m_owner->PaletteIndex();
        const int lastRamp = ColorRampCount - 1;
        const int last = lastValidCell(ramp);
        const int col = column();
        const int r = row();
        switch (key) {
        case Qt::Key_PageUp:
            if (ramp > 0) {
                // The page keys keep the cell where the new ramp has it; rampChanged limits it.
                m_owner->SetPaletteIndex(ramp - 1);
            }
            return true;
        case Qt::Key_PageDown:
            if (ramp < lastRamp) {
                m_owner->SetPaletteIndex(ramp + 1);
            }
            return true;
        case Qt::Key_Left:
            if (col > 0) {
                selectCell(m_cell - 1);
            } else if (r > 0) {
                selectCell(m_cell - 1);
            } else if (ramp > 0) {
                // From the first cell the way leads to the last cell of the ramp before, as if all
                // ramps were one long list.
                goToRamp(ramp - 1, lastValidCell(ramp - 1));
            }
            return true;
        case Qt::Key_Up:
            if (r > 0) {
                selectCell(m_cell - GridSide);
            } else if (ramp > 0) {
                // Up from the top row enters the previous ramp at the bottom of the same column:
                // column 10 of the web palette is cell 12 * 16 + 10 = 202.
                goToRamp(ramp - 1, lastValidRow(ramp - 1, col) * GridSide + col);
            }
            return true;
        case Qt::Key_Right:
            if (m_cell < last) {
                selectCell(m_cell + 1);
            } else if (ramp < lastRamp) {
                goToRamp(ramp + 1, 0);
            }
            return true;
        case Qt::Key_Down:
            // The last row depends on the column in the web palette, so Down leaves it from row 12
            // or 13 into the top row of the next ramp.
            if (r < lastValidRow(ramp, col)) {
                selectCell(m_cell + GridSide);
            } else if (ramp < lastRamp) {
                goToRamp(ramp + 1, col);
            }
            return true;
        default:
            return false;
        }
    }

    TColorControls* m_owner;
    int m_cell = 0;
    int m_columnWidth = 17;
    int m_rowHeight = 13;
};

TColorControls::TColorControls(QWidget* parent)
    : TCustomBufferedPanel(parent)
{
    // The parts must exist before the other steps, which use them without checks, and the signals
    // are connected once the parts have their starting values.
    createParts();
    wireParts();
    showPageOfType();
    layoutParts();
    setPartsFromValue();
}

TColorControls::~TColorControls() = default;

QWidget* TColorControls::PaletteGrid() const
{
    return m_grid;
}

QWidget* TColorControls::VisiblePage() const
{
    for (QWidget* page : {m_huePage, m_circlePage, m_cubePage, m_palettePage}) {
        // isHidden asks about the page's own state, so the right page is found even while the
        // whole window is not on screen; isVisible would be false then.
        if (!page->isHidden()) {
            return page;
        }
    }
    return nullptr;
}

void TColorControls::createParts()
{
    auto makePage = [this] {
        auto* page = new TBufferedPanel(this);
        page->setContentsMargins(1, 1, 1, 1);
        page->hide();
        return page;
    };
    m_huePage = makePage();
    m_circlePage = makePage();
    m_cubePage = makePage();
    m_palettePage = makePage();

    m_square = new TColorBar(m_huePage);
    m_hueBar = new TColorCircle(m_huePage);
    m_circle = new TColorCircle(m_circlePage);
    m_circle->SetDecLightness(true);
    m_circleMultiplier = new TColorMultiplier(m_circlePage);
    m_cube = new TColorCube(m_cubePage);
    m_cubeMultiplier = new TColorMultiplier(m_cubePage);
    // Large part first, then the strip, in the tab order of each page.
    setTabOrder(m_square, m_hueBar);
    setTabOrder(m_circle, m_circleMultiplier);
    setTabOrder(m_cube, m_cubeMultiplier);

    m_hueBar->SetWithControl(true);
    m_circle->SetWithControl(true);
    m_circle->SetColorMultiplier(m_circleMultiplier);
    m_cube->SetColorMultiplier(m_cubeMultiplier);
    m_circleMultiplier->SetMultiColor(clWhite);
    m_cubeMultiplier->SetMultiColor(clWhite);
    m_cubeMultiplier->SetValueQuietly(1);

    m_paletteLabel = new QLabel(QStringLiteral("Палитра:"), m_palettePage);
    // 36 by 13 at least; wider where the font needs it, so that the caption is never cut.
    m_paletteLabel->setGeometry(1 + 4, 1 + 5, std::max(36, m_paletteLabel->sizeHint().width()), 13);
    m_combo = new RampCombo(this, m_palettePage);
    // The item number is the ramp number. As the combo is not connected yet, filling it does not
    // run rampChanged before the grid exists.
    for (int ramp = 0; ramp < ColorRampCount; ++ramp) {
        m_combo->addItem(GetColorRampName(ramp));
    }
    m_combo->setCurrentIndex(0);
    m_grid = new TPaletteGrid(this, m_palettePage);
    m_grid->move(4, 32);
}

// The handlers leave at once while m_updating is set, since the wheel and the cube also emit
// change when the code sets their colour.
void TColorControls::wireParts()
{
    connect(m_circle, &TColorPanel::change, this, [this] {
        if (m_updating) {
            return;
        }
        m_circleMultiplier->SetMultiColor(m_circle->Color());
        pushValue(m_circle->Color());
    });
    connect(m_circleMultiplier, &TColorPanel::change, this, [this] {
        if (m_updating) {
            return;
        }
        // The order counts: the brightness has changed, so the field is to be rendered anew, and
        // then the colour is read again at the unmoved indicator.
        m_circle->RenderAgain();
        m_circle->RepickColor();
        pushValue(m_circle->Color());
    });
    auto hueCombination = [this] {
        // The bar gives just the hue and the square the rest, so moving the bar keeps saturation
        // and brightness.
        return HSVToColor({ColorToHSV(m_hueBar->Color()).hue, m_square->Saturation(), m_square->Brightness()});
    };
    connect(m_square, &TColorPanel::change, this, [this, hueCombination] {
        if (!m_updating) {
            pushValue(hueCombination());
        }
    });
    connect(m_hueBar, &TColorPanel::change, this, [this, hueCombination] {
        if (!m_updating) {
            m_square->SetHue(m_hueBar->Color());
            pushValue(hueCombination());
        }
    });
    connect(m_cube, &TColorPanel::change, this, [this] {
        if (m_updating) {
            return;
        }
        m_cubeMultiplier->IgnoreChange = true;
        m_cubeMultiplier->SetMultiColor(m_cube->Color());
        m_cubeMultiplier->IgnoreChange = false;
        pushValue(m_cube->Color());
    });
    connect(m_cubeMultiplier, &TColorPanel::change, this, [this] {
        if (m_updating || m_cubeMultiplier->IgnoreChange) {
            return;
        }
        // This recolours the cube without a signal, so the new colour has to be passed on here.
        m_cube->ApplyMultiplier();
        pushValue(m_cube->Color());
    });
    connect(m_combo, &QComboBox::currentIndexChanged, this, [this] { rampChanged(); });
}

void TColorControls::pushValue(TColor color)
{
    // The part that reports the colour already shows it.
    const bool wasUpdating = m_updating;
    m_updating = true;
    SetColorValue(color);
    // Put back, not simply cleared, so that a call made during a larger update does not end that
    // update's protection early.
    m_updating = wasUpdating;
}

// Both ways in end here: from outside, the parts are set to the new colour; through pushValue,
// m_updating is already set and they are left alone. Either way change is emitted, once and only
// for a new colour.
void TColorControls::SetColorValue(TColor color)
{
    if (color == m_colorValue) {
        return;
    }
    m_colorValue = color;
    if (!m_updating) {
        m_updating = true;
        setPartsFromValue();
        m_updating = false;
    }
    Q_EMIT change();
}

// Brings just the parts of the current type up to date. The others may lag behind, since
// showPageOfType sets them when their turn comes.
void TColorControls::setPartsFromValue()
{
    switch (m_type) {
    case ctHSBHue:
        m_square->SetHue(m_colorValue);
        m_square->SetColor(m_colorValue);
        m_hueBar->SetColor(m_colorValue);
        break;
    case ctHSBBrightness:
    case ctHSBWheel:
        m_circle->SetColor(m_colorValue);
        m_circleMultiplier->SetMultiColor(m_colorValue);
        break;
    case ct3DAdditive:
    case ct3DSubtractive:
        m_cube->SetColor(m_colorValue);
        m_cubeMultiplier->SetMultiColor(m_colorValue);
        break;
    // The grid keeps its cell, as a colour set from outside need not occur in the ramp.
    case ctPalette:
        break;
    }
    if (QWidget* page = VisiblePage()) {
        page->update();
    }
}

void TColorControls::SetColorControlType(TColorControlType type)
{
    if (type == m_type) {
        return;
    }
    m_type = type;
    // Painting is held back until the new page is laid out, so the steps between are not seen.
    setUpdatesEnabled(false);
    showPageOfType();
    layoutParts();
    setUpdatesEnabled(true);
}

void TColorControls::showPageOfType()
{
    for (QWidget* page : {m_huePage, m_circlePage, m_cubePage, m_palettePage}) {
        page->hide();
    }
    QWidget* page = m_palettePage;
    // Setting the parts sets off their change signals, which must not alter the value while the
    // page is being prepared.
    m_updating = true;
    switch (m_type) {
    case ctHSBHue:
        page = m_huePage;
        m_square->SetHue(m_colorValue);
        m_square->SetColor(m_colorValue);
        m_hueBar->SetColor(m_colorValue);
        break;
    case ctHSBBrightness:
    case ctHSBWheel:
        page = m_circlePage;
        m_circle->SetColorCircleType(m_type == ctHSBBrightness ? ccHorizontalBar : ccCircle);
        // Once to a neighbour so that the indicator moves even for the same colour.
        m_circle->SetColor(m_colorValue == 0 ? 1 : m_colorValue - 1);
        m_circle->SetColor(m_colorValue);
        m_circleMultiplier->SetMultiColor(m_colorValue);
        break;
    case ct3DAdditive:
    case ct3DSubtractive:
        page = m_cubePage;
        m_cube->SetDecremental(m_type == ct3DSubtractive);
        m_cube->SetColor(m_colorValue);
        m_cubeMultiplier->SetMultiColor(m_colorValue);
        break;
    case ctPalette:
        break;
    }
    m_updating = false;
    page->show();
    page->raise();
    if (m_type == ctPalette) {
        // Runs after the flag is cleared. Changing to the palette therefore makes the current
        // cell's colour the value, which can emit change.
        m_grid->selectCell(m_grid->cell());
    }
}

int TColorControls::PaletteIndex() const
{
    return m_combo->currentIndex();
}

void TColorControls::SetPaletteIndex(int index)
{
    m_combo->setCurrentIndex(std::clamp(index, 0, m_combo->count() - 1));
}

int TColorControls::PaletteColorIndex() const
{
    return m_grid->row() * GridSide + m_grid->column();
}

void TColorControls::SetPaletteColorIndex(int index)
{
    // A negative index means the first cell, while one beyond the end of the ramp is ignored.
    index = std::max(index, 0);
    if (index > lastValidCell(PaletteIndex())) {
        return;
    }
    m_grid->selectCell(index);
}

void TColorControls::rampChanged()
{
    // Must come before selectCell, which would refuse a cell that the new ramp does not have and
    // leave the value at the old ramp's colour.
    m_grid->clampToRamp(PaletteIndex());
    m_grid->update();
    m_grid->selectCell(m_grid->cell());
}

// Keeps one picture for each ramp, in the size asked for last; another size replaces it. The
// returned reference shows the new picture after that.
const QImage& TColorControls::RampPreview(int ramp, QSize size)
{
    QImage& preview = m_previews[std::clamp(ramp, 0, ColorRampCount - 1)];
    if (preview.size() == size) {
        return preview;
    }
    preview = QImage(size, QImage::Format_RGB32);
    const int w = size.width();
    for (int x = 0; x < w; ++x) {
        TColor color;
        if (ramp == WebRamp) {
            // Spreads the 216 colours over the width: at width 432, column 100 shows colour 50.
            color = WebSafeColor(int(std::floor(double(x) / w * 216)));
        } else if (ramp == GreyRamp) {
            // Runs from white on the left to nearly black on the right.
            const int grey = 255 - roundInt(double(x) / w * 255);
            color = RGBColor(grey, grey, grey);
        } else {
            color = GetRampColorByRatio(x, w - x, ramp);
        }
        const QRgb pixel = qRgb(RedOf(color), GreenOf(color), BlueOf(color));
        for (int y = 0; y < size.height(); ++y) {
            reinterpret_cast<QRgb*>(preview.scanLine(y))[x] = pixel;
        }
    }
    return preview;
}

void TColorControls::resizeEvent(QResizeEvent* event)
{
    TCustomBufferedPanel::resizeEvent(event);
    layoutParts();
}

// Places all parts, also those of hidden pages, so a page that is shown later already fits.
void TColorControls::layoutParts()
{
    for (QWidget* page : {m_huePage, m_circlePage, m_cubePage, m_palettePage}) {
        page->setGeometry(rect());
    }
    // Inside the pages' one-pixel border.
    const int w = width() - 2;
    const int h = height() - 2;
    const int top = 2;
    const int largeHeight = h - top - 2;
    // The proportions come from a width of 300: there the large part takes 266, the strip 26,
    // starting at 272.
    int largeWidth = w * 266 / 300;
    int stripWidth = w * 26 / 300;
    int stripLeft = w * 272 / 300;
    // A strip never gets narrower than 14 pixels; the large part gives way. At w = 150 the share
    // would be 13, so the strip starts at 134 and the large part is 132 wide.
    if (stripWidth < 14) {
        stripWidth = 14;
        stripLeft = w - 14 - 2;
        largeWidth = w - 2 - 14 - 2;
    }
    for (QWidget* large : std::initializer_list<QWidget*> {m_square, m_circle, m_cube}) {
        large->setGeometry(1 + 2, 1 + top, largeWidth, largeHeight);
    }
    for (QWidget* strip : std::initializer_list<QWidget*> {m_hueBar, m_circleMultiplier, m_cubeMultiplier}) {
        strip->setGeometry(1 + stripLeft, 1 + top, stripWidth, largeHeight);
    }

    const int gridTop = 32;
    const int gridHeightWanted = std::max(top + largeHeight - gridTop, GridSide * 2);
    // Sixteen rows have fifteen gaps of one pixel: for 223 pixels, 224 / 16 - 1 gives rows of 13,
    // and 14 * 16 - 1 fills the 223 again.
    const int rowHeight = std::max((gridHeightWanted + 1) / GridSide - 1, 1);
    const int gridWidth = int(w * 0.97);
    const int columnWidth = std::max((gridWidth + 1) / GridSide - 1, 1);
    m_grid->setGeometry(1 + 4, 1 + gridTop, gridWidth, (rowHeight + 1) * GridSide - 1);
    m_grid->setCellSize(columnWidth, rowHeight);
    const int comboLeft = m_paletteLabel->geometry().right() + 1 + 4;
    // The combo ends level with the grid, but keeps at least 40 pixels.
    m_combo->setGeometry(comboLeft, 1 + 2, std::max(m_grid->geometry().right() + 1 - comboLeft, 40), 21);
}

// ---------------------------------------------------------------------------
// The colour-picker cursor

// Outside any namespace: the resource's initialiser is declared where it is named.
static void initColorResources()
{
    // A static local runs its initialiser once, so repeated calls register the resource a single
    // time.
    static const bool registered = [] {
        Q_INIT_RESOURCE(ColComps);
        return true;
    }();
    (void)registered;
}

void LoadColorPickerCursor()
{
    // The picture lies in that resource, which has to be registered before it can be read.
    initColorResources();
    const QImage picture = ReadPngResource(QStringLiteral(":/colcomps/COLOR_DIALOG_COLORSELECT.png"));
    if (picture.isNull()) {
        // Without its picture the picker keeps the arrow: not worth ending the session for.
        qWarning().noquote() << MissingCursorMessage(QStringLiteral("COLOR_DIALOG_COLORSELECT"));
        return;
    }
    const QStringList spot = picture.text(QStringLiteral("HotSpot")).split(u',');
    // The hot spot is stored in the picture as two numbers with a comma, so the text 3,14 means
    // (3, 14). Any other number of fields gives the top left corner.
    const QPoint hotSpot = spot.size() == 2 ? QPoint(spot[0].toInt(), spot[1].toInt()) : QPoint();
    // The format with an alpha channel keeps the transparent parts of the cursor.
    SetScreenCursor(crColorPicker, picture.convertToFormat(QImage::Format_ARGB32), hotSpot);
}

void InitializeColorControls()
{
    // Registers the loader once, however often this is called. Loading itself waits for the
    // start-up procedures and does not happen during static initialisation.
    static const bool registered = [] {
        RegisterPluginInitProc(LoadColorPickerCursor, 0);
        return true;
    }();
    (void)registered;
}

namespace {
// The unit's initialisation: the start-up procedure is in place whenever the unit is linked.
const bool s_colorControlsInitialized = (InitializeColorControls(), true);
} // namespace
