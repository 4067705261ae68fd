#pragma once

// The ADO and RDS database kinds. ADO stands on Qt Sql: the connection
// string's parts become the settings of a Qt connection ("Provider" SQLite,
// the default, or PostgreSQL; "Data Source" the SQLite file or the server;
// "Initial Catalog" or "Database"; "User ID"; "Password"; "Port"). RDS reaches
// remote data services, which this platform does not have: it keeps its
// settings and fails to connect with a clear message.
//
// Every setting is a forced reconnect: closed, changed and opened again, also
// when the value is the same; a failure leaves the error state. While a
// document is read the settings are only stored and the connection is made
// on first use.

#include "sx/databases/DbDefs.h"
#include "sx/databases/RemoteDbs.h"

struct TConnectionStringPart
{
    QString name;
    QString value;
};

// The parts of a connection string: separated by ";", a part's name before
// its first "=" and its value after it; the text after the last ";" is a part
// when not empty; an empty part between two ";" is a part with empty name and value.
QList<TConnectionStringPart> ConnectionStringParts(const QString& text);
// The string with part Index replaced by Name "=" Value; every other part and
// separator stays.
QString ReplaceConnectionStringPart(const QString& text, int index, const QString& name, const QString& value);

class TLinkedADODatabase : public TLinkedDatabase
{
public:
    static const TLinkedDatabaseClass Class;
    explicit TLinkedADODatabase(TDatabaseInterface* owner);

    TSqlConnection& Component() const { return static_cast<TSqlConnection&>(*Connection()); }
    const QString& ConnectionString() const { return m_connectionString; }
    void SetConnectionString(const QString& value);
    // A "Параметры" row: the connection closed, part Index replaced, the
    // string assigned (an error while assigning is ignored).
    void ApplyConnectionPart(int index, const QString& name, const QString& value);

    void SetConnected(bool value) override;
    QList<TImportGroup> ImportGroups() override;
    const TLinkedItemClass* ImportClass(bool procedure) const override;
    void ImportedItem(TLinkedDatabaseItem& item, const QString& name) override;
    void SaveToPropertyStream(TPropertyStream& stream) const override;
    void LoadFromPropertyStream(TPropertyStream& stream) override;
    void LoadFromStream(QIODevice& stream) override;

private:
    void applySettings();

    QString m_connectionString;
};

class TLinkedRDSDatabase : public TLinkedDatabase
{
public:
    static const TLinkedDatabaseClass Class;
    explicit TLinkedRDSDatabase(TDatabaseInterface* owner);

    TRemoteConnection& Component() const { return static_cast<TRemoteConnection&>(*Connection()); }
    QString ComputerName() const { return Component().ComputerName; }
    void SetComputerName(const QString& value);
    QString ServerName() const { return Component().ServerName; }
    void SetServerName(const QString& value);
    std::int32_t InternetTimeout() const { return Component().InternetTimeout; }
    void SetInternetTimeout(std::int32_t value);

    void SaveToPropertyStream(TPropertyStream& stream) const override;
    void LoadFromPropertyStream(TPropertyStream& stream) override;
    void LoadFromStream(QIODevice& stream) override;
};
