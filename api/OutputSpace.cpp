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

namespace {

bool EncodePixel(const RgbEncoder& e, const uint8_t* bgr, double rgb[3])
{
    return e.Encode8(bgr, rgb);
}

bool EncodePixel(const RgbEncoder& e, const uint16_t* bgr, double rgb[3])
{
    const double v[3] = {bgr[0] / 257.0, bgr[1] / 257.0, bgr[2] / 257.0};
    return e.Encode(v, rgb);
}

bool EncodePixel(const RgbEncoder& e, const float* bgr, double rgb[3])
{
    const double v[3] = {bgr[0] * 255.0, bgr[1] * 255.0, bgr[2] * 255.0};
    return e.Encode(v, rgb);
}

template <typename In, typename Out>
int64_t EncodeRow(const RgbEncoder& e, const In* bgr, int count, Out* rgb)
{
    constexpr double kLevels = sizeof(Out) == 1 ? 255.0 : 65535.0;
    int64_t clipped = 0;
    for (int j = 0; j < count; ++j) {
        double v[3];
        clipped += EncodePixel(e, bgr + 3 * j, v) ? 1 : 0;
        for (int c = 0; c < 3; ++c) {
            rgb[3 * j + c] = static_cast<Out>(std::lround(v[c] * kLevels));
        }
    }
    return clipped;
}

}  // namespace

int64_t RgbTransform::ConvertRow(const uint8_t* bgr, int count, uint8_t* rgb) const
{
    return EncodeRow(*prepared_, bgr, count, rgb);
}

int64_t RgbTransform::ConvertRow(const uint8_t* bgr, int count, uint16_t* rgb) const
{
    return EncodeRow(*prepared_, bgr, count, rgb);
}

int64_t RgbTransform::ConvertRow(const uint16_t* bgr, int count, uint8_t* rgb) const
{
    return EncodeRow(*prepared_, bgr, count, rgb);
}

int64_t RgbTransform::ConvertRow(const uint16_t* bgr, int count, uint16_t* rgb) const
{
    return EncodeRow(*prepared_, bgr, count, rgb);
}

int64_t RgbTransform::ConvertRow(const float* bgr, int count, uint8_t* rgb) const
{
    return EncodeRow(*prepared_, bgr, count, rgb);
}

int64_t RgbTransform::ConvertRow(const float* bgr, int count, uint16_t* rgb) const
{
    return EncodeRow(*prepared_, bgr, count, rgb);
}

namespace {

// Row `y` of `photo` into `dst`; the clipped pixels.
template <typename Out>
int64_t ConvertImageRow(const RgbTransform& t, const cv::Mat& photo, int y, Out* dst)
{
    switch (photo.depth()) {
    case CV_8U:
        return t.ConvertRow(photo.ptr<uint8_t>(y), photo.cols, dst);
    case CV_16U:
        return t.ConvertRow(photo.ptr<uint16_t>(y), photo.cols, dst);
    default:
        return t.ConvertRow(photo.ptr<float>(y), photo.cols, dst);
    }
}

}  // namespace

bool RgbTransform::ConvertImage(const cv::Mat& photo, int depth, cv::Mat& rgb, int64_t& clipped,
                                std::string& error) const
{
    error.clear();
    clipped = 0;
    if (photo.type() != CV_8UC3 && photo.type() != CV_16UC3 && photo.type() != CV_32FC3) {
        error = "the photograph must be B, G, R of 8 or 16 bits or 32-bit floating point";
        return false;
    }
    if (depth != CV_8U && depth != CV_16U) {
        error = "the samples must have 8 or 16 bits";
        return false;
    }
    try {
        rgb.create(photo.size(), CV_MAKETYPE(depth, 3));
    } catch (const cv::Exception&) {
        error = "out of memory";
        return false;
    }
    int64_t total = 0;
#pragma omp parallel for schedule(dynamic, 16) reduction(+ : total)
    for (int y = 0; y < photo.rows; ++y) {
        total += depth == CV_8U ? ConvertImageRow(*this, photo, y, rgb.ptr<uint8_t>(y))
                                : ConvertImageRow(*this, photo, y, rgb.ptr<uint16_t>(y));
    }
    clipped = total;
    return true;
}

}  // namespace velvane
