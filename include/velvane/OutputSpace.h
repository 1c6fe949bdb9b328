#pragma once

#include "velvane/Calibration.h"
#include "velvane/Status.h"
#include "velvane/Transform.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <memory>
#include <string>

class Pipeline;  // the library's own prepared steps

namespace velvane {

// The RGB spaces that colour-corrected images and 3D LUTs are written in.
enum class OutputSpace {
    kSrgb,       // "srgb": IEC 61966-2-1, D65, the sRGB curve
    kDisplayP3,  // "display-p3": DCI-P3 primaries, D65, the sRGB curve
    kRec2020,    // "rec2020": ITU-R BT.2020 primaries, D65, the BT.2020 curve
    kProPhoto,   // "prophoto": ROMM RGB (ISO 22028-2), D50, gamma 1.8 with its linear toe
};

// The space named `name` (as above); false for any other name.
bool ParseOutputSpace(const std::string& name, OutputSpace& space);
const char* OutputSpaceName(OutputSpace space);
// "srgb, display-p3, rec2020 or prophoto", for messages.
const char* OutputSpaceChoices();

// A calibration prepared once for converting camera colours to encoded R, G,
// B of an output space: the calibration's X, Y, Z adapted (Bradford) from
// its white to the space's, to the space's linear R, G, B, clipped into
// [0, 1] (never wrapped), then through the space's transfer curve.
// Thread-safe and cheap to copy.
class RgbTransform {
public:
    // An empty transform (Valid() false); Create makes one.
    RgbTransform() = default;
    // `calibration` prepared for `space`. Fails when the calibration is empty
    // or its white cannot be adapted to the space's (a white so far from any
    // light that Bradford's cone responses turn negative), with the reason.
    static Status Create(const Calibration& calibration, OutputSpace space, RgbTransform& out);

    bool Valid() const { return pipeline_ != nullptr; }
    OutputSpace Space() const { return space_; }

    // Camera B, G, R on the 0-255 scale of the models (any real values) to
    // R, G, B from 0 to 1. True when the colour lies outside the space and
    // was clipped. The conversions of an empty transform give black, every
    // pixel counted as clipped.
    bool Convert(const double bgr[3], double rgb[3]) const;
    // `count` interleaved B, G, R pixels to interleaved R, G, B samples of 8
    // or 16 bits (rounded to the nearest level). Returns how many of the
    // pixels were clipped. Camera values as Transform counts them: 8-bit as
    // they are, a 16-bit v as v / 257 (257 k gives the 8-bit k's samples), a
    // float v as v x 255.
    int64_t ConvertRow(const uint8_t* bgr, int count, uint8_t* rgb) const;
    int64_t ConvertRow(const uint8_t* bgr, int count, uint16_t* rgb) const;
    int64_t ConvertRow(const uint16_t* bgr, int count, uint8_t* rgb) const;
    int64_t ConvertRow(const uint16_t* bgr, int count, uint16_t* rgb) const;
    int64_t ConvertRow(const float* bgr, int count, uint8_t* rgb) const;
    int64_t ConvertRow(const float* bgr, int count, uint16_t* rgb) const;

    // Every pixel of `photo` (CV_8UC3, CV_16UC3 or CV_32FC3 B, G, R, counted
    // as ConvertRow counts them) to R, G, B samples of `depth` (CV_8U or
    // CV_16U) in `rgb`: allocated as a 3-channel image of that depth and the
    // photograph's size unless it already is one (then written in place).
    // Rows are shared among the library's threads (OpenMP). `clipped` gets
    // how many pixels were clipped. Fails when the types do not fit, memory
    // runs out or the transform is empty. `photoOrder`: the photograph's
    // channel order (read as it is, no copy); `outOrder`: the samples' (R, G,
    // B unless asked otherwise).
    Status ConvertImage(const cv::Mat& photo, int depth, cv::Mat& rgb, int64_t& clipped,
                        ChannelOrder photoOrder = ChannelOrder::kBgr, ChannelOrder outOrder = ChannelOrder::kRgb) const;

private:
    friend struct LibraryAccess;
    std::shared_ptr<const Pipeline> pipeline_;
    OutputSpace space_ = OutputSpace::kSrgb;
};

}  // namespace velvane
