/*
 * Binds a view to the layered composition it shows and lets the user move, stretch or rotate a
 * rectangle on it with the mouse. Current layer and undo journal are looked up through the
 * composition's active page at each call, so the view stores neither. For a drag, viewportEvent
 * records the left button, TrackTransform finds the handle and runs a mouse loop, and
 * TTransformTrack turns each position into a matrix in flat coordinates. It draws the outline into
 * m_trackFrame, which DoBeforePaint copies to the overlay while m_tracking is set. The last
 * function searches the open compositions for the layers that use a file client.
 */
#include "sx/compositions/LayeredContainers.h"

#include "sx/base/FileClients.h"
#include "sx/base/FileManager.h"
#include "sx/compositions/DragLoops.h"
#include "sx/compositions/Refreshers.h"
#include "sx/figures/EditMarks.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScopeGuard>

#include <array>
#include <cmath>
#include <numbers>

TGeoComposition::TGeoComposition(QObject* owner)
    : TLayeredComposition(owner)
{
}

// ---------------------------------------------------------------------------
// The layered view

TLayeredContainer::TLayeredContainer(QWidget* parent)
    : TCustomContainer(parent)
{
}

TLayeredContainer::~TLayeredContainer()
{
    // The composition must not reach a half-destroyed layered view while it drops it.
    if (TLayeredComposition* composition = LayeredComposition()) {
        // Another view may be the one drawing now, so the pointer is cleared only when it names
        // this view.
        if (composition->DrawingView == this) {
            composition->DrawingView = nullptr;
        }
    }
    // Done in this destructor because, once the base destructor runs, virtual calls no longer
    // reach this class.
    SetComposition(nullptr);
}

TLayeredComposition* TLayeredContainer::LayeredComposition() const
{
    // Null both when there is no composition and when it is of another kind, so callers test the
    // result before use.
    return qobject_cast<TLayeredComposition*>(Composition());
}

TCompositionLayer* TLayeredContainer::GetCurrentLayer() const
{
    TLayeredComposition* composition = LayeredComposition();
    // The current layer belongs to the page, so views of the same composition share it, and it
    // changes when another page becomes active.
    TCompositionPage* page = composition ? composition->GetActivePage() : nullptr;
    return page ? page->CurrentLayer() : nullptr;
}

void TLayeredContainer::SetCurrentLayer(TCompositionLayer* layer)
{
    TLayeredComposition* composition = LayeredComposition();
    TCompositionPage* page = composition ? composition->GetActivePage() : nullptr;
    TCompositionLayer* old = GetCurrentLayer();
    // Choosing the layer that is already current raises no events and no redraw. A null layer is
    // accepted and clears the choice.
    if (!page || layer == old) {
        return;
    }
    // The old layer is read before the page is changed, so both events get the same pair: this one
    // while the page still holds the old layer, the next once it holds the new one.
    DoCurrentLayerChanging(old, layer);
    page->SetCurrentLayer(layer);
    DoCurrentLayerChange(old, layer);
    RefreshSelectionFrame();
    Invalidate();
}

bool TLayeredContainer::IsCurrentLayerShown()
{
    TCompositionLayer* layer = GetCurrentLayer();
    return layer && TCompositionLayer::IsShownAt(layer, &OutputTransformator(), /*SkipCheckState=*/false);
}

void TLayeredContainer::DoLayersChange(int kind, TCompositionLayer* layer, int param)
{
    if (OnLayersChange) {
        OnLayersChange(this, kind, layer, param);
    }
}

TContainerLayerTransformator* TLayeredContainer::GetLayerTransformator(
    TLayeredContainer* view, TCompositionLayer* layer)
{
    // A null view gives null; there is no fallback to this view.
    return view ? view->GetLayerTransformator(layer) : nullptr;
}

void TLayeredContainer::DrawEditHandles(QPainter* canvas, bool frameMode, const TFlatRect* rect,
    const TAdjustPointDynArray* points, const QList<bool>* selection)
{
    DrawFigureEditMarks(canvas, OutputTransformator(), frameMode, points, selection, rect, /*noHandles=*/false);
}

QImage& TLayeredContainer::GetContentBitmap()
{
    // The override also feeds the drag, since the outline is drawn over a copy of whatever this
    // returns. The image it points to must stay alive while it is set.
    return ContentBitmapOverride ? *ContentBitmapOverride : TCustomContainer::GetContentBitmap();
}

TCustomUndoJournal* TLayeredContainer::GetUndoJournal()
{
    // The journal follows the current layer, so a pointer fetched before SetCurrentLayer may
    // belong to a different layer afterwards.
    TCompositionLayer* layer = GetCurrentLayer();
    return layer ? layer->GetUndoJournal() : nullptr;
}

void TLayeredContainer::DoCurrentLayerChange(TCompositionLayer* oldLayer, TCompositionLayer* newLayer)
{
    if (OnCurrentLayerChange) {
        OnCurrentLayerChange(this, oldLayer, newLayer);
    }
}

void TLayeredContainer::DoCurrentLayerChanging(TCompositionLayer* oldLayer, TCompositionLayer* newLayer)
{
    if (OnCurrentLayerChanging) {
        OnCurrentLayerChanging(this, oldLayer, newLayer);
    }
}

void TLayeredContainer::UpdateContent(QPainter& canvas, TCoordinateTransformator& flatTransformator, TDrawPhase phase,
    std::uint32_t timeOverTick, bool& finished)
{
    // The composition runs the view's hooks around each layer while this view draws it.
    TLayeredComposition* composition = OnUpdateContent ? nullptr : LayeredComposition();
    // With an OnUpdateContent handler set, the composition is left unbound and its layer hooks do
    // not run for this view.
    if (composition) {
        composition->DrawingView = this;
    }
    // Clears the binding even when drawing throws; otherwise a later drawing of the composition
    // would run the hooks of a view that is not drawing.
    const auto unbind = qScopeGuard([composition] {
        if (composition) {
            composition->DrawingView = nullptr;
        }
    });
    TCustomContainer::UpdateContent(canvas, flatTransformator, phase, timeOverTick, finished);
}

void TLayeredContainer::DoBeforePaint()
{
    // TTransformTrack::show fills m_trackFrame before it asks for the repaint. If a paint comes
    // before the first tracked position, the frame is still a null image, drawImage does nothing
    // and the overlay keeps its picture.
    if (!m_tracking) {
        TCustomContainer::DoBeforePaint();
        return;
    }
    // The drag owns the picture until the button is released.
    QPainter(&GetOverlayBitmap()).drawImage(0, 0, m_trackFrame);
}

bool TLayeredContainer::viewportEvent(QEvent* event)
{
    // The control's own record of the left button, which TrackTransform asks.
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
        // Qt delivers the second press of a double click as MouseButtonDblClick in place of a
        // press, hence the test for both. The flag is set before the base class handles the event,
        // so a press handler that calls TrackTransform already finds it set.
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            m_leftButtonDown = true;
        }
    } else if (event->type() == QEvent::MouseButtonRelease) {
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            m_leftButtonDown = false;
        }
    }
    return TCustomContainer::viewportEvent(event);
}

// ---------------------------------------------------------------------------
// Interactive transformation

namespace {

constexpr double HalfPi = std::numbers::pi / 2;

// The angle from C to P in flat coordinates; straight above or below C it is
// a quarter turn either way.
double angleFrom(const TFlatPoint& c, const TFlatPoint& p)
{
    const double dx = p.X - c.X;
    const double dy = p.Y - c.Y;
    // A point on C itself has no direction and counts as a quarter turn up.
    if (dx == 0) {
        return dy < 0 ? -HalfPi : HalfPi;
    }
    return std::atan2(dy, dx);
}

// The corner of the rectangle a rotation handle sits at.
TFlatPoint rotationCorner(const TFlatRect& r, int handle)
{
    switch (handle) {
    case 8:
        return {r.Left, r.Top};
    case 9:
        return {r.Right, r.Top};
    case 10:
        return {r.Right, r.Bottom};
    default:
        return {r.Left, r.Bottom};
    }
}

// Stretch handles run clockwise from the left top corner: 0 left top, 1 top, 2 right top, 3 right,
// 4 right bottom, 5 bottom, 6 left bottom, 7 left. A corner handle therefore answers true to two
// of these four tests and a side handle to one.
bool dragsLeft(int handle)
{
    return handle == 0 || handle == 6 || handle == 7;
}
bool dragsRight(int handle)
{
    return handle >= 2 && handle <= 4;
}
bool dragsTop(int handle)
{
    return handle >= 0 && handle <= 2;
}
bool dragsBottom(int handle)
{
    return handle >= 4 && handle <= 6;
}

using TOutline = std::array<TPoint, 4>;

bool sameOutline(const TOutline& a, const TOutline& b)
{
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].X != b[i].X || a[i].Y != b[i].Y) {
            return false;
        }
    }
    return true;
}

} // namespace

// One drag: the start, the handle, the matrix of the last position and the
// outline drawn for it.
class TLayeredContainer::TTransformTrack
{
public:
    // The view and the preview are held by reference and must outlive the track.
    TTransformTrack(TLayeredContainer& view, int x, int y, const TFlatRect& rect, int handle, bool invert,
        const TTransformPreview& preview)
        : m_view(view)
        , m_start {x, y}
        , m_rect(rect)
        , m_handle(handle)
        , m_invert(invert)
        , m_preview(preview)
        , m_last {x, y}
    {
        TContainerOutputTransformator& t = m_view.OutputTransformator();
        t.FlatRectToDevice(rect, m_devRect);
        m_startFlat = t.DevicePointToFlat(m_start);
        // The starting angle is that of the rectangle's corner, not of the pressed point, so the
        // corner turns to face the mouse from the first position on.
        if (m_handle >= 8) {
            m_centre = TFlatPoint {(rect.Left + rect.Right) / 2, (rect.Top + rect.Bottom) / 2};
            m_startAngle = angleFrom(m_centre, rotationCorner(rect, m_handle));
        }
        m_outlineRect = m_devRect;
    }

    // Maps flat coordinates to flat coordinates and always describes the whole drag from its
    // start, so rounding does not build up from one position to the next.
    TTransformMatrix Matrix;

    const TPoint& Last() const { return m_last; }
    const TRect& OutlineRect() const { return m_outlineRect; }

    // One position of the mouse: the matrix for it and its outline.
    void Track(const TPoint& p, Qt::KeyboardModifiers modifiers)
    {
        // Stored before anything can fail, because a change of modifier replays this position.
        m_last = p;
        TContainerOutputTransformator& t = m_view.OutputTransformator();
        const TFlatPoint f = t.DevicePointToFlat(p);
        m_view.DoCursorPosChange(f);
        // Ctrl flips the default: with m_invert false it turns proportional stretching on, with
        // m_invert true it turns it off.
        const bool proportional = modifiers.testFlag(Qt::ControlModifier) != m_invert;
        if (m_handle < 0) {
            move(p, f);
        } else if (m_handle < 8) {
            // A skipped position leaves the previous picture on screen and the previous matrix in
            // place.
            if (!stretch(p, proportional)) {
                return;
            }
        } else {
            rotate(f);
        }
        show();
    }

private:
    void move(const TPoint& p, const TFlatPoint& f)
    {
        const int dx = p.X - m_start.X;
        const int dy = p.Y - m_start.Y;
        m_outlineRect = TRect {m_devRect.Left + dx, m_devRect.Top + dy, m_devRect.Right + dx, m_devRect.Bottom + dy};
        Matrix = TTransformMatrix {};
        Matrix.Dx = f.X - m_startFlat.X;
        Matrix.Dy = f.Y - m_startFlat.Y;
    }

    // False when this position gives no usable rectangle.
    bool stretch(const TPoint& p, bool proportional)
    {
        const int dx = p.X - m_start.X;
        const int dy = p.Y - m_start.Y;
        TRect r = m_devRect;
        if (dragsLeft(m_handle)) {
            r.Left += dx;
        }
        if (dragsRight(m_handle)) {
            r.Right += dx;
        }
        if (dragsTop(m_handle)) {
            r.Top += dy;
        }
        if (dragsBottom(m_handle)) {
            r.Bottom += dy;
        }
        if (proportional) {
            FitIntRectToAspect(r, m_handle, m_rect.Top - m_rect.Bottom, m_rect.Right - m_rect.Left);
        }
        m_outlineRect = r;
        // The old rectangle is taken back from whole device pixels rather than from m_rect, so it
        // carries the same rounding as the new corners.
        TFlatRect o;
        m_view.OutputTransformator().DeviceRectToFlat(m_devRect, o);
        // Avoids a division by zero or a factor of zero. The matrix keeps its previous value, but
        // the collapsed outline is still shown, and TrackTransform rejects a drag that ends with
        // one.
        if (r.Right == r.Left || r.Bottom == r.Top || SameValue(o.Right, o.Left) || SameValue(o.Top, o.Bottom)) {
            return true;
        }
        // The new corners through a plain mapping at the view's origin and scale.
        TPaintFlatTransformator plain(m_view.Origin(), m_view.ViewScale(), m_view.SizeFactor(), luAbstract);
        const TPoint corners[2] = {{r.Left, r.Top}, {r.Right, r.Bottom}};
        TFlatPoint n[2];
        try {
            plain.DeviceToFlat(2, corners, n);
        } catch (...) {
            // A position that cannot be mapped is skipped.
            return false;
        }
        // Dragging an edge past the opposite one makes the difference change sign, and the
        // negative factor mirrors the content.
        const double sx = (n[1].X - n[0].X) / (o.Right - o.Left);
        const double sy = (n[1].Y - n[0].Y) / (o.Bottom - o.Top);
        const bool keepsCentreX = proportional && (m_handle == 1 || m_handle == 5);
        const bool keepsCentreY = proportional && (m_handle == 3 || m_handle == 7);
        Matrix = TTransformMatrix {};
        Matrix.M11 = sx;
        Matrix.M22 = sy;
        // The shift keeps one line fixed: the opposite edge or, for a proportional drag of a side
        // handle, the centre. With Left 10 and Right 30, handle 3 dragged to 50 gives sx = 2 and
        // Dx = (1 - 2) * 10 = -10, so 10 stays and 30 becomes 50. Handle 1 with sx = 1.5 gives Dx
        // = 20 * -0.5 = -10, so the edges go to 5 and 35 around 20.
        if (keepsCentreX) {
            Matrix.Dx = (o.Left + o.Right) / 2 * (1 - sx);
        } else {
            Matrix.Dx = (1 - sx) * (dragsLeft(m_handle) || m_handle == 1 ? o.Right : o.Left);
        }
        if (keepsCentreY) {
            Matrix.Dy = (o.Top + o.Bottom) / 2 * (1 - sy);
        } else {
            Matrix.Dy = (1 - sy) * (m_handle >= 4 ? o.Top : o.Bottom);
        }
        return true;
    }

    void rotate(const TFlatPoint& f)
    {
        // The sign suits the matrix below, which turns by minus theta. With the corner at 45
        // degrees and the mouse at 90, theta is -45 and the corner moves up to 90. Dx and Dy are
        // chosen so that the centre maps to itself.
        const double theta = m_startAngle - angleFrom(m_centre, f);
        const double c = std::cos(theta);
        const double s = std::sin(theta);
        Matrix.M11 = c;
        Matrix.M12 = s;
        Matrix.Dx = m_centre.X - m_centre.X * c - m_centre.Y * s;
        Matrix.M21 = -s;
        Matrix.M22 = c;
        Matrix.Dy = m_centre.Y + m_centre.X * s - m_centre.Y * c;
    }

    TOutline outline() const
    {
        TContainerOutputTransformator& t = m_view.OutputTransformator();
        const TRect& r = m_devRect;
        TOutline corners {
            TPoint {r.Left, r.Top}, TPoint {r.Right, r.Top}, TPoint {r.Right, r.Bottom}, TPoint {r.Left, r.Bottom}};
        static constexpr std::array<TPoint, 4> Outward {TPoint {-2, -2}, TPoint {3, -2}, TPoint {3, 3}, TPoint {-2, 3}};
        // The matrix works in flat coordinates, so each device corner goes to flat, through the
        // matrix and back. The pixel offsets are added last and keep the outline clear of the
        // rectangle: 10,10 to 50,30 unmoved is outlined from 8,8 to 53,33.
        for (std::size_t i = 0; i < corners.size(); ++i) {
            try {
                corners[i] = t.FlatPointToDevice(Matrix.Map(t.DevicePointToFlat(corners[i])));
            } catch (...) {
                // A corner that cannot be carried stays where it was.
            }
            corners[i].X += Outward[i].X;
            corners[i].Y += Outward[i].Y;
        }
        return corners;
    }

    // The content afresh with the outline inverted on it, then a repaint.
    void show()
    {
        const QImage& content = m_view.GetContentBitmap();
        QImage& frame = m_view.m_trackFrame;
        if (frame.size() != content.size() || frame.format() != content.format()) {
            frame = QImage(content.size(), content.format());
        }
        const TOutline corners = outline();
        // m_outline holds zeros before the first drawing, so m_first forces that one.
        const bool changed = m_first || !sameOutline(corners, m_outline);
        {
            // The painter must be finished before the repaint below, which reads this same frame.
            QPainter own(&frame);
            own.setCompositionMode(QPainter::CompositionMode_Source);
            own.drawImage(0, 0, content);
            own.setCompositionMode(QPainter::CompositionMode_SourceOver);
            QPainter* canvas = &own;
            // The preview may put another canvas in place of this one or clear it, which is why
            // the pointer is tested afterwards.
            if (m_preview) {
                m_preview(0, canvas, Matrix);
            }
            // The own canvas is a fresh snapshot and needs the outline every
            // time; another canvas keeps what was drawn on it.
            if (canvas && (canvas == &own || changed)) {
                drawOutline(*canvas, corners);
            }
            if (m_preview) {
                m_preview(1, canvas, Matrix);
            }
        }
        m_outline = corners;
        m_first = false;
        m_view.viewport()->repaint();
    }

    static void drawOutline(QPainter& canvas, const TOutline& corners)
    {
        canvas.save();
        canvas.setRenderHint(QPainter::Antialiasing, false);
        // With a black pen this mode inverts the pixels beneath, so the line shows on any
        // background. Drawing the same outline twice cancels it, so a canvas that keeps its
        // picture gets it only when it has changed.
        canvas.setCompositionMode(QPainter::RasterOp_NotSourceXorDestination);
        canvas.setBrush(Qt::NoBrush);
        canvas.setPen(QPen(Qt::black, 1, Qt::DotLine));
        QPoint points[4];
        for (std::size_t i = 0; i < corners.size(); ++i) {
            points[i] = QPoint(corners[i].X, corners[i].Y);
        }
        canvas.drawPolygon(points, 4);
        canvas.restore();
    }

    TLayeredContainer& m_view;
    TPoint m_start;
    TFlatRect m_rect;
    int m_handle;
    bool m_invert;
    const TTransformPreview& m_preview;
    TPoint m_last;
    TRect m_devRect {};
    TRect m_outlineRect {};
    TFlatPoint m_startFlat {};
    TFlatPoint m_centre {};
    double m_startAngle = 0;
    TOutline m_outline {};
    bool m_first = true;
};

bool TLayeredContainer::TrackTransform(int x, int y, const TFlatRect& rect, bool invert, bool moveAnywhere,
    TTransformMatrix& matrix, const TTransformPreview& preview, std::uint8_t& kind)
{
    kind = tkNoTransform;
    matrix = TTransformMatrix {};
    // The button may already be up when the call comes, and a loop waiting for its release must
    // not start then.
    if (!m_leftButtonDown || IsDoubleRectEmpty(rect)) {
        return false;
    }
    TRect devRect;
    OutputTransformator().FlatRectToDevice(rect, devRect);
    const int handle = HandleAtPoint(devRect, TPoint {x, y}, PixelTolerance);
    if (handle < 0 && !moveAnywhere) {
        return false;
    }
    // A negative handle, accepted only with moveAnywhere, means a move and falls under the first
    // kind; 8 and above rotate.
    kind = handle < 8 ? tkMoveOrStretch : tkRotate;
    TTransformTrack track(*this, x, y, rect, handle, invert, preview);
    // A modifier pressed or let go changes the stretch at the same place.
    TMouseDragLoop loop(
        viewport(),
        [&track](const QPoint& p, Qt::KeyboardModifiers modifiers) {
            track.Track({p.x(), p.y()}, modifiers);
        },
        [&track](Qt::KeyboardModifiers modifiers) { track.Track(track.Last(), modifiers); });
    const QCursor cursor = viewport()->cursor();
    if (kind == tkMoveOrStretch) {
        DoStatusMessage(QStringLiteral("Используйте клавишу $i1Ctrl$iw для пропорционального растяжения"));
    } else {
        ClearStatusMessage();
    }
    m_tracking = true;
    viewport()->grabMouse(cursor);
    TRefresher::Instance().SuspendTicks();
    {
        // Runs on an exception too, and before the redraws below: with m_tracking still set,
        // DoBeforePaint would skip the normal painting. Clearing the button flag means another
        // drag needs a new press.
        const auto restore = qScopeGuard([this, &cursor] {
            TRefresher::Instance().ResumeTicks();
            viewport()->releaseMouse();
            viewport()->setCursor(cursor);
            m_tracking = false;
            m_leftButtonDown = false;
            m_trackFrame = QImage();
            ClearStatusMessage();
        });
        loop.Run();
    }
    if (loop.Aborted()) {
        kind = tkNoTransform;
        InvalidateContent(true, true);
        Abort();
    }
    const TRect& outline = track.OutlineRect();
    // Compares the end points only: a drag from 100,80 to 140,80 and back to 100,80 counts as no
    // move.
    const bool moved = track.Last().X != x || track.Last().Y != y;
    // A rotation leaves the outline rectangle as it was at the start, so only a move or stretch is
    // tested for a collapsed one.
    const bool result = moved && (kind == tkRotate || (outline.Right != outline.Left && outline.Bottom != outline.Top));
    if (moved) {
        // A failure to redraw the content must not lose the finished transformation, so a plain
        // repaint is requested instead.
        try {
            InvalidateContent(true, true);
        } catch (...) {
            Invalidate();
        }
    }
    if (!result) {
        kind = tkNoTransform;
        matrix = TTransformMatrix {};
        viewport()->repaint();
        return false;
    }
    matrix = track.Matrix;
    return true;
}

// ---------------------------------------------------------------------------
// Shared files

QList<TCompositionLayer*> GetFileClientLayers(const TFileClient* client)
{
    QList<TCompositionLayer*> layers;
    if (!client) {
        return layers;
    }
    for (TComposition* composition : CompositionList()) {
        auto* layered = qobject_cast<TLayeredComposition*>(composition);
        if (!layered) {
            continue;
        }
        // Pages that are not active are searched too.
        for (int i = 0; i < layered->PageCount(); ++i) {
            layered->Pages(i)->EnumLayers([&layers, client](TCompositionLayer* layer) {
                // The layer is asked for its client of the same file type and matched by identity,
                // so another client object for the same file does not count. The list borrows the
                // layer pointers and does not keep the layers alive.
                if (layer->GetFileClientOfType(client->FileType) == client) {
                    layers.append(layer);
                }
            });
        }
    }
    return layers;
}
