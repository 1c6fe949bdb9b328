#include "velvane/Transform.h"
#include "LibraryAccess.h"

#include "CalibrationRecord.h"
#include "ImageRows.h"
#include "Processor.h"

#include <opencv2/core.hpp>

#include <new>
#include <stdexcept>

namespace velvane {

Transform::Transform(const Calibration& calibration)
{
    CV_Assert(calibration.Valid());
    pipeline_ =
        std::make_shared<const Pipeline>(velvane::LibraryAccess::Record(calibration).model, PipelineOutput::kLab);
}

namespace {

template <typename In>
void RunRow(const std::shared_ptr<const Pipeline>& pipeline, SampleType type, const In* bgr, int count, double* lab)
{
    // Choosing a kernel is a switch: nothing is allocated.
    ProcessorFormat format;
    format.in = type;
    Processor(pipeline, format).Run(bgr, count, lab);
}

}  // namespace

void Transform::Convert(const uint8_t bgr[3], double lab[3]) const
{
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

bool Transform::ConvertImage(const cv::Mat& photo, cv::Mat& lab, std::string& error, ChannelOrder order) const
{
    return ConvertImageRows(pipeline_, photo, CV_32F, false, lab, nullptr, error, order);
}

}  // namespace velvane
