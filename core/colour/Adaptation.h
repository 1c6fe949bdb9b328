#pragma once

#include "Whites.h"

#include <string>

// Chromatic adaptation between two whites (Bradford), and the 3 x 3 matrix
// arithmetic it needs.

// A 3 x 3 matrix, row-major: out[i] = sum over j of m[i][j] * in[j].
struct Matrix3 {
    double m[3][3] = {};

    static Matrix3 Identity();
    Matrix3 operator*(const Matrix3& other) const;
    void Apply(const double in[3], double out[3]) const;
    // The inverse; false when the matrix is singular (or not finite).
    bool Inverse(Matrix3& out) const;
};

// The Bradford cone response matrix (Lam 1985, as ICC.1 Annex E gives it):
// X, Y, Z to the "cone" responses. The one copy of it.
inline constexpr Matrix3 kBradford = {
    {{0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}}};

// The Bradford transform from colours seen under the white `from` to the
// corresponding colours under `to`: xyzTo = m * xyzFrom. Maps `from` to
// `to` (up to rounding). The whites are used as given.
Matrix3 BradfordMatrix(const double from[3], const double to[3]);
// The same with its inputs checked. Each white counts relative to its own Y,
// so whites with Y = 100 and with Y = 1 may be mixed freely: the matrix maps
// `from` to `to` scaled to the Y of `from`, and keeps the scale of the
// colours it is applied to. Needs finite whites with Y > 0, X, Z >= 0 and
// positive cone responses; returns false otherwise (`out` is then the
// identity).
bool BradfordMatrix(const double from[3], const double to[3], Matrix3& out);

// X, Y, Z with Y = 1 of the chromaticity x, y (y > 0).
void XyToXYZ(double x, double y, double xyz[3]);

// The white called `name`: "classic", "d50", "d65" (any case), or "X,Y,Z"
// with three positive finite numbers near the colour of some light. False
// with `error` otherwise.
bool ParseWhite(const std::string& name, double white[3], std::string& error);
