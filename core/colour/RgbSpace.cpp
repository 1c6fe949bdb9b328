#include "RgbSpace.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace {

// sRGB: IEC 61966-2-1. Display P3 uses the same curve.
constexpr TransferCurve kSrgbCurve = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};

// ITU-R BT.2020's OETF (the same form as BT.709's) with its exact constants
// alpha = 1.09929682680944 and beta = 0.018053968510807, inverted. The
// encoding written is the OETF itself, so the embedded profile's curve
// decodes exactly what was encoded (a viewer's BT.1886 display gamma is its
// own business).
constexpr double kAlpha2020 = 1.09929682680944;
constexpr double kBeta2020 = 0.018053968510807;
constexpr TransferCurve kRec2020Curve = {1.0 / 0.45, 1.0 / kAlpha2020, (kAlpha2020 - 1.0) / kAlpha2020, 1.0 / 4.5,
                                         4.5 * kBeta2020};

// ROMM RGB (ISO 22028-2): gamma 1.8 with a linear segment of slope 16 below
// E = 1/512, i.e. below the encoded value 1/32.
constexpr TransferCurve kRommCurve = {1.8, 1.0, 0.0, 1.0 / 16.0, 1.0 / 32.0};

// In the order of RgbSpaceId.
const RgbSpaceDefinition kSpaces[] = {
    {"srgb", "sRGB (IEC 61966-2-1)", {{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}}, {kD65.xy[0], kD65.xy[1]}, kSrgbCurve},
    {"display-p3", "Display P3", {{0.680, 0.320}, {0.265, 0.690}, {0.150, 0.060}}, {kD65.xy[0], kD65.xy[1]}, kSrgbCurve},
    {"rec2020",
     "Rec. ITU-R BT.2020",
     {{0.708, 0.292}, {0.170, 0.797}, {0.131, 0.046}},
     {kD65.xy[0], kD65.xy[1]},
     kRec2020Curve},
    {"prophoto",
     "ProPhoto RGB (ROMM RGB, ISO 22028-2)",
     {{0.7347, 0.2653}, {0.1596, 0.8404}, {0.0366, 0.0001}},
     {kD50.xy[0], kD50.xy[1]},
     kRommCurve},
};

}  // namespace

double TransferCurve::Decode(double v) const
{
    return v >= d ? std::pow(a * v + b, g) : c * v;
}

double TransferCurve::Encode(double linear) const
{
    return linear >= c * d ? (std::pow(linear, 1.0 / g) - b) / a : linear / c;
}

const RgbSpaceDefinition& RgbSpace(RgbSpaceId space)
{
    const int i = static_cast<int>(space);
    if (i < 0 || i >= static_cast<int>(sizeof kSpaces / sizeof kSpaces[0])) {
        throw std::invalid_argument("unknown output space");
    }
    return kSpaces[i];
}

void RgbSpaceWhite(const RgbSpaceDefinition& space, double xyz[3])
{
    XyToXYZ(space.white[0], space.white[1], xyz);
}

Matrix3 RgbToXYZ(const RgbSpaceDefinition& space)
{
    // The primaries' X, Y, Z as columns, each scaled so that R = G = B = 1
    // gives the white.
    Matrix3 p;
    for (int k = 0; k < 3; ++k) {
        double xyz[3];
        XyToXYZ(space.primaries[k][0], space.primaries[k][1], xyz);
        for (int i = 0; i < 3; ++i) {
            p.m[i][k] = xyz[i];
        }
    }
    double white[3], s[3];
    RgbSpaceWhite(space, white);
    Matrix3 inverse;
    p.Inverse(inverse);
    inverse.Apply(white, s);
    for (int i = 0; i < 3; ++i) {
        for (int k = 0; k < 3; ++k) {
            p.m[i][k] *= s[k];
        }
    }
    return p;
}
