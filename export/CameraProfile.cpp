#include "CameraProfile.h"

#include "Lab.h"
#include "WhiteAdaptation.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {
constexpr double kShaperPower = 3.0;
}

CameraProfileModel::CameraProfileModel(const ColorModel& m) : model(m)
{
    if (!m.IsFinite() || !BradfordMatrix(m.white, kWhiteD50, toD50)) {
        throw std::invalid_argument(
            "its white cannot be adapted to D50 (Bradford's cone responses of it are not all positive)");
    }
    for (int c = 0; c < 3; ++c) {
        lo[c] = HUGE_VAL;
        hi[c] = -HUGE_VAL;
        for (int v = 0; v < 256; ++v) {
            const double t = m.Tone(c, v * 1.0);
            lo[c] = std::min(lo[c], t);
            hi[c] = std::max(hi[c], t);
        }
        if (!(hi[c] - lo[c] > 1e-12)) {
            hi[c] = lo[c] + 1.0;  // a flat curve: any range gives its one value
        }
    }
}

double CameraProfileModel::Shaper(int c, double v) const
{
    const double t = (model.Tone(c, v) - lo[c]) / (hi[c] - lo[c]);
    return std::cbrt(std::min(std::max(t, 0.0), 1.0));
}

void CameraProfileModel::LabAtShaped(const double u[3], double lab[3]) const
{
    double lin[3];
    for (int c = 0; c < 3; ++c) {
        lin[c] = lo[c] + (hi[c] - lo[c]) * std::pow(u[c], kShaperPower);
    }
    double xyz[3], d50[3];
    model.MapToXYZ(lin, xyz);
    toD50.Apply(xyz, d50);
    XYZToLab(d50, kWhiteD50, lab);
}

void CameraProfileModel::Lab(const double bgr[3], double lab[3]) const
{
    const double lin[3] = {model.Tone(0, bgr[0]), model.Tone(1, bgr[1]), model.Tone(2, bgr[2])};
    double xyz[3], d50[3];
    model.MapToXYZ(lin, xyz);
    toD50.Apply(xyz, d50);
    XYZToLab(d50, kWhiteD50, lab);
}
