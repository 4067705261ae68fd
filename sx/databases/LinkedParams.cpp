/*
 * Keeps the parameters of a query or stored procedure, shows them as rows of a property tree and
 * stores them in streams. FillProperties builds the rows, and ApplyProperty takes an edited row
 * back by the ids given there, going through SetParamType and SetParamValue. Both loaders read
 * name, types and value and hand them to apply, which merges them by name into the list. Values
 * pass between QVariant and the stored variant form through ToOleVariant and FromOleVariant. The
 * kind decides section names, whether a direction is kept and how dates are held; with lpkNone,
 * rows, setters and loaders leave the list alone.
 */
#include "sx/databases/LinkedParams.h"

#include "sx/base/PrpStrms.h"
#include "sx/base/SStreams.h"
#include "sx/databases/CalcFields.h"
#include "sx/databases/SqlDataSets.h"
#include "sx/editors/PrpTrees.h"

#include <QDateTime>
#include <QScopeGuard>

#include <algorithm>
#include <cmath>

namespace {

// The smallest parameter of the older form: its name's count, its type and its value's tag.
constexpr std::int64_t MinLegacyParamSize = 12;

// 1899-12-30, day 0 of the variant date.
const QDate s_dayZero(1899, 12, 30);
// 0100-01-01 and 9999-12-31 23:59:59.999 as variant dates.
constexpr double MinOleDate = -657434.0;
constexpr double MaxOleDate = 2958466.0;

// The noun in what completes the Russian sentence and so has to be in the instrumental case: 'abc'
// with "числом" reads 'abc' не является числом. Both texts go into one arg call, so a value that
// itself contains %2 is shown as typed.
[[noreturn]] void raiseConvert(const QVariant& value, const char* what)
{
    throw ELinkedDatabaseError(QStringLiteral("'%1' не является %2").arg(value.toString(), QString::fromUtf8(what)));
}

} // namespace

// Dates become days since s_dayZero with the time as a fraction of a day: 1899-12-31 18:00 gives
// 1.75. Types without a case of their own are carried as text.
OleVariant ToOleVariant(const QVariant& value)
{
    // This test has to come first: an invalid QVariant also reports isNull, and would otherwise
    // turn from Empty into Null.
    if (!value.isValid()) {
        return OleVariant();
    }
    if (value.isNull()) {
        return OleVariant::null();
    }
    switch (value.typeId()) {
    case QMetaType::Bool:
        return OleVariant(value.toBool());
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::UShort:
        return OleVariant(std::int32_t(value.toInt()));
    // UInt goes to 64 bits with the wider types because its upper half, such as 4294967295, does
    // not fit in an int32.
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return OleVariant(std::int64_t(value.toLongLong()));
    case QMetaType::Double:
    case QMetaType::Float:
        return OleVariant(value.toDouble());
    case QMetaType::QDate:
        return OleVariant::date(double(s_dayZero.daysTo(value.toDate())));
    case QMetaType::QDateTime: {
        const QDateTime at = value.toDateTime();
        return OleVariant::date(double(s_dayZero.daysTo(at.date())) + at.time().msecsSinceStartOfDay() / 86400000.0);
    }
    default:
        return OleVariant(value.toString());
    }
}

// The way back from ToOleVariant, used for loaded values and for date rows. Currency and single
// both widen to double.
QVariant FromOleVariant(const OleVariant& value)
{
    switch (value.vt()) {
    case varEmpty:
        return QVariant();
    case varNull:
        // A typed null is valid yet null, so ToOleVariant turns it into Null again; a plain
        // QVariant() would come back as Empty.
        return QVariant(QMetaType::fromType<int>());
    case varBoolean:
        return value.toBool();
    case varDouble:
    case varSingle:
    case varCurrency:
        return value.toDouble();
    case varDate: {
        const double days = value.toDouble();
        // Automation dates run from the year 100 to 9999; a stored value
        // outside them (or not a number) is no date, and no cast may see it.
        if (!(days >= MinOleDate && days <= MaxOleDate)) {
            return QVariant(QMetaType::fromType<QDateTime>());
        }
        // floor, not truncation, keeps the time part non-negative before day zero, matching the
        // sum ToOleVariant makes: -1.25 splits into day -2 and 0.75, which is 1899-12-28 18:00.
        const double whole = std::floor(days);
        return QDateTime(
            s_dayZero.addDays(qint64(whole)), QTime(0, 0).addMSecs(int(std::lround((days - whole) * 86400000.0))));
    }
    case varInt64:
        return qlonglong(value.toInt64());
    case varOleStr:
        return value.toString();
    // Types not listed above, varInteger among them, are tried as an integer first and kept as
    // text when that conversion fails.
    default: {
        OleVariant asInt;
        if (value.changeType(varInteger, asInt) == S_OK) {
            return asInt.toInt();
        }
        return value.toString();
    }
    }
}

TLinkedParams::TLinkedParams(bool hideDirection, TLinkedParamsKind kind)
    : m_kind(kind)
    , m_hideDirection(hideDirection)
{
}

// The position in the table is the field type's ordinal, so entries must not be reordered or
// dropped.
QString TLinkedParams::DataTypeName(int ordinal)
{
    static const char* const names[]
        = {"Неизвестный", "Строка", "16-битовое целое", "32-битовое целое", "16-битовое беззнаковое целое",
            "Логическое", "Вещественное", "Денежное", "BCD", "Дата", "Время", "Дата-время", "Фиксированное двоичное",
            "Переменное двоичное", "Автоинкремент", "Двоичное", "Текстовое", "График", "Форматированное текстовое",
            "Paradox Ole", "DBase Ole", "Типизированное двоичное", "Курсор", "Фиксированное символьное",
            "Строка в UniCode", "64-битовое целое", "Абстрактное", "Массив", "Ссылка", "Набор данных"};
    // The table ends at 29, while ordinals up to 48 are accepted elsewhere; 0, negatives and 30 to
    // 48 all read as the unknown type.
    if (ordinal < 1 || ordinal >= int(std::size(names))) {
        return QString::fromUtf8(names[0]);
    }
    return QString::fromUtf8(names[ordinal]);
}

// Gives an empty word when directions are hidden or the value is outside 1 to 4, so GroupCaption
// then shows the number alone.
QString TLinkedParams::DirectionWord(int direction) const
{
    if (m_hideDirection) {
        return {};
    }
    switch (direction) {
    case 1:
        return QStringLiteral("входной");
    case 2:
        return QStringLiteral("выходной");
    case 3:
        return QStringLiteral("входной/выходной");
    case 4:
        return QStringLiteral("результат");
    default:
        return {};
    }
}

QString TLinkedParams::GroupCaption(int index) const
{
    return QStringLiteral("Параметр %1 %2").arg(index).arg(DirectionWord(m_params.Items(index).ParamType));
}

// Changes the type and leaves the value as it was; FillProperties then reads that value through
// the conversion of the new type. An ordinal outside 0 to 48 is clamped, so 60 becomes 48, and a
// bad index is ignored.
void TLinkedParams::SetParamType(int index, int ordinal)
{
    if (m_kind != lpkNone && index >= 0 && index < m_params.Count()) {
        m_params.Items(index).DataType = TFieldType(std::clamp(ordinal, 0, 48));
    }
}

// Converts by the parameter's current type, so the type has to be set before the value. A bad
// index is ignored, but text that is no number throws ELinkedDatabaseError before the assignment,
// leaving the old value in place.
void TLinkedParams::SetParamValue(int index, const QVariant& value)
{
    if (m_kind == lpkNone || index < 0 || index >= m_params.Count()) {
        return;
    }
    TParam& param = m_params.Items(index);
    bool ok = true;
    switch (param.DataType) {
    case ftString:
        param.Value = value.toString();
        break;
    case ftSmallint: {
        const int number = value.toString().trimmed().toInt(&ok);
        // The 16-bit range is enforced for lpkBDE alone: 40000 throws there and is stored for
        // lpkADO.
        if (!ok || (m_kind == lpkBDE && (number < -32768 || number > 32767))) {
            raiseConvert(value, "целым числом");
        }
        param.Value = number;
        break;
    }
    case ftInteger: {
        const int number = value.toString().trimmed().toInt(&ok);
        if (!ok) {
            raiseConvert(value, "целым числом");
        }
        param.Value = number;
        break;
    }
    case ftBoolean:
        // Text counts as true only when it spells "true" in any case; "1" gives false. Other types
        // use QVariant's own conversion.
        param.Value = value.typeId() == QMetaType::QString
            ? QVariant(value.toString().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            : QVariant(value.toBool());
        break;
    case ftFloat:
    case ftBCD: {
        // A decimal comma is accepted as well as a point: "3,5" becomes 3.5. A thousands separator
        // is not removed, so "1,234.5" fails and throws.
        const double number = value.toString().trimmed().replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok);
        if (!ok) {
            raiseConvert(value, "числом");
        }
        param.Value = number;
        break;
    }
    case ftDateTime:
        // lpkADO holds a date as its day number, the other kind as a QDateTime. FillProperties
        // reads both forms through ToOleVariant.
        if (m_kind == lpkADO) {
            param.Value = ToOleVariant(value).toDouble();
        } else {
            param.Value = value.toDateTime();
        }
        break;
    // Types without an editor of their own keep their value; FillProperties makes their value row
    // read-only to match.
    default:
        break;
    }
}

// Returns the new group's own list, so the caller can add further rows beneath the query text.
TProperties& AddQueryRows(TProperties& properties, const QString& caption, const QString& sql)
{
    TProperties& rows = *properties.AddGroup(caption, {DbPropertyId(dprQueryGroup)})->GetSubProperties();
    rows.AddMemo(QStringLiteral("Текст запроса"), sql, 5, {DbPropertyId(dprSQLText)});
    return rows;
}

TProperties& AddProcedureRows(TProperties& properties, const QString& name, const std::function<QStringList()>& names)
{
    TProperties& rows
        = *properties.AddGroup(QStringLiteral("Хранимая процедура"), {DbPropertyId(dprProcGroup)})->GetSubProperties();
    // The callback holds its own copy of names, as it may run after this call has returned; the
    // procedure list is asked for through it instead of being passed ready-made.
    rows.AddTextUser(QStringLiteral("Имя процедуры"), name,
        [names](TProperty*, QStringList& items) { items = names(); }, {DbPropertyId(dprProcedureName)});
    return rows;
}

int LinkedRowOf(const TProperty& row)
{
    return DbPropertyRow(row);
}

QString RowText(const TProperty& row)
{
    return row.GetText();
}

// Each row carries its row id and the parameter's index; ApplyProperty finds the parameter again
// by that index, so rows must be rebuilt when parameters are added, removed or reordered.
void TLinkedParams::FillProperties(TProperties& properties) const
{
    if (m_kind == lpkNone) {
        return;
    }
    QStringList typeNames;
    // One name for each ordinal from 0 to 48, repeats included, so that the position in the combo
    // equals the type's ordinal.
    for (int ordinal = 0; ordinal <= 48; ++ordinal) {
        typeNames << DataTypeName(ordinal);
    }
    for (int i = 0; i < m_params.Count(); ++i) {
        const TParam& param = m_params.Items(i);
        TProperties& rows = *properties.AddGroup(GroupCaption(i), {DbPropertyId(dprParamGroup), i})->GetSubProperties();
        rows.AddText(QStringLiteral("Имя"), param.Name, {DbPropertyId(dprParamName), i})->SetReadOnly(true);
        rows.AddIntCombo(QStringLiteral("Тип данных"), int(param.DataType), typeNames, {DbPropertyId(dprParamType), i});
        const QString value = QStringLiteral("Значение");
        const int id = DbPropertyId(dprParamValue);
        switch (param.DataType) {
        case ftString:
            rows.AddText(value, param.Value.toString(), {id, i});
            break;
        case ftSmallint:
            rows.AddIntegerRange(value, param.Value.toInt(), PropertyIntRange(-32768, 32767, 1), {id, i});
            break;
        case ftInteger:
            rows.AddInteger(value, param.Value.toInt(), {id, i});
            break;
        case ftBoolean:
            rows.AddBoolean(value, param.Value.toBool(), {id, i});
            break;
        case ftFloat:
        case ftBCD:
            rows.AddDouble(value, param.Value.toDouble(), {id, i});
            break;
        case ftDateTime:
            rows.AddDate(value, param.Value.isNull() ? 0.0 : ToOleVariant(param.Value).toDouble(), {id, i});
            break;
        default:
            rows.AddText(value, param.Value.toString(), {id, i})->SetReadOnly(true);
            break;
        }
    }
}

// Returns true when the row is a parameter's type or value, even if its index is out of range and
// nothing changes; false leaves the row to the caller. Conversion errors from SetParamValue pass
// through.
bool TLinkedParams::ApplyProperty(TProperty& row)
{
    const int index = row.Id2();
    switch (DbPropertyRow(row)) {
    case dprParamType:
        SetParamType(index, row.GetAsInteger());
        return true;
    case dprParamValue:
        if (m_kind == lpkNone || index < 0 || index >= m_params.Count()) {
            return true;
        }
        switch (m_params.Items(index).DataType) {
        case ftSmallint:
        case ftInteger:
            SetParamValue(index, row.GetAsInteger());
            break;
        case ftBoolean:
            SetParamValue(index, row.GetAsBoolean());
            break;
        case ftFloat:
        case ftBCD:
            SetParamValue(index, row.GetAsFloat());
            break;
        case ftDateTime:
            // The row's day number is turned into a QDateTime first, the form SetParamValue
            // expects; for lpkADO it is made a number again there.
            SetParamValue(index, FromOleVariant(OleVariant::date(row.GetAsFloat())));
            break;
        default:
            SetParamValue(index, row.GetText());
            break;
        }
        return true;
    default:
        return false;
    }
}

// Updates the parameter of that name or adds it, so loading keeps parameters the stream does not
// mention, and a name stored twice ends with the later value. The value is assigned as read,
// without SetParamValue's conversion. Direction is taken from the stream for lpkBDE only;
// otherwise a new parameter is an input and an existing one keeps its direction.
void TLinkedParams::apply(const QString& name, int dataType, int paramType, const QVariant& value)
{
    TParam* param = m_params.FindParam(name);
    if (param) {
        param->DataType = TFieldType(std::clamp(dataType, 0, 48));
        if (m_kind == lpkBDE) {
            param->ParamType = TParamType(std::clamp(paramType, 0, 4));
        }
    } else if (m_kind == lpkBDE) {
        param = &m_params.CreateParam(
            TFieldType(std::clamp(dataType, 0, 48)), name, TParamType(std::clamp(paramType, 0, 4)));
    } else {
        param = &m_params.CreateParam(TFieldType(std::clamp(dataType, 0, 48)), name, ptInput);
    }
    param->Value = value;
}

// An empty list writes no section at all, which LoadFromPropertyStream takes as nothing to load.
// Section and item names depend on the kind and must stay the same in both methods.
void TLinkedParams::SaveToPropertyStream(TPropertyStream& stream) const
{
    if (Count() == 0) {
        return;
    }
    const bool bde = m_kind == lpkBDE;
    stream.BeginSection(bde ? QStringLiteral("Params") : QStringLiteral("Parameters"));
    stream.WriteInteger(QStringLiteral("Count"), m_params.Count(), 0);
    for (int i = 0; i < m_params.Count(); ++i) {
        const TParam& param = m_params.Items(i);
        stream.BeginSection((bde ? QStringLiteral("Param_%1") : QStringLiteral("Parameter_%1")).arg(i));
        stream.WriteString(QStringLiteral("Name"), param.Name, QString());
        stream.WriteInteger(QStringLiteral("DataType"), param.DataType, 0);
        if (bde) {
            stream.WriteInteger(QStringLiteral("ParamType"), param.ParamType, 0);
        }
        WriteVariantItem(stream, QStringLiteral("Value"), ToOleVariant(param.Value));
        stream.CloseSection();
    }
    stream.CloseSection();
}

void TLinkedParams::LoadFromPropertyStream(TPropertyStream& stream)
{
    if (m_kind == lpkNone) {
        return;
    }
    const bool bde = m_kind == lpkBDE;
    if (!stream.OpenSection(bde ? QStringLiteral("Params") : QStringLiteral("Parameters"))) {
        return;
    }
    // Closes the section on every way out, including an exception from a read or a conversion
    // below.
    auto close = qScopeGuard([&] { stream.CloseSection(); });
    // Each stored parameter is a section of its own: the items present bound the count.
    const int count = ReadStoredCount(stream, QStringLiteral("Count"));
    for (int i = 0; i < count; ++i) {
        if (!stream.OpenSection((bde ? QStringLiteral("Param_%1") : QStringLiteral("Parameter_%1")).arg(i))) {
            // A missing item is skipped before its guard exists, so no section is closed that was
            // not opened.
            continue;
        }
        auto closeItem = qScopeGuard([&] { stream.CloseSection(); });
        const QString name = stream.ReadString(QStringLiteral("Name"), QString());
        const int dataType = stream.ReadInteger(QStringLiteral("DataType"), 0);
        const int paramType = bde ? stream.ReadInteger(QStringLiteral("ParamType"), 0) : 0;
        apply(name, dataType, paramType, FromOleVariant(ReadVariantItem(stream, QStringLiteral("Value"))));
    }
}

// Reads the older binary form, whose fields have no names: name, data type, direction for lpkBDE
// only, then value. The order of reads is the format.
void TLinkedParams::LoadFromStream(QIODevice& stream)
{
    // The version is read before the kind is looked at, so it is consumed for lpkNone too.
    ReadStreamVersion(stream, 1, QStringLiteral("TLinkedParams"));
    if (m_kind == lpkNone) {
        return;
    }
    const std::int32_t count = ReadLegacyCount(stream, MinLegacyParamSize);
    for (std::int32_t i = 0; i < count; ++i) {
        const QString name = ReadAnsiString(stream);
        const std::int32_t dataType = ReadInteger(stream);
        const std::int32_t paramType = m_kind == lpkBDE ? ReadInteger(stream) : 0;
        apply(name, dataType, paramType, FromOleVariant(ReadVariant(stream)));
    }
}

// Makes one untyped input parameter for each distinct name, in order of first appearance: names a,
// b, a give a and b. The caller owns the result.
std::unique_ptr<TLinkedParams> TLinkedParams::OfQueryText(const QString& text, TLinkedParamsKind kind)
{
    auto params = std::make_unique<TLinkedParams>(/*hideDirection=*/true, kind);
    QStringList names;
    ParseSqlParams(text, names);
    for (const QString& name : names) {
        if (!params->Params().FindParam(name)) {
            params->Params().CreateParam(ftUnknown, name, ptInput);
        }
    }
    return params;
}

void RaiseInvalidCast()
{
    throw EInvalidCast(QStringLiteral("Недопустимое приведение типа"));
}

QString CutProcedureNumber(const QString& name)
{
    // The search starts at the second character, so "proc;1" gives "proc" while ";1" is returned
    // whole instead of becoming empty.
    const qsizetype semicolon = name.indexOf(QLatin1Char(';'), 1);
    return semicolon > 0 ? name.left(semicolon) : name;
}

// Matches by index over all parameters, not by name or among inputs alone, so both lists must have
// the same layout: a result at 0 in component needs a place at 0 in stored. Inputs beyond the end
// of stored keep their values.
void AssignInputsByPosition(TParams& component, const TParams& stored)
{
    for (int i = 0; i < component.Count(); ++i) {
        TParam& param = component.Items(i);
        // An unknown direction is settled as input first, so that the test below gives it a value
        // as well.
        if (param.ParamType == ptUnknown) {
            param.ParamType = ptInput;
        }
        if (param.ParamType == ptInput && i < stored.Count()) {
            param.Value = stored.Items(i).Value;
        }
    }
}

// Throws EInvalidCast for another kind of data set or a null connection, before anything is
// changed. The reference returned is the same object, so its ownership does not move.
TSqlDataSet& BindSqlDataSet(TDataSet& dataSet, TSqlConnection* connection)
{
    auto* sqlDataSet = dynamic_cast<TSqlDataSet*>(&dataSet);
    if (!sqlDataSet || !connection) {
        RaiseInvalidCast();
    }
    sqlDataSet->SetConnection(connection);
    return *sqlDataSet;
}
