#pragma once

#include "CalibrationRecord.h"
#include "ChartCheck.h"
#include "ChartLayout.h"
#include "ColorModel.h"
#include "ColorModelFit.h"
#include "LayoutModelFit.h"
#include "MessageSink.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

// Calibrations on a chart of any layout (ChartLayout) but the classic one,
// which keeps its own path (CColorCorrection): the chart found by its grid
// and the order its colours rank in (FindChartLayout), its patches measured,
// checked and fitted, N of them.
//
// The model's fit and its cross-validation are in LayoutModelFit.h, the
// checks of the measured chart in LayoutChartCheck.h.

// The neutral patches of the reference X, Y, Z (against `white`), lightest
// first; ties keep the patch order.
std::vector<int> LadderOf(const cv::Mat& xyz, const double white[3]);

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
                     std::string& error, MessageSink* sink, cv::Mat* seen = nullptr);
