#pragma once

// The angles and lengths the projection tests share.

#include <numbers>

inline constexpr double Pi = std::numbers::pi;
inline constexpr double Rad = Pi / 180;
// The default sphere.
inline constexpr double Nominal = 6370997;
// What "the same projection" means against PROJ: a millimetre on the ground.
inline constexpr double Millimetre = 0.001;
