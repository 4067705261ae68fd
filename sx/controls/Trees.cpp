/*
 * Keeps tree nodes as items of a standard item model owned by the view, and paints each row itself
 * instead of leaving that to Qt's delegate. A measuring handler gives a node its height factor,
 * which the delegate turns into pixels, while running totals of the rows not hidden under a
 * collapsed parent feed the automatic size. A left press is sorted into expanding, dragging a
 * row's height, a possible node drag or a row selection, and later moves and the release follow
 * that choice. Scrolling, resizing and height changes end in one view-changed hook. The property
 * tree builds on that hook to keep an in-place editor on the selected row, and adds draggable
 * column dividers.
 */
#include "sx/controls/Trees.h"

#include "sx/base/WinUtils.h"
#include "sx/controls/FrmtText.h"
#include "sx/controls/GrpUtils.h"

#include "platform/core/Exception.h"

#include <QApplication>
#include <QDebug>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyledItemDelegate>
#include <QVarLengthArray>

#include <algorithm>
#include <cmath>

namespace {

// Used for connecting lines, the button frame and the resize grip.
const QColor LineGrey(153, 168, 172);
const QColor DelimiterSilver(192, 192, 192);
// Side of a state box in pixels, and also the least height a text row gets by default.
constexpr int BoxSize = 16;
// The last pixels of a resizable row where its height is dragged.
constexpr int ResizeZone = 7;
// ShowInsertLine places the strip 7 pixels above the row boundary, half of this height, so change
// both together.
constexpr int InsertLineHeight = 14;

// Averages each channel with integer division, so 255 and 0 give 127. The result is opaque
// whatever alpha the inputs had.
QColor blend(const QColor& a, const QColor& b)
{
    return QColor((a.red() + b.red()) / 2, (a.green() + b.green()) / 2, (a.blue() + b.blue()) / 2);
}

bool sameRgb(const QColor& a, const QColor& b)
{
    // Comparing rgb() ignores alpha and the way the colour was specified, both of which QColor's
    // own comparison would take into account.
    return a.rgb() == b.rgb();
}

} // namespace

// ---------------------------------------------------------------------------
// Nodes

TTreeNode::TTreeNode(const QString& text)
    : QStandardItem(text)
{
    // Nodes can be edited as far as the model is concerned; whether an edit opens is decided by
    // the tree's edit triggers and its edit() override.
    setEditable(true);
}

void TTreeNode::SetText(const QString& text)
{
    // In a model, a changed text raises itemChanged, and through it nodeChanged measures the
    // node's width again.
    setText(text);
}

TTreeNode* TTreeNode::Parent() const
{
    // Null for a top-level node, because Qt does not report the invisible root as a parent. The
    // cast relies on the model holding only nodes made by Insert.
    return static_cast<TTreeNode*>(parent());
}

int TTreeNode::Level() const
{
    // Counts the ancestors, so a top-level node is at level 0.
    int level = 0;
    for (const TTreeNode* p = Parent(); p; p = p->Parent()) {
        ++level;
    }
    return level;
}

TTreeNode* TTreeNode::Item(int index) const
{
    return static_cast<TTreeNode*>(child(index));
}

TTreeNode* TTreeNode::GetNextSibling() const
{
    // A top-level node has no parent item, so its siblings are found under the model's invisible
    // root. A node that is in no model has no owner and gets null.
    const QStandardItem* owner = parent() ? parent() : (model() ? model()->invisibleRootItem() : nullptr);
    return owner && row() + 1 < owner->rowCount() ? static_cast<TTreeNode*>(owner->child(row() + 1)) : nullptr;
}

TTreeNode* TTreeNode::GetPrevSibling() const
{
    const QStandardItem* owner = parent() ? parent() : (model() ? model()->invisibleRootItem() : nullptr);
    return owner && row() > 0 ? static_cast<TTreeNode*>(owner->child(row() - 1)) : nullptr;
}

TTreeNode* TTreeNode::GetLastChild() const
{
    return rowCount() > 0 ? Item(rowCount() - 1) : nullptr;
}

TCustomExTreeView* TTreeNode::TreeView() const
{
    // The tree is found as the QObject parent of the model, which holds because the tree's
    // constructor creates the model with itself as parent. A node not yet inserted has no tree.
    return model() ? qobject_cast<TCustomExTreeView*>(model()->parent()) : nullptr;
}

bool TTreeNode::Expanded() const
{
    const TCustomExTreeView* tree = TreeView();
    return tree && tree->isExpanded(index());
}

void TTreeNode::SetExpanded(bool expanded)
{
    if (TCustomExTreeView* tree = TreeView()) {
        tree->setExpanded(index(), expanded);
    }
}

bool TTreeNode::Selected() const
{
    const TCustomExTreeView* tree = TreeView();
    // Means the current node of the view, since Selected() reads the current index and not the
    // selection model.
    return tree && tree->Selected() == this;
}

bool TTreeNode::IsVisible() const
{
    // Tests only that the ancestors are expanded. A node scrolled out of the viewport still counts
    // as visible here.
    for (const TTreeNode* p = Parent(); p; p = p->Parent()) {
        if (!p->Expanded()) {
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Node states and their boxes

TTreeNodeState NodeStateOfIndex(int stateIndex)
{
    // Lists states in the order of the state images: five normal boxes, then the same five grayed.
    // The state numbers themselves run in normal and grayed pairs, so this table and the one in
    // ImageOfNodeState must be changed together.
    static constexpr TTreeNodeState Normal[] = {tnsCheckCheckedNormal, tnsCheckMixedNormal, tnsCheckUncheckedNormal,
        tnsRadioCheckedNormal, tnsRadioUncheckedNormal, tnsCheckCheckedGrayed, tnsCheckMixedGrayed,
        tnsCheckUncheckedGrayed, tnsRadioCheckedGrayed, tnsRadioUncheckedGrayed};
    // Indexes outside the 20 box images are ordinary state images and give tnsStandard.
    const int i = stateIndex - FirstBoxStateIndex;
    if (i < 0 || i >= 20) {
        return tnsStandard;
    }
    // The second ten images repeat the first ten in the small size, whose states are numbered 10
    // higher. Offset 13, for example, is Normal[3] plus 10.
    const TTreeNodeState state = Normal[i % 10];
    return i < 10 ? state : TTreeNodeState(state + 10);
}

int ImageOfNodeState(TTreeNodeState state)
{
    if (state == tnsStandard) {
        return -1;
    }
    // The inverse of the table in NodeStateOfIndex, indexed by the state number less one. Offset 7
    // there is the grayed unchecked box, the fourth state, and Image[3] leads back to 7.
    static constexpr int Image[] = {0, 5, 2, 7, 1, 6, 3, 8, 4, 9};
    const int s = state - 1;
    return Image[s % 10] + (s >= 10 ? 10 : 0);
}

TTreeNodeState GrayedNodeState(TTreeNodeState state)
{
    // Normal states have odd numbers and their grayed twins follow directly, so 3 becomes 4 and 11
    // becomes 12. A state that is grayed already comes back unchanged.
    return state != tnsStandard && state % 2 == 1 ? TTreeNodeState(state + 1) : state;
}

TTreeImageList::TTreeImageList(QObject* owner)
    : TStandardImageList(owner)
{
    SetSize(BoxSize, BoxSize);
    // Image i shows the box of state index 1581 + i.
    QImage strip(BoxSize * 20, BoxSize, QImage::Format_ARGB32);
    // The same magenta is given to AddMasked below as the mask colour, so the two values must stay
    // equal.
    strip.fill(QColor(255, 0, 255));
    QPainter painter(&strip);
    QStyle* style = QApplication::style();
    for (int i = 0; i < 20; ++i) {
        const TTreeNodeState state = NodeStateOfIndex(FirstBoxStateIndex + i);
        // The state number less one, taken modulo 10, drops the size and leaves the kind. Odd
        // kinds are the grayed halves of the pairs.
        const int kind = (state - 1) % 10; // pairs: checked, unchecked, mixed, radio checked, radio unchecked
        const bool grayed = kind % 2 == 1;
        const bool small = i >= 10;
        QStyleOptionButton option;
        // A normal box is 14 pixels wide (16 less 2), a small one 10 (16 less 6), both centred in
        // their 16-pixel cell.
        const int inset = small ? 3 : 1;
        option.rect = QRect(i * BoxSize + inset, inset, BoxSize - 2 * inset, BoxSize - 2 * inset);
        option.palette = QGuiApplication::palette();
        option.state = grayed ? QStyle::State_None : QStyle::State_Enabled;
        // Halving removes the grayed bit: 0 checked, 1 unchecked, 2 mixed, 3 radio checked, 4
        // radio unchecked.
        const int pair = kind / 2;
        option.state |= pair == 0 || pair == 3 ? QStyle::State_On
            : pair == 2                        ? QStyle::State_NoChange
                                               : QStyle::State_Off;
        const bool radio = pair >= 3;
        painter.fillRect(QRect(i * BoxSize, 0, BoxSize, BoxSize), Qt::transparent);
        style->drawPrimitive(radio ? QStyle::PE_IndicatorRadioButton : QStyle::PE_IndicatorCheckBox, &option, &painter);
    }
    // Painting ends before the strip is handed on, so that the list receives the finished pixels.
    painter.end();
    AddMasked(strip, QColor(255, 0, 255));
}

TTreeImageList* SharedTreeImageList()
{
    // Built on the first call because the constructor needs a running QApplication for its style
    // and palette. qApp owns the list, and nothing here rebuilds it, so the boxes keep the look of
    // the style in force at that moment.
    static TTreeImageList* list = new TTreeImageList(qApp);
    return list;
}

void DrawDottedLine(QPainter* painter, int x1, int y1, int x2, int y2, QRgb color)
{
    // The value 0x20000000 stands for the tree's own line grey; other values are taken as plain
    // colours.
    const QColor c = color == 0x20000000 ? LineGrey : QColor::fromRgb(color);
    QVarLengthArray<QPoint, 64> points;
    if (x1 == x2) {
        // Dots fall only where x plus y is even, so lines that meet share one pattern. From (5, 2)
        // downwards the sum 7 is odd, so the first dot is at y 3, then 5, 7 and so on up to y2
        // inclusive.
        for (int y = y1 + ((x1 + y1) & 1); y <= y2; y += 2) {
            points.append(QPoint(x1, y));
        }
    } else {
        // A line that is not vertical is drawn level at y1; y2 plays no part.
        for (int x = x1 + ((x1 + y1) & 1); x <= x2; x += 2) {
            points.append(QPoint(x, y1));
        }
    }
    if (points.isEmpty()) {
        return;
    }
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, false);
    // A pen of width 0 is cosmetic and stays one pixel wide under any scaling.
    painter->setPen(QPen(c, 0));
    painter->drawPoints(points.constData(), int(points.size()));
    painter->restore();
}

void DrawExpandButton(QPainter* painter, const QRect& rect, bool expanded)
{
    // Centres a 9 by 9 box in the rectangle. For left 0 and right 23, cx is 11 and the box spans 7
    // to 15. The vertical connecting lines in DrawNodeRow are placed on this same column.
    const int cx = (rect.left() + rect.right() + 1) / 2 - 1;
    const int cy = (rect.top() + rect.bottom() + 1) / 2;
    const QRect box(QPoint(cx - 4, cy - 4), QPoint(cx + 4, cy + 4));
    painter->fillRect(box, Qt::white);
    painter->fillRect(QRect(box.left(), box.top(), 9, 1), LineGrey);
    painter->fillRect(QRect(box.left(), box.bottom(), 9, 1), LineGrey);
    painter->fillRect(QRect(box.left(), box.top(), 1, 9), LineGrey);
    painter->fillRect(QRect(box.right(), box.top(), 1, 9), LineGrey);
    painter->fillRect(QRect(cx - 2, cy, 5, 1), Qt::black);
    // The horizontal bar alone is a minus; adding the vertical one makes the plus of a collapsed
    // node.
    if (!expanded) {
        painter->fillRect(QRect(cx, cy - 2, 1, 5), Qt::black);
    }
}

// ---------------------------------------------------------------------------
// The tree view

// Rows are as tall as their height factor; the tree draws them itself.
class TCustomExTreeView::Delegate : public QStyledItemDelegate
{
public:
    explicit Delegate(TCustomExTreeView* tree)
        : QStyledItemDelegate(tree)
        , m_tree(tree)
    {
    }
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override
    {
        const TTreeNode* node = m_tree->NodeOf(index);
        // Only the height carries information: a factor of 3 with an item height of 18 gives 54
        // pixels. The width a row is painted with comes from the viewport and header in drawRow.
        return {1, (node ? node->m_integral : 1) * m_tree->m_itemHeight};
    }

private:
    TCustomExTreeView* m_tree;
};

TCustomExTreeView::TCustomExTreeView(QWidget* parent)
    : QTreeView(parent)
    , m_model(new QStandardItemModel(this))
{
    setModel(m_model);
    setItemDelegate(new Delegate(this));
    setHeaderHidden(true);
    // Rows differ in height, so Qt must ask for each row's size hint instead of reusing the first
    // one.
    setUniformRowHeights(false);
    setIndentation(19);
    setMouseTracking(true);
    setEditTriggers(QAbstractItemView::EditKeyPressed);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setFrameShape(QFrame::NoFrame);
    // Tells Qt not to erase before painting. This works because paintEvent fills the whole
    // viewport with the tree's colour first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    // Font height plus 2, but at least the height of a state box: a font 12 pixels high gives 16,
    // one of 17 gives 19.
    m_itemHeight = std::max(fontMetrics().height() + 2, BoxSize);
    connect(m_model, &QStandardItemModel::itemChanged, this, &TCustomExTreeView::nodeChanged);
    connect(this, &QTreeView::expanded, this, &TCustomExTreeView::onExpanded);
    connect(this, &QTreeView::collapsed, this, &TCustomExTreeView::onCollapsed);
    // This signal comes before the rows go, while the nodes' parents and children can still be
    // read. It names only the topmost removed rows; NodeDeleting deals with what lies below them.
    connect(m_model, &QStandardItemModel::rowsAboutToBeRemoved, this,
        [this](const QModelIndex& parent, int first, int last) {
            for (int row = first; row <= last; ++row) {
                NodeDeleting(NodeOf(m_model->index(row, 0, parent)));
            }
        });
}

TCustomExTreeView::~TCustomExTreeView()
{
    // The model is a child object and is destroyed after this body, together with the nodes these
    // pointers refer to.
    m_dragNode = m_dropNode = m_lineNode = m_resizeNode = nullptr;
}

TTreeNode* TCustomExTreeView::NodeOf(const QModelIndex& index) const
{
    // An invalid index gives null, so callers can pass the result of a lookup that found nothing.
    return index.isValid() ? static_cast<TTreeNode*>(m_model->itemFromIndex(index)) : nullptr;
}

QModelIndex TCustomExTreeView::IndexOf(const TTreeNode* node) const
{
    return node ? node->index() : QModelIndex();
}

QModelIndex TCustomExTreeView::indexOf(const TTreeNode* node) const
{
    return IndexOf(node);
}

TTreeNode* TCustomExTreeView::Insert(TTreeNode* parent, int index, const QString& text)
{
    auto* node = new TTreeNode(text);
    QStandardItem* owner = parent ? static_cast<QStandardItem*>(parent) : m_model->invisibleRootItem();
    // The position is clamped, so -1 inserts first and 99 among 3 rows inserts last. From here on
    // the model owns the node.
    owner->insertRow(std::clamp(index, 0, owner->rowCount()), node);
    // A node added: measure its height, then count it when it shows.
    UpdateNodeHeight(node);
    // A node under a collapsed ancestor is left out of the totals; onExpanded counts it once it
    // shows.
    if (node->IsVisible()) {
        countNode(node);
        // While redraw is suspended only the totals are kept up. SetRedraw(true) applies the size
        // for all the insertions at once.
        if (!m_redrawSuspended) {
            UpdateAutoSize();
        }
    }
    return node;
}

TTreeNode* TCustomExTreeView::AddChild(TTreeNode* parent, const QString& text)
{
    // A null parent means the top level. Passing the current count as the index appends the node.
    const int count = parent ? parent->rowCount() : m_model->rowCount();
    return Insert(parent, count, text);
}

void TCustomExTreeView::Delete(TTreeNode* node)
{
    if (!node) {
        return;
    }
    if (node->Parent()) {
        // Removing the row runs NodeDeleting through the model's signal and then destroys the node
        // with its subtree, so the pointer must not be used afterwards.
        node->Parent()->removeRow(node->row());
    } else {
        m_model->removeRow(node->row());
    }
    if (!m_redrawSuspended) {
        UpdateAutoSize();
    }
}

void TCustomExTreeView::NodeDeleting(TTreeNode* node)
{
    if (!node) {
        return;
    }
    // Must run while the children can still be reached, as it takes the counted rows of the whole
    // subtree out of the totals.
    countShownSubtree(node, false);
    // Forget every reference into the subtree.
    for (TTreeNode* p = m_dragNode; p; p = p->Parent()) {
        if (p == node) {
            m_dragNode = nullptr;
            break;
        }
    }
    // True when n is the deleted node or lies below it; a null n gives false.
    auto inside = [node](TTreeNode* n) {
        for (; n; n = n->Parent()) {
            if (n == node) {
                return true;
            }
        }
        return false;
    };
    if (inside(m_dropNode)) {
        m_dropNode = nullptr;
    }
    if (inside(m_lineNode)) {
        m_lineNode = nullptr;
    }
    if (inside(m_resizeNode)) {
        m_resizeNode = nullptr;
        // Without its node a height drag cannot go on, so the mode returns to idle along with the
        // pointer.
        m_resizeMode = -1;
    }
    if (inside(m_dragCandidate)) {
        m_dragCandidate = nullptr;
    }
    if (inside(m_dropHighlight)) {
        m_dropHighlight = nullptr;
    }
}

void TCustomExTreeView::Clear()
{
    // NodeDeleting still runs for each top-level node, so references into the tree are dropped
    // here too.
    m_model->removeRows(0, m_model->rowCount());
    m_shownIntegrals = 0;
    m_shownWidths.clear();
    UpdateAutoSize();
}

int TCustomExTreeView::TopCount() const
{
    return m_model->rowCount();
}

TTreeNode* TCustomExTreeView::TopItem(int index) const
{
    return static_cast<TTreeNode*>(m_model->item(index));
}

QList<TTreeNode*> TCustomExTreeView::AllNodes() const
{
    QList<TTreeNode*> nodes;
    // Lists each parent before its children and includes nodes in collapsed branches. A
    // std::function is used so that the lambda can call itself.
    std::function<void(QStandardItem*)> walk = [&](QStandardItem* item) {
        for (int i = 0; i < item->rowCount(); ++i) {
            auto* child = static_cast<TTreeNode*>(item->child(i));
            nodes.append(child);
            walk(child);
        }
    };
    walk(m_model->invisibleRootItem());
    return nodes;
}

TTreeNode* TCustomExTreeView::Selected() const
{
    return NodeOf(currentIndex());
}

void TCustomExTreeView::Select(TTreeNode* node)
{
    setCurrentIndex(IndexOf(node));
}

TTreeNode* TCustomExTreeView::NextVisible(const TTreeNode* node) const
{
    // The next row on display, which may be a child, a sibling or a node further up the hierarchy.
    // It is null after the last row, and the row need not be inside the viewport.
    return node ? NodeOf(indexBelow(IndexOf(node))) : nullptr;
}

TTreeNode* TCustomExTreeView::GetNodeAt(int x, int y) const
{
    Q_UNUSED(x);
    // The whole width of a row belongs to its node.
    return NodeOf(indexAt(QPoint(0, y)));
}

QRect TCustomExTreeView::RowRect(const TTreeNode* node) const
{
    // Hidden nodes give an empty rectangle, which callers can test for.
    if (!node || !node->IsVisible()) {
        return {};
    }
    const QRect r = visualRect(IndexOf(node));
    if (!r.isValid()) {
        return {};
    }
    // In viewport coordinates: the row starts left of zero when scrolled sideways and spans at
    // least the viewport, not just the label.
    return QRect(-horizontalOffset(), r.top(), std::max(viewport()->width(), header()->length()), r.height());
}

int TCustomExTreeView::levelIndent(const TTreeNode* node) const
{
    // The root column takes one more indent when it is shown and has lines or buttons to hold. At
    // level 2 with an indent of 19 this gives 57, otherwise 38.
    const int level = node->Level() + (ShowRoot() && (m_showLines || m_showButtons) ? 1 : 0);
    return level * Indent();
}

QRect TCustomExTreeView::TextRect(const TTreeNode* node) const
{
    // The rectangle is relative to the row's top left corner and has no width yet; callers shift
    // it, and DrawNodeRow sets the right edge once the text is measured. The order of the
    // additions must match the order in which DrawNodeRow paints the state and the image.
    int left = levelIndent(node) + 3;
    if (m_stateImages && node->StateIndex >= 0) {
        left += m_stateImages->Width();
    }
    if (m_images) {
        left += m_images->Width();
        if (node->ImageIndex < 0) {
            // A node without an image gives back 16 pixels of the image column, so with 16-pixel
            // images its label starts where the icon would.
            left -= 16;
        }
    }
    const int height = node->m_integral * m_itemHeight;
    return QRect(left, 0, 0, height);
}

void TCustomExTreeView::BeginUpdate()
{
    // Calls may nest; only the EndUpdate that matches the outermost call turns painting on again.
    ++m_updateDepth;
    setUpdatesEnabled(false);
}

void TCustomExTreeView::EndUpdate()
{
    // The depth test makes a surplus EndUpdate do nothing instead of driving the depth below zero.
    if (m_updateDepth > 0 && --m_updateDepth == 0) {
        setUpdatesEnabled(true);
        viewport()->update();
    }
}

// ----- properties

void TCustomExTreeView::SetAutoSize(bool autoSize)
{
    m_autoSize = autoSize;
    UpdateAutoSize();
}

void TCustomExTreeView::SetGridLines(bool v)
{
    m_gridLines = v;
    viewport()->update();
}

void TCustomExTreeView::SetPermanentSelection(bool v)
{
    m_permanentSelection = v;
    viewport()->update();
}

void TCustomExTreeView::SetHorizontalScroller(bool v)
{
    m_horizontalScroller = v;
    // The bar needs both flags. The wish is stored on its own, so it takes effect again when
    // SetShowScrollers turns the bars back on.
    setHorizontalScrollBarPolicy(v && m_showScrollers ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
}

void TCustomExTreeView::SetShowScrollers(bool v)
{
    m_showScrollers = v;
    setVerticalScrollBarPolicy(v ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    // Sets the horizontal policy again, since that also depends on the flag just changed.
    SetHorizontalScroller(m_horizontalScroller);
}

void TCustomExTreeView::SetNodeTopAlign(bool v)
{
    m_nodeTopAlign = v;
    viewport()->update();
}

void TCustomExTreeView::SetFormatted(bool v)
{
    m_formatted = v;
    // Formatted and plain text measure differently, so the stored widths no longer hold.
    recountAll();
    viewport()->update();
}

void TCustomExTreeView::SetTopIndexOffset(int v)
{
    m_topIndexOffset = v;
    viewport()->update();
}

void TCustomExTreeView::SetBottomIndexOffset(int v)
{
    m_bottomIndexOffset = v;
    viewport()->update();
}

void TCustomExTreeView::SetShowRoot(bool v)
{
    setRootIsDecorated(v);
    // CalcAutoSize adds one indent when the root level shows, so the automatic size has to be
    // worked out again.
    recountAll();
}

void TCustomExTreeView::SetShowLines(bool v)
{
    m_showLines = v;
    recountAll();
    viewport()->update();
}

void TCustomExTreeView::SetShowButtons(bool v)
{
    m_showButtons = v;
    recountAll();
    viewport()->update();
}

void TCustomExTreeView::SetReadOnly(bool readOnly)
{
    m_readOnly = readOnly;
    setEditTriggers(readOnly ? QAbstractItemView::NoEditTriggers : QAbstractItemView::EditKeyPressed);
}

TTreeNode* TCustomExTreeView::EditingNode() const
{
    // Qt reports only that an edit is open, so the current node is taken to be the one being
    // edited.
    return state() == QAbstractItemView::EditingState ? Selected() : nullptr;
}

bool TCustomExTreeView::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event)
{
    // No label edit while a row's height is being dragged.
    if (m_resizeMode == 1 || m_readOnly) {
        return false;
    }
    return QTreeView::edit(index, trigger, event);
}

void TCustomExTreeView::nodeChanged(QStandardItem* item)
{
    // A new text (an edited label): the node's width is measured again.
    auto* node = static_cast<TTreeNode*>(item);
    // UpdateNodeHeight reports a data change only to make the view read the size hint again. The
    // text is the same then, and the totals are corrected in rowHeightChanged.
    if (m_heightChanging) {
        return;
    }
    // Uncounting takes off the width stored when the node was counted, and counting measures the
    // new text. A node that is not counted needs nothing, as it is measured when it comes to show.
    if (node->m_counted) {
        uncountNode(node);
        countNode(node);
    }
    if (!m_redrawSuspended) {
        UpdateAutoSize();
    }
}

void TCustomExTreeView::changeEvent(QEvent* event)
{
    QTreeView::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        // The stored widths were measured with the old font.
        recountAll();
    }
}

void TCustomExTreeView::SetHideSelection(bool v)
{
    m_hideSelection = v;
    viewport()->update();
}

void TCustomExTreeView::SetIndent(int indent)
{
    setIndentation(indent);
    // The indent is part of each stored width, multiplied by the node's level.
    recountAll();
}

void TCustomExTreeView::SetItemHeight(int height)
{
    m_itemHeight = height;
    // Makes the view read the size hints again, which the delegate multiplies by this height.
    scheduleDelayedItemsLayout();
}

void TCustomExTreeView::SetColor(const QColor& color)
{
    m_color = color;
    viewport()->update();
}

void TCustomExTreeView::SetImages(const TCustomImageList* images)
{
    m_images = images;
    recountAll();
    viewport()->update();
}

void TCustomExTreeView::SetStateImages(const TCustomImageList* images)
{
    m_stateImages = images;
    recountAll();
    viewport()->update();
}

// ----- overridable operations

void TCustomExTreeView::DoRowSelectClick(Qt::MouseButton, Qt::KeyboardModifiers, int, int)
{
}

void TCustomExTreeView::DoForceExpand(TTreeNode*)
{
}

void TCustomExTreeView::DoSetAutoSize(int width, int height)
{
    bool handled = false;
    if (OnSetAutoSize) {
        // A handler that sets handled takes over the sizing, for example to resize a container;
        // otherwise the widget resizes itself in place.
        OnSetAutoSize(this, width, height, handled);
    }
    if (!handled) {
        setGeometry(x(), y(), width, height);
    }
}

bool TCustomExTreeView::IsNodeEnabled(TTreeNode* node, bool forLayerIcon)
{
    bool enabled = true;
    bool keyed = false;
    if (OnGetNodeStatus) {
        // One handler answers for both the enabled and the keyed state; this method uses only the
        // first. forLayerIcon tells the handler whether the state box or the node itself is meant.
        // Without a handler nodes are enabled.
        OnGetNodeStatus(this, node, forLayerIcon, enabled, keyed);
    }
    return enabled;
}

bool TCustomExTreeView::IsNodeKeyed(TTreeNode* node)
{
    bool enabled = true;
    bool keyed = false;
    if (OnGetNodeStatus) {
        // Asks the same handler as IsNodeEnabled and keeps only the keyed answer, which
        // DrawNodeRow shows as blue text.
        OnGetNodeStatus(this, node, false, enabled, keyed);
    }
    return keyed;
}

void TCustomExTreeView::DoViewChanged()
{
}

void TCustomExTreeView::DoDrawCustomArea(QPainter*, const QRect&, TTreeNode*, TCustomDrawState)
{
}

TTreeNodeState TCustomExTreeView::DoGetNodeState(TTreeNode* node)
{
    // The node's state index supplies the first answer, and the handler may replace it. A handler
    // can therefore give a box to a node that has no state index.
    TTreeNodeState state = NodeStateOfIndex(node->StateIndex);
    if (OnGetNodeState) {
        OnGetNodeState(this, node, state);
    }
    return state;
}

bool TCustomExTreeView::IsStateImageDisabled(TTreeNode*)
{
    return false;
}

Qt::CursorShape TCustomExTreeView::GetCursorAt(int, int)
{
    // mouseMoveEvent tests for this value and then falls back to the default cursor.
    return Qt::BitmapCursor; // none of its own
}

void TCustomExTreeView::DoBeforeDrawNode(TTreeNode* node)
{
    if (OnBeforeDrawNode) {
        OnBeforeDrawNode(this, node);
    }
}

TTreeDrawOptions TCustomExTreeView::DoGetNodeDrawOptions(TTreeNode* node)
{
    TTreeDrawOptions options = DefaultTreeDrawOptions;
    if (OnGetNodeDrawOptions) {
        OnGetNodeDrawOptions(this, node, options);
    }
    return options;
}

void TCustomExTreeView::DoGetNodeImageIndex(TTreeNode*, int&)
{
}

int TCustomExTreeView::GetNodeWidth(TTreeNode* node)
{
    int width = 0;
    int factor = 1;
    int minFactor = 1;
    int maxFactor = 1;
    bool resizable = false;
    if (OnMeasureNode) {
        // Only the width is kept from the measuring handler. The initial 0 lets the text's own
        // width win in autoWidthOf when no handler sets one.
        OnMeasureNode(this, node, width, factor, minFactor, maxFactor, resizable);
    }
    return width;
}

void TCustomExTreeView::DoBeforeDrawFocusRect(TTreeNode* node, QRect& focusRect)
{
    if (OnBeforeDrawFocusRect) {
        OnBeforeDrawFocusRect(this, node, focusRect);
    } else {
        // Without its own handler the focus rectangle is adjusted by the text handler, which then
        // gets a null painter. Such handlers must cope with having nothing to draw on.
        DoBeforeDrawNodeText(node, nullptr, focusRect);
    }
}

void TCustomExTreeView::DoBeforeDrawNodeText(TTreeNode* node, QPainter* painter, QRect& textRect)
{
    if (OnBeforeDrawNodeText) {
        OnBeforeDrawNodeText(this, node, painter, textRect);
    }
}

void TCustomExTreeView::DoPrepareDrawNodeText(TTreeNode* node, TCustomDrawState state, QString& text)
{
    if (OnPrepareDrawNodeText) {
        OnPrepareDrawNodeText(this, node, state, text);
    }
}

void TCustomExTreeView::DoGetDropTarget(int, int, int& position, TTreeNode*& node)
{
    // With no node under the pointer the dragged node itself becomes the target, which amounts to
    // leaving it in place.
    if (!node) {
        node = m_dragNode;
        position = 1;
        return;
    }
    if (!m_dragNode) {
        return;
    }
    // When moves are limited to one level, a node with a different parent is refused by clearing
    // it; a null node means no target.
    if (m_dragSameLevel && node->Parent() != m_dragNode->Parent()) {
        node = nullptr;
        position = 1;
    }
}

void TCustomExTreeView::DoDropNode(int, int, int, TTreeNode*)
{
}

void TCustomExTreeView::DoMeasureNode(
    TTreeNode* node, bool& resizable, int& heightFactor, int& minHeightFactor, int& maxHeightFactor)
{
    resizable = false;
    // Without a handler rows are one unit high and cannot be resized.
    heightFactor = minHeightFactor = maxHeightFactor = 1;
    if (OnMeasureNode) {
        int width = 0;
        OnMeasureNode(this, node, width, heightFactor, minHeightFactor, maxHeightFactor, resizable);
    }
}

void TCustomExTreeView::DoNodeResize(TTreeNode* node, int heightFactor)
{
    if (OnNodeResize) {
        OnNodeResize(this, node, heightFactor);
    }
}

QColor TCustomExTreeView::DoGetNodeBackground(TTreeNode* node)
{
    QColor color = m_color;
    if (OnGetNodeBackground) {
        OnGetNodeBackground(this, node, color);
    }
    return color;
}

bool TCustomExTreeView::CanDragNode(TTreeNode*)
{
    return true;
}

QString TCustomExTreeView::GetNodeDrawText(TTreeNode* node, TCustomDrawState state)
{
    QString text = node->Text();
    DoPrepareDrawNodeText(node, state, text);
    return text;
}

// ----- row drawing

void TCustomExTreeView::guarded(const std::function<void()>& step)
{
    // An exception must not unwind through Qt's event delivery: a handler's
    // failure is reported and the control goes on.
    try {
        step();
    } catch (const Exception& error) {
        // The failure is logged and counted, and the rest of the step is skipped. Exceptions that
        // match neither handler still pass through.
        qWarning().noquote() << error.message();
        ++m_handlerFailures;
    } catch (const std::exception& error) {
        qWarning().noquote() << error.what();
        ++m_handlerFailures;
    }
}

void TCustomExTreeView::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // Qt declares this override const, while the drawing hooks and their handlers are not.
    auto* self = const_cast<TCustomExTreeView*>(this);
    TTreeNode* node = NodeOf(index);
    if (!node) {
        return;
    }
    // The scroll bars' positions: the view's vertical offset in pixels sums the
    // heights of every row above when rows differ in height.
    const QPoint scroll(horizontalScrollBar()->value(), verticalScrollBar()->value());
    // A scroll position that differs from the last painted one is reported here, so that whatever
    // follows the rows is moved along with them.
    if (scroll != m_lastScroll) {
        self->m_lastScroll = scroll;
        self->guarded([self] { self->DoViewChanged(); });
    }
    TCustomDrawState state = 0;
    if (node == Selected()) {
        state |= cdsSelected;
        if (hasFocus()) {
            state |= cdsFocused;
        }
    }
    // The pointer position is set to (-1, -1) when the mouse leaves, which matches no row, so none
    // stays hot.
    if (m_hotTrack && GetNodeAt(m_mouse.x(), m_mouse.y()) == node) {
        state |= cdsHot;
    }
    const QRect row(-horizontalOffset(), option.rect.top(), std::max(viewport()->width(), header()->length()),
        option.rect.height());
    painter->save();
    // Moves the row's top to zero. DrawNodeRow therefore works with R.top() equal to 0, while
    // R.left() still carries the horizontal scroll offset.
    painter->translate(0, row.top());
    self->DrawNodeRow(painter, node, state, QRect(row.left(), 0, row.width(), row.height()));
    painter->restore();
}

void TCustomExTreeView::DrawNodeRow(QPainter* painter, TTreeNode* node, TCustomDrawState state, const QRect& R)
{
    const int L = levelIndent(node);
    // Preparation: the selection's look, the options, the row's own font.
    if (m_permanentSelection) {
        if (state & cdsSelected) {
            state |= cdsFocused;
        }
    } else if (!hasFocus() && m_hideSelection) {
        state &= ~(cdsSelected | cdsFocused);
    }
    const TTreeDrawOptions O = DoGetNodeDrawOptions(node);
    // Whatever font DoBeforeDrawNode chooses lasts for this row only.
    m_rowFont = font();
    DoBeforeDrawNode(node);
    const QFont rowFont = m_rowFont;

    const bool enabled = IsNodeEnabled(node, false);
    const bool layerEnabled = IsNodeEnabled(node, true);
    if (!enabled) {
        state |= cdsDisabled;
    }
    const bool keyed = IsNodeKeyed(node);

    // Top of a 16-pixel icon centred in the row: a row 18 pixels high, 0 to 17, gives 9 less 8, or
    // 1.
    const int IT = m_nodeTopAlign ? R.top() : (R.top() + R.bottom() + 1) / 2 - 8;
    const TCustomImageList* sizer = m_stateImages ? m_stateImages.data() : m_images.data();
    // Width of the slot for a state box, taken from the state images first, then the node images,
    // then the box size, so labels line up with rows that use those images.
    const int W = sizer ? sizer->Width() : BoxSize;
    QRect T = TextRect(node);
    T.translate(R.left(), R.top());

    // Backgrounds.
    const QColor B = DoGetNodeBackground(node);
    // The line at the bottom of this row separates it from the next, so the next row's background
    // and options are needed to decide where it starts.
    TTreeNode* N = NextVisible(node);
    const QColor NB = N ? DoGetNodeBackground(N) : m_color;
    const TTreeDrawOptions NO = N ? DoGetNodeDrawOptions(N) : DefaultTreeDrawOptions;
    // True when the part left of the label is painted in the tree's colour rather than the node's
    // background.
    const bool fillIndent = (O & tdoNoGridLines) || sameRgb(B, m_color) || (O & tdoShortBackground);
    const bool nextEnds = !N || (NO & tdoNoGridLines);
    const bool nextFillIndent = nextEnds || sameRgb(NB, m_color) || (NO & tdoShortBackground);
    const TTreeNodeState S0 = (O & tdoDrawStateImage) ? DoGetNodeState(node) : tnsStandard;
    // TextRect makes room only for a state image taken from the node's own index. A box drawn
    // without one needs this extra shift, or the label would lie over it.
    if ((O & tdoDrawStateImage) && S0 != tnsStandard && (!m_stateImages || node->StateIndex < 0)) {
        T.setLeft(T.left() + W);
    }
    // The last pixel row is left out because it belongs to the grid line.
    painter->fillRect(QRect(R.left(), R.top(), R.width(), R.height() - 1), B);
    painter->fillRect(QRect(R.left(), R.bottom(), R.width(), 1), m_color);
    if (fillIndent) {
        painter->fillRect(QRect(R.left(), R.top(), T.left() - R.left(), R.height() - 1), m_color);
        // A silver column one pixel wide closes off a coloured label on the left; it is not needed
        // when both backgrounds are alike.
        if ((O & tdoDelimitBackground) && !sameRgb(B, m_color)) {
            painter->fillRect(QRect(T.left() - 1, R.top(), 1, R.height()), DelimiterSilver);
        }
    }

    // Lines.
    if (m_showLines) {
        int X0 = R.left() + L + 3;
        const int MY = m_nodeTopAlign ? R.top() + 7 : (R.top() + R.bottom()) / 2;
        // Walks from the node up through its ancestors, moving one indent to the left at each
        // step, so each level draws in its own column.
        for (TTreeNode* walked = node; walked; walked = walked->Parent()) {
            if (walked->Level() == 0 && !ShowRoot() && walked != node) {
                break;
            }
            // Without a root column, top-level nodes have no line, and the walk ends there.
            if (walked->Level() == 0 && !ShowRoot()) {
                break;
            }
            // At level 1 with a shown root and an indent of 19, X0 is 41 and X is 30, which is
            // also the middle of that node's expand button; the parent's column is then 11.
            const int X = X0 - Indent() + 8;
            if (walked == node) {
                if (O & tdoDrawHorzLine) {
                    DrawDottedLine(painter, X, MY, X0, MY);
                    // Only the very first top-level node has nothing above it to connect to. For
                    // the others the line comes in from the top and runs on to the bottom only if
                    // a sibling follows; otherwise it ends in a corner.
                    const bool above = node->Level() > 0 || node->Index() > 0;
                    if (above) {
                        DrawDottedLine(painter, X, R.top(), X, node->GetNextSibling() ? R.bottom() : MY);
                    } else if (node->GetNextSibling()) {
                        DrawDottedLine(painter, X, MY, X, R.bottom());
                    }
                }
            } else if ((O & tdoDrawVertLines) && walked->GetNextSibling()) {
                DrawDottedLine(painter, X, R.top(), X, R.bottom());
            }
            X0 -= Indent();
        }
    }

    // Button.
    if (m_showButtons && !(O & tdoDisableCollapse)) {
        const QRect button(
            QPoint(R.left() + L - Indent(), R.top()), QPoint(R.left() + L - Indent() + 23, R.bottom() - 1));
        if (node->HasChildren()) {
            DrawExpandButton(painter, button, node->Expanded());
        } else if (O & tdoForceExpand) {
            DrawExpandButton(painter, button, false);
        }
    }

    // State.
    int X = R.left() + L + 3;
    if (O & tdoDrawStateImage) {
        TTreeNodeState S = S0;
        if (S != tnsStandard) {
            // layerEnabled grays only the box or state image, independently of the label and the
            // icon.
            if (!layerEnabled) {
                S = GrayedNodeState(S);
            }
            DrawImageListIconEffect(painter, X, IT, SharedTreeImageList(), ImageOfNodeState(S), layerEnabled ? 1 : 0);
            X += W;
        } else if (m_stateImages && node->StateIndex >= 0) {
            const int y = m_nodeTopAlign ? R.top() : (R.top() + R.bottom() + 1 - m_stateImages->Height()) / 2;
            DrawImageListIconEffect(
                painter, X, y, m_stateImages, node->StateIndex, layerEnabled && !IsStateImageDisabled(node) ? 1 : 0);
            X += m_stateImages->Width();
        }
    }

    // Image and resize grip.
    if (O & tdoDrawImage) {
        // The selected image applies only while the selection is shown, because the flag may have
        // been cleared above. DoGetNodeImageIndex may still replace either one.
        int imageIndex = (state & cdsSelected) ? node->SelectedIndex : node->ImageIndex;
        DoGetNodeImageIndex(node, imageIndex);
        if (m_images && imageIndex >= 0) {
            DrawImageListIconEffect(painter, X, IT, m_images, imageIndex, enabled ? 1 : 0);
        }
        bool resizable = false;
        int factor = 1;
        int minFactor = 1;
        int maxFactor = 1;
        DoMeasureNode(node, resizable, factor, minFactor, maxFactor);
        // The grip is drawn only on resizable rows at least two units high.
        if (factor >= 2 && resizable) {
            painter->save();
            painter->setPen(QPen(LineGrey, 1));
            painter->setBrush(Qt::NoBrush);
            painter->drawRect(QRect(QPoint(X + 19, R.bottom() - 3), QPoint(R.right(), R.bottom() - 2)));
            painter->restore();
        }
    }

    // Text colours.
    const QPalette& pal = QGuiApplication::palette();
    QColor brush = B;
    QColor textColor = keyed ? QColor(0, 0, 255) : pal.color(QPalette::Text);
    bool clearBrush = false;
    bool dimmed = false;
    // A focused row and the current drop target share the highlight colours. On a disabled node
    // the highlight is mixed half and half with the row's background.
    if ((state & cdsFocused) || node == m_dropHighlight) {
        brush = pal.color(QPalette::Highlight);
        textColor = pal.color(QPalette::HighlightedText);
        if (!enabled) {
            dimmed = true;
            brush = blend(pal.color(QPalette::Highlight), B);
        }
    } else if (state & cdsSelected) {
        brush = pal.color(QPalette::Button);
        textColor = keyed ? QColor(0, 0, 255) : pal.color(QPalette::Text);
        if (!enabled) {
            textColor = pal.color(QPalette::Disabled, QPalette::Text);
        }
    } else {
        // An unselected row gets no fill behind its text, so the background painted earlier shows
        // through.
        clearBrush = true;
        if (!enabled) {
            textColor = pal.color(QPalette::Disabled, QPalette::Text);
        }
    }
    QFont textFont = rowFont;
    textFont.setUnderline(state & cdsHot);

    // Text.
    const QString text = GetNodeDrawText(node, state);
    QSize size;
    if (m_formatted) {
        // Empty text would have no height of its own, so a sample is measured for the line height;
        // its width is not used below.
        size = MeasureFormattedText(textFont, text.isEmpty() ? QStringLiteral("Gg") : text, false, m_bottomIndexOffset,
            m_topIndexOffset, painter->device());
    } else {
        const QFontMetrics metrics(textFont, painter->device());
        size = QSize(metrics.horizontalAdvance(text.isEmpty() ? QStringLiteral("Gg") : text), metrics.height());
    }
    // Adds 7 pixels to the measured width: 40 pixels of text give a label 47 wide, and empty text
    // one of 5. The final -1 is there because QRect's right edge is inclusive.
    T.setRight(T.left() + (text.isEmpty() ? 5 : size.width() + 7) - 1);
    const int TH = size.height() + 2;
    // In a row taller than its text, the label shrinks to the text height and is placed within the
    // row. With T from 0 to 35 and TH 18 the top is 9. Top alignment centres it on the connecting
    // line at 7 instead, but never above the row.
    if (TH < T.height()) {
        const int top = m_nodeTopAlign ? R.top() + 7 - TH / 2 : (T.top() + T.bottom() + 1 - TH) / 2;
        T = QRect(T.left(), std::max(top, R.top()), T.width(), TH);
    }
    const bool edited = EditingNode() == node;
    // The row being edited leaves out its label, as the open editor takes its place.
    if ((O & tdoDrawText) && !edited) {
        // The handler may move or resize T. The grid line, the focus rectangle and OnDrawNode
        // below all work with the changed rectangle.
        DoBeforeDrawNodeText(node, painter, T);
        painter->save();
        painter->setFont(textFont);
        painter->setPen(textColor);
        if (!clearBrush) {
            painter->fillRect(T, brush);
        }
        if (m_formatted) {
            DrawFormattedTextAligned(painter, text, T.translated(2, 1), m_bottomIndexOffset, m_topIndexOffset,
                &textFont, false, true, false, Qt::AlignLeft);
        } else {
            const QFontMetrics metrics(textFont, painter->device());
            painter->setClipRect(T);
            // drawText takes the baseline, so the font's ascent is added to the centred top.
            painter->drawText(T.left() + 2, T.top() + (T.height() - metrics.height()) / 2 + metrics.ascent(), text);
        }
        painter->restore();
    }

    // Grid line.
    if (m_gridLines) {
        const int SX = fillIndent ? T.left() : R.left();
        if (SX < R.right() + 1) {
            int GX = R.left();
            // If the next row's colour fills its indent, the line starts at the left edge.
            // Otherwise it starts at this label and moves left to the next label if that begins
            // earlier: labels at 41 and then 22 give 22, while 41 and then 60 stay at 41.
            if (nextFillIndent) {
                GX = SX;
                if (N) {
                    QRect NT = TextRect(N);
                    NT.translate(R.left(), 0);
                    // The next row's label is adjusted by the same hook as when that row is drawn,
                    // so the line meets its real edge.
                    DoBeforeDrawNodeText(N, painter, NT);
                    const TTreeNodeState NS = (O & tdoDrawStateImage) ? DoGetNodeState(N) : tnsStandard;
                    if ((O & tdoDrawStateImage) && NS != tnsStandard && (!m_stateImages || N->StateIndex < 0)) {
                        NT.setLeft(NT.left() + W);
                    }
                    if (sameRgb(B, m_color) && !sameRgb(NB, m_color)) {
                        NT.setLeft(NT.left() - 1);
                    }
                    if ((NT.left() < GX && !nextEnds) || (O & tdoNoGridLines)) {
                        GX = NT.left();
                    }
                }
            }
            // Two neighbouring rows that both refuse grid lines have none between them, and nor
            // does a last row that refuses them.
            if (!((O & tdoNoGridLines) && nextEnds)) {
                painter->fillRect(QRect(QPoint(GX, R.bottom()), QPoint(R.right(), R.bottom())), DelimiterSilver);
            }
        }
    }

    // Custom area.
    if (O & tdoDrawCustomArea) {
        DoDrawCustomArea(painter, R, node, state);
    }

    // Focus rectangle.
    if ((state & cdsFocused) && !edited) {
        QRect FR = T;
        DoBeforeDrawFocusRect(node, FR);
        // A handler can suppress the focus rectangle by leaving it no width.
        if (FR.left() < FR.right()) {
            painter->save();
            // A dimmed row first gets a solid frame, and the dots are then drawn over it in the
            // same colour.
            if (dimmed) {
                painter->setPen(pal.color(QPalette::Highlight));
                painter->drawRect(FR.adjusted(0, 0, -1, -1));
            }
            painter->setPen(QPen(dimmed ? pal.color(QPalette::Highlight) : QColor(Qt::black), 1, Qt::DotLine));
            painter->setBackground(dimmed ? pal.color(QPalette::Highlight) : pal.color(QPalette::HighlightedText));
            // An opaque background fills the gaps between the dots, so the frame stays visible on
            // either colour.
            painter->setBackgroundMode(Qt::OpaqueMode);
            painter->setBrush(Qt::NoBrush);
            painter->drawRect(FR.adjusted(0, 0, -1, -1));
            painter->restore();
        }
    }

    // Called last, so a handler can paint over all of the row, with T being the final label
    // rectangle.
    if (OnDrawNode) {
        OnDrawNode(this, painter, R, T, node, state);
    }
}

void TCustomExTreeView::paintEvent(QPaintEvent* event)
{
    QPainter background(viewport());
    background.fillRect(viewport()->rect(), m_color);
    // This painter must end before the base class opens its own on the same viewport.
    background.end();
    QTreeView::paintEvent(event);
    if (m_resizeMode == 1 && m_resizeFactor > 0 && m_resizeNode) {
        // The feedback bar at the height the release would give.
        QPainter painter(viewport());
        // With an item height of 18, factor 3 and a row top of 40, y0 is 93 and the bar covers 90
        // to 93, the bottom of the future row.
        const int y0 = m_itemHeight * m_resizeFactor + m_resizeTop - 1;
        const QRect T = TextRect(m_resizeNode);
        painter.fillRect(QRect(QPoint(T.left() - horizontalOffset(), y0 - 3), QPoint(viewport()->width() - 1, y0)),
            QColor(192, 192, 192));
    }
}

// ----- heights and automatic size

void TCustomExTreeView::UpdateNodeHeight(TTreeNode* node)
{
    if (!node) {
        return;
    }
    bool resizable = false;
    int factor = 1;
    int minFactor = 1;
    int maxFactor = 1;
    DoMeasureNode(node, resizable, factor, minFactor, maxFactor);
    // A factor below 1 from a handler would make the row vanish, so it is raised to 1.
    factor = std::max(factor, 1);
    if (factor == node->m_integral) {
        return;
    }
    node->m_integral = factor;
    // Only this row moves: the view re-reads its size hint.
    m_heightChanging = true;
    node->emitDataChanged();
    m_heightChanging = false;
    rowHeightChanged(node);
}

int TCustomExTreeView::GetNodeIntegral(const TTreeNode* node) const
{
    return node ? node->m_integral : 1;
}

void TCustomExTreeView::UpdateAllNodeHeights()
{
    // Goes through collapsed branches as well, so their rows have the right height when they come
    // to show.
    for (TTreeNode* node : AllNodes()) {
        UpdateNodeHeight(node);
    }
    // Needed even if no height changed, since insertions made while redraw was suspended have not
    // been applied to the size yet.
    UpdateAutoSize();
}

int TCustomExTreeView::autoWidthOf(TTreeNode* node)
{
    ++m_measureCount;
    const QString text = node->Text();
    int textWidth;
    if (m_formatted) {
        textWidth = MeasureFormattedText(font(), text, false, m_bottomIndexOffset, m_topIndexOffset).width();
    } else {
        textWidth = fontMetrics().horizontalAdvance(text);
    }
    // Level 1, an indent of 19 and a text of 60 give 19 + 65 = 84, and images 16 pixels wide bring
    // it to 104. A larger width from the handler replaces the text's. The root column is added
    // later, in CalcAutoSize.
    int x = node->Level() * Indent() + std::max(GetNodeWidth(node), textWidth + 5);
    if (m_images) {
        x += m_images->Width() + 4;
    }
    if (m_stateImages && node->StateIndex >= 0) {
        x += m_stateImages->Width() + 4;
    }
    return x;
}

void TCustomExTreeView::countNode(TTreeNode* node)
{
    if (node->m_counted) {
        return;
    }
    // The width and factor are stored as counted, so that uncountNode removes the same amounts
    // even if the text or height has changed since. The flag keeps a node from being counted
    // twice.
    node->m_counted = true;
    node->m_countedWidth = autoWidthOf(node);
    node->m_countedIntegral = node->m_integral;
    m_shownIntegrals += node->m_countedIntegral;
    // The map holds, for each width, how many shown nodes have it. The widest row is its last key,
    // so removing a node needs no new scan.
    ++m_shownWidths[node->m_countedWidth];
}

void TCustomExTreeView::uncountNode(TTreeNode* node)
{
    if (!node->m_counted) {
        return;
    }
    node->m_counted = false;
    m_shownIntegrals -= node->m_countedIntegral;
    const auto it = m_shownWidths.find(node->m_countedWidth);
    // Keys whose count reaches zero are erased, or the last key could name a width that no shown
    // node has any more.
    if (it != m_shownWidths.end() && --it->second == 0) {
        m_shownWidths.erase(it);
    }
}

// When adding, only expanded nodes are entered. When removing, the counted flags lead the way,
// because Qt reports a collapse after the node has stopped being expanded.
void TCustomExTreeView::countShownSubtree(TTreeNode* node, bool add)
{
    // The node and its descendants that show while it does.
    QList<TTreeNode*> pending {node};
    while (!pending.isEmpty()) {
        TTreeNode* n = pending.takeLast();
        add ? countNode(n) : uncountNode(n);
        if (n->Expanded() || !add) {
            for (int i = 0; i < n->rowCount(); ++i) {
                TTreeNode* child = n->Item(i);
                if (add ? true : child->m_counted) {
                    pending.append(child);
                }
            }
        }
    }
}

void TCustomExTreeView::DoExpanded(TTreeNode* node)
{
    if (OnExpanded) {
        OnExpanded(this, node);
    }
}

void TCustomExTreeView::DoCollapsed(TTreeNode* node)
{
    if (OnCollapsed) {
        OnCollapsed(this, node);
    }
}

void TCustomExTreeView::onExpanded(const QModelIndex& index)
{
    TTreeNode* node = NodeOf(index);
    if (!node) {
        return;
    }
    // The handler runs first, so children it adds are picked up by the loop below. Those that
    // Insert has counted already are skipped by countNode.
    DoExpanded(node);
    // A node expanded inside a collapsed branch is not on display, so its children are not either.
    if (!node->m_counted) {
        return;
    }
    for (int i = 0; i < node->rowCount(); ++i) {
        countShownSubtree(node->Item(i), true);
    }
    if (!m_redrawSuspended) {
        UpdateAutoSize();
        viewport()->update();
    }
}

void TCustomExTreeView::onCollapsed(const QModelIndex& index)
{
    TTreeNode* node = NodeOf(index);
    if (!node) {
        return;
    }
    DoCollapsed(node);
    // Only the children leave the totals; the collapsed node's own row still shows.
    for (int i = 0; i < node->rowCount(); ++i) {
        countShownSubtree(node->Item(i), false);
    }
    if (!m_redrawSuspended) {
        UpdateAutoSize();
        viewport()->update();
    }
}

void TCustomExTreeView::rowHeightChanged(TTreeNode* node)
{
    if (node->m_counted) {
        // Adds the difference alone: a change of factor from 1 to 3 raises the total by 2.
        m_shownIntegrals += node->m_integral - node->m_countedIntegral;
        node->m_countedIntegral = node->m_integral;
    }
    if (!m_redrawSuspended) {
        UpdateAutoSize();
    }
}

void TCustomExTreeView::recountAll()
{
    m_shownIntegrals = 0;
    m_shownWidths.clear();
    // The flags must be cleared along with the totals, or countNode would pass over nodes it
    // believes are counted.
    for (TTreeNode* node : AllNodes()) {
        node->m_counted = false;
    }
    for (int i = 0; i < TopCount(); ++i) {
        countShownSubtree(TopItem(i), true);
    }
    UpdateAutoSize();
}

QSize TCustomExTreeView::CalcAutoSize(bool visibleOnly)
{
    int width = 0;
    qint64 height = 0;
    // The visible size comes from the running totals and costs no measuring; the full size
    // measures each node, collapsed branches included.
    if (visibleOnly) {
        width = m_shownWidths.empty() ? 0 : m_shownWidths.rbegin()->first;
        height = m_shownIntegrals;
    } else {
        for (TTreeNode* node : AllNodes()) {
            width = std::max(width, autoWidthOf(node));
            height += node->m_integral;
        }
    }
    // An empty tree stays at 0 by 0 and does not gain the root indent.
    if (width == 0 && height == 0) {
        return {0, 0};
    }
    if (ShowRoot()) {
        width += Indent();
    }
    return {width, int(height * 16)};
}

void TCustomExTreeView::UpdateAutoSize()
{
    if (m_autoSize) {
        const QSize size = CalcAutoSize(true);
        DoSetAutoSize(size.width(), size.height());
    }
}

void TCustomExTreeView::SetRedraw(bool redraw)
{
    // While this is set, the changes made here go into the totals but do not resize the widget.
    // Turning redraw on measures all heights and then applies the size.
    m_redrawSuspended = !redraw;
    setUpdatesEnabled(redraw);
    if (redraw) {
        UpdateAllNodeHeights();
    }
}

// ----- interaction

void TCustomExTreeView::invalidateRow(TTreeNode* node)
{
    const QRect r = RowRect(node);
    if (!r.isEmpty()) {
        viewport()->update(r);
    }
}

TTreeNode* TCustomExTreeView::TrackNodeAt(int x, int y)
{
    // A negative y means the pointer is outside. Both the row under the pointer and the one it
    // left are repainted, so that the hot look moves with it.
    TTreeNode* current = y >= 0 ? GetNodeAt(x, y) : nullptr;
    if (current && m_resizeMode != 1) {
        invalidateRow(current);
    }
    // Remembers a y position rather than a node, so a node deleted between two moves leaves no
    // pointer behind.
    if (m_lastTrackedY >= 0) {
        TTreeNode* last = GetNodeAt(x, m_lastTrackedY);
        if (last && last != current && m_resizeMode != 1) {
            invalidateRow(last);
        }
    }
    m_lastTrackedY = y;
    return current;
}

bool TCustomExTreeView::inResizeZone(TTreeNode* node, const QPoint& point) const
{
    if (!node) {
        return false;
    }
    bool resizable = false;
    int factor = 1;
    int minFactor = 1;
    int maxFactor = 1;
    const_cast<TCustomExTreeView*>(this)->DoMeasureNode(node, resizable, factor, minFactor, maxFactor);
    const QRect r = RowRect(node);
    // For a row whose last pixel is 53 the zone runs from 47 to 53. The node must also be reported
    // as resizable.
    return resizable && point.y() >= r.bottom() + 1 - ResizeZone && point.y() <= r.bottom();
}

int TCustomExTreeView::insertAfterAt(TTreeNode* node, int y) const
{
    const QRect r = RowRect(node);
    // 1 below the middle of the row, 0 in the upper half: for a row from 40 to 57 the middle is
    // 49, so y 50 inserts after and y 49 before.
    return (r.top() + r.bottom() + 1) / 2 < y ? 1 : 0;
}

void TCustomExTreeView::mousePressEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    TTreeNode* node = GetNodeAt(p.x(), p.y());
    if (event->button() == Qt::LeftButton && node && !node->HasChildren()
        && (DoGetNodeDrawOptions(node) & tdoForceExpand)) {
        // The column of the forced plus. At level 1 with an indent of 19 and no scrolling, A is 19
        // and presses from 23 to 37 count.
        const int A = node->Level() * Indent() - horizontalOffset();
        if (p.x() >= A + 4 && p.x() <= A + 18) {
            DoForceExpand(node);
            return;
        }
    }
    if (event->button() == Qt::RightButton) {
        if (m_rightClickSelect && node) {
            Select(node);
        }
        return; // the view's own right-click handling does not run
    }
    // The expand buttons are the tree's own: a press on one toggles the node.
    if (event->button() == Qt::LeftButton && node && node->HasChildren() && m_showButtons) {
        const int A = levelIndent(node) - horizontalOffset();
        // The button takes up the indent column just left of the node's own. Returning here keeps
        // the press from selecting the node or starting a drag.
        if (p.x() >= A - Indent() && p.x() < A) {
            node->SetExpanded(!node->Expanded());
            return;
        }
    }
    // The base class runs first and moves the current node, so the row selection below acts only
    // if the node is still not current.
    QTreeView::mousePressEvent(event);
    m_resizeNode = node;
    m_resizeFactor = 0;
    // Hot tracking is switched off during a height drag and restored from here on release.
    m_savedHotTrack = m_hotTrack;
    if (!node) {
        m_resizeMode = -1;
        return;
    }
    // Mode 1 means a height drag is under way, -1 that none is.
    m_resizeMode = inResizeZone(node, p) ? 1 : -1;
    if (m_resizeMode == 1) {
        m_resizeTop = RowRect(node).top();
        m_hotTrack = false;
        return;
    }
    if (m_dragAutomatic) {
        // Only the icon, the label and the room right of it start a drag, not
        // the indent, the button or the state box.
        int iconLeft = levelIndent(node) + 3 - horizontalOffset();
        // Leaves out the same room for a state image or box as DrawNodeRow does, so a press on the
        // box starts no drag.
        if (m_stateImages && node->StateIndex >= 0) {
            iconLeft += m_stateImages->Width();
        } else if ((DoGetNodeDrawOptions(node) & tdoDrawStateImage) && DoGetNodeState(node) != tnsStandard) {
            iconLeft += BoxSize;
        }
        if (p.x() >= iconLeft && CanDragNode(node)) {
            // Only a candidate: mouseMoveEvent starts the drag once the pointer has moved far
            // enough, so a plain click moves nothing.
            m_dragCandidate = node;
            m_pressPoint = p;
        }
        return;
    }
    if (m_rowSelect && !node->Selected()) {
        DoRowSelectClick(event->button(), event->modifiers(), p.x(), p.y());
        Select(node);
    }
}

void TCustomExTreeView::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    m_mouse = p;
    TrackNodeAt(p.x(), p.y());
    // A running drag takes all moves, then a candidate may become one. Only after that do the
    // cursor, mouse following and the height drag get their turn.
    if (m_dragging) {
        dragOver(p);
        return;
    }
    if (m_dragCandidate && (event->buttons() & Qt::LeftButton)
        && (p - m_pressPoint).manhattanLength() >= QApplication::startDragDistance()) {
        m_dragNode = m_dragCandidate;
        m_dragCandidate = nullptr;
        m_dragging = true;
        dragOver(p);
        return;
    }
    if (m_resizeMode != 1) {
        if (!(event->buttons() & Qt::LeftButton)) {
            const Qt::CursorShape own = GetCursorAt(p.x(), p.y());
            // The resize zone takes precedence over a cursor of the tree's own.
            if (inResizeZone(GetNodeAt(p.x(), p.y()), p)) {
                viewport()->setCursor(Qt::SizeVerCursor);
            } else if (own != Qt::BitmapCursor) {
                viewport()->setCursor(own);
            } else {
                viewport()->unsetCursor();
            }
        }
        if (m_followMouse) {
            if (TTreeNode* node = GetNodeAt(p.x(), p.y())) {
                Select(node);
            }
        }
        return;
    }
    if (m_itemHeight == 0 || !m_resizeNode) {
        return;
    }
    bool resizable = false;
    int factor = 1;
    int minFactor = 1;
    int maxFactor = 1;
    DoMeasureNode(m_resizeNode, resizable, factor, minFactor, maxFactor);
    // Rounds to the nearest whole unit: with the top at 40 and an item height of 18, y 85 is 2.5
    // units and gives 3.
    int F = int(std::lround(double(p.y() - m_resizeTop) / m_itemHeight));
    // The factor is at least 1 and the node's minimum; the maximum is applied last and wins if the
    // two conflict.
    F = std::min(std::max({F, 1, minFactor}), maxFactor);
    if (F != m_resizeFactor) {
        m_resizeFactor = F;
        viewport()->update();
    }
}

void TCustomExTreeView::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    if (m_dragging) {
        // Releasing the left button drops; releasing any other button cancels the drag.
        endDrag(event->button() == Qt::LeftButton, p);
        return;
    }
    m_dragCandidate = nullptr;
    QTreeView::mouseReleaseEvent(event);
    if (m_resizeMode == 1) {
        if (m_resizeFactor > 0 && m_resizeNode) {
            // Local copies, because the handlers below may delete nodes and so clear m_resizeNode.
            // Setting the factor to 0 beforehand keeps the feedback bar out of any repaint they
            // cause.
            TTreeNode* node = m_resizeNode;
            const int factor = m_resizeFactor;
            m_resizeFactor = 0;
            guarded([&] {
                BeginUpdate();
                // Painting is turned on again even if the resize handler throws.
                const auto close = qScopeGuard([this] { EndUpdate(); });
                // The handler has to store the new factor itself: UpdateNodeHeight asks
                // OnMeasureNode again, and the row changes only if that now reports it.
                DoNodeResize(node, factor);
                UpdateNodeHeight(node);
                DoViewChanged();
            });
        }
        m_resizeFactor = 0;
        m_hotTrack = m_savedHotTrack;
        m_resizeMode = -1;
        viewport()->update();
    }
}

void TCustomExTreeView::mouseDoubleClickEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    TTreeNode* node = GetNodeAt(p.x(), p.y());
    if (node) {
        const QRect T = TextRect(node).translated(-horizontalOffset(), 0);
        const bool onLabel = p.x() >= T.left();
        if (m_expandByDblClick && onLabel) {
            if (node->HasChildren()) {
                node->SetExpanded(!node->Expanded());
            }
            return;
        }
        if (!onLabel) {
            // Qt delivers the second of two quick presses as a double click. Left of the label it
            // is passed on as a press, so each quick click on an expand button toggles the node.
            QMouseEvent press(QEvent::MouseButtonPress, event->position(), event->globalPosition(), Qt::LeftButton,
                Qt::LeftButton, event->modifiers());
            mousePressEvent(&press);
            return;
        }
    }
    if (!m_expandByDblClick && OnDblClick) {
        OnDblClick(this);
    }
}

void TCustomExTreeView::keyPressEvent(QKeyEvent* event)
{
    TTreeNode* selected = Selected();
    if (m_dragging && event->key() == Qt::Key_Escape) {
        // Escape ends the drag without dropping, so the point passed is not used.
        endDrag(false, QPoint());
        return;
    }
    if (event->key() == Qt::Key_F11 && (event->modifiers() & Qt::AltModifier)) {
        if (OnFormKey) {
            OnFormKey(this, event);
        } else {
            // With no handler the key is left unaccepted and goes on to the parent widget.
            event->ignore();
        }
        return;
    }
    if (event->key() == Qt::Key_Right && selected && !selected->HasChildren()
        && (DoGetNodeDrawOptions(selected) & tdoForceExpand)) {
        DoForceExpand(selected);
        return;
    }
    if (event->key() == Qt::Key_Left) {
        const bool wasExpanded = selected && selected->Expanded();
        QTreeView::keyPressEvent(event);
        // If the base class left both the current node and its expanded state as they were, the
        // key moves to the parent, so that Left has an effect.
        if (selected && Selected() == selected && wasExpanded && selected->Expanded() && selected->Parent()) {
            Select(selected->Parent());
        }
        return;
    }
    QTreeView::keyPressEvent(event);
}

void TCustomExTreeView::resizeEvent(QResizeEvent* event)
{
    QTreeView::resizeEvent(event);
    guarded([this] { DoViewChanged(); });
    viewport()->update();
}

void TCustomExTreeView::scrollContentsBy(int dx, int dy)
{
    QTreeView::scrollContentsBy(dx, dy);
    guarded([this] { DoViewChanged(); });
}

void TCustomExTreeView::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QTreeView::currentChanged(current, previous);
    // The whole viewport is repainted, as both the old and the new current row change their look.
    viewport()->update();
    guarded([&] { SelectionChanged(NodeOf(current)); });
}

void TCustomExTreeView::SelectionChanged(TTreeNode*)
{
    // For a tree that is laid out at full size inside a scroll area, where its own scroll bars
    // have nothing to scroll.
    if (m_autoTrackInParent) {
        ScrollSelectedIntoParent();
    }
}

bool TCustomExTreeView::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::Leave) {
        // Outside the viewport no row may look hot; tracking with -1 repaints the row the pointer
        // left.
        m_mouse = QPoint(-1, -1);
        TrackNodeAt(0, -1);
    }
    return QTreeView::viewportEvent(event);
}

void TCustomExTreeView::ScrollSelectedIntoParent()
{
    TTreeNode* node = Selected();
    // A scroll area's content widget has the area's viewport as its parent, so the area itself is
    // one step further up. In any other setting nothing happens.
    auto* area = parentWidget() ? qobject_cast<QScrollArea*>(parentWidget()->parentWidget()) : nullptr;
    if (!node || !area) {
        return;
    }
    // The row in the tree's own coordinates, which the parent scrolls.
    const QRect R = RowRect(node).translated(viewport()->pos());
    QScrollBar* bar = area->verticalScrollBar();
    const int P = bar->value();
    const int CH = area->viewport()->height();
    // A row above the visible part is brought to the top edge; one already in view causes no
    // scrolling.
    if (R.top() - P < 0) {
        bar->setValue(R.top());
    } else if (R.bottom() + 1 - P <= CH) {
        return;
    } else {
        int bottom = R.bottom() + 1;
        // A row taller than the viewport is shown from its top. Otherwise its end is lined up:
        // with a height of 200, a row ending at 248 scrolls to 48.
        if (R.height() > CH) {
            bottom = R.top() + CH;
        }
        bar->setValue(bottom - CH);
    }
}

// ----- drag and drop

Qt::CursorShape TCustomExTreeView::DragCursorNow() const
{
    if (!m_dropNode) {
        return Qt::ForbiddenCursor;
    }
    // Over the dragged node itself a drop changes nothing, so the plain arrow is shown.
    return m_dropNode == m_dragNode ? Qt::ArrowCursor : m_dragCursor;
}

void TCustomExTreeView::dragOver(const QPoint& point)
{
    TTreeNode* drop = GetNodeAt(point.x(), point.y());
    int position = 0;
    if (drop) {
        position = insertAfterAt(drop, point.y());
        // The hook may change the position, pick another node or clear it to refuse.
        DoGetDropTarget(point.x(), point.y(), position, drop);
    }
    // Set before OnDragOver runs, so the tree already holds the proposed target then. It is
    // withdrawn below if the handler does not accept.
    m_dropNode = drop;
    m_insertAfter = position != 0;
    bool accept = drop != nullptr;
    if (m_dragInsertLine) {
        ShowInsertLine(drop, position);
    }
    if (OnDragOver) {
        OnDragOver(this, this, point.x(), point.y(), accept);
    }
    if (accept) {
        window()->raise();
    } else {
        m_dropNode = nullptr;
    }
    // Without an insertion line, the target row itself is highlighted.
    if (!m_dragInsertLine && m_showDropTarget) {
        m_dropHighlight = m_dropNode;
        viewport()->update();
    }
    viewport()->setCursor(DragCursorNow());
}

void TCustomExTreeView::endDrag(bool drop, const QPoint& point)
{
    if (drop) {
        // Works out the target for the release point, so acceptance does not rest on an earlier
        // move.
        dragOver(point);
    }
    const bool accepted = drop && m_dropNode;
    // The drag's display and the dragging flag are cleared before any drop handler runs, so a
    // repaint or a new event inside it finds the drag ended.
    ShowInsertLine(nullptr, 0);
    m_dropHighlight = nullptr;
    m_dragging = false;
    viewport()->unsetCursor();
    if (accepted) {
        TTreeNode* target = GetNodeAt(point.x(), point.y());
        // The position is computed again because dragOver keeps only whether it was nonzero, while
        // DoDropNode gets the number itself, which the hook may have set to a value such as 2.
        int position = target ? insertAfterAt(target, point.y()) : 0;
        if (target) {
            DoGetDropTarget(point.x(), point.y(), position, target);
        }
        if (target) {
            DoDropNode(point.x(), point.y(), position, target);
        }
        if (OnDragDrop) {
            OnDragDrop(this, this, point.x(), point.y());
        }
    }
    // The dragged node is kept until the handlers have run, since they need to know what was
    // dropped.
    m_dragNode = nullptr;
    m_dropNode = nullptr;
    viewport()->update();
}

QRect TCustomExTreeView::GetInsertRowRect(TTreeNode* node) const
{
    // The node's row extended down over its shown descendants, so that a line after the node lies
    // below its whole branch. The next sibling's top marks the end, or else the last shown
    // descendant.
    QRect r = RowRect(node);
    if (TTreeNode* next = node->GetNextSibling()) {
        r.setBottom(RowRect(next).top() - 1);
        return r;
    }
    const TTreeNode* walked = node;
    while (walked->HasChildren() && walked->Expanded()) {
        walked = walked->GetLastChild();
    }
    r.setBottom(RowRect(walked).bottom());
    return r;
}

void TCustomExTreeView::ShowInsertLine(TTreeNode* node, int position)
{
    // A node in a collapsed branch has no row to put a line at, so it is treated as no node.
    if (node && !node->IsVisible()) {
        node = nullptr;
    }
    // Nothing is done while the same line is showing. A null node goes on as long as the window
    // exists, so that it is removed.
    if (node == m_lineNode && position == m_linePosition && (node || !m_lineWindow)) {
        return;
    }
    m_lineNode = node;
    m_linePosition = position;
    if (!node) {
        delete m_lineWindow;
        m_lineWindow = nullptr;
        return;
    }
    if (!m_lineWindow) {
        m_lineWindow = new TDragDestWindow(this);
    }
    const QRect row = RowRect(node);
    const int y = position != 0 ? GetInsertRowRect(node).bottom() + 1 : row.top();
    auto* scroller = parentWidget() ? qobject_cast<QScrollArea*>(parentWidget()->parentWidget()) : nullptr;
    // Inside a scroll area the tree can be wider than what is seen, so the line takes the width of
    // the area's viewport.
    const int width = scroller ? scroller->viewport()->width() : viewport()->width();
    // Centres the 14-pixel strip on the boundary: y 58 gives a strip from 51 to 64.
    m_lineWindow->setGeometry(row.left(), y - 7, width, InsertLineHeight);
    m_lineWindow->show();
    m_lineWindow->raise();
    m_lineWindow->update();
}

TDragDestWindow::TDragDestWindow(TCustomExTreeView* tree)
    : QWidget(tree->viewport())
    , m_tree(tree)
{
    // The strip lies under the pointer, and mouse events must still reach the tree for the drag to
    // go on.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Leaves the rows visible around the line, as paintEvent draws only the line and its ends.
    setAttribute(Qt::WA_NoSystemBackground);
}

void TDragDestWindow::paintEvent(QPaintEvent*)
{
    TTreeNode* node = m_tree->LineNode();
    if (!node) {
        return;
    }
    const int W = width();
    // The line starts at the node's level: level 1 with a shown root and an indent of 19 gives 38.
    // Position 2 moves it two indents further, to 76.
    int x = (node->Level() + (m_tree->ShowRoot() ? 1 : 0)) * m_tree->Indent();
    if (x >= W) {
        return;
    }
    const int position = m_tree->LinePosition();
    if (position == 2) {
        x += 2 * m_tree->Indent();
    }
    QPainter painter(this);
    // The start of the line: an arrow pointing into it.
    QPolygon arrow;
    const int top = position == 2 ? 1 : 2;
    arrow << QPoint(x - 9, top) << QPoint(x - 2, top + 5) << QPoint(x - 9, top + 10);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    painter.drawPolygon(arrow);
    painter.fillRect(QRect(QPoint(x, 4), QPoint(W - 1, 6)), Qt::black);
    painter.fillRect(QRect(QPoint(W - 3, 2), QPoint(W - 1, 8)), Qt::black);
}

// ---------------------------------------------------------------------------
// The property tree view

TCustomPropTreeView::TCustomPropTreeView(QWidget* parent)
    : TExTreeView(parent)
{
    SetGridLines(true);
}

int TCustomPropTreeView::ParamWidth() const
{
    // Without the extra area the value column takes what the first column leaves: a viewport of
    // 400 and a source width of 150 give 250. With it, the stored width counts.
    return m_showExtraArea ? m_paramWidth : viewport()->width() - m_sourceWidth;
}

void TCustomPropTreeView::SetSourceWidth(int width)
{
    const int client = viewport()->width();
    // Leaves the value column its minimum: in a viewport of 300 with a minimum of 100, a request
    // for 250 becomes 200. The source minimum is applied afterwards and wins if there is too
    // little room for both.
    if (!m_showExtraArea && client < width + m_minParamWidth) {
        width = client - m_minParamWidth;
    }
    width = std::max(width, m_minSourceWidth);
    // An unchanged width ends here, so OnSourceResize fires only for a real change.
    if (width == m_sourceWidth) {
        return;
    }
    m_sourceWidth = width;
    viewport()->update();
    // Moves the editor to the new column edge before the handler hears of the change.
    DoViewChanged();
    if (OnSourceResize) {
        OnSourceResize(this);
    }
}

void TCustomPropTreeView::SetParamWidth(int width)
{
    width = std::max(width, m_minParamWidth);
    const int client = viewport()->width();
    // When the viewport cannot hold the minimum value column next to the source column, the source
    // column gives way.
    if (!m_showExtraArea && client < m_minParamWidth + m_sourceWidth) {
        SetSourceWidth(client - m_minParamWidth);
    }
    if (width != m_paramWidth) {
        m_paramWidth = width;
        viewport()->update();
        DoViewChanged();
    }
}

void TCustomPropTreeView::SetMinSourceWidth(int width)
{
    m_minSourceWidth = std::max(width, 0);
    // Setting the present width again applies the new minimum to it.
    SetSourceWidth(m_sourceWidth);
}

void TCustomPropTreeView::SetMinParamWidth(int width)
{
    m_minParamWidth = std::max(width, 0);
    SetParamWidth(ParamWidth());
}

void TCustomPropTreeView::SetShowExtraArea(bool show)
{
    m_showExtraArea = show;
    viewport()->update();
}

int TCustomPropTreeView::GetDividerPos() const
{
    // The column edge in viewport coordinates, so it moves with horizontal scrolling.
    return m_sourceWidth - horizontalOffset();
}

int TCustomPropTreeView::GetExtraDividerPos() const
{
    return TreeWidth() - horizontalOffset();
}

int TCustomPropTreeView::HitDivider(const QPoint& point) const
{
    // Each divider can be caught within 3 pixels on either side. 1 is the source divider, 2 the
    // extra one and -1 neither; where the two zones overlap the source divider wins.
    if (m_allowSourceResizing && std::abs(point.x() - GetDividerPos()) <= 3) {
        return 1;
    }
    if (m_showExtraArea && std::abs(point.x() - GetExtraDividerPos()) <= 3) {
        return 2;
    }
    return -1;
}

void TCustomPropTreeView::DrawExtraArea(TTreeNode*, QPainter*, TCustomDrawState, const QRect&)
{
}
void TCustomPropTreeView::DrawParamArea(TTreeNode*, QPainter*, TCustomDrawState, const QRect&)
{
}
void TCustomPropTreeView::ShowEditor(TTreeNode*, TCustomPropTreeView*, const QRect&)
{
}
void TCustomPropTreeView::HideEditor(TTreeNode*)
{
}

void TCustomPropTreeView::DoDrawCustomArea(
    QPainter* painter, const QRect& rect, TTreeNode* node, TCustomDrawState state)
{
    QRect value = rect;
    value.setLeft(GetDividerPos());
    // QRect's right edge is inclusive, so the value column ends one pixel before the next area
    // starts.
    value.setRight((m_showExtraArea ? GetExtraDividerPos() : viewport()->width()) - 1);
    // A column that is scrolled away or squeezed to nothing is not drawn, so the drawing hooks get
    // no empty rectangle.
    if (value.left() <= value.right() && value.top() <= value.bottom()) {
        DrawParamArea(node, painter, state, value);
    }
    if (m_showExtraArea) {
        QRect extra = rect;
        extra.setLeft(GetExtraDividerPos());
        extra.setRight(viewport()->width() - 1);
        if (extra.left() <= extra.right() && extra.top() <= extra.bottom()) {
            DrawExtraArea(node, painter, state, extra);
        }
    }
}

void TCustomPropTreeView::DoViewChanged()
{
    UpdateEditor();
}

// Puts the editor on the selected row or hides it, and can be called as often as needed. With no
// selected node it does nothing; SelectionChanged hides the previous row's editor.
void TCustomPropTreeView::UpdateEditor()
{
    TTreeNode* node = Selected();
    if (!node || !parentWidget()) {
        return;
    }
    // The editor shows only on an enabled node outside collapsed branches in a visible tree, and
    // only while some part of its row lies in the viewport.
    if (isVisible() && node->IsVisible() && IsNodeEnabled(node, false)) {
        const QRect row = RowRect(node);
        if (row.bottom() + 1 > 0 && row.top() < viewport()->height()) {
            const int left = GetDividerPos();
            // Starts one pixel above the row to cover the grid line there, which belongs to the
            // row before. The rectangle is in viewport coordinates.
            ShowEditor(node, this, QRect(QPoint(left, row.top() - 1), QPoint(left + ParamWidth() - 1, row.bottom())));
            return;
        }
    }
    HideEditor(node);
}

void TCustomPropTreeView::mousePressEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    // A press on a divider is kept from the base class, so it neither selects a row nor starts a
    // drag.
    m_dragKind = HitDivider(p);
    m_dragStartX = p.x();
    if (m_dragKind == 1) {
        m_dragStartWidth = m_sourceWidth;
    } else if (m_dragKind == 2) {
        // Taken from ParamWidth() because the stored width does not describe the column while the
        // extra area is hidden.
        m_dragStartWidth = ParamWidth();
    } else {
        TExTreeView::mousePressEvent(event);
    }
}

void TCustomPropTreeView::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    // The largest int marks that no press is being tracked.
    if ((event->buttons() & Qt::LeftButton) && m_dragStartX != std::numeric_limits<int>::max()) {
        if (m_dragKind == 1) {
            // The width is worked out from where the drag began, not step by step: 150 at the
            // start, pressed at 152 and now at 172, gives 170. Limits met on the way therefore
            // leave no lasting offset.
            guarded([&] { SetSourceWidth(m_dragStartWidth + p.x() - m_dragStartX); });
            return;
        }
        if (m_dragKind == 2) {
            guarded([&] { SetParamWidth(m_dragStartWidth + p.x() - m_dragStartX); });
            return;
        }
    }
    TExTreeView::mouseMoveEvent(event);
    const bool down = event->buttons() & Qt::LeftButton;
    // Set after the base class has chosen its cursor, which this one replaces.
    if ((down && m_dragKind > 0) || (!down && HitDivider(p) > 0)) {
        viewport()->setCursor(Qt::SplitHCursor);
    }
}

void TCustomPropTreeView::mouseReleaseEvent(QMouseEvent* event)
{
    TExTreeView::mouseReleaseEvent(event);
    // Ends the divider drag. The kind stays as it was, but the marker keeps mouseMoveEvent from
    // changing widths.
    m_dragStartX = std::numeric_limits<int>::max();
}

void TCustomPropTreeView::resizeEvent(QResizeEvent* event)
{
    TExTreeView::resizeEvent(event);
    // Applies the minimum widths to the new viewport size, which may make the source column
    // narrower.
    guarded([this] { SetParamWidth(ParamWidth()); });
}

void TCustomPropTreeView::SelectionChanged(TTreeNode* node)
{
    TExTreeView::SelectionChanged(node);
    // The same node again keeps its editor as it is.
    if (node == m_editorNode) {
        return;
    }
    if (m_editorNode) {
        try {
            HideEditor(m_editorNode);
        } catch (...) {
            // The old row's editor is gone either way; the new row must still get its own.
        }
    }
    m_editorNode = node;
    UpdateEditor();
}

void TCustomPropTreeView::NodeDeleting(TTreeNode* node)
{
    // Forgets the editor's row when it or an ancestor is deleted, so that SelectionChanged does
    // not later pass a destroyed node to HideEditor. This comes before the base class clears its
    // own references.
    for (TTreeNode* n = m_editorNode; n; n = n->Parent()) {
        if (n == node) {
            m_editorNode = nullptr;
            break;
        }
    }
    TExTreeView::NodeDeleting(node);
}

Qt::CursorShape TCustomPropTreeView::GetCursorAt(int x, int y)
{
    return HitDivider(QPoint(x, y)) > 0 ? Qt::SplitHCursor : TExTreeView::GetCursorAt(x, y);
}
