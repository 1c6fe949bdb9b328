#pragma once

#include "ChartCheck.h"
#include "ChartLayout.h"
#include "LayoutModelFit.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

// The checks of CheckChart for any layout: uniform windows (a few covered
// patches left out: up to half of the grid's, at least three quarters of
// them seen; a patch off the grid whose window is not uniform is left out
// as a covered one, whatever their number, and when more than a few and
// half of those in the frame are, all of them), the
// neutrals darkening with their reference lightness and spanning a range,
// the patches' colours ranking by the reference's luminance, at least 4
// neutrals within the camera's range. `outside`: patches whose window is not
// wholly in the photograph (left out as covered ones). Messages name
// patches as "patch 12 (B1)".
ChartCheckResult CheckLayoutChart(const ChartLayout& layout, const LayoutPatches& patches, const cv::Mat& stddevs,
                                  const std::vector<int>& outside, double lowest, double highest);

// "patch 12 (B1)": patch k of `layout` as the messages name it.
std::string PatchName(const ChartLayout& layout, int k);

// The reference L* of patch k (a row of X, Y, Z in `xyz`) against `white`.
double Lightness(const cv::Mat& xyz, int k, const double white[3]);
