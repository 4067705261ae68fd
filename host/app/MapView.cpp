#include "host/app/MapView.h"

#include "host/app/MapChangeJournal.h"

#include "host/core/Features.h"
#include "host/core/Layers.h"
#include "host/core/Map.h"
#include "host/core/MapContainer.h"
#include "host/core/MapModes.h"
#include "host/core/MapWindow.h"
#include "host/map/FeatureStore.h"
#include "sx/compositions/Refreshers.h"

#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScopeGuard>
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

void collectShown(const MapLayer& layer, QList<const MapLayer*>& shown)
{
    MapPainting::collectShown(layer, shown);
}

} // namespace

MapView::MapView(MapWindow* window, QWidget* parent)
    : TVectorContainer(parent)
    , m_window(window)
    , m_composition(std::make_unique<TMapComposition>(window->item()->map()))
{
    // The map fills the widget: what the plug-in and the user measure in
    // pixels is the widget's.
    SetScrollBars(CmplxEdt::ssNone);
    SetBorderStyle(CmplxEdt::bsNone);
    SetColor(0xFFFFFF);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    setMinimumSize(200, 150);
    m_composition->BuildFromMap();
    m_composition->setViewPicture([this] { return lastPicture(); });
    SetComposition(m_composition.get());
    m_changes = std::make_unique<MapChangeJournal>(map()->store(), m_composition->journal());
    // An undo's texts written in slices: the map is drawn once they all are.
    m_changes->setReplayDone([this] {
        holdDrawing(false);
        refreshMap();
    });
    map()->view()->setPointPicker([this] { return pickPoint(); });
    m_window->setCenterer([this](const QPointF& model) { setCenter(model); });
    m_window->setSelectionShower([this] { showSelection(); });
}

MapView::~MapView()
{
    m_window->setCenterer({});
    m_window->setSelectionShower({});
    map()->view()->setPointPicker({});
    finishPick(std::nullopt);
    m_changes->setReplayDone({});
    m_changes->settle();
    holdDrawing(false);
    SetComposition(nullptr);
    m_changes.reset();
    m_composition.reset();
}

Map* MapView::map() const
{
    return m_window->item()->map();
}

TMapLabelsLayer* MapView::labelsLayer() const
{
    TFolderLayer* root = m_composition->GetActivePage()->RootFolder();
    for (int i = 0; i < root->Count(); ++i) {
        if (auto* labels = dynamic_cast<TMapLabelsLayer*>(root->Layers(i))) {
            return labels;
        }
    }
    return nullptr;
}

const std::vector<MapView::PlacedLabel>& MapView::placedLabels() const
{
    static const std::vector<PlacedLabel> none;
    // A hidden label layer is not drawn, and keeps the labels of its last drawing.
    const TMapLabelsLayer* labels = labelsLayer();
    return labels && labels->Visible() ? labels->placedLabels() : none;
}

int MapView::droppedLabels() const
{
    const TMapLabelsLayer* labels = labelsLayer();
    return labels && labels->Visible() ? labels->droppedLabels() : 0;
}

double MapView::scale() const
{
    return 1 / ViewScale();
}

QPointF MapView::modelToView(const QPointF& model) const
{
    const double s = ViewScale();
    return {(model.x() - Origin().X) * s, (Origin().Y - model.y()) * s};
}

QPointF MapView::viewToModel(const QPointF& view) const
{
    const double s = ViewScale();
    return {Origin().X + view.x() / s, Origin().Y - view.y() / s};
}

QPointF MapView::center() const
{
    return viewToModel(QPointF(viewport()->width() / 2.0, viewport()->height() / 2.0));
}

void MapView::showAt(const QPointF& topLeft, double pixelsPerUnit)
{
    SetView({topLeft.x(), topLeft.y()}, vaNone, pixelsPerUnit);
}

void MapView::setCenter(const QPointF& center)
{
    const double s = scale();
    showAt(QPointF(center.x() - viewport()->width() / 2.0 * s, center.y() + viewport()->height() / 2.0 * s), 1 / s);
    m_fitted = false;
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
    showAt(QPointF(fixed.x() - anchor.x() * next, fixed.y() + anchor.y() * next), 1 / next);
    m_fitted = false;
}

void MapView::fit()
{
    TFlatRect full = EmptyFlatRect;
    m_composition->GetFullExtent(full);
    const QRectF extent
        = IsDoubleRectEmpty(full) ? QRectF() : QRectF(QPointF(full.Left, full.Bottom), QPointF(full.Right, full.Top));
    const double s = MapContainer::fitScale(extent, viewport()->size());
    const QPointF middle = extent.isNull() ? QPointF() : extent.center();
    m_moving = true;
    showAt(QPointF(middle.x() - viewport()->width() / 2.0 * s, middle.y() + viewport()->height() / 2.0 * s), 1 / s);
    m_moving = false;
    m_fitPending = false;
    m_fitted = true;
    m_restoredView.reset();
}

void MapView::showArea(const QRectF& area)
{
    const QRectF a = area.normalized();
    const double s = MapContainer::fitScale(a, viewport()->size());
    showAt(QPointF(a.center().x() - viewport()->width() / 2.0 * s, a.center().y() + viewport()->height() / 2.0 * s),
        1 / s);
    m_fitPending = false;
    m_fitted = false;
}

void MapView::restoreView(const TFlatPoint& center, double pixelsPerUnit)
{
    m_restoredView = std::make_pair(center, pixelsPerUnit);
    m_fitPending = false;
    m_fitted = false;
    applyRestoredView();
}

void MapView::keepCenter()
{
    // A view kept already keeps its middle to the bit.
    if (m_fitPending || m_fitted || m_restoredView) {
        return;
    }
    m_restoredView = std::make_pair(GetVisibleCenter(), ViewScale());
}

void MapView::applyRestoredView()
{
    if (!m_restoredView) {
        return;
    }
    const auto [middle, pixelsPerUnit] = *m_restoredView;
    m_moving = true;
    showAt(QPointF(middle.X - viewport()->width() / 2.0 / pixelsPerUnit,
               middle.Y + viewport()->height() / 2.0 / pixelsPerUnit),
        pixelsPerUnit);
    m_moving = false;
}

std::pair<TFlatPoint, double> MapView::keptView() const
{
    return m_restoredView ? *m_restoredView : std::make_pair(GetVisibleCenter(), ViewScale());
}

void MapView::refreshMap()
{
    m_seenRevision = map()->store().revision();
    m_seenSelection = map()->store().selectionRevision();
    InvalidateContent(true, true);
}

void MapView::DoViewChanged()
{
    TVectorContainer::DoViewChanged();
    // Labels are placed over the whole view: a picture shifted by a pan
    // is drawn anew, or labels of two placements would meet at its seam.
    InvalidateContent(true, true);
    map()->view()->setScale(scale());
    if (!m_moving) {
        m_fitted = false;
        m_restoredView.reset();
    }
}

bool MapView::keepsPicture() const
{
    // A point the plug-in asks for is picked on the map as it is drawn now.
    if (!m_commandRunning || isPicking()) {
        return false;
    }
    // A window of the plug-in's own (the results, a message) runs an event
    // loop of its own, where the map is drawn anew as it changes.
    const QWidget* modal = QApplication::activeModalWidget();
    return !modal || modal->objectName() == QLatin1String("ProgressWindow");
}

void MapView::DoBeforeContentDraw()
{
    TVectorContainer::DoBeforeContentDraw();
    m_mapPainted = false;
    m_drawingRevision = map()->store().revision();
    m_drawingSelection = map()->store().selectionRevision();
}

void MapView::BeforeLayerDraw(TCompositionLayer* layer, QPainter& canvas, TCoordinateTransformator& transformator)
{
    TVectorContainer::BeforeLayerDraw(layer, canvas, transformator);
    // The labels come last, over every layer of the map.
    if (dynamic_cast<TMapLabelsLayer*>(layer)) {
        markMapPainted();
    }
}

void MapView::markMapPainted()
{
    if (m_mapPainted) {
        return;
    }
    m_mapPainted = true;
    Q_EMIT mapPainted();
}

bool MapView::isMapPainted() const
{
    // A drawing begun anew (the content invalidated) has painted nothing yet.
    return ContentComplete() || (m_mapPainted && ContentStarted());
}

void MapView::DoAfterContentDraw()
{
    TVectorContainer::DoAfterContentDraw();
    // Without a labels' layer shown, the map is painted with the picture.
    markMapPainted();
    // Shared with the content until the next drawing writes it.
    m_lastPicture = ContentImage();
    m_lastPictureView = std::make_pair(Origin(), ViewScale());
    m_lastPictureRevision = m_drawingRevision;
    m_lastPictureSelection = m_drawingSelection;
    // The layers' indexes, which their drawing does not begin: gathered on
    // this thread in the event loop's idle turns, they would take turns
    // from the first picture of a map just opened.
    QList<const MapLayer*> shown;
    collectShown(*map()->root(), shown);
    for (const MapLayer* layer : std::as_const(shown)) {
        layer->indexInBackground();
    }
    Q_EMIT pictureComplete();
}

QImage MapView::lastPicture() const
{
    const bool shows = ContentComplete()
        || (m_lastPictureView && m_lastPictureView->first.X == Origin().X && m_lastPictureView->first.Y == Origin().Y
            && m_lastPictureView->second == ViewScale());
    const QImage& picture = ContentComplete() ? ContentImage() : m_lastPicture;
    if (!shows || picture.isNull()) {
        return QImage();
    }
    // The picture is drawn a little larger than the area shown.
    const TRect client = ClientRect();
    return picture.copy(QRect(client.Left, client.Top, client.Right - client.Left, client.Bottom - client.Top));
}

bool MapView::showsLastPicture() const
{
    // A drawing begun anew where the view stands (the map changed): the
    // content is half drawn, its layers one after another over a blank.
    return !ContentComplete() && m_lastPictureView && m_lastPictureView->first.X == Origin().X
        && m_lastPictureView->first.Y == Origin().Y && m_lastPictureView->second == ViewScale()
        && m_lastPicture.size() == ContentImage().size();
}

void MapView::drawSelectionOverPicture()
{
    QImage& picture = GetOverlayBitmap();
    // The picture last completed, unless the view moved since.
    if (showsLastPicture()) {
        picture = m_lastPicture;
    }
    const FeatureStore& store = map()->store();
    // The picture shows this selection already (the map refreshed after a
    // command that selected nothing new): drawn over it, a whole network of
    // a million nodes would take a turn of half a second.
    if ((showsLastPicture() || ContentComplete()) && store.selectionRevision() == m_lastPictureSelection) {
        return;
    }
    // Once the map itself has changed (a calculation's labels, an edit,
    // undo) the picture stays whole until the new one is: the selection
    // drawn over it would cover the layers above the selected ones and pair
    // the old labels with the new selection. Only a change of the selection
    // alone (a node highlighted from the results window) is shown over it at
    // once, and, while a command holds the loop, the part it works on.
    if (store.revision() != m_lastPictureRevision && !keepsPicture()) {
        return;
    }
    const auto view = std::make_pair(Origin(), ViewScale());
    const auto shows = [&view](const std::optional<std::pair<TFlatPoint, double>>& kept) {
        return kept && kept->first.X == view.first.X && kept->first.Y == view.first.Y && kept->second == view.second;
    };
    if (m_selectionOverlay.size() != picture.size() || m_overlaidSelection != store.selectionRevision()
        || !shows(m_overlaidView)) {
        m_overlaidSelection = store.selectionRevision();
        m_overlaidView = view;
        m_selectionOverlay = QImage(picture.size(), QImage::Format_ARGB32_Premultiplied);
        m_selectionOverlay.fill(Qt::transparent);
        QPainter canvas(&m_selectionOverlay);
        canvas.setRenderHint(QPainter::Antialiasing);
        const QRectF area(QPointF(0, 0), QSizeF(picture.size()));
        const MapPainting painting = PaintingThrough(*map(), *GetLayerTransformator(nullptr), area);
        QList<const MapLayer*> shown;
        collectShown(*map()->root(), shown);
        for (const MapLayer* layer : std::as_const(shown)) {
            m_selectionThinning.reset(area);
            painting.drawSelection(canvas, *layer, m_selectionThinning);
        }
    }
    QPainter(&picture).drawImage(0, 0, m_selectionOverlay);
}

void MapView::DoBeforePaint()
{
    // The picture first, so that what the view's modes and painters draw
    // over it for this paint shows.
    if (keepsPicture()) {
        // What changed is drawn once the command is done (refreshMap).
        drawSelectionOverPicture();
        TVectorContainer::DoBeforePaint();
        return;
    }
    const FeatureStore& store = map()->store();
    if (store.revision() != m_seenRevision || store.selectionRevision() != m_seenSelection) {
        m_seenRevision = store.revision();
        m_seenSelection = store.selectionRevision();
        InvalidateContent(true, true);
    }
    // Until the new picture is complete the last one stays, the selection
    // as it is now drawn over it: a half-drawn map (the pipes of a large
    // network without their symbols and labels, a red block) is no picture
    // of it.
    if (showsLastPicture()) {
        drawSelectionOverPicture();
    }
    TVectorContainer::DoBeforePaint();
}

void MapView::DoCursorPosChange(const TFlatPoint& flatPos)
{
    TVectorContainer::DoCursorPosChange(flatPos);
    Q_EMIT cursorMoved(QPointF(flatPos.X, flatPos.Y));
}

void MapView::flashPoint(const QPointF& model)
{
    ++m_flashCount;
    FlashFlatPoint({model.x(), model.y()});
}

QRectF MapView::selectedArea() const
{
    QList<const MapLayer*> shown;
    collectShown(*map()->root(), shown);
    const FeatureStore& store = map()->store();
    const QPointF margin(SymbolReach, SymbolReach);
    const QRectF area
        = QRectF(viewToModel(-margin), viewToModel(QPointF(viewport()->width(), viewport()->height()) + margin))
              .normalized();
    const QPointF reach(SymbolReach, SymbolReach);
    QRectF selected;
    // The selected rows alone are looked at, not every row in view: a click
    // right after opening a map of millions would wait for its layer's
    // index, or look at every row of it.
    for (const MapLayer* layer : std::as_const(shown)) {
        for (const FeatureStore::Row row : layer->rows()) {
            if (!store.isSelected(row) || store.shape(row) == FeatureShape::None) {
                continue;
            }
            const QRectF bounds = store.bounds(row);
            // Edges count, as for the index's search.
            if (bounds.right() < area.left() || bounds.left() > area.right() || bounds.bottom() < area.top()
                || bounds.top() > area.bottom()) {
                continue;
            }
            const QRectF box = QRectF(modelToView(bounds.topLeft()), modelToView(bounds.bottomRight())).normalized();
            selected |= QRectF(box.topLeft() - reach, box.bottomRight() + reach);
        }
    }
    return selected & QRectF(viewport()->rect());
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
                if (MapPainting::isNetworkLineKind(store.kind(near))) {
                    take(store.bounds(near));
                }
            }
        }
    }
    if (!any) {
        return;
    }
    const QRectF free = uncoveredPart();
    double s = scale();
    const double reach = std::max(area.width(), area.height()) / s;
    if (area.width() / s > free.width() || area.height() / s > free.height()) {
        s = MapContainer::fitScale(area, free.size());
    } else if (reach > 0 && reach < SelectionPixels) {
        s = std::max(std::max(area.width(), area.height()) / SelectionPixels, minimumScale);
    }
    const QPointF middle = area.center();
    const QPointF at = free.center();
    showAt(QPointF(middle.x() - at.x() * s, middle.y() + at.y() * s), 1 / s);
    m_fitPending = false;
    m_fitted = false;
}

QRect MapView::uncoveredPart() const
{
    const QRect whole(viewport()->mapToGlobal(QPoint(0, 0)), viewport()->size());
    QList<QRect> parts {whole};
    for (const QWidget* other : QApplication::topLevelWidgets()) {
        const Qt::WindowType type = other->windowType();
        if (other == window() || !other->isVisible() || other->isMinimized()
            || (type != Qt::Window && type != Qt::Dialog && type != Qt::Tool)) {
            continue;
        }
        const QRect cover = other->frameGeometry() & whole;
        if (cover.isEmpty()) {
            continue;
        }
        // Each part the window meets gives way to the strips beside it, each as long as the part.
        QList<QRect> left;
        for (const QRect& part : std::as_const(parts)) {
            if (!part.intersects(cover)) {
                left.append(part);
                continue;
            }
            const QRect strips[] = {QRect(QPoint(part.left(), part.top()), QPoint(cover.left() - 1, part.bottom())),
                QRect(QPoint(cover.right() + 1, part.top()), QPoint(part.right(), part.bottom())),
                QRect(QPoint(part.left(), part.top()), QPoint(part.right(), cover.top() - 1)),
                QRect(QPoint(part.left(), cover.bottom() + 1), QPoint(part.right(), part.bottom()))};
            for (const QRect& strip : strips) {
                if (strip.isValid()) {
                    left.append(strip);
                }
            }
        }
        parts = left;
    }
    QRect largest;
    qint64 largestArea = 0;
    for (const QRect& part : std::as_const(parts)) {
        if (const qint64 area = qint64(part.width()) * part.height(); area > largestArea) {
            largest = part;
            largestArea = area;
        }
    }
    // Too small a part to show anything in: the other windows are to be moved.
    if (largestArea * 9 < qint64(whole.width()) * whole.height()) {
        return viewport()->rect();
    }
    return largest.translated(-whole.topLeft());
}

std::optional<QPointF> MapView::pickPoint()
{
    if (m_pickLoop) {
        return std::nullopt;
    }
    QEventLoop loop;
    m_pickLoop = &loop;
    m_picked.reset();
    viewport()->setCursor(Qt::CrossCursor);
    window()->raise();
    window()->activateWindow();
    setFocus();
    const QPointer<MapView> alive(this);
    loop.exec();
    if (!alive) {
        return std::nullopt;
    }
    viewport()->unsetCursor();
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

void MapView::resizeEvent(QResizeEvent* event)
{
    TVectorContainer::resizeEvent(event);
    applyRestoredView();
    // Until the user moves the map it stays fitted to the view.
    if (m_fitPending || m_fitted) {
        fit();
    }
}

void MapView::showEvent(QShowEvent* event)
{
    TVectorContainer::showEvent(event);
    applyRestoredView();
    if (m_fitPending) {
        fit();
    }
}

void MapView::mousePressEvent(QMouseEvent* event)
{
    // An edit, a pick or a mode's click begins on the map as it is after an undo.
    m_changes->settle();
    if (!ownsMouse() || Tracking() || (event->button() != Qt::LeftButton && event->button() != Qt::MiddleButton)) {
        TVectorContainer::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    event->accept();
    m_pressAt = event->position();
    m_lastDragAt = event->position();
    m_dragging = event->button() == Qt::MiddleButton;
    if (m_dragging) {
        viewport()->setCursor(Qt::ClosedHandCursor);
    }
}

void MapView::mouseMoveEvent(QMouseEvent* event)
{
    TVectorContainer::mouseMoveEvent(event);
    // The view's own moves after a change of the view carry no button.
    if (!m_pressAt || event->buttons() == Qt::NoButton) {
        return;
    }
    if (!m_dragging && QLineF(*m_pressAt, event->position()).length() >= dragThreshold) {
        m_dragging = true;
        viewport()->setCursor(Qt::ClosedHandCursor);
    }
    if (m_dragging) {
        const QPointF moved = event->position() - m_lastDragAt;
        m_lastDragAt = event->position();
        const double s = scale();
        showAt(QPointF(Origin().X - moved.x() * s, Origin().Y + moved.y() * s), 1 / s);
        m_fitted = false;
    }
}

void MapView::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_pressAt) {
        TVectorContainer::mouseReleaseEvent(event);
        return;
    }
    event->accept();
    const bool click = !m_dragging && event->button() == Qt::LeftButton;
    m_pressAt.reset();
    if (m_dragging) {
        m_dragging = false;
        if (isPicking()) {
            viewport()->setCursor(Qt::CrossCursor);
        } else {
            viewport()->unsetCursor();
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
    for (const PlacedLabel& label : placedLabels()) {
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
        refreshMap();
    }
    // The plug-in may run windows of its own from here; the view may go meanwhile.
    const QPointer<MapView> alive(this);
    const CustomMapMode* mode = map()->view()->currentMode();
    ModeClickResult result;
    // The journal goes with the view: a view gone meanwhile has nothing to record into.
    m_commandRunning = true;
    const bool recorded = m_changes->record(mode ? mode->caption() : QString(), [&] {
        const auto done = qScopeGuard([&] {
            if (alive) {
                m_commandRunning = false;
            }
        });
        result = m_window->clickMode(model);
    }) && alive;
    if (alive && FAILED(result.status)) {
        Q_EMIT modeClickFailed(result.description);
    }
    if (alive) {
        refreshMap();
        if (recorded) {
            Q_EMIT mapEdited();
        }
        Q_EMIT modeClicked();
    }
}

void MapView::wheelEvent(QWheelEvent* event)
{
    if (!ownsMouse()) {
        TVectorContainer::wheelEvent(event);
        return;
    }
    const double notches = event->angleDelta().y() / 120.0;
    if (notches != 0) {
        zoom(std::pow(wheelStep, notches), event->position());
    }
    event->accept();
}

void MapView::keyPressEvent(QKeyEvent* event)
{
    // A key of an editing mode works on the map as it is after an undo; Ctrl
    // or Shift alone (the start of a shortcut) waits for the key it holds.
    const int key = event->key();
    if (key != Qt::Key_Control && key != Qt::Key_Shift && key != Qt::Key_Alt && key != Qt::Key_Meta) {
        m_changes->settle();
    }
    if (event->key() == Qt::Key_Escape && isPicking()) {
        finishPick(std::nullopt);
        return;
    }
    if (event->key() == Qt::Key_Escape && ownsMouse()) {
        map()->clearSelection();
        refreshMap();
        return;
    }
    // The keys of the window's menu, for a view without one.
    if (event->key() == Qt::Key_Home && event->modifiers() == Qt::NoModifier) {
        fit();
        return;
    }
    if (event->key() == Qt::Key_Left && event->modifiers() == Qt::AltModifier) {
        ViewBack();
        return;
    }
    TVectorContainer::keyPressEvent(event);
}

void MapView::setEditedLayer(MapLayer* layer)
{
    TGeoJsonLayer* edited = m_composition->layerFor(layer);
    if (edited != GetCurrentLayer()) {
        SetCurrentLayer(edited);
    }
}

bool MapView::undoEdit()
{
    return replayEdit(&TUndoJournal::Undo);
}

bool MapView::redoEdit()
{
    return replayEdit(&TUndoJournal::Redo);
}

bool MapView::replayEdit(bool (TUndoJournal::*replay)())
{
    // The last replay's slices are written before this one looks at the map.
    m_changes->settle();
    EndFigureDrawing();
    // The figures may stand for rows the replay takes away.
    SelectedFigures.Clear();
    SelectionChanged();
    bool replayed = false;
    {
        m_changes->setSlicedReplays(true, m_slicedAbove);
        const auto unsliced = qScopeGuard([this] { m_changes->setSlicedReplays(false); });
        replayed = (m_composition->journal().*replay)();
    }
    // A picture finished between two slices would show the map half put back.
    holdDrawing(m_changes->isReplaying());
    if (replayed) {
        refreshMap();
        Q_EMIT mapEdited();
    }
    return replayed;
}

void MapView::holdDrawing(bool hold)
{
    if (hold == m_drawingHeld || !TRefresher::Exists()) {
        return;
    }
    m_drawingHeld = hold;
    if (hold) {
        TRefresher::Instance().SuspendTicks();
    } else {
        TRefresher::Instance().ResumeTicks();
    }
}

QString MapView::undoCaption() const
{
    const auto& blocks = m_composition->journal().UndoBlocks();
    return blocks.empty() ? QString() : blocks.back()->GetName();
}

QString MapView::redoCaption() const
{
    const auto& blocks = m_composition->journal().RedoBlocks();
    return blocks.empty() ? QString() : blocks.back()->GetName();
}

void MapView::DeleteSelectedFigures()
{
    m_changes->settle();
    auto* layer = dynamic_cast<TGeoJsonLayer*>(GetVectorLayer());
    if (!layer) {
        return;
    }
    std::vector<FeatureStore::Row> rows;
    rows.reserve(std::size_t(SelectedFigures.Count()));
    for (int i = 0; i < SelectedFigures.Count(); ++i) {
        const auto* figure = dynamic_cast<const TMapFeatureFigure*>(SelectedFigures.GetFigure(i));
        if (figure && figure->layer() == layer && figure->row() != FeatureStore::NoRow) {
            rows.push_back(figure->row());
        }
    }
    SelectedFigures.Clear();
    layer->deleteRows(rows);
    refreshMap();
    Q_EMIT mapEdited();
}

void MapView::AfterEdit()
{
    TVectorContainer::AfterEdit();
    refreshMap();
    Q_EMIT mapEdited();
}

void MapView::FigureChanged(TCompositionLayer* layer, TFigure* figure, int index)
{
    TVectorContainer::FigureChanged(layer, figure, index);
    refreshMap();
    Q_EMIT mapEdited();
}

void MapView::FigureDrawn(TFigure* figure)
{
    TVectorContainer::FigureDrawn(figure);
    refreshMap();
    Q_EMIT mapEdited();
}
