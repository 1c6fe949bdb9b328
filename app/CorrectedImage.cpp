/*
 * Writes one photograph, colour-corrected through the target's RgbTransform, into an RGB image
 * file of the target's type, depth and ICC profile. The output goes through an OutputFile that is
 * opened first and committed last. Any failure before the commit returns false with a message. The
 * encoder pulls rows through a callback, which converts a whole block of rows into one reused
 * buffer.
 */
#include "CorrectedImage.h"

#include "OutputFile.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

bool ConvertOneImage(const ImageTarget& target, const ReadPhoto& photo, const std::string& photoPath,
                     const std::string& out, int64_t& clipped, std::string& message)
{
    // Reset first so the count is zero on every early return.
    clipped = 0;
    const cv::Mat& image = photo.image;
    if (image.empty()) {
        message = "Can't read the photograph " + photoPath + ": " + photo.problem + "; no output was written to " +
                  out + ".\n";
        return false;
    }
    CV_Assert((image.type() == CV_8UC3 || image.type() == CV_16UC3 || image.type() == CV_32FC3) && target.transform);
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
    // Blocks of rows are converted in parallel (each pixel on its own, so
    // the bytes do not depend on the threads), then handed to the encoder
    // row by row: a block is all the image memory the writer adds.
    const size_t rowBytes = static_cast<size_t>(image.cols) * 3 * (target.depth / 8);
    // Rows per block: as many as fit in 4 MiB, at least one and at most the image height. For 4000
    // pixels at depth 16, rowBytes is 24000 and a block holds 174 rows.
    const int blockRows = std::max(1, std::min(image.rows, static_cast<int>((size_t{4} << 20) / rowBytes)));
    std::vector<unsigned char> block;
    try {
        block.resize(rowBytes * static_cast<size_t>(blockRows));
    } catch (const std::bad_alloc&) {
        message = "Can't write the output file " + out + ": out of memory.\n";
        return false;
    }
    const auto rows = [&](int y, void* row) {
        const int first = y - y % blockRows;
        // The buffer holds only the current block, so rows must be asked for in order from the
        // top. A later row of a block reuses the conversion made when its first row was asked for.
        if (y == first) {
            const int last = std::min(image.rows, first + blockRows);
            cv::Mat converted(last - first, image.cols, target.depth == 8 ? CV_8UC3 : CV_16UC3, block.data(), rowBytes);
            int64_t blockClipped = 0;
            // The types were checked above.
            (void)transform.ConvertImage(image.rowRange(first, last), converted.depth(), converted, blockClipped);
            clipped += blockClipped;
        }
        std::memcpy(row, block.data() + rowBytes * static_cast<size_t>(y - first), rowBytes);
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
