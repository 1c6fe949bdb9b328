#include "CColorCorrection.h"

#include "CandidatePlacement.h"
#include "FormatText.h"
#include "GridFinder.h"
#include "PatchGaps.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

// The classic class's finding of the chart: the measurement and checks of
// patches where a search puts them, the extended searches (patch grids and
// the template at any size, turn and perspective) and the corners a person
// gives.

bool CColorCorrection::MeasureAndCheck(cv::Mat& samples, cv::Mat& deviations, ChartCheckResult& check,
                                       std::string& problem) const
{
    if (!macbethDetector->MeasurePatches(samples, &deviations)) {
        return false;
    }
    problem.clear();
    check = ChartCheckResult();
    int outside = -1;
    if (!macbethDetector->PatchesInside(&outside)) {
        problem = "the measuring window of chart patch " + std::to_string(outside) + " (" +
                  CDetectMacbeth::kPatchNames[outside] + ") lies outside the photograph";
        return true;
    }
    double lowest = 0.0, highest = 0.0;
    macbethDetector->SampleLimits(lowest, highest);
    check = CheckChart(samples, deviations, xyzM,
                       FindClipping(samples, deviations, CMRegressionLinear::kFirstGreyRow, lowest, highest));
    if (!check.passed) {
        problem = check.tooFewNeutrals ? check.reason : "the chart is not where the search put it: " + check.reason;
        return true;
    }
    // A chart's colours in a ColorChecker's order, but is it one? Cards made
    // to look like it have patches that touch.
    std::vector<cv::Point2d> centres;
    for (const cv::Point& p : macbethDetector->PatchCenters()) {
        centres.emplace_back(p);
    }
    const PatchCover cover = MeasurePatchCover(macbethDetector->InputImage(), centres, NeighbourPairs());
    if (cover.share > kMaxPatchCover) {
        check.passed = false;
        check.reason = FormatText(
            "the patches nearly touch (they cover %.0f%% of the way between neighbouring centres, a ColorChecker's "
            "about 80%%): another maker's card, not a ColorChecker",
            100.0 * cover.share);
        problem = check.reason;
    }
    return true;
}

std::vector<std::pair<int, int>> CColorCorrection::NeighbourPairs() const
{
    const ChartFinder::Layout layout = macbethDetector->ChartLayout();
    std::vector<std::pair<int, int>> pairs;
    for (size_t i = 0; i < layout.offsets.size(); ++i) {
        for (size_t j = i + 1; j < layout.offsets.size(); ++j) {
            if (cv::norm(layout.offsets[i] - layout.offsets[j]) < 1.1 * layout.pitch) {
                pairs.emplace_back(static_cast<int>(i), static_cast<int>(j));
            }
        }
    }
    return pairs;
}

bool CColorCorrection::MeasureCandidate(const ChartFinder::Candidate& c, cv::Mat& samples, cv::Mat& deviations,
                                        ChartCheckResult& check, std::string& problem) const
{
    std::vector<cv::Point> centres;
    for (const cv::Point2d& p : c.patchCentres) {
        centres.emplace_back(cvRound(p.x), cvRound(p.y));
    }
    macbethDetector->SetPatchLayout(centres, WindowHalfSizes(c, macbethDetector->ChartLayout()));
    return MeasureAndCheck(samples, deviations, check, problem);
}

bool CColorCorrection::TryCandidate(ChartFinder::Candidate& c, cv::Mat& samples, cv::Mat& deviations,
                                    ChartCheckResult& check, std::string& problem) const
{
    struct Seen {
        cv::Mat samples, deviations;
        ChartCheckResult check;
        std::string problem;
    };
    Seen first;
    for (int turn = 0; turn < 2; ++turn) {
        if (!MeasureCandidate(c, samples, deviations, check, problem)) {
            return false;
        }
        if (problem.empty() || check.tooFewNeutrals) {
            return true;
        }
        if (turn == 0) {
            first = {samples.clone(), deviations.clone(), check, problem};
            ChartFinder::HalfTurn(c);
        }
    }
    // Neither order is a chart's: keep the one whose neutrals darken from
    // white to black, so that what is said about it is not about the chart
    // seen upside down.
    if (first.check.neutralRange > check.neutralRange) {
        ChartFinder::HalfTurn(c);
        samples = first.samples;
        deviations = first.deviations;
        check = first.check;
        problem = first.problem;
    }
    return true;
}

namespace {

// "a grid of 22 of the 24 patches at (812, 430), patch pitch 38 pixels,
// turned 97 degrees": where a candidate is, in words.
std::string Where(const ChartFinder::Candidate& c, const ChartFinder::Layout& layout)
{
    return FormatText("at (%.0f, %.0f), patch pitch %.0f pixels, turned %d degrees", c.centre.x, c.centre.y,
                      layout.pitch * ChartFinder::MapAt(c, cv::Point2d(0, 0)).scale, ChartFinder::Turn(c));
}

std::string Describe(const ChartFinder::Candidate& c, const ChartFinder::Layout& layout, bool grid)
{
    const size_t total = layout.offsets.size();
    const size_t seen = static_cast<size_t>(std::lround(c.score * static_cast<double>(total)));
    const std::string what =
        !grid           ? FormatText("a template match (correlation %.2f)", c.score)
        : seen == total ? FormatText("a grid of all %zu patches", total)
                        : FormatText("a grid of %zu of the %zu patches (the other %zu covered or beyond the frame)",
                                     seen, total, total - seen);
    return what + " " + Where(c, layout);
}

}  // namespace

bool CColorCorrection::SearchExtended(cv::Mat& samples, cv::Mat& deviations, ChartCheckResult& check,
                                      ChartLocation& where, std::string& failure) const
{
    const double start = static_cast<double>(cv::getTickCount());
    CDetectMacbeth& detector = *macbethDetector;
    const ChartFinder::Layout layout = detector.ChartLayout();
    const cv::Mat& photo = detector.InputImage();
    const cv::Rect region = hintRegion.area() > 0 ? hintRegion & cv::Rect(0, 0, photo.cols, photo.rows) : cv::Rect();
    if (hintRegion.area() > 0 && region.area() == 0) {
        failure = FormatText("the region %d,%d,%d,%d lies outside the photograph (%d x %d pixels)", hintRegion.x,
                             hintRegion.y, hintRegion.width, hintRegion.height, photo.cols, photo.rows);
        return false;
    }
    // What the best candidate was and what was wrong with it.
    std::string best;
    int bestRank = -1;
    const auto found = [&](const ChartFinder::Candidate& c, const std::string& search) {
        where.search = search;
        where.angle = c.angle;
        where.score = c.score;
        where.scale = c.scale;
        where.position = cv::Point(cvRound(c.centre.x), cvRound(c.centre.y));
        where.corners = Corners(c, detector.TemplateImage().size());
        where.gridCells = c.gridCells;
        where.gridSpan = c.gridSpan;
        const double elapsed = (static_cast<double>(cv::getTickCount()) - start) * 1000.0 / cv::getTickFrequency();
        ReportTo(diagnostics, MessageSink::Kind::kProgress,
                 FormatText("Found by the %s search: Scale %.2f, Angle %3d, Coef %.4f, Position(%4d, %4d), "
                            "Time %.0fms",
                            search.c_str(), c.scale, c.angle, c.score, where.position.x, where.position.y, elapsed));
    };
    // Checks a candidate; true when the search is over (a chart, or a chart
    // whose camera measured too few neutrals).
    const auto decide = [&](ChartFinder::Candidate& c, bool grid, bool& ok) {
        std::string problem;
        if (!TryCandidate(c, samples, deviations, check, problem)) {
            ok = false;
            failure.clear();
            return true;
        }
        if (check.tooFewNeutrals) {
            ok = false;
            failure = problem;
            return true;
        }
        if (problem.empty()) {
            ok = true;
            return true;
        }
        // The candidate said most about: one whose missing patches lie
        // beyond the frame, then one whose colours rank as the chart's, then
        // a grid of patches, then a template match.
        const int rank = problem.find("lies outside the photograph") != std::string::npos ? 3
                         : check.rankCorrelation >= ChartCheckLimits::kMinRankCorrelation ? 2
                         : grid                                                           ? 1
                                                                                          : 0;
        if (rank > bestRank) {
            bestRank = rank;
            best = Describe(c, layout, grid) + ": " + (check.reason.empty() ? problem : check.reason);
        }
        return false;
    };

    // 1. The patches themselves, grouped into the chart's grid: any turn and
    // perspective, coarse working sizes first.
    try {
        const GridFinder grid(layout, photo, region);
        for (int level = 0; level < grid.Levels(); ++level) {
            for (ChartFinder::Candidate& c : grid.Find(level, kGridCandidates)) {
                bool ok = false;
                if (decide(c, true, ok)) {
                    if (ok) {
                        found(c, "grid");
                    }
                    return ok;
                }
            }
        }
    } catch (const cv::Exception&) {
        // Too large to work on (memory): the template search may still do.
    }

    // 2. The template at other sizes, in four orientations and
    // foreshortened: a chart whose patches do not stand apart (blurred,
    // small, low contrast).
    const cv::Mat searched = region.area() > 0 ? photo(region) : photo;
    std::unique_ptr<ChartFinder> finder;
    for (const bool foreshortened : {false, true}) {
        std::vector<ChartFinder::Candidate> candidates;
        try {
            if (!finder) {
                finder = std::make_unique<ChartFinder>(detector.TemplateImage(), layout, searched);
            }
            candidates = finder->Search(kExtendedCandidates, foreshortened);
        } catch (const cv::Exception&) {
            ReportTo(diagnostics, MessageSink::Kind::kError,
                     "The extended chart search failed: the calibration photograph is too large to search.");
            return false;
        }
        for (ChartFinder::Candidate& c : candidates) {
            bool refined = false;
            try {
                refined = finder->Refine(c);
            } catch (const cv::Exception&) {
                refined = false;
            }
            if (region.area() > 0) {
                // From the region's pixels to the photograph's.
                c.homography = cv::Matx33d(1, 0, region.x, 0, 1, region.y, 0, 0, 1) * c.homography;
                c.centre += cv::Point2d(region.tl());
                for (cv::Point2d& p : c.patchCentres) {
                    p += cv::Point2d(region.tl());
                }
            }
            if (!refined) {
                if (bestRank < 0) {
                    bestRank = 0;
                    best = Describe(c, layout, false) + ": its patches do not lie on the chart's grid";
                }
                continue;
            }
            bool ok = false;
            if (decide(c, false, ok)) {
                if (ok) {
                    found(c, "extended");
                }
                return ok;
            }
        }
    }
    failure = "no chart found" + std::string(region.area() > 0 ? " in the region given" : "") +
              " (patch grids of any size and turn, and the template at sizes " +
              FormatText("%g to %g times its own, tilted up to 60 degrees); ", ChartFinder::kMinScale,
                         ChartFinder::kMaxScale) +
              (best.empty() ? "nothing resembles the chart" : "the closest is " + best);
    return false;
}

bool CColorCorrection::PlaceByCorners(cv::Mat& samples, cv::Mat& deviations, ChartCheckResult& check,
                                      ChartLocation& where, std::string& failure) const
{
    CDetectMacbeth& detector = *macbethDetector;
    const ChartFinder::Layout layout = detector.ChartLayout();
    // The corner patches in the order they follow around the chart: dark
    // skin, bluish green, black 2, white 9.5.
    const int cornerPatches[4] = {0, 5, 23, 18};
    // The points in the same turning order around their centre; which one is
    // dark skin the colours decide (the four ways round, mirror-free).
    cv::Point2d centre(0, 0);
    for (const cv::Point2d& p : hintCorners) {
        centre += p / 4.0;
    }
    std::vector<cv::Point2d> points = hintCorners;
    std::sort(points.begin(), points.end(), [&](const cv::Point2d& a, const cv::Point2d& b) {
        return std::atan2(a.y - centre.y, a.x - centre.x) < std::atan2(b.y - centre.y, b.x - centre.x);
    });
    std::vector<cv::Point2f> from, to;
    for (int k = 0; k < 4; ++k) {
        const cv::Point2d& o = layout.offsets[static_cast<size_t>(cornerPatches[k])];
        from.emplace_back(static_cast<float>(o.x), static_cast<float>(o.y));
    }
    std::string firstProblem;
    double bestRange = -HUGE_VAL;
    ChartFinder::Candidate closest;
    bool any = false;
    for (int shift = 0; shift < 4; ++shift) {
        to.clear();
        for (int k = 0; k < 4; ++k) {
            const cv::Point2d& p = points[static_cast<size_t>((k + shift) % 4)];
            to.emplace_back(static_cast<float>(p.x), static_cast<float>(p.y));
        }
        ChartFinder::Candidate c;
        if (!ChartFinder::FromHomography(cv::Matx33d(cv::getPerspectiveTransform(from, to)), layout, c)) {
            failure = "the four corners given do not make a chart's outline (three of them in a line, or crossed)";
            return false;
        }
        c.score = 1.0;
        std::string problem;
        if (!MeasureCandidate(c, samples, deviations, check, problem)) {
            return false;
        }
        if (problem.empty() || check.tooFewNeutrals) {
            if (!problem.empty()) {
                failure = problem;
                return false;
            }
            where.search = "corners";
            where.angle = c.angle;
            where.score = 1.0;
            where.scale = c.scale;
            where.position = cv::Point(cvRound(c.centre.x), cvRound(c.centre.y));
            where.corners = Corners(c, detector.TemplateImage().size());
            return true;
        }
        if (!any || check.neutralRange > bestRange) {
            any = true;
            bestRange = check.neutralRange;
            firstProblem = (check.reason.empty() ? problem : check.reason);
            closest = c;
        }
    }
    failure = "the patches where the corners given put them (" + Where(closest, layout) +
              ") are not a chart's: " + firstProblem;
    return false;
}
