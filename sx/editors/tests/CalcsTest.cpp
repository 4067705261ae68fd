/*
 * Tests an expression calculator: texts go in, and kinds, result texts, error messages and
 * positions come out. Tables of rows feed parameterized tests, and a helper builds a calculator
 * per row, so rows share no calculator state. Other tests hold a calculator themselves, to read
 * its text or to answer its signals for names and functions. The clock behind TODAY and the
 * decimal separator are replaced just for the tests that need it. A last check runs random
 * expressions through a Python script and compares kinds and numbers.
 */
#include "sx/editors/Calcs.h"

#include "sx/base/GeomDefs.h"

#include <QDate>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

#include "tests/main/QtPrinters.h"

namespace {

// Works on a new calculator per call, so nothing from an earlier expression can leak into the
// next. The result is returned by value and outlives the local calculator. The flag goes in before
// Calculate, whose outcome it changes.
TExpResult evaluate(const QString& text, bool emptyAsTrue = false)
{
    TCalculator calculator;
    calculator.SetEmptyAsTrue(emptyAsTrue);
    calculator.SetExpression(text);
    calculator.Calculate();
    return calculator.Result();
}

// Gives the day number a date has in DateValue, counted from 30 December 1899 as day 0: 31
// December 1899 is 1 and 1 February 2024 is 45323. Being whole, it is exact as a double, and a
// time of day can be added as a fraction.
double dayOf(int year, int month, int day)
{
    return double(QDate(1899, 12, 30).daysTo(QDate(year, month, day)));
}

// One expression and the value it must give: its kind and its result text.
struct ValueCase
{
    // GoogleTest appends this to the test's name through caseName, so it must be unique within its
    // table and hold just letters, digits and underscores.
    const char* name;
    const char16_t* expression;
    // Needed next to the text, because a whole real looks like an integer: 1,5*2 must give a real
    // whose text is 3, MAX(1, 2) an integer whose text is 2.
    TExpKind kind;
    // Decimals of a real are cut, not rounded: ARCSIN(1) is 1.570796326... and shows as
    // 1.57079632; twice pi is 6.283185307... and shows as 6.2831853, without the closing zero.
    const char16_t* text;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// ValueCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const ValueCase& row, std::ostream* os)
{
    *os << row.name;
}

class CalcValue : public testing::TestWithParam<ValueCase>
{
};

TEST_P(CalcValue, GivesKindAndText)
{
    const ValueCase& row = GetParam();
    const TExpResult result = evaluate(QString::fromUtf16(row.expression));
    EXPECT_EQ(TCalculator::ResultText(result), QString::fromUtf16(row.text));
    EXPECT_EQ(int(result.Kind), int(row.kind)) << TCalculator::ResultText(result).toStdString();
}

// A generic lambda, so the same namer fits ValueCase and ErrorCase, both of which have a name
// field.
auto caseName = [](const auto& info) { return std::string(info.param.name); };

// Several rows tell one grouping from another: 1+2 or 4-1 is ((1+2) or 4)-1 = 7-1 = 6, not (1+2)
// or (4-1) = 3, and 2^3^2 is 8^2 = 64, not 2^9 = 512. Integers are 32 bits wide: 2^31 no longer
// fits and turns real, 1 shl 33 shifts by 33 mod 32 = 1, and -1 shr 28 leaves four ones, 15. The
// least integer is built by subtraction, since 2147483648 is refused as a literal. In MAX(1,5; 2)
// the comma must be a decimal mark, or 5 would win.
INSTANTIATE_TEST_SUITE_P(Arithmetic, CalcValue,
    testing::Values(ValueCase {"Precedence", u"2+3*4", ekInteger, u"14"},
        ValueCase {"SumsLeftToRight", u"10-2-3", ekInteger, u"5"},
        ValueCase {"ProductsLeftToRight", u"17 div 3 mod 4", ekInteger, u"1"},
        ValueCase {"ShiftsAmongProducts", u"3*2 shl 1", ekInteger, u"12"},
        ValueCase {"OrAmongSums", u"1+2 or 4-1", ekInteger, u"6"},
        ValueCase {"Parentheses", u"(2+3)*4", ekInteger, u"20"},
        ValueCase {"IntegerQuotientIsReal", u"7/2", ekReal, u"3.5"}, ValueCase {"Div", u"7 div 2", ekInteger, u"3"},
        ValueCase {"DivTowardZero", u"-7 div 2", ekInteger, u"-3"},
        ValueCase {"ModSignOfLeft", u"-7 mod 2", ekInteger, u"-1"},
        ValueCase {"UnaryMinusOverPower", u"-2^2", ekInteger, u"-4"},
        ValueCase {"UnaryMinusOverProduct", u"-2*3", ekInteger, u"-6"}, ValueCase {"UnaryPlus", u"+5", ekInteger, u"5"},
        ValueCase {"PowersLeftAssociative", u"2^3^2", ekInteger, u"64"},
        ValueCase {"PowerBeyondIntegerIsReal", u"2^31", ekReal, u"2147483648"},
        ValueCase {"NegativeIntegerPowerIsReal", u"2^(-1)", ekReal, u"0.5"},
        ValueCase {"NegativeIntegerPowerOfFour", u"4^(-2)", ekReal, u"0.0625"},
        ValueCase {"RealNegativePower", u"2.0^(-1)", ekReal, u"0.5"},
        ValueCase {"IntegerPowerZero", u"5^0", ekInteger, u"1"}, ValueCase {"RealTimesZero", u"1.5*0", ekReal, u"0"},
        ValueCase {"MixedSumIsReal", u"1+0.5", ekReal, u"1.5"},
        ValueCase {"RealExponent", u"1.5E-3", ekReal, u"0.0015"},
        ValueCase {"RealWithExponent", u"1.0E5", ekReal, u"100000"},
        ValueCase {"SumOverflowIsReal", u"2147483647+1", ekReal, u"2147483648"},
        ValueCase {"DifferenceOverflowIsReal", u"-2147483647-2", ekReal, u"-2147483649"},
        ValueCase {"ProductOverflowIsReal", u"65536*65536", ekReal, u"4294967296"},
        ValueCase {"LeastIntegerStaysInteger", u"-2147483647-1", ekInteger, u"-2147483648"},
        ValueCase {"DivOverflowIsReal", u"(0-2147483647-1) div (0-1)", ekReal, u"2147483648"},
        ValueCase {"ModOfLeastInteger", u"(0-2147483647-1) mod (0-1)", ekInteger, u"0"},
        ValueCase {"BitwiseOr", u"5 or 2", ekInteger, u"7"}, ValueCase {"BitwiseXor", u"6 xor 3", ekInteger, u"5"},
        ValueCase {"BitwiseAnd", u"6 and 3", ekInteger, u"2"}, ValueCase {"ShiftLeft", u"1 shl 33", ekInteger, u"2"},
        ValueCase {"ShiftRightFillsZeros", u"(0-1) shr 28", ekInteger, u"15"},
        ValueCase {"NotInteger", u"not 0", ekInteger, u"-1"},
        ValueCase {"NotBoolean", u"not (1 > 2)", ekBoolean, u"True"},
        ValueCase {"SecondPassDecimalComma", u"1,5*2", ekReal, u"3"},
        ValueCase {"SecondPassListSeparator", u"MAX(1,5; 2)", ekInteger, u"2"},
        ValueCase {"FirstPassList", u"MAX(1, 2)", ekInteger, u"2"}),
    caseName);

// Comparisons group left to right, so 1 < 2 = TRUE compares the boolean of 1 < 2 with TRUE. The
// operator or ranks with the sums, as the arithmetic table shows, so comparisons joined by it
// stand in parentheses. On booleans or, xor and and are logical, on integers bitwise.
INSTANTIATE_TEST_SUITE_P(Comparisons, CalcValue,
    testing::Values(ValueCase {"StringsConcatenate", u"'abc' + 'def'", ekString, u"abcdef"},
        ValueCase {"StringsOrdered", u"'a' < 'b'", ekBoolean, u"True"},
        ValueCase {"StringsCaseSensitive", u"'a' = 'A'", ekBoolean, u"False"},
        ValueCase {"IntegerAgainstReal", u"1 = 1.0", ekBoolean, u"True"},
        ValueCase {"FalseBeforeTrue", u"FALSE < TRUE", ekBoolean, u"True"},
        ValueCase {"ChainComparesBoolean", u"1 < 2 = TRUE", ekBoolean, u"True"},
        ValueCase {"NotEqual", u"1 <> 2", ekBoolean, u"True"},
        ValueCase {"GreaterEqual", u"2 >= 2", ekBoolean, u"True"},
        ValueCase {"LessEqual", u"3 <= 2", ekBoolean, u"False"},
        ValueCase {"BooleanOr", u"(1>2) or (2>1)", ekBoolean, u"True"},
        ValueCase {"BooleanXor", u"TRUE xor TRUE", ekBoolean, u"False"},
        ValueCase {"BooleanAnd", u"TRUE and FALSE", ekBoolean, u"False"},
        ValueCase {"DatesCompare", u"01.02.2024 < 02.02.2024", ekBoolean, u"True"},
        ValueCase {"TimesCompare", u"12:30:00 > 12:29:59", ekBoolean, u"True"}),
    caseName);

// A two-digit year falls in the window 1950 to 2049: 49 gives 2049 and 50 gives 1950. The
// SecondPass rows take commas in place of a date's points and percent signs in place of a time's
// colons.
INSTANTIATE_TEST_SUITE_P(Dates, CalcValue,
    testing::Values(ValueCase {"DateLiteral", u"01.02.2024", ekDate, u"01.02.2024"},
        ValueCase {"YearBelowFiftyIsThisCentury", u"1.2.49", ekDate, u"01.02.2049"},
        ValueCase {"YearFiftyIsLastCentury", u"1.2.50", ekDate, u"01.02.1950"},
        ValueCase {"TimeLiteral", u"12:30:00", ekTime, u"12:30:00"},
        ValueCase {"SecondPassDate", u"1,2,2003 < 2,2,2003", ekBoolean, u"True"},
        ValueCase {"SecondPassTime", u"12%30%00", ekTime, u"12:30:00"}),
    caseName);

// Names are matched without regard to case, and a name in double quotes reaches the same constant
// as a bare one. TODAY comes from the running clock here, so its row asks for an order that holds
// on any later day, not for a fixed date.
INSTANTIATE_TEST_SUITE_P(Names, CalcValue,
    testing::Values(ValueCase {"Pi", u"pi", ekReal, u"3.14159265"},
        ValueCase {"MaxInt", u"MaxInt", ekInteger, u"2147483647"},
        ValueCase {"MaxReal", u"MAXREAL", ekReal, u"1.7E308"},
        ValueCase {"QuotedName", u"\"Pi\" * 2", ekReal, u"6.2831853"},
        ValueCase {"TodayAfter2000", u"TODAY > 01.01.2000", ekBoolean, u"True"},
        ValueCase {"FunctionCaseFree", u"Sqrt(4) + SQRT(4) + sqrt(4)", ekReal, u"6"}),
    caseName);

// Every built-in function, a row each.
INSTANTIATE_TEST_SUITE_P(Builtins, CalcValue,
    testing::Values(ValueCase {"MinRealWins", u"MIN(3, 1.5)", ekReal, u"1.5"},
        ValueCase {"MinInteger", u"MIN(3, 1)", ekInteger, u"1"},
        ValueCase {"MaxWholeRealIsInteger", u"MAX(1.0, 2.0)", ekInteger, u"2"},
        ValueCase {"MaxString", u"MAX('b', 'a')", ekString, u"b"},
        ValueCase {"MinDate", u"MIN(02.02.2024, 01.02.2024)", ekDate, u"01.02.2024"},
        ValueCase {"MaxTime", u"MAX(10:00:00, 11:00:00)", ekTime, u"11:00:00"},
        ValueCase {"MaxSingle", u"MAX(7)", ekInteger, u"7"}, ValueCase {"AbsInteger", u"ABS(0-5)", ekInteger, u"5"},
        ValueCase {"AbsReal", u"ABS(0-2.5)", ekReal, u"2.5"},
        ValueCase {"AbsLeastIntegerIsReal", u"ABS(-2147483647-1)", ekReal, u"2147483648"},
        ValueCase {"SqrInteger", u"SQR(12)", ekInteger, u"144"},
        ValueCase {"SqrIntegerOverflowIsReal", u"SQR(65536)", ekReal, u"4294967296"},
        ValueCase {"SqrReal", u"SQR(1.5)", ekReal, u"2.25"}, ValueCase {"Sign", u"SIGN(0-3.5)", ekInteger, u"-1"},
        ValueCase {"SignZero", u"SIGN(0)", ekInteger, u"0"}, ValueCase {"Trunc", u"TRUNC(-1.7)", ekInteger, u"-1"},
        ValueCase {"TruncInteger", u"TRUNC(5)", ekInteger, u"5"},
        ValueCase {"TruncBeyondIntegers", u"TRUNC(1.0E10)", ekReal, u"10000000000"},
        ValueCase {"Ceil", u"CEIL(1.2)", ekInteger, u"2"}, ValueCase {"Floor", u"FLOOR(-1.2)", ekInteger, u"-2"},
        ValueCase {"RoundHalfToEvenDown", u"ROUND(2.5)", ekInteger, u"2"},
        ValueCase {"RoundHalfToEvenUp", u"ROUND(3.5)", ekInteger, u"4"},
        ValueCase {"Fix", u"FIX(-1.25)", ekReal, u"-0.25"}, ValueCase {"FixInteger", u"FIX(3)", ekReal, u"0"},
        ValueCase {"Sqrt", u"SQRT(2)", ekReal, u"1.41421356"},
        ValueCase {"ArcTan", u"ARCTAN(1)", ekReal, u"0.78539816"},
        ValueCase {"ArcSin", u"ARCSIN(1)", ekReal, u"1.57079632"},
        ValueCase {"ArcCos", u"ARCCOS(0)", ekReal, u"1.57079632"}, ValueCase {"Cos", u"COS(0)", ekReal, u"1"},
        ValueCase {"Sin", u"SIN(PI/2)", ekReal, u"1"}, ValueCase {"Tan", u"TAN(PI/4)", ekReal, u"1"},
        ValueCase {"Ln", u"LN(1)", ekReal, u"0"}, ValueCase {"Log2", u"LOG2(1024)", ekReal, u"10"},
        ValueCase {"Log10", u"LOG10(1000)", ekReal, u"3"}, ValueCase {"Length", u"LENGTH('abc')", ekInteger, u"3"},
        ValueCase {"Trim", u"'[' + TRIM('  a b  ') + ']'", ekString, u"[a b]"},
        ValueCase {"TrimLeft", u"'[' + TRIMLEFT('  a  ') + ']'", ekString, u"[a  ]"},
        ValueCase {"TrimRight", u"'[' + TRIMRIGHT('  a  ') + ']'", ekString, u"[  a]"},
        ValueCase {"Left", u"LEFT('abc', 2)", ekString, u"ab"},
        ValueCase {"LeftNone", u"LEFT('abc', 0)", ekString, u""},
        ValueCase {"Right", u"RIGHT('abc', 2)", ekString, u"bc"},
        ValueCase {"RightPastStart", u"RIGHT('abc', 5)", ekString, u"abc"},
        ValueCase {"Middle", u"MIDDLE('abcdef', 2, 3)", ekString, u"bcd"},
        ValueCase {"MiddleStartBelowOne", u"MIDDLE('abcdef', 0, 2)", ekString, u"ab"},
        ValueCase {"IfTrue", u"IF(1, 'yes', 2)", ekString, u"yes"},
        ValueCase {"IfFalse", u"IF('', 'yes', 2)", ekInteger, u"2"},
        ValueCase {"IfDateIsFalse", u"IF(01.01.2000, 1, 2)", ekInteger, u"2"},
        ValueCase {"StringRepeated", u"STRING('ab', 3)", ekString, u"ababab"},
        ValueCase {"StringOnceForZero", u"STRING('ab', 0)", ekString, u"ab"},
        ValueCase {"PosWithStart", u"POS('b', 'abcb', 3)", ekInteger, u"4"},
        ValueCase {"Pos", u"POS('c', 'abc')", ekInteger, u"3"},
        ValueCase {"PosAbsent", u"POS('x', 'abc')", ekInteger, u"0"},
        ValueCase {"UpCase", u"UPCASE('straße')", ekString, u"STRASSE"},
        ValueCase {"LoCase", u"LOCASE('ИВАН')", ekString, u"иван"},
        ValueCase {"Chr", u"CHR(65 + 65536)", ekString, u"A"},
        ValueCase {"WordCase", u"WORDCASE('иван петров-водкин')", ekString, u"Иван Петров-Водкин"},
        ValueCase {"StrDigits", u"STR(1/3, 5)", ekString, u"0.333"},
        ValueCase {"StrDefaultDigits", u"STR(1/3)", ekString, u"0.33333333"},
        ValueCase {"StrBoolean", u"STR(TRUE)", ekString, u"True"},
        ValueCase {"StrInteger", u"STR(12, 3)", ekString, u"12"},
        ValueCase {"StrDate", u"STR(01.02.2024)", ekString, u"01.02.2024"},
        ValueCase {"ValInteger", u"VAL('12')", ekInteger, u"12"}, ValueCase {"ValHex", u"VAL('$1F')", ekInteger, u"31"},
        ValueCase {"ValReal", u"VAL('1.5')", ekReal, u"1.5"},
        ValueCase {"ValBoolean", u"VAL('true')", ekBoolean, u"True"},
        ValueCase {"ValDate", u"VAL('1.2.2003')", ekDate, u"01.02.2003"},
        ValueCase {"ValDateWindowBelowFifty", u"VAL('1.2.49')", ekDate, u"01.02.2049"},
        ValueCase {"ValDateWindowFifty", u"VAL('1.2.50')", ekDate, u"01.02.1950"},
        ValueCase {"ValTime", u"VAL('10:20:30')", ekTime, u"10:20:30"},
        ValueCase {"ValOfNumber", u"VAL(5)", ekInteger, u"5"},
        ValueCase {"IsNullEmpty", u"ISNULL('')", ekBoolean, u"True"},
        ValueCase {"IsNullZero", u"ISNULL(0)", ekBoolean, u"False"}),
    caseName);

// One expression that must fail, with its message and position.
struct ErrorCase
{
    const char* name;
    const char16_t* expression;
    const char16_t* message;
    // Counts from 1 and usually stands just past the last token read, which includes the token
    // looked at after an operand: 5/0 fails at 4, but (1/0) at 6, past the closing bracket. An
    // invalid character is reported at its own place: 3 for the @ of 1 @ 2.
    int position;
};

void PrintTo(const ErrorCase& row, std::ostream* os)
{
    *os << row.name;
}

class CalcError : public testing::TestWithParam<ErrorCase>
{
};

TEST_P(CalcError, FailsWithMessageAtPosition)
{
    const ErrorCase& row = GetParam();
    const TExpResult result = evaluate(QString::fromUtf16(row.expression));
    // Stops the row if the expression gave a value, since the message and position below belong to
    // a result of kind ekError.
    ASSERT_EQ(int(result.Kind), int(ekError)) << TCalculator::ResultText(result).toStdString();
    EXPECT_EQ(result.ErrorText, QString::fromUtf16(row.message));
    EXPECT_EQ(result.ErrorPos, row.position);
}

// Rows at the edges of the grammar. A sign may open an expression or a bracket but not follow an
// operator, so 2^-1 fails once the minus is read, at 4, while 2^(-1) in the arithmetic table gives
// 0.5. FOO alone is taken as a function name without its bracket; FOO(1) gets as far as the call
// and fails on the name. A function fed a kind it does not take ends in the same message as an
// unknown one.
INSTANTIATE_TEST_SUITE_P(Errors, CalcError,
    testing::Values(ErrorCase {"SignAfterPower", u"2^-1", u"Ошибка в выражении", 4},
        ErrorCase {"SignAfterProduct", u"2*-3", u"Ошибка в выражении", 4},
        ErrorCase {"SignAfterSum", u"2+-3", u"Ошибка в выражении", 4},
        ErrorCase {"DivisionByZero", u"5/0", u"Деление на ноль", 4},
        ErrorCase {"ModByZero", u"5 mod 0", u"Деление на ноль", 8},
        ErrorCase {"RealDivisionByZero", u"5/0.0", u"Деление на ноль", 6},
        ErrorCase {"SqrtOfNegative", u"SQRT(-1)", u"Неверная операция с вещественными числами", 9},
        ErrorCase {"LnOfZero", u"LN(0)", u"Вещественное деление на ноль", 6},
        ErrorCase {"ArcSinBeyondOne", u"ARCSIN(2)", u"Неверная операция с вещественными числами", 10},
        ErrorCase {"PowerOverflow", u"10.0^400", u"Вещественное переполнение", 9},
        ErrorCase {"ProductOverflow", u"MAXREAL*10", u"Вещественное переполнение", 11},
        ErrorCase {"ExponentWithoutPoint", u"1E5", u"Ошибка в вещественном числе", 4},
        ErrorCase {"ImpossibleDate", u"31.02.2024", u"Неверный аргумент для кодирования даты", 11},
        ErrorCase {"ImpossibleTime", u"25:00:00", u"Неверный аргумент для кодирования времени", 9},
        ErrorCase {"IntegerTooLarge", u"2147483648", u"Целая константа не должна превышать 2147483647", 11},
        ErrorCase {"StringTimesNumber", u"'abc' * 2", u"Несовместимые типы", 10},
        ErrorCase {"StringPlusNumber", u"'abc' + 2", u"Несовместимые типы", 10},
        ErrorCase {"StringMinus", u"'a' - 'b'", u"Недопустимая операция над строками", 10},
        ErrorCase {"BooleanPlus", u"TRUE + FALSE", u"Недопустимая операция над логическими операндами", 13},
        ErrorCase {"BooleanTimes", u"TRUE * FALSE", u"Недопустимая операция над логическими операндами", 13},
        ErrorCase {"RealOr", u"1.5 or 1", u"Недопустимая операция над вещественными числами", 9},
        ErrorCase {"RealDiv", u"1.5 div 1", u"Недопустимая операция над вещественными числами", 10},
        ErrorCase {"DatePlus", u"01.01.2000 + 1", u"Недопустимая операция над датами", 15},
        ErrorCase {"TimeTimes", u"12:00:00 * 2", u"Недопустимая операция над временем", 13},
        ErrorCase {"DateTimes", u"01.01.2000 * 2", u"Недопустимая операция над датами", 15},
        ErrorCase {"TimeMinus", u"12:00:00 - 2", u"Недопустимая операция над временем", 13},
        ErrorCase {"BooleanTimesNumber", u"TRUE * 2", u"Несовместимые типы", 9},
        ErrorCase {"PowerOfString", u"'a' ^ 2", u"Возведение в степень определено только для чисел", 8},
        ErrorCase {"NotString", u"not 'a'", u"Неприменимая операция", 8},
        ErrorCase {
            "UnaryMinusString", u"-'a'", u"Унарные плюс/минус допустимы только для целых и вещественных операндов", 5},
        ErrorCase {"CompareStringNumber", u"'a' = 1", u"Несовместимые типы", 8},
        ErrorCase {"UnclosedParenthesis", u"(1 + 2", u"Закрывающая скобка не найдена", 7},
        ErrorCase {"MissingOperand", u"1 + ", u"Ошибка в выражении", 5},
        ErrorCase {"TwoNumbers", u"1 2", u"Недопустимые знаки после конца выражения", 4},
        ErrorCase {"UnknownName", u"FOO", u"Ожидалась открывающая скобка", 4},
        ErrorCase {"UnknownFunction", u"FOO(1)",
            u"Неизвестный идентификатор или недопустимый тип аргумента при вызове функции", 7},
        ErrorCase {"EmptyArgumentList", u"SIN()", u"Ошибка в выражении", 6},
        ErrorCase {"BuiltinWrongKind", u"SIN('a')",
            u"Неизвестный идентификатор или недопустимый тип аргумента при вызове функции", 9},
        ErrorCase {"MinMixedFamilies", u"MIN(1, 'a')",
            u"Неизвестный идентификатор или недопустимый тип аргумента при вызове функции", 12},
        ErrorCase {"MaxOfBooleans", u"MAX(TRUE, FALSE)",
            u"Неизвестный идентификатор или недопустимый тип аргумента при вызове функции", 17},
        ErrorCase {"ValNoValue", u"VAL('abc')",
            u"Неизвестный идентификатор или недопустимый тип аргумента при вызове функции", 11},
        ErrorCase {"ValImpossibleDate", u"VAL('31.02.2024')", u"Неверный аргумент для кодирования даты", 18},
        ErrorCase {"LikeIsNoOperator", u"'a' like 'b'", u"Недопустимые знаки после конца выражения", 9},
        ErrorCase {"Empty", u"", u"Ошибка в выражении", 1}, ErrorCase {"Blank", u"   ", u"Ошибка в выражении", 4},
        ErrorCase {"UnclosedQuote", u"'abc", u"Закрывающая кавычка не найдена", 5},
        ErrorCase {"QualifierWithoutBracket", u"[A", u"Ожидается символ \"]\"", 3},
        ErrorCase {"QualifierAlone", u"[A]", u"Ожидается символ \"]\"", 4},
        ErrorCase {"QualifierTwoBrackets", u"[A]].B", u"Неожиданный символ \"]\"", 7},
        ErrorCase {"QualifierWithoutDot", u"[A]B", u"Ожидается символ \".\"", 5},
        ErrorCase {"InvalidCharacter", u"1 @ 2", u"Недопустимый символ \"@\"", 3},
        ErrorCase {"DoubleNot", u"not not 1", u"Ошибка в выражении", 8},
        ErrorCase {"DeepNesting",
            u"((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((("
            u"((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((("
            u"((((((((((((((((((((((((((((((((((((((((((((((((((((((((((1",
            u"Слишком глубокая вложенность скобок", 258}),
    caseName);

// Faults of the calculator that are mended: the first error found is the one reported.
INSTANTIATE_TEST_SUITE_P(KeepsFirstError, CalcError,
    testing::Values(ErrorCase {"BothPassesFailFirstPassWins", u"1.5/0", u"Деление на ноль", 6},
        ErrorCase {"ImpossibleDateInBothPasses", u"31.02.2024", u"Неверный аргумент для кодирования даты", 11},
        ErrorCase {"InsideParentheses", u"(1/0)", u"Деление на ноль", 6},
        ErrorCase {"InsideArguments", u"SQRT(1/0)", u"Деление на ноль", 10},
        ErrorCase {"IfEvaluatesEveryArgument", u"IF(0, 1/0, 2)", u"Деление на ноль", 11},
        ErrorCase {"BadCharacterBeforeMissingOperand", u"1 + @", u"Недопустимый символ \"@\"", 5},
        ErrorCase {
            "IntegerTooLargeAsOperand", u"1 + 3000000000", u"Целая константа не должна превышать 2147483647", 15}),
    caseName);

TEST(Calculator, ErrorTextCarriesPosition)
{
    TCalculator calculator;
    calculator.SetExpression(QStringLiteral("(1 + 2"));
    calculator.Calculate();
    EXPECT_EQ(calculator.GetResultText(), QStringLiteral("Закрывающая скобка не найдена (позиция 7)"));
}

TEST(Calculator, NothingCalculatedYet)
{
    TCalculator calculator;
    EXPECT_EQ(calculator.GetResultText(), QStringLiteral("Выражение не вычислено"));
}

TEST(Calculator, RealTextUsesPointUnderCommaLocale)
{
    const DecimalSeparatorScope comma(u',');
    TCalculator calculator;
    calculator.SetExpression(QStringLiteral("0.1"));
    calculator.Calculate();
    EXPECT_EQ(calculator.GetResultText(), QStringLiteral("0.1"));
    // Checks that calculating has left the separator as the scope set it, for code that formats
    // numbers afterwards.
    EXPECT_EQ(decimalSeparator(), QChar(u','));
}

// With the flag set, blank text is a boolean true. Without it blank text is an error, as the row
// Blank in the error table shows.
TEST(Calculator, EmptyAsTrue)
{
    const TExpResult blank = evaluate(QStringLiteral("  "), /*emptyAsTrue=*/true);
    EXPECT_EQ(blank.Kind, ekBoolean);
    EXPECT_TRUE(blank.BoolValue);
}

// A quarter past three in the afternoon of 13 December 2026.
QDateTime fixedNow()
{
    return QDateTime(QDate(2026, 12, 13), QTime(15, 15));
}

// Replaces the clock that TODAY reads. It is set by a free function, not on a calculator, so it
// also reaches the calculators that evaluate creates inside.
class TodayClock : public testing::Test
{
protected:
    void SetUp() override { SetCalcClock(&fixedNow); }
    // Null takes the fixed clock away again. GoogleTest runs TearDown even after a failed ASSERT,
    // so later tests do not inherit it.
    void TearDown() override { SetCalcClock(nullptr); }
};

// TODAY is a date with a fraction for the hour, not a whole day number. The fixed moment is 46369
// + 15.25/24, about 46369.635, so it lies after the literal 13.12.2026, which is 46369, and before
// 14.12.2026, which is 46370.
TEST_F(TodayClock, CarriesTheTimeOfDay)
{
    const TExpResult today = evaluate(QStringLiteral("TODAY"));
    ASSERT_EQ(today.Kind, ekDate);
    EXPECT_DOUBLE_EQ(today.DateValue, dayOf(2026, 12, 13) + 15.25 / 24);
    struct Case
    {
        const char* expression;
        bool value;
    };
    // Shows what the fraction does to comparisons: TODAY does not equal the literal of its own
    // date and is greater than it. An expression that asks whether a date is today cannot rely on
    // = alone.
    const Case cases[] = {
        {"TODAY = 13.12.2026", false},
        {"TODAY > 13.12.2026", true},
        {"TODAY < 14.12.2026", true},
        {"TODAY >= 13.12.2026", true},
        {"TODAY <> 13.12.2026", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        const TExpResult result = evaluate(QString::fromLatin1(c.expression));
        ASSERT_EQ(result.Kind, ekBoolean) << TCalculator::ResultText(result).toStdString();
        EXPECT_EQ(result.BoolValue, c.value);
    }
}

// Dates are whole days and compared exactly: 1 February 2024 is 45323. Times are fractions of a
// day: 12:30 is 0.5 for twelve hours plus 30 minutes of 1440, which is 1/48.
TEST(Calculator, DatesAreDayCounts)
{
    EXPECT_EQ(evaluate(QStringLiteral("01.02.2024")).DateValue, dayOf(2024, 2, 1));
    EXPECT_DOUBLE_EQ(evaluate(QStringLiteral("12:30:00")).TimeValue, 0.5 + 1.0 / 48);
}

TEST(Calculator, KindNames)
{
    EXPECT_EQ(ExpKindName(ekInteger), QStringLiteral("Целый"));
    EXPECT_EQ(ExpKindName(ekReport), QStringLiteral("Отчёт"));
    EXPECT_EQ(ExpKindName(ekNone), QString());
}

// The owner's names and functions, and what the built-ins leave to them.
class CalculatorEvents : public testing::Test
{
protected:
    void SetUp() override
    {
        // The answer travels back through the reference parameter, so the handler must run before
        // the emit returns. Sender and receiver are the same object here, which makes the default
        // connection a direct call.
        QObject::connect(
            &calculator, &TCalculator::getVariableValue, &calculator, [this](const QString& name, TExpResult& result) {
                // Logged before the name is tested, so that requests left unanswered are recorded
                // as well.
                names << name;
                // These spellings show the form in which names arrive: a bare name in upper case,
                // a quoted one as written but without its quotes, a qualified one in upper case
                // with its brackets.
                if (name == u"LENGTH_M" || name == u"Длина" || name == u"[T].X") {
                    result = TExpResult::integer(12);
                }
            });
        QObject::connect(&calculator, &TCalculator::getFunctionValue, &calculator,
            [this](const QString& name, const TArgumentDynArray& arguments, TExpResult& result) {
                functions << name;
                // The size is tested before the first argument is read. A call with another count
                // or kind leaves result untouched, which is how the owner declines.
                if (name == u"TWICE" && arguments.size() == 1 && arguments[0].Kind == ekInteger) {
                    result = TExpResult::integer(arguments[0].IntValue * 2);
                } else if (name == u"SIN" && arguments[0].Kind == ekString) {
                    result = TExpResult::string(QStringLiteral("sin of ") + arguments[0].StrValue);
                }
            });
    }

    // Reuses the fixture's calculator, so the handlers stay connected. The logs are not cleared
    // between runs, but GoogleTest builds a new fixture for each test.
    TExpResult run(const QString& text)
    {
        calculator.SetExpression(text);
        calculator.Calculate();
        return calculator.Result();
    }

    TCalculator calculator;
    QStringList names;
    QStringList functions;
};

TEST_F(CalculatorEvents, NamesArriveUpperCased)
{
    EXPECT_EQ(TCalculator::ResultText(run(QStringLiteral("length_m * 2"))), QStringLiteral("24"));
    EXPECT_EQ(names, QStringList {QStringLiteral("LENGTH_M")});
}

// Quotes keep the case of a name, while [t].x arrives as [T].X. Each is answered with 12, so the
// sum 24 needs both to be recognised.
TEST_F(CalculatorEvents, QuotedAndQualifiedNames)
{
    EXPECT_EQ(TCalculator::ResultText(run(QStringLiteral("\"Длина\" + [t].x"))), QStringLiteral("24"));
}

TEST_F(CalculatorEvents, OwnerFunction)
{
    EXPECT_EQ(TCalculator::ResultText(run(QStringLiteral("twice(21)"))), QStringLiteral("42"));
}

// SIN is built in for numbers. With a string the call passes to the owner, who answers it here;
// unanswered, such a call ends in the error of the row BuiltinWrongKind.
TEST_F(CalculatorEvents, BuiltinNotApplyingFallsToEvent)
{
    EXPECT_EQ(TCalculator::ResultText(run(QStringLiteral("SIN('x')"))), QStringLiteral("sin of x"));
}

// The built-in functions get arguments they accept, so no function request is made. PI does not
// appear in the log at all: unlike SIN and MAX it is resolved without asking the owner, so an
// owner's variable of that name would not be seen.
TEST_F(CalculatorEvents, BuiltinsAreNotAskedOfTheOwner)
{
    // A name is asked for as a variable first, so that a variable may shadow a function.
    run(QStringLiteral("SIN(1) + MAX(2, 3) + PI"));
    EXPECT_TRUE(functions.isEmpty());
    // The outer parentheses keep the macro from splitting the list at its commas, which braces do
    // not prevent.
    EXPECT_EQ(names, (QStringList {QStringLiteral("SIN"), QStringLiteral("MAX")}));
}

TEST(CalcFormat, DelphiStyle)
{
    const DecimalSeparatorScope comma(u',');
    EXPECT_EQ(FormatCalcValue(QStringLiteral("%.2f руб."), 6.0), QStringLiteral("6,00 руб."));
    EXPECT_EQ(FormatCalcValue(QStringLiteral(" руб."), 6.0), QStringLiteral(" руб."));
    // Width counts the whole text: 2,2 has three characters and gets five blanks in front to make
    // eight. The minus in the next format puts the padding, three blanks to reach six, behind the
    // number.
    EXPECT_EQ(FormatCalcValue(QStringLiteral("%8.1f|"), 2.24), QStringLiteral("     2,2|"));
    EXPECT_EQ(FormatCalcValue(QStringLiteral("%-6.1f|"), 2.5), QStringLiteral("2,5   |"));
    // In the e form the precision counts all significant digits, not those after the separator:
    // three of them give 1,23.
    EXPECT_EQ(FormatCalcValue(QStringLiteral("%.3e"), 12345.0), QStringLiteral("1,23E+004"));
    EXPECT_EQ(FormatCalcValue(QStringLiteral("%n"), 1234567.5), QStringLiteral("1 234 567,50"));
    EXPECT_EQ(FormatCalcValue(QStringLiteral("100%%"), 1.0), QStringLiteral("100%"));
    EXPECT_EQ(FormatCalcValue(QStringLiteral("%s!"), QStringLiteral("6")), QStringLiteral("6!"));
    // A specifier has to match the value: d gets a real, the second f finds no value left, f does
    // not take a string, and the lone percent sign at the end has no type letter.
    EXPECT_THROW(FormatCalcValue(QStringLiteral("%d"), 6.0), ECalcConvertError);
    EXPECT_THROW(FormatCalcValue(QStringLiteral("%f %f"), 6.0), ECalcConvertError);
    EXPECT_THROW(FormatCalcValue(QStringLiteral("%f"), QStringLiteral("6")), ECalcConvertError);
    EXPECT_THROW(FormatCalcValue(QStringLiteral("50%"), 6.0), ECalcConvertError);
}

// The inner call makes 4 * 65536 = 262144 characters and the outer one would bring that to 2^34.
// This has to end in an ordinary error result, not in an attempt to build the string.
TEST(Calculator, HugeStringsAreRefused)
{
    const TExpResult result = evaluate(QStringLiteral("STRING(STRING('abcd', 65536), 65536)"));
    EXPECT_EQ(result.Kind, ekError);
    EXPECT_EQ(result.ErrorText, QStringLiteral("Слишком длинная строка"));
}

// Real arithmetic and the functions against Python's own on random
// expressions; the script generates them from a fixed seed and computes them
// by the same rules of kinds, with its own arithmetic.
TEST(CalculatorCrossCheck, AgreesWithPythonOnRandomExpressions)
{
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty()) {
        GTEST_SKIP() << "python3 is not installed";
    }
    constexpr int Count = 10000;
    QProcess process;
    process.start(python,
        {QStringLiteral(TEST_DATA_DIR "/../calc_crosscheck.py"), QStringLiteral("20261212"), QString::number(Count)});
    // Waits up to two minutes; a timeout or a failed start gives false. QProcess buffers the
    // output meanwhile, so it can be read after the end.
    ASSERT_TRUE(process.waitForFinished(120000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    // The newline that ends the last line would yield an extra empty piece; skipping empty parts
    // keeps the count equal to the number of expressions.
    const QStringList lines = QString::fromUtf8(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), Count);

    // One calculator takes all the expressions in turn, so anything left behind by one, such as an
    // error, would show up as a mismatch in a later one.
    TCalculator calculator;
    int mismatches = 0;
    int kinds[3] = {};
    for (const QString& line : lines) {
        const QStringList parts = line.split(u'\t');
        ASSERT_EQ(parts.size(), 3) << line.toStdString();
        TExpResult result;
        calculator.Evaluate(parts[0], result);
        bool same = false;
        if (parts[1] == u"error") {
            ++kinds[0];
            same = result.Kind == ekError;
        } else if (parts[1] == u"integer") {
            ++kinds[1];
            same = result.Kind == ekInteger && result.IntValue == parts[2].toLongLong();
        } else {
            ++kinds[2];
            const double expected = parts[2].toDouble();
            // The tolerance is relative: 1e-12 of the expected size, so 1000 allows a difference
            // of 1e-9. The floor of 1e-300 keeps it above zero when the expected value is 0.
            same = result.Kind == ekReal
                && std::abs(result.RealValue - expected) <= 1e-12 * std::max(std::abs(expected), 1e-300);
        }
        // The counter grows with each mismatch, but just the first 20 are printed, so the log
        // stays short and the total right.
        if (!same && ++mismatches <= 20) {
            ADD_FAILURE() << parts[0].toStdString() << ": Python gives " << parts[1].toStdString() << " "
                          << parts[2].toStdString() << ", the calculator " << int(result.Kind) << " "
                          << TCalculator::ResultText(result).toStdString() << " ("
                          << QString::number(result.RealValue, 'g', 17).toStdString() << ")";
        }
    }
    EXPECT_EQ(mismatches, 0);
    // The expressions reach every kind of outcome.
    EXPECT_GT(kinds[0], Count / 20);
    EXPECT_GT(kinds[1], Count / 20);
    // With 10000 expressions this asks for more than 5000 reals, the two checks before it for more
    // than 500 errors and 500 integers. A script that drifted towards one kind would otherwise let
    // the comparison succeed while testing little.
    EXPECT_GT(kinds[2], Count / 2);
}

} // namespace
