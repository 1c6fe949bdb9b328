#include "PatchClipping.h"

#include <algorithm>

namespace {

// How far a window's mean may lie from a level and still be at it: a level
// plus half the window's standard deviation. A mean moves that much with the
// noise and the unevenness of a real patch, while neighbours on a chart's
// neutral ladder differ by tens of levels.
double Noise(double sd)
{
    return 1.0 + 0.5 * std::max(sd, 0.0);
}

}  // namespace

std::vector<char> PatchClipping::Usable(int patches) const
{
    std::vector<char> use(static_cast<size_t>(patches), 1);
    for (const std::vector<int>* list : {&clipped, &crushed}) {
        for (int k : *list) {
            use[static_cast<size_t>(k)] = 0;
        }
    }
    return use;
}

PatchClipping FindClipping(const cv::Mat& means, const cv::Mat& stddevs, int firstNeutral, double lowest,
                           double highest)
{
    CV_Assert(firstNeutral >= 0 && firstNeutral + 6 <= means.rows);
    NeutralEnds ends;
    ends.white = firstNeutral;
    ends.belowWhite = firstNeutral + 1;
    ends.black = firstNeutral + 5;
    ends.aboveBlack = firstNeutral + 4;
    return FindClipping(means, stddevs, ends, lowest, highest);
}

PatchClipping FindClipping(const cv::Mat& means, const cv::Mat& stddevs, const NeutralEnds& ends, double lowest,
                           double highest)
{
    const int n = means.rows;
    CV_Assert(means.cols == 3 && stddevs.size() == means.size());
    for (int k : {ends.white, ends.belowWhite, ends.black, ends.aboveBlack}) {
        CV_Assert(k >= 0 && k < n);
    }
    const int white = ends.white, black = ends.black;
    cv::Mat m64, sd64;
    means.convertTo(m64, CV_64F);
    stddevs.convertTo(sd64, CV_64F);
    const auto mean = [&](int k, int c) { return m64.at<double>(k, c); };
    const auto sd = [&](int k, int c) { return sd64.at<double>(k, c); };
    const auto noise = [&](int k, int c) { return Noise(sd(k, c)); };
    // Each channel's highest and lowest level: the photograph's, or a
    // plateau at either end of the ladder, which is the camera's limit there.
    double top[3], bottom[3];
    for (int c = 0; c < 3; ++c) {
        top[c] = highest;
        bottom[c] = lowest;
        if (std::abs(mean(white, c) - mean(ends.belowWhite, c)) <= 0.5 * (noise(white, c) + noise(ends.belowWhite, c))) {
            top[c] = std::min(top[c], std::min(mean(white, c), mean(ends.belowWhite, c)));
        }
        if (std::abs(mean(black, c) - mean(ends.aboveBlack, c)) <= 0.5 * (noise(black, c) + noise(ends.aboveBlack, c))) {
            bottom[c] = std::max(bottom[c], std::max(mean(black, c), mean(ends.aboveBlack, c)));
        }
    }
    const auto at = [&](int k, const double* level, bool high) {
        for (int c = 0; c < 3; ++c) {
            if (mean(k, c) < 0.0 && sd(k, c) < 0.0) {
                return false;  // not measured (outside the photograph)
            }
            if (high ? mean(k, c) >= level[c] - noise(k, c) : mean(k, c) <= level[c] + noise(k, c)) {
                return true;
            }
        }
        return false;
    };
    // A clipped white shows the camera's limit in its other channels too
    // (a camera that clips below 255 clips each channel at its own level,
    // and no patch is brighter than white in any channel); so does a crushed
    // black at the other end.
    if (at(white, top, true)) {
        for (int c = 0; c < 3; ++c) {
            top[c] = std::min(top[c], mean(white, c));
        }
    }
    if (at(black, bottom, false)) {
        for (int c = 0; c < 3; ++c) {
            bottom[c] = std::max(bottom[c], mean(black, c));
        }
    }
    std::vector<char> clipped(static_cast<size_t>(n), 0), crushed(static_cast<size_t>(n), 0);
    for (int k = 0; k < n; ++k) {
        clipped[static_cast<size_t>(k)] = at(k, top, true);
        crushed[static_cast<size_t>(k)] = !clipped[static_cast<size_t>(k)] && at(k, bottom, false);
    }
    PatchClipping out;
    for (int k = 0; k < n; ++k) {
        if (clipped[static_cast<size_t>(k)]) {
            out.clipped.push_back(k);
        } else if (crushed[static_cast<size_t>(k)]) {
            out.crushed.push_back(k);
        }
    }
    return out;
}
