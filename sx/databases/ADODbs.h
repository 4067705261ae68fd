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

#include <QDialog>

#include <functional>

class QComboBox;
class QLineEdit;
class QPushButton;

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

// Our data-link dialog: the provider, the data source, the database, the port,
// the user and the password of a connection string, each its own field.
class TDataLinkForm : public QDialog
{
    Q_OBJECT
public:
    explicit TDataLinkForm(QWidget* parent = nullptr);

    // The fields from the string's parts.
    void SetConnectionString(const QString& text);
    // The string with the fields' parts replaced where it had them, appended
    // where it had not (when not empty); parts the dialog does not know stay.
    QString ConnectionString() const;

    QComboBox* ComboProvider;
    QLineEdit* EditDataSource;
    QLineEdit* EditCatalog;
    QLineEdit* EditPort;
    QLineEdit* EditUserName;
    QLineEdit* EditPassword;
    QPushButton* ButtonOK;
    QPushButton* ButtonCancel;

private:
    QString m_original;
};

// Shows the data-link dialog for the string: the edited string on OK, the
// string unchanged on Cancel.
QString PromptDataSource(QWidget* parent, const QString& connectionString);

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
    // The data-link dialog over the string; what it returns (the same string
    // when cancelled) is assigned, which reopens the connection.
    void EditConnectionString();
    // The dialog EditConnectionString shows: PromptDataSource unless replaced.
    static std::function<QString(QWidget* parent, const QString& connectionString)> DataLinkDialog;

    // After the common page: the group "Параметры ADO" with the string and
    // its "Изменить..." button, and "Параметры" with a row a part.
    void FillProperties(TProperties& properties) override;
    void ApplyProperty(TProperty& row) override;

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

    // After the common page: the group "RDS".
    void FillProperties(TProperties& properties) override;
    void ApplyProperty(TProperty& row) override;

    void SaveToPropertyStream(TPropertyStream& stream) const override;
    void LoadFromPropertyStream(TPropertyStream& stream) override;
    void LoadFromStream(QIODevice& stream) override;
};
