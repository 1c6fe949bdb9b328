#pragma once

// A chart layout (ChartLayout) and its reference values as the generator
// draws them (LayoutChart): the patches' boxes, and their XYZ under the
// generator's white from a CGATS file or the layout's own EXPECTED values.

#include "ChartLayout.h"
#include "SampleShot.h"

#include <string>
#include <vector>

namespace samples {

// `reference`: a CGATS file whose SAMPLE_ID (or SAMPLE_NAME, SAMPLE_LOC) names the
// layout's patches, with LAB_L, LAB_A, LAB_B (D50) or XYZ_X, XYZ_Y, XYZ_Z;
// empty: the layout's EXPECTED values. L*a*b* is adapted from D50 to the
// generator's white; XYZ is drawn as it is (the simulated camera sees
// whatever XYZ it is shown). `lightness`: each patch's Y, for the order.
// False with `error` when a patch has no value or the file cannot be read.
bool LayoutChartOf(const ChartLayout& layout, const std::string& reference, LayoutChart& chart,
                   std::vector<double>& lightness, std::string& error);

}  // namespace samples
