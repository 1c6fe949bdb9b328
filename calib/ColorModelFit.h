#pragma once

#include "CMRegressionLinear.h"
#include "CMRegressionRGB.h"
#include "ColorModel.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

// Fitting colour models to a measured chart.
//
// `patches`: 24 x 3 CV_32FC1 patch means B, G, R in the chart's patch order
// (neutrals, white first, at rows 18 to 23); `xyz`: 24 x 3 CV_64FC1 X, Y, Z
// of the same patches. `leaveOut` names one patch to fit without (-1: fit
// on all 24), for leave-one-out estimates of the error.

// The classic fit into the given regression objects: each channel's cubic
// tone curve from the neutral patches to the fixed tone targets, then the
// affine map from single-precision copies of the linearised patches and of
// X, Y, Z. With leaveOut -1 this is exactly the calibration's own fit.
// Returns false when a normal matrix was singular.
bool FitClassicRegressions(const cv::Mat& patches, const cv::Mat& xyz, int leaveOut, CMRegressionLinear& tone,
                           CMRegressionRGB& map);

// The model held by fitted classic regression objects.
ColorModel ClassicModelOf(const CMRegressionLinear& tone, const CMRegressionRGB& map);

// The models by name, with one line each, and the form of their map.
struct ModelInfo {
    const char* name;
    ColorModel::MapForm form;
    const char* description;
};
const std::vector<ModelInfo>& KnownModels();
// The model called `name`; nullptr when there is none.
const ModelInfo* FindModel(const std::string& name);

// Fits the model called `name`. On failure returns false and `error` says
// why: an unknown model, a singular fit, coefficients that are not finite
// numbers, and for every model but "classic" a tone curve that does not
// rise over the whole camera range 0 to 255.
// The model's L*, a*, b* are against `white` (X, Y, Z of the white that
// `xyz` is relative to).
bool FitColorModel(const std::string& name, const cv::Mat& patches, const cv::Mat& xyz, int leaveOut, ColorModel& model,
                   std::string& error, const double* white = velvane::kClassicWhite);
