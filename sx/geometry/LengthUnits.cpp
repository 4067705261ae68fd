#include "sx/geometry/LengthUnits.h"

// The miles are the international ones: 1609.344 m and 1852 m. Documents store only a unit's ordinal, so the
// exact sizes change no stored value.
const double MetresPerUnit[LengthUnitCount] = {
    1,
    10000000.0 / 90,
    0.001,
    0.01,
    1,
    1000,
    0.0254,
    0.3048,
    0.9144,
    1609.344,
    1852,
};

const double UnitsPerMetre[LengthUnitCount] = {
    1,
    9e-06,
    1000,
    100,
    1,
    0.001,
    39.37007874015748,
    3.2808398950131235,
    1.0936132983377078,
    1 / 1609.344,
    1 / 1852.0,
};

double LengthUnitFactor(TLengthUnit FromUnit, TLengthUnit ToUnit)
{
    // The product of a unit's two entries need not round to 1 (the mile's gave 0.9999999999999999).
    if (FromUnit == ToUnit) {
        return 1;
    }
    return MetresPerUnit[FromUnit] * UnitsPerMetre[ToUnit];
}

Extended ConvertLength(TLengthUnit FromUnit, TLengthUnit ToUnit, Extended Value)
{
    return Value * LengthUnitFactor(FromUnit, ToUnit);
}
