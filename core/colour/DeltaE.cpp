/*
 * Computes two colour differences between L*a*b* colours: the plain Euclidean distance, and
 * CIEDE2000. DeltaE00 first stretches a* by a factor that depends on the mean chroma, then
 * recomputes chroma and hue from it. It then takes the lightness, chroma and hue differences and
 * means, handling hue wrap-around at 360 degrees. Finally it divides each difference by its
 * weighting function and adds a rotation term that couples chroma and hue.
 */
#include "DeltaE.h"

#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;

double Degrees(double radians)
{
    return radians * 180.0 / kPi;
}

double Radians(double degrees)
{
    return degrees * kPi / 180.0;
}

// Hue angle in degrees, 0 to 360; 0 for a neutral colour.
double HueAngle(double b, double a)
{
    // atan2(0, -0.0) gives 180 degrees rather than 0, so this test makes the sign of a zero
    // irrelevant.
    if (a == 0.0 && b == 0.0) {
        return 0.0;
    }
    const double h = Degrees(std::atan2(b, a));
    // atan2 gives (-180, 180]; for example -90 becomes 270.
    return h < 0.0 ? h + 360.0 : h;
}

}  // namespace

double DeltaE76(const double lab1[3], const double lab2[3])
{
    const double dl = lab1[0] - lab2[0];
    const double da = lab1[1] - lab2[1];
    const double db = lab1[2] - lab2[2];
    return std::sqrt(dl * dl + da * da + db * db);
}

double DeltaE00(const double lab1[3], const double lab2[3])
{
    const double l1 = lab1[0], a1 = lab1[1], b1 = lab1[2];
    const double l2 = lab2[0], a2 = lab2[1], b2 = lab2[2];

    // Chroma-dependent stretch of a*.
    const double cBar = (std::hypot(a1, b1) + std::hypot(a2, b2)) / 2.0;
    const double cBar7 = std::pow(cBar, 7.0);
    // At cBar 0, g is 0.5; at cBar 25, g is 0.5 * (1 - sqrt(0.5)), about 0.146; for large chroma
    // it tends to 0.
    const double g = 0.5 * (1.0 - std::sqrt(cBar7 / (cBar7 + std::pow(25.0, 7.0))));
    const double a1p = (1.0 + g) * a1;
    const double a2p = (1.0 + g) * a2;
    const double c1p = std::hypot(a1p, b1);
    const double c2p = std::hypot(a2p, b2);
    const double h1p = HueAngle(b1, a1p);
    const double h2p = HueAngle(b2, a2p);

    // Differences.
    const double dLp = l2 - l1;
    const double dCp = c2p - c1p;
    double dhp = 0.0;
    // A zero chroma has no defined hue, so dhp stays 0 and dHp is 0.
    if (c1p * c2p != 0.0) {
        dhp = h2p - h1p;
        // Takes the shorter way round: h1p 350 and h2p 10 give -340, which becomes 20.
        if (dhp > 180.0) {
            dhp -= 360.0;
        } else if (dhp < -180.0) {
            dhp += 360.0;
        }
    }
    const double dHp = 2.0 * std::sqrt(c1p * c2p) * std::sin(Radians(dhp / 2.0));

    // Means.
    const double lBarP = (l1 + l2) / 2.0;
    const double cBarP = (c1p + c2p) / 2.0;
    // With a zero chroma that hue is 0, so the sum is the other colour's hue.
    double hBarP = h1p + h2p;
    if (c1p * c2p != 0.0) {
        if (std::fabs(h1p - h2p) <= 180.0) {
            hBarP = (h1p + h2p) / 2.0;
        } else if (h1p + h2p < 360.0) {
            hBarP = (h1p + h2p + 360.0) / 2.0;
        } else {
            hBarP = (h1p + h2p - 360.0) / 2.0;
        }
    }

    // Weighting functions and the rotation term.
    const double t = 1.0 - 0.17 * std::cos(Radians(hBarP - 30.0)) + 0.24 * std::cos(Radians(2.0 * hBarP)) +
                     0.32 * std::cos(Radians(3.0 * hBarP + 6.0)) - 0.20 * std::cos(Radians(4.0 * hBarP - 63.0));
    // Peaks at 30 degrees where hBarP is 275 and falls off within a few tens of degrees of it.
    const double dTheta = 30.0 * std::exp(-std::pow((hBarP - 275.0) / 25.0, 2.0));
    const double cBarP7 = std::pow(cBarP, 7.0);
    const double rc = 2.0 * std::sqrt(cBarP7 / (cBarP7 + std::pow(25.0, 7.0)));
    const double l50 = (lBarP - 50.0) * (lBarP - 50.0);
    const double sl = 1.0 + 0.015 * l50 / std::sqrt(20.0 + l50);
    const double sc = 1.0 + 0.045 * cBarP;
    const double sh = 1.0 + 0.015 * cBarP * t;
    const double rt = -std::sin(Radians(2.0 * dTheta)) * rc;

    const double tl = dLp / sl;
    const double tc = dCp / sc;
    const double th = dHp / sh;
    // The rotation term multiplies the weighted chroma and hue differences together.
    return std::sqrt(tl * tl + tc * tc + th * th + rt * tc * th);
}
