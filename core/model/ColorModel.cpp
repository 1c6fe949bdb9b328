/*
 * Holds the out-of-line parts of ColorModel: the term names for each map form, the whole
 * camera-to-L*a*b* chain for one colour, and the two checks on a model's tone ranges and
 * coefficients.
 */
#include "ColorModel.h"

#include "Lab.h"

const char* const* ColorModel::TermNames(MapForm form)
{
    static const char* const affine[] = {"1", "b", "g", "r"};
    static const char* const rootPolynomial[] = {"b", "g", "r", "sqrt(bg)", "sqrt(gr)", "sqrt(br)"};
    // Any form other than kAffine gets the six root-polynomial names; the arrays are static, so
    // the returned pointer stays valid.
    return form == MapForm::kAffine ? affine : rootPolynomial;
}

void ColorModel::Convert(const double bgr[3], double lab[3]) const
{
    const double lin[3] = {Tone(0, bgr[0]), Tone(1, bgr[1]), Tone(2, bgr[2])};
    double xyz[3];
    MapToXYZ(lin, xyz);
    XYZToLab(xyz, white, lab);
}

bool ColorModel::HasToneRange() const
{
    for (const auto& r : toneRange) {
        if (std::isfinite(r[0]) || std::isfinite(r[1])) {
            return true;
        }
    }
    return false;
}

bool ColorModel::IsFinite() const
{
    for (const auto& r : toneRange) {
        // Infinite bounds pass, but a NaN bound or a range whose low end is not strictly below its
        // high end fails; the negated comparison also fails on NaN.
        if (std::isnan(r[0]) || std::isnan(r[1]) || !(r[0] < r[1])) {
            return false;
        }
    }
    for (const auto& curve : tone) {
        for (double b : curve) {
            if (!std::isfinite(b)) {
                return false;
            }
        }
    }
    // Only the rows the form uses are checked; the unused rows may hold anything.
    for (int t = 0; t < TermCount(form); ++t) {
        for (double c : map[t]) {
            if (!std::isfinite(c)) {
                return false;
            }
        }
    }
    for (double w : white) {
        // A zero or negative white component fails as well as one that is not finite.
        if (!std::isfinite(w) || w <= 0.0) {
            return false;
        }
    }
    return true;
}
