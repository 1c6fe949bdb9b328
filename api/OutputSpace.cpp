#include "velvane/OutputSpace.h"
#include "LibraryAccess.h"

#include "CalibrationRecord.h"
#include "ImageRows.h"
#include "Processor.h"
#include "RgbSpace.h"

#include <opencv2/core.hpp>

#include <cmath>
#include <type_traits>

namespace velvane {

namespace {

constexpr OutputSpace kAll[] = {OutputSpace::kSrgb, OutputSpace::kDisplayP3, OutputSpace::kRec2020,
                                OutputSpace::kProPhoto};

}  // namespace

bool ParseOutputSpace(const std::string& name, OutputSpace& space)
{
    for (OutputSpace s : kAll) {
        if (name == RgbSpace(s).name) {
            space = s;
            return true;
        }
    }
    return false;
}

const char* OutputSpaceName(OutputSpace space)
{
    return RgbSpace(space).name;
}

const char* OutputSpaceChoices()
{
    return "srgb, display-p3, rec2020 or prophoto";
}

RgbTransform::RgbTransform(const Calibration& calibration, OutputSpace space) : space_(space)
{
    CV_Assert(calibration.Valid());
    pipeline_ = std::make_shared<const Pipeline>(velvane::LibraryAccess::Record(calibration).model,
                                                 PipelineOutput::kRgb, space);
}

bool RgbTransform::Convert(const double bgr[3], double rgb[3]) const
{
    return pipeline_->Apply(bgr, rgb);
}

namespace {

template <typename In, typename Out>
int64_t RunRow(const std::shared_ptr<const Pipeline>& pipeline, const In* bgr, int count, Out* rgb)
{
    ProcessorFormat format;
    format.in = std::is_same<In, uint8_t>::value    ? SampleType::kU8
                : std::is_same<In, uint16_t>::value ? SampleType::kU16
                                                    : SampleType::kF32;
    format.out = sizeof(Out) == 1 ? SampleType::kU8 : SampleType::kU16;
    return Processor(pipeline, format).Run(bgr, count, rgb);
}

}  // namespace

int64_t RgbTransform::ConvertRow(const uint8_t* bgr, int count, uint8_t* rgb) const
{
    return RunRow(pipeline_, bgr, count, rgb);
}

int64_t RgbTransform::ConvertRow(const uint8_t* bgr, int count, uint16_t* rgb) const
{
    return RunRow(pipeline_, bgr, count, rgb);
}

int64_t RgbTransform::ConvertRow(const uint16_t* bgr, int count, uint8_t* rgb) const
{
    return RunRow(pipeline_, bgr, count, rgb);
}

int64_t RgbTransform::ConvertRow(const uint16_t* bgr, int count, uint16_t* rgb) const
{
    return RunRow(pipeline_, bgr, count, rgb);
}

int64_t RgbTransform::ConvertRow(const float* bgr, int count, uint8_t* rgb) const
{
    return RunRow(pipeline_, bgr, count, rgb);
}

int64_t RgbTransform::ConvertRow(const float* bgr, int count, uint16_t* rgb) const
{
    return RunRow(pipeline_, bgr, count, rgb);
}

bool RgbTransform::ConvertImage(const cv::Mat& photo, int depth, cv::Mat& rgb, int64_t& clipped, std::string& error,
                                ChannelOrder photoOrder, ChannelOrder outOrder) const
{
    return ConvertImageRows(pipeline_, photo, depth, outOrder == ChannelOrder::kBgr, rgb, &clipped, error, photoOrder);
}

}  // namespace velvane
