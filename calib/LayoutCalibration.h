#pragma once

#include "CalibrationRecord.h"
#include "ChartCheck.h"
#include "ChartLayout.h"
#include "ColorModel.h"
#include "ColorModelFit.h"
#include "velvane/Diagnostics.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

// Calibrations on a chart of any layout (ChartLayout) but the classic one,
// which keeps its own path (CColorCorrection): the chart found by its grid
// and the order its colours rank in (FindChartLayout), its patches measured,
// checked and fitted, N of them.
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

// The neutral patches of the reference X, Y, Z (against `white`), lightest
// first; ties keep the patch order.
std::vector<int> LadderOf(const cv::Mat& xyz, const double white[3]);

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

// The checks of CheckChart for any layout: uniform windows (a few covered
// patches left out: up to half of them, at least three quarters seen), the
// neutrals darkening with their reference lightness and spanning a range,
// the patches' colours ranking by the reference's luminance, at least 4
// neutrals within the camera's range. `outside`: patches whose window is not
// wholly in the photograph (left out as covered ones). Messages name
// patches as "patch 12 (B1)".
ChartCheckResult CheckLayoutChart(const ChartLayout& layout, const LayoutPatches& patches, const cv::Mat& stddevs,
                                  const std::vector<int>& outside, double lowest, double highest);

struct LayoutCalibrationOptions {
    std::string model = "auto";
    FitOptions fit;  // fit.white: the white of the output and of `xyz`
    cv::Rect region;  // where to search (empty: everywhere)
};

// Calibrates from the photograph at `path` (read here, "Reading : ..."
// reported), or, when `path` is empty, from `image` (8 or 16 bits or
// floating point, B, G, R), called `name`. `xyz`: the reference X, Y, Z of
// the layout's patches under options.fit.white. `seen` gets the 8-bit
// photograph. False with `error` naming the photograph (empty when the sink
// was told why).
bool CalibrateLayout(const ChartLayout& layout, const cv::Mat& xyz, const std::string& path, const cv::Mat& image,
                     const std::string& name, const LayoutCalibrationOptions& options, CalibrationRecord& out,
                     std::string& error, velvane::Diagnostics* sink, cv::Mat* seen = nullptr);
