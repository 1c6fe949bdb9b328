#include "CColorCorrection.h"

#include "ColorModelFit.h"
#include "ConversionCheck.h"
#include "CsvMatrix.h"
#include "FormatText.h"

#include <algorithm>
#include <cstdio>

CColorCorrection::CColorCorrection()
    : casmatchDetector(std::make_unique<CDetectCasmatch>()),
      macbethDetector(std::make_unique<CDetectMacbeth>()),
      linearModel(std::make_unique<CMRegressionLinear>()),
      xyzModel(std::make_unique<CMRegressionRGB>(4)),
      monitorModel(std::make_unique<CMRegressionRGB>(4))
{
}

CColorCorrection::~CColorCorrection()
{
    // Owned objects go in the order in which they were created.
    casmatchDetector.reset();
    macbethDetector.reset();
    linearModel.reset();
    xyzModel.reset();
    monitorModel.reset();
}

bool CColorCorrection::LoadReferenceData()
{
    using Kind = velvane::Diagnostics::Kind;
    missingTemplate = nullptr;
    xyzProblem = CsvProblem();
    // The small chart's template is read when present, as it always was,
    // but nothing uses it: a missing or unreadable one is no reason to stop
    // or to say anything.
    casmatchDetector->LoadTemplate();  // it has no sink: it says nothing
    if (!macbethDetector->LoadTemplate()) {
        missingTemplate = CDetectMacbeth::kTemplatePath;
        return false;
    }
    xyzM.release();
    // A surface colour has no negative X, Y or Z.
    xyzM = LoadCsvMatrix(kMeasuredXYZPath, 24, 3, 2, 2, &xyzProblem, CsvValues::kNonNegative);
    if (xyzM.empty()) {
        velvane::Report(diagnostics, Kind::kWarning, CsvMessage(kMeasuredXYZPath, xyzProblem));
        return false;
    }
    // The monitor tables feed a model that the conversion does not use: a
    // missing or malformed one is reported, and calibration goes on.
    CsvProblem problem;
    const cv::Mat monitorRGB = LoadCsvMatrix(kMonitorRGBPath, 4913, 3, 2, 1, &problem);
    if (monitorRGB.empty()) {
        velvane::Report(diagnostics, Kind::kWarning, CsvMessage(kMonitorRGBPath, problem));
        return false;
    }
    const cv::Mat monitorXYZ = LoadCsvMatrix(kMonitorXYZPath, 4913, 3, 2, 1, &problem);
    if (monitorXYZ.empty()) {
        velvane::Report(diagnostics, Kind::kWarning, CsvMessage(kMonitorXYZPath, problem));
        return false;
    }
    monitorModel->Fit(monitorXYZ, monitorRGB);
    monitorModel->EstimateError(monitorXYZ, monitorRGB);
    return true;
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

}  // namespace

bool CColorCorrection::Calibrate(const char* path)
{
    failureReason.clear();
    if (missingTemplate) {
        velvane::Report(
            diagnostics, velvane::Diagnostics::Kind::kError,
            FormatText("The chart template (%s) is not loaded: calibration is impossible.", missingTemplate));
        return false;
    }
    if (xyzM.empty()) {
        // A missing table needs no more words; anything else says what is
        // wrong and where.
        const std::string why = xyzProblem.missing || xyzProblem.reason.empty() ? "" : xyzProblem.reason + "; ";
        velvane::Report(diagnostics, velvane::Diagnostics::Kind::kError,
                        FormatText("The measured XYZ of the chart (%s) is not loaded: %scalibration is impossible.",
                                   kMeasuredXYZPath, why.c_str()));
        return false;
    }
    if (!macbethDetector->LoadInputImage(path)) {
        return false;
    }
    // A calibration that fails keeps the earlier one: everything is measured
    // and fitted aside, and kept only when it can be trusted.
    cv::Mat samples, deviations;
    ChartCheckResult check;
    ChartLocation where;
    const std::string photo(path);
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
    if (!problem.empty()) {
        // Not a chart at the template's size, upright or upside down: the
        // extended search, at other sizes, orientations and perspective.
        std::string extended;
        if (!SearchExtended(samples, deviations, check, where, extended)) {
            if (extended.empty()) {
                return false;
            }
            failureReason = photo + ": " + problem + "; " + extended;
            return false;
        }
    }

    auto tone = std::make_unique<CMRegressionLinear>();
    auto map = std::make_unique<CMRegressionRGB>(4);
    const bool regular = FitClassicRegressions(samples, xyzM, -1, *tone, *map);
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
    int outside = -1;
    if (!macbethDetector->PatchesInside(&outside)) {
        problem = "the measuring window of chart patch " + std::to_string(outside) + " (" +
                  CDetectMacbeth::kPatchNames[outside] + ") lies outside the photograph";
        return true;
    }
    check = CheckChart(samples, deviations, xyzM);
    if (!check.passed) {
        problem = "the chart is not where the search put it: " + check.reason;
    }
    return true;
}

bool CColorCorrection::SearchExtended(cv::Mat& samples, cv::Mat& deviations, ChartCheckResult& check,
                                      ChartLocation& where, std::string& failure) const
{
    const double start = static_cast<double>(cv::getTickCount());
    CDetectMacbeth& detector = *macbethDetector;
    std::vector<ChartFinder::Candidate> candidates;
    std::unique_ptr<ChartFinder> finder;
    try {
        finder = std::make_unique<ChartFinder>(detector.TemplateImage(), detector.ChartLayout(), detector.InputImage());
        candidates = finder->Search(kExtendedCandidates);
    } catch (const cv::Exception&) {
        velvane::Report(diagnostics, velvane::Diagnostics::Kind::kError,
                        "The extended chart search failed: the calibration photograph is too large to search.");
        return false;
    }
    std::string firstProblem;
    const ChartFinder::Candidate* first = candidates.empty() ? nullptr : &candidates.front();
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
                // Windows scaled with the chart, kept well inside the patches.
                const int half = std::max(1, std::min(cvRound(CDetectMacbeth::kPatchHalfSize * c.scale),
                                                      static_cast<int>(0.3 * CDetectMacbeth::kPatchSize * c.scale)));
                detector.SetPatchLayout(centres, half);
                if (!MeasureAndCheck(samples, deviations, check, problem)) {
                    return false;
                }
                if (problem.empty() || turn == 1) {
                    break;
                }
                ChartFinder::HalfTurn(c);
            }
        }
        if (problem.empty()) {
            where.search = "extended";
            where.angle = c.angle;
            where.score = c.score;
            where.scale = c.scale;
            where.position = cv::Point(cvRound(c.centre.x), cvRound(c.centre.y));
            where.corners = Corners(c, detector.TemplateImage().size());
            const double elapsed = (static_cast<double>(cv::getTickCount()) - start) * 1000.0 / cv::getTickFrequency();
            velvane::Report(diagnostics, velvane::Diagnostics::Kind::kProgress,
                            FormatText("Found by the extended search: Scale %.2f, Angle %3d, Coef %.4f, "
                                       "Position(%4d, %4d), Time %.0fms",
                                       c.scale, c.angle, c.score, where.position.x, where.position.y, elapsed));
            return true;
        }
        if (&c == first) {
            firstProblem = problem;
        }
    }
    char best[200] = "none, nothing resembles the chart";
    if (first) {
        std::snprintf(best, sizeof best, "scale %.2f, angle %d at (%.0f, %.0f), correlation %.2f: %s", first->scale,
                      first->angle, first->centre.x, first->centre.y, first->score, firstProblem.c_str());
    }
    failure = std::string(
                  "the extended search (sizes 0.25 to 4 times the template's, angles 0, 90, 180 and 270) "
                  "found no chart either; best candidate: ") +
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
