/*
 * Keeps items under bounding rectangles in a balanced tree, so that a search by rectangle looks
 * into the branches it meets and skips the others. Levels count from the leaves: 1 is a leaf,
 * m_height the root. Add merely queues an item; the next search flushes the queue, and each
 * insertion descends to a leaf, then climbs back, widening rectangles and splitting full nodes.
 * Remove takes an item from the queue or from its leaf, and may dissolve underfilled nodes, whose
 * contents are queued or inserted again. m_items holds what is in the tree, m_queue what still
 * waits. Node records come from m_heap and are reused through m_freeNodes.
 */
#include "sx/geometry/RTrees.h"

#include <QScopeGuard>

#include <algorithm>
#include <cstring>

namespace {

// An entry is appended first and the node is split afterwards, so a node briefly holds this many
// entries and its Entries must have room for them.
constexpr int SplitCount = TRectTree::TNode::Capacity + 1;

[[noreturn]] void raiseInternalError()
{
    throw ERectTreeError(QStringLiteral("Внутренняя ошибка R-дерева"));
}

// The rectangle predicates of GeomDefs, inlined for the tree's inner loops (they are out of line there, and a
// search calls them once per entry). The results are the same; the cross-check test holds them to it.
inline bool isEmpty(const TDoubleRect& r)
{
    // The Y axis points up here, so Top is the larger value. A rectangle of zero width or height
    // is not empty, which lets points and straight lines be stored.
    return r.Left > r.Right || r.Bottom > r.Top;
}

inline bool intersects(const TDoubleRect& a, const TDoubleRect& b)
{
    // Shared edges and corners count: 0..1 and 1..2 intersect on an axis.
    return a.Left <= b.Right && a.Right >= b.Left && a.Top >= b.Bottom && a.Bottom <= b.Top;
}

inline bool inRelation(const TDoubleRect& a, const TDoubleRect& b, std::uint8_t relation)
{
    // The first rectangle is the item's, the second the one searched for. Overlap needs a shared
    // interior, so spans 0..1 and 1..2 fail it although they touch. A relation without a case of
    // its own falls to the touching test.
    switch (relation) {
    case TRectTree::InsideRelation:
        return a.Left >= b.Left && a.Right <= b.Right && a.Bottom >= b.Bottom && a.Top <= b.Top;
    case TRectTree::StrictlyInsideRelation:
        return a.Left > b.Left && a.Right < b.Right && a.Bottom > b.Bottom && a.Top < b.Top;
    case TRectTree::OverlapRelation:
        return a.Left < b.Right && b.Left < a.Right && b.Bottom < a.Top && a.Bottom < b.Top;
    default:
        return intersects(a, b);
    }
}

// The tree's rectangles are normal or the inverted empty one, so a plain union needs no normalising and absorbs
// the empty rectangle by itself.
inline TDoubleRect unite(const TDoubleRect& a, const TDoubleRect& b)
{
    return {std::min(a.Left, b.Left), std::max(a.Top, b.Top), std::max(a.Right, b.Right), std::min(a.Bottom, b.Bottom)};
}

inline double areaOf(const TDoubleRect& r)
{
    // The check is needed because an inverted rectangle has two negative sides, whose product
    // would pass for a positive area.
    return isEmpty(r) ? 0 : (r.Right - r.Left) * (r.Top - r.Bottom);
}

// The area r gains by absorbing add; an empty r gains the whole of add.
inline double enlargement(const TDoubleRect& r, const TDoubleRect& add)
{
    if (isEmpty(r)) {
        return areaOf(add);
    }
    // For example, a 2 by 2 square at the origin absorbing the span 3..4 by 0..1 becomes 4 by 2,
    // so the growth is 8 - 4 = 4.
    return areaOf(unite(r, add)) - areaOf(r);
}

} // namespace

TRectTree::TRectTree()
{
    // Creates the empty root, which the other methods use without testing for null.
    Clear();
}

TRectTree::~TRectTree() = default;

// Takes a released record before asking the heap for a new one. Old Entries are left in a reused
// record; with Count at zero they are out of use.
TRectTree::TNode* TRectTree::newNode()
{
    TNode* node;
    if (!m_freeNodes.empty()) {
        node = m_freeNodes.back();
        m_freeNodes.pop_back();
    } else {
        node = static_cast<TNode*>(m_heap.Alloc(int(sizeof(TNode))));
    }
    node->Parent = nullptr;
    node->Rect = EmptyDoubleRect;
    node->Count = 0;
    return node;
}

void TRectTree::releaseNode(TNode* node)
{
    // The record's contents stay readable until newNode hands it out again; condenseTree relies on
    // this when it walks a node it has just released.
    m_freeNodes.push_back(node);
}

void TRectTree::Clear()
{
    m_items.Clear();
    m_queue.Clear();
    // The free list points into the heap, so it has to be emptied along with it; otherwise newNode
    // would hand out records that are gone.
    m_freeNodes.clear();
    m_heap.Clear();
    m_root = newNode();
    m_height = 1;
}

TDoubleRect TRectTree::entryRect(const TNode* node, int index, int level) const
{
    // Leaf entries are items, whose rectangle is asked for anew at each call; higher entries are
    // nodes that carry theirs. A wrong level would therefore cast an item to a node or the
    // reverse.
    if (level == 1) {
        TDoubleRect r;
        GetItemRect(node->Entries[index], r);
        return r;
    }
    return static_cast<const TNode*>(node->Entries[index])->Rect;
}

// Computes the rectangle from the entries alone, so it can shrink as well as grow. A node without
// entries gets the empty rectangle.
void TRectTree::updateNodeRect(TNode* node, int level) const
{
    TDoubleRect r = EmptyDoubleRect;
    for (int i = 0; i < node->Count; ++i) {
        r = unite(r, entryRect(node, i, level));
    }
    node->Rect = r;
}

// ---------------------------------------------------------------------------
// Adding and inserting

bool TRectTree::Add(void* Item, std::uint8_t DuplicateCheck)
{
    // 1 refuses an item whose interior overlaps another's, 2 also one that merely touches; other
    // values skip the test. The test is a search, so it first flushes the items waiting in the
    // queue.
    if (DuplicateCheck == 1 || DuplicateCheck == 2) {
        TDoubleRect r;
        GetItemRect(Item, r);
        if (ExistsOverlap(r, DuplicateCheck == 2)) {
            return false;
        }
    }
    if (m_items.Contains(Item)) {
        return false;
    }
    m_queue.Add(Item, false);
    return true;
}

void TRectTree::flush()
{
    if (m_queue.Count() == 0) {
        return;
    }
    m_flushBuffer.clear();
    m_flushBuffer.reserve(size_t(m_queue.Count()));
    m_queue.ForEach(false, [this](void* item) { m_flushBuffer.push_back(item); });
    size_t inserted = 0;
    // An insertion that raises leaves the items not yet inserted in the queue, where their Add put them: none is
    // lost, and the next search tries them again.
    auto keepRest = qScopeGuard([&] {
        // Runs on a normal return and on an exception alike. If the third of five items raises,
        // inserted is 2: the first two leave the queue and three stay.
        if (inserted == m_flushBuffer.size()) {
            m_queue.Clear();
        } else {
            for (size_t i = 0; i < inserted; ++i) {
                m_queue.Remove(m_flushBuffer[i], false);
            }
        }
    });
    for (; inserted < m_flushBuffer.size(); ++inserted) {
        insertItem(m_flushBuffer[inserted]);
    }
}

void TRectTree::insertItem(void* item)
{
    TDoubleRect r;
    // Asked before the tree is touched, so a failure here leaves the nodes as they were.
    GetItemRect(item, r);
    TNode* leaf = chooseSubtree(r, 1);
    leaf->Entries[leaf->Count++] = item;
    adjustTree(leaf, leaf->Count - 1, 1);
    m_items.Add(item, false);
}

// Hangs a whole subtree under a node one level above its own, so the level must be below m_height.
// The index -1 makes adjustTree compute the parent's rectangle afresh.
void TRectTree::insertNode(TNode* node, int level)
{
    TNode* parent = chooseSubtree(node->Rect, level + 1);
    parent->Entries[parent->Count++] = node;
    node->Parent = parent;
    adjustTree(parent, -1, level + 1);
}

// Walks from the root to the target level, taking the child that grows least, and on equal growth
// the one of smaller area; if that is equal too, the earlier child stays. Growths of 4 and 4 with
// areas 10 and 6 pick the second. Rectangles are left unchanged on the way; adjustTree updates
// them afterwards.
TRectTree::TNode* TRectTree::chooseSubtree(const TDoubleRect& rect, int targetLevel)
{
    TNode* node = m_root;
    int level = m_height;
    if (node->Count == 0 && level != targetLevel) {
        raiseInternalError();
    }
    while (level > targetLevel) {
        TNode* best = nullptr;
        double bestGrowth = 0;
        double bestArea = 0;
        for (int i = 0; i < node->Count; ++i) {
            auto* child = static_cast<TNode*>(node->Entries[i]);
            const double growth = enlargement(child->Rect, rect);
            const double area = areaOf(child->Rect);
            if (!best) {
                best = child;
                bestGrowth = growth;
                bestArea = area;
            } else if (SameValue(growth, bestGrowth)) {
                if (area < bestArea && !SameValue(area, bestArea)) {
                    best = child;
                    bestGrowth = growth;
                    bestArea = area;
                }
            } else if (growth < bestGrowth) {
                best = child;
                bestGrowth = growth;
                bestArea = area;
            }
        }
        if (!best) {
            raiseInternalError();
        }
        node = best;
        --level;
    }
    return node;
}

// Climbs from a changed node to the root. A non-negative index names the one entry that was added
// or has grown, so a union with it is enough; a negative one asks for a full recomputation.
void TRectTree::adjustTree(TNode* node, int index, int level)
{
    for (;;) {
        if (node->Count < SplitCount) {
            if (index < 0 || node->Count <= 1) {
                updateNodeRect(node, level);
            } else {
                node->Rect = unite(node->Rect, entryRect(node, index, level));
            }
            if (node == m_root) {
                return;
            }
            TNode* parent = node->Parent;
            index = int(std::find(parent->Entries, parent->Entries + parent->Count, node) - parent->Entries);
            node = parent;
            ++level;
            continue;
        }
        if (node == m_root) {
            split(node, level);
            return;
        }
        // The node keeps its slot in the parent but now holds just part of its entries, and the
        // other part is appended as a new sibling. The parent may thereby become full itself,
        // which the next round handles.
        TNode* first = split(node, level);
        TNode* parent = node->Parent;
        first->Parent = parent;
        parent->Entries[parent->Count++] = first;
        node = parent;
        index = -1;
        ++level;
    }
}

int TRectTree::randomIndex(int count)
{
    m_randSeed = m_randSeed * 0x08088405u + 1;
    // Scales the 32-bit seed to 0..count-1 by taking the high half of the product: a seed of
    // 0x80000000 with a count of 10 gives 5.
    return int((std::uint64_t(m_randSeed) * std::uint32_t(count)) >> 32);
}

// Splits a full node. A root keeps its record and receives both groups; any other node keeps the second group
// in its own record and the first group is returned for the caller to append to the parent.
TRectTree::TNode* TRectTree::split(TNode* node, int level)
{
    const int count = node->Count;
    // Collected once, since at leaf level each one costs a GetItemRect call.
    TDoubleRect rects[SplitCount];
    for (int i = 0; i < count; ++i) {
        rects[i] = entryRect(node, i, level);
    }

    // 1-3. The seeds: the pair farthest apart along the axis of greater normalised separation.
    int a = 0, b = 0, c = 0, d = 0;
    // The loop finds the entries with the greatest Left, the least Right, the greatest Bottom and
    // the least Top: the two extremes facing each other on each axis.
    double minLeft = rects[0].Left, maxRight = rects[0].Right, minBottom = rects[0].Bottom, maxTop = rects[0].Top;
    for (int i = 1; i < count; ++i) {
        const TDoubleRect& r = rects[i];
        if (r.Left > rects[a].Left) {
            a = i;
        }
        if (r.Right < rects[b].Right) {
            b = i;
        }
        if (r.Bottom > rects[c].Bottom) {
            c = i;
        }
        if (r.Top < rects[d].Top) {
            d = i;
        }
        minLeft = std::min(minLeft, r.Left);
        maxRight = std::max(maxRight, r.Right);
        minBottom = std::min(minBottom, r.Bottom);
        maxTop = std::max(maxTop, r.Top);
    }
    // The gap between the two extremes; negative when they overlap.
    const double sepX = rects[a].Left - rects[b].Right;
    const double sepY = rects[c].Bottom - rects[d].Top;
    const double widthX = maxRight - minLeft;
    const double heightY = maxTop - minBottom;
    int seed1 = a;
    int seed2 = b;
    // Compares sepY / heightY with sepX / widthX by cross-multiplying, so a zero extent causes no
    // division. With sepX 2 of 10 and sepY 3 of 30, 30 >= 60 fails and the X pair is kept. One
    // entry holding both X extremes cannot give two seeds, so the Y pair is tried, and after it
    // two distinct random entries.
    if (sepY * widthX >= sepX * heightY || a == b) {
        seed1 = c;
        seed2 = d;
        if (c == d) {
            seed1 = randomIndex(count);
            seed2 = randomIndex(count);
            if (seed2 == seed1) {
                seed2 = (seed1 + 1) % count;
            }
        }
    }

    // 4. Each seed starts a group.
    TNode* groups[2] = {newNode(), newNode()};
    const int seeds[2] = {seed1, seed2};
    for (int g = 0; g < 2; ++g) {
        groups[g]->Entries[groups[g]->Count++] = node->Entries[seeds[g]];
        groups[g]->Rect = rects[seeds[g]];
    }
    // Growth is measured against the seeds as they were, not against the groups as they fill, so
    // earlier assignments do not pull later entries along.
    const TDoubleRect seedRects[2] = {rects[seed1], rects[seed2]};

    // 5. The rest, from the last slot down, to the group it enlarges less, as long as both groups can still
    // reach the minimum fill; then all that remain to the smaller group.
    int remaining = count - 2;
    for (int i = count - 1; i >= 0; --i) {
        if (i == seed1 || i == seed2) {
            continue;
        }
        TNode* target;
        // Asks whether each group could still reach the minimum if this entry went to the other
        // one. With a minimum of 4, a group of 2 and 2 entries remaining gives 2 + 2 - 1 = 3, so
        // the smaller group takes the entry.
        if (groups[0]->Count + remaining - 1 >= TNode::MinFill && groups[1]->Count + remaining - 1 >= TNode::MinFill) {
            const double grow0 = enlargement(seedRects[0], rects[i]);
            const double grow1 = enlargement(seedRects[1], rects[i]);
            target = (grow0 < grow1 && !SameValue(grow0, grow1)) ? groups[0] : groups[1];
        } else {
            target = groups[0]->Count < groups[1]->Count ? groups[0] : groups[1];
        }
        target->Entries[target->Count++] = node->Entries[i];
        --remaining;
    }

    // 6. Parents of moved children, and the groups' own rectangles.
    const bool isRoot = node == m_root;
    // Leaf entries are items and have no parent link. For a node other than the root, the second
    // group's children return to the record they already point to, so just the first group's are
    // changed.
    if (level > 1) {
        for (int g = 0; g < (isRoot ? 2 : 1); ++g) {
            for (int i = 0; i < groups[g]->Count; ++i) {
                static_cast<TNode*>(groups[g]->Entries[i])->Parent = groups[g];
            }
        }
    }
    for (TNode* group : groups) {
        updateNodeRect(group, level);
    }

    if (isRoot) {
        // The root stays at its address and gains a level beneath it. As levels count from the
        // leaves, those of the existing nodes remain valid.
        node->Count = 2;
        node->Entries[0] = groups[0];
        node->Entries[1] = groups[1];
        groups[0]->Parent = node;
        groups[1]->Parent = node;
        node->Rect = unite(groups[0]->Rect, groups[1]->Rect);
        ++m_height;
        return nullptr;
    }
    // 7. The node's record takes over the second group, whose children already name it as their parent.
    node->Count = groups[1]->Count;
    std::copy(groups[1]->Entries, groups[1]->Entries + groups[1]->Count, node->Entries);
    node->Rect = groups[1]->Rect;
    releaseNode(groups[1]);
    return groups[0];
}

// ---------------------------------------------------------------------------
// Searching

template<class Visit>
bool TRectTree::search(
    const TDoubleRect& searchRect, std::uint8_t relation, TFilter filter, void* filterData, Visit visit)
{
    // Queued items must enter the tree first, or the search would miss them.
    flush();
    if (m_root->Count == 0 || !intersects(m_root->Rect, searchRect)) {
        return false;
    }
    // Depth first with an explicit stack: a node and the next of its entries to visit, one pair a level.
    struct Frame
    {
        const TNode* node;
        int next;
    };
    // One frame is used per level, so the tree's height must stay within 64. During the walk level
    // equals m_height - top.
    Frame stack[64];
    int top = 0;
    stack[0] = {m_root, 0};
    int level = m_height;
    while (top >= 0) {
        Frame& frame = stack[top];
        if (level == 1) {
            const TNode* leaf = frame.node;
            for (int i = 0; i < leaf->Count; ++i) {
                void* item = leaf->Entries[i];
                TDoubleRect r;
                GetItemRect(item, r);
                // The filter is asked just about items that meet the relation, and visit about
                // those the filter accepts. A true from visit ends the whole search.
                if (inRelation(r, searchRect, relation) && (!filter || filter(item, filterData)) && visit(item)) {
                    return true;
                }
            }
            --top;
            ++level;
            continue;
        }
        bool descended = false;
        while (frame.next < frame.node->Count) {
            // The position moves on before the descent, so the walk resumes with the following
            // entry when it returns to this node.
            const auto* child = static_cast<const TNode*>(frame.node->Entries[frame.next++]);
            if (intersects(child->Rect, searchRect)) {
                stack[++top] = {child, 0};
                --level;
                descended = true;
                break;
            }
        }
        if (!descended) {
            --top;
            ++level;
        }
    }
    return false;
}

void TRectTree::ForEach(const TDoubleRect& SearchRect, TAction Action, void* ActionData, std::uint8_t Relation,
    TFilter Filter, void* FilterData)
{
    if (!Action) {
        return;
    }
    // Returning false keeps the search going through all matches. The action runs while the stack
    // points at live nodes, so it must not restructure the tree.
    search(SearchRect, Relation, Filter, FilterData, [&](void* item) {
        Action(item, ActionData);
        return false;
    });
}

bool TRectTree::Exists(const TDoubleRect& SearchRect, std::uint8_t Relation, TFilter Filter, void* FilterData)
{
    return search(SearchRect, Relation, Filter, FilterData, [](void*) { return true; });
}

bool TRectTree::ExistsOverlap(const TDoubleRect& SearchRect, bool Touching, TFilter Filter, void* FilterData)
{
    return Exists(SearchRect, Touching ? TouchRelation : OverlapRelation, Filter, FilterData);
}

void TRectTree::Collect(
    const TDoubleRect& SearchRect, QList<void*>& List, std::uint8_t Relation, TFilter Filter, void* FilterData)
{
    // Matches are appended; what List already holds is kept.
    ForEach(
        SearchRect, [](void* item, void* list) { static_cast<QList<void*>*>(list)->append(item); }, &List, Relation,
        Filter, FilterData);
}

// ---------------------------------------------------------------------------
// Removing

bool TRectTree::Remove(void* Item)
{
    if (ForbidRemove) {
        throw ERectTreeError(QStringLiteral("Удаление фигур из дерева запрещено"));
    }
    if (!m_items.Contains(Item)) {
        // An item still waiting has no place in the tree, so leaving the queue is all it needs.
        return m_queue.Remove(Item, false);
    }
    // Asked first, so that a rectangle that cannot be had leaves the item where it was.
    TDoubleRect r;
    GetItemRect(Item, r);
    m_items.Remove(Item, false);
    TNode* leaf = nullptr;
    int slot = -1;
    // An item moved since its insertion is no longer under the rectangles that lead to it.
    if (!findLeaf(m_root, m_height, Item, &r, leaf, slot) && !findLeaf(m_root, m_height, Item, nullptr, leaf, slot)) {
        return false;
    }
    // Closes the gap, since entries must fill the slots from 0 to Count - 1.
    std::copy(leaf->Entries + slot + 1, leaf->Entries + leaf->Count, leaf->Entries + slot);
    --leaf->Count;
    if (CondenseOnRemove) {
        condenseTree(leaf);
    } else {
        // Without condensing, underfilled or even empty nodes stay in place, and just the
        // rectangles up to the root are recomputed.
        int level = 1;
        for (TNode* node = leaf; node; node = node->Parent, ++level) {
            updateNodeRect(node, level);
            if (node == m_root) {
                break;
            }
        }
    }
    return true;
}

// Finds the item by its pointer. Sibling rectangles may overlap, so several branches may be tried;
// a null rect searches them all. The leaf and slot are set just when the result is true.
bool TRectTree::findLeaf(TNode* node, int level, void* item, const TDoubleRect* rect, TNode*& leaf, int& slot) const
{
    if (level == 1) {
        for (int i = 0; i < node->Count; ++i) {
            if (node->Entries[i] == item) {
                leaf = node;
                slot = i;
                return true;
            }
        }
        return false;
    }
    for (int i = 0; i < node->Count; ++i) {
        auto* child = static_cast<TNode*>(node->Entries[i]);
        if (rect && !intersects(child->Rect, *rect)) {
            continue;
        }
        if (findLeaf(child, level - 1, item, rect, leaf, slot)) {
            return true;
        }
    }
    return false;
}

// Climbs from the leaf, detaching each node below the minimum fill. Items of a detached leaf
// return to the queue for the next flush; the children of a higher node are kept as orphans, with
// their level, until the climb is over.
void TRectTree::condenseTree(TNode* leaf)
{
    struct Orphan
    {
        TNode* node;
        int level;
    };
    std::vector<Orphan> orphans;
    TNode* node = leaf;
    int level = 1;
    for (;;) {
        if (node == m_root) {
            // A root with a single child adds nothing but a level, so the child takes its place.
            if (node->Count == 1 && m_height > 1) {
                m_root = static_cast<TNode*>(node->Entries[0]);
                m_root->Parent = nullptr;
                --m_height;
                releaseNode(node);
            } else {
                updateNodeRect(node, level);
            }
            break;
        }
        if (node->Count > TNode::MinFill - 1) {
            const TDoubleRect old = node->Rect;
            updateNodeRect(node, level);
            // An unchanged rectangle means nothing changes further up, so the climb can stop. The
            // comparison is bytewise; 0.0 against -0.0 merely costs another step.
            if (std::memcmp(&old, &node->Rect, sizeof old) == 0) {
                break;
            }
            node = node->Parent;
            ++level;
            continue;
        }
        TNode* parent = node->Parent;
        auto* end = parent->Entries + parent->Count;
        auto* found = std::find(parent->Entries, end, node);
        if (found == end) {
            raiseInternalError();
        }
        std::copy(found + 1, end, found);
        --parent->Count;
        releaseNode(node);
        for (int i = 0; i < node->Count; ++i) {
            if (level == 1) {
                m_items.Remove(node->Entries[i], false);
                m_queue.Add(node->Entries[i], false);
            } else {
                orphans.push_back({static_cast<TNode*>(node->Entries[i]), level - 1});
            }
        }
        node = parent;
        ++level;
    }
    // Done after the climb, when the height has settled, since reinsert compares each orphan's
    // level with it.
    for (const Orphan& orphan : orphans) {
        reinsert(orphan.node, orphan.level);
    }
}

// A node whose level has reached the shrunken tree's height has no place of its own: its entries go one level
// lower (a leaf's items back to the queue).
void TRectTree::reinsert(TNode* node, int level)
{
    // For example, with the height down to 2, a level 2 orphan cannot hang under the root, but its
    // level 1 children can. The height is read at each call because an insertion may raise it
    // again.
    if (level < m_height) {
        insertNode(node, level);
        return;
    }
    for (int i = 0; i < node->Count; ++i) {
        if (level == 1) {
            m_items.Remove(node->Entries[i], false);
            m_queue.Add(node->Entries[i], false);
        } else {
            reinsert(static_cast<TNode*>(node->Entries[i]), level - 1);
        }
    }
    // Released last: the insertions above may split nodes and take records from the free list, and
    // this one is read until the loop ends.
    releaseNode(node);
}

void TPointTree::GetItemRect(void* Item, TDoubleRect& Rect) const
{
    TDoublePoint p;
    GetItemPoint(Item, p);
    // A point is a rectangle of zero size, which isEmpty does not treat as empty, so the tree's
    // tests work on it unchanged.
    Rect = {p.X, p.Y, p.X, p.Y};
}
