/*
 * Assembles the whole report page into one string. It first computes the metrics and verdicts from
 * the calibration. It then writes, in order, the header, the verdict summary and table, the
 * per-patch table with its summary row, the plots built by the reportpage helpers, and the neutral
 * ladder. When a photograph is given, it also adds that photograph with the chart and windows
 * drawn on it, embedded as a PNG. The CSS sits inline in the head, so the page carries its own
 * styling.
 */
#include "Report.h"
#include "ReportParts.h"
#include "LibraryAccess.h"

#include "CalibrationRecord.h"
#include "Adaptation.h"
#include "RgbSpace.h"
#include "velvane/Transform.h"

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>

using namespace reportpage;

std::string RenderReportHtml(const ReportInput& input)
{
    const velvane::Calibration& c = input.calibration;
    const ::CalibrationRecord& rec = velvane::LibraryAccess::Record(c);
    const std::vector<velvane::Calibration::Patch> patches = c.Patches();
    // The metrics feed the verdicts, from which both the level summary and the verdict table below
    // are built.
    const ReportMetrics metrics = ComputeReportMetrics(c);
    const std::vector<Verdict> verdicts = JudgeCalibration(metrics, input.thresholds);
    const double* white = c.White();
    std::ostringstream o;
    // The title falls back to the photograph's name when no calibration file name was given.
    o << "<!DOCTYPE html><html lang='en'><head><meta charset='utf-8'><title>Calibration report: "
      << Html(input.calibrationFile.empty() ? c.CalibrationPhoto() : input.calibrationFile) << "</title><style>"
      << "body{font:14px/1.4 system-ui,sans-serif;margin:24px auto;max-width:1000px;color:#222}"
      << "h1{font-size:22px}h2{font-size:17px;margin-top:28px;border-bottom:1px solid #ccc}"
      << "table{border-collapse:collapse}td,th{padding:2px 8px;border-bottom:1px solid #eee;text-align:left}"
      << "td.num{text-align:right;font-variant-numeric:tabular-nums}.pass{color:#1a7f37;font-weight:600}"
      << ".fail{color:#c62828;font-weight:600}.na{color:#888}svg{font:11px sans-serif;max-width:100%}"
      << "svg.plot{width:100%}svg.half,svg.square{width:48%;vertical-align:top}.small{font-size:9px}"
      << "img.chart{max-width:100%;border:1px solid #ccc}"
      << "@media print{body{margin:0}h2{break-after:avoid}svg,table,img{break-inside:avoid}}"
      << "</style></head><body>";
    o << "<h1>Calibration report</h1><table class='header'>"
      << "<tr><th>Calibration file</th><td>"
      << Html(input.calibrationFile.empty() ? "not saved (made in memory)" : input.calibrationFile)
      << (input.calibrationDate.empty() ? "" : ", written " + Html(input.calibrationDate)) << "</td></tr>"
      << "<tr><th>Photograph</th><td>" << Html(c.CalibrationPhoto()) << "</td></tr>"
      << "<tr><th>Model and fit</th><td>" << Html(c.ModelName()) << " (" << Html(c.ModelDetail()) << ")</td></tr>"
      << "<tr><th>Reference</th><td>" << Html(rec.reference.source.empty() ? "not recorded" : rec.reference.source)
      << (rec.reference.sha256.empty() ? "" : ", SHA-256 " + rec.reference.sha256) << "</td></tr>"
      << "<tr><th>White</th><td>X " << Num(white[0], 3) << ", Y " << Num(white[1], 3) << ", Z " << Num(white[2], 3)
      << "</td></tr><tr><th>Chart</th><td>ColorChecker Classic, " << patches.size() << " patches, found by the "
      << Html(rec.chart.search) << " search</td></tr>"
      << "<tr><th>Thresholds</th><td>" << Html(input.thresholdsSource) << "</td></tr>"
      << "<tr><th>velvane</th><td>" << Html(input.version) << "</td></tr></table>";

    o << "<h2>Verdicts</h2><p>";
    // One entry per guideline with the strictest level it reached; "none" is shown in the fail
    // style, any named level in the pass style.
    for (const auto& [g, level] : LevelsReached(verdicts)) {
        o << "<b>" << Html(g) << "</b>: <span data-level='" << Html(g) << "' class='"
          << (level == "none" ? "fail" : "pass") << "'>" << Html(level == "none" ? "no level reached" : level)
          << "</span>&emsp;";
    }
    o << "</p><table class='verdicts'><tr><th>Guideline</th><th>Edition</th><th>Level</th><th>Metric</th>"
      << "<th>Value</th><th>Threshold</th><th>Result</th></tr>";
    for (const Verdict& v : verdicts) {
        const GuidelineThreshold& t = v.threshold;
        // The value cell carries its metric name in data-metric. The threshold shows a
        // less-or-equal sign when inclusive and a less-than sign otherwise, to one decimal, so an
        // inclusive limit of 2 reads as at most 2.0. Unmeasured verdicts show "not measured" in
        // both the value and the result cell.
        o << "<tr><td>" << Html(t.guideline) << "</td><td>" << Html(t.edition) << "</td><td>" << Html(t.level)
          << "</td><td>" << Html(t.metric) << "</td><td class='num' data-metric='" << Html(t.metric) << "'>"
          << (v.measured ? Num(v.value) : "not measured") << "</td><td class='num'>"
          << (t.inclusive ? "&le; " : "&lt; ") << Num(t.limit, 1) << "</td><td class='"
          << (!v.measured ? "na"
              : v.pass    ? "pass"
                          : "fail")
          << "'>"
          << (!v.measured ? "not measured"
              : v.pass    ? "pass"
                          : "fail")
          << "</td></tr>";
    }
    o << "</table><p>Metrics: mean_de00, max_de00, p90_de00 are CIEDE2000 over the patches the fit used; "
      << "white_balance is the neutral patches' mean distance in a*, b* from their reference; tone_l their mean "
      << "|&Delta;L*|; noise_l the RMS of their windows' L* standard deviations.</p>";

    o << "<h2>CIEDE2000 per patch</h2>" << DeltaEPlot(patches, input.thresholds);
    o << "<table class='patches'><tr><th>#</th><th>Patch</th><th>CIEDE2000</th><th>leave-one-out</th><th>CIE76</th>"
      << "<th>L* a* b* reference</th><th>L* a* b* fitted</th><th></th></tr>";
    for (const auto& p : patches) {
        // data-de00 streams the raw double with the stream's default six significant digits, while
        // the cell text is rounded to two decimals; a non-finite leave-one-out value prints as
        // "none".
        o << "<tr data-patch='" << p.index << "'><td>" << p.index << "</td><td>" << Html(p.name)
          << "</td><td class='num' data-de00='" << p.deltaE00 << "'>" << Num(p.deltaE00) << "</td><td class='num'>"
          << (std::isfinite(p.deltaE00LeaveOneOut) ? Num(p.deltaE00LeaveOneOut) : "none") << "</td><td class='num'>"
          << Num(p.deltaE76) << "</td><td class='num'>" << Num(p.referenceLab[0]) << " " << Num(p.referenceLab[1])
          << " " << Num(p.referenceLab[2]) << "</td><td class='num'>" << Num(p.fittedLab[0]) << " "
          << Num(p.fittedLab[1]) << " " << Num(p.fittedLab[2]) << "</td><td>" << Flag(p) << "</td></tr>";
    }
    // Summary row: the in-sample and leave-one-out distributions, each as mean / median / 90th
    // percentile / max.
    const velvane::Calibration::Summary s = c.DeltaE00(), l = c.DeltaE00LeaveOneOut();
    o << "<tr><th></th><th>mean / median / 90th / max</th><td class='num' data-summary='delta_e00'>" << Num(s.mean)
      << " / " << Num(s.median) << " / " << Num(s.p90) << " / " << Num(s.max) << "</td><td class='num'>" << Num(l.mean)
      << " / " << Num(l.median) << " / " << Num(l.p90) << " / " << Num(l.max) << "</td></tr></table>";

    o << "<h2>Reference and fitted colours</h2><p>Each patch: its reference colour (left half) and the fitted "
      << "colour (right half), as sRGB.</p>" << Swatches(patches, white);
    o << "<h2>a*b* plane and tone curves</h2>" << AbPlot(patches, white) << " " << TonePlot(c);
    // The note on the classic model is added only when ModelName() is exactly "classic".
    o << "<p>Tone curves: solid over the neutrals' range, dashed beyond the chart; points: the neutrals at their "
      << "reference Y / 100"
      << (c.ModelName() == "classic" ? " (the classic model's curves run to fixed targets, not to Y)" : "") << ".</p>";

    o << "<h2>Neutral ladder and noise</h2><table class='neutrals'><tr><th>Patch</th><th>&Delta;L*</th>"
      << "<th>&Delta;(a*, b*)</th><th>window sd B, G, R</th><th>L* sd</th><th>signal-to-noise (G)</th></tr>";
    // One Transform of the calibration serves every neutral's noise figure below.
    const velvane::Transform transform(c);
    for (int k : NeutralPatchesOf(rec)) {
        const auto& p = patches[static_cast<size_t>(k)];
        // patches and rec.patches are both indexed by the same k from NeutralPatchesOf.
        const double* sd = rec.patches[static_cast<size_t>(k)].bgrStddev;
        // Signal-to-noise is the green mean over its window deviation at zero decimals: 180 / 2.4
        // gives 75. A zero deviation prints as infinity.
        o << "<tr><td>" << Html(p.name) << " " << Flag(p) << "</td><td class='num'>"
          << Num(p.fittedLab[0] - p.referenceLab[0]) << "</td><td class='num'>"
          << Num(std::hypot(p.fittedLab[1] - p.referenceLab[1], p.fittedLab[2] - p.referenceLab[2]))
          << "</td><td class='num'>" << Num(sd[0]) << ", " << Num(sd[1]) << ", " << Num(sd[2])
          << "</td><td class='num'>" << Num(WindowNoiseL(transform, p.bgr, sd)) << "</td><td class='num'>"
          << (sd[1] > 0.0 ? Num(p.bgr[1] / sd[1], 0) : "&infin;") << "</td></tr>";
    }
    o << "</table>";

    if (!input.photo.empty()) {
        // Drawn on a clone so the caller's photograph is left as it was.
        cv::Mat shown = input.photo.clone();
        // Line width grows with the longer side, one unit per 600 pixels and at least 1: a
        // 3000-pixel photo gives 5.
        const double lineW = std::max(1.0, std::max(shown.cols, shown.rows) / 600.0);
        // The outline is drawn only when exactly four corners were recorded; colours are in B, G,
        // R order, so (255, 255, 0) is cyan.
        if (rec.chart.corners.size() == 4) {
            std::vector<cv::Point> outline;
            for (const cv::Point2d& p : rec.chart.corners) {
                outline.emplace_back(cvRound(p.x), cvRound(p.y));
            }
            cv::polylines(shown, outline, true, cv::Scalar(255, 255, 0), static_cast<int>(lineW * 2), cv::LINE_AA);
        }
        for (const PatchQuality& p : rec.patches) {
            const cv::Point at(cvRound(p.center[0]), cvRound(p.center[1]));
            // Each patch's window is drawn as a square about windowSize across, at least 4 pixels,
            // with its index up and to the right.
            const int half = std::max(2, p.windowSize / 2);
            cv::rectangle(shown, at - cv::Point(half, half), at + cv::Point(half, half), cv::Scalar(0, 255, 255),
                          static_cast<int>(lineW), cv::LINE_AA);
            cv::putText(shown, std::to_string(p.index), at + cv::Point(half + 2, -half - 2), cv::FONT_HERSHEY_SIMPLEX,
                        0.5 * lineW, cv::Scalar(255, 255, 255), static_cast<int>(std::max(1.0, lineW)), cv::LINE_AA);
        }
        // This only ever shrinks: the longer side becomes at most 720 pixels. A 3000-pixel photo
        // is scaled by 0.24, so its 5-unit rectangle lines end up about 1.2 pixels wide.
        const double scale = std::min(1.0, 720.0 / std::max(shown.cols, shown.rows));
        cv::resize(shown, shown, cv::Size(), scale, scale, cv::INTER_AREA);
        std::vector<uchar> png;
        // Maximum PNG compression; the bytes go inline as a base64 data URI, so the page needs no
        // separate image file.
        cv::imencode(".png", shown, png, {cv::IMWRITE_PNG_COMPRESSION, 9});
        o << "<h2>The chart as found</h2><img class='chart' alt='the calibration photograph with the chart' "
          << "src='data:image/png;base64," << Base64(png) << "'>";
    }
    // The closing tags end the single string returned; nothing is written to disk here.
    o << "</body></html>\n";
    return o.str();
}
