/*
 * Exercises the property stream interface, its class registry, the openers, the copy routine and
 * the helpers for compound items, using a small test format whose sections and items form a tree
 * in memory. An opener picks a stream class, and the stream loads its tree in the constructor,
 * keeps a current section that reads and writes act on, and saves the tree in the destructor.
 * Tests that look at the written bytes must therefore destroy the stream first. The fixture swaps
 * the process-wide registry and default class for its own before each test and puts them back
 * afterwards. Many tests use a false result from CloseSection as proof that a stream stands at its
 * root.
 */
#include "sx/base/PrpStrms.h"

#include <QBuffer>
#include <QDataStream>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// A small format for exercising the interface: the tree lives in memory and
// is written whole behind an 8-byte signature when the stream is destroyed.
// It keeps the shared rules: writers skip values equal to their Default (and
// names already present), readers give their Default for missing or
// mistyped items.

struct Node
{
    // A node is either a section, which uses children and leaves value invalid, or an item, which
    // uses value and has no children.
    std::uint8_t type = psiSection;
    QString name;
    QVariant value;
    std::vector<std::unique_ptr<Node>> children;

    // Declaring the copy constructor below suppresses the implicit default one, so it has to be
    // asked for.
    Node() = default;
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    // Without recursion: a test nests sections two hundred thousand deep.
    ~Node()
    {
        // Descendants are moved into one flat worklist, so each node dies with no children left
        // and its own destructor call returns at once. Call depth stays at two destructors however
        // deep the tree is.
        std::vector<std::unique_ptr<Node>> going = std::move(children);
        while (!going.empty()) {
            std::unique_ptr<Node> last = std::move(going.back());
            going.pop_back();
            for (auto& c : last->children) {
                going.push_back(std::move(c));
            }
            // Moving from the pointers leaves null entries behind. Without this clear, the
            // destructor of last would take those nulls into its own worklist and dereference
            // them.
            last->children.clear();
        }
    }

    // A linear search by exact, case-sensitive name whatever the node's type; the first match
    // wins. Null means the name is absent.
    Node* child(const QString& childName) const
    {
        for (const auto& c : children) {
            if (c->name == childName) {
                return c.get();
            }
        }
        return nullptr;
    }
};

// Both walk the tree in pre-order with a stack of their own, as deep as it is.
void saveNode(QDataStream& out, const Node& root)
{
    // The raw pointers are borrowed from the tree, which must not change during the walk.
    std::vector<const Node*> pending {&root};
    while (!pending.empty()) {
        const Node* node = pending.back();
        pending.pop_back();
        // The child count closes each record. It is all loadNode has to tell where a section ends,
        // so the four fields must be read in this same order.
        out << node->type << node->name << node->value << quint32(node->children.size());
        // Pushing in reverse makes the first child the next one popped. For children A and B the
        // stack gets B, then A, so A and its whole subtree are written before B.
        for (auto c = node->children.rbegin(); c != node->children.rend(); ++c) {
            pending.push_back(c->get());
        }
    }
}

// Rebuilds the tree from the pre-order records of saveNode. The top of the open stack is the node
// whose children are being read, and the root must arrive empty because children are appended to
// it.
void loadNode(QDataStream& in, Node& root)
{
    // Each node with the children still to read into it.
    std::vector<std::pair<Node*, quint32>> open;
    quint32 count = 0;
    in >> root.type >> root.name >> root.value >> count;
    open.emplace_back(&root, count);
    // A failed read changes the status and ends the loop, so a truncated input or an oversized
    // count cannot keep it running past the end of the data. Nodes made up to then stay in the
    // tree.
    while (!open.empty() && in.status() == QDataStream::Ok) {
        // These are references into the vector, good only until the next pop_back or emplace_back
        // on it.
        auto& [node, left] = open.back();
        if (left == 0) {
            open.pop_back();
            continue;
        }
        // Counted down before the child goes on the stack, while the reference is still valid.
        --left;
        node->children.push_back(std::make_unique<Node>());
        Node* child = node->children.back().get();
        in >> child->type >> child->name >> child->value >> count;
        // The child becomes the top, so its own children are read before its next sibling. This
        // call may reallocate the vector, after which node and left must not be used.
        open.emplace_back(child, count);
    }
}

// The signature is the only thing that differs between instantiations, yet each is a distinct
// type, which lets the tests use dynamic_cast to see which class an opener chose.
template<const char* Signature> class TMemoryPropertyStream : public TPropertyStream
{
public:
    // Takes over the stream and loads any tree already in it. The signature is skipped here
    // without being compared; that comparison belongs to CanReadStream. A null stream or one of at
    // most 8 bytes gives an empty tree.
    TMemoryPropertyStream(TStreamRef stream, const QString& name)
        : TPropertyStream(std::move(stream), name)
    {
        QIODevice* device = Stream();
        if (device && device->size() > 8) {
            device->seek(8);
            QDataStream in(device);
            loadNode(in, m_root);
        }
        // Points into this very object, so the stream must stay at one address for its lifetime.
        m_current = &m_root;
    }
    // Saving happens here, while the tree and the base's stream still exist. A device passed in by
    // reference must therefore outlive the property stream.
    ~TMemoryPropertyStream() override
    {
        CloseAllSections();
        // A stream that was only read leaves its device untouched, which matters for devices
        // opened read-only. A new stream into which nothing was put writes nothing either, not
        // even the signature.
        if (m_modified && Stream()) {
            Stream()->seek(0);
            // Written straight to the device, so the data stream created next starts at offset 8,
            // exactly where the constructor seeks before loading.
            Stream()->write(Signature, 8);
            QDataStream out(Stream());
            saveNode(out, m_root);
        }
    }

    // The explicit length gives the eight characters without the array's terminating zero.
    static QString ClassName() { return QString::fromLatin1(Signature, 8); }
    // Compares the first 8 bytes with the signature and puts the position back, so that several
    // classes can be asked about one stream in turn. A stream shorter than 8 bytes yields a
    // shorter array, which compares unequal.
    static bool CanReadStream(QIODevice& stream, const QString&)
    {
        const qint64 position = stream.pos();
        stream.seek(0);
        const QByteArray head = stream.read(8);
        stream.seek(position);
        return head == QByteArray(Signature, 8);
    }

    int ItemCount() override { return static_cast<int>(m_current->children.size()); }
    // Goes back to the root but keeps the items, unlike Clear.
    void Reset() override
    {
        CloseAllSections();
        m_current = &m_root;
    }
    // Enters the named section of the current one, creating it if needed. Each call must be
    // matched by a CloseSection to get back to the parent.
    void BeginSection(const QString& name) override
    {
        Node* section = add(name, psiSection, {});
        // A null from add means the name is taken, so beginning a section a second time goes on
        // adding to the first one.
        if (!section) {
            section = m_current->child(name);
        }
        m_stack.push_back(m_current);
        m_current = section;
    }
    // For reading: a missing name or an item that is not a section gives false and leaves the
    // current section as it was, so no CloseSection may follow a failed open.
    bool OpenSection(const QString& name) override
    {
        Node* section = find(name, psiSection);
        if (!section) {
            return false;
        }
        m_stack.push_back(m_current);
        m_current = section;
        return true;
    }
    // Returns false at the root and changes nothing there, so the caller can loop on it to get all
    // the way up.
    bool CloseSection() override
    {
        if (m_stack.empty()) {
            return false;
        }
        m_current = m_stack.back();
        m_stack.pop_back();
        return true;
    }
    // Drops the whole tree, not just the current section. The stack and the current pointer have
    // to be reset with it, since they may point at nodes freed here. Marking the stream modified
    // makes the destructor save the emptied tree.
    void Clear() override
    {
        m_stack.clear();
        m_root.children.clear();
        m_current = &m_root;
        m_modified = true;
    }

    void WriteInteger(const QString& name, std::int32_t value, std::int32_t defaultValue) override
    {
        // A skipped value leaves no trace, so the reader has to pass the same default: 3 written
        // with default 3 and read back with default 9 gives 9.
        if (value != defaultValue) {
            add(name, psiInteger, value);
        }
    }
    std::int32_t ReadInteger(const QString& name, std::int32_t defaultValue) override
    {
        const Node* node = find(name, psiInteger);
        return node ? node->value.toInt() : defaultValue;
    }
    void WriteInt64(const QString& name, std::int64_t value, std::int64_t defaultValue) override
    {
        if (value != defaultValue) {
            // Where std::int64_t is long, QVariant has no constructor that matches it exactly; the
            // cast to qint64 selects the 64-bit one.
            add(name, psiInt64, qint64(value));
        }
    }
    std::int64_t ReadInt64(const QString& name, std::int64_t defaultValue) override
    {
        const Node* node = find(name, psiInt64);
        return node ? node->value.toLongLong() : defaultValue;
    }
    void WriteBoolean(const QString& name, bool value, bool defaultValue) override
    {
        if (value != defaultValue) {
            add(name, psiBoolean, value);
        }
    }
    bool ReadBoolean(const QString& name, bool defaultValue) override
    {
        const Node* node = find(name, psiBoolean);
        return node ? node->value.toBool() : defaultValue;
    }
    void WriteString(const QString& name, const QString& value, const QString& defaultValue) override
    {
        // QString treats null and empty strings as equal, so an empty value with a null default is
        // skipped. Case counts: "A" is stored against a default of "a".
        if (value != defaultValue) {
            add(name, psiString, value);
        }
    }
    QString ReadString(const QString& name, const QString& defaultValue) override
    {
        const Node* node = find(name, psiString);
        return node ? node->value.toString() : defaultValue;
    }
    // There is no default to compare with, so zero and NaN are stored like any other value.
    // Skipping defaults for doubles is done by WriteFloatDef of the base.
    void WriteFloat(const QString& name, double value) override { add(name, psiFloat, value); }
    double ReadFloat(const QString& name, double defaultValue) override
    {
        const Node* node = find(name, psiFloat);
        return node ? node->value.toDouble() : defaultValue;
    }
    // Only the bytes the graphic saves are kept, with no note of its class, so whoever reads the
    // item has to learn the class from those bytes.
    void WritePicture(const QString& name, const TGraphic& graphic) override
    {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        graphic.SaveToStream(buffer);
        add(name, psiPicture, buffer.data());
    }
    // Loads into a graphic the caller has already made; if the item is missing or is not a
    // picture, the graphic is left alone.
    bool ReadPicture(const QString& name, TGraphic& graphic) override
    {
        const Node* node = find(name, psiPicture);
        if (!node) {
            return false;
        }
        // QBuffer works on an array it does not own, so a named local has to hold the bytes until
        // loading is done.
        QByteArray bytes = node->value.toByteArray();
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        graphic.LoadFromStream(buffer);
        return true;
    }
    void WriteBuffer(const QString& name, QByteArrayView data) override { add(name, psiBuffer, data.toByteArray()); }
    bool ReadBuffer(const QString& name, void* buffer, std::int32_t size) override
    {
        const Node* node = find(name, psiBuffer);
        // A shorter item is refused before anything is copied: 4 stored bytes asked for as 16 give
        // false and leave the buffer unchanged. From a longer item the first size bytes are taken.
        if (!node || node->value.toByteArray().size() < size) {
            return false;
        }
        // The temporary array lives to the end of this statement, long enough for the copy.
        std::memcpy(buffer, node->value.toByteArray().constData(), size);
        return true;
    }
    void WriteGUID(const QString& name, const QUuid& value) override
    {
        // The null GUID plays the part of the default here, as the interface takes none for this
        // type.
        if (!value.isNull()) {
            add(name, psiGUID, value);
        }
    }
    bool ReadGUID(const QString& name, QUuid& value) override
    {
        const Node* node = find(name, psiGUID);
        // Assigned on failure too: the caller gets a null GUID, unlike the point readers, which
        // leave their outputs unchanged.
        value = node ? node->value.toUuid() : QUuid();
        return node != nullptr;
    }
    // Point items of each kind share one representation, a list of doubles under a type code of
    // their own. The order of the list here must match the order of the pointers in the matching
    // reader.
    void WritePoint2D(const QString& name, double x, double y) override { addPoint(name, psiPoint2D, {x, y}); }
    bool ReadPoint2D(const QString& name, double& x, double& y) override
    {
        return readPoint(name, psiPoint2D, {&x, &y});
    }
    void WritePoint3D(const QString& name, double x, double y, double z) override
    {
        addPoint(name, psiPoint3D, {x, y, z});
    }
    bool ReadPoint3D(const QString& name, double& x, double& y, double& z) override
    {
        return readPoint(name, psiPoint3D, {&x, &y, &z});
    }
    void WritePointXYZM(const QString& name, double x, double y, double z, double m) override
    {
        addPoint(name, psiPointXYZM, {x, y, z, m});
    }
    bool ReadPointXYZM(const QString& name, double& x, double& y, double& z, double& m) override
    {
        return readPoint(name, psiPointXYZM, {&x, &y, &z, &m});
    }
    void WriteIdPoint2D(const QString& name, std::int32_t id, double x, double y) override
    {
        // The id travels as the first double of the list. A double holds any 32-bit integer
        // exactly, so the cast back loses nothing.
        addPoint(name, psiIdPoint2D, {double(id), x, y});
    }
    bool ReadIdPoint2D(const QString& name, std::int32_t& id, double& x, double& y) override
    {
        double d = 0;
        const bool ok = readPoint(name, psiIdPoint2D, {&d, &x, &y});
        // The id goes through a local, so on failure the caller keeps its own value, just like the
        // coordinates.
        id = ok ? std::int32_t(d) : id;
        return ok;
    }
    void WriteIdPoint3D(const QString& name, std::int32_t id, double x, double y, double z) override
    {
        addPoint(name, psiIdPoint3D, {double(id), x, y, z});
    }
    bool ReadIdPoint3D(const QString& name, std::int32_t& id, double& x, double& y, double& z) override
    {
        double d = 0;
        const bool ok = readPoint(name, psiIdPoint3D, {&d, &x, &y, &z});
        id = ok ? std::int32_t(d) : id;
        return ok;
    }
    void WriteIdPointXYZM(const QString& name, std::int32_t id, double x, double y, double z, double m) override
    {
        addPoint(name, psiIdPointXYZM, {double(id), x, y, z, m});
    }
    bool ReadIdPointXYZM(const QString& name, std::int32_t& id, double& x, double& y, double& z, double& m) override
    {
        double d = 0;
        const bool ok = readPoint(name, psiIdPointXYZM, {&d, &x, &y, &z, &m});
        id = ok ? std::int32_t(d) : id;
        return ok;
    }
    void WriteDateTime(const QString& name, TDateTime value, TDateTime defaultValue) override
    {
        // Compared with a tolerance rather than exactly: the tests expect 1.0 to be skipped
        // against a default of 1.0 + 1e-13.
        if (!SameValue(value, defaultValue)) {
            add(name, psiDateTime, value);
        }
    }
    TDateTime ReadDateTime(const QString& name, TDateTime defaultValue) override
    {
        const Node* node = find(name, psiDateTime);
        return node ? node->value.toDouble() : defaultValue;
    }
    void WritePoint(const QString& name, std::int32_t x, std::int32_t y) override
    {
        addPoint(name, psiPoint, {double(x), double(y)});
    }
    bool ReadPoint(const QString& name, std::int32_t& x, std::int32_t& y) override
    {
        // Read into doubles first, so x and y change only if the item is there.
        double dx = 0, dy = 0;
        if (!readPoint(name, psiPoint, {&dx, &dy})) {
            return false;
        }
        x = std::int32_t(dx);
        y = std::int32_t(dy);
        return true;
    }
    // Indexes run over the current section in the order of writing, sections included. An index
    // out of range gives false and leaves both outputs alone.
    bool GetItemInfo(int index, std::uint8_t& itemType, QString& name) override
    {
        if (index < 0 || index >= ItemCount()) {
            return false;
        }
        itemType = m_current->children[index]->type;
        name = m_current->children[index]->name;
        return true;
    }
    // Zero stands for a missing item, an item of another type and an empty buffer alike;
    // ItemExists tells a missing name from the rest.
    std::int32_t GetDataSize(const QString& name) override
    {
        const Node* node = m_current->child(name);
        return node && (node->type == psiBuffer || node->type == psiPicture) ? node->value.toByteArray().size() : 0;
    }
    bool ItemExists(const QString& name) override { return m_current->child(name) != nullptr; }

private:
    // Like the binary formats, a name already present keeps its first value.
    Node* add(const QString& name, std::uint8_t type, const QVariant& value)
    {
        // The check ignores the type, so an integer X also keeps a later string X out. Null tells
        // the caller that nothing was added.
        if (m_current->child(name)) {
            return nullptr;
        }
        auto node = std::make_unique<Node>();
        node->type = type;
        node->name = name;
        node->value = value;
        m_current->children.push_back(std::move(node));
        m_modified = true;
        // Nodes live on the heap behind unique_ptr, so this pointer stays good when the vector of
        // children grows. The current pointer and the stack rely on that.
        return m_current->children.back().get();
    }
    void addPoint(const QString& name, std::uint8_t type, const QList<double>& values)
    {
        add(name, type, QVariant::fromValue(values));
    }
    // The stored type has to match exactly, so a 2D point cannot be read as a 3D one. The outputs
    // are untouched when false is returned.
    bool readPoint(const QString& name, std::uint8_t type, std::initializer_list<double*> outputs)
    {
        const Node* node = find(name, type);
        if (!node) {
            return false;
        }
        // QList::value gives 0 beyond the end, so a list shorter than expected fills the remaining
        // outputs with zero.
        const QList<double> values = node->value.value<QList<double>>();
        int i = 0;
        for (double* out : outputs) {
            *out = values.value(i++);
        }
        return true;
    }
    // An item of another type counts as missing, which is how the readers come to return their
    // default for mistyped items.
    Node* find(const QString& name, std::uint8_t type) const
    {
        Node* node = m_current->child(name);
        return node && node->type == type ? node : nullptr;
    }

    // Owns the whole tree; the other pointers of this class are borrowed from it.
    Node m_root;
    Node* m_current = nullptr;
    // The sections enclosing the current one, outermost first. It is empty exactly when the
    // current section is the root.
    std::vector<Node*> m_stack;
    // Set by add and Clear, and read by the destructor to decide whether to save.
    bool m_modified = false;
};

// Named arrays with static storage, because a string literal cannot be a template argument.
// Exactly 8 characters are needed, as that many bytes are written and compared.
constexpr char s_memorySignature[] = "MEMPROPS";
constexpr char s_otherSignature[] = "OTHPROPS";
using TMemoryStream = TMemoryPropertyStream<s_memorySignature>;
using TOtherStream = TMemoryPropertyStream<s_otherSignature>;

// The registry is handed the addresses of these objects and the tests compare those addresses, so
// the objects have static lifetime.
const TPropertyStreamClassOf<TMemoryStream> s_memoryClass;
const TPropertyStreamClassOf<TOtherStream> s_otherClass;

// A class that claims every stream, to show that the registration order
// decides.
class TGreedyClass final : public TPropertyStreamClass
{
public:
    QString ClassName() const override { return QStringLiteral("Greedy"); }
    bool CanReadStream(QIODevice&, const QString&) const override
    {
        ++asked;
        return true;
    }
    std::unique_ptr<TPropertyStream> CreateOnStream(TStreamRef stream, const QString& name) const override
    {
        return std::make_unique<TOtherStream>(std::move(stream), name);
    }
    // Counts the questions asked, which shows whether a search stopped before reaching this class.
    // It is mutable because the sniffing method is const.
    mutable int asked = 0;
};

// Each test starts from a registry of its own and leaves the process's as it
// was.
class PrpStrms : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_savedClasses = RegisteredPropertyStreamClasses();
        m_savedDefault = DefaultPropertyStreamClass();
        // Walks the saved copy rather than the registry, since each step removes a class from the
        // latter.
        for (const TPropertyStreamClass* cls : m_savedClasses) {
            UnregisterPropertyStreamClass(*cls);
        }
        // From here on, streams created without an explicit class are TMemoryStream.
        SetDefaultPropertyStreamClass(&s_memoryClass);
        RegisterPropertyStreamClass(s_memoryClass);
    }
    void TearDown() override
    {
        for (const TPropertyStreamClass* cls : RegisteredPropertyStreamClasses()) {
            UnregisterPropertyStreamClass(*cls);
        }
        // Put back in the saved order, because that order decides which class a stream is
        // recognised as.
        for (const TPropertyStreamClass* cls : m_savedClasses) {
            RegisterPropertyStreamClass(*cls);
        }
        SetDefaultPropertyStreamClass(m_savedDefault);
    }

    // A new empty stream of the default class, held in memory. An empty name leaves the root name
    // at its default.
    static std::unique_ptr<TPropertyStream> memoryStream() { return CreateMemoryPropertyStream(QString()); }

private:
    QList<const TPropertyStreamClass*> m_savedClasses;
    const TPropertyStreamClass* m_savedDefault = nullptr;
};

// Spaces are there for the reader, to group the bytes of one field, and are dropped before
// decoding.
QByteArray hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// Sizes the array from the item itself and then expects the read to succeed. A missing item has
// size 0 and fails in ReadBuffer, so the test reports its name.
QByteArray rawItem(TPropertyStream& ps, const QString& name)
{
    QByteArray bytes(ps.GetDataSize(name), '\0');
    EXPECT_TRUE(ps.ReadBuffer(name, bytes.data(), static_cast<std::int32_t>(bytes.size()))) << name.toStdString();
    return bytes;
}

// Names of the current section in their stored order, so comparing two lists checks order as well
// as presence.
QStringList itemNameList(TPropertyStream& ps)
{
    QStringList names;
    for (int i = 0; i < ps.ItemCount(); ++i) {
        std::uint8_t type = 0;
        QString name;
        ps.GetItemInfo(i, type, name);
        names.append(name);
    }
    return names;
}

// The exception type is given by the caller and the callable deduced. An exception of another type
// passes through and fails the test, while no exception yields a text that shows up clearly in the
// comparison.
template<class E, class F> QString thrownMessageOf(F&& action)
{
    try {
        action();
    } catch (const E& e) {
        return e.message();
    }
    return QStringLiteral("<no exception>");
}

// Returns the bytes a class saves for what the callback writes. The class is passed to the opener
// explicitly, so it need not be registered.
QByteArray streamBytesOf(const std::function<void(TPropertyStream&)>& write, const TPropertyStreamClass& cls)
{
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    {
        // The inner block destroys the stream before the buffer is read, as the bytes are written
        // in the destructor.
        std::unique_ptr<TPropertyStream> ps = OpenPropertyStreamOnStream(buffer, QString(), false, &cls);
        write(*ps);
    }
    return buffer.data();
}

} // namespace

// ---------------------------------------------------------------------------
// The base class

TEST_F(PrpStrms, RootNameDefaultsToPropertyStream)
{
    EXPECT_EQ(TMemoryStream(nullptr, QString()).GetRootName(), QStringLiteral("PropertyStream"));
    EXPECT_EQ(TMemoryStream(nullptr, QStringLiteral("Doc")).GetRootName(), QStringLiteral("Doc"));
}

TEST_F(PrpStrms, WriteFloatDefFollowsTheDefaultRule)
{
    // NaN equals nothing under ==, so a plain comparison would store NaN even against a NaN
    // default. The table expects that pair to be skipped, and a NaN on one side only to be
    // written.
    const double nan = std::nan("");
    struct FloatCase
    {
        double value;
        double defaultValue;
        bool written;
    };
    // The pairs 1e-13 apart fall within the tolerance and are skipped. At 1e6 a difference of 1e-5
    // must still count as a change.
    const FloatCase cases[] = {
        {nan, 0, true},
        {1, nan, true},
        {nan, nan, false},
        {1e-13, 0, false},
        {0, 0, false},
        {1.0, 1.0 + 1e-13, false},
        {1e6, 1e6 + 1e-5, true},
        {2.5, 2.0, true},
    };
    for (const FloatCase& c : cases) {
        std::unique_ptr<TPropertyStream> ps = memoryStream();
        ps->WriteFloatDef(QStringLiteral("F"), c.value, c.defaultValue);
        EXPECT_EQ(ps->ItemExists(QStringLiteral("F")), c.written) << c.value << " " << c.defaultValue;
        if (c.written) {
            // The default 7 occurs nowhere in the table, so a value that was lost cannot pass for
            // one that was read.
            const double read = ps->ReadFloat(QStringLiteral("F"), 7);
            EXPECT_TRUE(std::isnan(c.value) ? std::isnan(read) : read == c.value);
        }
    }
}

// Pins the stored layout: fields in declaration order, little-endian and without padding, so that
// reordering the fields or changing their width shows up here. The rectangles take 16 and 32
// bytes, the triples 24 and 48.
TEST_F(PrpStrms, RectanglesAndTriplesAreRawBytesOfTheirFields)
{
    std::unique_ptr<TPropertyStream> ps = memoryStream();
    ps->WriteRect(QStringLiteral("R"), TRect {1, -2, 3, 0x01020304});
    ps->WriteModelRect(QStringLiteral("M"), TModelRect {1.0, 2.0, -2.5, 0});
    ps->WritePointTriple(QStringLiteral("T"), TParallelogram {{1, 2}, {3, 4}, {5, -1}});
    ps->WriteModelPointTriple(QStringLiteral("D"), TDoubleParallelogram {{1, 0}, {0, 0}, {0, 2.5}});

    // In little-endian order -2 becomes FE FF FF FF and 0x01020304 becomes 04 03 02 01. Both sides
    // are turned to spaced hex so that a failure can be read byte by byte.
    EXPECT_EQ(rawItem(*ps, QStringLiteral("R")).toHex(' '),
        hex("01 00 00 00 FE FF FF FF 03 00 00 00 04 03 02 01").toHex(' '));
    EXPECT_EQ(rawItem(*ps, QStringLiteral("M")).toHex(' '),
        hex("00 00 00 00 00 00 F0 3F  00 00 00 00 00 00 00 40  00 00 00 00 "
            "00 00 04 C0  00 00 00 00 00 00 00 00")
            .toHex(' '));
    EXPECT_EQ(rawItem(*ps, QStringLiteral("T")).toHex(' '),
        hex("01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00 05 00 00 00 "
            "FF FF FF FF")
            .toHex(' '));
    EXPECT_EQ(rawItem(*ps, QStringLiteral("D")).toHex(' '),
        hex("00 00 00 00 00 00 F0 3F  00 00 00 00 00 00 00 00  00 00 00 00 "
            "00 00 00 00  00 00 00 00 00 00 00 00"
            "00 00 00 00 00 00 00 00  00 00 00 00 00 00 04 40")
            .toHex(' '));

    const TRect r = ps->ReadRect(QStringLiteral("R"));
    EXPECT_EQ(std::tuple(r.Left, r.Top, r.Right, r.Bottom), std::tuple(1, -2, 3, 0x01020304));
    const TModelRect m = ps->ReadModelRect(QStringLiteral("M"));
    EXPECT_EQ(std::tuple(m.Left, m.Top, m.Right, m.Bottom), std::tuple(1.0, 2.0, -2.5, 0.0));
    const TParallelogram t = ps->ReadPointTriple(QStringLiteral("T"));
    EXPECT_EQ(std::tuple(t.P0.X, t.P0.Y, t.P1.X, t.P1.Y, t.P2.X, t.P2.Y), std::tuple(1, 2, 3, 4, 5, -1));
    const TDoubleParallelogram d = ps->ReadModelPointTriple(QStringLiteral("D"));
    EXPECT_EQ(std::tuple(d.P0.X, d.P2.Y), std::tuple(1.0, 2.5));
}

TEST_F(PrpStrms, UnreadableRectanglesAndTriplesReadAsZero)
{
    std::unique_ptr<TPropertyStream> ps = memoryStream();
    ps->WriteBuffer(QStringLiteral("Short"), hex("01 00 00 00"));
    ps->WriteInteger(QStringLiteral("Int"), 5, 0);
    // Three ways to fail: no item, 4 bytes where even the smallest structure needs 16, and an item
    // of the wrong type. Each must give zeros rather than a partly filled result.
    for (const QString& name : {QStringLiteral("Missing"), QStringLiteral("Short"), QStringLiteral("Int")}) {
        const TRect r = ps->ReadRect(name);
        EXPECT_EQ(std::tuple(r.Left, r.Top, r.Right, r.Bottom), std::tuple(0, 0, 0, 0));
        const TModelRect m = ps->ReadModelRect(name);
        EXPECT_EQ(std::tuple(m.Left, m.Top, m.Right, m.Bottom), std::tuple(0.0, 0.0, 0.0, 0.0));
        const TParallelogram t = ps->ReadPointTriple(name);
        EXPECT_EQ(std::tuple(t.P0.X, t.P2.Y), std::tuple(0, 0));
        const TDoubleParallelogram d = ps->ReadModelPointTriple(name);
        EXPECT_EQ(std::tuple(d.P0.X, d.P2.Y), std::tuple(0.0, 0.0));
    }
}

// ---------------------------------------------------------------------------
// The default rule, through the test format

TEST_F(PrpStrms, WritersSkipDefaultsAndReadersReturnThem)
{
    std::unique_ptr<TPropertyStream> ps = memoryStream();
    ps->WriteInteger(QStringLiteral("I"), 3, 3);
    ps->WriteInt64(QStringLiteral("L"), 4, 4);
    ps->WriteBoolean(QStringLiteral("B"), true, true);
    ps->WriteString(QStringLiteral("S"), QStringLiteral("a"), QStringLiteral("a"));
    // The two times differ by less than the tolerance, so nothing is stored.
    ps->WriteDateTime(QStringLiteral("D"), 1.0, 1.0 + 1e-13);
    ps->WriteGUID(QStringLiteral("G"), QUuid());
    EXPECT_EQ(ps->ItemCount(), 0);

    ps->WriteString(QStringLiteral("S"), QStringLiteral("A"), QStringLiteral("a"));
    // Zero has no special standing: it is stored here because the default is 3.
    ps->WriteInteger(QStringLiteral("I"), 0, 3);
    EXPECT_EQ(ps->ItemCount(), 2);

    EXPECT_EQ(ps->ReadInteger(QStringLiteral("I"), 3), 0);
    EXPECT_EQ(ps->ReadInteger(QStringLiteral("S"), 9), 9);
    EXPECT_EQ(ps->ReadInteger(QStringLiteral("Missing"), 9), 9);
    EXPECT_EQ(ps->ReadString(QStringLiteral("S"), QString()), QStringLiteral("A"));
    EXPECT_EQ(ps->ReadString(QStringLiteral("I"), QStringLiteral("d")), QStringLiteral("d"));
    // The item was skipped earlier with default 4, so the reader's own default -1 comes back, not
    // the value once passed to the writer.
    EXPECT_EQ(ps->ReadInt64(QStringLiteral("L"), -1), -1);
    EXPECT_TRUE(ps->ReadBoolean(QStringLiteral("B"), true));
    EXPECT_EQ(ps->ReadDateTime(QStringLiteral("D"), 2.0), 2.0);
    // Starts from a non-null value to show that a failed read really overwrites it with the null
    // GUID.
    QUuid guid = QUuid::createUuid();
    EXPECT_FALSE(ps->ReadGUID(QStringLiteral("G"), guid));
    EXPECT_TRUE(guid.isNull());
}

// ---------------------------------------------------------------------------
// Registry and openers

TEST_F(PrpStrms, RegistrationKeepsOrderAndIgnoresRepeats)
{
    RegisterPropertyStreamClass(s_otherClass);
    RegisterPropertyStreamClass(s_memoryClass);
    RegisterPropertyStreamClass(s_otherClass);
    // SetUp registered the memory class first. Registering it again neither adds an entry nor
    // moves it to the end.
    EXPECT_EQ(RegisteredPropertyStreamClasses(), (QList<const TPropertyStreamClass*> {&s_memoryClass, &s_otherClass}));
}

TEST_F(PrpStrms, SniffingAsksTheClassesInRegistrationOrder)
{
    const QByteArray other
        = streamBytesOf([](TPropertyStream& ps) { ps.WriteInteger(QStringLiteral("A"), 1, 0); }, s_otherClass);
    QBuffer buffer;
    buffer.setData(other);
    buffer.open(QIODevice::ReadOnly);

    // Only classes that are registered are asked.
    EXPECT_EQ(FindPropertyStreamClass(buffer, QString()), nullptr);

    RegisterPropertyStreamClass(s_otherClass);
    EXPECT_EQ(FindPropertyStreamClass(buffer, QString()), &s_otherClass);

    TGreedyClass greedy;
    // Registered after the class that matches, so the search must end before reaching it, and its
    // counter stays at 0.
    RegisterPropertyStreamClass(greedy);
    EXPECT_EQ(DetectPropertyStreamClass(buffer, QString()), &s_otherClass);
    EXPECT_EQ(greedy.asked, 0);

    UnregisterPropertyStreamClass(s_otherClass);
    // With the matching class gone, the memory class refuses the signature and the greedy one is
    // asked exactly once.
    EXPECT_EQ(FindPropertyStreamClass(buffer, QString()), &greedy);
    EXPECT_EQ(greedy.asked, 1);
    // The object is local and the registry holds its address. It must be taken out before it goes
    // out of scope, or TearDown would use a dangling pointer.
    UnregisterPropertyStreamClass(greedy);
}

TEST_F(PrpStrms, WithNoClassRegisteredOnlyTheDefaultIsAsked)
{
    UnregisterPropertyStreamClass(s_memoryClass);
    // The default is set again after the class is unregistered, so the test has an empty registry
    // together with a known default.
    SetDefaultPropertyStreamClass(&s_memoryClass);
    const QByteArray memory
        = streamBytesOf([](TPropertyStream& ps) { ps.WriteInteger(QStringLiteral("A"), 1, 0); }, s_memoryClass);
    QBuffer buffer;
    buffer.setData(memory);
    buffer.open(QIODevice::ReadOnly);
    EXPECT_EQ(FindPropertyStreamClass(buffer, QString()), &s_memoryClass);

    const QByteArray other
        = streamBytesOf([](TPropertyStream& ps) { ps.WriteInteger(QStringLiteral("A"), 1, 0); }, s_otherClass);
    QBuffer otherBuffer;
    otherBuffer.setData(other);
    otherBuffer.open(QIODevice::ReadOnly);
    // The default class is not taken blindly: it is asked as well, and a foreign signature still
    // gives null.
    EXPECT_EQ(FindPropertyStreamClass(otherBuffer, QString()), nullptr);
}

TEST_F(PrpStrms, SniffingLeavesThePositionAlone)
{
    RegisterPropertyStreamClass(s_otherClass);
    const QByteArray other
        = streamBytesOf([](TPropertyStream& ps) { ps.WriteInteger(QStringLiteral("A"), 1, 0); }, s_otherClass);
    QBuffer buffer;
    buffer.setData(other);
    buffer.open(QIODevice::ReadOnly);
    // Any position other than 0 will do, since sniffing has to seek to the start to see the
    // signature.
    buffer.seek(5);
    EXPECT_EQ(FindPropertyStreamClass(buffer, QString()), &s_otherClass);
    EXPECT_EQ(buffer.pos(), 5);
}

TEST_F(PrpStrms, NewStreamsTakeTheDefaultClass)
{
    RegisterPropertyStreamClass(s_otherClass);
    EXPECT_NE(dynamic_cast<TMemoryStream*>(CreateMemoryPropertyStream(QString()).get()), nullptr);
    EXPECT_NE(dynamic_cast<TOtherStream*>(CreateMemoryPropertyStream(QString(), &s_otherClass).get()), nullptr);

    QBuffer empty;
    empty.open(QIODevice::ReadWrite);
    // An empty device has no signature to recognise, so the default class is used for it.
    EXPECT_NE(dynamic_cast<TMemoryStream*>(OpenPropertyStreamOnStream(empty, QString(), false).get()), nullptr);

    SetDefaultPropertyStreamClass(nullptr);
    // With neither a class passed nor a default set, there is nothing to create the stream with.
    EXPECT_THROW(CreateMemoryPropertyStream(QString()), EPropertyStream);
}

TEST_F(PrpStrms, OpenedStreamsAreReadFromTheBeginning)
{
    RegisterPropertyStreamClass(s_otherClass);
    QBuffer buffer;
    buffer.setData(streamBytesOf(
        [](TPropertyStream& ps) {
            ps.BeginSection(QStringLiteral("Layer"));
            ps.WriteString(QStringLiteral("Caption"), QStringLiteral("Трубы"), QString());
        },
        s_otherClass));
    buffer.open(QIODevice::ReadWrite);
    // Left in the middle on purpose: both sniffing and loading must start from byte 0, wherever
    // the caller left the device.
    buffer.seek(buffer.size() / 2);

    std::unique_ptr<TPropertyStream> ps = OpenPropertyStreamOnStream(buffer, QString(), false);
    ASSERT_NE(dynamic_cast<TOtherStream*>(ps.get()), nullptr);
    ASSERT_TRUE(ps->OpenSection(QStringLiteral("Layer")));
    EXPECT_EQ(ps->ReadString(QStringLiteral("Caption"), QString()), QStringLiteral("Трубы"));
    // A null stream is answered with a null result, not with an exception.
    EXPECT_FALSE(OpenPropertyStream(nullptr, QString(), false));
}

TEST_F(PrpStrms, CopyToMemoryLeavesTheOriginalUntouched)
{
    QBuffer buffer;
    buffer.setData(
        streamBytesOf([](TPropertyStream& ps) { ps.WriteInteger(QStringLiteral("A"), 1, 0); }, s_memoryClass));
    buffer.open(QIODevice::ReadWrite);
    const QByteArray before = buffer.data();
    {
        // The third argument asks for a copy in memory. The later write then marks only that copy
        // as modified, and the destructor saves into it.
        std::unique_ptr<TPropertyStream> ps = OpenPropertyStreamOnStream(buffer, QString(), true);
        EXPECT_NE(ps->Stream(), &buffer);
        EXPECT_EQ(ps->ReadInteger(QStringLiteral("A"), 0), 1);
        ps->WriteInteger(QStringLiteral("B"), 2, 0);
    }
    // Compared after the block, because an unwanted save would happen when the stream is
    // destroyed.
    EXPECT_EQ(buffer.data(), before);
}

TEST_F(PrpStrms, SequentialDevicesAreReadIntoMemory)
{
    // A pipe cannot seek, which every format needs.
    class TPipe : public QIODevice
    {
    public:
        explicit TPipe(QByteArray bytes)
            : m_bytes(std::move(bytes))
        {
            open(QIODevice::ReadOnly);
        }
        bool isSequential() const override { return true; }

    protected:
        qint64 readData(char* data, qint64 maxSize) override
        {
            // Hands out at most what is left and removes it, so each byte can be read just once,
            // as from a real pipe.
            const qint64 n = std::min<qint64>(maxSize, m_bytes.size());
            if (n == 0) {
                // For a sequential device, -1 tells QIODevice that no more data will come, while 0
                // would mean that none is there yet.
                return -1;
            }
            std::memcpy(data, m_bytes.constData(), n);
            m_bytes.remove(0, n);
            return n;
        }
        qint64 writeData(const char*, qint64) override { return -1; }

    private:
        QByteArray m_bytes;
    };
    RegisterPropertyStreamClass(s_otherClass);
    TPipe pipe(streamBytesOf([](TPropertyStream& ps) { ps.WriteInteger(QStringLiteral("A"), 5, 0); }, s_otherClass));
    std::unique_ptr<TPropertyStream> ps = OpenPropertyStreamOnStream(pipe, QString(), false);
    // The stream must sit on another device, into which the pipe was read, because both the
    // signature check and the constructor seek.
    EXPECT_NE(ps->Stream(), &pipe);
    EXPECT_NE(dynamic_cast<TOtherStream*>(ps.get()), nullptr);
    EXPECT_EQ(ps->ReadInteger(QStringLiteral("A"), 0), 5);
}

TEST_F(PrpStrms, FileOpenerRefusesWritableModesBeforeTouchingTheFile)
{
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("doc.prp"));
    for (std::uint16_t mode :
        {std::uint16_t(fmOpenWrite), std::uint16_t(fmOpenReadWrite | fmShareDenyWrite), std::uint16_t(0x0004)}) {
        EXPECT_EQ(thrownMessageOf<EPropertyStream>([&] { OpenPropertyStreamFile(name, mode, QString()); }),
            QStringLiteral("Недопустимый режим работы с файлом"));
    }
    // A refused mode must leave no file behind, so the check has to come before the file is opened
    // or created.
    EXPECT_FALSE(QFile::exists(name));
    // Reading is an allowed mode, so this call gets as far as the file and fails because it does
    // not exist.
    EXPECT_THROW(OpenPropertyStreamFile(name, fmOpenRead, QString()), EFOpenError);
}

TEST_F(PrpStrms, FileOpenerCreatesReadsAndRecognises)
{
    RegisterPropertyStreamClass(s_otherClass);
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("doc.prp"));
    {
        // Each of these blocks ends the life of a stream, so its contents are saved and the file
        // released before the next step opens it.
        std::unique_ptr<TPropertyStream> ps = OpenPropertyStreamFile(name, fmCreate, QString(), &s_otherClass);
        ps->WriteInteger(QStringLiteral("A"), 7, 0);
    }
    {
        std::unique_ptr<TPropertyStream> ps = OpenPropertyStreamFile(name, fmOpenRead | fmShareDenyWrite, QString());
        EXPECT_NE(dynamic_cast<TOtherStream*>(ps.get()), nullptr);
        EXPECT_EQ(ps->ReadInteger(QStringLiteral("A"), 0), 7);
    }
    // Naming a class does not bypass the signature check: the file was written by the other class
    // and is refused.
    EXPECT_EQ(thrownMessageOf<EPropertyStream>(
                  [&] { OpenPropertyStreamFile(name, fmOpenRead | fmShareDenyWrite, QString(), &s_memoryClass); }),
        QStringLiteral("Файл имеет неверный формат"));
    EXPECT_EQ(DetectPropertyStreamFileClass(name, QString()), &s_otherClass);
    EXPECT_TRUE(s_otherClass.CanReadFile(name, QString()));
    EXPECT_FALSE(s_memoryClass.CanReadFile(name, QString()));

    // The create mode on an existing file starts a new, empty stream of the
    // default class.
    {
        std::unique_ptr<TPropertyStream> ps = OpenPropertyStreamFile(name, fmCreate, QString());
        EXPECT_NE(dynamic_cast<TMemoryStream*>(ps.get()), nullptr);
        EXPECT_EQ(ps->ItemCount(), 0);
    }

    const QString foreign = dir.filePath(QStringLiteral("foreign.prp"));
    {
        QFile file(foreign);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Longer than a signature, but its first 8 bytes match neither registered class, so
        // recognition rather than size is what fails.
        file.write("not a property stream");
    }
    EXPECT_EQ(thrownMessageOf<EPropertyStream>([&] { OpenPropertyStreamFile(foreign, fmOpenRead, QString()); }),
        QStringLiteral("Файл имеет неверный формат"));
}

// ---------------------------------------------------------------------------
// Copying

TEST_F(PrpStrms, CopyWritesEveryItemEvenWhenItEqualsADefault)
{
    std::unique_ptr<TPropertyStream> source = memoryStream();
    // Each default here differs from the value, so that the source really holds the item. The copy
    // must get the same values past the skipping writers of the destination.
    source->WriteInteger(QStringLiteral("Zero"), 0, 1);
    source->WriteInteger(QStringLiteral("Max"), std::numeric_limits<std::int32_t>::max(), 0);
    source->WriteInt64(QStringLiteral("Big"), std::numeric_limits<std::int64_t>::max(), 0);
    source->WriteBoolean(QStringLiteral("False"), false, true);
    source->WriteString(QStringLiteral("Empty"), QString(), QStringLiteral("x"));
    source->WriteString(QStringLiteral("Text"), QStringLiteral("Ж"), QString());
    source->WriteFloat(QStringLiteral("FloatZero"), 0);
    source->WriteFloat(QStringLiteral("FloatNaN"), std::nan(""));
    source->WriteDateTime(QStringLiteral("When"), 43968.5, 0);
    source->WriteBuffer(QStringLiteral("Bytes"), hex("00 01 02"));
    source->WriteGUID(QStringLiteral("Id"), QUuid(QStringLiteral("{7770C003-170B-11D7-A13A-0050BF5A903A}")));
    source->WritePoint2D(QStringLiteral("P2"), 1, 2);
    source->WritePoint3D(QStringLiteral("P3"), 1, 2, 3);
    source->WritePointXYZM(QStringLiteral("P4"), 1, 2, 3, 4);
    source->WriteIdPoint2D(QStringLiteral("I2"), 9, 1, 2);
    source->WriteIdPoint3D(QStringLiteral("I3"), 9, 1, 2, 3);
    source->WriteIdPointXYZM(QStringLiteral("I4"), 9, 1, 2, 3, 4);
    source->WritePoint(QStringLiteral("IP"), -1, 5);

    std::unique_ptr<TPropertyStream> dest = memoryStream();
    CopyPropertyStream(*source, dest.get(), false);
    EXPECT_EQ(itemNameList(*dest), itemNameList(*source));

    // Read with defaults that differ from the expected values: if Zero had been dropped on the
    // way, this would give 1.
    EXPECT_EQ(dest->ReadInteger(QStringLiteral("Zero"), 1), 0);
    EXPECT_EQ(dest->ReadInteger(QStringLiteral("Max"), 0), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(dest->ReadInt64(QStringLiteral("Big"), 0), std::numeric_limits<std::int64_t>::max());
    EXPECT_FALSE(dest->ReadBoolean(QStringLiteral("False"), true));
    EXPECT_EQ(dest->ReadString(QStringLiteral("Empty"), QStringLiteral("x")), QString());
    EXPECT_EQ(dest->ReadString(QStringLiteral("Text"), QString()), QStringLiteral("Ж"));
    EXPECT_EQ(dest->ReadFloat(QStringLiteral("FloatZero"), 1), 0);
    EXPECT_TRUE(std::isnan(dest->ReadFloat(QStringLiteral("FloatNaN"), 1)));
    EXPECT_EQ(dest->ReadDateTime(QStringLiteral("When"), 0), 43968.5);
    EXPECT_EQ(rawItem(*dest, QStringLiteral("Bytes")), hex("00 01 02"));
    QUuid id;
    EXPECT_TRUE(dest->ReadGUID(QStringLiteral("Id"), id));
    EXPECT_EQ(id, QUuid(QStringLiteral("{7770C003-170B-11D7-A13A-0050BF5A903A}")));
    double x = 0, y = 0, z = 0, m = 0;
    std::int32_t pointId = 0;
    EXPECT_TRUE(dest->ReadPointXYZM(QStringLiteral("P4"), x, y, z, m));
    EXPECT_EQ(std::tuple(x, y, z, m), std::tuple(1.0, 2.0, 3.0, 4.0));
    EXPECT_TRUE(dest->ReadIdPointXYZM(QStringLiteral("I4"), pointId, x, y, z, m));
    EXPECT_EQ(pointId, 9);
    std::int32_t ix = 0, iy = 0;
    EXPECT_TRUE(dest->ReadPoint(QStringLiteral("IP"), ix, iy));
    EXPECT_EQ(std::tuple(ix, iy), std::tuple(-1, 5));
}

TEST_F(PrpStrms, CopyWithoutRecursionLeavesSectionsOut)
{
    std::unique_ptr<TPropertyStream> source = memoryStream();
    source->WriteInteger(QStringLiteral("Top"), 1, 0);
    source->BeginSection(QStringLiteral("Layer"));
    source->WriteInteger(QStringLiteral("Inner"), 2, 0);
    source->BeginSection(QStringLiteral("Deeper"));
    source->WriteString(QStringLiteral("Leaf"), QStringLiteral("x"), QString());
    // Back to the root, since copying starts from the section the source stands in.
    source->CloseAllSections();

    std::unique_ptr<TPropertyStream> flat = memoryStream();
    CopyPropertyStream(*source, flat.get(), false);
    // Layer itself must be absent, not merely empty.
    EXPECT_EQ(itemNameList(*flat), QStringList {QStringLiteral("Top")});

    std::unique_ptr<TPropertyStream> deep = memoryStream();
    CopyPropertyStream(*source, deep.get(), true);
    ASSERT_TRUE(deep->OpenSection(QStringLiteral("Layer")));
    EXPECT_EQ(deep->ReadInteger(QStringLiteral("Inner"), 0), 2);
    ASSERT_TRUE(deep->OpenSection(QStringLiteral("Deeper")));
    EXPECT_EQ(deep->ReadString(QStringLiteral("Leaf"), QString()), QStringLiteral("x"));
    // The copy leaves both streams in the sections where it started.
    EXPECT_FALSE(source->CloseSection());

    EXPECT_EQ(thrownMessageOf<EPropertyStream>([&] { CopyPropertyStream(*source, nullptr, true); }),
        QStringLiteral("Поток, куда копировать, не задан"));
}

// Fails in the middle of a copy, when Layer is open in both streams, and checks that both are
// brought back to the root despite the exception.
TEST_F(PrpStrms, CopyClosesTheSectionsItOpenedWhenAWriteFails)
{
    class TFailingStream : public TMemoryStream
    {
    public:
        using TMemoryStream::TMemoryStream;
        // Fails for one name only, so beginning the section still succeeds and the failure comes
        // from inside it.
        void WriteInteger(const QString& name, std::int32_t value, std::int32_t defaultValue) override
        {
            if (name == QStringLiteral("Bad")) {
                throw EPropertyStream(QStringLiteral("сбой записи"));
            }
            TMemoryStream::WriteInteger(name, value, defaultValue);
        }
    };
    std::unique_ptr<TPropertyStream> source = memoryStream();
    source->BeginSection(QStringLiteral("Layer"));
    source->WriteInteger(QStringLiteral("Bad"), 1, 0);
    source->CloseSection();

    TFailingStream dest(nullptr, QString());
    EXPECT_THROW(CopyPropertyStream(*source, &dest, true), EPropertyStream);
    EXPECT_FALSE(source->CloseSection());
    EXPECT_FALSE(dest.CloseSection());
}

TEST_F(PrpStrms, CopyOfDeeplyNestedSectionsKeepsTheStack)
{
    // Deep enough that a frame or two a level would run out of the main thread's stack.
    constexpr int Depth = 200000;
    std::unique_ptr<TPropertyStream> source = memoryStream();
    for (int i = 0; i < Depth; ++i) {
        // Each section lies inside the previous one, so the repeated name does not collide; names
        // need to be unique only within one section.
        source->BeginSection(QStringLiteral("S"));
    }
    source->WriteInteger(QStringLiteral("Leaf"), 7, 0);
    source->CloseAllSections();

    std::unique_ptr<TPropertyStream> deep = memoryStream();
    CopyPropertyStream(*source, deep.get(), true);
    int depth = 0;
    // Ends at the innermost section, which holds Leaf and no further S. The count shows that no
    // level was lost or added.
    while (deep->OpenSection(QStringLiteral("S"))) {
        ++depth;
    }
    EXPECT_EQ(depth, Depth);
    EXPECT_EQ(deep->ReadInteger(QStringLiteral("Leaf"), 0), 7);
    EXPECT_FALSE(source->CloseSection());
}

// ---------------------------------------------------------------------------
// Compound items

TEST_F(PrpStrms, PictureItemsComeBackInTheirOwnClass)
{
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(Qt::red);
    TBitmap bitmap;
    bitmap.SetImage(image);
    TJPEGImage jpeg;
    jpeg.SetImage(image);
    QPicture drawing;
    {
        // The painter must be destroyed before the picture is used, because that ends the
        // recording.
        QPainter painter(&drawing);
        painter.drawLine(0, 0, 10, 20);
    }
    TMetafile metafile;
    metafile.SetPicture(drawing);

    std::unique_ptr<TPropertyStream> ps = memoryStream();
    ps->WritePicture(QStringLiteral("Bmp"), bitmap);
    ps->WritePicture(QStringLiteral("Jpg"), jpeg);
    ps->WritePicture(QStringLiteral("Emf"), metafile);
    ps->WriteBuffer(QStringLiteral("Junk"), hex("01 02 03"));

    std::unique_ptr<TGraphic> readBitmap = ReadPictureItem(*ps, QStringLiteral("Bmp"));
    ASSERT_NE(dynamic_cast<TBitmap*>(readBitmap.get()), nullptr);
    // Pixel (3, 2) is the last corner of the 4 by 3 image, so this also catches wrong dimensions.
    // JPEG is lossy, so below only its size is compared.
    EXPECT_EQ(dynamic_cast<TBitmap&>(*readBitmap).Image().pixel(3, 2), QColor(Qt::red).rgb());
    std::unique_ptr<TGraphic> readJpeg = ReadPictureItem(*ps, QStringLiteral("Jpg"));
    ASSERT_NE(dynamic_cast<TJPEGImage*>(readJpeg.get()), nullptr);
    EXPECT_EQ(std::pair(readJpeg->Width(), readJpeg->Height()), std::pair(4, 3));
    std::unique_ptr<TGraphic> readMetafile = ReadPictureItem(*ps, QStringLiteral("Emf"));
    ASSERT_NE(dynamic_cast<TMetafile*>(readMetafile.get()), nullptr);
    EXPECT_FALSE(readMetafile->Empty());

    // The item exists but was written as a buffer, which the picture reader treats as missing.
    EXPECT_EQ(ReadPictureItem(*ps, QStringLiteral("Junk")), nullptr);
    EXPECT_EQ(ReadPictureItem(*ps, QStringLiteral("Missing")), nullptr);

    std::unique_ptr<TPropertyStream> copy = memoryStream();
    CopyPropertyStream(*ps, copy.get(), false);
    EXPECT_NE(dynamic_cast<TJPEGImage*>(ReadPictureItem(*copy, QStringLiteral("Jpg")).get()), nullptr);
}

TEST_F(PrpStrms, WriteStreamItemTakesTheWholeStream)
{
    std::unique_ptr<TPropertyStream> ps = memoryStream();
    QBuffer memory;
    memory.setData(hex("0A 0B 0C"));
    memory.open(QIODevice::ReadOnly);
    // Moved off the start to show that the position is ignored: all three bytes must be stored,
    // not just the last.
    memory.seek(2);
    WriteStreamItem(*ps, QStringLiteral("Memory"), &memory);
    EXPECT_EQ(rawItem(*ps, QStringLiteral("Memory")), hex("0A 0B 0C"));

    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("blob.bin")));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    file.write(hex("01 02 03 04"));
    // After the write the file stands at its end, so an item taken from the current position would
    // be empty.
    WriteStreamItem(*ps, QStringLiteral("File"), &file);
    EXPECT_EQ(rawItem(*ps, QStringLiteral("File")), hex("01 02 03 04"));

    EXPECT_EQ(thrownMessageOf<EPropertyStream>([&] { WriteStreamItem(*ps, QStringLiteral("None"), nullptr); }),
        QStringLiteral("Поток не задан"));
}

TEST_F(PrpStrms, ByteAndPointItems)
{
    std::unique_ptr<TPropertyStream> ps = memoryStream();
    WriteByteItem(*ps, QStringLiteral("Same"), 7, 7);
    WriteByteItem(*ps, QStringLiteral("Byte"), 200, 0);
    ps->WriteInteger(QStringLiteral("Wide"), 0x1FF, 0);
    EXPECT_FALSE(ps->ItemExists(QStringLiteral("Same")));
    EXPECT_EQ(ps->ReadInteger(QStringLiteral("Byte"), 0), 200);
    EXPECT_EQ(ReadByteItem(*ps, QStringLiteral("Byte"), 0), 200);
    // Only the low 8 bits survive the reading: 0x1FF becomes 0xFF.
    EXPECT_EQ(ReadByteItem(*ps, QStringLiteral("Wide"), 0), 0xFF);
    EXPECT_EQ(ReadByteItem(*ps, QStringLiteral("Same"), 7), 7);

    WritePointItem(*ps, QStringLiteral("P"), TPoint {3, -4});
    // The same point as a raw buffer of two little-endian integers, 5 and -6, which the reader
    // must accept besides a proper point item.
    ps->WriteBuffer(QStringLiteral("OldP"), hex("05 00 00 00 FA FF FF FF"));
    const TPoint p = ReadPointItem(*ps, QStringLiteral("P"));
    const TPoint oldP = ReadPointItem(*ps, QStringLiteral("OldP"));
    const TPoint noP = ReadPointItem(*ps, QStringLiteral("Missing"));
    EXPECT_EQ(std::tuple(p.X, p.Y, oldP.X, oldP.Y, noP.X, noP.Y), std::tuple(3, -4, 5, -6, 0, 0));

    WriteModelPointItem(*ps, QStringLiteral("M"), TModelPoint {1.5, -2});
    // Two doubles as raw bytes, 1.0 and -2.5, again accepted in place of a point item.
    ps->WriteBuffer(QStringLiteral("OldM"), hex("00 00 00 00 00 00 F0 3F 00 00 00 00 00 00 04 C0"));
    const TModelPoint m = ReadModelPointItem(*ps, QStringLiteral("M"));
    const TDoublePoint oldM = ReadDoublePointItem(*ps, QStringLiteral("OldM"));
    // An integer item is neither a point nor a buffer, so it reads as zero.
    const TModelPoint noM = ReadModelPointItem(*ps, QStringLiteral("Byte"));
    EXPECT_EQ(std::tuple(m.X, m.Y, oldM.X, oldM.Y, noM.X, noM.Y), std::tuple(1.5, -2.0, 1.0, -2.5, 0.0, 0.0));
    double x = 0, y = 0;
    EXPECT_TRUE(ps->ReadPoint2D(QStringLiteral("M"), x, y));

    WriteXYMPointItem(*ps, QStringLiteral("XYM"), 1, 2, 4);
    // z starts at 9 to show that the item really stores 0 for the coordinate the caller did not
    // give.
    double z = 9, mv = 0;
    EXPECT_TRUE(ps->ReadPointXYZM(QStringLiteral("XYM"), x, y, z, mv));
    EXPECT_EQ(std::tuple(x, y, z, mv), std::tuple(1.0, 2.0, 0.0, 4.0));
    double rx = 0, ry = 0, rm = 0;
    EXPECT_TRUE(ReadXYMPointItem(*ps, QStringLiteral("XYM"), rx, ry, rm));
    EXPECT_EQ(std::tuple(rx, ry, rm), std::tuple(1.0, 2.0, 4.0));
    EXPECT_FALSE(ReadXYMPointItem(*ps, QStringLiteral("Missing"), rx, ry, rm));
}

TEST_F(PrpStrms, StringsItemsLeaveEmptyStringsOut)
{
    std::unique_ptr<TPropertyStream> ps = memoryStream();
    const QStringList list {QStringLiteral("a"), QString(), QStringLiteral("c")};
    WriteStringsItem(*ps, QStringLiteral("Lines"), &list);
    WriteStringsItem(*ps, QStringLiteral("None"), nullptr);
    EXPECT_FALSE(ps->ItemExists(QStringLiteral("None")));

    ASSERT_TRUE(ps->OpenSection(QStringLiteral("Lines")));
    // The empty string at index 1 equals the default and is skipped, but Count stays 3 and the
    // names keep their indexes, so the reader can put the gap back in its place.
    EXPECT_EQ(itemNameList(*ps),
        (QStringList {QStringLiteral("Count"), QStringLiteral("Value_0"), QStringLiteral("Value_2")}));
    EXPECT_EQ(ps->ReadInteger(QStringLiteral("Count"), 0), 3);
    ps->CloseSection();

    // Old content shows that reading replaces the list instead of appending to it. A missing item
    // empties the list as well.
    QStringList read {QStringLiteral("old")};
    EXPECT_TRUE(ReadStringsItem(*ps, QStringLiteral("Lines"), &read));
    EXPECT_EQ(read, list);
    EXPECT_FALSE(ReadStringsItem(*ps, QStringLiteral("Missing"), &read));
    EXPECT_TRUE(read.isEmpty());
    EXPECT_FALSE(ReadStringsItem(*ps, QStringLiteral("Lines"), nullptr));
    // Reading leaves the stream in the section where it started.
    EXPECT_FALSE(ps->CloseSection());
}

TEST_F(PrpStrms, ForgedStringsCountIsRefused)
{
    std::unique_ptr<TPropertyStream> ps = memoryStream();
    ps->BeginSection(QStringLiteral("Lines"));
    // The count comes from the data and has no items to back it, so it must be refused rather than
    // used to build a list of that length.
    ps->WriteInteger(QStringLiteral("Count"), 2000000000, 0);
    ps->CloseSection();
    QStringList list;
    EXPECT_EQ(thrownMessageOf<EPropertyStream>([&] { ReadStringsItem(*ps, QStringLiteral("Lines"), &list); }),
        QStringLiteral("Ошибка чтения из потока"));
    // The section opened for reading has to be closed even though the call threw.
    EXPECT_FALSE(ps->CloseSection());
}

TEST_F(PrpStrms, VariantItemsRoundTrip)
{
    const QList<OleVariant> bytes {
        OleVariant(std::uint8_t(0)), OleVariant(std::uint8_t(0xFF)), OleVariant(std::uint8_t(0x41))};
    const OleVariant values[] = {
        OleVariant(std::int16_t(-3)),
        OleVariant(std::int32_t(0)),
        OleVariant(std::int32_t(123456)),
        OleVariant(1.5f),
        OleVariant(-2.25),
        OleVariant::currency(12345),
        OleVariant::date(43968.5),
        OleVariant(QStringLiteral("Ж")),
        OleVariant(QString()),
        OleVariant(true),
        OleVariant(false),
        OleVariant(std::uint8_t(0xAB)),
        OleVariant(bytes),
        OleVariant(QList<OleVariant>()),
        OleVariant(),
    };
    std::unique_ptr<TPropertyStream> ps = memoryStream();
    int index = 0;
    for (const OleVariant& value : values) {
        WriteVariantItem(*ps, QStringLiteral("V%1").arg(index++), value);
    }
    index = 0;
    for (const OleVariant& value : values) {
        // The index has already moved on when the checks below run, so a failure reported with 13
        // concerns item V12.
        const OleVariant read = ReadVariantItem(*ps, QStringLiteral("V%1").arg(index++));
        // For arrays only the array flag and the elements are compared; the element type bits are
        // not required to come back.
        if (value.vt() & varArray) {
            EXPECT_TRUE(read.vt() & varArray) << index;
            EXPECT_EQ(read.toArray(), value.toArray()) << index;
        } else {
            EXPECT_EQ(read.vt(), value.vt()) << index;
            EXPECT_TRUE(read == value) << index;
        }
    }
    // V12 is the byte array. Its type item holds 8192, the bare array flag without an element
    // type, and its value item holds the raw bytes.
    EXPECT_EQ(ps->ReadInteger(QStringLiteral("V12_VarDataType"), 0), 8192);
    EXPECT_EQ(rawItem(*ps, QStringLiteral("V12")), hex("00 FF 41"));
}

TEST_F(PrpStrms, VariantItemsOfOneSectionKeepTheirOwnValues)
{
    std::unique_ptr<TPropertyStream> ps = memoryStream();
    WriteVariantItem(*ps, QStringLiteral("First"), OleVariant(std::int32_t(1)));
    WriteVariantItem(*ps, QStringLiteral("Second"), OleVariant(std::int32_t(2)));
    // Fails if both variants are kept in one shared item, where the first value would win because
    // a taken name is not overwritten.
    EXPECT_EQ(ReadVariantItem(*ps, QStringLiteral("First")).toInt(), 1);
    EXPECT_EQ(ReadVariantItem(*ps, QStringLiteral("Second")).toInt(), 2);
}

TEST_F(PrpStrms, VariantItemsOfOlderWritersAreRead)
{
    // Older writers kept the value in an item literally named "Name", shared by
    // every variant of the section, and byte arrays as the characters of a
    // string.
    std::unique_ptr<TPropertyStream> ps = memoryStream();
    ps->WriteInteger(QStringLiteral("Width_VarDataType"), varInteger, 0);
    ps->WriteInteger(QStringLiteral("Name"), 25, 0);
    // There is no item called Width, so the reader has to fall back to the shared one.
    EXPECT_EQ(ReadVariantItem(*ps, QStringLiteral("Width")).toInt(), 25);

    std::unique_ptr<TPropertyStream> old = memoryStream();
    old->WriteInteger(QStringLiteral("Blob_VarDataType"), varArray, 0);
    // Each 16-bit character carries two array bytes, the low one first: 0x4241 gives 0x41 and then
    // 0x42.
    old->WriteString(QStringLiteral("Name"), QString(QChar(0x4241)), QString());
    const QList<OleVariant> items = ReadVariantItem(*old, QStringLiteral("Blob")).toArray();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(std::pair(items[0].toInt(), items[1].toInt()), std::pair(0x41, 0x42));
}

TEST_F(PrpStrms, VariantItemsThatCannotBeReadAreEmpty)
{
    std::unique_ptr<TPropertyStream> ps = memoryStream();
    EXPECT_TRUE(ReadVariantItem(*ps, QStringLiteral("Never")).isEmpty());

    // Null is the Default of the type item, which cannot tell it from a missing one.
    WriteVariantItem(*ps, QStringLiteral("Null"), OleVariant::null());
    // The type item is there when read with default 0, yet the variant itself still comes back as
    // empty, not as null.
    EXPECT_EQ(ps->ReadInteger(QStringLiteral("Null_VarDataType"), 0), varNull);
    EXPECT_TRUE(ReadVariantItem(*ps, QStringLiteral("Null")).isEmpty());

    // A type code the reader has no item form for gives an empty variant instead of an exception.
    ps->WriteInteger(QStringLiteral("Odd_VarDataType"), 9, 0);
    EXPECT_TRUE(ReadVariantItem(*ps, QStringLiteral("Odd")).isEmpty());

    // A type 3 whose value item is missing reads as its Default 0.
    ps->WriteInteger(QStringLiteral("Zero_VarDataType"), varInteger, 0);
    const OleVariant zero = ReadVariantItem(*ps, QStringLiteral("Zero"));
    EXPECT_EQ(zero.vt(), varInteger);
    EXPECT_EQ(zero.toInt(), 0);

    // Values whose type has no item form keep only their type.
    WriteVariantItem(*ps, QStringLiteral("Big"), OleVariant(std::int64_t(5)));
    EXPECT_EQ(ps->ReadInteger(QStringLiteral("Big_VarDataType"), 0), varInt64);
    EXPECT_FALSE(ps->ItemExists(QStringLiteral("Big")));
    EXPECT_TRUE(ReadVariantItem(*ps, QStringLiteral("Big")).isEmpty());
}
