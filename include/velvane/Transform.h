#pragma once

#include "velvane/Calibration.h"
#include "velvane/ChannelOrder.h"
#include "velvane/Status.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <memory>
#include <string>

class Pipeline;  // the library's own prepared steps

namespace velvane {

// A calibration prepared once for converting camera colours to L*, a*, b*
// (against the calibration's white). Thread-safe and cheap to copy: copies
// share the prepared tables. Every conversion of a colour gives the same
// doubles, whichever function and however many threads.
class Transform {
public:
    // An empty transform (Valid() false).
    Transform() = default;
    // The calibration prepared (as Calibrate and Calibration::FromJson give
    // one); of an empty calibration, an empty transform.
    explicit Transform(const Calibration& calibration);

    bool Valid() const { return pipeline_ != nullptr; }

    // One 8-bit B, G, R pixel to L*, a*, b* (of an empty transform: NaN).
    void Convert(const uint8_t bgr[3], double lab[3]) const;
    // `count` interleaved 8-bit B, G, R pixels to 3 x count doubles
    // (L*, a*, b* per pixel), the whole row at once.
    void ConvertRow(const uint8_t* bgr, int count, double* lab) const;
    // The same for 16-bit B, G, R: a value v counts as v / 257 on the 8-bit
    // scale, so 257 k gives the very doubles of the 8-bit value k.
    void ConvertRow(const uint16_t* bgr, int count, double* lab) const;
    // The same for floating-point B, G, R: v counts as v x 255 (0 to 1 spans
    // the 8-bit range; values beyond it are extrapolated as the model does).
    void ConvertRow(const float* bgr, int count, double* lab) const;

    // Every pixel of `photo` (B, G, R of 8 or 16 bits or 32-bit floating
    // point: CV_8UC3, CV_16UC3, CV_32FC3, counted as ConvertRow counts them)
    // to L*, a*, b* floats in `lab`, in that order: each the double of
    // ConvertRow rounded to float, the floats of `velvane convert --format
    // tiff`. `lab` is allocated as CV_32FC3 of the photograph's size unless
    // it already is one (then written in place: a header over the caller's
    // memory works). Rows are shared among the library's threads (OpenMP);
    // the values do not depend on their number. Fails when the photograph's
    // type is not one of these, `lab` does not fit, memory runs out or the
    // transform is empty. `order`: the photograph's channel order (read as it
    // is, no copy).
    Status ConvertImage(const cv::Mat& photo, cv::Mat& lab, ChannelOrder order = ChannelOrder::kBgr) const;

private:
    friend struct LibraryAccess;
    std::shared_ptr<const Pipeline> pipeline_;
};

}  // namespace velvane
