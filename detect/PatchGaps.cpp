/*
 * Measures how much of each neighbour-to-neighbour segment shows one of its two patches' colours.
 * For every pair, MeasurePatchCover samples the segment between the centres with Sample, takes the
 * colour and spread of the samples near each end, and counts the samples that match either end.
 * Median then reduces the pairs' shares and lengths to one share and one pitch. A pair with any
 * sample off the image is left out of both medians.
 */
#include "PatchGaps.h"

#include <algorithm>
#include <cmath>

namespace {

// Bilinear sample of an 8-bit B, G, R image; false outside it.
bool Sample(const cv::Mat& image, const cv::Point2d& p, cv::Vec3d& out)
{
    // Bilinear needs the pixel to the right and the one below, so a point on the last column or
    // row is refused. For example, (3.25, 7.5) blends (3,7), (4,7), (3,8) and (4,8), weighted
    // 0.75/0.25 across and 0.5/0.5 down.
    const int x0 = static_cast<int>(std::floor(p.x)), y0 = static_cast<int>(std::floor(p.y));
    if (x0 < 0 || y0 < 0 || x0 + 1 >= image.cols || y0 + 1 >= image.rows) {
        return false;
    }
    const double fx = p.x - x0, fy = p.y - y0;
    const cv::Vec3b& a = image.at<cv::Vec3b>(y0, x0);
    const cv::Vec3b& b = image.at<cv::Vec3b>(y0, x0 + 1);
    const cv::Vec3b& c = image.at<cv::Vec3b>(y0 + 1, x0);
    const cv::Vec3b& d = image.at<cv::Vec3b>(y0 + 1, x0 + 1);
    for (int k = 0; k < 3; ++k) {
        out[k] = (a[k] * (1 - fx) + b[k] * fx) * (1 - fy) + (c[k] * (1 - fx) + d[k] * fx) * fy;
    }
    return true;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    // Sorts its own copy. It is only called on non-empty vectors, since n of 0 would index out of
    // range. An even count averages the middle two: {1, 2, 3, 4} gives 2.5.
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

}  // namespace

PatchCover MeasurePatchCover(const cv::Mat& image, const std::vector<cv::Point2d>& centres,
                             const std::vector<std::pair<int, int>>& neighbours)
{
    CV_Assert(image.type() == CV_8UC3);
    PatchCover cover;
    std::vector<double> shares, pitches;
    for (const auto& [i, j] : neighbours) {
        const cv::Point2d a = centres[static_cast<size_t>(i)], b = centres[static_cast<size_t>(j)];
        const double length = cv::norm(b - a);
        // About two samples per pixel, never fewer than 20: a 50-pixel segment gets 100 samples, a
        // 6-pixel one gets 20.
        const int n = std::max(20, static_cast<int>(2 * length));
        std::vector<cv::Vec3d> v(static_cast<size_t>(n));
        bool inside = true;
        for (int s = 0; s < n && inside; ++s) {
            // Steps of 1/(n-1) put the first sample on centre a and the last on centre b. The loop
            // stops at the first sample off the image.
            inside = Sample(image, a + (b - a) * (static_cast<double>(s) / (n - 1)), v[static_cast<size_t>(s)]);
        }
        if (!inside) {
            continue;
        }
        pitches.push_back(length);
        // Each end's colour and spread: the samples within 0.15 of the way
        // from its centre.
        const int end = static_cast<int>(0.15 * (n - 1));
        // sd accumulates each channel's mean squared deviation, a variance; the tolerance below
        // takes its square root. With n = 100, end is 14, so each end's colour comes from 15
        // samples.
        cv::Vec3d mean[2], sd[2];
        for (int e = 0; e < 2; ++e) {
            mean[e] = sd[e] = cv::Vec3d(0, 0, 0);
            for (int s = 0; s <= end; ++s) {
                mean[e] += v[static_cast<size_t>(e == 0 ? s : n - 1 - s)] / (end + 1);
            }
            for (int s = 0; s <= end; ++s) {
                const cv::Vec3d d = v[static_cast<size_t>(e == 0 ? s : n - 1 - s)] - mean[e];
                sd[e] += d.mul(d) / (end + 1);
            }
        }
        int covered = 0;
        for (const cv::Vec3d& x : v) {
            bool near = false;
            for (int e = 0; e < 2 && !near; ++e) {
                // Three times the largest channel's standard deviation, never under 10 levels. A
                // sample is near an end only when all three channels are within it.
                const double tolerance = std::max(10.0, 3.0 * std::sqrt(std::max({sd[e][0], sd[e][1], sd[e][2]})));
                const cv::Vec3d d = x - mean[e];
                near = std::max({std::abs(d[0]), std::abs(d[1]), std::abs(d[2])}) <= tolerance;
            }
            covered += near;
        }
        shares.push_back(static_cast<double>(covered) / n);
    }
    if (shares.empty()) {
        return cover;
    }
    cover.pitch = Median(pitches);
    // Below the minimum pitch the share stays -1, though the pitch is still reported. With no
    // usable pair, both stay at their defaults (-1 and 0).
    if (cover.pitch >= kMinPitchForCover) {
        cover.share = Median(shares);
    }
    return cover;
}
