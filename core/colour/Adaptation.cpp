#include "Adaptation.h"

#include "FormatText.h"

#include <opencv2/core.hpp>

#include <cctype>
#include <cmath>
#include <cstdlib>

namespace {

bool UsableWhite(const double w[3])
{
    return std::isfinite(w[0]) && std::isfinite(w[1]) && std::isfinite(w[2]) && w[1] > 0.0 && w[0] >= 0.0 &&
           w[2] >= 0.0;
}

}  // namespace

Matrix3 Matrix3::Identity()
{
    return {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
}

Matrix3 Matrix3::operator*(const Matrix3& o) const
{
    Matrix3 r;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            r.m[i][j] = m[i][0] * o.m[0][j] + m[i][1] * o.m[1][j] + m[i][2] * o.m[2][j];
        }
    }
    return r;
}

void Matrix3::Apply(const double in[3], double out[3]) const
{
    const double a = in[0], b = in[1], c = in[2];
    for (int i = 0; i < 3; ++i) {
        out[i] = m[i][0] * a + m[i][1] * b + m[i][2] * c;
    }
}

bool Matrix3::Inverse(Matrix3& out) const
{
    // The adjugate over the determinant: exact enough for the well
    // conditioned colour matrices here, and no dependency for nine numbers.
    const double c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
    const double c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
    const double c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
    const double det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
    if (!std::isfinite(det) || det == 0.0) {
        return false;
    }
    const double k = 1.0 / det;
    out.m[0][0] = c00 * k;
    out.m[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) * k;
    out.m[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) * k;
    out.m[1][0] = c01 * k;
    out.m[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) * k;
    out.m[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) * k;
    out.m[2][0] = c02 * k;
    out.m[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) * k;
    out.m[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) * k;
    return true;
}

Matrix3 BradfordMatrix(const double from[3], const double to[3])
{
    // Through OpenCV's small matrices, whose inverse of the cone matrix the
    // stored calibrations and reference tables were made with.
    const cv::Matx33d b(&kBradford.m[0][0]);
    const cv::Vec3d coneFrom = b * cv::Vec3d(from[0], from[1], from[2]);
    const cv::Vec3d coneTo = b * cv::Vec3d(to[0], to[1], to[2]);
    const cv::Matx33d scale =
        cv::Matx33d::diag(cv::Vec3d(coneTo[0] / coneFrom[0], coneTo[1] / coneFrom[1], coneTo[2] / coneFrom[2]));
    const cv::Matx33d result = b.inv() * scale * b;
    Matrix3 m;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            m.m[r][c] = result(r, c);
        }
    }
    return m;
}

bool BradfordMatrix(const double from[3], const double to[3], Matrix3& out)
{
    out = Matrix3::Identity();
    if (!UsableWhite(from) || !UsableWhite(to)) {
        return false;
    }
    // Both whites on the Y = 100 scale.
    const double f[3] = {100.0 * from[0] / from[1], 100.0, 100.0 * from[2] / from[1]};
    const double t[3] = {100.0 * to[0] / to[1], 100.0, 100.0 * to[2] / to[1]};
    double cone[3], coneTo[3];
    kBradford.Apply(f, cone);
    kBradford.Apply(t, coneTo);
    for (int i = 0; i < 3; ++i) {
        if (!(cone[i] > 0.0) || !(coneTo[i] > 0.0)) {
            return false;  // no light has such a white: the cone ratios would flip colours
        }
    }
    out = BradfordMatrix(f, t);
    return true;
}

void XyToXYZ(double x, double y, double xyz[3])
{
    xyz[0] = x / y;
    xyz[1] = 1.0;
    xyz[2] = (1.0 - x - y) / y;
}

bool ParseWhite(const std::string& name, double white[3], std::string& error)
{
    const std::string n = LowerCase(name);
    const double* named = n == "classic" ? kClassic.xyz
                          : n == "d50"   ? kD50.xyz
                          : n == "d65"   ? kD65.xyz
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
        if (!(kBradford.m[r][0] * white[0] + kBradford.m[r][1] * white[1] + kBradford.m[r][2] * white[2] > 0.0)) {
            error = "\"" + name +
                    "\" is not a white: it is too far from neutral (a cone response of it is not "
                    "positive)";
            return false;
        }
    }
    return true;
}
