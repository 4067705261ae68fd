#include "sx/databases/DbCalcDatasets.h"

#include <QDateTime>

namespace {

// Day counts start on 30.12.1899.
const qint64 s_calcDayZero = QDate(1899, 12, 30).toJulianDay();

double dayCount(const QDate& date)
{
    return double(date.toJulianDay() - s_calcDayZero);
}

double dayFraction(const QTime& time)
{
    return time.msecsSinceStartOfDay() / 86400000.0;
}

} // namespace

TCalcFieldClass CalcFieldClassOf(TFieldType type)
{
    switch (type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
        return cfInteger;
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftMemo:
    case ftFmtMemo:
        return cfString;
    case ftLargeint:
        return cfLargeInt;
    case ftFloat:
    case ftCurrency:
        return cfFloat;
    case ftBCD:
        return cfBcd;
    case ftBoolean:
        return cfBoolean;
    case ftDate:
        return cfDate;
    case ftTime:
        return cfTime;
    case ftDateTime:
        return cfDateTime;
    default:
        return cfOther;
    }
}

TDataSetCalcDataset::TDataSetCalcDataset(TDataSet* dataSet, QObject* parent)
    : TCalcDataset(parent)
    , m_dataSet(dataSet)
{
}

int TDataSetCalcDataset::recordCount()
{
    return isOpen() ? m_dataSet->RecordCount() : 0;
}

void TDataSetCalcDataset::first()
{
    if (isOpen()) {
        m_dataSet->First();
    }
}

void TDataSetCalcDataset::next()
{
    if (isOpen()) {
        m_dataSet->Next();
    }
}

bool TDataSetCalcDataset::eof() const
{
    return !isOpen() || m_dataSet->Eof();
}

int TDataSetCalcDataset::fieldCount() const
{
    return m_dataSet ? m_dataSet->FieldCount() : 0;
}

TField* TDataSetCalcDataset::field(int index) const
{
    return index >= 0 && index < fieldCount() ? m_dataSet->Fields(index) : nullptr;
}

int TDataSetCalcDataset::fieldIndex(const QString& name) const
{
    for (int i = 0; i < fieldCount(); ++i) {
        if (m_dataSet->Fields(i)->FieldName().compare(name, Qt::CaseInsensitive) == 0) {
            return i;
        }
    }
    return -1;
}

QString TDataSetCalcDataset::fieldName(int index) const
{
    const TField* f = field(index);
    return f ? f->FieldName() : QString();
}

QString TDataSetCalcDataset::fieldDisplayName(int index) const
{
    const TField* f = field(index);
    return f ? f->DisplayLabel() : QString();
}

TCalcFieldClass TDataSetCalcDataset::fieldClass(int index) const
{
    const TField* f = field(index);
    return f ? CalcFieldClassOf(f->DataType()) : cfOther;
}

bool TDataSetCalcDataset::isDataField(int index) const
{
    const TField* f = field(index);
    return f && f->IsData();
}

QVariant TDataSetCalcDataset::value(int index) const
{
    const TField* f = field(index);
    if (!f || eof()) {
        return QVariant();
    }
    const QVariant value = f->Value();
    if (value.isNull()) {
        return value;
    }
    switch (value.typeId()) {
    case QMetaType::QDate:
        return dayCount(value.toDate());
    case QMetaType::QTime:
        return dayFraction(value.toTime());
    case QMetaType::QDateTime: {
        const QDateTime moment = value.toDateTime();
        return dayCount(moment.date()) + dayFraction(moment.time());
    }
    default:
        return value;
    }
}
