#pragma once

// Data sets over a TSqlConnection: a query (SQL text with ":name"
// parameters), a stored procedure (a PostgreSQL function; SQLite has none)
// and a table.
//
// A query and a procedure stream their result forward and keep the rows read
// so far. A table ordered by its key (the primary key, or SQLite's rowid) is
// read in pages by key, "WHERE key > last ORDER BY key LIMIT n", so a table of
// any size opens at once, is walked in the memory of a few pages, and its
// bookmarks are key values; a table ordered by other fields (IndexFieldNames)
// or cut by MaxRecords streams like a query.
//
// Values from outside (parameters, filter constants, Locate values) are always
// bound, never written into the statement by hand; only the cursor of a
// one-way walk on PostgreSQL, which takes no bound values, has them written
// as the driver writes literals (as its own binding does).

#include "sx/databases/SqlConns.h"

#include <QHash>
#include <QSqlQuery>

class QSqlDriver;

#include <memory>
#include <unordered_map>

enum TParamType : std::uint8_t { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

struct TParam
{
    QString Name;
    TFieldType DataType = ftUnknown;
    TParamType ParamType = ptUnknown;
    QVariant Value;
};

// The parameters of a query or procedure, in order.
class TParams
{
public:
    int Count() const { return int(m_items.size()); }
    TParam& Items(int index) { return m_items[index]; }
    const TParam& Items(int index) const { return m_items[index]; }
    // None when absent (names compared without regard to case).
    TParam* FindParam(const QString& name);
    // EDatabaseError "Параметр '%s' не найден".
    TParam& ParamByName(const QString& name);
    TParam& CreateParam(TFieldType type, const QString& name, TParamType paramType);
    void Clear() { m_items.clear(); }
    // The values of Source's parameters of the same names.
    void AssignValues(const TParams& source);
    const QList<TParam>& List() const { return m_items; }

private:
    QList<TParam> m_items;
};

// The statement with every ":name" outside literals, quoted names and
// comments replaced by "?", and the names in order of occurrence (a name used
// twice appears twice). "::" (a PostgreSQL cast) stays as it is.
QString ParseSqlParams(const QString& sql, QStringList& names);

// The statement with each "?" outside literals, quoted names and comments
// replaced by the next value as the driver writes it as a literal, for the
// statements a driver cannot take bound values in (a server cursor's).
QString SqlWithLiterals(const QString& sql, const QVariantList& values, const QSqlDriver& driver);

// The field type of a driver's column, refined by the declared type where
// the driver keeps less (SQLite's dates and small or large integers).
TFieldType FieldTypeOf(int metaType, const QString& declaredType);

class TSqlDataSet : public TDataSet
{
    Q_OBJECT

public:
    explicit TSqlDataSet(QObject* parent = nullptr);
    ~TSqlDataSet() override;

    TSqlConnection* Connection() const { return m_connection; }
    // Closes the data set first.
    void SetConnection(TSqlConnection* connection);
    // At most this many records are read; 0 for all.
    int MaxRecords = 0;

protected:
    QSqlDatabase database() const;
    // Runs a prepared statement with its values; EDatabaseError with the driver's text.
    void exec(QSqlQuery& query, const QString& sql, const QVariantList& values) const;
    [[noreturn]] void raiseQueryError(const QSqlQuery& query) const;
    // The filter as a condition on the columns of FieldDefs, its values appended to Binds; empty without filter.
    QString filterCondition(QVariantList& binds);
    QString quoted(const QString& name) const;
    // The definitions from a result's columns.
    void fieldDefsFromRecord(const QSqlRecord& record, const QHash<QString, QString>& declared);

    // Streaming: the statement below, read forward.
    virtual void streamStatement(QString& sql, QVariantList& binds) = 0;
    void InternalOpen() override;
    void InternalClose() override;
    int FetchAfter(const QVariant* last, RowPage& page, int capacity) override;
    int CountRecords() override;
    bool LookupValues(const QStringList& keyFields, const QVariantList& values, const QStringList& resultFields,
        QVariant& result) override;
    // The streamed statement with the filter and MaxRecords.
    void effectiveStatement(QString& sql, QVariantList& binds);
    // The next row of an executed query as a lookup answers it: the value of
    // its one column, a list of the values of several; null without a row.
    static QVariant firstRowValue(QSqlQuery& query, int columns);
    // Reads up to Capacity rows of an executed query into Page.
    int readRows(QSqlQuery& query, RowPage& page, int capacity, bool reversed = false);

    QSqlQuery m_stream;
    std::int64_t m_streamed = 0;

private:
    // A one-way walk on PostgreSQL reads through a cursor of the server, a
    // page a fetch: its driver would otherwise take the whole result at once.
    bool readsThroughCursor() const;
    int fetchThroughCursor(const QVariant* last, RowPage& page, int capacity);
    void closeCursor();

    TSqlConnection* m_connection = nullptr;
    // The open cursor's name; empty without one.
    QString m_cursor;
};

// A SELECT with parameters, read forward.
class TSqlQuery : public TSqlDataSet
{
    Q_OBJECT

public:
    explicit TSqlQuery(QObject* parent = nullptr);

    const QString& SQL() const { return m_sql; }
    // Closes, keeps the text and makes the parameters anew from it (as inputs
    // of unknown type).
    void SetSQL(const QString& text);
    TParams& Params() { return m_params; }
    // Checks the statement with the server; EDatabaseError with its text.
    void Prepare();
    // Runs a statement that returns no rows; the number of rows it changed.
    int ExecSQL();

protected:
    void InternalInitFieldDefs() override;
    void streamStatement(QString& sql, QVariantList& binds) override;

private:
    QVariantList boundValues() const;

    QString m_sql;
    QString m_parsed;
    QStringList m_paramNames;
    TParams m_params;
};

// A PostgreSQL function called as "SELECT * FROM name(...)".
class TSqlStoredProc : public TSqlDataSet
{
    Q_OBJECT

public:
    explicit TSqlStoredProc(QObject* parent = nullptr);

    const QString& StoredProcName() const { return m_name; }
    void SetStoredProcName(const QString& name);
    TParams& Params() { return m_params; }
    // Learns the parameters from the server (keeping values of the same
    // names). EDatabaseError on SQLite or for an unknown function.
    void Prepare();
    void ExecProc();

protected:
    void InternalInitFieldDefs() override;
    void streamStatement(QString& sql, QVariantList& binds) override;

private:
    QString m_name;
    TParams m_params;
    bool m_prepared = false;
};

// A table of the connection.
class TSqlTable : public TSqlDataSet
{
    Q_OBJECT

public:
    explicit TSqlTable(QObject* parent = nullptr);
    ~TSqlTable() override;

    const QString& TableName() const { return m_tableName; }
    void SetTableName(const QString& name);
    bool ReadOnly = false;
    bool Exclusive = false;
    // ";"-separated fields that order the rows (and, with a master, link it).
    const QString& IndexFieldNames() const { return m_indexFieldNames; }
    // EDatabaseError for a name that is not a field of the table.
    void SetIndexFieldNames(const QString& names);
    // The table's indexes by name, and ordering by one of them (its fields
    // become IndexFieldNames); EDatabaseError for an index the table lacks.
    QStringList IndexNames();
    const QString& IndexName() const { return m_indexName; }
    void SetIndexName(const QString& name);
    // Master-detail: the records whose IndexFieldNames equal the master's MasterFields.
    void SetMaster(TDataSource* source, const QString& masterFields);
    TDataSource* MasterSource() const;

    bool CanModify() const override { return !ReadOnly && !m_keyColumns.isEmpty(); }

protected:
    void InternalInitFieldDefs() override;
    void InternalOpen() override;
    void InternalClose() override;
    int FetchAfter(const QVariant* last, RowPage& page, int capacity) override;
    int FetchBefore(const QVariant* first, RowPage& page, int capacity) override;
    bool CanDropRows() const override { return m_keyed; }
    QList<QVariant> RowKey(const QVariant* row) const override;
    void SeekKey(const QList<QVariant>& key) override;
    int CountRecords() override;
    void ApplyInsert(std::vector<QVariant>& row) override;
    void ApplyUpdate(const QVariant* oldRow, std::vector<QVariant>& row) override;
    void ApplyDelete(const QVariant* row) override;
    bool FindKey(const QStringList& fields, const QVariantList& values, TLocateOptions options, QList<QVariant>& key,
        bool& found) override;
    bool LookupValues(const QStringList& keyFields, const QVariantList& values, const QStringList& resultFields,
        QVariant& result) override;
    bool LookupBatch(const QString& keyField, const QVariantList& keys, const QString& resultField,
        const LookupFound& found) override;
    void FilterChanged() override;
    void streamStatement(QString& sql, QVariantList& binds) override;

private:
    class MasterLink;

    // The condition shared by every read: filter and master, with its values.
    QString baseCondition(QVariantList& binds, bool withFilter = true);
    QString keyList() const;
    QString selectList() const;
    // The table's name as the driver reads it, found when the field definitions
    // are, and quoted for a statement.
    QString wholeTableName() const;
    QString quotedTable() const;
    QString keyCompare(const char* op, const QList<QVariant>& key, QVariantList& binds) const;
    QString keyWhere(const QVariant* row, QVariantList& binds) const;
    void masterChanged();
    QSqlQuery& cachedQuery(const QString& sql);

    QString m_tableName;
    QString m_sqlName;
    QString m_indexFieldNames;
    QString m_indexName;
    QString m_masterFields;
    std::unique_ptr<MasterLink> m_masterLink;
    QStringList m_keyColumns; // names of the key columns
    QList<int> m_keyIndexes; // their places in a row
    QList<QVariant> m_seekKey;
    bool m_seekPending = false;
    bool m_hiddenRowId = false; // SQLite's rowid read after the columns
    bool m_keyed = false;
    std::unordered_map<QString, std::unique_ptr<QSqlQuery>> m_queries;
    struct PreparedLookup
    {
        QSqlQuery query;
        QVariantList baseBinds; // the filter's and the master's values
    };
    std::unordered_map<QString, std::unique_ptr<PreparedLookup>> m_lookups;
};
