#pragma once

#include "ChartReference.h"

#include <opencv2/core.hpp>

// Everything a calibration is measured against: how the chart looks (its
// template, 8-bit B, G, R) and what its patches measure.
struct ReferenceData {
    cv::Mat chartTemplate;
    ChartReference colours;
};
