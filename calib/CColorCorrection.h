#pragma once

#include "CDetectCasmatch.h"
#include "CDetectMacbeth.h"
#include "CMRegressionLinear.h"
#include "CMRegressionRGB.h"
#include "ChartReference.h"
#include "ChartCheck.h"
#include "ColorModel.h"
#include "CsvMatrix.h"

#include <opencv2/core.hpp>

#include <memory>
#include <string>
#include <vector>

// Everything that turns a camera colour into CIE XYZ: the chart detectors,
// the tone model (camera B, G, R to linear B, G, R), the XYZ model (linear
// B, G, R to X, Y, Z, affine), and the reference matrices.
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
    // (nowhere by default): behind the public API, the call's FailureSink,
    // which passes the classic console lines on to the caller's sink. Set it
    // before LoadReferenceData.
    void SetDiagnostics(MessageSink* sink)
    {
        diagnostics = sink;
        macbethDetector->SetDiagnostics(sink);
    }

    // Loads the chart template and the measured XYZ of the chart, stopping
    // at the first failure, and reads the monitor tables when present;
    // reports what fails (a table's "Can't open csv file: ..." or "Csv file
    // error: ..." as a warning). The monitor tables and the small chart's
    // template are never needed: they fail nothing. The tables are read
    // strictly (LoadCsvMatrix), the measured XYZ with no negative value; why
    // the template or that table was not read is kept for Calibrate's
    // message.
    bool LoadReferenceData();
    // Reads the classic reference files (the chart template, the measured
    // XYZ table, the monitor tables when present) and reports as
    // LoadReferenceData does. False when the template or the table could not
    // be read; `notLoaded` then says that calibration is impossible and why
    // (the caller reports it when calibration is asked for).
    static bool ReadClassicReference(cv::Mat& chartTemplate, ChartReference& colours, MessageSink* sink,
                                     std::string& notLoaded);
    // Uses reference data already read: the chart template (8-bit B, G, R)
    // and the X, Y, Z of the 24 patches (24 x 3 CV_64FC1).
    void UseReference(const cv::Mat& chartTemplate, const cv::Mat& xyz);
    // Finds and measures the chart in the photograph at `path` and fits the
    // tone and XYZ models. Fails, fitting nothing, when a template or the
    // measured XYZ is not loaded or the chart cannot be read, found or
    // measured (these report their message as errors), and when the
    // calibration cannot be right: a patch outside the photograph, measured
    // patches that are not a chart's (ChartCheck), a singular or non-finite
    // fit, a fit that fails CheckConversion. Those print nothing:
    // FailureReason() says why, naming the file.
    bool Calibrate(const char* path);
    // The same with the photograph already in memory (8-bit B, G, R), called
    // `name` in messages; "Reading : ..." is not reported.
    bool Calibrate(const cv::Mat& image, const std::string& name);
    // The chart search of the next Calibrate calls (the fast one by default).
    void SetChartSearch(CDetect::Search search) { macbethDetector->SetSearch(search); }
    // Whether the model fitted afterwards uses the clipped and crushed
    // patches as this class's classic fit does (the warning naming them says
    // so), or leaves them out.
    void SetFlaggedPatchesFitted(bool fitted) { flaggedFitted = fitted; }
    // Whether a calibration whose chart the grid search found as part of a
    // larger grid of patches (at least kLargerGridCells: an SG, another
    // chart) warns that another chart may be meant (default: it does).
    void SetLargerGridWarning(bool warn) { largerGridWarning = warn; }
    static constexpr int kLargerGridCells = 30;
    // Where a person says the chart is, for the next Calibrate calls:
    // `corners`, the centres of the four corner patches (dark skin, bluish
    // green, black 2, white 9.5) in any order, skip the search (the patches
    // are measured where they put them); `region` (when not empty) limits
    // the search to that part of the photograph.
    void SetChartHints(const std::vector<cv::Point2d>& corners, const cv::Rect& region)
    {
        hintCorners = corners;
        hintRegion = region;
    }
    // Why the last Calibrate could not be trusted; empty otherwise.
    const std::string& FailureReason() const { return failureReason; }
    // The checks of the last measured chart.
    const ChartCheckResult& ChartCheck() const { return chartCheck; }
    // The fitted conversion; needs a successful Calibrate.
    ColorModel Model() const;

    // Where the last successful Calibrate found the chart.
    struct ChartLocation {
        std::string search = "fast";  // "exhaustive", "grid", "extended" or "corners"
        double angle = 0.0;
        double score = 0.0;                // the search's own score at the place
        double scale = 1.0;                // chart size relative to the template
        cv::Point position;                // the template's centre
        std::vector<cv::Point2d> corners;  // the template's corners, clockwise from top-left
        // The grid search: the grown grid of patches the chart lies in, its
        // cells and the columns x rows they span (0: not a grid's).
        int gridCells = 0;
        cv::Size gridSpan;
    };
    const ChartLocation& Location() const { return location; }
    // Candidates of the extended search that are refined and checked.
    static constexpr int kExtendedCandidates = 16;
    // Candidates of the grid search that are checked: each costs a
    // measurement of 24 small windows, and a larger grid (a chart of more
    // patches, the 24 among them) offers a window at every place.
    static constexpr int kGridCandidates = 256;
    // Camera B, G, R to linear B, G, R; zero before a successful Calibrate.
    cv::Scalar LinearizeColor(const cv::Scalar& colour) const;
    // Linear B, G, R to X, Y, Z; zero before a successful Calibrate.
    cv::Scalar ColorToXYZ(const cv::Scalar& colour) const;

    bool IsCalibrated() const { return calibrated; }
    const CDetectMacbeth& MacbethDetector() const { return *macbethDetector; }
    CDetectMacbeth& MacbethDetector() { return *macbethDetector; }
    const CMRegressionLinear& LinearModel() const { return *linearModel; }
    const CMRegressionRGB& XyzModel() const { return *xyzModel; }
    const cv::Mat& PatchSamples() const { return crgb; }
    // 24 x 3 CV_64FC1 standard deviations of B, G, R inside each window.
    const cv::Mat& PatchDeviations() const { return crgbStddev; }
    const cv::Mat& LinearPatches() const { return lrgb; }
    const cv::Mat& MeasuredXYZ() const { return xyzM; }

private:
    // Reports when no reference data is loaded (false).
    bool ReferenceLoaded();
    // Calibrate's work once the photograph is in the detector.
    bool CalibrateLoaded(const std::string& photo);
    // Measures the laid-out patches and checks them; `problem` says why they
    // are not a chart (empty when they are). False when nothing could be
    // measured (a message is printed).
    bool MeasureAndCheck(cv::Mat& samples, cv::Mat& deviations, ChartCheckResult& check, std::string& problem) const;
    // The extended search; on failure `failure` says what was looked for and
    // the best candidate (empty when the search itself failed, with a
    // message printed).
    bool SearchExtended(cv::Mat& samples, cv::Mat& deviations, ChartCheckResult& check, ChartLocation& where,
                        std::string& failure) const;
    // Measures and checks the patches where candidate `c` puts them
    // (MeasureAndCheck), windows sized as it shows each patch.
    bool MeasureCandidate(const ChartFinder::Candidate& c, cv::Mat& samples, cv::Mat& deviations,
                          ChartCheckResult& check, std::string& problem) const;
    // Measures and checks the patches where candidate `c` puts them, in its
    // order and half-turned (a grid looks alike both ways): `c` is left in
    // the order that passed, or else in the one closer to a chart (its
    // neutral patches darkening from white to black). False when nothing
    // could be measured (a message is printed).
    bool TryCandidate(ChartFinder::Candidate& c, cv::Mat& samples, cv::Mat& deviations, ChartCheckResult& check,
                      std::string& problem) const;
    // The pairs of neighbouring patches of the chart's layout.
    std::vector<std::pair<int, int>> NeighbourPairs() const;
    // The patches where the corners a person gave put them.
    bool PlaceByCorners(cv::Mat& samples, cv::Mat& deviations, ChartCheckResult& check, ChartLocation& where,
                        std::string& failure) const;

    std::unique_ptr<CDetectCasmatch> casmatchDetector;
    std::unique_ptr<CDetectMacbeth> macbethDetector;
    std::unique_ptr<CMRegressionLinear> linearModel;
    std::unique_ptr<CMRegressionRGB> xyzModel;
    cv::Mat crgb;  // 24 x 3 CV_32FC1 patch means, B, G, R
    cv::Mat lrgb;  // 24 x 3 CV_64FC1 linearised patch colours
    cv::Mat xyzM;  // 24 x 3 CV_64FC1 measured X, Y, Z of the patches
    cv::Mat crgbStddev;
    ChartCheckResult chartCheck;
    ChartLocation location;
    std::string failureReason;
    std::string notLoaded;  // why the reference data is not loaded
    std::vector<cv::Point2d> hintCorners;
    cv::Rect hintRegion;
    bool calibrated = false;
    bool flaggedFitted = true;
    bool largerGridWarning = true;
    MessageSink* diagnostics = nullptr;
};
