/*
 * Turns a calibrated CColorCorrection into a CalibrationRecord. It takes or fits the colour model
 * and checks the conversion, then copies where the chart was found and the chart checks. For each
 * patch it measures the CIE76, CIEDE2000 and leave-one-out CIEDE2000 errors, and it summarises the
 * patches the fit used. Summarize reduces each list of errors to its statistics, and a local
 * wrapper maps its worst position back to a chart patch number. `out` is assigned only when every
 * step succeeds, so a false return leaves it unchanged.
 */
#include "CalibrationRecord.h"

#include "CColorCorrection.h"
#include "CDetectMacbeth.h"
#include "ColorModelFit.h"
#include "ConversionCheck.h"
#include "DeltaE.h"
#include "Lab.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

// An empty list returns the defaults: zeros and worstPatch -1. Because > is strict, the first
// patch wins a tie for the maximum.
ErrorStats Summarize(const std::vector<double>& values)
{
    ErrorStats s;
    if (values.empty()) {
        return s;
    }
    double sum = 0.0;
    for (size_t i = 0; i < values.size(); ++i) {
        sum += values[i];
        if (s.worstPatch < 0 || values[i] > s.max) {
            s.max = values[i];
            s.worstPatch = static_cast<int>(i);
        }
    }
    s.mean = sum / static_cast<double>(values.size());
    std::vector<double> sorted(values);
    std::sort(sorted.begin(), sorted.end());
    // Interpolates linearly at position q(n-1) of the sorted list. With 24 values the median sits
    // at 11.5, halfway between sorted[11] and sorted[12], and p90 at 20.7, sorted[20] plus 0.7 of
    // the step to sorted[21]. With one value, hi is clamped to 0 and every quantile is that value.
    const auto quantile = [&](double q) {
        const double pos = q * static_cast<double>(sorted.size() - 1);
        const size_t lo = static_cast<size_t>(std::floor(pos));
        const size_t hi = std::min(lo + 1, sorted.size() - 1);
        return sorted[lo] + (pos - static_cast<double>(lo)) * (sorted[hi] - sorted[lo]);
    };
    s.median = quantile(0.5);
    s.p90 = quantile(0.9);
    return s;
}

bool DescribeCalibration(const CColorCorrection& correction, const std::string& photo, const std::string& modelName,
                         CalibrationRecord& out, std::string& error, const FitOptions& options)
{
    CV_Assert(correction.IsCalibrated());
    const cv::Mat& patches = correction.PatchSamples();
    const cv::Mat& deviations = correction.PatchDeviations();
    const cv::Mat& xyz = correction.MeasuredXYZ();
    const CDetectMacbeth& detector = correction.MacbethDetector();

    // The patches the camera clipped or crushed are measured and reported;
    // the sound models neither fit them nor count them in the summaries, the
    // classic fit (the literal algorithm) uses and counts every patch.
    const std::vector<char> usable = correction.ChartCheck().Usable();
    // Sound models use the flags as given. For the classic one every patch is switched back on,
    // clipped and crushed ones included, and only the occluded ones are dropped again.
    std::vector<char> use = usable;
    if (modelName == "classic") {
        use.assign(usable.size(), 1);
        for (int k : correction.ChartCheck().occluded) {
            use[static_cast<size_t>(k)] = 0;
        }
    }
    CalibrationRecord c;
    if (modelName == "classic") {
        // The classic model is the calibration's own fit with only its white replaced by
        // options.white, so every Lab below is taken against that white.
        c.model = correction.Model();
        std::copy(options.white, options.white + 3, c.model.white);
    } else if (!FitColorModel(modelName, patches, xyz, use, -1, c.model, error, options)) {
        return false;
    }
    std::string field, reason;
    if (!CheckConversion(c.model, field, reason)) {
        error = "the fitted conversion is implausible: " + field + " " + reason;
        return false;
    }
    c.calibrationPhoto = photo;
    const bool sound = modelName != "classic";
    c.fit = sound && options.refine ? "ciede2000" : "least-squares";
    // Counts as preserved only for a sound model asked to preserve white whose row
    // CMRegressionLinear::kFirstGreyRow takes part in the fit.
    c.whitePreserved = sound && options.preserveWhite && use[CMRegressionLinear::kFirstGreyRow];
    const CColorCorrection::ChartLocation& where = correction.Location();
    c.chart.angle = where.angle;
    c.chart.score = where.score;
    c.chart.position = where.position;
    c.chart.scale = where.scale;
    c.chart.search = where.search;
    c.chart.corners = where.corners;
    c.chart.windowSize = 2 * detector.WindowHalfSize() + 1;
    c.checks = correction.ChartCheck();

    std::vector<double> de00, de00Loo, de76;
    std::vector<int> counted, countedLoo;  // the patches of those lists
    std::string firstFailure;              // of a leave-one-out fit
    const int n = patches.rows;
    for (int k = 0; k < n; ++k) {
        PatchQuality p;
        p.index = k;
        p.name = CDetectMacbeth::kPatchNames[k];
        const cv::Point centre = detector.PatchCenters()[static_cast<size_t>(k)];
        p.center[0] = centre.x;
        p.center[1] = centre.y;
        p.windowSize = 2 * detector.WindowHalfSize(k) + 1;
        for (int ch = 0; ch < 3; ++ch) {
            p.bgr[ch] = patches.at<float>(k, ch);
            p.bgrStddev[ch] = deviations.at<double>(k, ch);
            p.referenceXyz[ch] = xyz.at<double>(k, ch);
        }
        XYZToLab(p.referenceXyz, c.model.white, p.referenceLab);
        c.model.Convert(p.bgr, p.fittedLab);
        p.deltaE76 = DeltaE76(p.referenceLab, p.fittedLab);
        p.deltaE00 = DeltaE00(p.referenceLab, p.fittedLab);

        // Clipped and crushed are told apart only for patches out of the fit, so a listed patch
        // that is still usable is flagged neither. Crushed is whatever stays unusable once clipped
        // and occluded patches are taken out.
        p.clipped =
            !usable[static_cast<size_t>(k)] && std::count(c.checks.clipped.begin(), c.checks.clipped.end(), k) > 0;
        p.occluded = std::count(c.checks.occluded.begin(), c.checks.occluded.end(), k) > 0;
        p.crushed = !usable[static_cast<size_t>(k)] && !p.clipped && !p.occluded;
        // A patch out of the fit is predicted by the fit itself. A fit
        // without the patch that fails leaves the patch without a
        // leave-one-out figure, with the reason recorded: it is a quality
        // figure, not the calibration.
        ColorModel without = c.model;
        std::string why;
        // For a patch not in `use`, `without` stays the full model, so its leave-one-out error
        // equals its deltaE00.
        if (use[static_cast<size_t>(k)] && !FitColorModel(modelName, patches, xyz, use, k, without, why, options)) {
            p.deltaE00LeaveOneOut = std::numeric_limits<double>::quiet_NaN();
            p.leaveOneOutFailure = why.empty() ? "the fit failed" : why;
        } else {
            double lab[3];
            without.Convert(p.bgr, lab);
            p.deltaE00LeaveOneOut = DeltaE00(p.referenceLab, lab);
        }

        // A failed leave-one-out fit's NaN is replaced by 0.0 here, so only a NaN or infinity from
        // a conversion stops the description.
        for (double v : {p.deltaE76, p.deltaE00, p.leaveOneOutFailure.empty() ? p.deltaE00LeaveOneOut : 0.0}) {
            if (!std::isfinite(v)) {
                error =
                    "the colour difference of patch " + std::to_string(k) + " (" + p.name + ") is not a finite number";
                return false;
            }
        }
        // Only patches in the fit enter the summaries. counted and countedLoo record, position for
        // position, which chart patch each value belongs to.
        if (use[static_cast<size_t>(k)]) {
            de00.push_back(p.deltaE00);
            de76.push_back(p.deltaE76);
            counted.push_back(k);
            if (p.leaveOneOutFailure.empty()) {
                de00Loo.push_back(p.deltaE00LeaveOneOut);
                countedLoo.push_back(k);
            } else if (firstFailure.empty()) {
                firstFailure = "the fit without patch " + std::to_string(k) + " (" + p.name + ") failed: " + why;
            }
        }
        c.patches.push_back(p);
    }
    // Fails only when at least one leave-one-out fit was tried and none succeeded. With no patch
    // in use, the summaries are left at their defaults.
    if (de00Loo.empty() && !firstFailure.empty()) {
        error = "every fit that leaves one patch out failed; " + firstFailure;
        return false;
    }
    // The worst patch by its number on the chart.
    const auto summarize = [](const std::vector<double>& values, const std::vector<int>& patchOf) {
        ErrorStats s = Summarize(values);
        // Summarize's worstPatch is a position in `values`: with counted = {0, 1, 3} and the worst
        // at position 2, the record names patch 3.
        s.worstPatch = s.worstPatch < 0 ? -1 : patchOf[static_cast<size_t>(s.worstPatch)];
        return s;
    };
    c.deltaE00 = summarize(de00, counted);
    c.deltaE00LeaveOneOut = summarize(de00Loo, countedLoo);
    c.deltaE76 = summarize(de76, counted);
    out = std::move(c);
    return true;
}
