#include "sx/base/FloatFmt.h"

#include "sx/base/GeomDefs.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

struct GeneralCase
{
    double value;
    int precision;
    int expDigits;
    const char16_t* text;
};

// Russian separator throughout: the one the labels are checked with.
const GeneralCase generalCases[] = {
    {0.0, 4, 0, u"0"},
    {-0.0, 4, 0, u"0"},
    {36.0, 4, 0, u"36"},
    {3.6, 4, 0, u"3,6"},
    {30.0, 4, 0, u"30"},
    {21.147425, 4, 0, u"21,15"},
    {-1.23456, 4, 0, u"-1,235"},
    {1234.0, 4, 0, u"1234"},
    {1234.5, 4, 0, u"1235"},
    {9999.4, 4, 0, u"9999"},
    // Halves round away from zero, judged on the digits a reader sees.
    {0.5, 0, 0, u"0,5"},
    {2.5, 1, 0, u"3"},
    {-2.5, 1, 0, u"-3"},
    {1.00005, 5, 0, u"1,0001"},
    {0.125, 2, 0, u"0,13"},
    {9.9995, 4, 0, u"10"},
    // More integer digits than the precision: scientific, exponent without "+".
    {12345.0, 4, 0, u"1,235E4"},
    {9999.6, 4, 0, u"1E4"},
    {100000.0, 4, 0, u"1E5"},
    {-250000.0, 4, 0, u"-2,5E5"},
    {12345.0, 6, 0, u"12345"},
    {123456.0, 6, 0, u"123456"},
    {1234567.0, 6, 0, u"1,23457E6"},
    // Down to 0.00001 stays fixed, below it turns scientific.
    {0.5, 4, 0, u"0,5"},
    {0.001234567, 4, 0, u"0,001235"},
    {0.00001, 4, 0, u"0,00001"},
    {0.0000123456, 4, 0, u"0,00001235"},
    {0.0000099999, 4, 0, u"0,00001"},
    {0.000009, 4, 0, u"9E-6"},
    {-2.5e-7, 4, 0, u"-2,5E-7"},
    {1e-300, 4, 0, u"1E-300"},
    {1.7e308, 4, 0, u"1,7E308"},
    // The minimum of exponent digits.
    {2.5e-7, 4, 4, u"2,5E-0007"},
    {1.5e20, 4, 2, u"1,5E20"},
    {1.5e20, 4, 3, u"1,5E020"},
    {1.5e20, 4, 9, u"1,5E0020"},
    {3.6, 4, 4, u"3,6"},
    // Precision kept within 1 to 15.
    {3.14159, 0, 0, u"3"},
    {0.1, 40, 0, u"0,1"},
    {1.0 / 3.0, 15, 0, u"0,333333333333333"},
};

} // namespace

TEST(FloatFmtTest, GeneralFormatTakesFixedOrScientificNotation)
{
    for (const GeneralCase& c : generalCases) {
        EXPECT_EQ(FloatToStrGeneral(c.value, c.precision, c.expDigits, u','), QString::fromUtf16(c.text))
            << c.value << " " << c.precision << " " << c.expDigits;
    }
}

TEST(FloatFmtTest, GeneralFormatWritesTheProcessSeparator)
{
    {
        DecimalSeparatorScope dot(u'.');
        EXPECT_EQ(FloatToStrGeneral(21.147425, 4), QStringLiteral("21.15"));
        EXPECT_EQ(FloatToStrGeneral(2.5e-7, 4), QStringLiteral("2.5E-7"));
    }
    DecimalSeparatorScope comma(u',');
    EXPECT_EQ(FloatToStrGeneral(21.147425, 4), QStringLiteral("21,15"));
}

TEST(FloatFmtTest, NonFiniteValuesRaiseInsteadOfFormatting)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_THROW(FloatToStrGeneral(nan, 4), EInvalidOp);
    EXPECT_THROW(FloatToStrGeneral(inf, 4), EOverflow);
    EXPECT_THROW(FloatToStrGeneral(-inf, 4, 0, u'.'), EOverflow);
    EXPECT_THROW(CheckFloat(std::sqrt(-1.0)), EMathError);
    try {
        CheckFloat(nan);
        FAIL();
    } catch (const EMathError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Недопустимая операция с плавающей точкой"));
    }
    try {
        CheckFloat(1.0 / std::sin(0.0));
        FAIL();
    } catch (const EMathError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Переполнение при операции с плавающей точкой"));
    }
    EXPECT_EQ(CheckFloat(-3.5), -3.5);
}

TEST(FloatFmtTest, TheLocaleChoosesTheSeparator)
{
    DecimalSeparatorScope restore(u'#');
    UseLocaleDecimalSeparator(QLocale(QLocale::Russian, QLocale::Russia));
    EXPECT_EQ(decimalSeparator(), QChar(u','));
    UseLocaleDecimalSeparator(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(decimalSeparator(), QChar(u'.'));

    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    UseLocaleDecimalSeparator();
    QLocale::setDefault(previous);
    EXPECT_EQ(decimalSeparator(), QChar(u','));
    EXPECT_EQ(FloatToStrGeneral(3.6, 4), QStringLiteral("3,6"));
}
