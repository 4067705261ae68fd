#include "host/app/MapView.h"

#include "host/core/Features.h"
#include "host/core/Layers.h"
#include "host/core/Map.h"
#include "host/core/MapContainer.h"
#include "host/core/MapWindow.h"

#include <QEventLoop>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

// A press that moves this far is a drag, not a click.
constexpr double dragThreshold = 4.0;
// Model units per pixel the view keeps within.
constexpr double minimumScale = 1e-6;
constexpr double maximumScale = 1e9;
// The wheel's step: one notch magnifies by this.
constexpr double wheelStep = 1.25;

const QColor selectionColor(0, 170, 255);
const QColor pipeColor(176, 32, 32);
const QColor pumpColor(120, 40, 160);
const QColor outlineColor(150, 150, 150);

bool isValveKind(std::int32_t kind)
{
    return (kind >= 55 && kind <= 78 && kind != 63 && kind != 70) || kind == 139 || kind == 140 || kind == 149;
}

bool isConsumerKind(std::int32_t kind)
{
    return kind == 127 || kind == 151;
}

// Every layer of the tree below layer that shows, in drawing order.
void collectShown(const MapLayer& layer, QList<const MapLayer*>& shown)
{
    for (const ComPtr<MapLayer>& child : layer.children()) {
        if (!child->isVisible()) {
            continue;
        }
        if (child->isGroup()) {
            collectShown(*child, shown);
        } else {
            shown.append(child.get());
        }
    }
}

} // namespace

MapView::MapView(MapWindow* window, QWidget* parent)
    : QWidget(parent)
    , m_window(window)
{
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, Qt::white);
    setPalette(background);
    setMinimumSize(200, 150);
    m_center = map()->extent().center();
    map()->view()->setPointPicker([this] { return pickPoint(); });
}

MapView::~MapView()
{
    map()->view()->setPointPicker({});
    finishPick(std::nullopt);
}

Map* MapView::map() const
{
    return m_window->item()->map();
}

double MapView::scale() const
{
    return map()->view()->scale();
}

QPointF MapView::modelToView(const QPointF& model) const
{
    const double s = scale();
    return {width() / 2.0 + (model.x() - m_center.x()) / s, height() / 2.0 - (model.y() - m_center.y()) / s};
}

QPointF MapView::viewToModel(const QPointF& view) const
{
    const double s = scale();
    return {m_center.x() + (view.x() - width() / 2.0) * s, m_center.y() - (view.y() - height() / 2.0) * s};
}

void MapView::setCenter(const QPointF& center)
{
    m_center = center;
    m_fitted = false;
    update();
}

void MapView::zoom(double factor, const QPointF& anchor)
{
    if (!(factor > 0) || !std::isfinite(factor)) {
        return;
    }
    // Past these the coordinates lose their precision; the view stays where it is.
    const double next = scale() / factor;
    if (next < minimumScale || next > maximumScale) {
        return;
    }
    const QPointF fixed = viewToModel(anchor);
    map()->view()->setScale(next);
    m_fitted = false;
    // Moves the centre so that fixed is under anchor again.
    m_center += fixed - viewToModel(anchor);
    update();
}

void MapView::fit()
{
    const QRectF extent = map()->extent();
    map()->view()->setScale(MapContainer::fitScale(extent, size()));
    m_center = extent.isNull() ? QPointF() : extent.center();
    m_fitPending = false;
    m_fitted = true;
    update();
}

void MapView::flashPoint(const QPointF& model)
{
    ++m_flashCount;
    const QPointer<MapView> alive(this);
    // Shown and hidden three times; the window asking waits meanwhile, as a flash is brief.
    for (int i = 0; i < 6 && alive; ++i) {
        m_flash = i % 2 == 0 ? std::optional<QPointF>(model) : std::nullopt;
        repaint();
        QEventLoop wait;
        QTimer::singleShot(120, &wait, &QEventLoop::quit);
        wait.exec(QEventLoop::ExcludeUserInputEvents);
    }
    if (alive) {
        m_flash.reset();
        update();
    }
}

void MapView::showArea(const QRectF& area)
{
    map()->view()->setScale(MapContainer::fitScale(area.normalized(), size()));
    m_center = area.normalized().center();
    m_fitPending = false;
    m_fitted = false;
    update();
}

std::optional<QPointF> MapView::pickPoint()
{
    if (m_pickLoop) {
        return std::nullopt;
    }
    QEventLoop loop;
    m_pickLoop = &loop;
    m_picked.reset();
    setCursor(Qt::CrossCursor);
    window()->raise();
    window()->activateWindow();
    setFocus();
    const QPointer<MapView> alive(this);
    loop.exec();
    if (!alive) {
        return std::nullopt;
    }
    unsetCursor();
    m_pickLoop = nullptr;
    return std::exchange(m_picked, std::nullopt);
}

void MapView::finishPick(std::optional<QPointF> point)
{
    if (!m_pickLoop) {
        return;
    }
    m_picked = point;
    m_pickLoop->quit();
}

void MapView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QList<const MapLayer*> shown;
    collectShown(*map()->root(), shown);
    for (const MapLayer* layer : std::as_const(shown)) {
        drawLayer(painter, *layer);
    }
    if (m_flash) {
        const QPointF at = modelToView(*m_flash);
        painter.setPen(QPen(QColor(255, 0, 160), 3));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(at, 12, 12);
        painter.drawLine(at - QPointF(18, 0), at + QPointF(18, 0));
        painter.drawLine(at - QPointF(0, 18), at + QPointF(0, 18));
    }
    // Captions over everything, so that no line crosses a text.
    const QRectF area(viewToModel(QPointF(0, height())), viewToModel(QPointF(width(), 0)));
    for (const MapLayer* layer : std::as_const(shown)) {
        for (const Feature* feature : layer->featuresIn(area.normalized())) {
            if (feature->isLabel()) {
                drawCaption(painter, *feature);
            }
        }
    }
}

void MapView::drawLayer(QPainter& painter, const MapLayer& layer) const
{
    const QRectF area = QRectF(viewToModel(QPointF(0, height())), viewToModel(QPointF(width(), 0))).normalized();
    const QList<Feature*> features = layer.featuresIn(area);
    // Lines first, points over them.
    for (const Feature* feature : features) {
        if (feature->shape() == FeatureShape::Line && !feature->isLabel()) {
            drawFeature(painter, *feature);
        }
    }
    for (const Feature* feature : features) {
        if (feature->shape() == FeatureShape::Point && !feature->isLabel()) {
            drawFeature(painter, *feature);
        }
    }
}

void MapView::drawFeature(QPainter& painter, const Feature& feature) const
{
    const std::int32_t kind = feature.kind();
    const bool selected = feature.isSelected();
    if (feature.shape() == FeatureShape::Line) {
        QPolygonF line;
        for (const QPointF& point : feature.points()) {
            line.append(modelToView(point));
        }
        if (selected) {
            painter.setPen(QPen(selectionColor, 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter.drawPolyline(line);
        }
        const bool network = kind == 36 || kind == 98;
        const QColor color = kind == 36 ? pipeColor : kind == 98 ? pumpColor : outlineColor;
        painter.setPen(QPen(color, network ? 2 : 1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPolyline(line);
        return;
    }
    if (feature.points().isEmpty()) {
        return;
    }
    const QPointF at = modelToView(feature.points().first());
    if (selected) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(selectionColor);
        painter.drawEllipse(at, 9, 9);
    }
    painter.setPen(QPen(Qt::black, 1));
    if (isValveKind(kind)) {
        // A bow tie, filled when the valve is closed.
        const OleVariant state = feature.attribute(QStringLiteral("_State"));
        OleVariant number;
        const bool closed = SUCCEEDED(state.changeType(varInteger, number)) && number.toInt() != 0;
        QPainterPath bowTie;
        bowTie.moveTo(at + QPointF(-6, -4));
        bowTie.lineTo(at + QPointF(6, 4));
        bowTie.lineTo(at + QPointF(6, -4));
        bowTie.lineTo(at + QPointF(-6, 4));
        bowTie.closeSubpath();
        painter.setBrush(closed ? QBrush(Qt::black) : QBrush(Qt::white));
        painter.drawPath(bowTie);
    } else if (kind == 152) {
        painter.setBrush(QColor(230, 60, 20));
        painter.drawPolygon(QPolygonF({at + QPointF(0, -8), at + QPointF(7, 5), at + QPointF(-7, 5)}));
    } else if (isConsumerKind(kind)) {
        painter.setBrush(QColor(40, 110, 220));
        painter.drawRect(QRectF(at - QPointF(4.5, 4.5), QSizeF(9, 9)));
    } else {
        painter.setBrush(kind == 153 ? QColor(60, 60, 60) : QColor(0, 150, 80));
        painter.drawEllipse(at, 3, 3);
    }
}

void MapView::drawCaption(QPainter& painter, const Feature& caption) const
{
    if (caption.points().isEmpty() || caption.text().isEmpty()) {
        return;
    }
    QString text = caption.text();
    // Captions break their lines with CR, or CR LF.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    const QPointF at = modelToView(caption.points().first());
    painter.setPen(caption.isSelected() ? selectionColor : QColor(20, 20, 90));
    QFont font = painter.font();
    font.setPointSizeF(7.5);
    painter.setFont(font);
    const QRectF box(at.x(), at.y(), 400, 200);
    painter.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, text);
}

void MapView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Until the user moves the map it stays fitted to the view.
    if (m_fitPending || m_fitted) {
        fit();
    }
}

void MapView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_fitPending) {
        fit();
    }
}

void MapView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton || event->button() == Qt::MiddleButton) {
        m_pressAt = event->position();
        m_lastDragAt = event->position();
        m_dragging = event->button() == Qt::MiddleButton;
        if (m_dragging) {
            setCursor(Qt::ClosedHandCursor);
        }
    }
}

void MapView::mouseMoveEvent(QMouseEvent* event)
{
    Q_EMIT cursorMoved(viewToModel(event->position()));
    if (!m_pressAt) {
        return;
    }
    if (!m_dragging && QLineF(*m_pressAt, event->position()).length() >= dragThreshold) {
        m_dragging = true;
        setCursor(Qt::ClosedHandCursor);
    }
    if (m_dragging) {
        const QPointF moved = event->position() - m_lastDragAt;
        m_lastDragAt = event->position();
        m_center -= QPointF(moved.x() * scale(), -moved.y() * scale());
        m_fitted = false;
        update();
    }
}

void MapView::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_pressAt) {
        return;
    }
    const bool click = !m_dragging && event->button() == Qt::LeftButton;
    m_pressAt.reset();
    if (m_dragging) {
        m_dragging = false;
        if (isPicking()) {
            setCursor(Qt::CrossCursor);
        } else {
            unsetCursor();
        }
        return;
    }
    if (!click) {
        return;
    }
    clickAt(viewToModel(event->position()));
}

void MapView::clickAt(const QPointF& model)
{
    if (isPicking()) {
        finishPick(model);
        return;
    }
    // The plug-in may run windows of its own from here; the view may go meanwhile.
    const QPointer<MapView> alive(this);
    const ModeClickResult result = m_window->clickMode(model);
    if (alive && FAILED(result.status)) {
        Q_EMIT modeClickFailed(result.description);
    }
    if (alive) {
        update();
    }
}

void MapView::wheelEvent(QWheelEvent* event)
{
    const double notches = event->angleDelta().y() / 120.0;
    if (notches != 0) {
        zoom(std::pow(wheelStep, notches), event->position());
    }
    event->accept();
}

void MapView::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && isPicking()) {
        finishPick(std::nullopt);
        return;
    }
    QWidget::keyPressEvent(event);
}
