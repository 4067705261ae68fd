#pragma once

// The vector editing view: a layered view whose current layer, when it is a
// vector layer, has its figures selected, framed, moved, stretched, rotated,
// reshaped point by point and drawn. The library knows vector layers only
// through the abstract TVectorLayer below and the class reference the
// application sets (SetVectorLayerClass); without it no layer is a vector
// layer and the view edits nothing.
//
// Selection: SelectedFigures (address order) and, for a single selected
// figure, SelectedPoints (indexes of its adjust points). The selection frame
// is the flat box around what is selected; in the phase epGroup its twelve
// handles stretch (0..7) and rotate (8..11) the selection (TrackTransform).
//
// Edits run to their end inside the call; the drags have their own event
// loops. Every edit reports itself to the layer (AfterEdit, FigureChanged),
// which may check figures, adjust figures of linked layers and refresh its
// linked datasets. Undo comes from the layer's figures, which record into the
// composition's journal; the view opens one block per edit with its caption.

#include "sx/base/Packs.h"
#include "sx/base/WinUtils.h"
#include "sx/compositions/FolderLayers.h"
#include "sx/compositions/LayeredContainers.h"
#include "sx/figures/Figures.h"

#include <QImage>
#include <QList>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

class QPainter;
class TShapeFigure;
class TVectorContainer;

// ---------------------------------------------------------------------------
// Composition

class TVectorComposition : public TGeoComposition
{
    Q_OBJECT
public:
    explicit TVectorComposition(QObject* owner = nullptr);

    // Read by the application's snapping; SnapFigureToGrid may clear the
    // second for its duration.
    bool SnapToGrid = false;
    bool SnapToGridOnlyNear = true;

    void SaveContent(TPropertyStream& Stream) override;
    void LoadContent(TPropertyStream& Stream) override;
};

// ---------------------------------------------------------------------------
// What the view asks of a vector layer

// A dataset of records linked to a layer's figures; the layer keeps a list.
class TVectorLinkedDataset
{
public:
    virtual ~TVectorLinkedDataset() = default;
    bool Skip = false;
    // The figure type code the dataset takes; negative takes every type.
    int TypeFilter = -1;
    QList<TFigure*> Figures;
    virtual void Refresh() = 0;
    virtual void Resync() = 0;
};

// The layer's drawing tool: its figure kinds (groups of items), cursors,
// figure creation, verbs and menu item drawing. Every operation is neutral here.
class TVectorLayerTool : public TCompositionLayerGui
{
public:
    static QString StaticClassName() { return QStringLiteral("TVectorLayerTool"); }
    using TCompositionLayerGui::TCompositionLayerGui;

    // Ends or cancels the drawing of Figure (the view has let go of it).
    virtual void EndFigureDrawing(TVectorContainer* view, TFigure* figure);
    virtual void DoubleClick(TVectorContainer* view, TFigure* figure, const TModelPoint& point);
    virtual int GetFigureVerbCount(TFigure* figure);
    virtual TMenuVerb GetFigureVerb(TFigure* figure, int index);
    virtual void ExecuteFigureVerb(TVectorContainer* view, TFigure* figure, const TModelPoint& point, int index);
    virtual int GetGroupCount() { return 1; }
    virtual void GetGroup(int group, QString& name, int& itemCount, int& imageIndex);
    virtual void GetItem(int group, int item, QString& name, int& imageIndex);
    // 0 leaves the default cursor.
    virtual int GetCursor(const TModelPoint& point, int item, int group);
    // A figure that follows the pointer before a drawing starts; null for none.
    virtual TFigure* PrepareFigure(TVectorContainer* view, int group, int item);
    virtual void MoveFigure(TVectorContainer* view, TFigure* figure, const TModelPoint& point);
    // The interactive drawing; the new figure (not yet in the layer) or null.
    virtual TFigure* DrawFigure(TVectorContainer* view, int group, TFigure* prepared, int item);
    virtual void DrawMenuItem(QPainter& canvas, const QRect& rect, int item, int group);
};

// Layer option bits the view honours after edits.
inline constexpr std::uint8_t VectorLayerCheckFigures = 2; // check figures, report point edits
inline constexpr std::uint8_t VectorLayerReportEdits = 8; // report edits, adjust linked layers

// The base of the application's vector layers. The operations are in the
// order the view relies on; transformators are the view's layer
// transformators, points are model points of the layer.
class TVectorLayer : public TCompositionLayer
{
public:
    static QString StaticClassName() { return QStringLiteral("TVectorLayer"); }
    static QUuid StaticClassID();
    static const TCompositionLayerClass& StaticClass();
    const TCompositionLayerClass& ClassType() const override { return StaticClass(); }

    using TCompositionLayer::TCompositionLayer;

    std::uint8_t EditOptions = 0;
    // SeqIDs of the layers whose edits this layer follows.
    QList<std::int32_t> LinkedLayerIDs;
    // Not owned.
    QList<TVectorLinkedDataset*> LinkedDatasets;

    virtual double GetTolerance() = 0;
    virtual int GetFigureTypeCode(TFigure* figure) = 0;
    // Adds the figures that may lie in the rectangle.
    virtual void CollectFiguresInRect(const TModelRect& rect, TFigurePack& figures) = 0;
    virtual void GetAdjustPoints(TFigure* figure, TAdjustPointDynArray& points, TCoordinateTransformator* t) = 0;
    virtual int GetAdjustPointCount(TFigure* figure) = 0;
    virtual int GetAdjustPointCursor(TFigure* figure, int index, bool dragging) = 0;
    virtual void GetAdjustPoint(TFigure* figure, int index, TCoordinateTransformator* t, TAdjustPoint& point) = 0;
    virtual bool IsAdjustPointSnappable(TFigure* figure, int index, TCoordinateTransformator* t) = 0;
    // Stage 0 moves at once (no canvas), 1 starts a drag, 2 shows it at
    // newPos, 3 ends it at newPos, 4 cancels the drag shown at oldPos.
    virtual void MoveAdjustPoint(TFigure* figure, int index, const TModelPoint& oldPos, const TModelPoint& newPos,
        int stage, QPainter* canvas, TCoordinateTransformator* t)
        = 0;
    virtual void DeleteAdjustPoints(TFigure* figure, const TIntegerPack& indexes) = 0;
    virtual void TransformFigures(const TFigurePack& figures, ICoordinateConvertor* convertor) = 0;
    // Null clears; Redraw asks for a full redraw of the content.
    virtual void SetSelection(const TFigurePack* figures, bool& redraw) = 0;
    virtual void GetSelection(TFigurePack& figures) = 0;
    virtual bool CheckFigure(TFigure* figure) = 0;
    virtual void FigureEdited(TFigure* figure, int index) = 0;
    virtual void FiguresEdited(const TFigurePack& figures) = 0;
    virtual int GetNodeCount(TFigure* figure) = 0;
    virtual void GetNode(TFigure* figure, int index, TModelPoint& point) = 0;
    virtual int GetSegmentCount(TFigure* figure) = 0;
    virtual void GetSegment(TFigure* figure, int index, TDoubleSegment& segment) = 0;
    virtual int GetCircleCount(TFigure* figure) = 0;
    virtual void GetCircle(TFigure* figure, int index, TDoubleCircle& circle) = 0;
    virtual bool IsLinked() = 0;
    // The caller frees the result when Owned comes back true.
    virtual TShapeFigure* GetShapeFigure(TFigure* figure, bool& owned) = 0;

    // What the modes ask: the topmost figure within Tolerance (with Filtered
    // only those the selection filter accepts), distances, editability by
    // kind (0 editing, 1 drawing) and by part, and a drawn figure to keep.
    virtual TFigure* FindFigureAt(const TModelPoint& point, double tolerance, bool filtered);
    virtual double FigureDistance(TFigure* figure, const TModelPoint& point);
    virtual bool CanEdit(int kind);
    virtual int GetPartCount(TFigure* figure);
    virtual bool IsPartEditable(TFigure* figure, int part);
    // Takes the new figure over.
    virtual void AddFigure(TFigure* figure);
    // The companion when it is a drawing tool; null otherwise.
    virtual TVectorLayerTool* DrawingTool();
};

// The class whose layers count as vector layers; null (the start) for none.
const TCompositionLayerClass* VectorLayerClass();
void SetVectorLayerClass(const TCompositionLayerClass* layerClass);
// The layer as a vector layer, when it passes the class test.
TVectorLayer* AsVectorLayer(TCompositionLayer* layer);

// ---------------------------------------------------------------------------
// Process-wide settings

// The three vector modes, filled when the modes load (ContVecModes.h).
extern const TContainerModeHandlerClass* ContainerModeDrawClass;
extern const TContainerModeHandlerClass* ContainerModeEditClass;
extern const TContainerModeHandlerClass* ContainerModeEditPointsClass;

extern bool ConfirmFigureDeletion; // False
extern bool SnapToSegmentEnds; // True
// Off while several adjust points move in one edit.
extern bool SinglePointMoving;
inline constexpr int VectorBlinkPauses[4] {50, 100, 50, 0};
inline constexpr int PopupMarkerImage = 1316;
inline constexpr std::uint32_t PopupHighlightColor = 0xFF00FF;
// The mark colour of an adjust point kind (0..5), as a TColor.
std::uint32_t VectorMarkColor(int kind);

// Failures of drawings and tools are shown through this; nothing is shown
// while the application has set none.
using TShowExceptionHook = std::function<void(const std::exception& error)>;
void SetVectorExceptionHook(TShowExceptionHook hook);
void ShowVectorException(const std::exception& error);
// Asks a yes/no question; the default asks with a message box.
using TConfirmHook = std::function<bool(const QString& question)>;
void SetVectorConfirmHook(TConfirmHook hook);

inline const char* const ProtectedFigureMessage = "Редактирование невозможно, т.к. фигура защищена от изменений";

// ---------------------------------------------------------------------------
// The view

enum TContainerSelectMode : std::uint8_t {
    smInsideRect,
    smByRect,
    smInsidePolygon,
    smByPolygon,
    smInsideCircle,
    smByCircle
};
enum TEditPhase : std::uint8_t { epSelect, epGroup };

bool IsFigureVisible(const TFigure* figure);
bool IsFigureSelectedAndVisible(const TFigure* figure);

class TVectorContainer : public TLayeredContainer, public IFigureContainer
{
    Q_OBJECT
public:
    explicit TVectorContainer(QWidget* parent = nullptr);
    ~TVectorContainer() override;

    TFigurePack SelectedFigures;
    TIntegerPack SelectedPoints;
    TContainerSelectMode ContainerSelectMode = smInsideRect;
    TEditPhase EditPhase = epSelect;
    TEditPhase DefaultEditPhase = epSelect;
    TFlatRect SelectionFrame = EmptyFlatRect;
    TCompositionLayer* PopupLayer = nullptr;
    TFigure* PopupFigure = nullptr;
    TModelPoint PopupPoint {0, 0};
    TFigure* DrawnFigure = nullptr;
    int DrawGroup = 0;
    int DrawItem = 0;
    bool DrawingGuard = false;
    std::function<void(TVectorContainer* sender)> OnSelectionChanged;
    std::function<void(TVectorContainer* sender)> OnSwitchToDraw;

    TVectorLayer* GetVectorLayer() const;
    bool IsVectorLayerVisible(TCompositionLayer* layer) const;
    bool IsVectorLayerShown(bool skipCheckState);
    bool IsPointEditing();
    bool IsDrawing();
    TFigure* GetSingleSelectedFigure() const;
    void SetEditPhase(TEditPhase phase);
    void EndFigureDrawing();
    // Raises the protected-figure error after selecting the figure alone.
    void CheckFigureEditable(TCompositionLayer* layer, TFigure* figure);
    void CheckFiguresEditable(TCompositionLayer* layer, const TFigurePack& figures);
    int FindAdjustPointAt(TVectorLayer* layer, TFigure* figure, const TModelPoint& point, bool selectableOnly);
    // The nearest point within the pick tolerance, in device pixels; -1 for none.
    int FindNearestPoint(
        TCompositionLayer* layer, const TAdjustPointDynArray& points, const TModelPoint& point, bool selectableOnly);
    void NotifyFigureAdded(TVectorLayer* layer, TFigure* figure);
    // A figure the drawing mode finished: into the layer, FigureDrawn, linked datasets.
    void NewFigureDrawn(TFigure* figure);
    void SelectFiguresInArea(TFigurePack* figures);
    void SelectPointsInArea(TIntegerPack* indexes);
    void DrawSelectionMarks(QPainter* canvas, bool frameMode);
    void DrawPointMarks(QPainter* canvas, bool onlySelected, bool frameMode);
    void HighlightPopupFigure(int x, int y, TCompositionLayer* layer, TFigure* figure);
    void FlashFigurePoints(TFigure* figure, const QList<int>& indexes, int highIndex, bool includeHidden);
    void FlashLayerFigurePoints(
        TVectorLayer* layer, TFigure* figure, const QList<int>& indexes, int highIndex, bool includeHidden);
    void RefreshLinkedDatasets(TVectorLayer* layer, bool full);
    void AddFiguresToLinkedDatasets(TVectorLayer* layer, const QList<TFigure*>& figures);
    TFlatRect ComputeSelectionFrame();
    void MoveAdjustPointTo(
        TVectorLayer* layer, TFigure* figure, int index, TCoordinateTransformator* t, const TModelPoint& newPos);
    // The edit of a move without its drag: D is the model displacement.
    void MoveSelectionBy(TModelPoint d, bool points);
    void TransformFiguresThroughFlat(TVectorLayer* layer, const TFigurePack& figures, ICoordinateConvertor* convertor);
    void DeleteSelection(bool confirm, bool points);
    void SnapFigureToGrid(TVectorLayer* layer, TFigure* figure, bool force, bool allowOnlyNear);
    bool AdjustLinkedLayers(TVectorLayer* layer, TFigure* figure);
    bool SnapLinkedFigures(TVectorLayer* linkedLayer, TFigure* figure, TVectorLayer* layer);
    // The undo block of the view's journal around a deletion.
    void BeginUndo(const QString& caption);
    void EndUndo();
    // The device point where the left button last went down.
    const QPoint& MouseDownPos() const { return m_mouseDownPos; }
    // Whether the last press of the left button was the second of a double click.
    bool PressIsDouble() const { return m_pressIsDouble; }
    // The edit of a transformation without its drag: Kind 1 stretches, 2 rotates.
    void ApplyTransform(const TTransformMatrix& matrix, std::uint8_t kind, bool points);
    // Each blink pass's picture, for the checks.
    std::function<void(int pass, const QImage& frame)> OnFlashPass;

    // Every edit is one block of the layer's undo journal, under its caption;
    // a failed edit is rolled back.
    void BeginEditOperation(const QString& caption, int param) override;
    void EndEditOperation(int param) override;

    // New virtual operations.
    virtual void AfterEdit();
    virtual void SelectionChanged();
    // Hooks the application's view fills.
    virtual void DeleteSelectedFigures() { }
    virtual void FigureDrawn(TFigure*) { }
    virtual bool SelectAt(const TModelPoint&, bool) { return false; }
    virtual void FigureChanged(TCompositionLayer* layer, TFigure* figure, int index);
    virtual void InvalidateSelection();
    virtual void TransformSelection(int x, int y, bool points);
    virtual void DragAdjustPoint(int x, int y);
    virtual bool MoveSelection(bool points, bool startAtCursor);

    // Overrides.
    void RefreshSelectionFrame() override;
    void DoCurrentLayerChanging(TCompositionLayer* oldLayer, TCompositionLayer* newLayer) override;
    void RedrawLayers() override;
    void DoPopupMenu() override;
    void DoBeforePaint() override;
    using TLayeredContainer::GetLayerTransformator;
    TCoordinateTransformator* GetLayerTransformator() override;
    void FlashFigurePoints(TFigure* figure, const TIntegerDynArray& indexes) override;

protected:
    bool viewportEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    // A drag on the port with the mouse grabbed (DragLoops.h); true when Esc aborted it.
    bool RunDragLoop(const std::function<void(const QPoint& at, Qt::KeyboardModifiers modifiers)>& move);
    // The picture of what moves, inverted, of the content's size.
    QImage movingPicture(bool points, int frameMode);
    void showDrag(const QImage& frame);

    QPoint m_mouseDownPos;
    bool m_pressIsDouble = false;
    QImage m_dragFrame;
    // The journal of each open edit and the exceptions in flight when it opened.
    std::vector<std::pair<TUndoJournal*, int>> m_editJournals;
    std::vector<TCustomUndoJournal*> m_undoJournals;
};
