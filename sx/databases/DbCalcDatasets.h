#pragma once

// The calculators' view of a data set of this library: its fields with their
// calculator classes (taken from the field types, so dates kept as texts by
// SQLite are dates here too), its records walked from the first, and values
// as the calculators take them (dates and times as day counts). The data set
// is the caller's; the view moves its cursor.

#include "sx/databases/DataSets.h"
#include "sx/editors/Calcs.h"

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

private:
    TField* field(int index) const;

    TDataSet* m_dataSet;
};

// The calculator class of a field type.
TCalcFieldClass CalcFieldClassOf(TFieldType type);
