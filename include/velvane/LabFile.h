#pragma once

#include "velvane/Status.h"
#include "velvane/Transform.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <functional>
#include <string>

namespace velvane {

// The L*, a*, b* files that `velvane convert` writes (see the README).
enum class LabFileFormat {
    // Text: one line per row of the photograph, "L, a, b, L, a, b, ..." with
    // each value as C's "%g" (6 significant digits); the classic run's output.
    kText,
    // A 32-bit floating-point TIFF, three samples per pixel (L*, a*, b*),
    // each the conversion's double rounded to float; a BigTIFF beyond 4 GiB.
    kTiff,
};

// Pixels `first` to `last` (inclusive, counted row by row from the top left)
// are written. Called in pixel order from the writing thread; it must not
// throw.
using LabFileProgress = std::function<void(int64_t first, int64_t last)>;

// Every pixel of `photo` (B, G, R of 8 or 16 bits or 32-bit floating point:
// CV_8UC3, CV_16UC3, CV_32FC3, counted as Transform counts them) through
// `transform` into the file at `path` in `format`. A file is replaced only
// once it is written whole (a failure keeps the earlier one); "-" is
// standard output, and a pipe or a device is written as the rows come.
// Rows are shared among the library's threads (OpenMP); the bytes do not
// depend on their number. Fails with the reason the file could not be
// written ("No space left on device", "Permission denied"), when the
// photograph's type is not one of these, or when the transform is empty.
Status WriteLabFile(const Transform& transform, const cv::Mat& photo, LabFileFormat format, const std::string& path,
                    const LabFileProgress& progress = nullptr);

}  // namespace velvane
