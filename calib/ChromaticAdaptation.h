#pragma once

// Chromatic adaptation between two whites, and the 3 x 3 matrix arithmetic
// it needs.

// A 3 x 3 matrix, row-major: out[i] = sum over j of m[i][j] * in[j].
struct Matrix3 {
    double m[3][3] = {};

    static Matrix3 Identity();
    Matrix3 operator*(const Matrix3& other) const;
    void Apply(const double in[3], double out[3]) const;
    // The inverse; false when the matrix is singular (or not finite).
    bool Inverse(Matrix3& out) const;
};

// The Bradford matrix (WhiteAdaptation's) that adapts colours seen under the
// white `from` to the white `to` (X, Y, Z each), with its inputs checked.
// Each white counts relative to its own Y, so
// whites with Y = 100 and with Y = 1 may be mixed freely: the matrix maps
// `from` to `to` scaled to the Y of `from`, and keeps the scale of the
// colours it is applied to (a colour with Y = 100 stays on that scale).
// Needs finite whites with Y > 0, X, Z >= 0 and positive cone responses;
// returns false otherwise (`out` is then the identity).
bool BradfordMatrix(const double from[3], const double to[3], Matrix3& out);

// X, Y, Z with Y = 1 of the chromaticity x, y (y > 0).
void XyToXYZ(double x, double y, double xyz[3]);
