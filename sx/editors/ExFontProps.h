#pragma once

// The property ids of the extended fonts' pages: 46 ids taken at once when
// the unit loads. Nothing reads them yet, but a program that links the
// controls draws them before its other units do, so every property id taken
// after them is 46 further on.

#include <array>

inline constexpr int ExFontPropertyIdCount = 46;

// The ids, taken from NewPropertyId on the first call, in order.
const std::array<int, ExFontPropertyIdCount>& InitializeExFontPropsUnit();
