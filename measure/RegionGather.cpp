/*
 * Converts stored samples to L*a*b* in runs of at most kDeepRun pixels through a stack buffer,
 * keeping only channel `c` of each pixel.
 */
#include "RegionGather.h"

namespace regionstats {

void DeepChannel(const Processor& processor, const unsigned char* samples, size_t bytes, size_t count, int c,
                 double* values)
{
    double lab[3 * kDeepRun];
    for (size_t start = 0; start < count; start += kDeepRun) {
        const int n = static_cast<int>(std::min<size_t>(kDeepRun, count - start));
        processor.Run(samples + bytes * start, n, lab);
        for (int j = 0; j < n; ++j) {
            // The buffer interleaves three values a pixel, so pixel j's channel c is at 3 j + c.
            values[start + static_cast<size_t>(j)] = lab[3 * j + c];
        }
    }
}

}  // namespace regionstats
