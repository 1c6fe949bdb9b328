#pragma once

#include <opencv2/core.hpp>

#include <string>

// A fitted camera-to-colour conversion, complete in itself: what a saved
// calibration holds and what the per-image conversion is prepared from.
//
// Camera B, G, R go through one cubic tone curve per channel to linear
// B, G, R, then through a map of terms of the linear values to X, Y, Z
// (white Y = 100), then to L*, a*, b* against `white`.
struct ColorModel {
    // The terms of the map to X, Y, Z, in coefficient-row order.
    enum class MapForm {
        kAffine,  // 1, b, g, r
    };

    std::string name = "classic";
    // tone[c][k]: coefficient of v^k of channel c (0 B, 1 G, 2 R).
    double tone[3][4] = {};
    MapForm form = MapForm::kAffine;
    // TermCount(form) x 3 CV_64FC1: column m gives X, Y or Z.
    cv::Mat map;
    double white[3] = {92.219, 100.0, 95.965};

    static int TermCount(MapForm form);
    // Names of the terms ("1", "b", ...), TermCount(form) of them.
    static const char* const* TermNames(MapForm form);

    // Channel `c`'s tone curve at camera value v.
    double Tone(int c, double v) const
    {
        const double* b = tone[c];
        return b[0] + b[1] * v + b[2] * v * v + b[3] * v * v * v;
    }
    // Linear B, G, R to X, Y, Z.
    void MapToXYZ(const double lin[3], double xyz[3]) const;
    // Camera B, G, R (any real values) to L*, a*, b*: the whole chain for
    // one colour.
    void Convert(const double bgr[3], double lab[3]) const;

    // True when every coefficient is a finite number and the map has its
    // shape.
    bool IsFinite() const;
};
