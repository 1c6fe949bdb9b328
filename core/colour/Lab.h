#pragma once

#include "Whites.h"

#include <opencv2/core.hpp>

// White of the classic L*a*b* conversion: X 92.219, Y 100, Z 95.965.
inline constexpr double kWhiteX = kWhiteClassic[0];
inline constexpr double kWhiteY = kWhiteClassic[1];
inline constexpr double kWhiteZ = kWhiteClassic[2];

// CIE companding function: t^(1/3) above 0.008856, else 7.787 t + 16/116.
double LabF(double t);
// f[i] = LabF(t[i]) for i < n, bit for bit, with the cube roots of the whole
// row computed at once (PowOneThirdRow). `t` and `f` must not overlap.
void LabFRow(const double* t, double* f, int n);

// X, Y, Z (components 0 to 2, white Y = 100) to L*, a*, b* against the
// white above. Component 3 of the result is 0.
cv::Scalar XYZToLab(const cv::Scalar& xyz);
// The same conversion on plain arrays, for whole rows of colours.
void XYZToLab(const double xyz[3], double lab[3]);
// The same against another white (X, Y, Z); with the white above it gives
// the very doubles of the conversion above.
void XYZToLab(const double xyz[3], const double white[3], double lab[3]);
// The conversion above on `count` colours (X, Y, Z interleaved), bit for bit;
// `lab` may be `xyz` itself.
void XYZToLabRow(const double* xyz, const double white[3], int count, double* lab);
