#pragma once

#include "velvane/Calibration.h"
#include "velvane/Diagnostics.h"

#include <opencv2/core.hpp>

#include <string>

namespace velvane {

struct CalibrateOptions {
    // "classic", "reflectance", "root-polynomial" or "auto" (see the README).
    std::string model = "classic";
    // The exhaustive chart search, the reference of the default one.
    bool exhaustiveSearch = false;
};

// What Calibrate saw, for a picture of it (the overlay).
struct CalibrationView {
    cv::Mat photo;          // the calibration photograph as read (8-bit B, G, R)
    cv::Size templateSize;  // the chart template's size
};

// Calibrates the camera from the photograph of the chart at `photoPath`.
// The reference data (the chart template, the chart's measured XYZ) is read
// from the working directory, as the program documents. What the work does
// and what goes wrong is reported through `sink` (the program prints it as
// its classic lines: "Reading : ...", "Matching Angle ..."); nothing is
// printed. On failure `error` says why when the sink has not already been
// told ("calib.jpg: the chart is not where the search put it: ..."), and is
// empty otherwise; `out` is left as it was.
bool Calibrate(const std::string& photoPath, const CalibrateOptions& options, Calibration& out, std::string& error,
               Diagnostics* sink = nullptr, CalibrationView* view = nullptr);

}  // namespace velvane
