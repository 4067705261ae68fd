#pragma once

// The dataset kinds of the desktop-engine database: a table, a query with
// SQL text and parameters, and a stored procedure (a server function; an
// SQLite file has none). Each keeps its settings while closed and makes its
// data set when opened.

#include "sx/databases/DbDefs.h"
#include "sx/databases/LinkedParams.h"

class TSqlTable;

class TLinkedBDEDatabase;

class TLinkedBDEDataset : public TLinkedDataset
{
public:
    static const TLinkedItemClass Class;

    void ConfigureDataSet(TDataSet& dataSet) override;
    // After the common page: the group "BDE" with the two check boxes.
    void FillProperties(TProperties& properties) override;
    void ApplyProperty(TProperty& row) override;
    void SaveToPropertyStream(TPropertyStream& stream) const override;
    void LoadFromPropertyStream(TPropertyStream& stream) override;
    void LoadFromStream(QIODevice& stream) override;

    bool AutoRefresh = false;
    bool CachedUpdates = false;

protected:
    TLinkedBDEDataset(const TLinkedItemClass& cls, TLinkedDatabase* database, TLinkedDatabaseFolder* parent);
    // The owning database as the desktop-engine kind; EInvalidCast otherwise.
    TLinkedBDEDatabase& bdeDatabase() const;
};

class TLinkedBDETable : public TLinkedBDEDataset
{
public:
    static const TLinkedItemClass Class;
    TLinkedBDETable(TLinkedDatabase* database, TLinkedDatabaseFolder* parent);

    void ConfigureDataSet(TDataSet& dataSet) override;
    QStringList GetIndexNames(TDataSet& dataSet) override;
    // By field names; when the table refuses them, as an index name.
    void SelectIndex(TDataSet& dataSet, const QString& name) override;
    QString GetIndexName(TDataSet& dataSet) override;
    bool SupportsIndexes() const override { return true; }
    void SetMaster(TDataSet& dataSet, TDataSource* masterSource, const QString& masterFields,
        const QString& detailFields) override;
    // The group "Таблица": the name with the database's tables (system ones
    // included) to pick from, "Монопольный доступ", "Запрет на запись".
    void FillProperties(TProperties& properties) override;
    void ApplyProperty(TProperty& row) override;
    void SaveToPropertyStream(TPropertyStream& stream) const override;
    void LoadFromPropertyStream(TPropertyStream& stream) override;
    void LoadFromStream(QIODevice& stream) override;

    QString TableName;
    bool Exclusive = false;
    bool ReadOnly = false;

protected:
    std::unique_ptr<TDataSet> CreateDataSet() override;
};

class TLinkedBDEQuery : public TLinkedQueryDataset<TLinkedBDEDataset>
{
public:
    static const TLinkedItemClass Class;
    TLinkedBDEQuery(TLinkedDatabase* database, TLinkedDatabaseFolder* parent);

    // The common part, then the inputs take the stored values by position.
    void ConfigureDataSet(TDataSet& dataSet) override;
    void PrepareDataSet(TDataSet& dataSet) override;
    // The group "Запрос SQL" with the text and "Желательно редактирование",
    // then the parameters.
    void FillProperties(TProperties& properties) override;
    void ApplyProperty(TProperty& row) override;
    void LoadFromStream(QIODevice& stream) override;

    bool RequestLive = false;

protected:
    void saveOwnKeys(TPropertyStream& stream) const override;
    void loadOwnKeys(TPropertyStream& stream) override;
};

class TLinkedBDEStoredProc : public TLinkedProcDataset<TLinkedBDEDataset>
{
public:
    static const TLinkedItemClass Class;
    TLinkedBDEStoredProc(TLinkedDatabase* database, TLinkedDatabaseFolder* parent);

    void PrepareDataSet(TDataSet& dataSet) override;
    void LoadFromStream(QIODevice& stream) override;

protected:
    // The server's procedures, system ones included.
    QStringList procedureNames() override;
    // Learns the parameters from the server (errors leave the list empty).
    std::unique_ptr<TLinkedParams> paramsOf(const QString& name) override;
    // By position.
    void assignStoredValues(TParams& server, const TParams& stored) override;
};
