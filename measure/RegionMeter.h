#pragma once

#include "Adaptation.h"
#include "Processor.h"
#include "velvane/Calibration.h"
#include "velvane/Measure.h"
#include "velvane/Transform.h"

#include <opencv2/core.hpp>

#include <memory>
#include <string>
#include <vector>

// A calibration prepared for measuring regions (velvane::RegionMeasure): the
// conversion, the chart's range of camera values, the sRGB encoding of a mean
// colour and the expected error.
class RegionMeter {
public:
    // Throws std::invalid_argument when the calibration's white cannot be
    // adapted to D65.
    explicit RegionMeter(const velvane::Calibration& calibration);

    bool Measure(const cv::Mat& photo, const velvane::RegionLabels& regions,
                 std::vector<velvane::RegionStatistics>& out, std::string& error) const;

    // X, Y, Z and 8-bit sRGB of a mean L*, a*, b*.
    void MeanColour(velvane::RegionStatistics& s) const;

private:
    velvane::Transform transform_;
    double white_[3];
    double chartMin_[3], chartMax_[3];  // per channel B, G, R, 0-255 scale
    std::shared_ptr<const Pipeline> srgb_;  // to 8-bit sRGB, as `convert` encodes
    double de00Mean_, de00P90_;
};
