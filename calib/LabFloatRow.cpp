/*
 * Turns image rows into float L*, a*, b* through LabTransform::ConvertRow. For 8-bit rows, Convert
 * cuts each row into runs, and ConvertRun serves pixels from a direct-mapped colour cache. It
 * gathers the misses, converts them in one call, then stores and places them. Deeper rows bypass
 * the cache. ConvertLabFloatImage gives each OpenMP thread its own converter, since the cache and
 * buffers are per-object state.
 */
#include "LabFloatRow.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <cstring>

namespace {

// Pixels converted in one go: long enough for the vectorised cube roots,
// short enough that the buffers of the misses stay small for any width.
constexpr int kRunPixels = 4096;

// The cache's key of a B, G, R pixel.
uint32_t Colour(const uint8_t* px)
{
    // B goes in the top byte, then G, then R, so each 8-bit colour gets its own 24-bit key.
    return uint32_t{px[0]} << 16 | uint32_t{px[1]} << 8 | px[2];
}

template <LabFloatOrder kOrder>
void Place(const float lab[3], float* d)
{
    if (kOrder == LabFloatOrder::kLab) {
        d[0] = lab[0];
        d[1] = lab[1];
        d[2] = lab[2];
    } else {
        d[0] = lab[2];
        d[1] = lab[1];
        d[2] = lab[0];
    }
}

}  // namespace

// The miss buffers are sized for one run: kRunPixels places, three bytes and three doubles per
// pixel.
LabFloatRowConverter::LabFloatRowConverter()
    : cache_(size_t{1} << kCacheBits), missAt_(kRunPixels), missBgr_(3 * kRunPixels), missLab_(3 * kRunPixels)
{
}

void LabFloatRowConverter::Convert(const LabTransform& transform, const uint8_t* bgr, int width, float* out,
                                   LabFloatOrder order)
{
    // Runs keep every miss count within the buffers; width 10000, for example, gives runs of 4096,
    // 4096 and 1808 pixels.
    for (int start = 0; start < width; start += kRunPixels) {
        const int count = std::min(kRunPixels, width - start);
        const size_t at = 3 * static_cast<size_t>(start);
        if (order == LabFloatOrder::kLab) {
            ConvertRun<LabFloatOrder::kLab>(transform, bgr + at, count, out + at);
        } else {
            ConvertRun<LabFloatOrder::kReversed>(transform, bgr + at, count, out + at);
        }
    }
}

template <LabFloatOrder kOrder>
void LabFloatRowConverter::ConvertRun(const LabTransform& transform, const uint8_t* bgr, int count, float* out)
{
    int misses = 0;
    for (int x = 0; x < count; ++x) {
        const uint8_t* px = bgr + 3 * x;
        const uint32_t colour = Colour(px);
        const Slot& s = cache_[Index(colour)];
        // Stored keys are colour + 1, so a never-written slot (key 0) misses even for black,
        // colour 0.
        if (s.key == colour + 1) {
            Place<kOrder>(s.value, out + 3 * x);
        } else {
            // A colour repeated within one run misses each time, since slots are written only
            // after the batch conversion.
            missAt_[misses] = x;
            std::memcpy(&missBgr_[3 * static_cast<size_t>(misses)], px, 3);
            ++misses;
        }
    }
    transform.ConvertRow(missBgr_.data(), misses, missLab_.data());
    for (int m = 0; m < misses; ++m) {
        const int x = missAt_[m];
        const double* v = &missLab_[3 * static_cast<size_t>(m)];
        const uint32_t colour = Colour(bgr + 3 * x);
        // Colliding colours overwrite each other's slot; the output takes the float just stored,
        // the same value a later hit returns.
        Slot& s = cache_[Index(colour)];
        s.key = colour + 1;
        s.value[0] = static_cast<float>(v[0]);
        s.value[1] = static_cast<float>(v[1]);
        s.value[2] = static_cast<float>(v[2]);
        Place<kOrder>(s.value, out + 3 * x);
    }
}

void LabFloatRowConverter::ConvertImageRow(const LabTransform& transform, const cv::Mat& image, int y, float* out,
                                           LabFloatOrder order)
{
    if (image.depth() == CV_8U) {
        Convert(transform, image.ptr<uint8_t>(y), image.cols, out, order);
        return;
    }
    CV_Assert(image.type() == CV_16UC3 || image.type() == CV_32FC3);
    for (int start = 0; start < image.cols; start += kRunPixels) {
        const int count = std::min(kRunPixels, image.cols - start);
        if (image.depth() == CV_16U) {
            // missLab_ serves as the output buffer here; count never exceeds kRunPixels, its size
            // in pixels.
            transform.ConvertRow(image.ptr<uint16_t>(y) + 3 * static_cast<size_t>(start), count, missLab_.data());
        } else {
            transform.ConvertRow(image.ptr<float>(y) + 3 * static_cast<size_t>(start), count, missLab_.data());
        }
        float* d = out + 3 * static_cast<size_t>(start);
        for (int x = 0; x < count; ++x) {
            const float lab[3] = {static_cast<float>(missLab_[3 * static_cast<size_t>(x)]),
                                  static_cast<float>(missLab_[3 * static_cast<size_t>(x) + 1]),
                                  static_cast<float>(missLab_[3 * static_cast<size_t>(x) + 2])};
            if (order == LabFloatOrder::kLab) {
                Place<LabFloatOrder::kLab>(lab, d + 3 * x);
            } else {
                Place<LabFloatOrder::kReversed>(lab, d + 3 * x);
            }
        }
    }
}

void ConvertLabFloatImage(const cv::Mat& image, const LabTransform& transform, cv::Mat& lab, LabFloatOrder order)
{
    CV_Assert(image.type() == CV_8UC3 || image.type() == CV_16UC3 || image.type() == CV_32FC3);
    lab.create(image.size(), CV_32FC3);
    // Exceptions must not leave an OpenMP region, so a failed allocation only sets this flag. Rows
    // are skipped once it is set, and the error is raised after the region ends.
    std::atomic<bool> failed{false};
#pragma omp parallel
    {
        std::unique_ptr<LabFloatRowConverter> converter;
        try {
            converter = std::make_unique<LabFloatRowConverter>();
        } catch (...) {
            failed = true;
        }
#pragma omp for schedule(dynamic, 16)
        for (int y = 0; y < image.rows; ++y) {
            // A thread whose allocation failed set the flag before its first row, so it never
            // dereferences its null converter.
            if (!failed) {
                converter->ConvertImageRow(transform, image, y, lab.ptr<float>(y), order);
            }
        }
    }
    if (failed) {
        CV_Error(cv::Error::StsNoMem, "no memory for the colour caches");
    }
}
