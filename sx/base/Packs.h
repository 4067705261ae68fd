#pragma once

#include "platform/core/Exception.h"
#include "sx/base/Heaps.h"

#include <QChar>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

TV_DECLARE_EXCEPTION(EPackError, Exception);

// A node of a pack's tree. Its key follows the fields: at offset 36 for keys of up to four bytes, else at 40.
// Nodes are owned by their pack; a node handed out stays its item's node until the item is removed.
struct TPackNode
{
    TPackNode* Parent;
    TPackNode* Left;
    TPackNode* Right;
    void* Data;
    // Low 31 bits: the number of nodes in the subtree rooted here; high bit: red.
    quint32 SizeColour;
};

// Releases the data (or the key object) of an item that a pack owns.
using TPackDataDeleter = void (*)(void* data);

template<class T> void DeletePackData(void* data)
{
    delete static_cast<T*>(data);
}

// An ordered collection of items, each a fixed-size key and a data pointer, kept in a red-black tree whose
// nodes count their subtree, so that items are reached by key and by position (0 to Count - 1 in ascending
// key order) in logarithmic time. Nodes come from the pack's own arena and the nodes of removed items are
// reused. Subclasses choose the key type.
//
// A pack belongs to one thread at a time; packs on different threads are independent.
class TCustomPack
{
public:
    using TChangeEvent = std::function<void(TCustomPack& sender)>;
    using TEnumerateCallback = std::function<void(const void* key, void* data)>;

    // With a data deleter the pack owns the data of its items and frees it when an item is removed, when an
    // insertion is refused, and when the pack is cleared or destroyed.
    explicit TCustomPack(TPackDataDeleter dataDeleter = nullptr);
    virtual ~TCustomPack();
    TCustomPack(const TCustomPack&) = delete;
    TCustomPack& operator=(const TCustomPack&) = delete;

    int Count() const { return m_count; }
    bool OwnsData() const { return m_dataDeleter != nullptr; }

    // Bracket a batch of changes so that OnChange runs once, at the outermost EndUpdate, if anything changed.
    void BeginUpdate();
    void EndUpdate();
    void setOnChange(TChangeEvent handler) { m_onChange = std::move(handler); }

    void Clear();
    // Adds an item with a copy of the key at key. An equal key without allowDuplicates refuses the item:
    // the result is nullptr and owned data that is not already the data of an equal item is freed.
    // Equal keys keep their insertion order.
    TPackNode* Insert(const void* key, void* data, bool allowDuplicates);
    // Removes an item with an equal key (with all, every one); true when there was one.
    bool Remove(const void* key, bool all);
    void Delete(int index);
    // Refused while an enumeration runs; nullptr does nothing.
    void DeleteNode(TPackNode* node);

    bool ContainsKey(const void* key) const { return FindNode(key) != nullptr; }
    // The node of an equal key; with nearest and no equal key, the nearer by KeyDistance of the node where the
    // search ended and its neighbour towards the key, the neighbour on a tie.
    TPackNode* FindNode(const void* key, bool nearest = false) const;
    int IndexOfKey(const void* key) const;
    int IndexOfNode(const TPackNode* node) const;
    TPackNode* GetNode(int index) const;
    TPackNode* FirstNode() const;
    TPackNode* LastNode() const;
    TPackNode* NextNode(const TPackNode* node) const;
    TPackNode* PrevNode(const TPackNode* node) const;

    const void* NodeKey(const TPackNode* node) const
    {
        return node ? reinterpret_cast<const char*>(node) + m_keyOffset : nullptr;
    }
    // Copies the key of node into key, a live value of the pack's key type (a QString for a string pack);
    // nullptr does nothing.
    void GetKey(const TPackNode* node, void* key) const;
    static void* NodeData(const TPackNode* node) { return node ? node->Data : nullptr; }
    void* GetData(int index) const { return GetNode(index)->Data; }

    // Calls callback for every item in key order. Deleting or clearing from inside the callback is refused.
    void Enumerate(bool descending, const TEnumerateCallback& callback);

    virtual int KeySize() const = 0;
    // Negative, 0 or positive as the key at a orders before, with or after the key at b.
    virtual int CompareKeys(const void* a, const void* b) const = 0;
    virtual double KeyDistance(const void* a, const void* b) const;

    // Checks the order, the subtree sizes and the red-black properties of the tree.
    bool IsConsistent() const;
    // Bytes the pack's arena holds, used or not.
    qint64 heapCapacity() const { return m_heap.capacity(); }

protected:
    // Copies the key at source into dest, which is raw memory of KeySize bytes in a new node.
    virtual void CopyKey(void* dest, const void* source) = 0;
    // Assigns the key at source to the live key at dest; by default the bytes are copied.
    virtual void AssignKey(void* dest, const void* source) const;
    // Releases the key of an item being removed.
    virtual void FinalizeKey(void* key);
    // Called for an insertion that was refused because of the equal key at stored; owned data is handled
    // by the pack.
    virtual void RefuseKey(const void* key, const void* stored);
    virtual void Changed();

    // Removes every item without noting a change: for the destructors of packs whose FinalizeKey releases
    // something, which the base destructor can no longer reach.
    void releaseItems();

    void* mutableNodeKey(TPackNode* node) const { return reinterpret_cast<char*>(node) + m_keyOffset; }

    // A pack whose final CompareKeys is one of these orders lets the tree walks compare in line.
    enum class TKeyOrder : quint8 { Virtual, Integer, Double };
    void setKeyOrder(TKeyOrder order) { m_keyOrder = order; }

private:
    template<class Compare> TPackNode* insertAs(const void* key, void* data, bool allowDuplicates, Compare compare);
    template<class Compare> TPackNode* findAs(const void* key, bool nearest, Compare compare) const;
    void noteChange();
    void prepareLayout();
    TPackNode* newNode();
    void freeData(void* data) const;
    // Takes one item off the size of every subtree from node up to the root.
    void shrinkPath(TPackNode* node);
    bool dataHeldByEqualKey(const TPackNode* equal, const void* data) const;
    // X goes down to its right (true) or left side; its other child takes its place.
    void rotate(TPackNode* x, bool right);
    void insertFixup(TPackNode* z);
    void deleteFixup(TPackNode* x);
    void transplant(TPackNode* u, TPackNode* v);
    TPackNode* minimum(TPackNode* node) const;
    TPackNode* maximum(TPackNode* node) const;
    TPackNode* nil() const { return const_cast<TPackNode*>(&m_sentinel); }

    TLocalHeap m_heap;
    // Every pack has its own sentinel: a deletion writes the sentinel's parent link.
    TPackNode m_sentinel;
    TPackNode* m_root;
    TPackNode* m_freeNodes = nullptr;
    int m_count = 0;
    int m_updateCount = 0;
    bool m_changePending = false;
    int m_enumerateCount = 0;
    int m_keySize = 0;
    int m_keyOffset = 0;
    int m_nodeSize = 0;
    TKeyOrder m_keyOrder = TKeyOrder::Virtual;
    TPackDataDeleter m_dataDeleter;
    TChangeEvent m_onChange;
};

class TValuePack : public TCustomPack
{
public:
    using TCustomPack::TCustomPack;
};

class TIntegerPack : public TValuePack
{
public:
    explicit TIntegerPack(TPackDataDeleter dataDeleter = nullptr);

    qint32 GetItem(int index) const { return NodeValue(GetNode(index)); }
    bool Add(qint32 value, bool allowDuplicates) { return AddWithData(value, nullptr, allowDuplicates); }
    bool AddWithData(qint32 value, void* data, bool allowDuplicates);
    bool Remove(qint32 value, bool all) { return TCustomPack::Remove(&value, all); }
    bool Contains(qint32 value) const { return FindNode(&value) != nullptr; }
    void* DataOf(qint32 value) const { return NodeData(FindNode(&value)); }
    TPackNode* FindValue(qint32 value, bool nearest) const { return FindNode(&value, nearest); }
    int IndexOf(qint32 value) const { return IndexOfKey(&value); }
    qint32 NodeValue(const TPackNode* node) const;

    int KeySize() const final { return sizeof(qint32); }
    int CompareKeys(const void* a, const void* b) const final;
    double KeyDistance(const void* a, const void* b) const final;

protected:
    void CopyKey(void* dest, const void* source) final;
};

// Doubles in ascending order. A NaN is a key like any other: it orders before every number and equals
// another NaN, so it can be found and removed again.
class TDoublePack : public TValuePack
{
public:
    using TForEachCallback = std::function<void(void* data, double value)>;

    explicit TDoublePack(TPackDataDeleter dataDeleter = nullptr);

    bool Add(double value, void* data, bool allowDuplicates)
    {
        return Insert(&value, data, allowDuplicates) != nullptr;
    }
    bool Remove(double value, bool all) { return TCustomPack::Remove(&value, all); }
    bool Contains(double value) const { return FindNode(&value) != nullptr; }
    TPackNode* FindValue(double value, bool nearest) const { return FindNode(&value, nearest); }
    int IndexOf(double value) const { return IndexOfKey(&value); }
    double GetItem(int index) const { return NodeValue(GetNode(index)); }
    double NodeValue(const TPackNode* node) const;
    void ForEach(const TForEachCallback& callback, bool descending);

    int KeySize() const final { return sizeof(double); }
    int CompareKeys(const void* a, const void* b) const final;
    double KeyDistance(const void* a, const void* b) const final;

protected:
    void CopyKey(void* dest, const void* source) final;
};

// Pointer values in the order of their addresses taken as signed numbers.
class TPointerPack : public TValuePack
{
public:
    using TForEachCallback = std::function<void(void* pointer)>;

    explicit TPointerPack(TPackDataDeleter dataDeleter = nullptr);

    bool Add(void* pointer, bool allowDuplicates) { return AddWithData(pointer, nullptr, allowDuplicates); }
    bool AddWithData(void* pointer, void* data, bool allowDuplicates);
    bool Remove(void* pointer, bool all) { return TCustomPack::Remove(&pointer, all); }
    bool Contains(void* pointer) const { return FindNode(&pointer) != nullptr; }
    int IndexOf(void* pointer) const { return IndexOfKey(&pointer); }
    void* GetItem(int index) const { return NodeValue(GetNode(index)); }
    void* NodeValue(const TPackNode* node) const;
    void ForEach(bool descending, const TForEachCallback& callback);

    int KeySize() const final { return sizeof(void*); }
    int CompareKeys(const void* a, const void* b) const final;
    virtual int ComparePointers(const void* a, const void* b) const;

protected:
    void CopyKey(void* dest, const void* source) final;
};

// Object references in address order. With an object deleter the pack owns its objects: an object is freed
// when its item is removed, when the pack is cleared or destroyed, and when an insertion of another object
// with an equal key is refused.
class TObjectPack : public TCustomPack
{
public:
    explicit TObjectPack(TPackDataDeleter objectDeleter = nullptr, TPackDataDeleter dataDeleter = nullptr);
    ~TObjectPack() override;

    bool OwnsObjects() const { return m_objectDeleter != nullptr; }

    void* GetItem(int index) const { return NodeObject(GetNode(index)); }
    bool Add(void* object, bool allowDuplicates) { return AddWithData(object, nullptr, allowDuplicates); }
    bool AddWithData(void* object, void* data, bool allowDuplicates);
    // With owned objects only one item goes, as the object is freed with it.
    bool Remove(void* object, bool all);
    bool Contains(void* object) const { return FindNode(&object) != nullptr; }
    void* First() const { return NodeObject(FirstNode()); }
    int IndexOf(void* object) const { return IndexOfKey(&object); }
    void* NodeObject(const TPackNode* node) const;

    int KeySize() const final { return sizeof(void*); }
    int CompareKeys(const void* a, const void* b) const final;
    virtual int ComparePointers(const void* a, const void* b) const;

protected:
    void CopyKey(void* dest, const void* source) final;
    void FinalizeKey(void* key) override;
    void RefuseKey(const void* key, const void* stored) override;

private:
    TPackDataDeleter m_objectDeleter;
};

// Strings, compared ordinally by UTF-16 code units or, when not case-sensitive, ignoring case. The pack also
// writes its items as one delimited, quoted text.
class TStringPack : public TValuePack
{
public:
    using TForEachCallback = std::function<void(QString& text, const QString& item)>;

    explicit TStringPack(bool caseSensitive, TPackDataDeleter dataDeleter = nullptr);
    ~TStringPack() override;

    bool CaseSensitive() const { return m_caseSensitive; }
    QChar Delimiter() const { return m_delimiter; }
    void setDelimiter(QChar delimiter) { m_delimiter = delimiter; }
    QChar QuoteChar() const { return m_quoteChar; }
    void setQuoteChar(QChar quoteChar) { m_quoteChar = quoteChar; }

    bool Add(const QString& s, void* data, bool allowDuplicates)
    {
        return Insert(&s, data, allowDuplicates) != nullptr;
    }
    bool Remove(const QString& s, bool all) { return TCustomPack::Remove(&s, all); }
    QString GetString(int index) const { return NodeString(GetNode(index)); }
    QString NodeString(const TPackNode* node) const;
    QString FirstString() const { return NodeString(FirstNode()); }
    bool Contains(const QString& s) const { return FindNode(&s) != nullptr; }
    TPackNode* FindString(const QString& s) const { return FindNode(&s); }
    int IndexOf(const QString& s) const { return IndexOfKey(&s); }
    void* DataOf(const QString& s) const { return NodeData(FindNode(&s)); }

    void ForEachString(QString& text, bool descending, const TForEachCallback& callback);
    // Clears the pack and adds the strings in list order, each with the data at its index when given.
    void AssignStrings(const QStringList& strings, bool allowDuplicates, const QList<void*>& data = {});
    // The items in ascending order separated by Delimiter; an item with a character from U+0001 to U+0020,
    // the quote or the delimiter is enclosed in QuoteChar with every QuoteChar inside it doubled. An empty
    // pack, or one of only the empty string, gives QuoteChar twice.
    QString GetDelimitedText();
    // The delimited text with "," and the double quote, whatever the pack's own delimiter and quote are.
    QString GetCommaText();

    int KeySize() const final { return sizeof(QString); }
    int CompareKeys(const void* a, const void* b) const final;

protected:
    void CopyKey(void* dest, const void* source) final;
    void AssignKey(void* dest, const void* source) const final;
    void FinalizeKey(void* key) final;

private:
    bool m_caseSensitive;
    QChar m_delimiter = u',';
    QChar m_quoteChar = u'"';
};

// Fixed-size records, ordered by OnCompare or else byte by byte (the smaller unsigned byte first).
class TRecordPack : public TValuePack
{
public:
    using TRecordCompare = std::function<int(const void* a, const void* b)>;

    explicit TRecordPack(int recordSize, TRecordCompare onCompare = {});

    int RecordSize() const { return m_recordSize; }

    bool Add(const void* record, bool allowDuplicates) { return Insert(record, nullptr, allowDuplicates) != nullptr; }
    void GetRecord(const TPackNode* node, void* record) const;
    bool Remove(const void* record, bool all) { return TCustomPack::Remove(record, all); }
    bool Contains(const void* record) const { return FindNode(record) != nullptr; }
    TPackNode* Find(const void* record) const { return FindNode(record); }

    int KeySize() const override { return m_recordSize; }
    int CompareKeys(const void* a, const void* b) const override;

protected:
    void CopyKey(void* dest, const void* source) override;

private:
    int m_recordSize;
    TRecordCompare m_onCompare;
};

// Set operations in place, chosen by the first of the bits 1 (union), 4 (symmetric difference) and 2
// (difference) present in mode; 0 assigns other to pack.
enum TPackCombineMode { pcUnion = 1, pcDifference = 2, pcSymmetricDifference = 4 };

void CombineObjectPacks(TObjectPack& pack, const TObjectPack& other, int mode);
void CombineIntegerPacks(TIntegerPack& pack, const TIntegerPack& other, int mode);
