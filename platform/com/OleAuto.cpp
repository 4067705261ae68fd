/*
 * Converts tagged automation values from one type to another and makes late-bound calls on
 * automation objects. Conversion centres on changeType: it follows references, settles arrays,
 * objects, Null, errors and text output one after another, and sends the remaining pairs through a
 * Number that is then fitted to the target type. The converting accessors wrap it and raise an
 * exception where it returns a failure status. Calls by name first ask the object for the member's
 * identifier, then go through the overload of oleInvoke that takes one, which turns failures into
 * exceptions. The only state outside the variants is a per-thread depth counter for objects read
 * through their default member.
 */
#include "platform/com/OleAuto.h"

#include "platform/com/ErrorInfo.h"

#include <QLocale>

#include <cfloat>
#include <cmath>
#include <limits>

namespace {

// Depth of objects converted through their default member, so that an object
// whose value is itself cannot recurse without end.
constexpr int maxValueDepth = 8;

// Day 0 of the automation calendar. A value with no whole days falls on this date, which
// formatDate takes to mean a time without a date.
const QDate oleDateBase(1899, 12, 30);
constexpr double msecsPerDay = 86400000.0;
// The automation dates between 01.01.0100 and 31.12.9999.
constexpr double minOleDate = -657434.0;
// The fraction lets in the times of the last day: the gap to the next whole day is under one
// millisecond, so 23:59:59.999 still fits.
constexpr double maxOleDate = 2958465.99999999;

// All these types keep their value as std::int64_t, so a true answer permits
// std::get<std::int64_t>. Currency uses the same storage but is left out because its integer is
// scaled by 10000.
bool isIntegerType(std::uint16_t type)
{
    switch (type) {
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
        return true;
    default:
        return false;
    }
}

// Dates count as reals because they are stored as a double of days, so a date converts to a number
// as its day count.
bool isRealType(std::uint16_t type)
{
    return type == varSingle || type == varDouble || type == varDate;
}

// The plain types changeType accepts as a target or as an array's element type. varVariant is
// missing because changeType deals with it separately.
bool isScalarType(std::uint16_t type)
{
    return type == varEmpty || type == varNull || type == varCurrency || type == varOleStr || type == varDispatch
        || type == varError || type == varBoolean || type == varUnknown || isIntegerType(type) || isRealType(type);
}

// Leaves min and max untouched and returns false for a type that is not an integer type.
bool integerRange(std::uint16_t type, std::int64_t* min, std::int64_t* max)
{
    switch (type) {
    case varShortInt:
        *min = -128;
        *max = 127;
        return true;
    case varByte:
        *min = 0;
        *max = 255;
        return true;
    case varSmallint:
        *min = -32768;
        *max = 32767;
        return true;
    case varWord:
        *min = 0;
        *max = 65535;
        return true;
    case varInteger:
        *min = std::numeric_limits<std::int32_t>::min();
        *max = std::numeric_limits<std::int32_t>::max();
        return true;
    case varLongWord:
        *min = 0;
        *max = std::numeric_limits<std::uint32_t>::max();
        return true;
    case varInt64:
        *min = std::numeric_limits<std::int64_t>::min();
        *max = std::numeric_limits<std::int64_t>::max();
        return true;
    default:
        return false;
    }
}

// A number on its way between types: exactly an integer, a real, or a currency
// amount in ten-thousandths.
struct Number
{
    // Tells which field holds the value: integer for Integer and Currency, real for Real. The
    // other field means nothing.
    enum Kind { Integer, Real, Currency } kind = Integer;
    std::int64_t integer = 0;
    double real = 0;
};

double numberToDouble(const Number& n)
{
    switch (n.kind) {
    case Number::Integer:
        return double(n.integer);
    case Number::Real:
        return n.real;
    // 12500 ten-thousandths give 1.25.
    case Number::Currency:
        return double(n.integer) / 10000.0;
    }
    return 0;
}

// Rounds half to even, as automation does, and checks the range of type.
HRESULT numberToInteger(const Number& n, std::uint16_t type, std::int64_t* out)
{
    // The result of integerRange is not looked at, so type must be an integer type here;
    // changeType tests that before the call.
    std::int64_t min = 0;
    std::int64_t max = 0;
    integerRange(type, &min, &max);
    std::int64_t value = 0;
    switch (n.kind) {
    case Number::Integer:
        value = n.integer;
        break;
    case Number::Real: {
        // NaN and infinities have no integer form, and converting them to std::int64_t would be
        // undefined, so they are turned away before the cast.
        if (!std::isfinite(n.real)) {
            return DISP_E_OVERFLOW;
        }
        // Follows the floating-point rounding mode, which by default is to nearest even: 2.5
        // becomes 2 and 3.5 becomes 4.
        const double rounded = std::nearbyint(n.real);
        // The upper bound is excluded because 2^63 is exact as a double but one more than
        // std::int64_t can hold, while -2^63 still fits.
        if (rounded < -9223372036854775808.0 || rounded >= 9223372036854775808.0) {
            return DISP_E_OVERFLOW;
        }
        value = std::int64_t(rounded);
        break;
    }
    // Rounds in integers, so that no digit is lost in a double. Division cuts towards zero and the
    // remainder keeps the sign: 25000 gives 2 remainder 5000, an exact half on an even quotient,
    // and stays 2; 35000 gives an odd 3 and goes to 4; -35000 goes to -4.
    case Number::Currency: {
        std::int64_t quotient = n.integer / 10000;
        const std::int64_t remainder = n.integer % 10000;
        const std::int64_t twice = 2 * (remainder < 0 ? -remainder : remainder);
        if (twice > 10000 || (twice == 10000 && quotient % 2 != 0)) {
            quotient += remainder < 0 ? -1 : 1;
        }
        value = quotient;
        break;
    }
    }
    // The range is checked after rounding, so for varByte 255.4 becomes 255 but 255.5 becomes 256
    // and overflows.
    if (value < min || value > max) {
        return DISP_E_OVERFLOW;
    }
    *out = value;
    return S_OK;
}

HRESULT numberToCurrency(const Number& n, std::int64_t* out)
{
    // The largest whole amount that can be multiplied by 10000 without overflow; it is compared
    // before the multiplication.
    constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 10000;
    switch (n.kind) {
    case Number::Integer:
        if (n.integer > limit || n.integer < -limit) {
            return DISP_E_OVERFLOW;
        }
        *out = n.integer * 10000;
        return S_OK;
    case Number::Currency:
        *out = n.integer;
        return S_OK;
    case Number::Real: {
        // Digits past the fourth decimal are rounded here. A NaN or infinite input stays so after
        // scaling, and the next check catches it together with amounts that are too large.
        const double scaled = std::nearbyint(n.real * 10000.0);
        if (!std::isfinite(scaled) || scaled < -9223372036854775808.0 || scaled >= 9223372036854775808.0) {
            return DISP_E_OVERFLOW;
        }
        *out = std::int64_t(scaled);
        return S_OK;
    }
    }
    return DISP_E_OVERFLOW;
}

QString formatReal(double value, int digits)
{
    if (std::isnan(value)) {
        return QStringLiteral("NAN");
    }
    if (std::isinf(value)) {
        return value > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
    }
    // The 'g' format writes a small exponent letter, as in "1e+20"; automation text has "1E+20".
    return QString::number(value, 'g', digits).replace(QLatin1Char('e'), QLatin1Char('E'));
}

QString formatCurrency(std::int64_t scaled)
{
    const bool negative = scaled < 0;
    // Negated as unsigned, because the smallest std::int64_t has no positive counterpart and
    // negating it as signed would overflow.
    const std::uint64_t magnitude = negative ? 0 - std::uint64_t(scaled) : std::uint64_t(scaled);
    QString text = QString::number(magnitude / 10000);
    if (const std::uint64_t fraction = magnitude % 10000) {
        // Padding to four digits keeps the leading zeros of the fraction: 10500 has the fraction
        // 500, which becomes "0500", then "05" without its trailing zeros, so the text is "1.05"
        // and not "1.5".
        QString digits = QStringLiteral("%1").arg(fraction, 4, 10, QLatin1Char('0'));
        while (digits.endsWith(QLatin1Char('0'))) {
            digits.chop(1);
        }
        text += QLatin1Char('.') + digits;
    }
    return negative ? QLatin1Char('-') + text : text;
}

QString formatDate(double value)
{
    const QDateTime dateTime = oleDateToDateTime(value);
    // Tested on the converted time, after rounding to milliseconds, so a fraction too small to
    // show does not add "00:00:00".
    const bool hasTime = dateTime.time() != QTime(0, 0);
    // A time on day 0 is written without its date: 0.5 gives "12:00:00". A plain 0 has no time and
    // gives "30.12.1899".
    if (std::trunc(value) == 0 && hasTime) {
        return dateTime.time().toString(QStringLiteral("hh:mm:ss"));
    }
    return dateTime.toString(hasTime ? QStringLiteral("dd.MM.yyyy hh:mm:ss") : QStringLiteral("dd.MM.yyyy"));
}

bool parseNumber(const QString& text, Number* out)
{
    QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        return false;
    }
    // A single comma is taken as the decimal point only when the text has no point: "2,5" is read
    // as 2.5, and "1,234" as 1.234, not as a thousand.
    if (!trimmed.contains(QLatin1Char('.')) && trimmed.count(QLatin1Char(',')) == 1) {
        trimmed.replace(QLatin1Char(','), QLatin1Char('.'));
    }
    bool ok = false;
    // Integers are tried first so that long ones keep all their digits; a double is exact only up
    // to 2^53. Text with a fraction or beyond 64 bits goes on to the real parser.
    const qlonglong integer = trimmed.toLongLong(&ok, 10);
    if (ok) {
        out->kind = Number::Integer;
        out->integer = integer;
        return true;
    }
    const double real = QLocale::c().toDouble(trimmed, &ok);
    if (ok) {
        out->kind = Number::Real;
        out->real = real;
        return true;
    }
    return false;
}

bool parseDate(const QString& text, double* out)
{
    const QString trimmed = text.trimmed();
    // Each format must match the whole text. The single d, M and H accept one or two digits, so
    // "1.2.2024" and "01.02.2024" mean the same day.
    for (const QString& format :
        {QStringLiteral("d.M.yyyy H:mm:ss"), QStringLiteral("d.M.yyyy H:mm"), QStringLiteral("d.M.yyyy")}) {
        const QDateTime parsed = QDateTime::fromString(trimmed, format);
        if (parsed.isValid()) {
            *out = dateTimeToOleDate(parsed);
            return true;
        }
    }
    // A time alone becomes a bare fraction on day 0, "12:00" giving 0.5, which formatDate writes
    // back as a time without a date.
    for (const QString& format : {QStringLiteral("H:mm:ss"), QStringLiteral("H:mm")}) {
        const QTime time = QTime::fromString(trimmed, format);
        if (time.isValid()) {
            *out = time.msecsSinceStartOfDay() / msecsPerDay;
            return true;
        }
    }
    const QDateTime iso = QDateTime::fromString(trimmed, Qt::ISODate);
    if (iso.isValid()) {
        *out = dateTimeToOleDate(iso);
        return true;
    }
    return false;
}

} // namespace

// The integer constructors all widen to std::int64_t and keep the original width only in m_type;
// the conversions rely on this shared storage.
OleVariant::OleVariant(std::int32_t value)
    : m_type(varInteger)
    , m_value(std::int64_t(value))
{
}

OleVariant::OleVariant(std::int16_t value)
    : m_type(varSmallint)
    , m_value(std::int64_t(value))
{
}

OleVariant::OleVariant(std::uint8_t value)
    : m_type(varByte)
    , m_value(std::int64_t(value))
{
}

OleVariant::OleVariant(std::uint16_t value)
    : m_type(varWord)
    , m_value(std::int64_t(value))
{
}

OleVariant::OleVariant(std::uint32_t value)
    : m_type(varLongWord)
    , m_value(std::int64_t(value))
{
}

OleVariant::OleVariant(std::int64_t value)
    : m_type(varInt64)
    , m_value(value)
{
}

// Kept as a double. The varSingle tag is what makes changeType print it with 7 digits instead of
// 15.
OleVariant::OleVariant(float value)
    : m_type(varSingle)
    , m_value(double(value))
{
}

OleVariant::OleVariant(double value)
    : m_type(varDouble)
    , m_value(value)
{
}

// Stored as a bool; the -1 for True appears only when toNumber reads it.
OleVariant::OleVariant(bool value)
    : m_type(varBoolean)
    , m_value(value)
{
}

OleVariant::OleVariant(const QString& value)
    : m_type(varOleStr)
    , m_value(value)
{
}

// Reads the text as UTF-8. Without this overload a string literal would choose the bool
// constructor, since pointer to bool is a built-in conversion and is preferred to building a
// QString.
OleVariant::OleVariant(const char* value)
    : m_type(varOleStr)
    , m_value(QString::fromUtf8(value))
{
}

// Stored as IUnknown like every interface. The varDispatch tag is the promise that the pointer
// came from an IDispatch, on which the later static_cast back depends. A null pointer still gives
// a varDispatch variant, not an Empty one.
OleVariant::OleVariant(IDispatch* value)
    : m_type(varDispatch)
    , m_value(ComPtr<IUnknown>(value))
{
}

OleVariant::OleVariant(const ComPtr<IDispatch>& value)
    : OleVariant(value.get())
{
}

OleVariant::OleVariant(const QList<OleVariant>& items)
    : m_type(varArray | varVariant)
    , m_value(items)
{
}

// Only the tag changes and the storage stays without a value, so two Nulls compare equal.
OleVariant OleVariant::null()
{
    OleVariant result;
    result.m_type = varNull;
    return result;
}

// Shares its storage with varDispatch, but this tag promises no IDispatch, so changeType has to
// query for one.
OleVariant OleVariant::unknown(IUnknown* value)
{
    OleVariant result;
    result.m_type = varUnknown;
    result.m_value = ComPtr<IUnknown>(value);
    return result;
}

// Names the HRESULT alternative outright instead of leaving the choice among the numeric
// alternatives to overload resolution.
OleVariant OleVariant::error(HRESULT code)
{
    OleVariant result;
    result.m_type = varError;
    result.m_value.emplace<HRESULT>(code);
    return result;
}

OleVariant OleVariant::date(double value)
{
    OleVariant result;
    result.m_type = varDate;
    result.m_value = value;
    return result;
}

// Takes ten-thousandths, so 12500 stands for 1.25.
OleVariant OleVariant::currency(std::int64_t scaledBy10000)
{
    OleVariant result;
    result.m_type = varCurrency;
    result.m_value = scaledBy10000;
    return result;
}

// Holds a plain pointer and does not own the target, which must outlive this variant. The target
// must not be null, because a non-null m_ref is what marks a variant as by reference.
OleVariant OleVariant::byRef(OleVariant* target)
{
    OleVariant result;
    result.m_type = varByRef;
    result.m_ref = target;
    return result;
}

std::uint16_t OleVariant::vt() const
{
    // m_type of a reference holds varByRef alone, so the target's type is added here: a reference
    // to an Integer answers 0x4003.
    return m_ref ? std::uint16_t(deref().m_type | varByRef) : m_type;
}

// Follows a chain of references to its end. The chain must not lead back to itself, or the loop
// would not stop.
OleVariant& OleVariant::deref()
{
    OleVariant* target = this;
    while (target->m_ref) {
        target = target->m_ref;
    }
    return *target;
}

const OleVariant& OleVariant::deref() const
{
    const OleVariant* target = this;
    while (target->m_ref) {
        target = target->m_ref;
    }
    return *target;
}

namespace {

// Reads any numeric, boolean, date, currency or text variant as a number.
HRESULT toNumber(std::uint16_t type, const auto& value, Number* out)
{
    // type must be the tag that belongs to value: std::get throws std::bad_variant_access when the
    // stored alternative is another one.
    if (isIntegerType(type)) {
        out->kind = Number::Integer;
        out->integer = std::get<std::int64_t>(value);
    } else if (isRealType(type)) {
        out->kind = Number::Real;
        out->real = std::get<double>(value);
    } else if (type == varCurrency) {
        out->kind = Number::Currency;
        out->integer = std::get<std::int64_t>(value);
    } else if (type == varBoolean) {
        out->kind = Number::Integer;
        out->integer = std::get<bool>(value) ? -1 : 0;
    } else if (type == varEmpty) {
        out->kind = Number::Integer;
        out->integer = 0;
    } else if (type == varOleStr) {
        if (!parseNumber(std::get<QString>(value), out)) {
            return DISP_E_TYPEMISMATCH;
        }
    } else {
        return DISP_E_TYPEMISMATCH;
    }
    return S_OK;
}

// Conversions nest on one thread's stack, from changeType through Invoke and back into changeType,
// so each thread counts its own depth.
thread_local int t_valueDepth = 0;

} // namespace

// The order of the checks matters, as later branches rely on what earlier ones have settled. out
// is written only on success, and it is replaced as a whole: if it was a reference, its target
// stays as it was.
HRESULT OleVariant::changeType(std::uint16_t type, OleVariant& out) const
{
    const OleVariant& source = deref();
    if (type & varByRef) {
        return DISP_E_BADVARTYPE;
    }
    if (type == varVariant) {
        out = source;
        return S_OK;
    }
    // The element type is only checked for being a known one. The elements are not converted, and
    // the result keeps the type of the source.
    if (type & varArray) {
        if (!isScalarType(type & ~varArray) && (type & ~varArray) != varVariant) {
            return DISP_E_BADVARTYPE;
        }
        if (!(source.m_type & varArray)) {
            return DISP_E_TYPEMISMATCH;
        }
        out = source;
        return S_OK;
    }
    if (!isScalarType(type)) {
        return DISP_E_BADVARTYPE;
    }
    const std::uint16_t from = source.m_type;
    // Also settles Null to Null and error to error, so the checks below may refuse these types
    // without exceptions for them.
    if (from == type) {
        out = source;
        return S_OK;
    }
    if (from & varArray) {
        return DISP_E_TYPEMISMATCH;
    }
    // Stands before the tests for Null, errors and objects because all of these may become Empty;
    // an object is not asked for its value.
    if (type == varEmpty) {
        out = OleVariant();
        return S_OK;
    }

    if (from == varDispatch || from == varUnknown) {
        IUnknown* object = std::get<ComPtr<IUnknown>>(source.m_value).get();
        // Every object is an IUnknown, so this needs neither a query nor a call to the default
        // member.
        if (type == varUnknown) {
            out = unknown(object);
            return S_OK;
        }
        ComPtr<IDispatch> dispatch;
        if (from == varDispatch) {
            dispatch = static_cast<IDispatch*>(object);
        } else if (object) {
            dispatch = queryInterface<IDispatch>(object);
        }
        if (type == varDispatch) {
            // A null interface passes as a null Dispatch; only a real object that does not answer
            // IDispatch is a mismatch.
            if (object && !dispatch) {
                return DISP_E_TYPEMISMATCH;
            }
            out = OleVariant(dispatch.get());
            return S_OK;
        }
        // A null object has no default member to read. The depth limit ends chains of objects
        // whose value is another object.
        if (!dispatch || t_valueDepth >= maxValueDepth) {
            return DISP_E_TYPEMISMATCH;
        }
        DispParams params;
        OleVariant value;
        // Covers both the Invoke and the conversion of its result, since either may lead to
        // another object's value. No return may be placed between here and the decrement, or this
        // thread would keep too high a count.
        ++t_valueDepth;
        HRESULT hr = dispatch->Invoke(DISPID_VALUE, DISPATCH_PROPERTYGET, params, &value, nullptr, nullptr);
        if (SUCCEEDED(hr)) {
            hr = value.changeType(type, out);
        }
        --t_valueDepth;
        // An overflow in the converted value is reported as such, while any other failure of the
        // object becomes a type mismatch, so callers see only the two documented codes.
        return SUCCEEDED(hr) || hr == DISP_E_OVERFLOW ? hr : DISP_E_TYPEMISMATCH;
    }

    if (from == varNull) {
        return DISP_E_TYPEMISMATCH;
    }
    // A number is never taken for an error code, nor an error code for a number. The one pair let
    // through is Empty to Null.
    if (type == varNull || from == varError || type == varError) {
        if (from == varEmpty && type == varNull) {
            out = null();
            return S_OK;
        }
        return DISP_E_TYPEMISMATCH;
    }
    if (type == varDispatch || type == varUnknown) {
        if (from == varEmpty) {
            // The null ComPtr is stored explicitly: a tag with empty storage would make std::get
            // throw in toDispatch and toUnknown.
            out = OleVariant();
            out.m_type = type;
            out.m_value = ComPtr<IUnknown>();
            return S_OK;
        }
        return DISP_E_TYPEMISMATCH;
    }

    OleVariant result;
    result.m_type = type;
    if (type == varOleStr) {
        switch (from) {
        case varEmpty:
            result.m_value = QString();
            break;
        case varBoolean:
            result.m_value = std::get<bool>(source.m_value) ? QStringLiteral("True") : QStringLiteral("False");
            break;
        // Seven digits hide the noise of widening: 0.1 as a float is stored as 0.10000000149, and
        // still prints "0.1".
        case varSingle:
            result.m_value = formatReal(std::get<double>(source.m_value), 7);
            break;
        case varDouble:
            result.m_value = formatReal(std::get<double>(source.m_value), 15);
            break;
        case varDate:
            result.m_value = formatDate(std::get<double>(source.m_value));
            break;
        case varCurrency:
            result.m_value = formatCurrency(std::get<std::int64_t>(source.m_value));
            break;
        default:
            if (!isIntegerType(from)) {
                return DISP_E_TYPEMISMATCH;
            }
            result.m_value = QString::number(std::get<std::int64_t>(source.m_value));
        }
        out = std::move(result);
        return S_OK;
    }

    // Other text falls through to the number path below, so "2" becomes True and "abc" is a
    // mismatch.
    if (type == varBoolean && from == varOleStr) {
        const QString text = std::get<QString>(source.m_value).trimmed();
        if (text.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0) {
            out = OleVariant(true);
            return S_OK;
        }
        if (text.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0) {
            out = OleVariant(false);
            return S_OK;
        }
    }
    // Text becomes a date through parseDate alone. This branch returns either way, so the text is
    // not tried as a day count.
    if (type == varDate && from == varOleStr) {
        double date = 0;
        if (!parseDate(std::get<QString>(source.m_value), &date)) {
            return DISP_E_TYPEMISMATCH;
        }
        out = OleVariant::date(date);
        return S_OK;
    }

    // The remaining pairs meet in one intermediate form, so each source type needs one reader and
    // each target one writer.
    Number number;
    if (const HRESULT hr = toNumber(from, source.m_value, &number); FAILED(hr)) {
        return hr;
    }
    if (type == varBoolean) {
        // Currency is tested on its scaled integer, without rounding, so 0.0001 is True.
        const bool value = number.kind == Number::Real ? number.real != 0 : number.integer != 0;
        result.m_value = value;
    } else if (isIntegerType(type)) {
        std::int64_t value = 0;
        if (const HRESULT hr = numberToInteger(number, type, &value); FAILED(hr)) {
            return hr;
        }
        result.m_value = value;
    } else if (type == varCurrency) {
        std::int64_t value = 0;
        if (const HRESULT hr = numberToCurrency(number, &value); FAILED(hr)) {
            return hr;
        }
        result.m_value = value;
    } else {
        const double value = numberToDouble(number);
        // An infinite value is kept, as a Single can hold it; only a finite one beyond the range
        // of float overflows.
        if (type == varSingle && std::isfinite(value) && std::fabs(value) > FLT_MAX) {
            return DISP_E_OVERFLOW;
        }
        // Written as a negated range test so that NaN, which fails both comparisons, is refused
        // too.
        if (type == varDate && !(value >= minOleDate && value <= maxOleDate)) {
            return DISP_E_OVERFLOW;
        }
        // The trip through float drops the digits a Single cannot hold, so the stored double
        // equals the float value.
        result.m_value = type == varSingle ? double(float(value)) : value;
    }
    out = std::move(result);
    return S_OK;
}

namespace {

// Throws with both type names in the message, keeping the conversion's status as the exception's
// code. An overflow gets its own wording.
[[noreturn]] void raiseConversion(HRESULT hr, std::uint16_t from, std::uint16_t to)
{
    const QString text = hr == DISP_E_OVERFLOW
        ? QStringLiteral("Переполнение при преобразовании значения типа (%1) в тип (%2)")
        : QStringLiteral("Невозможно преобразовать значение типа (%1) в тип (%2)");
    throw EOleSysError(text.arg(varTypeName(from), varTypeName(to)), hr);
}

} // namespace

// Declares converted in the function that uses it, so it can stand only once in a scope. Past it,
// converted holds the storage that belongs to the requested type, and the std::get that follows
// finds its alternative. The message names the type of the referenced variant, not the reference.
#define TV_CONVERT(type)                                                                                               \
    OleVariant converted;                                                                                              \
    if (const HRESULT hr = changeType(type, converted); FAILED(hr)) {                                                  \
        raiseConversion(hr, deref().m_type, type);                                                                     \
    }

// changeType has already checked the 32-bit range, so the narrowing cast loses nothing.
std::int32_t OleVariant::toInt() const
{
    TV_CONVERT(varInteger)
    return std::int32_t(std::get<std::int64_t>(converted.m_value));
}

std::int64_t OleVariant::toInt64() const
{
    TV_CONVERT(varInt64)
    return std::get<std::int64_t>(converted.m_value);
}

double OleVariant::toDouble() const
{
    TV_CONVERT(varDouble)
    return std::get<double>(converted.m_value);
}

bool OleVariant::toBool() const
{
    TV_CONVERT(varBoolean)
    return std::get<bool>(converted.m_value);
}

QString OleVariant::toString() const
{
    TV_CONVERT(varOleStr)
    return std::get<QString>(converted.m_value);
}

ComPtr<IDispatch> OleVariant::toDispatch() const
{
    // Empty and Null both mean no object here. They are answered before the conversion because
    // changeType refuses to turn Null into an interface.
    const OleVariant& source = deref();
    if (source.m_type == varEmpty || source.m_type == varNull) {
        return {};
    }
    TV_CONVERT(varDispatch)
    return ComPtr<IDispatch>(static_cast<IDispatch*>(std::get<ComPtr<IUnknown>>(converted.m_value).get()));
}

ComPtr<IUnknown> OleVariant::toUnknown() const
{
    const OleVariant& source = deref();
    if (source.m_type == varEmpty || source.m_type == varNull) {
        return {};
    }
    TV_CONVERT(varUnknown)
    return std::get<ComPtr<IUnknown>>(converted.m_value);
}

// A single value is not wrapped into a list: a source that is not an array raises.
QList<OleVariant> OleVariant::toArray() const
{
    TV_CONVERT(varArray | varVariant)
    return std::get<QList<OleVariant>>(converted.m_value);
}

HRESULT OleVariant::toError() const
{
    TV_CONVERT(varError)
    return std::get<HRESULT>(converted.m_value);
}

#undef TV_CONVERT

// Nothing is converted, so an Integer 1 and an Int64 1 differ although both are stored as the same
// std::int64_t.
bool OleVariant::operator==(const OleVariant& other) const
{
    const OleVariant& a = deref();
    const OleVariant& b = other.deref();
    return a.m_type == b.m_type && a.m_value == b.m_value;
}

// Strips varByRef first and varArray next, calling itself for the rest: 0x600C gives "Array of
// Variant ByRef".
QString varTypeName(std::uint16_t type)
{
    if (type & varByRef) {
        return varTypeName(type & ~varByRef) + QStringLiteral(" ByRef");
    }
    if (type & varArray) {
        return QStringLiteral("Array of ") + varTypeName(type & ~varArray);
    }
    switch (type) {
    case varEmpty:
        return QStringLiteral("Empty");
    case varNull:
        return QStringLiteral("Null");
    case varSmallint:
        return QStringLiteral("Smallint");
    case varInteger:
        return QStringLiteral("Integer");
    case varSingle:
        return QStringLiteral("Single");
    case varDouble:
        return QStringLiteral("Double");
    case varCurrency:
        return QStringLiteral("Currency");
    case varDate:
        return QStringLiteral("Date");
    case varOleStr:
        return QStringLiteral("OleStr");
    case varDispatch:
        return QStringLiteral("Dispatch");
    case varError:
        return QStringLiteral("Error");
    case varBoolean:
        return QStringLiteral("Boolean");
    case varVariant:
        return QStringLiteral("Variant");
    case varUnknown:
        return QStringLiteral("Unknown");
    case varShortInt:
        return QStringLiteral("ShortInt");
    case varByte:
        return QStringLiteral("Byte");
    case varWord:
        return QStringLiteral("Word");
    case varLongWord:
        return QStringLiteral("LongWord");
    case varInt64:
        return QStringLiteral("Int64");
    default:
        return QStringLiteral("Unknown type %1").arg(type);
    }
}

double dateTimeToOleDate(const QDateTime& value)
{
    const qint64 days = oleDateBase.daysTo(value.date());
    const double fraction = value.time().msecsSinceStartOfDay() / msecsPerDay;
    // Before the base the time still counts forward from the day's start.
    return days >= 0 ? double(days) + fraction : double(days) - fraction;
}

QDateTime oleDateToDateTime(double value)
{
    // Truncation, not floor, undoes that form: -1.25 splits into day -1 and 0.25, which is 06:00.
    const double days = std::trunc(value);
    qint64 msecs = qint64(std::llround(std::fabs(value - days) * msecsPerDay));
    qint64 dayCount = qint64(days);
    // Rounding to milliseconds can fill up the day, and QTime has no 24:00: 1.9999999999 rounds to
    // 86400000 ms and becomes day 2 at midnight.
    if (msecs >= qint64(msecsPerDay)) {
        msecs -= qint64(msecsPerDay);
        dayCount += value < 0 ? -1 : 1;
    }
    return QDateTime(oleDateBase.addDays(dayCount), QTime::fromMSecsSinceStartOfDay(int(msecs)));
}

void RaiseUnknownMember(const QString& name, HRESULT hr)
{
    throw EOleSysError(QStringLiteral("Метод '%1' не поддерживается объектом автоматизации").arg(name), hr);
}

OleVariant oleInvoke(IDispatch* object, const QString& name, std::uint16_t flags, std::vector<OleVariant> args)
{
    // Checked here as well as in the other overload, because the name lookup below already uses
    // the object.
    if (!object) {
        OleCheck(E_POINTER);
    }
    std::int32_t dispId = DISPID_UNKNOWN;
    // One name is asked for, so a single identifier is enough room for the answer.
    const HRESULT hr = object->GetIDsOfNames(QStringList {name}, &dispId);
    if (FAILED(hr)) {
        RaiseUnknownMember(name, hr);
    }
    return oleInvoke(object, dispId, flags, std::move(args));
}

OleVariant oleInvoke(IDispatch* object, std::int32_t dispId, std::uint16_t flags, std::vector<OleVariant> args)
{
    if (!object) {
        OleCheck(E_POINTER);
    }
    // Moving the arguments does not disturb by-reference ones: they still point at the caller's
    // variants, and values the member writes through them arrive there.
    DispParams params {std::move(args)};
    OleVariant result;
    ExcepInfo excepInfo;
    std::uint32_t argErr = 0;
    const HRESULT hr = object->Invoke(dispId, flags, params, &result, &excepInfo, &argErr);
    if (hr == DISP_E_EXCEPTION) {
        // The exception information says it all; the error information is the same story.
        clearErrorInfo();
        // The member's own status is preferred when it is a failure; otherwise the exception
        // carries DISP_E_EXCEPTION itself.
        const HRESULT code = FAILED(excepInfo.scode) ? excepInfo.scode : hr;
        const QString message = excepInfo.description.isEmpty() ? hresultMessage(code) : excepInfo.description;
        throw EOleException(message, code, excepInfo.source);
    }
    OleCheck(hr);
    return result;
}

OleVariant oleGet(IDispatch* object, const QString& name, std::vector<OleVariant> args)
{
    // Both flags are passed so that the caller need not know whether the object implements the
    // name as a method or as a property.
    return oleInvoke(object, name, DISPATCH_METHOD | DISPATCH_PROPERTYGET, std::move(args));
}

void olePut(IDispatch* object, const QString& name, const OleVariant& value, std::vector<OleVariant> indexArgs)
{
    // The new value goes after the index arguments, where DispParams expects it for a property
    // put.
    indexArgs.push_back(value);
    oleInvoke(object, name, DISPATCH_PROPERTYPUT, std::move(indexArgs));
}

OleVariant oleCall(IDispatch* object, const QString& name, std::vector<OleVariant> args)
{
    // Asks for a method only, unlike oleGet, which also accepts a property.
    return oleInvoke(object, name, DISPATCH_METHOD, std::move(args));
}
