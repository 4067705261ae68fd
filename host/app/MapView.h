#pragma once

#include "host/app/LabelPlacer.h"

#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <vector>

class FeatureStore;
class Map;
class MapLayer;
class MapWindow;
class QEventLoop;
class QPainter;

// The map on screen: draws the shown layers of a map window's map (lines,
// points, captions; selected features highlighted), pans with a drag (left
// button past a few pixels, or the middle button) and zooms with the wheel
// about the cursor. A plain left click goes to the current map mode of the
// view as the host delivers it (MapWindow::clickMode), or, while the plug-in
// waits for a point (pickPoint), ends the wait.
//
// The view's scale (MapContainer::scale, model units per pixel) is the
// window's: what the plug-in measures in view units is what the user sees.
//
// The map is drawn from its columns (Map::store), only the rows in view; a
// pump has its symbol at the middle of its line. Captions are drawn as
// labels of a fixed size on the screen on a white halo, placed clear of
// symbols, of the pipes and pumps in view and of each other (LabelPlacer):
// around a point's symbol, or along a line, the captions of sources first,
// then of consumers, nodes, pumps and pipes. A caption that finds no free
// place is not drawn at that scale. Labels keep their colour whatever is
// selected, and turn grey while they are stale (FeatureStore::isCaptionStale).
// Esc, or a click where nothing lies (no feature within ClickTolerance, no
// label drawn), clears the selection.
class MapView : public QWidget
{
    Q_OBJECT
public:
    explicit MapView(MapWindow* window, QWidget* parent = nullptr);
    ~MapView() override;

    // Model point to widget pixel and back; model Y points up, widget Y down.
    QPointF modelToView(const QPointF& model) const;
    QPointF viewToModel(const QPointF& view) const;

    // The model point shown at the middle of the widget.
    QPointF center() const { return m_center; }
    void setCenter(const QPointF& center);
    // Model units per pixel.
    double scale() const;
    // Zooms by factor (above 1 magnifies), keeping the model point under the
    // widget point anchor where it is.
    void zoom(double factor, const QPointF& anchor);
    // Shows the whole map.
    void fit();
    // Shows the model rectangle area, as large as the view allows.
    void showArea(const QRectF& area);
    // Brings the selected features to the middle of the view: the whole of
    // them when they reach beyond it; a point with the pipes that meet it at
    // SelectionPixels at least, when at this scale they would be a dot
    // among the others.
    void showSelection();
    static constexpr double SelectionPixels = 160;

    // Flashes a marker at a model point a few times, returning when done.
    void flashPoint(const QPointF& model);
    int flashCount() const { return m_flashCount; }

    // The box round the selected features in view, in widget pixels (a
    // symbol's reach round a point); empty when none shows.
    QRectF selectedArea() const;

    // A left click at a model point: ends a pick, or goes to the current mode.
    void clickAt(const QPointF& model);

    // Waits in a nested event loop for the user's next left click on the map
    // and returns its model point; none on Esc, or when the view goes.
    std::optional<QPointF> pickPoint();
    bool isPicking() const { return m_pickLoop != nullptr; }

    // The pixel size of label text, at every zoom.
    static constexpr int LabelPixelSize = 11;
    // How far round a point its symbol reaches, in pixels: what labels keep clear of.
    static constexpr double SymbolReach = 8;
    // How far from the cursor a click finds a feature, in pixels.
    static constexpr double ClickTolerance = 10;

    // A caption as the last paint placed it: its row and its box in pixels.
    struct PlacedLabel
    {
        std::int32_t row;
        QRectF box;
    };
    const std::vector<PlacedLabel>& placedLabels() const { return m_placed; }
    // Captions in view the last paint left out for want of room.
    int droppedLabels() const { return m_dropped; }

Q_SIGNALS:
    // A click in a map mode came to a failure the plug-in reported.
    void modeClickFailed(const QString& description);
    // A click went to the current map mode and the mode is done with it.
    void modeClicked();
    // The model point under the cursor, for the status bar.
    void cursorMoved(const QPointF& model);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    Map* map() const;
    QRectF modelArea(double marginPixels) const;
    void drawLine(QPainter& painter, const FeatureStore& store, std::int32_t row) const;
    void drawPoint(QPainter& painter, const FeatureStore& store, std::int32_t row, int stateName) const;
    void drawPump(QPainter& painter, const FeatureStore& store, std::int32_t row) const;
    void drawLabels(QPainter& painter, const QList<const MapLayer*>& shown);
    bool isNothingNear(const QPointF& model) const;
    void finishPick(std::optional<QPointF> point);

    MapWindow* m_window;
    QPointF m_center;
    bool m_fitPending = true;
    // Fitted, and not moved by the user since.
    bool m_fitted = false;
    // A press of the left or middle button, and whether it has become a drag.
    std::optional<QPointF> m_pressAt;
    QPointF m_lastDragAt;
    bool m_dragging = false;
    std::optional<QPointF> m_flash;
    int m_flashCount = 0;
    QEventLoop* m_pickLoop = nullptr;
    std::optional<QPointF> m_picked;
    // Kept between paints for its memory.
    LabelPlacer m_placer;
    std::vector<PlacedLabel> m_placed;
    int m_dropped = 0;
};
