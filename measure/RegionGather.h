#pragma once

#include "CameraScale.h"
#include "Processor.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

// The gathering of each region's pixels for RegionAccumulator, band by band:
// the integer tallies of a region, the flags of a pixel's camera values, and
// the pixels' values copied to the region's places (8 bits as colours,
// deeper photographs as the samples themselves).
namespace regionstats {

// Integer tallies of a region: exact in any order of addition.
struct Tally {
    int64_t sumX = 0, sumY = 0, clipped = 0, outside = 0;
    int minX = std::numeric_limits<int>::max(), minY = std::numeric_limits<int>::max();
    int maxX = -1, maxY = -1;

    void Add(const Tally& o)
    {
        sumX += o.sumX;
        sumY += o.sumY;
        clipped += o.clipped;
        outside += o.outside;
        minX = std::min(minX, o.minX);
        minY = std::min(minY, o.minY);
        maxX = std::max(maxX, o.maxX);
        maxY = std::max(maxY, o.maxY);
    }
};

// Per pixel flags of the camera values: bit 0 clipped, bit 1 outside the chart.
struct PixelFlags {
    // 8 and 16 bits: one table per channel over every value.
    std::vector<uint8_t> table[3];
    double chartMin[3], chartMax[3];

    PixelFlags(int depth, const double lo[3], const double hi[3])
    {
        std::copy(lo, lo + 3, chartMin);
        std::copy(hi, hi + 3, chartMax);
        if (depth == CV_32F) {
            return;
        }
        const int top = depth == CV_8U ? 255 : 65535;
        for (int c = 0; c < 3; ++c) {
            table[c].resize(static_cast<size_t>(top) + 1);
            for (int v = 0; v <= top; ++v) {
                // The camera value as the conversion counts it.
                const double s =
                    depth == CV_8U ? CameraValue(static_cast<uint8_t>(v)) : CameraValue(static_cast<uint16_t>(v));
                table[c][v] =
                    static_cast<uint8_t>((v == 0 || v == top ? 1 : 0) | (s < chartMin[c] || s > chartMax[c] ? 2 : 0));
            }
        }
    }
    template <typename T>
    int Of(const T* bgr) const
    {
        return table[0][bgr[0]] | table[1][bgr[1]] | table[2][bgr[2]];
    }
    int Of(const float* bgr) const
    {
        int f = 0;
        for (int c = 0; c < 3; ++c) {
            const double v = bgr[c];
            f |= (v <= 0.0 || v >= 1.0 ? 1 : 0);
            const double s = CameraValue(bgr[c]);
            f |= (s < chartMin[c] || s > chartMax[c] ? 2 : 0);
        }
        return f;
    }
};

// Deeper photographs: each region's pixels' samples are kept as they are (6
// bytes a pixel for 16 bits, 12 for floats), region after region; their
// L*, a*, b* are made one channel at a time when the statistics need them
// (DeepChannel), so that a region never holds three doubles a pixel.
template <typename L, typename T>
void GatherBand(const PixelFlags& flags, const cv::Mat& photo, const cv::Mat& labels, const std::vector<uint32_t>& slot,
                int y0, int y1, int64_t* cursor, Tally* tally, T* samples)
{
    const int cols = photo.cols;
    for (int y = y0; y < y1; ++y) {
        const L* label = labels.ptr<L>(y);
        const T* row = photo.ptr<T>(y);
        for (int i = 0; i < cols; ++i) {
            const uint32_t k = slot[label[i]];
            if (k == 0) {
                continue;
            }
            const int64_t at = cursor[k]++;
            std::copy(row + 3 * i, row + 3 * i + 3, samples + 3 * at);
            Tally& t = tally[k];
            t.sumX += i;
            t.sumY += y;
            t.minX = std::min(t.minX, i);
            t.maxX = std::max(t.maxX, i);
            t.minY = std::min(t.minY, y);
            t.maxY = std::max(t.maxY, y);
            const int f = flags.Of(row + 3 * i);
            t.clipped += f & 1;
            t.outside += f >> 1;
        }
    }
}

// Pixels converted at once when a channel is made.
constexpr int kDeepRun = 4096;

// Channel `c` of the L*, a*, b* of `count` stored samples (`bytes` bytes a
// pixel) into `values`: the very doubles of converting each pixel, in the
// stored order.
void DeepChannel(const Processor& processor, const unsigned char* samples, size_t bytes, size_t count, int c,
                 double* values);

// The colour of an 8-bit pixel as one number: B | G << 8 | R << 16.
inline uint32_t Colour(const uint8_t* bgr)
{
    return uint32_t{bgr[0]} | uint32_t{bgr[1]} << 8 | uint32_t{bgr[2]} << 16;
}

// 8 bits: each region's pixel colours are kept (4 bytes a pixel rather than
// 24 for three doubles); the statistics come from its distinct colours.
template <typename L>
void ColourBand(const cv::Mat& photo, const cv::Mat& labels, const std::vector<uint32_t>& slot, int y0, int y1,
                int64_t* cursor, Tally* tally, uint32_t* colours)
{
    for (int y = y0; y < y1; ++y) {
        const L* label = labels.ptr<L>(y);
        const uint8_t* row = photo.ptr<uint8_t>(y);
        // Run by run: masks and label images hold long runs of one label.
        for (int x = 0; x < photo.cols;) {
            const L run = label[x];
            int end = x + 1;
            while (end < photo.cols && label[end] == run) {
                ++end;
            }
            const uint32_t k = slot[run];
            if (k != 0) {
                uint32_t* to = colours + cursor[k];
                for (int i = x; i < end; ++i) {
                    *to++ = Colour(row + 3 * i);
                }
                cursor[k] += end - x;
                Tally& t = tally[k];
                // x + (x + 1) + ... + (end - 1)
                t.sumX += (static_cast<int64_t>(x) + end - 1) * (end - x) / 2;
                t.sumY += static_cast<int64_t>(y) * (end - x);
                t.minX = std::min(t.minX, x);
                t.maxX = std::max(t.maxX, end - 1);
                t.minY = std::min(t.minY, y);
                t.maxY = std::max(t.maxY, y);
            }
            x = end;
        }
    }
}

}  // namespace regionstats
