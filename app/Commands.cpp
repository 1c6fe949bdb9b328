/*
 * Holds the usage texts and runs the calibrate and convert subcommands, with file-local copies of
 * the argument scanner and path helpers. RunCalibrate drives CColorCorrection through reference
 * data, chart search and calibration, turns the result into a Calibration, and writes an optional
 * overlay PNG before the JSON. RunConvert decides and checks every output before writing any,
 * reads the calibration once, and converts the photographs in order while the next one is read on
 * another thread. ConvertOne writes each output through OutputFile, so a photograph gets its whole
 * output or none.
 */
#include "Commands.h"

#include "CAnalysis.h"
#include "CalibrationFile.h"
#include "ConsoleDiagnostics.h"
#include "ColorModelFit.h"
#include "LabImage.h"
#include "LabTransform.h"
#include "LabWriter.h"
#include "OutputFile.h"
#include "Overlay.h"
#include "PathIdentity.h"
#include "ProgressLine.h"
#include "ReadFiles.h"

#include "ImageFile.h"

#include <opencv2/imgcodecs.hpp>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>
#include <map>
#include <set>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kProgramUsage[] =
    "Usage: velvane PHOTO CALIB_PHOTO OUT.txt\n"
    "       velvane calibrate [-q] [--model NAME] [--overlay OVERLAY.png] [--exhaustive-search]\n"
    "                         [--max-megapixels N] CALIB_PHOTO CALIBRATION.json\n"
    "       velvane convert [-q] [--format text|tiff] [-o OUT | --output-dir DIR]\n"
    "                       [--max-megapixels N] CALIBRATION.json PHOTO...\n"
    "       velvane help [calibrate|convert]\n"
    "       velvane --version\n"
    "\n"
    "Calibrates the camera from CALIB_PHOTO, a photograph of a Macbeth ColorChecker\n"
    "chart, then writes the CIE L*a*b* of every pixel of PHOTO to OUT.txt: one line\n"
    "per image row, three values per pixel, separated by \", \".\n"
    "\n"
    "The reference data is read from the working directory: data\\CasmatchTmpl.jpg,\n"
    "data\\MacbethTmpl_korr_v2.jpg, Data\\MeasuredMacbethXYZ.csv,\n"
    "Data\\MonitorRGB4913DG.csv and Data\\MonitorXYZ4913N.csv.\n"
    "An existing OUT.txt is replaced only when the whole run succeeds.\n"
    "Photographs are read as 8-bit PNG, JPEG, TIFF, BMP, WebP or PNM files of\n"
    "at most 250 megapixels, turned as their EXIF orientation says; 16-bit and\n"
    "floating-point images and transparent pixels are refused.\n"
    "\n"
    "calibrate saves a calibration with its quality (CIEDE2000 per patch) once;\n"
    "convert applies it to any number of photographs. 'velvane help calibrate'\n"
    "and 'velvane help convert' tell more.\n"
    "\n"
    "Exit status: 0 all written, 1 the work failed (nothing of it written),\n"
    "2 usage error.\n";

// Holds exactly one %s, where CalibrateUsageText puts the model list; the text is a printf format,
// so a literal percent sign added here would have to be written %%.
const char kCalibrateUsage[] =
    "Usage: velvane calibrate [-q] [--model NAME] [--overlay OVERLAY.png] [--exhaustive-search]\n"
    "                         [--max-megapixels N] CALIB_PHOTO CALIBRATION.json\n"
    "\n"
    "Finds the chart in CALIB_PHOTO, measures its 24 patches, fits the colour model\n"
    "and writes CALIBRATION.json: the model's coefficients, where the chart was\n"
    "found, and for every patch its measured colour, its reference and fitted\n"
    "L*a*b* and its colour differences (CIEDE2000 in-sample and leave-one-out,\n"
    "CIE76), with their mean, median, 90th percentile and maximum. Prints one\n"
    "summary line of the fit's quality. Reference data as for the classic run.\n"
    "\n"
    "A photograph whose measured patches are not a chart's (see the README's chart\n"
    "checks), with a patch outside the frame, or whose fit is singular, fails\n"
    "with exit status 1 and writes nothing.\n"
    "\n"
    "Options:\n"
    "  --model NAME           the colour model (default classic):\n"
    "%s"
    "  --overlay OVERLAY.png  also write the photograph with the chart outline, each\n"
    "                         patch's measuring window, index and CIEDE2000\n"
    "                         (green <= 2, amber <= 5, red > 5)\n"
    "  --exhaustive-search    score the chart template at every place of the photograph\n"
    "                         (the reference; the default search finds the same place\n"
    "                         from a reduced photograph, many times faster)\n"
    "  --max-megapixels N     refuse photographs of more than N megapixels, read from\n"
    "                         the file's header before decoding (default 250)\n"
    "  -q, --quiet            print nothing but errors\n";

// Returned as it stands, not used as a format.
const char kConvertUsage[] =
    "Usage: velvane convert [-q] [--format text|tiff] [-o OUT | --output-dir DIR]\n"
    "                       [--max-megapixels N] CALIBRATION.json PHOTO...\n"
    "\n"
    "Converts each PHOTO to CIE L*a*b* with a calibration saved by 'velvane\n"
    "calibrate'. No reference data is needed.\n"
    "\n"
    "Options:\n"
    "  --format text   (default) the classic run's text: one line per image row,\n"
    "                  byte for byte what the classic run writes\n"
    "  --format tiff   a 32-bit float TIFF, three samples per pixel: L*, a*, b*\n"
    "                  (without --format, an OUT ending in .tif or .tiff)\n"
    "  -o OUT          the output file (one PHOTO only); -o /dev/stdout writes\n"
    "                  to standard output, e.g. into a pipe. Its extension must\n"
    "                  suit the format: .tif/.tiff for tiff, not an image's for text\n"
    "  --output-dir DIR\n"
    "                  write DIR/STEM.txt or DIR/STEM.tif for each PHOTO, STEM\n"
    "                  being its file name without the extension\n"
    "  --max-megapixels N\n"
    "                  refuse photographs of more than N megapixels, read from\n"
    "                  the file's header before decoding (default 250)\n"
    "  -q, --quiet     print nothing but errors\n"
    "Without -o or --output-dir each output goes beside its photograph. A PHOTO\n"
    "may be a pipe (/dev/stdin), read once; it needs -o or --output-dir.\n"
    "On a terminal a progress text runs while each photograph converts;\n"
    "otherwise one line is printed per photograph when it is written.\n"
    "\n"
    "Each photograph gets its complete output or none (an earlier file of that\n"
    "name survives); one that fails is reported and the others are converted.\n"
    "Two photographs with the same STEM, or an output that is an input, are\n"
    "refused before anything is written. Exit status 1 if any photograph failed.\n";

std::string CalibrateUsageText()
{
    std::string models;
    // Each model gets a line indented to the description column, its name padded to 16 characters;
    // snprintf cuts a line longer than 255 characters.
    for (const ModelInfo& m : KnownModels()) {
        char line[256];
        std::snprintf(line, sizeof line, "                           %-16s %s\n", m.name, m.description);

        models += line;
    }
    char buf[4096];
    // The finished text is cut at 4095 characters if the model list makes it longer.
    std::snprintf(buf, sizeof buf, kCalibrateUsage, models.c_str());
    return buf;
}

int UsageError(const std::string& command, const std::string& message)
{
    // The command's usage follows a blank line on standard error; 2 is the exit status the usage
    // texts give for a usage error.
    std::fprintf(stderr, "velvane %s: %s\n\n%s", command.c_str(), message.c_str(), CommandUsage(command));
    return 2;
}

// Writes `bytes` to `path` through an OutputFile (all or nothing).
bool WriteWhole(const std::string& path, const void* data, size_t size, std::string& error)
{
    OutputFile out;
    if (!out.Open(path, error)) {
        return false;
    }
    // When Write fails, Commit is still called because it fills `error` with the reason; the
    // result is false either way.
    if (!out.Write(static_cast<const char*>(data), size)) {
        out.Commit(error);  // fails, and says why
        return false;
    }
    return out.Commit(error);
}

// The extension of the file name of `path`, lower case, with its dot; ""
// when it has none.
std::string Extension(const std::string& path)
{
    std::string e = std::filesystem::path(path).extension().string();
    // Lower-cased byte by byte, so "IMG.TIF" gives ".tif"; a name that is only a leading dot and a
    // word, such as ".txt", has no extension and gives "".
    for (char& c : e) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return e;
}

bool IsTiffExtension(const std::string& e) { return e == ".tif" || e == ".tiff"; }

bool IsImageExtension(const std::string& e)
{
    // This list decides which -o names convert refuses for text output.
    for (const char* image : {".tif", ".tiff", ".png", ".jpg", ".jpeg", ".jpe", ".jp2", ".bmp", ".webp", ".pbm",
                              ".pgm", ".ppm", ".pnm", ".exr", ".hdr"}) {
        if (e == image) {
            return true;
        }
    }
    return false;
}

// Options of every subcommand.
struct CommonOptions {
    bool quiet = false;
    int64_t maxPixels = kDefaultMaxImagePixels;
};

// Reads "--max-megapixels N": N a plain non-negative number (0: no limit of
// the program's own).
bool ParseMegapixels(const std::string& text, int64_t& pixels)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    // The leading digit refuses what strtod would otherwise take: blanks, signs, "inf", "nan", a
    // leading point. The cap of 1e9 megapixels keeps the product within int64: "1.5" gives 1500000
    // pixels, "0" gives 0, "-1" and "1e10" fail.
    const double v = std::strtod(begin, &end);
    if (end == begin || *end != '\0' || !std::isfinite(v) || v < 0.0 || v > 1e9 ||
        !std::isdigit(static_cast<unsigned char>(text[0]))) {
        return false;
    }
    pixels = static_cast<int64_t>(std::llround(v * 1e6));
    return true;
}

// Option scanner: options anywhere before "--", values as "--opt VALUE" or
// "--opt=VALUE"; every other argument is a positional one.
class Args {
public:
    explicit Args(const std::vector<std::string>& args) : args_(args) {}

    // The next option; false at the end. Positional arguments met on the
    // way are collected.
    bool NextOption(std::string& option)
    {
        // Each call resumes at i_, and Value advances i_ too when it takes the next argument, so
        // an option's value must be taken before the next call.
        while (i_ < args_.size()) {
            std::string arg = args_[i_++];
            // A lone "-" is positional, and so is every argument after "--".
            if (afterDashes_ || arg.size() < 2 || arg[0] != '-') {
                positional_.push_back(arg);
                continue;
            }
            if (arg == "--") {
                afterDashes_ = true;
                continue;
            }
            value_.clear();
            hasValue_ = false;
            const size_t eq = arg.find('=');
            // Only long options split at '='; "-o=x" is returned whole and refused as unknown.
            if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
                value_ = arg.substr(eq + 1);
                hasValue_ = true;
                arg = arg.substr(0, eq);
            }
            option = arg;
            return true;
        }
        return false;
    }
    // The option's value (inline or the next argument); false when missing
    // or empty.
    bool Value(std::string& value)
    {
        // Without an inline value the next argument is consumed whatever it is: "--format -q"
        // makes "-q" the format; "--format=" is empty and fails.
        if (!hasValue_) {
            if (i_ >= args_.size()) {
                return false;
            }
            value_ = args_[i_++];
        }
        value = value_;
        return !value.empty();
    }
    bool HasInlineValue() const { return hasValue_; }
    // False when `option` was met before: an option that takes one value
    // may be given once.
    bool FirstTime(const std::string& option) { return seen_.insert(option).second; }
    const std::vector<std::string>& Positional() const { return positional_; }

private:
    const std::vector<std::string>& args_;
    std::vector<std::string> positional_;
    size_t i_ = 0;
    std::string value_;
    bool hasValue_ = false;
    bool afterDashes_ = false;
    std::set<std::string> seen_;
};

// Handles the options every subcommand takes; false when `option` is not
// one of them. On a bad value, `error` says so.
bool CommonOption(const std::string& option, Args& args, CommonOptions& common, std::string& error)
{
    // "--quiet=1" carries an inline value and so is not taken here; the caller reports it as
    // unknown.
    if ((option == "-q" || option == "--quiet") && !args.HasInlineValue()) {
        common.quiet = true;
        return true;
    }
    if (option == "--max-megapixels") {
        std::string value;
        // The once-rule is checked before the value is read, and a missing, empty or malformed
        // value all get the same message.
        if (!args.FirstTime(option)) {
            error = "--max-megapixels is given twice";
        } else if (!args.Value(value) || !ParseMegapixels(value, common.maxPixels)) {
            error = "--max-megapixels needs a number of megapixels (0: no limit)";
        }
        return true;
    }
    return false;
}

void PrintSummary(const Calibration& c, const std::string& path)
{
    // s.worstPatch is used as an index into c.patches, so the stats must name one of the patches.
    const ErrorStats& s = c.deltaE00;
    const ErrorStats& l = c.deltaE00LeaveOneOut;
    std::printf("Calibration %s: CIEDE2000 mean %.2f, max %.2f at patch %d (%s); leave-one-out mean %.2f, "
                "max %.2f; written to %s\n",
                c.model.name.c_str(), s.mean, s.max, s.worstPatch,
                c.patches[static_cast<size_t>(s.worstPatch)].name.c_str(), l.mean, l.max, path.c_str());
}

// A photograph as read, or why it could not be.
struct ReadPhoto {
    // An empty image marks a failed read; problem then holds the reader's reason.
    cv::Mat image;
    std::string problem;
};

ReadPhoto ReadPhotograph(const std::string& path)
{
    ReadPhoto r;
    // IMREAD_COLOR asks OpenCV for a three-channel image whatever the file holds.
    r.image = ReadImageFile(path, cv::IMREAD_COLOR, &r.problem);
    return r;
}

// "Can't write the output file OUT: ERROR.\n"
std::string CantWrite(const std::string& out, const std::string& error)
{
    return "Can't write the output file " + out + ": " + error + ".\n";
}

// Converts one photograph, read as `photo`, into `out` as text or TIFF, with
// the running progress text on standard output if `showProgress`.
// Returns false with the message for standard error in `message`: the caller
// prints it, because a photograph may be being read meanwhile, and reading
// takes standard error for the decoder's messages.
bool ConvertOne(const LabTransform& transform, const ReadPhoto& photo, const std::string& photoPath,
                const std::string& out, bool tiff, bool showProgress, std::string& message)
{
    const cv::Mat& image = photo.image;
    // A photograph that could not be read opens no output, so an existing file at `out` is left as
    // it was.
    if (image.empty()) {
        message = "Can't read the photograph " + photoPath + ": " + photo.problem + "; no output was written to " +
                  out + ".\n";
        return false;
    }
    std::string error;
    if (tiff) {
        OutputFile ofs;
        // Opened before converting, so an output that cannot be created is reported without
        // spending the conversion.
        if (!ofs.Open(out, error, ".tif")) {
            message = CantWrite(out, error);
            return false;
        }
        // Uncompressed: OpenCV's default for float colour images is a lossy
        // LogLuv encoding.
        const std::vector<int> params = {cv::IMWRITE_TIFF_COMPRESSION, 1};
        bool written = false;
        std::string problem = "the TIFF image could not be made";
        // Errors that OpenCV throws while converting or encoding are caught and end as an
        // unwritten output, like a false return.
        try {
            const cv::Mat lab = ConvertLabImage(image, transform);
            // TemporaryPath is empty for a pipe or a device, as the branch below handles; a
            // regular file is written to its temporary path first.
            if (!ofs.TemporaryPath().empty()) {
                // Straight into the temporary file, strip by strip: no copy
                // of the whole file in memory.
                written = ofs.WriteWithWriteback([&] { return WriteImageFile(ofs.TemporaryPath(), lab, params, &problem); });
            } else {
                // A pipe or a device: the encoder needs to seek, so the file
                // is made in memory first.
                std::vector<uchar> bytes;
                // The reserve is the pixel data plus 1 MiB for the TIFF's own structures: a
                // 4000x3000 image of three 32-bit floats is 144,000,000 bytes, so 145,048,576 are
                // reserved, sparing reallocations while encoding.
                bytes.reserve(lab.total() * lab.elemSize() + (size_t{1} << 20));
                written = cv::imencode(".tif", lab, bytes, params) &&
                          ofs.Write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            }
        } catch (const cv::Exception&) {
            written = false;
        }
        if (!written) {
            ofs.Fail(problem);  // unless a write through ofs failed first
            ofs.Commit(error);  // fails, says why, and removes the temporary file
            message = CantWrite(out, error);
            return false;
        }
        // Even a fully encoded image can still fail at Commit, so its result decides.
        if (!ofs.Commit(error)) {
            message = CantWrite(out, error);
            return false;
        }
        return true;
    }

    OutputFile ofs;
    if (!ofs.Open(out, error)) {
        message = CantWrite(out, error);
        return false;
    }
    // Multiplied in int64 so large images cannot overflow int: 50000 rows by 50000 columns is
    // 2,500,000,000 pixels, beyond INT_MAX.
    const int64_t total = static_cast<int64_t>(image.rows) * image.cols;
    ProgressLine progress(std::cout, total);
    // A write that fails during WriteLab is learned from Commit below.
    WriteLab(image, transform, ofs, showProgress ? &progress : nullptr);
    // Flushed so the progress text is out before any message about the commit.
    std::cout.flush();
    if (!ofs.Commit(error)) {
        // The leading newline ends the progress text's line before the error.
        message = "\n" + CantWrite(out, error);
        return false;
    }
    return true;
}

}  // namespace

const char* ProgramUsage()
{
    return kProgramUsage;
}

const char* CommandUsage(const std::string& command)
{
    // Built on the first call and kept, so the returned pointer stays valid for the rest of the
    // run; any other command name gets nullptr.
    static const std::string calibrate = CalibrateUsageText();
    if (command == "calibrate") {
        return calibrate.c_str();
    }
    if (command == "convert") {
        return kConvertUsage;
    }
    return nullptr;
}

int RunCalibrate(const std::vector<std::string>& argv)
{
    const std::string cmd = "calibrate";
    std::string model = "classic";
    std::string overlay;
    CommonOptions common;
    CDetect::Search search = CDetect::Search::kFast;
    Args args(argv);
    for (std::string a; args.NextOption(a);) {
        std::string error;
        if (CommonOption(a, args, common, error)) {
            if (!error.empty()) {
                return UsageError(cmd, error);
            }
        } else if (a == "--model") {
            if (!args.FirstTime(a)) {
                return UsageError(cmd, "--model is given twice");
            }
            if (!args.Value(model)) {
                return UsageError(cmd, "--model needs a model name");
            }
        } else if (a == "--overlay") {
            if (!args.FirstTime(a)) {
                return UsageError(cmd, "--overlay is given twice");
            }
            if (!args.Value(overlay)) {
                return UsageError(cmd, "--overlay needs a file name");
            }
            // The overlay's name is checked as soon as it is given, before any file is touched.
            if (Extension(overlay) != ".png") {
                return UsageError(cmd, "the overlay is a PNG image: its name must end in .png");
            }
        } else if (a == "--exhaustive-search" && !args.HasInlineValue()) {
            search = CDetect::Search::kExhaustive;
        } else {
            return UsageError(cmd, "unknown option " + a);
        }
    }
    const std::vector<std::string>& paths = args.Positional();
    // An unknown name is a usage error; the known names are listed in the calibrate usage.
    if (!FindModel(model)) {
        return UsageError(cmd, "unknown model \"" + model + "\"");
    }
    if (paths.size() != 2) {
        return UsageError(cmd, paths.size() < 2 ? "CALIB_PHOTO and CALIBRATION.json are needed"
                                                : "too many arguments");
    }
    const std::string& photo = paths[0];
    const std::string& json = paths[1];
    for (const std::string& output : {json, overlay}) {
        if (output.empty()) {
            continue;
        }
        // The photograph is the only input this path reads, so it is the one each output is
        // compared with.
        const std::string clash = OutputIsRead(output, {{photo, "the calibration photograph " + photo}});
        if (!clash.empty()) {
            std::fprintf(stderr, "%s\n", clash.c_str());
            return 1;
        }
    }
    if (!overlay.empty() && SamePlace(overlay, json)) {
        return UsageError(cmd, "the overlay and the calibration file are the same file");
    }
    // Set before the detector reads the photograph, so the limit applies to it.
    SetPhotographPixelLimit(common.maxPixels);

    ConsoleDiagnostics console(common.quiet);
    // Diagnostics are attached first so loading the reference data can report through them, and
    // the search mode is set before Calibrate uses it.
    CColorCorrection correction;
    correction.SetDiagnostics(&console);
    correction.LoadReferenceData();
    correction.SetChartSearch(search);
    if (!correction.Calibrate(photo.c_str())) {
        if (!correction.FailureReason().empty()) {
            std::fprintf(stderr, "Calibration failed: %s; no calibration was written to %s.\n",
                         correction.FailureReason().c_str(), json.c_str());
        } else {
            std::fprintf(stderr, "Calibration failed: no calibration was written to %s.\n", json.c_str());
        }
        return 1;
    }
    Calibration calibration;
    std::string error;
    // A successful Calibrate is not enough: DescribeCalibration turns the correction into a
    // Calibration for `model`, and its failure too leaves no file written.
    if (!DescribeCalibration(correction, photo, model, calibration, error)) {
        std::fprintf(stderr, "Calibration failed: %s: %s; no calibration was written to %s.\n", photo.c_str(),
                     error.c_str(), json.c_str());
        return 1;
    }
    if (!overlay.empty()) {
        // The overlay is drawn on the detector's input image, given the size of its template.
        const cv::Mat picture = DrawOverlay(correction.MacbethDetector().InputImage(), calibration,
                                            correction.MacbethDetector().TemplateImage().size());
        std::vector<uchar> png;
        if (!cv::imencode(".png", picture, png) ||
            !WriteWhole(overlay, png.data(), png.size(), error)) {
            std::fprintf(stderr, "Can't write the overlay %s: %s; no calibration was written to %s.\n",
                         overlay.c_str(), error.empty() ? "the PNG image could not be made" : error.c_str(),
                         json.c_str());
            return 1;
        }
    }
    const std::string text = CalibrationToJson(calibration);
    // The JSON is written only after the overlay succeeded, so a failed overlay leaves no
    // calibration file.
    if (!WriteWhole(json, text.data(), text.size(), error)) {
        std::fprintf(stderr, "Can't write the calibration file %s: %s.\n", json.c_str(), error.c_str());
        return 1;
    }
    if (!common.quiet) {
        PrintSummary(calibration, json);
    }
    return 0;
}

int RunConvert(const std::vector<std::string>& argv)
{
    const std::string cmd = "convert";
    std::string format;
    std::string single;
    std::string dir;
    CommonOptions common;
    bool hasSingle = false, hasDir = false;
    Args args(argv);
    for (std::string a; args.NextOption(a);) {
        std::string error;
        if (CommonOption(a, args, common, error)) {
            if (!error.empty()) {
                return UsageError(cmd, error);
            }
        } else if (a == "--format") {
            if (!args.FirstTime(a)) {
                return UsageError(cmd, "--format is given twice");
            }
            if (!args.Value(format)) {
                return UsageError(cmd, "--format needs text or tiff");
            }
        } else if (a == "-o" || a == "--output") {
            // -o and --output share the key "-o": "-o a --output b" fails as "-o is given twice".
            if (!args.FirstTime("-o")) {
                return UsageError(cmd, "-o is given twice");
            }
            if (!args.Value(single)) {
                return UsageError(cmd, a + " needs a file name");
            }
            hasSingle = true;
        } else if (a == "--output-dir") {
            if (!args.FirstTime(a)) {
                return UsageError(cmd, "--output-dir is given twice");
            }
            if (!args.Value(dir)) {
                return UsageError(cmd, "--output-dir needs a folder");
            }
            hasDir = true;
        } else {
            return UsageError(cmd, "unknown option " + a);
        }
    }
    const std::vector<std::string>& paths = args.Positional();
    if (!format.empty() && format != "text" && format != "tiff") {
        return UsageError(cmd, "unknown format \"" + format + "\" (text or tiff)");
    }
    if (hasSingle && hasDir) {
        return UsageError(cmd, "-o and --output-dir exclude each other");
    }
    if (paths.size() < 2) {
        return UsageError(cmd, "CALIBRATION.json and at least one PHOTO are needed");
    }
    const std::string calibrationPath = paths[0];
    const std::vector<std::string> photos(paths.begin() + 1, paths.end());
    if (hasSingle && photos.size() != 1) {
        return UsageError(cmd, "-o takes one PHOTO; use --output-dir for several");
    }
    if (hasSingle) {
        // The format follows the output's name unless it is given; a name
        // that contradicts it is refused rather than filled with the wrong
        // kind of bytes.
        const std::string e = Extension(single);
        // Without --format, "-o out.png" is refused, "-o out.TIFF" gives tiff (the extension is
        // lower-cased), and "-o out", "-o lab.txt" or "-o /dev/stdout" give text. With --format
        // tiff a name without an extension is accepted; with --format text any image extension is
        // refused, .tif included.
        if (format.empty()) {
            if (IsImageExtension(e) && !IsTiffExtension(e)) {
                return UsageError(cmd, "convert writes text or a TIFF, not a " + e + " file: name the output "
                                       ".txt or .tif");
            }
            format = IsTiffExtension(e) ? "tiff" : "text";
        } else if (format == "tiff" && !e.empty() && !IsTiffExtension(e)) {
            return UsageError(cmd, "--format tiff writes a TIFF: name the output .tif or .tiff, not " + e);
        } else if (format == "text" && IsImageExtension(e)) {
            return UsageError(cmd, "--format text writes text: name the output .txt, not " + e);
        }
    }
    if (!hasSingle && !hasDir) {
        for (const std::string& photo : photos) {
            struct stat st;
            // A stream has no folder to write beside (nor has /dev/stdin
            // redirected from a file).
            const bool device = photo.rfind("/dev/", 0) == 0 || photo.rfind("/proc/", 0) == 0;
            // A path that stat cannot find passes this test and fails later, when it is read.
            if (device || (stat(photo.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))) {
                return UsageError(cmd, photo + " is a stream or a device, with no folder to write beside: "
                                               "give -o or --output-dir");
            }
        }
    }
    const bool tiff = format == "tiff";
    const std::string extension = tiff ? ".tif" : ".txt";

    // Every output decided and checked before anything is written.
    std::vector<std::string> outputs;
    // Keyed by ResolvedPath, so two spellings it maps to the same key count as one output. Without
    // -o, "shots/a.jpg" and "shots/a.png" both become "shots/a.txt", and the run stops before
    // writing anything.
    std::map<std::string, std::string> byOutput;
    for (const std::string& photo : photos) {
        std::string out;
        if (hasSingle) {
            out = single;
        } else {
            const std::filesystem::path p(photo);
            const std::filesystem::path folder = hasDir ? std::filesystem::path(dir) : p.parent_path();
            // The stem drops only the last extension: "shots/x.y.jpg" gives "shots/x.y.txt"; a
            // photograph named without a folder gives a name relative to the working directory, as
            // its parent_path is empty.
            out = (folder / p.stem()).string() + extension;
        }
        const std::string key = ResolvedPath(out);
        const auto seen = byOutput.find(key);
        if (seen != byOutput.end()) {
            std::fprintf(stderr, "velvane convert: %s and %s would both be written to %s; nothing was written.\n",
                         seen->second.c_str(), photo.c_str(), out.c_str());
            return 1;
        }
        byOutput[key] = photo;
        outputs.push_back(out);
    }
    for (const std::string& out : outputs) {
        // Every output is compared with every positional argument, the calibration file included.
        for (const std::string& input : paths) {
            if (SamePlace(out, input)) {
                std::fprintf(stderr, "velvane convert: the output %s is the input %s; nothing was written.\n",
                             out.c_str(), input.c_str());
                return 1;
            }
        }
    }
    SetPhotographPixelLimit(common.maxPixels);

    Calibration calibration;
    std::string error;
    if (!ReadCalibrationFile(calibrationPath, calibration, error)) {
        std::fprintf(stderr, "Can't read the calibration %s; nothing was written.\n", error.c_str());
        return 1;
    }
    if (hasDir) {
        std::error_code ec;
        // The folder is made only after every check and the calibration read have passed, so a
        // refused run creates none; a folder that already exists is no error.
        std::filesystem::create_directories(dir, ec);
        if (ec) {
            std::fprintf(stderr, "Can't make the output folder %s: %s; nothing was written.\n", dir.c_str(),
                         ec.message().c_str());
            return 1;
        }
    }
    // On a terminal, the running progress; elsewhere (a log, a pipe) one
    // line per photograph once it is written.
    const bool console = !common.quiet && isatty(STDOUT_FILENO) == 1;
    // One transform, built from the calibration once, serves every photograph.
    const LabTransform transform(calibration.model);
    int failed = 0;
    // Each photograph after the first is read on another thread while the
    // one before it is converted and written.
    std::future<ReadPhoto> ahead;
    for (size_t i = 0; i < photos.size(); ++i) {
        // The first photograph is read here; each later one comes from the read started one step
        // before.
        const ReadPhoto photo = ahead.valid() ? ahead.get() : ReadPhotograph(photos[i]);
        if (i + 1 < photos.size()) {
            try {
                // Started only after the current photograph is in hand, so at most one read runs
                // beside the conversion and at most two decoded photographs are held at once.
                ahead = std::async(std::launch::async, ReadPhotograph, photos[i + 1]);
            } catch (const std::system_error&) {
                // std::async throws system_error when no thread can be started; the emptied future
                // makes the next iteration read on this thread.
                ahead = {};  // no thread to be had: the next one is read in turn
            }
        }
        // Nothing printed on standard output when the output itself goes there.
        const bool toStdout = outputs[i] == "/dev/stdout" || SameFile(outputs[i], "/dev/stdout");
        if (console && photos.size() > 1) {
            std::printf("Converting : %s -> %s\n", photos[i].c_str(), outputs[i].c_str());
            std::fflush(stdout);
        }
        std::string message;
        // The running progress goes only to a terminal that is not also the output.
        if (!ConvertOne(transform, photo, photos[i], outputs[i], tiff, console && !toStdout, message)) {
            ++failed;
            if (ahead.valid()) {
                // Waiting keeps this message from mixing with what the decoder of the read in
                // flight writes to standard error.
                ahead.wait();  // standard error is the reader's until it is done
            }
            std::fputs(message.c_str(), stderr);
        } else if (!common.quiet && !console && !toStdout) {
            std::printf("Converted : %s -> %s\n", photos[i].c_str(), outputs[i].c_str());
            std::fflush(stdout);
        }
        // The TIFF branch draws no progress text, so only text output needs its line ended.
        if (console && photos.size() > 1 && !tiff) {
            std::printf("\n");
        }
    }
    // The count is printed only for several photographs; a single failure's own message suffices.
    if (failed > 0 && photos.size() > 1) {
        std::fprintf(stderr, "%d of %zu photographs failed.\n", failed, photos.size());
    }
    // Exit 1 if any photograph failed; the others were still converted and written.
    return failed > 0 ? 1 : 0;
}
