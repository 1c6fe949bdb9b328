#pragma once

#include "ChromaticAdaptation.h"
#include "ColorModel.h"
#include "velvane/OutputSpace.h"

#include <cstdint>

// The output RGB spaces: primaries, white and transfer curve, and the
// conversion of a colour model's X, Y, Z into them.

// A transfer curve in the ICC parametric form (type 4 of ICC.1 10.18): the
// decoding from an encoded value V in [0, 1] to linear light
//   L = (a V + b)^g for V >= d,   L = c V below d.
struct TransferCurve {
    double g, a, b, c, d;

    double Decode(double v) const;
    // The inverse of Decode on [0, 1].
    double Encode(double linear) const;
};

struct RgbSpaceDefinition {
    const char* name;
    const char* description;  // as an ICC profile describes it
    double primaries[3][2];   // x, y of R, G and B
    double white[2];          // x, y
    TransferCurve curve;
};

const RgbSpaceDefinition& RgbSpace(velvane::OutputSpace space);

// The space's white, X, Y, Z with Y = 1.
void RgbSpaceWhite(const RgbSpaceDefinition& space, double xyz[3]);
// Linear R, G, B (0 to 1) to X, Y, Z (the space's white has Y = 1).
Matrix3 RgbToXYZ(const RgbSpaceDefinition& space);

// A colour model prepared for converting camera B, G, R to encoded R, G, B
// of a space: X, Y, Z (white Y = 100) adapted with Bradford from the model's
// white to the space's, to linear R, G, B, clipped into [0, 1], encoded.
struct RgbEncoder {
    // Needs a model with finite coefficients.
    RgbEncoder(const ColorModel& model, velvane::OutputSpace space);

    // Camera values on the 0-255 scale, any real numbers. True when clipped.
    bool Encode(const double bgr[3], double rgb[3]) const;
    // An 8-bit pixel through the model's tone tables (the same numbers as
    // the L*a*b* conversion's); true when clipped.
    bool Encode8(const uint8_t bgr[3], double rgb[3]) const;

    ColorModel model;
    Matrix3 xyzToRgb;  // X, Y, Z (Y = 100 at the model's white) to linear R, G, B
    TransferCurve curve;
    double tone[3][256];

private:
    bool FromLinear(const double lin[3], double rgb[3]) const;
};
