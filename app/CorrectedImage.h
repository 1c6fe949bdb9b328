#pragma once

#include "Convert.h"
#include "RgbImageWriter.h"
#include "velvane/OutputSpace.h"

#include <cstdint>
#include <string>
#include <vector>

// convert --format image: a photograph colour-corrected into an output space,
// with the space's ICC profile embedded.
struct ImageTarget {
    const velvane::RgbTransform* transform = nullptr;
    RgbImageType type = RgbImageType::kPng;
    int depth = 16;
    std::vector<uint8_t> icc;  // the space's profile
};

// Converts one photograph, read as `photo`, into the image file `out`, row by
// row (one row of output in memory), atomically. `clipped` counts the pixels
// outside the space. Returns false with the message for standard error.
bool ConvertOneImage(const ImageTarget& target, const ReadPhoto& photo, const std::string& photoPath,
                     const std::string& out, int64_t& clipped, std::string& message);
