/*
 * Runs the measure command: it checks its options and paths, refuses any output that would replace
 * an input, and reads the calibration and the masks shared by all photographs. It then measures
 * each photograph in turn. For each photograph, MeasurePhoto measures the regions of every mask
 * and then every --roi rectangle, numbering them on from one another. It hands each region's
 * statistics to a MeasureTable, whose sink writes to standard output or to an OutputFile. A
 * photograph that fails has its rows dropped and the run goes on. The command returns 0 only when
 * every photograph was measured and every output was written.
 */
#include "Commands.h"

#include "Args.h"
#include "Convert.h"
#include "ImageFile.h"
#include "MeasureOverlay.h"
#include "MeasureTable.h"
#include "OutputFile.h"
#include "PathIdentity.h"
#include "ReadFiles.h"
#include "velvane/Calibration.h"
#include "velvane/Measure.h"

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A mask or label image as read, or why it could not be.
struct ReadMask {
    std::string path;
    cv::Mat image;
    // Says why image is empty: it is set by ReadImageFile or by the depth and channel checks
    // below, and image is filled only after every check passes.
    std::string problem;
};

// Reads a mask (or label image) at its depth, turned as its EXIF orientation
// says, as one grey channel: a colour file whose three channels agree is
// taken as grey, any other colour file is refused.
ReadMask ReadMaskFile(const std::string& path)
{
    ReadMask m;
    m.path = path;
    ImageReadOptions options;
    options.photograph = false;
    // IMREAD_ANYDEPTH | IMREAD_ANYCOLOR keeps 16-bit masks and the stored channel count, so the
    // checks below see the file's own depth and channels.
    cv::Mat image = ReadImageFile(path, cv::IMREAD_ANYDEPTH | cv::IMREAD_ANYCOLOR, &m.problem, options);
    // An unreadable file leaves image empty and the reader's reason in problem.
    if (image.empty()) {
        return m;
    }
    // Float and signed images are refused.
    if (image.depth() != CV_8U && image.depth() != CV_16U) {
        m.problem = "a mask has 8 or 16 bits per pixel";
        return m;
    }
    if (image.channels() == 3) {
        std::vector<cv::Mat> planes;
        cv::split(image, planes);
        // Any pixel whose blue differs from its green or red refuses the file: one pixel (40, 40,
        // 41) is enough, while (40, 40, 40) everywhere is taken as grey 40.
        if (cv::countNonZero(planes[0] != planes[1]) > 0 || cv::countNonZero(planes[0] != planes[2]) > 0) {
            m.problem = "it has colours; a mask is a grey image (0: background)";
            return m;
        }
        // The first plane stands for all three, since they were just found equal.
        image = planes[0];
    } else if (image.channels() != 1) {
        m.problem = "a mask is a grey image (0: background)";
        return m;
    }
    m.image = image;
    return m;
}

// "X,Y,W,H": four integers, X and Y from 0, W and H from 1.
bool ParseRoi(const std::string& text, cv::Rect& rect)
{
    long v[4];
    const char* p = text.c_str();
    for (int i = 0; i < 4; ++i) {
        // std::strtol would skip spaces and take a sign; demanding a digit first rejects " 5",
        // "-5", "+5" and empty parts such as "1,,3,4", and keeps X and Y from 0.
        if (*p < '0' || *p > '9') {
            return false;
        }
        char* end = nullptr;
        v[i] = std::strtol(p, &end, 10);
        // A number beyond any photograph's size (ERANGE gives LONG_MAX) is
        // kept just beyond it: the rectangle then lies outside the
        // photograph, and is reported so.
        v[i] = std::min(v[i], 1'000'000'001L);
        p = end;
        // Each of the first three numbers must be followed by a comma, which p++ steps over; the
        // fourth must end the text.
        if (i < 3 && *p++ != ',') {
            return false;
        }
    }
    // Text after the fourth number is refused, as are zero widths and heights: "10,20,30,40" gives
    // the 30 x 40 rectangle at (10, 20), while "10,20,0,40" and "10,20,30,40," fail.
    if (*p != '\0' || v[2] < 1 || v[3] < 1) {
        return false;
    }
    // The cap at 1,000,000,001 keeps every value within int.
    rect = cv::Rect(static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]), static_cast<int>(v[3]));
    return true;
}

// A --roi as given: its rectangle and its text.
struct Roi {
    cv::Rect rect;
    // The value as typed, repeated in the message when the rectangle does not fit the photograph.
    std::string text;
};

// The regions of one photograph, or the reason it cannot be measured.
bool MeasurePhoto(const velvane::RegionMeasure& measure, const cv::Mat& photo, const std::string& photoPath,
                  const std::vector<ReadMask>& masks, bool labels, const std::vector<Roi>& rois, int64_t minPixels,
                  bool quiet, const std::function<bool(const velvane::RegionStatistics&)>& emit, bool keepRegions,
                  std::vector<velvane::RegionLabels>& regionSets, std::string& message)
{
    // The highest region id used so far in this photograph. It is passed to the next mask's
    // reading, and each --roi takes the id after it, so a mask whose highest id is 12 is followed
    // by rectangles 13, 14 and so on.
    int lastId = 0;
    const char* kind = labels ? "label image" : "mask";
    for (const ReadMask& mask : masks) {
        const std::string name = std::string("the ") + kind + " " + mask.path;
        // A mask from --mask-dir is read per photograph, so an unreadable one fails only this
        // photograph; shared --mask files were checked before measuring began.
        if (mask.image.empty()) {
            message = "can't read " + name + ": " + mask.problem;
            return false;
        }
        // Masks are matched pixel for pixel and never scaled, so the sizes must be equal.
        if (mask.image.size() != photo.size()) {
            message = name + " is " + std::to_string(mask.image.cols) + " x " + std::to_string(mask.image.rows) +
                      " pixels, the photograph " + std::to_string(photo.cols) + " x " + std::to_string(photo.rows);
            return false;
        }
        velvane::RegionLabels regions;
        const velvane::Status read = labels ? velvane::LabelImageRegions(mask.image, minPixels, lastId, regions)
                                            : velvane::MaskRegions(mask.image, minPixels, lastId + 1, regions);
        if (!read) {
            message = name + ": " + read.Message();
            return false;
        }
        // An empty ids list, or one holding only 0, means no region was kept.
        const int top = regions.ids.empty() ? 0 : *std::max_element(regions.ids.begin(), regions.ids.end());
        if (top == 0) {
            // skipped tells an all-zero mask apart from one whose regions were all smaller than
            // --min-pixels.
            message = regions.skipped == 0
                          ? name + " is empty: it has no non-zero pixel"
                          : name + " has no region of at least " + std::to_string(minPixels) + " pixels (--min-pixels)";
            return false;
        }
        if (regions.skipped > 0 && !quiet) {
            std::fprintf(stderr, "velvane measure: %s: %d region%s of %s with fewer than %lld pixels left out.\n",
                         photoPath.c_str(), regions.skipped, regions.skipped == 1 ? "" : "s", mask.path.c_str(),
                         static_cast<long long>(minPixels));
        }
        // Set only when the table refuses a row, so the message below can tell a table failure
        // from a measurement failure.
        std::string emitError;
        const auto each = [&](const velvane::RegionStatistics& s) {
            if (!emit(s)) {
                emitError = "the table could not take its rows";
                return false;
            }
            return true;
        };
        const velvane::Status measured = measure.Measure(photo, regions, each);
        if (!measured) {
            message = emitError.empty() ? name + ": " + measured.Message() : emitError;
            return false;
        }
        // Without an overlay the labels are dropped here rather than kept for every mask.
        if (!keepRegions) {
            regions = velvane::RegionLabels();  // only the overlay draws them
        }
        lastId = std::max(lastId, top);
        regionSets.push_back(std::move(regions));
    }
    // Rectangles have no label image: they are measured from the photograph alone, and the overlay
    // outlines them along their box.
    for (const Roi& roi : rois) {
        velvane::RegionStatistics s;
        // Any failure of MeasureRectangle is reported as the rectangle lying outside the
        // photograph, given with the photograph's size.
        if (!measure.MeasureRectangle(photo, roi.rect, ++lastId, s)) {
            message = "the region --roi " + roi.text + " does not lie inside the photograph (" +
                      std::to_string(photo.cols) + " x " + std::to_string(photo.rows) + " pixels)";
            return false;
        }
        if (!emit(s)) {
            message = "the table could not take its rows";
            return false;
        }
    }
    return true;
}

}  // namespace

// Option errors go through UsageError. The other failures below return 1 after the step that
// failed; only a full success returns 0.
int RunMeasure(const std::vector<std::string>& argv)
{
    const std::string cmd = "measure";
    std::vector<std::string> maskPaths;
    std::vector<Roi> rois;
    std::string maskDir, minText, overlay, csv, json;
    bool labels = false;
    CommonOptions common;
    Args args(argv);
    // Each entry gives an option, its other spelling if any, the string it fills and a description
    // of its value, for Args::TakeValue.
    const std::vector<ValueOption> values = {
        {"--mask-dir", nullptr, &maskDir, "a folder"},   {"--min-pixels", nullptr, &minText, "a number of pixels"},
        {"--overlay", nullptr, &overlay, "a file name"}, {"-o", "--output", &csv, "a file name"},
        {"--json", nullptr, &json, "a file name"},
    };
    for (std::string a; args.NextOption(a);) {
        std::string error, value;
        // A true return from either means the option was taken; a non-empty error then means it
        // was taken badly.
        if (CommonOption(a, args, common, error) || args.TakeValue(a, values, error)) {
            if (!error.empty()) {
                return UsageError(cmd, error);
            }
        } else if (a == "--mask") {
            // --mask may be repeated, and each image is measured in every photograph.
            if (!args.Value(value)) {
                return UsageError(cmd, "--mask needs a mask image");
            }
            maskPaths.push_back(value);
        } else if (a == "--roi") {
            cv::Rect r;
            if (!args.Value(value) || !ParseRoi(value, r)) {
                return UsageError(cmd,
                                  "--roi needs X,Y,W,H: four whole numbers, the rectangle's left column and "
                                  "top row (from 0), width and height (from 1), not \"" +
                                      value + "\"");
            }
            rois.push_back({r, value});
        } else if (a == "--labels") {
            // --labels is a flag, so a value attached to it is refused.
            if (args.HasInlineValue()) {
                return UsageError(cmd, "--labels takes no value");
            }
            labels = true;
        } else {
            return UsageError(cmd, "unknown option " + a);
        }
    }
    const std::vector<std::string>& paths = args.Positional();
    // The overlay is encoded with cv::imencode(".png"), so its name must end in .png.
    if (!overlay.empty() && Extension(overlay) != ".png") {
        return UsageError(cmd, "the overlay is a PNG image: its name must end in .png");
    }
    // The default of 1 keeps every region, however small.
    int64_t minPixels = 1;
    if (!minText.empty()) {
        char* end = nullptr;
        errno = 0;
        const long long v = std::strtoll(minText.c_str(), &end, 10);
        // As for --roi, the first character must be a digit, the whole text must be consumed and
        // strtoll must not overflow: "250" is taken, while "0", "-5", "5k" and
        // "99999999999999999999" are refused.
        if (minText[0] < '0' || minText[0] > '9' || *end != '\0' || errno != 0 || v < 1) {
            return UsageError(cmd, "--min-pixels needs a whole number from 1, not \"" + minText + "\"");
        }
        minPixels = v;
    }
    if (!csv.empty() && !json.empty()) {
        return UsageError(cmd, "-o and --json exclude each other");
    }
    if (maskPaths.empty() && maskDir.empty() && rois.empty()) {
        return UsageError(cmd, "no region to measure: give --mask, --mask-dir or --roi");
    }
    if (labels && maskPaths.empty() && maskDir.empty()) {
        return UsageError(cmd, "--labels applies to the images of --mask or --mask-dir");
    }
    // The first positional argument is the calibration; the rest are photographs.
    if (paths.size() < 2) {
        return UsageError(cmd, "CALIBRATION.json and at least one PHOTO are needed");
    }
    const std::string calibrationPath = paths[0];
    const std::vector<std::string> photos(paths.begin() + 1, paths.end());
    // One overlay file holds one photograph's picture.
    if (!overlay.empty() && photos.size() != 1) {
        return UsageError(cmd, "--overlay draws one photograph: give one PHOTO");
    }
    // The table file, CSV or JSON; when it is empty, the table goes to standard output.
    const std::string table = json.empty() ? csv : json;

    // Every input, so that no output replaces one.
    std::vector<std::pair<std::string, std::string>> inputs = {{calibrationPath, "the calibration " + calibrationPath}};
    for (const std::string& p : photos) {
        inputs.emplace_back(p, "the photograph " + p);
    }
    for (const std::string& m : maskPaths) {
        inputs.emplace_back(m, "the mask " + m);
    }
    std::vector<std::string> dirMasks;
    if (!maskDir.empty()) {
        for (const std::string& p : photos) {
            // Each photograph's mask is the .png named after its stem in the folder: with
            // --mask-dir masks, the photograph shots/a.tif uses masks/a.png. dirMasks[i] belongs
            // to photos[i].
            dirMasks.push_back((std::filesystem::path(maskDir) / std::filesystem::path(p).stem()).string() + ".png");
            inputs.emplace_back(dirMasks.back(), "the mask " + dirMasks.back());
        }
    }
    for (const std::string& output : {table, overlay}) {
        if (output.empty()) {
            continue;
        }
        // OutputIsRead returns a ready message when the output names one of the inputs.
        const std::string clash = OutputIsRead(output, inputs);
        if (!clash.empty()) {
            std::fprintf(stderr, "%s\n", clash.c_str());
            return 1;
        }
    }
    if (!overlay.empty() && !table.empty() && SamePlace(overlay, table)) {
        return UsageError(cmd, "the overlay and the table are the same file");
    }
    // Set before any photograph is read.
    SetPhotographPixelLimit(common.maxPixels);

    velvane::Calibration calibration;
    std::string error;
    if (!ReadCalibrationFile(calibrationPath, calibration)) {
        return 1;
    }
    velvane::RegionMeasure measure;
    const velvane::Status prepared = velvane::RegionMeasure::Create(calibration, measure);
    if (!prepared) {
        std::fprintf(stderr, "Can't measure with the calibration %s: %s; nothing was written.\n",
                     calibrationPath.c_str(), prepared.Message().c_str());
        return 1;
    }
    // The masks that every photograph shares, read once.
    std::vector<ReadMask> shared;
    // Shared masks are read and checked before the output is opened, so a bad --mask ends the run
    // with nothing written.
    for (const std::string& m : maskPaths) {
        shared.push_back(ReadMaskFile(m));
        if (shared.back().image.empty()) {
            std::fprintf(stderr, "Can't read the %s %s: %s; nothing was written.\n", labels ? "label image" : "mask",
                         m.c_str(), shared.back().problem.c_str());
            return 1;
        }
    }

    // The table goes out photograph by photograph as it is measured, never
    // held whole; a file replaces an earlier one only when the run succeeds.
    OutputFile out;
    std::string outError;
    // The file is opened before any measuring, so a path that cannot be written fails at once.
    if (!table.empty() && !out.Open(table, outError)) {
        std::fprintf(stderr, "Can't write the output file %s: %s.\n", table.c_str(), outError.c_str());
        return 1;
    }
    // Set by the sink on its first failed write and never cleared; it stops the photograph loop
    // and skips the table's end.
    bool sinkFailed = false;
    MeasureTable rows(calibrationPath, calibration, !json.empty(), [&](const char* data, size_t size) {
        const bool ok = table.empty() ? std::fwrite(data, 1, size, stdout) == size : out.Write(data, size);
        sinkFailed = sinkFailed || !ok;
        return ok;
    });
    int failed = 0;
    for (size_t i = 0; i < photos.size() && !sinkFailed; ++i) {
        const ReadPhoto photo = ReadPhotograph(photos[i]);
        std::string message;
        // The overlay labels the regions from their statistics.
        std::vector<velvane::RegionStatistics> stats;
        std::vector<velvane::RegionLabels> regionSets;
        bool done = false;
        std::string tableError;
        // BeginPhoto runs even for an unreadable photograph, so the EndPhoto below always closes
        // the photograph and forgets its rows when it failed.
        rows.BeginPhoto(photos[i], tableError);
        // Statistics are collected only when an overlay is drawn; rows.Add fills tableError when
        // it fails.
        const auto emit = [&](const velvane::RegionStatistics& s) {
            if (!overlay.empty()) {
                stats.push_back(s);
            }
            return rows.Add(s, tableError);
        };
        if (photo.image.empty()) {
            message = "Can't read the photograph " + photos[i] + ": " + photo.problem;
        } else {
            // Copying a ReadMask copies cv::Mat headers, which share the shared masks' pixels
            // rather than duplicating them.
            std::vector<ReadMask> masks = shared;
            if (!maskDir.empty()) {
                masks.push_back(ReadMaskFile(dirMasks[i]));
            }
            done = MeasurePhoto(measure, photo.image, photos[i], masks, labels, rois, minPixels, common.quiet, emit,
                                !overlay.empty(), regionSets, message);
            if (!done) {
                // A table error is reported as such rather than as a measurement failure.
                message = tableError.empty() ? "Can't measure " + photos[i] + ": " + message
                                             : "Can't write the table: " + tableError;
            }
        }
        // The overlay is drawn only for a measured photograph; failing to write it marks the
        // photograph failed, so its rows are dropped too.
        if (done && !overlay.empty()) {
            if (stats.size() > kMaxOverlayLabels && !common.quiet) {
                std::fprintf(stderr,
                             "velvane measure: %s: %zu regions: the overlay outlines them without labels (labels "
                             "up to %zu regions).\n",
                             photos[i].c_str(), stats.size(), kMaxOverlayLabels);
            }
            const cv::Mat picture = DrawMeasureOverlay(photo.image, regionSets, stats);
            std::vector<unsigned char> png;
            if (!cv::imencode(".png", picture, png) || !WriteWholeFile(overlay, png.data(), png.size(), error)) {
                message = "Can't write the overlay " + overlay + ": " + error;
                done = false;
            }
        }
        // A false EndPhoto while the sink still works is a spool failure and ends the run at once;
        // a sink failure instead ends the loop and is reported below.
        if (!rows.EndPhoto(done, tableError) && !sinkFailed) {
            message = "Can't write the table: " + tableError;
            std::fprintf(stderr, "%s.\n", message.c_str());
            return 1;
        }
        if (!done) {
            ++failed;
            std::fprintf(stderr, "%s.\n", message.c_str());
        }
    }
    // When every photograph failed, neither Finish nor Commit runs; a lone photograph's reason was
    // already printed above.
    if (!sinkFailed && failed == static_cast<int>(photos.size())) {
        if (photos.size() > 1) {
            std::fprintf(stderr, "No photograph could be measured; nothing was written.\n");
        }
        return 1;
    }
    if (!sinkFailed) {
        // A sink failure while writing the table's end sets sinkFailed, which is checked for
        // standard output below.
        rows.Finish();
    }
    if (table.empty()) {
        // fflush pushes out buffered rows, and ferror catches a write error that happened earlier.
        if (sinkFailed || std::fflush(stdout) != 0 || std::ferror(stdout)) {
            std::fprintf(stderr, "Can't write the table to standard output.\n");
            return 1;
        }
    } else if (!out.Commit(outError)) {  // says why a write failed
        std::fprintf(stderr, "Can't write the output file %s: %s.\n", table.c_str(), outError.c_str());
        return 1;
    }
    // The table of the photographs that succeeded is kept, but the exit status still reports the
    // failures.
    if (failed > 0) {
        std::fprintf(stderr, "%d of %zu photographs failed; the table holds the others.\n", failed, photos.size());
        return 1;
    }
    return 0;
}
