#pragma once

#include "CDetectCasmatch.h"
#include "CDetectMacbeth.h"
#include "CMRegressionLinear.h"
#include "CMRegressionRGB.h"
#include "ChartCheck.h"
#include "ColorModel.h"
#include "CsvMatrix.h"

#include <opencv2/core.hpp>

#include <memory>
#include <string>
#include <vector>

// Everything that turns a camera colour into CIE XYZ: the chart detectors,
// the tone model (camera B, G, R to linear B, G, R), the XYZ model (linear
// B, G, R to X, Y, Z, affine), the monitor model (X, Y, Z to monitor RGB) and
// the reference matrices.
//
// Use: LoadReferenceData, then Calibrate with a photograph of the chart, then
// LinearizeColor and ColorToXYZ for any number of colours.
class CColorCorrection {
public:
    static constexpr const char* kMeasuredXYZPath = "Data\\MeasuredMacbethXYZ.csv";
    static constexpr const char* kMonitorRGBPath = "Data\\MonitorRGB4913DG.csv";
    static constexpr const char* kMonitorXYZPath = "Data\\MonitorXYZ4913N.csv";

    CColorCorrection();
    ~CColorCorrection();

    CColorCorrection(const CColorCorrection&) = delete;
    CColorCorrection& operator=(const CColorCorrection&) = delete;

    // Where the messages of loading, the chart search and calibration go
    // (nowhere by default): the classic console lines come from the sink
    // the program passes. Set it before LoadReferenceData.
    void SetDiagnostics(velvane::Diagnostics* sink)
    {
        diagnostics = sink;
        macbethDetector->SetDiagnostics(sink);
    }

    // Loads the chart template, the measured XYZ of the chart and the
    // monitor tables, and fits the monitor model; stops at the first failure
    // and reports it (a table's "Can't open csv file: ..." or "Csv file
    // error: ..." as a warning). The small chart's template is read when
    // present but never needed. The tables are read strictly
    // (LoadCsvMatrix), the measured XYZ with no negative value; why that
    // table was not read is kept for Calibrate's message.
    bool LoadReferenceData();
    // Finds and measures the chart in the photograph at `path` and fits the
    // tone and XYZ models. Fails, fitting nothing, when a template or the
    // measured XYZ is not loaded or the chart cannot be read, found or
    // measured (these report their message as errors), and when the
    // calibration cannot be right: a patch outside the photograph, measured
    // patches that are not a chart's (ChartCheck), a singular or non-finite
    // fit, a fit that fails CheckConversion. Those print nothing:
    // FailureReason() says why, naming the file.
    bool Calibrate(const char* path);
    // The chart search of the next Calibrate calls (the fast one by default).
    void SetChartSearch(CDetect::Search search) { macbethDetector->SetSearch(search); }
    // Why the last Calibrate could not be trusted; empty otherwise.
    const std::string& FailureReason() const { return failureReason; }
    // The checks of the last measured chart.
    const ChartCheckResult& ChartCheck() const { return chartCheck; }
    // The fitted conversion; needs a successful Calibrate.
    ColorModel Model() const;

    // Where the last successful Calibrate found the chart.
    struct ChartLocation {
        std::string search = "fast";  // "exhaustive" or "extended"
        double angle = 0.0;
        double score = 0.0;                // the search's own score at the place
        double scale = 1.0;                // chart size relative to the template
        cv::Point position;                // the template's centre
        std::vector<cv::Point2d> corners;  // the template's corners, clockwise from top-left
    };
    const ChartLocation& Location() const { return location; }
    // Candidates of the extended search that are refined and checked.
    static constexpr int kExtendedCandidates = 8;
    // Camera B, G, R to linear B, G, R; zero before a successful Calibrate.
    cv::Scalar LinearizeColor(const cv::Scalar& colour) const;
    // Linear B, G, R to X, Y, Z; zero before a successful Calibrate.
    cv::Scalar ColorToXYZ(const cv::Scalar& colour) const;

    bool IsCalibrated() const { return calibrated; }
    const CDetectMacbeth& MacbethDetector() const { return *macbethDetector; }
    CDetectMacbeth& MacbethDetector() { return *macbethDetector; }
    const CMRegressionLinear& LinearModel() const { return *linearModel; }
    const CMRegressionRGB& XyzModel() const { return *xyzModel; }
    const CMRegressionRGB& MonitorModel() const { return *monitorModel; }
    const cv::Mat& PatchSamples() const { return crgb; }
    // 24 x 3 CV_64FC1 standard deviations of B, G, R inside each window.
    const cv::Mat& PatchDeviations() const { return crgbStddev; }
    const cv::Mat& LinearPatches() const { return lrgb; }
    const cv::Mat& MeasuredXYZ() const { return xyzM; }

private:
    // Measures the laid-out patches and checks them; `problem` says why they
    // are not a chart (empty when they are). False when nothing could be
    // measured (a message is printed).
    bool MeasureAndCheck(cv::Mat& samples, cv::Mat& deviations, ChartCheckResult& check, std::string& problem) const;
    // The extended search; on failure `failure` says what was looked for and
    // the best candidate (empty when the search itself failed, with a
    // message printed).
    bool SearchExtended(cv::Mat& samples, cv::Mat& deviations, ChartCheckResult& check, ChartLocation& where,
                        std::string& failure) const;

    std::unique_ptr<CDetectCasmatch> casmatchDetector;
    std::unique_ptr<CDetectMacbeth> macbethDetector;
    std::unique_ptr<CMRegressionLinear> linearModel;
    std::unique_ptr<CMRegressionRGB> xyzModel;
    std::unique_ptr<CMRegressionRGB> monitorModel;
    cv::Mat crgb;  // 24 x 3 CV_32FC1 patch means, B, G, R
    cv::Mat lrgb;  // 24 x 3 CV_64FC1 linearised patch colours
    cv::Mat xyzM;  // 24 x 3 CV_64FC1 measured X, Y, Z of the patches
    cv::Mat crgbStddev;
    ChartCheckResult chartCheck;
    ChartLocation location;
    std::string failureReason;
    const char* missingTemplate = nullptr;  // the template that failed to load
    CsvProblem xyzProblem;                  // why the measured XYZ was not read
    bool calibrated = false;
    velvane::Diagnostics* diagnostics = nullptr;
};
