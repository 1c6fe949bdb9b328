#pragma once

#include "ColorModel.h"
#include "Processor.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <memory>

// A model's L*a*b* conversion for tests, tools and benchmarks that convert
// pixels themselves: the prepared pipeline, and a processor per input
// sample type into doubles.
class LabRows {
public:
    explicit LabRows(const ColorModel& model);

    const std::shared_ptr<const Pipeline>& Steps() const { return pipeline_; }
    void Convert(const uint8_t bgr[3], double lab[3]) const { ConvertRow(bgr, 1, lab); }
    void ConvertRow(const uint8_t* bgr, int count, double* lab) const { u8_.Run(bgr, count, lab); }
    void ConvertRow(const uint16_t* bgr, int count, double* lab) const { u16_.Run(bgr, count, lab); }
    void ConvertRow(const float* bgr, int count, double* lab) const { f32_.Run(bgr, count, lab); }

private:
    std::shared_ptr<const Pipeline> pipeline_;
    Processor u8_, u16_, f32_;
};

// The L*, a*, b* of every pixel of `image` (8-bit B, G, R) as a CV_32FC3
// image whose channels hold b*, a*, L* in that order: OpenCV's writers take
// a 3-channel image as B, G, R and store it as R, G, B, so the file holds
// L*, a*, b*. Each value is the conversion's double rounded to float. Rows
// are converted in parallel through the colour memo, so the result is the
// same as converting every pixel. Throws cv::Exception when it fails.
cv::Mat ConvertLabImage(const cv::Mat& image, const LabRows& transform);
