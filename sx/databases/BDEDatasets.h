#pragma once

// The dataset kinds of the desktop-engine database: a table, a query with
// SQL text and parameters, and a stored procedure (a server function; an
// SQLite file has none). Each keeps its settings while closed and makes its
// data set when opened.

#include "sx/databases/DbDefs.h"
#include "sx/databases/LinkedParams.h"

class TSqlTable;

// The platform's invalid-cast error, raised by a kind bound to a database of another kind.
TV_DECLARE_EXCEPTION(EInvalidCast, Exception);
[[noreturn]] void RaiseInvalidCast();

class TLinkedBDEDatabase;

class TLinkedBDEDataset : public TLinkedDataset
{
public:
    static const TLinkedItemClass Class;

    void ConfigureDataSet(TDataSet& dataSet) override;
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
    void SaveToPropertyStream(TPropertyStream& stream) const override;
    void LoadFromPropertyStream(TPropertyStream& stream) override;
    void LoadFromStream(QIODevice& stream) override;

    QString TableName;
    bool Exclusive = false;
    bool ReadOnly = false;

protected:
    std::unique_ptr<TDataSet> CreateDataSet() override;
};

class TLinkedBDEQuery : public TLinkedBDEDataset
{
public:
    static const TLinkedItemClass Class;
    TLinkedBDEQuery(TLinkedDatabase* database, TLinkedDatabaseFolder* parent);

    // Stores the text and makes the parameters anew from it, as inputs.
    void SetSQL(const QString& text) override;
    void ConfigureDataSet(TDataSet& dataSet) override;
    void PrepareDataSet(TDataSet& dataSet) override;
    TLinkedParams& Params() { return *m_params; }
    void SaveToPropertyStream(TPropertyStream& stream) const override;
    void LoadFromPropertyStream(TPropertyStream& stream) override;
    void LoadFromStream(QIODevice& stream) override;

    bool RequestLive = false;

protected:
    std::unique_ptr<TDataSet> CreateDataSet() override;

private:
    std::unique_ptr<TLinkedParams> m_params;
};

class TLinkedBDEStoredProc : public TLinkedBDEDataset
{
public:
    static const TLinkedItemClass Class;
    TLinkedBDEStoredProc(TLinkedDatabase* database, TLinkedDatabaseFolder* parent);

    const QString& ProcedureName() const { return m_procedureName; }
    // Drops a ";n" suffix; a name equal but for case changes nothing;
    // otherwise learns the parameters from the server (errors leave the list empty).
    void SetProcedureName(const QString& name);
    void ConfigureDataSet(TDataSet& dataSet) override;
    void PrepareDataSet(TDataSet& dataSet) override;
    TLinkedParams& Params() { return *m_params; }
    void SaveToPropertyStream(TPropertyStream& stream) const override;
    void LoadFromPropertyStream(TPropertyStream& stream) override;
    void LoadFromStream(QIODevice& stream) override;

protected:
    std::unique_ptr<TDataSet> CreateDataSet() override;

private:
    QString m_procedureName;
    std::unique_ptr<TLinkedParams> m_params;
};

// The procedure name without a ";n" suffix (a ";" at the first place stays).
QString CutProcedureNumber(const QString& name);
// Gives the component's input parameters the stored values by position;
// parameters beyond the stored list keep no value (a procedure that gained
// parameters still opens).
void AssignInputsByPosition(TParams& component, const TParams& stored);
