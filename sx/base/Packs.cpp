/*
 * Keeps items sorted in a red-black tree whose nodes also count their subtree, so that items can
 * be reached by key, by neighbour and by index. TCustomPack owns the tree and the arena its nodes
 * live in; the derived packs say how a key is compared, copied, measured and released. An
 * insertion descends, links a node, repairs the colours and then reports the change, and a
 * deletion follows the same pattern. A sentinel node stands for every absent child and for the
 * parent of the root. A counter of running enumerations blocks deletions, and a second counter
 * gathers change reports.
 */
#include "sx/base/Packs.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace {

// One word holds the colour in its top bit and the subtree size in the other 31: 0x80000003 is a
// red node heading three nodes. Adding or subtracting 1 on the whole word therefore changes just
// the size, as long as the size stays within its 31 bits.
constexpr quint32 RedBit = 0x80000000u;
constexpr quint32 SizeMask = 0x7FFFFFFFu;

inline int sizeOf(const TPackNode* node)
{
    return int(node->SizeColour & SizeMask);
}

inline void setSize(TPackNode* node, int size)
{
    node->SizeColour = (node->SizeColour & RedBit) | quint32(size);
}

// A node's child on one side (true: right), so that mirrored cases share one code.
inline TPackNode*& child(TPackNode* node, bool right)
{
    // Returned by reference, so that the repairs can assign a new child through it.
    return right ? node->Right : node->Left;
}

inline bool isRed(const TPackNode* node)
{
    return node->SizeColour & RedBit;
}

inline void setRed(TPackNode* node)
{
    node->SizeColour |= RedBit;
}

inline void setBlack(TPackNode* node)
{
    node->SizeColour &= SizeMask;
}

inline void copyColour(TPackNode* dest, const TPackNode* source)
{
    dest->SizeColour = (dest->SizeColour & SizeMask) | (source->SizeColour & RedBit);
}

// Compares instead of subtracting, because a difference such as -2147483648 - 1 does not fit an
// int.
int compareIntegers(const void* a, const void* b)
{
    const qint32 x = *static_cast<const qint32*>(a);
    const qint32 y = *static_cast<const qint32*>(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

// The tree needs an order for every pair, and a NaN fails all three tests below. For x = NaN and y
// = 1 the last line yields 0 - 1 = -1, so the NaN sorts first.
int compareDoubles(const void* a, const void* b)
{
    const double x = *static_cast<const double*>(a);
    const double y = *static_cast<const double*>(b);
    if (x > y) {
        return 1;
    }
    if (x < y) {
        return -1;
    }
    if (x == y) {
        return 0;
    }
    // A NaN orders before every number and equals another NaN.
    return int(std::isnan(y)) - int(std::isnan(x));
}

QString enumerateDeleteMessage()
{
    return QStringLiteral("Удаление элементов из дерева невозможно,\nпока выполняется метод Enumerate");
}

// Holds the enumeration guard of a pack for a scope, also when the scope is left by an exception.
class EnumerationScope
{
public:
    explicit EnumerationScope(int& depth)
        : m_depth(depth)
    {
        // A count rather than a flag lets enumerations nest: the inner one ending does not lift
        // the guard of the outer one.
        ++m_depth;
    }
    ~EnumerationScope() { --m_depth; }

private:
    int& m_depth;
};

// Gathers the changes of a scope into one report, made when the scope ends.
class UpdateScope
{
public:
    explicit UpdateScope(TCustomPack& pack)
        : m_pack(pack)
    {
        m_pack.BeginUpdate();
    }
    // EndUpdate may run the change callback; noexcept(false) lets an exception from it travel on
    // instead of ending the program.
    ~UpdateScope() noexcept(false) { m_pack.EndUpdate(); }

private:
    TCustomPack& m_pack;
};

} // namespace

// --- TCustomPack ---------------------------------------------------------------------------------------------

TCustomPack::TCustomPack(TPackDataDeleter dataDeleter)
    : m_sentinel {&m_sentinel, &m_sentinel, &m_sentinel, nullptr, 0}
    , m_root(&m_sentinel)
    , m_dataDeleter(dataDeleter)
{
}

// Key hooks of a derived class can no longer be reached from here. Packs with their own
// FinalizeKey therefore call releaseItems in their own destructors, after which this call finds no
// items and returns at once.
TCustomPack::~TCustomPack()
{
    releaseItems();
}

// Runs at the first insertion, not in the constructor, where KeySize of the derived class could
// not be reached yet. The layout must not change afterwards, since freed nodes are reused at the
// same size.
void TCustomPack::prepareLayout()
{
    m_keySize = KeySize();
    Q_ASSERT(m_keySize > 0);
    // Small keys fill the tail padding of the node fields.
    m_keyOffset = m_keySize <= 4 ? int(offsetof(TPackNode, SizeColour) + sizeof(quint32)) : int(sizeof(TPackNode));
    // With 8-byte pointers a 4-byte key sits at offset 36 and the node takes 40 bytes; an 8-byte
    // key starts at 40 and makes it 48.
    m_nodeSize = m_keyOffset + m_keySize;
}

// Takes a node from the free list, which is chained through Left, before asking the arena for
// more.
TPackNode* TCustomPack::newNode()
{
    TPackNode* node = m_freeNodes;
    if (node) {
        m_freeNodes = node->Left;
        // A reused node still holds its old links and key bytes; zeroing makes it equal to a fresh
        // piece of the arena.
        std::memset(static_cast<void*>(node), 0, size_t(m_nodeSize));
    } else {
        node = static_cast<TPackNode*>(m_heap.Alloc(m_nodeSize));
    }
    return node;
}

void TCustomPack::freeData(void* data) const
{
    if (m_dataDeleter && data) {
        m_dataDeleter(data);
    }
}

// Inside an update a change is only remembered, so any number of them leads to one call of Changed
// from the outermost EndUpdate.
void TCustomPack::noteChange()
{
    if (m_updateCount > 0) {
        m_changePending = true;
    } else {
        Changed();
    }
}

void TCustomPack::Changed()
{
    if (m_onChange) {
        m_onChange(*this);
    }
}

// The measure for a nearest search when a pack has none of its own. Where the comparison yields
// only -1, 0 or 1, both neighbours of a missing key count as equally far.
double TCustomPack::KeyDistance(const void* a, const void* b) const
{
    return std::abs(double(CompareKeys(a, b)));
}

// A plain byte copy, fit only for keys that own nothing; a pack with richer keys must replace it,
// as TStringPack does.
void TCustomPack::AssignKey(void* dest, const void* source) const
{
    std::memcpy(dest, source, size_t(KeySize()));
}

// Leaves the caller's key untouched when there is no node.
void TCustomPack::GetKey(const TPackNode* node, void* key) const
{
    if (node) {
        AssignKey(key, NodeKey(node));
    }
}

void TCustomPack::FinalizeKey(void*)
{
}

// Called when an insertion is turned down as a duplicate, for packs that must dispose of the key
// they were handed.
void TCustomPack::RefuseKey(const void*, const void*)
{
}

void TCustomPack::BeginUpdate()
{
    // Only the outermost call resets the flag; a nested one must keep the changes noted so far.
    if (m_updateCount++ == 0) {
        m_changePending = false;
    }
}

void TCustomPack::EndUpdate()
{
    if (m_updateCount == 0) {
        throw EPackError(
            QStringLiteral("Метод EndUpdate нельзя вызывать без\nпредшествующего парного вызова BeginUpdate"));
    }
    // The count and the flag are settled before the callback runs, so it may open an update of its
    // own without causing a second report.
    if (--m_updateCount == 0 && m_changePending) {
        m_changePending = false;
        Changed();
    }
}

// Releases data and keys in order while the links stay intact for NextNode, then drops the nodes
// all at once. The raised guard makes a deleter that tries to delete from this pack fail instead
// of breaking the walk. No change is reported here, because destructors come this way too.
void TCustomPack::releaseItems()
{
    if (m_count == 0) {
        return;
    }
    {
        EnumerationScope guard(m_enumerateCount);
        for (TPackNode* node = FirstNode(); node; node = NextNode(node)) {
            freeData(node->Data);
            FinalizeKey(mutableNodeKey(node));
        }
    }
    m_root = nil();
    m_count = 0;
    // The free list points into the arena and has to go with it.
    m_freeNodes = nullptr;
    m_heap.Clear();
}

void TCustomPack::Clear()
{
    if (m_count == 0) {
        return;
    }
    // Clearing drops the arena, which an enumeration in progress is still walking.
    if (m_enumerateCount > 0) {
        throw EPackError(enumerateDeleteMessage());
    }
    releaseItems();
    noteChange();
}

// Tells whether an item with an equal key already holds this data. Equal keys stand next to each
// other in order, so walking back and then forward from one of them covers the whole run. Without
// this test a refused insertion could release data that a stored item still uses.
bool TCustomPack::dataHeldByEqualKey(const TPackNode* equal, const void* data) const
{
    const void* key = NodeKey(equal);
    for (const TPackNode* node = equal; node && CompareKeys(NodeKey(node), key) == 0; node = PrevNode(node)) {
        if (node->Data == data) {
            return true;
        }
    }
    for (const TPackNode* node = NextNode(equal); node && CompareKeys(NodeKey(node), key) == 0; node = NextNode(node)) {
        if (node->Data == data) {
            return true;
        }
    }
    return false;
}

// Takes one off every subtree size from the node up to the root, either to undo the growth of an
// insertion or to account for a removed node.
void TCustomPack::shrinkPath(TPackNode* node)
{
    for (; node != nil(); node = node->Parent) {
        --node->SizeColour;
    }
}

// Picks the comparison once per call, so that integer and double keys are compared by a plain
// function at each level instead of through CompareKeys. FindNode must choose in the same way, or
// it would search by another order than the one the tree was built in.
TPackNode* TCustomPack::Insert(const void* key, void* data, bool allowDuplicates)
{
    if (m_nodeSize == 0) {
        prepareLayout();
    }
    switch (m_keyOrder) {
    case TKeyOrder::Integer:
        return insertAs(key, data, allowDuplicates, compareIntegers);
    case TKeyOrder::Double:
        return insertAs(key, data, allowDuplicates, compareDoubles);
    case TKeyOrder::Virtual:
        break;
    }
    return insertAs(key, data, allowDuplicates, [this](const void* a, const void* b) { return CompareKeys(a, b); });
}

template<class Compare>
TPackNode* TCustomPack::insertAs(const void* key, void* data, bool allowDuplicates, Compare compare)
{
    TPackNode* parent = nil();
    TPackNode* x = m_root;
    int order = 0;
    // The subtree sizes grow on the way down, while the nodes are at hand; a refusal takes the growth back.
    while (x != nil()) {
        parent = x;
        ++x->SizeColour;
        order = compare(key, NodeKey(x));
        if (order == 0 && !allowDuplicates) {
            // Starts at x itself, whose size has already grown.
            shrinkPath(x);
            RefuseKey(key, NodeKey(x));
            // The pack takes over the data even when it refuses the item, so the data is released
            // here unless a stored item holds the same pointer.
            if (data && !dataHeldByEqualKey(x, data)) {
                freeData(data);
            }
            return nullptr;
        }
        // Equal keys go right, so duplicates stand in the order of their insertion.
        x = order < 0 ? x->Left : x->Right;
    }

    TPackNode* z = newNode();
    try {
        CopyKey(mutableNodeKey(z), key);
    } catch (...) {
        // When copying the key throws, the node is not linked yet: the sizes on the path are taken
        // back and the node goes to the free list.
        shrinkPath(parent);
        z->Left = m_freeNodes;
        m_freeNodes = z;
        throw;
    }
    z->Data = data;
    z->Parent = parent;
    z->Left = nil();
    z->Right = nil();
    // A red leaf leaves the number of black nodes on each path as it was; the only rule it can
    // break is that a red node has no red child, which insertFixup restores.
    z->SizeColour = RedBit | 1u;
    // Here order still holds the result of the last comparison, which tells the side of the
    // parent.
    if (parent == nil()) {
        m_root = z;
    } else if (order < 0) {
        parent->Left = z;
    } else {
        parent->Right = z;
    }
    insertFixup(z);
    ++m_count;
    noteChange();
    return z;
}

// Turns x down to the given side and lifts its child from the opposite side, which must be a real
// node, into its place. The subtree between the two changes parents, and the sorted order stays
// the same.
void TCustomPack::rotate(TPackNode* x, bool right)
{
    const bool other = !right;
    TPackNode* y = child(x, other);
    child(x, other) = child(y, right);
    if (child(y, right) != nil()) {
        child(y, right)->Parent = x;
    }
    y->Parent = x->Parent;
    if (x->Parent == nil()) {
        m_root = y;
    } else if (x == child(x->Parent, right)) {
        child(x->Parent, right) = y;
    } else {
        child(x->Parent, other) = y;
    }
    child(y, right) = x;
    x->Parent = y;
    // The lifted node now heads exactly the nodes x headed, so it takes that size before x is
    // counted anew. If x headed 5 nodes, with 1 on its own side and 1 in the subtree that moved, y
    // gets 5 and x gets 1 + 1 + 1 = 3.
    setSize(y, sizeOf(x));
    setSize(x, sizeOf(x->Left) + sizeOf(x->Right) + 1);
}

// Removes a red node under a red parent, working upwards. The loop stops at the root because the
// sentinel above it is black, and a red parent is never the root, so the grandparent is a real
// node.
void TCustomPack::insertFixup(TPackNode* z)
{
    while (isRed(z->Parent)) {
        TPackNode* parent = z->Parent;
        TPackNode* grand = parent->Parent;
        // The cases under a right parent mirror those under a left one.
        const bool side = parent != grand->Left;
        TPackNode* uncle = child(grand, !side);
        // With a red uncle recolouring is enough, but the grandparent turns red and may now clash
        // with its own parent, two levels further up.
        if (isRed(uncle)) {
            setBlack(parent);
            setBlack(uncle);
            setRed(grand);
            z = grand;
        } else {
            // An inner grandchild is first turned outwards; the rotation of the grandparent would
            // otherwise leave the two red nodes together.
            if (z == child(parent, !side)) {
                z = parent;
                rotate(z, side);
                parent = z->Parent;
            }
            setBlack(parent);
            setRed(grand);
            rotate(grand, !side);
        }
    }
    // The recolouring may have reached the root and left it red.
    setBlack(m_root);
}

// Hooks v into the place of u under the parent of u. The children of u and the sizes are left to
// the caller.
void TCustomPack::transplant(TPackNode* u, TPackNode* v)
{
    if (u->Parent == nil()) {
        m_root = v;
    } else if (u == u->Parent->Left) {
        u->Parent->Left = v;
    } else {
        u->Parent->Right = v;
    }
    // Also for the sentinel: the repair below climbs from it.
    v->Parent = u->Parent;
}

void TCustomPack::DeleteNode(TPackNode* z)
{
    if (!z) {
        return;
    }
    // Checked before anything is touched, so a refused deletion leaves the tree as it was.
    if (m_enumerateCount > 0) {
        throw EPackError(enumerateDeleteMessage());
    }
    // The successor of a node with two children takes its place as a node, so that the nodes of other items
    // keep their items.
    TPackNode* x;
    bool removedBlack;
    if (z->Left == nil() || z->Right == nil()) {
        removedBlack = !isRed(z);
        x = z->Left == nil() ? z->Right : z->Left;
        shrinkPath(z->Parent);
        transplant(z, x);
    } else {
        TPackNode* y = minimum(z->Right);
        removedBlack = !isRed(y);
        x = y->Right;
        // The path from the parent of the successor runs through z up to the root. So z is already
        // one smaller when the successor takes over its size and colour below: in a tree of three
        // nodes, deleting the root brings its size to 2, and the successor inherits 2.
        shrinkPath(y->Parent);
        if (y->Parent == z) {
            // Needed even when x is the sentinel, because deleteFixup finds its way up through
            // this link; in the other branch transplant sets it.
            x->Parent = y;
        } else {
            transplant(y, y->Right);
            y->Right = z->Right;
            y->Right->Parent = y;
        }
        transplant(z, y);
        y->Left = z->Left;
        y->Left->Parent = y;
        y->SizeColour = z->SizeColour;
    }
    // Taking out a red node changes no count of black nodes, so nothing needs repair.
    if (removedBlack) {
        deleteFixup(x);
    }
    // The sentinel lent its Parent to the repair; outside a deletion it points to itself.
    m_sentinel.Parent = nil();
    --m_count;

    // From here on the tree is whole again and no longer contains z, so a deleter that looks into
    // the pack finds it in order.
    void* data = z->Data;
    {
        // Whatever the data and the key release reach must not delete from the pack meanwhile.
        EnumerationScope guard(m_enumerateCount);
        freeData(data);
        FinalizeKey(mutableNodeKey(z));
    }
    // With the last item gone the arena can be emptied; until then a node is kept for reuse, as
    // the arena frees no single piece.
    if (m_count == 0) {
        m_root = nil();
        m_freeNodes = nullptr;
        m_heap.Clear();
    } else {
        z->Left = m_freeNodes;
        m_freeNodes = z;
    }
    noteChange();
}

// Paths through x are one black node short. Each round either mends this near x or passes the
// shortage to the parent. The sibling w is a real node throughout, since its side has more black
// nodes than that of x.
void TCustomPack::deleteFixup(TPackNode* x)
{
    while (x != m_root && !isRed(x)) {
        TPackNode* parent = x->Parent;
        // The cases of a right child mirror those of a left one.
        const bool side = x != parent->Left;
        TPackNode* w = child(parent, !side);
        // A red sibling is turned above the parent, which gives x a black sibling for the cases
        // below.
        if (isRed(w)) {
            setBlack(w);
            setRed(parent);
            rotate(parent, side);
            w = child(parent, !side);
        }
        // Without a red child the sibling can turn red, which makes its side equally short and
        // moves the shortage up to the parent.
        if (!isRed(child(w, side)) && !isRed(child(w, !side))) {
            setRed(w);
            x = parent;
        } else {
            // When only the near child of the sibling is red, a rotation brings a red node to the
            // far side, where the last step needs it.
            if (!isRed(child(w, !side))) {
                setBlack(child(w, side));
                setRed(w);
                rotate(w, !side);
                w = child(parent, !side);
            }
            copyColour(w, parent);
            setBlack(parent);
            setBlack(child(w, !side));
            rotate(parent, side);
            // The shortage is made good, and going to the root ends the loop.
            x = m_root;
        }
    }
    // A red node reached on the way makes up for the missing black one by turning black.
    setBlack(x);
}

// Without all, the equal item that goes is the one met first from the root, not necessarily the
// first in order. With all, the key is searched again after each deletion, so it must not point
// into a node of this pack.
bool TCustomPack::Remove(const void* key, bool all)
{
    TPackNode* node = FindNode(key);
    if (!node) {
        return false;
    }
    if (!all) {
        DeleteNode(node);
        return true;
    }
    UpdateScope update(*this);
    do {
        DeleteNode(node);
        node = FindNode(key);
    } while (node);
    return true;
}

void TCustomPack::Delete(int index)
{
    DeleteNode(GetNode(index));
}

TPackNode* TCustomPack::FindNode(const void* key, bool nearest) const
{
    switch (m_keyOrder) {
    case TKeyOrder::Integer:
        return findAs(key, nearest, compareIntegers);
    case TKeyOrder::Double:
        return findAs(key, nearest, compareDoubles);
    case TKeyOrder::Virtual:
        break;
    }
    return findAs(key, nearest, [this](const void* a, const void* b) { return CompareKeys(a, b); });
}

// Without nearest, a missing key gives nullptr; with it, only an empty pack does. The last node on
// the path and its neighbour on the other side of the key enclose the key, so one of these two is
// the closest.
template<class Compare> TPackNode* TCustomPack::findAs(const void* key, bool nearest, Compare compare) const
{
    TPackNode* x = m_root;
    TPackNode* last = nullptr;
    int order = 0;
    while (x != nil()) {
        order = compare(key, NodeKey(x));
        if (order == 0) {
            return x;
        }
        last = x;
        x = order < 0 ? x->Left : x->Right;
    }
    if (!nearest || !last) {
        return nullptr;
    }
    TPackNode* candidate = order < 0 ? PrevNode(last) : NextNode(last);
    if (!candidate) {
        return last;
    }
    // A tie goes to the neighbour: with root 10 and right child 20, the search for 15 ends at 20
    // and returns 10.
    return KeyDistance(NodeKey(last), key) >= KeyDistance(key, NodeKey(candidate)) ? candidate : last;
}

// Carries the index of the current node along the descent. If the left subtree of the root has 3
// nodes, the root is at 3; stepping left to a node with 1 node on its right gives 3 - (1 + 1) = 1.
// Among duplicates the one nearest the root answers.
int TCustomPack::IndexOfKey(const void* key) const
{
    TPackNode* x = m_root;
    if (x == nil()) {
        return -1;
    }
    int position = sizeOf(x->Left);
    for (;;) {
        const int order = CompareKeys(key, NodeKey(x));
        if (order == 0) {
            return position;
        }
        if (order < 0) {
            x = x->Left;
            if (x == nil()) {
                return -1;
            }
            position -= 1 + sizeOf(x->Right);
        } else {
            x = x->Right;
            if (x == nil()) {
                return -1;
            }
            position += 1 + sizeOf(x->Left);
        }
    }
}

// Counts what lies before the node: its left subtree, and at each climb from a right child the
// parent with its left subtree. The node must belong to this pack, for the climb ends only at its
// root.
int TCustomPack::IndexOfNode(const TPackNode* node) const
{
    if (!node) {
        return -1;
    }
    int position = sizeOf(node->Left);
    for (const TPackNode* y = node; y != m_root; y = y->Parent) {
        if (y == y->Parent->Right) {
            position += sizeOf(y->Parent->Left) + 1;
        }
    }
    return position;
}

TPackNode* TCustomPack::GetNode(int index) const
{
    if (index < 0 || index >= m_count) {
        throw EPackError(QStringLiteral("Недопустимый номер элемента в дереве"));
    }
    TPackNode* x = m_root;
    for (;;) {
        const int left = sizeOf(x->Left);
        if (index == left) {
            return x;
        }
        if (index < left) {
            x = x->Left;
        } else {
            // Skips the left subtree and the node itself: index 5 with 3 nodes on the left becomes
            // index 1 in the right subtree.
            index -= left + 1;
            x = x->Right;
        }
    }
}

TPackNode* TCustomPack::minimum(TPackNode* node) const
{
    while (node->Left != nil()) {
        node = node->Left;
    }
    return node;
}

TPackNode* TCustomPack::maximum(TPackNode* node) const
{
    while (node->Right != nil()) {
        node = node->Right;
    }
    return node;
}

TPackNode* TCustomPack::FirstNode() const
{
    return m_root == nil() ? nullptr : minimum(m_root);
}

TPackNode* TCustomPack::LastNode() const
{
    return m_root == nil() ? nullptr : maximum(m_root);
}

TPackNode* TCustomPack::NextNode(const TPackNode* node) const
{
    if (!node || node == nil()) {
        return nullptr;
    }
    if (node->Right != nil()) {
        return minimum(node->Right);
    }
    // With no right subtree, the next node is the first ancestor that is reached from its left
    // side; climbing past the root means this was the last one. PrevNode mirrors this.
    TPackNode* parent = node->Parent;
    while (parent != nil() && node == parent->Right) {
        node = parent;
        parent = parent->Parent;
    }
    return parent == nil() ? nullptr : parent;
}

TPackNode* TCustomPack::PrevNode(const TPackNode* node) const
{
    if (!node || node == nil()) {
        return nullptr;
    }
    if (node->Left != nil()) {
        return maximum(node->Left);
    }
    TPackNode* parent = node->Parent;
    while (parent != nil() && node == parent->Left) {
        node = parent;
        parent = parent->Parent;
    }
    return parent == nil() ? nullptr : parent;
}

// The guard stops deletions from the callback, not insertions. The next node is looked up after
// the callback returns, so an item added further along is visited too.
void TCustomPack::Enumerate(bool descending, const TEnumerateCallback& callback)
{
    if (!callback) {
        return;
    }
    EnumerationScope guard(m_enumerateCount);
    for (TPackNode* node = descending ? LastNode() : FirstNode(); node;
         node = descending ? PrevNode(node) : NextNode(node)) {
        callback(NodeKey(node), node->Data);
    }
}

// Checks links, sizes, colours and order over the whole tree, so its cost grows with the number of
// items.
bool TCustomPack::IsConsistent() const
{
    if (isRed(&m_sentinel) || sizeOf(&m_sentinel) != 0 || m_sentinel.Left != nil() || m_sentinel.Right != nil()) {
        return false;
    }
    if (m_root == nil()) {
        return m_count == 0;
    }
    if (m_root->Parent != nil() || isRed(m_root) || sizeOf(m_root) != m_count) {
        return false;
    }
    // Black height of a subtree, or -1 when a property fails.
    std::function<int(const TPackNode*)> check = [&](const TPackNode* node) -> int {
        if (node == nil()) {
            return 0;
        }
        if (sizeOf(node) != sizeOf(node->Left) + sizeOf(node->Right) + 1) {
            return -1;
        }
        if (node->Left != nil() && node->Left->Parent != node) {
            return -1;
        }
        if (node->Right != nil() && node->Right->Parent != node) {
            return -1;
        }
        if (isRed(node) && (isRed(node->Left) || isRed(node->Right))) {
            return -1;
        }
        const int left = check(node->Left);
        const int right = check(node->Right);
        // A failure on the right is caught as well, since -1 differs from any valid height on the
        // left.
        if (left < 0 || left != right) {
            return -1;
        }
        return left + (isRed(node) ? 0 : 1);
    };
    if (check(m_root) < 0) {
        return false;
    }
    int seen = 0;
    const TPackNode* previous = nullptr;
    for (const TPackNode* node = FirstNode(); node; node = NextNode(node)) {
        // Equal neighbours pass, as duplicates are allowed.
        if (previous && CompareKeys(NodeKey(previous), NodeKey(node)) > 0) {
            return false;
        }
        previous = node;
        ++seen;
    }
    return seen == m_count;
}

// --- TIntegerPack ----------------------------------------------------------------------------------------------

TIntegerPack::TIntegerPack(TPackDataDeleter dataDeleter)
    : TValuePack(dataDeleter)
{
    // Has to name the same order as CompareKeys, which IndexOfKey uses; both end in
    // compareIntegers.
    setKeyOrder(TKeyOrder::Integer);
}

bool TIntegerPack::AddWithData(qint32 value, void* data, bool allowDuplicates)
{
    return Insert(&value, data, allowDuplicates) != nullptr;
}

qint32 TIntegerPack::NodeValue(const TPackNode* node) const
{
    return node ? *static_cast<const qint32*>(NodeKey(node)) : 0;
}

int TIntegerPack::CompareKeys(const void* a, const void* b) const
{
    return compareIntegers(a, b);
}

double TIntegerPack::KeyDistance(const void* a, const void* b) const
{
    // Subtracted as doubles, because the distance between two ints can reach 4294967295.
    return std::abs(double(*static_cast<const qint32*>(a)) - double(*static_cast<const qint32*>(b)));
}

void TIntegerPack::CopyKey(void* dest, const void* source)
{
    new (dest) qint32(*static_cast<const qint32*>(source));
}

// --- TDoublePack -----------------------------------------------------------------------------------------------

TDoublePack::TDoublePack(TPackDataDeleter dataDeleter)
    : TValuePack(dataDeleter)
{
    setKeyOrder(TKeyOrder::Double);
}

double TDoublePack::NodeValue(const TPackNode* node) const
{
    return node ? *static_cast<const double*>(NodeKey(node)) : 0.0;
}

void TDoublePack::ForEach(const TForEachCallback& callback, bool descending)
{
    if (!callback) {
        return;
    }
    Enumerate(descending, [&](const void* key, void* data) { callback(data, *static_cast<const double*>(key)); });
}

int TDoublePack::CompareKeys(const void* a, const void* b) const
{
    return compareDoubles(a, b);
}

double TDoublePack::KeyDistance(const void* a, const void* b) const
{
    const double x = *static_cast<const double*>(a);
    const double y = *static_cast<const double*>(b);
    // The equality test also covers two equal infinities, whose difference would be NaN.
    if (x == y || (std::isnan(x) && std::isnan(y))) {
        return 0.0;
    }
    if (std::isnan(x) || std::isnan(y)) {
        // A NaN is infinitely far from any number, so a nearest search for a number prefers a
        // number beside it.
        return std::numeric_limits<double>::infinity();
    }
    return std::abs(x - y);
}

void TDoublePack::CopyKey(void* dest, const void* source)
{
    new (dest) double(*static_cast<const double*>(source));
}

// --- TPointerPack ----------------------------------------------------------------------------------------------

namespace {

// Addresses are compared as signed integers, which orders pointers to unrelated objects too; those
// with the top bit set come first.
int compareAddresses(const void* a, const void* b)
{
    const auto x = reinterpret_cast<std::intptr_t>(a);
    const auto y = reinterpret_cast<std::intptr_t>(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

// A key is the place where the pointer is stored, hence one more level to read.
inline void* pointerAt(const void* key)
{
    return *static_cast<void* const*>(key);
}

} // namespace

TPointerPack::TPointerPack(TPackDataDeleter dataDeleter)
    : TValuePack(dataDeleter)
{
}

bool TPointerPack::AddWithData(void* pointer, void* data, bool allowDuplicates)
{
    return Insert(&pointer, data, allowDuplicates) != nullptr;
}

void* TPointerPack::NodeValue(const TPackNode* node) const
{
    return node ? pointerAt(NodeKey(node)) : nullptr;
}

void TPointerPack::ForEach(bool descending, const TForEachCallback& callback)
{
    if (!callback) {
        return;
    }
    Enumerate(descending, [&](const void* key, void*) { callback(pointerAt(key)); });
}

int TPointerPack::CompareKeys(const void* a, const void* b) const
{
    return ComparePointers(pointerAt(a), pointerAt(b));
}

int TPointerPack::ComparePointers(const void* a, const void* b) const
{
    return compareAddresses(a, b);
}

void TPointerPack::CopyKey(void* dest, const void* source)
{
    new (dest) void*(pointerAt(source));
}

// --- TObjectPack -----------------------------------------------------------------------------------------------

TObjectPack::TObjectPack(TPackDataDeleter objectDeleter, TPackDataDeleter dataDeleter)
    : TCustomPack(dataDeleter)
    , m_objectDeleter(objectDeleter)
{
}

TObjectPack::~TObjectPack()
{
    releaseItems();
}

bool TObjectPack::AddWithData(void* object, void* data, bool allowDuplicates)
{
    return Insert(&object, data, allowDuplicates) != nullptr;
}

bool TObjectPack::Remove(void* object, bool all)
{
    // An owning pack deletes the object together with its node. The search is then not repeated,
    // as a comparison that looks into the object would read a deleted one.
    return TCustomPack::Remove(&object, all && !OwnsObjects());
}

void* TObjectPack::NodeObject(const TPackNode* node) const
{
    return node ? pointerAt(NodeKey(node)) : nullptr;
}

int TObjectPack::CompareKeys(const void* a, const void* b) const
{
    return ComparePointers(pointerAt(a), pointerAt(b));
}

int TObjectPack::ComparePointers(const void* a, const void* b) const
{
    return compareAddresses(a, b);
}

void TObjectPack::CopyKey(void* dest, const void* source)
{
    new (dest) void*(pointerAt(source));
}

// Runs when a node is deleted and when the pack is emptied, in both cases after the item's data
// has been released.
void TObjectPack::FinalizeKey(void* key)
{
    void* object = pointerAt(key);
    if (m_objectDeleter && object) {
        m_objectDeleter(object);
    }
}

void TObjectPack::RefuseKey(const void* key, const void* stored)
{
    // The pack was handed an object it will not keep; the stored one may be the very same object.
    void* object = pointerAt(key);
    if (m_objectDeleter && object && object != pointerAt(stored)) {
        m_objectDeleter(object);
    }
}

// --- TStringPack -----------------------------------------------------------------------------------------------

TStringPack::TStringPack(bool caseSensitive, TPackDataDeleter dataDeleter)
    : TValuePack(dataDeleter)
    , m_caseSensitive(caseSensitive)
{
}

// The strings have to be destroyed while FinalizeKey of this class can still be reached; the arena
// frees only the bytes of the nodes.
TStringPack::~TStringPack()
{
    releaseItems();
}

QString TStringPack::NodeString(const TPackNode* node) const
{
    return node ? *static_cast<const QString*>(NodeKey(node)) : QString();
}

// Without case sensitivity "Road" and "ROAD" are one key, and a refused duplicate leaves the
// stored spelling in place.
int TStringPack::CompareKeys(const void* a, const void* b) const
{
    return QString::compare(*static_cast<const QString*>(a), *static_cast<const QString*>(b),
        m_caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive);
}

void TStringPack::CopyKey(void* dest, const void* source)
{
    // The node memory holds no QString yet, so one is constructed there; assignment would need a
    // living string.
    new (dest) QString(*static_cast<const QString*>(source));
}

// The destination is a living string of the caller, so it is assigned; copying raw bytes would
// bypass the sharing count of QString.
void TStringPack::AssignKey(void* dest, const void* source) const
{
    *static_cast<QString*>(dest) = *static_cast<const QString*>(source);
}

void TStringPack::FinalizeKey(void* key)
{
    static_cast<QString*>(key)->~QString();
}

void TStringPack::ForEachString(QString& text, bool descending, const TForEachCallback& callback)
{
    if (!callback) {
        return;
    }
    Enumerate(descending, [&](const void* key, void*) { callback(text, *static_cast<const QString*>(key)); });
}

// Data is matched to strings by position, and strings beyond its end get none. The pack keeps the
// strings sorted, not in the order of the list.
void TStringPack::AssignStrings(const QStringList& strings, bool allowDuplicates, const QList<void*>& data)
{
    Clear();
    for (qsizetype i = 0; i < strings.size(); ++i) {
        Add(strings[i], i < data.size() ? data[i] : nullptr, allowDuplicates);
    }
}

QString TStringPack::GetDelimitedText()
{
    // A pair of quotes stands both for an empty pack and for a single empty string.
    if (Count() == 0 || (Count() == 1 && FirstString().isEmpty())) {
        return QString(2, m_quoteChar);
    }
    const QChar quote = m_quoteChar;
    const QChar delimiter = m_delimiter;
    QString text;
    ForEachString(text, false, [quote, delimiter](QString& out, const QString& item) {
        bool quoted = false;
        for (const QChar c : item) {
            const char16_t u = c.unicode();
            // Blanks, control characters, the quote and the delimiter force quoting. An inner
            // quote is doubled below: with the quote character ", the item a"b becomes "a""b".
            if ((u >= 1 && u <= 0x20) || c == quote || c == delimiter) {
                quoted = true;
                break;
            }
        }
        if (quoted) {
            out += quote;
            for (const QChar c : item) {
                out += c;
                if (c == quote) {
                    out += quote;
                }
            }
            out += quote;
        } else {
            out += item;
        }
        out += delimiter;
    });
    // Each item added a delimiter and there is at least one item, so the last character is always
    // a surplus one.
    text.chop(1);
    return text;
}

QString TStringPack::GetCommaText()
{
    const QChar savedDelimiter = m_delimiter;
    const QChar savedQuote = m_quoteChar;
    // Puts the pack's own delimiter and quote back on every way out, including an exception, once
    // the result has been built.
    struct Restore
    {
        TStringPack& pack;
        QChar delimiter;
        QChar quote;
        ~Restore()
        {
            pack.m_delimiter = delimiter;
            pack.m_quoteChar = quote;
        }
    } restore {*this, savedDelimiter, savedQuote};
    m_delimiter = u',';
    m_quoteChar = u'"';
    return GetDelimitedText();
}

// --- TRecordPack -----------------------------------------------------------------------------------------------

TRecordPack::TRecordPack(int recordSize, TRecordCompare onCompare)
    : TValuePack(nullptr)
    , m_recordSize(recordSize)
    , m_onCompare(std::move(onCompare))
{
    // The size goes to memcpy and memcmp as size_t, where a negative one would turn into a huge
    // length.
    if (recordSize <= 0) {
        throw EPackError(QStringLiteral("Размер записи должен быть положительным"));
    }
}

void TRecordPack::GetRecord(const TPackNode* node, void* record) const
{
    if (node) {
        std::memcpy(record, NodeKey(node), size_t(m_recordSize));
    }
}

int TRecordPack::CompareKeys(const void* a, const void* b) const
{
    if (m_onCompare) {
        return m_onCompare(a, b);
    }
    // Bytes are compared as unsigned values from the front, padding included. Integers on a
    // little-endian machine do not sort by value this way: 256 comes before 1.
    const int order = std::memcmp(a, b, size_t(m_recordSize));
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

void TRecordPack::CopyKey(void* dest, const void* source)
{
    std::memcpy(dest, source, size_t(m_recordSize));
}

// --- Set operations --------------------------------------------------------------------------------------------

namespace {

// Changes pack by the items of other. The modes are tested in order and the first match wins;
// without any of them, pack becomes a copy of the items. Only the items are carried over, not
// their data.
template<class Item, class Pack, class ItemOf>
void combinePacks(Pack& pack, const Pack& other, int mode, bool allowDuplicates, ItemOf itemOf)
{
    // Other may be the pack itself, which the operation changes while it runs.
    std::vector<Item> items;
    items.reserve(size_t(other.Count()));
    for (const TPackNode* node = other.FirstNode(); node; node = other.NextNode(node)) {
        items.push_back(itemOf(node));
    }
    if (mode & pcUnion) {
        for (const Item& item : items) {
            // A value is added only while it is absent, so one that occurs twice in other still
            // enters once.
            if (pack.IndexOf(item) == -1) {
                pack.Add(item, allowDuplicates);
            }
        }
    } else if (mode & pcSymmetricDifference) {
        for (const Item& item : items) {
            // Each item toggles its presence: absent ones are added, present ones deleted.
            const int index = pack.IndexOf(item);
            if (index == -1) {
                pack.Add(item, allowDuplicates);
            } else {
                pack.Delete(index);
            }
        }
    } else if (mode & pcDifference) {
        // Going downwards keeps the indexes still to be visited valid after a deletion. When both
        // packs are the same one, it ends up empty.
        for (int i = pack.Count() - 1; i >= 0; --i) {
            if (other.Contains(pack.GetItem(i))) {
                pack.Delete(i);
            }
        }
    } else if (&pack != &other) {
        pack.Clear();
        for (const Item& item : items) {
            pack.Add(item, allowDuplicates);
        }
    }
}

} // namespace

// Duplicates are refused, so an object is held once.
void CombineObjectPacks(TObjectPack& pack, const TObjectPack& other, int mode)
{
    combinePacks<void*>(pack, other, mode, false, [&other](const TPackNode* node) { return other.NodeObject(node); });
}

// Duplicates are allowed here, so a plain copy keeps repeated values.
void CombineIntegerPacks(TIntegerPack& pack, const TIntegerPack& other, int mode)
{
    combinePacks<qint32>(pack, other, mode, true, [&other](const TPackNode* node) { return other.NodeValue(node); });
}
