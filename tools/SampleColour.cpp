/*
 * Supplies the colour data of the sample generator: the 24 reference patches in L*a*b* (D50),
 * their XYZ under the system white, and the sRGB display model of the monitor tables. ChartXYZ
 * chains LabToXYZ against D50 with a Bradford matrix from D50 to the system white, and it
 * recomputes all 24 values on every call.
 */
#include "SampleColour.h"

#include "Adaptation.h"

#include <cmath>

namespace samples {

// The chart manufacturer's published reference values (CIE L*a*b*, D50
// illuminant, 2 degree observer), as distributed with ArgyllCMS in its file
// ref/ColorChecker.cie.
const std::array<ChartPatch, kPatchCount> kClassicChart = {{
    {"dark skin", 37.99, 13.56, 14.06}, {"light skin", 65.71, 18.13, 17.81},     {"blue sky", 49.93, -4.88, -21.93},
    {"foliage", 43.14, -13.10, 21.91},  {"blue flower", 55.11, 8.84, -25.40},    {"bluish green", 70.72, -33.40, -0.20},
    {"orange", 62.66, 36.07, 57.10},    {"purplish blue", 40.02, 10.41, -45.96}, {"moderate red", 51.12, 48.24, 16.25},
    {"purple", 30.33, 22.98, -21.59},   {"yellow green", 72.53, -23.71, 57.26},  {"orange yellow", 71.94, 19.36, 67.86},
    {"blue", 28.78, 14.18, -50.30},     {"green", 55.26, -38.34, 31.37},         {"red", 42.10, 53.38, 28.19},
    {"yellow", 81.73, 4.04, 79.82},     {"magenta", 51.94, 49.99, -14.57},       {"cyan", 51.04, -28.63, -28.64},
    {"white 9.5", 96.54, -0.43, 1.19},  {"neutral 8", 81.26, -0.64, -0.34},      {"neutral 6.5", 66.77, -0.73, -0.50},
    {"neutral 5", 50.87, -0.15, -0.27}, {"neutral 3.5", 35.66, -0.42, -1.23},    {"black 2", 20.46, -0.08, -0.97},
}};

namespace {

// Inverse of the CIE companding function.
double LabFInverse(double t)
{
    // Below delta the CIE function is linear, so its inverse is 3 delta squared times (t - 4/29);
    // above delta it is the cube. At t = delta both branches give delta cubed, about 0.008856, so
    // the inverse is continuous.
    constexpr double delta = 6.0 / 29.0;
    return t > delta ? t * t * t : 3.0 * delta * delta * (t - 4.0 / 29.0);
}

// sRGB transfer function: 8-bit code value to linear light, 0 to 1.
double SrgbToLinear(double code)
{
    const double v = code / 255.0;
    // Below the 0.04045 threshold the curve is linear: code 10 gives v 0.0392 and linear light
    // about 0.00304.
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

}  // namespace

cv::Vec3d LabToXYZ(const cv::Vec3d& lab, const cv::Vec3d& white)
{
    // fy comes from L* alone, a* raises fx and b* lowers fz. For example L* 50 gives fy 0.5690,
    // which is above delta, so Y is 0.1842 of the white's Y.
    const double fy = (lab[0] + 16.0) / 116.0;
    const double fx = fy + lab[1] / 500.0;
    const double fz = fy - lab[2] / 200.0;
    return {white[0] * LabFInverse(fx), white[1] * LabFInverse(fy), white[2] * LabFInverse(fz)};
}

cv::Matx33d BradfordAdaptation(const cv::Vec3d& from, const cv::Vec3d& to)
{
    const double f[3] = {from[0], from[1], from[2]}, t[3] = {to[0], to[1], to[2]};
    // Copies the nine values of m row by row into the OpenCV matrix.
    const Matrix3 m = BradfordMatrix(f, t);
    return cv::Matx33d(&m.m[0][0]);
}

std::array<cv::Vec3d, kPatchCount> ChartXYZ()
{
    const cv::Matx33d adapt = BradfordAdaptation(kD50White, kSystemWhite);
    std::array<cv::Vec3d, kPatchCount> xyz;
    for (int k = 0; k < kPatchCount; ++k) {
        const ChartPatch& p = kClassicChart[k];
        xyz[k] = adapt * LabToXYZ(cv::Vec3d(p.L, p.a, p.b), kD50White);
    }
    return xyz;
}

int MonitorLevel(int index)
{
    // Indices 0 to 15 give 0 to 240 in steps of 16; the last index and anything beyond it give
    // 255, because 16 * 16 = 256 does not fit in 8 bits.
    return index >= kMonitorLevels - 1 ? 255 : 16 * index;
}

cv::Vec3d MonitorXYZ(const cv::Vec3d& rgb)
{
    const cv::Matx33d srgbToXyz(0.4124, 0.3576, 0.1805, 0.2126, 0.7152, 0.0722, 0.0193, 0.1192, 0.9505);
    const cv::Vec3d linear(SrgbToLinear(rgb[0]), SrgbToLinear(rgb[1]), SrgbToLinear(rgb[2]));
    // Scaled by 100 so that 255, 255, 255 has Y = 100, since the middle row sums to 1.
    return (srgbToXyz * linear) * 100.0;
}

}  // namespace samples
