#pragma once

// The dataset kinds of the ADO and RDS databases: a general dataset with a
// command, a table, a query with SQL text and parameters, and a stored
// procedure. The cursor settings are shared: CacheSize (at least 1; rows are
// read in pages of their own, so it is only kept), ClientCursor (kept, not
// given to the data set), LockType (1, read-only, makes a table read-only)
// and MaxRecords (a LIMIT on the rows read).

#include "sx/databases/DbDefs.h"
#include "sx/databases/LinkedParams.h"

class TLinkedADOCustomDataset : public TLinkedDataset
{
public:
    static const TLinkedItemClass Class;

    std::int32_t CacheSize() const { return m_cacheSize; }
    // Values below 1 store 1.
    void SetCacheSize(std::int32_t value) { m_cacheSize = std::max<std::int32_t>(value, 1); }
    bool ClientCursor = false;
    std::uint8_t LockType = 0;
    std::int32_t MaxRecords = 0;

    // Binds the data set to the ADO database's connection; EInvalidCast under any other kind.
    void ConfigureDataSet(TDataSet& dataSet) override;
    void PrepareDataSet(TDataSet& dataSet) override;
    // After the common page: the group "Набор данных" with the cache size,
    // the client cursor, the lock type and the record limit.
    void FillProperties(TProperties& properties) override;
    void ApplyProperty(TProperty& row) override;
    void SaveToPropertyStream(TPropertyStream& stream) const override;
    void LoadFromPropertyStream(TPropertyStream& stream) override;
    void LoadFromStream(QIODevice& stream) override;

    // The texts of the lock types and command types (the pages' lists).
    static QStringList LockTypeNames();
    static QStringList CommandTypeNames();

protected:
    TLinkedADOCustomDataset(const TLinkedItemClass& cls, TLinkedDatabase* database, TLinkedDatabaseFolder* parent);

private:
    std::int32_t m_cacheSize = 1;
};

class TLinkedADODataset : public TLinkedADOCustomDataset
{
public:
    static const TLinkedItemClass Class;
    TLinkedADODataset(TLinkedDatabase* database, TLinkedDatabaseFolder* parent);

    void ConfigureDataSet(TDataSet& dataSet) override;
    QStringList GetIndexNames(TDataSet& dataSet) override;
    void SelectIndex(TDataSet& dataSet, const QString& name) override;
    bool SupportsIndexes() const override { return true; }
    // The group "Команда": text, type and time-out.
    void FillProperties(TProperties& properties) override;
    void ApplyProperty(TProperty& row) override;
    void SaveToPropertyStream(TPropertyStream& stream) const override;
    void LoadFromPropertyStream(TPropertyStream& stream) override;
    void LoadFromStream(QIODevice& stream) override;

    QString CommandText;
    std::int32_t CommandTimeout = 0;
    // 0 unknown, 1 text, 2 table, 3 stored procedure, 4 file, 5 table direct.
    std::uint8_t CommandType = 0;

protected:
    std::unique_ptr<TDataSet> CreateDataSet() override;

private:
    TLinkedParams m_params {/*hideDirection=*/true, lpkNone};
};

class TLinkedADOTable : public TLinkedADOCustomDataset
{
public:
    static const TLinkedItemClass Class;
    TLinkedADOTable(TLinkedDatabase* database, TLinkedDatabaseFolder* parent);

    void ConfigureDataSet(TDataSet& dataSet) override;
    QStringList GetIndexNames(TDataSet& dataSet) override;
    void SelectIndex(TDataSet& dataSet, const QString& name) override;
    bool SupportsIndexes() const override { return true; }
    void SetMaster(TDataSet& dataSet, TDataSource* masterSource, const QString& masterFields,
        const QString& detailFields) override;
    // The group "Таблица": the name with the connection's tables to pick
    // from, "Прямой доступ", "Запрет на запись".
    void FillProperties(TProperties& properties) override;
    void ApplyProperty(TProperty& row) override;
    void SaveToPropertyStream(TPropertyStream& stream) const override;
    void LoadFromPropertyStream(TPropertyStream& stream) override;
    void LoadFromStream(QIODevice& stream) override;

    bool ReadOnly = false;
    bool TableDirect = false;
    QString TableName;

protected:
    std::unique_ptr<TDataSet> CreateDataSet() override;
};

class TLinkedADOQuery : public TLinkedQueryDataset<TLinkedADOCustomDataset>
{
public:
    static const TLinkedItemClass Class;
    TLinkedADOQuery(TLinkedDatabase* database, TLinkedDatabaseFolder* parent);

    // The group "Запрос" with the text, then the parameters.
    void FillProperties(TProperties& properties) override;
    void LoadFromStream(QIODevice& stream) override;
};

class TLinkedADOStoredProc : public TLinkedProcDataset<TLinkedADOCustomDataset>
{
public:
    static const TLinkedItemClass Class;
    TLinkedADOStoredProc(TLinkedDatabase* database, TLinkedDatabaseFolder* parent);

    void LoadFromStream(QIODevice& stream) override;

protected:
    // The procedures of the owning ADO database's connection.
    QStringList procedureNames() override;
    // A new name starts an empty parameter list: values come only from a
    // stored document, which names them.
    std::unique_ptr<TLinkedParams> paramsOf(const QString& name) override;
    // By name.
    void assignStoredValues(TParams& server, const TParams& stored) override;
};
