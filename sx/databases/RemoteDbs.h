#pragma once

// The remote kinds: databases reached through an application server over
// DCOM, sockets, the web or OLEnterprise, read through client data sets that
// name a provider of that server. No such server exists on this platform:
// the kinds keep their settings, stored keys and legacy records, and their
// connection fails with a clear message, leaving the database in the error
// state; the server and provider lists are empty.

#include "sx/databases/DbDefs.h"

// The connection component of the remote kinds (and of RDS): every setting
// any of them has; each kind uses its own.
class TRemoteConnection : public TCustomConnection
{
    Q_OBJECT

public:
    // Kind: "DCOM", "Socket", "Web", "OLEnterprise" or "RDS", for the message.
    explicit TRemoteConnection(const QString& kind, QObject* parent = nullptr);

    const QString& Kind() const { return m_kind; }
    // The application servers and providers the component knows: none here.
    QStringList GetServerList() const { return {}; }
    QStringList GetProviderNames() const { return {}; }

    QString ServerName;
    QString ServerGUID;
    QString ComputerName;
    QString BrokerName;
    QString Host;
    QString Address;
    std::int32_t Port = 0;
    QString InterceptGuid;
    QString URL;
    QString UserName;
    QString Password;
    QString Proxy;
    QString ProxyByPass;
    QString Agent;
    std::int32_t InternetTimeout = 0;

protected:
    bool GetConnected() const override { return false; }
    // Always raises ELinkedDatabaseError naming the kind and the server.
    void DoConnect() override;
    void DoDisconnect() override { }

private:
    QString m_kind;
};

// The data set of a client dataset: it reads through its remote server,
// so opening it raises that server's error.
class TClientDataSet : public TDataSet
{
    Q_OBJECT

public:
    explicit TClientDataSet(QObject* parent = nullptr);

    TRemoteConnection* RemoteServer = nullptr;
    QString ProviderName;
    QString CommandText;
    QString IndexFieldNames;
    TDataSource* MasterSource = nullptr;
    QString MasterFields;

protected:
    void InternalOpen() override;
    void InternalClose() override { }
    void InternalInitFieldDefs() override;
    int FetchAfter(const QVariant*, RowPage&, int) override { return 0; }
    int CountRecords() override { return 0; }
};

class TLinkedRemoteDatabase : public TLinkedDatabase
{
public:
    static const TLinkedDatabaseClass Class;
    // The application server's interface: none without a server.
    void* AppServer() const { return nullptr; }
    TRemoteConnection* Component() const { return static_cast<TRemoteConnection*>(Connection()); }

protected:
    using TLinkedDatabase::TLinkedDatabase;
};

class TLinkedDispatchDatabase : public TLinkedRemoteDatabase
{
public:
    static const TLinkedDatabaseClass Class;

    // Plain changes: the component's own setters, no reconnect.
    QString ServerName() const { return Component()->ServerName; }
    void SetServerName(const QString& value) { Component()->ServerName = value; }
    QString ServerGuid() const { return Component()->ServerGUID; }
    void SetServerGuid(const QString& value) { Component()->ServerGUID = value; }

    void SaveToPropertyStream(TPropertyStream& stream) const override;
    void LoadFromPropertyStream(TPropertyStream& stream) override;
    void LoadFromStream(QIODevice& stream) override;

    // One transport setting of a concrete kind: its key (also the legacy
    // field, in the same order) and where it lives in the component.
    struct Setting
    {
        const char* key;
        QString TRemoteConnection::*text;
        std::int32_t TRemoteConnection::*number;
    };
    // One row of a concrete kind's group: a computer row (with its browse
    // dialog's instruction), a port (0 to 65535) or a text.
    struct PageRow
    {
        const char* caption;
        TDbPropertyRow row;
        QString TRemoteConnection::*text;
        std::int32_t TRemoteConnection::*number;
        const char* computerInstruction;
    };
    // The kind's transport group, in page order.
    struct Page
    {
        const char* caption;
        const PageRow* rows;
        int rowCount;
    };
    // Forced reconnect: closed, set, opened again (not while a document is read).
    void SetText(QString TRemoteConnection::*member, const QString& value);
    void SetNumber(std::int32_t TRemoteConnection::*member, std::int32_t value);

    // After the common page: the group "Сервер" (the name with the servers
    // the component knows, the GUID), then the kind's transport group.
    void FillProperties(TProperties& properties) override;
    void ApplyProperty(TProperty& row) override;

protected:
    TLinkedDispatchDatabase(const TLinkedDatabaseClass& cls, TDatabaseInterface* owner, const QString& kind,
        const Setting* settings, int settingCount, const Page& page);

private:
    const Setting* m_settings;
    int m_settingCount;
    const Page* m_page;
};

class TLinkedDCOMDatabase : public TLinkedDispatchDatabase
{
public:
    static const TLinkedDatabaseClass Class;
    explicit TLinkedDCOMDatabase(TDatabaseInterface* owner);
    QString ComputerName() const { return Component()->ComputerName; }
    void SetComputerName(const QString& value) { SetText(&TRemoteConnection::ComputerName, value); }
};

class TLinkedOLEnterpriseDatabase : public TLinkedDispatchDatabase
{
public:
    static const TLinkedDatabaseClass Class;
    explicit TLinkedOLEnterpriseDatabase(TDatabaseInterface* owner);
    QString ComputerName() const { return Component()->ComputerName; }
    void SetComputerName(const QString& value) { SetText(&TRemoteConnection::ComputerName, value); }
    QString BrokerName() const { return Component()->BrokerName; }
    void SetBrokerName(const QString& value) { SetText(&TRemoteConnection::BrokerName, value); }
};

class TLinkedSocketDatabase : public TLinkedDispatchDatabase
{
public:
    static const TLinkedDatabaseClass Class;
    explicit TLinkedSocketDatabase(TDatabaseInterface* owner);
    QString Host() const { return Component()->Host; }
    void SetHost(const QString& value) { SetText(&TRemoteConnection::Host, value); }
    QString Address() const { return Component()->Address; }
    void SetAddress(const QString& value) { SetText(&TRemoteConnection::Address, value); }
    std::int32_t Port() const { return Component()->Port; }
    void SetPort(std::int32_t value) { SetNumber(&TRemoteConnection::Port, value); }
    QString InterceptGuid() const { return Component()->InterceptGuid; }
    void SetInterceptGuid(const QString& value) { SetText(&TRemoteConnection::InterceptGuid, value); }
};

class TLinkedWebDatabase : public TLinkedDispatchDatabase
{
public:
    static const TLinkedDatabaseClass Class;
    explicit TLinkedWebDatabase(TDatabaseInterface* owner);
    QString URL() const { return Component()->URL; }
    void SetURL(const QString& value) { SetText(&TRemoteConnection::URL, value); }
    QString UserName() const { return Component()->UserName; }
    void SetUserName(const QString& value) { SetText(&TRemoteConnection::UserName, value); }
    // Kept and stored as plain text, as documents have it.
    QString Password() const { return Component()->Password; }
    void SetPassword(const QString& value) { SetText(&TRemoteConnection::Password, value); }
    QString Proxy() const { return Component()->Proxy; }
    void SetProxy(const QString& value) { SetText(&TRemoteConnection::Proxy, value); }
    QString ProxyByPass() const { return Component()->ProxyByPass; }
    void SetProxyByPass(const QString& value) { SetText(&TRemoteConnection::ProxyByPass, value); }
    QString Agent() const { return Component()->Agent; }
    void SetAgent(const QString& value) { SetText(&TRemoteConnection::Agent, value); }
};

class TLinkedClientDataset : public TLinkedDataset
{
public:
    static const TLinkedItemClass Class;
    TLinkedClientDataset(TLinkedDatabase* database, TLinkedDatabaseFolder* parent);

    // EInvalidCast under a database that is not a remote kind.
    void ConfigureDataSet(TDataSet& dataSet) override;
    QStringList GetIndexNames(TDataSet& dataSet) override;
    void SelectIndex(TDataSet& dataSet, const QString& name) override;
    bool SupportsIndexes() const override { return true; }
    void SetMaster(TDataSet& dataSet, TDataSource* masterSource, const QString& masterFields,
        const QString& detailFields) override;
    // The providers the owning database's server reports, sorted.
    QStringList ProviderNames() const;
    // After the common page: the group "Клиентский набор" with the provider
    // (the server's to pick from) and the command.
    void FillProperties(TProperties& properties) override;
    void ApplyProperty(TProperty& row) override;
    void SaveToPropertyStream(TPropertyStream& stream) const override;
    void LoadFromPropertyStream(TPropertyStream& stream) override;
    void LoadFromStream(QIODevice& stream) override;

    QString CommandText;
    QString ProviderName;

protected:
    std::unique_ptr<TDataSet> CreateDataSet() override;
};
