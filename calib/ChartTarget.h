#pragma once

#include "ChartLayout.h"
#include "ChartReference.h"

#include <opencv2/core.hpp>

#include <memory>

// Everything a calibration is measured against: how the chart looks (the
// classic chart's template, 8-bit B, G, R; or the layout of another chart)
// and what its patches measure.
struct ChartTarget {
    cv::Mat chartTemplate;
    // The chart when it is not the classic one (whose template is above);
    // the colours are then in its patch order.
    std::shared_ptr<const ChartLayout> layout;
    ChartReference colours;
};
