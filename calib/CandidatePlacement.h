#pragma once

#include "ChartFinder.h"

#include <opencv2/core.hpp>

#include <vector>

// Where a chart the classic path found (a candidate of its searches, or the
// template matched upright) puts the template's outline and the patches'
// measuring windows.

// The template's corners, clockwise from its top-left, where a found chart
// puts them.
std::vector<cv::Point2d> Corners(const ChartFinder::Candidate& c, cv::Size templ);

// Half the side of each patch's measuring window: the template's window
// scaled as the chart shows that patch, and at most 0.3 of the patch's
// shorter side there, so that windows shrink where perspective makes the
// patches small and stay well inside them.
std::vector<int> WindowHalfSizes(const ChartFinder::Candidate& c, const ChartFinder::Layout& layout);
