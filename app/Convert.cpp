#include "Convert.h"

#include "ImageFile.h"
#include "LabTiff.h"
#include "LibraryAccess.h"
#include "LabWriter.h"
#include "OutputFile.h"
#include "ProgressLine.h"

#include <opencv2/imgcodecs.hpp>

#include <iostream>
#include <vector>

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

bool ConvertOne(const velvane::Transform& api, const ReadPhoto& photo, const std::string& photoPath,
                const std::string& out, bool tiff, bool showProgress, std::string& message)
{
    const std::shared_ptr<const Pipeline>& transform = velvane::LibraryAccess::Steps(api);
    const cv::Mat& image = photo.image;
    if (image.empty()) {
        message = "Can't read the photograph " + photoPath + ": " + photo.problem + "; no output was written to " +
                  out + ".\n";
        return false;
    }
    std::string error;
    if (tiff) {
        // Strip by strip into the output (a file, a pipe or a device alike);
        // a failure marks `ofs` with its reason, which Commit reports.
        OutputFile ofs;
        if (!ofs.Open(out, error)) {
            message = CantWrite(out, error);
            return false;
        }
        std::string problem;
        WriteLabTiff(image, transform, ofs, problem);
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
    const int64_t total = static_cast<int64_t>(image.rows) * image.cols;
    ProgressLine progress(std::cout, total);
    WriteLab(image, transform, ofs, showProgress ? &progress : nullptr);
    std::cout.flush();
    if (!ofs.Commit(error)) {
        message = "\n" + CantWrite(out, error);
        return false;
    }
    return true;
}
