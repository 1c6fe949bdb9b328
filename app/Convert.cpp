/*
 * Reads a photograph and converts it through velvane::WriteLabFile into an L*a*b* text or TIFF
 * file, turning any failure into one message for the caller to print. ReadPhotograph keeps the
 * decoder's complaint beside an empty image, and ConvertOne checks for that before writing
 * anything.
 */
#include "Convert.h"

#include "ImageFile.h"
#include "ProgressLine.h"
#include "velvane/LabFile.h"

#include <opencv2/imgcodecs.hpp>

#include <iostream>

namespace {

// "Can't write the output file OUT: ERROR.\n"
std::string CantWrite(const std::string& out, const std::string& error)
{
    return "Can't write the output file " + out + ": " + error + ".\n";
}

}  // namespace

ReadPhoto ReadPhotograph(const std::string& path)
{
    ReadPhoto r;
    ImageReadOptions options;
    options.deep = true;
    r.image = ReadImageFile(path, cv::IMREAD_COLOR, &r.problem, options);
    return r;
}

bool ConvertOne(const velvane::Transform& transform, const ReadPhoto& photo, const std::string& photoPath,
                const std::string& out, bool tiff, bool showProgress, std::string& message)
{
    const cv::Mat& image = photo.image;
    if (image.empty()) {
        message = "Can't read the photograph " + photoPath + ": " + photo.problem + "; no output was written to " +
                  out + ".\n";
        return false;
    }
    // The pixel count is taken in 64 bits, so rows times columns of a large image cannot overflow
    // int; it is the progress line's total.
    const int64_t total = static_cast<int64_t>(image.rows) * image.cols;
    ProgressLine progress(std::cout, total);
    const velvane::Status written = velvane::WriteLabFile(
        transform, image, tiff ? velvane::LabFileFormat::kTiff : velvane::LabFileFormat::kText, out,
        showProgress && !tiff ? velvane::LabFileProgress([&progress](int64_t first, int64_t last) {
            progress.ReportRange(first, last);
        })
                              : velvane::LabFileProgress());
    std::cout.flush();
    if (!written) {
        // The progress text has no line end of its own.
        message = (progress.Shown() ? "\n" : "") + CantWrite(out, written.Message());
        return false;
    }
    return true;
}
