/*
 * Computes typed values from expression texts, and aggregates such as #SUM(...) over a dataset.
 * Evaluate reads a text with one set of separators and, if that fails, with a second. A reading
 * looks one token ahead and descends from level1 to level5, computing as it parses, without
 * building a tree. Names go back to the calculator, where constants, dataset fields, built-in
 * functions and connected signals answer. Errors travel as results of kind ekError with a message
 * and a position; exceptions thrown during a reading are turned into such results at its top.
 */
#include "sx/editors/Calcs.h"

#include "platform/core/AnsiCodec.h"
#include "sx/base/GeomDefs.h"
#include "sx/base/PrgrAbrt.h"

#include <QDate>
#include <QHash>
#include <QMetaMethod>
#include <QScopeGuard>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <numbers>

namespace {

constexpr std::int32_t MaxInt = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t MinInt = std::numeric_limits<std::int32_t>::min();
constexpr double MaxReal = 1.7e308;
// Parentheses and argument lists nest this deep at most: the evaluation
// recurses once a level, and the stack must hold the deepest text a user (or
// a fuzzer) can type.
constexpr int MaxNesting = 256;
// Strings grow by concatenation and STRING only; past this length an
// expression is a mistake, not a text, and must not take the memory.
constexpr qsizetype MaxStringLength = qsizetype(1) << 24;
// The day count of 30.12.1899 as a Julian day.
constexpr qint64 DayZero = 2415019;
constexpr double SecondsPerDay = 86400;

bool isNumber(TExpKind kind)
{
    return kind == ekInteger || kind == ekReal;
}

// For integers and reals: another kind does not set RealValue, so callers test isNumber first.
double asReal(const TExpResult& value)
{
    return value.Kind == ekInteger ? double(value.IntValue) : value.RealValue;
}

bool fitsInt(qint64 value)
{
    return value >= MinInt && value <= MaxInt;
}

// An integer result when it fits in 32 bits, else the same value as a real.
TExpResult integerOrReal(qint64 value)
{
    return fitsInt(value) ? TExpResult::integer(std::int32_t(value)) : TExpResult::real(double(value));
}

// A whole real as an integer when it fits, else as a real.
TExpResult wholeResult(double value)
{
    // The test has to come before the cast, which is undefined outside the range. A NaN fails the
    // comparison and is raised by CheckedReal below; -2147483648 stays a real, as the bound is
    // MaxInt on both sides.
    if (std::abs(value) <= double(MaxInt)) {
        return TExpResult::integer(std::int32_t(value));
    }
    return TExpResult::real(CheckedReal(value));
}

QString upperAscii(QStringView text)
{
    // Letters outside a to z keep their case, so names that differ in the case of such letters
    // stay different here.
    QString upper(text.size(), Qt::Uninitialized);
    QChar* out = upper.data();
    for (const QChar c : text) {
        *out++ = (c >= u'a' && c <= u'z') ? QChar(c.unicode() - 32) : c;
    }
    return upper;
}

// Whether text spells the literal; the length is known at compile time, so
// nothing is measured on the way.
template<std::size_t N> bool spells(const QString& text, const char16_t (&literal)[N])
{
    return text.size() == qsizetype(N - 1) && QStringView(text) == QStringView(literal, qsizetype(N - 1));
}

bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// "[" may open a name but not continue it; it starts the qualified form that checkQualifier tests.
bool isIdentStart(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '_' || u == '[' || (u >= 192 && u <= 255);
}

// "." and "]" belong to a name, so "[A].B" and "A.B" are each read as one token.
bool isIdentChar(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' || u == '.'
        || u == ']' || (u >= 192 && u <= 255);
}

// Decimal digits only, at most nine of them.
bool parseDigits(QStringView text, int& value)
{
    // Nine digits reach 999999999 at most, which fits an int, so the loop needs no overflow test.
    if (text.isEmpty() || text.size() > 9) {
        return false;
    }
    value = 0;
    for (const QChar c : text) {
        if (!isDigit(c)) {
            return false;
        }
        value = value * 10 + (c.unicode() - '0');
    }
    return true;
}

// A decimal number with "." and an optional exponent, blanks around it allowed
// when lenient (as VAL reads texts), and a sign before mantissa and exponent.
bool parseReal(QStringView text, double& value, bool lenient)
{
    qsizetype i = 0;
    qsizetype n = text.size();
    if (lenient) {
        while (i < n && text[i].unicode() <= 32) {
            ++i;
        }
        while (n > i && text[n - 1].unicode() <= 32) {
            --n;
        }
    }
    const qsizetype start = i;
    // A strict reading takes no sign, because the scanner has already split it off as an operator.
    if (lenient && i < n && (text[i] == u'+' || text[i] == u'-')) {
        ++i;
    }
    qsizetype digits = 0;
    while (i < n && isDigit(text[i])) {
        ++i;
        ++digits;
    }
    if (i < n && text[i] == u'.') {
        ++i;
        while (i < n && isDigit(text[i])) {
            ++i;
            ++digits;
        }
    }
    // One digit on either side of the point is enough for this check: "5." and ".5" pass it, "."
    // does not.
    if (digits == 0) {
        return false;
    }
    if (i < n && (text[i] == u'E' || text[i] == u'e')) {
        ++i;
        if (i < n && (text[i] == u'-' || (lenient && text[i] == u'+'))) {
            ++i;
        }
        qsizetype exponentDigits = 0;
        while (i < n && isDigit(text[i])) {
            ++i;
            ++exponentDigits;
        }
        if (exponentDigits == 0) {
            return false;
        }
    }
    if (i != n) {
        return false;
    }
    bool ok = false;
    value = text.sliced(start, n - start).toDouble(&ok);
    return ok && std::isfinite(value);
}

// The integer conversion of texts: leading blanks, a sign, then decimal
// digits, or hexadecimal ones after "$" or "0x".
bool parseInteger(QStringView text, std::int32_t& value)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text[i] == u' ') {
        ++i;
    }
    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    int base = 10;
    if (i < n && text[i] == u'$') {
        base = 16;
        ++i;
    } else if (i + 1 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    // A sign or a prefix with nothing after it, such as "-", "$" or "0x", is no number.
    if (i >= n) {
        return false;
    }
    quint64 magnitude = 0;
    for (; i < n; ++i) {
        const char16_t c = text[i].unicode();
        int digit = -1;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        }
        if (digit < 0) {
            return false;
        }
        magnitude = magnitude * base + digit;
        // Tested after each digit, so the 64-bit magnitude cannot overflow however long the text
        // is.
        if (magnitude > 0xFFFFFFFFull) {
            return false;
        }
    }
    if (base == 16) {
        // Hexadecimal texts are bit patterns: $FFFFFFFF is -1.
        const auto bits = std::int32_t(std::uint32_t(magnitude));
        // Negated as unsigned, since negating the smallest 32-bit integer would overflow:
        // "-$80000000" gives -2147483648.
        value = negative ? std::int32_t(0u - std::uint32_t(bits)) : bits;
        return true;
    }
    const qint64 signedValue = negative ? -qint64(magnitude) : qint64(magnitude);
    // The range is tested with the sign applied: "-2147483648" passes and "2147483648" does not.
    if (!fitsInt(signedValue)) {
        return false;
    }
    value = std::int32_t(signedValue);
    return true;
}

// Splits a date or time text at its first two separators into three fields.
bool splitThree(QStringView text, QChar separator, QStringView (&fields)[3])
{
    const qsizetype first = text.indexOf(separator);
    if (first < 0) {
        return false;
    }
    const qsizetype second = text.indexOf(separator, first + 1);
    if (second < 0) {
        return false;
    }
    fields[0] = text.first(first);
    fields[1] = text.sliced(first + 1, second - first - 1);
    fields[2] = text.sliced(second + 1);
    return true;
}

// Two-digit years: below 50 in this century, 50 to 99 in the last.
int windowYear(int year)
{
    if (year < 50) {
        return year + 2000;
    }
    if (year < 100) {
        return year + 1900;
    }
    return year;
}

TExpResult errorResult(const QString& message, qsizetype position)
{
    TExpResult result;
    result.Kind = ekError;
    result.ErrorText = message;
    // Positions are counted from 1; callers have already added the one.
    result.ErrorPos = std::int32_t(qMin<qsizetype>(position, MaxInt));
    return result;
}

// Called before the longer text is built, so a refusal costs no memory. Inside a reading, run
// turns the exception into an error result.
void checkStringLength(qsizetype length)
{
    if (length > MaxStringLength) {
        throw Exception(QStringLiteral("Слишком длинная строка"));
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Values

QString ExpKindName(TExpKind kind)
{
    switch (kind) {
    case ekBoolean:
        return QStringLiteral("Логический");
    case ekString:
        return QStringLiteral("Строковый");
    case ekInteger:
        return QStringLiteral("Целый");
    case ekReal:
        return QStringLiteral("Вещественный");
    case ekDate:
        return QStringLiteral("Дата");
    case ekTime:
        return QStringLiteral("Время");
    case ekError:
        return QStringLiteral("Ошибка");
    case ekReport:
        return QStringLiteral("Отчёт");
    case ekNone:
        break;
    }
    return {};
}

TExpResult TExpResult::boolean(bool value)
{
    TExpResult r;
    r.Kind = ekBoolean;
    r.BoolValue = value;
    return r;
}

TExpResult TExpResult::string(const QString& value)
{
    TExpResult r;
    r.Kind = ekString;
    r.StrValue = value;
    return r;
}

TExpResult TExpResult::integer(std::int32_t value)
{
    TExpResult r;
    r.Kind = ekInteger;
    r.IntValue = value;
    return r;
}

TExpResult TExpResult::real(double value)
{
    TExpResult r;
    r.Kind = ekReal;
    r.RealValue = value;
    return r;
}

TExpResult TExpResult::date(double value)
{
    TExpResult r;
    r.Kind = ekDate;
    r.DateValue = value;
    return r;
}

TExpResult TExpResult::time(double value)
{
    TExpResult r;
    r.Kind = ekTime;
    r.TimeValue = value;
    return r;
}

// The math functions signal a failure through their value. Passing results through here keeps
// infinities and NaNs out of later comparisons: 1.0E308 * 10 raises the overflow message instead
// of going on.
double CheckedReal(double X)
{
    if (std::isnan(X)) {
        throw EInvalidOp(QString::fromUtf16(CalcMessages::InvalidFloatOp));
    }
    if (std::isinf(X)) {
        throw EOverflow(QString::fromUtf16(CalcMessages::FloatOverflow));
    }
    return X;
}

void RaiseFloatZeroDivide()
{
    throw EZeroDivide(QString::fromUtf16(CalcMessages::FloatZeroDivide));
}

// 01.01.1900 is Julian day 2415021 and gives 2. A day that does not exist, such as 31.02, raises
// an exception instead of moving into the next month.
double EncodeCalcDate(int year, int month, int day)
{
    if (year < 1 || year > 9999 || !QDate::isValid(year, month, day)) {
        throw ECalcConvertError(QString::fromUtf16(CalcMessages::BadDate));
    }
    return double(QDate(year, month, day).toJulianDay() - DayZero);
}

double EncodeCalcTime(int hour, int minute, int second)
{
    if (hour < 0 || hour >= 24 || minute < 0 || minute >= 60 || second < 0 || second >= 60) {
        throw ECalcConvertError(QString::fromUtf16(CalcMessages::BadTime));
    }
    // A fraction of a day: 18:00:00 is 64800 of 86400 seconds, or 0.75.
    return (hour * 3600 + minute * 60 + second) / SecondsPerDay;
}

QString CalcDateText(double value)
{
    // The bound keeps the cast to a 64-bit integer defined; a value beyond it gives an empty text.
    if (!std::isfinite(value) || std::abs(value) > 3.0e6) {
        return QString();
    }
    // The time of day is cut off: 45323.75 prints as 01.02.2024.
    return QDate::fromJulianDay(DayZero + qint64(std::trunc(value))).toString(QStringLiteral("dd.MM.yyyy"));
}

QString CalcTimeText(double value)
{
    if (!std::isfinite(value)) {
        return QString();
    }
    // Whole days and the sign are dropped, so 45323.75 prints as 18:00:00 and -0.25 as 06:00:00.
    const double fraction = std::abs(value - std::trunc(value));
    auto seconds = qint64(std::llround(fraction * SecondsPerDay));
    // Rounding can reach the full day: 0.999999 is 86399.9 seconds and rounds to 86400, which
    // would print as 24:00:00. The cap makes it 23:59:59.
    seconds = qMin<qint64>(seconds, qint64(SecondsPerDay) - 1);
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600, 2, 10, QChar(u'0'))
        .arg(seconds / 60 % 60, 2, 10, QChar(u'0'))
        .arg(seconds % 60, 2, 10, QChar(u'0'));
}

namespace {
// Shared by the calculators of the whole process; null stands for the system clock.
TCalcClock s_calcClock = nullptr;
} // namespace

double CalcDateTimeValue(const QDateTime& moment)
{
    return double(moment.date().toJulianDay() - DayZero) + moment.time().msecsSinceStartOfDay() / 86400000.0;
}

// The time of day stays in the result as a fraction: at noon on 01.02.2024 it is 45323.5, which
// compares greater than the constant 01.02.2024.
double CalcToday()
{
    return CalcDateTimeValue(s_calcClock ? s_calcClock() : QDateTime::currentDateTime());
}

void SetCalcClock(TCalcClock clock)
{
    s_calcClock = clock;
}

// ---------------------------------------------------------------------------
// One pass over the text

namespace {

enum TokenKind { tkEnd, tkOperator, tkValue, tkName, tkError };

enum Operator {
    opNone,
    opOpen,
    opClose,
    opMultiply,
    opAdd,
    opSubtract,
    opDivide,
    opEqual,
    opPower,
    opList,
    opLess,
    opGreater,
    opNotEqual,
    opLessEqual,
    opGreaterEqual,
    opAnd,
    opOr,
    opNot,
    opDiv,
    opMod,
    opXor,
    opShr,
    opShl,
    opLike,
    opSoundsLike,
};

Operator operatorWord(const QString& word)
{
    struct Word
    {
        QStringView spelling;
        Operator op;
    };
    static constexpr Word words[] = {
        {u"AND", opAnd},
        {u"OR", opOr},
        {u"NOT", opNot},
        {u"DIV", opDiv},
        {u"MOD", opMod},
        {u"XOR", opXor},
        {u"SHR", opShr},
        {u"SHL", opShl},
        {u"LIKE", opLike},
        {u"SOUNDSLIKE", opSoundsLike},
    };
    // Names are far more common than operator words: most fail on the length.
    if (word.size() < 2 || word.size() > 10) {
        // The bounds are the lengths of OR and SOUNDSLIKE; a shorter or longer word added to the
        // table has to move them.
        return opNone;
    }
    for (const Word& candidate : words) {
        if (candidate.spelling == QStringView(word)) {
            return candidate.op;
        }
    }
    return opNone;
}

Operator operatorChar(QChar c)
{
    switch (c.unicode()) {
    case '(':
        return opOpen;
    case ')':
        return opClose;
    case '*':
        return opMultiply;
    case '+':
        return opAdd;
    case '-':
        return opSubtract;
    case '/':
        return opDivide;
    case '=':
        return opEqual;
    case '^':
        return opPower;
    default:
        return opNone;
    }
}

const QString& incompatibleTypes()
{
    static const QString text = QStringLiteral("Несовместимые типы");
    return text;
}

} // namespace

// One reading of a text with one set of separators, made for a single run. The calculator and the
// text are held by reference and must outlive it. Each level method expects the first token of its
// operand to be read already and, when it succeeds, leaves the token after the operand as the
// current one.
class TCalculator::Pass
{
public:
    Pass(TCalculator& calculator, const QString& text, QChar decimal, QChar time, QChar list)
        : m_calculator(calculator)
        , m_text(text)
        , m_decimal(decimal)
        , m_time(time)
        , m_list(list)
    {
    }

    void run(TExpResult& outcome)
    {
        try {
            next();
            // A blank text counts as true when the calculator is set so. Otherwise it goes on to
            // primary, which finds no operand and reports an error.
            if (m_token == tkEnd && m_calculator.m_emptyAsTrue) {
                outcome = TExpResult::boolean(true);
                return;
            }
            TExpResult value;
            level1(value);
            // level1 stops at the first token it cannot join: "2 3" yields 2 and leaves the 3
            // here.
            if (m_token != tkEnd && m_token != tkError) {
                fail(QStringLiteral("Недопустимые знаки после конца выражения"));
            }
            if (m_failed) {
                // The scanner has already passed the current token, so the position, counted from
                // 1, is that of the character after it.
                outcome = errorResult(m_message, m_pos + 1);
                return;
            }
            outcome = std::move(value);
        } catch (const Exception& e) {
            // Exceptions come from impossible dates, from CheckedReal, from the length check and
            // from the functions called.
            outcome = errorResult(e.message(), m_pos + 1);
        }
    }

private:
    // A failure found while another is stored keeps the first: the checks of
    // the constructs still open (a closing parenthesis, a missing operand)
    // would otherwise hide what went wrong inside them.
    void fail(const QString& message)
    {
        if (!m_failed) {
            m_failed = true;
            m_message = message;
        }
        // With this token isOperator is false for everything, so the open levels return without
        // consuming more.
        m_token = tkError;
    }

    bool isOperator(Operator op) const { return m_token == tkOperator && m_operator == op; }

    // Tokens ----------------------------------------------------------------

    void next()
    {
        // The scanner stands still after a failure; otherwise a next call further up would replace
        // the error token and the parse would go on.
        if (m_token == tkError) {
            return;
        }
        const qsizetype n = m_text.size();
        // Tabs, line breaks and other control characters count as blanks too.
        while (m_pos < n && m_text[m_pos].unicode() <= 32) {
            ++m_pos;
        }
        if (m_pos >= n) {
            m_token = tkEnd;
            return;
        }
        const QChar c = m_text[m_pos];
        // The list separator is the operator whose character depends on the reading: "," in the
        // first and ";" in the second.
        if (const Operator op = operatorChar(c); op != opNone || c == m_list) {
            m_token = tkOperator;
            m_operator = op != opNone ? op : opList;
            ++m_pos;
            return;
        }
        if (c == u'<' || c == u'>') {
            readComparison(c);
            return;
        }
        if (c == u'\'' || c == u'"') {
            readQuoted(c);
            return;
        }
        // A number may begin with its separator, which makes ".5" a number in the first reading
        // and ",5" in the second.
        if (isDigit(c) || c == m_decimal || c == m_time) {
            readNumber();
            return;
        }
        if (isIdentStart(c)) {
            readIdentifier();
            return;
        }
        fail(QStringLiteral("Недопустимый символ \"%1\"").arg(c));
    }

    void readComparison(QChar c)
    {
        const QChar following = m_pos + 1 < m_text.size() ? m_text[m_pos + 1] : QChar();
        m_token = tkOperator;
        // "<>" means not equal, while ">>" is no pair: it gives a greater sign, and the second ">"
        // is read as the next token.
        if ((following == u'=' || following == u'>') && !(c == u'>' && following == u'>')) {
            m_operator = c == u'>' ? opGreaterEqual : (following == u'>' ? opNotEqual : opLessEqual);
            m_pos += 2;
            return;
        }
        m_operator = c == u'<' ? opLess : opGreater;
        ++m_pos;
    }

    void readQuoted(QChar quote)
    {
        // The next quote of the same kind closes the text, with no way to escape it; the other
        // kind may stand inside, as in 'a"b'.
        const qsizetype closing = m_text.indexOf(quote, m_pos + 1);
        if (closing < 0) {
            m_pos = m_text.size();
            fail(QStringLiteral("Закрывающая кавычка не найдена"));
            return;
        }
        const QStringView inner = QStringView(m_text).sliced(m_pos + 1, closing - m_pos - 1);
        m_pos = closing + 1;
        // Single quotes make a text constant, double quotes a name. A quoted name skips the
        // operator words and may hold blanks, so "ORDER NO" and "DIV" can be used as names.
        if (quote == u'\'') {
            m_token = tkValue;
            m_value = TExpResult::string(inner.toString());
        } else {
            m_token = tkName;
            m_name = upperAscii(inner);
        }
    }

    // Takes in more than a number may hold, then lets the count of separators decide: 12 is an
    // integer, 1.5 a real, 01.02.24 a date and 12:30:00 a time. What does not fit the chosen kind
    // is refused by its parser.
    void readNumber()
    {
        const qsizetype start = m_pos;
        qsizetype i = m_pos + 1;
        const qsizetype n = m_text.size();
        int decimals = m_text[start] == m_decimal ? 1 : 0;
        int times = m_text[start] == m_time ? 1 : 0;
        bool digitsOnly = isDigit(m_text[start]);
        for (; i < n; ++i) {
            const QChar c = m_text[i];
            const QChar previous = m_text[i - 1];
            if (isDigit(c)) {
                continue;
            }
            if (c == m_decimal) {
                ++decimals;
            } else if (c == m_time) {
                // A "-" belongs to the number just after an E: "1.5E-3" is one token, while "5-3"
                // stops at the 5.
                ++times;
            } else if (c != u'E' && c != u'e' && !(c == u'-' && (previous == u'E' || previous == u'e'))) {
                break;
            }
            digitsOnly = false;
        }
        m_pos = i;
        const QStringView text = QStringView(m_text).sliced(start, i - start);
        if (digitsOnly) {
            readInteger(text);
        } else if (decimals >= 2) {
            readDateTime(text, m_decimal, /*date=*/true);
        } else if (times >= 2) {
            readDateTime(text, m_time, /*date=*/false);
        } else if (decimals == 1) {
            QString dotted = text.toString();
            // parseReal knows "." as the decimal point, so the second reading's "1,5" has to
            // become "1.5" first.
            dotted.replace(m_decimal, u'.');
            double value = 0;
            if (parseReal(dotted, value, /*lenient=*/false)) {
                m_token = tkValue;
                m_value = TExpResult::real(value);
            } else {
                // A text with one separator, such as "1.5E", cannot be split in three, so this
                // call ends in the message about real numbers.
                readDateTime(text, m_decimal, /*date=*/true);
            }
        } else {
            // Reached without a decimal separator: "1E5" is refused here while "1.0E5" is a real,
            // and so is "12:30", a time that lacks its seconds.
            failReal();
        }
    }

    void failReal() { fail(QStringLiteral("Ошибка в вещественном числе")); }

    void readInteger(QStringView text)
    {
        qint64 value = 0;
        for (const QChar c : text) {
            value = value * 10 + (c.unicode() - '0');
            // Tested digit by digit, so a constant of whatever length cannot overflow the 64 bits.
            // A minus is a separate operator, so -2147483648 cannot be written as one integer
            // constant.
            if (value > MaxInt) {
                fail(QStringLiteral("Целая константа не должна превышать 2147483647"));
                return;
            }
        }
        m_token = tkValue;
        m_value = TExpResult::integer(std::int32_t(value));
    }

    void readDateTime(QStringView text, QChar separator, bool date)
    {
        QStringView fields[3];
        int values[3] = {};
        if (!splitThree(text, separator, fields) || !parseDigits(fields[0], values[0])
            || !parseDigits(fields[1], values[1]) || !parseDigits(fields[2], values[2])) {
            failReal();
            return;
        }
        m_token = tkValue;
        if (date) {
            // The text has the day first and the year last, the reverse of the arguments. A date
            // that does not exist raises an exception, which run catches.
            m_value = TExpResult::date(EncodeCalcDate(windowYear(values[2]), values[1], values[0]));
        } else {
            m_value = TExpResult::time(EncodeCalcTime(values[0], values[1], values[2]));
        }
    }

    void readIdentifier()
    {
        const qsizetype start = m_pos;
        qsizetype i = m_pos + 1;
        while (i < m_text.size() && isIdentChar(m_text[i])) {
            ++i;
        }
        m_pos = i;
        const QStringView spelling = QStringView(m_text).sliced(start, i - start);
        // checkQualifier has already stored the failure and set the error token, so there is
        // nothing left to do.
        if (spelling.front() == u'[' && !checkQualifier(spelling)) {
            return;
        }
        m_name = upperAscii(spelling);
        // Looked up after the whole name is read, so ORDER does not start with an OR. TRUE and
        // FALSE are taken before variables too; a field with such a name is reached in double
        // quotes.
        if (const Operator op = operatorWord(m_name); op != opNone) {
            m_token = tkOperator;
            m_operator = op;
        } else if (spells(m_name, u"TRUE") || spells(m_name, u"FALSE")) {
            m_token = tkValue;
            m_value = TExpResult::boolean(spells(m_name, u"TRUE"));
        } else {
            m_token = tkName;
        }
    }

    // "[A].B": one "]" among all characters but the last, a "." right after it.
    bool checkQualifier(QStringView spelling)
    {
        // Leaving out the last character guarantees that a character follows the "]" found. "[A]"
        // alone therefore fails as if its bracket were missing.
        const QStringView head = spelling.first(spelling.size() - 1);
        const qsizetype closing = head.indexOf(u']');
        if (closing < 0) {
            fail(QStringLiteral("Ожидается символ \"]\""));
            return false;
        }
        if (head.indexOf(u']', closing + 1) >= 0) {
            fail(QStringLiteral("Неожиданный символ \"]\""));
            return false;
        }
        if (spelling[closing + 1] != u'.') {
            fail(QStringLiteral("Ожидается символ \".\""));
            return false;
        }
        return true;
    }

    // Levels --------------------------------------------------------------

    // Operands of the next level joined left to right by the operators of this one.
    bool joinOperands(TExpResult& left, std::initializer_list<Operator> operators, bool (Pass::*operand)(TExpResult&),
        bool (Pass::*join)(Operator, TExpResult&, const TExpResult&))
    {
        // Keeps the result so far in left, which groups equal priorities from the left: 10 - 4 - 3
        // makes 6, then 3. An operator not in the list ends the loop and stays current for the
        // level above. The operator is copied because next overwrites m_operator.
        while (m_token == tkOperator && std::ranges::find(operators, m_operator) != operators.end()) {
            const Operator op = m_operator;
            next();
            TExpResult right;
            if (!(this->*operand)(right) || !(this->*join)(op, left, right)) {
                return false;
            }
        }
        return true;
    }

    // Comparisons bind weakest, so 1 + 1 = 2 compares the sum. They also chain from the left: 1 <
    // 2 < 3 compares a boolean with 3 and fails as incompatible.
    bool level1(TExpResult& left)
    {
        return level2(left)
            && joinOperands(left, {opEqual, opNotEqual, opLess, opGreater, opLessEqual, opGreaterEqual}, &Pass::level2,
                &Pass::compare);
    }

    // A sign may stand before the first term and covers the whole of it: -2 ^ 2 is -4. Further
    // right it needs parentheses, since level3 does not take one: 2 * (-3), not 2 * -3.
    bool level2(TExpResult& left)
    {
        Operator sign = opNone;
        if (isOperator(opAdd) || isOperator(opSubtract)) {
            sign = m_operator;
            next();
        }
        if (!level3(left)) {
            return false;
        }
        if (sign != opNone && !applySign(sign, left)) {
            return false;
        }
        return joinOperands(left, {opAdd, opSubtract, opOr, opXor}, &Pass::level3, &Pass::sum);
    }

    // AND has the priority of a multiplication, as OR has that of an addition. A > 1 AND B > 2
    // would group 1 AND B first, so joined comparisons need parentheses.
    bool level3(TExpResult& left)
    {
        return level4(left)
            && joinOperands(
                left, {opMultiply, opDivide, opAnd, opDiv, opMod, opShr, opShl}, &Pass::level4, &Pass::product);
    }

    bool level4(TExpResult& left)
    {
        if (!level5(left)) {
            return false;
        }
        // Powers group from the left as well: 2 ^ 3 ^ 2 is 8 ^ 2, or 64.
        while (isOperator(opPower)) {
            next();
            TExpResult right;
            if (!level5(right) || !power(left, right)) {
                return false;
            }
        }
        return true;
    }

    // NOT takes a single primary and binds tighter than a power. On an integer it inverts the
    // bits, so NOT 5 is -6.
    bool level5(TExpResult& value)
    {
        if (!isOperator(opNot)) {
            return primary(value);
        }
        next();
        if (!primary(value)) {
            return false;
        }
        if (value.Kind == ekInteger) {
            value.IntValue = ~value.IntValue;
        } else if (value.Kind == ekBoolean) {
            value.BoolValue = !value.BoolValue;
        } else {
            fail(QStringLiteral("Неприменимая операция"));
            return false;
        }
        return true;
    }

    bool primary(TExpResult& value)
    {
        if (m_token == tkValue) {
            // Moved out before next, which may store the following constant in m_value.
            value = std::move(m_value);
            next();
            return true;
        }
        if (isOperator(opOpen)) {
            if (!enter()) {
                return false;
            }
            next();
            const bool ok = level1(value);
            // Undone as soon as the inner expression returns, whether it succeeded or not, so the
            // count matches the constructs still open.
            --m_depth;
            if (!ok || !expectClose()) {
                return false;
            }
            next();
            return true;
        }
        if (m_token == tkName) {
            return name(value);
        }
        fail(QStringLiteral("Ошибка в выражении"));
        return false;
    }

    // On refusal it takes back its own increment, so callers decrement after a successful call and
    // not otherwise.
    bool enter()
    {
        if (++m_depth > MaxNesting) {
            --m_depth;
            fail(QStringLiteral("Слишком глубокая вложенность скобок"));
            return false;
        }
        return true;
    }

    bool expectClose()
    {
        if (!isOperator(opClose)) {
            fail(QStringLiteral("Закрывающая скобка не найдена"));
            return false;
        }
        return true;
    }

    bool name(TExpResult& value)
    {
        // A copy, because next and the arguments overwrite m_name before the function is called by
        // it.
        const QString name = m_name;
        if (name.isEmpty()) {
            // Fails with whatever was stored before, which may be nothing.
            m_failed = true;
            m_token = tkError;
            return false;
        }
        TExpResult variable;
        // ekError stands for "not known": if nobody fills the result in, the name is taken for a
        // function.
        variable.Kind = ekError;
        m_calculator.GetVariableValue(name, variable);
        next();
        // A variable wins over a function of the same name: with a field called MIN, "MIN(1,2)"
        // reads the field and fails at the parenthesis.
        if (variable.Kind != ekError) {
            value = std::move(variable);
            return true;
        }
        if (!isOperator(opOpen)) {
            fail(QStringLiteral("Ожидалась открывающая скобка"));
            return false;
        }
        if (!enter()) {
            return false;
        }
        next();
        // The arguments are computed before the function is called, so IF evaluates both branches:
        // IF(B = 0, 0, A / B) still fails when B is 0. At least one argument is needed, as level1
        // finds no operand in "()".
        TArgumentDynArray arguments;
        bool ok = true;
        for (;;) {
            TExpResult argument;
            if (!level1(argument)) {
                ok = false;
                break;
            }
            arguments.append(std::move(argument));
            if (!isOperator(opList)) {
                break;
            }
            next();
        }
        --m_depth;
        if (!ok || !expectClose()) {
            return false;
        }
        next();
        TExpResult result;
        result.Kind = ekError;
        m_calculator.GetFunctionValue(name, arguments, result);
        // An unknown name and arguments that do not suit both come back as ekError, so they share
        // one message.
        if (result.Kind == ekError) {
            fail(QStringLiteral("Неизвестный идентификатор или недопустимый тип аргумента при вызове функции"));
            return false;
        }
        value = std::move(result);
        return true;
    }

    // Operators -----------------------------------------------------------

    bool compare(Operator op, TExpResult& left, const TExpResult& right)
    {
        // Both operands must be of one kind, except that an integer and a real compare as reals.
        // Texts compare by character code, so "a" is greater than "B". The order of -1, 0 or 1
        // then serves all six operators.
        int order = 0;
        auto orderOf = [](auto a, auto b) { return a < b ? -1 : (b < a ? 1 : 0); };
        if (left.Kind == ekBoolean && right.Kind == ekBoolean) {
            order = orderOf(int(left.BoolValue), int(right.BoolValue));
        } else if (left.Kind == ekString && right.Kind == ekString) {
            order = QString::compare(left.StrValue, right.StrValue, Qt::CaseSensitive);
            order = order < 0 ? -1 : (order > 0 ? 1 : 0);
        } else if (left.Kind == ekInteger && right.Kind == ekInteger) {
            order = orderOf(left.IntValue, right.IntValue);
        } else if (isNumber(left.Kind) && isNumber(right.Kind)) {
            order = orderOf(asReal(left), asReal(right));
        } else if (left.Kind == ekDate && right.Kind == ekDate) {
            order = orderOf(left.DateValue, right.DateValue);
        } else if (left.Kind == ekTime && right.Kind == ekTime) {
            order = orderOf(left.TimeValue, right.TimeValue);
        } else {
            fail(incompatibleTypes());
            return false;
        }
        bool outcome = false;
        switch (op) {
        case opEqual:
            outcome = order == 0;
            break;
        case opNotEqual:
            outcome = order != 0;
            break;
        case opLess:
            outcome = order < 0;
            break;
        case opGreater:
            outcome = order > 0;
            break;
        case opLessEqual:
            outcome = order <= 0;
            break;
        default:
            outcome = order >= 0;
            break;
        }
        left = TExpResult::boolean(outcome);
        return true;
    }

    bool applySign(Operator sign, TExpResult& value)
    {
        if (!isNumber(value.Kind)) {
            fail(QStringLiteral("Унарные плюс/минус допустимы только для целых и вещественных операндов"));
            return false;
        }
        if (sign == opSubtract) {
            if (value.Kind == ekInteger) {
                // Negated in 64 bits: the smallest integer has no positive 32-bit counterpart and
                // becomes the real 2147483648.
                value = integerOrReal(-qint64(value.IntValue));
            } else {
                value.RealValue = -value.RealValue;
            }
        }
        return true;
    }

    // The left kind picks the branch. A right operand of another family breaks out of the switch
    // to refuseOperands, which words the error by the left kind.
    bool sum(Operator op, TExpResult& left, const TExpResult& right)
    {
        switch (left.Kind) {
        case ekBoolean:
            if (right.Kind != ekBoolean) {
                break;
            }
            if (op == opAdd || op == opSubtract) {
                fail(QStringLiteral("Недопустимая операция над логическими операндами"));
                return false;
            }
            // For booleans, XOR is the same as being unequal.
            left.BoolValue = op == opOr ? (left.BoolValue || right.BoolValue) : (left.BoolValue != right.BoolValue);
            return true;
        case ekString:
            if (right.Kind != ekString) {
                break;
            }
            if (op != opAdd) {
                fail(QStringLiteral("Недопустимая операция над строками"));
                return false;
            }
            checkStringLength(left.StrValue.size() + right.StrValue.size());
            left.StrValue += right.StrValue;
            return true;
        case ekInteger:
        case ekReal:
            if (!isNumber(right.Kind)) {
                break;
            }
            if (left.Kind == ekInteger && right.Kind == ekInteger) {
                const qint64 a = left.IntValue;
                const qint64 b = right.IntValue;
                switch (op) {
                case opAdd:
                    // Added in 64 bits, so 2147483647 + 1 becomes the real 2147483648 instead of
                    // wrapping around.
                    left = integerOrReal(a + b);
                    break;
                case opSubtract:
                    left = integerOrReal(a - b);
                    break;
                case opOr:
                    left.IntValue = left.IntValue | right.IntValue;
                    break;
                default:
                    left.IntValue = left.IntValue ^ right.IntValue;
                    break;
                }
                return true;
            }
            // One real operand is enough to refuse the bit operators, even when its value is
            // whole, as in 5 OR 1.0.
            if (op == opOr || op == opXor) {
                failReals();
                return false;
            }
            left = TExpResult::real(
                CheckedReal(op == opAdd ? asReal(left) + asReal(right) : asReal(left) - asReal(right)));
            return true;
        default:
            break;
        }
        // Dates and times end here whatever stands on the right: a date plus 1 is refused, not
        // moved by a day.
        return refuseOperands(left.Kind);
    }

    bool product(Operator op, TExpResult& left, const TExpResult& right)
    {
        switch (left.Kind) {
        case ekBoolean:
            if (right.Kind != ekBoolean) {
                break;
            }
            if (op != opAnd) {
                fail(QStringLiteral("Недопустимая операция над логическими операндами"));
                return false;
            }
            left.BoolValue = left.BoolValue && right.BoolValue;
            return true;
        case ekInteger:
        case ekReal:
            if (!isNumber(right.Kind)) {
                break;
            }
            if (left.Kind == ekInteger && right.Kind == ekInteger) {
                return integerProduct(op, left, right.IntValue);
            }
            if (op != opMultiply && op != opDivide) {
                failReals();
                return false;
            }
            if (op == opDivide) {
                // Tested before dividing, since the infinity would otherwise be reported as an
                // overflow.
                if (asReal(right) == 0) {
                    failDivision();
                    return false;
                }
                left = TExpResult::real(CheckedReal(asReal(left) / asReal(right)));
            } else {
                left = TExpResult::real(CheckedReal(asReal(left) * asReal(right)));
            }
            return true;
        default:
            break;
        }
        return refuseOperands(left.Kind);
    }

    bool integerProduct(Operator op, TExpResult& left, std::int32_t right)
    {
        // A product of two 32-bit integers reaches 2 to the power 62 at most, so 64 bits hold it
        // exactly before integerOrReal picks the kind.
        const qint64 a = left.IntValue;
        const qint64 b = right;
        if ((op == opDivide || op == opDiv || op == opMod) && b == 0) {
            failDivision();
            return false;
        }
        switch (op) {
        case opMultiply:
            left = integerOrReal(a * b);
            break;
        case opDivide:
            // "/" gives a real even when it divides evenly: 6 / 2 is the real 3, while 6 DIV 2 is
            // the integer 3.
            left = TExpResult::real(double(a) / double(b));
            break;
        case opDiv:
            // One quotient does not fit: -2147483648 DIV -1 is 2147483648 and becomes a real.
            left = integerOrReal(a / b);
            break;
        case opMod:
            // The remainder has the sign of the dividend, so (-7) MOD 3 is -1. It is smaller than
            // the divisor, so the cast loses nothing.
            left.IntValue = std::int32_t(a % b);
            break;
        case opAnd:
            left.IntValue = left.IntValue & right;
            break;
        case opShl:
            // Just the low five bits of the count are used: 1 SHL 33 shifts by 1 and gives 2. A
            // shift by 32 or more would be undefined in C++.
            left.IntValue = std::int32_t(std::uint32_t(left.IntValue) << (right & 31));
            break;
        default:
            // Shifted as unsigned, so zeros come in from the left: (-1) SHR 28 is 15.
            left.IntValue = std::int32_t(std::uint32_t(left.IntValue) >> (right & 31));
            break;
        }
        return true;
    }

    bool power(TExpResult& left, const TExpResult& right)
    {
        if (!isNumber(left.Kind) || !isNumber(right.Kind)) {
            fail(QStringLiteral("Возведение в степень определено только для чисел"));
            return false;
        }
        const double base = asReal(left);
        const double exponent = asReal(right);
        // std::pow would return infinity here, which CheckedReal would report as an overflow
        // instead of a division by zero.
        if (base == 0 && exponent < 0) {
            RaiseFloatZeroDivide();
        }
        // A negative base with a fractional exponent gives NaN and is raised here as an invalid
        // operation.
        const double value = CheckedReal(std::pow(base, exponent));
        // A negative power of an integer is a fraction: it stays real.
        if (left.Kind == ekInteger && right.Kind == ekInteger && right.IntValue >= 0
            && std::abs(value) <= double(MaxInt)) {
            // Rounded, not cut, so that a power computed a hair below a whole number still gives
            // that number. 2 ^ 31 is above MaxInt and stays real.
            left = TExpResult::integer(std::int32_t(std::nearbyint(value)));
        } else {
            left = TExpResult::real(value);
        }
        return true;
    }

    void failDivision() { fail(QString::fromUtf16(CalcMessages::DivisionByZero)); }
    void failReals() { fail(QStringLiteral("Недопустимая операция над вещественными числами")); }
    void failDates() { fail(QStringLiteral("Недопустимая операция над датами")); }
    void failTimes() { fail(QStringLiteral("Недопустимая операция над временем")); }
    // The error of an arithmetic operation its left operand's kind does not take; false.
    bool refuseOperands(TExpKind left)
    {
        if (left == ekDate) {
            failDates();
        } else if (left == ekTime) {
            failTimes();
        } else {
            fail(incompatibleTypes());
        }
        return false;
    }

    TCalculator& m_calculator;
    const QString& m_text;
    const QChar m_decimal;
    const QChar m_time;
    const QChar m_list;
    qsizetype m_pos = 0; // the first character not yet read, from 0
    TokenKind m_token = tkEnd;
    Operator m_operator = opNone;
    TExpResult m_value; // of a tkValue token
    QString m_name; // of a tkName token, upper-cased
    bool m_failed = false;
    QString m_message;
    // Counts open parentheses and open argument lists together, against MaxNesting.
    int m_depth = 0;
};

// ---------------------------------------------------------------------------
// Calculator

TCalculator::TCalculator(QObject* owner)
    : QObject(owner)
{
}

TCalculator::~TCalculator() = default;

void TCalculator::Calculate()
{
    Evaluate(m_expression, m_result);
}

// The reading with ".", ":" and "," goes first, and its success settles the matter: "MIN(1,2)" has
// two arguments. "MIN(1,5;2)" fails there at ";" and succeeds in the second reading with 1.5 and
// 2. An expression that fails the first time is computed again, so variables, functions and
// signals may be asked twice.
void TCalculator::Evaluate(const QString& text, TExpResult& result)
{
    TExpResult first;
    Pass(*this, text, u'.', u':', u',').run(first);
    if (first.Kind != ekError) {
        result = std::move(first);
        return;
    }
    // The second separators; when they fail too, the first reading's error
    // tells more, as "." stands for no separator at all there.
    TExpResult second;
    Pass(*this, text, u',', u'%', u';').run(second);
    result = second.Kind == ekError ? std::move(first) : std::move(second);
}

QString TCalculator::ResultText(const TExpResult& value)
{
    switch (value.Kind) {
    case ekBoolean:
        return value.BoolValue ? QStringLiteral("True") : QStringLiteral("False");
    case ekString:
    case ekReport:
        return value.StrValue;
    case ekInteger:
        return QString::number(value.IntValue);
    case ekReal:
        // Written with "." whatever the locale, so the first reading of Evaluate can take the text
        // back. STR relies on the same conversion for the kinds other than real.
        return FloatToStrDigits(10, value.RealValue, u'.');
    case ekDate:
        return CalcDateText(value.DateValue);
    case ekTime:
        return CalcTimeText(value.TimeValue);
    case ekError:
        return QStringLiteral("%1 (позиция %2)").arg(value.ErrorText).arg(value.ErrorPos);
    case ekNone:
        break;
    }
    return QString::fromUtf16(CalcMessages::NotCalculated);
}

QString TCalculator::GetResultText() const
{
    return ResultText(m_result);
}

// Expects the name in upper case, as the scanner delivers it. The four constants are tested before
// the signal, so a handler cannot redefine them.
void TCalculator::GetVariableValue(const QString& name, TExpResult& result)
{
    if (spells(name, u"PI")) {
        result = TExpResult::real(std::numbers::pi);
    } else if (spells(name, u"TODAY")) {
        result = TExpResult::date(CalcToday());
    } else if (spells(name, u"MAXINT")) {
        result = TExpResult::integer(MaxInt);
    } else if (spells(name, u"MAXREAL")) {
        result = TExpResult::real(MaxReal);
    } else {
        // Set before the signal: a handler that does not know the name leaves it, and the parser
        // then looks for a function.
        result.Kind = ekError;
        if (isSignalConnected(QMetaMethod::fromSignal(&TCalculator::getVariableValue))) {
            // The result is read as soon as emit returns, so the receiver has to be connected
            // directly; a queued call would answer too late.
            Q_EMIT getVariableValue(name, result);
        }
    }
}

// ---------------------------------------------------------------------------
// Built-in functions

namespace {

enum Builtin {
    fnNone,
    fnMin,
    fnMax,
    // One number.
    fnAbs,
    fnSqr,
    fnSign,
    fnTrunc,
    fnCeil,
    fnFloor,
    fnRound,
    fnFix,
    fnSqrt,
    fnArcTan,
    fnArcSin,
    fnArcCos,
    fnCos,
    fnSin,
    fnTan,
    fnLn,
    fnLog2,
    fnLog10,
    // Strings and the rest.
    fnLength,
    fnTrim,
    fnTrimLeft,
    fnTrimRight,
    fnLeft,
    fnRight,
    fnMiddle,
    fnIf,
    fnString,
    fnPos,
    fnUpCase,
    fnLoCase,
    fnChr,
    fnWordCase,
    fnStr,
    fnVal,
    fnIsNull,
};

Builtin builtin(const QString& name)
{
    struct Name
    {
        QStringView spelling;
        Builtin function;
    };
    // In order, for a binary search.
    static constexpr Name names[] = {
        {u"ABS", fnAbs},
        {u"ARCCOS", fnArcCos},
        {u"ARCSIN", fnArcSin},
        {u"ARCTAN", fnArcTan},
        {u"CEIL", fnCeil},
        {u"CHR", fnChr},
        {u"COS", fnCos},
        {u"FIX", fnFix},
        {u"FLOOR", fnFloor},
        {u"IF", fnIf},
        {u"ISNULL", fnIsNull},
        {u"LEFT", fnLeft},
        {u"LENGTH", fnLength},
        {u"LN", fnLn},
        {u"LOCASE", fnLoCase},
        {u"LOG10", fnLog10},
        {u"LOG2", fnLog2},
        {u"MAX", fnMax},
        {u"MIDDLE", fnMiddle},
        {u"MIN", fnMin},
        {u"POS", fnPos},
        {u"RIGHT", fnRight},
        {u"ROUND", fnRound},
        {u"SIGN", fnSign},
        {u"SIN", fnSin},
        {u"SQR", fnSqr},
        {u"SQRT", fnSqrt},
        {u"STR", fnStr},
        {u"STRING", fnString},
        {u"TAN", fnTan},
        {u"TRIM", fnTrim},
        {u"TRIMLEFT", fnTrimLeft},
        {u"TRIMRIGHT", fnTrimRight},
        {u"TRUNC", fnTrunc},
        {u"UPCASE", fnUpCase},
        {u"VAL", fnVal},
        {u"WORDCASE", fnWordCase},
    };
    const QStringView wanted(name);
    // The search relies on the table being sorted by character code, digits before letters and
    // LOG10 before LOG2; an entry out of place may not be found. lower_bound gives the first
    // spelling not below the name, so equality still has to be tested.
    const auto found = std::lower_bound(std::begin(names), std::end(names), wanted,
        [](const Name& entry, QStringView key) { return entry.spelling.compare(key) < 0; });
    return found != std::end(names) && found->spelling == wanted ? found->function : fnNone;
}

// MIN and MAX: numbers (integers taken as reals), strings, dates or times,
// all of one family; false when the arguments do not suit.
bool extreme(const TArgumentDynArray& arguments, bool greatest, TExpResult& result)
{
    // The first argument decides the family, so the list must not be empty; GetFunctionValue sees
    // to that.
    const TExpKind family = arguments.front().Kind;
    auto belongs = [family](TExpKind kind) { return isNumber(family) ? isNumber(kind) : kind == family; };
    if (!isNumber(family) && family != ekString && family != ekDate && family != ekTime) {
        return false;
    }
    for (const TExpResult& argument : arguments) {
        if (!belongs(argument.Kind)) {
            return false;
        }
    }
    // Serves texts and numbers alike: for texts the candidate is the result of the comparison and
    // best is 0.
    auto better = [greatest](auto candidate, auto best) { return greatest ? candidate > best : candidate < best; };
    if (family == ekString) {
        // A pointer, so that a text is copied once at the end and not at each better candidate.
        const QString* best = &arguments.front().StrValue;
        for (const TExpResult& argument : arguments) {
            const int order = QString::compare(argument.StrValue, *best, Qt::CaseSensitive);
            if (better(order, 0)) {
                best = &argument.StrValue;
            }
        }
        result = TExpResult::string(*best);
        return true;
    }
    auto valueOf = [family](const TExpResult& r) {
        return family == ekDate ? r.DateValue : (family == ekTime ? r.TimeValue : asReal(r));
    };
    double best = valueOf(arguments.front());
    for (const TExpResult& argument : arguments) {
        if (better(valueOf(argument), best)) {
            best = valueOf(argument);
        }
    }
    if (family == ekDate) {
        result = TExpResult::date(best);
    } else if (family == ekTime) {
        result = TExpResult::time(best);
    } else if (best == std::trunc(best) && std::abs(best) <= double(MaxInt)) {
        result = TExpResult::integer(std::int32_t(best));
    } else {
        result = TExpResult::real(best);
    }
    return true;
}

// Zero raises a division by zero, and a negative number goes through CheckedReal as a NaN to raise
// an invalid operation, so each case gets its own message before the logarithm is called.
double checkedLog(double x, double (*log)(double))
{
    if (x == 0) {
        RaiseFloatZeroDivide();
    }
    if (x < 0) {
        CheckedReal(std::numeric_limits<double>::quiet_NaN());
    }
    return CheckedReal(log(x));
}

// The functions of one number; false for a name that is not one of them.
bool numericFunction(Builtin function, const TExpResult& argument, TExpResult& result)
{
    const bool integer = argument.Kind == ekInteger;
    const double x = asReal(argument);
    switch (function) {
    case fnAbs:
        // Widened before std::abs, because the absolute value of the smallest integer does not fit
        // in 32 bits; it comes out as a real.
        result = integer ? integerOrReal(std::abs(qint64(argument.IntValue))) : TExpResult::real(std::abs(x));
        return true;
    case fnSqr:
        result = integer ? integerOrReal(qint64(argument.IntValue) * argument.IntValue)
                         : TExpResult::real(CheckedReal(x * x));
        return true;
    case fnSign:
        result = TExpResult::integer(x > 0 ? 1 : (x < 0 ? -1 : 0));
        return true;
    case fnTrunc:
        // An integer passes through as it is; a real becomes an integer as long as wholeResult
        // finds that it fits.
        result = integer ? argument : wholeResult(std::trunc(x));
        return true;
    case fnCeil:
        result = integer ? argument : wholeResult(std::ceil(x));
        return true;
    case fnFloor:
        result = integer ? argument : wholeResult(std::floor(x));
        return true;
    case fnRound:
        // nearbyint follows the current rounding mode, by default halves to the even neighbour:
        // ROUND(2.5) is 2 and ROUND(3.5) is 4.
        result = integer ? argument : wholeResult(std::nearbyint(x));
        return true;
    case fnFix:
        // Gives the fraction and not the whole part, with the sign kept: FIX(-1.25) is -0.25.
        result = TExpResult::real(integer ? 0.0 : x - std::trunc(x));
        return true;
    case fnSqrt:
        // The root of a negative number is a NaN, which CheckedReal raises as an invalid
        // operation.
        result = TExpResult::real(CheckedReal(std::sqrt(x)));
        return true;
    case fnArcTan:
        result = TExpResult::real(std::atan(x));
        return true;
    case fnArcSin:
        result
            = TExpResult::real(CheckedReal(std::abs(x) > 1 ? std::numeric_limits<double>::quiet_NaN() : std::asin(x)));
        return true;
    case fnArcCos:
        result
            = TExpResult::real(CheckedReal(std::abs(x) > 1 ? std::numeric_limits<double>::quiet_NaN() : std::acos(x)));
        return true;
    case fnCos:
        result = TExpResult::real(CheckedReal(std::cos(x)));
        return true;
    case fnSin:
        result = TExpResult::real(CheckedReal(std::sin(x)));
        return true;
    case fnTan:
        result = TExpResult::real(CheckedReal(std::tan(x)));
        return true;
    case fnLn:
        result = TExpResult::real(checkedLog(x, [](double v) { return std::log(v); }));
        return true;
    case fnLog2:
        result = TExpResult::real(checkedLog(x, [](double v) { return std::log2(v); }));
        return true;
    case fnLog10:
        result = TExpResult::real(checkedLog(x, [](double v) { return std::log10(v); }));
        return true;
    default:
        return false;
    }
}

// Copy(s, start, count) with the substring rule: a start below 1 counts as 1,
// a start past the end or a count of zero or less gives nothing.
QString substring(const QString& text, qint64 start, qint64 count)
{
    start = qMax<qint64>(start, 1);
    if (start > text.size() || count <= 0) {
        return QString();
    }
    // The count is cut to what is left of the text: with 5 characters, a start of 4 and a count of
    // 10, two are taken.
    return text.mid(start - 1, qMin<qint64>(count, text.size() - start + 1));
}

QString trimmed(const QString& text, bool atStart, bool atEnd)
{
    qsizetype first = 0;
    qsizetype last = text.size();
    while (atStart && first < last && text[first].unicode() <= 32) {
        ++first;
    }
    while (atEnd && last > first && text[last - 1].unicode() <= 32) {
        --last;
    }
    return text.mid(first, last - first);
}

// A letter is raised when no letter or digit stands before it: "o'neil x2y" becomes "O'Neil X2y".
QString wordCase(const QString& text)
{
    const QString lower = text.toLower();
    QString result;
    result.reserve(lower.size());
    bool wordStart = true;
    for (const QChar c : lower) {
        if (c.isLetter() && wordStart) {
            // Raised as a text, not as a character, because one letter may turn into two, as "ß"
            // does.
            result += QString(c).toUpper();
        } else {
            result += c;
        }
        wordStart = !c.isLetterOrNumber();
    }
    return result;
}

// The condition of IF. A text is true when it is not empty, so "0" and "False" count as true;
// dates, times and missing values count as false.
bool isTrue(const TExpResult& value)
{
    switch (value.Kind) {
    case ekBoolean:
        return value.BoolValue;
    case ekInteger:
        return value.IntValue != 0;
    case ekReal:
        return value.RealValue != 0;
    case ekString:
        return !value.StrValue.isEmpty();
    default:
        return false;
    }
}

// VAL of a text: an integer, a real, a boolean, a date or a time.
bool valueOfText(const QString& text, TExpResult& result)
{
    std::int32_t integer = 0;
    // The integer form goes first, so "12" stays an integer and "12.0" becomes a real; "$FF" gives
    // 255.
    if (parseInteger(text, integer)) {
        result = TExpResult::integer(integer);
        return true;
    }
    double real = 0;
    if (parseReal(text, real, /*lenient=*/true)) {
        result = TExpResult::real(real);
        return true;
    }
    const QString upper = upperAscii(text);
    if (spells(upper, u"FALSE") || spells(upper, u"TRUE")) {
        result = TExpResult::boolean(spells(upper, u"TRUE"));
        return true;
    }
    for (const QChar separator : {QChar(u'.'), QChar(u':')}) {
        const qsizetype first = text.indexOf(separator);
        // Needs a character before the first separator and one between the two. "1.2.24"
        // qualifies: the first is at 1 and the search from 3 finds the second. "1..24" does not.
        if (first < 1 || text.indexOf(separator, first + 2) < 0) {
            continue;
        }
        QStringView fields[3];
        std::int32_t values[3] = {};
        // The fields go through parseInteger, which skips leading blanks, so "1. 2.2024" is still
        // a date.
        if (!splitThree(text, separator, fields) || !parseInteger(fields[0], values[0])
            || !parseInteger(fields[1], values[1]) || !parseInteger(fields[2], values[2])) {
            return false;
        }
        if (separator == u'.') {
            // A text that has the form of a date but names no real day raises an exception instead
            // of returning false.
            result = TExpResult::date(EncodeCalcDate(windowYear(values[2]), values[1], values[0]));
        } else {
            result = TExpResult::time(EncodeCalcTime(values[0], values[1], values[2]));
        }
        return true;
    }
    return false;
}

// Number, order and kinds have to match exactly: an integer is not accepted for a real, nor the
// reverse.
bool isKind(const TArgumentDynArray& arguments, std::initializer_list<TExpKind> kinds)
{
    if (arguments.size() != qsizetype(kinds.size())) {
        return false;
    }
    qsizetype i = 0;
    for (const TExpKind kind : kinds) {
        if (arguments[i++].Kind != kind) {
            return false;
        }
    }
    return true;
}

// The string and general functions; false when the arguments do not suit.
bool generalFunction(Builtin function, const TArgumentDynArray& a, TExpResult& result)
{
    switch (function) {
    case fnLength:
        if (!isKind(a, {ekString})) {
            return false;
        }
        result = TExpResult::integer(std::int32_t(qMin<qsizetype>(a[0].StrValue.size(), MaxInt)));
        return true;
    case fnTrim:
    case fnTrimLeft:
    case fnTrimRight:
        if (!isKind(a, {ekString})) {
            return false;
        }
        // Each one-sided function switches off the opposite side, and TRIM switches off neither.
        result = TExpResult::string(trimmed(a[0].StrValue, function != fnTrimRight, function != fnTrimLeft));
        return true;
    case fnLeft:
        if (!isKind(a, {ekString, ekInteger})) {
            return false;
        }
        result = TExpResult::string(substring(a[0].StrValue, 1, a[1].IntValue));
        return true;
    case fnRight:
        if (!isKind(a, {ekString, ekInteger})) {
            return false;
        }
        // The start is counted back from the end: for "abcdef" and 2 it is 6 - 2 + 1 = 5, which
        // gives "ef". A count above the length makes the start fall below 1, and substring raises
        // it to 1.
        result = TExpResult::string(substring(a[0].StrValue, a[0].StrValue.size() - qint64(a[1].IntValue) + 1, 32767));
        return true;
    case fnMiddle:
        if (!isKind(a, {ekString, ekInteger, ekInteger})) {
            return false;
        }
        result = TExpResult::string(substring(a[0].StrValue, a[1].IntValue, a[2].IntValue));
        return true;
    case fnIf:
        if (a.size() != 3) {
            return false;
        }
        // Both values were computed before the call; here one is merely chosen, and the two may be
        // of different kinds.
        result = isTrue(a[0]) ? a[1] : a[2];
        return true;
    case fnString: {
        if (!isKind(a, {ekString, ekInteger})) {
            return false;
        }
        // A count below 1 is taken as 1, so STRING('ab', 0) is still "ab".
        const qint64 times = qMax(a[1].IntValue, 1);
        checkStringLength(qint64(a[0].StrValue.size()) * times);
        result = TExpResult::string(a[0].StrValue.repeated(times));
        return true;
    }
    case fnPos: {
        const bool withStart = isKind(a, {ekString, ekString, ekInteger});
        if (!withStart && !isKind(a, {ekString, ekString})) {
            return false;
        }
        const QString& sub = a[0].StrValue;
        // indexOf would find an empty text at index 0 and report position 1; here it counts as not
        // found.
        if (sub.isEmpty()) {
            result = TExpResult::integer(0);
            return true;
        }
        if (!withStart) {
            result = TExpResult::integer(std::int32_t(a[1].StrValue.indexOf(sub) + 1));
            return true;
        }
        const qint64 start = qMax(a[2].IntValue, 1);
        const qsizetype found = substring(a[1].StrValue, start, 32767).indexOf(sub);
        // The index counts from the start of the cut text. For POS('b', 'abcb', 3) the rest is
        // "cb", the index 1, and 1 + 3 = 4 is the position in the whole text.
        result = TExpResult::integer(found < 0 ? 0 : std::int32_t(found + start));
        return true;
    }
    case fnUpCase:
    case fnLoCase:
    case fnWordCase:
        if (!isKind(a, {ekString})) {
            return false;
        }
        result = TExpResult::string(function == fnUpCase
                ? a[0].StrValue.toUpper()
                : (function == fnLoCase ? a[0].StrValue.toLower() : wordCase(a[0].StrValue)));
        return true;
    case fnChr:
        if (!isKind(a, {ekInteger})) {
            return false;
        }
        // The low 16 bits make the character: 65 gives "A", and so does 65601, which is 65536 +
        // 65.
        result = TExpResult::string(QString(QChar(char16_t(a[0].IntValue & 0xFFFF))));
        return true;
    case fnStr: {
        if (a.size() < 1 || a.size() > 2 || (a.size() == 2 && a[1].Kind != ekInteger)) {
            return false;
        }
        const TExpResult& x = a[0];
        if (x.Kind == ekReal) {
            // The second argument sets the digits of a real and has no effect on the other kinds.
            // A text is not accepted by STR.
            result = TExpResult::string(FloatToStrDigits(a.size() == 2 ? a[1].IntValue : 10, x.RealValue, u'.'));
            return true;
        }
        if (x.Kind == ekBoolean || x.Kind == ekInteger || x.Kind == ekDate || x.Kind == ekTime) {
            result = TExpResult::string(TCalculator::ResultText(x));
            return true;
        }
        return false;
    }
    case fnVal:
        if (a.size() != 1) {
            return false;
        }
        if (a[0].Kind != ekString) {
            // A value that is no text is already converted and comes back as it is.
            result = a[0];
            return true;
        }
        return valueOfText(a[0].StrValue, result);
    case fnIsNull:
        if (a.size() != 1) {
            return false;
        }
        // A missing value or an empty text is null; 0 and False are not.
        result = TExpResult::boolean(a[0].Kind == ekNone || (a[0].Kind == ekString && a[0].StrValue.isEmpty()));
        return true;
    default:
        return false;
    }
}

} // namespace

// Tries the built-in functions first and the signal last. A handler thus gets unknown names and
// also built-in ones whose arguments did not suit, such as LENGTH(5), but not MIN and MAX, which
// return before it. An exception from a function leaves without asking the handler.
void TCalculator::GetFunctionValue(const QString& name, const TArgumentDynArray& arguments, TExpResult& result)
{
    result.Kind = ekError;
    const Builtin function = builtin(name);
    if (function == fnMin || function == fnMax) {
        if (!arguments.isEmpty()) {
            extreme(arguments, function == fnMax, result);
        }
        return;
    }
    // numericFunction declines the names it does not know, so CHR(65) and STR(5), also called with
    // one number, go on to generalFunction.
    if (arguments.size() == 1 && isNumber(arguments.front().Kind)
        && numericFunction(function, arguments.front(), result)) {
        return;
    }
    generalFunction(function, arguments, result);
    if (result.Kind == ekError && isSignalConnected(QMetaMethod::fromSignal(&TCalculator::getFunctionValue))) {
        Q_EMIT getFunctionValue(name, arguments, result);
    }
}

// ---------------------------------------------------------------------------
// Datasets

TCalcDataset::TCalcDataset(QObject* parent)
    : QObject(parent)
{
}

TCalcDataset::~TCalcDataset() = default;

TCustomDatasetCalculator::TCustomDatasetCalculator(QObject* owner)
    : TCalculator(owner)
{
}

TCustomDatasetCalculator::~TCustomDatasetCalculator() = default;

void TCustomDatasetCalculator::GetVariableValue(const QString& name, TExpResult& result)
{
    // Fields are asked first, so a column called PI or TODAY hides the constant while the dataset
    // is open.
    const int field = hasOpenDataset() ? m_dataset->fieldIndex(name) : -1;
    if (field < 0) {
        TCalculator::GetVariableValue(name, result);
        return;
    }
    // With calculated fields switched off such a field reads as an empty text, and its value is
    // not requested.
    if (m_noCalcFields && !m_dataset->isDataField(field)) {
        result = TExpResult::string(QString());
        return;
    }
    try {
        const QVariant value = m_dataset->value(field);
        switch (m_dataset->fieldClass(field)) {
        case cfInteger:
            // SQLite keeps 64 bits in any integer column.
            result = integerOrReal(value.toLongLong());
            break;
        case cfString:
            // The fields hold texts of the ANSI code page.
            result = TExpResult::string(AnsiCodec::toUnicode(AnsiCodec::fromUnicode(value.toString())));
            break;
        case cfLargeInt:
            // Large integers are computed as doubles, which hold whole numbers exactly up to 2 to
            // the power 53.
            result = TExpResult::real(double(value.toLongLong()));
            break;
        case cfFloat:
        case cfBcd:
            result = TExpResult::real(value.toDouble());
            break;
        case cfBoolean:
            result = TExpResult::boolean(value.toBool());
            break;
        case cfDate:
        case cfDateTime:
            // A moment keeps its time as the fraction of the day count, so it takes part in
            // comparisons although it is not printed.
            result = TExpResult::date(value.toDouble());
            break;
        case cfTime:
            result = TExpResult::time(value.toDouble());
            break;
        case cfOther:
            result = TExpResult::string(value.toString());
            break;
        }
    } catch (const std::exception&) {
        // A value the dataset cannot read is no value: the expression goes on with an empty text.
        result = TExpResult::string(QString());
    }
}

void TCustomDatasetCalculator::Calculate()
{
    // Without an open dataset the text goes to the ordinary parser, which refuses "#" as an
    // invalid character.
    if (Expression().trimmed().startsWith(u'#') && hasOpenDataset()) {
        calculateAggregate();
    } else {
        TCalculator::Calculate();
    }
}

namespace {

// A field's value as a number; false for a text that is no number or a kind that has none.
bool fieldNumber(TCalcDataset& dataset, int field, double& number)
{
    const QVariant value = dataset.value(field);
    switch (dataset.fieldClass(field)) {
    case cfString:
    case cfOther: {
        // A null text counts as 0, whereas a text that cannot be read as a number fails and ends
        // the aggregate.
        if (value.isNull()) {
            number = 0;
            return true;
        }
        bool error = false;
        number = double(StrToFloatDefEx(value.toString(), 0, &error));
        return !error && std::isfinite(number);
    }
    case cfBoolean:
        return false;
    default:
        number = value.toDouble();
        return std::isfinite(number);
    }
}

} // namespace

void TCustomDatasetCalculator::calculateAggregate()
{
    m_result = TExpResult();
    m_result.Kind = ekError;
    const QString expression = Expression();
    qsizetype end = expression.size();
    while (end > 0 && expression[end - 1].isSpace()) {
        --end;
    }
    // The errors of an aggregate share one position, just after the last character that is not
    // blank, counted from 1.
    const qsizetype position = end + 1;
    auto fail = [&](const QString& message) { m_result = errorResult(message, position); };

    // Drops the "#"; what is left has the form NAME(inner)format, as in "SUM(PRICE * 2)%.2f".
    const QString text = expression.trimmed().mid(1);
    const qsizetype open = text.indexOf(u'(');
    if (open < 0) {
        return fail(QStringLiteral("Ожидалось выражение агрегации атрибута"));
    }
    const QString name = text.left(open).toUpper();
    enum { Sum, Min, Max, Avg } kind;
    if (spells(name, u"SUM")) {
        kind = Sum;
    } else if (spells(name, u"MIN")) {
        kind = Min;
    } else if (spells(name, u"MAX")) {
        kind = Max;
    } else if (spells(name, u"AVG")) {
        kind = Avg;
    } else {
        return fail(QStringLiteral("Функция агрегации \"%1\"не поддерживается").arg(name));
    }
    // The last ")" closes the argument, so the inner expression may have parentheses of its own:
    // "#SUM((A + B) * 2)" keeps "(A + B) * 2". For the same reason the format after it cannot
    // contain one.
    const qsizetype close = text.lastIndexOf(u')');
    if (close < open) {
        return fail(QStringLiteral("Не хватает закрывающей скобки"));
    }
    const QString inner = text.mid(open + 1, close - open - 1);
    const QString format = text.mid(close + 1).left(1024);
    // An argument that is just a field's name is read straight from the dataset; anything else
    // gives -1 and is evaluated as an expression on each accepted record.
    const int field = m_dataset->fieldIndex(inner);

    auto recordValue = [&](double& number) {
        if (field >= 0) {
            return fieldNumber(*m_dataset, field, number);
        }
        TExpResult value;
        // Evaluate writes into a local value and leaves m_result alone; field names in the
        // expression read the dataset's current record.
        Evaluate(inner, value);
        if (isNumber(value.Kind)) {
            number = asReal(value);
            return true;
        }
        if (value.Kind != ekString) {
            return false;
        }
        bool error = false;
        number = double(StrToFloatDefEx(value.StrValue, 0, &error));
        return !error && std::isfinite(number);
    };

    TCalcDataset& dataset = *m_dataset;
    BeginProgress(dataset.recordCount(), QStringLiteral("Выполнение запроса..."), 150);
    // Ends the progress on each way out, the early returns and exceptions included; without it a
    // failed record would leave the progress open.
    const auto endProgress = qScopeGuard([] { EndProgress(); });
    double total = 0;
    qint64 count = 0;
    bool accepted = false;
    // The aggregate moves the dataset and does not restore its place: it ends behind the last
    // record, or on the one that failed.
    dataset.first();
    while (!dataset.eof()) {
        SetProgress(int(qMin<qint64>(count, MaxInt)));
        if (AcceptRecord()) {
            double number = 0;
            if (!recordValue(number)) {
                return fail(incompatibleTypes());
            }
            // The first accepted record sets the total, so that MIN over positive numbers does not
            // start from 0. When none is accepted the total stays 0.
            if (!accepted) {
                total = number;
            } else if (kind == Sum || kind == Avg) {
                total += number;
            } else if (kind == Min ? number < total : number > total) {
                total = number;
            }
            accepted = true;
        }
        ++count;
        dataset.next();
    }
    if (kind == Avg && count > 0) {
        total /= double(count);
    }
    // One test after the loop is enough for a sum: once it is infinite, adding finite numbers does
    // not bring it back.
    if (!std::isfinite(total)) {
        return fail(QString::fromUtf16(CalcMessages::FloatOverflow));
    }
    const QString digits = FloatToStrDigits(10, total);
    QString report = digits;
    if (!format.isEmpty()) {
        // The format is tried with the number first and then, for a "%s", with its text. One that
        // suits neither does not fail the aggregate: the plain digits are shown.
        try {
            report = FormatCalcValue(format, total);
        } catch (const ECalcConvertError&) {
            try {
                report = FormatCalcValue(format, digits);
            } catch (const ECalcConvertError&) {
                report = digits;
            }
        }
    }
    m_result = TExpResult();
    m_result.Kind = ekReport;
    m_result.StrValue = report;
}

TDatasetCalculator::TDatasetCalculator(QObject* owner)
    : TCustomDatasetCalculator(owner)
{
}

TDatasetCalculator::~TDatasetCalculator() = default;

// ---------------------------------------------------------------------------
// Formatting

namespace {

[[noreturn]] void raiseFormat(const QString& format)
{
    throw ECalcConvertError(QStringLiteral("Формат \"%1\" недопустим или несовместим с аргументом").arg(format));
}

// Digits in groups of three, the way "%n" writes them.
QString grouped(const QString& digits)
{
    // Counted from the right: in "1234567" six digits remain at index 1 and three at index 4,
    // which gives "1 234 567". Takes bare digits, since a sign would be counted as one.
    QString result;
    const qsizetype n = digits.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (i > 0 && (n - i) % 3 == 0) {
            result += u' ';
        }
        result += digits[i];
    }
    return result;
}

QString formatNumber(QChar type, int precision, double value)
{
    const QChar separator = decimalSeparator();
    auto withSeparator = [separator](QString text) {
        // QString::number writes "." in every locale, so the separator is put in afterwards.
        text.replace(u'.', separator);
        return text;
    };
    // -1 stands for a precision that was not given, and each type then uses its own default.
    precision = qBound(-1, precision, 18);
    switch (type.toLower().unicode()) {
    case 'f':
        return withSeparator(QString::number(value, 'f', precision < 0 ? 2 : precision));
    case 'e': {
        // The precision counts significant digits, one of them before the point, hence the -1:
        // "%.3e" of 1234.5 gives 1.23E+003 where the separator is ".".
        QString text = QString::number(value, 'E', precision < 0 ? 14 : qMax(precision - 1, 0));
        // Three exponent digits with a sign, as the class library writes them.
        const qsizetype e = text.indexOf(u'E');
        const QChar sign = text[e + 1];
        QString exponent = text.mid(e + 2);
        exponent = exponent.rightJustified(3, u'0');
        return withSeparator(text.left(e) + u'E' + sign + exponent);
    }
    case 'g':
        return withSeparator(QString::number(value, 'G', precision < 0 ? 15 : qMax(precision, 1)));
    default: { // 'n' and 'm': fixed with the thousands grouped
        // Formatted without the sign, which would upset the grouping, and given it back at the
        // end: -1234567.891 with "%n" gives -1 234 567.89 where the separator is ".".
        const QString fixed = QString::number(std::abs(value), 'f', precision < 0 ? 2 : precision);
        const qsizetype point = fixed.indexOf(u'.');
        QString text = grouped(point < 0 ? fixed : fixed.left(point));
        if (point >= 0) {
            text += separator + fixed.mid(point + 1);
        }
        return value < 0 ? u'-' + text : text;
    }
    }
}

// One pass over the format; number or text is the single argument.
QString applyFormat(const QString& format, const double* number, const QString* text)
{
    // Exactly one of number and text is set by the callers, and a type that does not suit it
    // raises ECalcConvertError. calculateAggregate relies on that to try the other one.
    QString result;
    bool used = false;
    const qsizetype n = format.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = format[i];
        if (c != u'%') {
            result += c;
            continue;
        }
        if (++i >= n) {
            raiseFormat(format);
        }
        if (format[i] == u'%') {
            result += u'%';
            continue;
        }
        // [index:] [-] [width] [.precision] type
        auto readNumber = [&](int& value) {
            value = 0;
            qsizetype digits = 0;
            while (i < n && isDigit(format[i])) {
                // Capped at each digit, so a long run neither overflows nor asks for padding of an
                // enormous width.
                value = qMin(value * 10 + (format[i].unicode() - '0'), 9999);
                ++i;
                ++digits;
            }
            return digits > 0;
        };
        int index = 0;
        const qsizetype mark = i;
        // Digits are an index when ":" follows and a width otherwise, so without the colon the
        // scan goes back to the mark and reads them again.
        if (readNumber(index) && i < n && format[i] == u':') {
            ++i;
        } else {
            i = mark;
            // Without an index a second specifier asks for a second argument, which does not
            // exist: "%f %f" raises, while "%f %0:f" writes the number twice.
            index = used ? 1 : 0;
        }
        bool leftAligned = false;
        if (i < n && format[i] == u'-') {
            leftAligned = true;
            ++i;
        }
        int width = 0;
        readNumber(width);
        int precision = -1;
        if (i < n && format[i] == u'.') {
            ++i;
            // A point without digits sets the precision to 0, not back to the default: "%.f"
            // writes no decimals.
            readNumber(precision);
        }
        if (i >= n || index != 0) {
            raiseFormat(format);
        }
        const QChar type = format[i].toLower();
        QString piece;
        if (type == u's' && text) {
            // For a text the precision is the greatest length: "%.3s" of "12345" gives "123".
            piece = precision >= 0 ? text->left(precision) : *text;
        } else if (number && (type == u'f' || type == u'e' || type == u'g' || type == u'n' || type == u'm')) {
            piece = formatNumber(type, precision, *number);
        } else {
            raiseFormat(format);
        }
        used = true;
        // The width is a minimum: a shorter piece is padded with blanks and a longer one is not
        // cut.
        result += leftAligned ? piece.leftJustified(width) : piece.rightJustified(width);
    }
    return result;
}

} // namespace

QString FormatCalcValue(const QString& format, double value)
{
    return applyFormat(format, &value, nullptr);
}

QString FormatCalcValue(const QString& format, const QString& value)
{
    return applyFormat(format, nullptr, &value);
}
