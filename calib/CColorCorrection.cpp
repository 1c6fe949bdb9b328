#include "CColorCorrection.h"

#include "CandidatePlacement.h"
#include "ColorModelFit.h"
#include "ConversionCheck.h"
#include "CsvMatrix.h"
#include "FileHash.h"
#include "FormatText.h"
#include "ReferencePath.h"
#include "Whites.h"

#include <algorithm>
#include <cstdio>

CColorCorrection::CColorCorrection()
    : casmatchDetector(std::make_unique<CDetectCasmatch>()),
      macbethDetector(std::make_unique<CDetectMacbeth>()),
      linearModel(std::make_unique<CMRegressionLinear>()),
      xyzModel(std::make_unique<CMRegressionRGB>(4))
{
}

CColorCorrection::~CColorCorrection()
{
    // Owned objects go in the order in which they were created.
    casmatchDetector.reset();
    macbethDetector.reset();
    linearModel.reset();
    xyzModel.reset();
}

bool CColorCorrection::ReadClassicReference(cv::Mat& chartTemplate, ChartReference& colours, MessageSink* sink,
                                            std::string& notLoaded)
{
    using Kind = MessageSink::Kind;
    notLoaded.clear();
    chartTemplate = ReadChartTemplate(CDetectMacbeth::kTemplatePath, sink);
    if (chartTemplate.empty()) {
        notLoaded = FormatText("The chart template (%s) is not loaded: calibration is impossible.",
                               CDetectMacbeth::kTemplatePath);
        return false;
    }
    // A surface colour has no negative X, Y or Z.
    CsvProblem problem;
    ChartReference c;
    c.xyz = LoadCsvMatrix(kMeasuredXYZPath, 24, 3, 2, 2, &problem, CsvValues::kNonNegative);
    if (c.xyz.empty()) {
        ReportTo(sink, Kind::kWarning, CsvMessage(kMeasuredXYZPath, problem));
        // A missing table needs no more words; anything else says what is
        // wrong and where.
        const std::string why = problem.missing || problem.reason.empty() ? "" : problem.reason + "; ";
        notLoaded = FormatText("The measured XYZ of the chart (%s) is not loaded: %scalibration is impossible.",
                               kMeasuredXYZPath, why.c_str());
        return false;
    }
    std::copy(kWhiteClassic, kWhiteClassic + 3, c.white);
    c.source = kMeasuredXYZPath;
    std::string error;
    if (!Sha256OfFile(ResolveReferencePath(kMeasuredXYZPath), c.sha256, error)) {
        c.sha256.clear();  // read a moment ago; a hash is a record, not a need
    }
    // The monitor tables are read when present, as they always were, and a
    // missing or malformed one is reported; nothing uses them.
    if (LoadCsvMatrix(kMonitorRGBPath, 4913, 3, 2, 1, &problem).empty()) {
        ReportTo(sink, Kind::kWarning, CsvMessage(kMonitorRGBPath, problem));
    } else if (LoadCsvMatrix(kMonitorXYZPath, 4913, 3, 2, 1, &problem).empty()) {
        ReportTo(sink, Kind::kWarning, CsvMessage(kMonitorXYZPath, problem));
    }
    colours = c;
    return true;
}

bool CColorCorrection::LoadReferenceData()
{
    // The small chart's template is read when present, as it always was,
    // but nothing uses it: a missing or unreadable one is no reason to stop
    // or to say anything.
    casmatchDetector->LoadTemplate();  // it has no sink: it says nothing
    cv::Mat chartTemplate;
    ChartReference colours;
    xyzM.release();
    if (!ReadClassicReference(chartTemplate, colours, diagnostics, notLoaded)) {
        return false;
    }
    UseReference(chartTemplate, colours.xyz);
    return true;
}

void CColorCorrection::UseReference(const cv::Mat& chartTemplate, const cv::Mat& xyz)
{
    CV_Assert(xyz.rows == 24 && xyz.cols == 3 && xyz.type() == CV_64FC1);
    macbethDetector->UseTemplate(chartTemplate);
    xyzM = xyz.clone();
    notLoaded.clear();
}

bool CColorCorrection::ReferenceLoaded()
{
    failureReason.clear();
    if (xyzM.empty() || macbethDetector->TemplateImage().empty()) {
        ReportTo(diagnostics, MessageSink::Kind::kError,
                 notLoaded.empty() ? "No reference data is loaded: calibration is impossible." : notLoaded);
        return false;
    }
    return true;
}

bool CColorCorrection::Calibrate(const char* path)
{
    if (!ReferenceLoaded() || !macbethDetector->LoadInputImage(path)) {
        return false;
    }
    return CalibrateLoaded(path);
}

bool CColorCorrection::Calibrate(const cv::Mat& image, const std::string& name)
{
    if (!ReferenceLoaded()) {
        return false;
    }
    macbethDetector->SetInputImage(image);
    return CalibrateLoaded(name);
}

bool CColorCorrection::CalibrateLoaded(const std::string& photo)
{
    // A calibration that fails keeps the earlier one: everything is measured
    // and fitted aside, and kept only when it can be trusted.
    cv::Mat samples, deviations;
    ChartCheckResult check;
    ChartLocation where;
    std::string problem;  // why the classic search's answer is not a chart
    const cv::Mat& image = macbethDetector->InputImage();
    const cv::Size tsize = macbethDetector->TemplateImage().size();
    if (!hintCorners.empty()) {
        // Where a person put the chart: no search.
        std::string failure;
        if (!PlaceByCorners(samples, deviations, check, where, failure)) {
            if (!failure.empty()) {
                failureReason = photo + ": " + failure;
            }
            return false;
        }
    } else if (hintRegion.area() == 0 && image.cols >= tsize.width && image.rows >= tsize.height) {
        if (!macbethDetector->Detect()) {
            return false;
        }
        if (!MeasureAndCheck(samples, deviations, check, problem)) {
            return false;
        }
        where.search = CDetect::SearchName(macbethDetector->SearchMode());
        where.angle = macbethDetector->MatchAngle();
        where.score = macbethDetector->MatchScore();
        where.position = macbethDetector->MatchPosition();
        ChartFinder::Candidate found;
        found.scale = 1.0;
        found.angle = static_cast<int>(where.angle);
        found.centre = cv::Point2d(where.position.x, where.position.y);
        where.corners = Corners(found, tsize);
    } else if (hintRegion.area() == 0) {
        problem = "the photograph is smaller than the chart template";
    } else {
        problem = "searched only in the region given";
    }
    if (check.tooFewNeutrals) {
        // The chart is there; the camera did not measure enough of it.
        failureReason = photo + ": " + problem;
        return false;
    }
    if (hintCorners.empty() && !problem.empty()) {
        // Not a chart at the template's size, upright or upside down: the
        // searches for a chart of any size, turn and perspective.
        std::string extended;
        if (!SearchExtended(samples, deviations, check, where, extended)) {
            if (extended.empty()) {
                return false;
            }
            failureReason = photo + ": " + extended;
            return false;
        }
    }

    auto tone = std::make_unique<CMRegressionLinear>();
    auto map = std::make_unique<CMRegressionRGB>(4);
    // The classic fit is the literal one: every patch, clipped or not; a
    // covered patch's colour is not the chart's, and stays out.
    std::vector<char> fitted24(24, 1);
    for (int k : check.occluded) {
        fitted24[static_cast<size_t>(k)] = 0;
    }
    const bool regular = FitClassicRegressions(samples, xyzM, fitted24, *tone, *map);
    cv::Mat linear = tone->Convert(samples);
    if (!regular) {
        failureReason = photo + ": the fit is singular (the measured patches do not determine the model)";
        return false;
    }
    const ColorModel fitted = ClassicModelOf(*tone, *map);
    if (!fitted.IsFinite() || !cv::checkRange(linear)) {
        failureReason = photo + ": the fit gives values that are not finite numbers";
        return false;
    }
    std::string field, reason;
    if (!CheckConversion(fitted, field, reason)) {
        failureReason = photo + ": the fitted conversion is implausible: " + field + " " + reason;
        return false;
    }
    if (!check.clipped.empty() || !check.crushed.empty()) {
        ChartCheckResult limits = check;
        limits.occluded.clear();
        ReportTo(diagnostics, MessageSink::Kind::kWarning,
                 photo + ": " + ClippingText(limits) +
                     (flaggedFitted ? ": measured and fitted as the classic fit does, but left out of the checks."
                                    : ": measured, but left out of the fit and the checks."));
    }
    if (!check.occluded.empty()) {
        ChartCheckResult covered;
        covered.occluded = check.occluded;
        ReportTo(diagnostics, MessageSink::Kind::kWarning,
                 photo + ": " + ClippingText(covered) + ": left out of the fit and the checks.");
    }
    if (largerGridWarning && where.search == "grid" && where.gridCells >= kLargerGridCells) {
        ReportTo(diagnostics, MessageSink::Kind::kWarning,
                 FormatText("%s: the chart found is part of a grid of %d patches (%d x %d): a ColorChecker SG or "
                            "another chart? --chart sg or --chart FILE.cht calibrates on all of them",
                            photo.c_str(), where.gridCells, std::max(where.gridSpan.width, where.gridSpan.height),
                            std::min(where.gridSpan.width, where.gridSpan.height)));
    }
    crgb = samples;
    crgbStddev = deviations;
    chartCheck = check;
    location = where;
    lrgb = linear;
    linearModel = std::move(tone);
    xyzModel = std::move(map);
    calibrated = true;
    return true;
}

ColorModel CColorCorrection::Model() const
{
    return ClassicModelOf(*linearModel, *xyzModel);
}

cv::Scalar CColorCorrection::LinearizeColor(const cv::Scalar& colour) const
{
    return calibrated ? linearModel->ConvertColor(colour) : cv::Scalar::all(0.0);
}

cv::Scalar CColorCorrection::ColorToXYZ(const cv::Scalar& colour) const
{
    return calibrated ? xyzModel->ConvertColor(colour) : cv::Scalar::all(0.0);
}
