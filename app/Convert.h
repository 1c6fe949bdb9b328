#pragma once

#include "velvane/Transform.h"

#include <opencv2/core.hpp>

#include <string>

// Converting one photograph to an output file: the work of `convert` for
// each photograph, and of the classic run for its one.

// A photograph as read, or why it could not be.
struct ReadPhoto {
    cv::Mat image;
    std::string problem;
};
ReadPhoto ReadPhotograph(const std::string& path);

// Converts one photograph, read as `photo`, into `out` as text or TIFF, with
// the running progress text on standard output if `showProgress`.
// Returns false with the message for standard error in `message`: the caller
// prints it, because a photograph may be being read meanwhile, and reading
// takes standard error for the decoder's messages.
bool ConvertOne(const velvane::Transform& transform, const ReadPhoto& photo, const std::string& photoPath,
                const std::string& out, bool tiff, bool showProgress, std::string& message);
