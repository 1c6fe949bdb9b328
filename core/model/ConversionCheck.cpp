/*
 * Decides whether a model's conversion of every 8-bit colour stays within ConversionLimits, and if
 * not, fills in the offending calibration field and a readable reason. The white is checked first,
 * then the 256-entry tone table of each channel. The ranges of those tables then bound each X, Y,
 * Z output: exactly for the affine map, and by a sum of term bounds for the root-polynomial one.
 */
#include "ConversionCheck.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

const char* const kChannels[3] = {"b", "g", "r"};
const char* const kOutputs[3] = {"X", "Y", "Z"};

// Formats with %g (six significant digits), so the limits read as "0.001" and "100000". NaN is
// handled first so that its text is always "nan".
std::string Figure(double v)
{
    if (std::isnan(v)) {
        return "nan";  // whatever its sign bit
    }
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

}  // namespace

bool CheckConversion(const ColorModel& model, std::string& field, std::string& reason)
{
    using L = ConversionLimits;
    for (int m = 0; m < 3; ++m) {
        const double w = model.white[m];
        // Negated so that a NaN white also fails.
        if (!(w >= L::kWhiteMin && w <= L::kWhiteMax)) {
            field = "white[" + std::to_string(m) + "]";
            reason = "is " + Figure(w) + ", not from " + Figure(L::kWhiteMin) + " to " + Figure(L::kWhiteMax);
            return false;
        }
    }

    // The tone tables the conversion uses; each one's range.
    double table[3][256];
    model.ToneTable(table);
    double lo[3], hi[3];
    for (int c = 0; c < 3; ++c) {
        lo[c] = HUGE_VAL;
        hi[c] = -HUGE_VAL;
        for (int v = 0; v < 256; ++v) {
            const double t = table[c][v];
            // The negated test catches NaN and infinities too, and the reason then says "not a
            // finite number" rather than naming a size.
            if (!(std::fabs(t) <= L::kToneMax)) {
                field = std::string("coefficients.tone.") + kChannels[c];
                reason = "gives " + Figure(t) + " at camera value " + std::to_string(v) +
                         (std::isfinite(t) ? ", beyond " + Figure(L::kToneMax) + " in size" : ", not a finite number");
                return false;
            }
            // lo and hi end as each channel's table range, which spans the box of linear values
            // the conversion can produce.
            lo[c] = std::min(lo[c], t);
            hi[c] = std::max(hi[c], t);
        }
    }

    const int terms = ColorModel::TermCount(model.form);
    for (int m = 0; m < 3; ++m) {
        double largest = 0.0;
        if (model.form == ColorModel::MapForm::kAffine) {
            // The map at the 8 corners of the box, computed as the
            // conversion computes it.
            for (int corner = 0; corner < 8; ++corner) {
                // Bit 0 picks B's end, bit 1 G's and bit 2 R's; for example, corner 5 gives hi B,
                // lo G and hi R.
                const double lin[3] = {corner & 1 ? hi[0] : lo[0], corner & 2 ? hi[1] : lo[1],
                                       corner & 4 ? hi[2] : lo[2]};
                double xyz[3];
                model.MapToXYZ(lin, xyz);
                largest = std::max(largest, std::fabs(xyz[m]));
                // std::max drops a NaN second argument, so a NaN output is stored directly to make
                // the relative test below fail.
                if (std::isnan(xyz[m])) {
                    largest = xyz[m];
                    break;
                }
            }
        } else {
            // |b|, |g|, |r| at most their tables' largest sizes, so each
            // square-root term at most the root of the product of two.
            const double size[3] = {std::max(-lo[0], hi[0]), std::max(-lo[1], hi[1]), std::max(-lo[2], hi[2])};
            double termMax[ColorModel::kMaxTerms];
            ColorModel::Terms(model.form, size, termMax);
            for (int t = 0; t < terms; ++t) {
                largest += std::fabs(model.map[t][m]) * termMax[t];
            }
        }
        // The white component has already passed the range check above, so it is positive here.
        const double relative = largest / model.white[m];
        if (!(relative <= L::kRelativeXYZMax)) {
            field = std::string("coefficients.xyz.") + kOutputs[m];
            reason =
                std::string("can make ") + kOutputs[m] + " of an 8-bit colour " +
                (std::isfinite(relative) ? Figure(relative) + " times the white's, beyond " + Figure(L::kRelativeXYZMax)
                                         : "too large for a double");
            return false;
        }
    }
    return true;
}
