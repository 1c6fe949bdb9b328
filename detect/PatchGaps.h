#pragma once

#include <opencv2/core.hpp>

#include <utility>
#include <vector>

// How much of the way between neighbouring patch centres the patches
// themselves cover: a ColorChecker's patches are separated by its black body
// (a patch is about 0.8 of the pitch), cards made to look like it often by a
// hairline. Along the segment from each patch centre to its neighbour's, the
// samples that show either patch's colour (within 3 standard deviations of
// its middle, at least 10 levels) count as covered; the result is the median
// share over the pairs.
struct PatchCover {
    double share = -1.0;  // -1: the patches are too small to tell
    double pitch = 0.0;   // median distance between neighbouring centres, pixels
};

// `image`: 8-bit B, G, R; `neighbours`: pairs of indices into `centres`.
PatchCover MeasurePatchCover(const cv::Mat& image, const std::vector<cv::Point2d>& centres,
                             const std::vector<std::pair<int, int>>& neighbours);

// Below this pitch (pixels) the edges' blur hides the gaps.
constexpr double kMinPitchForCover = 20.0;
// Above this share the patches touch: not a ColorChecker.
constexpr double kMaxPatchCover = 0.87;
