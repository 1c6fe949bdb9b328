#include "CColorCorrection.h"

#include "ColorModelFit.h"
#include "ConversionCheck.h"
#include "CsvMatrix.h"
#include "FileHash.h"
#include "FormatText.h"
#include "ReferencePath.h"
#include "velvane/White.h"

#include <algorithm>
#include <cmath>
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

bool CColorCorrection::ReadClassicReference(cv::Mat& chartTemplate, ChartReference& colours, velvane::Diagnostics* sink,
                                            std::string& notLoaded)
{
    using Kind = velvane::Diagnostics::Kind;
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
        velvane::Report(sink, Kind::kWarning, CsvMessage(kMeasuredXYZPath, problem));
        // A missing table needs no more words; anything else says what is
        // wrong and where.
        const std::string why = problem.missing || problem.reason.empty() ? "" : problem.reason + "; ";
        notLoaded = FormatText("The measured XYZ of the chart (%s) is not loaded: %scalibration is impossible.",
                               kMeasuredXYZPath, why.c_str());
        return false;
    }
    std::copy(velvane::kClassicWhite, velvane::kClassicWhite + 3, c.white);
    c.source = kMeasuredXYZPath;
    std::string error;
    if (!Sha256OfFile(ResolveReferencePath(kMeasuredXYZPath), c.sha256, error)) {
        c.sha256.clear();  // read a moment ago; a hash is a record, not a need
    }
    // The monitor tables are read when present, as they always were, and a
    // missing or malformed one is reported; nothing uses them.
    if (LoadCsvMatrix(kMonitorRGBPath, 4913, 3, 2, 1, &problem).empty()) {
        velvane::Report(sink, Kind::kWarning, CsvMessage(kMonitorRGBPath, problem));
    } else if (LoadCsvMatrix(kMonitorXYZPath, 4913, 3, 2, 1, &problem).empty()) {
        velvane::Report(sink, Kind::kWarning, CsvMessage(kMonitorXYZPath, problem));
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

namespace {

// The template's corners, clockwise from its top-left, where a found chart
// puts them.
std::vector<cv::Point2d> Corners(const ChartFinder::Candidate& c, cv::Size templ)
{
    const double w = templ.width / 2.0, h = templ.height / 2.0;
    std::vector<cv::Point2d> corners;
    for (const cv::Point2d& o : {cv::Point2d(-w, -h), cv::Point2d(w, -h), cv::Point2d(w, h), cv::Point2d(-w, h)}) {
        corners.push_back(ChartFinder::Place(c, o));
    }
    return corners;
}

// Half the side of each patch's measuring window: the template's window
// scaled as the chart shows that patch, and at most 0.3 of the patch's
// shorter side there, so that windows shrink where perspective makes the
// patches small and stay well inside them.
std::vector<int> WindowHalfSizes(const ChartFinder::Candidate& c, const ChartFinder::Layout& layout)
{
    std::vector<int> halves;
    for (const cv::Point2d& o : layout.offsets) {
        const ChartFinder::LocalMap map = ChartFinder::MapAt(c, o);
        halves.push_back(std::max(1, std::min(cvRound(CDetectMacbeth::kPatchHalfSize * map.scale),
                                              static_cast<int>(0.3 * CDetectMacbeth::kPatchSize * map.shorter))));
    }
    return halves;
}

}  // namespace

bool CColorCorrection::ReferenceLoaded()
{
    failureReason.clear();
    if (xyzM.empty() || macbethDetector->TemplateImage().empty()) {
        velvane::Report(diagnostics, velvane::Diagnostics::Kind::kError,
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
    if (image.cols >= tsize.width && image.rows >= tsize.height) {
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
    } else {
        problem = "the photograph is smaller than the chart template";
    }
    if (check.tooFewNeutrals) {
        // The chart is there; the camera did not measure enough of it.
        failureReason = photo + ": " + problem;
        return false;
    }
    if (!problem.empty()) {
        // Not a chart at the template's size, upright or upside down: the
        // extended search, at other sizes, orientations and perspective.
        std::string extended;
        if (!SearchExtended(samples, deviations, check, where, extended)) {
            if (extended.empty()) {
                return false;
            }
            failureReason = photo + ": " + (check.tooFewNeutrals ? extended : problem + "; " + extended);
            return false;
        }
    }

    auto tone = std::make_unique<CMRegressionLinear>();
    auto map = std::make_unique<CMRegressionRGB>(4);
    const bool regular = FitClassicRegressions(samples, xyzM, check.Usable(), *tone, *map);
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
        velvane::Report(diagnostics, velvane::Diagnostics::Kind::kWarning,
                        photo + ": " + ClippingText(check) + ": measured, but left out of the fit and the checks.");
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
    }
    return true;
}

bool CColorCorrection::SearchExtended(cv::Mat& samples, cv::Mat& deviations, ChartCheckResult& check,
                                      ChartLocation& where, std::string& failure) const
{
    const double start = static_cast<double>(cv::getTickCount());
    CDetectMacbeth& detector = *macbethDetector;
    std::unique_ptr<ChartFinder> finder;
    // The best candidate of the first search, and what was wrong with it.
    std::string best = "none, nothing resembles the chart";
    bool described = false;
    // The chart as it is first; foreshortened (tilted steeply) only when
    // that finds nothing.
    for (const bool foreshortened : {false, true}) {
        std::vector<ChartFinder::Candidate> candidates;
        try {
            if (!finder) {
                finder = std::make_unique<ChartFinder>(detector.TemplateImage(), detector.ChartLayout(),
                                                       detector.InputImage());
            }
            candidates = finder->Search(kExtendedCandidates, foreshortened);
        } catch (const cv::Exception&) {
            velvane::Report(diagnostics, velvane::Diagnostics::Kind::kError,
                            "The extended chart search failed: the calibration photograph is too large to search.");
            return false;
        }
        for (ChartFinder::Candidate& c : candidates) {
            std::string problem;
            bool refined = false;
            try {
                refined = finder->Refine(c);
            } catch (const cv::Exception&) {
                refined = false;
            }
            if (!refined) {
                problem = "its patches do not lie on the chart's grid";
            } else {
                // The grid found, the patches' order is the candidate's or the
                // half-turned one (the grid looks alike both ways): the checks
                // of the measured colours decide.
                for (int turn = 0; turn < 2; ++turn) {
                    std::vector<cv::Point> centres;
                    for (const cv::Point2d& p : c.patchCentres) {
                        centres.emplace_back(cvRound(p.x), cvRound(p.y));
                    }
                    detector.SetPatchLayout(centres, WindowHalfSizes(c, detector.ChartLayout()));
                    if (!MeasureAndCheck(samples, deviations, check, problem)) {
                        return false;
                    }
                    if (problem.empty() || turn == 1 || check.tooFewNeutrals) {
                        break;
                    }
                    ChartFinder::HalfTurn(c);
                }
            }
            if (check.tooFewNeutrals) {
                failure = problem;
                return false;
            }
            if (problem.empty()) {
                where.search = "extended";
                where.angle = c.angle;
                where.score = c.score;
                where.scale = c.scale;
                where.position = cv::Point(cvRound(c.centre.x), cvRound(c.centre.y));
                where.corners = Corners(c, detector.TemplateImage().size());
                const double elapsed =
                    (static_cast<double>(cv::getTickCount()) - start) * 1000.0 / cv::getTickFrequency();
                velvane::Report(diagnostics, velvane::Diagnostics::Kind::kProgress,
                                FormatText("Found by the extended search: Scale %.2f, Angle %3d, Coef %.4f, "
                                           "Position(%4d, %4d), Time %.0fms",
                                           c.scale, c.angle, c.score, where.position.x, where.position.y, elapsed));
                return true;
            }
            if (!described) {
                // What the checks found there, without the classic search's
                // preamble.
                described = true;
                best = FormatText("scale %.2f, angle %d at (%.0f, %.0f), correlation %.2f: ", c.scale, c.angle,
                                  c.centre.x, c.centre.y, c.score) +
                       (refined && !check.passed && !check.reason.empty() ? check.reason : problem);
            }
        }
    }
    failure = FormatText(
                  "the extended search (sizes %g to %g times the template's, angles 0, 90, 180 and 270, "
                  "tilted up to 60 degrees) found no chart either; best candidate: ",
                  ChartFinder::kMinScale, ChartFinder::kMaxScale) +
              best;
    return false;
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
