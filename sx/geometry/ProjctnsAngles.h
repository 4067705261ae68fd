#pragma once

// The angle constants every projection source works with.

#include <numbers>

inline constexpr double Pi = std::numbers::pi;
inline constexpr double DegToRad = Pi / 180;
