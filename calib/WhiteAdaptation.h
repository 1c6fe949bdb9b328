#pragma once

#include <string>

// Chromatic adaptation between whites, and the whites velvane names.
// Whites are X, Y, Z on the scale where the perfect white has Y = 100.

// D50 as the ICC profile connection space has it (X 96.42, Y 100, Z 82.49).
inline constexpr double kWhiteD50[3] = {96.42, 100.0, 82.49};
// D65, CIE 1931 2-degree observer.
inline constexpr double kWhiteD65[3] = {95.047, 100.0, 108.883};

// The white called `name`: "classic", "d50", "d65" (any case), or "X,Y,Z"
// with three positive finite numbers. False with `error` otherwise.
bool ParseWhite(const std::string& name, double white[3], std::string& error);

// The Bradford transform from colours seen under the white `from` to the
// corresponding colours under `to`: xyzTo = m * xyzFrom. Maps `from` to `to`
// (up to rounding).
void BradfordMatrix(const double from[3], const double to[3], double m[3][3]);
// out = m * in; `out` may be `in`.
void ApplyMatrix(const double m[3][3], const double in[3], double out[3]);
