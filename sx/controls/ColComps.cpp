#include "sx/controls/ColComps.h"

#include "sx/controls/Cursors.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

QColor toQColor(TColor color)
{
    const TColor rgb = ColorToRGB(color);
    return QColor(RedOf(rgb), GreenOf(rgb), BlueOf(rgb));
}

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

int roundInt(double value)
{
    return int(std::lround(value));
}

constexpr int MinimumSide = 12;
constexpr int Margin = 5;

} // namespace

// ---------------------------------------------------------------------------
// TCustomBufferedPanel

TCustomBufferedPanel::TCustomBufferedPanel(QWidget* parent)
    : QWidget(parent)
{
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
    resize(16, 256);
}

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
    if (m_renderNeeded) {
        RenderBitmap();
    }
    return m_bitmap;
}

void TColorPanel::ensureGeometry()
{
    if (m_geometrySize != size()) {
        UpdateGeometry();
    }
}

void TColorPanel::UpdateGeometry()
{
    m_geometrySize = size();
    m_bitmap = QImage(std::max(width(), 1), std::max(height(), 1), QImage::Format_RGB32);
}

void TColorPanel::RenderBitmap()
{
    m_renderNeeded = false;
    ensureGeometry();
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

void TColorPanel::invalidateRender()
{
    m_renderNeeded = true;
    update();
}

void TColorPanel::setPixel(int x, int y, const TRGBTriple& bgr)
{
    reinterpret_cast<QRgb*>(m_bitmap.scanLine(y))[x] = qRgb(bgr.red, bgr.green, bgr.blue);
}

void TColorPanel::paintEvent(QPaintEvent*)
{
    QImage picture = Bitmap();
    {
        QPainter painter(&picture);
        painter.setCompositionMode(QPainter::RasterOp_NotSourceXorDestination);
        painter.setPen(QPen(Qt::black, 1));
        painter.setBrush(Qt::NoBrush);
        DrawIndicator(painter);
        if (hasFocus()) {
            painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
            painter.setPen(QPen(toQColor(clWindowFrame), 1, Qt::DotLine));
            const int inset = ThemesEnabled() ? 2 : 0;
            painter.drawRect(rect().adjusted(inset, inset, -inset - 1, -inset - 1));
        }
    }
    QPainter(this).drawImage(0, 0, picture);
}

void TColorPanel::resizeEvent(QResizeEvent* event)
{
    if (width() < MinimumSide || height() < MinimumSide) {
        resize(std::max(width(), MinimumSide), std::max(height(), MinimumSide));
        return;
    }
    TCustomBufferedPanel::resizeEvent(event);
    UpdateGeometry();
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
    MouseAt(event->position().toPoint());
    m_dragging = true;
    setCursor(ScreenCursor(crColorPicker));
}

void TColorPanel::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint point = event->position().toPoint();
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
    UpdateGeometry();
}

void TColorCircle::SetColorCircleType(TColorCircleType type)
{
    if (type == m_type) {
        return;
    }
    m_type = type;
    UpdateGeometry();
    invalidateRender();
}

void TColorCircle::SetInsideRadius(int radius)
{
    if (radius == m_insideRadius) {
        return;
    }
    m_insideRadius = radius;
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
    return m_multiplier ? roundInt(m_multiplier->Value() * 255) : 255;
}

void TColorCircle::GetColorAt(int x, int y, TRGBTriple& bgr, bool& valid) const
{
    valid = true;
    const int width = m_field.width();
    const int height = m_field.height();
    switch (m_type) {
    case ccVerticalBar:
        bgr = hsvBytes(roundInt(double(y) / height * 360), 255, 255);
        return;
    case ccHorizontalBar: {
        const int saturation = height == 255 ? 255 - y : 255 - roundInt(y * 255.0 / height);
        bgr = hsvBytes(roundInt(x * 360.0 / width), saturation, multipliedValue());
        return;
    }
    case ccCircle: {
        const double dx = x - m_centerX;
        const double dy = y - m_centerY;
        const double d = std::hypot(dx, dy);
        if (m_radius == 0 || d > m_radius || d < m_insideRadius) {
            bgr = {};
            valid = false;
            return;
        }
        int hue;
        if (x == m_centerX) {
            hue = y < m_centerY ? 90 : 270;
        } else {
            hue = roundInt(std::atan2(dx, dy) * 180 / std::numbers::pi) - 90;
            if (hue < 0) {
                hue += 360;
            }
        }
        bgr = hsvBytes(hue, roundInt(d * 255 / m_radius), multipliedValue());
        return;
    }
    }
}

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

void TColorCircle::SetPickedColor(TColor color)
{
    m_color = color;
    update();
    Q_EMIT change();
}

void TColorCircle::RepickColor()
{
    bool valid = false;
    const TColor color = ColorAt(m_indicator.x(), m_indicator.y(), valid);
    if (valid) {
        SetPickedColor(color);
    }
}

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
        m_indicator = QPoint(this->width() / 2 - m_field.left(), roundInt(hsv.hue / 360.0 * height));
        break;
    case ccHorizontalBar:
        m_indicator = QPoint(roundInt(hsv.hue / 360.0 * width), height - roundInt(hsv.saturation / 255.0 * height));
        break;
    case ccCircle: {
        const double s = hsv.saturation / 255.0 * std::min(width / 2, height / 2);
        const double angle = hsv.hue * std::numbers::pi / 180;
        m_indicator = QPoint(roundInt(std::cos(angle) * s + m_centerX), roundInt(m_centerY - std::sin(angle) * s));
        break;
    }
    }
    m_polarValid = false;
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
            const double rim = m_radius - 1;
            if (dx == 0) {
                point = QPoint(m_centerX, m_centerY + (dy < 0 ? -1 : 1) * int(rim));
            } else {
                point = QPoint(roundInt(m_centerX + dx / d * rim), roundInt(m_centerY + dy / d * rim));
            }
        }
    } else {
        point = QPoint(std::clamp(point.x(), 0, m_field.width()), std::clamp(point.y(), 0, m_field.height()));
    }
    if (point == m_indicator) {
        return;
    }
    m_indicator = point;
    bool valid = false;
    const TColor color = ColorAt(point.x(), point.y(), valid);
    if (valid) {
        SetPickedColor(color);
    }
    update();
}

void TColorCircle::UpdateGeometry()
{
    TColorPanel::UpdateGeometry();
    m_field = rect();
    if (m_withControl) {
        m_field.adjust(Margin, Margin, -Margin, -Margin);
    }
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
            GetColorAt(0, y, bgr, valid);
            for (int x = 0; x < width; ++x) {
                setPixel(left + x, top + y, bgr);
            }
        }
        break;
    case ccHorizontalBar:
        for (int x = 0; x < width; ++x) {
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
    case ccCircle:
        for (int y = 0; y < height; ++y) {
            QRgb* line = reinterpret_cast<QRgb*>(m_bitmap.scanLine(top + y));
            for (int x = 0; x < width; ++x) {
                const double d = std::hypot(double(x - m_centerX), double(y - m_centerY));
                if (d > m_radius) {
                    continue;
                }
                GetColorAt(x, y, bgr, valid);
                if (!valid) {
                    continue;
                }
                TColor color = tripleToColor(bgr);
                if (d >= m_radius - 1) {
                    // The rim is blended into the background for a smooth edge.
                    const QRgb old = line[left + x];
                    color = BlendColorsFloat(
                        color, RGBColor(qRed(old), qGreen(old), qBlue(old)), m_radius - d, d - m_radius + 1);
                }
                line[left + x] = qRgb(RedOf(color), GreenOf(color), BlueOf(color));
            }
        }
        break;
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
        painter.drawRect(QRect(QPoint(1, y - 4), QPoint(width() - 2, y + 3)));
    } else {
        painter.drawRect(QRect(QPoint(x - 3, y - 4), QPoint(x + 3, y + 3)));
    }
}

void TColorCircle::turnOnWheel(int key, Qt::KeyboardModifiers modifiers)
{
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
        if (distance > 0) {
            const double turn = step * std::numbers::pi / 180 * (m_radius / distance) / 2;
            angle += key == Qt::Key_Left ? turn : -turn;
        }
        break;
    default:
        return;
    }
    MoveIndicator(
        QPoint(roundInt(m_centerX + distance * std::cos(angle)), roundInt(m_centerY - distance * std::sin(angle))));
    m_polarValid = true;
    m_polarDistance = distance;
    m_polarAngle = angle;
}

void TColorCircle::HandleKey(int key, Qt::KeyboardModifiers modifiers)
{
    if (m_type == ccCircle) {
        turnOnWheel(key, modifiers);
        return;
    }
    const int step = keyStep(modifiers);
    QPoint point = m_indicator;
    switch (key) {
    case Qt::Key_Left:
        point.rx() -= step;
        break;
    case Qt::Key_Right:
        point.rx() += step;
        break;
    case Qt::Key_Up:
        point.ry() -= step;
        break;
    case Qt::Key_Down:
        point.ry() += step;
        break;
    default:
        return;
    }
    MoveIndicator(point);
}

void TColorCircle::MouseAt(QPoint point)
{
    MoveIndicator(point - m_field.topLeft());
}

bool TColorCircle::NearIndicator(QPoint point) const
{
    const QPoint at = m_field.topLeft() + m_indicator;
    const bool nearX = std::abs(point.x() - at.x()) <= 4;
    const bool nearY = std::abs(point.y() - at.y()) <= 4;
    switch (m_type) {
    case ccVerticalBar:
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

void TColorMultiplier::SetValueQuietly(double value)
{
    m_value = std::clamp(value, 0.0, 1.0);
    update();
}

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
    return roundInt((height() - 10) * (1 - m_value)) + Margin;
}

void TColorMultiplier::RenderBitmap()
{
    TColorPanel::RenderBitmap();
    if (height() < 11) {
        return;
    }
    const int span = height() - 10;
    for (int k = 0; k < span; ++k) {
        const double scale = 1 - double(k) / span;
        const QRgb pixel = qRgb(roundInt(RedOf(m_fullColor) * scale), roundInt(GreenOf(m_fullColor) * scale),
            roundInt(BlueOf(m_fullColor) * scale));
        QRgb* line = reinterpret_cast<QRgb*>(m_bitmap.scanLine(Margin + k));
        std::fill(line + Margin, line + std::max(Margin, width() - Margin), pixel);
    }
}

void TColorMultiplier::DrawIndicator(QPainter& painter)
{
    const int y = indicatorY();
    painter.drawRect(QRect(QPoint(1, y - 4), QPoint(width() - 2, y + 3)));
}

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
    m_lastSpan = QSize(spanX(), spanY());
}

void TColorBar::SetHue(TColor color)
{
    const int hue = ColorToHSV(color).hue;
    if (hue == m_hue) {
        return;
    }
    m_hue = hue;
    invalidateRender();
}

void TColorBar::SetColor(TColor color)
{
    ensureGeometry();
    const THSV hsv = ColorToHSV(color);
    m_indicator = QPoint(roundInt(spanX() * hsv.saturation / 255.0), roundInt(spanY() * (255 - hsv.value) / 255.0));
    update();
}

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
        m_indicator = QPoint(roundInt(double(m_indicator.x()) * spanX() / m_lastSpan.width()),
            roundInt(double(m_indicator.y()) * spanY() / m_lastSpan.height()));
    }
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
    painter.drawRect(
        QRect(QPoint(m_indicator.x() + 2, m_indicator.y() + 2), QPoint(m_indicator.x() + 8, m_indicator.y() + 8)));
}

void TColorBar::HandleKey(int key, Qt::KeyboardModifiers modifiers)
{
    const int step = keyStep(modifiers);
    QPoint point = m_indicator;
    switch (key) {
    case Qt::Key_Left:
        point.rx() -= step;
        break;
    case Qt::Key_Right:
        point.rx() += step;
        break;
    case Qt::Key_Up:
        point.ry() -= step;
        break;
    case Qt::Key_Down:
        point.ry() += step;
        break;
    default:
        return;
    }
    MoveIndicator(point);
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
    color = ColorToRGB(color);
    if (color == m_color) {
        return;
    }
    m_color = color;
    const int largest = std::max({RedOf(color), GreenOf(color), BlueOf(color)});
    for (int i = 0; i < 3; ++i) {
        m_normalised[i] = largest == 0 ? 0 : double(componentOf(color, i)) / largest;
    }
    update();
    Q_EMIT change();
}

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
        if (best == -1 || distance < bestDistance || (distance == bestDistance && tieWins)) {
            best = component;
            bestDistance = distance;
        }
    }
    return best;
}

void TColorCube::GetColorAt(int x, int y, TRGBTriple& bgr, bool& valid) const
{
    bgr = {};
    valid = m_axisLength > 0 && m_hexagon.containsPoint(QPoint(x, y), Qt::WindingFill);
    if (!valid) {
        return;
    }
    double red = 0;
    double green = 0;
    double blue = 0;
    const double dx = x - m_centerX;
    const double d = std::hypot(dx, double(y - m_centerY));
    if (d > 0) {
        double a = std::acos(dx / d) * 180 / std::numbers::pi;
        if (y > m_centerY) {
            a = -a;
        }
        if (a < 0) {
            a += 360;
        }
        const double f = 255.0 / m_axisLength;
        if (a <= 90 || a >= 330) {
            red = f * (m_centerY - y) + f * dx * Tan30;
            blue = f * dx / Cos30;
        } else if (a <= 210) {
            green = f * (m_centerX - x) / Sin60;
            red = f * (m_centerY - y) + f * (m_centerX - x) * Tan30;
        } else {
            const double g = f * (m_centerX - x);
            green = g / Cos30 + f * (y - m_centerY) - g * Tan30;
            blue = -g / Cos30 + f * (y - m_centerY) + g * Tan30;
        }
    }
    auto byte = [this](double c) {
        const int value = std::clamp(roundInt(c), 0, 255);
        return std::uint8_t(m_decremental ? 255 - value : value);
    };
    bgr = {byte(blue), byte(green), byte(red)};
}

void TColorCube::UpdateGeometry()
{
    TColorPanel::UpdateGeometry();
    m_centerX = width() / 2;
    m_centerY = height() / 2;
    m_axisLength = std::max(0, std::min(width(), height() - 6) / 2);
    m_hexagon.clear();
    for (int k = 0; k < 6; ++k) {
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
    const QRect bounds = m_hexagon.boundingRect().intersected(m_bitmap.rect());
    TRGBTriple bgr;
    bool valid = false;
    for (int y = bounds.top(); y <= bounds.bottom(); ++y) {
        for (int x = bounds.left(); x <= bounds.right(); ++x) {
            GetColorAt(x, y, bgr, valid);
            if (valid) {
                setPixel(x, y, bgr);
            }
        }
    }
}

void TColorCube::drawSmoothLine(QImage& image, QPointF from, QPointF to, TColor color) const
{
    const double dx = to.x() - from.x();
    const double dy = to.y() - from.y();
    const bool steep = std::abs(dy) > std::abs(dx);
    const double span = steep ? dy : dx;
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
    m_dragHandle = -1;
}

void TColorCube::MouseAt(QPoint point)
{
    if (m_dragHandle >= 0) {
        dragTo(point);
    }
}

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
        value = high != m_decremental ? 255 : 0;
    }
    SetColor(withComponent(m_color, m_dragHandle, value));
}

bool TColorCube::NearIndicator(QPoint point) const
{
    return HandleAt(point.x(), point.y()) >= 0;
}
