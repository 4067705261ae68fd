/*
 * Implements the map view: a composition is drawn into a content bitmap in steps, and a paint only
 * copies that bitmap to the viewport, by way of an overlay copy when something temporary lies on
 * top. Origin is the map point at the top-left pixel; flat Y grows upward and device Y downward,
 * so vertical terms change sign. Most navigation ends in SetView, which records history, sets
 * origin and scale, then invalidates. While m_screenOverride holds an image, paints show it alone;
 * animations, drags and scroll previews use that. Surfaces on a bitmap are released before the
 * bitmap is painted or replaced.
 */
#include "sx/compositions/Contains.h"

#include "sx/base/FileManager.h"
#include "sx/compositions/ContainerSurfaces.h"
#include "sx/compositions/Refreshers.h"
#include "sx/controls/ColUtils.h"
#include "sx/controls/Cursors.h"
#include "sx/figures/ShapeMultiparts.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QEnterEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScopeGuard>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace {

// A function-local static is built at its first use, so the order in which the program's static
// objects are initialised does not matter.
QList<TCustomContainer*>& containers()
{
    static QList<TCustomContainer*> list;
    return list;
}

// Shared by all views of the process; MouseWheel compares it with the direction of the turn.
bool s_wheelZoomSwapped = false;

// An empty function here means the system tick count is used.
std::function<std::uint32_t()>& containerClock()
{
    static std::function<std::uint32_t()> clock;
    return clock;
}

QColor containerQColor(TColor color)
{
    const TColor rgb = ColorToRGB(color);
    return QColor(RedOf(rgb), GreenOf(rgb), BlueOf(rgb));
}

// The smallest multiple of step that holds value, and at least one step. With a step of 100, 250
// gives 300, 300 stays 300 and 0 gives 100, so a bitmap sized with it never has a zero side.
int roundUpToStep(int value, int step)
{
    return std::max(step, (value + step - 1) / step * step);
}

// Comparing the sides also catches rectangles that clamping has turned inside out, such as Left
// 600 with Right cut to 512.
bool rectHasArea(const TRect& r)
{
    return !IsIntRectEmpty(r) && r.Left < r.Right && r.Top < r.Bottom;
}

// Right and Bottom are exclusive, so {0, 0, 10, 10} becomes a QRect 10 wide and 10 high.
QRect qRectOf(const TRect& r)
{
    return QRect(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top);
}

// Floats equal within the library's default tolerance.
bool sameFloat(double a, double b)
{
    // The tolerance is relative for large values and has a floor for small ones: near 1e6 it is
    // 1e-6, near 0.001 it is 1e-12. The exact comparison below also covers equal infinities, whose
    // difference is not a number.
    const double tolerance = std::max(std::min(std::abs(a), std::abs(b)) * 1e-12, 1e-12);
    return a == b || std::abs(a - b) <= tolerance;
}

// The upper bound is applied last, so it wins if the bounds cross.
double limited(double value, double low, double high)
{
    if (value < low) {
        value = low;
    }
    if (value > high) {
        value = high;
    }
    return value;
}

} // namespace

// History merging and drawing deadlines both read the time here, so a replaced clock governs them
// together.
std::uint32_t ContainerTickCount()
{
    return containerClock() ? containerClock()() : GetTickCount();
}

// An empty function brings back the system tick count.
void SetContainerClock(std::function<std::uint32_t()> clock)
{
    containerClock() = std::move(clock);
}

bool ContainerTickPassed(std::uint32_t timeOverTick)
{
    // The signed difference keeps the test right when the 32-bit counter wraps: for a deadline of
    // 0xFFFFFFF0 and a present time of 0x10 it is 32, so the deadline has passed. This holds while
    // the two are less than 2^31 ticks apart. NoTimeLimit never passes.
    return timeOverTick != NoTimeLimit && std::int32_t(ContainerTickCount() - timeOverTick) >= 0;
}

bool WheelZoomSwapped()
{
    return s_wheelZoomSwapped;
}

void SetWheelZoomSwapped(bool swapped)
{
    s_wheelZoomSwapped = swapped;
}

// This is the live list in order of creation: views add themselves when constructed and leave when
// destroyed, so a loop over it must not create or destroy views.
const QList<TCustomContainer*>& ContainerList()
{
    return containers();
}

TContainerPainter::~TContainerPainter() = default;
// The hooks are empty so that a painter overrides only what it needs. The four notifications reach
// each attached painter through notifyDrawStep; Paint is called by DoBeforePaint on m_painter,
// with the overlay as its canvas.
void TContainerPainter::BeforeContentDraw(TCustomContainer*)
{
}
void TContainerPainter::AfterContentDraw(TCustomContainer*)
{
}
void TContainerPainter::BeforePaint(TCustomContainer*)
{
}
void TContainerPainter::AfterPaint(TCustomContainer*)
{
}
void TContainerPainter::Paint(TCustomContainer*, QPainter&, TCoordinateTransformator&)
{
}

// ---------------------------------------------------------------------------
// Transformators

TContainerOutputTransformator::TContainerOutputTransformator(TCustomContainer* container)
    : m_container(container)
{
    // Refusing a null view here lets the getters use m_container without a test.
    if (!container) {
        throw EContainerError(QStringLiteral("Неверные параметры при создании TContainerLayerTransformator"));
    }
}

TFlatPoint TContainerOutputTransformator::GetOrigin() const
{
    return m_container->Origin();
}

double TContainerOutputTransformator::GetScale() const
{
    return m_container->ViewScale();
}

TRect TContainerOutputTransformator::GetPaintRect() const
{
    // With nothing dirty the whole client area counts as the paint rectangle, so drawing outside a
    // content step is not limited to an empty area.
    const TRect& dirty = m_container->DirtyRect();
    if (IsIntRectZero(dirty) || IsIntRectEmpty(dirty)) {
        return m_container->ClientRect();
    }
    return dirty;
}

double TContainerOutputTransformator::GetSizeFactor() const
{
    return m_container->SizeFactor();
}

TLengthUnit TContainerOutputTransformator::GetSourceUnit() const
{
    const TComposition* composition = m_container->Composition();
    return composition ? composition->SourceUnit() : luAbstract;
}

TLengthUnit TContainerOutputTransformator::GetModelUnit() const
{
    return m_container->GetSourceUnit();
}

TLengthUnit TContainerOutputTransformator::GetDistanceUnit() const
{
    return m_container->GetDistanceUnit();
}

TLengthUnit TContainerOutputTransformator::GetSquareUnit() const
{
    return m_container->GetSquareUnit();
}

TSystemAxes TContainerOutputTransformator::GetSystemAxes() const
{
    const TComposition* composition = m_container->Composition();
    // The fallback agrees with the navigation code, where flat X grows to the right and flat Y
    // upward.
    return composition ? composition->SystemAxes() : saXright_Yup;
}

// A null Layer stands for the view's current layer. Without a composition no steps are added and
// List stays as the caller gave it.
void TContainerLayerTransformator::GetSteps(TTransformationStepList& List) const
{
    TComposition* composition = Container()->Composition();
    if (!composition) {
        return;
    }
    TCompositionLayer* layer = Layer ? Layer : Container()->GetCurrentLayer();
    composition->CollectTransformationSteps(layer, List);
}

// ---------------------------------------------------------------------------
// Life cycle

TCustomContainer::TCustomContainer(QWidget* parent)
    : TContainerModeHost(parent)
    , m_color(clWindow)
{
    // Paints cover the viewport with a bitmap, so Qt need not erase it first; erasing would show
    // as flicker.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setAttribute(Qt::WA_NoSystemBackground);
    viewport()->setAutoFillBackground(false);
    // Without tracking Qt sends moves only while a button is down, and the position display,
    // snapping and cross cursor would stand still.
    viewport()->setMouseTracking(true);
    // The bitmap starts one step in size and must not be null, because ResizeContent leaves a null
    // bitmap alone.
    m_content = QImage(ContentStep, ContentStep, QImage::Format_RGB32);
    m_content.fill(containerQColor(m_color));
    containers().append(this);
    m_layerTransformator = std::make_unique<TContainerLayerTransformator>(this);
    m_outputTransformator = std::make_unique<TContainerOutputTransformator>(this);
    m_trackState = std::make_unique<TTrackState>(this);
    setFocusPolicy(Qt::StrongFocus);
    for (const Qt::Orientation orientation : {Qt::Horizontal, Qt::Vertical}) {
        QScrollBar* bar = orientation == Qt::Horizontal ? horizontalScrollBar() : verticalScrollBar();
        // actionTriggered is emitted for the user's actions but not for setValue, so the values
        // written by UpdateScrollBars do not come back as scroll commands.
        connect(bar, &QAbstractSlider::actionTriggered, this,
            [this, orientation](int action) { scrollAction(orientation, action); });
        connect(bar, &QAbstractSlider::sliderReleased, this,
            [this, orientation, bar] { ScrollMessage(orientation, 4, bar->sliderPosition()); });
    }
    // Comes after the transformators are made, because UpdateScrollBars may ask for the visible
    // rectangle.
    SetScrollBars(CmplxEdt::ssBoth);
    SetBorderStyle(CmplxEdt::bsSingle);
}

TCustomContainer::~TCustomContainer()
{
    // From here on invalidation, cursor updates and the routing of events to mode handlers are
    // switched off.
    m_destroying = true;
    m_surfaces.reset();
    m_painters.clear();
    // The handlers still see a whole view while they go.
    DestroyModeHandlers();
    if (m_composition) {
        disconnect(m_compositionDestroyed);
        m_composition->RemoveView(this);
    }
    containers().removeOne(this);
    // Views that use this one as their master would otherwise keep a dangling pointer and follow
    // it in drawMasterFrame.
    for (TCustomContainer* view : containers()) {
        if (view->m_masterContainer == this) {
            view->m_masterContainer = nullptr;
        }
    }
}

// The view does not own the composition; it registers with it and watches for its destruction. The
// current mode is ended while the old composition is still attached, so a handler can finish its
// work on it.
void TCustomContainer::SetComposition(TComposition* composition)
{
    if (composition == m_composition) {
        return;
    }
    ReturnToDefaultMode(false);
    if (m_composition) {
        disconnect(m_compositionDestroyed);
        m_composition->RemoveView(this);
    }
    m_composition = composition;
    // The update data is carried from one drawing step to the next and belongs to the old
    // composition's drawing.
    m_updateData.reset();
    InvalidateContent(true, true);
    if (m_composition) {
        m_composition->AddView(this);
        m_compositionDestroyed
            = connect(m_composition, &QObject::destroyed, this, &TCustomContainer::compositionDestroyed);
    }
    CompositionChanged();
}

// QObject emits destroyed from its own destructor, when the derived parts of the composition are
// already gone. So the pointer is only dropped and RemoveView is not called.
void TCustomContainer::compositionDestroyed()
{
    m_composition = nullptr;
    m_updateData.reset();
    InvalidateContent(true, true);
}

// ---------------------------------------------------------------------------
// Properties

void TCustomContainer::SetColor(TColor color)
{
    if (color == m_color) {
        return;
    }
    m_color = color;
    // A colour changes neither the extent nor what lies under the pointer, so scroll bars and
    // mouse position need no refresh.
    InvalidateContent(true, false);
}

void TCustomContainer::SetMasterContainer(TCustomContainer* master)
{
    // A view cannot be its own master; setting it to itself clears the master.
    m_masterContainer = master == this ? nullptr : master;
    // The frame is drawn on the window at the end of each paint, so the content bitmap stays
    // valid.
    viewport()->update();
}

void TCustomContainer::SetScrollBars(TScrollStyle value)
{
    m_scrollBars = value;
    const bool horizontal = value == CmplxEdt::ssHorizontal || value == CmplxEdt::ssBoth;
    const bool vertical = value == CmplxEdt::ssVertical || value == CmplxEdt::ssBoth;
    // A bar in use is always on: when there is nothing to scroll, UpdateScrollBars gives it a full
    // page instead of hiding it.
    setHorizontalScrollBarPolicy(horizontal ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(vertical ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    UpdateScrollBars();
}

void TCustomContainer::SetBorderStyle(TBorderStyle value)
{
    m_borderStyle = value;
    setFrameStyle(value == CmplxEdt::bsSingle ? QFrame::StyledPanel | QFrame::Sunken : QFrame::NoFrame);
}

// Keeps the origin, so the top-left corner stays in place while the rest grows or shrinks around
// it; ZoomTo keeps the centre instead. This setter and SetOrigin add nothing to the view history.
void TCustomContainer::SetViewScale(double value)
{
    value = ClampScale(value);
    if (value == m_viewScale) {
        return;
    }
    m_viewScale = value;
    InvalidateContent(true, true);
    DoViewChanged();
}

void TCustomContainer::SetOrigin(const TFlatPoint& origin)
{
    if (origin.X == m_origin.X && origin.Y == m_origin.Y) {
        return;
    }
    m_origin = origin;
    InvalidateContent(true, true);
    DoViewChanged();
}

void TCustomContainer::SetShowGrid(bool value)
{
    if (value != m_grid.Show) {
        m_grid.Show = value;
        InvalidateContent(true, false);
    }
}

// Colour and sizes redraw a shown grid even when the value stays.
void TCustomContainer::SetGridSizeX(double value)
{
    m_grid.SizeX = value;
    if (m_grid.Show) {
        InvalidateContent(true, false);
    }
}

void TCustomContainer::SetGridSizeY(double value)
{
    m_grid.SizeY = value;
    if (m_grid.Show) {
        InvalidateContent(true, false);
    }
}

void TCustomContainer::SetGridType(TContainerGridType value)
{
    if (value != m_grid.Type) {
        m_grid.Type = value;
        if (m_grid.Show) {
            InvalidateContent(true, false);
        }
    }
}

void TCustomContainer::SetGridColor(TColor value)
{
    m_grid.Color = value;
    if (m_grid.Show) {
        InvalidateContent(true, false);
    }
}

TRect TCustomContainer::ClientRect() const
{
    // The viewport's size leaves out the frame and the scroll bars. Right and Bottom are
    // exclusive.
    const QSize size = viewport()->size();
    return TRect {0, 0, size.width(), size.height()};
}

// There is one transformator per view. The next call, even from deep inside a drawing step,
// changes the layer of the pointer returned earlier, so use it at once or copy what is needed.
TContainerLayerTransformator* TCustomContainer::GetLayerTransformator(TCompositionLayer* layer)
{
    m_layerTransformator->Layer = layer;
    return m_layerTransformator.get();
}

TFlatRect TCustomContainer::GetVisibleRect() const
{
    TFlatRect rect;
    m_outputTransformator->DeviceRectToFlat(ClientRect(), rect);
    return rect;
}

// The map area of the whole content bitmap, which is usually larger than the visible one because
// its size is rounded up to ContentStep.
TFlatRect TCustomContainer::GetBitmapRect() const
{
    TFlatRect rect;
    m_outputTransformator->DeviceRectToFlat(TRect {0, 0, m_content.width(), m_content.height()}, rect);
    return rect;
}

TFlatPoint TCustomContainer::GetVisibleCenter() const
{
    return DoubleRectCenter(GetVisibleRect());
}

// The copy is made on the first request after the content or the paint has moved on; later
// requests in the same paint return it with what was drawn on it. Asking for it has an effect:
// paintEvent then shows the overlay instead of the content.
QImage& TCustomContainer::GetOverlayBitmap()
{
    if (!m_overlayCurrent) {
        ReleaseSurfaces(cstMemory);
        m_overlay = m_content.copy();
        m_overlayCurrent = true;
    }
    return m_overlay;
}

TLengthUnit TCustomContainer::GetSourceUnit() const
{
    return m_composition ? m_composition->SourceUnit() : luAbstract;
}

TLengthUnit TCustomContainer::GetDistanceUnit() const
{
    return m_composition ? m_composition->DistanceUnit() : luAbstract;
}

TLengthUnit TCustomContainer::GetSquareUnit() const
{
    return m_composition ? m_composition->SquareUnit() : luAbstract;
}

void TCustomContainer::GetFullExtent(TFlatRect& extent)
{
    // The event runs last and may extend or replace what the composition reported. With neither of
    // them the extent stays empty, which callers take as nothing to show.
    extent = EmptyFlatRect;
    if (m_composition) {
        m_composition->GetFullExtent(extent);
    }
    if (OnGetFullExtent) {
        OnGetFullExtent(this, extent);
    }
}

// Takes ownership; the painter lives until the view is destroyed.
void TCustomContainer::AttachPainter(std::unique_ptr<TContainerPainter> painter)
{
    m_painters.push_back(std::move(painter));
}

// ---------------------------------------------------------------------------
// Invalidation

bool TCustomContainer::hasDrawableArea() const
{
    // Only destruction stops invalidation. A hidden view still gathers its dirty area.
    return !m_destroying;
}

// Merges the rectangle into the one already pending, cuts it to the bitmap and restarts the
// stepwise drawing. With {0, 0, 100, 100} pending, adding {200, 0, 300, 50} leaves {0, 0, 300,
// 100} to draw. Nothing is drawn here: the refresher is only asked to do so.
void TCustomContainer::InvalidateContentRect(const TRect& rect, bool fullRedraw, bool refresh)
{
    if (!hasDrawableArea()) {
        return;
    }
    TRect dirty = UnionIntRects(m_dirtyRect, rect);
    if (!IsIntRectEmpty(dirty)) {
        dirty.Left = std::max(dirty.Left, 0);
        dirty.Top = std::max(dirty.Top, 0);
        dirty.Right = std::min(dirty.Right, m_content.width());
        dirty.Bottom = std::min(dirty.Bottom, m_content.height());
    }
    if (!rectHasArea(dirty)) {
        m_dirtyRect = EmptyIntRect;
        return;
    }
    m_dirtyRect = dirty;
    if (m_updateCount > 0) {
        // Delivered at the outermost EndContentUpdate.
        m_fullRedraw = m_fullRedraw || fullRedraw;
        return;
    }
    if (refresh) {
        UpdateScrollBars();
    }
    // The highest value makes the enhanced drawing begin anew, as in DrawEnhancedNow.
    m_drawPosition = std::numeric_limits<int>::max();
    m_fullRedraw = fullRedraw;
    // With both flags cleared the next DrawContentStep goes through its starting part again; a set
    // m_contentComplete would make it return at once.
    m_contentStarted = false;
    m_contentComplete = false;
    TRefresher::Instance().Request();
    // The map may have moved under a resting mouse, so the position display and the modes are told
    // as if it had moved.
    if (refresh) {
        sendSyntheticMouseMove();
    }
}

void TCustomContainer::InvalidateContent(bool fullRedraw, bool refresh)
{
    InvalidateContentRect(TRect {0, 0, m_content.width(), m_content.height()}, fullRedraw, refresh);
}

// Updates nest. While m_updateCount is above zero, InvalidateContentRect only gathers the dirty
// rectangle and the full redraw flag.
void TCustomContainer::BeginContentUpdate()
{
    if (m_updateCount == 0 && !m_contentStarted) {
        m_dirtyRect = EmptyIntRect;
        m_fullRedraw = false;
    }
    ++m_updateCount;
}

void TCustomContainer::EndContentUpdate()
{
    // An end without a begin is ignored, and the count drops only when it is above zero. Just the
    // outermost end goes on to deliver the gathered rectangle.
    if (m_updateCount == 0 || --m_updateCount > 0) {
        return;
    }
    if (rectHasArea(m_dirtyRect)) {
        InvalidateContentRect(m_dirtyRect, m_fullRedraw, true);
    }
}

// Sent, not posted: mouseMoveEvent and the handlers behind it run before this returns, so callers
// must have set the new origin and scale already. It does nothing unless the mouse is over the
// viewport.
void TCustomContainer::sendSyntheticMouseMove()
{
    if (!viewport()->underMouse()) {
        return;
    }
    const QPointF local = viewport()->mapFromGlobal(QCursor::pos());
    QMouseEvent move(QEvent::MouseMove, local, QCursor::pos(), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport(), &move);
}

// Draws all that is left in one go, without a deadline. A step that fails reports itself finished,
// so the loop ends even then.
void TCustomContainer::DrawContentNow()
{
    ReleaseSurfaces(cstContent);
    QPainter painter(&m_content);
    bool finished = false;
    do {
        DrawContentStep(painter, m_dirtyRect, NoTimeLimit, finished, true, false);
    } while (!finished);
}

void TCustomContainer::EnableContentResize()
{
    // Suspensions are counted; ResizeContent below still returns early while others remain.
    if (m_resizeSuspend > 0) {
        --m_resizeSuspend;
    }
    ResizeContent();
}

// The bitmap grows and shrinks in whole steps, so dragging the window's edge within one step
// allocates nothing. The scroll bars are brought up to date in any case, because the visible area
// changes with every pixel.
void TCustomContainer::ResizeContent()
{
    UpdateScrollBars();
    if (m_resizeSuspend > 0 || m_content.isNull()) {
        return;
    }
    const QSize wanted(
        roundUpToStep(viewport()->width(), ContentStep), roundUpToStep(viewport()->height(), ContentStep));
    if (m_content.size() == wanted) {
        return;
    }
    const QSize old = m_content.size();
    ReleaseSurfaces(cstContent);
    QImage replacement(wanted, QImage::Format_RGB32);
    replacement.fill(containerQColor(m_color));
    {
        QPainter painter(&replacement);
        TPaintFlatTransformator transformator(
            TRect {0, 0, wanted.width(), wanted.height()}, m_origin, m_viewScale, m_sizeFactor, GetSourceUnit());
        FillBackground(painter, transformator);
        // The origin is the top-left corner, so the old picture keeps its place in the new bitmap
        // and stays visible until the new area is drawn.
        painter.drawImage(0, 0, m_content);
    }
    m_content = std::move(replacement);
    // The overlay still has the old size.
    m_overlayCurrent = false;
    // Only growth uncovers undrawn area. If the old picture was complete, the redraw leaves out
    // the background and draws over it, so it does not vanish meanwhile.
    if (wanted.width() > old.width() || wanted.height() > old.height()) {
        InvalidateContent(!m_contentComplete, true);
    }
}

// ---------------------------------------------------------------------------
// Drawing the content

void TCustomContainer::FillBackground(QPainter& canvas, TCoordinateTransformator& transformator)
{
    const TRect r = transformator.GetPaintRect();
    canvas.fillRect(qRectOf(r), containerQColor(m_color));
}

void TCustomContainer::DrawGrid(QPainter& canvas, TCoordinateTransformator& transformator, bool aboveContent)
{
    TFlatRect extent;
    GetGridExtent(extent);
    const TRect paint = transformator.GetPaintRect();
    const QSize size(paint.Right, paint.Bottom);
    // The last argument means beneath the content, the opposite of this method's own parameter,
    // hence the negation.
    PaintGridAt(
        canvas, m_grid, transformator.GetOrigin(), transformator.GetScale(), size, paint, extent, !aboveContent);
}

void TCustomContainer::UpdateContent(QPainter& canvas, TCoordinateTransformator& flatTransformator, TDrawPhase phase,
    std::uint32_t timeOverTick, bool& finished)
{
    // With neither an event nor a composition there is nothing to draw and the phase counts as
    // finished. An event replaces the composition's drawing altogether.
    finished = true;
    if (OnUpdateContent) {
        OnUpdateContent(this, canvas, flatTransformator, phase, timeOverTick, m_updateData, finished);
    } else if (m_composition) {
        m_composition->DrawPhase(canvas, flatTransformator, phase, timeOverTick, m_updateData, finished);
    }
}

// Draws one time slice; the caller repeats it while finished comes back false. The first slice
// lays the background, the lower grid and the starting phase; each slice runs the drawing phase;
// the one that completes it adds the upper grid and the finishing phase. m_contentStarted and
// m_contentComplete carry this progress between calls.
void TCustomContainer::DrawContentStep(
    QPainter& canvas, const TRect& rect, std::uint32_t timeOverTick, bool& finished, bool withGrid, bool offscreen)
{
    finished = true;
    if (m_contentComplete) {
        return;
    }
    // The content may also be drawn on a foreign canvas, and then the window needs no update.
    const bool onContent = canvas.device() == &m_content;
    const bool wasStarted = m_contentStarted;
    canvas.save();
    try {
        TContainerLayerTransformator* lt = GetLayerTransformator(nullptr);
        // Origin and scale are copied out, because drawing may point the shared transformator at
        // another layer.
        const TFlatPoint origin = lt->GetOrigin();
        const double scale = lt->GetScale();
        AlignBrushOrigin(canvas, origin, scale);
        // A rectangle without area means no clipping, and the client area then serves as the paint
        // rectangle.
        const bool clipped = rectHasArea(rect);
        if (clipped) {
            canvas.setClipRect(qRectOf(rect), canvas.hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
        }
        const TRect paintRect = clipped ? rect : ClientRect();
        TPaintFlatTransformator pt(paintRect, origin, scale, lt->GetSizeFactor(), lt->GetModelUnit());
        TFlatRect gridExtent;
        GetGridExtent(gridExtent);
        const QSize gridSize(canvas.device()->width(), canvas.device()->height());
        if (!m_contentStarted) {
            if (m_fullRedraw) {
                FillBackground(canvas, pt);
            }
            if (m_grid.Show && withGrid) {
                PaintGridAt(canvas, m_grid, origin, scale, gridSize, rect, gridExtent, /*beneath=*/true);
            }
            DoBeforeContentDraw();
            bool started = true;
            UpdateContent(canvas, pt, dpStarting, NoTimeLimit, started);
            // Set only after the starting phase has returned: if that throws, the next slice
            // starts from the beginning.
            m_contentStarted = true;
        }
        bool complete = true;
        UpdateContent(canvas, pt, dpDrawing, timeOverTick, complete);
        if (complete) {
            // RenderStep and DrawContentNow pass m_dirtyRect itself as rect, so rect too reads as
            // empty from here on. The clip was set before and still holds.
            m_dirtyRect = EmptyIntRect;
            if (m_grid.Show && withGrid) {
                PaintGridAt(canvas, m_grid, origin, scale, gridSize, rect, gridExtent, /*beneath=*/false);
            }
            UpdateContent(canvas, pt, dpFinishing, NoTimeLimit, complete);
            // Set before the notification: a handler that invalidates the content clears the flag
            // again, and setting it afterwards would lose that request.
            m_contentComplete = true;
            DoAfterContentDraw();
        } else {
            finished = false;
        }
    } catch (const std::exception& error) {
        // The failure goes no further. finished is still true here, so a caller's loop ends
        // instead of repeating the failing step, while the content stays marked as incomplete.
        qWarning("%s", error.what());
    } catch (...) {
        qWarning("Content drawing failed");
    }
    canvas.restore();
    if (!offscreen && onContent) {
        // The first and the last slice refresh the whole window; those between refresh only the
        // area they drew.
        if (!wasStarted || m_contentComplete) {
            viewport()->update();
        } else if (rectHasArea(rect)) {
            viewport()->update(qRectOf(rect));
        }
    }
}

void TCustomContainer::RenderStep(std::uint32_t timeOverTick, bool& finished)
{
    // The surfaces go first, because a QImage can be painted by one QPainter at a time.
    ReleaseSurfaces(cstContent);
    QPainter painter(&m_content);
    DrawContentStep(painter, m_dirtyRect, timeOverTick, finished, /*withGrid=*/true, /*offscreen=*/false);
}

void TCustomContainer::DrawEnhancedStep(
    std::uint8_t factor, std::uint32_t timeOverTick, bool& finished, bool showProgress)
{
    finished = true;
    if (!m_composition) {
        return;
    }
    BeginContentUpdate();
    // The guard is declared before the painter, so the painter is closed by the time the gathered
    // invalidations are delivered.
    const auto end = qScopeGuard([this] { EndContentUpdate(); });
    ReleaseSurfaces(cstContent);
    QPainter painter(&m_content);
    m_composition->DrawEnhanced(
        painter, *GetLayerTransformator(nullptr), timeOverTick, factor, m_drawPosition, finished, showProgress, this);
}

void TCustomContainer::DrawEnhancedNow(std::uint8_t factor)
{
    // Starts from the beginning; m_drawPosition then carries the progress from one step to the
    // next.
    m_drawPosition = std::numeric_limits<int>::max();
    bool finished = false;
    do {
        DrawEnhancedStep(factor, NoTimeLimit, finished, true);
    } while (!finished);
    viewport()->repaint();
}

// ---------------------------------------------------------------------------
// Notifications

void TCustomContainer::notifyDrawStep(void (TContainerModeHandler::*handlerStep)(), const TNotifyEvent& event,
    void (TContainerPainter::*painterStep)(TCustomContainer*))
{
    // The order is the mode handler, the event, then the attached painters in the order they were
    // attached. A painter's hook must not attach another painter, since that may reallocate the
    // vector walked here.
    if (TContainerModeHandler* handler = CurrentModeHandler()) {
        (handler->*handlerStep)();
    }
    if (event) {
        event(this);
    }
    for (const auto& painter : m_painters) {
        (painter.get()->*painterStep)(this);
    }
}

void TCustomContainer::DoBeforeContentDraw()
{
    notifyDrawStep(
        &TContainerModeHandler::BeforeContentDraw, OnBeforeContentDraw, &TContainerPainter::BeforeContentDraw);
}

void TCustomContainer::DoAfterContentDraw()
{
    notifyDrawStep(&TContainerModeHandler::AfterContentDraw, OnAfterContentDraw, &TContainerPainter::AfterContentDraw);
}

void TCustomContainer::DoBeforePaint()
{
    drawSnapIndicator();
    notifyDrawStep(&TContainerModeHandler::BeforePaint, OnBeforePaint, &TContainerPainter::BeforePaint);
    if (m_painter) {
        // Opening the overlay makes the copy, so a view with m_painter always shows the overlay.
        // This runs before paintEvent composes the window, so what is painted here appears in the
        // same paint.
        QPainter overlay(&GetOverlayBitmap());
        overlay.setFont(font());
        m_painter->Paint(this, overlay, *GetLayerTransformator(nullptr));
    }
}

void TCustomContainer::DoAfterPaint()
{
    notifyDrawStep(&TContainerModeHandler::AfterPaint, OnAfterPaint, &TContainerPainter::AfterPaint);
    if (TrackHandler) {
        TrackHandler->AfterPaint(this);
    }
}

void TCustomContainer::DoCursorPosChange(const TFlatPoint& flatPos)
{
    if (OnCursorPosChange) {
        OnCursorPosChange(this, flatPos);
    }
}

void TCustomContainer::DoScaleChange()
{
    if (OnScaleChange) {
        OnScaleChange(this);
    }
}

void TCustomContainer::DoValidateScale(double& scale)
{
    if (OnValidateScale) {
        OnValidateScale(this, scale);
    }
}

void TCustomContainer::DoStatusMessage(const QString& text)
{
    if (OnStatusMessage) {
        OnStatusMessage(this, text);
    }
}

// Call it after origin and scale are both set, since the listeners read them. The scale event also
// fires when only the origin has moved.
void TCustomContainer::DoViewChanged()
{
    RefreshSelectionFrame();
    DoScaleChange();
    sendSyntheticMouseMove();
    if (TContainerModeHandler* handler = CurrentModeHandler()) {
        handler->ViewChanged();
    }
}

void TCustomContainer::RefreshSelectionFrame()
{
}

void TCustomContainer::Invalidate()
{
    viewport()->update();
}

void TCustomContainer::Refresh()
{
    // repaint() runs the paint event before it returns, whereas update() in Invalidate only
    // schedules one.
    viewport()->repaint();
}

void TCustomContainer::Repaint()
{
    viewport()->repaint();
}

int TCustomContainer::GetCursorAt(TShiftState shift, int x, int y)
{
    TContainerModeHandler* handler = CurrentModeHandler();
    return handler ? handler->GetCursor(shift, x, y) : -2;
}

void TCustomContainer::BeforeCompose()
{
}

// ---------------------------------------------------------------------------
// Painting

void TCustomContainer::drawMasterFrame(QPainter& canvas)
{
    // The view acts as an overview: the master's visible map area, taken through this view's own
    // transformator, becomes the frame to draw.
    if (!m_masterContainer) {
        return;
    }
    const TFlatRect visible = m_masterContainer->GetVisibleRect();
    if (IsDoubleRectEmpty(visible)) {
        return;
    }
    TRect frame;
    m_outputTransformator->FlatRectToDevice(visible, frame);
    canvas.save();
    canvas.setBrush(Qt::NoBrush);
    canvas.setPen(QPen(containerQColor(MasterFrameColor), 2));
    canvas.drawRect(qRectOf(frame));
    canvas.restore();
}

// The overlay is discarded first, so marks of the last paint do not pile up. Before-paint hooks
// and rubber bands then draw on a fresh overlay, one bitmap goes to the window, and the
// after-paint hooks, the master frame and the cross lines draw on the window itself.
void TCustomContainer::paintEvent(QPaintEvent*)
{
    m_overlayCurrent = false;
    ++m_paintCount;
    ReleaseSurfaces(cstScreen | cstMemory);
    // An override is shown as it is: no hooks, rubber bands, master frame or cross lines.
    if (!m_screenOverride.isNull()) {
        QPainter(viewport()).drawImage(0, 0, m_screenOverride);
        return;
    }
    DoBeforePaint();
    if (!m_extraTrackStates.empty() || m_tracking) {
        QImage& overlay = GetOverlayBitmap();
        // Walked backwards, so the first extra state lies above the other extra ones; the running
        // input comes last, on top of all.
        for (auto it = m_extraTrackStates.rbegin(); it != m_extraTrackStates.rend(); ++it) {
            DrawTrackState(**it, overlay, MultipointTracker);
        }
        if (m_tracking) {
            DrawTrackState(*m_trackState, overlay, MultipointTracker);
        }
    }
    BeforeCompose();
    // Memory surfaces may still be open on the overlay, so they are closed before it is read.
    ReleaseSurfaces(cstMemory);
    // The painter is a temporary that ends with this statement, which leaves the viewport free for
    // the screen surfaces used next. The window painter below likewise opens only after those are
    // released.
    QPainter(viewport()).drawImage(0, 0, m_overlayCurrent ? m_overlay : m_content);
    // The screen surfaces may draw on the window from here to the end of the paint.
    DoAfterPaint();
    ReleaseSurfaces(cstScreen);
    QPainter window(viewport());
    drawMasterFrame(window);
    drawCrossLines(window);
}

void TCustomContainer::resizeEvent(QResizeEvent* event)
{
    TContainerModeHost::resizeEvent(event);
    ResizeContent();
}

void TCustomContainer::showEvent(QShowEvent* event)
{
    TContainerModeHost::showEvent(event);
    if (!m_windowCreated) {
        // The window exists from the first show on.
        m_windowCreated = true;
        if (TContainerModeHandler* handler = CurrentModeHandler()) {
            handler->WindowCreated();
        }
    }
    InvalidateContent(true, true);
    RequestRefresh();
}

void TCustomContainer::hideEvent(QHideEvent* event)
{
    TContainerModeHost::hideEvent(event);
    RequestRefresh();
}

void TCustomContainer::mouseMoveEvent(QMouseEvent* event)
{
    QPoint p = event->position().toPoint();
    m_lastMousePos = p;
    m_lastModifiers = event->modifiers();
    TFlatPoint flat = m_outputTransformator->DevicePointToFlat(TPoint {p.x(), p.y()});
    if (CursorSnapping) {
        flat = SnapCursorPoint(flat);
        SnapCursorToHandler(flat);
        // The snapped point is turned back into pixels, so the running input and the modes work
        // with it. m_lastMousePos keeps the unsnapped pixel, which UpdateCursor uses.
        const TPoint snapped = m_outputTransformator->FlatPointToDevice(flat);
        p = QPoint(snapped.X, snapped.Y);
    }
    DoCursorPosChange(flat);
    if (m_tracking) {
        trackMove(p, event->modifiers());
    }
    const TShiftState shift = ShiftStateOf(event->modifiers(), event->buttons());
    for (TContainerModeHandler* handler : eventHandlers(false)) {
        handler->MouseMove(shift, p.x(), p.y());
    }
    // The hair is repainted only when it has reached another pixel.
    if (m_crossCursorVisible && p != m_crossPos) {
        m_crossPos = p;
        DrawCrossCursor();
    }
    UpdateCursor();
    TContainerModeHost::mouseMoveEvent(event);
}

void TCustomContainer::wheelEvent(QWheelEvent* event)
{
    // Every turn is the view's: the scroll area must not scroll by itself.
    event->accept();
    // During an input the modes do not get the wheel, but the view still zooms and scrolls.
    if (!m_tracking) {
        bool handled = false;
        const TShiftState shift = ShiftStateOf(event->modifiers(), event->buttons());
        for (TContainerModeHandler* handler : eventHandlers(false)) {
            handler->MouseWheel(shift, event->globalPosition().toPoint(), event->angleDelta().y() < 0, handled);
        }
        if (handled) {
            return;
        }
    }
    // Fine wheels and touchpads report parts of a notch, so the remainder is kept for the next
    // event. With a notch of 120, three turns of 50 give one step at the third and leave 30.
    m_wheelAngle += event->angleDelta().y();
    const QPoint pos = event->position().toPoint();
    while (std::abs(m_wheelAngle) >= WheelNotch) {
        const bool towardUser = m_wheelAngle < 0;
        m_wheelAngle += towardUser ? WheelNotch : -WheelNotch;
        MouseWheel(towardUser, pos, event->modifiers(), QApplication::wheelScrollLines());
    }
}

// Plain turns zoom at the pointer, Shift scrolls vertically, Ctrl scrolls horizontally, and both
// together do nothing.
void TCustomContainer::MouseWheel(bool towardUser, const QPoint& clientPos, Qt::KeyboardModifiers modifiers, int lines)
{
    if (lines <= 0) {
        lines = DefaultWheelLines;
    }
    const TFlatRect v = GetVisibleRect();
    const bool shift = modifiers.testFlag(Qt::ShiftModifier);
    const bool control = modifiers.testFlag(Qt::ControlModifier);
    // A share of the visible height or width: with a notch of 120 and 3 lines it is 120 / 3 /
    // 3000, about 0.013.
    const double step = double(WheelNotch) / lines / 3000;
    if (shift && control) {
        return;
    }
    if (shift) {
        ScrollBy(nullptr, vaNone, 0, (towardUser ? -step : step) * (v.Top - v.Bottom));
    } else if (control) {
        ScrollBy(nullptr, vaNone, (towardUser ? step : -step) * (v.Right - v.Left), 0);
    } else {
        const TPoint at {clientPos.x(), clientPos.y()};
        // Normally a turn toward the user zooms out; the swapped setting reverses both directions.
        if (towardUser != s_wheelZoomSwapped) {
            ZoomOutAt(&at, vaQuick, /*fine=*/true);
        } else {
            ZoomInAt(&at, vaQuick, /*fine=*/true);
        }
    }
}

void TCustomContainer::PrintVisibleArea(const QString& title)
{
    if (m_composition) {
        m_composition->PrintRect(title, GetVisibleRect(), luAbstract);
    }
}

void TCustomContainer::changeEvent(QEvent* event)
{
    TContainerModeHost::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        // UpdateScrollBars gives a disabled view empty bars and must refill them when it is
        // enabled again.
        UpdateScrollBars();
    }
}

void TCustomContainer::contextMenuEvent(QContextMenuEvent* event)
{
    // The view opens its own menu on the right button.
    event->accept();
}

void TCustomContainer::scrollContentsBy(int, int)
{
    // The bars are driven by the view, not the other way round.
}

// ---------------------------------------------------------------------------
// Navigation

double TCustomContainer::ClampScale(double scale)
{
    // The view's limits come first and the composition's second, so the composition's win where
    // they conflict. The event may then set any value, so the last limit keeps the scale positive
    // and finite enough to divide by: a 0 from a handler becomes 1e-33.
    scale = limited(scale, m_minScale, m_maxScale);
    if (m_composition) {
        scale = limited(scale, m_composition->MinScale(), m_composition->MaxScale());
    }
    DoValidateScale(scale);
    return limited(scale, 1e-33, 1e33);
}

// Stores the view as it is now, so it must be called before origin or scale change. Changes soon
// after the last stored one are merged into it, so a burst of wheel steps is undone as one. With a
// merge time of 1000, changes at 0, 400, 900 and 1100 store entries at 0 and 1100.
void TCustomContainer::PushViewHistory()
{
    if (m_restoring) {
        return;
    }
    if (!m_history.empty()) {
        const TContainerView& newest = m_history.back();
        if (newest.Scale == m_viewScale && newest.Origin.X == m_origin.X && newest.Origin.Y == m_origin.Y) {
            return;
        }
        if (ContainerTickCount() - m_historyTick < HistoryMergeTicks) {
            return;
        }
    }
    m_historyTick = ContainerTickCount();
    m_history.push_back(TContainerView {m_viewScale, m_origin});
    // Beyond the limit the oldest entry is dropped.
    if (m_history.size() > std::size_t(HistoryLimit)) {
        m_history.erase(m_history.begin());
    }
}

void TCustomContainer::shiftContent(int dx, int dy)
{
    // A copy is needed because the source and the target overlap. The uncovered strip keeps its
    // old pixels until it is redrawn, so the caller must invalidate it.
    const QImage old = m_content.copy();
    ReleaseSurfaces(cstContent);
    {
        QPainter painter(&m_content);
        painter.drawImage(dx, dy, old);
    }
    m_overlayCurrent = false;
}

// The central change of view: it limits the scale, stores the old view in the history, sets the
// new one, plays the animation and then redraws as little as it can. Nothing happens if the view
// would stay the same within tolerance.
void TCustomContainer::SetView(const TFlatPoint& origin, int animation, double scale)
{
    // Zero is refused here, because limiting would turn it into the smallest allowed scale.
    if (scale == 0) {
        return;
    }
    scale = ClampScale(scale);
    if (sameFloat(scale, m_viewScale) && sameFloat(origin.X, m_origin.X) && sameFloat(origin.Y, m_origin.Y)) {
        return;
    }
    TFlatRect extent;
    GetFullExtent(extent);
    // The animation stretches the present bitmap, so it is left out while a refresh is pending or
    // when there is nothing to show.
    const bool animate = animation != vaNone && !IsRefreshPending() && !IsDoubleRectEmpty(extent);
    const bool zoomIn = scale > m_viewScale;
    const TRect client = ClientRect();
    TRect sourceFrame = client;
    TRect targetFrame = client;
    const TFlatRect oldVisible = GetVisibleRect();
    const TFlatPoint oldOrigin = m_origin;
    const double oldScale = m_viewScale;
    const bool wasComplete = m_contentComplete;
    // The animation shows m_content, while the master frame is otherwise drawn only on the window;
    // it is put into the bitmap to stay visible during the zoom.
    if (animate && m_masterContainer) {
        ReleaseSurfaces(cstContent);
        QPainter painter(&m_content);
        drawMasterFrame(painter);
    }
    PushViewHistory();
    m_origin = origin;
    m_viewScale = scale;
    // Zooming in, the source frame is the new visible area as it lies in the old view: doubling
    // the scale about the centre of an 800 by 600 window gives {200, 150, 600, 450}. Otherwise the
    // target frame is the old visible area as it lies in the new view.
    if (zoomIn) {
        TPaintFlatTransformator old(oldOrigin, oldScale, m_sizeFactor, luAbstract);
        old.FlatRectToDevice(GetVisibleRect(), sourceFrame);
    } else {
        m_outputTransformator->FlatRectToDevice(oldVisible, targetFrame);
    }
    if (animate && isVisible() && m_updateCount == 0) {
        m_screenOverride = QImage(viewport()->size(), QImage::Format_RGB32);
        m_screenOverride.fill(containerQColor(m_color));
        {
            QPainter painter(&m_screenOverride);
            painter.drawImage(0, 0, m_content);
        }
        // Declared before the painter on the same image, so the painter ends first and the image
        // is dropped after it.
        const auto done = qScopeGuard([this] { m_screenOverride = QImage(); });
        QPainter frame(&m_screenOverride);
        AnimateZoom(
            frame, qRectOf(client), sourceFrame, targetFrame, sourceFrame, animation == vaQuick,
            containerQColor(m_color), m_content, [this] { viewport()->repaint(); }, AnimationClock);
    }
    DoViewChanged();
    // At the same scale a complete picture can be reused. newPlace is where the old top-left
    // corner falls in the new view: moving the view 100 pixels to the right gives dx = -100, so
    // the picture moves left and only the 100 pixels at the right edge are drawn.
    if (wasComplete && scale == oldScale) {
        const TPoint newPlace = m_outputTransformator->FlatPointToDevice(oldOrigin);
        const int dx = newPlace.X;
        const int dy = newPlace.Y;
        if (origin.Y == oldOrigin.Y) {
            shiftContent(dx, 0);
            const TRect strip = dx > 0 ? TRect {0, 0, dx, m_content.height()}
                                       : TRect {m_content.width() + dx, 0, m_content.width(), m_content.height()};
            InvalidateContentRect(strip, true, true);
            return;
        }
        if (origin.X == oldOrigin.X) {
            shiftContent(0, dy);
            const TRect strip = dy > 0 ? TRect {0, 0, m_content.width(), dy}
                                       : TRect {0, m_content.height() + dy, m_content.width(), m_content.height()};
            InvalidateContentRect(strip, true, true);
            return;
        }
    }
    // Diagonal moves, changes of scale and incomplete pictures need the whole content.
    InvalidateContent(true, true);
}

// Turns the centre into the top-left origin that SetView expects. For centre (100, 100), scale 2
// and a window of 800 by 600 the origin is (-100, 250).
void TCustomContainer::SetCenterAndScale(const TFlatPoint& center, int animation, double scale)
{
    if (scale == 0) {
        return;
    }
    const TRect client = ClientRect();
    SetView(
        TFlatPoint {center.X - client.Right / (2 * scale), center.Y + client.Bottom / (2 * scale)}, animation, scale);
}

void TCustomContainer::ShowRect(const TFlatRect& rect, int animation)
{
    try {
        if (IsDoubleRectEmpty(rect)) {
            return;
        }
        TFlatRect r = rect;
        const double width = r.Right - r.Left;
        const double height = r.Top - r.Bottom;
        if (width <= 0 && height <= 0) {
            return;
        }
        // A flat rectangle gets a thin second side, so the division below is defined and the real
        // side decides the scale: 1000 wide and 0 high becomes 2 high.
        if (height <= 0) {
            r.Top += width * 0.001;
            r.Bottom -= width * 0.001;
        } else if (width <= 0) {
            r.Left -= height * 0.001;
            r.Right += height * 0.001;
        }
        const TRect client = ClientRect();
        // The smaller scale lets both sides fit: a rectangle of 400 by 100 in a window of 800 by
        // 600 gives min(2, 6) = 2. A window of zero size gives 0, which SetCenterAndScale refuses.
        const double scale = std::min(client.Right / (r.Right - r.Left), client.Bottom / (r.Top - r.Bottom));
        SetCenterAndScale(DoubleRectCenter(r), animation, scale);
    } catch (...) {
        // A rectangle that cannot be shown leaves the view as it is.
    }
}

void TCustomContainer::ZoomTo(int animation, double scale)
{
    if (scale == 0) {
        return;
    }
    // Limited before the origin is worked out, so that the origin fits the scale really applied.
    const double clamped = ClampScale(scale);
    if (sameFloat(clamped, m_viewScale)) {
        return;
    }
    const TRect client = ClientRect();
    const double w = client.Right;
    const double h = client.Bottom;
    // Half of the difference in visible size goes to each side, which keeps the centre. In a
    // window of 800 by 600, going from scale 1 to 2 moves the origin 200 units right and 150 down.
    SetView(
        TFlatPoint {m_origin.X + (w / m_viewScale - w / clamped) / 2, m_origin.Y - (h / m_viewScale - h / clamped) / 2},
        animation, clamped);
}

// A null point zooms about the centre of the window. The wheel asks for the fine factor.
void TCustomContainer::ZoomInAt(const TPoint* devicePoint, int animation, bool fine)
{
    zoomAt(devicePoint, animation, ClampScale(m_viewScale * (fine ? FineZoomFactor : ZoomFactor)));
}

void TCustomContainer::ZoomOutAt(const TPoint* devicePoint, int animation, bool fine)
{
    zoomAt(devicePoint, animation, ClampScale(m_viewScale / (fine ? FineZoomFactor : ZoomFactor)));
}

void TCustomContainer::zoomAt(const TPoint* devicePoint, int animation, double scale)
{
    if (!devicePoint) {
        ZoomTo(animation, scale);
        return;
    }
    if (sameFloat(scale, m_viewScale)) {
        return;
    }
    const TFlatPoint a = m_outputTransformator->DevicePointToFlat(*devicePoint);
    const TFlatRect v = GetVisibleRect();
    // Each side of the visible rectangle moves toward the fixed point by the factor k, so that
    // point keeps its pixel. Going from scale 1 to 2 gives k = 0.5: with the point at X = 100, the
    // range 0 to 800 becomes 50 to 450, and the point is again 100 pixels from the left.
    const double k = m_viewScale / scale;
    ShowRect(TFlatRect {a.X + (v.Left - a.X) * k, a.Y + (v.Top - a.Y) * k, a.X + (v.Right - a.X) * k,
                 a.Y + (v.Bottom - a.Y) * k},
        animation);
}

void TCustomContainer::ZoomToFullExtent(int animation)
{
    TFlatRect extent;
    GetFullExtent(extent);
    if (IsDoubleRectEmpty(extent)) {
        return;
    }
    ShowRect(InflateDoubleRectByFactor(extent, 0.05), animation);
}

// Tells whether a new view was asked for; false means the rectangle was empty or already in view.
bool TCustomContainer::EnsureRectVisible(const TFlatRect& rect, int animation)
{
    if (IsDoubleRectEmpty(rect)) {
        return false;
    }
    const TFlatRect reference = GetVisibleRect();
    const double width = rect.Right - rect.Left;
    const double height = rect.Top - rect.Bottom;
    const TFlatPoint center = DoubleRectCenter(rect);
    if (width > reference.Right - reference.Left || height > reference.Top - reference.Bottom) {
        // A rectangle too large for the view is shown with its own size free on every side: 1000
        // units wide is shown in 3000.
        ShowRect(TFlatRect {center.X - 1.5 * width, center.Y + 1.5 * height, center.X + 1.5 * width,
                     center.Y - 1.5 * height},
            animation);
        return true;
    }
    if (FlatRectInRect(rect, reference)) {
        return false;
    }
    // It would fit but lies outside: the visible area keeps its size and is centred on it.
    const double halfWidth = (reference.Right - reference.Left) / 2;
    const double halfHeight = (reference.Top - reference.Bottom) / 2;
    ShowRect(TFlatRect {center.X - halfWidth, center.Y + halfHeight, center.X + halfWidth, center.Y - halfHeight},
        animation);
    return true;
}

bool TCustomContainer::EnsurePointVisible(const TFlatPoint& point, int animation)
{
    if (PointInFlatRect(point, GetVisibleRect())) {
        return false;
    }
    SetCenterAndScale(point, animation, m_viewScale);
    return true;
}

// dx and dy are map units, with positive dy moving the view up. If pixels is given it receives the
// same shift in pixels, still with up as positive; it is left untouched when the visible area is
// empty.
void TCustomContainer::ScrollBy(TPoint* pixels, int animation, double dx, double dy)
{
    const TFlatRect v = GetVisibleRect();
    if (IsDoubleRectEmpty(v)) {
        return;
    }
    if (pixels) {
        *pixels = TPoint {int(std::lround(dx * m_viewScale)), int(std::lround(dy * m_viewScale))};
    }
    ShowRect(TFlatRect {v.Left + dx, v.Top + dy, v.Right + dx, v.Bottom + dy}, animation);
}

void TCustomContainer::ScrollInDirection(int code, bool fast, int animation)
{
    // Directions run clockwise from 0, up, to 7, up and left; 8 stays in place. A step is a fifth
    // of the visible size, or two fifths when fast.
    static constexpr int Vectors[9][2] {{0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}, {-1, -1}, {-1, 0}, {-1, 1}, {0, 0}};
    if (code < 0 || code > 8) {
        return;
    }
    const TFlatRect v = GetVisibleRect();
    const double k = fast ? 2 : 1;
    ScrollBy(nullptr, animation, (v.Right - v.Left) * Vectors[code][0] * k / 5,
        (v.Top - v.Bottom) * Vectors[code][1] * k / 5);
}

bool TCustomContainer::AutoScroll(const TPoint& p, int animation)
{
    static constexpr int Codes[9] {7, 0, 1, 6, 8, 2, 5, 4, 3};
    const TRect client = ClientRect();
    int dx = 0;
    int dy = 0;
    int overshoot = 0;
    if (p.X < client.Left) {
        dx = -1;
        overshoot = client.Left - p.X;
    } else if (p.X > client.Right) {
        dx = 1;
        overshoot = p.X - client.Right;
    }
    if (p.Y < client.Top) {
        dy = -1;
        overshoot = std::max(overshoot, client.Top - p.Y);
    } else if (p.Y > client.Bottom) {
        dy = 1;
        overshoot = std::max(overshoot, p.Y - client.Bottom);
    }
    // dx and dy select a cell of a 3 by 3 table whose rows run from above to below the window.
    // Left of and below it gives index 0 + 6, which holds 5, down and left; the middle cell holds
    // 8, no scrolling.
    const int code = Codes[(dx + 1) + 3 * (dy + 1)];
    if (code == 8) {
        return false;
    }
    // Further out than 24 pixels on either axis, the scrolling doubles its pace.
    ScrollInDirection(code, overshoot > 24, animation);
    return true;
}

// Positions and pages are shares of ScrollRange, taken over the full extent joined with the
// visible area. For a range of 10000, a view 250 units wide that starts 500 units into 1000 gets
// page 2500 and position 5000. The flag m_settingScrollBars stops the method from entering itself
// while it sets the bars.
void TCustomContainer::UpdateScrollBars()
{
    if (m_scrollBars == CmplxEdt::ssNone || m_settingScrollBars) {
        return;
    }
    // A page of -1 marks an axis with nothing to scroll.
    int page[2] {-1, -1};
    int pos[2] {0, 0};
    TFlatRect f;
    GetFullExtent(f);
    if (!IsDoubleRectEmpty(f)) {
        try {
            const TFlatRect v = GetVisibleRect();
            // The view may lie partly or wholly outside the drawing; the union keeps its position
            // within the range.
            f = UnionDoubleRects(f, v);
            const double fw = f.Right - f.Left;
            const double vw = v.Right - v.Left;
            const double fh = f.Top - f.Bottom;
            const double vh = v.Top - v.Bottom;
            if (fw > vw) {
                pos[0] = int(std::lround((v.Left - f.Left) / fw * ScrollRange));
                page[0] = int(std::lround(vw / fw * ScrollRange));
            }
            if (fh > vh) {
                pos[1] = int(std::lround((f.Top - v.Top) / fh * ScrollRange));
                page[1] = int(std::lround(vh / fh * ScrollRange));
            }
        } catch (...) {
            page[0] = page[1] = -1;
        }
    }
    m_settingScrollBars = true;
    const auto done = qScopeGuard([this] { m_settingScrollBars = false; });
    for (int i = 0; i < 2; ++i) {
        // Nothing to scroll shows as a full page.
        if (page[i] < 0) {
            page[i] = ScrollRange;
        }
        // When zoomed in deeply, the visible share can round to 0.
        if (page[i] == 0) {
            page[i] = 1;
        }
        const bool shown = i == 0 ? (m_scrollBars == CmplxEdt::ssHorizontal || m_scrollBars == CmplxEdt::ssBoth)
                                  : (m_scrollBars == CmplxEdt::ssVertical || m_scrollBars == CmplxEdt::ssBoth);
        if (!shown) {
            continue;
        }
        QScrollBar* bar = i == 0 ? horizontalScrollBar() : verticalScrollBar();
        if (isEnabled()) {
            if (page[i] < 1 || page[i] >= ScrollRange) {
                page[i] = ScrollRange;
                pos[i] = 0;
            }
            // ScrollMessage counts its steps from these copies, not from the bar's own value.
            m_scrollPage[i] = page[i];
            m_scrollPos[i] = pos[i];
            bar->setEnabled(page[i] < ScrollRange);
            // The range ends one page before ScrollRange, so at the last position the page ends
            // exactly at ScrollRange.
            bar->setRange(0, ScrollRange - page[i]);
            bar->setPageStep(page[i]);
            bar->setValue(pos[i]);
        } else {
            m_scrollPage[i] = 0;
            m_scrollPos[i] = 0;
            bar->setRange(0, 0);
            bar->setPageStep(0);
            bar->setValue(0);
        }
    }
}

// Translates Qt's slider actions into the codes of ScrollMessage, the same ones for both bars.
// Code 4, the end of a drag, comes from the sliderReleased connection made in the constructor.
void TCustomContainer::scrollAction(Qt::Orientation orientation, int action)
{
    QScrollBar* bar = orientation == Qt::Horizontal ? horizontalScrollBar() : verticalScrollBar();
    switch (action) {
    case QAbstractSlider::SliderSingleStepSub:
        ScrollMessage(orientation, 0, 0);
        break;
    case QAbstractSlider::SliderSingleStepAdd:
        ScrollMessage(orientation, 1, 0);
        break;
    case QAbstractSlider::SliderPageStepSub:
        ScrollMessage(orientation, 2, 0);
        break;
    case QAbstractSlider::SliderPageStepAdd:
        ScrollMessage(orientation, 3, 0);
        break;
    case QAbstractSlider::SliderMove:
        // While the slider is dragged, sliderPosition is already the new place; value may still be
        // the old one.
        ScrollMessage(orientation, 5, bar->sliderPosition());
        break;
    case QAbstractSlider::SliderToMinimum:
        ScrollMessage(orientation, 6, 0);
        break;
    case QAbstractSlider::SliderToMaximum:
        ScrollMessage(orientation, 7, 0);
        break;
    default:
        break;
    }
}

// A line step is a fifth of the page, a page step the whole page, and codes 126 and 127 a
// fiftieth: for a page of 2500 that is 500, 2500 and 50. The position is not limited here, so a
// step past an end moves the view beyond the extent.
void TCustomContainer::ScrollMessage(Qt::Orientation orientation, int code, int position)
{
    const int i = orientation == Qt::Vertical;
    const int p = m_scrollPos[i];
    const int g = m_scrollPage[i];
    switch (code) {
    case 0:
        applyScrollPosition(orientation, p - g / 5, vaNormal);
        break;
    case 1:
        applyScrollPosition(orientation, p + g / 5, vaNormal);
        break;
    case 2:
        applyScrollPosition(orientation, p - g, vaNormal);
        break;
    case 3:
        applyScrollPosition(orientation, p + g, vaNormal);
        break;
    case 4:
        // The preview image must go first, or paints would keep showing it. After a live drag the
        // view is already seen in its new place, so that jump is not animated.
        m_screenOverride = QImage();
        applyScrollPosition(orientation, position, m_scrollTracking ? vaNone : vaNormal);
        break;
    case 5:
        // Without live tracking, a drag of the slider shows nothing until the release.
        if (m_scrollTracking) {
            previewScrollPosition(orientation, position);
        }
        break;
    case 6:
        applyScrollPosition(orientation, 0, vaNormal);
        break;
    case 7:
        applyScrollPosition(orientation, ScrollRange - g, vaNormal);
        break;
    case 126:
        applyScrollPosition(orientation, p + g / 50, vaNormal);
        break;
    case 127:
        applyScrollPosition(orientation, p - g / 50, vaNormal);
        break;
    default:
        break;
    }
}

bool TCustomContainer::scrollExtents(TFlatRect& full, TFlatRect& visible)
{
    GetFullExtent(full);
    visible = GetVisibleRect();
    if (IsDoubleRectEmpty(full) || IsDoubleRectEmpty(visible)) {
        return false;
    }
    // The bars range over everything there is to see, the view included.
    full = UnionDoubleRects(full, visible);
    return true;
}

// The reverse of UpdateScrollBars: a share of the full extent becomes the new left or top side,
// and the visible size is kept. In an extent from 0 to 1000, position 2500 of 10000 puts Left at
// 250. Vertical positions count down from the top, so they are subtracted.
void TCustomContainer::applyScrollPosition(Qt::Orientation orientation, int position, int animation)
{
    TFlatRect f;
    TFlatRect v;
    if (!scrollExtents(f, v)) {
        return;
    }
    TFlatRect moved = v;
    if (orientation == Qt::Horizontal) {
        moved.Left = f.Left + (f.Right - f.Left) * position / ScrollRange;
        moved.Right = moved.Left + (v.Right - v.Left);
    } else {
        moved.Top = f.Top - (f.Top - f.Bottom) * position / ScrollRange;
        moved.Bottom = moved.Top - (v.Top - v.Bottom);
    }
    ShowRect(moved, animation);
}

// Slides the finished picture while the slider is dragged; origin and scale stay as they are until
// the release. For 800 pixels showing 250 units from 500 on, position 6000 of 10000 in an extent
// from 0 to 1000 gives (600 - 500) / 250 * 800 = 320 pixels.
void TCustomContainer::previewScrollPosition(Qt::Orientation orientation, int position)
{
    TFlatRect f;
    TFlatRect v;
    if (!scrollExtents(f, v)) {
        return;
    }
    const TRect client = ClientRect();
    TPoint offset {0, 0};
    if (orientation == Qt::Horizontal) {
        offset.X = int(std::lround(client.Right
            * ((f.Left - v.Left) + double(position) / ScrollRange * (f.Right - f.Left)) / (v.Right - v.Left)));
    } else {
        offset.Y = int(std::lround(client.Bottom
            * ((v.Top - f.Top) + double(position) / ScrollRange * (f.Top - f.Bottom)) / (v.Top - v.Bottom)));
    }
    m_screenOverride = QImage(m_content.size(), QImage::Format_RGB32);
    QPainter painter(&m_screenOverride);
    DrawContentShifted(m_content, offset, &painter);
    // The painter must be closed before the repaint below reads the image.
    painter.end();
    viewport()->repaint();
}

// Shows how the view would look moved by offset pixels right and down, without changing it.
// Background and grid are drawn for the moved origin and the bitmap is laid over them shifted the
// other way, so the uncovered edges show grid instead of old pixels. Without a canvas the result
// goes straight to the window.
void TCustomContainer::DrawContentShifted(const QImage& bitmap, const TPoint& offset, QPainter* canvas)
{
    QImage& overlay = GetOverlayBitmap();
    const TFlatPoint origin {m_origin.X + offset.X / m_viewScale, m_origin.Y - offset.Y / m_viewScale};
    ReleaseSurfaces(cstMemory);
    {
        QPainter painter(&overlay);
        TPaintFlatTransformator transformator(
            TRect {0, 0, overlay.width(), overlay.height()}, origin, m_viewScale, m_sizeFactor, GetSourceUnit());
        FillBackground(painter, transformator);
        if (m_grid.Show) {
            TFlatRect extent;
            GetGridExtent(extent);
            PaintGridAt(painter, m_grid, origin, m_viewScale, overlay.size(), EmptyIntRect, extent, true);
            PaintGridAt(painter, m_grid, origin, m_viewScale, overlay.size(), EmptyIntRect, extent, false);
        }
        painter.drawImage(-offset.X, -offset.Y, bitmap);
    }
    if (canvas) {
        canvas->drawImage(0, 0, overlay);
    } else {
        m_screenOverride = overlay.copy();
        viewport()->repaint();
    }
}

namespace {

// Takes the input of a drag loop without dispatching it: the loop reads what
// it needs and everything else of the application waits.
class TDragInputFilter : public QObject
{
public:
    TDragInputFilter(Qt::MouseButton button, std::function<void(const QPoint&)> moved)
        : m_button(button)
        , m_moved(std::move(moved))
    {
    }

    QEventLoop Loop;
    bool Aborted = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // True swallows the event. Anything not listed, such as paints and timers, passes, so the
        // repaints of the drag still work.
        switch (event->type()) {
        case QEvent::MouseMove:
            m_moved(static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
            return true;
        case QEvent::MouseButtonRelease:
            // Only the button that started the drag ends it; releases of other buttons are
            // swallowed.
            if (static_cast<QMouseEvent*>(event)->button() == m_button) {
                Loop.quit();
            }
            return true;
        case QEvent::KeyPress:
            if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
                // Escape leaves the loop in the same way, and the caller reads the flag to leave
                // the view where it was.
                Aborted = true;
                Loop.quit();
            }
            return true;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyRelease:
        case QEvent::Wheel:
            return true;
        default:
            return false;
        }
    }

private:
    Qt::MouseButton m_button;
    std::function<void(const QPoint&)> m_moved;
};

} // namespace

void TCustomContainer::PanDrag(bool force, Qt::MouseButton button, const QPoint& start)
{
    // If the left button is already up, no release would come to end the loop.
    if (!force && button == Qt::LeftButton && !(QApplication::mouseButtons() & Qt::LeftButton)) {
        return;
    }
    const QPoint startGlobal = viewport()->mapToGlobal(start);
    TPoint offset {0, 0};
    if (m_masterContainer) {
        ReleaseSurfaces(cstContent);
        QPainter painter(&m_content);
        drawMasterFrame(painter);
    }
    TDragInputFilter filter(button, [&](const QPoint& global) {
        // The difference is start minus present: dragging 50 pixels to the right gives -50, so the
        // view moves left and the picture follows the hand.
        const QPoint d = startGlobal - global;
        offset = TPoint {d.x(), d.y()};
        DrawContentShifted(m_content, offset, nullptr);
    });
    viewport()->setCursor(Qt::ClosedHandCursor);
    // The grab keeps the moves coming when the pointer leaves the window. The refresher pauses
    // below, so the bitmap being slid is not redrawn meanwhile.
    viewport()->grabMouse();
    qApp->installEventFilter(&filter);
    TRefresher::Instance().SuspendTicks();
    {
        // The guard undoes the grab, the filter and the pause on every way out, exceptions
        // included. The filter has to be removed before it goes out of scope.
        const auto restore = qScopeGuard([this, &filter] {
            TRefresher::Instance().ResumeTicks();
            qApp->removeEventFilter(&filter);
            viewport()->releaseMouse();
            viewport()->unsetCursor();
            m_screenOverride = QImage();
            viewport()->repaint();
        });
        filter.Loop.exec();
    }
    if (filter.Aborted) {
        return;
    }
    // The bitmap takes its new place at once and the full redraw follows. The history entry is
    // stored before the origin changes, as PushViewHistory expects.
    shiftContent(-offset.X, -offset.Y);
    PushViewHistory();
    m_origin = TFlatPoint {m_origin.X + offset.X / m_viewScale, m_origin.Y - offset.Y / m_viewScale};
    DoViewChanged();
    InvalidateContent(true, true);
}

// Drags the master's frame inside this overview while the master's picture slides along. The
// master's real view is set once, after the release.
void TCustomContainer::DragMasterFrame(bool force, const QPoint& start)
{
    if (!m_masterContainer || (!force && !(QApplication::mouseButtons() & Qt::LeftButton))) {
        return;
    }
    TCustomContainer* master = m_masterContainer;
    const TFlatRect visible = master->GetVisibleRect();
    if (IsDoubleRectEmpty(visible)) {
        return;
    }
    TRect frame;
    m_outputTransformator->FlatRectToDevice(visible, frame);
    // Both sides are divisors below, and a deeply zoomed master can shrink the frame to nothing.
    const int frameWidth = std::max(1, frame.Right - frame.Left);
    const int frameHeight = std::max(1, frame.Bottom - frame.Top);
    const QPoint startGlobal = viewport()->mapToGlobal(start);
    const QSize masterClient = master->viewport()->size();
    TPoint offset {0, 0};
    // XOR keeps the frame visible over any content; the overlay is composed
    // afresh for every position, so nothing needs erasing.
    const auto drawFrame = [this, &frame, &offset](TColor color) {
        QImage& overlay = GetOverlayBitmap();
        ReleaseSurfaces(cstMemory);
        {
            QPainter painter(&overlay);
            painter.drawImage(0, 0, m_content);
            painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
            painter.setPen(QPen(containerQColor(color), 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(qRectOf(frame).translated(-offset.X, -offset.Y));
        }
        m_screenOverride = overlay.copy();
        viewport()->repaint();
    };
    drawFrame(DragFrameFirstColor);
    TDragInputFilter filter(Qt::LeftButton, [&](const QPoint& global) {
        const QPoint d = startGlobal - global;
        offset = TPoint {d.x(), d.y()};
        // A pixel in the overview stands for many in the master: with a master 800 wide and a
        // frame 40 wide, dragging 3 pixels right moves the master's view by 800 * 3 / 40 = 60
        // pixels. The signs differ because offset points against the drag.
        master->DrawContentShifted(master->m_content,
            TPoint {-int(std::floor(double(masterClient.width()) * offset.X / frameWidth)),
                -int(std::floor(double(masterClient.height()) * offset.Y / frameHeight))},
            nullptr);
        drawFrame(DragFrameColor);
    });
    viewport()->setCursor(Qt::SizeAllCursor);
    viewport()->grabMouse();
    qApp->installEventFilter(&filter);
    TRefresher::Instance().SuspendTicks();
    {
        const auto restore = qScopeGuard([this, master, &filter] {
            TRefresher::Instance().ResumeTicks();
            qApp->removeEventFilter(&filter);
            viewport()->releaseMouse();
            viewport()->unsetCursor();
            m_screenOverride = QImage();
            master->m_screenOverride = QImage();
            viewport()->repaint();
        });
        filter.Loop.exec();
    }
    if (filter.Aborted) {
        // The override is already dropped, so this repaint brings back the master's unmoved
        // picture.
        master->Repaint();
        return;
    }
    // The frame's top-left corner after the drag, turned into map units by this view, is the
    // master's new origin.
    const TFlatPoint topLeft
        = m_outputTransformator->DevicePointToFlat(TPoint {frame.Left - offset.X, frame.Top - offset.Y});
    master->SetView(topLeft, vaNone, master->ViewScale());
    viewport()->repaint();
    master->InvalidateContent(true, true);
}

// ---------------------------------------------------------------------------
// IContainer

void TCustomContainer::FlashLayerPoints(const TModelPoint* points, int high, TCompositionLayer* layer, bool unique,
    const TFlashDrawProc& drawProc, void* data, std::uint8_t kind)
{
    // Binds data to the callback for the overload that takes a plain drawing function. drawProc is
    // captured by reference, so the result is valid only during this call.
    std::function<void(QPainter&)> draw;
    if (drawProc) {
        draw = [&drawProc, data](QPainter& canvas) { drawProc(canvas, data); };
    }
    FlashLayerPoints(points, high, layer, unique, draw, kind);
}

// Returns the previous callback, so a caller can put it back afterwards.
IContainer::TTrackingNotify TCustomContainer::ExchangeTrackingNotify(TTrackingNotify notify)
{
    return std::exchange(m_trackingNotify, std::move(notify));
}

TModelPointDynArray TCustomContainer::InputLayerOutline(bool polygon, TCompositionLayer* layer)
{
    const std::unique_ptr<TShapeMultipart> shape = polygon ? InputPolygon(5, layer) : InputPolyline(3, layer);
    // An input may yield no shape; the result is then an empty array.
    return shape ? shape->GetAllPoints() : TModelPointDynArray();
}

void TCustomContainer::MoveCursorTo(const TPoint& device)
{
    QCursor::setPos(viewport()->mapToGlobal(QPoint(device.X, device.Y)));
}

// Each entry is used once. While m_restoring is set, PushViewHistory stores nothing; otherwise the
// view being left would become the newest entry and the next step back would return to it.
void TCustomContainer::ViewBack()
{
    if (m_history.empty()) {
        return;
    }
    const TContainerView entry = m_history.back();
    m_history.pop_back();
    m_restoring = true;
    const auto restored = qScopeGuard([this] { m_restoring = false; });
    try {
        SetView(entry.Origin, vaNormal, entry.Scale);
    } catch (...) {
        // The view stays where it is.
    }
}

// ---------------------------------------------------------------------------
// Modes and input routing

QList<TContainerModeHandler*> TCustomContainer::eventHandlers(bool keys) const
{
    // The current mode comes first, then the others that listen to this kind of input. The list is
    // a separate copy, so a handler may switch the current mode while the caller walks it.
    QList<TContainerModeHandler*> handlers;
    TContainerModeHandler* current = CurrentModeHandler();
    if (current) {
        handlers.append(current);
    }
    for (int i = 0; i < GetModeHandlerCount(); ++i) {
        TContainerModeHandler* handler = GetModeHandler(i);
        if (handler != current && (keys ? handler->ListensToKeys() : handler->ListensToMouse())) {
            handlers.append(handler);
        }
    }
    return handlers;
}

void TCustomContainer::DoModeChange()
{
    UpdateCursor();
    TContainerModeHost::DoModeChange();
    if (OnModeChange) {
        OnModeChange(this);
    }
}

void TCustomContainer::UpdateCursor()
{
    if (m_destroying) {
        return;
    }
    const QPoint global = QCursor::pos();
    QWidget* under = QApplication::widgetAt(global);
    // Leaves the cursor alone while the pointer is over another widget, unless the view holds the
    // mouse grab.
    if (QWidget::mouseGrabber() != viewport() && under && under != viewport() && !isAncestorOf(under)
        && under != this) {
        return;
    }
    // The modifiers of the last event are joined in, so keys known only from that event count as
    // well.
    const TShiftState shift = GetShiftStateNow() | ShiftStateOf(m_lastModifiers, Qt::NoButton);
    int number = m_forcedCursor;
    // Zero means no cursor is forced, and the current mode chooses by the pointer's position.
    if (number != 0) {
        if (number == 119 && (shift & (ssCtrl | ssShift))) {
            number = 124;
        }
    } else {
        number = GetCursorAt(shift, m_lastMousePos.x(), m_lastMousePos.y());
    }
    SetViewCursor(number);
}

void TCustomContainer::SetForcedCursor(int number)
{
    if (number != m_forcedCursor) {
        m_forcedCursor = number;
        UpdateCursor();
    }
}

void TCustomContainer::SetViewCursor(int number)
{
    m_viewCursor = number;
    viewport()->setCursor(ScreenCursor(number));
}

void TCustomContainer::CrossCursorLines(const QPoint& at, QLine& first, QLine& second) const
{
    const double a = m_crossCursorAngle * M_PI / 180;
    // Longer than the window's diagonal, so at any angle the ends lie outside the window. At angle
    // 0 the first line is vertical and the second horizontal; they stay at right angles.
    const double length = 2.0 * (viewport()->width() + viewport()->height());
    const int c = int(std::lround(std::sin(a) * length));
    const int e = int(std::lround(std::cos(a) * length));
    first = QLine(at.x() + c, at.y() + e, at.x() - c, at.y() - e);
    second = QLine(at.x() + e, at.y() - c, at.x() - e, at.y() + c);
}

void TCustomContainer::drawCrossLines(QPainter& window)
{
    // The point (-1, -1) means the cross has no place yet or has been hidden.
    if (!isEnabled() || !m_crossCursorVisible || m_crossPos == QPoint(-1, -1)) {
        return;
    }
    QLine first;
    QLine second;
    CrossCursorLines(m_crossPos, first, second);
    // Inverted, so the hair shows on any content.
    window.save();
    window.setCompositionMode(QPainter::RasterOp_NotDestination);
    window.setPen(QPen(Qt::black, 1));
    window.drawLine(first);
    window.drawLine(second);
    window.restore();
}

// Only asks for a paint; the lines themselves are drawn at the end of paintEvent.
void TCustomContainer::DrawCrossCursor()
{
    if (!isEnabled() || !m_crossCursorVisible || m_crossPos == QPoint(-1, -1)) {
        return;
    }
    viewport()->update();
}

void TCustomContainer::HideCrossCursor()
{
    if (m_crossPos != QPoint(-1, -1)) {
        m_crossPos = QPoint(-1, -1);
        viewport()->update();
    }
}

bool TCustomContainer::event(QEvent* event)
{
    // A handler that returns true ends the event's way here. During destruction the handlers get
    // no events.
    if (TContainerModeHandler* handler = CurrentModeHandler(); handler && !m_destroying) {
        if (handler->handleEvent(event)) {
            return true;
        }
    }
    return TContainerModeHost::event(event);
}

bool TCustomContainer::viewportEvent(QEvent* event)
{
    // Mouse and paint events come to the viewport; the current mode sees them
    // first. The content covers the window: no background is erased.
    if (TContainerModeHandler* handler = CurrentModeHandler(); handler && !m_destroying) {
        if (handler->handleEvent(event)) {
            return true;
        }
    }
    return TContainerModeHost::viewportEvent(event);
}

void TCustomContainer::mousePressEvent(QMouseEvent* event)
{
    m_mouseReleased = false;
    if (event->button() == Qt::LeftButton) {
        m_leftDown = true;
    }
    const QPoint p = event->position().toPoint();
    m_lastMousePos = p;
    m_lastModifiers = event->modifiers();
    TContainerModeHost::mousePressEvent(event);
    m_mouseDownPoint = p;
    setFocus(Qt::MouseFocusReason);
    event->accept();
    // During an input the left button belongs to it and the modes see no presses. The right and
    // the middle button go on to the menu and the panning below.
    if (m_tracking) {
        if (event->button() == Qt::LeftButton) {
            trackPress(p, event->modifiers(), false);
            return;
        }
    } else {
        bool handled = false;
        const TShiftState shift = ShiftStateOf(event->modifiers(), event->buttons());
        try {
            for (TContainerModeHandler* handler : eventHandlers(false)) {
                handler->MouseDown(event->button(), shift, p.x(), p.y(), handled);
            }
        } catch (const EAbort&) {
            // An input the user did not give ends the press silently; no
            // exception may cross the event dispatch.
            return;
        }
        // A press taken by a mode opens no menu and starts no panning.
        if (handled) {
            return;
        }
    }
    if (event->button() == Qt::RightButton) {
        m_popupPoint = p;
        DoPopupMenu();
    } else if (event->button() == Qt::MiddleButton) {
        PanDrag(false, Qt::MiddleButton, p);
    }
}

void TCustomContainer::mouseDoubleClickEvent(QMouseEvent* event)
{
    // During an input a double click is passed on as such, with true as the last argument.
    if (m_tracking && event->button() == Qt::LeftButton) {
        m_mouseReleased = false;
        m_lastMousePos = event->position().toPoint();
        m_lastModifiers = event->modifiers();
        trackPress(m_lastMousePos, event->modifiers(), true);
        return;
    }
    // A double click is a second press to the modes.
    mousePressEvent(event);
}

void TCustomContainer::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    m_lastMousePos = p;
    m_lastModifiers = event->modifiers();
    if (event->button() == Qt::LeftButton) {
        m_leftDown = false;
    }
    // The release goes to the running input and then to the modes as well, unlike the press, which
    // the input keeps to itself.
    if (m_tracking && event->button() == Qt::LeftButton) {
        trackRelease(p, event->modifiers());
    }
    bool handled = false;
    const TShiftState shift = ShiftStateOf(event->modifiers(), event->buttons());
    for (TContainerModeHandler* handler : eventHandlers(false)) {
        handler->MouseUp(event->button(), shift, p.x(), p.y(), handled);
    }
    if (!handled && event->button() != Qt::RightButton) {
        TContainerModeHost::mouseReleaseEvent(event);
    }
    // The view takes every release of its presses.
    event->accept();
}

void TCustomContainer::keyPressEvent(QKeyEvent* event)
{
    int key = event->key();
    const TShiftState shift = ShiftStateOf(event->modifiers(), QApplication::mouseButtons());
    for (TContainerModeHandler* handler : eventHandlers(true)) {
        handler->KeyDown(key, shift);
    }
    // Keys without text, such as the arrows, reach the modes only as KeyDown. Of a longer text
    // only the first character is passed.
    if (!event->text().isEmpty()) {
        QChar c = event->text().at(0);
        for (TContainerModeHandler* handler : eventHandlers(true)) {
            handler->KeyPress(c);
        }
    }
    TContainerModeHost::keyPressEvent(event);
    // The handlers have had the key before Escape ends their mode.
    if (key == Qt::Key_Escape) {
        ReturnToDefaultMode(false);
    }
}

void TCustomContainer::keyReleaseEvent(QKeyEvent* event)
{
    int key = event->key();
    const TShiftState shift = ShiftStateOf(event->modifiers(), QApplication::mouseButtons());
    for (TContainerModeHandler* handler : eventHandlers(true)) {
        handler->KeyUp(key, shift);
    }
    TContainerModeHost::keyReleaseEvent(event);
}

void TCustomContainer::enterEvent(QEnterEvent* event)
{
    TContainerModeHost::enterEvent(event);
    for (TContainerModeHandler* handler : eventHandlers(false)) {
        handler->MouseEnter();
    }
}

void TCustomContainer::leaveEvent(QEvent* event)
{
    TContainerModeHost::leaveEvent(event);
    for (TContainerModeHandler* handler : eventHandlers(false)) {
        handler->MouseLeave();
    }
}

void TCustomContainer::focusOutEvent(QFocusEvent* event)
{
    // Without the focus the cross is hidden; the next mouse move shows it again.
    HideCrossCursor();
    TContainerModeHost::focusOutEvent(event);
}

void TCustomContainer::DoPopupMenu()
{
    // One view prepares a pop-up at a time in the whole process.
    static bool preparing = false;
    if (preparing) {
        return;
    }
    // The flag stays set while the menu is open or the right button pans, so a press that arrives
    // in their event loops opens no second menu.
    preparing = true;
    const auto done = qScopeGuard([] { preparing = false; });
    QMenu* menu = m_popupMenu;
    bool handled = false;
    if (OnPopupMenu) {
        OnPopupMenu(this, menu, handled);
        if (handled) {
            return;
        }
    }
    if (!menu) {
        // Without a menu the right button pans.
        PanDrag(false, Qt::RightButton, m_popupPoint);
        return;
    }
    m_popupShown = true;
    // This guard also runs when the handler takes the pop-up over, so PopupClosed follows each
    // ContextPopup. Guards run in reverse order, so after a shown menu DoAfterPopupMenu comes
    // first.
    const auto shown = qScopeGuard([this] {
        if (TContainerModeHandler* handler = CurrentModeHandler()) {
            handler->PopupClosed();
        }
        m_popupShown = false;
    });
    if (TContainerModeHandler* handler = CurrentModeHandler()) {
        handler->ContextPopup(m_popupPoint.x(), m_popupPoint.y(), menu, handled);
        if (handled) {
            return;
        }
    }
    DoBeforePopupMenu();
    const auto after = qScopeGuard([this] { DoAfterPopupMenu(); });
    menu->exec(viewport()->mapToGlobal(m_popupPoint + QPoint(15, 15)));
    // Handles what the menu left in the queue before the guards run, while m_popupShown is still
    // set.
    QCoreApplication::processEvents();
}

void TCustomContainer::DoBeforePopupMenu()
{
    if (OnBeforePopupMenu) {
        OnBeforePopupMenu(this);
    }
}

void TCustomContainer::DoAfterPopupMenu()
{
    if (OnAfterPopupMenu) {
        OnAfterPopupMenu(this);
    }
}

void TCustomContainer::DoMeasureDistance(
    double length, double lastLength, double deltaX, double deltaY, double azimuth, double angle)
{
    if (OnMeasureDistance) {
        OnMeasureDistance(this, length, lastLength, deltaX, deltaY, azimuth, angle);
    }
}

void TCustomContainer::DoMeasureSquare(
    double square, double perimeter, double lastLength, double deltaX, double deltaY, double azimuth, double angle)
{
    if (OnMeasureSquare) {
        OnMeasureSquare(this, square, perimeter, lastLength, deltaX, deltaY, azimuth, angle);
    }
}

// ---------------------------------------------------------------------------
// TContainer

TContainer::TContainer(QWidget* parent)
    : TCustomContainer(parent)
{
    // The standard handlers are made up front, with the same 0 that SetMode passes when it
    // activates one by class.
    for (const TContainerMode mode : {cmZoomIn, cmZoomOut, cmPan, cmMeasureDistance, cmMeasureSquare}) {
        CreateModeHandler(StandardModeClass(mode), 0);
    }
}

// The mode is not stored but read from the class of the current handler. The class must match
// exactly, so a handler derived from a standard one counts as cmCustom.
TContainerMode TContainer::Mode() const
{
    const TContainerModeHandler* handler = CurrentModeHandler();
    if (!handler) {
        return cmNone;
    }
    for (const TContainerMode mode : {cmZoomIn, cmZoomOut, cmPan, cmMeasureDistance, cmMeasureSquare}) {
        if (handler->metaObject() == StandardModeClass(mode)->Meta) {
            return mode;
        }
    }
    return cmCustom;
}

void TContainer::SetMode(TContainerMode mode)
{
    // Asking for cmCustom while a custom handler is active keeps that handler.
    if (mode == Mode()) {
        return;
    }
    // cmCustom names no particular handler, so from a standard mode it ends the mode just as
    // cmNone does.
    if (mode == cmNone || mode == cmCustom) {
        ActivateModeHandler(nullptr, -1, -1);
    } else {
        ActivateModeHandlerClass(StandardModeClass(mode), 0, -1, -1);
    }
}
