#include "ChartFinder.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace {

// Working size of the chart's long side on the pyramid level it is searched
// on; sizes per octave.
constexpr double kWorkingSize = 80.0;
constexpr int kStepsPerOctave = 4;
// Smallest patch, in pixels of a pyramid level, that a patch centre is
// matched on.
constexpr double kRefinePatchSize = 28.0;

cv::Mat Turned(const cv::Mat& m, int angle)
{
    cv::Mat out;
    switch (angle) {
    case 90:
        cv::rotate(m, out, cv::ROTATE_90_COUNTERCLOCKWISE);
        break;
    case 180:
        cv::rotate(m, out, cv::ROTATE_180);
        break;
    case 270:
        cv::rotate(m, out, cv::ROTATE_90_CLOCKWISE);
        break;
    default:
        out = m;
    }
    return out;
}

// A template offset (x right, y down) turned counter-clockwise as seen.
cv::Point2d Rotate(const cv::Point2d& p, int angle)
{
    switch (angle) {
    case 90:
        return {p.y, -p.x};
    case 180:
        return {-p.x, -p.y};
    case 270:
        return {-p.y, p.x};
    default:
        return p;
    }
}

std::vector<cv::Mat> Pyramid(const cv::Mat& grey, int levels)
{
    std::vector<cv::Mat> pyr{grey};
    for (int l = 1; l < levels && std::min(pyr.back().cols, pyr.back().rows) >= 32; ++l) {
        cv::Mat down;
        cv::pyrDown(pyr.back(), down);
        pyr.push_back(down);
    }
    return pyr;
}

cv::Mat Grey(const cv::Mat& bgr)
{
    cv::Mat g;
    cv::cvtColor(bgr, g, cv::COLOR_BGR2GRAY);
    return g;
}

}  // namespace

ChartFinder::ChartFinder(const cv::Mat& templ, Layout layout, const cv::Mat& photo)
    : grey_(Grey(templ)), layout_(std::move(layout))
{
    CV_Assert(photo.type() == CV_8UC3 && !grey_.empty());
    double hx = 0.0, hy = 0.0;
    for (const cv::Point2d& o : layout_.offsets) {
        hx = std::max(hx, std::abs(o.x));
        hy = std::max(hy, std::abs(o.y));
    }
    const cv::Point2d tc((grey_.cols - 1) / 2.0, (grey_.rows - 1) / 2.0);
    hx += layout_.pitch / 2;
    hy += layout_.pitch / 2;
    const cv::Rect grid = cv::Rect(cv::Point(cvRound(tc.x - hx), cvRound(tc.y - hy)),
                                   cv::Point(cvRound(tc.x + hx) + 1, cvRound(tc.y + hy) + 1)) &
                          cv::Rect(0, 0, grey_.cols, grey_.rows);
    grid_ = grey_(grid).clone();
    pyramid_ = Pyramid(Grey(photo), 10);
}

cv::Point2d ChartFinder::Place(const Candidate& c, const cv::Point2d& offset)
{
    if (c.refined) {
        const cv::Vec3d p = c.homography * cv::Vec3d(offset.x, offset.y, 1.0);
        return {p[0] / p[2], p[1] / p[2]};
    }
    const cv::Point2d r = Rotate(offset, c.angle);
    return c.centre + cv::Point2d(r.x * c.squash[0], r.y * c.squash[1]) * c.scale;
}

ChartFinder::LocalMap ChartFinder::MapAt(const Candidate& c, const cv::Point2d& offset)
{
    LocalMap m;
    const cv::Point2d at = Place(c, offset);
    m.ex = Place(c, offset + cv::Point2d(1, 0)) - at;
    m.ey = Place(c, offset + cv::Point2d(0, 1)) - at;
    m.scale = std::sqrt(std::abs(m.ex.cross(m.ey)));
    m.shorter = std::min(cv::norm(m.ex), cv::norm(m.ey));
    m.longer = std::max(cv::norm(m.ex), cv::norm(m.ey));
    return m;
}

bool ChartFinder::FromHomography(const cv::Matx33d& h, const Layout& layout, Candidate& out)
{
    Candidate c;
    c.homography = h;
    c.refined = true;
    const LocalMap map = MapAt(c, cv::Point2d(0, 0));
    // Mirror-free: the layout's x and y turn the photograph's way.
    if (!(map.ex.cross(map.ey) > 0.0) || !std::isfinite(map.scale)) {
        return false;
    }
    c.centre = Place(c, cv::Point2d(0, 0));
    c.scale = map.scale;
    c.angle = Turn(c);
    for (const cv::Point2d& o : layout.offsets) {
        c.patchCentres.push_back(Place(c, o));
    }
    out = c;
    return true;
}

int ChartFinder::Turn(const Candidate& c)
{
    const LocalMap map = MapAt(c, cv::Point2d(0, 0));
    return static_cast<int>(std::lround(-std::atan2(map.ex.y, map.ex.x) * 180.0 / CV_PI + 360.0) % 360);
}

void ChartFinder::HalfTurn(Candidate& c)
{
    // Layout offsets are symmetric about the template's centre: the
    // opposite of offset o is -o, so the homography takes a half turn first.
    c.homography = c.homography * cv::Matx33d(-1, 0, 0, 0, -1, 0, 0, 0, 1);
    c.angle = (c.angle + 180) % 360;
    std::reverse(c.patchCentres.begin(), c.patchCentres.end());
}

void ChartFinder::HalfTurn(Candidate& c, const Layout& layout)
{
    c.homography = c.homography * cv::Matx33d(-1, 0, 0, 0, -1, 0, 0, 0, 1);
    c.angle = (c.angle + 180) % 360;
    c.patchCentres.clear();
    for (const cv::Point2d& o : layout.offsets) {
        c.patchCentres.push_back(Place(c, o));
    }
}

std::vector<ChartFinder::Candidate> ChartFinder::Search(int count, bool foreshortened) const
{
    const std::vector<cv::Mat>& pyr = pyramid_;
    const double longSide = std::max(grid_.cols, grid_.rows);

    struct Job {
        double scale;
        int angle;
        cv::Vec2d squash;
    };
    std::vector<Job> jobs;
    const int steps = static_cast<int>(std::lround(std::log2(kMaxScale / kMinScale) * kStepsPerOctave));
    for (int i = 0; i <= steps; ++i) {
        const double s = kMinScale * std::pow(2.0, static_cast<double>(i) / kStepsPerOctave);
        if (!foreshortened) {
            for (int a : {0, 90, 180, 270}) {
                jobs.push_back({s, a, {1.0, 1.0}});
            }
            continue;
        }
        // Foreshortened: the grid looks alike turned by a half turn, so two
        // angles serve; the refinement and the checks settle the rest.
        for (double f : {0.7, 0.5}) {
            for (int a : {0, 90}) {
                jobs.push_back({s, a, {f, 1.0}});
                jobs.push_back({s, a, {1.0, f}});
            }
        }
    }

    int minLevel = 0;
    while (minLevel + 1 < static_cast<int>(pyr.size()) &&
           static_cast<double>(pyr[static_cast<size_t>(minLevel)].total()) > kMaxSearchPixels) {
        ++minLevel;
    }
    std::vector<std::vector<Candidate>> found(jobs.size());
#pragma omp parallel for schedule(dynamic, 1)
    for (int j = 0; j < static_cast<int>(jobs.size()); ++j) {
        try {
            const Job& job = jobs[static_cast<size_t>(j)];
            const double chart = job.scale * longSide;
            const int level = std::clamp(static_cast<int>(std::floor(std::log2(chart / kWorkingSize))), minLevel,
                                         static_cast<int>(pyr.size()) - 1);
            const double f = job.scale / std::pow(2.0, level);
            const cv::Mat& image = pyr[static_cast<size_t>(level)];
            cv::Mat t;
            cv::resize(Turned(grid_, job.angle), t, cv::Size(), f * job.squash[0], f * job.squash[1], cv::INTER_AREA);
            if (t.cols < 8 || t.rows < 8 || t.cols > image.cols || t.rows > image.rows) {
                continue;
            }
            cv::Mat score;
            cv::matchTemplate(image, t, score, cv::TM_CCOEFF_NORMED);
            // The best few separate peaks of this size and angle.
            for (int k = 0; k < 3; ++k) {
                double maxV = 0.0;
                cv::Point at;
                cv::minMaxLoc(score, nullptr, &maxV, nullptr, &at);
                if (!(maxV > 0.0)) {
                    break;
                }
                Candidate c;
                c.score = maxV;
                c.scale = job.scale;
                c.angle = job.angle;
                c.squash = job.squash;
                const double unit = std::pow(2.0, level);
                c.centre = cv::Point2d((at.x + (t.cols - 1) / 2.0) * unit + (unit - 1) / 2.0,
                                       (at.y + (t.rows - 1) / 2.0) * unit + (unit - 1) / 2.0);
                found[static_cast<size_t>(j)].push_back(c);
                cv::rectangle(score, cv::Rect(at.x - t.cols / 2, at.y - t.rows / 2, t.cols, t.rows),
                              cv::Scalar::all(-1.0), cv::FILLED);
            }
        } catch (...) {
            // A size that cannot be searched (memory) is skipped.
        }
    }

    std::vector<Candidate> all;
    for (auto& f : found) {
        all.insert(all.end(), f.begin(), f.end());
    }
    // Best first; of equal scores the earlier job (smaller, then lower angle).
    std::stable_sort(all.begin(), all.end(), [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
    std::vector<Candidate> best;
    for (const Candidate& c : all) {
        bool distinct = true;
        for (const Candidate& b : best) {
            // The grid of patches looks much the same turned by a half turn,
            // so one place keeps its best candidate of each angle.
            const double reach = 0.5 * layout_.pitch * std::min(b.scale, c.scale);
            if (b.angle == c.angle && cv::norm(b.centre - c.centre) < reach) {
                distinct = false;
                break;
            }
        }
        if (distinct) {
            best.push_back(c);
            if (static_cast<int>(best.size()) == count) {
                break;
            }
        }
    }
    return best;
}

bool ChartFinder::Refine(Candidate& c) const
{
    // The template's neighbourhood of each patch: the patch and the dark
    // body around it, one pitch wide. The score ignores brightness and
    // contrast, so this is "a uniform square in a dark frame" whatever the
    // patch's colour: the geometry is found even for a wrongly turned
    // candidate, and the patches' order is decided by their colours later.
    const double side = layout_.pitch;
    const cv::Point2d tc((grey_.cols - 1) / 2.0, (grey_.rows - 1) / 2.0);
    const double reaches[] = {0.45, 0.25, 0.15};  // of the local pitch, pass by pass

    for (const double reachOfPitch : reaches) {
        std::vector<cv::Point2d> from, to;
        for (const cv::Point2d& o : layout_.offsets) {
            // How the current estimate shows the template around this patch:
            // a template pixel's two sides in the photograph.
            const cv::Point2d at = Place(c, o);
            const LocalMap map = MapAt(c, o);
            const cv::Point2d ex = map.ex, ey = map.ey;
            const double local = map.scale;
            if (!(local > 0.0) || !std::isfinite(local)) {
                continue;
            }
            const int level =
                std::clamp(static_cast<int>(std::floor(std::log2(layout_.patchSize * local / kRefinePatchSize))), 0,
                           static_cast<int>(pyramid_.size()) - 1);
            const double unit = std::pow(2.0, level);
            const cv::Mat& image = pyramid_[static_cast<size_t>(level)];
            const cv::Rect crop = cv::Rect(cv::Point(cvRound(tc.x + o.x - side / 2), cvRound(tc.y + o.y - side / 2)),
                                           cv::Size(cvRound(side), cvRound(side))) &
                                  cv::Rect(0, 0, grey_.cols, grey_.rows);
            if (crop.width < 8 || crop.height < 8) {
                continue;
            }
            // Shrunk by area to the longer side's size, then warped by what
            // remains of the estimate's local map (at most a halving along
            // one side), so that the warp does not alias.
            const double shrink = std::min(1.0, map.longer / unit);
            cv::Mat small;
            cv::resize(grey_(crop), small, cv::Size(), shrink, shrink, cv::INTER_AREA);
            const double k = 1.0 / (unit * shrink);  // small-crop pixels to level pixels
            const cv::Matx22d a(ex.x * k, ey.x * k, ex.y * k, ey.y * k);
            // Patch centre in the small crop, and the crop's corners mapped.
            const cv::Point2d centreIn((tc.x + o.x - crop.x) * shrink, (tc.y + o.y - crop.y) * shrink);
            double x0 = HUGE_VAL, y0 = HUGE_VAL, x1 = -HUGE_VAL, y1 = -HUGE_VAL;
            for (const cv::Point2d& q : {cv::Point2d(0, 0), cv::Point2d(small.cols, 0), cv::Point2d(0, small.rows),
                                         cv::Point2d(small.cols, small.rows)}) {
                const cv::Vec2d v = a * cv::Vec2d(q.x - centreIn.x, q.y - centreIn.y);
                x0 = std::min(x0, v[0]);
                y0 = std::min(y0, v[1]);
                x1 = std::max(x1, v[0]);
                y1 = std::max(y1, v[1]);
            }
            const cv::Size tsize(cvFloor(x1 - x0), cvFloor(y1 - y0));
            if (tsize.width < 4 || tsize.height < 4) {
                continue;
            }
            // The patch centre lands at (-x0, -y0) in the warped template.
            const cv::Point2d centreOut(-x0, -y0);
            const cv::Vec2d shift = cv::Vec2d(centreOut.x, centreOut.y) - a * cv::Vec2d(centreIn.x, centreIn.y);
            const cv::Matx23d m(a(0, 0), a(0, 1), shift[0], a(1, 0), a(1, 1), shift[1]);
            cv::Mat t;
            cv::warpAffine(small, t, cv::Mat(m), tsize, cv::INTER_LINEAR, cv::BORDER_REPLICATE);

            const double reach = reachOfPitch * layout_.pitch * local / unit;
            const cv::Point2d p = (at - cv::Point2d((unit - 1) / 2.0, (unit - 1) / 2.0)) / unit - centreOut;
            const cv::Rect window(cvRound(p.x - reach), cvRound(p.y - reach), t.cols + 2 * cvRound(reach),
                                  t.rows + 2 * cvRound(reach));
            const cv::Rect inside = window & cv::Rect(0, 0, image.cols, image.rows);
            if (inside.width < t.cols + 2 || inside.height < t.rows + 2) {
                continue;
            }
            cv::Mat score;
            cv::matchTemplate(image(inside), t, score, cv::TM_CCOEFF_NORMED);
            double maxV = 0.0;
            cv::Point best;
            cv::minMaxLoc(score, nullptr, &maxV, nullptr, &best);
            if (!(maxV > 0.4)) {
                continue;
            }
            // Sub-pixel peak from the neighbouring scores.
            double dx = 0.0, dy = 0.0;
            if (best.x > 0 && best.x + 1 < score.cols) {
                const float l = score.at<float>(best.y, best.x - 1), mid = score.at<float>(best.y, best.x),
                            r = score.at<float>(best.y, best.x + 1);
                const double d = l - 2.0 * mid + r;
                dx = d < 0.0 ? 0.5 * (l - r) / d : 0.0;
            }
            if (best.y > 0 && best.y + 1 < score.rows) {
                const float u = score.at<float>(best.y - 1, best.x), mid = score.at<float>(best.y, best.x),
                            b = score.at<float>(best.y + 1, best.x);
                const double d = u - 2.0 * mid + b;
                dy = d < 0.0 ? 0.5 * (u - b) / d : 0.0;
            }
            const cv::Point2d found(inside.x + best.x + dx + centreOut.x, inside.y + best.y + dy + centreOut.y);
            from.push_back(o);
            to.push_back(found * unit + cv::Point2d((unit - 1) / 2.0, (unit - 1) / 2.0));
        }
        if (from.size() < 12) {
            return false;
        }
        cv::Mat inliers;
        const cv::Mat h = cv::findHomography(from, to, cv::RANSAC, 0.12 * layout_.pitch * c.scale, inliers);
        if (h.empty() || cv::countNonZero(inliers) < 12) {
            return false;
        }
        c.homography = cv::Matx33d(h);
        c.refined = true;
        c.centre = Place(c, cv::Point2d(0, 0));
    }
    c.patchCentres.clear();
    for (const cv::Point2d& o : layout_.offsets) {
        c.patchCentres.push_back(Place(c, o));
    }
    // The scale as the refined patches show it: mean neighbour distance.
    double sum = 0.0;
    int n = 0;
    for (size_t k = 0; k + 1 < c.patchCentres.size(); ++k) {
        if (cv::norm(layout_.offsets[k + 1] - layout_.offsets[k]) < 1.5 * layout_.pitch) {
            sum += cv::norm(c.patchCentres[k + 1] - c.patchCentres[k]) /
                   cv::norm(layout_.offsets[k + 1] - layout_.offsets[k]);
            ++n;
        }
    }
    if (n > 0) {
        c.scale = sum / n;
    }
    return true;
}
