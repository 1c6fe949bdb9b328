#pragma once

#include "ColorModelFit.h"

#include <opencv2/core.hpp>

#include <vector>

// Rows of `m` whose entry in `use` is kUsed (with `tone`, also kToneOnly),
// copied in order; `first` is the row of `m` that use[first] stands for when
// `m` is a part of the chart.
cv::Mat UsedRows(const cv::Mat& m, const std::vector<char>& use, int first = 0, bool tone = false);
