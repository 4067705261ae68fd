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

#include "platform/core/Exception.h"

#include <QChar>
#include <QString>

class QLocale;

// Floating-point faults.
TV_DECLARE_EXCEPTION(EMathError, Exception);
// A not-a-number: an operation without a result (0/0, the root of a negative).
TV_DECLARE_EXCEPTION(EInvalidOp, EMathError);
// An infinity: a division by zero or a result beyond the range of doubles.
TV_DECLARE_EXCEPTION(EOverflow, EMathError);

// X itself; raises EInvalidOp for a NaN and EOverflow for an infinity.
double CheckFloat(double X);

// X in the general format; Precision is kept within 1 to 15, ExpDigits within 0 to 4.
QString FloatToStrGeneral(double X, int Precision, int ExpDigits = 0);
// The same with an explicit decimal separator.
QString FloatToStrGeneral(double X, int Precision, int ExpDigits, QChar Separator);

// Sets the process-wide decimal separator to the locale's (by default the
// default locale, which is the user's unless the program chose another).
void UseLocaleDecimalSeparator();
void UseLocaleDecimalSeparator(const QLocale& locale);
