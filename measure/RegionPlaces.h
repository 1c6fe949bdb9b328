#pragma once

#include "RowDriver.h"

#include <opencv2/core.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace regionstats {

// Where each region's values go: the measured labels (those with an id)
// numbered 1 to m, their slots (slot 0 takes every other pixel), the pixels
// of each slot in each band, and the regions' places, one after the other.
// Everything here is sized by m, so that a mask of a million speckles left
// out costs little.
struct RegionPlaces {
    std::vector<uint32_t> slot;   // label -> slot
    std::vector<size_t> labelOf;  // slot -> label
    size_t m = 0;
    int bands = 1;
    int rows = 0;
    // Per band and slot: first the pixel count, then (Place) the band's next
    // place for the slot's values.
    std::vector<int64_t> cursor;
    std::vector<int64_t> regionStart;  // slot -> first place; m + 2 entries

    int BandStart(int b) const { return static_cast<int>(static_cast<int64_t>(rows) * b / bands); }
    int64_t Total() const { return regionStart[m + 1]; }

    // Counts every label's pixels, band by band; false when a label has no
    // id or the work fails.
    template <typename L>
    bool Count(const cv::Mat& labels, size_t n)
    {
        std::atomic<int> bad{0};
        const RowDriverResult result = ForEachRows(bands, 1, 0, [&](int, int b, int) {
            int64_t* count = &cursor[static_cast<size_t>(b) * (m + 1)];
            for (int y = BandStart(b); y < BandStart(b + 1); ++y) {
                const L* label = labels.ptr<L>(y);
                for (int x = 0; x < labels.cols;) {
                    const int32_t k = static_cast<int32_t>(label[x]);
                    int end = x + 1;
                    while (end < labels.cols && label[end] == k) {
                        ++end;
                    }
                    if (static_cast<uint32_t>(k) > n) {
                        ++bad;
                    } else {
                        count[slot[static_cast<size_t>(k)]] += end - x;
                    }
                    x = end;
                }
            }
        });
        return result == RowDriverResult::kDone && bad == 0;
    }

    // Regions one after the other, within a region band after band, within
    // a band row by row.
    void Place()
    {
        regionStart.assign(m + 2, 0);
        for (size_t k = 1; k <= m; ++k) {
            int64_t total = 0;
            for (int b = 0; b < bands; ++b) {
                total += cursor[static_cast<size_t>(b) * (m + 1) + k];
            }
            regionStart[k + 1] = regionStart[k] + total;
        }
        for (size_t k = 1; k <= m; ++k) {
            int64_t at = regionStart[k];
            for (int b = 0; b < bands; ++b) {
                int64_t& c = cursor[static_cast<size_t>(b) * (m + 1) + k];
                const int64_t here = c;
                c = at;
                at += here;
            }
        }
    }
};

}  // namespace regionstats
