/*
 * Selects, moves, reshapes, transforms and deletes the figures of the current vector layer in a
 * view. The work shares SelectedFigures, SelectedPoints, EditPhase and SelectionFrame, and the
 * frame is recomputed whenever the selection or the phase changes. Moves by mouse show a trial
 * picture through m_dragFrame while RunDragLoop runs, and the lasting change is made after the
 * button is released, inside an undo block. AfterEdit or FigureChanged then runs the layer's
 * checks and marks it modified, and linked datasets are brought up to date last. Methods that take
 * their layer from GetVectorLayer have none to work on until SetVectorLayerClass has been given a
 * class.
 */
#include "sx/compositions/ContVecs.h"

#include "sx/base/FileManager.h"
#include "sx/base/PrgrAbrt.h"
#include "sx/base/PrpStrms.h"
#include "sx/compositions/ContVecModes.h"
#include "sx/compositions/DragLoops.h"
#include "sx/controls/GrpUtils.h"
#include "sx/controls/VelkaRes.h"
#include "sx/controls/VelkaResRegs.h"
#include "sx/figures/ShapeMultiparts.h"
#include "sx/figures/Shapes.h"
#include "sx/geometry/Affines.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QScopeGuard>
#include <QThread>

#include <cmath>
#include <exception>
#include <memory>
#include <vector>

// ---------------------------------------------------------------------------
// Composition

TVectorComposition::TVectorComposition(QObject* owner)
    : TGeoComposition(owner)
{
}

// The base part goes first, and LoadContent reads in the same order. The names and the last
// arguments, false for SnapToGrid and true for SnapToGridOnlyNear, are repeated there, so the two
// methods have to be changed together.
void TVectorComposition::SaveContent(TPropertyStream& Stream)
{
    TLayeredComposition::SaveContent(Stream);
    Stream.WriteBoolean(QStringLiteral("SnapToGrid"), SnapToGrid, false);
    Stream.WriteBoolean(QStringLiteral("SnapToGridOnlyNear"), SnapToGridOnlyNear, true);
}

void TVectorComposition::LoadContent(TPropertyStream& Stream)
{
    TLayeredComposition::LoadContent(Stream);
    SnapToGrid = Stream.ReadBoolean(QStringLiteral("SnapToGrid"), false);
    SnapToGridOnlyNear = Stream.ReadBoolean(QStringLiteral("SnapToGridOnlyNear"), true);
}

// ---------------------------------------------------------------------------
// Drawing tool

void TVectorLayerTool::EndFigureDrawing(TVectorContainer*, TFigure*)
{
}
void TVectorLayerTool::DoubleClick(TVectorContainer*, TFigure*, const TModelPoint&)
{
}
// With zero verbs a caller that counts first has no index to pass on, so the empty GetFigureVerb
// and the idle ExecuteFigureVerb do no harm. A tool that raises the count must override the other
// two as well.
int TVectorLayerTool::GetFigureVerbCount(TFigure*)
{
    return 0;
}
TMenuVerb TVectorLayerTool::GetFigureVerb(TFigure*, int)
{
    return {};
}
void TVectorLayerTool::ExecuteFigureVerb(TVectorContainer*, TFigure*, const TModelPoint&, int)
{
}
// A tool that overrides nothing shows one unnamed group without a picture (-1) holding a single
// item, the one GetItem names. The count given here and the items GetItem can answer for have to
// agree, so override them together.
void TVectorLayerTool::GetGroup(int, QString& name, int& itemCount, int& imageIndex)
{
    name.clear();
    itemCount = 1;
    imageIndex = -1;
}
void TVectorLayerTool::GetItem(int, int, QString& name, int& imageIndex)
{
    name = QStringLiteral("Рисование");
    imageIndex = -1;
}
int TVectorLayerTool::GetCursor(const TModelPoint&, int, int)
{
    return 0;
}
// PrepareFigure and DrawFigure both answer null by default, so a caller has to accept a tool that
// yields no figure.
TFigure* TVectorLayerTool::PrepareFigure(TVectorContainer*, int, int)
{
    return nullptr;
}
void TVectorLayerTool::MoveFigure(TVectorContainer*, TFigure*, const TModelPoint&)
{
}
TFigure* TVectorLayerTool::DrawFigure(TVectorContainer*, int, TFigure*, int)
{
    return nullptr;
}
void TVectorLayerTool::DrawMenuItem(QPainter&, const QRect&, int, int)
{
}

// ---------------------------------------------------------------------------
// Vector layer

namespace {

// The base vector layer is abstract: only the application's classes make layers.
class TVectorLayerClassRef : public TCompositionLayerClass
{
public:
    QString ClassName() const override { return TVectorLayer::StaticClassName(); }
    QUuid GetClassID() const override { return TVectorLayer::StaticClassID(); }
    const TCompositionLayerClass* Parent() const override { return &TCompositionLayer::StaticClass(); }
    // There is no return statement after the raise, so that call must not come back. The reference
    // therefore serves for names, ids and inheritance tests, not for making layers.
    TCompositionLayer* Create(TCompositionPage*, TFolderLayer*) const override
    {
        RaiseLayerClassNotRegistered(ClassName());
    }
};

// Null until SetVectorLayerClass is called. Until then AsVectorLayer answers null for whatever
// layer it gets, and the view behaves as if it had no vector layer.
const TCompositionLayerClass* g_vectorLayerClass = nullptr;
TShowExceptionHook g_showException;
TConfirmHook g_confirm;

} // namespace

QUuid TVectorLayer::StaticClassID()
{
    return QUuid(QStringLiteral("{6E0F5D2B-8C41-4B7A-9A63-2F1C0E7B5D48}"));
}

// The object is built on the first call and lives until the process ends, so callers may keep the
// reference or its address.
const TCompositionLayerClass& TVectorLayer::StaticClass()
{
    static const TVectorLayerClassRef cls;
    return cls;
}

TFigure* TVectorLayer::FindFigureAt(const TModelPoint&, double, bool)
{
    return nullptr;
}

// A null figure counts as farther away than a real one: 1.7e308 is just under the largest double
// and still finite, so a search for the smallest distance passes it over without a separate null
// test.
double TVectorLayer::FigureDistance(TFigure* figure, const TModelPoint& point)
{
    return figure ? figure->Distance(point, 0) : 1.7e308;
}

bool TVectorLayer::CanEdit(int)
{
    return Editable;
}

int TVectorLayer::GetPartCount(TFigure*)
{
    return 1;
}

bool TVectorLayer::IsPartEditable(TFigure* figure, int)
{
    return figure && !figure->GetProtected();
}

void TVectorLayer::AddFigure(TFigure*)
{
}

// Null when the layer's Gui is missing or is not a vector tool; callers such as EndFigureDrawing
// test for that before using it.
TVectorLayerTool* TVectorLayer::DrawingTool()
{
    return dynamic_cast<TVectorLayerTool*>(Gui());
}

const TCompositionLayerClass* VectorLayerClass()
{
    return g_vectorLayerClass;
}

// The pointer is kept as it is, without a copy, so the class object has to outlive the views that
// ask for vector layers.
void SetVectorLayerClass(const TCompositionLayerClass* layerClass)
{
    g_vectorLayerClass = layerClass;
}

// Two tests have to pass: the layer's registered class descends from the one set by
// SetVectorLayerClass, and the object really is a TVectorLayer in C++. A layer that meets only one
// of them is treated as not being a vector layer.
TVectorLayer* AsVectorLayer(TCompositionLayer* layer)
{
    if (!layer || !g_vectorLayerClass || !layer->ClassType().InheritsFrom(*g_vectorLayerClass)) {
        return nullptr;
    }
    return dynamic_cast<TVectorLayer*>(layer);
}

// ---------------------------------------------------------------------------
// Settings

const TContainerModeHandlerClass* ContainerModeDrawClass = nullptr;
const TContainerModeHandlerClass* ContainerModeEditClass = nullptr;
const TContainerModeHandlerClass* ContainerModeEditPointsClass = nullptr;

bool ConfirmFigureDeletion = false;
bool SnapToSegmentEnds = true;
// Switched to false through TRestore while several points are moved in one go, as in
// MoveSelectionBy, ApplyTransform and SnapLinkedFigures, and true again afterwards. Code that
// moves a group of points one by one should do the same.
bool SinglePointMoving = true;

// Kinds outside 0 to 5 get white. The table and its bound of 6 go together, so a new point kind
// needs a colour here and a larger bound.
std::uint32_t VectorMarkColor(int kind)
{
    static constexpr std::uint32_t colors[6] {0x80FF80, 0xFFFFFF, 0x8080FF, 0xFFFF80, 0xFFFFFF, 0xFFFFFF};
    return kind >= 0 && kind < 6 ? colors[kind] : 0xFFFFFF;
}

void SetVectorExceptionHook(TShowExceptionHook hook)
{
    g_showException = std::move(hook);
}

// Without a hook the error goes no further and nothing is shown.
void ShowVectorException(const std::exception& error)
{
    if (g_showException) {
        g_showException(error);
    }
}

void SetVectorConfirmHook(TConfirmHook hook)
{
    g_confirm = std::move(hook);
}

namespace {

// The hook, when set, answers in place of the message box, so code that must not open a modal
// window has to set one first.
bool confirm(const QString& question)
{
    if (g_confirm) {
        return g_confirm(question);
    }
    return QMessageBox::question(nullptr, QString(), question, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

// Red sits in the lowest byte, unlike QRgb, so the value cannot be handed to QColor directly. For
// example 0x8080FF gives red 255, green 128 and blue 128.
QColor colorOf(std::uint32_t c)
{
    return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

// A value restored at the end of the scope, also when it is left by an exception.
template<class T> class TRestore
{
public:
    explicit TRestore(T& variable)
        : m_variable(variable)
        , m_saved(variable)
    {
    }
    // The delegated constructor runs first and saves the old value; only then is the variable
    // overwritten. Saving after the assignment would restore the new value.
    TRestore(T& variable, T value)
        : TRestore(variable)
    {
        variable = value;
    }
    ~TRestore() { m_variable = m_saved; }
    TRestore(const TRestore&) = delete;
    TRestore& operator=(const TRestore&) = delete;

private:
    T& m_variable;
    T m_saved;
};

// The view's snapping switch inverted while Shift is held, restored at the end.
class TShiftSnap
{
public:
    // The switch is inverted, not turned off: with snapping on, Shift suspends it, and with
    // snapping off, Shift brings it in. Without Shift the object changes nothing, but it still
    // puts back the saved value at the end, undoing switches made in between.
    explicit TShiftSnap(TCustomContainer& view, bool shift)
        : m_view(view)
        , m_saved(view.GetSnapSwitch())
    {
        if (shift) {
            m_view.SetSnapSwitch(!m_saved);
        }
    }
    ~TShiftSnap() { m_view.SetSnapSwitch(m_saved); }
    TShiftSnap(const TShiftSnap&) = delete;
    TShiftSnap& operator=(const TShiftSnap&) = delete;

private:
    TCustomContainer& m_view;
    bool m_saved;
};

TModelPoint pointOf(const TAdjustPoint& p)
{
    return {p.X, p.Y};
}

bool isDefined(const TAdjustPoint& p)
{
    return !IsUndefinedPoint(pointOf(p));
}

TPoint devicePoint(const QPoint& p)
{
    return TPoint {p.x(), p.y()};
}

// Hit tests, area selection and snapping pass over points of this kind. DrawPointMarks also
// assigns it to its own copy of a point to keep that point out of the picture.
constexpr int HiddenPointKind = 5;
constexpr int CrossPointKind = 4;
constexpr int PanningCursor = 101;

} // namespace

bool IsFigureVisible(const TFigure* figure)
{
    return figure && figure->GetVisible();
}

bool IsFigureSelectedAndVisible(const TFigure* figure)
{
    return figure && figure->GetSelected() && figure->GetVisible();
}

// ---------------------------------------------------------------------------
// The drag loop: mouse moves until the left button is released, Escape aborts.

bool TVectorContainer::RunDragLoop(const std::function<void(const QPoint& at, Qt::KeyboardModifiers modifiers)>& move)
{
    // The mouse is grabbed so that moves outside the viewport still arrive. The guard lets it go
    // and clears the view's left button flag even when the move callback throws, as
    // CheckFigureEditable does for a protected figure; otherwise the grab would outlive the drag.
    // The result is true when the drag was aborted, and the caller then has to drop its trial
    // state itself.
    QWidget* port = viewport();
    TMouseDragLoop loop(port, move);
    port->grabMouse();
    const auto done = qScopeGuard([this, port] {
        port->releaseMouse();
        ClearLeftButtonDown();
    });
    loop.Run();
    return loop.Aborted();
}

// ---------------------------------------------------------------------------
// The view

TVectorContainer::TVectorContainer(QWidget* parent)
    : TLayeredContainer(parent)
{
    // IsPointEditing, IsDrawing and the Ctrl+Alt press compare against the mode class references,
    // and a null reference counts as no match. They are therefore set up before the view can be
    // used.
    InitializeVectorModes();
}

TVectorContainer::~TVectorContainer() = default;

TVectorLayer* TVectorContainer::GetVectorLayer() const
{
    return AsVectorLayer(GetCurrentLayer());
}

bool TVectorContainer::IsVectorLayerVisible(TCompositionLayer* layer) const
{
    return AsVectorLayer(layer) && layer->Visible();
}

bool TVectorContainer::IsVectorLayerShown(bool skipCheckState)
{
    TVectorLayer* layer = GetVectorLayer();
    return layer && TCompositionLayer::IsShownAt(layer, GetLayerTransformator(nullptr), skipCheckState);
}

namespace {

bool currentInherits(const TContainerModeHandler* handler, const TContainerModeHandlerClass* cls)
{
    // The test goes through the Qt meta object, so a handler derived from the given mode class
    // counts as that mode too. A mode class that was never set, or has no Meta, gives false.
    return handler && cls && cls->Meta && handler->metaObject()->inherits(cls->Meta);
}

} // namespace

bool TVectorContainer::IsPointEditing()
{
    return IsVectorLayerShown(false) && currentInherits(CurrentModeHandler(), ContainerModeEditPointsClass);
}

bool TVectorContainer::IsDrawing()
{
    return IsVectorLayerShown(false) && currentInherits(CurrentModeHandler(), ContainerModeDrawClass);
}

TFigure* TVectorContainer::GetSingleSelectedFigure() const
{
    return SelectedFigures.Count() == 1 ? SelectedFigures.GetFigure(0) : nullptr;
}

// SetEditPhase and RefreshSelectionFrame call each other, and the test for a real change is what
// ends the recursion. Asking for epGroup while the frame is empty sets epGroup, finds the frame
// empty, falls back to epSelect, and the next call finds nothing to change. The phase may thus
// differ from the requested one on return.
void TVectorContainer::SetEditPhase(TEditPhase phase)
{
    if (phase != EditPhase) {
        EditPhase = phase;
        RefreshSelectionFrame();
    }
}

TCoordinateTransformator* TVectorContainer::GetLayerTransformator()
{
    return GetLayerTransformator(GetVectorLayer());
}

void TVectorContainer::FlashFigurePoints(TFigure* figure, const TIntegerDynArray& indexes)
{
    // The third argument is the last index to draw, not a count: three indexes give 2, and an
    // empty array gives -1, which draws nothing.
    FlashFigurePoints(figure, QList<int>(indexes.begin(), indexes.end()), int(indexes.size()) - 1, false);
}

void TVectorContainer::FlashFigurePoints(TFigure* figure, const QList<int>& indexes, int highIndex, bool includeHidden)
{
    FlashLayerFigurePoints(GetVectorLayer(), figure, indexes, highIndex, includeHidden);
}

// ---------------------------------------------------------------------------
// Selection

void TVectorContainer::SelectionChanged()
{
    // The layer's own highlight is updated first, because its answer in redraw decides between
    // rebuilding the content and a plain repaint. In drawing mode the layer is given no selection
    // at all. The frame is refreshed before OnSelectionChanged, so a listener sees a phase and a
    // frame that match the new selection. Code that alters SelectedFigures has to call this method
    // afterwards.
    bool redraw = false;
    TVectorLayer* layer = GetVectorLayer();
    if (layer && layer->Visible()) {
        try {
            layer->SetSelection(IsDrawing() ? nullptr : &SelectedFigures, redraw);
        } catch (...) {
            // The layer's own highlight is cosmetic; the view's selection stands.
        }
    }
    if (redraw) {
        InvalidateContent();
    } else {
        Invalidate();
    }
    if (IsDrawing() && SelectedFigures.Count() == 1) {
        SetEditPhase(DefaultEditPhase);
    }
    RefreshSelectionFrame();
    if (OnSelectionChanged) {
        OnSelectionChanged(this);
    }
}

// An empty frame leaves no handles to pull, so the phase goes back to epSelect. Call this after a
// change of figures, points or bounds, since TransformSelection trusts the stored frame.
void TVectorContainer::RefreshSelectionFrame()
{
    SelectionFrame = ComputeSelectionFrame();
    if (IsDoubleRectEmpty(SelectionFrame)) {
        SetEditPhase(epSelect);
    }
}

// The frame is in flat coordinates. While the points of a single figure are edited it spans the
// selected points, otherwise it joins the bounds of the selected figures. No layer, no selection
// or nothing defined gives EmptyFlatRect, which RefreshSelectionFrame turns into the epSelect
// phase.
TFlatRect TVectorContainer::ComputeSelectionFrame()
{
    TFlatRect frame = EmptyFlatRect;
    TVectorLayer* layer = GetVectorLayer();
    if (!layer || SelectedFigures.Count() == 0) {
        return frame;
    }
    try {
        TFigure* single = GetSingleSelectedFigure();
        // Selected points alone are not enough: outside point editing, or with several figures
        // selected, the indexes are ignored and the figures' bounds are used.
        if (single && SelectedPoints.Count() > 0 && IsPointEditing()) {
            TCoordinateTransformator* t = GetLayerTransformator(nullptr);
            for (int i = 0; i < SelectedPoints.Count(); ++i) {
                TAdjustPoint p;
                layer->GetAdjustPoint(single, SelectedPoints.NodeValue(SelectedPoints.GetNode(i)), t, p);
                if (isDefined(p)) {
                    frame = ExtendDoubleRectByPoint(frame, t->ModelPointToFlat(pointOf(p)));
                }
            }
            return frame;
        }
        TCoordinateTransformator* t = GetLayerTransformator(layer);
        for (int i = 0; i < SelectedFigures.Count(); ++i) {
            const TModelRect b = SelectedFigures.GetFigure(i)->GetBounds();
            if (IsDoubleRectEmpty(b)) {
                continue;
            }
            // Four corners are converted, not two, because the transformator may turn the
            // rectangle, and then the two opposite corners would no longer give its extent. If one
            // corner has no flat position, the whole figure is left out of the frame.
            TModelPoint corners[4] {{b.Left, b.Top}, {b.Right, b.Top}, {b.Right, b.Bottom}, {b.Left, b.Bottom}};
            TFlatPoint flat[4];
            t->ModelToFlat(4, corners, flat);
            bool defined = true;
            for (const TFlatPoint& f : flat) {
                defined = defined && !IsUndefinedPoint(f);
            }
            if (defined) {
                frame = UnionDoubleRects(frame, BoundsOfPoints(flat, 4));
            }
        }
    } catch (...) {
        // What was gathered stands: a frame is only a picture.
    }
    return frame;
}

void TVectorContainer::DoCurrentLayerChanging(TCompositionLayer* oldLayer, TCompositionLayer* newLayer)
{
    TLayeredContainer::DoCurrentLayerChanging(oldLayer, newLayer);
    EndFigureDrawing();
}

// Finishes the drawing in progress, if there is one, and is called on each change of the current
// layer. The figure leaves the selection before the tool ends it, and DrawnFigure is cleared
// before SelectionChanged, so listeners do not see a drawing that is already over. When the layer
// has no drawing tool, the pointer is just dropped at the end.
void TVectorContainer::EndFigureDrawing()
{
    try {
        TVectorLayer* layer = GetVectorLayer();
        // Read before the tool runs, since ending a drawing sets the phase to epSelect and the old
        // value would be lost.
        const bool regroup = layer && SelectedFigures.Count() > 0 && EditPhase == epGroup;
        if (DrawnFigure && layer) {
            if (TVectorLayerTool* tool = layer->DrawingTool()) {
                TFigure* figure = DrawnFigure;
                SelectedFigures.Remove(figure, false);
                tool->EndFigureDrawing(this, figure);
                DrawnFigure = nullptr;
                ClearStatusMessage();
                SelectionChanged();
                SetEditPhase(epSelect);
            }
        }
        if (regroup) {
            RefreshSelectionFrame();
        }
        DrawnFigure = nullptr;
    } catch (...) {
        // Ending a drawing must not stop the layer change that asked for it.
    }
}

// No selection survives a redraw of the layers, so a caller that wants to keep one has to note it
// before and set it again afterwards.
void TVectorContainer::RedrawLayers()
{
    TLayeredContainer::RedrawLayers();
    SelectedFigures.Clear();
    SelectionChanged();
}

// The popup state is reset before the base method opens the menu, so a figure found for an earlier
// menu cannot be taken for the current one. The point is stored in model coordinates.
void TVectorContainer::DoPopupMenu()
{
    PopupFigure = nullptr;
    PopupLayer = nullptr;
    PopupPoint = GetLayerTransformator(nullptr)->DevicePointToModel(devicePoint(TCustomContainer::PopupPoint()));
    TLayeredContainer::DoPopupMenu();
}

void TVectorContainer::DoBeforePaint()
{
    TLayeredContainer::DoBeforePaint();
    if (!m_dragFrame.isNull()) {
        // A drag owns the picture until it ends.
        QPainter(&GetOverlayBitmap()).drawImage(0, 0, m_dragFrame);
    }
}

// The press is noted before the event is passed on, because handling it may start a drag at once,
// and MoveSelection takes its starting position from m_mouseDownPos.
bool TVectorContainer::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            m_mouseDownPos = mouse->position().toPoint();
            m_pressIsDouble = event->type() == QEvent::MouseButtonDblClick;
        }
    }
    return TLayeredContainer::viewportEvent(event);
}

// A single left press with Ctrl and Alt, and without Meta, picks a figure whatever the current
// mode is; other presses, and those made during tracking, go to the base class. A hit on a vector
// layer switches to the editing mode, while a miss clears the selection. Shift does not change
// which presses qualify, it is handed on to SelectAt.
void TVectorContainer::mousePressEvent(QMouseEvent* event)
{
    const Qt::KeyboardModifiers mods
        = event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    const bool ctrlAlt
        = mods.testFlag(Qt::ControlModifier) && mods.testFlag(Qt::AltModifier) && !mods.testFlag(Qt::MetaModifier);
    if (Tracking() || event->button() != Qt::LeftButton || !ctrlAlt || event->type() != QEvent::MouseButtonPress) {
        TLayeredContainer::mousePressEvent(event);
        return;
    }
    event->accept();
    TVectorLayer* vectorLayer = GetVectorLayer();
    TCompositionLayer* layer = vectorLayer ? vectorLayer : GetCurrentLayer();
    const TModelPoint point
        = GetLayerTransformator(layer)->DevicePointToModel(devicePoint(event->position().toPoint()));
    const bool selected = SelectAt(point, mods.testFlag(Qt::ShiftModifier));
    if (!selected) {
        if (SelectedFigures.Count() > 0) {
            SelectedFigures.Clear();
            SelectionChanged();
        }
    } else if (GetVectorLayer() && ContainerModeEditClass) {
        ActivateModeHandlerClass(ContainerModeEditClass, 0, -1, -1);
        SetEditPhase(DefaultEditPhase);
    }
}

void TVectorContainer::InvalidateSelection()
{
    InvalidateContent();
    RefreshSelectionFrame();
}

// ---------------------------------------------------------------------------
// Figures and points

void TVectorContainer::CheckFigureEditable(TCompositionLayer* layer, TFigure* figure)
{
    // A normal return means the figure may be edited; null passes too. For a protected figure its
    // layer becomes current and the figure becomes the sole selection, so the user sees what
    // refused, and then an exception is thrown. Call it before changing anything that no undo
    // block covers.
    if (!figure || !figure->GetProtected()) {
        return;
    }
    SetCurrentLayer(layer);
    SelectedFigures.Clear();
    figure->SetSelected(true);
    SelectedFigures.Add(figure, false);
    SelectionChanged();
    Invalidate();
    throw Exception(QString::fromUtf8(ProtectedFigureMessage));
}

// The pack is often SelectedFigures itself, which CheckFigureEditable clears and refills for a
// protected figure. That does not upset this loop, because the same call ends in a throw.
void TVectorContainer::CheckFiguresEditable(TCompositionLayer* layer, const TFigurePack& figures)
{
    for (int i = 0; i < figures.Count(); ++i) {
        CheckFigureEditable(layer, figures.GetFigure(i));
    }
}

int TVectorContainer::FindNearestPoint(
    TCompositionLayer* layer, const TAdjustPointDynArray& points, const TModelPoint& point, bool selectableOnly)
{
    // Distances are measured in device pixels, so the catch radius stays the same at every zoom.
    // The half pixel and the strict comparison set the limit: with a PixelTolerance of 3, a point
    // 3.4 pixels away is found and one 3.5 away is not. Among equally near points the lowest index
    // wins, and -1 means none is near enough. The index refers to the unfiltered array, so it can
    // be passed back to the layer.
    TCoordinateTransformator* t = GetLayerTransformator(layer);
    const TDoublePoint at = t->ModelPointToDeviceF(point);
    int best = -1;
    double bestDistance = PixelTolerance + 0.5;
    for (int i = 0; i < points.size(); ++i) {
        const TAdjustPoint& p = points[i];
        if (p.Kind == HiddenPointKind || (selectableOnly && p.Flags == 0) || !isDefined(p)) {
            continue;
        }
        const TDoublePoint d = t->ModelPointToDeviceF(pointOf(p));
        const double distance = std::hypot(d.X - at.X, d.Y - at.Y);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = i;
        }
    }
    return best;
}

int TVectorContainer::FindAdjustPointAt(
    TVectorLayer* layer, TFigure* figure, const TModelPoint& point, bool selectableOnly)
{
    if (!layer || !figure) {
        return -1;
    }
    TAdjustPointDynArray points;
    layer->GetAdjustPoints(figure, points, GetLayerTransformator(layer));
    return FindNearestPoint(layer, points, point, selectableOnly);
}

// For figures the layer already holds: it puts them in the linked datasets and marks the layer
// modified, but does not add them to the layer.
void TVectorContainer::NotifyFigureAdded(TVectorLayer* layer, TFigure* figure)
{
    if (!layer) {
        return;
    }
    AddFiguresToLinkedDatasets(layer, {figure});
    layer->SetModified(true);
}

// The layer takes the figure first, since the datasets notified at the end ask the layer for its
// type code.
void TVectorContainer::NewFigureDrawn(TFigure* figure)
{
    TVectorLayer* layer = GetVectorLayer();
    if (!layer || !figure) {
        return;
    }
    layer->AddFigure(figure);
    FigureDrawn(figure);
    NotifyFigureAdded(layer, figure);
}

namespace {

// Whether a candidate figure's shape stays in an area selection.
bool staysInArea(const TShapeMultipart& area, const TShapeFigure& shape, bool inside)
{
    // With inside set, the shape has to lie wholly in the area, otherwise a touch is enough. An
    // empty shape, and a base type without a case here, stays out in both modes.
    const int count = shape.ShapePointCount();
    switch (shape.GetBaseShapeType()) {
    case 1:
        return count > 0 && area.ContainsPoint(shape.ShapePoint(0));
    case 3:
    case 5: {
        const auto* multipart = dynamic_cast<const TShapeMultipart*>(&shape);
        if (!multipart || count == 0) {
            return false;
        }
        // No crossing edges plus a first point within means the outline lies inside. For a mere
        // touch a third case is needed: when a small area is drawn within a large polygon, no
        // edges cross and the polygon's first point is outside, yet they overlap. That is caught
        // by asking whether the polygon contains the area's first point.
        const bool crosses = area.EdgesCross(*multipart);
        const bool firstIn = area.ContainsPoint(shape.ShapePoint(0));
        if (inside) {
            return !crosses && firstIn;
        }
        return crosses || firstIn
            || (multipart->IsPolygonShape() && area.GetPointCount() > 0
                && multipart->ContainsPoint(area.GetPointByIndex(0)));
    }
    case 8:
        // Separate points have no edges to test, so each loop ends at the first point that
        // decides: one outside fails the inside mode, one within satisfies the touch mode.
        for (int i = 0; i < count; ++i) {
            const bool in = area.ContainsPoint(shape.ShapePoint(i));
            if (inside && !in) {
                return false;
            }
            if (!inside && in) {
                return true;
            }
        }
        return inside && count > 0;
    default:
        return false;
    }
}

// The area inputs turn the snapping off and let the grid rectangle and the
// circle end at a drag's release; both come back afterwards.
class TAreaInputScope
{
public:
    explicit TAreaInputScope(TVectorContainer& view)
        : m_view(view)
        , m_snap(view.GetSnapSwitch())
    {
        m_view.SetSnapSwitch(false);
        SetDragEndedTrackKind(tkGridRect, true);
        SetDragEndedTrackKind(tkCircle, true);
    }
    // The snapping switch returns to its saved value, but the two track kinds are simply set to
    // false. Scopes must therefore not be nested, as the inner one would end the setting for the
    // outer one.
    ~TAreaInputScope()
    {
        m_view.SetSnapSwitch(m_snap);
        SetDragEndedTrackKind(tkGridRect, false);
        SetDragEndedTrackKind(tkCircle, false);
        m_view.Invalidate();
    }
    TAreaInputScope(const TAreaInputScope&) = delete;
    TAreaInputScope& operator=(const TAreaInputScope&) = delete;

private:
    TVectorContainer& m_view;
    bool m_snap;
};

constexpr int AreaShapeType = 5;

} // namespace

void TVectorContainer::SelectFiguresInArea(TFigurePack* figures)
{
    // The pack is emptied before the input starts, so a missing layer or an input without an area
    // leaves it empty. An exception from the input passes to the caller, unlike in
    // SelectPointsInArea.
    if (!figures) {
        return;
    }
    TAreaInputScope scope(*this);
    figures->Clear();
    TVectorLayer* layer = GetVectorLayer();
    if (!layer) {
        return;
    }
    bool rightToLeft = false;
    std::unique_ptr<TShapeMultipart> area;
    switch (ContainerSelectMode) {
    case smInsideRect:
    case smByRect:
        area = InputLayerSelectionRect(AreaShapeType, layer, &rightToLeft);
        break;
    case smInsidePolygon:
    case smByPolygon:
        area = InputPolygon(AreaShapeType, layer);
        break;
    case smInsideCircle:
    case smByCircle:
        area = InputLayerSelectionCircle(AreaShapeType, layer, &rightToLeft);
        break;
    }
    if (!area) {
        return;
    }
    bool inside = ContainerSelectMode == smInsideRect || ContainerSelectMode == smInsidePolygon
        || ContainerSelectMode == smInsideCircle;
    // The direction of the drag reverses the mode: smInsideRect reported as drawn from right to
    // left selects like smByRect, and the other way round. Polygons report no direction and keep
    // the chosen mode.
    if (rightToLeft) {
        inside = !inside;
    }
    // The bounds give a quick first choice and the loop then tests the real shapes. It runs from
    // the end because removing an entry shifts the ones behind it.
    layer->CollectFiguresInRect(area->GetBounds(), *figures);
    for (int i = figures->Count() - 1; i >= 0; --i) {
        TFigure* figure = figures->GetFigure(i);
        bool owned = false;
        TShapeFigure* shape = layer->GetShapeFigure(figure, owned);
        // The layer says through owned whether it built the shape just for this call. Such a shape
        // is freed at the end of the pass, while one that belongs to the figure is left alone.
        std::unique_ptr<TShapeFigure> temporary(owned ? shape : nullptr);
        // A figure without a shape form cannot be tested against the area: it stays out.
        const bool keep = shape && staysInArea(*area, *shape, inside) && IsFigureVisible(figure);
        if (!keep) {
            figures->Remove(figure, false);
        }
    }
}

// Works on the single selected figure and leaves the pack empty for none or several. Hidden
// points, undefined points and points with Flags of 0 are not selected. The indexes count the
// whole list of adjust points, skipped ones included, so they fit SelectedPoints.
void TVectorContainer::SelectPointsInArea(TIntegerPack* indexes)
{
    if (!indexes) {
        return;
    }
    TAreaInputScope scope(*this);
    indexes->Clear();
    TVectorLayer* layer = GetVectorLayer();
    TFigure* figure = GetSingleSelectedFigure();
    if (!layer || !figure) {
        return;
    }
    try {
        std::unique_ptr<TShapeMultipart> area;
        switch (ContainerSelectMode) {
        case smInsideRect:
        case smByRect:
            area = InputLayerGridRect(AreaShapeType, 0, 0, layer);
            break;
        case smInsidePolygon:
        case smByPolygon:
            area = InputPolygon(AreaShapeType, layer);
            break;
        case smInsideCircle:
        case smByCircle:
            area = InputLayerCircle(AreaShapeType, layer);
            break;
        }
        if (!area) {
            return;
        }
        TAdjustPointDynArray points;
        layer->GetAdjustPoints(figure, points, GetLayerTransformator(layer));
        for (int i = 0; i < points.size(); ++i) {
            const TAdjustPoint& p = points[i];
            if (p.Kind != HiddenPointKind && p.Flags != 0 && isDefined(p) && area->ContainsPoint(pointOf(p))) {
                indexes->Add(i, false);
            }
        }
    } catch (...) {
        // A click or Escape selects the point under the cursor instead.
        const QPoint at = viewport()->mapFromGlobal(QCursor::pos());
        const TModelPoint m = GetLayerTransformator(layer)->DevicePointToModel(devicePoint(at));
        const int index = FindAdjustPointAt(layer, figure, m, true);
        if (index >= 0) {
            indexes->Add(index, false);
        }
    }
}

// ---------------------------------------------------------------------------
// Drawing

namespace {

// Model adjust points of a layer as flat points, which the edit overlay takes.
TAdjustPointDynArray toFlat(TAdjustPointDynArray points, TCoordinateTransformator* t)
{
    // The array comes by value, so the caller's model points stay as they were. Undefined points
    // keep their mark, since a conversion could turn them into something that looks like a real
    // position.
    for (TAdjustPoint& p : points) {
        if (isDefined(p)) {
            const TFlatPoint f = t->ModelPointToFlat(pointOf(p));
            p.X = f.X;
            p.Y = f.Y;
        }
    }
    return points;
}

} // namespace

void TVectorContainer::DrawSelectionMarks(QPainter* canvas, bool frameMode)
{
    // In frame mode only the frame's handles are drawn, and several figures may be selected.
    // Otherwise the adjust points are drawn, which needs exactly one selected figure.
    TVectorLayer* layer = GetVectorLayer();
    TAdjustPointDynArray points;
    const TAdjustPointDynArray* pointsArg = nullptr;
    if (!frameMode) {
        TFigure* figure = GetSingleSelectedFigure();
        if (!figure || !layer) {
            return;
        }
        TCoordinateTransformator* t = GetLayerTransformator(layer);
        layer->GetAdjustPoints(figure, points, t);
        points = toFlat(points, t);
        pointsArg = &points;
    }
    DrawEditHandles(canvas, frameMode, &SelectionFrame, pointsArg, nullptr);
}

// Unwanted points are marked hidden in the local copy instead of being removed, so that positions
// in points and in selected keep matching. The frame comes as a second pass and needs at least two
// selected points, because one point leaves nothing to stretch or rotate.
void TVectorContainer::DrawPointMarks(QPainter* canvas, bool onlySelected, bool frameMode)
{
    TVectorLayer* layer = GetVectorLayer();
    TFigure* figure = GetSingleSelectedFigure();
    if (!layer || !figure) {
        return;
    }
    TCoordinateTransformator* t = GetLayerTransformator(layer);
    TAdjustPointDynArray points;
    layer->GetAdjustPoints(figure, points, t);
    points = toFlat(points, t);
    QList<bool> selected(points.size(), false);
    for (int i = 0; i < points.size(); ++i) {
        selected[i] = SelectedPoints.Contains(i);
        if (points[i].Flags == 0 || (onlySelected && !selected[i])) {
            points[i].Kind = HiddenPointKind;
        }
    }
    DrawEditHandles(canvas, false, nullptr, &points, &selected);
    if (!IsDoubleRectEmpty(SelectionFrame) && SelectedPoints.Count() > 1) {
        DrawEditHandles(canvas, frameMode, &SelectionFrame, nullptr, nullptr);
    }
}

void TVectorContainer::HighlightPopupFigure(int x, int y, TCompositionLayer* anyLayer, TFigure* figure)
{
    // The layer is drawn once more over the overlay with this figure as its only selection, and
    // the layer's earlier selection is put back on leaving. SelectedFigures is not touched. A
    // figure within a selection of two or more is skipped, so that group keeps its highlight.
    TVectorLayer* layer = AsVectorLayer(anyLayer);
    if (!figure || !layer || (SelectedFigures.Count() >= 2 && SelectedFigures.Contains(figure))) {
        return;
    }
    QImage& overlay = GetOverlayBitmap();
    {
        TFigurePack saved;
        layer->GetSelection(saved);
        TFigurePack alone;
        alone.Add(figure, false);
        bool redraw = false;
        try {
            layer->SetSelection(&alone, redraw);
        } catch (...) {
            layer->SetSelection(nullptr, redraw);
        }
        const auto restore = qScopeGuard([&] {
            try {
                layer->SetSelection(&saved, redraw);
            } catch (...) {
                // The layer's highlight is only a picture.
            }
        });
        // This painter is declared after the restoring guard, so it closes first. The block as a
        // whole has to end before the next painter opens, since an image takes one active painter
        // at a time.
        QPainter painter(&overlay);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        TCoordinateTransformator* t = GetLayerTransformator(layer);
        TLayeredComposition* composition = LayeredComposition();
        bool handled = false;
        if (composition) {
            composition->DoBeforeLayerDraw(layer, painter, *t, handled);
        }
        TCompositionLayer::DrawCompletely(layer, painter, *t, false, false);
        if (composition) {
            composition->DoAfterLayerDraw(layer, painter, *t, handled);
        }
    }
    QPainter painter(&overlay);
    DrawImageListIconEffect(&painter, x - 8, y - 8, SharedImageList(), PopupMarkerImage, 1);
}

void TVectorContainer::FlashLayerFigurePoints(
    TVectorLayer* layer, TFigure* figure, const QList<int>& indexes, int highIndex, bool includeHidden)
{
    if (!layer || !figure) {
        return;
    }
    highIndex = std::min(highIndex, int(indexes.size()) - 1);
    QImage frame = GetContentBitmap().copy();
    // Drawing the same marks twice with this raster operation brings the pixels back, so passes 0
    // and 2 show the marks and passes 1 and 3 remove them. The black pen inverts the outline, and
    // a white brush leaves the inside unchanged. The number of passes must stay even, and
    // VectorBlinkPauses needs an entry for each.
    for (int pass = 0; pass < 4; ++pass) {
        {
            QPainter canvas(&frame);
            canvas.setCompositionMode(QPainter::RasterOp_NotSourceXorDestination);
            canvas.setPen(QPen(Qt::black, 1));
            for (int j = 0; j <= highIndex; ++j) {
                TAdjustPoint p;
                layer->GetAdjustPoint(figure, indexes[j], GetLayerTransformator(nullptr), p);
                if ((p.Kind == HiddenPointKind && !includeHidden) || !isDefined(p)) {
                    continue;
                }
                const TFlatPoint f = GetLayerTransformator(layer)->ModelPointToFlat(pointOf(p));
                const TPoint d = OutputTransformator().FlatPointToDevice(f);
                canvas.setBrush(colorOf(VectorMarkColor(p.Kind)));
                canvas.drawRect(QRect(QPoint(d.X - 3, d.Y - 3), QPoint(d.X + 3, d.Y + 3)));
                if (p.Kind == CrossPointKind) {
                    canvas.drawLine(d.X, d.Y - 1, d.X, d.Y + 1);
                    canvas.drawLine(d.X - 1, d.Y, d.X + 1, d.Y);
                }
            }
        }
        if (OnFlashPass) {
            OnFlashPass(pass, frame);
        }
        // showDrag repaints at once. A deferred update would not reach the screen before the
        // pause, because the sleep blocks this thread and its event loop.
        showDrag(frame);
        if (VectorBlinkPauses[pass] > 0) {
            QThread::msleep(unsigned(VectorBlinkPauses[pass]));
        }
    }
    // The drag picture hides the content as long as it is set, so it has to be dropped before the
    // repaint.
    m_dragFrame = QImage();
    Invalidate();
}

// ---------------------------------------------------------------------------
// Linked datasets

void TVectorContainer::RefreshLinkedDatasets(TVectorLayer* layer, bool full)
{
    if (!layer) {
        return;
    }
    // Going down by index keeps the loop in range even if a dataset takes itself off the list
    // while it refreshes.
    for (qsizetype i = layer->LinkedDatasets.size() - 1; i >= 0; --i) {
        try {
            if (full) {
                layer->LinkedDatasets[i]->Refresh();
            } else {
                layer->LinkedDatasets[i]->Resync();
            }
        } catch (...) {
            // One dataset that cannot refresh does not keep the others stale.
        }
    }
}

void TVectorContainer::AddFiguresToLinkedDatasets(TVectorLayer* layer, const QList<TFigure*>& figures)
{
    if (!layer) {
        return;
    }
    // A negative TypeFilter accepts figures of every type, otherwise the type code has to match
    // exactly. A figure already listed is not added twice, and a dataset that took nothing new is
    // not resynchronised.
    for (TVectorLinkedDataset* dataset : layer->LinkedDatasets) {
        if (dataset->Skip) {
            continue;
        }
        bool appended = false;
        try {
            for (TFigure* figure : figures) {
                if ((dataset->TypeFilter < 0 || layer->GetFigureTypeCode(figure) == dataset->TypeFilter)
                    && !dataset->Figures.contains(figure)) {
                    dataset->Figures.append(figure);
                    appended = true;
                }
            }
        } catch (...) {
            // The dataset keeps what it took.
        }
        if (!appended) {
            continue;
        }
        // Resync is tried first and the full Refresh only when it throws, so one failing dataset
        // neither stops the rest nor undoes the caller's edit.
        try {
            dataset->Resync();
        } catch (...) {
            try {
                dataset->Refresh();
            } catch (...) {
                // A dataset that cannot follow shows the change on its next refresh.
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Edits

namespace {

// Compared with the sum of the horizontal and vertical distance in pixels: an offset of 1 and 1
// gives 2 and is still a click, while 2 and 1 gives 3 and is a move.
constexpr int MoveThreshold = 2;

} // namespace

void TVectorContainer::BeginEditOperation(const QString& caption, int)
{
    // The journal is stored with the number of exceptions in flight, so EndEditOperation closes
    // the block in the same journal and can tell a failure in this edit from an older one. An
    // entry is pushed even without a journal, which keeps nested begin and end calls paired.
    TUndoJournal* journal = dynamic_cast<TUndoJournal*>(GetUndoJournal());
    m_editJournals.emplace_back(journal, std::uncaught_exceptions());
    if (journal) {
        journal->UndoStartBlock(caption, QString(), {});
    }
}

void TVectorContainer::EndEditOperation(int)
{
    if (m_editJournals.empty()) {
        return;
    }
    // Meant to be called from a scope guard, so it also runs while an exception unwinds. If the
    // count was 0 at the start and is 1 now, the edit failed and is rolled back. If it was already
    // 1 at the start and is still 1, the edit itself succeeded and is kept.
    const auto [journal, inFlight] = m_editJournals.back();
    m_editJournals.pop_back();
    if (journal) {
        // A failed edit leaves nothing half done behind.
        journal->UndoFinishBlock(
            std::uncaught_exceptions() > inFlight ? TCustomUndoJournal::fmRollBack : TCustomUndoJournal::fmKeep, {});
    }
}

// A plain pair beside BeginEditOperation, with its own stack: EndUndo keeps the block even when an
// exception is passing. Use the edit operation pair where a failure has to be rolled back.
void TVectorContainer::BeginUndo(const QString& caption)
{
    if (TCustomUndoJournal* journal = GetUndoJournal()) {
        journal->UndoStartBlock(caption, QString(), {});
        m_undoJournals.push_back(journal);
    } else {
        m_undoJournals.push_back(nullptr);
    }
}

void TVectorContainer::EndUndo()
{
    if (m_undoJournals.empty()) {
        return;
    }
    TCustomUndoJournal* journal = m_undoJournals.back();
    m_undoJournals.pop_back();
    if (journal) {
        journal->UndoFinishBlock(TCustomUndoJournal::fmKeep, {});
    }
}

void TVectorContainer::MoveAdjustPointTo(
    TVectorLayer* layer, TFigure* figure, int index, TCoordinateTransformator* t, const TModelPoint& newPos)
{
    // The layer wants the old position as well as the new one, so the current one is read just
    // before the move, which takes in shifts caused by earlier moves. Mode 0 without a canvas
    // makes the change directly, with no trial drawing.
    TAdjustPoint old;
    layer->GetAdjustPoint(figure, index, t, old);
    layer->MoveAdjustPoint(figure, index, pointOf(old), newPos, 0, nullptr, nullptr);
}

QImage TVectorContainer::movingPicture(bool points, int frameMode)
{
    // Builds a picture for drawing by exclusive or. It is painted on white and then inverted, so
    // the background becomes 0 and leaves the content alone, while a black line becomes 255 and
    // inverts the pixels under it. For points, only the selected marks are drawn, otherwise the
    // whole layer with its selection marks.
    const QImage& content = GetContentBitmap();
    QImage picture(content.size(), QImage::Format_RGB32);
    picture.fill(Qt::white);
    {
        QPainter painter(&picture);
        if (points) {
            DrawPointMarks(&painter, true, frameMode != 0);
        } else if (TVectorLayer* layer = GetVectorLayer()) {
            TCoordinateTransformator* t = GetLayerTransformator(layer);
            TLayeredComposition* composition = LayeredComposition();
            bool handled = false;
            if (composition) {
                composition->DoBeforeLayerDraw(layer, painter, *t, handled);
            }
            TCompositionLayer::DrawCompletely(layer, painter, *t, false, false);
            if (composition) {
                composition->DoAfterLayerDraw(layer, painter, *t, handled);
            }
            DrawSelectionMarks(&painter, frameMode != 0);
        }
    }
    picture.invertPixels();
    return picture;
}

void TVectorContainer::showDrag(const QImage& frame)
{
    // The repaint is immediate, not queued, so the frame is on screen before the next mouse move
    // or pause. DoBeforePaint goes on showing it until m_dragFrame is cleared.
    m_dragFrame = frame;
    viewport()->repaint();
}

// Drags a picture of the selection after the mouse and moves the figures or points once, after the
// release. True means that something was moved. A drag within MoveThreshold, or one that ends
// where it started, gives false and changes nothing.
bool TVectorContainer::MoveSelection(bool points, bool showAtOnce)
{
    bool result = false;
    TVectorLayer* layer = GetVectorLayer();
    if (!LeftButtonDown() || !layer || SelectedFigures.Count() == 0) {
        return false;
    }
    // Declared first so that it runs last, after the drag picture, cursor and status line are back
    // to normal. It reads result by reference, and so refreshes the datasets only after a real
    // move.
    const auto refresh = qScopeGuard([this, &result] {
        if (result) {
            RefreshLinkedDatasets(GetVectorLayer(), false);
        }
    });
    const QImage picture = movingPicture(points, 1);
    const QPoint start = m_mouseDownPos;
    TContainerOutputTransformator& out = OutputTransformator();
    const TFlatPoint s = out.DevicePointToFlat(devicePoint(start));
    TFlatPoint grip;
    {
        // The grip is how far the press lies from its grid point; keeping it makes the selection
        // move by whole grid steps without jumping to the cursor. With a step of 10, a press at
        // 103 gives a grip of 3; the mouse at 149 becomes 146, snaps to 150 and ends at 153, a
        // move of 50. Snapping is forced on here because Shift may bring it in later in the drag.
        TRestore<bool> snapping(SnappingSwitch);
        const bool saved = GetSnapSwitch();
        SetSnapSwitch(true);
        const TFlatPoint snapped = SnapPoint(s, 1);
        SetSnapSwitch(saved);
        grip = TFlatPoint {s.X - snapped.X, s.Y - snapped.Y};
    }
    if (!Composition()) {
        ClearStatusMessage();
    } else if (GetSnapSwitch()) {
        DoStatusMessage(QStringLiteral("Используйте клавишу $i1Shift$iw для отключения привязки к сетке"));
    } else {
        DoStatusMessage(QStringLiteral("Используйте клавишу $i1Shift$iw для включения привязки к сетке"));
    }
    const QCursor savedCursor = viewport()->cursor();
    const auto restore = qScopeGuard([this, &savedCursor] {
        m_dragFrame = QImage();
        viewport()->setCursor(savedCursor);
        ClearStatusMessage();
    });
    QPoint last = start;
    bool moved = false;
    const auto show = [&](const QPoint& p) {
        DoCursorPosChange(out.DevicePointToFlat(devicePoint(p)));
        SetViewCursor(PanningCursor);
        // Each step starts from a fresh copy of the content, so the previous position needs no
        // erasing.
        QImage frame = GetContentBitmap().copy();
        {
            QPainter painter(&frame);
            painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
            painter.drawImage(p - start, picture);
        }
        showDrag(frame);
        last = p;
        // Once the threshold is passed the flag stays set, so a user who has really dragged may
        // still settle on a short distance. Only a return to the exact starting pixel cancels the
        // move.
        if (std::abs(p.x() - start.x()) + std::abs(p.y() - start.y()) > MoveThreshold) {
            moved = true;
        }
    };
    if (showAtOnce) {
        show(start);
    }
    const bool aborted = RunDragLoop([&](const QPoint& at, Qt::KeyboardModifiers modifiers) {
        QPoint p = at;
        TShiftSnap shift(*this, modifiers.testFlag(Qt::ShiftModifier));
        if (GetSnapSwitch()) {
            const TFlatPoint f = out.DevicePointToFlat(devicePoint(p));
            const TFlatPoint snapped = SnapPoint(TFlatPoint {f.X - grip.X, f.Y - grip.Y}, 0);
            const TPoint d = out.FlatPointToDevice(TFlatPoint {snapped.X + grip.X, snapped.Y + grip.Y});
            p = QPoint(d.X, d.Y);
        }
        if (p != last) {
            show(p);
        }
    });
    if (aborted) {
        m_dragFrame = QImage();
        InvalidateContent();
        Abort();
    }
    m_dragFrame = QImage();
    if (!moved || last == start) {
        Invalidate();
        return false;
    }
    // Both ends are converted and then subtracted, so the transformator's offset cancels out and a
    // pure displacement remains.
    TCoordinateTransformator* t = GetLayerTransformator(nullptr);
    const TModelPoint m1 = t->FlatPointToModel(t->DevicePointToFlat(devicePoint(last)));
    const TModelPoint m0 = t->FlatPointToModel(t->DevicePointToFlat(devicePoint(start)));
    MoveSelectionBy(TModelPoint {m1.X - m0.X, m1.Y - m0.Y}, points);
    result = true;
    return true;
}

void TVectorContainer::MoveSelectionBy(TModelPoint d, bool points)
{
    TVectorLayer* layer = GetVectorLayer();
    if (!layer || SelectedFigures.Count() == 0) {
        return;
    }
    // Checked before the undo block opens, so a protected figure leaves no empty block in the
    // journal.
    CheckFiguresEditable(layer, SelectedFigures);
    {
        TShiftSnap shift(*this, IsShiftDown());
        TCoordinateTransformator* t = GetLayerTransformator(nullptr);
        d = t->FlatPointToModel(SnapPoint(t->ModelPointToFlat(d), 0));
    }
    TFigure* single = GetSingleSelectedFigure();
    if (points && single) {
        BeginEditOperation(QStringLiteral("Перемещение точек фигур"), 0);
        const auto end = qScopeGuard([this] { EndEditOperation(0); });
        // The selected points move one after another, each by the same amount, so the single point
        // rule has to be off; it comes back at the end of the scope.
        TRestore<bool> moving(SinglePointMoving, false);
        TCoordinateTransformator* t = GetLayerTransformator(nullptr);
        for (int i = 0; i < SelectedPoints.Count(); ++i) {
            const int index = SelectedPoints.NodeValue(SelectedPoints.GetNode(i));
            TAdjustPoint p;
            layer->GetAdjustPoint(single, index, t, p);
            MoveAdjustPointTo(layer, single, index, t, TModelPoint {p.X + d.X, p.Y + d.Y});
        }
        // AfterEdit runs while the block is still open, so an exception from its checks rolls the
        // move back.
        AfterEdit();
    } else {
        BeginEditOperation(QStringLiteral("Перемещение фигур"), 0);
        const auto end = qScopeGuard([this] { EndEditOperation(0); });
        // The six numbers are the two rows of the matrix: x becomes x + d.X and y becomes y + d.Y.
        ComPtr<TAffineConvertor> convertor = makeComObject<TAffineConvertor>(1, 0, d.X, 0, 1, d.Y);
        layer->TransformFigures(SelectedFigures, convertor.get());
        AfterEdit();
    }
    InvalidateContent();
}

// Reshapes the single selected figure by the adjust point under the press. The layer draws the
// trial shape itself, and MoveAdjustPoint is told the stage: 1 at the start with equal positions,
// 2 for each step, 3 to finish, 4 to go back to the original position. A drag that has sent 1 and
// ends normally or by abort must send 3 or 4.
void TVectorContainer::DragAdjustPoint(int x, int y)
{
    TVectorLayer* layer = GetVectorLayer();
    TFigure* figure = GetSingleSelectedFigure();
    if (!LeftButtonDown() || !layer || !figure || EditPhase != epSelect) {
        return;
    }
    const auto refresh = qScopeGuard([this] { RefreshLinkedDatasets(GetVectorLayer(), false); });
    TCoordinateTransformator* t = GetLayerTransformator(nullptr);
    const TModelPoint m0 = t->DevicePointToModel(TPoint {x, y});
    // Points with Flags of 0 are accepted too, unlike in the area selection: they can be dragged
    // here although they cannot be selected.
    const int index = FindAdjustPointAt(layer, figure, m0, false);
    if (index < 0) {
        return;
    }
    t = GetLayerTransformator(nullptr);
    TAdjustPoint orig;
    layer->GetAdjustPoint(figure, index, t, orig);
    QImage frame = GetContentBitmap().copy();
    QPainter canvas(&frame);
    layer->MoveAdjustPoint(figure, index, pointOf(orig), pointOf(orig), 1, &canvas, t);
    // The view shows copies: the layer keeps drawing on the frame.
    const auto showFrame = [this, &frame] { showDrag(frame.copy()); };
    SetForcedCursor(layer->GetAdjustPointCursor(figure, index, true));
    if (Composition()) {
        DoStatusMessage(QStringLiteral("Используйте клавиши: $i1Alt$iw - для привязки к узлам, $i1Ctrl$iw - для "
                                       "выравнивания углов, $i1Shift$iw - для смены привязки к сетке"));
    } else {
        ClearStatusMessage();
    }
    const auto restore = qScopeGuard([this] {
        m_dragFrame = QImage();
        SetForcedCursor(0);
        ClearStatusMessage();
    });
    TModelPoint last = m0;
    QPoint lastDevice(x, y);
    TFlatPoint f = OutputTransformator().DevicePointToFlat(TPoint {x, y});
    TContainerOutputTransformator& out = OutputTransformator();
    const bool aborted = RunDragLoop([&](const QPoint& p, Qt::KeyboardModifiers modifiers) {
        if (p == lastDevice) {
            return;
        }
        // The check waits for the first real movement, so a plain click on a point of a protected
        // figure raises nothing.
        CheckFigureEditable(layer, figure);
        DoCursorPosChange(out.DevicePointToFlat(devicePoint(p)));
        f = out.DevicePointToFlat(devicePoint(p));
        {
            // The order matters: grid snapping first, then SnapCursorPoint on its result, then the
            // track handler. The last value of f is kept outside the loop and is the position
            // committed after the release.
            TShiftSnap shift(*this, modifiers.testFlag(Qt::ShiftModifier));
            if (GetSnapSwitch()) {
                f = SnapPoint(f, 0);
            }
        }
        f = SnapCursorPoint(f);
        if (TrackHandler) {
            TrackHandler->PointDrag(this, f, f);
        }
        TCoordinateTransformator* lt = GetLayerTransformator(nullptr);
        const TModelPoint m = lt->FlatPointToModel(f);
        // The layer is called only when the snapped position changes, so moving the mouse within
        // one grid cell does not redraw the shape.
        if (m.X != last.X || m.Y != last.Y) {
            layer->MoveAdjustPoint(figure, index, last, m, 2, &canvas, lt);
            last = m;
            showFrame();
        }
        const TPoint d = lt->ModelPointToDevice(m);
        lastDevice = QPoint(d.X, d.Y);
    });
    if (aborted) {
        layer->MoveAdjustPoint(figure, index, last, pointOf(orig), 4, &canvas, GetLayerTransformator(nullptr));
        m_dragFrame = QImage();
        InvalidateContent();
        Abort();
    }
    // lastDevice holds the snapped position, so a drag that snaps back to the pressed pixel is
    // treated as no change. The trial shape is withdrawn with stage 4 and no undo block is made.
    if (lastDevice == QPoint(x, y)) {
        layer->MoveAdjustPoint(figure, index, last, pointOf(orig), 4, &canvas, GetLayerTransformator(nullptr));
        Invalidate();
        return;
    }
    TShiftSnap shift(*this, IsShiftDown());
    // Only the final stage is inside the undo block, so the journal gets one entry per drag, not
    // one per mouse move.
    BeginEditOperation(QStringLiteral("Перемещение точки настройки"), 0);
    const auto end = qScopeGuard([this] { EndEditOperation(0); });
    if (TrackHandler) {
        TrackHandler->DragEnd(this, f, false);
    }
    TCoordinateTransformator* lt = GetLayerTransformator(nullptr);
    const TModelPoint m = lt->FlatPointToModel(f);
    layer->MoveAdjustPoint(figure, index, last, m, 3, &canvas, lt);
    FigureChanged(layer, figure, index);
    InvalidateContent();
}

namespace {

QString transformCaption(std::uint8_t kind, bool points, int figureCount)
{
    // Every kind other than tkRotate is named as stretching.
    const bool rotate = kind == tkRotate;
    if (points) {
        return rotate ? QStringLiteral("Вращение точек фигуры") : QStringLiteral("Растяжение точек фигуры");
    }
    if (figureCount == 1) {
        return rotate ? QStringLiteral("Вращение фигуры") : QStringLiteral("Растяжение фигуры");
    }
    return rotate ? QStringLiteral("Вращение фигур") : QStringLiteral("Растяжение фигур");
}

} // namespace

// The matrix works in flat coordinates, so points go from model to flat, through the matrix and
// back to model. The kind only chooses the caption and has no effect on the result.
void TVectorContainer::ApplyTransform(const TTransformMatrix& m, std::uint8_t kind, bool points)
{
    TVectorLayer* layer = GetVectorLayer();
    if (!layer) {
        return;
    }
    BeginEditOperation(transformCaption(kind, points, SelectedFigures.Count()), 0);
    {
        const auto end = qScopeGuard([this] { EndEditOperation(0); });
        TFigure* single = GetSingleSelectedFigure();
        if (points && single) {
            TRestore<bool> moving(SinglePointMoving, false);
            TCoordinateTransformator* t = GetLayerTransformator(nullptr);
            for (int i = SelectedPoints.Count() - 1; i >= 0; --i) {
                const int index = SelectedPoints.NodeValue(SelectedPoints.GetNode(i));
                TAdjustPoint p;
                layer->GetAdjustPoint(single, index, t, p);
                const TFlatPoint f = m.Map(t->ModelPointToFlat(pointOf(p)));
                MoveAdjustPointTo(layer, single, index, t, t->FlatPointToModel(f));
            }
        } else {
            ComPtr<TAffineConvertor> convertor
                = makeComObject<TAffineConvertor>(m.M11, m.M12, m.Dx, m.M21, m.M22, m.Dy);
            TransformFiguresThroughFlat(layer, SelectedFigures, convertor.get());
        }
    }
    AfterEdit();
}

// Stretches or rotates the selection by the handles of SelectionFrame. Whole figures need the
// epGroup phase, points do not. Protection is checked before the drag, so the user does not pull a
// frame whose result would be refused.
void TVectorContainer::TransformSelection(int x, int y, bool points)
{
    TVectorLayer* layer = GetVectorLayer();
    if (!LeftButtonDown() || !layer || SelectedFigures.Count() == 0 || (!points && EditPhase != epGroup)
        || IsDoubleRectEmpty(SelectionFrame)) {
        return;
    }
    const auto refresh = qScopeGuard([this] { RefreshLinkedDatasets(GetVectorLayer(), false); });
    CheckFiguresEditable(layer, SelectedFigures);
    const QImage picture = movingPicture(points, 0);
    TTransformMatrix matrix;
    std::uint8_t kind = tkNoTransform;
    const TTransformPreview preview = [this, &picture](int stage, QPainter*& canvas, const TTransformMatrix& m) {
        // Other stages, and a call without a canvas, draw nothing.
        if (stage != 1 || !canvas) {
            return;
        }
        // The picture goes into the parallelogram the matrix makes of the view.
        TContainerOutputTransformator& out = OutputTransformator();
        const auto mapped = [&](int px, int py) {
            const TFlatPoint f = m.Map(out.DevicePointToFlat(TPoint {px, py}));
            return out.FlatPointToDevice(f);
        };
        const int w = picture.width();
        const int h = picture.height();
        const TPoint p0 = mapped(0, 0);
        const TPoint p1 = mapped(0, h);
        const TPoint p2 = mapped(w, h);
        // Three mapped corners fix the parallelogram: p0 to p1 is the picture's height and p1 to
        // p2 its width. For a picture 200 pixels wide with p1 at (10, 100) and p2 at (410, 100),
        // the first coefficient is 400 / 200 = 2, so the preview is twice as wide.
        const QTransform transform(double(p2.X - p1.X) / w, double(p2.Y - p1.Y) / w, double(p1.X - p0.X) / h,
            double(p1.Y - p0.Y) / h, p0.X, p0.Y);
        canvas->save();
        canvas->setTransform(transform);
        canvas->setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        canvas->drawImage(0, 0, picture);
        canvas->restore();
    };
    if (!TrackTransform(x, y, SelectionFrame, false, false, matrix, preview, kind)) {
        return;
    }
    ApplyTransform(matrix, kind, points);
}

void TVectorContainer::TransformFiguresThroughFlat(
    TVectorLayer* layer, const TFigurePack& figures, ICoordinateConvertor* convertor)
{
    // Runs in three passes over the same figures: model to flat, the given convertor, flat back to
    // model. Between passes the figures hold flat coordinates, so nothing may draw or read them
    // there. A failure on the way is undone by the edit block that ApplyTransform keeps open.
    std::unique_ptr<TProgressOperation> progress;
    // Progress is shown from 11 figures on. The scale of 300 gives each of the three passes a
    // range of 100.
    if (figures.Count() > 10) {
        progress = std::make_unique<TProgressOperation>(300, QStringLiteral("Преобразование координат..."), 150);
    }
    TCoordinateTransformator* t = GetLayerTransformator(layer);
    const auto step = [&](int lo, int hi, ICoordinateConvertor* c) {
        if (progress) {
            BeginProgressRange(lo, hi);
        }
        const auto close = qScopeGuard([&progress] {
            if (progress) {
                EndProgressRange();
            }
        });
        layer->TransformFigures(figures, c);
    };
    ComPtr<TModelToFlatConvertor> toFlat = makeComObject<TModelToFlatConvertor>(t);
    ComPtr<TFlatToModelConvertor> toModel = makeComObject<TFlatToModelConvertor>(t);
    step(0, 100, toFlat.get());
    step(100, 200, convertor);
    step(200, 300, toModel.get());
}

void TVectorContainer::DeleteSelection(bool confirmFirst, bool points)
{
    TVectorLayer* layer = GetVectorLayer();
    if (!layer) {
        return;
    }
    // The question comes before the undo block opens, so a refusal leaves no trace in the journal.
    // It is asked only when both the caller and ConfirmFigureDeletion want it.
    if (confirmFirst && ConfirmFigureDeletion && !confirm(QStringLiteral("Удалить фигуры?"))) {
        return;
    }
    TFigure* single = GetSingleSelectedFigure();
    if (points) {
        BeginUndo(QStringLiteral("Удаление точек фигуры"));
    } else {
        BeginUndo(SelectedFigures.Count() == 1 ? QStringLiteral("Удаление фигуры") : QStringLiteral("Удаление фигур"));
    }
    {
        const auto end = qScopeGuard([this] { EndUndo(); });
        if (points) {
            if (single) {
                layer->DeleteAdjustPoints(single, SelectedPoints);
            }
            // The indexes no longer fit the figure once points are gone, so they are cleared
            // before the frame is computed from them.
            SelectedPoints.Clear();
            RefreshSelectionFrame();
        } else {
            DeleteSelectedFigures();
            SelectionChanged();
            SetEditPhase(SelectedFigures.Count() == 0 ? DefaultEditPhase : epGroup);
        }
    }
    InvalidateContent();
}

void TVectorContainer::SnapFigureToGrid(TVectorLayer* layer, TFigure* figure, bool force, bool allowOnlyNear)
{
    if (!layer || !figure) {
        return;
    }
    // Snapping settings are taken from the first view of the layer's composition, with this view
    // as the fallback, so the result does not depend on which view made the call. With force set,
    // the figure is snapped even if that view's snapping is off.
    TVectorContainer* view = nullptr;
    if (TLayeredComposition* composition = layer->Composition()) {
        view = dynamic_cast<TVectorContainer*>(composition->FirstView());
    }
    if (!view) {
        view = this;
    }
    if (!force && !view->GetSnapSwitch()) {
        return;
    }
    view->CheckFigureEditable(layer, figure);
    const bool savedSwitch = view->GetSnapSwitch();
    auto* composition = qobject_cast<TVectorComposition*>(layer->Composition());
    const bool savedOnlyNear = composition ? composition->SnapToGridOnlyNear : true;
    // The switch and SnapToGridOnlyNear are changed just for this call and have to return even
    // when a point move throws. The update guard is declared later and so closes first, before the
    // settings come back.
    const auto restore = qScopeGuard([&] {
        view->SetSnapSwitch(savedSwitch);
        if (composition) {
            composition->SnapToGridOnlyNear = savedOnlyNear;
        }
    });
    view->SetSnapSwitch(true);
    if (composition && !allowOnlyNear) {
        composition->SnapToGridOnlyNear = false;
    }
    layer->BeginUpdateRes(QStringLiteral("Подтяжка фигуры к сетке"));
    const auto end = qScopeGuard([layer] { layer->EndUpdate(); });
    TCoordinateTransformator* t = view->GetLayerTransformator(nullptr);
    const int count = layer->GetAdjustPointCount(figure);
    std::vector<TAdjustPoint> points(std::size_t(std::max(count, 0)));
    // All positions are read before the first move, so each point snaps from where it stood in the
    // original figure, not from where a neighbour's move may have pushed it.
    for (int i = 0; i < count; ++i) {
        layer->GetAdjustPoint(figure, i, t, points[std::size_t(i)]);
    }
    for (int i = 0; i < count; ++i) {
        const TAdjustPoint& p = points[std::size_t(i)];
        if (p.Kind == HiddenPointKind || !layer->IsAdjustPointSnappable(figure, i, t)) {
            continue;
        }
        const TFlatPoint snapped = view->SnapPoint(pointOf(p), 0);
        view->MoveAdjustPointTo(layer, figure, i, t, snapped);
    }
}

// Follows an edit of the whole selection. The layer's EditOptions decide whether figures are
// checked and whether the edit is reported; a check may throw, and then the layer is not marked
// modified here. For one figure changed by one point, FigureChanged is used instead.
void TVectorContainer::AfterEdit()
{
    TVectorLayer* layer = GetVectorLayer();
    if (!layer) {
        return;
    }
    if (layer->EditOptions & VectorLayerCheckFigures) {
        TVectorContainer* view = nullptr;
        if (TLayeredComposition* composition = layer->Composition()) {
            view = dynamic_cast<TVectorContainer*>(composition->FirstView());
        }
        (view ? view : this)->CheckFiguresEditable(layer, SelectedFigures);
        for (int i = 0; i < SelectedFigures.Count(); ++i) {
            layer->CheckFigure(SelectedFigures.GetFigure(i));
        }
    }
    if (layer->EditOptions & VectorLayerReportEdits) {
        layer->FiguresEdited(SelectedFigures);
    }
    layer->SetModified(true);
}

void TVectorContainer::FigureChanged(TCompositionLayer* anyLayer, TFigure* figure, int index)
{
    TVectorLayer* layer = AsVectorLayer(anyLayer);
    if (!layer) {
        return;
    }
    // A null figure skips both options and just marks the layer modified. Here
    // VectorLayerReportEdits makes the linked layers follow, which AfterEdit does not do itself.
    if (figure) {
        if (layer->EditOptions & VectorLayerCheckFigures) {
            layer->FigureEdited(figure, index);
        }
        if (layer->EditOptions & VectorLayerReportEdits) {
            AdjustLinkedLayers(layer, figure);
        }
    }
    layer->SetModified(true);
}

// Walks the folders of the page and lets the layers that list this layer's id snap to the changed
// figure. True means that at least one point was moved. An exception stops the walk, and the
// layers already handled keep their changes.
bool TVectorContainer::AdjustLinkedLayers(TVectorLayer* layer, TFigure* figure)
{
    if (!layer || !layer->Page()) {
        return false;
    }
    bool moved = false;
    const std::int32_t id = layer->GetSeqID();
    try {
        // An explicit stack: folders nest as deep as the user makes them.
        std::vector<TFolderLayer*> folders {layer->Page()->RootFolder()};
        while (!folders.empty()) {
            TFolderLayer* folder = folders.back();
            folders.pop_back();
            if (!folder) {
                continue;
            }
            for (int i = 0; i < folder->Count(); ++i) {
                TCompositionLayer* child = folder->Layers(i);
                if (child->IsFolder()) {
                    folders.push_back(static_cast<TFolderLayer*>(child));
                    continue;
                }
                TVectorLayer* linked = AsVectorLayer(child);
                if (linked && linked->IsLinked() && linked->LinkedLayerIDs.contains(id)) {
                    // The call stands before the || on purpose: with moved first, the remaining
                    // layers would be skipped once one of them had moved.
                    moved = SnapLinkedFigures(linked, figure, layer) || moved;
                }
            }
        }
    } catch (...) {
        // Linked layers follow as far as they can.
    }
    return moved;
}

bool TVectorContainer::SnapLinkedFigures(TVectorLayer* linkedLayer, TFigure* figure, TVectorLayer* layer)
{
    const double tolerance = linkedLayer->GetTolerance();
    TFigurePack candidates;
    // The bounds are widened by the linked layer's tolerance, so figures lying just outside the
    // changed one are still candidates.
    linkedLayer->CollectFiguresInRect(InflateDoubleRect(figure->GetBounds(), tolerance), candidates);
    TRestore<bool> moving(SinglePointMoving, false);
    TCoordinateTransformator* t = GetLayerTransformator(linkedLayer);
    const int circles = layer->GetCircleCount(figure);
    const int segments = layer->GetSegmentCount(figure);
    const int nodes = layer->GetNodeCount(figure);
    bool moved = false;
    for (int c = 0; c < candidates.Count(); ++c) {
        TFigure* candidate = candidates.GetFigure(c);
        if (candidate == figure) {
            continue;
        }
        TAdjustPointDynArray points;
        linkedLayer->GetAdjustPoints(candidate, points, t);
        for (int i = 0; i < points.size(); ++i) {
            const TAdjustPoint p = points[i];
            if (p.Kind == HiddenPointKind || !linkedLayer->IsAdjustPointSnappable(candidate, i, t)) {
                continue;
            }
            // Every test uses this starting position, so a later match overrides an earlier one:
            // circles first, then segments, then nodes. With a tolerance of 5, a point 2 from a
            // segment and 3 from its node is moved onto the segment and then onto the node, where
            // it stays.
            const TModelPoint at = pointOf(p);
            const auto moveTo = [&](const TModelPoint& target) {
                try {
                    MoveAdjustPointTo(linkedLayer, candidate, i, t, target);
                    moved = true;
                } catch (...) {
                    // One point that refuses does not stop the others.
                }
            };
            for (int k = 0; k < circles; ++k) {
                TDoubleCircle circle;
                layer->GetCircle(figure, k, circle);
                TDoublePoint snapped;
                double deviation = 0;
                if (SnapPointToCircle(at, circle, &snapped, &deviation, tolerance)) {
                    moveTo(snapped);
                }
            }
            for (int k = 0; k < segments; ++k) {
                TDoubleSegment segment;
                layer->GetSegment(figure, k, segment);
                TDoublePoint snapped;
                double distance = 0;
                if (SnapPointToSegment(at, segment, &snapped, SnapToSegmentEnds, &distance, tolerance)) {
                    moveTo(snapped);
                }
            }
            for (int k = 0; k < nodes; ++k) {
                TModelPoint node;
                layer->GetNode(figure, k, node);
                if (std::hypot(node.X - at.X, node.Y - at.Y) <= tolerance) {
                    moveTo(node);
                }
            }
        }
    }
    return moved;
}
