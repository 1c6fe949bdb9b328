/*
 * Calibrates a photographed chart against a Reference and packs the fitted record into a
 * Calibration. Each public Calibrate overload checks its inputs, then hands a lambda to Run. Run
 * wraps the work in a FailureSink and turns its outcome, or an out-of-memory, into a Status. A
 * reference that carries a layout goes to CalibrateOnLayout, where CalibrateLayout detects and
 * fits; any other goes to CalibrateWith, which sets up a CColorCorrection, loads the photograph
 * through it and has DescribeCalibration fill the record. Both paths then write the reference's
 * provenance into the record with RecordReference and, when asked, fill a CalibrationView.
 */
#include "velvane/Calibrate.h"
#include "FailureSink.h"
#include "LibraryAccess.h"

#include "CColorCorrection.h"
#include "CalibrationRecord.h"
#include "ColorModelFit.h"
#include "LayoutCalibration.h"
#include "ChartTarget.h"

#include <cmath>
#include <new>

namespace velvane {

namespace {

// Where the calibration's reference colours came from, into its record.
void RecordReference(const ChartTarget& data, const std::string& adaptation, ::CalibrationRecord& record)
{
    // Copies the source name, digest and three-component white, so that a saved calibration still
    // states which reference it was fitted against.
    record.reference.source = data.colours.source;
    record.reference.sha256 = data.colours.sha256;
    std::copy(data.colours.white, data.colours.white + 3, record.reference.white);
    // `adaptation` is the text AdaptedXYZ left when it made this run's target XYZ.
    record.reference.adaptation = adaptation;
}

// The chart's four corners: as found, else the template's rectangle turned
// and scaled about the found centre.
std::vector<cv::Point2d> Outline(const ChartPlacement& chart, cv::Size templateSize)
{
    // Four detected corners are used as they stand; with any other count, the outline is rebuilt
    // from position, scale and angle.
    if (chart.corners.size() == 4) {
        return chart.corners;
    }
    // Example: a 400×300 template at scale 0.5 and angle 10 gives a 200×150 box centred on
    // chart.position, turned by 10 degrees (RotatedRect takes degrees).
    const cv::RotatedRect outline(
        cv::Point2f(static_cast<float>(chart.position.x), static_cast<float>(chart.position.y)),
        cv::Size2f(static_cast<float>(templateSize.width * chart.scale),
                   static_cast<float>(templateSize.height * chart.scale)),
        static_cast<float>(chart.angle));
    cv::Point2f corners[4];
    // points() writes the corners in RotatedRect's own order; they widen from float to double on
    // return.
    outline.points(corners);
    return {corners[0], corners[1], corners[2], corners[3]};
}

// Calibrates on a chart other than the classic one: the photograph at
// `path`, or `image` when `path` is empty.
bool CalibrateOnLayout(const Reference& reference, const CalibrateOptions& options, const std::string& path,
                       const cv::Mat& image, const std::string& name, Calibration& out, std::string& error,
                       MessageSink* sink, CalibrationView* view)
{
    error.clear();
    const ChartTarget& data = LibraryAccess::Data(reference);
    // The model name is checked first, so an unknown name is reported before the layout-specific
    // refusals below.
    if (!FindModel(options.model)) {
        error = "unknown model \"" + options.model + "\"";
        return false;
    }
    // The classic model fits to the classic chart's fixed tone targets, so a layout chart cannot
    // take it.
    if (options.model == "classic") {
        error = "the classic model's tone targets are the classic chart's: the chart " + data.layout->name +
                " takes the other models";
        return false;
    }
    // This path passes only the search region to CalibrateLayout, so corner hints are refused
    // rather than ignored.
    if (!options.corners.empty()) {
        error = "the corners of the chart are given for the classic chart only";
        return false;
    }
    if (options.region.width < 0 || options.region.height < 0) {
        error = "the search region has a negative width or height";
        return false;
    }
    std::string adaptation;
    // Reference XYZ under options.white, computed before the fit because CalibrateLayout fits to
    // these values.
    const cv::Mat xyz = AdaptedXYZ(data.colours, options.white, adaptation);
    LayoutCalibrationOptions layoutOptions;
    layoutOptions.model = options.model;
    layoutOptions.fit.white = options.white;
    layoutOptions.fit.refine = options.refine;
    layoutOptions.fit.preserveWhite = options.preserveWhite;
    layoutOptions.region = options.region;
    auto record = std::make_shared<::CalibrationRecord>();
    // Filled only when a view is requested, since CalibrateLayout is given nullptr otherwise.
    cv::Mat seen;
    if (!CalibrateLayout(*data.layout, xyz, path, image, name, layoutOptions, *record, error, sink,
                         view ? &seen : nullptr)) {
        return false;
    }
    RecordReference(data, adaptation, *record);
    if (view) {
        view->photo = seen;
        // Layout calibrations take the outline straight from the record's corners; CalibrateWith
        // may instead rebuild it through Outline.
        view->outline = record->chart.corners;
    }
    out = LibraryAccess::Make(std::move(record));
    return true;
}

// Calibrates with `correction`, whose photograph `load` puts in place.
template <typename Load>
bool CalibrateWith(const Reference& reference, const CalibrateOptions& options, const std::string& name, Load load,
                   Calibration& out, std::string& error, MessageSink* sink, CalibrationView* view)
{
    error.clear();
    const ChartTarget& data = LibraryAccess::Data(reference);
    std::string adaptation;
    const cv::Mat xyz = AdaptedXYZ(data.colours, options.white, adaptation);

    // Set-up order matters: sink, template and target XYZ, search mode, then flags and hints; all
    // of it happens before `load` runs the search.
    CColorCorrection correction;
    correction.SetDiagnostics(sink);
    correction.UseReference(data.chartTemplate, xyz);
    correction.SetChartSearch(options.exhaustiveSearch ? CDetect::Search::kExhaustive : CDetect::Search::kFast);
    if (!CheckModelOptions(options.model, false, options.preserveWhite, error)) {
        // Said before the search: no photograph mends the options.
        return false;
    }
    // Flagged patches enter the fit only for the classic model.
    correction.SetFlaggedPatchesFitted(options.model == "classic");
    correction.SetLargerGridWarning(options.largerGridWarning);
    if (!options.corners.empty()) {
        // Given corners must number exactly four, all with finite coordinates; three points, or
        // one point with a NaN x, fail here before any image is read.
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
    // An empty corner list and an empty region are passed as they are.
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
    // On failure, the fit's message is prefixed with the photograph's name, as in "shot.jpg: …".
    if (!DescribeCalibration(correction, name, options.model, *record, error, fit)) {
        error = name + ": " + error;
        return false;
    }
    RecordReference(data, adaptation, *record);
    if (view) {
        // The view holds the detector's input image and an outline that falls back to the template
        // rectangle when detection gave no four corners.
        view->photo = correction.MacbethDetector().InputImage();
        view->outline = Outline(record->chart, correction.MacbethDetector().TemplateImage().size());
    }
    out = LibraryAccess::Make(std::move(record));
    return true;
}

}  // namespace

// Copies the name and description of each entry of KnownModels, in the order KnownModels gives
// them.
std::vector<ModelDescription> Models()
{
    std::vector<ModelDescription> models;
    for (const ModelInfo& m : KnownModels()) {
        models.push_back({m.name, m.description});
    }
    return models;
}

Status CheckCalibrateOptions(const CalibrateOptions& options, bool refineAsked)
{
    std::string error;
    // The same model check CalibrateWith makes, here with the caller's refineAsked where
    // CalibrateWith passes false; it needs no photograph or reference.
    if (!CheckModelOptions(options.model, refineAsked, options.preserveWhite, error)) {
        return Status::Failure(error);
    }
    return Status();
}

namespace {

// Returned before any work starts when the Reference holds no data.
const char kNoReference[] = "no reference to calibrate against: Reference::Read, ReadChart or ReadClassic gives one";

// Runs one calibration, `work(error, sink)` with the call's FailureSink, and
// gives its Status: the reasons the classic parts reported and `error`.
template <typename Work>
Status Run(const std::string& name, Diagnostics* sink, Work work)
{
    // One sink lives through the whole call, so reasons the parts report are joined with `error`
    // by Result, or reach the caller as a warning on success.
    FailureSink collect(sink);
    std::string error;
    try {
        const bool ok = work(error, &collect);
        return collect.Result(ok, error);
    } catch (const std::bad_alloc&) {
        return collect.Failure(name + ": out of memory");
    }
}

}  // namespace

Status Calibrate(const std::string& photoPath, const Reference& reference, const CalibrateOptions& options,
                 Calibration& out, Diagnostics* sink, CalibrationView* view)
{
    // Checked outside Run, so an empty reference fails before the photograph is touched.
    if (!reference.Valid()) {
        return Status::Failure(kNoReference);
    }
    return Run(photoPath, sink, [&](std::string& error, MessageSink* collect) {
        // The layout path reads from the path itself, so it gets an empty image; the path also
        // serves as the record's name.
        if (LibraryAccess::Data(reference).layout) {
            return CalibrateOnLayout(reference, options, photoPath, cv::Mat(), photoPath, out, error, collect, view);
        }
        return CalibrateWith(
            reference, options, photoPath, [&](CColorCorrection& c) { return c.Calibrate(photoPath.c_str()); }, out,
            error, collect, view);
    });
}

Status Calibrate(const cv::Mat& photo, const std::string& name, const Reference& reference,
                 const CalibrateOptions& options, Calibration& out, Diagnostics* sink)
{
    // Accepts only a non-empty three-channel image of 8 or 16 bits or 32-bit float; this overload
    // fills no view.
    if (photo.empty() || (photo.type() != CV_8UC3 && photo.type() != CV_16UC3 && photo.type() != CV_32FC3)) {
        return Status::Failure(name + ": the photograph is not B, G, R of 8 or 16 bits or 32-bit floating point");
    }
    if (!reference.Valid()) {
        return Status::Failure(kNoReference);
    }
    return Run(name, sink, [&](std::string& error, MessageSink* collect) {
        if (LibraryAccess::Data(reference).layout) {
            return CalibrateOnLayout(reference, options, std::string(), photo, name, out, error, collect, nullptr);
        }
        return CalibrateWith(
            reference, options, name, [&](CColorCorrection& c) { return c.Calibrate(photo, name); }, out, error,
            collect, nullptr);
    });
}

Status Calibrate(const std::string& photoPath, const CalibrateOptions& options, Calibration& out, Diagnostics* sink,
                 CalibrationView* view)
{
    Reference reference;
    // The classic reference is loaded first; a failed read returns its Status unchanged, before
    // any photograph is opened.
    const Status read = Reference::ReadClassic(reference, sink);
    if (!read) {
        return read;
    }
    return Calibrate(photoPath, reference, options, out, sink, view);
}

}  // namespace velvane
