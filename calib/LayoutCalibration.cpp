#include "LayoutCalibration.h"

#include "CDetect.h"
#include "CMRegressionLinear.h"
#include "ConversionCheck.h"
#include "DeltaE.h"
#include "FormatText.h"
#include "Lab.h"
#include "LayoutFinder.h"
#include "PatchClipping.h"

#include <opencv2/calib3d.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace {

// Two neutrals of the ladder are steps of their own when their reference
// lightness differs by this much (an SG repeats its white, grey and black).
constexpr double kDistinctStep = 5.0;

const char* const kChannelNames[3] = {"blue", "green", "red"};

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

// Every model but the classic one, on any number of patches: tone curves
// from the neutrals that `use` marks (kUsed or kToneOnly) to their
// reflectance (or its logarithm), then the map by least squares on the
// kUsed patches, refined in CIEDE2000 when asked.
bool FitReflectance(const ModelInfo& info, bool logTone, ColorModel::ToneBeyond beyond, const LayoutPatches& p,
                    const std::vector<char>& use, const FitOptions& options, ColorModel& model, std::string& error);

bool FitReflectance(const ModelInfo& info, bool logTone, ColorModel::ToneBeyond beyond, const LayoutPatches& p,
                    const std::vector<char>& use, const FitOptions& options, ColorModel& model, std::string& error)
{
    if (p.neutrals.empty()) {
        error = "fewer than 4 neutral patches for the tone curves";
        return false;
    }
    return FitReflectanceModel(info, logTone, beyond, p.bgr, p.xyz, p.neutrals, use, options, model, error);
}

// CIEDE2000 of patch k through `m`.
double PatchError(const ColorModel& m, const LayoutPatches& p, int k)
{
    double bgr[3], lab[3], ref[3];
    for (int c = 0; c < 3; ++c) {
        bgr[c] = p.bgr.at<float>(k, c);
    }
    m.Convert(bgr, lab);
    XYZToLab(p.xyz.ptr<double>(k), m.white, ref);
    return DeltaE00(ref, lab);
}

// The cross-validated mean CIEDE2000 of a candidate of "auto" (least
// squares); false when a fit is refused.
bool ValidatedMean(const ModelInfo& info, bool logTone, ColorModel::ToneBeyond beyond, const LayoutPatches& p,
                   const std::vector<char>& use, const FitOptions& options, double& mean)
{
    int folds = 0;
    const std::vector<int> fold = ValidationFolds(use, folds);
    double sum = 0.0;
    int n = 0;
    for (int f = 0; f < folds; ++f) {
        ColorModel m;
        std::string error;
        if (!FitReflectance(info, logTone, beyond, p, UseWithoutFold(use, fold, f, p.neutrals), options, m, error)) {
            return false;
        }
        for (size_t k = 0; k < fold.size(); ++k) {
            if (fold[k] == f) {
                sum += PatchError(m, p, static_cast<int>(k));
                ++n;
            }
        }
    }
    mean = n > 0 ? sum / n : HUGE_VAL;
    return std::isfinite(mean);
}

}  // namespace

std::vector<int> LadderOf(const cv::Mat& xyz, const double white[3])
{
    std::vector<cv::Vec3d> lab;
    for (int k = 0; k < xyz.rows; ++k) {
        double v[3];
        XYZToLab(xyz.ptr<double>(k), white, v);
        lab.emplace_back(v[0], v[1], v[2]);
    }
    std::vector<int> ladder = NeutralPatches(lab);
    std::stable_sort(ladder.begin(), ladder.end(),
                     [&](int a, int b) { return lab[static_cast<size_t>(a)][0] > lab[static_cast<size_t>(b)][0]; });
    return ladder;
}

std::vector<int> ValidationFolds(const std::vector<char>& use, int& folds)
{
    std::vector<int> fold(use.size(), -1);
    const int used = static_cast<int>(std::count(use.begin(), use.end(), static_cast<char>(kUsed)));
    folds = used <= kMaxLeaveOneOut ? used : kValidationFolds;
    int i = 0;
    for (size_t k = 0; k < use.size(); ++k) {
        if (use[k] == kUsed) {
            fold[k] = i++ % folds;
        }
    }
    return fold;
}

std::vector<char> UseWithoutFold(const std::vector<char>& use, const std::vector<int>& fold, int f,
                                 const std::vector<int>& neutrals)
{
    std::vector<char> out = use;
    for (size_t k = 0; k < use.size(); ++k) {
        if (fold[k] == f) {
            out[k] = kUnused;
        }
    }
    // Too few neutrals left for a cubic: the fold's own go back into the
    // tone curves, the lightest first.
    int left = static_cast<int>(
        std::count_if(neutrals.begin(), neutrals.end(), [&](int k) { return out[static_cast<size_t>(k)] != kUnused; }));
    for (int k : neutrals) {
        if (left >= 4) {
            break;
        }
        if (fold[static_cast<size_t>(k)] == f) {
            out[static_cast<size_t>(k)] = kToneOnly;
            ++left;
        }
    }
    return out;
}

bool FitLayoutModel(const std::string& name, const LayoutPatches& p, const std::vector<char>& use,
                    const FitOptions& options, bool forConversion, ColorModel& model, std::string& error)
{
    CV_Assert(p.bgr.type() == CV_32FC1 && p.bgr.cols == 3 && p.xyz.type() == CV_64FC1 && p.xyz.rows == p.bgr.rows &&
              use.size() == static_cast<size_t>(p.bgr.rows));
    const ModelInfo* info = FindModel(name);
    if (!info) {
        error = "unknown model \"" + name + "\"";
        return false;
    }
    if (name == "classic") {
        error = "the classic model's tone targets are the classic chart's: another chart takes the other models";
        return false;
    }
    ColorModel m;
    if (name == "auto") {
        // The candidates ranked by their cross-validated error (least
        // squares); the best that fits as asked with a plausible conversion
        // is the model. Only that one is refined: a refinement costs what
        // some hundred least-squares fits of a large chart do.
        struct Candidate {
            const ModelInfo* info;
            bool logTone;
            ColorModel::ToneBeyond beyond;
            double mean;
        };
        std::vector<Candidate> ranked;
        FitOptions leastSquares = options;
        leastSquares.refine = false;
        leastSquares.preserveWhite = false;
        for (const char* candidate : {"reflectance", "root-polynomial"}) {
            for (bool logTone : {false, true}) {
                for (ColorModel::ToneBeyond beyond :
                     {ColorModel::ToneBeyond::kProportional, ColorModel::ToneBeyond::kLinear}) {
                    if (logTone && beyond == ColorModel::ToneBeyond::kLinear) {
                        continue;
                    }
                    Candidate c{FindModel(candidate), logTone, beyond, 0.0};
                    if (ValidatedMean(*c.info, logTone, beyond, p, use, leastSquares, c.mean)) {
                        ranked.push_back(c);
                    }
                }
            }
        }
        std::stable_sort(ranked.begin(), ranked.end(),
                         [](const Candidate& a, const Candidate& b) { return a.mean < b.mean; });
        bool found = false;
        for (const Candidate& c : ranked) {
            std::string why, field, reason;
            if (FitReflectance(*c.info, c.logTone, c.beyond, p, use, options, m, why) &&
                (!forConversion || CheckConversion(m, field, reason))) {
                found = true;
                break;
            }
        }
        if (!found) {
            error = "no candidate model could be fitted with a plausible conversion";
            return false;
        }
        m.name = "auto";
    } else if (!FitReflectance(*info, false, ColorModel::ToneBeyond::kProportional, p, use, options, m, error)) {
        return false;
    }
    for (int k = 0; k < p.bgr.rows && forConversion; ++k) {
        if (use[static_cast<size_t>(k)] != kUsed) {
            continue;
        }
        double bgr[3], lab[3];
        for (int c = 0; c < 3; ++c) {
            bgr[c] = p.bgr.at<float>(k, c);
        }
        m.Convert(bgr, lab);
        if (!(lab[0] >= 0.0)) {
            error = FormatText("the model puts patch %d below black (L* = %.2f)", k, lab[0]);
            return false;
        }
    }
    model = m;
    error.clear();
    return true;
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
    // The ladder's ends: its white and the next step down, its black and
    // the next step up.
    NeutralEnds ends;
    ends.white = p.neutrals.front();
    ends.black = p.neutrals.back();
    ends.belowWhite = p.neutrals[1];
    ends.aboveBlack = p.neutrals[p.neutrals.size() - 2];
    for (int k : p.neutrals) {
        if (lightness[static_cast<size_t>(k)] <= lightness[static_cast<size_t>(ends.white)] - kDistinctStep) {
            ends.belowWhite = k;
            break;
        }
    }
    for (auto it = p.neutrals.rbegin(); it != p.neutrals.rend(); ++it) {
        if (lightness[static_cast<size_t>(*it)] >= lightness[static_cast<size_t>(ends.black)] + kDistinctStep) {
            ends.aboveBlack = *it;
            break;
        }
    }
    const PatchClipping clipping = FindClipping(p.bgr, stddevs, ends, lowest, highest);
    r.clipped = clipping.clipped;
    r.crushed = clipping.crushed;
    std::vector<char> use = clipping.Usable(n);
    std::vector<char> away(static_cast<size_t>(n), 0);
    for (int k : outside) {
        away[static_cast<size_t>(k)] = 1;
    }
    // Windows that are not uniform: a few are covered patches, many a
    // search that missed.
    std::vector<int> rough;
    for (int k = 0; k < n; ++k) {
        double s = 0.0;
        for (int c = 0; c < 3; ++c) {
            const double v = stddevs.at<double>(k, c);
            s = v == v ? std::max(s, v) : HUGE_VAL;
        }
        if (away[static_cast<size_t>(k)] || (use[static_cast<size_t>(k)] && !(s <= L::kMaxWindowStddev))) {
            rough.push_back(k);
        }
    }
    const int maxCovered = std::max(L::kMaxOccluded, n / 2);
    if (static_cast<int>(rough.size()) <= maxCovered) {
        r.occluded = rough;
    } else {
        r.occluded = outside;
    }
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
    const int usable = static_cast<int>(std::count(use.begin(), use.end(), 1));
    const int minSeen = (3 * n + 3) / 4;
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
    } else if (usable < minSeen && !r.occluded.empty()) {
        r.reason = FormatText("the chart is covered or beyond the frame: %zu of its %d patches are not seen; at "
                              "least %d must be seen and measurable",
                              r.occluded.size(), n, minSeen);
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

namespace {

// The photograph's reader and the patches' measurement of CDetect, for a
// chart of `count` patches without a template.
class LayoutDetector : public CDetect {
public:
    explicit LayoutDetector(int count) { SetChart(count, 1.0, 1); }
    bool LoadTemplate() override { return true; }
};

// "A1, B4 and N10": the labels of `patches`.
std::string Labels(const ChartLayout& layout, const std::vector<int>& patches)
{
    std::string out;
    for (size_t i = 0; i < patches.size(); ++i) {
        out += (i == 0 ? "" : i + 1 == patches.size() ? " and " : ", ");
        out += layout.patches[static_cast<size_t>(patches[i])].label;
    }
    return out;
}

}  // namespace

bool CalibrateLayout(const ChartLayout& layout, const cv::Mat& xyz, const std::string& path, const cv::Mat& image,
                     const std::string& name, const LayoutCalibrationOptions& options, CalibrationRecord& out,
                     std::string& error, velvane::Diagnostics* sink, cv::Mat* seen)
{
    using Kind = velvane::Diagnostics::Kind;
    error.clear();
    const int n = static_cast<int>(layout.patches.size());
    CV_Assert(xyz.rows == n && xyz.cols == 3 && xyz.type() == CV_64FC1);
    const double start = static_cast<double>(cv::getTickCount());
    LayoutDetector detector(n);
    detector.SetDiagnostics(sink);
    if (!path.empty()) {
        if (!detector.LoadInputImage(path.c_str())) {
            return false;  // reported
        }
    } else {
        detector.SetInputImage(image);
    }
    LayoutPatches p;
    p.xyz = xyz;
    p.neutrals = LadderOf(xyz, options.fit.white);
    if (p.neutrals.size() < static_cast<size_t>(ChartCheckLimits::kMinNeutrals)) {
        error = name + FormatText(": the reference values of the chart %s have %zu neutral patches (C*ab below 5); "
                                  "the tone curves need at least %d (values under another white than the one "
                                  "assumed? --reference-white says it)",
                                  layout.name.c_str(), p.neutrals.size(), ChartCheckLimits::kMinNeutrals);
        return false;
    }
    std::vector<double> lightness;
    for (int k = 0; k < n; ++k) {
        lightness.push_back(Lightness(xyz, k, options.fit.white));
    }
    LayoutMatch match;
    std::string failure;
    if (!FindChartLayout(layout, detector.InputImage(), lightness, match, failure, options.region)) {
        error = name + ": " + failure;
        return false;
    }
    const ChartFinder::Candidate& c = match.candidate;
    std::vector<cv::Point> centres;
    for (const cv::Point2d& q : c.patchCentres) {
        centres.emplace_back(cvRound(q.x), cvRound(q.y));
    }
    detector.SetPatchLayout(centres, match.halfSizes);
    cv::Mat deviations;
    if (!detector.MeasurePatches(p.bgr, &deviations)) {
        return false;  // reported
    }
    std::vector<int> outside;
    const cv::Rect whole(0, 0, detector.InputImage().cols, detector.InputImage().rows);
    for (int k = 0; k < n; ++k) {
        const int h = match.halfSizes[static_cast<size_t>(k)];
        const cv::Rect window(centres[static_cast<size_t>(k)].x - h, centres[static_cast<size_t>(k)].y - h, 2 * h + 1,
                              2 * h + 1);
        if ((window & whole) != window) {
            outside.push_back(k);
        }
    }
    double lowest = 0.0, highest = 0.0;
    detector.SampleLimits(lowest, highest);
    const ChartCheckResult check = CheckLayoutChart(layout, p, deviations, outside, lowest, highest);
    const ChartFinder::Layout finder = layout.FinderLayout();
    const double pitch = finder.pitch * ChartFinder::MapAt(c, cv::Point2d(0, 0)).scale;
    const std::string where = FormatText("at (%.0f, %.0f), patch pitch %.0f pixels, turned %d degrees", c.centre.x,
                                         c.centre.y, pitch, ChartFinder::Turn(c));
    if (!check.passed) {
        error = name + ": " +
                (check.tooFewNeutrals ? check.reason
                                      : "the chart " + layout.name + " is not where the search put it (" + where +
                                            "): " + check.reason);
        return false;
    }
    const double elapsed = (static_cast<double>(cv::getTickCount()) - start) * 1000.0 / cv::getTickFrequency();
    velvane::Report(sink, Kind::kProgress,
                    FormatText("Found the chart %s (%d patches) %s, colour rank correlation %.2f, Time %.0fms",
                               layout.name.c_str(), n, where.c_str(), match.correlation, elapsed));
    if (!check.clipped.empty() || !check.crushed.empty() || !check.occluded.empty()) {
        std::string text;
        if (!check.clipped.empty()) {
            text = Labels(layout, check.clipped) + " clipped at the camera's highest level";
        }
        if (!check.crushed.empty()) {
            text += (text.empty() ? "" : "; ") + Labels(layout, check.crushed) + " crushed to the camera's lowest level";
        }
        if (!check.occluded.empty()) {
            text += (text.empty() ? "" : "; ") + Labels(layout, check.occluded) + " covered or beyond the frame";
        }
        velvane::Report(sink, Kind::kWarning, name + ": " + text + ": left out of the fit and the checks.");
    }

    const std::vector<char> use = check.Usable();
    CalibrationRecord cal;
    if (!FitLayoutModel(options.model, p, use, options.fit, true, cal.model, error)) {
        error = name + ": " + error;
        return false;
    }
    std::string field, reason;
    if (!CheckConversion(cal.model, field, reason)) {
        error = name + ": the fitted conversion is implausible: " + field + " " + reason;
        return false;
    }
    cal.fit = options.fit.refine ? "ciede2000" : "least-squares";
    cal.whitePreserved = options.fit.preserveWhite && use[static_cast<size_t>(p.neutrals.front())];
    cal.calibrationPhoto = name;
    cal.layout.name = layout.name;
    cal.layout.patches = n;
    cal.layout.sha256 = layout.sha256;
    cal.checks = check;
    cal.chart.search = "grid";
    cal.chart.angle = ChartFinder::Turn(c);
    cal.chart.score = match.correlation;
    cal.chart.position = cv::Point(cvRound(c.centre.x), cvRound(c.centre.y));
    cal.chart.scale = pitch / finder.pitch;
    const double w = layout.step.x * layout.columns / 2.0, h = layout.step.y * layout.rows / 2.0;
    for (const cv::Point2d& o : {cv::Point2d(-w, -h), cv::Point2d(w, -h), cv::Point2d(w, h), cv::Point2d(-w, h)}) {
        cal.chart.corners.push_back(ChartFinder::Place(c, o));
    }
    cal.chart.windowSize = 2 * *std::max_element(match.halfSizes.begin(), match.halfSizes.end()) + 1;

    // Cross-validation: each fold fitted without its patches, in parallel
    // (each fold's fit is its own: the figures do not depend on the order).
    int folds = 0;
    const std::vector<int> fold = ValidationFolds(use, folds);
    const int usedCount = static_cast<int>(std::count(use.begin(), use.end(), 1));
    cal.validation = usedCount > kMaxLeaveOneOut ? kTenFold : kLeaveOneOut;
    std::vector<ColorModel> without(static_cast<size_t>(folds));
    std::vector<std::string> failures(static_cast<size_t>(folds));
#pragma omp parallel for schedule(dynamic)
    for (int f = 0; f < folds; ++f) {
        std::string why;
        if (!FitLayoutModel(options.model, p, UseWithoutFold(use, fold, f, p.neutrals), options.fit, false,
                            without[static_cast<size_t>(f)], why)) {
            failures[static_cast<size_t>(f)] = why.empty() ? "the fit failed" : why;
        }
    }

    std::vector<double> de00, de00Cv, de76;
    std::vector<int> counted, countedCv;
    std::string firstFailure;
    for (int k = 0; k < n; ++k) {
        PatchQuality q;
        q.index = k;
        q.name = layout.patches[static_cast<size_t>(k)].label;
        q.center[0] = centres[static_cast<size_t>(k)].x;
        q.center[1] = centres[static_cast<size_t>(k)].y;
        q.windowSize = 2 * match.halfSizes[static_cast<size_t>(k)] + 1;
        for (int ch = 0; ch < 3; ++ch) {
            q.bgr[ch] = p.bgr.at<float>(k, ch);
            q.bgrStddev[ch] = deviations.at<double>(k, ch);
            q.referenceXyz[ch] = xyz.at<double>(k, ch);
        }
        XYZToLab(q.referenceXyz, cal.model.white, q.referenceLab);
        cal.model.Convert(q.bgr, q.fittedLab);
        q.deltaE76 = DeltaE76(q.referenceLab, q.fittedLab);
        q.deltaE00 = DeltaE00(q.referenceLab, q.fittedLab);
        q.occluded = std::count(check.occluded.begin(), check.occluded.end(), k) > 0;
        q.clipped = !q.occluded && std::count(check.clipped.begin(), check.clipped.end(), k) > 0;
        q.crushed = !q.occluded && !q.clipped && !use[static_cast<size_t>(k)];
        const int f = fold[static_cast<size_t>(k)];
        if (f >= 0 && !failures[static_cast<size_t>(f)].empty()) {
            q.deltaE00LeaveOneOut = std::numeric_limits<double>::quiet_NaN();
            q.leaveOneOutFailure = failures[static_cast<size_t>(f)];
        } else {
            // A patch out of the fit is predicted by the fit itself.
            const ColorModel& m = f >= 0 ? without[static_cast<size_t>(f)] : cal.model;
            double lab[3];
            m.Convert(q.bgr, lab);
            q.deltaE00LeaveOneOut = DeltaE00(q.referenceLab, lab);
        }
        for (double v : {q.deltaE76, q.deltaE00, q.leaveOneOutFailure.empty() ? q.deltaE00LeaveOneOut : 0.0}) {
            if (!std::isfinite(v)) {
                error = name + ": the colour difference of " + PatchName(layout, k) + " is not a finite number";
                return false;
            }
        }
        if (use[static_cast<size_t>(k)]) {
            de00.push_back(q.deltaE00);
            de76.push_back(q.deltaE76);
            counted.push_back(k);
            if (q.leaveOneOutFailure.empty()) {
                de00Cv.push_back(q.deltaE00LeaveOneOut);
                countedCv.push_back(k);
            } else if (firstFailure.empty()) {
                firstFailure = "the fit without " + PatchName(layout, k) + " failed: " + q.leaveOneOutFailure;
            }
        }
        cal.patches.push_back(q);
    }
    if (de00Cv.empty() && !firstFailure.empty()) {
        error = name + ": every fit of the " + cal.validation + " failed; " + firstFailure;
        return false;
    }
    const auto summarize = [](const std::vector<double>& values, const std::vector<int>& patchOf) {
        ErrorStats s = Summarize(values);
        s.worstPatch = s.worstPatch < 0 ? -1 : patchOf[static_cast<size_t>(s.worstPatch)];
        return s;
    };
    cal.deltaE00 = summarize(de00, counted);
    cal.deltaE00LeaveOneOut = summarize(de00Cv, countedCv);
    cal.deltaE76 = summarize(de76, counted);
    if (seen) {
        *seen = detector.InputImage();
    }
    out = std::move(cal);
    return true;
}
