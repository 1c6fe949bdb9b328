#pragma once

#include "ChartFinder.h"
#include "ChartLayout.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

// Finds a chart of any layout (ChartLayout) in a photograph: the grid
// search (GridFinder) for the layout's columns x rows, coarse working sizes
// first; of each grid found, every mirror-free order of the layout's
// patches on it (its half turn, and for a square grid the quarter turns
// the search returns as candidates of their own) is measured, and the order
// whose patches' lightness ranks most like the reference's is the chart's.
struct LayoutMatch {
    ChartFinder::Candidate candidate;  // refined: homography, patch centres in layout order
    std::vector<cv::Vec3d> means;      // each patch's mean B, G, R (the photograph's levels)
    std::vector<int> halfSizes;        // half the side of each patch's measuring square
    double correlation = 0.0;          // lightness rank correlation with the reference (0: none given)
    // The best correlation of the other orders tried (the half turn, other
    // grids): how clearly the colours decided; -1 when no other was tried.
    double runnerUp = -1.0;
    int level = 0;                     // the grid search's working size that found it
};

// Where a patch is measured: a square around its centre that stays inside
// the patch's box less BOX_SHRINK, however the chart is turned, and whose
// half side is at most 0.3 of the box's shorter side, in photograph pixels
// as the candidate shows the patch (its shorter side under perspective).
std::vector<int> PatchWindowHalfSizes(const ChartLayout& layout, const ChartFinder::Candidate& c);
// The mean B, G, R of each patch's measuring square, clipped to the
// photograph (8-bit B, G, R); -1 three times for a square wholly outside.
std::vector<cv::Vec3d> MeasurePatchMeans(const cv::Mat& photo, const ChartFinder::Candidate& c,
                                         const std::vector<int>& halfSizes);

// Searches `photo` (8-bit B, G, R; `region`: the part searched, empty: all)
// for `layout`. `referenceLightness`: per patch, L* or Y of the reference
// values (empty: the first order found stands, correlation 0). False with
// `failure` when no grid of the layout is found.
bool FindChartLayout(const ChartLayout& layout, const cv::Mat& photo, const std::vector<double>& referenceLightness,
                     LayoutMatch& out, std::string& failure, const cv::Rect& region = cv::Rect());
