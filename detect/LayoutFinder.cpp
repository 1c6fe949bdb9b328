#include "LayoutFinder.h"

#include "GridFinder.h"

#include <algorithm>
#include <cmath>

namespace {

// Candidates taken from each working size of the grid search.
constexpr int kCandidatesPerLevel = 8;
// A match whose lightness ranks at least this much like the reference's
// ends the search; below it finer working sizes are tried as well. (The
// right order of a Classic in real photographs ranks 0.87 to 0.97 like its
// reference, the other orders about 0.)
constexpr double kGoodCorrelation = 0.8;
// A patch off the grid placed farther than this from the photograph's
// origin, or beyond the horizon of the grid's map, is put here instead: out
// of every photograph (and of int's range for none of its windows).
constexpr double kFar = 1e6;
// The largest half side of a measuring window.
constexpr double kMaxHalfSize = 1e5;

// Patches off the grid where the map puts them no photograph shows them:
// not finite, far out, or behind the camera (the map's w changes sign
// between the grid's centre and them) go to (-kFar, -kFar).
void KeepOffGridInReach(ChartFinder::Candidate& c, const ChartFinder::Layout& finder)
{
    const cv::Matx33d& h = c.homography;
    for (size_t k = 0; k < c.patchCentres.size() && k < finder.offsets.size(); ++k) {
        if (finder.OnGrid(k)) {
            continue;
        }
        const cv::Point2d& o = finder.offsets[k];
        const double w = h(2, 0) * o.x + h(2, 1) * o.y + h(2, 2);
        cv::Point2d& p = c.patchCentres[k];
        if (!(w * h(2, 2) > 0.0) || !(std::abs(p.x) < kFar) || !(std::abs(p.y) < kFar)) {
            p = cv::Point2d(-kFar, -kFar);
        }
    }
}

}  // namespace

std::vector<int> PatchWindowHalfSizes(const ChartLayout& layout, const ChartFinder::Candidate& c)
{
    const ChartFinder::Layout finder = layout.FinderLayout();
    std::vector<int> halves;
    for (size_t k = 0; k < layout.patches.size(); ++k) {
        const ChartLayout::Patch& p = layout.patches[k];
        const double side = std::min(p.size.width, p.size.height);
        // Inside the shrunk box at any turn: a square of half side h turned
        // by 45 degrees reaches h * sqrt(2) from its centre.
        const double inside = std::max(0.0, side / 2.0 - layout.boxShrink) / std::sqrt(2.0);
        const double half = std::min(0.3 * side, inside);
        const ChartFinder::LocalMap map = ChartFinder::MapAt(c, finder.offsets[k]);
        // (Only a patch off the grid, far beyond it, can be shown so large
        // or not at all.)
        const double h = std::floor(half * map.shorter);
        halves.push_back(h >= 1.0 ? static_cast<int>(std::min(h, kMaxHalfSize)) : 1);
    }
    return halves;
}

std::vector<cv::Vec3d> MeasurePatchMeans(const cv::Mat& photo, const ChartFinder::Candidate& c,
                                         const std::vector<int>& halfSizes)
{
    CV_Assert(photo.type() == CV_8UC3 && halfSizes.size() == c.patchCentres.size());
    std::vector<cv::Vec3d> means;
    const cv::Rect whole(0, 0, photo.cols, photo.rows);
    for (size_t k = 0; k < c.patchCentres.size(); ++k) {
        const cv::Point2d& p = c.patchCentres[k];
        const int h = halfSizes[k];
        const cv::Rect window = cv::Rect(cvRound(p.x) - h, cvRound(p.y) - h, 2 * h + 1, 2 * h + 1) & whole;
        if (window.area() == 0 || !std::isfinite(p.x) || !std::isfinite(p.y)) {
            means.emplace_back(-1.0, -1.0, -1.0);
            continue;
        }
        const cv::Scalar m = cv::mean(photo(window));
        means.emplace_back(m[0], m[1], m[2]);
    }
    return means;
}

namespace {

bool Search(const ChartLayout& layout, const ChartFinder::Layout& finder, const cv::Mat& photo,
            const std::vector<double>& referenceLightness, LayoutMatch& out, std::string& failure,
            const cv::Rect& region)
{
    const GridFinder grid(finder, photo, region);
    bool any = false;
    LayoutMatch best;
    best.correlation = -HUGE_VAL;
    double runnerUp = -1.0;
    std::vector<ChartFinder::Candidate> tried;
    for (int level = 0; level < grid.Levels(); ++level) {
        std::vector<ChartFinder::Candidate> candidates = grid.Find(level, kCandidatesPerLevel);
        if (candidates.empty()) {
            continue;
        }
        // Only the most complete grids: the others are parts of other things.
        const double top = candidates.front().score;
        for (ChartFinder::Candidate& c : candidates) {
            if (c.score < top - 1e-9) {
                break;
            }
            for (int turn = 0; turn < 2; ++turn) {
                if (turn == 1) {
                    ChartFinder::HalfTurn(c, finder);
                }
                KeepOffGridInReach(c, finder);
                // Another window of one grid may give a placement already
                // measured.
                const double near = 0.25 * finder.pitch * ChartFinder::MapAt(c, cv::Point2d(0, 0)).shorter;
                const bool seen = std::any_of(tried.begin(), tried.end(), [&](const ChartFinder::Candidate& t) {
                    for (size_t k = 0; k < t.patchCentres.size(); ++k) {
                        if (!(cv::norm(t.patchCentres[k] - c.patchCentres[k]) < near)) {
                            return false;
                        }
                    }
                    return true;
                });
                if (seen) {
                    continue;
                }
                tried.push_back(c);
                LayoutMatch m;
                m.candidate = c;
                m.level = level;
                m.halfSizes = PatchWindowHalfSizes(layout, c);
                for (size_t k = 0; k < m.halfSizes.size(); ++k) {
                    if (c.patchCentres[k] == cv::Point2d(-kFar, -kFar)) {
                        m.halfSizes[k] = 1;  // placed out of the photograph
                    }
                }
                m.means = MeasurePatchMeans(photo, c, m.halfSizes);
                m.correlation = 0.0;
                if (!referenceLightness.empty()) {
                    PickPatchOrder({m.means}, referenceLightness, &m.correlation);
                }
                if (!any || m.correlation > best.correlation) {
                    if (any) {
                        runnerUp = std::max(runnerUp, best.correlation);
                    }
                    best = m;
                    any = true;
                } else {
                    runnerUp = std::max(runnerUp, m.correlation);
                }
                if (referenceLightness.empty()) {
                    break;  // no colours to decide: the first order stands
                }
            }
        }
        if (any && (referenceLightness.empty() || best.correlation >= kGoodCorrelation)) {
            break;
        }
    }
    if (!any) {
        failure = "no chart " + layout.name + " found (a grid of " + std::to_string(layout.columns) + " x " +
                  std::to_string(layout.rows) + " patches, any size and turn)";
        return false;
    }
    out = best;
    out.runnerUp = runnerUp;
    return true;
}

}  // namespace

bool FindChartLayout(const ChartLayout& layout, const cv::Mat& photo, const std::vector<double>& referenceLightness,
                     LayoutMatch& out, std::string& failure, const cv::Rect& region)
{
    if (layout.patches.size() < 4 || (!referenceLightness.empty() && referenceLightness.size() != layout.patches.size())) {
        failure = "the chart " + layout.name + " has " + std::to_string(layout.patches.size()) + " patches and " +
                  std::to_string(referenceLightness.size()) + " reference values";
        return false;
    }
    if (photo.empty() || photo.type() != CV_8UC3) {
        failure = "the photograph is not 8-bit B, G, R";
        return false;
    }
    if (region.area() > 0 && (region & cv::Rect(0, 0, photo.cols, photo.rows)).area() == 0) {
        failure = "the region " + std::to_string(region.x) + "," + std::to_string(region.y) + "," +
                  std::to_string(region.width) + "," + std::to_string(region.height) +
                  " lies outside the photograph (" + std::to_string(photo.cols) + " x " + std::to_string(photo.rows) +
                  " pixels)";
        return false;
    }
    const ChartFinder::Layout finder = layout.FinderLayout();
    try {
        return Search(layout, finder, photo, referenceLightness, out, failure, region);
    } catch (const cv::Exception&) {
        failure = "the photograph is too large to search for the chart " + layout.name;
        return false;
    }
}
