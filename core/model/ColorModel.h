#pragma once

#include "Whites.h"

#include <cmath>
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
        kAffine,          // 1, b, g, r
        kRootPolynomial,  // b, g, r, sqrt(bg), sqrt(gr), sqrt(br): no constant, so
                          // scaling the exposure scales X, Y, Z alike
    };
    static constexpr int kMaxTerms = 6;

    std::string name = "classic";
    // tone[c][k]: coefficient of v^k of channel c (0 B, 1 G, 2 R).
    double tone[3][4] = {};
    // toneRange[c]: camera values are clamped into this range before the
    // cubic, so that a curve stays monotone where it would turn beyond the
    // chart's range. Unbounded (the classic model) leaves every value as it is.
    double toneRange[3][2] = {{-HUGE_VAL, HUGE_VAL}, {-HUGE_VAL, HUGE_VAL}, {-HUGE_VAL, HUGE_VAL}};
    // When true the cubic gives the logarithm of the linear value (which is
    // then never negative); the classic model's cubic gives the value.
    bool logTone = false;
    // What the curve does beyond toneRange: stays at its end value (older
    // calibrations), or goes on with its end slope, never falling, so that
    // a colour beyond the neutrals the curve was fitted to is extrapolated
    // gently: kLinear along a straight line (a curve of the value itself
    // stops at zero), kProportional the same except below the range of a
    // curve of the value itself, where it goes on in proportion (a straight
    // line in its logarithm: towards zero, never below it, as the response
    // of a camera with a gamma curve does towards black). A curve of the
    // logarithm goes on along a straight line either way.
    enum class ToneBeyond { kClamp, kLinear, kProportional };
    ToneBeyond toneBeyond = ToneBeyond::kClamp;
    MapForm form = MapForm::kAffine;
    // map[t][m]: coefficient of term t in output m (X, Y, Z); rows from
    // TermCount(form) on are unused.
    double map[kMaxTerms][3] = {};
    double white[3] = {kWhiteClassic[0], kWhiteClassic[1], kWhiteClassic[2]};

    static int TermCount(MapForm form) { return form == MapForm::kAffine ? 4 : 6; }
    // Names of the terms ("1", "b", ...), TermCount(form) of them.
    static const char* const* TermNames(MapForm form);

    // v, or 0 when v is below zero or not a number (std::fmax(v, 0.0), but
    // inline and open to vectorising; a -0.0 becoming +0.0 changes no sum
    // that starts from +0.0).
    static double NonNegative(double v) { return v > 0.0 ? v : 0.0; }

    // The terms of linear B, G, R. A product below zero (a tone curve
    // extrapolated below black) counts as zero under the square root.
    static void Terms(MapForm form, const double lin[3], double terms[kMaxTerms])
    {
        if (form == MapForm::kAffine) {
            terms[0] = 1.0;
            terms[1] = lin[0];
            terms[2] = lin[1];
            terms[3] = lin[2];
            return;
        }
        terms[0] = lin[0];
        terms[1] = lin[1];
        terms[2] = lin[2];
        terms[3] = std::sqrt(NonNegative(lin[0] * lin[1]));
        terms[4] = std::sqrt(NonNegative(lin[1] * lin[2]));
        terms[5] = std::sqrt(NonNegative(lin[0] * lin[2]));
    }

    // Channel `c`'s tone curve at camera value v.
    double Tone(int c, double v) const
    {
        if (toneBeyond != ToneBeyond::kClamp && !(v >= toneRange[c][0] && v <= toneRange[c][1])) {
            return ToneBeyondRange(c, v);
        }
        v = std::fmin(std::fmax(v, toneRange[c][0]), toneRange[c][1]);
        const double* b = tone[c];
        const double p = b[0] + b[1] * v + b[2] * v * v + b[3] * v * v * v;
        return logTone ? std::exp(p) : p;
    }
    // Linear B, G, R to X, Y, Z: each output the terms times its
    // coefficients, summed from zero in term order (as the classic fit's
    // own matrix product does).
    void MapToXYZ(const double lin[3], double xyz[3]) const
    {
        double t[kMaxTerms];
        Terms(form, lin, t);
        const int n = TermCount(form);
        for (int m = 0; m < 3; ++m) {
            double s = 0.0;
            for (int k = 0; k < n; ++k) {
                s += t[k] * map[k][m];
            }
            xyz[m] = s;
        }
    }
    // Camera B, G, R (any real values) to L*, a*, b*: the whole chain for
    // one colour.
    void Convert(const double bgr[3], double lab[3]) const;

    // The tone curve beyond toneRange when it goes on linearly.
    double ToneBeyondRange(int c, double v) const
    {
        const double end = v < toneRange[c][0] ? toneRange[c][0] : toneRange[c][1];
        const double* b = tone[c];
        const double p = b[0] + b[1] * end + b[2] * end * end + b[3] * end * end * end;
        const double slope = b[1] + 2.0 * b[2] * end + 3.0 * b[3] * end * end;
        const double rise = slope > 0.0 ? slope : 0.0;
        if (logTone) {
            return std::exp(p + rise * (v - end));
        }
        if (v > end || toneBeyond == ToneBeyond::kLinear || !(p > 0.0)) {
            const double q = p + rise * (v - end);
            return q > 0.0 ? q : 0.0;
        }
        return p * std::exp(rise / p * (v - end));
    }

    // Channel c's tone curve at every 8-bit camera value: table[c][v] =
    // Tone(c, v). The one place these tables are made.
    void ToneTable(double table[3][256]) const
    {
        for (int v = 0; v < 256; ++v) {
            for (int c = 0; c < 3; ++c) {
                table[c][v] = Tone(c, v * 1.0);
            }
        }
    }

    // True when the tone ranges are bounded (not the classic model's).
    bool HasToneRange() const;
    // True when every coefficient and the white are finite numbers.
    bool IsFinite() const;
};
