#include "PatchClipping.h"

#include <algorithm>

namespace {

double At(const cv::Mat& m, int r, int c)
{
    cv::Mat one;
    m(cv::Rect(c, r, 1, 1)).convertTo(one, CV_64F);
    return one.at<double>(0, 0);
}

// Two window means count as equal when they differ by no more than a level
// plus half their windows' standard deviations: a window's mean moves that
// much with the noise and the unevenness of a real patch, while neighbours on
// a chart's neutral ladder differ by tens of levels.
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
    CV_Assert(means.cols == 3 && stddevs.size() == means.size() && firstNeutral >= 0 && firstNeutral + 6 <= means.rows);
    const int n = means.rows;
    const int white = firstNeutral, black = firstNeutral + 5;
    std::vector<char> clipped(static_cast<size_t>(n), 0), crushed(static_cast<size_t>(n), 0);
    for (int c = 0; c < 3; ++c) {
        const auto mean = [&](int k) { return At(means, k, c); };
        const auto noise = [&](int k) { return Noise(At(stddevs, k, c)); };
        double top = highest, bottom = lowest;
        // A plateau at either end of the ladder is the camera's limit there.
        if (std::abs(mean(white) - mean(white + 1)) <= 0.5 * (noise(white) + noise(white + 1))) {
            top = std::min(top, std::min(mean(white), mean(white + 1)));
        }
        if (std::abs(mean(black) - mean(black - 1)) <= 0.5 * (noise(black) + noise(black - 1))) {
            bottom = std::max(bottom, std::max(mean(black), mean(black - 1)));
        }
        for (int k = 0; k < n; ++k) {
            const double m = mean(k);
            if (m < 0.0 && At(stddevs, k, c) < 0.0) {
                continue;  // not measured (outside the photograph)
            }
            if (m >= top - noise(k)) {
                clipped[static_cast<size_t>(k)] = 1;
            } else if (m <= bottom + noise(k)) {
                crushed[static_cast<size_t>(k)] = 1;
            }
        }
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
