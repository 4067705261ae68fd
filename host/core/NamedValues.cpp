/*
 * Keeps variants in a hash under their names and offers them twice: as HRESULT methods for callers
 * through the interface, and as plain C++ methods for the host. Set goes through setValue(), so
 * both ways store alike.
 */
#include "host/core/NamedValues.h"

#include "host/core/GisObjsLib.h"
#include <algorithm>

// An unknown name is no error: the result is a default-constructed variant with S_OK, and only
// Exists tells it from a stored one.
HRESULT NamedValues::Get(const QString& name, OleVariant* value)
{
    if (!value) {
        return E_POINTER;
    }
    *value = m_values.value(name);
    return S_OK;
}

HRESULT NamedValues::Set(const QString& name, const OleVariant& value)
{
    setValue(name, value);
    return S_OK;
}

HRESULT NamedValues::Exists(const QString& name, bool* exists)
{
    if (!exists) {
        return E_POINTER;
    }
    *exists = m_values.contains(name);
    return S_OK;
}

void NamedValues::setValue(const QString& name, const OleVariant& value)
{
    // A by-reference variant stores what it points at: the caller's variant
    // does not outlive the call.
    m_values.insert(name, value.deref());
}

QStringList NamedValues::names() const
{
    QStringList result = m_values.keys();
    // The hash gives its keys in no fixed order. The sort compares character codes, so "B" comes
    // before "a".
    std::sort(result.begin(), result.end());
    return result;
}

const DispatchTable<NamedValues>& NamedValues::dispatchTable()
{
    static const DispatchTable<NamedValues> table(gisObjsTypeLib(), INamedValues::iid(),
        {
            dispMethod(1, &NamedValues::Get),
            dispMethod(2, &NamedValues::Set),
            dispMethod(3, &NamedValues::Exists),
        });
    return table;
}
