/*
 * Walks the result of a SQL query record by record and hands its fields to the calculators as
 * variants, with dates and times turned into day counts. Opening runs the query, builds the field
 * list from the result's columns and lays the declared classes over it; reading a value then picks
 * its conversion by that class. The query cannot step back, so returning to the first record runs
 * the SELECT again, and the record count comes from a separate query. After execute or next the
 * cursor already stands on a record, or m_eof is set.
 */
#include "sx/editors/CalcDatasets.h"

#include <QDate>
#include <QDateTime>
#include <QSqlError>
#include <QSqlField>
#include <QSqlRecord>
#include <QTime>

#include <limits>

namespace {

// 30.12.1899 as a Julian day: day counts start there.
constexpr qint64 DatasetDayZero = 2415019;

// A type outside this list, such as a byte array, becomes cfOther, and its values pass through
// value unchanged unless the caller declares another class.
TCalcFieldClass classOf(QMetaType type)
{
    switch (type.id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return cfInteger;
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return cfLargeInt;
    case QMetaType::Double:
    case QMetaType::Float:
        return cfFloat;
    case QMetaType::Bool:
        return cfBoolean;
    case QMetaType::QString:
        return cfString;
    case QMetaType::QDate:
        return cfDate;
    case QMetaType::QTime:
        return cfTime;
    case QMetaType::QDateTime:
        return cfDateTime;
    default:
        return cfOther;
    }
}

// Whole days: 31.12.1899 is Julian day 2415020 and gives 1, and dates before day zero come out
// negative.
double dayCount(const QDate& date)
{
    return double(date.toJulianDay() - DatasetDayZero);
}

// Noon is 43200000 of the day's 86400000 milliseconds and gives 0.5.
double dayFraction(const QTime& time)
{
    return time.msecsSinceStartOfDay() / 86400000.0;
}

} // namespace

TSqlCalcDataset::TSqlCalcDataset(const QSqlDatabase& database, const QString& select, QObject* parent)
    : TCalcDataset(parent)
    , m_database(database)
    , m_select(select)
{
}

TSqlCalcDataset::~TSqlCalcDataset() = default;

void TSqlCalcDataset::execute()
{
    m_query = QSqlQuery(m_database);
    // Has to precede exec, since the driver decides while executing whether it keeps the rows
    // already passed.
    m_query.setForwardOnly(true);
    if (!m_query.exec(m_select)) {
        const QString text = m_query.lastError().text();
        // A rerun from first can fail as well; closing here keeps value and next away from the
        // dead query.
        m_open = false;
        m_eof = true;
        throw ECalcDatasetError(text);
    }
    m_eof = !m_query.next();
}

void TSqlCalcDataset::open()
{
    execute();
    // The columns are described by the result itself, not by a row, so an empty result still has
    // its fields.
    const QSqlRecord record = m_query.record();
    m_fields.clear();
    m_index.clear();
    for (int i = 0; i < record.count(); ++i) {
        const QSqlField field = record.field(i);
        m_fields.append(Field {field.name(), field.name().toUpper(), classOf(field.metaType()), true});
        m_index.insert(field.name().toUpper(), i);
    }
    // The list was just rebuilt with the driver's classes, so the declarations have to be laid
    // over it at each open.
    applyDeclared();
    m_recordCount = -1;
    m_open = true;
}

void TSqlCalcDataset::close()
{
    // Replacing the query releases its result. The field list stays, so names and classes can
    // still be asked for while value gives nulls.
    m_query = QSqlQuery();
    m_open = false;
    m_eof = true;
}

void TSqlCalcDataset::setFieldClass(const QString& name, TCalcFieldClass fieldClass, bool dataField)
{
    // Kept even when no such column exists yet: the declaration then waits for the next open.
    m_declared.insert(name.toUpper(), Declared {fieldClass, dataField});
    applyDeclared();
}

void TSqlCalcDataset::applyDeclared()
{
    for (Field& field : m_fields) {
        const auto declared = m_declared.constFind(field.upperName);
        if (declared != m_declared.cend()) {
            field.fieldClass = declared->fieldClass;
            field.dataField = declared->dataField;
        }
    }
}

int TSqlCalcDataset::recordCount()
{
    if (!m_open) {
        return 0;
    }
    if (m_recordCount < 0) {
        QSqlQuery count(m_database);
        // Wrapping the SELECT lets the database count without moving m_query from its current
        // record.
        if (count.exec(QStringLiteral("SELECT COUNT(*) FROM (%1)").arg(m_select)) && count.next()) {
            m_recordCount = int(qMin<qint64>(count.value(0).toLongLong(), std::numeric_limits<int>::max()));
        } else {
            // A failed count is remembered as 0 and not tried again until the next open resets it
            // to -1.
            m_recordCount = 0;
        }
    }
    return m_recordCount;
}

void TSqlCalcDataset::first()
{
    if (m_open) {
        execute();
    }
}

void TSqlCalcDataset::next()
{
    if (m_open && !m_eof) {
        m_eof = !m_query.next();
    }
}

int TSqlCalcDataset::fieldIndex(const QString& name) const
{
    // The calculators ask in upper case already, and a query has few
    // columns: a look along the names costs less than hashing the name.
    if (m_fields.size() <= 16) {
        for (int i = 0; i < m_fields.size(); ++i) {
            if (m_fields[i].upperName == name) {
                return i;
            }
        }
    } else if (const auto found = m_index.constFind(name); found != m_index.cend()) {
        return *found;
    }
    // A name not in upper case ends here: "Price" misses the upper-cased spellings above and is
    // found as "PRICE"; an unknown one gives -1.
    return m_index.value(name.toUpper(), -1);
}

QString TSqlCalcDataset::fieldName(int field) const
{
    return field >= 0 && field < m_fields.size() ? m_fields[field].name : QString();
}

TCalcFieldClass TSqlCalcDataset::fieldClass(int field) const
{
    return field >= 0 && field < m_fields.size() ? m_fields[field].fieldClass : cfOther;
}

bool TSqlCalcDataset::isDataField(int field) const
{
    return field >= 0 && field < m_fields.size() && m_fields[field].dataField;
}

QVariant TSqlCalcDataset::value(int field) const
{
    if (!m_open || m_eof || field < 0 || field >= m_fields.size()) {
        return QVariant();
    }
    const QVariant raw = m_query.value(field);
    // A null leaves before the conversions, which would otherwise make a day count out of an
    // invalid date.
    if (raw.isNull()) {
        return raw;
    }
    switch (m_fields[field].fieldClass) {
    case cfDate:
        // The text "2024-02-01" is Julian day 2460342 and gives 45323. A value of another type,
        // such as a number, is passed on as it is.
        return raw.metaType().id() == QMetaType::QDate || raw.metaType().id() == QMetaType::QString
            ? QVariant(dayCount(raw.toDate()))
            : raw;
    case cfTime:
        return raw.metaType().id() == QMetaType::QTime || raw.metaType().id() == QMetaType::QString
            ? QVariant(dayFraction(raw.toTime()))
            : raw;
    case cfDateTime: {
        if (raw.metaType().id() != QMetaType::QDateTime && raw.metaType().id() != QMetaType::QString) {
            return raw;
        }
        // Date and time of day add up to one number: "2024-02-01T12:00:00" gives 45323.5.
        const QDateTime moment = raw.toDateTime();
        return dayCount(moment.date()) + dayFraction(moment.time());
    }
    default:
        return raw;
    }
}
