#pragma once

// A dataset of the calculators over a SQL query (SQLite by default): the
// query's columns are the fields, its rows the records, walked forward only,
// so that a million rows take the memory of one.
//
// Field classes come from the column types the driver reports (integer,
// floating, boolean, text; blobs are "other"); dates and times, which SQLite
// keeps as ISO texts ("2024-02-01", "12:30:00", "2024-02-01T12:30:00"), are
// declared by the caller with setFieldClass, as are 64-bit integers (SQLite
// reports BIGINT columns as texts) and calculated fields.

#include "sx/editors/Calcs.h"

#include <QHash>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVector>

TV_DECLARE_EXCEPTION(ECalcDatasetError, Exception);

class TSqlCalcDataset : public TCalcDataset
{
    Q_OBJECT

public:
    // A closed dataset of the query on the database.
    TSqlCalcDataset(const QSqlDatabase& database, const QString& select, QObject* parent = nullptr);
    ~TSqlCalcDataset() override;

    // Runs the query and moves to its first row. ECalcDatasetError with the
    // driver's text when the query fails.
    void open();
    void close();

    // The class of a field (taken from the driver's type unless set) and
    // whether it is a data field; may be set before or after open.
    void setFieldClass(const QString& name, TCalcFieldClass fieldClass, bool dataField = true);

    bool isOpen() const override { return m_open; }
    // Counted by the database once per open.
    int recordCount() override;
    void first() override;
    void next() override;
    bool eof() const override { return m_eof; }

    int fieldCount() const override { return int(m_fields.size()); }
    int fieldIndex(const QString& name) const override;
    QString fieldName(int field) const override;
    TCalcFieldClass fieldClass(int field) const override;
    bool isDataField(int field) const override;
    QVariant value(int field) const override;

private:
    struct Field
    {
        QString name;
        QString upperName;
        TCalcFieldClass fieldClass = cfOther;
        bool dataField = true;
    };
    struct Declared
    {
        TCalcFieldClass fieldClass;
        bool dataField;
    };

    void execute();
    void applyDeclared();

    QSqlDatabase m_database;
    QString m_select;
    QSqlQuery m_query;
    QVector<Field> m_fields;
    QHash<QString, int> m_index; // upper-cased name to field
    QHash<QString, Declared> m_declared; // upper-cased name
    bool m_open = false;
    bool m_eof = true;
    int m_recordCount = -1;
};
