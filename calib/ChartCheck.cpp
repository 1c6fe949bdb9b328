/*
 * Checks that measured patch means come from a chart, and words the patches left out of those
 * checks. CheckChart first takes a few non-uniform windows for covered patches. It then measures
 * window uniformity, the neutral steps and range, and the rank correlation of a least-squares
 * luminance estimate, and reports the first check that fails. Ranks and Pearson together give
 * Spearman's correlation, Names and Patch word the reasons, and ChartCheckResult::Usable rebuilds
 * the fits' flags from the result's lists.
 */
#include "ChartCheck.h"

#include "CDetectMacbeth.h"
#include "FormatText.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <numeric>
#include <vector>

namespace {

constexpr int kPatches = 24;
// The neutrals are rows 18 to 23, white first, so a lighter neutral has the smaller index.
constexpr int kFirstNeutral = 18;

// Reads one element of any depth as a double by converting a 1 x 1 region, so callers need not
// know the matrix type.
double At(const cv::Mat& m, int r, int c)
{
    cv::Mat one;
    m(cv::Rect(c, r, 1, 1)).convertTo(one, CV_64F);
    return one.at<double>(0, 0);
}

// Ranks 1..n, ties sharing their mean rank.
std::vector<double> Ranks(const std::vector<double>& v)
{
    const size_t n = v.size();
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return v[a] < v[b]; });
    std::vector<double> rank(n);
    // Equal values form a contiguous run in `order`, and the run from i to j gets the mean of
    // ranks i+1 to j+1. For {5, 3, 5}, 3 gets rank 1 and both 5s get (1 + 2) / 2 + 1 = 2.5.
    for (size_t i = 0; i < n;) {
        size_t j = i;
        while (j + 1 < n && v[order[j + 1]] == v[order[i]]) {
            ++j;
        }
        const double r = (static_cast<double>(i + j) / 2.0) + 1.0;
        for (size_t k = i; k <= j; ++k) {
            rank[order[k]] = r;
        }
        i = j + 1;
    }
    return rank;
}

double Pearson(const std::vector<double>& x, const std::vector<double>& y)
{
    const double n = static_cast<double>(x.size());
    const double mx = std::accumulate(x.begin(), x.end(), 0.0) / n;
    const double my = std::accumulate(y.begin(), y.end(), 0.0) / n;
    double sxy = 0.0, sxx = 0.0, syy = 0.0;
    for (size_t i = 0; i < x.size(); ++i) {
        sxy += (x[i] - mx) * (y[i] - my);
        sxx += (x[i] - mx) * (x[i] - mx);
        syy += (y[i] - my) * (y[i] - my);
    }
    // Returns zero when either list is constant, for example when every estimate is equal, and
    // zero fails the rank-correlation limit.
    return sxx > 0.0 && syy > 0.0 ? sxy / std::sqrt(sxx * syy) : 0.0;
}

std::string Patch(int k)
{
    return "patch " + std::to_string(k) + " (" + CDetectMacbeth::kPatchNames[k] + ")";
}

// "white 9.5, neutral 8 and black 2": the names of `patches`.
std::string Names(const std::vector<int>& patches)
{
    std::string out;
    for (size_t i = 0; i < patches.size(); ++i) {
        out += (i == 0 ? "" : i + 1 == patches.size() ? " and " : ", ");
        out += CDetectMacbeth::kPatchNames[patches[i]];
    }
    return out;
}

}  // namespace

std::string ClippingText(const ChartCheckResult& r, bool neutralsOnly)
{
    const auto pick = [&](const std::vector<int>& list) {
        std::vector<int> out;
        std::copy_if(list.begin(), list.end(), std::back_inserter(out),
                     [&](int k) { return !neutralsOnly || k >= kFirstNeutral; });
        return out;
    };
    const std::vector<int> clipped = pick(r.clipped), crushed = pick(r.crushed);
    std::string text;
    if (!clipped.empty()) {
        text = Names(clipped) + " clipped at the camera's highest level";
    }
    if (!crushed.empty()) {
        text += (text.empty() ? "" : "; ") + Names(crushed) + " crushed to the camera's lowest level";
    }
    const std::vector<int> occluded = pick(r.occluded);
    if (!occluded.empty()) {
        text += (text.empty() ? "" : "; ") + Names(occluded) + " covered (" +
                (occluded.size() == 1 ? "its measuring window is" : "their measuring windows are") + " not uniform)";
    }
    return text;
}

std::vector<char> ChartCheckResult::Usable() const
{
    PatchClipping flagged;
    flagged.clipped = clipped;
    flagged.crushed = crushed;
    // Starts from the clipped and crushed flags for patchCount patches, then clears the covered
    // ones as well.
    std::vector<char> use = flagged.Usable(patchCount);
    for (int k : occluded) {
        use[static_cast<size_t>(k)] = 0;
    }
    return use;
}

ChartCheckResult CheckChart(const cv::Mat& means, const cv::Mat& stddevs, const cv::Mat& referenceXyz,
                            const PatchClipping& clipping)
{
    CV_Assert(means.rows == kPatches && means.cols == 3 && stddevs.rows == kPatches && stddevs.cols == 3 &&
              referenceXyz.rows == kPatches && referenceXyz.cols >= 2);
    using L = ChartCheckLimits;
    ChartCheckResult r;
    r.clipped = clipping.clipped;
    r.crushed = clipping.crushed;
    std::vector<char> use = clipping.Usable(kPatches);
    // Windows that are not uniform: a few are patches covered by something
    // (left out, as clipped ones are); many are a search that missed.
    std::vector<int> rough;
    for (int k = 0; k < kPatches; ++k) {
        double s = 0.0;
        for (int c = 0; c < 3; ++c) {
            const double v = At(stddevs, k, c);
            // v == v is false only for NaN, so a NaN deviation makes s infinite and the window
            // counts as not uniform.
            s = v == v ? std::max(s, v) : HUGE_VAL;
        }
        if (use[static_cast<size_t>(k)] && !(s <= L::kMaxWindowStddev)) {
            rough.push_back(k);
        }
    }
    // Up to kMaxOccluded rough windows are taken for covered patches and dropped from the later
    // checks. With more, none are dropped: 13 rough windows leave occluded empty and
    // maxWindowStddev above its limit, so the first check fails.
    if (static_cast<int>(rough.size()) <= L::kMaxOccluded) {
        r.occluded = rough;
        for (int k : rough) {
            use[static_cast<size_t>(k)] = 0;
        }
    }
    std::vector<double> brightness(kPatches), luminance(kPatches);
    for (int k = 0; k < kPatches; ++k) {
        brightness[k] = (At(means, k, 0) + At(means, k, 1) + At(means, k, 2)) / 3.0;
        luminance[k] = At(referenceXyz, k, 1);
        if (std::count(r.occluded.begin(), r.occluded.end(), k)) {
            continue;
        }
        for (int c = 0; c < 3; ++c) {
            const double s = At(stddevs, k, c);
            // Clipped and crushed windows still count here. A NaN always takes the place and then
            // keeps it, since nothing compares greater than NaN, so the limit test below fails.
            if (r.leastUniformPatch < 0 || s > r.maxWindowStddev || !(s == s)) {
                r.maxWindowStddev = s;
                r.leastUniformPatch = k;
            }
        }
    }
    // The steps between neighbours the camera measured both of.
    int neutrals = 0;
    for (int k = kFirstNeutral; k < kPatches; ++k) {
        // Counts the usable neutrals for the tone-curve check. A step needs both neighbours
        // usable, so a clipped row 18 leaves no step from row 18 to row 19.
        neutrals += use[static_cast<size_t>(k)];
        if (k + 1 == kPatches || !use[static_cast<size_t>(k)] || !use[static_cast<size_t>(k + 1)]) {
            continue;
        }
        // Lighter minus darker, so the step is positive when the order holds. If no pair
        // qualifies, smallestStepPatch stays -1 and the step check is skipped.
        const double step = brightness[k] - brightness[k + 1];
        if (r.smallestStepPatch < 0 || step < r.minNeutralStep) {
            r.minNeutralStep = step;
            r.smallestStepPatch = k;
        }
    }
    // From the brightest to the darkest neutral measured.
    int top = kFirstNeutral, bottom = kPatches - 1;
    // Only covered neutrals are skipped; clipped and crushed ones still bound the range. With row
    // 18 covered the range runs from row 19 to 23. With all six covered, top and bottom meet at 23
    // and the range is 0.
    while (top < bottom && std::count(r.occluded.begin(), r.occluded.end(), top)) {
        ++top;
    }
    while (bottom > top && std::count(r.occluded.begin(), r.occluded.end(), bottom)) {
        --bottom;
    }
    r.neutralRange = brightness[top] - brightness[bottom];
    // Y as an affine function of the measured B, G, R, fitted by least
    // squares: whatever the white balance and channel mixing, a chart's
    // patches keep the order of their luminance through it. Clipped patches
    // stay in: they are a chart's brightest, and tie at the top. Covered
    // ones do not: their colour is not the chart's.
    const int seen = kPatches - static_cast<int>(r.occluded.size());
    // One row per seen patch with columns 1, B, G, R; the intercept column makes the map affine.
    cv::Mat design(seen, 4, CV_64FC1), target(seen, 1, CV_64FC1), coef;
    std::vector<double> seenLuminance;
    for (int k = 0, row = 0; k < kPatches; ++k) {
        if (std::count(r.occluded.begin(), r.occluded.end(), k)) {
            continue;
        }
        design.at<double>(row, 0) = 1.0;
        for (int c = 0; c < 3; ++c) {
            design.at<double>(row, c + 1) = At(means, k, c);
        }
        target.at<double>(row, 0) = luminance[k];
        seenLuminance.push_back(luminance[k]);
        ++row;
    }
    // DECOMP_SVD gives the least-squares solution of the overdetermined system (at least 12 rows,
    // 4 unknowns) and copes with a rank-deficient design.
    cv::solve(design, target, coef, cv::DECOMP_SVD);
    const cv::Mat predicted = design * coef;
    std::vector<double> estimate(predicted.begin<double>(), predicted.end<double>());
    r.rankCorrelation = Pearson(Ranks(estimate), Ranks(seenLuminance));

    // Only the first failing check, in this order, gives the reason. The tests are written as !(x
    // <= limit) or !(x >= limit) so that a NaN fails them.
    if (!(r.maxWindowStddev <= L::kMaxWindowStddev)) {
        r.reason = "the measuring window of " + Patch(r.leastUniformPatch) +
                   FormatText(" is not uniform (standard deviation %.1f levels, at most %.1f on a chart)",
                              r.maxWindowStddev, L::kMaxWindowStddev);
    } else if (!(r.neutralRange >= L::kMinNeutralRange)) {
        r.reason = FormatText("the neutral patches span %.1f levels from white to black (at least %.0f on a chart)",
                              r.neutralRange, L::kMinNeutralRange);
    } else if (r.smallestStepPatch >= 0 && !(r.minNeutralStep >= L::kMinNeutralStep)) {
        r.reason = "the neutral patches do not darken step by step from white to black (" + Patch(r.smallestStepPatch) +
                   " to " + Patch(r.smallestStepPatch + 1) +
                   FormatText(": %.1f levels, at least %.1f on a chart)", r.minNeutralStep, L::kMinNeutralStep);
    } else if (!(r.rankCorrelation >= L::kMinRankCorrelation)) {
        r.reason = FormatText(
            "the patches' colours do not follow the chart's luminance (rank correlation "
            "%.2f, at least %.2f on a chart)",
            r.rankCorrelation, L::kMinRankCorrelation);
    } else if (!r.occluded.empty() &&
               kPatches - static_cast<int>(r.clipped.size() + r.crushed.size() + r.occluded.size()) < L::kMinSeen) {
        // Runs only when some patch is covered. With 3 clipped, 1 crushed and 3 covered, 24 - 7 =
        // 17 patches remain, below kMinSeen's 18.
        r.reason = "the chart is covered: " + ClippingText(r) +
                   FormatText("; at least %d of its 24 patches must be seen and measurable", L::kMinSeen);
        r.tooFewNeutrals = true;
    } else if (neutrals < L::kMinNeutrals) {
        // The "covered" prefix is added only when a neutral itself is covered; ClippingText with
        // neutralsOnly names the neutrals that are out.
        const bool covered =
            std::any_of(r.occluded.begin(), r.occluded.end(), [](int k) { return k >= kFirstNeutral; });
        r.reason = std::string(covered ? "the chart is covered: " : "") +
                   FormatText("only %d of the 6 neutral patches %s within the camera's range (", neutrals,
                              neutrals == 1 ? "is" : "are") +
                   ClippingText(r, true) + FormatText("): the tone curves need at least %d", L::kMinNeutrals);
        r.tooFewNeutrals = true;
    }
    r.passed = r.reason.empty();
    return r;
}
