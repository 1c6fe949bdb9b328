#pragma once

// The pieces of the report page (Report.cpp) shared by its parts: HTML text,
// colours, the patches' flags, and the SVG plots of a calibration.

#include "CalibrationRecord.h"
#include "Report.h"
#include "velvane/Calibration.h"
#include "velvane/Transform.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace reportpage {

constexpr int kFirstNeutral = 18;
constexpr int kPatches = 24;
// Another chart's neutral patches: reference C*ab below this.
constexpr double kNeutralChroma = 5.0;

// The neutral patches of a calibration, lightest first: the classic chart's
// six (18 to 23), another chart's those whose reference C*ab is below 5.
std::vector<int> NeutralPatchesOf(const ::CalibrationRecord& rec);
// Text escaped for HTML.
std::string Html(const std::string& s);
// A number with `digits` decimals.
std::string Num(double v, int digits = 2);
std::string Trim(const std::string& s);
// Whether the fit used the patch (not clipped, crushed or covered).
bool Used(const velvane::Calibration::Patch& p);
// 8-bit sRGB of an L*a*b* under `white`, for display.
cv::Vec3b LabToSrgb(const double lab[3], const double white[3]);
std::string Css(const cv::Vec3b& rgb);
std::string Base64(const std::vector<uchar>& data);
// "clipped", "crushed", "covered" or "".
const char* Flag(const velvane::Calibration::Patch& p);

// The plots (SVG): each patch's CIEDE2000 against the guidelines'
// thresholds; the swatches, reference beside fitted; a*b* of reference and
// fitted; the tone curves with the neutral patches.
std::string DeltaEPlot(const std::vector<velvane::Calibration::Patch>& patches,
                       const std::vector<GuidelineThreshold>& table);
std::string Swatches(const std::vector<velvane::Calibration::Patch>& patches, const double white[3]);
std::string AbPlot(const std::vector<velvane::Calibration::Patch>& patches, const double white[3]);
std::string TonePlot(const velvane::Calibration& c);

double WindowNoiseL(const velvane::Transform& t, const double bgr[3], const double sd[3]);

}  // namespace reportpage
