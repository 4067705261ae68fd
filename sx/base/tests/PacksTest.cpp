/*
 * Exercises the pack containers, sorted trees whose nodes hold a key and a data pointer, from
 * single calls up to long random runs against standard containers. Contents are read back through
 * valuesOf or objectsOf and compared with a written-out list, while IsConsistent checks the tree
 * itself. Ownership tests store Tracked objects, whose destructors write to the shared g_freed, so
 * the PackOwnership fixture empties that log around each test. One case table serves the set
 * operations of integer and object packs, and matchAMultimap takes two kinds of pack through the
 * same steps.
 */
#include "sx/base/Packs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace {

// Walks from node to node instead of by position, so a broken successor link shows up as a wrong
// list. An empty pack has a null first node and gives an empty vector.
std::vector<qint32> valuesOf(const TIntegerPack& pack)
{
    std::vector<qint32> values;
    for (const TPackNode* node = pack.FirstNode(); node; node = pack.NextNode(node)) {
        values.push_back(pack.NodeValue(node));
    }
    return values;
}

// Reads by position through GetItem, so it depends on the positions and not on the links between
// neighbours.
std::vector<void*> objectsOf(const TObjectPack& pack)
{
    std::vector<void*> objects;
    for (int i = 0; i < pack.Count(); ++i) {
        objects.push_back(pack.GetItem(i));
    }
    return objects;
}

// Tests use this to pick a node whose deletion needs its successor to move up. The links are
// followed without a null test, so node must belong to a pack.
bool hasTwoChildren(const TPackNode* node)
{
    // Missing children are the pack's sentinel, which is nobody's child.
    return node->Left->Parent == node && node->Right->Parent == node;
}

// Makes a recognisable pointer from a number. It is only ever compared, so packs holding tags are
// built without a deleting function.
void* tag(std::intptr_t id)
{
    return reinterpret_cast<void*>(id);
}

// Records the ids of the tracked objects that were freed, in order.
std::vector<int> g_freed;

struct Tracked
{
    explicit Tracked(int id)
        : id(id)
    {
    }
    // Logs every destruction, whether a pack deletes the object or a local one goes out of scope.
    ~Tracked() { g_freed.push_back(id); }
    int id;
};

class PackOwnership : public ::testing::Test
{
protected:
    void SetUp() override { g_freed.clear(); }
    // Tracked objects local to a test body are destroyed before this runs and log themselves, so
    // the log is emptied again.
    void TearDown() override { g_freed.clear(); }
};

} // namespace

// --- Order, duplicates and positions ---------------------------------------------------------------------------

struct OrderCase
{
    const char* name;
    std::vector<qint32> inserted;
    bool allowDuplicates;
    std::vector<qint32> expected;
    // Holds one result of Add for each inserted value, not for each expected one: 5, 3, 8, 3
    // without duplicates gives true, true, true, false although three keys remain.
    std::vector<bool> stored;
};

class PackOrder : public ::testing::TestWithParam<OrderCase>
{
};

TEST_P(PackOrder, KeepsKeysAscendingAndReportsWhatItStored)
{
    const OrderCase& c = GetParam();
    TIntegerPack pack;
    std::vector<bool> stored;
    for (qint32 value : c.inserted) {
        stored.push_back(pack.Add(value, c.allowDuplicates));
    }
    EXPECT_EQ(valuesOf(pack), c.expected);
    EXPECT_EQ(stored, c.stored);
    EXPECT_EQ(pack.Count(), int(c.expected.size()));
    EXPECT_TRUE(pack.IsConsistent());
    for (int i = 0; i < pack.Count(); ++i) {
        EXPECT_EQ(pack.GetItem(i), c.expected[size_t(i)]);
        // GetNode and IndexOfNode must be inverse to each other, also among equal keys: for 4, 4,
        // 4 the positions are still 0, 1 and 2.
        EXPECT_EQ(pack.IndexOfNode(pack.GetNode(i)), i);
    }
}

// The Negative case puts both ends of the 32-bit range into one tree, where a comparison by
// subtraction would overflow. Its smallest value is written as -2147483647 - 1 because 2147483648
// does not fit an int, and the minus sign is applied only afterwards.
INSTANTIATE_TEST_SUITE_P(Cases, PackOrder,
    ::testing::Values(OrderCase {"Unique", {5, 3, 8, 3}, false, {3, 5, 8}, {true, true, true, false}},
        OrderCase {"Duplicates", {5, 3, 8, 3}, true, {3, 3, 5, 8}, {true, true, true, true}},
        OrderCase {"Descending", {9, 7, 5, 3, 1}, false, {1, 3, 5, 7, 9}, {true, true, true, true, true}},
        OrderCase {"Negative", {0, -2147483647 - 1, 2147483647, -1}, false, {-2147483647 - 1, -1, 0, 2147483647},
            {true, true, true, true}},
        OrderCase {"AllEqual", {4, 4, 4}, true, {4, 4, 4}, {true, true, true}},
        OrderCase {"AllEqualUnique", {4, 4, 4}, false, {4}, {true, false, false}},
        OrderCase {"Empty", {}, false, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Pack, EqualKeysKeepTheirInsertionOrder)
{
    // Key 3 comes in with the tags 2, 4 and 5. A new equal key goes behind those already stored,
    // so positions 0 to 2 show these tags in that order, before 5 with tag 1 and 8 with tag 3.
    TIntegerPack pack;
    pack.AddWithData(5, tag(1), true);
    pack.AddWithData(3, tag(2), true);
    pack.AddWithData(8, tag(3), true);
    pack.AddWithData(3, tag(4), true);
    pack.AddWithData(3, tag(5), true);
    ASSERT_EQ(pack.Count(), 5);
    EXPECT_EQ(pack.GetData(0), tag(2));
    EXPECT_EQ(pack.GetData(1), tag(4));
    EXPECT_EQ(pack.GetData(2), tag(5));
    EXPECT_EQ(pack.GetData(3), tag(1));
    EXPECT_EQ(pack.GetData(4), tag(3));
}

TEST(Pack, PositionOutsideTheItemsRaises)
{
    TIntegerPack pack;
    pack.AddWithData(42, tag(7), false);
    EXPECT_EQ(pack.GetItem(0), 42);
    EXPECT_EQ(pack.GetData(0), tag(7));
    // With one item only position 0 is valid, so these are the nearest wrong positions on either
    // side. The second equals the count.
    for (int index : {-1, 1}) {
        try {
            pack.GetNode(index);
            FAIL() << "index " << index;
        } catch (const Exception& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Недопустимый номер элемента в дереве"));
        }
    }
    EXPECT_EQ(pack.Count(), 1);
}

TEST(Pack, IndexLookupsAndDeletionByPosition)
{
    TIntegerPack pack;
    for (qint32 value : {50, 10, 40, 20, 30}) {
        pack.Add(value, false);
    }
    // The sorted keys are 10, 20, 30, 40, 50. The misses lie between two keys, below the smallest
    // and above the largest, so the search runs out at different places of the tree.
    EXPECT_EQ(pack.IndexOf(10), 0);
    EXPECT_EQ(pack.IndexOf(30), 2);
    EXPECT_EQ(pack.IndexOf(50), 4);
    EXPECT_EQ(pack.IndexOf(35), -1);
    EXPECT_EQ(pack.IndexOf(5), -1);
    EXPECT_EQ(pack.IndexOf(55), -1);
    // Delete takes a position and not a key: position 1 holds 20.
    pack.Delete(1);
    EXPECT_EQ(valuesOf(pack), (std::vector<qint32> {10, 30, 40, 50}));
    EXPECT_TRUE(pack.Remove(50, false));
    EXPECT_FALSE(pack.Remove(50, false));
    EXPECT_EQ(valuesOf(pack), (std::vector<qint32> {10, 30, 40}));
    EXPECT_EQ(pack.NodeValue(pack.FirstNode()), 10);
    EXPECT_EQ(pack.NodeValue(pack.LastNode()), 40);
    EXPECT_EQ(pack.NextNode(pack.LastNode()), nullptr);
    EXPECT_EQ(pack.PrevNode(pack.FirstNode()), nullptr);
    // A null node is accepted by these calls. It has no neighbour, its value is 0, its data is
    // null, and deleting it leaves the three items in place.
    EXPECT_EQ(pack.NextNode(nullptr), nullptr);
    EXPECT_EQ(pack.NodeValue(nullptr), 0);
    EXPECT_EQ(TCustomPack::NodeData(nullptr), nullptr);
    pack.DeleteNode(nullptr);
    EXPECT_EQ(pack.Count(), 3);
}

TEST(Pack, RemoveAllTakesEveryEqualKeyAndNotifiesOnce)
{
    TIntegerPack pack;
    for (qint32 value : {1, 2, 2, 3, 2}) {
        pack.Add(value, true);
    }
    int changes = 0;
    // Set after the inserts, so the counter sees the removal alone. Three nodes with key 2 go, but
    // the handler must hear of it once, after a call that is one change to its caller.
    pack.setOnChange([&](TCustomPack&) { ++changes; });
    EXPECT_TRUE(pack.Remove(2, true));
    EXPECT_EQ(valuesOf(pack), (std::vector<qint32> {1, 3}));
    EXPECT_EQ(changes, 1);
}

TEST(Pack, NodesKeepTheirItemsWhenOthersAreDeleted)
{
    TIntegerPack pack;
    for (qint32 value = 1; value <= 15; ++value) {
        pack.AddWithData(value, tag(value * 100), false);
    }
    // Keeps a node pointer across a deletion. The tree must relink the node of 9 into the place of
    // 8; copying key and data into the old node and dropping the other would leave this pointer to
    // a node no longer in use.
    TPackNode* nine = pack.FindValue(9, false);
    // 8 sits inside the tree with two children; its successor 9 moves into its place.
    pack.Remove(8, false);
    EXPECT_EQ(pack.NodeValue(nine), 9);
    EXPECT_EQ(TCustomPack::NodeData(nine), tag(900));
    EXPECT_EQ(pack.FindValue(9, false), nine);
}

// --- Nearest search --------------------------------------------------------------------------------------------

struct NearestCase
{
    std::vector<double> keys;
    double search;
    double expected;
};

class PackNearest : public ::testing::TestWithParam<NearestCase>
{
};

// The distance decides, not the order: 1.2 is 1.2 away from 0 and 1.3 from 2.5, so 0 is found,
// while 1.3 is nearer to 2.5. For 15 both 10 and 20 are 5 away and the answer is 10. A single key
// is found however far off it is.
TEST_P(PackNearest, FindsTheNearerKeyAndTiesGoToTheCandidate)
{
    const NearestCase& c = GetParam();
    TDoublePack pack;
    for (double key : c.keys) {
        pack.Add(key, nullptr, false);
    }
    const TPackNode* node = pack.FindValue(c.search, true);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(pack.NodeValue(node), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, PackNearest,
    ::testing::Values(NearestCase {{10, 20}, 14, 10}, NearestCase {{10, 20}, 16, 20}, NearestCase {{10, 20}, 15, 10},
        NearestCase {{10, 20}, 5, 10}, NearestCase {{10, 20}, 25, 20}, NearestCase {{10, 20}, 20, 20},
        NearestCase {{-1, 0, 2.5}, 1.2, 0}, NearestCase {{-1, 0, 2.5}, 1.3, 2.5}, NearestCase {{-1, 0, 2.5}, -0.6, -1},
        NearestCase {{7}, -100, 7}));

TEST(Pack, NearestSearchOfIntegers)
{
    TIntegerPack pack;
    pack.Add(10, false);
    pack.Add(20, false);
    EXPECT_EQ(pack.NodeValue(pack.FindValue(14, true)), 10);
    EXPECT_EQ(pack.NodeValue(pack.FindValue(16, true)), 20);
    EXPECT_EQ(pack.NodeValue(pack.FindValue(15, true)), 10);
    // Without the nearest flag only an equal key counts. With the flag a null result is left for
    // one case, the empty pack.
    EXPECT_EQ(pack.FindValue(15, false), nullptr);
    TIntegerPack empty;
    EXPECT_EQ(empty.FindValue(15, true), nullptr);
}

// --- Enumeration guard and change notification -----------------------------------------------------------------

TEST(Pack, DeletingDuringEnumerationIsRefused)
{
    TIntegerPack pack;
    for (qint32 value : {1, 2, 3}) {
        pack.Add(value, false);
    }
    std::vector<qint32> seen;
    QString message;
    // The callback receives the address of the key, so the cast must match the key type of the
    // pack.
    pack.Enumerate(false, [&](const void* key, void*) {
        const qint32 value = *static_cast<const qint32*>(key);
        seen.push_back(value);
        if (value == 2) {
            // Caught inside the callback, so the enumeration goes on and 3 is still visited. An
            // exception that left the callback would end the pass at 2.
            try {
                pack.Remove(1, false);
            } catch (const EPackError& e) {
                message = e.message();
            }
        }
    });
    EXPECT_EQ(message, QStringLiteral("Удаление элементов из дерева невозможно,\nпока выполняется метод Enumerate"));
    EXPECT_EQ(seen, (std::vector<qint32> {1, 2, 3}));
    EXPECT_EQ(pack.Count(), 3);
}

TEST(Pack, ClearingDuringEnumerationIsRefused)
{
    TIntegerPack pack;
    pack.Add(1, false);
    pack.Add(2, false);
    bool refused = false;
    // Runs descending, so the guard is checked in this direction too. Clear would free the node
    // the pass is standing on.
    pack.Enumerate(true, [&](const void*, void*) {
        try {
            pack.Clear();
        } catch (const EPackError&) {
            refused = true;
        }
    });
    EXPECT_TRUE(refused);
    EXPECT_EQ(pack.Count(), 2);
}

TEST(Pack, EnumerationGuardIsReleasedWhenTheCallbackRaises)
{
    TIntegerPack pack;
    pack.Add(1, false);
    pack.Add(2, false);
    // The guard has to be taken back while the exception passes through Enumerate. Otherwise the
    // pack would still count as being enumerated, and the Remove below would be refused.
    EXPECT_THROW(pack.Enumerate(false, [](const void*, void*) { throw EPackError(QStringLiteral("x")); }), EPackError);
    EXPECT_TRUE(pack.Remove(1, false));
    EXPECT_EQ(pack.Count(), 1);
}

TEST(Pack, EnumeratesDescendingAndIgnoresAMissingCallback)
{
    TIntegerPack pack;
    for (qint32 value : {2, 9, 4}) {
        pack.AddWithData(value, tag(value), false);
    }
    std::vector<qint32> seen;
    pack.Enumerate(true, [&](const void* key, void* data) {
        seen.push_back(*static_cast<const qint32*>(key));
        // Key and data come from the same node: each value was stored with the tag of the same
        // number.
        EXPECT_EQ(data, tag(seen.back()));
    });
    EXPECT_EQ(seen, (std::vector<qint32> {9, 4, 2}));
    // With no callback there is nothing to call, and the pass must return without raising.
    pack.Enumerate(false, {});
}

TEST(Pack, UpdateBracketNotifiesOnceAndOnlyForChanges)
{
    TIntegerPack pack;
    int changes = 0;
    pack.setOnChange([&](TCustomPack& sender) {
        EXPECT_EQ(&sender, &pack);
        ++changes;
    });
    // Brackets nest. The ten inserts are only noted, the inner EndUpdate brings the depth from 2
    // to 1 and stays silent, and the outer one brings it to 0 and notifies once.
    pack.BeginUpdate();
    pack.BeginUpdate();
    for (qint32 value = 0; value < 10; ++value) {
        pack.Add(value, false);
    }
    pack.EndUpdate();
    EXPECT_EQ(changes, 0);
    pack.EndUpdate();
    EXPECT_EQ(changes, 1);

    // A bracket without a change inside must not notify.
    pack.BeginUpdate();
    pack.EndUpdate();
    EXPECT_EQ(changes, 1);

    // 3 is already stored from the run of 0 to 9, so this insert is refused and is no change. The
    // next one, 30, is.
    pack.Add(3, false);
    EXPECT_EQ(changes, 1);
    pack.Add(30, false);
    EXPECT_EQ(changes, 2);
    pack.Clear();
    EXPECT_EQ(changes, 3);
    // The pack is already empty, so this second Clear changes nothing and stays silent.
    pack.Clear();
    EXPECT_EQ(changes, 3);
}

TEST(Pack, EndUpdateWithoutBeginUpdateRaises)
{
    TIntegerPack pack;
    try {
        pack.EndUpdate();
        FAIL();
    } catch (const EPackError& e) {
        EXPECT_EQ(e.message(),
            QStringLiteral("Метод EndUpdate нельзя вызывать без\nпредшествующего парного вызова BeginUpdate"));
    }
    // A matched pair brings the depth back to zero, so the next EndUpdate is again one too many.
    // The depth must not fall below zero.
    pack.BeginUpdate();
    pack.EndUpdate();
    EXPECT_THROW(pack.EndUpdate(), EPackError);
}

// --- Ownership -------------------------------------------------------------------------------------------------

TEST_F(PackOwnership, DeletingANodeWithTwoChildrenFreesOnlyItsOwnData)
{
    {
        // The deleting function makes the pack the owner of its data. The inner block ends the
        // life of the pack, so that the freeing of 9 by its destructor can be checked behind the
        // brace.
        TIntegerPack pack(DeletePackData<Tracked>);
        for (int value = 1; value <= 7; ++value) {
            pack.AddWithData(value, new Tracked(value), false);
        }
        // 2 has the children 1 and 3 after the rotations of ascending inserts.
        const TPackNode* two = pack.FindValue(2, false);
        ASSERT_TRUE(hasTwoChildren(two));
        EXPECT_TRUE(pack.Remove(2, false));
        // 3 takes the place of 2 in the tree. Were the data of the wrong node freed, 3 would
        // appear here and the next line would read a deleted object.
        EXPECT_EQ(g_freed, (std::vector<int> {2}));
        EXPECT_EQ(static_cast<Tracked*>(pack.DataOf(3))->id, 3);
        pack.Clear();
        // The 2 in front stems from the Remove. Clear then frees the remaining data in ascending
        // key order, each object once.
        EXPECT_EQ(g_freed, (std::vector<int> {2, 1, 3, 4, 5, 6, 7}));
        g_freed.clear();
        pack.AddWithData(9, new Tracked(9), false);
    }
    EXPECT_EQ(g_freed, (std::vector<int> {9}));
}

TEST_F(PackOwnership, RefusedInsertStoresNothingAndFreesTheOwnedData)
{
    TIntegerPack pack(DeletePackData<Tracked>);
    auto* first = new Tracked(1);
    EXPECT_TRUE(pack.AddWithData(5, first, false));
    // An owning pack takes over the data even when it refuses the key, so object 2 is freed within
    // the call. The caller must not use or delete the pointer after a false result.
    EXPECT_FALSE(pack.AddWithData(5, new Tracked(2), false));
    EXPECT_EQ(g_freed, (std::vector<int> {2}));
    // Handing the stored data in again must not free it.
    EXPECT_FALSE(pack.AddWithData(5, first, false));
    // The refused data is the same object that the stored node points to. Freeing it would leave
    // that node with a dangling pointer, so the log must not grow.
    EXPECT_EQ(g_freed, (std::vector<int> {2}));
    EXPECT_EQ(pack.Count(), 1);
    EXPECT_EQ(pack.DataOf(5), first);

    // A pack built without a deleting function leaves refused data to the caller. Here the data is
    // the address of a local variable, which must never be deleted. Insert tells of a refusal by a
    // null node where Add gives false.
    TIntegerPack plain;
    int untouched = 0;
    EXPECT_NE(plain.Insert(&untouched, &untouched, false), nullptr);
    EXPECT_EQ(plain.Insert(&untouched, &untouched, false), nullptr);
    EXPECT_EQ(plain.Count(), 1);
}

TEST_F(PackOwnership, OwningObjectPackFreesRemovedClearedAndRefusedObjects)
{
    TObjectPack pack(DeletePackData<Tracked>);
    std::vector<Tracked*> objects;
    for (int id = 1; id <= 7; ++id) {
        objects.push_back(new Tracked(id));
        pack.Add(objects.back(), false);
    }
    // Deleting an item inside the tree moves its successor's node into its place; only the removed object goes.
    int index = 0;
    // The order follows the addresses from new, so the shape of the tree is not known beforehand
    // and the node is searched for. Seven items in a balanced tree cannot form a chain, so the
    // loop meets a node with two children before the positions run out.
    while (!hasTwoChildren(pack.GetNode(index))) {
        ++index;
    }
    Tracked* inner = static_cast<Tracked*>(pack.GetItem(index));
    // A node with two children has a successor, so position index + 1 exists.
    Tracked* successor = static_cast<Tracked*>(pack.GetItem(index + 1));
    // Copied before the Remove, which deletes the object that inner points to.
    const int innerId = inner->id;
    EXPECT_TRUE(pack.Remove(inner, true));
    EXPECT_EQ(g_freed, (std::vector<int> {innerId}));
    EXPECT_EQ(pack.GetItem(index), successor);
    EXPECT_EQ(pack.Count(), 6);
    EXPECT_FALSE(pack.Contains(inner));

    Tracked* stored = static_cast<Tracked*>(pack.First());
    // In an object pack the key itself is the owned object. Adding the stored object again is
    // refused, and the pack must see that both are the same and not delete it.
    EXPECT_FALSE(pack.Add(stored, false));
    EXPECT_EQ(g_freed.size(), 1u);

    pack.Clear();
    EXPECT_EQ(g_freed.size(), 7u);
    // Compared as a set, because the pack frees by address and the addresses need not follow the
    // ids. The size checked before rules out an object freed twice.
    EXPECT_EQ(std::set<int>(g_freed.begin(), g_freed.end()), (std::set<int> {1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(PackOwnership, ObjectPackWithoutOwnershipLeavesObjectsAlone)
{
    Tracked a(1);
    Tracked b(2);
    {
        // The pack is destroyed at the end of this block while a and b still live, so the check of
        // the log after the block covers its destructor too.
        TObjectPack pack;
        pack.Add(&a, true);
        pack.Add(&a, true);
        pack.Add(&b, false);
        EXPECT_EQ(pack.Count(), 3);
        // Takes out both entries of a, which was added twice with duplicates allowed. Only b
        // stays, at position 0.
        EXPECT_TRUE(pack.Remove(&a, true));
        EXPECT_EQ(objectsOf(pack), (std::vector<void*> {&b}));
        EXPECT_EQ(pack.IndexOf(&b), 0);
        EXPECT_EQ(pack.NodeObject(nullptr), nullptr);
    }
    EXPECT_TRUE(g_freed.empty());
}

TEST(Pack, ObjectPackOrdersByAddress)
{
    // Addresses within an array rise with the index, which gives a known order for keys that are
    // pointers.
    int objects[4] = {};
    TObjectPack pack;
    for (int i : {2, 0, 3, 1}) {
        pack.AddWithData(&objects[i], tag(i + 1), false);
    }
    EXPECT_EQ(objectsOf(pack), (std::vector<void*> {&objects[0], &objects[1], &objects[2], &objects[3]}));
    EXPECT_EQ(pack.First(), &objects[0]);
    // The data travels with its key: position 2 holds the address of object 2, stored with tag 2 +
    // 1.
    EXPECT_EQ(pack.GetData(2), tag(3));
    EXPECT_EQ(TObjectPack().First(), nullptr);
}

// --- Mended faults ---------------------------------------------------------------------------------------------

TEST(Pack, DeletionsInPacksOnTwoThreadsStayIndependent)
{
    // Each thread works on a pack of its own, so no lock is needed as long as packs share no
    // changeable state. Something written during deletions and common to all packs would damage
    // one of the trees and show in IsConsistent.
    auto churn = [](unsigned seed, bool* consistent) {
        std::mt19937 random(seed);
        TIntegerPack pack;
        std::vector<qint32> keys(4000);
        for (size_t i = 0; i < keys.size(); ++i) {
            keys[i] = qint32(i);
        }
        for (int round = 0; round < 25; ++round) {
            std::shuffle(keys.begin(), keys.end(), random);
            for (qint32 key : keys) {
                pack.Add(key, false);
            }
            std::shuffle(keys.begin(), keys.end(), random);
            // Leaves ten keys in the pack, so the next round begins with a filled tree and ten of
            // its inserts are refused as duplicates.
            for (size_t i = 0; i < keys.size() - 10; ++i) {
                pack.Remove(keys[i], false);
            }
            if (!pack.IsConsistent()) {
                *consistent = false;
                return;
            }
        }
        *consistent = pack.IsConsistent();
    };
    bool first = false;
    bool second = false;
    // The flags are handed over by address and read only after both joins, so each is written by
    // one thread and not read meanwhile.
    std::thread a(churn, 1u, &first);
    std::thread b(churn, 2u, &second);
    a.join();
    b.join();
    EXPECT_TRUE(first);
    EXPECT_TRUE(second);
}

TEST(Pack, NaNKeyOrdersFirstAndCanBeFoundAgain)
{
    // NaN is neither less than, greater than nor equal to any number, itself included, so a plain
    // comparison would put it anywhere and never find it again. The pack orders it before all
    // numbers, even -3, and treats one NaN as equal to another.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    TDoublePack pack;
    EXPECT_TRUE(pack.Add(1.5, tag(1), false));
    EXPECT_TRUE(pack.Add(nan, tag(2), false));
    EXPECT_TRUE(pack.Add(-3.0, tag(3), false));
    EXPECT_FALSE(pack.Add(nan, tag(4), false));
    EXPECT_EQ(pack.Count(), 3);
    EXPECT_TRUE(std::isnan(pack.GetItem(0)));
    EXPECT_EQ(pack.GetItem(1), -3.0);
    EXPECT_EQ(pack.GetItem(2), 1.5);
    EXPECT_TRUE(pack.Contains(nan));
    EXPECT_EQ(pack.IndexOf(nan), 0);
    EXPECT_EQ(TCustomPack::NodeData(pack.FindValue(nan, false)), tag(2));
    // The distance from -2 to NaN is NaN again. The first key must not be taken as the nearest
    // because of it; -3 is 1 away and wins over 1.5.
    EXPECT_EQ(pack.NodeValue(pack.FindValue(-2.0, true)), -3.0);
    EXPECT_TRUE(pack.Remove(nan, true));
    EXPECT_FALSE(pack.Contains(nan));
    EXPECT_TRUE(pack.IsConsistent());
}

TEST(Pack, ChurningPackReusesTheNodesOfDeletedItems)
{
    TIntegerPack pack;
    for (qint32 value = 0; value < 1000; ++value) {
        pack.Add(value, false);
    }
    // Taken when the pack has held its full 1000 items. The passes below never have more nodes
    // alive, so no further memory is needed if freed nodes are used again.
    const qint64 settled = pack.heapCapacity();
    std::mt19937 random(7);
    for (int i = 0; i < 200000; ++i) {
        // Each pass takes a key out, puts a shifted one in and undoes both. With value 7 and i =
        // 3, 7 goes, 3007 comes and goes, and 7 returns, so every pass ends with the keys 0 to
        // 999.
        const qint32 value = qint32(random() % 1000);
        pack.Remove(value, false);
        pack.Add(value + 1000 * (i % 5), false);
        pack.Remove(value + 1000 * (i % 5), false);
        pack.Add(value, false);
    }
    EXPECT_EQ(pack.Count(), 1000);
    EXPECT_EQ(pack.heapCapacity(), settled);
    EXPECT_TRUE(pack.IsConsistent());
}

// Ascending, descending and shuffled runs of inserts and deletes reach every
// mirrored case of the tree's repairs; the tree must stay balanced after each.
TEST(Pack, EveryInsertAndDeleteLeavesABalancedTree)
{
    TIntegerPack pack;
    std::multiset<qint32> expected;
    std::mt19937 random(11);
    const auto add = [&](qint32 value) {
        pack.Add(value, true);
        expected.insert(value);
        ASSERT_TRUE(pack.IsConsistent()) << "after adding " << value;
    };
    const auto remove = [&](qint32 value) {
        // Without the flag for all, Remove takes one of several equal keys and reports whether
        // there was one. The count is read before the multiset is changed below.
        EXPECT_EQ(pack.Remove(value, false), expected.count(value) > 0);
        if (auto found = expected.find(value); found != expected.end()) {
            // Erased through the iterator, since erasing by value would take every equal key while
            // the pack lost only one.
            expected.erase(found);
        }
        ASSERT_TRUE(pack.IsConsistent()) << "after removing " << value;
    };
    // Two runs grow at once, 0 to 63 upwards and 200 to 137 downwards, so inserts pile up on the
    // right of one and the left of the other.
    for (qint32 value = 0; value < 64; ++value) {
        add(value);
        add(200 - value);
    }
    for (qint32 value = 0; value < 64; value += 3) {
        remove(value);
        remove(200 - value);
    }
    // Draws from 150 keys, with about two inserts to one removal. The tree grows, duplicates are
    // common, and some removals ask for a key that is absent.
    for (int i = 0; i < 3000; ++i) {
        const qint32 value = qint32(random() % 150);
        if (random() % 3 == 0) {
            remove(value);
        } else {
            add(value);
        }
    }
    // Empties the tree from either end at random, down to the last node. Every key taken is
    // present, so expected shrinks by one each time and the loop ends.
    while (!expected.empty()) {
        remove(random() % 2 ? *expected.begin() : *expected.rbegin());
    }
    EXPECT_EQ(pack.Count(), 0);
    EXPECT_EQ(valuesOf(pack), std::vector<qint32>());
}

TEST(Pack, EveryInsertAndDeleteKeepsTheItemsInOrder)
{
    TIntegerPack pack;
    std::multiset<qint32> expected;
    std::mt19937 random(5);
    for (int i = 0; i < 2000; ++i) {
        const qint32 value = qint32(random() % 300);
        // Removes only keys known to be present and otherwise inserts, so both containers take the
        // same steps and the results of the calls need no check.
        if (random() % 2 == 0 && expected.count(value) > 0) {
            pack.Remove(value, false);
            expected.erase(expected.find(value));
        } else {
            pack.Add(value, true);
            expected.insert(value);
        }
    }
    EXPECT_EQ(valuesOf(pack), std::vector<qint32>(expected.begin(), expected.end()));
    // Samples every 37th position, because std::next has to walk a multiset from the start for
    // each of them.
    for (int index = 0; index < pack.Count(); index += 37) {
        EXPECT_EQ(pack.GetItem(index), *std::next(expected.begin(), index));
    }
}

TEST(Pack, EmptiedPackReleasesItsArena)
{
    TStringPack pack(true);
    for (int i = 0; i < 500; ++i) {
        pack.Add(QString::number(i), nullptr, false);
    }
    EXPECT_GT(pack.heapCapacity(), 0);
    // Empties the pack item by item and not by Clear, so it is the removal of the last item that
    // must give the memory back.
    for (int i = 0; i < 500; ++i) {
        pack.Remove(QString::number(i), false);
    }
    EXPECT_EQ(pack.heapCapacity(), 0);
    // A pack without its arena must be able to start a new one.
    pack.Add(QStringLiteral("again"), nullptr, false);
    EXPECT_EQ(pack.FirstString(), QStringLiteral("again"));
}

// --- Typed packs -----------------------------------------------------------------------------------------------

TEST(Pack, StringCaseSensitivity)
{
    TStringPack insensitive(false);
    insensitive.Add(QStringLiteral("abc"), nullptr, false);
    EXPECT_TRUE(insensitive.Contains(QStringLiteral("ABC")));
    // The keys differ in case alone, so the second counts as a duplicate. The Cyrillic pair below
    // shows that case is ignored beyond the Latin letters, Ё included.
    EXPECT_FALSE(insensitive.Add(QStringLiteral("ABC"), nullptr, false));
    insensitive.Add(QStringLiteral("Ёлка"), nullptr, false);
    EXPECT_TRUE(insensitive.Contains(QStringLiteral("ёЛКА")));

    TStringPack sensitive(true);
    sensitive.Add(QStringLiteral("abc"), nullptr, false);
    EXPECT_FALSE(sensitive.Contains(QStringLiteral("ABC")));
    sensitive.Add(QStringLiteral("a"), nullptr, false);
    sensitive.Add(QStringLiteral("B"), nullptr, false);
    // With case taken into account the order follows the character codes: B (66) comes before a
    // (97), and abc is last.
    EXPECT_EQ(sensitive.GetString(0), QStringLiteral("B"));
    EXPECT_EQ(sensitive.GetString(1), QStringLiteral("a"));
    EXPECT_EQ(sensitive.FirstString(), QStringLiteral("B"));
    EXPECT_EQ(sensitive.NodeString(nullptr), QString());
    EXPECT_EQ(TStringPack(true).FirstString(), QString());
}

TEST(Pack, StringsKeepTheirDataAndAssignFromAList)
{
    TStringPack pack(true);
    pack.Add(QStringLiteral("old"), nullptr, false);
    // Replaces the old content. Strings and data are matched by their place in the list: b gets
    // tag 1, a gets tag 2, and the second b with tag 3 is refused, so tag 1 stays.
    pack.AssignStrings(
        {QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("b")}, false, {tag(1), tag(2), tag(3)});
    EXPECT_EQ(pack.Count(), 2);
    EXPECT_EQ(pack.DataOf(QStringLiteral("a")), tag(2));
    EXPECT_EQ(pack.DataOf(QStringLiteral("b")), tag(1));
    EXPECT_EQ(TCustomPack::NodeData(pack.FindString(QStringLiteral("b"))), tag(1));
    EXPECT_EQ(pack.FindString(QStringLiteral("c")), nullptr);
    pack.AssignStrings({QStringLiteral("b"), QStringLiteral("b")}, true);
    EXPECT_EQ(pack.Count(), 2);
    // The list came without data, so the items hold null.
    EXPECT_EQ(pack.GetData(0), nullptr);
    pack.AssignStrings({}, true);
    EXPECT_EQ(pack.Count(), 0);

    QString text = QStringLiteral(">");
    pack.AssignStrings({QStringLiteral("x"), QStringLiteral("y")}, false);
    // Descending, so y is appended before x, and the text already there is kept in front.
    pack.ForEachString(text, true, [](QString& out, const QString& item) { out += item; });
    EXPECT_EQ(text, QStringLiteral(">yx"));
}

struct DelimitedCase
{
    const char* name;
    QStringList items;
    QChar delimiter;
    QChar quote;
    QString expected;
};

class PackDelimitedText : public ::testing::TestWithParam<DelimitedCase>
{
};

TEST_P(PackDelimitedText, QuotesItemsThatNeedIt)
{
    const DelimitedCase& c = GetParam();
    TStringPack pack(true);
    for (const QString& item : c.items) {
        // Duplicates are allowed here, so a case with the same item twice reaches the text with
        // both.
        pack.Add(item, nullptr, true);
    }
    pack.setDelimiter(c.delimiter);
    pack.setQuoteChar(c.quote);
    EXPECT_EQ(pack.GetDelimitedText(), c.expected);
    EXPECT_EQ(pack.Delimiter(), c.delimiter);
}

// In BlankAndQuote the sorted items are a c, b and x"y. The first is quoted for its blank, and the
// last for its quote character, which is doubled inside. A lone empty string gives the same text
// as an empty pack, while next to another item it stays bare. OwnQuote shows that only the quote
// character in force counts: x"y needs no quoting there.
INSTANTIATE_TEST_SUITE_P(Cases, PackDelimitedText,
    ::testing::Values(
        DelimitedCase {"BlankAndQuote", {u"b"_qs, u"a c"_qs, u"x\"y"_qs}, u',', u'"', uR"("a c",b,"x""y")"_qs},
        DelimitedCase {"Empty", {}, u',', u'"', u"\"\""_qs},
        DelimitedCase {"OnlyEmptyString", {u""_qs}, u',', u'"', u"\"\""_qs},
        DelimitedCase {"EmptyStringAndLetter", {u""_qs, u"a"_qs}, u',', u'"', u",a"_qs},
        DelimitedCase {"Semicolon", {u"a;b"_qs, u"c,d"_qs}, u';', u'"', uR"("a;b";c,d)"_qs},
        DelimitedCase {"ControlCharacters", {u"tab\there"_qs, u"line\nbreak"_qs, u"plain"_qs}, u',', u'"',
            u"\"line\nbreak\",plain,\"tab\there\""_qs},
        DelimitedCase {"OwnQuote", {u"it's"_qs, u"x\"y"_qs}, u',', u'\'', u"'it''s',x\"y"_qs},
        DelimitedCase {"Cyrillic", {u"Подача"_qs, u"Обратка"_qs}, u',', u'"', u"Обратка,Подача"_qs},
        DelimitedCase {"Duplicates", {u"a"_qs, u"a"_qs}, u',', u'"', u"a,a"_qs}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Pack, CommaTextIgnoresAndKeepsThePacksOwnDelimiter)
{
    TStringPack pack(true);
    pack.Add(u"a;b"_qs, nullptr, false);
    pack.Add(u"c,d"_qs, nullptr, false);
    pack.setDelimiter(u';');
    pack.setQuoteChar(u'\'');
    // The comma text always uses a comma and double quotes, so "c,d" is quoted and a;b is not. The
    // settings of the pack must be as before afterwards, which the next lines check; its own
    // delimited text then quotes a;b instead.
    EXPECT_EQ(pack.GetCommaText(), uR"(a;b,"c,d")"_qs);
    EXPECT_EQ(pack.Delimiter(), QChar(u';'));
    EXPECT_EQ(pack.QuoteChar(), QChar(u'\''));
    EXPECT_EQ(pack.GetDelimitedText(), u"'a;b';c,d"_qs);
}

TEST(Pack, RecordPackRefusesNonPositiveSize)
{
    // Zero and a negative size must be refused by the constructor itself, before any record is
    // stored.
    for (int size : {0, -4}) {
        try {
            TRecordPack pack(size);
            FAIL() << size;
        } catch (const EPackError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Размер записи должен быть положительным"));
        }
    }
}

TEST(Pack, RecordPackComparesUnsignedBytesFromTheFirst)
{
    TRecordPack pack(3);
    // The first byte weighs most: 01 FF FF comes before 02 00 00 although its later bytes are
    // larger. 80 00 01 comes last only if bytes are unsigned, since as a signed byte 80 would be
    // negative and come first.
    const unsigned char records[][3] = {{0x02, 0x00, 0x00}, {0x01, 0xFF, 0xFF}, {0x80, 0x00, 0x01}, {0x01, 0xFF, 0x00}};
    for (const auto& record : records) {
        EXPECT_TRUE(pack.Add(record, false));
    }
    // The same bytes again are an equal key, so the record is refused.
    EXPECT_FALSE(pack.Add(records[0], false));
    const unsigned char expected[][3]
        = {{0x01, 0xFF, 0x00}, {0x01, 0xFF, 0xFF}, {0x02, 0x00, 0x00}, {0x80, 0x00, 0x01}};
    for (int i = 0; i < 4; ++i) {
        unsigned char record[3] = {};
        pack.GetRecord(pack.GetNode(i), record);
        EXPECT_EQ(std::memcmp(record, expected[i], 3), 0) << i;
    }
    EXPECT_TRUE(pack.Contains(records[2]));
    EXPECT_TRUE(pack.Remove(records[2], false));
    EXPECT_EQ(pack.Find(records[2]), nullptr);
}

TEST(Pack, GetKeyCopiesTheKeyOfANodeIntoALiveValue)
{
    TStringPack strings(true);
    strings.Add(QStringLiteral("beta"), nullptr, false);
    strings.Add(QStringLiteral("alpha"), nullptr, false);
    // GetKey assigns to the target, so it must be a constructed string and not raw memory. The old
    // text shows that it is replaced.
    QString key = QStringLiteral("overwritten");
    // Position 1 is beta, as alpha sorts before it although it was added later.
    strings.GetKey(strings.GetNode(1), &key);
    EXPECT_EQ(key, QStringLiteral("beta"));
    strings.Remove(QStringLiteral("beta"), false);
    EXPECT_EQ(key, QStringLiteral("beta")) << "the copy outlives the item";
    // A null node has no key, and the target keeps what it held.
    strings.GetKey(nullptr, &key);
    EXPECT_EQ(key, QStringLiteral("beta"));

    TDoublePack doubles;
    doubles.Add(2.5, nullptr, false);
    double value = 0;
    doubles.GetKey(doubles.FirstNode(), &value);
    EXPECT_EQ(value, 2.5);
}

TEST(Pack, RecordPackEqualityIsDecidedByItsComparison)
{
    struct Item
    {
        qint32 id;
        qint32 payload;
    };
    // Looks at id alone, so records with different payloads can be equal keys. It compares with <
    // and > because a difference of two 32-bit values can overflow.
    TRecordPack pack(sizeof(Item), [](const void* a, const void* b) {
        const qint32 x = static_cast<const Item*>(a)->id;
        const qint32 y = static_cast<const Item*>(b)->id;
        return x < y ? -1 : (x > y ? 1 : 0);
    });
    const Item first {-5, 1};
    const Item second {-5, 2};
    const Item third {3, 3};
    EXPECT_TRUE(pack.Add(&third, false));
    EXPECT_TRUE(pack.Add(&first, false));
    EXPECT_FALSE(pack.Add(&second, false));
    Item stored {};
    // Second was refused, but it still finds the stored record with the same id. That record is
    // first, so the payload read back is 1.
    pack.GetRecord(pack.Find(&second), &stored);
    EXPECT_EQ(stored.payload, 1);
    pack.GetRecord(pack.GetNode(1), &stored);
    // -5 stands before 3 by this comparison. Compared as unsigned bytes, the negative id would
    // have come after it.
    EXPECT_EQ(stored.id, 3);
}

TEST(Pack, PointerPackOrdersAddressesAsSignedNumbers)
{
    TPointerPack pack;
    // As unsigned addresses -1 and -100 would be the largest. Compared as signed numbers they come
    // before 0, giving -100, -1, 0, 5 in ascending order. The null pointer is an ordinary key
    // here.
    for (std::intptr_t value : {std::intptr_t(5), std::intptr_t(-1), std::intptr_t(0), std::intptr_t(-100)}) {
        pack.Add(tag(value), false);
    }
    EXPECT_FALSE(pack.Add(tag(5), false));
    std::vector<void*> seen;
    pack.ForEach(true, [&](void* pointer) { seen.push_back(pointer); });
    EXPECT_EQ(seen, (std::vector<void*> {tag(5), tag(0), tag(-1), tag(-100)}));
    EXPECT_EQ(pack.GetItem(0), tag(-100));
    EXPECT_TRUE(pack.Contains(tag(0)));
    EXPECT_TRUE(pack.Remove(tag(0), false));
    EXPECT_FALSE(pack.Remove(tag(0), false));
    // With 0 gone, the keys -100, -1 and 5 remain, so 5 moved from position 3 to 2.
    EXPECT_EQ(pack.IndexOf(tag(5)), 2);
}

TEST(Pack, DoublePackForEachPassesDataAndValue)
{
    TDoublePack pack;
    pack.Add(2.5, tag(1), false);
    pack.Add(-0.5, tag(2), false);
    pack.Add(2.5, tag(3), true);
    std::vector<std::pair<void*, double>> seen;
    // The callback gets the data first and the value second, unlike Enumerate, which passes the
    // key first.
    pack.ForEach([&](void* data, double value) { seen.emplace_back(data, value); }, false);
    EXPECT_EQ(seen, (std::vector<std::pair<void*, double>> {{tag(2), -0.5}, {tag(1), 2.5}, {tag(3), 2.5}}));
    seen.clear();
    pack.ForEach([&](void* data, double value) { seen.emplace_back(data, value); }, true);
    // A descending pass is the exact reverse, also among equal keys: of the two 2.5 the later one,
    // with tag 3, comes first.
    EXPECT_EQ(seen.front(), (std::pair<void*, double> {tag(3), 2.5}));
}

// --- Set operations --------------------------------------------------------------------------------------------

struct CombineCase
{
    const char* name;
    std::vector<qint32> pack;
    std::vector<qint32> other;
    // A sum of bits: 1 for union, 2 for difference and 4 for symmetric difference. Union is tried
    // before symmetric difference and that before difference; with none of these bits the other
    // pack is assigned.
    int mode;
    std::vector<qint32> expected;
};

class PackCombine : public ::testing::TestWithParam<CombineCase>
{
};

TEST_P(PackCombine, IntegerPacks)
{
    const CombineCase& c = GetParam();
    TIntegerPack pack;
    TIntegerPack other;
    for (qint32 value : c.pack) {
        pack.Add(value, true);
    }
    for (qint32 value : c.other) {
        other.Add(value, true);
    }
    CombineIntegerPacks(pack, other, c.mode);
    EXPECT_EQ(valuesOf(pack), c.expected);
    // Only the first pack is changed; the second is a source and must keep its items.
    EXPECT_EQ(other.Count(), int(c.other.size()));
}

TEST_P(PackCombine, ObjectPacks)
{
    const CombineCase& c = GetParam();
    // Turns the numbers of the case table into addresses whose order is that of the numbers. They
    // must stay below 16; the largest in the table is 8.
    static char objects[16];
    TObjectPack pack;
    TObjectPack other;
    for (qint32 value : c.pack) {
        pack.Add(&objects[value], false);
    }
    for (qint32 value : c.other) {
        other.Add(&objects[value], false);
    }
    CombineObjectPacks(pack, other, c.mode);
    // The object packs are filled without duplicates, so the expectation is brought to ascending
    // unique values as well.
    std::set<qint32> expected(c.expected.begin(), c.expected.end());
    std::vector<void*> expectedObjects;
    for (qint32 value : expected) {
        expectedObjects.push_back(&objects[value]);
    }
    EXPECT_EQ(objectsOf(pack), expectedObjects);
}

// Mode 5 is 4 + 1 and gives the union, mode 6 is 4 + 2 and gives the symmetric difference, here 1,
// 2, 4, 5 because 3 is in both. Mode 8 has none of the known bits and assigns.
INSTANTIATE_TEST_SUITE_P(Cases, PackCombine,
    ::testing::Values(CombineCase {"Union", {1, 3, 5}, {2, 3, 4}, 1, {1, 2, 3, 4, 5}},
        CombineCase {"UnionWinsOverSymmetricDifference", {1, 3, 5}, {2, 3, 4}, 5, {1, 2, 3, 4, 5}},
        CombineCase {"UnionWinsOverAll", {1, 3, 5}, {2, 3, 4}, 7, {1, 2, 3, 4, 5}},
        CombineCase {"SymmetricDifference", {1, 3, 5}, {2, 3, 4}, 4, {1, 2, 4, 5}},
        CombineCase {"SymmetricDifferenceWinsOverDifference", {1, 3, 5}, {2, 3, 4}, 6, {1, 2, 4, 5}},
        CombineCase {"Difference", {1, 3, 5}, {2, 3, 4}, 2, {1, 5}},
        CombineCase {"DifferenceWithEmpty", {1, 3, 5}, {}, 2, {1, 3, 5}},
        CombineCase {"Assignment", {1, 3, 5}, {2, 4}, 0, {2, 4}},
        CombineCase {"AssignmentFromEmpty", {1, 3, 5}, {}, 0, {}},
        CombineCase {"UnionIntoEmpty", {}, {7, 8}, 1, {7, 8}}, CombineCase {"UnknownBitsAssign", {1}, {2}, 8, {2}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Pack, CombiningAPackWithItself)
{
    auto filled = [] {
        auto pack = std::make_unique<TIntegerPack>();
        for (qint32 value : {4, 1, 9}) {
            pack->Add(value, false);
        }
        return pack;
    };
    const std::vector<qint32> all {1, 4, 9};
    // With the same pack on both sides, every change to the target also changes the source being
    // read. An assignment that cleared the target first would lose all items; union and assignment
    // must leave 1, 4, 9, and both differences nothing.
    for (auto [mode, expected] : std::vector<std::pair<int, std::vector<qint32>>> {
             {pcUnion, all}, {pcSymmetricDifference, {}}, {pcDifference, {}}, {0, all}}) {
        auto pack = filled();
        CombineIntegerPacks(*pack, *pack, mode);
        EXPECT_EQ(valuesOf(*pack), expected) << "mode " << mode;
    }

    int objects[3] = {};
    TObjectPack pack;
    for (int& object : objects) {
        pack.Add(&object, false);
    }
    CombineObjectPacks(pack, pack, pcSymmetricDifference);
    EXPECT_EQ(pack.Count(), 0);
}

TEST(Pack, IntegerSetOperationsKeepDuplicatesOfAnAssignment)
{
    TIntegerPack pack;
    TIntegerPack other;
    other.Add(2, true);
    other.Add(2, true);
    CombineIntegerPacks(pack, other, 0);
    // An assignment copies both equal keys into the integer pack, so duplicates are not lost on
    // the way.
    EXPECT_EQ(valuesOf(pack), (std::vector<qint32> {2, 2}));
    // Both packs hold 2 twice, and nothing of it may remain: taking only one of the equal keys
    // would leave a 2.
    CombineIntegerPacks(pack, other, pcSymmetricDifference);
    EXPECT_EQ(valuesOf(pack), (std::vector<qint32> {}));
}

// --- Against std::multimap -------------------------------------------------------------------------------------

qint32 keyOf(const TCustomPack& pack, const TPackNode* node)
{
    // Reads the key as 32 bits, which holds for the packs used here. The node must not be null.
    return *static_cast<const qint32*>(pack.NodeKey(node));
}

// Drives a pack of 32-bit keys through its generic operations, so that packs comparing in line and packs comparing
// through CompareKeys go through the same steps.
void matchAMultimap(TCustomPack& pack, bool measuresDistance)
{
    // A fixed seed repeats the same steps in each run, so the step number in a failure message
    // leads back to the same state.
    std::mt19937 random(20240613);
    // Like the pack, a multimap keeps equal keys in the order of insertion, so keys and data can
    // be compared position by position.
    std::multimap<qint32, std::intptr_t> oracle;
    std::intptr_t nextId = 1;
    // Keys run from -200 to 199, few enough for duplicates and hits to be frequent. The cast comes
    // before the subtraction, because the random number is unsigned and would wrap around below
    // zero.
    auto randomKey = [&] { return qint32(random() % 400) - 200; };

    for (int step = 0; step < 60000; ++step) {
        // Of 100 values, 45 insert, 25 delete a found node, 5 remove all equal keys, 10 go by
        // position and 10 search. Of the last five, 99 may clear the pack and the others only
        // check the count.
        const unsigned operation = random() % 100;
        const qint32 key = randomKey();
        if (operation < 45) {
            const bool allowDuplicates = random() % 2;
            const std::intptr_t id = nextId++;
            const bool stored = pack.Insert(&key, tag(id), allowDuplicates) != nullptr;
            const bool expected = allowDuplicates || oracle.count(key) == 0;
            ASSERT_EQ(stored, expected) << "step " << step;
            if (expected) {
                oracle.emplace(key, id);
            }
        } else if (operation < 70) {
            TPackNode* node = pack.FindNode(&key);
            ASSERT_EQ(node != nullptr, oracle.count(key) > 0) << "step " << step;
            if (node) {
                // Read before the node is deleted. FindNode may return any of several equal keys,
                // and the id tells which entry the multimap has to lose.
                const auto id = reinterpret_cast<std::intptr_t>(TCustomPack::NodeData(node));
                pack.DeleteNode(node);
                auto range = oracle.equal_range(key);
                auto it = std::find_if(range.first, range.second, [id](const auto& item) { return item.second == id; });
                ASSERT_NE(it, range.second) << "step " << step;
                oracle.erase(it);
            }
        } else if (operation < 75) {
            // Both sides remove all entries of the key, and each is evaluated once. The multimap
            // returns their number, the pack only whether there were any.
            ASSERT_EQ(pack.Remove(&key, true), oracle.erase(key) > 0) << "step " << step;
        } else if (operation < 85 && !oracle.empty()) {
            // Reached only when there are items, as the remainder by zero would be undefined. With
            // an empty multimap these operations fall through to the searches below, which
            // therefore also meet an empty pack.
            const int index = int(random() % oracle.size());
            auto it = std::next(oracle.begin(), index);
            ASSERT_EQ(keyOf(pack, pack.GetNode(index)), it->first) << "step " << step;
            ASSERT_EQ(pack.GetData(index), tag(it->second)) << "step " << step;
            if (random() % 2) {
                pack.Delete(index);
                oracle.erase(it);
            }
        } else if (operation < 95) {
            const int index = pack.IndexOfKey(&key);
            if (oracle.count(key) == 0) {
                ASSERT_EQ(index, -1) << "step " << step;
            } else {
                const int first = int(std::distance(oracle.begin(), oracle.lower_bound(key)));
                // Any position within the run of equal keys is right. With the keys -3, 7, 7, 9 a
                // search for 7 may answer 1 or 2.
                ASSERT_GE(index, first) << "step " << step;
                ASSERT_LT(index, first + int(oracle.count(key))) << "step " << step;
                ASSERT_EQ(keyOf(pack, pack.GetNode(index)), key);
            }
            const TPackNode* nearest = pack.FindNode(&key, true);
            ASSERT_EQ(nearest == nullptr, oracle.empty());
            if (nearest) {
                // Without a measure of distance the nearest key is still one of the two around the searched one.
                auto above = oracle.lower_bound(key);
                // The first key not below the searched one and the key before it are the only
                // candidates for the nearest. An exact hit gives a distance of 0, and at either
                // end of the keys one candidate is missing.
                qint64 best = std::numeric_limits<qint64>::max();
                std::set<qint32> around;
                if (above != oracle.end()) {
                    best = qint64(above->first) - key;
                    around.insert(above->first);
                }
                if (above != oracle.begin()) {
                    best = std::min(best, qint64(key) - std::prev(above)->first);
                    around.insert(std::prev(above)->first);
                }
                const qint32 found = keyOf(pack, nearest);
                if (measuresDistance) {
                    // Compares distances and not keys, since with two candidates equally far away
                    // either would be right.
                    ASSERT_EQ(std::abs(qint64(found) - key), best) << "step " << step;
                } else {
                    ASSERT_TRUE(around.count(found)) << "step " << step;
                }
            }
        } else if (operation == 99 && random() % 50 == 0) {
            // Comes up about once in 5000 steps, some 12 times in the whole run, so the pack has
            // time to grow in between.
            pack.Clear();
            oracle.clear();
        }
        ASSERT_EQ(pack.Count(), int(oracle.size()));
        if (step % 5000 == 0) {
            ASSERT_TRUE(pack.IsConsistent()) << "step " << step;
        }
    }
    ASSERT_TRUE(pack.IsConsistent());
    // Ends with a full comparison of keys and data by position, which also covers the order of
    // equal keys.
    int index = 0;
    for (const auto& [key, id] : oracle) {
        ASSERT_EQ(keyOf(pack, pack.GetNode(index)), key);
        ASSERT_EQ(pack.GetData(index), tag(id));
        ++index;
    }
}

TEST(Pack, RandomOperationsMatchAMultimap)
{
    TIntegerPack pack;
    // An integer pack measures distances, so its nearest key must be the nearest in fact.
    matchAMultimap(pack, true);
}

TEST(Pack, RandomOperationsThroughACompareMethodMatchAMultimap)
{
    // The records are as large as the key and compared through a function that tells the order but
    // not how far apart two keys are. Hence the false below: either neighbour is accepted as
    // nearest.
    TRecordPack pack(sizeof(qint32), [](const void* a, const void* b) {
        const qint32 x = *static_cast<const qint32*>(a);
        const qint32 y = *static_cast<const qint32*>(b);
        return x < y ? -1 : (x > y ? 1 : 0);
    });
    matchAMultimap(pack, false);
}
