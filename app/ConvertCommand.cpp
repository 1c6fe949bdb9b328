/*
 * Runs the convert subcommand: it parses the options, settles the output format and every output
 * path, and refuses collisions and outputs that are inputs before reading the calibration and
 * converting each photograph. A photograph becomes either L*a*b* text or TIFF through ConvertOne,
 * or a colour-corrected picture through ConvertOneImage with an RgbTransform and an ICC profile.
 * The next photograph is read on a second thread while the current one is converted. The status is
 * 2 on a usage error, 1 when any photograph failed or the run was stopped, and 0 otherwise.
 */
#include "Commands.h"

#include "Args.h"
#include "ReadFiles.h"
#include "Convert.h"
#include "CorrectedImage.h"
#include "ImageFile.h"
#include "PathIdentity.h"
#include "velvane/Calibration.h"
#include "velvane/Export.h"
#include "velvane/OutputSpace.h"
#include "velvane/Transform.h"

#include <cstdio>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <stdexcept>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

int RunConvert(const std::vector<std::string>& argv)
{
    const std::string cmd = "convert";
    std::string format;
    std::string single;
    std::string dir;
    std::string spaceName;
    std::string depthText;
    CommonOptions common;
    Args args(argv);
    const std::vector<ValueOption> values = {
        {"--format", nullptr, &format, "text, tiff or image"},
        {"--space", nullptr, &spaceName, std::string("an output space: ") + velvane::OutputSpaceChoices()},
        {"--depth", nullptr, &depthText, "8 or 16"},
        {"-o", "--output", &single, "a file name"},
        {"--output-dir", nullptr, &dir, "a folder"},
    };
    // Either handler may claim the option and still set error for a bad value, which then becomes
    // a usage error.
    for (std::string a; args.NextOption(a);) {
        std::string error;
        if (CommonOption(a, args, common, error) || args.TakeValue(a, values, error)) {
            if (!error.empty()) {
                return UsageError(cmd, error);
            }
        } else {
            return UsageError(cmd, "unknown option " + a);
        }
    }
    const bool hasSingle = !single.empty(), hasDir = !dir.empty();
    const std::vector<std::string>& paths = args.Positional();
    // An empty format means none was given; with -o it is settled from the extension below, and
    // otherwise the output is text.
    if (!format.empty() && format != "text" && format != "tiff" && format != "image") {
        return UsageError(cmd, "unknown format \"" + format + "\" (text, tiff or image)");
    }
    velvane::OutputSpace space = velvane::OutputSpace::kSrgb;
    if (!spaceName.empty() && !velvane::ParseOutputSpace(spaceName, space)) {
        return UsageError(cmd, "unknown output space \"" + spaceName + "\" (" + velvane::OutputSpaceChoices() + ")");
    }
    // Only the exact texts 8 and 16 pass, so the std::stoi below cannot throw.
    if (!depthText.empty() && depthText != "8" && depthText != "16") {
        return UsageError(cmd, "--depth needs 8 or 16, not \"" + depthText + "\"");
    }
    if (hasSingle && hasDir) {
        return UsageError(cmd, "-o and --output-dir exclude each other");
    }
    // The first positional is the calibration, so at least two are needed.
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
        RgbImageType type;
        if (format.empty()) {
            // A corrected image is asked for by name: an L*a*b* run into a
            // .png must not turn silently into a picture.
            if (IsImageExtension(e) && !IsTiffExtension(e)) {
                return UsageError(cmd, "convert writes text or a TIFF, not a " + e +
                                           " file: name the output .txt or .tif, or give --format image for a "
                                           "colour-corrected photograph");
            }
            // A TIFF extension gives tiff; anything else that is not an image extension, including
            // no extension, gives text.
            format = IsTiffExtension(e) ? "tiff" : "text";
        } else if (format == "image" && !e.empty() && !RgbImageTypeOfExtension(e, type)) {
            return UsageError(cmd,
                              "--format image writes a .png, .tif/.tiff or .jpg/.jpeg file (PNG without an "
                              "extension, as to /dev/stdout), not " +
                                  e);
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
            // A path under /dev/ or /proc/ counts as a stream without stat; otherwise stat must
            // succeed and show neither a regular file nor a folder, so a missing path passes here
            // and fails only when it is read.
            if (device || (stat(photo.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))) {
                return UsageError(cmd, photo +
                                           " is a stream or a device, with no folder to write beside: "
                                           "give -o or --output-dir");
            }
        }
    }
    const bool tiff = format == "tiff";
    const bool image = format == "image";
    // Either option without the image format is refused, and the message names --space whenever it
    // was given.
    if (!image && (!spaceName.empty() || !depthText.empty())) {
        return UsageError(cmd, std::string(spaceName.empty() ? "--depth" : "--space") +
                                   " applies to --format image (a colour-corrected photograph)");
    }
    ImageTarget imageTarget;
    if (image) {
        // The file type follows -o's extension; --output-dir, outputs
        // beside the photographs and a name without extension (a pipe) are PNG.
        if (!hasSingle || !RgbImageTypeOfExtension(Extension(single), imageTarget.type)) {
            imageTarget.type = RgbImageType::kPng;
        }
        const bool jpeg = imageTarget.type == RgbImageType::kJpeg;
        // The depth defaults to 8 for JPEG and 16 for PNG or TIFF; an explicit 16 with JPEG is
        // refused next.
        imageTarget.depth = depthText.empty() ? (jpeg ? 8 : 16) : std::stoi(depthText);
        if (jpeg && imageTarget.depth != 8) {
            return UsageError(cmd, "a JPEG image holds 8 bits per sample: --depth 16 needs a .png or .tif output");
        }
    }
    // This extension is used only for outputs named from a photograph's stem; -o keeps its name as
    // given.
    const std::string extension = tiff ? ".tif" : image ? ".png" : ".txt";

    // Every output decided and checked before anything is written.
    std::vector<std::string> outputs;
    // Keyed by ResolvedPath of each output; for example, photographs a.jpg and a.png in one folder
    // both become a.txt, and the run stops with status 1 before anything is written.
    std::map<std::string, std::string> byOutput;
    for (const std::string& photo : photos) {
        std::string out;
        if (hasSingle) {
            out = single;
        } else {
            const std::filesystem::path p(photo);
            const std::filesystem::path folder = hasDir ? std::filesystem::path(dir) : p.parent_path();
            // The stem drops the photograph's extension; without --output-dir the output lands
            // beside the photograph.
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
    // Every positional is checked, the calibration file included, so no output can overwrite an
    // input.
    for (const std::string& out : outputs) {
        for (const std::string& input : paths) {
            if (SamePlace(out, input)) {
                std::fprintf(stderr, "velvane convert: the output %s is the input %s; nothing was written.\n",
                             out.c_str(), input.c_str());
                return 1;
            }
        }
    }
    // Set before the first ReadPhotograph call below and before any reader thread starts.
    SetPhotographPixelLimit(common.maxPixels);

    velvane::Calibration calibration;
    std::string error;
    // A calibration that cannot be read ends the run with status 1 before any folder is made.
    if (!ReadCalibrationFile(calibrationPath, calibration)) {
        return 1;
    }
    if (hasDir) {
        std::error_code ec;
        // With an error_code, create_directories reports failure without throwing, and a folder
        // that already exists is not an error.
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
    // The Transform is built for every format but used only on the text and TIFF path; the
    // RgbTransform is made only for image output.
    const velvane::Transform transform(calibration);
    velvane::RgbTransform rgb;
    if (image) {
        const velvane::Status made = velvane::RgbTransform::Create(calibration, space, rgb);
        if (!made) {
            std::fprintf(stderr, "Can't convert with the calibration %s into %s: %s; nothing was written.\n",
                         calibrationPath.c_str(), velvane::OutputSpaceName(space), made.Message().c_str());
            return 1;
        }
        imageTarget.transform = &rgb;
        const velvane::Status profiled = velvane::OutputSpaceProfile(space, imageTarget.icc);
        if (!profiled) {
            std::fprintf(stderr, "Can't make the ICC profile of %s: %s; nothing was written.\n",
                         velvane::OutputSpaceName(space), profiled.Message().c_str());
            return 1;
        }
    }
    int failed = 0;
    // Each photograph after the first is read on another thread while the
    // one before it is converted and written.
    std::future<ReadPhoto> ahead;
    for (size_t i = 0; i < photos.size(); ++i) {
        // The first photograph, and any whose read-ahead could not start, is read here on this
        // thread; otherwise the future from the previous round supplies it.
        const ReadPhoto photo = ahead.valid() ? ahead.get() : ReadPhotograph(photos[i]);
        if (i + 1 < photos.size()) {
            try {
                // std::async copies photos[i + 1] into the task, so the read works on its own copy
                // of the path.
                ahead = std::async(std::launch::async, ReadPhotograph, photos[i + 1]);
            } catch (const std::system_error&) {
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
        int64_t clipped = 0;
        const bool done =
            image ? ConvertOneImage(imageTarget, photo, photos[i], outputs[i], clipped, message)
                  : ConvertOne(transform, photo, photos[i], outputs[i], tiff, console && !toStdout, message);
        if (!done) {
            ++failed;
            if (ahead.valid()) {
                ahead.wait();  // standard error is the reader's until it is done
            }
            std::fputs(message.c_str(), stderr);
        } else if (!common.quiet && !toStdout && (!console || image)) {
            std::string note;
            if (clipped > 0) {
                // share is the percentage of all pixels; for example, 500 clipped in a 1000 by
                // 1000 photograph gives 0.05%.
                const double share = 100.0 * static_cast<double>(clipped) / static_cast<double>(photo.image.total());
                char text[160];
                std::snprintf(text, sizeof text, " (%lld pixels, %.2f%%, outside %s: clipped)",
                              static_cast<long long>(clipped), share, velvane::OutputSpaceName(space));
                note = text;
            }
            std::printf("Converted : %s -> %s%s\n", photos[i].c_str(), outputs[i].c_str(), note.c_str());
            std::fflush(stdout);
        }
        // The running text progress has no line end of its own, so each photograph's progress is
        // closed here when several are converted; TIFF and image output show none.
        if (console && photos.size() > 1 && !tiff && !image) {
            std::printf("\n");
        }
    }
    // The count is printed only for several photographs, because each failure's own message has
    // already been printed.
    if (failed > 0 && photos.size() > 1) {
        std::fprintf(stderr, "%d of %zu photographs failed.\n", failed, photos.size());
    }
    // Any failed photograph makes the status 1, even though the others were still written.
    return failed > 0 ? 1 : 0;
}
