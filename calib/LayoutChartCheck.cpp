#include "LayoutChartCheck.h"

#include "FormatText.h"
#include "Lab.h"
#include "PatchClipping.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {

// Two neutrals of the ladder are steps of their own when their reference
// lightness differs by this much (an SG repeats its white, grey and black).
constexpr double kDistinctStep = 5.0;

}  // namespace

std::string PatchName(const ChartLayout& layout, int k)
{
    return "patch " + std::to_string(k) + " (" + layout.patches[static_cast<size_t>(k)].label + ")";
}

double Lightness(const cv::Mat& xyz, int k, const double white[3])
{
    double lab[3];
    XYZToLab(xyz.ptr<double>(k), white, lab);
    return lab[0];
}

ChartCheckResult CheckLayoutChart(const ChartLayout& layout, const LayoutPatches& p, const cv::Mat& stddevs,
                                  const std::vector<int>& outside, double lowest, double highest)
{
    using L = ChartCheckLimits;
    const int n = p.bgr.rows;
    CV_Assert(n == static_cast<int>(layout.patches.size()) && stddevs.rows == n && p.neutrals.size() >= 2);
    ChartCheckResult r;
    r.patchCount = n;
    const double* white = kD50XYZ.val;
    std::vector<double> lightness(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) {
        lightness[static_cast<size_t>(k)] = Lightness(p.xyz, k, white);
    }
    std::vector<char> away(static_cast<size_t>(n), 0);
    for (int k : outside) {
        away[static_cast<size_t>(k)] = 1;
    }
    const auto roughest = [&](int k) {
        double s = 0.0;
        for (int c = 0; c < 3; ++c) {
            const double v = stddevs.at<double>(k, c);
            s = v == v ? std::max(s, v) : HUGE_VAL;
        }
        return s;
    };
    // Patches off the grid are placed, not found: one whose window is not
    // uniform (a page not flat with the grid's, beyond the frame) is left
    // out as a covered one, however many; nor does it stand for an end of
    // the neutral ladder. As on the grid, a few such windows in the frame
    // are covered patches, many a placement that missed (a page folded
    // away from the grid's plane): then every patch off the grid is left
    // out, the uniform ones too (they lie on whatever the fold put there).
    std::vector<int> offGrid, offGridInFrame;
    int gridPatches = 0, offGridRough = 0;
    for (int k = 0; k < n; ++k) {
        if (layout.patches[static_cast<size_t>(k)].onGrid) {
            ++gridPatches;
        } else if (away[static_cast<size_t>(k)]) {
            offGrid.push_back(k);
        } else {
            offGridInFrame.push_back(k);
            if (!(roughest(k) <= L::kMaxWindowStddev)) {
                offGrid.push_back(k);
                ++offGridRough;
            }
        }
    }
    if (offGridRough > std::max(L::kMaxOccluded, static_cast<int>(offGridInFrame.size()) / 2)) {
        offGrid.insert(offGrid.end(), offGridInFrame.begin(), offGridInFrame.end());
        std::sort(offGrid.begin(), offGrid.end());
        offGrid.erase(std::unique(offGrid.begin(), offGrid.end()), offGrid.end());
    }
    std::vector<char> offGridUnseen(static_cast<size_t>(n), 0);
    for (int k : offGrid) {
        offGridUnseen[static_cast<size_t>(k)] = 1;
    }
    std::vector<int> ladder;
    for (int k : p.neutrals) {
        if (!offGridUnseen[static_cast<size_t>(k)]) {
            ladder.push_back(k);
        }
    }
    if (ladder.size() < 2) {
        ladder = p.neutrals;
    }
    // The ladder's ends: its white and the next step down, its black and
    // the next step up.
    NeutralEnds ends;
    ends.white = ladder.front();
    ends.black = ladder.back();
    ends.belowWhite = ladder[1];
    ends.aboveBlack = ladder[ladder.size() - 2];
    for (int k : ladder) {
        if (lightness[static_cast<size_t>(k)] <= lightness[static_cast<size_t>(ends.white)] - kDistinctStep) {
            ends.belowWhite = k;
            break;
        }
    }
    for (auto it = ladder.rbegin(); it != ladder.rend(); ++it) {
        if (lightness[static_cast<size_t>(*it)] >= lightness[static_cast<size_t>(ends.black)] + kDistinctStep) {
            ends.aboveBlack = *it;
            break;
        }
    }
    const PatchClipping clipping = FindClipping(p.bgr, stddevs, ends, lowest, highest);
    r.clipped = clipping.clipped;
    r.crushed = clipping.crushed;
    std::vector<char> use = clipping.Usable(n);
    // Windows that are not uniform: a few are covered patches, many a
    // search that missed (the grid's patches say which).
    std::vector<int> rough;
    for (int k = 0; k < n; ++k) {
        if (layout.patches[static_cast<size_t>(k)].onGrid &&
            (away[static_cast<size_t>(k)] || (use[static_cast<size_t>(k)] && !(roughest(k) <= L::kMaxWindowStddev)))) {
            rough.push_back(k);
        }
    }
    const int maxCovered = std::max(L::kMaxOccluded, gridPatches / 2);
    if (static_cast<int>(rough.size()) <= maxCovered) {
        r.occluded = rough;
    } else {
        std::copy_if(outside.begin(), outside.end(), std::back_inserter(r.occluded),
                     [&](int k) { return layout.patches[static_cast<size_t>(k)].onGrid; });
    }
    r.occluded.insert(r.occluded.end(), offGrid.begin(), offGrid.end());
    std::sort(r.occluded.begin(), r.occluded.end());
    std::vector<char> seen(static_cast<size_t>(n), 1);
    for (int k : r.occluded) {
        use[static_cast<size_t>(k)] = 0;
        seen[static_cast<size_t>(k)] = 0;
    }
    r.clipped.erase(std::remove_if(r.clipped.begin(), r.clipped.end(), [&](int k) { return !seen[static_cast<size_t>(k)]; }),
                    r.clipped.end());
    r.crushed.erase(std::remove_if(r.crushed.begin(), r.crushed.end(), [&](int k) { return !seen[static_cast<size_t>(k)]; }),
                    r.crushed.end());
    std::vector<double> brightness(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) {
        brightness[static_cast<size_t>(k)] = (p.bgr.at<float>(k, 0) + p.bgr.at<float>(k, 1) + p.bgr.at<float>(k, 2)) / 3.0;
        if (!seen[static_cast<size_t>(k)]) {
            continue;
        }
        for (int c = 0; c < 3; ++c) {
            const double s = stddevs.at<double>(k, c);
            if (r.leastUniformPatch < 0 || s > r.maxWindowStddev || !(s == s)) {
                r.maxWindowStddev = s;
                r.leastUniformPatch = k;
            }
        }
    }
    // The ladder: each neutral the camera measured against the next one of
    // clearly lower reference lightness.
    std::vector<int> measured;
    for (int k : p.neutrals) {
        if (use[static_cast<size_t>(k)]) {
            measured.push_back(k);
        }
    }
    for (size_t i = 0; i < measured.size(); ++i) {
        const int a = measured[i];
        for (size_t j = i + 1; j < measured.size(); ++j) {
            const int b = measured[j];
            if (lightness[static_cast<size_t>(a)] - lightness[static_cast<size_t>(b)] < kDistinctStep) {
                continue;
            }
            const double step = brightness[static_cast<size_t>(a)] - brightness[static_cast<size_t>(b)];
            if (r.smallestStepPatch < 0 || step < r.minNeutralStep) {
                r.minNeutralStep = step;
                r.smallestStepPatch = a;
            }
            break;
        }
    }
    int top = -1, bottom = -1;
    for (int k : p.neutrals) {
        if (seen[static_cast<size_t>(k)]) {
            top = top < 0 ? k : top;
            bottom = k;
        }
    }
    r.neutralRange = top >= 0 ? brightness[static_cast<size_t>(top)] - brightness[static_cast<size_t>(bottom)] : 0.0;
    // Y as an affine map of the measured B, G, R ranks the patches as the
    // reference's Y does.
    std::vector<int> shown;
    for (int k = 0; k < n; ++k) {
        if (seen[static_cast<size_t>(k)]) {
            shown.push_back(k);
        }
    }
    const int m = static_cast<int>(shown.size());
    if (m >= 4) {
        cv::Mat design(m, 4, CV_64FC1), target(m, 1, CV_64FC1), coef;
        std::vector<double> luminance;
        for (int i = 0; i < m; ++i) {
            const int k = shown[static_cast<size_t>(i)];
            design.at<double>(i, 0) = 1.0;
            for (int c = 0; c < 3; ++c) {
                design.at<double>(i, c + 1) = p.bgr.at<float>(k, c);
            }
            target.at<double>(i, 0) = p.xyz.at<double>(k, 1);
            luminance.push_back(p.xyz.at<double>(k, 1));
        }
        cv::solve(design, target, coef, cv::DECOMP_SVD);
        const cv::Mat predicted = design * coef;
        r.rankCorrelation =
            RankCorrelation(std::vector<double>(predicted.begin<double>(), predicted.end<double>()), luminance);
    }
    const int neutrals = static_cast<int>(measured.size());
    int usable = 0, unseen = 0;  // of the grid's patches
    for (int k = 0; k < n; ++k) {
        if (layout.patches[static_cast<size_t>(k)].onGrid) {
            usable += use[static_cast<size_t>(k)];
            unseen += !seen[static_cast<size_t>(k)];
        }
    }
    const int minSeen = (3 * gridPatches + 3) / 4;
    if (!(r.maxWindowStddev <= L::kMaxWindowStddev)) {
        r.reason = "the measuring window of " + PatchName(layout, r.leastUniformPatch) +
                   FormatText(" is not uniform (standard deviation %.1f levels, at most %.1f on a chart)",
                              r.maxWindowStddev, L::kMaxWindowStddev);
    } else if (!(r.neutralRange >= L::kMinNeutralRange)) {
        r.reason = FormatText("the neutral patches span %.1f levels from white to black (at least %.0f on a chart)",
                              r.neutralRange, L::kMinNeutralRange);
    } else if (r.smallestStepPatch < 0) {
        // Every neutral measured of one lightness: no ladder for the tone
        // curves (and no step for the file to name).
        r.reason = FormatText("the neutral patches within the camera's range differ by less than %.0f in reference "
                              "L*: the tone curves need a ladder",
                              kDistinctStep);
        r.tooFewNeutrals = true;
    } else if (!(r.minNeutralStep >= L::kMinNeutralStep)) {
        r.reason = "the neutral patches do not darken with their reference lightness (" +
                   PatchName(layout, r.smallestStepPatch) +
                   FormatText(" measures %.1f levels above the next darker step, at least %.1f on a chart)",
                              r.minNeutralStep, L::kMinNeutralStep);
    } else if (!(r.rankCorrelation >= L::kMinRankCorrelation)) {
        r.reason = FormatText(
            "the patches' colours do not follow the chart's luminance (rank correlation %.2f, at least %.2f on a "
            "chart)",
            r.rankCorrelation, L::kMinRankCorrelation);
    } else if (usable < minSeen && unseen > 0) {
        r.reason = FormatText("the chart is covered or beyond the frame: %d of %s %d patches are not seen; at "
                              "least %d must be seen and measurable",
                              unseen, gridPatches < n ? "the grid's" : "its", gridPatches, minSeen);
        r.tooFewNeutrals = true;
    } else if (neutrals < L::kMinNeutrals) {
        r.reason = FormatText("only %d of the %zu neutral patches %s within the camera's range: the tone curves "
                              "need at least %d",
                              neutrals, p.neutrals.size(), neutrals == 1 ? "is" : "are", L::kMinNeutrals);
        r.tooFewNeutrals = true;
    }
    r.passed = r.reason.empty();
    return r;
}
