#include "velvane/Calibrate.h"
#include "LibraryAccess.h"

#include "CColorCorrection.h"
#include "CalibrationRecord.h"
#include "ColorModelFit.h"
#include "LayoutCalibration.h"
#include "ChartTarget.h"

#include <cmath>

namespace velvane {

namespace {

// Where the calibration's reference colours came from, into its record.
void RecordReference(const ChartTarget& data, const std::string& adaptation, ::CalibrationRecord& record)
{
    record.reference.source = data.colours.source;
    record.reference.sha256 = data.colours.sha256;
    std::copy(data.colours.white, data.colours.white + 3, record.reference.white);
    record.reference.adaptation = adaptation;
}

// Calibrates on a chart other than the classic one: the photograph at
// `path`, or `image` when `path` is empty.
bool CalibrateOnLayout(const Reference& reference, const CalibrateOptions& options, const std::string& path,
                       const cv::Mat& image, const std::string& name, Calibration& out, std::string& error,
                       Diagnostics* sink, CalibrationView* view)
{
    error.clear();
    const ChartTarget& data = LibraryAccess::Data(reference);
    if (!FindModel(options.model)) {
        error = "unknown model \"" + options.model + "\"";
        return false;
    }
    if (options.model == "classic") {
        error = "the classic model's tone targets are the classic chart's: the chart " + data.layout->name +
                " takes the other models";
        return false;
    }
    if (!options.corners.empty()) {
        error = "the corners of the chart are given for the classic chart only";
        return false;
    }
    if (options.region.width < 0 || options.region.height < 0) {
        error = "the search region has a negative width or height";
        return false;
    }
    std::string adaptation;
    const cv::Mat xyz = AdaptedXYZ(data.colours, options.white, adaptation);
    LayoutCalibrationOptions layoutOptions;
    layoutOptions.model = options.model;
    layoutOptions.fit.white = options.white;
    layoutOptions.fit.refine = options.refine;
    layoutOptions.fit.preserveWhite = options.preserveWhite;
    layoutOptions.region = options.region;
    auto record = std::make_shared<::CalibrationRecord>();
    cv::Mat seen;
    if (!CalibrateLayout(*data.layout, xyz, path, image, name, layoutOptions, *record, error, sink,
                         view ? &seen : nullptr)) {
        return false;
    }
    RecordReference(data, adaptation, *record);
    if (view) {
        view->photo = seen;
        view->templateSize = cv::Size();
    }
    out = LibraryAccess::Make(std::move(record));
    return true;
}

// Calibrates with `correction`, whose photograph `load` puts in place.
template <typename Load>
bool CalibrateWith(const Reference& reference, const CalibrateOptions& options, const std::string& name, Load load,
                   Calibration& out, std::string& error, Diagnostics* sink, CalibrationView* view)
{
    error.clear();
    CV_Assert(reference.Valid());
    const ChartTarget& data = LibraryAccess::Data(reference);
    std::string adaptation;
    const cv::Mat xyz = AdaptedXYZ(data.colours, options.white, adaptation);

    CColorCorrection correction;
    correction.SetDiagnostics(sink);
    correction.UseReference(data.chartTemplate, xyz);
    correction.SetChartSearch(options.exhaustiveSearch ? CDetect::Search::kExhaustive : CDetect::Search::kFast);
    if (!CheckModelOptions(options.model, false, options.preserveWhite, error)) {
        // Said before the search: no photograph mends the options.
        return false;
    }
    correction.SetFlaggedPatchesFitted(options.model == "classic");
    if (!options.corners.empty()) {
        bool finite = options.corners.size() == 4;
        for (const cv::Point2d& p : options.corners) {
            finite = finite && std::isfinite(p.x) && std::isfinite(p.y);
        }
        if (!finite) {
            error = "the chart's corners are four points with finite coordinates";
            return false;
        }
    }
    if (options.region.width < 0 || options.region.height < 0) {
        error = "the search region has a negative width or height";
        return false;
    }
    correction.SetChartHints(options.corners, options.region);
    if (!load(correction)) {
        error = correction.FailureReason();  // empty when the sink was told why
        return false;
    }
    auto record = std::make_shared<::CalibrationRecord>();
    FitOptions fit;
    fit.white = options.white;
    fit.refine = options.refine;
    fit.preserveWhite = options.preserveWhite;
    if (!DescribeCalibration(correction, name, options.model, *record, error, fit)) {
        error = name + ": " + error;
        return false;
    }
    RecordReference(data, adaptation, *record);
    if (view) {
        view->photo = correction.MacbethDetector().InputImage();
        view->templateSize = correction.MacbethDetector().TemplateImage().size();
    }
    out = LibraryAccess::Make(std::move(record));
    return true;
}

}  // namespace

bool Calibrate(const std::string& photoPath, const Reference& reference, const CalibrateOptions& options,
               Calibration& out, std::string& error, Diagnostics* sink, CalibrationView* view)
{
    CV_Assert(reference.Valid());
    if (LibraryAccess::Data(reference).layout) {
        return CalibrateOnLayout(reference, options, photoPath, cv::Mat(), photoPath, out, error, sink, view);
    }
    return CalibrateWith(
        reference, options, photoPath, [&](CColorCorrection& c) { return c.Calibrate(photoPath.c_str()); }, out, error,
        sink, view);
}

bool Calibrate(const cv::Mat& photo, const std::string& name, const Reference& reference,
               const CalibrateOptions& options, Calibration& out, std::string& error, Diagnostics* sink)
{
    CV_Assert(photo.type() == CV_8UC3 || photo.type() == CV_16UC3 || photo.type() == CV_32FC3);
    CV_Assert(reference.Valid());
    if (LibraryAccess::Data(reference).layout) {
        return CalibrateOnLayout(reference, options, std::string(), photo, name, out, error, sink, nullptr);
    }
    return CalibrateWith(
        reference, options, name, [&](CColorCorrection& c) { return c.Calibrate(photo, name); }, out, error, sink,
        nullptr);
}

bool Calibrate(const std::string& photoPath, const CalibrateOptions& options, Calibration& out, std::string& error,
               Diagnostics* sink, CalibrationView* view)
{
    error.clear();
    Reference reference;
    if (!Reference::ReadClassic(reference, sink)) {
        return false;  // reported
    }
    return Calibrate(photoPath, reference, options, out, error, sink, view);
}

}  // namespace velvane
