#pragma once

// The library's tree view: every row drawn by the tree itself, with check-box
// and radio-button node states, "$" formatted texts, a background per node,
// grid lines, per-node drawing options, rows several item heights tall (which
// the user may resize with the mouse), keyed and disabled nodes, an automatic
// size, and drag and drop of nodes with an insertion line. A descendant
// decides per node what is drawn through the overridable operations and
// events. TCustomPropTreeView turns it into a two-column grid whose value
// column and in-place editor a descendant supplies.
//
// Row heights are whole multiples of the item height (the node's height
// factor); a changed factor re-lays out only its own row, and the automatic
// size keeps running totals of the shown rows, so that both cost time in the
// rows that changed, not in the whole tree.

#include "sx/controls/StdImgs.h"

#include <QPointer>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QTreeView>

#include <functional>
#include <limits>
#include <map>

class TCustomExTreeView;
class TDragDestWindow;

// One node of a tree: its text, images, state index, height factor and the
// caller's data; its expanded state is the tree's.
class TTreeNode : public QStandardItem
{
public:
    explicit TTreeNode(const QString& text = QString());

    int type() const override { return QStandardItem::UserType + 18; }

    QString Text() const { return text(); }
    void SetText(const QString& text);
    TTreeNode* Parent() const;
    // 0 for a top-level node.
    int Level() const;
    // The position among its siblings.
    int Index() const { return row(); }
    int Count() const { return rowCount(); }
    TTreeNode* Item(int index) const;
    bool HasChildren() const { return rowCount() > 0; }
    TTreeNode* GetNextSibling() const;
    TTreeNode* GetPrevSibling() const;
    TTreeNode* GetLastChild() const;
    TCustomExTreeView* TreeView() const;
    bool Expanded() const;
    void SetExpanded(bool expanded);
    bool Selected() const;
    // Every ancestor expanded.
    bool IsVisible() const;

    int ImageIndex = -1;
    int SelectedIndex = -1;
    int StateIndex = -1;
    void* Data = nullptr;

private:
    friend class TCustomExTreeView;
    int m_integral = 1; // height in item heights, as the control holds it
    // What this node adds to the running automatic size while it is counted.
    bool m_counted = false;
    int m_countedWidth = 0;
    int m_countedIntegral = 0;
};

enum TTreeDrawOption : quint16 {
    tdoDrawVertLines = 1,
    tdoDrawHorzLine = 2,
    tdoDrawStateImage = 4,
    tdoDrawImage = 8,
    tdoDrawText = 16,
    tdoDrawCustomArea = 32,
    tdoShortBackground = 64,
    tdoDelimitBackground = 128,
    tdoDisableCollapse = 256,
    tdoForceExpand = 512,
    tdoNoGridLines = 1024,
};
using TTreeDrawOptions = quint16;
inline constexpr TTreeDrawOptions DefaultTreeDrawOptions = 191;

enum TTreeNodeState : quint8 {
    tnsStandard = 0,
    tnsCheckCheckedNormal,
    tnsCheckCheckedGrayed,
    tnsCheckUncheckedNormal,
    tnsCheckUncheckedGrayed,
    tnsCheckMixedNormal,
    tnsCheckMixedGrayed,
    tnsRadioCheckedNormal,
    tnsRadioCheckedGrayed,
    tnsRadioUncheckedNormal,
    tnsRadioUncheckedGrayed,
    tnsCheckCheckedNormalSmall,
    tnsCheckCheckedGrayedSmall,
    tnsCheckUncheckedNormalSmall,
    tnsCheckUncheckedGrayedSmall,
    tnsCheckMixedNormalSmall,
    tnsCheckMixedGrayedSmall,
    tnsRadioCheckedNormalSmall,
    tnsRadioCheckedGrayedSmall,
    tnsRadioUncheckedNormalSmall,
    tnsRadioUncheckedGrayedSmall,
};

// State indexes 1581 to 1600 select a box the tree draws itself.
inline constexpr int FirstBoxStateIndex = 1581;
// The state of a state index; tnsStandard outside the boxes.
TTreeNodeState NodeStateOfIndex(int stateIndex);
// The image of SharedTreeImageList that shows a state (image i is the box of
// state index 1581 + i); -1 for tnsStandard.
int ImageOfNodeState(TTreeNodeState state);
// A normal box of a node whose layer is disabled becomes its grayed twin.
TTreeNodeState GrayedNodeState(TTreeNodeState state);

// The twenty boxes, 16 × 16, drawn by the style in the order of the state indexes.
class TTreeImageList : public TStandardImageList
{
    Q_OBJECT
public:
    explicit TTreeImageList(QObject* owner = nullptr);
};
// One list for the process, made on first use.
TTreeImageList* SharedTreeImageList();

// The custom-draw states of a row.
enum TCustomDrawStateFlag {
    cdsSelected = 0x01,
    cdsFocused = 0x02,
    cdsDisabled = 0x04,
    cdsHot = 0x08,
};
using TCustomDrawState = int;

// Draws a vertical (x1 = x2) or horizontal line of every other pixel (x + y
// even); the colour 0x20000000 stands for the lines' grey.
void DrawDottedLine(QPainter* painter, int x1, int y1, int x2, int y2, QRgb color = 0x20000000);
// The 9 × 9 plus or minus box centred in rect.
void DrawExpandButton(QPainter* painter, const QRect& rect, bool expanded);

class TCustomExTreeView : public QTreeView
{
    Q_OBJECT
public:
    explicit TCustomExTreeView(QWidget* parent = nullptr);
    ~TCustomExTreeView() override;

    // ----- nodes
    TTreeNode* AddChild(TTreeNode* parent, const QString& text);
    TTreeNode* Insert(TTreeNode* parent, int index, const QString& text);
    void Delete(TTreeNode* node);
    void Clear();
    int TopCount() const;
    TTreeNode* TopItem(int index) const;
    // Every node, parents before children, siblings in order.
    QList<TTreeNode*> AllNodes() const;
    TTreeNode* Selected() const;
    void Select(TTreeNode* node);
    TTreeNode* NodeOf(const QModelIndex& index) const;
    QModelIndex IndexOf(const TTreeNode* node) const;
    // The next shown node below node, null after the last.
    TTreeNode* NextVisible(const TTreeNode* node) const;
    // The node whose row holds client point (x, y); null there is none.
    TTreeNode* GetNodeAt(int x, int y) const;
    // The row of the node in client coordinates; empty while hidden.
    QRect RowRect(const TTreeNode* node) const;
    // The node's text rectangle in the row's coordinates (before measuring).
    QRect TextRect(const TTreeNode* node) const;
    void BeginUpdate();
    void EndUpdate();

    // ----- properties
    bool AutoSize() const { return m_autoSize; }
    void SetAutoSize(bool autoSize);
    bool AutoTrackInParent() const { return m_autoTrackInParent; }
    void SetAutoTrackInParent(bool v) { m_autoTrackInParent = v; }
    bool FollowMouse() const { return m_followMouse; }
    void SetFollowMouse(bool v) { m_followMouse = v; }
    bool GridLines() const { return m_gridLines; }
    void SetGridLines(bool v);
    bool PermanentSelection() const { return m_permanentSelection; }
    void SetPermanentSelection(bool v);
    bool HorizontalScroller() const { return m_horizontalScroller; }
    void SetHorizontalScroller(bool v);
    bool ShowScrollers() const { return m_showScrollers; }
    void SetShowScrollers(bool v);
    bool ExpandByDblClick() const { return m_expandByDblClick; }
    void SetExpandByDblClick(bool v) { m_expandByDblClick = v; }
    bool NodeTopAlign() const { return m_nodeTopAlign; }
    void SetNodeTopAlign(bool v);
    bool Formatted() const { return m_formatted; }
    void SetFormatted(bool v);
    int TopIndexOffset() const { return m_topIndexOffset; }
    void SetTopIndexOffset(int v);
    int BottomIndexOffset() const { return m_bottomIndexOffset; }
    void SetBottomIndexOffset(int v);
    bool DragSameLevel() const { return m_dragSameLevel; }
    void SetDragSameLevel(bool v) { m_dragSameLevel = v; }
    bool DragInsertLine() const { return m_dragInsertLine; }
    void SetDragInsertLine(bool v) { m_dragInsertLine = v; }
    bool ShowDropTarget() const { return m_showDropTarget; }
    void SetShowDropTarget(bool v) { m_showDropTarget = v; }
    bool ShowRoot() const { return rootIsDecorated(); }
    void SetShowRoot(bool v);
    bool ShowLines() const { return m_showLines; }
    void SetShowLines(bool v);
    bool ShowButtons() const { return m_showButtons; }
    void SetShowButtons(bool v);
    bool RowSelect() const { return m_rowSelect; }
    void SetRowSelect(bool v) { m_rowSelect = v; }
    bool RightClickSelect() const { return m_rightClickSelect; }
    void SetRightClickSelect(bool v) { m_rightClickSelect = v; }
    bool HideSelection() const { return m_hideSelection; }
    void SetHideSelection(bool v);
    // False lets F2 edit the selected node's text in place.
    bool ReadOnly() const { return m_readOnly; }
    void SetReadOnly(bool readOnly);
    // The node whose text is being edited in place; null when none.
    TTreeNode* EditingNode() const;
    bool HotTrack() const { return m_hotTrack; }
    void SetHotTrack(bool v) { m_hotTrack = v; }
    int Indent() const { return indentation(); }
    void SetIndent(int indent);
    // One row of height factor 1; 0 ignores node resizing.
    int ItemHeight() const { return m_itemHeight; }
    void SetItemHeight(int height);
    QColor Color() const { return m_color; }
    void SetColor(const QColor& color);
    const TCustomImageList* Images() const { return m_images; }
    void SetImages(const TCustomImageList* images);
    const TCustomImageList* StateImages() const { return m_stateImages; }
    void SetStateImages(const TCustomImageList* images);
    bool DragAutomatic() const { return m_dragAutomatic; }
    void SetDragAutomatic(bool v) { m_dragAutomatic = v; }
    Qt::CursorShape DragCursor() const { return m_dragCursor; }
    void SetDragCursor(Qt::CursorShape cursor) { m_dragCursor = cursor; }

    // ----- events
    std::function<void(TCustomExTreeView*, QPainter*, const QRect&, const QRect&, TTreeNode*, TCustomDrawState)>
        OnDrawNode;
    std::function<void(TCustomExTreeView*, TTreeNode*)> OnBeforeDrawNode;
    std::function<void(TCustomExTreeView*, TTreeNode*, TTreeDrawOptions&)> OnGetNodeDrawOptions;
    std::function<void(TCustomExTreeView*, TTreeNode*, QColor&)> OnGetNodeBackground;
    std::function<void(TCustomExTreeView*, TTreeNode*, QPainter*, QRect&)> OnBeforeDrawNodeText;
    std::function<void(TCustomExTreeView*, TTreeNode*, QRect&)> OnBeforeDrawFocusRect;
    std::function<void(TCustomExTreeView*, TTreeNode*, TCustomDrawState, QString&)> OnPrepareDrawNodeText;
    std::function<void(TCustomExTreeView*, TTreeNode*, int& width, int& heightFactor, int& minHeightFactor,
        int& maxHeightFactor, bool& resizable)>
        OnMeasureNode;
    std::function<void(TCustomExTreeView*, TTreeNode*, int heightFactor)> OnNodeResize;
    std::function<void(TCustomExTreeView*, TTreeNode*, TTreeNodeState&)> OnGetNodeState;
    std::function<void(TCustomExTreeView*, TTreeNode*, bool forLayerIcon, bool& enabled, bool& keyed)> OnGetNodeStatus;
    std::function<void(TCustomExTreeView*, int width, int height, bool& handled)> OnSetAutoSize;
    std::function<void(TCustomExTreeView*, QObject* source, int x, int y, bool& accept)> OnDragOver;
    std::function<void(TCustomExTreeView*, QObject* source, int x, int y)> OnDragDrop;
    std::function<void(TCustomExTreeView*)> OnDblClick;
    std::function<void(TCustomExTreeView*, TTreeNode*)> OnExpanded;
    std::function<void(TCustomExTreeView*, TTreeNode*)> OnCollapsed;
    std::function<void(TCustomExTreeView*, QKeyEvent*)> OnFormKey;

    // ----- overridable operations
    virtual void DoRowSelectClick(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
    virtual void DoForceExpand(TTreeNode* node);
    virtual void DoSetAutoSize(int width, int height);
    virtual bool IsNodeEnabled(TTreeNode* node, bool forLayerIcon);
    virtual bool IsNodeKeyed(TTreeNode* node);
    virtual void DoViewChanged();
    virtual void DoDrawCustomArea(QPainter* painter, const QRect& rect, TTreeNode* node, TCustomDrawState state);
    virtual TTreeNodeState DoGetNodeState(TTreeNode* node);
    virtual bool IsStateImageDisabled(TTreeNode* node);
    virtual Qt::CursorShape GetCursorAt(int x, int y);
    virtual void DoBeforeDrawNode(TTreeNode* node);
    virtual TTreeDrawOptions DoGetNodeDrawOptions(TTreeNode* node);
    virtual void DoGetNodeImageIndex(TTreeNode* node, int& imageIndex);
    virtual int GetNodeWidth(TTreeNode* node);
    virtual void DoBeforeDrawFocusRect(TTreeNode* node, QRect& focusRect);
    virtual void DoBeforeDrawNodeText(TTreeNode* node, QPainter* painter, QRect& textRect);
    virtual void DoPrepareDrawNodeText(TTreeNode* node, TCustomDrawState state, QString& text);
    virtual void DoGetDropTarget(int x, int y, int& position, TTreeNode*& node);
    virtual void DoDropNode(int x, int y, int position, TTreeNode* node);
    virtual void DoMeasureNode(
        TTreeNode* node, bool& resizable, int& heightFactor, int& minHeightFactor, int& maxHeightFactor);
    virtual void DoNodeResize(TTreeNode* node, int heightFactor);
    virtual QColor DoGetNodeBackground(TTreeNode* node);
    virtual bool CanDragNode(TTreeNode* node);
    // A node was expanded or collapsed; fire OnExpanded and OnCollapsed.
    virtual void DoExpanded(TTreeNode* node);
    virtual void DoCollapsed(TTreeNode* node);

    QString GetNodeDrawText(TTreeNode* node, TCustomDrawState state);

    // ----- heights and automatic size
    // Measures the node and gives its row that height; only its row moves.
    void UpdateNodeHeight(TTreeNode* node);
    int GetNodeIntegral(const TTreeNode* node) const;
    void UpdateAllNodeHeights();
    // Width and height the shown nodes (or all) need.
    QSize CalcAutoSize(bool visibleOnly);
    void UpdateAutoSize();
    // Suspends and resumes row layout work, as a redraw message does.
    void SetRedraw(bool redraw);
    bool RedrawSuspended() const { return m_redrawSuspended; }
    // How many nodes the running automatic size has measured since the tree was made.
    qint64 AutoSizeMeasureCount() const { return m_measureCount; }

    // ----- interaction
    TTreeNode* TrackNodeAt(int x, int y);
    void ScrollSelectedIntoParent();
    void ShowInsertLine(TTreeNode* node, int position);
    QRect GetInsertRowRect(TTreeNode* node) const;
    TTreeNode* DragNode() const { return m_dragNode; }
    TTreeNode* DropNode() const { return m_dropNode; }
    TTreeNode* LineNode() const { return m_lineNode; }
    int LinePosition() const { return m_linePosition; }
    TDragDestWindow* InsertLineWindow() const { return m_lineWindow; }
    bool Dragging() const { return m_dragging; }
    // The cursor a drag shows now.
    Qt::CursorShape DragCursorNow() const;
    // The height factor the resize feedback shows, 0 for none.
    int ResizeFactorShown() const { return m_resizeFactor; }

    // The font of the row being drawn; DoBeforeDrawNode and OnBeforeDrawNode
    // may change it for that row.
    QFont& RowFont() { return m_rowFont; }

    // How many exceptions of handlers the control's event handling has reported.
    int HandlerFailures() const { return m_handlerFailures; }

    // Draws one row into painter, whose origin is the row's top-left corner.
    void DrawNodeRow(QPainter* painter, TTreeNode* node, TCustomDrawState state, const QRect& rowRect);

protected:
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void drawBranches(QPainter*, const QRect&, const QModelIndex&) const override { }
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    bool viewportEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    virtual void SelectionChanged(TTreeNode* node);
    // Runs a step of event handling; a handler's exception is reported, not passed on.
    void guarded(const std::function<void()>& step);
    virtual void NodeDeleting(TTreeNode* node);

private:
    class Delegate;
    friend class TTreeNode;
    friend class TDragDestWindow;

    QModelIndex indexOf(const TTreeNode* node) const;
    int levelIndent(const TTreeNode* node) const;
    bool inResizeZone(TTreeNode* node, const QPoint& point) const;
    void invalidateRow(TTreeNode* node);
    void dragOver(const QPoint& point);
    void endDrag(bool drop, const QPoint& point);
    int insertAfterAt(TTreeNode* node, int y) const;

    // Running automatic size.
    int autoWidthOf(TTreeNode* node);
    void countNode(TTreeNode* node);
    void uncountNode(TTreeNode* node);
    void countShownSubtree(TTreeNode* node, bool add);
    void onExpanded(const QModelIndex& index);
    void onCollapsed(const QModelIndex& index);
    void rowHeightChanged(TTreeNode* node);
    void recountAll();
    void nodeChanged(QStandardItem* item);

    QStandardItemModel* m_model;
    QFont m_rowFont;
    bool m_autoSize = false;
    bool m_autoTrackInParent = false;
    bool m_followMouse = false;
    bool m_gridLines = false;
    bool m_permanentSelection = false;
    bool m_horizontalScroller = true;
    bool m_showScrollers = true;
    bool m_expandByDblClick = true;
    bool m_nodeTopAlign = true;
    bool m_formatted = false;
    int m_topIndexOffset = 2;
    int m_bottomIndexOffset = 2;
    bool m_dragSameLevel = false;
    bool m_dragInsertLine = true;
    bool m_showDropTarget = true;
    bool m_showLines = true;
    bool m_showButtons = true;
    bool m_rowSelect = false;
    bool m_rightClickSelect = false;
    bool m_hideSelection = true;
    bool m_hotTrack = false;
    bool m_readOnly = false;
    bool m_heightChanging = false;
    int m_handlerFailures = 0;
    bool m_dragAutomatic = true;
    Qt::CursorShape m_dragCursor = Qt::DragMoveCursor;
    int m_itemHeight = 18;
    QColor m_color = Qt::white;
    QPointer<const TCustomImageList> m_images;
    QPointer<const TCustomImageList> m_stateImages;

    QPoint m_lastScroll {-1, -1};
    bool m_redrawSuspended = false;
    int m_updateDepth = 0;
    int m_lastTrackedY = -1;
    QPoint m_mouse {-1, -1};

    TTreeNode* m_resizeNode = nullptr;
    int m_resizeMode = -1;
    int m_resizeFactor = 0;
    int m_resizeTop = 0;
    bool m_savedHotTrack = false;

    TTreeNode* m_dragNode = nullptr;
    TTreeNode* m_dropNode = nullptr;
    TTreeNode* m_dragCandidate = nullptr;
    QPoint m_pressPoint;
    bool m_dragging = false;
    bool m_insertAfter = false;
    TTreeNode* m_lineNode = nullptr;
    int m_linePosition = 0;
    TDragDestWindow* m_lineWindow = nullptr;
    TTreeNode* m_dropHighlight = nullptr;

    // Running totals of the shown nodes for the automatic size.
    qint64 m_shownIntegrals = 0;
    std::map<int, int> m_shownWidths; // width -> how many shown nodes need it
    qint64 m_measureCount = 0;
};

// The published tree view.
class TExTreeView : public TCustomExTreeView
{
    Q_OBJECT
public:
    using TCustomExTreeView::TCustomExTreeView;
};

// The insertion line of a drag: a strip over the tree's rows that the mouse
// passes through.
class TDragDestWindow : public QWidget
{
    Q_OBJECT
public:
    explicit TDragDestWindow(TCustomExTreeView* tree);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TCustomExTreeView* m_tree;
};

// A two-column grid over the tree: the tree forms the source (name) column,
// each row a value column to its right and optionally an extra area. A
// descendant draws the values and owns the in-place editors.
class TCustomPropTreeView : public TExTreeView
{
    Q_OBJECT
public:
    explicit TCustomPropTreeView(QWidget* parent = nullptr);

    int TreeWidth() const { return ParamWidth() + m_sourceWidth; }
    bool AllowSourceResizing() const { return m_allowSourceResizing; }
    void SetAllowSourceResizing(bool v) { m_allowSourceResizing = v; }
    int SourceWidth() const { return m_sourceWidth; }
    void SetSourceWidth(int width);
    // The stored width with the extra area; else what the client leaves.
    int ParamWidth() const;
    void SetParamWidth(int width);
    int MinSourceWidth() const { return m_minSourceWidth; }
    void SetMinSourceWidth(int width); // negative values become 0
    int MinParamWidth() const { return m_minParamWidth; }
    void SetMinParamWidth(int width); // negative values become 0
    bool ShowExtraArea() const { return m_showExtraArea; }
    void SetShowExtraArea(bool show);

    int GetDividerPos() const;
    int GetExtraDividerPos() const;
    // 1 on the source divider, 2 on the extra divider, else -1.
    int HitDivider(const QPoint& point) const;
    void UpdateEditor();
    TTreeNode* EditorNode() const { return m_editorNode; }

    std::function<void(TCustomPropTreeView*)> OnSourceResize;

    virtual void DrawExtraArea(TTreeNode* node, QPainter* painter, TCustomDrawState state, const QRect& rect);
    virtual void DrawParamArea(TTreeNode* node, QPainter* painter, TCustomDrawState state, const QRect& rect);
    virtual void ShowEditor(TTreeNode* node, TCustomPropTreeView* tree, const QRect& rect);
    virtual void HideEditor(TTreeNode* node);

    void DoViewChanged() override;
    void DoDrawCustomArea(QPainter* painter, const QRect& rect, TTreeNode* node, TCustomDrawState state) override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void SelectionChanged(TTreeNode* node) override;
    void NodeDeleting(TTreeNode* node) override;
    Qt::CursorShape GetCursorAt(int x, int y) override;

private:
    bool m_allowSourceResizing = true;
    int m_sourceWidth = 250;
    int m_paramWidth = 100;
    int m_minSourceWidth = 100;
    int m_minParamWidth = 100;
    bool m_showExtraArea = false;
    int m_dragKind = -1;
    int m_dragStartX = std::numeric_limits<int>::max();
    int m_dragStartWidth = 0;
    TTreeNode* m_editorNode = nullptr;
};
