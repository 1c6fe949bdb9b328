#pragma once

#include "Adaptation.h"
#include "Processor.h"
#include "velvane/Calibration.h"
#include "velvane/Measure.h"

#include <opencv2/core.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// A calibration prepared for measuring regions (velvane::RegionMeasure): the
// conversion, the chart's range of camera values, the sRGB encoding of a mean
// colour and the expected error.
class RegionAccumulator {
public:
    // Throws std::invalid_argument when the calibration's white cannot be
    // adapted to D65.
    explicit RegionAccumulator(const velvane::Calibration& calibration);

    bool Measure(const cv::Mat& photo, const velvane::RegionLabels& regions,
                 std::vector<velvane::RegionStatistics>& out, std::string& error) const;
    // The same, each region's statistics handed to `each` in the order of
    // the ids as soon as they are known (a few thousand regions are held at
    // a time). `each` returns false to stop.
    using RegionSink = std::function<bool(const velvane::RegionStatistics&)>;
    bool Measure(const cv::Mat& photo, const velvane::RegionLabels& regions, const RegionSink& each,
                 std::string& error) const;

    // X, Y, Z and 8-bit sRGB of a mean L*, a*, b*.
    void MeanColour(velvane::RegionStatistics& s) const;

private:
    std::shared_ptr<const Pipeline> lab_;  // the conversion to L*a*b*
    double white_[3];
    double chartMin_[3], chartMax_[3];      // per channel B, G, R, 0-255 scale
    std::shared_ptr<const Pipeline> srgb_;  // to 8-bit sRGB, as `convert` encodes
    double de00Mean_, de00P90_;
};
