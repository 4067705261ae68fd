#pragma once

// The units in which a document measures its coordinates, distances and areas, and the conversion of lengths
// between them. The ordinals of TLengthUnit are stored in documents and never change.

#include "sx/base/GeomDefs.h"

#include <cstdint>

enum TLengthUnit : std::uint8_t {
    luAbstract = 0, // no physical size; converts like the metre
    luDegree = 1,
    luMillimetre = 2,
    luCentimetre = 3,
    luMetre = 4,
    luKilometre = 5,
    luInch = 6,
    luFoot = 7,
    luYard = 8,
    luStatuteMile = 9,
    luNauticalMile = 10,
};

inline constexpr int LengthUnitCount = 11;

// Metres in one unit, indexed by ordinal.
extern const double MetresPerUnit[LengthUnitCount];
// Units in one metre, indexed by ordinal: the reciprocals of MetresPerUnit (9e-06 for the degree).
extern const double UnitsPerMetre[LengthUnitCount];

// The number by which a length in FromUnit is multiplied to express it in ToUnit; exactly 1 for equal units.
// Ordinals are not checked: callers pass 0 to 10.
double LengthUnitFactor(TLengthUnit FromUnit, TLengthUnit ToUnit);
// Value in FromUnit expressed in ToUnit.
Extended ConvertLength(TLengthUnit FromUnit, TLengthUnit ToUnit, Extended Value);
