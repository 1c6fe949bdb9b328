/*
 * Turns a grey mask or a label image into RegionLabels: a CV_32S label image plus ids, where
 * ids[k-1] is the id given to label k and 0 marks a label left out. skipped counts the regions
 * dropped for having fewer than minPixels pixels. Mask regions are the 8-connected components of
 * the non-zero pixels, numbered from firstId in the raster order of their first pixel. Label-image
 * values keep their own number plus idOffset. The public functions turn the error text into a
 * Status.
 */
#include "velvane/Measure.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

namespace velvane {

namespace {

// Only one-channel 8- or 16-bit images pass, and the message names what was checked.
bool CheckGrey(const cv::Mat& image, const char* what, std::string& error)
{
    if (image.empty()) {
        error = std::string("the ") + what + " is empty";
        return false;
    }
    if (image.type() != CV_8UC1 && image.type() != CV_16UC1) {
        error = std::string("the ") + what + " must be one channel of 8 or 16 bits";
        return false;
    }
    return true;
}

}  // namespace

static bool FindMaskRegions(const cv::Mat& mask, int64_t minPixels, int firstId, RegionLabels& out, std::string& error)
{
    if (!CheckGrey(mask, "mask", error)) {
        return false;
    }
    // The labelling alone: OpenCV's statistics cost twice the labelling, and
    // the one scan below gives what is needed of them.
    const int n = cv::connectedComponents(mask != 0, out.labels, 8, CV_32S) - 1;
    // Each component's size and first pixel in the order of a scan of the
    // rows (OpenCV's numbering may follow its parallel scan; the ids follow
    // this order, whatever the number of threads).
    std::vector<int64_t> area(static_cast<size_t>(n) + 1, 0);
    // -1 marks a component whose first pixel has not been seen yet; walking runs of equal labels
    // adds each run's length in one step.
    std::vector<int64_t> at(static_cast<size_t>(n) + 1, -1);
    for (int y = 0; y < out.labels.rows; ++y) {
        const int32_t* row = out.labels.ptr<int32_t>(y);
        for (int x = 0; x < out.labels.cols;) {
            const int32_t k = row[x];
            int end = x + 1;
            while (end < out.labels.cols && row[end] == k) {
                ++end;
            }
            if (k != 0) {
                area[static_cast<size_t>(k)] += end - x;
                if (at[static_cast<size_t>(k)] < 0) {
                    // The raster index is y * cols + x, so row 2, column 3 of a 10-wide image
                    // gives 23.
                    at[static_cast<size_t>(k)] = static_cast<int64_t>(y) * out.labels.cols + x;
                }
            }
            x = end;
        }
    }
    std::vector<std::pair<int64_t, int>> first;  // (raster index of the first pixel, label)
    out.skipped = 0;
    for (int k = 1; k <= n; ++k) {
        if (area[static_cast<size_t>(k)] < minPixels) {
            ++out.skipped;
            continue;
        }
        first.emplace_back(at[static_cast<size_t>(k)], k);
    }
    // Pairs sort by raster index first, and no two components share a first pixel, so the order is
    // fixed whatever OpenCV's numbering.
    std::sort(first.begin(), first.end());
    // Components left out keep id 0: with firstId 1, labels 1, 2 and 3 whose first pixels are at
    // 40, 7 and 12, label 3 too small, get ids {2, 1, 0}.
    out.ids.assign(static_cast<size_t>(n), 0);
    for (size_t i = 0; i < first.size(); ++i) {
        out.ids[static_cast<size_t>(first[i].second - 1)] = firstId + static_cast<int>(i);
    }
    return true;
}

static bool FindLabelRegions(const cv::Mat& image, int64_t minPixels, int idOffset, RegionLabels& out,
                             std::string& error)
{
    if (!CheckGrey(image, "label image", error)) {
        return false;
    }
    image.convertTo(out.labels, CV_32S);
    double top = 0.0;
    cv::minMaxLoc(image, nullptr, &top);
    // n is the largest value present, so ids gets one entry for each value from 1 to n, including
    // values that never occur; one pixel of 65535 in a 16-bit image gives 65535 entries.
    const int n = static_cast<int>(top);
    std::vector<int64_t> count(static_cast<size_t>(n) + 1, 0);
    for (int y = 0; y < out.labels.rows; ++y) {
        const int32_t* row = out.labels.ptr<int32_t>(y);
        for (int x = 0; x < out.labels.cols; ++x) {
            ++count[static_cast<size_t>(row[x])];
        }
    }
    out.ids.assign(static_cast<size_t>(n), 0);
    out.skipped = 0;
    for (int v = 1; v <= n; ++v) {
        // A value absent from the image is neither measured nor counted as skipped.
        if (count[static_cast<size_t>(v)] == 0) {
            continue;
        }
        if (count[static_cast<size_t>(v)] < minPixels) {
            ++out.skipped;
            continue;
        }
        // A value of 7 with idOffset 100 gets id 107.
        out.ids[static_cast<size_t>(v - 1)] = v + idOffset;
    }
    return true;
}

Status MaskRegions(const cv::Mat& mask, int64_t minPixels, int firstId, RegionLabels& out)
{
    std::string error;
    return FindMaskRegions(mask, minPixels, firstId, out, error) ? Status() : Status::Failure(error);
}

Status LabelImageRegions(const cv::Mat& image, int64_t minPixels, int idOffset, RegionLabels& out)
{
    std::string error;
    return FindLabelRegions(image, minPixels, idOffset, out, error) ? Status() : Status::Failure(error);
}

}  // namespace velvane
