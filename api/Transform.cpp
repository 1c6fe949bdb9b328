/*
 * Converts BGR pixels to L*a*b* through a Pipeline built once from a calibration's model when the
 * Transform is constructed. Single pixels and rows all go through one RunRow, which picks a
 * Processor kernel by sample type. An empty transform writes NaN for each output value, and its
 * ConvertImage fails.
 */
#include "velvane/Transform.h"
#include "EnumMapping.h"
#include "LibraryAccess.h"

#include "CalibrationRecord.h"
#include "ImageRows.h"
#include "Processor.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <limits>

namespace velvane {

Transform::Transform(const Calibration& calibration)
{
    if (calibration.Valid()) {
        // The model of a calibration record is checked when the record is
        // made (fitted or read): its L*a*b* chain cannot be refused.
        pipeline_ =
            std::make_shared<const Pipeline>(velvane::LibraryAccess::Record(calibration).model, PipelineOutput::kLab);
    }
}

namespace {

template <typename In>
void RunRow(const std::shared_ptr<const Pipeline>& pipeline, SampleType type, const In* bgr, int count, double* lab)
{
    if (!pipeline) {
        // NaN marks the output of an empty transform; negative counts write nothing.
        std::fill(lab, lab + 3 * static_cast<size_t>(std::max(count, 0)), std::numeric_limits<double>::quiet_NaN());
        return;
    }
    // Choosing a kernel is a switch: nothing is allocated.
    ProcessorFormat format;
    format.in = type;
    Processor(pipeline, format).Run(bgr, count, lab);
}

}  // namespace

void Transform::Convert(const uint8_t bgr[3], double lab[3]) const
{
    // A single pixel is run as a row of one.
    RunRow(pipeline_, SampleType::kU8, bgr, 1, lab);
}

void Transform::ConvertRow(const uint8_t* bgr, int count, double* lab) const
{
    RunRow(pipeline_, SampleType::kU8, bgr, count, lab);
}

void Transform::ConvertRow(const uint16_t* bgr, int count, double* lab) const
{
    RunRow(pipeline_, SampleType::kU16, bgr, count, lab);
}

void Transform::ConvertRow(const float* bgr, int count, double* lab) const
{
    RunRow(pipeline_, SampleType::kF32, bgr, count, lab);
}

Status Transform::ConvertImage(const cv::Mat& photo, cv::Mat& lab, ChannelOrder order) const
{
    if (!pipeline_) {
        return Status::Failure("the transform is empty: it was made of an empty calibration");
    }
    std::string error;
    // Whole images are always written at CV_32F depth, with no clipped count.
    if (!ConvertImageRows(pipeline_, photo, CV_32F, false, lab, nullptr, error, ToPixelOrder(order))) {
        return Status::Failure(error);
    }
    return Status();
}

}  // namespace velvane
