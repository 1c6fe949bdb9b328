#include "velvane/OutputSpace.h"

#include "Calibration.h"
#include "RgbSpace.h"

#include <opencv2/core.hpp>

#include <cmath>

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
    prepared_ = std::make_shared<const RgbEncoder>(calibration.Record().model, space);
}

bool RgbTransform::Convert(const double bgr[3], double rgb[3]) const
{
    return prepared_->Encode(bgr, rgb);
}

int64_t RgbTransform::ConvertRow8(const uint8_t* bgr, int count, uint8_t* rgb) const
{
    int64_t clipped = 0;
    for (int j = 0; j < count; ++j) {
        double v[3];
        clipped += prepared_->Encode8(bgr + 3 * j, v) ? 1 : 0;
        for (int c = 0; c < 3; ++c) {
            rgb[3 * j + c] = static_cast<uint8_t>(std::lround(v[c] * 255.0));
        }
    }
    return clipped;
}

int64_t RgbTransform::ConvertRow16(const uint8_t* bgr, int count, uint16_t* rgb) const
{
    int64_t clipped = 0;
    for (int j = 0; j < count; ++j) {
        double v[3];
        clipped += prepared_->Encode8(bgr + 3 * j, v) ? 1 : 0;
        for (int c = 0; c < 3; ++c) {
            rgb[3 * j + c] = static_cast<uint16_t>(std::lround(v[c] * 65535.0));
        }
    }
    return clipped;
}

}  // namespace velvane
