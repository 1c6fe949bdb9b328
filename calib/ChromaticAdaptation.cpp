#include "ChromaticAdaptation.h"

#include "WhiteAdaptation.h"

#include <cmath>

namespace {

// XYZ to the Bradford "cone" responses (Lam 1985, as used by ICC.1), to
// check that both whites have positive ones.
constexpr Matrix3 kBradford = {{{0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}}};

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

bool BradfordMatrix(const double from[3], const double to[3], Matrix3& out)
{
    out = Matrix3::Identity();
    if (!UsableWhite(from) || !UsableWhite(to)) {
        return false;
    }
    // Both whites on the Y = 100 scale, then WhiteAdaptation's Bradford.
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
    ::BradfordMatrix(f, t, out.m);
    return true;
}

void XyToXYZ(double x, double y, double xyz[3])
{
    xyz[0] = x / y;
    xyz[1] = 1.0;
    xyz[2] = (1.0 - x - y) / y;
}
