/*
 * Prepares one L*a*b* pipeline for a model and shares it between three processors for 8-bit,
 * 16-bit and float input. ConvertLabImage feeds an 8-bit B, G, R image through the pipeline's
 * steps and raises a cv::Exception with the returned message on failure.
 */
#include "LabImage.h"

#include "ImageRows.h"

#include <string>

namespace {

// Only the input sample type is set; every other format field keeps its default.
ProcessorFormat From(SampleType in)
{
    ProcessorFormat f;
    f.in = in;
    return f;
}

}  // namespace

LabRows::LabRows(const ColorModel& model)
    : pipeline_(std::make_shared<const Pipeline>(model, PipelineOutput::kLab)),
      u8_(pipeline_, From(SampleType::kU8)),
      u16_(pipeline_, From(SampleType::kU16)),
      f32_(pipeline_, From(SampleType::kF32))
{
}

cv::Mat ConvertLabImage(const cv::Mat& image, const LabRows& transform)
{
    CV_Assert(image.type() == CV_8UC3);
    cv::Mat lab;
    std::string error;
    if (!ConvertImageRows(transform.Steps(), image, CV_32F, true, lab, nullptr, error)) {
        CV_Error(cv::Error::StsError, error);
    }
    return lab;
}
