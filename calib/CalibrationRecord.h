#pragma once

#include "ChartCheck.h"
#include "ColorModel.h"
#include "ColorModelFit.h"
#include "Whites.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

class CColorCorrection;

// A calibration as it is saved and reported: the fitted model, where the
// chart was found, and how well the model reproduces each patch.

// Mean, median, 90th percentile (linear interpolation between the two
// nearest ranks) and maximum of a set of colour differences, and the patch
// of the maximum (the first one on a tie).
struct ErrorStats {
    double mean = 0.0;
    double median = 0.0;
    double p90 = 0.0;
    double max = 0.0;
    int worstPatch = -1;
};
ErrorStats Summarize(const std::vector<double>& values);

struct PatchQuality {
    int index = 0;
    std::string name;
    double center[2] = {};     // x, y in photograph pixels
    int windowSize = 0;        // side of its measuring window, pixels (0: the chart's)
    double bgr[3] = {};        // mean of the measuring window
    double bgrStddev[3] = {};  // standard deviation inside it
    double referenceXyz[3] = {};
    double referenceLab[3] = {};
    double fittedLab[3] = {};  // bgr through the fitted conversion
    double deltaE76 = 0.0;
    double deltaE00 = 0.0;
    double deltaE00LeaveOneOut = 0.0;  // fitted on the other 23 patches; NaN when that fit failed
    // Why the fit on the other patches failed (empty when it did not): the
    // patch then has no leave-one-out figure and is out of that summary.
    std::string leaveOneOutFailure;
    // At the camera's highest (clipped) or lowest (crushed) level: out of
    // the fit and the summaries, its errors those of the fit itself.
    bool clipped = false;
    bool crushed = false;
    // Covered (its measuring window not uniform): out of the fit and the
    // summaries, as a clipped patch.
    bool occluded = false;
};

struct ChartPlacement {
    double angle = 0.0;
    double score = 0.0;
    cv::Point position;                // the template's centre in the photograph
    double scale = 1.0;                // the chart's size relative to the template
    std::string search = "fast";       // which chart search found it: "fast" or "exhaustive"
    int windowSize = 0;                // side of the largest square measuring window, pixels
    std::vector<cv::Point2d> corners;  // the chart's outline, 4 corners
};

// Where the reference colours came from, and how they were brought to the
// calibration's white.
struct ReferenceInfo {
    std::string source;  // a file as named, or a built-in edition; empty in older files
    std::string sha256;  // of the file; empty for an edition
    double white[3] = {kWhiteClassic[0], kWhiteClassic[1], kWhiteClassic[2]};
    std::string adaptation = "none";  // "none" or "bradford"
};

// The chart a calibration was made on when it is not the classic 24-patch
// one: its layout's name ("sg", or a chart file's name), its patch count and
// the layout's SHA-256 (ChartLayout::sha256).
struct ChartIdentity {
    std::string name;  // empty: the classic chart
    int patches = 24;
    std::string sha256;
};

// How the error on colours off the chart is estimated: every patch by a fit
// without it, or, on a larger chart, in folds (ValidationFolds).
inline constexpr const char* kLeaveOneOut = "leave-one-out";
inline constexpr const char* kTenFold = "10-fold cross-validation";

struct CalibrationRecord {
    ColorModel model;
    // How the map was fitted: "least-squares", or "ciede2000" (refined to
    // the lowest mean CIEDE2000); and whether the white patch was held to
    // its reference.
    std::string fit = "least-squares";
    bool whitePreserved = false;
    ReferenceInfo reference;
    std::string calibrationPhoto;
    ChartIdentity layout;
    // kLeaveOneOut or kTenFold: what deltaE00LeaveOneOut (each patch's and
    // the summary) holds.
    std::string validation = kLeaveOneOut;
    ChartPlacement chart;
    ChartCheckResult checks;
    std::vector<PatchQuality> patches;
    ErrorStats deltaE00;
    ErrorStats deltaE00LeaveOneOut;
    ErrorStats deltaE76;
};

// Describes a successful calibration of `correction` from the photograph
// `photo` with the model `modelName`: fits the model (the classic one is the
// calibration's own fit), measures every patch's error and the
// leave-one-out errors, all against options.white, the white of the
// correction's reference X, Y, Z, with the fits that `options` ask for
// (the classic model is never refined). Returns false with `error` when the
// fit on every patch fails, when the fitted model fails CheckConversion, or
// when not one of the fits that leave a patch out succeeds; one that fails
// is recorded on its patch (PatchQuality::leaveOneOutFailure).
bool DescribeCalibration(const CColorCorrection& correction, const std::string& photo, const std::string& modelName,
                         CalibrationRecord& out, std::string& error, const FitOptions& options = FitOptions());
