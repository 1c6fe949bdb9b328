#include "velvane/Calibrate.h"

#include "CColorCorrection.h"
#include "Calibration.h"

namespace velvane {

bool Calibrate(const std::string& photoPath, const CalibrateOptions& options, Calibration& out, std::string& error,
               Diagnostics* sink, CalibrationView* view)
{
    error.clear();
    CColorCorrection correction;
    correction.SetDiagnostics(sink);
    correction.LoadReferenceData();
    correction.SetChartSearch(options.exhaustiveSearch ? CDetect::Search::kExhaustive : CDetect::Search::kFast);
    if (!correction.Calibrate(photoPath.c_str())) {
        error = correction.FailureReason();  // empty when the sink was told why
        return false;
    }
    auto record = std::make_shared<::Calibration>();
    if (!DescribeCalibration(correction, photoPath, options.model, *record, error)) {
        error = photoPath + ": " + error;
        return false;
    }
    if (view) {
        view->photo = correction.MacbethDetector().InputImage();
        view->templateSize = correction.MacbethDetector().TemplateImage().size();
    }
    out = Calibration(std::move(record));
    return true;
}

}  // namespace velvane
