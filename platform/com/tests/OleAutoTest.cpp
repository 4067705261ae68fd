/*
 * Pins how an OleVariant is typed, converted, compared and read. The largest test feeds a table of
 * source values and target types through changeType and checks the status and, on success, the
 * result; describe uses the same conversion to label a row when it fails. The other tests cover
 * the type tag each constructor gives, variants that refer to another variant, accessors that
 * raise EOleSysError instead of returning a status, and the number that stands for a date. The
 * tests share no state and can run in any order.
 */
#include "platform/com/OleAuto.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

struct Conversion
{
    OleVariant from;
    // A bare type code and not an enumeration, so rows can also ask for codes that no type has,
    // such as 99.
    std::uint16_t to;
    HRESULT status;
    // Read only when status is S_OK; rows that expect a failure leave it Empty.
    OleVariant expected;
};

// Labels a value with its type name and its text, for example an Integer 5 with the type name and
// "5". It must work for every source in the table, including those that have no text form.
std::string describe(const OleVariant& value)
{
    QString text;
    OleVariant asText;
    // Null refuses to become text, so the status is tested here and the text stays empty; a label
    // must not raise while another failure is being reported.
    if (SUCCEEDED(value.changeType(varOleStr, asText))) {
        text = asText.toString();
    }
    return QString(varTypeName(value.vt()) + QStringLiteral(" ") + text).toStdString();
}

TEST(OleAuto, ChangeTypeFollowsTheAutomationRules)
{
    // Each row gives source, target type, status and result. Ties go to the even neighbour, so 2.5
    // gives 2 and 3.5 gives 4, and text follows the same rule: "1.5" gives 2. Currency is an
    // integer count of ten-thousandths: 1.23456 scales to 12345.6 and is kept as 12346, and 25000
    // means 2.5, which gives 2 as an Integer. The largest 64-bit integer overflows as currency
    // because it has no room left for that scale. True is -1, which is why it does not fit a Byte.
    const Conversion table[] = {
        // Integers between widths, with range checks.
        {OleVariant(std::int32_t(200)), varByte, S_OK, OleVariant(std::uint8_t(200))},
        {OleVariant(std::int32_t(256)), varByte, DISP_E_OVERFLOW, {}},
        {OleVariant(std::int32_t(-1)), varByte, DISP_E_OVERFLOW, {}},
        {OleVariant(std::int32_t(-32768)), varSmallint, S_OK, OleVariant(std::int16_t(-32768))},
        {OleVariant(std::int32_t(32768)), varSmallint, DISP_E_OVERFLOW, {}},
        {OleVariant(std::int64_t(2147483647)), varInteger, S_OK, OleVariant(std::int32_t(2147483647))},
        {OleVariant(std::int64_t(2147483648)), varInteger, DISP_E_OVERFLOW, {}},
        {OleVariant(std::int32_t(-1)), varLongWord, DISP_E_OVERFLOW, {}},
        {OleVariant(std::int64_t(4294967295)), varLongWord, S_OK, OleVariant(std::uint32_t(4294967295u))},
        {OleVariant(std::int32_t(65535)), varWord, S_OK, OleVariant(std::uint16_t(65535))},
        // Reals to integers round half to even.
        {OleVariant(2.5), varInteger, S_OK, OleVariant(std::int32_t(2))},
        {OleVariant(3.5), varInteger, S_OK, OleVariant(std::int32_t(4))},
        {OleVariant(-2.5), varInteger, S_OK, OleVariant(std::int32_t(-2))},
        {OleVariant(2.6), varInteger, S_OK, OleVariant(std::int32_t(3))},
        {OleVariant(1e10), varInteger, DISP_E_OVERFLOW, {}},
        {OleVariant(std::nan("")), varInteger, DISP_E_OVERFLOW, {}},
        {OleVariant(1e300), varSingle, DISP_E_OVERFLOW, {}},
        {OleVariant(std::int32_t(7)), varDouble, S_OK, OleVariant(7.0)},
        // Booleans are -1 and 0; any non-zero number is true.
        {OleVariant(true), varInteger, S_OK, OleVariant(std::int32_t(-1))},
        {OleVariant(false), varDouble, S_OK, OleVariant(0.0)},
        {OleVariant(std::int32_t(2)), varBoolean, S_OK, OleVariant(true)},
        {OleVariant(0.0), varBoolean, S_OK, OleVariant(false)},
        {OleVariant(true), varByte, DISP_E_OVERFLOW, {}},
        // Text to numbers and booleans.
        {OleVariant("12"), varInteger, S_OK, OleVariant(std::int32_t(12))},
        {OleVariant(" -1.5 "), varDouble, S_OK, OleVariant(-1.5)},
        {OleVariant("2,5"), varDouble, S_OK, OleVariant(2.5)},
        {OleVariant("1.5"), varInteger, S_OK, OleVariant(std::int32_t(2))},
        {OleVariant("9223372036854775807"), varInt64, S_OK, OleVariant(std::int64_t(9223372036854775807))},
        {OleVariant("abc"), varInteger, DISP_E_TYPEMISMATCH, {}},
        {OleVariant(""), varDouble, DISP_E_TYPEMISMATCH, {}},
        {OleVariant("99999999999"), varInteger, DISP_E_OVERFLOW, {}},
        {OleVariant("TRUE"), varBoolean, S_OK, OleVariant(true)},
        {OleVariant("false"), varBoolean, S_OK, OleVariant(false)},
        {OleVariant("-1"), varBoolean, S_OK, OleVariant(true)},
        {OleVariant("да"), varBoolean, DISP_E_TYPEMISMATCH, {}},
        // Numbers and booleans to text.
        {OleVariant(std::int32_t(-42)), varOleStr, S_OK, OleVariant("-42")},
        {OleVariant(0.1), varOleStr, S_OK, OleVariant("0.1")},
        {OleVariant(1e20), varOleStr, S_OK, OleVariant("1E+20")},
        {OleVariant(1.0 / 3.0), varOleStr, S_OK, OleVariant("0.333333333333333")},
        {OleVariant(0.1f), varOleStr, S_OK, OleVariant("0.1")},
        {OleVariant(true), varOleStr, S_OK, OleVariant("True")},
        {OleVariant::currency(-12345), varOleStr, S_OK, OleVariant("-1.2345")},
        {OleVariant::currency(150000), varOleStr, S_OK, OleVariant("15")},
        // Currency.
        {OleVariant(1.23456), varCurrency, S_OK, OleVariant::currency(12346)},
        {OleVariant::currency(25000), varInteger, S_OK, OleVariant(std::int32_t(2))},
        {OleVariant::currency(35000), varInteger, S_OK, OleVariant(std::int32_t(4))},
        {OleVariant(std::int64_t(std::numeric_limits<std::int64_t>::max())), varCurrency, DISP_E_OVERFLOW, {}},
        // Dates.
        {OleVariant::date(45000.5), varOleStr, S_OK, OleVariant("15.03.2023 12:00:00")},
        {OleVariant::date(45000), varOleStr, S_OK, OleVariant("15.03.2023")},
        {OleVariant::date(0.25), varOleStr, S_OK, OleVariant("06:00:00")},
        {OleVariant("15.03.2023 12:00:00"), varDate, S_OK, OleVariant::date(45000.5)},
        {OleVariant("2023-03-15"), varDate, S_OK, OleVariant::date(45000)},
        {OleVariant("вчера"), varDate, DISP_E_TYPEMISMATCH, {}},
        {OleVariant(1e7), varDate, DISP_E_OVERFLOW, {}},
        // Empty becomes the zero of every type; Null becomes nothing else.
        {OleVariant(), varInteger, S_OK, OleVariant(std::int32_t(0))},
        {OleVariant(), varOleStr, S_OK, OleVariant("")},
        {OleVariant(), varBoolean, S_OK, OleVariant(false)},
        {OleVariant(), varNull, S_OK, OleVariant::null()},
        {OleVariant::null(), varInteger, DISP_E_TYPEMISMATCH, {}},
        {OleVariant::null(), varOleStr, DISP_E_TYPEMISMATCH, {}},
        {OleVariant::null(), varEmpty, S_OK, OleVariant()},
        {OleVariant(std::int32_t(5)), varNull, DISP_E_TYPEMISMATCH, {}},
        // Errors, arrays, bad types.
        {OleVariant::error(E_FAIL), varInteger, DISP_E_TYPEMISMATCH, {}},
        {OleVariant(std::int32_t(5)), varError, DISP_E_TYPEMISMATCH, {}},
        {OleVariant(QList<OleVariant> {OleVariant(1)}), varInteger, DISP_E_TYPEMISMATCH, {}},
        {OleVariant(std::int32_t(1)), varArray | varVariant, DISP_E_TYPEMISMATCH, {}},
        {OleVariant(std::int32_t(1)), 99, DISP_E_BADVARTYPE, {}},
        {OleVariant(std::int32_t(1)), varInteger | varByRef, DISP_E_BADVARTYPE, {}},
        // Variant keeps the value as it is.
        {OleVariant("x"), varVariant, S_OK, OleVariant("x")},
    };
    for (const Conversion& c : table) {
        // The trace names the source and the target, since the assertions below are the same lines
        // for each row.
        SCOPED_TRACE(describe(c.from) + " -> " + varTypeName(c.to).toStdString());
        OleVariant out;
        EXPECT_EQ(c.from.changeType(c.to, out), c.status);
        // A failed conversion promises nothing here about out, so its content is compared only
        // after S_OK.
        if (c.status == S_OK) {
            // Equality already needs equal types; the separate check shows the two type codes when
            // only the type is wrong.
            EXPECT_EQ(out.vt(), c.expected.vt());
            EXPECT_TRUE(out == c.expected) << describe(out);
        }
    }
}

// The tag follows the C++ type of the argument, so the casts matter: the same 1 becomes an
// Integer, a Smallint or a Byte. Date, currency, error and unknown have named makers, because
// their C++ arguments alone could not tell them from plain numbers or pointers.
TEST(OleAuto, TypesOfConstructedValues)
{
    EXPECT_EQ(OleVariant().vt(), varEmpty);
    EXPECT_EQ(OleVariant::null().vt(), varNull);
    EXPECT_EQ(OleVariant(std::int32_t(1)).vt(), varInteger);
    EXPECT_EQ(OleVariant(std::int16_t(1)).vt(), varSmallint);
    EXPECT_EQ(OleVariant(std::uint8_t(1)).vt(), varByte);
    EXPECT_EQ(OleVariant(std::uint16_t(1)).vt(), varWord);
    EXPECT_EQ(OleVariant(std::uint32_t(1)).vt(), varLongWord);
    EXPECT_EQ(OleVariant(std::int64_t(1)).vt(), varInt64);
    EXPECT_EQ(OleVariant(1.0f).vt(), varSingle);
    EXPECT_EQ(OleVariant(1.0).vt(), varDouble);
    EXPECT_EQ(OleVariant(true).vt(), varBoolean);
    // A string literal converts to bool by a standard conversion, which C++ prefers to a
    // user-defined one through QString. Without a constructor that takes the characters directly,
    // this value would turn into a Boolean.
    EXPECT_EQ(OleVariant("a").vt(), varOleStr);
    EXPECT_EQ(OleVariant(QStringLiteral("a")).vt(), varOleStr);
    // The cast picks the pointer constructor; a null pointer still keeps the Dispatch type and
    // does not become Empty.
    EXPECT_EQ(OleVariant(static_cast<IDispatch*>(nullptr)).vt(), varDispatch);
    EXPECT_EQ(OleVariant::unknown(nullptr).vt(), varUnknown);
    EXPECT_EQ(OleVariant::error(E_FAIL).vt(), varError);
    EXPECT_EQ(OleVariant::date(1).vt(), varDate);
    EXPECT_EQ(OleVariant::currency(1).vt(), varCurrency);
    // The array type does not depend on the content, so an empty list has it too.
    EXPECT_EQ(OleVariant(QList<OleVariant>()).vt(), varArray | varVariant);
}

// A reference holds no value of its own. Its type, its conversions and its comparisons come from
// the target as it is at that moment.
TEST(OleAuto, ByReferenceVariantReadsAndWritesItsTarget)
{
    OleVariant target(std::int32_t(5));
    // The variant is given the address of target, so target has to outlive it.
    OleVariant ref = OleVariant::byRef(&target);
    EXPECT_TRUE(ref.isByRef());
    EXPECT_FALSE(ref.isEmpty());
    // The type is the target's type with varByRef added; after the assignment below it changes
    // from Integer to OleStr without ref being touched.
    EXPECT_EQ(ref.vt(), varInteger | varByRef);
    EXPECT_EQ(ref.toInt(), 5);
    EXPECT_EQ(ref.toString(), QStringLiteral("5"));
    // deref gives the target itself, so the assignment replaces both the value and the type of
    // target.
    ref.deref() = OleVariant("новое");
    EXPECT_EQ(target.toString(), QStringLiteral("новое"));
    EXPECT_EQ(ref.vt(), varOleStr | varByRef);
    OleVariant converted;
    // Converting a reference yields a plain value, even when the target already has the wanted
    // type; the result no longer depends on target.
    ASSERT_EQ(ref.changeType(varOleStr, converted), S_OK);
    EXPECT_FALSE(converted.isByRef());
    // Equality looks through the reference, although the two type codes differ by varByRef.
    EXPECT_TRUE(ref == OleVariant("новое"));
}

// The accessors go through the same rules as changeType but raise the failing status, with a
// message that names the source type and the wanted type.
TEST(OleAuto, AccessorsRaiseTheConversionStatus)
{
    try {
        OleVariant("abc").toInt();
        // Reached only if toInt did not raise. FAIL records the failure and returns, so the
        // handler below cannot swallow it.
        FAIL();
    } catch (const EOleSysError& e) {
        EXPECT_EQ(e.errorCode(), DISP_E_TYPEMISMATCH);
        EXPECT_EQ(e.message(), QStringLiteral("Невозможно преобразовать значение типа (OleStr) в тип (Integer)"));
    }
    try {
        // 1e20 lies far above the largest 32-bit integer, so the same accessor now reports
        // overflow and not a type mismatch.
        OleVariant(1e20).toInt();
        FAIL();
    } catch (const EOleSysError& e) {
        EXPECT_EQ(e.errorCode(), DISP_E_OVERFLOW);
        EXPECT_EQ(
            e.message(), QStringLiteral("Переполнение при преобразовании значения типа (Double) в тип (Integer)"));
    }
    // An Integer is not turned into an array, an error code or an object.
    EXPECT_THROW(OleVariant(std::int32_t(1)).toArray(), EOleSysError);
    EXPECT_THROW(OleVariant(std::int32_t(1)).toError(), EOleSysError);
    EXPECT_THROW(OleVariant(std::int32_t(1)).toDispatch(), EOleSysError);
    EXPECT_EQ(OleVariant::error(DISP_E_PARAMNOTFOUND).toError(), DISP_E_PARAMNOTFOUND);
    // Empty and Null both read as a null object pointer, while the Integer above raises.
    EXPECT_FALSE(OleVariant().toDispatch());
    EXPECT_FALSE(OleVariant::null().toUnknown());
    EXPECT_EQ(OleVariant(QList<OleVariant> {OleVariant(1), OleVariant("a")}).toArray().size(), 2);
}

// No conversion takes place: an Integer 5 differs from a Smallint 5 and from a Double 5.0. Empty
// and Null are different types and so are unequal.
TEST(OleAuto, EqualityNeedsTheSameTypeAndValue)
{
    EXPECT_TRUE(OleVariant(std::int32_t(5)) == OleVariant(std::int32_t(5)));
    EXPECT_FALSE(OleVariant(std::int32_t(5)) == OleVariant(std::int16_t(5)));
    EXPECT_FALSE(OleVariant(std::int32_t(5)) == OleVariant(5.0));
    EXPECT_TRUE(OleVariant() == OleVariant());
    EXPECT_FALSE(OleVariant() == OleVariant::null());
    // Two separate lists are equal when their elements are, so arrays compare by content.
    EXPECT_TRUE(OleVariant(QList<OleVariant> {OleVariant("a")}) == OleVariant(QList<OleVariant> {OleVariant("a")}));
}

// The whole part counts days from 30 December 1899 and the fraction is the time of day.
TEST(OleAuto, DatesCountDaysFromTheEndOf1899)
{
    EXPECT_EQ(dateTimeToOleDate(QDateTime(QDate(1899, 12, 30), QTime(0, 0))), 0.0);
    // 1 January 1900 is two days after the base, and 18:00 is 18/24 = 0.75 of a day, which gives
    // 2.75.
    EXPECT_EQ(dateTimeToOleDate(QDateTime(QDate(1900, 1, 1), QTime(18, 0))), 2.75);
    // Before the base the day counts down and the time still counts forward.
    EXPECT_EQ(dateTimeToOleDate(QDateTime(QDate(1899, 12, 29), QTime(6, 0))), -1.25);
    // The fraction is taken without the sign: day -1 is 29 December and 0.25 is 06:00. Plain
    // addition of -1.25 days would land on 28 December at 18:00.
    EXPECT_EQ(oleDateToDateTime(-1.25), QDateTime(QDate(1899, 12, 29), QTime(6, 0)));
    EXPECT_EQ(oleDateToDateTime(45000.5), QDateTime(QDate(2023, 3, 15), QTime(12, 0)));
    // A time a hair short of midnight rounds to the next day, not to 24:00.
    EXPECT_EQ(oleDateToDateTime(1.9999999999), QDateTime(QDate(1900, 1, 1), QTime(0, 0)));
}

} // namespace
