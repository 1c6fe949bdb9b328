#pragma once

#include "LabTransform.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

// Where each pixel's three floats go.
enum class LabFloatOrder {
    kLab,       // L*, a*, b*: the TIFF's sample order
    kReversed,  // b*, a*, L*: OpenCV's B, G, R places, which its writers store as R, G, B
};

// Converts rows of 8-bit B, G, R pixels into floats, each the conversion's
// double rounded to float: the same values as converting every pixel on its
// own. Colours seen recently are taken from a small cache of finished values
// (photographs repeat colours); the others are converted together, a few
// thousand at a time, through LabTransform::ConvertRow.
//
// One per thread. About 1.1 MiB, whatever the width. The constructor throws
// std::bad_alloc; Convert allocates nothing and does not throw.
class LabFloatRowConverter {
public:
    LabFloatRowConverter();

    // Writes 3 x `width` floats at `out`.
    void Convert(const LabTransform& transform, const uint8_t* bgr, int width, float* out, LabFloatOrder order);
    // Row `y` of a B, G, R image of 8 or 16 bits or 32-bit floating point;
    // deeper rows are converted whole without the cache (their colours
    // hardly repeat), a few thousand pixels at a time.
    void ConvertImageRow(const LabTransform& transform, const cv::Mat& image, int y, float* out, LabFloatOrder order);

private:
    template <LabFloatOrder kOrder>
    void ConvertRun(const LabTransform& transform, const uint8_t* bgr, int count, float* out);

    // A direct-mapped table from a 24-bit colour to its L*, a*, b* floats:
    // 64 Ki entries of 16 bytes. Written here rather than taken from a
    // library because it is a dozen lines on the hot path.
    struct Slot {
        uint32_t key = 0;  // colour + 1; 0 is an empty slot
        float value[3];
    };
    static constexpr uint32_t kCacheBits = 16;
    static size_t Index(uint32_t colour) { return (colour * 2654435761u) >> (32 - kCacheBits); }

    std::vector<Slot> cache_;
    // The pixels of a run that the cache does not hold: their places, their
    // colours and then their L*a*b*, converted together.
    std::vector<int> missAt_;
    std::vector<uint8_t> missBgr_;
    std::vector<double> missLab_;
};

// Every pixel of `image` (B, G, R: CV_8UC3, CV_16UC3 or CV_32FC3) into
// `lab` (CV_32FC3, the image's size, allocated or a header over the caller's
// memory), in `order`: the floats of LabFloatRowConverter. Rows are shared
// among the OpenMP threads, one converter each; the values do not depend on
// their number. Throws cv::Exception (StsNoMem) when the converters find no
// memory.
void ConvertLabFloatImage(const cv::Mat& image, const LabTransform& transform, cv::Mat& lab, LabFloatOrder order);
