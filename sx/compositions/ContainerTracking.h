#pragma once

// Point tracking: how a map view takes geometry from the mouse. The view runs
// one input at a time (TCustomContainer::Track) in an event loop of its own;
// the track state holds what was taken, and its rubber band is drawn onto the
// view's overlay in an inverting raster operation on every paint.

#include "platform/com/ComBase.h"
#include "sx/base/FileManager.h"
#include "sx/base/GeomDefs.h"
#include "sx/controls/ColUtils.h"

#include <QColor>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

class QImage;
class QPainter;
class TCompositionLayer;
class TCustomContainer;

// The silent ends of an input: cancelled by the user, and a click where a
// drag was needed. Callers treat both as an input not given.
TV_DECLARE_EXCEPTION(EEscapeAbort, EAbort);
TV_DECLARE_EXCEPTION(EPointTracked, EAbort);
TV_DECLARE_EXCEPTION(ETrackStateError, Exception);

// The kinds of input.
enum TTrackKind : std::uint8_t {
    tkNone = 0,
    tkPoint = 1,
    tkMultipoint = 2,
    tkGridRect = 3,
    tkSelectionRect = 4,
    tkFilledRect = 5,
    tkFrame = 6,
    tkCell = 7,
    tkCircle = 8,
    tkSelectionCircle = 9,
    tkFilledCircle = 10,
    tkEllipse = 11,
    tkFilledEllipse = 12,
    tkSegment = 13,
    tkPolyline = 14,
    tkPolygonOutline = 15,
    tkPolygon = 16,
};

// Kinds that take points until the user ends the input.
bool IsMultipointTrackKind(int kind);
// Kinds of exactly two points.
bool IsTwoPointTrackKind(int kind);
// Kinds drawn filled, which wait for complete content.
bool IsFilledTrackKind(int kind);

// The commands of an input, set by keys and the tracking menu.
enum TTrackCommand : int {
    tcNone = -1,
    tcCancel = 0,
    tcFinish = 1,
    tcDeleteLast = 2,
    tcByMeasures = 10,
    tcByThreePoints = 11,
    tcPolar = 12,
    tcLinear = 13,
    tcDirectAngular = 14,
    tcAlignment = 15,
    tcParallel = 16,
    tcPerpendicularTo = 17,
    tcPerpendicularFrom = 18,
    tcTwoSegments = 19,
    tcInverseAngular = 20,
    tcByCoordinates = 21,
};

struct TTrackCommandInfo
{
    int Command;
    const char* Caption; // UTF-8
    int ImageIndex;
    int Key; // Qt key, 0 for none
    bool SeparatorAfter;
};
// The tracking menu's items in order.
const std::vector<TTrackCommandInfo>& TrackCommandTable();
// The command of a key pressed during an input; tcNone for any other key.
int TrackCommandOfKey(int key);

// The symbol drawn at the points of a multipoint input.
enum TMultipointTracker : std::uint8_t {
    mtNone,
    mtCircle1,
    mtCircle2,
    mtCircle3,
    mtSquare1,
    mtSquare2,
    mtSquare3,
    mtTriangle1,
    mtTriangle2,
    mtTriangle3,
};

// The undefined position of an input that has seen no mouse yet.
inline constexpr TFlatPoint UndefinedTrackPosition {1.7e308, 1.7e308};

// Kind 4's colour callback: the fill and whether the pen may stay solid.
using TTrackColorEvent = std::function<void(TColor& color, bool& solidFrame)>;
// The colour of a clear brush in kind 4's callback.
inline constexpr TColor ClearTrackBrush = TColor(0x1FFFFFFF);

class TTrackState
{
public:
    // ETrackStateError without a view.
    explicit TTrackState(TCustomContainer* container);

    TCustomContainer* Container() const { return m_container; }
    std::uint8_t Kind = tkNone;
    std::vector<TFlatPoint> Points;
    double CellWidth = 0;
    double CellHeight = 0;
    int DivisionsX = 0;
    int DivisionsY = 0;
    TFlatPoint CurrentPos = UndefinedTrackPosition;
    TTrackColorEvent OnColor;

    void Clear() { Points.clear(); }
    TFlatPoint& AddPoint();
    int GetCount() const { return int(Points.size()); }
    const TFlatPoint& GetPoint(int index) const { return Points.at(size_t(index)); }
    // Through the view's transformator at view level.
    TPoint GetDevicePoint(int index) const;

private:
    TCustomContainer* m_container;
};

// The rubber band of the state onto the bitmap, inverting what lies beneath.
void DrawTrackState(const TTrackState& state, QImage& bitmap, TMultipointTracker tracker);
void DrawMultipointTracker(QPainter& canvas, TMultipointTracker tracker, int x, int y);

// The frame of fixed proportions W:H (pixels, 4 of them border) nearest to
// Rect; the 1-pixel rectangle at its top-left when it cannot be had.
TRect ProportionalRect(const TRect& rect, int w, int h);

// The kinds whose input ends at the release of a drag; 4, 6 and 9 at start.
bool IsDragEndedTrackKind(int kind);
void SetDragEndedTrackKind(int kind, bool on);

// A helper that a descendant view may give itself to take part in inputs
// (TCustomContainer::TrackHandler); the base view never sets one. The view
// forwards to it: the construction commands 10 to 21 (after OnTrackCommand),
// the end of every paint, the snapping of mouse moves while cursor snapping is
// on, and the vector view's point drags. What a member raises reaches the
// view's caller.
struct ITrackHandler : IUnknown
{
    TV_INTERFACE_IID("{15D8F5E3-5E86-4936-B219-CC08F33EF48A}")

    // Command: 10..21; Before: the processed position before the command.
    virtual void TrackCommand(TCustomContainer* view, const TFlatPoint& before, int command, TCompositionLayer* layer)
        = 0;
    virtual void AfterPaint(TCustomContainer* view) = 0;
    // Nothing in the library sends it.
    virtual void Notify(TCustomContainer* view, int first, int second) = 0;
    virtual void SnapCursor(TCustomContainer* view, TFlatPoint& point) = 0;
    virtual void PointDrag(TCustomContainer* view, const TFlatPoint& from, const TFlatPoint& to) = 0;
    virtual void DragEnd(TCustomContainer* view, const TFlatPoint& point, bool cancelled) = 0;
};

// What the snap indicator of a descendant view shows at its point: a circle,
// a square, and dotted lines to the first and the second guide point.
enum TSnapIndicatorFlag : int {
    siCircle = 1,
    siSquare = 2,
    siFirstGuide = 4,
    siSecondGuide = 8,
};

struct TSnapIndicator
{
    bool Shown = false;
    int Flags = 0;
    TFlatPoint Point {0, 0};
    TFlatPoint Guides[2] {{0, 0}, {0, 0}};
};

// The indicator at device point (x, y) with its guides in device points,
// inverting what lies beneath (drawn twice, the picture is as it was).
void DrawSnapIndicator(QPainter& canvas, int flags, int x, int y, const TPoint& firstGuide, const TPoint& secondGuide);
