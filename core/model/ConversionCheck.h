#pragma once

#include "ColorModel.h"

#include <string>

// Whether a colour model can be trusted to convert 8-bit photographs: the
// check that a calibration file's model passes when it is read and a fresh
// fit passes before it is kept, so that a conversion never turns a pixel
// into numbers that are not finite or not plausible.
//
// The limits are far beyond what any real calibration reaches. On the sample
// chart photographs, all four models: each tone table within -0.4 to 2.5 and
// |X/Xw|, |Y/Yw|, |Z/Zw| at most 2.2 over all 8-bit colours; on the same
// chart at a fifth of its exposure (the darkest at which it is still found),
// tone tables up to 333 and output ratios up to 265 (cubic curves
// extrapolated far beyond the chart's white).
struct ConversionLimits {
    // Each component of the white of the L*a*b* conversion.
    static constexpr double kWhiteMin = 1e-3;
    static constexpr double kWhiteMax = 1e5;
    // Each value of a tone table (a linear value: about 1 for the chart's
    // white) in size.
    static constexpr double kToneMax = 1e4;
    // |X/Xw|, |Y/Yw| and |Z/Zw| of any 8-bit colour.
    static constexpr double kRelativeXYZMax = 1e4;
};

// Checks, in this order: the white (each component finite, from kWhiteMin
// to kWhiteMax); each tone table as LabTransform builds it (all 256 values
// finite and within kToneMax in size); each output X, Y, Z over every 8-bit
// colour (within kRelativeXYZMax times the white's component). The affine
// map's extremes are exact: an affine function takes them at corners of the
// box of the tone tables' ranges, and every corner is a colour. For the
// root-polynomial map the bound is the sum of |coefficient| x the largest
// size of its term. Needs finite coefficients (ColorModel::IsFinite but the
// white). On failure returns false with `field`, the calibration file's
// field at fault ("white[1]", "coefficients.tone.g", "coefficients.xyz.Z"),
// and `reason`, what is wrong with it ("is 0, not from 0.001 to 100000").
bool CheckConversion(const ColorModel& model, std::string& field, std::string& reason);
