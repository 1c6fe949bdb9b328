/*
 * Runs the calibrate subcommand on the library: options become a CalibrateOptions, combinations
 * that cannot go together are refused as usage errors (exit 2), and no output may be an input or
 * share a file with another output. Reference colours are then read from a chart, a reference file
 * or the built-in classic set, the photograph is calibrated, and files are written in a fixed
 * order: overlay, calibration JSON, report. A failed overlay therefore leaves no JSON, while a
 * failed report leaves the JSON in place; either exits with 1.
 */
#include "Commands.h"

#include "Args.h"
#include "ConsoleDiagnostics.h"
#include "ImageFile.h"
#include "OutputFile.h"
#include "Overlay.h"
#include "PathIdentity.h"
#include "ReadFiles.h"
#include "Report.h"
#include "velvane/Calibrate.h"
#include "velvane/Reference.h"
#include "velvane/White.h"

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#ifndef VELVANE_VERSION
// The string lands in the HTML report's version field.
#define VELVANE_VERSION "unknown"
#endif

namespace {

// The one line that sums up a calibration's quality.
void PrintSummary(const velvane::Calibration& c, const std::string& path)
{
    const velvane::Calibration::Summary s = c.DeltaE00();
    const velvane::Calibration::Summary l = c.DeltaE00LeaveOneOut();
    // The patches the fit left out, named: the figures hold for the others.
    std::string clipped, crushed, covered;
    for (const velvane::Calibration::Patch& p : c.Patches()) {
        // Each flagged patch joins exactly one list, clipped before crushed before occluded; an
        // unflagged patch binds to the covered list but is skipped by the test below.
        std::string& list = p.clipped ? clipped : p.crushed ? crushed : covered;
        if (p.clipped || p.crushed || p.occluded) {
            list += (list.empty() ? "" : ", ") + p.name;
        }
    }
    // The classic fit is the literal one: it fits them.
    const std::string out = c.ModelName() == "classic" ? ", fitted: " : ", left out: ";
    // A large chart's figures are cross-validated in folds: named so.
    const std::string validation = c.Validation() == "leave-one-out" ? "leave-one-out" : c.Validation();
    std::string left;
    for (const velvane::Calibration::Patch& p : c.Patches()) {
        if (!p.leaveOneOutFailure.empty()) {
            left += "; no " + validation + " figure for patch " + std::to_string(p.index) + " (" + p.name +
                    "): the fit without it failed: " + p.leaveOneOutFailure;
        }
    }
    // For the classic model clipped and crushed patches are reported as "fitted", for the others
    // as "left out"; covered patches are left out either way.
    if (!clipped.empty()) {
        left += "; clipped" + out + clipped;
    }
    if (!crushed.empty()) {
        left += "; crushed" + out + crushed;
    }
    if (!covered.empty()) {
        left += "; covered, left out: " + covered;
    }
    // The chart when it is not the classic one: "on sg (140 patches)".
    const std::string chart =
        c.Chart() == "classic" ? "" : " on " + c.Chart() + " (" + std::to_string(c.PatchCount()) + " patches)";
    // s.worstPatch indexes Patches() directly, so the summary relies on it naming one of the
    // calibration's patches.
    std::printf(
        "Calibration %s (%s)%s: CIEDE2000 mean %.2f, max %.2f at patch %d (%s); %s mean %.2f, "
        "max %.2f%s; written to %s\n",
        c.ModelName().c_str(), c.ModelDetail().c_str(), chart.c_str(), s.mean, s.max, s.worstPatch,
        c.Patches()[static_cast<size_t>(s.worstPatch)].name.c_str(), validation.c_str(), l.mean, l.max, left.c_str(),
        path.c_str());
}

// "N1,N2,...": exactly `count` finite numbers, as C writes them.
bool ParseNumberList(const std::string& text, size_t count, std::vector<double>& values)
{
    values.clear();
    const char* p = text.c_str();
    // Whitespace is refused by hand because strtod would skip it: "1, 2" fails. Each number but
    // the last must be followed by a comma and the last by the end of the text: for count 4,
    // "1,2,3,4" passes while "1,2,3" and "1,2,3,4," fail. strtod still takes forms such as "1e3"
    // or "-0.5".
    while (values.size() < count) {
        if (*p == '\0' || std::isspace(static_cast<unsigned char>(*p))) {
            return false;
        }
        char* end = nullptr;
        const double v = std::strtod(p, &end);
        if (end == p || !std::isfinite(v)) {
            return false;
        }
        values.push_back(v);
        p = end;
        // p moves past the comma only between numbers, so after the last number it still points at
        // whatever follows, which the final test checks.
        if (values.size() < count && *p++ != ',') {
            return false;
        }
    }
    return *p == '\0';
}

}  // namespace

// Every option is read before any combination is judged, so the order of options never matters;
// each refusal below exits with 2 and the usage, except an output that is an input, which exits
// with 1.
int RunCalibrate(const std::vector<std::string>& argv)
{
    const std::string cmd = "calibrate";
    std::string model = "auto";
    std::string fit;
    bool preserveWhite = false;
    std::string overlay;
    std::string report;
    std::string reference;
    std::string whiteName;
    std::string chart;
    std::string referenceWhite;
    std::string corners, region;
    CommonOptions common;
    bool exhaustive = false;
    Args args(argv);
    // Each entry may be given once; TakeValue reports a repeat or a missing value through `error`.
    const std::vector<ValueOption> values = {
        {"--model", nullptr, &model, "a model name"},
        {"--reference", nullptr, &reference, "a CGATS file or an edition's name"},
        {"--white", nullptr, &whiteName, "classic, d50, d65 or X,Y,Z"},
        {"--chart", nullptr, &chart, "classic, sg or a chart file (.cht)"},
        {"--reference-white", nullptr, &referenceWhite, "d50, d65 or X,Y,Z"},
        {"--overlay", nullptr, &overlay, "a file name"},
        {"--report", nullptr, &report, "a file name"},
        {"--fit", nullptr, &fit, "least-squares or ciede2000"},
        {"--corners", nullptr, &corners, "X1,Y1,X2,Y2,X3,Y3,X4,Y4"},
        {"--region", nullptr, &region, "X,Y,W,H"},
    };
    for (std::string a; args.NextOption(a);) {
        std::string error;
        // Both calls return true for an option they own even when its value is bad, so an empty
        // error is what marks success.
        if (CommonOption(a, args, common, error) || args.TakeValue(a, values, error)) {
            if (!error.empty()) {
                return UsageError(cmd, error);
            }
        } else if (a == "--preserve-white" && !args.HasInlineValue()) {
            preserveWhite = true;
        } else if (a == "--exhaustive-search" && !args.HasInlineValue()) {
            exhaustive = true;
        } else {
            // A flag given with an inline value, such as "--exhaustive-search=1", falls through to
            // here as unknown.
            return UsageError(cmd, "unknown option " + a);
        }
    }
    const std::vector<std::string>& paths = args.Positional();
    if (!overlay.empty() && Extension(overlay) != ".png") {
        return UsageError(cmd, "the overlay is a PNG image: its name must end in .png");
    }
    if (!fit.empty() && fit != "least-squares" && fit != "ciede2000") {
        return UsageError(cmd, "--fit is least-squares or ciede2000, not \"" + fit + "\"");
    }
    velvane::CalibrateOptions options;
    options.model = model;
    options.preserveWhite = preserveWhite;
    const velvane::Status taken = velvane::CheckCalibrateOptions(options, fit == "ciede2000");
    // The library refuses either an unknown model or a combination it does not take; a model it
    // lists is reported as the classic fit, which takes neither --fit ciede2000 nor
    // --preserve-white.
    if (!taken) {
        const std::vector<velvane::ModelDescription> models = velvane::Models();
        if (std::none_of(models.begin(), models.end(),
                         [&](const velvane::ModelDescription& m) { return m.name == model; })) {
            return UsageError(cmd, taken.Message());
        }
        return UsageError(cmd, "the " + model +
                                   " model is the classic least-squares fit: --fit ciede2000 and "
                                   "--preserve-white are for the other models");
    }
    if (!whiteName.empty()) {
        // The named white is parsed straight into options.white; without --white the options keep
        // their own default.
        const velvane::Status named = velvane::WhiteByName(whiteName, options.white);
        if (!named) {
            return UsageError(cmd, named.Message());
        }
    }
    std::vector<double> numbers;
    if (!corners.empty()) {
        if (!ParseNumberList(corners, 8, numbers)) {
            return UsageError(cmd,
                              "--corners needs X1,Y1,X2,Y2,X3,Y3,X4,Y4: the centres of the four corner patches "
                              "in pixels, eight numbers, not \"" +
                                  corners + "\"");
        }
        // The eight numbers pair up in order into the four corner points.
        for (size_t i = 0; i < 8; i += 2) {
            options.corners.emplace_back(numbers[i], numbers[i + 1]);
        }
    }
    if (!region.empty()) {
        // Each number must be whole and from 0 to 1e9, and width and height at least 1:
        // "10,20,300,200" passes, "10,20,0,5" and "1.5,0,4,4" fail.
        const bool whole = ParseNumberList(region, 4, numbers) &&
                           std::all_of(numbers.begin(), numbers.end(),
                                       [](double v) { return v == std::floor(v) && v >= 0.0 && v <= 1e9; }) &&
                           numbers[2] >= 1.0 && numbers[3] >= 1.0;
        if (!whole) {
            return UsageError(cmd,
                              "--region needs X,Y,W,H: four whole numbers, the rectangle's left column and top row "
                              "(from 0), width and height (from 1), not \"" +
                                  region + "\"");
        }
        // Width and height are capped so that left plus width, and top plus height, stay within
        // 2e9, below the int limit, so the rectangle's far edge cannot overflow.
        options.region = cv::Rect(static_cast<int>(numbers[0]), static_cast<int>(numbers[1]),
                                  static_cast<int>(std::min(numbers[2], 2e9 - numbers[0])),
                                  static_cast<int>(std::min(numbers[3], 2e9 - numbers[1])));
    }
    // Any chart other than classic is a layout: it is found by its grid of patches, and the
    // classic-only options are refused with it below.
    const bool layout = !chart.empty() && chart != "classic";
    double statedWhite[3] = {};
    if (!referenceWhite.empty()) {
        // "classic" is refused here, unlike for --white; only d50, d65 or X,Y,Z describe the white
        // of stated reference values.
        if (referenceWhite == "classic" || !velvane::WhiteByName(referenceWhite, statedWhite)) {
            return UsageError(cmd,
                              "--reference-white is d50, d65 or X,Y,Z (the white of reference values whose "
                              "file names none), not \"" +
                                  referenceWhite + "\"");
        }
        // With the classic chart and no reference file there are no stated values for the white to
        // describe.
        if (!layout && reference.empty()) {
            return UsageError(cmd, "--reference-white says the white of the values of --reference: give the file");
        }
    }
    if (layout && model == "classic") {
        return UsageError(cmd, "the classic model's tone targets are the classic chart's: --chart " + chart +
                                   " takes the other models");
    }
    if (layout && !corners.empty()) {
        return UsageError(cmd, "--corners names the classic chart's corner patches: with --chart " + chart +
                                   " the chart is searched (--region limits where)");
    }
    if (layout && exhaustive) {
        return UsageError(cmd, "--exhaustive-search is the classic chart's template search: --chart " + chart +
                                   " is found by its grid of patches");
    }
    if (!corners.empty() && !region.empty()) {
        return UsageError(cmd, "--corners and --region exclude each other: the corners say where the chart is");
    }
    if (paths.size() != 2) {
        return UsageError(cmd, paths.size() < 2 ? "CALIB_PHOTO and CALIBRATION.json are needed" : "too many arguments");
    }
    const std::string& photo = paths[0];
    const std::string& json = paths[1];
    // Each output is compared with every file the run will read, the reference and chart files
    // included when given; outputs are compared with each other just below.
    for (const std::string& output : {json, overlay, report}) {
        if (output.empty()) {
            continue;
        }
        std::vector<std::pair<std::string, std::string>> inputs = {{photo, "the calibration photograph " + photo}};
        if (!reference.empty()) {
            inputs.emplace_back(reference, "the reference file " + reference);
        }
        if (layout) {
            inputs.emplace_back(chart, "the chart file " + chart);
        }
        const std::string clash = OutputIsRead(output, inputs);
        if (!clash.empty()) {
            std::fprintf(stderr, "%s\n", clash.c_str());
            return 1;
        }
    }
    if (!overlay.empty() && SamePlace(overlay, json)) {
        return UsageError(cmd, "the overlay and the calibration file are the same file");
    }
    if (!report.empty() && (SamePlace(report, json) || (!overlay.empty() && SamePlace(report, overlay)))) {
        return UsageError(cmd, "the report needs a file of its own");
    }
    // Set before any photograph is opened, so the limit applies to the header read that precedes
    // decoding.
    SetPhotographPixelLimit(common.maxPixels);

    ConsoleDiagnostics console(common.quiet);
    // The options are completed here; model and preserveWhite repeat what CheckCalibrateOptions
    // already saw.
    options.model = model;
    options.exhaustiveSearch = exhaustive;
    // Anything but least-squares, the empty default included, asks for the refining fit.
    options.refine = fit != "least-squares";
    options.preserveWhite = preserveWhite;
    velvane::Calibration calibration;
    velvane::CalibrationView view;
    velvane::Reference colours;
    bool chartUnknown = false;
    // ReadChart serves a layout or a stated reference white (then with the classic chart);
    // otherwise the built-in classic values or the given reference file are read. An unknown chart
    // comes back as chartUnknown, a usage error rather than a failure.
    velvane::Status done = layout || !referenceWhite.empty()
                               ? velvane::Reference::ReadChart(layout ? chart : "classic", reference,
                                                               referenceWhite.empty() ? nullptr : statedWhite, colours,
                                                               &console, &chartUnknown)
                           : reference.empty() ? velvane::Reference::ReadClassic(colours, &console)
                                               : velvane::Reference::Read(reference, colours, &console);
    if (chartUnknown) {
        // Each known chart is followed by ", ", so with charts classic and sg the message reads
        // "--chart is classic, sg, or a chart file (.cht); there is no file X".
        return UsageError(
            cmd, "--chart is " +
                     [] {
                         std::string names;
                         for (const std::string& c : velvane::Reference::Charts()) {
                             names += c + ", ";
                         }
                         return names;
                     }() +
                     "or a chart file (.cht); there is no file " + chart);
    }
    if (done) {
        // The view, which supplies the photograph and the chart outline, is asked for only when
        // the overlay or the report needs it.
        done = velvane::Calibrate(photo, colours, options, calibration, &console,
                                  overlay.empty() && report.empty() ? nullptr : &view);
    }
    if (!done) {
        PrintCalibrationFailure(done, "no calibration was written to " + json);
        return 1;
    }
    std::string error;
    if (!overlay.empty()) {
        const cv::Mat picture = DrawOverlay(view.photo, calibration, view.outline);
        std::vector<uchar> png;
        // A failed imencode leaves `error` empty, which selects the message about the PNG image.
        if (!cv::imencode(".png", picture, png) || !WriteWholeFile(overlay, png.data(), png.size(), error)) {
            std::fprintf(stderr, "Can't write the overlay %s: %s; no calibration was written to %s.\n", overlay.c_str(),
                         error.empty() ? "the PNG image could not be made" : error.c_str(), json.c_str());
            return 1;
        }
    }
    const std::string text = calibration.ToJson();
    if (!WriteWholeFile(json, text.data(), text.size(), error)) {
        std::fprintf(stderr, "Can't write the calibration file %s: %s.\n", json.c_str(), error.c_str());
        return 1;
    }
    if (!report.empty()) {
        ReportInput input;
        input.calibration = calibration;
        input.calibrationFile = json;
        input.photo = view.photo;
        input.version = VELVANE_VERSION;
        const std::string page = RenderReportHtml(input);
        if (!WriteWholeFile(report, page.data(), page.size(), error)) {
            std::fprintf(stderr, "Can't write the report %s: %s (the calibration was written to %s).\n", report.c_str(),
                         error.c_str(), json.c_str());
            return 1;
        }
    }
    // The summary comes only after every requested file has been written.
    if (!common.quiet) {
        PrintSummary(calibration, json);
    }
    return 0;
}
