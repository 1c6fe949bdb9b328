#pragma once

#include "CMRegressionLinear.h"
#include "CMRegressionRGB.h"
#include "ColorModel.h"
#include "ModelTable.h"
#include "Whites.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

// Fitting colour models to a measured chart.
//
// `patches`: 24 x 3 CV_32FC1 patch means B, G, R in the chart's patch order
// (neutrals, white first, at rows 18 to 23); `xyz`: 24 x 3 CV_64FC1 X, Y, Z
// of the same patches. `leaveOut` names one patch to fit without (-1: fit
// on all 24), for leave-one-out estimates of the error.

// The table of models is in ModelTable.h; the fit of every model but the
// classic one on a chart of any number of patches in ReflectanceModelFit.h,
// and its refinement in CIEDE2000 in DeltaE00Refinement.h.

// The classic fit into the given regression objects: each channel's cubic
// tone curve from the neutral patches to the fixed tone targets, then the
// affine map from single-precision copies of the linearised patches and of
// X, Y, Z. With leaveOut -1 this is exactly the calibration's own fit.
// Returns false when a normal matrix was singular.
bool FitClassicRegressions(const cv::Mat& patches, const cv::Mat& xyz, int leaveOut, CMRegressionLinear& tone,
                           CMRegressionRGB& map);
// The same on the patches that `use` marks (24 flags; the calibration
// leaves out the patches the camera clipped).
bool FitClassicRegressions(const cv::Mat& patches, const cv::Mat& xyz, const std::vector<char>& use,
                           CMRegressionLinear& tone, CMRegressionRGB& map);

// The flags of `use`: a patch in the whole fit, in none of it, or in the
// tone curves only.
enum PatchUse : char { kUnused = 0, kUsed = 1, kToneOnly = 2 };

// All 24 patches but `leaveOut` (-1: none) out of those that `use` marks.
// A cubic tone curve needs four neutrals: leaving out one of the last four
// keeps it in the curves (kToneOnly) and out of the map.
std::vector<char> PatchesBut(int leaveOut, std::vector<char> use = std::vector<char>(24, kUsed));

// The model held by fitted classic regression objects.
ColorModel ClassicModelOf(const CMRegressionLinear& tone, const CMRegressionRGB& map);

// Fits the model called `name`. On failure returns false and `error` says
// why: an unknown model, a singular fit, coefficients that are not finite
// numbers, and for every model but "classic" a tone curve that does not
// rise over the whole camera range 0 to 255.
// How the models are fitted.
struct FitOptions {
    // The white of the model's L*, a*, b* (X, Y, Z of the white that `xyz`
    // is relative to).
    const double* white = kWhiteClassic;
    // Every model but "classic": the map to X, Y, Z, fitted by least
    // squares, is then refined to the lowest mean CIEDE2000 over the
    // patches it is fitted on (leave-one-out fits repeat the refinement).
    bool refine = true;
    // The white patch maps to its reference exactly (the map's constant
    // term shifted, or a map without one scaled, after every step).
    bool preserveWhite = false;
};
bool FitColorModel(const std::string& name, const cv::Mat& patches, const cv::Mat& xyz, int leaveOut, ColorModel& model,
                   std::string& error, const FitOptions& options = FitOptions());
// The same on the patches that `use` marks (24 flags), but `leaveOut`.
bool FitColorModel(const std::string& name, const cv::Mat& patches, const cv::Mat& xyz, const std::vector<char>& use,
                   int leaveOut, ColorModel& model, std::string& error, const FitOptions& options = FitOptions());
