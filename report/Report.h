#pragma once

#include "velvane/Calibration.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

// The calibration report: one self-contained HTML page (inline CSS and SVG,
// the chart as an embedded PNG, nothing fetched, no script) with the fit's
// figures, plots and the imaging guidelines' verdicts, and the verdicts as
// JSON for a pipeline to gate on.

// One row of the guidelines' table: a level of a guideline holds a metric
// below (or at most at) a limit.
struct GuidelineThreshold {
    std::string guideline;   // "FADGI"
    std::string edition;     // "2023"
    std::string level;       // "4 stars"
    std::string metric;      // one of ReportMetricNames()
    bool inclusive = false;  // "<=" (true) or "<"
    double limit = 0.0;
};

// The metrics a threshold may name: mean_de00, max_de00, p90_de00,
// white_balance, tone_l, noise_l.
const std::vector<std::string>& ReportMetricNames();

// The shipped table (report/guideline-thresholds.csv, built in).
const std::vector<GuidelineThreshold>& DefaultThresholds();

// Reads a thresholds table: CSV lines "guideline,edition,level,metric,<|<=,limit",
// '#' comments and blank lines skipped. False with `error` ("line 4: ...").
bool ParseThresholds(const std::string& text, std::vector<GuidelineThreshold>& out, std::string& error);

// The figures the guidelines judge, from a calibration (over the patches the
// fit used; the neutrals are patches 18 to 23).
struct ReportMetrics {
    double meanDe00 = 0.0, maxDe00 = 0.0, p90De00 = 0.0;
    double whiteBalance = 0.0;  // mean over the neutrals of the fitted colour's distance in a*, b* from the reference's
    double toneL = 0.0;         // mean over the neutrals of |fitted L* - reference L*|
    double noiseL = 0.0;        // RMS over the neutrals of the L* standard deviation of their windows
    bool noiseKnown = false;    // the file records the windows' deviations
    double Value(const std::string& metric) const;
};
ReportMetrics ComputeReportMetrics(const velvane::Calibration& calibration);

struct Verdict {
    GuidelineThreshold threshold;
    double value = 0.0;
    bool measured = true;  // false: the calibration cannot tell (no noise figures)
    bool pass = false;
};
std::vector<Verdict> JudgeCalibration(const ReportMetrics& metrics, const std::vector<GuidelineThreshold>& table);
// Per guideline (in table order), the first level (the strictest, as the
// table lists them) whose every measured metric passes; "none" when none.
std::vector<std::pair<std::string, std::string>> LevelsReached(const std::vector<Verdict>& verdicts);

struct ReportInput {
    velvane::Calibration calibration;
    std::string calibrationFile;  // its name on the page
    std::string calibrationDate;  // when the calibration file was written (UTC), or empty
    cv::Mat photo;                // the calibration photograph (8-bit B, G, R), or empty
    std::string version;          // velvane's version
    std::vector<GuidelineThreshold> thresholds = DefaultThresholds();
    std::string thresholdsSource = "built in (report/guideline-thresholds.csv)";  // or the file's name
};

// The page.
std::string RenderReportHtml(const ReportInput& input);
// The verdict table as JSON: {"levels": {...}, "verdicts": [{guideline,
// edition, level, metric, value, threshold, comparison, pass}, ...]}.
std::string VerdictsJson(const ReportInput& input);
