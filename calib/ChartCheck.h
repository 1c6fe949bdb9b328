#pragma once

#include "PatchClipping.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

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
// Patches the camera clipped or crushed (PatchClipping) keep none of these
// promises but the first: they are left out of the others, and of the fits,
// as long as enough neutrals remain for the tone curves.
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
    // Patches out of the checks and the fits, ascending.
    std::vector<int> clipped;
    std::vector<int> crushed;
    // Covered: a measuring window that is not uniform (something lies over
    // the patch, or glare), on a chart whose other patches pass the checks.
    std::vector<int> occluded;

    bool passed = false;
    std::string reason;  // why not, in a few words; empty when passed
    // The checks passed where the chart is, but too little of it can be
    // used: too few neutral patches within the camera's range to fit the
    // tone curves, or too many patches covered. The chart is found, no
    // search elsewhere can help.
    bool tooFewNeutrals = false;
    // How many patches the chart has (the classic chart's 24, or a layout's).
    int patchCount = 24;

    // One flag per patch: 1 for the patches the fits use.
    std::vector<char> Usable() const;
};

struct ChartCheckLimits {
    static constexpr double kMaxWindowStddev = 12.0;
    static constexpr double kMinNeutralStep = 2.0;
    static constexpr double kMinNeutralRange = 30.0;
    static constexpr double kMinRankCorrelation = 0.8;
    // A cubic tone curve needs four neutral patches.
    static constexpr int kMinNeutrals = 4;
    // Covered patches: at most this many are taken for covered (more
    // non-uniform windows are a search that missed the chart), and at least
    // kMinSeen patches must remain to calibrate.
    static constexpr int kMaxOccluded = 12;
    static constexpr int kMinSeen = 18;
};

// "white 9.5 and neutral 8 clipped at the camera's highest level; black 2
// crushed to the camera's lowest level; blue sky covered": the patches out of
// the checks, in words (empty when there are none); with `neutralsOnly`, only
// the neutral ones.
std::string ClippingText(const ChartCheckResult& r, bool neutralsOnly = false);

// `means`: 24 x 3 patch means (B, G, R, any depth), `stddevs`: 24 x 3 window
// standard deviations, `referenceXyz`: 24 x 3 X, Y, Z of the chart, in the
// chart's patch order with the neutrals, white first, at rows 18 to 23;
// `clipping`: the patches out of the checks.
ChartCheckResult CheckChart(const cv::Mat& means, const cv::Mat& stddevs, const cv::Mat& referenceXyz,
                            const PatchClipping& clipping = PatchClipping());
