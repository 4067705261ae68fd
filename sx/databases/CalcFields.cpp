/*
 * Keeps a browser's calculated fields, reads them from the property stream or the older binary
 * form, and computes their values. AddCalcFields turns the stored definitions into fields of a
 * closed data set: it puts each expression into the field's Origin and installs a handler that
 * evaluates the Origins for the record at hand and stores each result by its kind. The readers of
 * counts and string lists are shared helpers that raise EStoredCountError for a damaged count.
 */
#include "sx/databases/CalcFields.h"

#include "sx/base/PrpStrms.h"
#include "sx/base/SStreams.h"
#include "sx/databases/BrowserItems.h"
#include "sx/databases/CalcFieldDlg.h"
#include "sx/databases/DbCalcDatasets.h"
#include "sx/editors/Calcs.h"

#include <QDateTime>

#include <cmath>

// The order is the order of the dialog's combo box, and the dialog enables the size at position 0
// only, so the string type has to stay first. The length 12 is repeated in the header and in
// CalcFieldTypePosition.
const TCalcFieldType CalcFieldTypes[12] = {
    {u"Строка", 1},
    {u"Целое", 3},
    {u"Целое (короткое)", 2},
    {u"Целое (слово)", 4},
    {u"Логическое", 5},
    {u"Вещественное", 6},
    {u"Валюта", 7},
    {u"BCD", 8},
    {u"Дата", 9},
    {u"Время", 10},
    {u"Дата и время", 11},
    {u"Вариант", 32},
};

// Positions differ from the type numbers: type 3 is at position 1 and type 2 at position 2.
int CalcFieldTypePosition(std::uint8_t dataType)
{
    for (int i = 0; i < 12; ++i) {
        if (CalcFieldTypes[i].dataType == dataType) {
            return i;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// TCalcField

void TCalcField::Assign(const TCalcField& source)
{
    FieldName = source.FieldName;
    DataType = source.DataType;
    Expression = source.Expression;
    FieldSize = source.FieldSize;
}

// The form works on its own widgets, so a cancelled dialog leaves all four properties as they
// were.
bool TCalcField::Edit(QWidget* parent)
{
    TCalcFieldPropertiesForm form(parent);
    form.SetField(*this);
    if (form.exec() != QDialog::Accepted) {
        return false;
    }
    form.StoreField(*this);
    return true;
}

// The item names and defaults have to stay the same as those in LoadFromPropertyStream.
void TCalcField::SaveToPropertyStream(TPropertyStream& stream) const
{
    stream.WriteString(QStringLiteral("FieldName"), FieldName, QString());
    WriteByteItem(stream, QStringLiteral("DataType"), DataType, ftString);
    stream.WriteString(QStringLiteral("Expression"), Expression, QString());
    stream.WriteInteger(QStringLiteral("FieldSize"), FieldSize, 0);
}

void TCalcField::LoadFromPropertyStream(TPropertyStream& stream)
{
    FieldName = stream.ReadString(QStringLiteral("FieldName"), QString());
    DataType = ReadByteItem(stream, QStringLiteral("DataType"), ftString);
    Expression = stream.ReadString(QStringLiteral("Expression"), QString());
    FieldSize = stream.ReadInteger(QStringLiteral("FieldSize"), 0);
}

// The order of the reads is the format itself. A version 1 record ends after the expression, so
// reading a size there would eat into the next record. The type byte is taken as it is;
// AddCalcFields later skips the types that CalcFieldType does not know.
void TCalcField::LoadFromStream(QIODevice& stream)
{
    const std::int32_t version = ReadStreamVersion(stream, 2, QStringLiteral("TCalcField"));
    FieldName = ReadAnsiString(stream);
    DataType = ReadByte(stream);
    Expression = ReadAnsiString(stream);
    FieldSize = version > 1 ? ReadInteger(stream) : 0;
}

// ---------------------------------------------------------------------------
// TCalcFields

namespace {

QString calcFieldSection(int index)
{
    return QStringLiteral("CalcField_%1").arg(index);
}

// Each older record holds at least its version, two string counts and the type byte.
constexpr std::int64_t MinLegacyCalcFieldSize = 13;

[[noreturn]] void raiseStoredCount()
{
    throw EStoredCountError(QStringLiteral("Ошибка чтения из потока"));
}

} // namespace

void RequireLegacyBytes(QIODevice& stream, std::int64_t count)
{
    // A sequential device cannot tell how much is left, so the check is left out for it and a
    // shortage shows only in the later reads.
    if (!stream.isSequential() && count > stream.size() - stream.pos()) {
        // Stepping past the end raises the stream's own read error.
        SkipBytes(stream, count);
    }
}

std::int32_t ReadLegacyCount(QIODevice& stream, std::int64_t minSize)
{
    const std::int32_t count = ReadInteger(stream);
    // The product is taken in 64 bits, since a damaged count times the record size can exceed an
    // int32. With 26 bytes left and records of at least 13, a count of 2 passes and 3 raises.
    if (count < 0 || (!stream.isSequential() && std::int64_t(count) * minSize > stream.size() - stream.pos())) {
        raiseStoredCount();
    }
    return count;
}

std::int32_t ReadStoredCount(TPropertyStream& stream, const QString& name)
{
    const std::int32_t count = stream.ReadInteger(name, 0);
    if (count < 0 || count > stream.ItemCount()) {
        raiseStoredCount();
    }
    return count;
}

QStringList ReadStoredStrings(TPropertyStream& stream, const QString& name)
{
    // Empty strings take no item, so the items present do not bound the count.
    if (stream.OpenSection(name)) {
        const std::int32_t count = stream.ReadInteger(QStringLiteral("Count"), 0);
        // Closed before the check can raise, so that an error leaves the stream in the section the
        // caller had open; ReadStringsItem below also starts from there, as it is given the
        // section's name.
        stream.CloseSection();
        if (count < 0 || count > MaxStreamStringLength) {
            raiseStoredCount();
        }
    }
    QStringList list;
    ReadStringsItem(stream, name, &list);
    return list;
}

QStringList ReadLegacyStrings(QIODevice& stream)
{
    QStringList list;
    if (ReadStringList(stream, &list) < 0) {
        raiseStoredCount();
    }
    return list;
}

// The list owns the new field. The pointer stays valid while other fields are added, because only
// the owning pointers move, and ends with Delete or Clear.
TCalcField* TCalcFields::Add()
{
    m_items.push_back(std::make_unique<TCalcField>());
    return m_items.back().get();
}

// The index must be from 0 to Count() - 1; it is not checked here, unlike in Items.
void TCalcFields::Delete(int index)
{
    m_items.erase(m_items.begin() + index);
}

void TCalcFields::SaveToPropertyStream(TPropertyStream& stream) const
{
    stream.WriteInteger(QStringLiteral("Count"), Count(), 0);
    for (int i = 0; i < Count(); ++i) {
        stream.BeginSection(calcFieldSection(i));
        m_items[std::size_t(i)]->SaveToPropertyStream(stream);
        stream.CloseSection();
    }
}

void TCalcFields::LoadFromPropertyStream(TPropertyStream& stream)
{
    // Cleared before the count is read, so a damaged count leaves an empty list and not the former
    // fields.
    Clear();
    const std::int32_t count = ReadStoredCount(stream, QStringLiteral("Count"));
    for (const std::int32_t i : StoredItemIndexes(stream, QStringLiteral("CalcField_"), count)) {
        // A number without a section adds nothing, so a field's position in the list can be lower
        // than the number of its section.
        if (stream.OpenSection(calcFieldSection(i))) {
            Add()->LoadFromPropertyStream(stream);
            stream.CloseSection();
        }
    }
}

void TCalcFields::LoadFromStream(QIODevice& stream)
{
    Clear();
    ReadStreamVersion(stream, 1, QStringLiteral("вычисляемые поля"));
    // The least size of 13 bytes is 4 for the version, 4 for each of two string counts and 1 for
    // the type.
    const std::int32_t count = ReadLegacyCount(stream, MinLegacyCalcFieldSize);
    for (std::int32_t i = 0; i < count; ++i) {
        Add()->LoadFromStream(stream);
    }
}

// ---------------------------------------------------------------------------
// Preparing and evaluating

TFieldType CalcFieldType(std::uint8_t dataType)
{
    switch (dataType) {
    case ftString:
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftBoolean:
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftBytes:
    case ftVarBytes:
    case ftAutoInc:
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
    case ftFixedChar:
    case ftWideString:
    case ftLargeint:
    case ftVariant:
        return TFieldType(dataType);
    default:
        return ftUnknown;
    }
}

// Appends "_" until neither the data set nor the taken names, compared ignoring case, hold the
// name: with "Sum" and "SUM_" taken, "Sum" becomes "Sum__".
static QString FreeFieldName(const TDataSet& dataSet, QString name, const std::vector<QString>& taken)
{
    const auto used = [&](const QString& candidate) {
        if (dataSet.FindField(candidate)) {
            return true;
        }
        for (const QString& other : taken) {
            if (other.compare(candidate, Qt::CaseInsensitive) == 0) {
                return true;
            }
        }
        return false;
    };
    while (used(name)) {
        name += QLatin1Char('_');
    }
    return name;
}

namespace {

} // namespace

QDateTime DateTimeOfCalcValue(double days)
{
    constexpr std::int64_t MSecsPerDay = 86400000;
    // Rounded to whole milliseconds before the split, so a value just below midnight carries into
    // the next day and the time part stays below 86400000. For example, 1.5 gives 129600000 ms:
    // day 1 and 43200000 ms, which is 31.12.1899 12:00. A value of -0.25 gives -21600000 ms: day
    // -1 and 64800000 ms, which is 29.12.1899 18:00.
    const auto msecs = std::int64_t(std::llround(days * double(MSecsPerDay)));
    // Floor division, so times before the day zero count back from midnight.
    const std::int64_t day = msecs >= 0 ? msecs / MSecsPerDay : -((-msecs + MSecsPerDay - 1) / MSecsPerDay);
    const QDate date = QDate(1899, 12, 30).addDays(day);
    return QDateTime(date, QTime::fromMSecsSinceStartOfDay(int(msecs - day * MSecsPerDay)));
}

namespace {

// A time goes through the same day count as a date, so it is stored with the date 30.12.1899. A
// result of a kind not named here stores nothing.
void storeResult(TField& field, const TExpResult& result)
{
    switch (result.Kind) {
    case ekBoolean:
        field.SetValue(result.BoolValue);
        break;
    case ekString:
        field.SetValue(result.StrValue);
        break;
    case ekInteger:
        field.SetValue(result.IntValue);
        break;
    case ekReal:
        field.SetValue(result.RealValue);
        break;
    case ekDate:
        field.SetValue(DateTimeOfCalcValue(result.DateValue));
        break;
    case ekTime:
        field.SetValue(DateTimeOfCalcValue(result.TimeValue));
        break;
    default:
        break;
    }
}

} // namespace

namespace {

// The calculator of one data set's calculated fields, made at the first
// record that needs it and kept, so a walk allocates no calculator a record.
class CalcFieldsEvaluator
{
public:
    // The view and calculator stay bound to the data set of the first call that makes them, so one
    // evaluator must serve one data set only.
    void evaluate(TDataSet& dataSet)
    {
        for (int i = 0; i < dataSet.FieldCount(); ++i) {
            TField* field = dataSet.Fields(i);
            if (field->FieldKind() != fkCalculated) {
                continue;
            }
            if (!m_calculator) {
                m_view = std::make_unique<TDataSetCalcDataset>(&dataSet);
                m_calculator = std::make_unique<TDatasetCalculator>();
                m_calculator->SetNoCalcFields(true);
                m_calculator->SetDataset(m_view.get());
            }
            try {
                // One calculator serves all the fields in turn, so the expression is set again for
                // each field on each record.
                m_calculator->SetExpression(field->Origin);
                m_calculator->Calculate();
                storeResult(*field, m_calculator->Result());
            } catch (const Exception&) {
                // One failing expression leaves its own field empty on this record only.
            }
        }
    }

private:
    // Declared before the calculator, which holds a plain pointer to it: members are destroyed in
    // reverse order, so the view outlives its user.
    std::unique_ptr<TDataSetCalcDataset> m_view;
    std::unique_ptr<TDatasetCalculator> m_calculator;
};

} // namespace

// Makes and drops a calculator on each call, which suits a single record; the handler from
// AddCalcFields keeps its own for the whole walk.
void CalculateFields(TDataSet& dataSet)
{
    CalcFieldsEvaluator().evaluate(dataSet);
}

void AddCalcFields(const TCalcFields& fields, TDataSet& dataSet)
{
    // Fields added before the opening are not listed by FindField until then,
    // so the names given here are remembered too.
    std::vector<QString> taken;
    for (const QString& name : dataSet.FieldNames()) {
        taken.push_back(name);
    }
    // Names that are only defined so far count as taken too, so a calculated field does not claim
    // the name of a field still to be made.
    for (const TFieldDef& def : dataSet.FieldDefs()) {
        taken.push_back(def.Name);
    }
    for (int i = 0; i < fields.Count(); ++i) {
        const TCalcField& calc = *fields.Items(i);
        const TFieldType type = CalcFieldType(calc.DataType);
        // A definition without a known type, a name or an expression is passed over, and the
        // others are still added.
        if (type == ftUnknown || calc.FieldName.isEmpty() || calc.Expression.isEmpty()) {
            continue;
        }
        const QString name = FreeFieldName(dataSet, calc.FieldName, taken);
        TField* field = dataSet.AddField(name, type, fkCalculated);
        field->Origin = calc.Expression;
        // A size of 0 means none was given and leaves the field's own default; for other types the
        // stored size is ignored.
        if (type == ftString && calc.FieldSize > 0) {
            field->SetSize(calc.FieldSize);
        }
        field->SetReadOnly(true);
        // Makes a second definition of the same name get another one: two fields "Sum" become
        // "Sum" and "Sum_".
        taken.push_back(name);
    }
    // The evaluator owns its parts through unique pointers and cannot be copied, so the handler
    // holds it through a shared pointer; it lives as long as the handler, and copies of the
    // handler use the same calculator.
    auto evaluator = std::make_shared<CalcFieldsEvaluator>();
    // Replaces a handler set before, even when no field was added.
    dataSet.OnCalcFields = [evaluator](TDataSet& records) { evaluator->evaluate(records); };
}
