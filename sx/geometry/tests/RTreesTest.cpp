/*
 * Checks a rectangle tree's searches, removals and node structure, first on small hand-made sets
 * and then on 100,000 random items compared with a plain scan and Boost's R-tree. The tree stores
 * bare pointers and asks a subclass for each rectangle or point, so the tests own the items and
 * must keep them at fixed addresses while the tree uses them. Add only queues an item; a search
 * moves the queue into the nodes. Tests that examine nodes or remove stored items therefore search
 * first, sometimes ignoring the answer.
 */
#include "sx/geometry/RTrees.h"

#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

struct Box
{
    TDoubleRect rect;
    // Set by a test to make GetItemRect throw for this one item, which simulates a rectangle that
    // cannot be read.
    bool failing = false;
};

Box box(double left, double bottom, double right, double top)
{
    return Box {DoubleRect(left, bottom, right, top)};
}

class BoxTree : public TRectTree
{
public:
    void GetItemRect(void* Item, TDoubleRect& Rect) const override
    {
        const auto* b = static_cast<const Box*>(Item);
        // Throwing before the assignment leaves the caller's Rect as it was.
        if (b->failing) {
            throw std::runtime_error("no rectangle");
        }
        Rect = b->rect;
    }
};

// Boxes seen as points at their lower left corners.
class CornerTree : public TPointTree
{
public:
    void GetItemPoint(void* Item, TDoublePoint& Point) const override
    {
        const auto* b = static_cast<const Box*>(Item);
        Point = {b->rect.Left, b->rect.Bottom};
    }
};

// Here the item pointer is the point itself, so only TDoublePoint addresses may be added to this
// tree.
class PointItemTree : public TPointTree
{
public:
    void GetItemPoint(void* Item, TDoublePoint& Point) const override { Point = *static_cast<TDoublePoint*>(Item); }
};

// Sorts the hits by address, so results compare equal whatever order the nodes were visited in.
// Repeats are kept, so an item reported twice makes the comparison fail. The search also flushes
// the queue.
std::vector<void*> found(TRectTree& tree, const TDoubleRect& search, std::uint8_t relation)
{
    QList<void*> list;
    tree.Collect(search, list, relation);
    std::vector<void*> items(list.begin(), list.end());
    std::sort(items.begin(), items.end());
    return items;
}

// Every node's rectangle covers its entries, every child names its parent, no node overflows, and with
// condensing no node but the root is under-full. Returns the number of items reached.
testing::AssertionResult checkNode(
    const TRectTree& tree, const TRectTree::TNode& node, int level, bool full, int& items)
{
    if (node.Count > TRectTree::TNode::Capacity) {
        return testing::AssertionFailure() << "a node holds " << node.Count << " entries";
    }
    // The root is exempt, recognised by its address, because a small tree cannot fill it to the
    // minimum.
    if (full && &node != &tree.Root() && node.Count < TRectTree::TNode::MinFill) {
        return testing::AssertionFailure() << "a node holds only " << node.Count << " entries";
    }
    for (int i = 0; i < node.Count; ++i) {
        TDoubleRect r;
        // Levels count down to 1 at the leaves. Only there are the entries items; higher up they
        // are child nodes, and the cast below relies on this.
        if (level == 1) {
            tree.GetItemRect(node.Entries[i], r);
            ++items;
        } else {
            const auto* child = static_cast<const TRectTree::TNode*>(node.Entries[i]);
            if (child->Parent != &node) {
                return testing::AssertionFailure() << "a child on level " << level - 1 << " names another parent";
            }
            if (auto inner = checkNode(tree, *child, level - 1, full, items); !inner) {
                return inner;
            }
            // The child's stored rectangle is enough here: the recursive call has just shown that
            // it covers everything beneath it, so coverage holds level by level up to the root.
            r = child->Rect;
        }
        // Relation 0 accepts shared edges, which is needed because a tight node rectangle touches
        // its outermost entries.
        if (!RectRelation(r, node.Rect, 0)) {
            return testing::AssertionFailure() << "an entry lies outside its node on level " << level;
        }
    }
    return testing::AssertionSuccess();
}

// Walks down from the root, then compares the items reached with ItemCount, which would expose a
// lost subtree or one linked twice. Pass full as false when removals may have left nodes
// under-filled without condensing. Items still queued are outside both numbers.
testing::AssertionResult isSound(const TRectTree& tree, bool full)
{
    int items = 0;
    auto result = checkNode(tree, tree.Root(), tree.Height(), full, items);
    if (result && items != tree.ItemCount()) {
        return testing::AssertionFailure() << items << " items in the nodes, " << tree.ItemCount() << " in the set";
    }
    return result;
}

// ---------------------------------------------------------------------------

TEST(RTrees, NewTreeFindsNothing)
{
    BoxTree tree;
    EXPECT_FALSE(tree.Exists(DoubleRect(-1e300, -1e300, 1e300, 1e300), TRectTree::TouchRelation));
    int calls = 0;
    tree.ForEach(
        DoubleRect(-1e300, -1e300, 1e300, 1e300), [](void*, void* n) { ++*static_cast<int*>(n); }, &calls,
        TRectTree::TouchRelation);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(tree.Height(), 1);
}

TEST(RTrees, AnItemAddedTwiceIsInsertedOnce)
{
    BoxTree tree;
    Box a = box(0, 0, 1, 1);
    EXPECT_TRUE(tree.Add(&a));
    EXPECT_TRUE(tree.Add(&a));
    EXPECT_EQ(tree.QueuedCount(), 1);
    // This search empties the queue into the nodes. Until then a repeated Add returns true;
    // afterwards the item is stored and Add returns false.
    EXPECT_EQ(found(tree, DoubleRect(-5, -5, 5, 5), 0), std::vector<void*> {&a});
    EXPECT_FALSE(tree.Add(&a));
    EXPECT_EQ(tree.ItemCount(), 1);
}

// The overlapping box shares the square from 0.5 to 1 with the first, while the touching one
// shares only the edge x = 1. Check 1 refuses just the former and check 2 also the latter. The
// last Add shows that a refused item is not left behind in the tree.
TEST(RTrees, DuplicateCheckRefusesOverlapsAndOptionallyTouches)
{
    BoxTree tree;
    Box a = box(0, 0, 1, 1);
    Box touching = box(1, 0, 2, 1);
    Box overlapping = box(0.5, 0.5, 2, 2);
    ASSERT_TRUE(tree.Add(&a));
    EXPECT_FALSE(tree.Add(&overlapping, 1));
    EXPECT_FALSE(tree.Add(&touching, 2));
    EXPECT_TRUE(tree.Add(&touching, 1));
}

TEST(RTrees, SixteenItemsSplitTheRootLeaf)
{
    for (bool identical : {false, true}) {
        SCOPED_TRACE(identical ? "identical rectangles" : "a row of rectangles");
        BoxTree tree;
        std::vector<Box> boxes;
        for (int i = 0; i < 16; ++i) {
            // Identical rectangles give a split nothing to separate them by, yet both halves must
            // still reach the minimum fill.
            boxes.push_back(identical ? box(0, 0, 1, 1) : box(i, 0, i + 0.5, 1));
        }
        // Adding waits until the vector is complete, since growing it could move the boxes and
        // leave the tree with stale pointers.
        for (Box& b : boxes) {
            tree.Add(&b);
        }
        EXPECT_EQ(found(tree, DoubleRect(-1, -1, 20, 2), 0).size(), 16u);
        EXPECT_EQ(tree.Height(), 2);
        ASSERT_EQ(tree.Root().Count, 2);
        for (int i = 0; i < 2; ++i) {
            const auto* leaf = static_cast<const TRectTree::TNode*>(tree.Root().Entries[i]);
            // Sixteen items in two leaves of at least 7 means each leaf holds 7 to 9.
            EXPECT_GE(leaf->Count, 7);
        }
        EXPECT_TRUE(isSound(tree, true));
    }
}

TEST(RTrees, InsideCountsTheEdgeAndStrictlyInsideDoesNot)
{
    BoxTree tree;
    Box a = box(0, 0, 10, 10);
    tree.Add(&a);
    EXPECT_EQ(found(tree, DoubleRect(0, 0, 10, 10), TRectTree::InsideRelation).size(), 1u);
    EXPECT_TRUE(found(tree, DoubleRect(0, 0, 10, 10), TRectTree::StrictlyInsideRelation).empty());
    EXPECT_EQ(found(tree, DoubleRect(-1, -1, 11, 11), TRectTree::StrictlyInsideRelation).size(), 1u);
}

// One point and the answer expected for each relation against the square from 0 to 10. A point on
// the border, such as (10, 5), counts as inside and touching but neither strictly inside nor
// overlapping.
struct PointCase
{
    const char* name;
    TDoublePoint point;
    bool inside;
    bool strictlyInside;
    bool overlap;
    bool touch;
};

class PointTreeRelations : public testing::TestWithParam<PointCase>
{
};

TEST_P(PointTreeRelations, FindThePointAsTheRelationSays)
{
    const PointCase& row = GetParam();
    PointItemTree tree;
    // The tree keeps this address, so the local copy has to outlive the searches below.
    TDoublePoint p = row.point;
    tree.Add(&p);
    const TDoubleRect search = DoubleRect(0, 0, 10, 10);
    EXPECT_EQ(tree.Exists(search, TRectTree::InsideRelation), row.inside);
    EXPECT_EQ(tree.Exists(search, TRectTree::StrictlyInsideRelation), row.strictlyInside);
    EXPECT_EQ(tree.Exists(search, TRectTree::OverlapRelation), row.overlap);
    EXPECT_EQ(tree.Exists(search, TRectTree::TouchRelation), row.touch);
}

INSTANTIATE_TEST_SUITE_P(RTrees, PointTreeRelations,
    testing::Values(PointCase {"OnTheEdge", {10, 5}, true, false, false, true},
        PointCase {"OnTheCorner", {0, 0}, true, false, false, true},
        PointCase {"StrictlyInside", {3, 4}, true, true, true, true},
        PointCase {"Outside", {10.5, 5}, false, false, false, false}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(RTrees, AMovedItemIsStillRemoved)
{
    BoxTree tree;
    std::vector<Box> boxes;
    for (int i = 0; i < 200; ++i) {
        boxes.push_back(box(i, i, i + 1, i + 1));
    }
    for (Box& b : boxes) {
        tree.Add(&b);
    }
    // Flushes the queue, so that the box changes its rectangle only after it has been stored under
    // the old one.
    tree.Exists(DoubleRect(0, 0, 1, 1), 0);
    boxes[17].rect = DoubleRect(1000, 1000, 1001, 1001);
    // The current rectangle no longer leads to the leaf holding the item, so removal must succeed
    // without relying on it.
    EXPECT_TRUE(tree.Remove(&boxes[17]));
    // The window covers both the old and the new position, so 199 hits mean the item is really
    // gone, not merely out of view.
    EXPECT_TRUE(found(tree, DoubleRect(-10, -10, 2000, 2000), 0).size() == 199);
    EXPECT_FALSE(tree.Exists(DoubleRect(999, 999, 1002, 1002), TRectTree::TouchRelation));
    EXPECT_TRUE(isSound(tree, false));
}

TEST(RTrees, RemovingWhatIsNotThereOrIsForbidden)
{
    BoxTree tree;
    Box a = box(0, 0, 1, 1);
    Box queued = box(2, 2, 3, 3);
    EXPECT_FALSE(tree.Remove(&a));
    tree.Add(&queued);
    EXPECT_TRUE(tree.Remove(&queued));
    EXPECT_EQ(tree.QueuedCount(), 0);
    tree.Add(&a);
    // The item is still queued at this point, so the refusal covers waiting items as well as
    // stored ones.
    tree.ForbidRemove = true;
    try {
        tree.Remove(&a);
        FAIL() << "removal was not refused";
    } catch (const ERectTreeError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Удаление фигур из дерева запрещено"));
    }
}

// An item whose rectangle cannot be had fails the search, but the items queued with it stay queued.
TEST(RTrees, AFailedFlushKeepsTheQueuedItems)
{
    BoxTree tree;
    std::vector<Box> boxes;
    for (int i = 0; i < 40; ++i) {
        boxes.push_back(box(i, 0, i + 1, 1));
    }
    for (Box& b : boxes) {
        tree.Add(&b);
    }
    // The queue inserts in address order: make an item in the middle fail.
    boxes[20].failing = true;
    EXPECT_THROW(tree.Exists(DoubleRect(0, 0, 100, 1), 3), std::runtime_error);
    EXPECT_EQ(tree.ItemCount() + tree.QueuedCount(), 40);
    // Boxes 0 to 19 went in before box 20 threw, leaving boxes 20 to 39 queued, the failing one
    // included.
    EXPECT_EQ(tree.QueuedCount(), 20);
    boxes[20].failing = false;
    // The next search resumes the flush; 40 hits show that nothing was lost or inserted twice.
    EXPECT_EQ(found(tree, DoubleRect(0, 0, 100, 1), 3).size(), 40u);
    EXPECT_EQ(tree.QueuedCount(), 0);
}

TEST(RTrees, ARemovalThatCannotReadTheRectangleChangesNothing)
{
    BoxTree tree;
    std::vector<Box> boxes;
    for (int i = 0; i < 30; ++i) {
        boxes.push_back(box(i, 0, i + 1, 1));
    }
    for (Box& b : boxes) {
        tree.Add(&b);
    }
    // Moves the items into the nodes first, so that the removal below works on a stored item and
    // not on a queued one.
    tree.Exists(DoubleRect(0, 0, 1, 1), 0);
    boxes[5].failing = true;
    EXPECT_THROW(tree.Remove(&boxes[5]), std::runtime_error);
    boxes[5].failing = false;
    EXPECT_EQ(tree.ItemCount(), 30);
    EXPECT_TRUE(tree.Remove(&boxes[5]));
    EXPECT_EQ(found(tree, DoubleRect(0, 0, 100, 1), 3).size(), 29u);
}

TEST(RTrees, FilterAndEarlyStop)
{
    BoxTree tree;
    std::vector<Box> boxes;
    for (int i = 0; i < 50; ++i) {
        boxes.push_back(box(i, 0, i + 1, 1));
    }
    for (Box& b : boxes) {
        tree.Add(&b);
    }
    auto onlyFirst = [](void* item, void* first) { return item == first; };
    // Box 30 spans 30 to 31, so the first window reaches it and the second, ending at 10, does
    // not. Items the filter rejects must not end the search.
    EXPECT_TRUE(tree.Exists(DoubleRect(0, 0, 100, 1), 3, onlyFirst, &boxes[30]));
    EXPECT_FALSE(tree.Exists(DoubleRect(0, 0, 10, 1), 3, onlyFirst, &boxes[30]));
    QList<void*> list;
    tree.Collect(DoubleRect(0, 0, 100, 1), list, 3, onlyFirst, &boxes[7]);
    EXPECT_EQ(list, QList<void*> {&boxes[7]});
}

TEST(RTrees, ClearForgetsEverything)
{
    BoxTree tree;
    std::vector<Box> boxes(100, box(0, 0, 1, 1));
    for (Box& b : boxes) {
        tree.Add(&b);
    }
    tree.Exists(DoubleRect(0, 0, 1, 1), 0);
    tree.Add(&boxes[0]);
    tree.Clear();
    EXPECT_EQ(tree.ItemCount(), 0);
    EXPECT_EQ(tree.Height(), 1);
    EXPECT_FALSE(tree.Exists(DoubleRect(0, 0, 1, 1), 3));
    // Add returns false for a stored item, so true here shows that Clear also forgot which items
    // it held.
    EXPECT_TRUE(tree.Add(&boxes[0]));
}

// ---------------------------------------------------------------------------
// Large random data against a brute-force scan and Boost.Geometry's R-tree.

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;
using BoostPoint = bg::model::point<double, 2, bg::cs::cartesian>;
using BoostBox = bg::model::box<BoostPoint>;
using BoostValue = std::pair<BoostBox, void*>;
using BoostTree = bgi::rtree<BoostValue, bgi::linear<15, 7>>;

BoostBox boostBox(const TDoubleRect& r)
{
    return BoostBox(BoostPoint(r.Left, r.Bottom), BoostPoint(r.Right, r.Top));
}

struct CrossCase
{
    const char* name;
    bool points;
    bool condense;
};

class RTreeCrossCheck : public testing::TestWithParam<CrossCase>
{
};

TEST_P(RTreeCrossCheck, WindowQueriesEqualBruteForceAndBoost)
{
    const CrossCase& row = GetParam();
    constexpr int itemCount = 100000;
    // Fixed seeds repeat the same data on every run with the same standard library, so a failure
    // can be reproduced.
    std::mt19937 random(row.points ? 11 : 7);
    std::uniform_real_distribution<double> coordinate(0, 1000);
    std::uniform_real_distribution<double> extent(0, 5);

    std::deque<Box> boxes;
    for (int i = 0; i < itemCount; ++i) {
        const double x = coordinate(random);
        const double y = coordinate(random);
        // Snapped to a grid so that edges meet edges and touching is exercised.
        const double left = std::round(x);
        const double bottom = std::round(y);
        // Points become boxes of zero size, so the corner CornerTree reports is the whole box and
        // the scan can use the same rectangle. Other sides round to 0 to 5, so some of those boxes
        // are flat too.
        boxes.push_back(row.points
                ? box(left, bottom, left, bottom)
                : box(left, bottom, left + std::round(extent(random)), bottom + std::round(extent(random))));
    }

    std::unique_ptr<TRectTree> treeObject;
    if (row.points) {
        treeObject = std::make_unique<CornerTree>();
    } else {
        treeObject = std::make_unique<BoxTree>();
    }
    TRectTree& tree = *treeObject;
    tree.CondenseOnRemove = row.condense;
    BoostTree boost;
    std::vector<Box*> live;
    for (Box& b : boxes) {
        ASSERT_TRUE(tree.Add(&b));
        boost.insert({boostBox(b.rect), &b});
        live.push_back(&b);
    }

    std::vector<TDoubleRect> windows;
    for (int i = 0; i < 60; ++i) {
        const double left = std::round(coordinate(random));
        const double bottom = std::round(coordinate(random));
        // Sizes run from 1 to 51: a draw of 500 gives 1 + 25 = 26.
        const double size = std::round(1 + coordinate(random) / 20);
        windows.push_back(DoubleRect(left, bottom, left + size, bottom + size));
    }

    // Captures by reference, so the second call sees the shortened list of live items. Each window
    // is tried with all four relations against the scan; Boost is asked only about containment
    // with edges and about touching.
    auto compare = [&](const char* stage) {
        SCOPED_TRACE(stage);
        for (const TDoubleRect& window : windows) {
            for (std::uint8_t relation = 0; relation < 4; ++relation) {
                std::vector<void*> expected;
                for (Box* b : live) {
                    if (RectRelation(b->rect, window, relation)) {
                        expected.push_back(b);
                    }
                }
                std::sort(expected.begin(), expected.end());
                ASSERT_EQ(found(tree, window, relation), expected) << "relation " << int(relation);
                if (relation == TRectTree::InsideRelation || relation == TRectTree::TouchRelation) {
                    std::vector<BoostValue> hits;
                    if (relation == TRectTree::InsideRelation) {
                        boost.query(bgi::covered_by(boostBox(window)), std::back_inserter(hits));
                    } else {
                        boost.query(bgi::intersects(boostBox(window)), std::back_inserter(hits));
                    }
                    std::vector<void*> boostItems;
                    for (const BoostValue& hit : hits) {
                        boostItems.push_back(hit.second);
                    }
                    std::sort(boostItems.begin(), boostItems.end());
                    ASSERT_EQ(boostItems, expected) << "relation " << int(relation);
                }
            }
        }
    };
    compare("after insertion");
    // Insertion alone must never leave an under-filled node, so the minimum is checked here
    // whether or not condensing is on.
    EXPECT_TRUE(isSound(tree, true));

    std::shuffle(live.begin(), live.end(), random);
    const size_t half = live.size() / 2;
    for (size_t i = half; i < live.size(); ++i) {
        ASSERT_TRUE(tree.Remove(live[i]));
        // Boost finds the value by comparing box and pointer, so the rectangle must be unchanged
        // since insertion.
        boost.remove({boostBox(live[i]->rect), live[i]});
    }
    live.resize(half);
    compare("after removing half");
    EXPECT_EQ(tree.ItemCount(), int(half));
    // Without condensing, nodes may fall below the minimum after removals, so that check applies
    // only to the condensed cases.
    EXPECT_TRUE(isSound(tree, row.condense));
}

INSTANTIATE_TEST_SUITE_P(RTrees, RTreeCrossCheck,
    testing::Values(CrossCase {"Rectangles", false, false}, CrossCase {"Points", true, false},
        CrossCase {"RectanglesCondensed", false, true}, CrossCase {"PointsCondensed", true, true}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
