#include "WhiteAdaptation.h"

#include "FormatText.h"

#include "velvane/White.h"

#include <opencv2/core.hpp>

#include <cctype>
#include <cmath>
#include <cstdlib>

namespace {

// The Bradford cone response matrix (Lam 1985, as ICC.1 Annex E gives it).
constexpr double kBradford[3][3] = {
    {0.8951, 0.2664, -0.1614},
    {-0.7502, 1.7135, 0.0367},
    {0.0389, -0.0685, 1.0296},
};

}  // namespace

bool ParseWhite(const std::string& name, double white[3], std::string& error)
{
    const std::string n = LowerCase(name);
    const double* named = n == "classic" ? velvane::kClassicWhite
                          : n == "d50"   ? kWhiteD50
                          : n == "d65"   ? kWhiteD65
                                         : nullptr;
    if (named) {
        for (int i = 0; i < 3; ++i) {
            white[i] = named[i];
        }
        return true;
    }
    const char* p = name.c_str();
    for (int i = 0; i < 3; ++i) {
        char* end = nullptr;
        const double v = std::strtod(p, &end);
        const char expected = i < 2 ? ',' : '\0';
        if (end == p || *end != expected || !std::isfinite(v) || !(v > 0.0) ||
            std::isspace(static_cast<unsigned char>(*p))) {
            error = "\"" + name +
                    "\" is not a white: give classic, d50, d65 or X,Y,Z (three positive numbers, Y = 100 "
                    "for the perfect white)";
            return false;
        }
        white[i] = v;
        p = end + 1;
    }
    // A white is the colour of a light: its chromaticity lies near the
    // daylight and black-body locus (from about x 0.25, y 0.25 for a blue
    // sky to x 0.59, y 0.39 for a flame at 1500 K). Far from it, the fits
    // would only fail later without saying why.
    const double sum = white[0] + white[1] + white[2];
    const double x = white[0] / sum, y = white[1] / sum;
    if (!(x >= 0.2 && x <= 0.65 && y >= 0.2 && y <= 0.45)) {
        error = "\"" + name + "\" is not a white: its chromaticity (x " + FormatText("%.3f", x) + ", y " +
                FormatText("%.3f", y) + ") is far from that of any light (x 0.2 to 0.65, y 0.2 to 0.45)";
        return false;
    }
    // A colour whose cone responses are not all positive is no white that
    // anything can be adapted to or from.
    for (int r = 0; r < 3; ++r) {
        if (!(kBradford[r][0] * white[0] + kBradford[r][1] * white[1] + kBradford[r][2] * white[2] > 0.0)) {
            error = "\"" + name +
                    "\" is not a white: it is too far from neutral (a cone response of it is not "
                    "positive)";
            return false;
        }
    }
    return true;
}

void BradfordMatrix(const double from[3], const double to[3], double m[3][3])
{
    const cv::Matx33d b(&kBradford[0][0]);
    const cv::Vec3d coneFrom = b * cv::Vec3d(from[0], from[1], from[2]);
    const cv::Vec3d coneTo = b * cv::Vec3d(to[0], to[1], to[2]);
    const cv::Matx33d scale =
        cv::Matx33d::diag(cv::Vec3d(coneTo[0] / coneFrom[0], coneTo[1] / coneFrom[1], coneTo[2] / coneFrom[2]));
    const cv::Matx33d result = b.inv() * scale * b;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            m[r][c] = result(r, c);
        }
    }
}

void ApplyMatrix(const double m[3][3], const double in[3], double out[3])
{
    const double x = in[0], y = in[1], z = in[2];
    for (int r = 0; r < 3; ++r) {
        out[r] = m[r][0] * x + m[r][1] * y + m[r][2] * z;
    }
}
