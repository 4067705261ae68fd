/*
 * Shows a TDataSet to the calculators as fields, classes, a forward walk and plain values. The
 * general view passes calls on to a data set owned by others and turns dates and times into day
 * counts. The SQL view owns its query and adds classes declared by the caller, which it spreads
 * over the field positions once the columns are known. Calls run from open through first, next and
 * eof, with value read at the current record.
 */
#include "sx/databases/DbCalcDatasets.h"

#include <QDateTime>

namespace {

// Day counts start on 30.12.1899.
const qint64 s_calcDayZero = QDate(1899, 12, 30).toJulianDay();

// Days since day zero, negative before it: 31.12.1899 gives 1 and 29.12.1899 gives -1.
double dayCount(const QDate& date)
{
    return double(date.toJulianDay() - s_calcDayZero);
}

// The part of the day gone since midnight: 12:00 is 43200000 ms, and 43200000 / 86400000 = 0.5.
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

// Not const because counting may make the data set work; a closed one counts 0 records.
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

// A closed or missing data set counts as being at its end, so a loop over next and eof stops at
// once.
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
    // The first column with the name wins when a SELECT gives two that differ only in case.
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
    // At the end there is no current record to read, so the answer is an empty value.
    if (!f || eof()) {
        return QVariant();
    }
    const QVariant value = f->Value();
    if (value.isNull()) {
        return value;
    }
    // Dates and times leave as one number: 31.12.1899 18:00 is 1 + 0.75 = 1.75.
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

// ---------------------------------------------------------------------------
// TSqlCalcDataset

TSqlCalcDataset::TSqlCalcDataset(TSqlConnection& connection, const QString& select, QObject* parent)
    : TDataSetCalcDataset(&m_query, parent)
{
    // The base constructor got the address of m_query before that member was constructed; it only
    // stores the pointer, and must not come to use it.
    m_query.SetConnection(&connection);
    m_query.SetSQL(select);
    // The calculators walk from the first record to the last, again and again.
    m_query.UniDirectional = true;
}

void TSqlCalcDataset::open()
{
    try {
        m_query.Open();
    } catch (const Exception& e) {
        throw ECalcDatasetError(e.message());
    }
    // The columns are known only now, so declarations made before open find their positions here.
    applyDeclared();
}

void TSqlCalcDataset::close()
{
    m_query.Close();
}

void TSqlCalcDataset::setFieldClass(const QString& name, TCalcFieldClass fieldClass, bool dataField)
{
    // Names are keyed in upper case, so a declaration matches its column in any case; declaring a
    // name again replaces the earlier entry.
    m_declared.insert(name.toUpper(), Declared {fieldClass, dataField});
    applyDeclared();
}

void TSqlCalcDataset::applyDeclared()
{
    const int count = fieldCount();
    // Filling also resizes to the present columns. The value -1 leaves the class to the column
    // type, and true leaves the data question to the base.
    m_classOf.fill(-1, count);
    m_dataOf.fill(true, count);
    for (int i = 0; i < count; ++i) {
        const auto declared = m_declared.constFind(fieldName(i).toUpper());
        if (declared != m_declared.cend()) {
            m_classOf[i] = qint8(declared->fieldClass);
            m_dataOf[i] = declared->dataField;
        }
    }
}

TCalcFieldClass TSqlCalcDataset::fieldClass(int index) const
{
    if (index >= 0 && index < m_classOf.size() && m_classOf[index] >= 0) {
        return TCalcFieldClass(m_classOf[index]);
    }
    return TDataSetCalcDataset::fieldClass(index);
}

bool TSqlCalcDataset::isDataField(int index) const
{
    // A declaration can only take the data mark away; where it is true the field itself decides.
    if (index >= 0 && index < m_dataOf.size() && !m_dataOf[index]) {
        return false;
    }
    return TDataSetCalcDataset::isDataField(index);
}

QVariant TSqlCalcDataset::value(int index) const
{
    const QVariant plain = TDataSetCalcDataset::value(index);
    // A negative index has already given an empty value, which is no text, so the switch below
    // gets an index within m_classOf.
    if (plain.typeId() != QMetaType::QString || index >= m_classOf.size()) {
        return plain;
    }
    // A text of a column declared a date or a time is read as one.
    switch (m_classOf[index]) {
    case cfDate:
        return dayCount(QDate::fromString(plain.toString(), Qt::ISODate));
    case cfTime:
        return dayFraction(QTime::fromString(plain.toString(), Qt::ISODate));
    // With the ISO form "2024-02-01T12:00:00" the result is 45323 + 0.5 = 45323.5.
    case cfDateTime: {
        const QDateTime moment = QDateTime::fromString(plain.toString(), Qt::ISODate);
        return dayCount(moment.date()) + dayFraction(moment.time());
    }
    default:
        return plain;
    }
}
