/*
 * Holds named variant values in a vector, saves them to a property stream and lets scripts work on
 * them through a COM twin. Script calls enter the twin, which resolves a variant key to a name or
 * an index and forwards to the list; once its list is gone the twin answers with empty results.
 * List and twin point at each other without ownership, so each destructor clears the pointer held
 * by the other. Every edit of the list ends in Changed(), the hook for subclasses.
 */
#include "sx/figures/Deposits.h"

#include "sx/base/PrpStrms.h"

#include <QSet>

#include <algorithm>

namespace {

// The value is computed before out is tested, so a lookup that raises does so even when out is
// null.
template<class T, class V> HRESULT putDepositOut(T* out, V&& value)
{
    if (!out) {
        return E_POINTER;
    }
    *out = std::forward<V>(value);
    return S_OK;
}

bool isStringKey(const OleVariant& key)
{
    // Only the low twelve bits of the type count, so 0x4008 compares as 8, a plain string.
    return (key.deref().vt() & 0x0FFF) == varOleStr;
}

// Real numbers, dates and currency are not ordinal here; Delete therefore looks such a key up as a
// name.
bool isOrdinalKey(const OleVariant& key)
{
    const std::uint16_t type = key.deref().vt() & 0x0FFF;
    return type == varSmallint || type == varInteger || type == varBoolean || (type >= varShortInt && type <= varInt64);
}

} // namespace

TDepository::~TDepository()
{
    // Cleared directly and not through Clear(), so destruction is not reported as a change.
    m_entries.clear();
    // A script may still hold the twin; without this its next call would reach a destroyed list.
    if (m_twin) {
        m_twin->ForgetDepository();
    }
}

// The range check shared by the index-based methods: with three entries 0 to 2 pass, and an empty
// list refuses every index.
const TDepository::TDepositRec& TDepository::entry(int index) const
{
    if (index < 0 || index >= GetCount()) {
        throw EListError(QStringLiteral("Индекс списка слишком велик (%1)").arg(index));
    }
    return m_entries[std::size_t(index)];
}

OleVariant TDepository::GetValue(int index) const
{
    return entry(index).Value;
}

void TDepository::SetValue(int index, const OleVariant& value)
{
    // Called only for its check: a bad index raises before anything is stored or reported.
    entry(index);
    m_entries[std::size_t(index)].Value = value;
    Changed();
}

QString TDepository::GetName(int index) const
{
    return entry(index).Name;
}

int TDepository::IndexOfName(const QString& name) const
{
    for (int i = 0; i < GetCount(); ++i) {
        if (m_entries[std::size_t(i)].Name == name) {
            return i;
        }
    }
    return -1;
}

// An entry that holds an empty variant looks the same as a missing one; IndexOfName tells them
// apart.
OleVariant TDepository::GetValueByName(const QString& name) const
{
    const int index = IndexOfName(name);
    return index < 0 ? OleVariant() : m_entries[std::size_t(index)].Value;
}

void TDepository::SetValueByName(const QString& name, const OleVariant& value)
{
    const int index = IndexOfName(name);
    if (index >= 0) {
        SetValue(index, value);
        // SetValue has already reported the change, so falling through would add a second entry
        // and a second report.
        return;
    }
    // Appending keeps the indexes of the existing entries valid.
    m_entries.push_back({name, value});
    Changed();
}

void TDepository::Delete(int index)
{
    entry(index);
    // Later entries move down by one: after deleting index 1 of A, B, C, C has index 1.
    m_entries.erase(m_entries.begin() + index);
    Changed();
}

void TDepository::Clear()
{
    m_entries.clear();
    Changed();
}

void TDepository::SaveToStream(TPropertyStream& stream) const
{
    stream.WriteInteger(QStringLiteral("Count"), GetCount(), 0);
    for (int i = 0; i < GetCount(); ++i) {
        // The number in the item name is the entry's position, which is what lets loading restore
        // the order.
        stream.WriteString(QStringLiteral("Name_%1").arg(i), m_entries[std::size_t(i)].Name, QString());
        WriteVariantItem(stream, QStringLiteral("Value_%1").arg(i), m_entries[std::size_t(i)].Value);
    }
}

void TDepository::LoadFromStream(TPropertyStream& stream)
{
    // Reports a change of its own, so a load with a positive count reports twice and one without
    // entries once.
    Clear();
    const std::int32_t count = stream.ReadInteger(QStringLiteral("Count"), 0);
    // Count comes from the file. Only the entries whose name item exists are
    // read, found by walking the section's items, so a huge count or
    // scattered indexes cost no more than the items themselves.
    std::vector<std::int32_t> indexes;
    const QString prefix = QStringLiteral("Name_");
    const int itemCount = stream.ItemCount();
    for (int item = 0; item < itemCount; ++item) {
        std::uint8_t type = 0;
        QString itemName;
        if (!stream.GetItemInfo(item, type, itemName) || !itemName.startsWith(prefix)) {
            continue;
        }
        bool ok = false;
        const std::int32_t index = QStringView(itemName).mid(prefix.size()).toInt(&ok);
        // The name is rebuilt and compared because toInt accepts other spellings: "Name_07" parses
        // as 7 but differs from "Name_7", the name the read below uses. With a count of 3,
        // "Name_3" is out of range and ignored.
        if (ok && index >= 0 && index < count && itemName == prefix + QString::number(index)) {
            indexes.push_back(index);
        }
    }
    // Items may come in any order; sorting by number restores the saved order, with 10 after 9,
    // and removing repeats keeps an index from being read twice.
    std::sort(indexes.begin(), indexes.end());
    indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
    QSet<QString> names;
    for (const std::int32_t i : indexes) {
        try {
            const QString name = stream.ReadString(QStringLiteral("Name_%1").arg(i), QString());
            // Names must stay unique for lookup by name, so a repeated name loses to the entry
            // already accepted.
            if (name.isEmpty() || names.contains(name)) {
                continue;
            }
            const OleVariant value = ReadVariantItem(stream, QStringLiteral("Value_%1").arg(i));
            if (!value.isEmpty()) {
                m_entries.push_back({name, value});
                // Noted only once the entry is kept, so a name whose value was empty or unreadable
                // can still be taken by a later entry.
                names.insert(name);
            }
        } catch (const Exception&) {
            // One damaged entry must not cost the others.
        }
    }
    // Follows the declared count, not the number of entries that survived.
    if (count > 0) {
        Changed();
    }
}

// The list keeps no reference to the twin: it lives as long as its callers hold it, and a request
// after its release makes a new one. The twin's constructor is what sets m_twin.
ComPtr<IDepository> TDepository::GetAutomationObject()
{
    if (m_twin) {
        return ComPtr<IDepository>(m_twin);
    }
    ComPtr<TCDepository> twin = createAutoObject<TCDepository>(this);
    return ComPtr<IDepository>(twin.get());
}

const DispatchTable<TCDepository>& TCDepository::dispatchTable()
{
    using T = TCDepository;
    static const DispatchTable<TCDepository> table(figuresTypeLib(), IDepository::iid(),
        {dispGet(1, &T::get_Count), dispMethod(2, &T::Clear), dispGet(3, &T::get_Value), dispPut(3, &T::put_Value),
            dispGet(4, &T::get_Name), dispMethod(5, &T::Delete), dispMethod(6, &T::IndexOf),
            dispMethod(7, &T::Exists)});
    return table;
}

TCDepository::TCDepository(TDepository* depository)
    : m_depository(depository)
{
    if (m_depository) {
        m_depository->m_twin = this;
    }
}

TCDepository::~TCDepository()
{
    // Null after ForgetDepository, so a twin that outlives its list leaves the freed memory alone.
    if (m_depository) {
        m_depository->m_twin = nullptr;
    }
}

HRESULT TCDepository::get_Count(std::int32_t* value)
{
    return putDepositOut(value, m_depository ? m_depository->GetCount() : 0);
}

HRESULT TCDepository::Clear()
{
    return safeCall([&] {
        if (m_depository) {
            m_depository->Clear();
        }
    });
}

HRESULT TCDepository::get_Value(const OleVariant& key, OleVariant* value)
{
    return safeCall([&] {
        if (!m_depository) {
            return putDepositOut(value, OleVariant());
        }
        // The string "2" is a name, not index 2. An unknown name yields an empty variant, while an
        // index outside the list raises EListError inside safeCall.
        if (isStringKey(key)) {
            return putDepositOut(value, m_depository->GetValueByName(key.toString()));
        }
        return putDepositOut(value, m_depository->GetValue(key.toInt()));
    });
}

HRESULT TCDepository::put_Value(const OleVariant& key, const OleVariant& value)
{
    return safeCall([&] {
        if (!m_depository) {
            return;
        }
        // Only a string key can add an entry; an index must already exist.
        if (isStringKey(key)) {
            m_depository->SetValueByName(key.toString(), value);
        } else {
            m_depository->SetValue(key.toInt(), value);
        }
    });
}

HRESULT TCDepository::get_Name(std::int32_t index, QString* value)
{
    return safeCall([&] { return putDepositOut(value, m_depository ? m_depository->GetName(index) : QString()); });
}

HRESULT TCDepository::Delete(const OleVariant& key)
{
    return safeCall([&] {
        if (!m_depository) {
            return;
        }
        // A number outside the list raises, but an unknown name is silently ignored.
        if (isOrdinalKey(key)) {
            m_depository->Delete(key.toInt());
            return;
        }
        const int index = m_depository->IndexOfName(key.toString());
        if (index >= 0) {
            m_depository->Delete(index);
        }
    });
}

HRESULT TCDepository::IndexOf(const QString& name, std::int32_t* value)
{
    return putDepositOut(value, m_depository ? m_depository->IndexOfName(name) : -1);
}

HRESULT TCDepository::Exists(const QString& name, bool* value)
{
    return putDepositOut(value, m_depository && m_depository->IndexOfName(name) >= 0);
}
