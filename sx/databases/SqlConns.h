#pragma once

// Connection components: the common part of every connection the linked
// databases make (connected state, login prompt, the data sets bound to it)
// and the connection over Qt Sql, with SQLite as the embedded default and
// PostgreSQL where a server is named.

#include "sx/databases/DataSets.h"

#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class TCustomConnection : public QObject
{
    Q_OBJECT

public:
    explicit TCustomConnection(QObject* parent = nullptr);
    ~TCustomConnection() override;

    bool Connected() const { return GetConnected(); }
    // Opening raises EDatabaseError with the reason; closing first closes
    // every data set bound to the connection, from the last to the first.
    void SetConnected(bool value);
    void Open() { SetConnected(true); }
    void Close() { SetConnected(false); }

    bool LoginPrompt() const { return m_loginPrompt; }
    void SetLoginPrompt(bool value) { m_loginPrompt = value; }

    // The data sets that use this connection.
    const std::vector<TDataSet*>& DataSets() const { return m_dataSets; }
    void RegisterClient(TDataSet* dataSet);
    void UnregisterClient(TDataSet* dataSet);

Q_SIGNALS:
    void AfterConnect();
    void AfterDisconnect();

protected:
    virtual bool GetConnected() const = 0;
    virtual void DoConnect() = 0;
    virtual void DoDisconnect() = 0;

private:
    std::vector<TDataSet*> m_dataSets;
    bool m_loginPrompt = false;
};

// A connection through a Qt Sql driver. Each component holds one Qt
// connection of its own, under a name drawn for it alone and removed with
// the component; Qt's names are shared by the whole process, so two
// components bound to the same database (a document and its copy) must never
// share one.
class TSqlConnection : public TCustomConnection
{
    Q_OBJECT

public:
    explicit TSqlConnection(QObject* parent = nullptr);
    ~TSqlConnection() override;

    // The database name by which the connection is known in its session (the
    // desktop engine's database name). Setting a name that another connection
    // of the same session holds raises EDatabaseError; only while closed.
    const QString& ConnectionName() const { return m_connectionName; }
    void SetConnectionName(const QString& name);
    // The session the connection name is unique in; empty for the default
    // session. Connections of different sessions may share a name.
    const QString& SessionName() const { return m_sessionName; }
    void SetSessionName(const QString& name);

    // "QSQLITE" (default) or "QPSQL".
    QString DriverName;
    // The SQLite file, or the PostgreSQL database.
    QString DatabaseName;
    QString HostName;
    int Port = -1;
    QString UserName;
    QString Password;
    QString ConnectOptions;
    // SQLite: make the file when it does not exist (otherwise opening a
    // missing file fails).
    bool CreateIfMissing = false;

    // Asked before opening when LoginPrompt is set, with the lines
    // "USER NAME=..." and "PASSWORD=..."; the values it leaves are used.
    // It raises to refuse.
    std::function<void(TSqlConnection&, QStringList& loginParams)> OnLogin;

    // The open Qt connection; EDatabaseError when closed.
    QSqlDatabase Database() const;
    bool IsSQLite() const;
    // Table names, sorted; with system tables when asked.
    QStringList TableNames(bool systemTables) const;
    // Function names of the server (PostgreSQL); EDatabaseError on SQLite.
    QStringList StoredProcNames(bool systemProcs) const;

protected:
    bool GetConnected() const override;
    void DoConnect() override;
    void DoDisconnect() override;

private:
    QString m_connectionName;
    QString m_sessionName;
    // The name of the Qt connection: this component's alone.
    const QString m_qtName;
    bool m_open = false;
};

// "Хранимые процедуры не поддерживаются базой данных SQLite".
[[noreturn]] void RaiseNoStoredProcs();
