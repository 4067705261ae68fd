#include "host/app/MapView.h"

#include "host/app/LabelPlacer.h"
#include "host/core/FeatureStore.h"
#include "host/core/Features.h"
#include "host/core/Layers.h"
#include "host/core/Map.h"
#include "host/core/MapContainer.h"
#include "host/core/MapWindow.h"

#include <QEventLoop>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <span>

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

bool isNetworkLineKind(std::int32_t kind)
{
    return kind == 36 || kind == 98;
}

const QColor labelColor(20, 20, 90);
const QColor staleLabelColor(150, 150, 150);
// The white behind a label's text: the map shows through it only faintly.
const QColor haloColor(255, 255, 255, 235);
constexpr double haloRadius = 3;

// The order in which captions get their places: by their owner's kind.
int labelPriority(std::int32_t ownerKind)
{
    switch (ownerKind) {
    case 152:
        return 0;
    case 127:
    case 151:
        return 1;
    case 153:
        return 2;
    case 98:
        return 3;
    case 36:
        return 4;
    default:
        return 5;
    }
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
    m_window->setCenterer([this](const QPointF& model) {
        setCenter(model);
        repaint();
    });
    m_window->setSelectionShower([this] {
        showSelection();
        repaint();
    });
}

MapView::~MapView()
{
    m_window->setCenterer({});
    m_window->setSelectionShower({});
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

QRectF MapView::selectedArea() const
{
    QList<const MapLayer*> shown;
    collectShown(*map()->root(), shown);
    const FeatureStore& store = map()->store();
    const QRectF area = modelArea(SymbolReach);
    const QPointF reach(SymbolReach, SymbolReach);
    QRectF selected;
    for (const MapLayer* layer : std::as_const(shown)) {
        for (const FeatureStore::Row row : layer->rowsIn(area)) {
            if (!store.isSelected(row) || store.shape(row) == FeatureShape::None) {
                continue;
            }
            const QRectF bounds = store.bounds(row);
            const QRectF box = QRectF(modelToView(bounds.topLeft()), modelToView(bounds.bottomRight())).normalized();
            selected |= QRectF(box.topLeft() - reach, box.bottomRight() + reach);
        }
    }
    return selected & QRectF(rect());
}

void MapView::showSelection()
{
    const FeatureStore& store = map()->store();
    QList<const MapLayer*> shown;
    collectShown(*map()->root(), shown);
    QRectF area;
    bool any = false;
    // QRectF::united leaves out a point's empty bounds.
    auto take = [&](const QRectF& bounds) {
        if (!any) {
            area = bounds;
            any = true;
            return;
        }
        area.setCoords(std::min(area.left(), bounds.left()), std::min(area.top(), bounds.top()),
            std::max(area.right(), bounds.right()), std::max(area.bottom(), bounds.bottom()));
    };
    for (FeatureStore::Row row = 0; row < store.size(); ++row) {
        if (!store.isSelected(row) || store.isCaption(row) || store.shape(row) == FeatureShape::None) {
            continue;
        }
        take(store.bounds(row));
        if (store.shape(row) != FeatureShape::Point) {
            continue;
        }
        // A node reads by the pipes that meet it.
        const QPointF at = store.points(row).first();
        const QRectF touching(at - QPointF(1e-9, 1e-9), at + QPointF(1e-9, 1e-9));
        for (const MapLayer* layer : std::as_const(shown)) {
            for (const FeatureStore::Row near : layer->rowsIn(touching)) {
                if (isNetworkLineKind(store.kind(near))) {
                    take(store.bounds(near));
                }
            }
        }
    }
    if (!any) {
        return;
    }
    const double s = scale();
    const double reach = std::max(area.width(), area.height()) / s;
    if (area.width() / s > width() || area.height() / s > height()) {
        showArea(area);
        return;
    }
    if (reach > 0 && reach < SelectionPixels) {
        const double wanted = std::max(std::max(area.width(), area.height()) / SelectionPixels, minimumScale);
        map()->view()->setScale(wanted);
    }
    m_center = area.center();
    m_fitPending = false;
    m_fitted = false;
    update();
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

QRectF MapView::modelArea(double marginPixels) const
{
    const QPointF margin(marginPixels, marginPixels);
    return QRectF(viewToModel(-margin), viewToModel(QPointF(width(), height()) + margin)).normalized();
}

void MapView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QList<const MapLayer*> shown;
    collectShown(*map()->root(), shown);
    const FeatureStore& store = map()->store();
    // Symbols reach beyond their position: a point just outside still shows.
    const QRectF area = modelArea(SymbolReach + 2);
    const int stateName = store.findName(QStringLiteral("_State"));
    for (const MapLayer* layer : std::as_const(shown)) {
        const std::vector<FeatureStore::Row> rows = layer->rowsIn(area);
        // Lines first, points over them.
        for (const FeatureStore::Row row : rows) {
            if (store.shape(row) == FeatureShape::Line && !store.isCaption(row)) {
                drawLine(painter, store, row);
            }
        }
        for (const FeatureStore::Row row : rows) {
            if (store.isCaption(row)) {
                continue;
            }
            if (store.shape(row) == FeatureShape::Point) {
                drawPoint(painter, store, row, stateName);
            } else if (store.kind(row) == MapLayer::PumpKind && store.shape(row) == FeatureShape::Line) {
                drawPump(painter, store, row);
            }
        }
    }
    if (m_flash) {
        const QPointF at = modelToView(*m_flash);
        painter.setPen(QPen(QColor(255, 0, 160), 3));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(at, 12, 12);
        painter.drawLine(at - QPointF(18, 0), at + QPointF(18, 0));
        painter.drawLine(at - QPointF(0, 18), at + QPointF(0, 18));
    }
    // Labels over everything.
    drawLabels(painter, shown);
}

void MapView::drawLine(QPainter& painter, const FeatureStore& store, std::int32_t row) const
{
    const std::int32_t kind = store.kind(row);
    QPolygonF line;
    const PointSpan points = store.points(row);
    line.reserve(points.size());
    for (const QPointF& point : points) {
        line.append(modelToView(point));
    }
    if (store.isSelected(row)) {
        painter.setPen(QPen(selectionColor, 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPolyline(line);
    }
    const bool network = isNetworkLineKind(kind);
    const QColor color = kind == 36 ? pipeColor : kind == 98 ? pumpColor : outlineColor;
    painter.setPen(QPen(color, network ? 2 : 1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPolyline(line);
}

void MapView::drawPump(QPainter& painter, const FeatureStore& store, std::int32_t row) const
{
    // A circle at the middle of the line with a wedge pointing the way the
    // line is drawn, from its first point to its last.
    const QPointF at = modelToView(store.anchor(row));
    const PointSpan points = store.points(row);
    QLineF way(modelToView(points.first()), modelToView(points.at(points.size() - 1)));
    if (way.length() <= 0) {
        way = QLineF(at, at + QPointF(1, 0));
    }
    const QPointF along = (way.p2() - way.p1()) / way.length();
    const QPointF across(-along.y(), along.x());
    if (store.isSelected(row)) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(selectionColor);
        painter.drawEllipse(at, 10, 10);
    }
    painter.setPen(QPen(pumpColor, 1.5));
    painter.setBrush(Qt::white);
    painter.drawEllipse(at, 7, 7);
    painter.setPen(Qt::NoPen);
    painter.setBrush(pumpColor);
    painter.drawPolygon(
        QPolygonF({at + along * 5.5, at - along * 3.5 + across * 4.5, at - along * 3.5 - across * 4.5}));
}

void MapView::drawPoint(QPainter& painter, const FeatureStore& store, std::int32_t row, int stateName) const
{
    const std::int32_t kind = store.kind(row);
    const QPointF at = modelToView(store.points(row).first());
    if (store.isSelected(row)) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(selectionColor);
        painter.drawEllipse(at, 9, 9);
    }
    painter.setPen(QPen(Qt::black, 1));
    if (isValveKind(kind)) {
        // A bow tie, filled when the valve is closed.
        bool closed = false;
        if (const int k = stateName < 0 ? -1 : store.attributePosition(row, stateName); k >= 0) {
            OleVariant number;
            closed = SUCCEEDED(store.attributeValue(row, k).changeType(varInteger, number)) && number.toInt() != 0;
        }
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

void MapView::drawLabels(QPainter& painter, const QList<const MapLayer*>& shown)
{
    m_placed.clear();
    m_dropped = 0;
    const Map* const shownMap = map();
    const FeatureStore& store = shownMap->store();
    const QRectF view(0, 0, width(), height());

    // A caption's place follows its owner, which may lie beyond the view
    // while the caption's own point lies in it, or the other way round.
    struct Pending
    {
        int priority;
        std::int32_t index;
        FeatureStore::Row row;
        FeatureStore::Row owner;
    };
    std::vector<Pending> pending;
    LabelPlacer& placer = m_placer;
    placer.reset(view);
    const QRectF area = modelArea(SymbolReach + 2);
    const QPointF reach(SymbolReach, SymbolReach);
    QPolygonF line;
    for (const MapLayer* layer : shown) {
        for (const FeatureStore::Row row : layer->rowsIn(area)) {
            if (store.isCaption(row)) {
                const FeatureStore::Row owner = shownMap->rowOf(store.captionOwnerId(row));
                const int priority = labelPriority(owner == FeatureStore::NoRow ? 0 : store.kind(owner));
                pending.push_back({priority, store.captionIndex(row), row, owner});
            } else if (store.shape(row) == FeatureShape::Point) {
                const QPointF at = modelToView(store.points(row).first());
                placer.reserve(QRectF(at - reach, at + reach));
            } else if (isNetworkLineKind(store.kind(row))) {
                if (store.kind(row) == MapLayer::PumpKind) {
                    const QPointF at = modelToView(store.anchor(row));
                    placer.reserve(QRectF(at - reach, at + reach));
                }
                // A label across a pipe reads as part of it ("dH=34.57 м" as a negative number).
                line.clear();
                for (const QPointF& vertex : store.points(row)) {
                    line.append(modelToView(vertex));
                }
                placer.reserveLine(line);
            }
        }
    }
    std::sort(pending.begin(), pending.end(), [](const Pending& a, const Pending& b) {
        if (a.priority != b.priority) {
            return a.priority < b.priority;
        }
        if (a.index != b.index) {
            return a.index < b.index;
        }
        return a.row < b.row;
    });

    QFont font = painter.font();
    font.setPixelSize(LabelPixelSize);
    const QFontMetricsF metrics(font);
    // Room between the text and the edge of its halo, and so between neighbours.
    constexpr double padding = 2;
    constexpr double lineGap = 3;
    std::vector<QRectF> candidates;
    QStringList lines;
    // The smallest label: one line a pixel wide. Where none of its places
    // beside a point is free, the caption is left out unread.
    const QSizeF smallest(1 + 2 * padding, metrics.lineSpacing() + 2 * padding);
    for (const Pending& label : pending) {
        const FeatureStore::Row anchor
            = label.owner != FeatureStore::NoRow && store.shape(label.owner) != FeatureShape::None ? label.owner
                                                                                                   : label.row;
        const FeatureShape anchorShape = store.shape(anchor);
        QPointF point;
        double gap = 0;
        if (anchorShape == FeatureShape::Point) {
            point = modelToView(store.points(anchor).first());
            gap = anchor == label.row ? 0 : SymbolReach;
            candidates.clear();
            LabelPlacer::aroundPoint(point, smallest, gap, candidates);
            if (!placer.anyFree(candidates)) {
                ++m_dropped;
                continue;
            }
        } else if (anchorShape == FeatureShape::Line) {
            line.clear();
            for (const QPointF& vertex : store.points(anchor)) {
                line.append(modelToView(vertex));
            }
        } else {
            continue;
        }

        QString text = store.captionText(label.row);
        // Captions break their lines with CR, or CR LF.
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        text.replace(u'\r', u'\n');
        lines = text.split(u'\n');
        while (!lines.isEmpty() && lines.last().isEmpty()) {
            lines.removeLast();
        }
        if (lines.isEmpty()) {
            continue;
        }
        double textWidth = 0;
        for (const QString& each : std::as_const(lines)) {
            textWidth = std::max(textWidth, metrics.horizontalAdvance(each));
        }
        const QSizeF size(textWidth + 2 * padding, metrics.lineSpacing() * lines.size() + 2 * padding);

        candidates.clear();
        if (anchorShape == FeatureShape::Line) {
            LabelPlacer::alongLine(line, size, lineGap, candidates);
        } else {
            LabelPlacer::aroundPoint(point, size, gap, candidates);
        }
        const int chosen = placer.place(candidates);
        if (chosen < 0) {
            ++m_dropped;
            continue;
        }
        const QRectF box = candidates[static_cast<std::size_t>(chosen)];
        m_placed.push_back({label.row, box});

        // A halo of white round the text, the label's box with its corners
        // rounded, keeps it legible over whatever lies beneath (outlines of
        // buildings; the placer keeps it off pipes and symbols), and tells
        // one label from its neighbour. One fill costs less than a halo
        // drawn round every glyph, which at a pixel was not seen at all.
        painter.setPen(Qt::NoPen);
        painter.setBrush(haloColor);
        painter.drawRoundedRect(box, haloRadius, haloRadius);
        painter.setFont(font);
        // Results written before an input changed are told apart until the next calculation.
        painter.setPen(store.isCaptionStale(label.row) ? staleLabelColor : labelColor);
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QPointF origin(
                box.left() + padding, box.top() + padding + metrics.ascent() + metrics.lineSpacing() * i);
            painter.drawText(origin, lines.at(i));
        }
    }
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

bool MapView::isNothingNear(const QPointF& model) const
{
    // A label drawn is something; a caption's own point, where no label
    // may show, is not.
    const QPointF pixel = modelToView(model);
    for (const PlacedLabel& label : m_placed) {
        if (label.box.contains(pixel)) {
            return false;
        }
    }
    const double tolerance = ClickTolerance * scale();
    QList<const MapLayer*> shown;
    collectShown(*map()->root(), shown);
    return std::none_of(shown.begin(), shown.end(), [&](const MapLayer* layer) {
        const QList<Feature*> near = layer->featuresNear(model, tolerance);
        return std::any_of(near.begin(), near.end(), [](const Feature* feature) { return !feature->isLabel(); });
    });
}

void MapView::clickAt(const QPointF& model)
{
    if (isPicking()) {
        finishPick(model);
        return;
    }
    // A click where nothing lies clears the selection, as in any GIS; the
    // mode hears the click still.
    if (isNothingNear(model)) {
        map()->clearSelection();
        update();
    }
    // The plug-in may run windows of its own from here; the view may go meanwhile.
    const QPointer<MapView> alive(this);
    const ModeClickResult result = m_window->clickMode(model);
    if (alive && FAILED(result.status)) {
        Q_EMIT modeClickFailed(result.description);
    }
    if (alive) {
        update();
        Q_EMIT modeClicked();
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
    if (event->key() == Qt::Key_Escape) {
        map()->clearSelection();
        update();
        return;
    }
    QWidget::keyPressEvent(event);
}
