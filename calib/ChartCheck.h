#pragma once

#include <opencv2/core.hpp>

#include <string>

// Checks that the measured patches come from a chart: that the search put
// the measuring windows on the chart's patches, not on an image that merely
// scored well. The match score alone cannot tell: a chart photographed at
// half the template's exposure scores as badly as an image without a chart.
// The checks use what a chart guarantees whatever the exposure, white
// balance and camera:
//   - every measuring window lies on one uniform patch (no edge or texture
//     inside it);
//   - the six neutral patches get darker from white to black, step by step,
//     and span a real range;
//   - the luminance Y that an affine map of the measured B, G, R predicts
//     (fitted by least squares) ranks the patches as the chart's Y does.
struct ChartCheckResult {
    // Largest standard deviation of a channel inside a measuring window
    // (camera levels), and its patch.
    double maxWindowStddev = 0.0;
    int leastUniformPatch = -1;
    // Smallest step of brightness (mean of B, G, R) from one neutral patch to
    // the next darker one, and its first patch; the white-to-black range.
    double minNeutralStep = 0.0;
    int smallestStepPatch = -1;
    double neutralRange = 0.0;
    // Spearman rank correlation of the patches' predicted Y with their Y.
    double rankCorrelation = 0.0;

    bool passed = false;
    std::string reason;  // why not, in a few words; empty when passed
};

struct ChartCheckLimits {
    static constexpr double kMaxWindowStddev = 12.0;
    static constexpr double kMinNeutralStep = 2.0;
    static constexpr double kMinNeutralRange = 30.0;
    static constexpr double kMinRankCorrelation = 0.8;
};

// `means`: 24 x 3 patch means (B, G, R, any depth), `stddevs`: 24 x 3 window
// standard deviations, `referenceXyz`: 24 x 3 X, Y, Z of the chart, in the
// chart's patch order with the neutrals, white first, at rows 18 to 23.
ChartCheckResult CheckChart(const cv::Mat& means, const cv::Mat& stddevs, const cv::Mat& referenceXyz);
