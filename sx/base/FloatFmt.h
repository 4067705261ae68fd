#pragma once

// The general number format: the one map labels, result tables and property
// rows show numbers in.
//
// A value is rounded to Precision significant digits and written in fixed
// notation while it has no more integer digits than Precision and its
// magnitude is at least 0.00001; otherwise in scientific notation, "1,235E5",
// "2,5E-7", whose exponent has at least ExpDigits digits (0 to 4) and a sign
// only when negative. Trailing zeros go, and so does a separator with nothing
// after it. The decimal separator is the process-wide one of GeomDefs.h.
//
// A value that is not finite is the trace of a floating-point fault, never a
// result: formatting it raises, so that a fault cannot reach the user dressed
// as a number.
//
// Labels and tables format a number for every item of a network: the
// overloads that write into the caller's buffer allocate nothing, and the
// QString ones allocate the string alone.

#include "platform/core/Exception.h"

#include <QChar>
#include <QString>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

class QLocale;

// Floating-point faults.
TV_DECLARE_EXCEPTION(EMathError, Exception);
// A not-a-number: an operation without a result (0/0, the root of a negative).
TV_DECLARE_EXCEPTION(EInvalidOp, EMathError);
// An infinity: a division by zero or a result beyond the range of doubles.
TV_DECLARE_EXCEPTION(EOverflow, EMathError);
// A division by zero.
TV_DECLARE_EXCEPTION(EZeroDivide, EMathError);

// Raises EInvalidOp for a NaN, EOverflow for an infinity; X must be one of them.
[[noreturn]] void RaiseFloatFault(double X);

// X itself; raises EInvalidOp for a NaN and EOverflow for an infinity. Inline:
// a calculation checks every step it takes.
inline double CheckFloat(double X)
{
    if (!std::isfinite(X)) [[unlikely]] {
        RaiseFloatFault(X);
    }
    return X;
}

// The room a number in the general format may take, in UTF-16 code units or in UTF-8 bytes.
inline constexpr std::size_t FloatGeneralCapacity = 32;

// X in the general format; Precision is kept within 1 to 15, ExpDigits within 0 to 4.
QString FloatToStrGeneral(double X, int Precision, int ExpDigits = 0);
// The same with an explicit decimal separator.
QString FloatToStrGeneral(double X, int Precision, int ExpDigits, QChar Separator);
// The same written into text; returns the count of code units written. Raises as above.
std::size_t FloatToStrGeneral(
    std::span<char16_t, FloatGeneralCapacity> text, double X, int Precision, int ExpDigits, char16_t Separator);
// The same in UTF-8, the separator encoded as QString::toUtf8 does (a lone surrogate as "?"); returns the bytes
// written.
std::size_t FloatToStrGeneral(
    std::span<char, FloatGeneralCapacity> text, double X, int Precision, int ExpDigits, char16_t Separator);

// The general format of many numbers at one precision, exponent minimum and
// separator, in UTF-8, as a column of a printed table writes them: the
// separator's bytes worked out once rather than for every number.
class GeneralFormatUtf8
{
public:
    GeneralFormatUtf8(int Precision, int ExpDigits, char16_t Separator);
    // X in the format into text; returns the bytes written. Raises as FloatToStrGeneral.
    std::size_t operator()(std::span<char, FloatGeneralCapacity> text, double X) const;

private:
    int m_precision;
    int m_expDigits;
    std::uint32_t m_separator;
    int m_separatorSize;
};

// The powers of ten a double holds exactly, 10^0 to 10^22: a number scaled by
// one of them, or a whole number divided by one, is rounded once.
inline constexpr double ExactPowersOfTen[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13,
    1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
inline constexpr int MostExactPowerOfTen = 22;

// Sets the process-wide decimal separator to the locale's (by default the
// default locale, which is the user's unless the program chose another).
void UseLocaleDecimalSeparator();
void UseLocaleDecimalSeparator(const QLocale& locale);
