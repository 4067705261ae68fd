#pragma once

// TPaintScroll: a control that shows a drawing in world coordinates (two real
// axes) through an adjustable visible window, with optional scroll bars, a
// layer buffer the owner paints into and a quick-scroll mode that shifts the
// cached picture while a scroll bar is being worked.
//
// The control draws nothing of its own: the owner paints in drawLayer (the
// system's OnDrawLayer) with the world-to-pixel conversion and the clipped
// segments the control supplies. The viewport of the scroll area is the
// control's paint box: its paint and mouse events reach the control's
// handlers.
//
// Events. Each published event OnXxx of the system is a Qt signal named xxx in
// lower camel case without the sender; a var parameter or a result is a
// reference parameter, so handlers must be connected directly. An event counts
// as assigned when something is connected to its signal.

#include "sx/base/GeomDefs.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QImage>
#include <QMetaMethod>
#include <QPoint>
#include <QPointF>
#include <QTimer>

#include <cstdint>
#include <span>

class QPainter;

// The codes of a scroll-bar message, as the class library names them.
enum TScrollCode { scLineUp, scLineDown, scPageUp, scPageDown, scPosition, scTrack, scTop, scBottom, scEndScroll };

class TPaintScroll : public QAbstractScrollArea
{
    Q_OBJECT
    Q_PROPERTY(QColor Color READ Color WRITE SetColor)
    Q_PROPERTY(bool InvertedX READ InvertedX WRITE SetInvertedX)
    Q_PROPERTY(bool InvertedY READ InvertedY WRITE SetInvertedY)
    Q_PROPERTY(bool CoordsInverted READ CoordsInverted WRITE SetCoordsInverted)
    Q_PROPERTY(bool UseScrollerV READ UseScrollerV WRITE SetUseScrollerV)
    Q_PROPERTY(bool UseScrollerH READ UseScrollerH WRITE SetUseScrollerH)
    Q_PROPERTY(bool SameScale READ SameScale WRITE SetSameScale)

public:
    // The range every scroll bar works in; the page is the visible share of it.
    static constexpr int ScrollRange = 10000;
    // The bit of the layer mask that asks for every layer (bit 63).
    static constexpr std::uint32_t AllLayersMaskHigh = 0x80000000u;

    explicit TPaintScroll(QWidget* parent = nullptr);
    ~TPaintScroll() override;

    // Published properties.
    QColor Color() const { return m_color; }
    void SetColor(const QColor& color);
    bool InvertedX() const { return m_invertedX; }
    void SetInvertedX(bool inverted);
    bool InvertedY() const { return m_invertedY; }
    void SetInvertedY(bool inverted);
    // World X along the screen's vertical axis and world Y along the horizontal one.
    bool CoordsInverted() const { return m_coordsInverted; }
    void SetCoordsInverted(bool inverted);
    bool UseScrollerV() const { return m_useScrollerV; }
    void SetUseScrollerV(bool use);
    bool UseScrollerH() const { return m_useScrollerH; }
    void SetUseScrollerH(bool use);
    bool SameScale() const { return m_sameScale; }
    void SetSameScale(bool same) { m_sameScale = same; }

    // World state.
    Extended TotalXMin() const { return m_totalXMin; }
    Extended TotalXMax() const { return m_totalXMax; }
    Extended TotalYMin() const { return m_totalYMin; }
    Extended TotalYMax() const { return m_totalYMax; }
    Extended VisibleXMin() const { return m_visXMin; }
    Extended VisibleXMax() const { return m_visXMax; }
    Extended VisibleYMin() const { return m_visYMin; }
    Extended VisibleYMax() const { return m_visYMax; }
    Extended CenterX() const { return m_centerX; }
    Extended CenterY() const { return m_centerY; }
    Extended ScaleX() const { return m_scaleX; }
    Extended ScaleY() const { return m_scaleY; }
    int SignX() const { return m_signX; }
    int SignY() const { return m_signY; }

    // Sets the total extent and the visible window; the window is widened to
    // the client's aspect around its centre. True when a redraw was started.
    // Degenerate rectangles (X1 = X2 or Y1 = Y2) change nothing.
    bool SetExtents(Extended totalX1, Extended totalY1, Extended totalX2, Extended totalY2, Extended visibleX1,
        Extended visibleY1, Extended visibleX2, Extended visibleY2, bool updateScrollers);
    void SetVisibleRect(Extended x1, Extended y1, Extended x2, Extended y2);
    // Left XMin, Top YMax, Right XMax, Bottom YMin.
    TModelRect GetVisibleRect() const;
    Extended GetScaleX() const { return m_scaleX; }
    Extended GetScaleY() const { return m_scaleY; }

    QPointF WorldToDevice(Extended x, Extended y) const;
    // Rounded half to even.
    QPoint WorldToPixel(Extended x, Extended y) const;
    void DeviceToWorld(Extended px, Extended py, Extended& x, Extended& y) const;
    // Left and Bottom from the rectangle's left-bottom corner, Right and Top
    // from its right-top corner; not normalised.
    TRect ModelRectToDevice(const TModelRect& rect) const;

    // Moves the pen of LayerCanvas (of PaintCanvas when onScreen) to the
    // rounded world point. A point that does not convert moves nothing.
    void WorldMoveTo(Extended x, Extended y, bool onScreen);
    // Draws a segment on DrawingCanvas, clipped to its clip rectangle; leaves
    // the pen at the segment's end.
    void WorldLine(Extended x1, Extended y1, Extended x2, Extended y2);
    // Draws the polyline through the world points (xs[i], ys[i]) on
    // DrawingCanvas: the pixels WorldLine draws for each of its segments,
    // thinned to the pixels, so that a path of a million points costs what
    // its pixel columns do. Of the points that follow one another in one
    // pixel column only the lowest and the highest are joined; a segment
    // that leaves the clip rectangle is cut as WorldLine cuts it.
    void WorldPolyline(std::span<const double> xs, std::span<const double> ys);
    void SetPenColor(const QColor& color);
    // Where WorldMoveTo, WorldLine and WorldPolyline left the pen, in pixels.
    QPoint penPosition() const { return m_penPos; }

    // Valid while the control draws: the layer buffer's painter during
    // drawLayer; the overlay's painter during quickDraw, else the paint box's
    // painter while it paints; the overlay's painter during quickDraw, else
    // LayerCanvas. Null otherwise.
    QPainter* LayerCanvas() const { return m_layerPainter; }
    QPainter* PaintCanvas() const;
    QPainter* DrawingCanvas() const;

    // ORs the 64-bit mask into the pending one and redraws the layers.
    void RedrawLayers(std::uint32_t maskLow, std::uint32_t maskHigh);

    void BeginQuickScroll();
    void DrawQuickScroll();
    void EndQuickScroll();
    bool quickScrolling() const { return m_quickScroll; }

    // A scroll-bar message for the vertical or the horizontal bar; the bars
    // deliver theirs here, and so may the owner.
    void handleScroll(Qt::Orientation bar, TScrollCode code, int position = 0);

    // Starting a selection frame, a hand drag or a flash is the owner's
    // choice: a frame from its first corner, a drag from its start point, a
    // flash around a world point.
    void beginSelection(const QPoint& corner);
    bool selectionShown() const { return m_selectionShown; }
    void beginHandDrag(const QPoint& start);
    bool handDragging() const { return m_dragStart != QPoint(-1, -1); }
    void Flash(Extended x, Extended y);
    bool flashing() const { return m_flashRequested; }

    // The picture the layers were last drawn into.
    const QImage& layerBuffer() const { return m_layerBuffer; }

Q_SIGNALS:
    // OnDrawLayer: draw the layers of the visible window on canvas; userData
    // is the low half of the pending layer mask; set show to have the picture
    // composed and shown.
    void drawLayer(const TModelRect& rect, QPainter* canvas, quint32 userData, bool& show);
    // OnQuickDraw: a transient overlay on the composed picture.
    void quickDraw(const TModelRect& rect, QPainter* canvas);
    void selectClick(const QPoint& pt, double x, double y);
    void selectRect(const TRect& r, const TModelRect& er);
    void mouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
    void mouseMove(Qt::KeyboardModifiers shift, int x, int y);
    void mouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
    void endHandDrag(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
    void click();
    void dblClick();
    void mouseWheel(Qt::KeyboardModifiers shift, int wheelDelta, const QPoint& mousePos, bool& handled);
    void mouseWheelUp(Qt::KeyboardModifiers shift, const QPoint& mousePos, bool& handled);
    void mouseWheelDown(Qt::KeyboardModifiers shift, const QPoint& mousePos, bool& handled);
    void resized();

protected:
    bool viewportEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    // The bars move the world window, never the viewport's contents.
    void scrollContentsBy(int dx, int dy) override;

private:
    template<typename Signal> bool assigned(Signal signal) const
    {
        return isSignalConnected(QMetaMethod::fromSignal(signal));
    }

    void createWindow();
    void clientResized();
    void updateScrollInfo(bool worldX);
    void scrollLines(Qt::Orientation bar, int percent);
    void scrollToThumb(Qt::Orientation bar, int position);
    void applyBarPolicies();
    void barAction(Qt::Orientation bar, int action);
    void composeAndShow(QPainter& screen);
    void flashStep();
    TModelRect worldRectOf(const TRect& r) const;
    QRect clientRect() const;

    QImage m_layerBuffer;
    QImage m_compositeBuffer;
    QPainter* m_layerPainter = nullptr;
    QPainter* m_overlayPainter = nullptr;
    QPainter* m_screenPainter = nullptr;
    QColor m_penColor = Qt::black;
    QPoint m_penPos;

    Extended m_totalXMin = 0, m_totalXMax = 0, m_totalYMin = 0, m_totalYMax = 0;
    Extended m_totalWidth = 0, m_totalHeight = 0;
    Extended m_visXMin = 0, m_visXMax = 0, m_visYMin = 0, m_visYMax = 0;
    Extended m_visWidth = 0, m_visHeight = 0;
    Extended m_centerX = 0, m_centerY = 0;
    Extended m_scaleX = 1, m_scaleY = 1;

    QColor m_color;
    bool m_invertedX = false;
    bool m_invertedY = false;
    int m_signX = 1;
    int m_signY = 1;
    bool m_coordsInverted = false;
    bool m_sameScale = true;
    bool m_useScrollerV = true;
    bool m_useScrollerH = true;

    bool m_windowCreated = false;
    bool m_inHScroll = false;
    int m_barValue[2] = {0, 0}; // what the control last set: horizontal, vertical

    TRect m_selection = {-1, -1, -1, -1};
    bool m_selectionShown = false;
    QPoint m_dragStart = {-1, -1};
    QPoint m_dragPos = {-1, -1};

    bool m_quickScroll = false;
    TModelRect m_quickSaved = {0, 0, 0, 0};
    QRect m_quickRect; // where the stale picture is shown while quick scrolling
    std::uint64_t m_pendingMask = 0;

    bool m_flashRequested = false;
    Extended m_flashX = 0, m_flashY = 0;
    QPoint m_flashCentre;
    int m_flashSize = 0; // half-size of the square being shown; 0 when none
    QTimer m_flashTimer;
};
