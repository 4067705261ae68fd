#pragma once

// The map view: the control that shows one composition. It keeps the view
// transformation (Origin, the flat point at the top-left pixel of the client
// area, and ViewScale, device pixels per flat unit):
//
//     device.X =  R((flat.X - Origin.X) * ViewScale)
//     device.Y = -R((flat.Y - Origin.Y) * ViewScale)
//
// and two images: the content image, which only the idle-time renderer
// (Refreshers.h), a resize and the navigation's shift ever change, and the
// overlay image, a copy of the content made at most once a paint on which
// interactive drawings (frames, rubber bands) go. Both are at least 64 x 64
// pixels and a multiple of 64 in each direction, so small resizes keep the
// picture.
//
// What still needs drawing is the dirty rectangle (content pixels; empty is
// EmptyIntRect) with a full-redraw flag; the content state runs invalidated ->
// Started (the first phase drawn) -> Complete. Every invalidation returns it
// to invalidated and asks the renderer for a tick; the renderer then runs
// DrawContentStep of each visible view against a deadline.
//
// Paint order: before-paint notifications, the overlay image (or the content
// when no overlay was made this paint), after-paint notifications, the
// master's frame. Paint never draws the composition.
//
// The view is the widget; everything it draws comes from the composition
// (Compositions.h), which knows no widget and reaches the view through
// ICompositionView.

#include "sx/compositions/Compositions.h"
#include "sx/compositions/ContainerGrids.h"
#include "sx/compositions/ContainerInputs.h"
#include "sx/compositions/ContainerStdModes.h"
#include "sx/compositions/ContainerTracking.h"
#include "sx/compositions/Refreshers.h"
#include "sx/controls/ContainerModes.h"
#include "sx/controls/ImgLists.h"
#include "sx/editors/CmplxEdt.h"
#include "sx/editors/PrpTrees.h"

#include <QAbstractScrollArea>
#include <QEventLoop>
#include <QImage>
#include <QList>
#include <QPointer>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

class QMenu;
class QPainter;
class TShapeFigure;
class TShapeMultipart;

class TCustomContainer;
class TContainerSurface;
class TContainerSurfaces;

TV_DECLARE_EXCEPTION(EContainerError, Exception);

// The six drawing surfaces of a view (ContainerSurfaces.h): the window, the
// overlay image and the content image, each in device pixels or in the view's
// coordinates.
enum TContainerSurfaceKind : int {
    cskScreenDevice,
    cskMemoryDevice,
    cskContentDevice,
    cskScreenModel,
    cskMemoryModel,
    cskContentModel,
    cskCount
};

// The targets a view releases its surfaces from before it paints on them.
enum TContainerSurfaceTarget : int { cstScreen = 1, cstMemory = 2, cstContent = 4, cstAll = 7 };

// ---------------------------------------------------------------------------
// Clock

// Milliseconds of the clock the views, the renderer and the animations read:
// GetTickCount unless a test put another in place.
std::uint32_t ContainerTickCount();
// Null restores the real clock.
void SetContainerClock(std::function<std::uint32_t()> clock);
// True when the view clock has reached the deadline; NoTimeLimit never passes.
bool ContainerTickPassed(std::uint32_t timeOverTick);

// ---------------------------------------------------------------------------
// Properties

// The scroll-bar and border styles of the library's controls.
using TScrollStyle = CmplxEdt::TScrollStyle;
using TBorderStyle = CmplxEdt::TBorderStyle;
enum TTrackStopMode : std::uint8_t { tsNone, tsDblClick, tsRightClick };

// An earlier view of the history.
struct TContainerView
{
    double Scale;
    TFlatPoint Origin;
};

// Animations of the navigation.
enum TViewAnimation : int { vaNone = 0, vaQuick = 1, vaNormal = 2 };

// Something drawn with the view: told around every content drawing and paint.
class TContainerPainter
{
public:
    virtual ~TContainerPainter();
    virtual void BeforeContentDraw(TCustomContainer* view);
    virtual void AfterContentDraw(TCustomContainer* view);
    virtual void BeforePaint(TCustomContainer* view);
    virtual void AfterPaint(TCustomContainer* view);
    // The painter object of a view draws onto the overlay before each paint.
    virtual void Paint(TCustomContainer* view, QPainter& overlay, TCoordinateTransformator& transformator);
};

// ---------------------------------------------------------------------------
// Transformators

// Flat coordinates of a view to its device pixels, reading the view live.
class TContainerOutputTransformator : public TCoordinateTransformator
{
public:
    // EContainerError for a null view.
    explicit TContainerOutputTransformator(TCustomContainer* container);

    TCustomContainer* Container() const { return m_container; }

    TFlatPoint GetOrigin() const override;
    double GetScale() const override;
    // The dirty rectangle; the client rectangle while nothing is dirty.
    TRect GetPaintRect() const override;
    double GetSizeFactor() const override;
    TLengthUnit GetSourceUnit() const override;
    TLengthUnit GetModelUnit() const override;
    TLengthUnit GetDistanceUnit() const override;
    TLengthUnit GetSquareUnit() const override;
    TSystemAxes GetSystemAxes() const override;

private:
    TCustomContainer* m_container;
};

// The model coordinates of one layer (null: the view's current layer) through
// the composition's steps to flat coordinates, then to the view's pixels.
class TContainerLayerTransformator : public TContainerOutputTransformator
{
public:
    using TContainerOutputTransformator::TContainerOutputTransformator;

    TCompositionLayer* Layer = nullptr;

    void GetSteps(TTransformationStepList& List) const override;
};

// ---------------------------------------------------------------------------
// The view

class TCustomContainer : public TContainerModeHost, public ICompositionView, public IContainer
{
    Q_OBJECT
public:
    static constexpr int ContentStep = 64;
    static constexpr int ScrollRange = 16000;
    static constexpr int HistoryLimit = 128;
    static constexpr std::uint32_t HistoryMergeTicks = 200;
    static constexpr double ZoomFactor = 1.25;
    static constexpr double FineZoomFactor = 1.1;
    static constexpr TColor MasterFrameColor = 0x000080;
    static constexpr TColor DragFrameFirstColor = 0x7F7FFF;
    static constexpr TColor DragFrameColor = 0xFFFF7F;
    static constexpr int WheelNotch = 120;
    static constexpr int DefaultWheelLines = 3;

    using TUpdateContentEvent = std::function<void(TCustomContainer* sender, QPainter& canvas,
        TCoordinateTransformator& flatTransformator, TDrawPhase phase, std::uint32_t timeOverTick,
        std::unique_ptr<TUpdateData>& updateData, bool& updateFinished)>;
    using TNotifyEvent = std::function<void(TCustomContainer* sender)>;

    explicit TCustomContainer(QWidget* parent = nullptr);
    ~TCustomContainer() override;

    // Events; descendants override the Do... operations instead.
    TUpdateContentEvent OnUpdateContent;
    TNotifyEvent OnBeforeContentDraw;
    TNotifyEvent OnAfterContentDraw;
    TNotifyEvent OnBeforePaint;
    TNotifyEvent OnAfterPaint;
    TNotifyEvent OnScaleChange;
    std::function<void(TCustomContainer* sender, TFlatRect& fullExtent)> OnGetFullExtent;
    std::function<void(TCustomContainer* sender, double& scale)> OnValidateScale;
    std::function<void(TCustomContainer* sender, const TFlatPoint& flatPos)> OnCursorPosChange;
    std::function<void(TCustomContainer* sender, const QString& message)> OnStatusMessage;

    // The time of the animated zoom; the view clock and the event loop.
    TAnimationClock AnimationClock = DefaultAnimationClock();

    // Properties.
    TComposition* Composition() const { return m_composition; }
    // Returns to the default state of the old binding, drops it and registers
    // with the new composition; the whole content is invalidated.
    void SetComposition(TComposition* composition);
    TColor Color() const { return m_color; }
    void SetColor(TColor color) override;
    TCustomContainer* MasterContainer() const { return m_masterContainer; }
    void SetMasterContainer(TCustomContainer* master);
    TScrollStyle ScrollBars() const { return m_scrollBars; }
    void SetScrollBars(TScrollStyle value);
    TBorderStyle BorderStyle() const { return m_borderStyle; }
    void SetBorderStyle(TBorderStyle value);
    bool ScrollTracking() const { return m_scrollTracking; }
    void SetScrollTracking(bool value) { m_scrollTracking = value; }
    TTrackStopMode TrackStopMode() const { return m_trackStopMode; }
    void SetTrackStopMode(TTrackStopMode value) { m_trackStopMode = value; }
    double ViewScale() const override { return m_viewScale; }
    // Clamps; a different scale keeps the origin, invalidates everything and
    // reports the view changed. No history, no animation.
    void SetViewScale(double value);
    bool AllowScaleXY() const { return m_allowScaleXY; }
    void SetAllowScaleXY(bool value) { m_allowScaleXY = value; }
    double ScaleXY() const { return m_scaleXY; }
    void SetScaleXY(double value) { m_scaleXY = value; }
    double UsedScaleXY() const { return m_allowScaleXY ? m_scaleXY : 1.0; }
    double SizeFactor() const { return m_sizeFactor; }
    double MinScale() const { return m_minScale; }
    void SetMinScale(double value) { m_minScale = value; }
    double MaxScale() const { return m_maxScale; }
    void SetMaxScale(double value) { m_maxScale = value; }
    const TContainerGridSettings& Grid() const { return m_grid; }
    bool ShowGrid() const { return m_grid.Show; }
    void SetShowGrid(bool value);
    void SetGridSizeX(double value);
    void SetGridSizeY(double value);
    void SetGridType(TContainerGridType value);
    void SetGridColor(TColor value);
    bool CrossCursorVisible() const { return m_crossCursorVisible; }
    void SetCrossCursorVisible(bool value) { m_crossCursorVisible = value; }
    double CrossCursorAngle() const { return m_crossCursorAngle; }
    void SetCrossCursorAngle(double value) { m_crossCursorAngle = value; }

    // View state.
    const TFlatPoint& Origin() const { return m_origin; }
    // A different origin invalidates everything and reports the view changed.
    void SetOrigin(const TFlatPoint& origin);
    const QImage& ContentImage() const { return m_content; }
    // The overlay, made and sized to the content on first use; the first call
    // of a paint copies the content into it.
    QImage& GetOverlayBitmap();
    const TRect& DirtyRect() const { return m_dirtyRect; }
    bool FullRedraw() const { return m_fullRedraw; }
    bool ContentStarted() const { return m_contentStarted; }
    bool ContentComplete() const { return m_contentComplete; }
    int DrawPosition() const { return m_drawPosition; }
    void SetDrawPosition(int position) { m_drawPosition = position; }
    int PaintCount() const { return m_paintCount; }
    bool ContentUpdateSuspended() const { return m_updateCount > 0; }
    // The client rectangle in device pixels.
    TRect ClientRect() const;

    // The view's single layer transformator re-targeted to the layer (null:
    // flat coordinates of the view level); valid until the next call.
    TContainerLayerTransformator* GetLayerTransformator(TCompositionLayer* layer) override;
    TContainerOutputTransformator& OutputTransformator() { return *m_outputTransformator; }
    TFlatRect GetVisibleRect() const override;
    TFlatRect GetBitmapRect() const;
    TFlatPoint GetVisibleCenter() const override;

    // Invalidation.
    void InvalidateContentRect(const TRect& rect, bool fullRedraw, bool refresh);
    void InvalidateContent(bool fullRedraw, bool refresh);
    void InvalidateContent() override { InvalidateContent(true, true); }
    void BeginContentUpdate();
    void EndContentUpdate();
    // Draws the dirty rectangle to the end at once.
    void DrawContentNow();
    // Sizes the content to the client area in steps of 64 pixels.
    void ResizeContent();
    void DisableContentResize() { ++m_resizeSuspend; }
    void EnableContentResize();

    // One step of content drawing into the canvas (the content image's when
    // the renderer calls): continues where the last step stopped, inside Rect
    // (the whole client area when empty), until the deadline. Finished is
    // false when the deadline passed first. A failure is reported and absorbed.
    void DrawContentStep(
        QPainter& canvas, const TRect& rect, std::uint32_t timeOverTick, bool& finished, bool withGrid, bool offscreen);
    // One step of the composition's supersampled drawing into the content;
    // raises what the drawing raises.
    void DrawEnhancedStep(std::uint8_t factor, std::uint32_t timeOverTick, bool& finished, bool showProgress);
    void DrawEnhancedNow(std::uint8_t factor);
    // The renderer's step: the dirty rectangle of the content, with the grid.
    void RenderStep(std::uint32_t timeOverTick, bool& finished);

    // IContainer; the point input, the blinks and the cursor are the view's own below.
    TComposition* GetComposition() override { return m_composition; }
    void FlashLayerPoints(const TModelPoint* points, int high, TCompositionLayer* layer, bool unique,
        const TFlashDrawProc& drawProc, void* data, std::uint8_t kind) override;
    TTrackingNotify ExchangeTrackingNotify(TTrackingNotify notify) override;
    TModelPointDynArray InputLayerOutline(bool polygon, TCompositionLayer* layer) override;
    void MoveCursorTo(const TPoint& device) override;
    void InvalidateView() override { InvalidateContent(true, true); }
    void RepaintView() override { Repaint(); }

    // ICompositionView.
    void RefreshSelectionFrame() override;
    void Invalidate() override;
    void Refresh() override;
    void Repaint() override;
    void SetCenterAndScale(const TFlatPoint& center, int animation, double scale) override;
    void FillBackground(QPainter& canvas, TCoordinateTransformator& transformator) override;
    bool ShowsGrid() const override { return m_grid.Show; }
    void DrawGrid(QPainter& canvas, TCoordinateTransformator& transformator, bool aboveContent) override;

    // Drawing surfaces, made on first request and attached to their target
    // afresh when it changed (ContainerSurfaces.cpp). A surface stays usable
    // until the view paints on its target itself: the window's only within a
    // paint, the images' until the view redraws or replaces them.
    TContainerSurface* GetScreenDeviceSurface() { return GetSurface(cskScreenDevice); }
    TContainerSurface* GetMemoryDeviceSurface() { return GetSurface(cskMemoryDevice); }
    TContainerSurface* GetContentDeviceSurface() { return GetSurface(cskContentDevice); }
    TContainerSurface* GetScreenModelSurface() { return GetSurface(cskScreenModel); }
    TContainerSurface* GetMemoryModelSurface() { return GetSurface(cskMemoryModel); }
    TContainerSurface* GetContentModelSurface() { return GetSurface(cskContentModel); }
    TContainerSurface* GetSurface(TContainerSurfaceKind kind);
    // Whether the surface of the kind draws in the smooth mode; the setting
    // outlives the surface.
    bool SurfaceUsesGdiPlus(TContainerSurfaceKind kind) const;
    void SetSurfaceUsesGdiPlus(TContainerSurfaceKind kind, bool value);
    // Detaches the surfaces of the targets (a mask of TContainerSurfaceTarget),
    // so that their painters end before the view paints there.
    void ReleaseSurfaces(int targets);

    // Painters: attached ones are owned and told around drawings and paints.
    void AttachPainter(std::unique_ptr<TContainerPainter> painter);
    void SetPainter(std::unique_ptr<TContainerPainter> painter) { m_painter = std::move(painter); }

    // New virtual operations.
    virtual void DrawContentShifted(const QImage& bitmap, const TPoint& offset, QPainter* canvas);
    // The current mode's cursor number for the point; -2 (the arrow) without a mode.
    virtual int GetCursorAt(TShiftState shift, int x, int y);
    virtual void BeforeCompose();
    virtual bool IsRuntime() const { return true; }
    virtual bool GetSnapSwitch() const { return false; }
    virtual void SetSnapSwitch(bool) { }
    TCompositionLayer* GetCurrentLayer() const override { return nullptr; }
    // The composition's full extent (empty without one), then OnGetFullExtent.
    virtual void GetFullExtent(TFlatRect& extent);
    virtual void UpdateContent(QPainter& canvas, TCoordinateTransformator& flatTransformator, TDrawPhase phase,
        std::uint32_t timeOverTick, bool& finished);
    virtual QImage& GetContentBitmap() { return m_content; }
    virtual TLengthUnit GetSourceUnit() const;
    virtual TLengthUnit GetDistanceUnit() const;
    virtual TLengthUnit GetSquareUnit() const;
    virtual TFlatPoint SnapCursorPoint(const TFlatPoint& point) { return point; }

    // Hooks.
    virtual void DoViewChanged();
    virtual bool CanInput() { return true; }
    virtual void CompositionChanged() { }
    virtual void GetGridExtent(TFlatRect& extent) { extent = EmptyFlatRect; }
    virtual void DoBeforeContentDraw();
    virtual void DoAfterContentDraw();
    virtual void DoBeforePaint();
    virtual void DoAfterPaint();
    virtual void DoCursorPosChange(const TFlatPoint& flatPos);
    virtual void DoScaleChange();
    virtual void DoValidateScale(double& scale);
    virtual void DoStatusMessage(const QString& text);
    virtual TCustomUndoJournal* GetUndoJournal() { return nullptr; }
    virtual TFlatPoint SnapPoint(const TFlatPoint& point, int /*option*/) { return point; }

    // Navigation.
    // The scale within the view's limits, the composition's, OnValidateScale
    // and 1e-33..1e33, in that order.
    double ClampScale(double scale);
    // Origin and scale at once, with history, animation and, where the scale
    // stays, a shift of the picture instead of a redraw.
    void SetView(const TFlatPoint& origin, int animation, double scale);
    void CenterOn(const TFlatPoint& point) { SetCenterAndScale(point, vaNormal, m_viewScale); }
    // The flat rectangle as large as it fits; failures are absorbed.
    void ShowRect(const TFlatRect& rect, int animation);
    void ZoomToRect(const TFlatRect& rect) { ShowRect(rect, vaNormal); }
    void ZoomTo(int animation, double scale);
    // Null point: about the centre of the client area.
    void ZoomInAt(const TPoint* devicePoint, int animation, bool fine);
    void ZoomOutAt(const TPoint* devicePoint, int animation, bool fine);
    void ZoomToFullExtent(int animation);
    bool EnsureRectVisible(const TFlatRect& rect, int animation);
    bool EnsurePointVisible(const TFlatPoint& point, int animation);
    void ScrollBy(TPoint* pixels, int animation, double dx, double dy);
    // Codes 0 north clockwise to 7 north-west, 8 none.
    void ScrollInDirection(int code, bool fast, int animation);
    // Scrolls when the device point lies outside the client area.
    bool AutoScroll(const TPoint& devicePoint, int animation);
    void UpdateScrollBars();
    // A scroll-bar action: codes 0..7, 126 and 127; Position is the thumb's.
    void ScrollMessage(Qt::Orientation orientation, int code, int position);
    int ScrollPage(Qt::Orientation orientation) const { return m_scrollPage[orientation == Qt::Vertical]; }
    int ScrollPosition(Qt::Orientation orientation) const { return m_scrollPos[orientation == Qt::Vertical]; }
    // Drags the picture while Button is held, in a loop of its own; Escape
    // held cancels. The view moves by the drag at the button's release.
    void PanDrag(bool force, Qt::MouseButton button, const QPoint& start);
    // Moves the master's frame with the mouse while the left button is held
    // (or Force), previewing the master's content; at the release the master
    // shows the frame. The frame goes onto the overlay in XOR.
    void DragMasterFrame(bool force, const QPoint& start);
    // Returns to the newest history entry; failures are absorbed.
    void ViewBack();
    // The wheel: zoom about the pointer, Shift scrolls vertically and Ctrl
    // horizontally by a step of the visible size; both together do nothing.
    // Lines is the system's lines per notch; 0 or less counts as 3.
    void MouseWheel(bool towardUser, const QPoint& clientPos, Qt::KeyboardModifiers modifiers, int lines);
    // Prints the visible area through the composition; nothing without one.
    void PrintVisibleArea(const QString& title);
    void ClearStatusMessage() { DoStatusMessage(QString()); }
    const std::vector<TContainerView>& History() const { return m_history; }
    void PushViewHistory();

    // Interaction modes.
    // The view's own events around its pop-up menu and modes.
    std::function<void(TCustomContainer* sender, QMenu*& menu, bool& handled)> OnPopupMenu;
    TNotifyEvent OnBeforePopupMenu;
    TNotifyEvent OnAfterPopupMenu;
    TNotifyEvent OnModeChange;
    QMenu* PopupMenu() const { return m_popupMenu; }
    void SetPopupMenu(QMenu* menu) { m_popupMenu = menu; }
    const QPoint& PopupPoint() const { return m_popupPoint; }
    bool PopupShown() const { return m_popupShown; }
    // The cursor of the view where no cursor is forced: the current mode's.
    int ForcedCursor() const { return m_forcedCursor; }
    void SetForcedCursor(int number);
    // The cursor number the view shows now.
    int ViewCursor() const { return m_viewCursor; }
    void SetViewCursor(int number) override;
    void UpdateCursor();
    // The cross hair's position, (-1, -1) while not drawn.
    const QPoint& CrossCursorPos() const { return m_crossPos; }
    void DrawCrossCursor();
    void HideCrossCursor();
    // The cross hair's two lines at a position.
    void CrossCursorLines(const QPoint& at, QLine& first, QLine& second) const;
    // Mouse moves snap through SnapCursorPoint while this is on (set by editing modes).
    bool CursorSnapping = false;
    // Forwards to the track handler when there is one.
    virtual void SnapCursorToHandler(TFlatPoint& point);
    virtual void DoPopupMenu();
    virtual void DoBeforePopupMenu();
    virtual void DoAfterPopupMenu();
    void DoModeChange() override;

    // Point tracking.
    TTrackState& TrackState() { return *m_trackState; }
    const TTrackState& TrackState() const { return *m_trackState; }
    // Further states drawn with the view's own but never edited.
    std::vector<std::unique_ptr<TTrackState>>& ExtraTrackStates() { return m_extraTrackStates; }
    bool Tracking() const { return m_tracking; }
    // One input of the kind; EEscapeAbort when cancelled, EAbort when one runs already.
    void Track(int kind, TCompositionLayer* layer);
    virtual void AddTrackedPoint(TFlatPoint& point, bool& continueTracking);
    void ProcessTrackPosition(const TFlatPoint& previous, TFlatPoint& point);
    int GetTrackedPointCount() const override { return m_trackState->GetCount(); }
    TFlatPoint GetTrackedPoint(int index) const override { return m_trackState->GetPoint(index); }
    TPoint GetTrackedDevicePoint(int index) const { return m_trackState->GetDevicePoint(index); }
    void ClearTrackedPoints() { m_trackState->Clear(); }
    TFlatPoint GetTrackPosition() const { return m_trackState->CurrentPos; }
    int GetTrackKind() const { return m_trackState->Kind; }
    void SetTrackKind(int kind) { m_trackState->Kind = std::uint8_t(kind); }
    void GetTrackCellSize(double& width, double& height) const;
    void SetTrackCellSize(double width, double height);
    const std::vector<TFlatPoint>& GetTrackedPointList() const { return m_trackState->Points; }
    int PendingTrackCommand() const { return m_trackCommand; }
    TMultipointTracker MultipointTracker = mtSquare1;
    bool SnappingSwitch = true;
    bool CellSnapping = false;
    int FrameProportionX = 0;
    int FrameProportionY = 0;
    std::function<void(TCustomContainer* sender, const TFlatPoint& previous, TFlatPoint& current)> OnTracking;
    std::function<void(TCustomContainer* sender, TFlatPoint& point, bool& continueTracking)> OnTracked;
    std::function<void(TCustomContainer* sender, const TFlatPoint& cursor)> OnTrackedObject;
    // The construction commands' handler (by coordinates, by measures, ...).
    std::function<void(TCustomContainer* sender, int command, const TFlatPoint& before, TCompositionLayer* layer)>
        OnTrackCommand;
    virtual void DoTracking(const TFlatPoint& previous, TFlatPoint& current);
    virtual void DoTracked(TFlatPoint& point, bool& continueTracking);
    virtual void DoTrackedObject(const TFlatPoint& cursor);
    virtual void DoTrackCommand(int command, const TFlatPoint& before, TCompositionLayer* layer);
    // The tracking pop-up menu, made on first use; its items show the images
    // of PopupImages when the view has a pop-up menu then.
    QMenu* TrackMenu() const { return m_trackMenu; }
    void ShowTrackMenu();
    // The images of the pop-up menu's items (the class library's menu image list).
    QPointer<TCustomImageList> PopupImages;
    // The descendants' helper in inputs (ContainerTracking.h); none in the base view.
    ComPtr<ITrackHandler> TrackHandler;
    // The snap indicator a descendant shows at a flat point while the snapping
    // switch is on; drawn before every paint, hidden when an input starts.
    void ShowSnapIndicator(const TFlatPoint& point, int flags, const TFlatPoint& firstGuide = {0, 0},
        const TFlatPoint& secondGuide = {0, 0});
    void HideSnapIndicator();
    const TSnapIndicator& SnapIndicator() const { return m_snapIndicator; }

    // Measuring.
    std::function<void(TCustomContainer* sender, double length, double lastLength, double deltaX, double deltaY,
        double azimuth, double angle)>
        OnMeasureDistance;
    std::function<void(TCustomContainer* sender, double square, double perimeter, double lastLength, double deltaX,
        double deltaY, double azimuth, double angle)>
        OnMeasureSquare;
    virtual void DoMeasureDistance(
        double length, double lastLength, double deltaX, double deltaY, double azimuth, double angle);
    virtual void DoMeasureSquare(
        double square, double perimeter, double lastLength, double deltaX, double deltaY, double azimuth, double angle);

    // Inputs in flat coordinates.
    TFlatPoint InputPoint(TCompositionLayer* layer);
    TFlatRect InputCell(double cellWidth, double cellHeight, bool snap, TCompositionLayer* layer);
    TFlatRect InputEllipseRect(TCompositionLayer* layer);
    TFlatRect InputFilledEllipseRect(TCompositionLayer* layer);
    TFlatRect InputGridRect(int divisionsX, int divisionsY, TCompositionLayer* layer);
    TFlatRect InputSelectionRect(TCompositionLayer* layer, bool* rightToLeft, TTrackColorEvent colorCallback = {});
    TFlatRect InputFilledRect(TCompositionLayer* layer);
    TFlatRect InputFrame(int w, int h, TCompositionLayer* layer);
    TFlatRect InputViewFrame();
    TFlatCircle InputCircle(TCompositionLayer* layer);
    TFlatCircle InputSelectionCircle(TCompositionLayer* layer, bool* rightToLeft, TTrackColorEvent colorCallback = {});
    TFlatCircle InputFilledCircle(TCompositionLayer* layer);
    std::unique_ptr<TShapeFigure> InputMultipointShape(int shapeType, TCompositionLayer* layer);
    std::unique_ptr<TShapeMultipart> InputPolylineShape(int shapeType, TCompositionLayer* layer);
    std::unique_ptr<TShapeMultipart> InputSegmentShape(int shapeType, TCompositionLayer* layer);
    std::unique_ptr<TShapeMultipart> InputPolygonOutlineShape(int shapeType, TCompositionLayer* layer);
    std::unique_ptr<TShapeMultipart> InputPolygonShape(int shapeType, TCompositionLayer* layer);
    // Inputs in a layer's model coordinates (null: the view level).
    TModelPoint InputLayerPoint(TCompositionLayer* layer) override;
    std::unique_ptr<TShapeMultipart> InputLayerCircle(int shapeType, TCompositionLayer* layer);
    std::unique_ptr<TShapeMultipart> InputLayerSelectionCircle(
        int shapeType, TCompositionLayer* layer, bool* rightToLeft);
    std::unique_ptr<TShapeMultipart> InputLayerFilledCircle(int shapeType, TCompositionLayer* layer);
    std::unique_ptr<TShapeMultipart> InputLayerEllipse(int shapeType, TCompositionLayer* layer);
    std::unique_ptr<TShapeMultipart> InputLayerFilledEllipse(int shapeType, TCompositionLayer* layer);
    std::unique_ptr<TShapeMultipart> InputLayerGridRect(
        int shapeType, int divisionsX, int divisionsY, TCompositionLayer* layer);
    std::unique_ptr<TShapeMultipart> InputLayerSelectionRect(
        int shapeType, TCompositionLayer* layer, bool* rightToLeft);
    std::unique_ptr<TShapeMultipart> InputLayerFilledRect(int shapeType, TCompositionLayer* layer);
    std::unique_ptr<TShapeFigure> InputLayerMultipoint(int shapeType, TCompositionLayer* layer);
    std::unique_ptr<TShapeMultipart> InputPolygon(int shapeType, TCompositionLayer* layer);
    std::unique_ptr<TShapeMultipart> InputFilledPolygon(int shapeType, TCompositionLayer* layer);
    std::unique_ptr<TShapeMultipart> InputPolyline(int shapeType, TCompositionLayer* layer);
    std::unique_ptr<TShapeMultipart> InputLayerSegment(int shapeType, TCompositionLayer* layer);

    // Interactive navigation on the inputs.
    void ZoomInInteractive();
    void ZoomOutInteractive();
    void PanInteractive();

    // Blinking on the window; the content is never touched.
    void FlashDevicePoints(
        const TPoint* points, int high, bool unique, const std::function<void(QPainter&)>& drawProc, std::uint8_t kind);
    void FlashFlatPoints(const TFlatPoint* points, int high, bool unique,
        const std::function<void(QPainter&)>& drawProc, std::uint8_t kind);
    void FlashDevicePoint(const TPoint& point);
    void FlashFlatPoint(const TFlatPoint& point);
    void FlashLayerPoints(const TModelPoint* points, int high, TCompositionLayer* layer, bool unique,
        const std::function<void(QPainter&)>& drawProc, std::uint8_t kind);
    void FlashLayerPoint(const TModelPoint& point, TCompositionLayer* layer) override;
    // How many blink passes ran in the last FlashDevicePoints (2 or 4), for the checks.
    int LastFlashPasses() const { return m_lastFlashPasses; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void changeEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // To Scale about the device point (the visible centre when null).
    void zoomAt(const TPoint* devicePoint, int animation, double scale);
    // A drawing step told to the current mode's handler, the view's event and every attached painter.
    void notifyDrawStep(void (TContainerModeHandler::*handlerStep)(), const TNotifyEvent& event,
        void (TContainerPainter::*painterStep)(TCustomContainer*));
    void scrollAction(Qt::Orientation orientation, int action);
    void applyScrollPosition(Qt::Orientation orientation, int position, int animation);
    void previewScrollPosition(Qt::Orientation orientation, int position);
    // The full extent joined with the visible rectangle, and the visible one;
    // false when either is empty.
    bool scrollExtents(TFlatRect& full, TFlatRect& visible);
    void shiftContent(int dx, int dy);
    void drawMasterFrame(QPainter& canvas);
    void sendSyntheticMouseMove();
    void compositionDestroyed();
    bool hasDrawableArea() const;

    TComposition* m_composition = nullptr;
    QMetaObject::Connection m_compositionDestroyed;
    TColor m_color;
    TCustomContainer* m_masterContainer = nullptr;
    TScrollStyle m_scrollBars = CmplxEdt::ssBoth;
    TBorderStyle m_borderStyle = CmplxEdt::bsSingle;
    bool m_scrollTracking = true;
    TTrackStopMode m_trackStopMode = tsRightClick;
    double m_viewScale = 1.0;
    bool m_allowScaleXY = false;
    double m_scaleXY = 0;
    double m_sizeFactor = 1.0;
    double m_minScale = 1e-33;
    double m_maxScale = 1e33;
    TContainerGridSettings m_grid;
    bool m_crossCursorVisible = false;
    double m_crossCursorAngle = 0;

    TFlatPoint m_origin {0, 0};
    QImage m_content;
    QImage m_overlay;
    bool m_overlayCurrent = false;
    TRect m_dirtyRect = EmptyIntRect;
    bool m_fullRedraw = false;
    bool m_contentStarted = false;
    bool m_contentComplete = false;
    int m_drawPosition = 0;
    int m_updateCount = 0;
    int m_resizeSuspend = 0;
    int m_paintCount = 0;
    bool m_destroying = false;
    std::unique_ptr<TContainerLayerTransformator> m_layerTransformator;
    std::unique_ptr<TContainerOutputTransformator> m_outputTransformator;
    std::unique_ptr<TUpdateData> m_updateData;
    std::vector<std::unique_ptr<TContainerPainter>> m_painters;
    std::unique_ptr<TContainerPainter> m_painter;
    std::vector<TContainerView> m_history;
    std::uint32_t m_historyTick = 0;
    bool m_restoring = false;
    int m_scrollPage[2] {-1, -1};
    int m_scrollPos[2] {0, 0};
    bool m_settingScrollBars = false;
    // A frame of the animated zoom or a drag preview stands in for the
    // content while it is not null.
    QImage m_screenOverride;
    // Wheel angle not yet turned into notches.
    int m_wheelAngle = 0;

    // Modes.
    // The handlers that hear mouse (or key) events besides the current one, current first.
    QList<TContainerModeHandler*> eventHandlers(bool keys) const;
    void drawCrossLines(QPainter& window);
    void trackPress(const QPoint& pos, Qt::KeyboardModifiers modifiers, bool doubleClick);
    void trackMove(const QPoint& pos, Qt::KeyboardModifiers modifiers);
    void trackRelease(const QPoint& pos, Qt::KeyboardModifiers modifiers);
    bool trackFilter(QObject* target, QEvent* event);
    void trackFail(std::exception_ptr error);
    void finishTracking();
    void endTracking();
    void drawSnapIndicator();
    void constrainAngle(TFlatPoint& point) const;
    void snapTracked(TFlatPoint& point);
    // Kind 6's second corner keeps the frame's proportions.
    QPoint proportionalPos(const QPoint& pos) const;
    TFlatPoint cursorFlatPos() const;
    TFlatRect trackedRect(int kind, TCompositionLayer* layer);
    TFlatCircle trackedCircle(int kind, TCompositionLayer* layer);
    std::unique_ptr<TShapeMultipart> toLayer(
        std::unique_ptr<TShapeMultipart> shape, TCompositionLayer* layer, bool densify, bool segment);
    QMenu* m_popupMenu = nullptr;
    QPoint m_popupPoint;
    bool m_popupShown = false;
    int m_forcedCursor = 0;
    int m_viewCursor = 0;
    QPoint m_crossPos {-1, -1};
    QPoint m_mouseDownPoint;
    bool m_mouseReleased = true;
    QPoint m_lastMousePos;
    Qt::KeyboardModifiers m_lastModifiers;

    // Tracking.
    std::unique_ptr<TTrackState> m_trackState;
    TTrackingNotify m_trackingNotify;
    std::vector<std::unique_ptr<TTrackState>> m_extraTrackStates;
    bool m_tracking = false;
    int m_trackCommand = tcNone;
    QEventLoop* m_trackLoop = nullptr;
    std::exception_ptr m_trackError;
    bool m_trackEnded = false;
    TFlatPoint m_trackStartOrigin {0, 0};
    double m_trackStartScale = 1;
    QMenu* m_trackMenu = nullptr;
    TSnapIndicator m_snapIndicator;
    // Where the menu's and the keys' commands act.
    TFlatPoint m_trackCommandPos {0, 0};
    bool m_leftDown = false;
    int m_lastFlashPasses = 0;
    bool m_windowCreated = false;
    std::unique_ptr<TContainerSurfaces> m_surfaces;
};

// Swaps the zoom directions of the wheel for every view; off at start.
bool WheelZoomSwapped();
void SetWheelZoomSwapped(bool swapped);

// The view with the five standard modes, which publishes its interaction mode.
class TContainer : public TCustomContainer
{
    Q_OBJECT
public:
    explicit TContainer(QWidget* parent = nullptr);

    // cmCustom for any handler other than the five standard ones.
    TContainerMode Mode() const;
    void SetMode(TContainerMode mode);
};

// Every view alive, in the order of creation; the renderer walks it.
const QList<TCustomContainer*>& ContainerList();
