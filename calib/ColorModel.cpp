/*
 * Evaluates a fitted ColorModel: Convert runs camera B, G, R through the per-channel Tone cubics,
 * MapToXYZ and then XYZToLab against the model's own white, and IsFinite vets the coefficients and
 * the map's shape before a model is used.
 */
#include "ColorModel.h"

#include "Lab.h"

#include <cmath>

int ColorModel::TermCount(MapForm form)
{
    // A form missing from this switch gives 0 terms, and TermNames gives nullptr for it.
    switch (form) {
    case MapForm::kAffine: return 4;
    }
    return 0;
}

const char* const* ColorModel::TermNames(MapForm form)
{
    static const char* const affine[] = {"1", "b", "g", "r"};
    switch (form) {
    case MapForm::kAffine: return affine;
    }
    return nullptr;
}

void ColorModel::MapToXYZ(const double lin[3], double xyz[3]) const
{
    CV_DbgAssert(map.rows == TermCount(form) && map.cols == 3 && map.type() == CV_64FC1);
    for (int m = 0; m < 3; ++m) {
        // Design row (1, b, g, r) times the coefficient column, summed from
        // zero in term order, as the matrix product of the fit's own
        // conversion does.
        double s = 0.0;
        // Row 0 is the constant term and rows 1 to 3 weigh linear B, G, R; for example, lin (0, 0,
        // 0) gives X, Y, Z equal to row 0.
        s += 1.0 * map.at<double>(0, m);
        s += lin[0] * map.at<double>(1, m);
        s += lin[1] * map.at<double>(2, m);
        s += lin[2] * map.at<double>(3, m);
        xyz[m] = s;
    }
}

void ColorModel::Convert(const double bgr[3], double lab[3]) const
{
    const double lin[3] = {Tone(0, bgr[0]), Tone(1, bgr[1]), Tone(2, bgr[2])};
    double xyz[3];
    MapToXYZ(lin, xyz);
    XYZToLab(xyz, white, lab);
}

bool ColorModel::IsFinite() const
{
    for (const auto& curve : tone) {
        for (double b : curve) {
            if (!std::isfinite(b)) {
                return false;
            }
        }
    }
    if (map.rows != TermCount(form) || map.cols != 3 || map.type() != CV_64FC1) {
        return false;
    }
    // checkRange with its defaults fails on any NaN or infinity in the map.
    return cv::checkRange(map);
}
