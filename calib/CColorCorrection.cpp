#include "CColorCorrection.h"

#include "ColorModelFit.h"
#include "CsvMatrix.h"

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
    missingTemplate = nullptr;
    if (!casmatchDetector->LoadTemplate()) {
        missingTemplate = CDetectCasmatch::kTemplatePath;
        return false;
    }
    if (!macbethDetector->LoadTemplate()) {
        missingTemplate = CDetectMacbeth::kTemplatePath;
        return false;
    }
    xyzM.release();
    xyzM = LoadCsvMatrix(kMeasuredXYZPath, 24, 3, 2, 2);
    if (xyzM.empty()) {
        return false;
    }
    const cv::Mat monitorRGB = LoadCsvMatrix(kMonitorRGBPath, 4913, 3, 2, 1);
    if (monitorRGB.empty()) {
        return false;
    }
    const cv::Mat monitorXYZ = LoadCsvMatrix(kMonitorXYZPath, 4913, 3, 2, 1);
    if (monitorXYZ.empty()) {
        return false;
    }
    monitorModel->Fit(monitorXYZ, monitorRGB);
    monitorModel->EstimateError(monitorXYZ, monitorRGB);
    return true;
}

bool CColorCorrection::Calibrate(const char* path)
{
    failureReason.clear();
    if (missingTemplate) {
        std::fprintf(stderr, "The chart template (%s) is not loaded: calibration is impossible.\n", missingTemplate);
        return false;
    }
    if (xyzM.empty()) {
        std::fprintf(stderr, "The measured XYZ of the chart (%s) is not loaded: calibration is impossible.\n",
                     kMeasuredXYZPath);
        return false;
    }
    if (!macbethDetector->LoadInputImage(path)) {
        return false;
    }
    if (!macbethDetector->Detect()) {
        return false;
    }
    // A calibration that fails keeps the earlier one: everything is measured
    // and fitted aside, and kept only when it can be trusted.
    cv::Mat samples, deviations;
    if (!macbethDetector->MeasurePatches(samples, &deviations)) {
        return false;
    }
    const std::string photo(path);
    int outside = -1;
    if (!macbethDetector->PatchesInside(&outside)) {
        failureReason = photo + ": the measuring window of chart patch " + std::to_string(outside) + " (" +
                        CDetectMacbeth::kPatchNames[outside] + ") lies outside the photograph";
        return false;
    }
    chartCheck = CheckChart(samples, deviations, xyzM);
    if (!chartCheck.passed) {
        failureReason = photo + ": the chart is not where the search put it: " + chartCheck.reason;
        return false;
    }

    auto tone = std::make_unique<CMRegressionLinear>();
    auto map = std::make_unique<CMRegressionRGB>(4);
    const bool regular = FitClassicRegressions(samples, xyzM, -1, *tone, *map);
    cv::Mat linear = tone->Convert(samples);
    if (!regular) {
        failureReason = photo + ": the fit is singular (the measured patches do not determine the model)";
        return false;
    }
    if (!ClassicModelOf(*tone, *map).IsFinite() || !cv::checkRange(linear)) {
        failureReason = photo + ": the fit gives values that are not finite numbers";
        return false;
    }
    crgb = samples;
    crgbStddev = deviations;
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
