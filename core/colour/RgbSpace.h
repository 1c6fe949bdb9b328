#pragma once

#include "Adaptation.h"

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

// The output spaces, in the order of the public velvane::OutputSpace; the
// library behind the public headers maps one to the other (api/EnumMapping.h).
enum class RgbSpaceId {
    kSrgb,       // IEC 61966-2-1
    kDisplayP3,  // DCI-P3 primaries, D65, the sRGB curve
    kRec2020,    // ITU-R BT.2020
    kProPhoto,   // ROMM RGB (ISO 22028-2)
};

// The space's definition; throws std::invalid_argument for a value outside
// the enum.
const RgbSpaceDefinition& RgbSpace(RgbSpaceId space);

// The space's white, X, Y, Z with Y = 1.
void RgbSpaceWhite(const RgbSpaceDefinition& space, double xyz[3]);
// Linear R, G, B (0 to 1) to X, Y, Z (the space's white has Y = 1).
Matrix3 RgbToXYZ(const RgbSpaceDefinition& space);
