#include "CorrectedImage.h"

#include "OutputFile.h"

bool ConvertOneImage(const ImageTarget& target, const ReadPhoto& photo, const std::string& photoPath,
                     const std::string& out, int64_t& clipped, std::string& message)
{
    clipped = 0;
    const cv::Mat& image = photo.image;
    if (image.empty()) {
        message = "Can't read the photograph " + photoPath + ": " + photo.problem + "; no output was written to " +
                  out + ".\n";
        return false;
    }
    CV_Assert(image.type() == CV_8UC3 && target.transform);
    std::string error;
    OutputFile file;
    if (!file.Open(out, error)) {
        message = "Can't write the output file " + out + ": " + error + ".\n";
        return false;
    }
    RgbImageFormat format;
    format.type = target.type;
    format.width = image.cols;
    format.height = image.rows;
    format.depth = target.depth;
    format.icc = target.icc;
    const velvane::RgbTransform& transform = *target.transform;
    const auto rows = [&](int y, void* row) {
        const uint8_t* bgr = image.ptr<uint8_t>(y);
        clipped += target.depth == 8 ? transform.ConvertRow8(bgr, image.cols, static_cast<uint8_t*>(row))
                                     : transform.ConvertRow16(bgr, image.cols, static_cast<uint16_t*>(row));
        return true;
    };
    std::string problem;
    WriteRgbImage(format, rows, file, problem);
    if (!file.Commit(error)) {
        message = "Can't write the output file " + out + ": " + error + ".\n";
        return false;
    }
    return true;
}
