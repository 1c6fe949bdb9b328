/*
 * Wraps a colour model for an ICC input profile. The constructor finds each channel's tone-curve
 * range over the 256 camera values. Shaper maps a camera value into that range and takes the cube
 * root. LabAtShaped cubes back before the model's linear steps to L*a*b* D50.
 */
#include "CameraProfile.h"

#include "Lab.h"
#include "Adaptation.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {
constexpr double kShaperPower = 3.0;
}

CameraProfileModel::CameraProfileModel(const ColorModel& m) : model(m), toD50(m, PipelineOutput::kLabD50)
{
    double table[3][256];
    m.ToneTable(table);
    for (int c = 0; c < 3; ++c) {
        lo[c] = HUGE_VAL;
        hi[c] = -HUGE_VAL;
        for (int v = 0; v < 256; ++v) {
            const double t = table[c][v];
            lo[c] = std::min(lo[c], t);
            hi[c] = std::max(hi[c], t);
        }
        // The negated test also catches a NaN range.
        if (!(hi[c] - lo[c] > 1e-12)) {
            hi[c] = lo[c] + 1.0;  // a flat curve: any range gives its one value
        }
    }
}

double CameraProfileModel::Shaper(int c, double v) const
{
    const double t = (model.Tone(c, v) - lo[c]) / (hi[c] - lo[c]);
    // t is clamped to 0..1 before the root. For example, t = 0.125 gives u = 0.5, and LabAtShaped
    // at 0.5 cubes back to lo + 0.125 (hi - lo).
    return std::cbrt(std::min(std::max(t, 0.0), 1.0));
}

void CameraProfileModel::LabAtShaped(const double u[3], double lab[3]) const
{
    double lin[3];
    for (int c = 0; c < 3; ++c) {
        lin[c] = lo[c] + (hi[c] - lo[c]) * std::pow(u[c], kShaperPower);
    }
    toD50.ApplyLinear(lin, lab);
}

void CameraProfileModel::Lab(const double bgr[3], double lab[3]) const
{
    toD50.Apply(bgr, lab);
}
