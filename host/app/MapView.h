#pragma once

// The host's map on the library's map view (TLayeredContainer): a layered
// composition of the map's layers (GeoJsonLayers.h) drawn by the view's
// idle-time renderer, with what the host adds to the view: the plug-in's map
// modes, point picks and flashes, and the selection.
//
// Without a standard mode of the view current (zoom, pan, measure), a drag
// (left button past a few pixels, or the middle button) pans and the wheel
// zooms about the cursor; a plain left click goes to the current map mode as
// the host delivers it (MapWindow::clickMode), or, while the plug-in waits
// for a point (pickPoint), ends the wait. Esc, or a click where nothing lies
// (no feature within ClickTolerance, no label drawn), clears the selection.
// Home shows the whole map, Alt+Left returns to the view before.
//
// The view's scale (MapContainer::scale, model units per pixel) is the
// window's: what the plug-in measures in view units is what the user sees.
// Pan and zoom go into the view's history, so that ViewBack returns.
//
// The view is the library's vector editing view: with one of its editing
// modes current, the features of the current layer (the map's active layer)
// are selected, moved, reshaped, drawn and deleted there, every edit a
// block of the composition's journal (undoEdit, redoEdit).

#include "host/app/GeoJsonLayers.h"
#include "host/app/MapChangeJournal.h"
#include "host/app/MapPainting.h"

#include "sx/compositions/ContVecs.h"

#include <QPointF>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class Map;
class MapLayer;
class MapWindow;
class QEventLoop;

class MapView : public TVectorContainer
{
    Q_OBJECT
public:
    explicit MapView(MapWindow* window, QWidget* parent = nullptr);
    ~MapView() override;

    TMapComposition* mapComposition() const { return m_composition.get(); }
    // The plug-in's changes to the map as blocks of the composition's journal.
    MapChangeJournal& changes() const { return *m_changes; }

    // Model point to widget pixel and back; model Y points up, widget Y down.
    QPointF modelToView(const QPointF& model) const;
    QPointF viewToModel(const QPointF& view) const;

    // The model point shown at the middle of the widget.
    QPointF center() const;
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
    // Brings the selected features to the middle of the part of the view
    // that the program's other windows leave free (uncoveredPart): the whole
    // of them when they reach beyond it; a point with the pipes that meet it
    // at SelectionPixels at least, when at this scale they would be a dot
    // among the others.
    void showSelection();
    static constexpr double SelectionPixels = 160;
    // The largest rectangle of the viewport (in its coordinates) that no
    // other visible window of the program covers; the whole viewport when
    // such windows leave less than a ninth of it.
    QRect uncoveredPart() const;
    // The map changed: its picture is drawn anew.
    void refreshMap();
    // Shows center at pixelsPerUnit instead of the whole map (a view kept in
    // the map's composition document), and keeps center at the middle of the
    // viewport as it takes its size (the window laid out or resized, the
    // layer panel shown or hidden) until the map is moved.
    void restoreView(const TFlatPoint& center, double pixelsPerUnit);
    // From now on, until the map is moved, keeps the model point at the
    // middle of the viewport as it takes its size (the layer panel shown or
    // hidden), as restoreView does; a view fitted to the map stays fitted.
    void keepCenter();
    // The middle of the view and its scale (pixels per unit) for the map's
    // composition document: those restoreView was given while the view
    // stands as restored, so that a map opened and closed keeps its view to
    // the bit; else those shown now.
    std::pair<TFlatPoint, double> keptView() const;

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

    // The layer that draws the map layer current for editing; none leaves none current.
    void setEditedLayer(MapLayer* layer);
    // Puts back the last edit, or the last edit put back; false when there was none.
    bool undoEdit();
    bool redoEdit();
    // Undo and redo of more captions than this write their texts in slices
    // (MapChangeJournal::setSlicedReplays).
    void setReplaysSlicedAbove(std::size_t captions) { m_slicedAbove = captions; }
    // The caption of the edit undoEdit or redoEdit would put back; empty for none.
    QString undoCaption() const;
    QString redoCaption() const;

    static constexpr int LabelPixelSize = MapPainting::LabelPixelSize;
    static constexpr double SymbolReach = MapPainting::SymbolReach;
    // How far from the cursor a click finds a feature, in pixels.
    static constexpr double ClickTolerance = 10;

    // A caption as the last drawing placed it: its row and its box in pixels.
    using PlacedLabel = MapPainting::PlacedLabel;
    const std::vector<PlacedLabel>& placedLabels() const;
    // Captions in view the last drawing left out for want of room.
    int droppedLabels() const;
    // The last complete picture of the area the view shows (the same
    // origin and scale), though the map has changed since; null when none.
    QImage lastPicture() const;

    // A drawing of the view has two moments. The map is painted: its layers
    // (underlays, lines, symbols) are drawn and the labels' layer, the last,
    // begins; where the labels' order has to be made first, the step ends
    // before it is (TMapLabelsLayer), so that the view shows the map
    // without waiting for it. The picture is complete (ContentComplete):
    // the labels are placed too, and it is final; it is what a command
    // keeps showing, what closing keeps as the view's preview, and what
    // tests and benchmarks wait for. Between the two the view shows the map
    // without its labels.
    bool isMapPainted() const;

Q_SIGNALS:
    // The map changed by an edit, an undo or a redo.
    void mapEdited();
    // A click in a map mode came to a failure the plug-in reported.
    void modeClickFailed(const QString& description);
    // A click went to the current map mode and the mode is done with it.
    void modeClicked();
    // The model point under the cursor, for the status bar.
    void cursorMoved(const QPointF& model);
    // A drawing has painted the map, before its labels; then it is
    // complete (isMapPainted). Sent from inside the drawing's step: a
    // receiver changes neither the map nor the view.
    void mapPainted();
    void pictureComplete();

protected:
    void DoViewChanged() override;
    // A map changed since its picture was drawn is drawn anew.
    void DoBeforePaint() override;
    void DoCursorPosChange(const TFlatPoint& flatPos) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // The selected features leave their layer.
    void DeleteSelectedFigures() override;
    void AfterEdit() override;
    void FigureChanged(TCompositionLayer* layer, TFigure* figure, int index) override;
    void FigureDrawn(TFigure* figure) override;
    // Keeps the picture just completed: what a command shows while it runs.
    void DoAfterContentDraw() override;
    void DoBeforeContentDraw() override;
    // The labels' layer begun: the map beneath it is painted.
    void BeforeLayerDraw(TCompositionLayer* layer, QPainter& canvas, TCoordinateTransformator& transformator) override;

private:
    Map* map() const;
    TMapLabelsLayer* labelsLayer() const;
    // Origin and scale (pixels per model unit) at once, into the history.
    void showAt(const QPointF& topLeft, double pixelsPerUnit);
    // The view's own mouse handling: no standard mode is current.
    bool ownsMouse() const { return CurrentModeHandler() == nullptr; }
    bool isNothingNear(const QPointF& model) const;
    // A command of the plug-in holds the event loop (its progress alone
    // lets the windows paint, and the renderer does not run): the view
    // keeps the picture it had, with the selection drawn over it.
    bool keepsPicture() const;
    // A drawing is under way where the last complete picture was drawn (the
    // same origin, scale and size): that picture stands for it meanwhile.
    bool showsLastPicture() const;
    // The last complete picture, where it shows the view, on the overlay
    // of this paint; with the selection as it is now drawn over it where it
    // changed and nothing else of the map did, or a command holds the loop.
    void drawSelectionOverPicture();
    void finishPick(std::optional<QPointF> point);
    // Undo or Redo of the composition's journal, the selection given up first.
    bool replayEdit(bool (TUndoJournal::*replay)());
    // The views' drawing in idle time stops while an undo's texts are
    // written in slices (MapChangeJournal::isReplaying), and goes on after.
    void holdDrawing(bool hold);
    bool m_drawingHeld = false;
    std::size_t m_slicedAbove = MapChangeJournal::SliceAbove;

    MapWindow* m_window;
    std::unique_ptr<TMapComposition> m_composition;
    std::unique_ptr<MapChangeJournal> m_changes;
    bool m_fitPending = true;
    // Fitted, and not moved by the user since.
    bool m_fitted = false;
    bool m_moving = false;
    // The map's counts of changes when its picture was last asked for.
    std::uint64_t m_seenRevision = 0;
    std::uint64_t m_seenSelection = 0;
    // The view restored, until the map is moved.
    std::optional<std::pair<TFlatPoint, double>> m_restoredView;
    void applyRestoredView();
    // A press of the left or middle button, and whether it has become a drag.
    std::optional<QPointF> m_pressAt;
    QPointF m_lastDragAt;
    bool m_dragging = false;
    int m_flashCount = 0;
    // A click's command of the plug-in runs.
    bool m_commandRunning = false;
    // The drawing under way has painted the map.
    bool m_mapPainted = false;
    void markMapPainted();
    // The last picture completed and the view it shows (origin and scale);
    // the selection drawn over it, and the selection and view that shows.
    QImage m_lastPicture;
    std::optional<std::pair<TFlatPoint, double>> m_lastPictureView;
    // The map's revision and selection (FeatureStore::revision,
    // selectionRevision) the drawing under way began at, and those the last
    // complete picture shows.
    std::uint64_t m_drawingRevision = 0;
    std::uint64_t m_drawingSelection = 0;
    std::uint64_t m_lastPictureRevision = 0;
    std::uint64_t m_lastPictureSelection = 0;
    QImage m_selectionOverlay;
    std::uint64_t m_overlaidSelection = 0;
    std::optional<std::pair<TFlatPoint, double>> m_overlaidView;
    MapPainting::Thinning m_selectionThinning;
    QEventLoop* m_pickLoop = nullptr;
    std::optional<QPointF> m_picked;
};
