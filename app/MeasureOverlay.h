#pragma once

#include "velvane/Measure.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <vector>

// The picture of a measurement: the photograph (8-bit B, G, R, from any depth)
// with each region's outline, and beside it a label with its id, a swatch of
// its mean colour and its mean L*, a*, b*. Regions of `sets` are outlined
// along their pixels, the others (rectangles) along their bounding box. Lines
// and text grow with the photograph so that it reads at a glance when shown
// whole, 24 megapixels as well as 0.3. With more than kMaxOverlayLabels
// regions only the outlines are drawn.
inline constexpr size_t kMaxOverlayLabels = 2000;
cv::Mat DrawMeasureOverlay(const cv::Mat& photo, const std::vector<velvane::RegionLabels>& sets,
                           const std::vector<velvane::RegionStatistics>& regions);
