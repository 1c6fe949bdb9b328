#pragma once

#include "velvane/Calibration.h"
#include "velvane/Diagnostics.h"
#include "velvane/Reference.h"
#include "velvane/Status.h"
#include "velvane/White.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace velvane {

struct CalibrateOptions {
    // "auto", "classic", "reflectance" or "root-polynomial" (see the README).
    std::string model = "auto";
    // The exhaustive chart search, the reference of the default one.
    bool exhaustiveSearch = false;
    // The white of the L*a*b* output, X, Y, Z (Y = 100). Reference colours
    // under another white are adapted to it (Bradford).
    double white[3] = {kClassicWhite[0], kClassicWhite[1], kClassicWhite[2]};
    // Every model but "classic": the map refined to the lowest mean
    // CIEDE2000 after the least-squares fit (false: least squares only).
    bool refine = true;
    // The white patch maps exactly to its reference.
    bool preserveWhite = false;
    // Where a person says the chart is: the centres of its four corner
    // patches (dark skin, bluish green, black 2, white 9.5) in the
    // photograph's pixels, in any order; the patches are measured where they
    // put them, with no search. Empty: the chart is searched.
    std::vector<cv::Point2d> corners;
    // The part of the photograph the chart is searched in (empty: all).
    cv::Rect region;
    // The classic chart: warn when the chart found is part of a larger grid
    // of patches (an SG, another chart: --chart calibrates on all of them).
    // The classic run does not: it prints its classic lines only.
    bool largerGridWarning = true;
};

// A model Calibrate fits: its name (CalibrateOptions::model) and what it is,
// in one line.
struct ModelDescription {
    std::string name;
    std::string description;
};
// "auto", "classic", "reflectance", "root-polynomial", in that order.
std::vector<ModelDescription> Models();

// Whether `options.model` names a model and takes `options.preserveWhite`
// and the refinement (`refineAsked`: the caller asked for the CIEDE2000
// refinement rather than leaving `refine` at its default). Calibrate makes
// the same check; this says it before any photograph is read. Fails with
// "unknown model ..." or what the model does not take.
Status CheckCalibrateOptions(const CalibrateOptions& options, bool refineAsked);

// What Calibrate saw, for a picture of it (the overlay).
struct CalibrationView {
    cv::Mat photo;  // the calibration photograph as read (8-bit B, G, R)
    // The chart's outline in the photograph's pixels: its four corners in
    // order round the chart.
    std::vector<cv::Point2d> outline;
};

// Calibrates the camera from the photograph of the chart at `photoPath`
// against `reference`. What the work does is reported through `sink` (the
// program prints it as its classic lines: "Reading : ...", "Matching Angle
// ..."); nothing is printed. A failure comes back as the Status, whose
// message holds every line of why ("calib.jpg: the chart is not where the
// search put it: ..."); `out` is then left as it was.
Status Calibrate(const std::string& photoPath, const Reference& reference, const CalibrateOptions& options,
                 Calibration& out, Diagnostics* sink = nullptr, CalibrationView* view = nullptr);

// The same with the photograph already in memory: B, G, R of 8 or 16 bits
// (CV_8UC3, CV_16UC3) or 32-bit floating point from 0 to 1 (CV_32FC3),
// called `name` in messages and in the calibration.
Status Calibrate(const cv::Mat& photo, const std::string& name, const Reference& reference,
                 const CalibrateOptions& options, Calibration& out, Diagnostics* sink = nullptr);

// The same against the classic reference files of the working directory
// (Reference::ReadClassic): the classic run.
Status Calibrate(const std::string& photoPath, const CalibrateOptions& options, Calibration& out,
                 Diagnostics* sink = nullptr, CalibrationView* view = nullptr);

}  // namespace velvane
