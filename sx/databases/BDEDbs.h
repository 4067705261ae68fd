#pragma once

// The desktop-engine database kind. The engine is stood in for by Qt Sql: a
// local database folder is an SQLite file, the "STANDARD" driver reads it and
// the "POSTGRESQL" driver reaches a server; an alias is a connection profile
// kept in the registry under Software\Brennovik\BDE\Aliases\<alias>, with a
// string value "DRIVER" and one string value per parameter.
//
// The component's database name is its Qt connection name: generated as
// "_BDE_DATABASE_NO_n_" from a process-wide counter and replaced by the folder
// when one is set, so that error texts name the linked database instead.
//
// Parameters are lines "NAME=value": PATH (the SQLite file), USER NAME,
// PASSWORD, SERVER NAME, PORT, DATABASE NAME.

#include "sx/databases/DbDefs.h"

#include <functional>

class TLinkedBDEDatabase : public TLinkedDatabase
{
public:
    static const TLinkedDatabaseClass Class;
    explicit TLinkedBDEDatabase(TDatabaseInterface* owner);
    ~TLinkedBDEDatabase() override;

    TSqlConnection& Component() const;

    // Careful changes: nothing when equal; otherwise closed, changed and
    // reopened when it was open.
    QString AliasName() const { return m_aliasName; }
    void SetAliasName(const QString& value);
    QString DriverName() const { return m_driverName; }
    void SetDriverName(const QString& value);
    // The "PATH" parameter; setting it also renames the component (EDatabaseError
    // when another connection holds that name; PATH then keeps its value).
    QString Directory() const;
    void SetDirectory(const QString& value);
    // Replaced whole: closed, assigned, reopened when it was open.
    QStringList Params() const { return m_params; }
    void SetParams(const QStringList& lines);
    QString ParamsText() const { return JoinWithSemicolons(m_params); }
    void SetParamsText(const QString& text) { SetParams(SplitAtSemicolons(text)); }
    // One parameter line set in place, without closing (the "Параметры" rows).
    void SetParamValue(const QString& name, const QString& value);

    // Listing services. Tables: the list, empty on an error. Procedures: the
    // connection is required (raises); a listing error gives what was read.
    QStringList GetTableNames(bool systemTables);
    QStringList GetStoredProcNames(bool systemProcs);
    static QStringList GetAliasNames();
    static QStringList GetDriverNames();

    // After the common page: the group "BDE" (alias, folder, driver, all the
    // parameters as one text) and, with parameters, the group "Параметры"
    // with a row a line, sharing one id and carrying the line's position.
    void FillProperties(TProperties& properties) override;
    void ApplyProperty(TProperty& row) override;
    void FixErrorMessage(QString& message) const override;
    QList<TImportGroup> ImportGroups() override;
    // Local tables drop their extension; a server's names drop their owner.
    QString ImportItemName(const QString& name, bool procedure) const override;
    const TLinkedItemClass* ImportClass(bool procedure) const override;
    void ImportedItem(TLinkedDatabaseItem& item, const QString& name) override;
    void SetConnected(bool value) override;
    void SaveToPropertyStream(TPropertyStream& stream) const override;
    void LoadFromPropertyStream(TPropertyStream& stream) override;
    void LoadFromStream(QIODevice& stream) override;

    // The login dialog the handler shows when the document's list did not
    // answer (false when cancelled): the library's own unless replaced.
    static std::function<bool(const QString& name, QString& userName, QString& password)> LoginDialog;

private:
    void applySettings();
    void login(QStringList& loginParams);
    QString paramValue(const QString& name) const;
    template<class Change> void carefully(Change&& change)
    {
        const bool wasOpen = GetConnected();
        Disconnect();
        change();
        if (wasOpen) {
            Reconnect();
        }
    }

    QString m_aliasName;
    QString m_driverName;
    QStringList m_params;
};
