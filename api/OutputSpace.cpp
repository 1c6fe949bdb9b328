/*
 * Maps OutputSpace values to and from their names and builds RgbTransform, which runs a
 * calibration's model through a Pipeline into a chosen RGB space. Single pixels, rows of all six
 * input and output sample pairs, and whole images all go through the same shared pipeline. A
 * transform without a pipeline writes zeros for pixels and rows and fails for whole images.
 */
#include "velvane/OutputSpace.h"
#include "EnumMapping.h"
#include "LibraryAccess.h"

#include "CalibrationRecord.h"
#include "ImageRows.h"
#include "Processor.h"
#include "RgbSpace.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <type_traits>

namespace velvane {

namespace {

// The spaces ParseOutputSpace searches; names come from RgbSpace, so a space missing here cannot
// be parsed.
constexpr OutputSpace kAll[] = {OutputSpace::kSrgb, OutputSpace::kDisplayP3, OutputSpace::kRec2020,
                                OutputSpace::kProPhoto};

}  // namespace

bool ParseOutputSpace(const std::string& name, OutputSpace& space)
{
    for (OutputSpace s : kAll) {
        // Exact, case-sensitive comparison of names; when nothing matches, `space` is left as it
        // was.
        if (name == RgbSpace(ToSpaceId(s)).name) {
            space = s;
            return true;
        }
    }
    return false;
}

const char* OutputSpaceName(OutputSpace space)
{
    return RgbSpace(ToSpaceId(space)).name;
}

const char* OutputSpaceChoices()
{
    // Written out by hand, so it has to be kept in step with the names RgbSpace gives.
    return "srgb, display-p3, rec2020 or prophoto";
}

Status RgbTransform::Create(const Calibration& calibration, OutputSpace space, RgbTransform& out)
{
    if (!calibration.Valid()) {
        return Status::Failure("the calibration is empty");
    }
    try {
        // Built in a local and moved into `out` only after the pipeline constructs, so a refused
        // white leaves `out` as it was.
        RgbTransform made;
        made.pipeline_ = std::make_shared<const Pipeline>(velvane::LibraryAccess::Record(calibration).model,
                                                          PipelineOutput::kRgb, ToSpaceId(space));
        made.space_ = space;
        out = std::move(made);
        return Status();
    } catch (const std::invalid_argument& e) {
        // The pipeline refuses a white that cannot be adapted.
        return Status::Failure(e.what());
    }
}

bool RgbTransform::Convert(const double bgr[3], double rgb[3]) const
{
    if (!pipeline_) {
        // An empty transform gives black and still reports success.
        std::fill(rgb, rgb + 3, 0.0);
        return true;
    }
    return pipeline_->Apply(bgr, rgb);
}

namespace {

template <typename In, typename Out>
int64_t RunRow(const std::shared_ptr<const Pipeline>& pipeline, const In* bgr, int count, Out* rgb)
{
    if (!pipeline) {
        // Negative counts are treated as zero: nothing is written and zero is returned.
        std::fill(rgb, rgb + 3 * static_cast<size_t>(std::max(count, 0)), Out(0));
        return std::max(count, 0);
    }
    ProcessorFormat format;
    // The input sample type follows In; the output is 8-bit when Out is one byte wide, 16-bit
    // otherwise.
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

Status RgbTransform::ConvertImage(const cv::Mat& photo, int depth, cv::Mat& rgb, int64_t& clipped,
                                  ChannelOrder photoOrder, ChannelOrder outOrder) const
{
    if (!pipeline_) {
        return Status::Failure("the transform is empty: RgbTransform::Create makes one");
    }
    std::string error;
    // The output is BGR when outOrder asks for it; ConvertImageRows writes the clipped count.
    if (!ConvertImageRows(pipeline_, photo, depth, outOrder == ChannelOrder::kBgr, rgb, &clipped, error,
                          ToPixelOrder(photoOrder))) {
        return Status::Failure(error);
    }
    return Status();
}

}  // namespace velvane
