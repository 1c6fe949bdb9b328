#include "Convert.h"

#include "ImageFile.h"
#include "LabImage.h"
#include "LabTransform.h"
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
    r.image = ReadImageFile(path, cv::IMREAD_COLOR, &r.problem);
    return r;
}

bool ConvertOne(const velvane::Transform& api, const ReadPhoto& photo, const std::string& photoPath,
                const std::string& out, bool tiff, bool showProgress, std::string& message)
{
    const LabTransform& transform = api.Prepared();
    const cv::Mat& image = photo.image;
    if (image.empty()) {
        message = "Can't read the photograph " + photoPath + ": " + photo.problem + "; no output was written to " +
                  out + ".\n";
        return false;
    }
    std::string error;
    if (tiff) {
        OutputFile ofs;
        if (!ofs.Open(out, error, ".tif")) {
            message = CantWrite(out, error);
            return false;
        }
        // Uncompressed: OpenCV's default for float colour images is a lossy
        // LogLuv encoding.
        const std::vector<int> params = {cv::IMWRITE_TIFF_COMPRESSION, 1};
        bool written = false;
        std::string problem = "the TIFF image could not be made";
        try {
            const cv::Mat lab = ConvertLabImage(image, transform);
            if (!ofs.TemporaryPath().empty()) {
                // Straight into the temporary file, strip by strip: no copy
                // of the whole file in memory.
                written = ofs.WriteWithWriteback([&] { return WriteImageFile(ofs.TemporaryPath(), lab, params, &problem); });
            } else {
                // A pipe or a device: the encoder needs to seek, so the file
                // is made in memory first.
                std::vector<uchar> bytes;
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
