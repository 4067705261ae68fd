#pragma once

#include "host/api/_GisObjs_TLB.h"
#include "host/core/HostObject.h"

#include <QHash>
#include <QString>
#include <QStringList>

// The named-value store of the application, a project or a project map.
// Names compare exactly; a value is kept as the variant it was given.
class NamedValues : public HostObject<NamedValues, INamedValues>
{
public:
    static const DispatchTable<NamedValues>& dispatchTable();

    HRESULT Get(const QString& name, OleVariant* value) override;
    HRESULT Set(const QString& name, const OleVariant& value) override;
    HRESULT Exists(const QString& name, bool* exists) override;

    OleVariant value(const QString& name) const { return m_values.value(name); }
    void setValue(const QString& name, const OleVariant& value);
    bool contains(const QString& name) const { return m_values.contains(name); }
    void remove(const QString& name) { m_values.remove(name); }
    QStringList names() const;

private:
    QHash<QString, OleVariant> m_values;
};
