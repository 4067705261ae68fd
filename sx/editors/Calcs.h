#pragma once

// The expression calculator: one-line typed expressions of numbers, strings,
// booleans, dates and times with arithmetic, bitwise, logical, string and
// comparison operators, the built-in functions and constants, and names and
// functions the owner answers through two events. A bad expression never
// raises: the result is of the error kind with a Russian message and the
// 1-based position of the first character not yet read when it was found.
// The first failure found is the one reported: the checks of the constructs
// still open ("Закрывающая скобка не найдена") never replace it, and when
// both readings below fail, the first reading's failure stands.
//
// Grammar, loosest first (every binary level left-associative):
//   1 comparison  level2 {("=" | "<>" | "<" | ">" | "<=" | ">=") level2}
//   2 sum         ["+" | "-"] level3 {("+" | "-" | OR | XOR) level3}
//   3 product     level4 {("*" | "/" | AND | DIV | MOD | SHR | SHL) level4}
//   4 power       level5 {"^" level5}
//   5 negation    [NOT] primary
//   6 primary     literal | "(" level1 ")" | name ["(" level1 {list level1} ")"]
// An expression is read twice at most: with ".", ":" and "," as decimal, time
// and list separators, and when that fails with ",", "%" and ";".
//
// The dataset calculator adds the fields of a dataset as names and the
// aggregates "#SUM(x)", "#MIN(x)", "#MAX(x)", "#AVG(x)" over all its records,
// optionally followed by a format ("#SUM(PRICE)%.2f руб.").
//
// Events. OnGetVariableValue and OnGetFunctionValue are the signals
// getVariableValue(name, result) and getFunctionValue(name, arguments,
// result); their result is a reference, so handlers must be connected
// directly. An event counts as assigned when something is connected to it.

#include "platform/core/Exception.h"
#include "sx/base/FloatFmt.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <cstdint>

// The kind of a calculated value.
enum TExpKind : std::uint8_t {
    ekNone = 0,
    ekBoolean = 1,
    ekString = 2,
    ekInteger = 3, // 32-bit signed
    ekReal = 4,
    ekDate = 5, // days since 30.12.1899, the time of day as the fraction
    ekTime = 6, // the fraction of a day
    ekError = 7,
    ekReport = 8, // the text of an aggregate
};

// "Целый", "Вещественный", ...; empty for ekNone and for a kind out of range.
QString ExpKindName(TExpKind kind);

// A value of the calculators. Only the field that matches Kind is meaningful.
struct TExpResult
{
    TExpKind Kind = ekNone;
    bool BoolValue = false;
    QString StrValue; // ekString, and the text of ekReport
    std::int32_t IntValue = 0;
    double RealValue = 0;
    double DateValue = 0;
    double TimeValue = 0;
    std::int32_t ErrorPos = 0; // ekError: 1-based
    QString ErrorText; // ekError

    static TExpResult boolean(bool value);
    static TExpResult string(const QString& value);
    static TExpResult integer(std::int32_t value);
    static TExpResult real(double value);
    static TExpResult date(double value);
    static TExpResult time(double value);
};

// The evaluated arguments of a call, in order.
using TArgumentDynArray = QList<TExpResult>;

// The faults of the arithmetic (FloatFmt.h) end an evaluation with their message.
// A date or time that cannot be encoded.
TV_DECLARE_EXCEPTION(ECalcConvertError, Exception);

// The messages of the calculators.
namespace CalcMessages {
inline constexpr char16_t DivisionByZero[] = u"Деление на ноль";
inline constexpr char16_t InvalidFloatOp[] = u"Неверная операция с вещественными числами";
inline constexpr char16_t FloatOverflow[] = u"Вещественное переполнение";
inline constexpr char16_t FloatZeroDivide[] = u"Вещественное деление на ноль";
inline constexpr char16_t BadDate[] = u"Неверный аргумент для кодирования даты";
inline constexpr char16_t BadTime[] = u"Неверный аргумент для кодирования времени";
inline constexpr char16_t NotCalculated[] = u"Выражение не вычислено";
} // namespace CalcMessages

// X itself when it is a finite number; raises EInvalidOp for a NaN and EOverflow for an infinity.
double CheckedReal(double X);
// Raises EZeroDivide ("Вещественное деление на ноль").
[[noreturn]] void RaiseFloatZeroDivide();

// Day counts of dates and times. Raise ECalcConvertError for a date or time that does not exist.
double EncodeCalcDate(int year, int month, int day);
double EncodeCalcTime(int hour, int minute, int second);
// "dd.mm.yyyy" and "hh:mm:ss", the forms dates and times are shown in.
QString CalcDateText(double value);
QString CalcTimeText(double value);
// The date value of a local date and time: the day count and the part of the day gone.
double CalcDateTimeValue(const QDateTime& moment);
// Now, with the time of day, as the clock set by SetCalcClock reads it.
double CalcToday();
// The clock that TODAY reads; the system's local time when null.
using TCalcClock = QDateTime (*)();
void SetCalcClock(TCalcClock clock);

class TCalculator : public QObject
{
    Q_OBJECT

    Q_PROPERTY(QString Expression READ Expression WRITE SetExpression)
    Q_PROPERTY(bool EmptyAsTrue READ EmptyAsTrue WRITE SetEmptyAsTrue)

public:
    explicit TCalculator(QObject* owner = nullptr);
    ~TCalculator() override;

    QString Expression() const { return m_expression; }
    void SetExpression(const QString& value) { m_expression = value; }
    // An empty or blank expression gives True instead of failing.
    bool EmptyAsTrue() const { return m_emptyAsTrue; }
    void SetEmptyAsTrue(bool value) { m_emptyAsTrue = value; }

    // The result of the last Calculate.
    const TExpResult& Result() const { return m_result; }

    // Evaluates Expression into Result.
    virtual void Calculate();
    // Evaluates text into result. Never raises for a bad expression; only an
    // exception that is not an Exception passes.
    void Evaluate(const QString& text, TExpResult& result);
    // Result as text; an error as "message (позиция N)".
    virtual QString GetResultText() const;
    // A value as its result text (reals with "." whatever the locale).
    static QString ResultText(const TExpResult& value);

    // The value of an upper-cased name: the built-in constants, then the
    // event; a result left at ekError means the name is unknown.
    virtual void GetVariableValue(const QString& name, TExpResult& result);
    // The value of a call (result enters as ekError): the built-in functions,
    // then the event; a result left at ekError means no function applies.
    virtual void GetFunctionValue(const QString& name, const TArgumentDynArray& arguments, TExpResult& result);

Q_SIGNALS:
    void getVariableValue(const QString& name, TExpResult& result);
    void getFunctionValue(const QString& name, const TArgumentDynArray& arguments, TExpResult& result);

protected:
    TExpResult m_result;

private:
    class Pass;
    friend class Pass;

    QString m_expression;
    bool m_emptyAsTrue = false;
};

// ---------------------------------------------------------------------------
// Dataset calculator

// What the dataset calculator reads of a field.
enum TCalcFieldClass : std::uint8_t {
    cfInteger, // 8-, 16- and 32-bit integers and auto-increments: ekInteger
    cfString, // ekString
    cfLargeInt, // 64-bit integers: ekReal
    cfFloat, // floats and currency: ekReal
    cfBcd, // decimals: ekReal
    cfBoolean, // ekBoolean
    cfDate, // ekDate
    cfTime, // ekTime
    cfDateTime, // ekDate with the time of day
    cfOther, // ekString, the value as text
};

// The least a dataset offers the dataset calculator: fields found by name and
// read in the current record, and records walked in order. Its destruction
// clears the calculators that hold it.
class TCalcDataset : public QObject
{
    Q_OBJECT

public:
    explicit TCalcDataset(QObject* parent = nullptr);
    ~TCalcDataset() override;

    virtual bool isOpen() const = 0;
    virtual int recordCount() = 0;
    // Moves to the first record; eof() when there is none.
    virtual void first() = 0;
    virtual void next() = 0;
    virtual bool eof() const = 0;

    virtual int fieldCount() const = 0;
    // The field's index, the name compared without regard to case; -1 when none.
    virtual int fieldIndex(const QString& name) const = 0;
    virtual QString fieldName(int field) const = 0;
    virtual QString fieldDisplayName(int field) const { return fieldName(field); }
    virtual TCalcFieldClass fieldClass(int field) const = 0;
    // False for calculated, lookup and aggregate fields.
    virtual bool isDataField(int field) const = 0;
    // The field's value in the current record; null for no value. Dates,
    // times and date-times are day counts (doubles).
    virtual QVariant value(int field) const = 0;
};

class TCustomDatasetCalculator : public TCalculator
{
    Q_OBJECT

public:
    explicit TCustomDatasetCalculator(QObject* owner = nullptr);
    ~TCustomDatasetCalculator() override;

    TCalcDataset* Dataset() const { return m_dataset; }
    void SetDataset(TCalcDataset* dataset) { m_dataset = dataset; }
    // Fields that are not data fields read as the empty string.
    bool NoCalcFields() const { return m_noCalcFields; }
    void SetNoCalcFields(bool value) { m_noCalcFields = value; }

    // An expression that starts with "#" is an aggregate over an open dataset.
    void Calculate() override;
    // A field of the open dataset, else the inherited names.
    void GetVariableValue(const QString& name, TExpResult& result) override;
    // Whether the current record takes part in an aggregate.
    virtual bool AcceptRecord() { return true; }

private:
    bool hasOpenDataset() const { return m_dataset && m_dataset->isOpen(); }
    void calculateAggregate();

    QPointer<TCalcDataset> m_dataset;
    bool m_noCalcFields = false;
};

class TDatasetCalculator : public TCustomDatasetCalculator
{
    Q_OBJECT

    Q_PROPERTY(bool NoCalcFields READ NoCalcFields WRITE SetNoCalcFields)

public:
    explicit TDatasetCalculator(QObject* owner = nullptr);
    ~TDatasetCalculator() override;
};

// Delphi-style formatting of one argument ("%.2f", "%10.3e", "%s", "%%"),
// with the process-wide decimal separator. Raises ECalcConvertError when a
// placeholder does not suit the argument or there are more placeholders than one.
QString FormatCalcValue(const QString& format, double value);
QString FormatCalcValue(const QString& format, const QString& value);
