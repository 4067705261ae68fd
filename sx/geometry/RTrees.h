#pragma once

// The library's spatial index: an R-tree over caller-owned items, each with a bounding rectangle that the tree
// asks for through GetItemRect. It finds the items in a given relation to a search rectangle, queues insertions
// until the next search, and removes items on request. The tree never owns or frees its items.
//
// Nodes hold at most 15 entries between operations; the 16th splits a node at once (Guttman's linear split with
// normalised separation), and each half keeps at least 7. Nodes are carved from an arena and recycled through a
// free list, so no node costs a heap allocation of its own.
//
// Relations of an item's rectangle to the search rectangle (RectRelation of GeomDefs):
//   0  inside, edges included       2  overlaps strictly (touching does not count)
//   1  strictly inside              3  overlaps or touches

#include "platform/core/Exception.h"
#include "sx/base/GeomDefs.h"
#include "sx/base/Heaps.h"
#include "sx/base/Packs.h"

#include <QList>

#include <cstdint>
#include <vector>

TV_DECLARE_EXCEPTION(ERectTreeError, Exception);

class TRectTree
{
public:
    using TFilter = bool (*)(void* Item, void* FilterData);
    using TAction = void (*)(void* Item, void* ActionData);

    enum : std::uint8_t {
        InsideRelation = 0,
        StrictlyInsideRelation = 1,
        OverlapRelation = 2,
        TouchRelation = 3,
    };

    // A node: on the leaf level its entries are items, above they are child nodes.
    struct TNode
    {
        static constexpr int Capacity = 15;
        static constexpr int MinFill = 7;

        TNode* Parent;
        TDoubleRect Rect;
        std::int32_t Count;
        // One slot beyond the overflowing 16th entry, as the split expects.
        void* Entries[Capacity + 2];
    };

    TRectTree();
    virtual ~TRectTree();
    TRectTree(const TRectTree&) = delete;
    TRectTree& operator=(const TRectTree&) = delete;

    // The item's bounding rectangle.
    virtual void GetItemRect(void* Item, TDoubleRect& Rect) const = 0;
    // Calls Action for each item in Relation to SearchRect that Filter accepts (no Filter accepts all), in tree
    // order, after inserting the queued items. Nothing at all with a nil Action.
    virtual void ForEach(const TDoubleRect& SearchRect, TAction Action, void* ActionData, std::uint8_t Relation,
        TFilter Filter = nullptr, void* FilterData = nullptr);
    // Whether any item in Relation to SearchRect is accepted by Filter; inserts the queued items first.
    virtual bool Exists(
        const TDoubleRect& SearchRect, std::uint8_t Relation, TFilter Filter = nullptr, void* FilterData = nullptr);

    // Exists with relation 2, or 3 when Touching.
    bool ExistsOverlap(
        const TDoubleRect& SearchRect, bool Touching, TFilter Filter = nullptr, void* FilterData = nullptr);
    // Appends each item found as ForEach finds it.
    void Collect(const TDoubleRect& SearchRect, QList<void*>& List, std::uint8_t Relation, TFilter Filter = nullptr,
        void* FilterData = nullptr);

    // Empties the tree and drops every node at once.
    void Clear();
    // Queues Item for insertion at the next search; False when it is in the tree already, or, with DuplicateCheck
    // 1 (2), when an item overlaps (or touches) its rectangle. An item queued twice is inserted once.
    bool Add(void* Item, std::uint8_t DuplicateCheck = 0);
    // Takes Item out of the tree or the queue; False when it was in neither. Finds an item whose rectangle changed
    // since insertion too. ERectTreeError when ForbidRemove is set.
    bool Remove(void* Item);

    // Refill under-full nodes on removal; by default removal only shrinks the rectangles.
    bool CondenseOnRemove = false;
    bool ForbidRemove = false;

    // Levels of nodes; 1 when the root is a leaf.
    int Height() const { return m_height; }
    const TNode& Root() const { return *m_root; }
    // Items in the tree, queued ones not counted.
    int ItemCount() const { return m_items.Count(); }
    int QueuedCount() const { return m_queue.Count(); }

private:
    TNode* newNode();
    void releaseNode(TNode* node);
    TDoubleRect entryRect(const TNode* node, int index, int level) const;

    void flush();
    void insertItem(void* item);
    void insertNode(TNode* node, int level);
    TNode* chooseSubtree(const TDoubleRect& rect, int targetLevel);
    void adjustTree(TNode* node, int index, int level);
    TNode* split(TNode* node, int level);
    void updateNodeRect(TNode* node, int level) const;
    int randomIndex(int count);

    bool findLeaf(TNode* node, int level, void* item, const TDoubleRect* rect, TNode*& leaf, int& slot) const;
    void condenseTree(TNode* leaf);
    void reinsert(TNode* node, int level);

    template<class Visit>
    bool search(const TDoubleRect& searchRect, std::uint8_t relation, TFilter filter, void* filterData, Visit visit);

    TLocalHeap m_heap;
    std::vector<TNode*> m_freeNodes;
    TNode* m_root = nullptr;
    int m_height = 1;
    TPointerPack m_items;
    TPointerPack m_queue;
    std::vector<void*> m_flushBuffer;
    // The degenerate split's draw: seeded, so that a tree built twice from the same items is the same tree.
    std::uint32_t m_randSeed = 0;
};

// A tree of items that are points: an item's rectangle is its point.
class TPointTree : public TRectTree
{
public:
    virtual void GetItemPoint(void* Item, TDoublePoint& Point) const = 0;
    void GetItemRect(void* Item, TDoubleRect& Rect) const override;
};
