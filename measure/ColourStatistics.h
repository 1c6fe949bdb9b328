#pragma once

#include "Processor.h"
#include "RegionGather.h"
#include "velvane/Measure.h"

#include <cstddef>
#include <cstdint>

namespace regionstats {

// One 8-bit region's statistics from its pixels' colours (sorted here):
// through its distinct colours in increasing order, their pixel counts and
// their L*a*b* (`processor`: 8-bit colours to doubles). Sets the clipped and
// outside counts of `t`.
void ColourStatistics(const Processor& processor, const PixelFlags& flags, uint32_t* first, size_t count,
                      velvane::RegionStatistics& s, Tally& t);

}  // namespace regionstats
