/*
 * Checks length conversion against a table of known factors and, for every unit, against itself.
 * The factor tests compare doubles exactly, while the two constant tables need only agree to
 * 1e-15, since a reciprocal is rounded. ConvertLength is tried with long double values, both alone
 * and through metres.
 */
#include "sx/geometry/LengthUnits.h"

#include <gtest/gtest.h>

namespace {

struct FactorCase
{
    const char* name;
    TLengthUnit from;
    TLengthUnit to;
    double factor;
};

class LengthUnitFactorTest : public testing::TestWithParam<FactorCase>
{
};

TEST_P(LengthUnitFactorTest, GivesTheExactFactor)
{
    const FactorCase& row = GetParam();
    // There is no tolerance, so a factor must be the very double its literal gives; a differently
    // rounded product or quotient fails.
    EXPECT_EQ(LengthUnitFactor(row.from, row.to), row.factor);
}

INSTANTIATE_TEST_SUITE_P(LengthUnits, LengthUnitFactorTest,
    testing::Values(FactorCase {"StatuteMileToMetre", luStatuteMile, luMetre, 1609.344},
        FactorCase {"NauticalMileToMetre", luNauticalMile, luMetre, 1852},
        FactorCase {"DegreeToKilometre", luDegree, luKilometre, 111.11111111111111},
        FactorCase {"AbstractToMillimetre", luAbstract, luMillimetre, 1000},
        FactorCase {"MetreToAbstract", luMetre, luAbstract, 1},
        FactorCase {"InchToMillimetre", luInch, luMillimetre, 25.4},
        FactorCase {"FootToMetre", luFoot, luMetre, 0.3048},
        FactorCase {"MetreToYard", luMetre, luYard, 1.0936132983377078},
        FactorCase {"MetreToDegree", luMetre, luDegree, 9e-06}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(LengthUnits, EveryUnitConvertsToItselfByExactlyOne)
{
    // The cast from the counter needs the enumerators to run from 0 without gaps up to
    // LengthUnitCount.
    for (int unit = 0; unit < LengthUnitCount; ++unit) {
        SCOPED_TRACE(unit);
        EXPECT_EQ(LengthUnitFactor(TLengthUnit(unit), TLengthUnit(unit)), 1.0);
        EXPECT_EQ(ConvertLength(TLengthUnit(unit), TLengthUnit(unit), 123.25L), 123.25L);
    }
}

TEST(LengthUnits, SecondTableHoldsTheReciprocalsOfTheFirst)
{
    for (int unit = 0; unit < LengthUnitCount; ++unit) {
        SCOPED_TRACE(unit);
        EXPECT_NEAR(MetresPerUnit[unit] * UnitsPerMetre[unit], 1.0, 1e-15);
    }
}

TEST(LengthUnits, KilometresConvertToMillimetres)
{
    EXPECT_EQ(ConvertLength(luKilometre, luMillimetre, 1.5L), 1500000.0L);
}

TEST(LengthUnits, MilesRoundTripThroughMetres)
{
    const Extended metres = ConvertLength(luStatuteMile, luMetre, 3.0L);
    // 1609.344 is a double widened for the product, so the conversion has to multiply by that same
    // double.
    EXPECT_EQ(metres, 3.0L * 1609.344);
    EXPECT_NEAR(double(ConvertLength(luMetre, luNauticalMile, 1852.0L * 7)), 7.0, 1e-12);
}

} // namespace
