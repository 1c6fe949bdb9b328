/*
 * Calibrates a camera from one photograph of a chart laid out by ChartLayout. It loads the image
 * into a CDetect-based detector and derives the neutral ladder from the reference X, Y, Z. It then
 * locates the chart from its grid and from how its colours rank, measures each patch window, and
 * checks the measurements. The colour model is fitted on the usable patches, then each
 * cross-validation fold is refitted in parallel, and per-patch and summary colour differences fill
 * a CalibrationRecord. Every failure returns false with `error` prefixed by `name`, or left empty
 * when the detector already told the sink; `out` is written only on success.
 */
#include "LayoutCalibration.h"

#include "CDetect.h"
#include "CMRegressionLinear.h"
#include "ConversionCheck.h"
#include "DeltaE.h"
#include "FormatText.h"
#include "Lab.h"
#include "LayoutChartCheck.h"
#include "LayoutFinder.h"
#include "PatchClipping.h"

#include <opencv2/calib3d.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace {

const char* const kChannelNames[3] = {"blue", "green", "red"};

// The photograph's reader and the patches' measurement of CDetect, for a
// chart of `count` patches without a template.
class LayoutDetector : public CDetect {
public:
    // Gives the detector a chart of `count` patches.
    explicit LayoutDetector(int count) { SetChart(count, 1.0, 1); }
    // Succeeds without reading anything; the patch windows come later, through SetPatchLayout.
    bool LoadTemplate() override { return true; }
};

// "A1, B4 and N10": the labels of `patches`.
std::string Labels(const ChartLayout& layout, const std::vector<int>& patches)
{
    std::string out;
    for (size_t i = 0; i < patches.size(); ++i) {
        // No separator goes before the first label, " and " goes before the last, and ", " goes
        // between the others; a single patch gives just its label.
        out += (i == 0 ? "" : i + 1 == patches.size() ? " and " : ", ");
        out += layout.patches[static_cast<size_t>(patches[i])].label;
    }
    return out;
}

}  // namespace

std::vector<int> LadderOf(const cv::Mat& xyz, const double white[3])
{
    std::vector<cv::Vec3d> lab;
    for (int k = 0; k < xyz.rows; ++k) {
        double v[3];
        // The colours are converted to L*a*b* against `white`, giving both the lightness used for
        // sorting and the chroma that NeutralPatches judges.
        XYZToLab(xyz.ptr<double>(k), white, v);
        lab.emplace_back(v[0], v[1], v[2]);
    }
    std::vector<int> ladder = NeutralPatches(lab);
    // Sorting by descending L* makes front() the lightest neutral, which is what whitePreserved
    // tests below.
    std::stable_sort(ladder.begin(), ladder.end(),
                     [&](int a, int b) { return lab[static_cast<size_t>(a)][0] > lab[static_cast<size_t>(b)][0]; });
    return ladder;
}

bool CalibrateLayout(const ChartLayout& layout, const cv::Mat& xyz, const std::string& path, const cv::Mat& image,
                     const std::string& name, const LayoutCalibrationOptions& options, CalibrationRecord& out,
                     std::string& error, MessageSink* sink, cv::Mat* seen)
{
    using Kind = MessageSink::Kind;
    error.clear();
    const int n = static_cast<int>(layout.patches.size());
    // The reference must have one row of three doubles per layout patch; otherwise cv::Exception
    // is thrown.
    CV_Assert(xyz.rows == n && xyz.cols == 3 && xyz.type() == CV_64FC1);
    // The start time for the elapsed milliseconds in the progress message.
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
    // Checked before the search, so a reference with too few neutrals fails without any image
    // work.
    if (p.neutrals.size() < static_cast<size_t>(ChartCheckLimits::kMinNeutrals)) {
        error = name + FormatText(": the reference values of the chart %s have %zu neutral patches (C*ab below 5); "
                                  "the tone curves need at least %d (values under another white than the one "
                                  "assumed? --reference-white says it)",
                                  layout.name.c_str(), p.neutrals.size(), ChartCheckLimits::kMinNeutrals);
        return false;
    }
    std::vector<double> lightness;
    for (int k = 0; k < n; ++k) {
        // The reference L* of each patch lets FindChartLayout match the chart by how its colours
        // rank.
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
        // Each window is a (2h+1)-pixel square around the rounded centre; for example, a centre at
        // x = 10 with h = 12 starts at x = -2.
        const cv::Rect window(centres[static_cast<size_t>(k)].x - h, centres[static_cast<size_t>(k)].y - h, 2 * h + 1,
                              2 * h + 1);
        // The intersection with the image differs from the window exactly when part of the window
        // lies outside the photograph, so the patch counts as outside.
        if ((window & whole) != window) {
            outside.push_back(k);
        }
    }
    double lowest = 0.0, highest = 0.0;
    // The camera's lowest and highest levels, against which clipped and crushed patches are
    // judged.
    detector.SampleLimits(lowest, highest);
    const ChartCheckResult check = CheckLayoutChart(layout, p, deviations, outside, lowest, highest);
    const ChartFinder::Layout finder = layout.FinderLayout();
    // The pitch in pixels is the layout's pitch times the finder map's scale at the chart centre
    // (0, 0).
    const double pitch = finder.pitch * ChartFinder::MapAt(c, cv::Point2d(0, 0)).scale;
    const std::string where = FormatText("at (%.0f, %.0f), patch pitch %.0f pixels, turned %d degrees", c.centre.x,
                                         c.centre.y, pitch, ChartFinder::Turn(c));
    if (!check.passed) {
        // Reasons about too few neutrals are given as they stand; every other failure is reported
        // as a misplaced chart, with its position.
        error = name + ": " +
                (check.tooFewNeutrals ? check.reason
                                      : "the chart " + layout.name + " is not where the search put it (" + where +
                                            "): " + check.reason);
        return false;
    }
    const double elapsed = (static_cast<double>(cv::getTickCount()) - start) * 1000.0 / cv::getTickFrequency();
    ReportTo(sink, Kind::kProgress,
             FormatText("Found the chart %s (%d patches) %s, colour rank correlation %.2f, Time %.0fms",
                        layout.name.c_str(), n, where.c_str(), match.correlation, elapsed));
    // Clipped, crushed or covered patches only warn, since check.Usable already leaves them out.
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
        ReportTo(sink, Kind::kWarning, name + ": " + text + ": left out of the fit and the checks.");
    }

    // One flag per patch; only flagged patches enter the fit and the error statistics.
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
    // Preserving white is recorded only when it was asked for and the lightest neutral actually
    // took part in the fit.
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
    // This ratio equals the map's scale at the centre used for `pitch`.
    cal.chart.scale = pitch / finder.pitch;
    // The corner offsets are half the grid's extent; for example, 6 columns with a step of 10 give
    // w = 30. The corners are taken in the order (-w,-h), (w,-h), (w,h), (-w,h).
    const double w = layout.step.x * layout.columns / 2.0, h = layout.step.y * layout.rows / 2.0;
    for (const cv::Point2d& o : {cv::Point2d(-w, -h), cv::Point2d(w, -h), cv::Point2d(w, h), cv::Point2d(-w, h)}) {
        cal.chart.corners.push_back(ChartFinder::Place(c, o));
    }
    // The recorded window size is that of the largest patch window.
    cal.chart.windowSize = 2 * *std::max_element(match.halfSizes.begin(), match.halfSizes.end()) + 1;

    // Cross-validation: each fold fitted without its patches, in parallel
    // (each fold's fit is its own: the figures do not depend on the order).
    int folds = 0;
    // fold[k] is patch k's fold, or negative for a patch outside the fit.
    const std::vector<int> fold = ValidationFolds(use, folds);
    const int usedCount = static_cast<int>(std::count(use.begin(), use.end(), 1));
    // Above kMaxLeaveOneOut used patches the validation is ten-fold; otherwise it is
    // leave-one-out.
    cal.validation = usedCount > kMaxLeaveOneOut ? kTenFold : kLeaveOneOut;
    std::vector<ColorModel> without(static_cast<size_t>(folds));
    std::vector<std::string> failures(static_cast<size_t>(folds));
#pragma omp parallel for schedule(dynamic)
    // Each iteration writes only its own entries of `without` and `failures`, so the threads share
    // no writable state.
    for (int f = 0; f < folds; ++f) {
        std::string why;
        if (!FitLayoutModel(options.model, p, UseWithoutFold(use, fold, f, p.neutrals), options.fit, false,
                            without[static_cast<size_t>(f)], why)) {
            // A generic text replaces an empty reason, so that an empty entry always means the
            // fold's fit succeeded.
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
        // The three flags are exclusive: occluded wins over clipped, and crushed is whatever else
        // is left unused.
        q.occluded = std::count(check.occluded.begin(), check.occluded.end(), k) > 0;
        q.clipped = !q.occluded && std::count(check.clipped.begin(), check.clipped.end(), k) > 0;
        q.crushed = !q.occluded && !q.clipped && !use[static_cast<size_t>(k)];
        const int f = fold[static_cast<size_t>(k)];
        if (f >= 0 && !failures[static_cast<size_t>(f)].empty()) {
            // NaN marks a failed fold; the finiteness test below checks 0.0 in its place, so that
            // failure alone does not abort.
            q.deltaE00LeaveOneOut = std::numeric_limits<double>::quiet_NaN();
            q.leaveOneOutFailure = failures[static_cast<size_t>(f)];
        } else {
            // A patch out of the fit is predicted by the fit itself.
            const ColorModel& m = f >= 0 ? without[static_cast<size_t>(f)] : cal.model;
            double lab[3];
            m.Convert(q.bgr, lab);
            q.deltaE00LeaveOneOut = DeltaE00(q.referenceLab, lab);
        }
        // Any non-finite difference aborts the whole calibration.
        for (double v : {q.deltaE76, q.deltaE00, q.leaveOneOutFailure.empty() ? q.deltaE00LeaveOneOut : 0.0}) {
            if (!std::isfinite(v)) {
                error = name + ": the colour difference of " + PatchName(layout, k) + " is not a finite number";
                return false;
            }
        }
        // Unused patches are still recorded in cal.patches but stay out of the statistics.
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
    // Only when every used patch's fold failed is the calibration rejected; with partial failures,
    // those patches are simply left out of the cross-validated figures.
    if (de00Cv.empty() && !firstFailure.empty()) {
        error = name + ": every fit of the " + cal.validation + " failed; " + firstFailure;
        return false;
    }
    const auto summarize = [](const std::vector<double>& values, const std::vector<int>& patchOf) {
        ErrorStats s = Summarize(values);
        // Summarize's worstPatch indexes `values`; it is turned back into a patch index through
        // `patchOf`, and -1 stays -1.
        s.worstPatch = s.worstPatch < 0 ? -1 : patchOf[static_cast<size_t>(s.worstPatch)];
        return s;
    };
    cal.deltaE00 = summarize(de00, counted);
    cal.deltaE00LeaveOneOut = summarize(de00Cv, countedCv);
    cal.deltaE76 = summarize(de76, counted);
    if (seen) {
        *seen = detector.InputImage();
    }
    // `out` is assigned only here, after every check has passed.
    out = std::move(cal);
    return true;
}
