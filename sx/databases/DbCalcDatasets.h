#pragma once

// The calculators' view of a data set of this library: its fields with their
// calculator classes (taken from the field types, so dates kept as texts by
// SQLite are dates here too), its records walked from the first, and values
// as the calculators take them (dates and times as day counts). The data set
// is the caller's; the view moves its cursor.

#include "sx/databases/DataSets.h"
#include "sx/databases/SqlDataSets.h"
#include "sx/editors/Calcs.h"

#include <QVector>

TV_DECLARE_EXCEPTION(ECalcDatasetError, Exception);

class TDataSetCalcDataset : public TCalcDataset
{
    Q_OBJECT

public:
    explicit TDataSetCalcDataset(TDataSet* dataSet, QObject* parent = nullptr);

    bool isOpen() const override { return m_dataSet && m_dataSet->Active(); }
    int recordCount() override;
    void first() override;
    void next() override;
    bool eof() const override;

    int fieldCount() const override;
    int fieldIndex(const QString& name) const override;
    QString fieldName(int field) const override;
    QString fieldDisplayName(int field) const override;
    TCalcFieldClass fieldClass(int field) const override;
    bool isDataField(int field) const override;
    QVariant value(int field) const override;

protected:
    TField* field(int index) const;

private:
    TDataSet* m_dataSet;
};

// A dataset of the calculators over a SELECT of a connection: the query's
// columns are the fields, its rows the records, read in pages by the query
// (a million rows never sit in memory at once).
//
// Field classes come from the column types; dates and times that SQLite
// keeps as ISO texts ("2024-02-01", "12:30:00", "2024-02-01T12:30:00") are
// declared by the caller with setFieldClass, as are calculated fields.
class TSqlCalcDataset : public TDataSetCalcDataset
{
    Q_OBJECT

public:
    // A closed dataset of the query on the connection (which it does not own).
    TSqlCalcDataset(TSqlConnection& connection, const QString& select, QObject* parent = nullptr);

    // Runs the query and moves to its first row. ECalcDatasetError with the
    // driver's text when the query fails.
    void open();
    void close();

    // The class of a field (taken from the column's type unless set) and
    // whether it is a data field; may be set before or after open.
    void setFieldClass(const QString& name, TCalcFieldClass fieldClass, bool dataField = true);

    TCalcFieldClass fieldClass(int field) const override;
    bool isDataField(int field) const override;
    QVariant value(int field) const override;

private:
    struct Declared
    {
        TCalcFieldClass fieldClass;
        bool dataField;
    };
    // The declared classes by field position, made at open and at each declaration.
    void applyDeclared();

    TSqlQuery m_query;
    QHash<QString, Declared> m_declared; // upper-cased name
    QVector<qint8> m_classOf; // per field: the declared class, or -1
    QVector<bool> m_dataOf;
};

// The calculator class of a field type.
TCalcFieldClass CalcFieldClassOf(TFieldType type);
