#include "Lab.h"

#include "CubeRoot.h"

#include <algorithm>
#include <cmath>

double LabF(double t)
{
    if (t > 0.008856) {
        return std::pow(t, 1.0 / 3.0);
    }
    return 7.787 * t + 16.0 / 116.0;
}

void LabFRow(const double* t, double* f, int n)
{
    // Cube roots for every value, proven ones only; a NaN where the row form
    // declines. Values at or below the threshold (the straight line) and
    // declined ones go through LabF itself.
    detail::TryPowOneThirdRow(t, f, n);
    for (int i = 0; i < n; ++i) {
        if (!(t[i] > 0.008856) || std::isnan(f[i])) {
            f[i] = LabF(t[i]);
        }
    }
}

namespace {

// L*, a*, b* from the companded X, Y, Z.
inline void LabFromF(double fx, double fy, double fz, double lab[3])
{
    lab[0] = 116.0 * fy - 16.0;
    lab[1] = 500.0 * (fx - fy);
    lab[2] = 200.0 * (fy - fz);
}

}  // namespace

void XYZToLab(const double xyz[3], double lab[3])
{
    const double white[3] = {kWhiteX, kWhiteY, kWhiteZ};
    XYZToLab(xyz, white, lab);
}

void XYZToLab(const double xyz[3], const double white[3], double lab[3])
{
    const double fx = LabF(xyz[0] / white[0]);
    const double fy = LabF(xyz[1] / white[1]);
    const double fz = LabF(xyz[2] / white[2]);
    LabFromF(fx, fy, fz, lab);
}

void XYZToLabRow(const double* xyz, const double white[3], int count, double* lab)
{
    // By chunks that stay in the first-level cache.
    constexpr int kChunk = 256;
    double t[3 * kChunk];
    double f[3 * kChunk];
    for (int start = 0; start < count; start += kChunk) {
        const int n = std::min(kChunk, count - start);
        const double* in = xyz + 3 * static_cast<size_t>(start);
        for (int j = 0; j < n; ++j) {
            t[3 * j] = in[3 * j] / white[0];
            t[3 * j + 1] = in[3 * j + 1] / white[1];
            t[3 * j + 2] = in[3 * j + 2] / white[2];
        }
        LabFRow(t, f, 3 * n);
        double* out = lab + 3 * static_cast<size_t>(start);
        for (int j = 0; j < n; ++j) {
            LabFromF(f[3 * j], f[3 * j + 1], f[3 * j + 2], out + 3 * j);
        }
    }
}

cv::Scalar XYZToLab(const cv::Scalar& xyz)
{
    const double in[3] = {xyz[0], xyz[1], xyz[2]};
    double lab[3];
    XYZToLab(in, lab);
    return cv::Scalar(lab[0], lab[1], lab[2], 0.0);
}
