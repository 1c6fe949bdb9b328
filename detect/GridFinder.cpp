#include "GridFinder.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

namespace {

// Long side of the coarsest working image; each finer one doubles it.
constexpr double kCoarsestSide = 1024.0;
// A patch candidate: at least this many pixels, at most this share of the
// working image (a chart filling the frame has patches of about 1/40 of it).
constexpr double kMinPatchArea = 8.0;
constexpr double kMaxPatchShare = 0.06;
// Neighbouring patch centres are this many patch sides apart, at least and
// at most (the region is smaller than the patch by the edge's width).
constexpr double kMinStepOfSide = 1.05;
constexpr double kMaxStepOfSide = 2.8;
// Grown grids: cells at most this far from the first one (at least; a larger
// layout reaches twice its longer side), at most this many cells (at least;
// a larger layout twice its cells), a cell's candidate at most this share of
// the local step from where the grid puts it.
constexpr int kMaxReach = 24;
constexpr int kMaxCells = 4 * kMaxReach;
constexpr double kCellTolerance = 0.3;
// A grid the caps above cut short is grown again within these, only to
// count its cells (a chart of more patches than the layout's).
constexpr int kCountReach = 40;
constexpr int kCountCells = 600;

cv::Point2d Apply(const cv::Matx33d& h, const cv::Point2d& p)
{
    const cv::Vec3d q = h * cv::Vec3d(p.x, p.y, 1.0);
    return {q[0] / q[2], q[1] / q[2]};
}

double Angle(const cv::Point2d& a, const cv::Point2d& b)
{
    const double c = a.dot(b) / (cv::norm(a) * cv::norm(b));
    return std::acos(std::clamp(c, -1.0, 1.0));
}

// The colour gradient: per pixel, the largest of the channels' |dx| + |dy|
// (3 x 3 Sobel on a lightly smoothed copy), saturated at 255.
cv::Mat ColourGradient(const cv::Mat& bgr)
{
    cv::Mat smooth;
    cv::GaussianBlur(bgr, smooth, cv::Size(3, 3), 0.0);
    std::vector<cv::Mat> planes;
    cv::split(smooth, planes);
    cv::Mat out(bgr.size(), CV_8UC1, cv::Scalar(0));
    for (const cv::Mat& p : planes) {
        cv::Mat dx, dy, ax, ay, sum;
        cv::Sobel(p, dx, CV_16S, 1, 0, 3);
        cv::Sobel(p, dy, CV_16S, 0, 1, 3);
        cv::convertScaleAbs(dx, ax);
        cv::convertScaleAbs(dy, ay);
        cv::add(ax, ay, sum);
        cv::max(out, sum, out);
    }
    return out;
}

// The gradient threshold below which a pixel counts as uniform: well above
// the gradient of the photograph's noise, which most pixels show.
std::vector<int> Thresholds(const cv::Mat& gradient)
{
    int histSize = 256;
    float range[] = {0, 256};
    const float* ranges[] = {range};
    cv::Mat hist;
    cv::calcHist(&gradient, 1, nullptr, cv::Mat(), hist, 1, &histSize, ranges);
    const double half = static_cast<double>(gradient.total()) / 2.0;
    double seen = 0.0;
    int median = 0;
    for (; median < 255; ++median) {
        seen += hist.at<float>(median);
        if (seen >= half) {
            break;
        }
    }
    const int low = std::clamp(static_cast<int>(2.5 * median) + 8, 16, 96);
    return {low, std::min(2 * low, 200)};
}

void AddPatches(const cv::Mat& uniform, double maxArea, std::vector<GridFinder::Patch>& out)
{
    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(uniform, labels, stats, centroids, 4, CV_32S);
    for (int i = 1; i < n; ++i) {
        const int area = stats.at<int>(i, cv::CC_STAT_AREA);
        const int w = stats.at<int>(i, cv::CC_STAT_WIDTH), h = stats.at<int>(i, cv::CC_STAT_HEIGHT);
        if (area < kMinPatchArea || area > maxArea || w < 2 || h < 2 || std::max(w, h) > 4 * std::min(w, h) ||
            area < 0.4 * w * h) {
            continue;
        }
        const cv::Rect box(stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP), w, h);
        const cv::Mat mask = labels(box) == i;
        std::vector<std::vector<cv::Point>> contours;
        cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
        if (contours.empty()) {
            continue;
        }
        const auto& outline = *std::max_element(contours.begin(), contours.end(),
                                                [](const auto& a, const auto& b) { return a.size() < b.size(); });
        std::vector<cv::Point> hull;
        cv::convexHull(outline, hull);
        // Pixel counts, not outline areas: a small region's outline runs
        // through its border pixels' centres and encloses less than it holds.
        const double hullArea = cv::contourArea(hull) + cv::arcLength(hull, true) / 2.0 + 1.0;
        if (area < 0.85 * hullArea) {
            continue;  // not convex: a frame, a letter, a shape with a bite out of it
        }
        const cv::RotatedRect rect = cv::minAreaRect(hull);
        const double rw = rect.size.width + 1.0, rh = rect.size.height + 1.0;
        if (area < 0.7 * rw * rh || std::max(rw, rh) > 3.0 * std::min(rw, rh)) {
            continue;
        }
        GridFinder::Patch p;
        p.centre = cv::Point2d(centroids.at<double>(i, 0), centroids.at<double>(i, 1));
        p.area = area;
        const double a = rect.angle * CV_PI / 180.0;
        p.side[0] = cv::Point2d(std::cos(a), std::sin(a)) * rw;
        p.side[1] = cv::Point2d(-std::sin(a), std::cos(a)) * rh;
        if (area >= 100) {
            // Large enough for its outline to say whether it has four sides
            // (a disc or an oval has more); its sides then come from them.
            std::vector<cv::Point> quad;
            cv::approxPolyDP(hull, quad, 0.04 * cv::arcLength(hull, true), true);
            if (quad.size() != 4) {
                continue;
            }
            const cv::Point2d q0(quad[0]), q1(quad[1]), q2(quad[2]), q3(quad[3]);
            p.side[0] = ((q1 - q0) + (q2 - q3)) / 2.0;
            p.side[1] = ((q3 - q0) + (q2 - q1)) / 2.0;
            if (Angle(p.side[0], p.side[1]) < CV_PI / 6 || Angle(p.side[0], p.side[1]) > 5 * CV_PI / 6) {
                continue;
            }
        }
        out.push_back(p);
    }
}

// A homography from cell numbers to the photograph fitted to the grown
// cells; an affine map from the first three while fewer than four, or all
// in a line.
cv::Matx33d FitCells(const std::vector<cv::Point>& cells, const std::vector<cv::Point2d>& points)
{
    std::vector<cv::Point2d> from;
    for (const cv::Point& c : cells) {
        from.emplace_back(c.x, c.y);
    }
    bool lineX = true, lineY = true;
    for (const cv::Point& c : cells) {
        lineX = lineX && c.x == cells[0].x;
        lineY = lineY && c.y == cells[0].y;
    }
    if (cells.size() >= 4 && !lineX && !lineY) {
        const cv::Mat h = cv::findHomography(from, points, 0);
        if (!h.empty()) {
            return cv::Matx33d(h);
        }
    }
    // The first three cells are (0, 0), (1, 0) and (0, 1).
    const cv::Point2d o = points[0], u = points[1] - points[0], v = points[2] - points[0];
    return cv::Matx33d(u.x, v.x, o.x, u.y, v.y, o.y, 0, 0, 1);
}

}  // namespace

double GridFinder::Patch::Size() const
{
    return std::sqrt(area);
}

std::vector<GridFinder::Patch> GridFinder::FindPatches(const cv::Mat& bgr)
{
    CV_Assert(bgr.type() == CV_8UC3);
    const cv::Mat gradient = ColourGradient(bgr);
    const double maxArea = kMaxPatchShare * static_cast<double>(bgr.total());
    std::vector<Patch> all;
    // Two thresholds: the lower separates dark patches from a dark card, the
    // higher keeps noisy or shaded patches whole.
    for (const int t : Thresholds(gradient)) {
        std::vector<Patch> found;
        AddPatches(gradient < t, maxArea, found);
        for (const Patch& p : found) {
            const bool seen = std::any_of(all.begin(), all.end(), [&](const Patch& q) {
                return cv::norm(q.centre - p.centre) < 0.3 * std::min(q.Size(), p.Size());
            });
            if (!seen) {
                all.push_back(p);
            }
        }
    }
    return all;
}

std::vector<GridFinder::Grid> GridFinder::GroupIntoGrids(const std::vector<Patch>& patches, int minCells)
{
    return GroupIntoGrids(patches, minCells, kMaxReach, kMaxCells);
}

std::vector<GridFinder::Grid> GridFinder::GroupIntoGrids(const std::vector<Patch>& patches, int minCells,
                                                         int maxReach, int maxCells)
{
    const int n = static_cast<int>(patches.size());
    std::vector<char> taken(static_cast<size_t>(n), 0);
    // Larger candidates first: a chart's patches are among the larger
    // uniform squares of a photograph.
    std::vector<int> order(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        order[static_cast<size_t>(i)] = i;
    }
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return patches[a].area > patches[b].area; });
    const auto similar = [&](int a, int b) {
        const double r = patches[a].area / patches[b].area;
        return r > 0.3 && r < 1.0 / 0.3;
    };

    std::vector<Grid> grids;
    for (const int seed : order) {
        if (taken[static_cast<size_t>(seed)]) {
            continue;
        }
        const Patch& s = patches[static_cast<size_t>(seed)];
        // The nearest similar candidate along each of the seed's sides.
        int along[2] = {-1, -1};
        for (int k = 0; k < 2; ++k) {
            const double side = cv::norm(s.side[k]);
            double bestD = HUGE_VAL;
            for (int j = 0; j < n; ++j) {
                if (j == seed || !similar(seed, j)) {
                    continue;
                }
                const cv::Point2d d = patches[static_cast<size_t>(j)].centre - s.centre;
                const double dist = cv::norm(d);
                if (dist < kMinStepOfSide * side || dist > kMaxStepOfSide * side || dist >= bestD) {
                    continue;
                }
                const double a = Angle(d, s.side[k]);
                if (std::min(a, CV_PI - a) < CV_PI / 9) {
                    bestD = dist;
                    along[k] = j;
                }
            }
        }
        if (along[0] < 0 || along[1] < 0) {
            continue;
        }
        Grid g;
        std::map<std::pair<int, int>, int> cellOf;
        std::vector<char> inGrid(static_cast<size_t>(n), 0);
        const auto add = [&](cv::Point cell, int j) {
            cellOf[{cell.x, cell.y}] = j;
            inGrid[static_cast<size_t>(j)] = 1;
            g.cells.push_back(cell);
            g.points.push_back(patches[static_cast<size_t>(j)].centre);
        };
        add({0, 0}, seed);
        add({1, 0}, along[0]);
        add({0, 1}, along[1]);
        // Grow ring by ring: every empty neighbour of a grown cell is looked
        // for where the grid puts it.
        std::vector<std::pair<int, int>> tried;
        for (bool grew = true; grew && static_cast<int>(g.cells.size()) < maxCells;) {
            grew = false;
            const cv::Matx33d h = FitCells(g.cells, g.points);
            const std::vector<cv::Point> frontier = g.cells;
            for (const cv::Point& c : frontier) {
                for (const cv::Point& step : {cv::Point(1, 0), cv::Point(-1, 0), cv::Point(0, 1), cv::Point(0, -1)}) {
                    const cv::Point next = c + step;
                    if (cellOf.count({next.x, next.y}) || std::abs(next.x) > maxReach ||
                        std::abs(next.y) > maxReach) {
                        continue;
                    }
                    const cv::Point2d at = Apply(h, cv::Point2d(next));
                    const double local = std::min(cv::norm(Apply(h, cv::Point2d(next) + cv::Point2d(1, 0)) - at),
                                                  cv::norm(Apply(h, cv::Point2d(next) + cv::Point2d(0, 1)) - at));
                    if (!std::isfinite(local)) {
                        continue;
                    }
                    const int from = cellOf[{c.x, c.y}];
                    int best = -1;
                    double bestD = kCellTolerance * local;
                    for (int j = 0; j < n; ++j) {
                        if (inGrid[static_cast<size_t>(j)] || !similar(from, j)) {
                            continue;
                        }
                        const double d = cv::norm(patches[static_cast<size_t>(j)].centre - at);
                        if (d < bestD) {
                            bestD = d;
                            best = j;
                        }
                    }
                    if (best >= 0) {
                        add(next, best);
                        grew = true;
                    }
                }
            }
        }
        if (static_cast<int>(g.cells.size()) < minCells) {
            continue;
        }
        for (size_t j = 0; j < inGrid.size(); ++j) {
            if (inGrid[j]) {
                taken[j] = 1;
            }
        }
        grids.push_back(std::move(g));
    }
    return grids;
}

GridFinder::GridFinder(const ChartFinder::Layout& layout, const cv::Mat& photo, const cv::Rect& region)
    : layout_(layout)
{
    CV_Assert(photo.type() == CV_8UC3 && !layout.offsets.empty() && layout.pitch > 0.0);
    const cv::Rect whole(0, 0, photo.cols, photo.rows);
    const cv::Rect part = region.area() > 0 ? region & whole : whole;
    photo_ = photo(part);
    origin_ = part.tl();
    // The grid is searched for; patches off it are placed by its map.
    for (size_t k = 0; k < layout_.offsets.size(); ++k) {
        if (layout_.OnGrid(k)) {
            gridPatches_.push_back(k);
        }
    }
    CV_Assert(!gridPatches_.empty());
    double x0 = HUGE_VAL, y0 = HUGE_VAL;
    for (const size_t k : gridPatches_) {
        x0 = std::min(x0, layout_.offsets[k].x);
        y0 = std::min(y0, layout_.offsets[k].y);
    }
    const double stepX = layout_.step.x > 0.0 ? layout_.step.x : layout_.pitch;
    const double stepY = layout_.step.y > 0.0 ? layout_.step.y : layout_.pitch;
    for (const size_t k : gridPatches_) {
        const cv::Point2d& o = layout_.offsets[k];
        const cv::Point cell(cvRound((o.x - x0) / stepX), cvRound((o.y - y0) / stepY));
        layoutCells_.push_back(cell);
        cols_ = std::max(cols_, cell.x + 1);
        rows_ = std::max(rows_, cell.y + 1);
    }
    const double longSide = std::max(photo_.cols, photo_.rows);
    for (double side = kCoarsestSide; side < longSide; side *= 2.0) {
        scales_.push_back(side / longSide);
    }
    scales_.push_back(1.0);
    // A small photograph is also searched enlarged: a chart of 8 to 12
    // pixels a patch has edges as wide as its patches' uniform middles.
    if (longSide <= kCoarsestSide * 2) {
        scales_.push_back(2.0);
    }
}

std::vector<ChartFinder::Candidate> GridFinder::Find(int level, int count) const
{
    const double s = scales_[static_cast<size_t>(level)];
    cv::Mat work = photo_;
    if (s != 1.0) {
        cv::resize(photo_, work, cv::Size(), s, s, s < 1.0 ? cv::INTER_AREA : cv::INTER_LINEAR);
    }
    const std::vector<Patch> patches = FindPatches(work);
    const int total = static_cast<int>(layoutCells_.size());
    const int minCells = std::max(6, total / 2);
    const int maxCells = std::max(kMaxCells, 2 * cols_ * rows_);
    const std::vector<Grid> grids =
        GroupIntoGrids(patches, minCells, std::max(kMaxReach, 2 * std::max(cols_, rows_)), maxCells);
    // How large each grid is, counted in full when the caps cut it short:
    // the grid grown again from the same patches that holds its first one.
    std::vector<Grid> whole;
    if (std::any_of(grids.begin(), grids.end(),
                    [&](const Grid& g) { return static_cast<int>(g.cells.size()) >= maxCells; })) {
        whole = GroupIntoGrids(patches, minCells, kCountReach, kCountCells);
    }
    const auto extent = [&](const Grid& g, int& cells, cv::Size& span) {
        const Grid* counted = &g;
        if (static_cast<int>(g.cells.size()) >= maxCells) {
            for (const Grid& w : whole) {
                if (std::find(w.points.begin(), w.points.end(), g.points.front()) != w.points.end() &&
                    w.cells.size() > counted->cells.size()) {
                    counted = &w;
                }
            }
        }
        int a0 = INT_MAX, a1 = INT_MIN, b0 = INT_MAX, b1 = INT_MIN;
        for (const cv::Point& c : counted->cells) {
            a0 = std::min(a0, c.x);
            a1 = std::max(a1, c.x);
            b0 = std::min(b0, c.y);
            b1 = std::max(b1, c.y);
        }
        cells = static_cast<int>(counted->cells.size());
        span = cv::Size(a1 - a0 + 1, b1 - b0 + 1);
    };

    // Working pixels to the photograph's.
    const double sx = static_cast<double>(photo_.cols) / work.cols, sy = static_cast<double>(photo_.rows) / work.rows;
    const auto toPhoto = [&](const cv::Point2d& p) {
        return cv::Point2d((p.x + 0.5) * sx - 0.5 + origin_.x, (p.y + 0.5) * sy - 0.5 + origin_.y);
    };

    std::vector<ChartFinder::Candidate> out;
    for (const Grid& g : grids) {
        int gridCells = 0;
        cv::Size gridSpan;
        extent(g, gridCells, gridSpan);
        int a0 = INT_MAX, a1 = INT_MIN, b0 = INT_MAX, b1 = INT_MIN;
        std::map<std::pair<int, int>, cv::Point2d> at;
        for (size_t i = 0; i < g.cells.size(); ++i) {
            a0 = std::min(a0, g.cells[i].x);
            a1 = std::max(a1, g.cells[i].x);
            b0 = std::min(b0, g.cells[i].y);
            b1 = std::max(b1, g.cells[i].y);
            at[{g.cells[i].x, g.cells[i].y}] = toPhoto(g.points[i]);
        }
        // The layout laid on the grid: each of the eight ways the layout's
        // cells can lie on a window of the grid (turned by quarter turns,
        // mirrored or not), at every place; the most cells seen wins.
        struct Way {
            int count;
            cv::Point origin;
            int kind;
        };
        std::vector<Way> ways;
        int bestCount = 0;
        for (int kind = 0; kind < 8; ++kind) {
            const bool across = kind >= 4;
            const int w = across ? rows_ : cols_, h = across ? cols_ : rows_;
            for (int oy = std::min(b0, b1 - h + 1); oy <= std::max(b0, b1 - h + 1); ++oy) {
                for (int ox = std::min(a0, a1 - w + 1); ox <= std::max(a0, a1 - w + 1); ++ox) {
                    int seen = 0;
                    for (int y = 0; y < h; ++y) {
                        for (int x = 0; x < w; ++x) {
                            seen += static_cast<int>(at.count({ox + x, oy + y}));
                        }
                    }
                    if (seen >= minCells && seen >= bestCount - 2) {
                        bestCount = std::max(bestCount, seen);
                        ways.push_back({seen, {ox, oy}, kind});
                    }
                }
            }
        }
        std::stable_sort(ways.begin(), ways.end(), [](const Way& a, const Way& b) { return a.count > b.count; });
        for (const Way& way : ways) {
            if (way.count < bestCount - 2) {
                break;
            }
            std::vector<cv::Point2d> from, to;
            for (size_t k = 0; k < layoutCells_.size(); ++k) {
                const int gx = layoutCells_[k].x, gy = layoutCells_[k].y;
                cv::Point cell;
                switch (way.kind) {
                case 0:
                    cell = {gx, gy};
                    break;
                case 1:
                    cell = {cols_ - 1 - gx, rows_ - 1 - gy};
                    break;
                case 2:
                    cell = {cols_ - 1 - gx, gy};
                    break;
                case 3:
                    cell = {gx, rows_ - 1 - gy};
                    break;
                case 4:
                    cell = {gy, gx};
                    break;
                case 5:
                    cell = {rows_ - 1 - gy, cols_ - 1 - gx};
                    break;
                case 6:
                    cell = {rows_ - 1 - gy, gx};
                    break;
                default:
                    cell = {gy, cols_ - 1 - gx};
                    break;
                }
                const auto found = at.find({way.origin.x + cell.x, way.origin.y + cell.y});
                if (found != at.end()) {
                    from.push_back(layout_.offsets[gridPatches_[k]]);
                    to.push_back(found->second);
                }
            }
            if (from.size() < 4) {
                continue;
            }
            const cv::Mat hm = cv::findHomography(from, to, 0);
            if (hm.empty()) {
                continue;
            }
            ChartFinder::Candidate c;
            if (!ChartFinder::FromHomography(cv::Matx33d(hm), layout_, c)) {
                continue;
            }
            c.score = static_cast<double>(way.count) / total;
            c.gridCells = gridCells;
            c.gridSpan = gridSpan;
            // The same place from another window or way is its half turn or
            // the same: one is enough.
            const bool same = std::any_of(out.begin(), out.end(), [&](const ChartFinder::Candidate& o) {
                const int turn = std::abs(o.angle - c.angle) % 180;
                return cv::norm(o.centre - c.centre) < 0.25 * layout_.pitch * c.scale && (turn < 45 || turn > 135);
            });
            if (!same) {
                out.push_back(c);
            }
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const ChartFinder::Candidate& a, const ChartFinder::Candidate& b) {
        return a.score > b.score;
    });
    if (static_cast<int>(out.size()) > count) {
        out.resize(static_cast<size_t>(count));
    }
    return out;
}
