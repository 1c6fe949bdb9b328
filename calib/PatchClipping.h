#pragma once

#include <opencv2/core.hpp>

#include <vector>

// Which measured patches the camera clipped: patches whose colour the
// photograph does not hold, because a channel sits at the camera's highest
// level (clipped) or at its lowest (crushed).
//
// The camera's limits are not always the file's: a camera may clip its
// highlights below 255 (a webcam whose white comes out at 247, 228, 245).
// Such a limit shows on the chart's neutral ladder as a plateau: white and
// neutral 8 measured equal within noise in a channel, where the chart makes
// white brighter. The plateau's level is then that channel's highest; and a
// clipped white gives every channel's highest (no patch is brighter than
// white in any channel). The same holds at the black end. Any patch at a
// channel's highest (or lowest) level, within noise, is flagged.
struct PatchClipping {
    std::vector<int> clipped;  // ascending patch numbers
    std::vector<int> crushed;

    // One flag per patch: 1 for a patch that is neither clipped nor crushed.
    std::vector<char> Usable(int patches) const;
};

// `means`: patches x 3 means (B, G, R, on the 0 to 255 scale), `stddevs`:
// their windows' standard deviations, the neutral ladder at rows `firstNeutral`
// to `firstNeutral` + 5, white first. `lowest` and `highest`: the levels the
// photograph's samples can hold (0 and 255 for 8- and 16-bit images; a
// floating-point image has none: -HUGE_VAL and HUGE_VAL).
PatchClipping FindClipping(const cv::Mat& means, const cv::Mat& stddevs, int firstNeutral, double lowest,
                           double highest);

// The ends of a chart's neutral ladder, where the plateaus of a camera's
// limits show: its white and the next lighter step below it (the next
// neutral of clearly lower reference lightness), its black and the step
// above it.
struct NeutralEnds {
    int white = 0, belowWhite = 1, black = 5, aboveBlack = 4;
};
// The same for any chart: `ends` names the ladder's patches.
PatchClipping FindClipping(const cv::Mat& means, const cv::Mat& stddevs, const NeutralEnds& ends, double lowest,
                           double highest);
