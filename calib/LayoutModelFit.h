#pragma once

#include "ColorModel.h"
#include "ColorModelFit.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

// The model of a calibration on a chart of any layout but the classic one
// (LayoutCalibration.h), and the estimate of its error.
//
// The neutral patches are those whose reference C*ab is below 5, lightest
// first; the tone curves are fitted to their reflectance (or its logarithm),
// the map to X, Y, Z on every usable patch. The error on colours off the
// chart is estimated by leaving each patch out, up to kMaxLeaveOneOut usable
// patches, and above that by kValidationFolds-fold cross-validation.

inline constexpr int kMaxLeaveOneOut = 48;
inline constexpr int kValidationFolds = 10;

// A chart's patches as the fits see them.
struct LayoutPatches {
    cv::Mat bgr;                // N x 3 CV_32FC1 measured means
    cv::Mat xyz;                // N x 3 CV_64FC1 reference X, Y, Z (white Y = 100)
    std::vector<int> neutrals;  // the neutral patches, lightest first (on reference L*)
};

// The fold of each patch that `use` marks kUsed (-1 for the others) and the
// number of folds: each patch its own up to kMaxLeaveOneOut used patches,
// else the i-th used patch in fold i % kValidationFolds (deterministic, and
// spread over the chart's rows and columns alike).
std::vector<int> ValidationFolds(const std::vector<char>& use, int& folds);

// `use` without the patches of fold `f`: a neutral among them stays in the
// tone curves only (kToneOnly) while fewer than 4 neutrals would remain.
std::vector<char> UseWithoutFold(const std::vector<char>& use, const std::vector<int>& fold, int f,
                                 const std::vector<int>& neutrals);

// Fits the model `name` ("reflectance", "root-polynomial" or "auto"; the
// classic model's fixed tone targets belong to the classic chart) on the
// patches `use` marks. `forConversion`: the model is the calibration's (auto
// passes over candidates that fail CheckConversion; no patch may map below
// black). False with `error`.
bool FitLayoutModel(const std::string& name, const LayoutPatches& patches, const std::vector<char>& use,
                    const FitOptions& options, bool forConversion, ColorModel& model, std::string& error);
