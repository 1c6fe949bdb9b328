#pragma once

#include "OutputFile.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Writes an R, G, B image with an embedded ICC profile as PNG (libpng, iCCP
// chunk), TIFF (libtiff, ICC profile tag; Deflate with the horizontal
// predictor) or JPEG (libjpeg, APP2 ICC_PROFILE markers; quality 95, no
// chroma subsampling). Rows are asked for one at a time, in order, and
// handed to the encoder at once: nothing holds more than a row (a TIFF
// strip) of the image.

enum class RgbImageType { kPng, kTiff, kJpeg };

// The type of an output name's extension (".png", ".tif", ".tiff", ".jpg",
// ".jpeg", lower case with the dot); false for any other.
bool RgbImageTypeOfExtension(const std::string& extension, RgbImageType& type);

struct RgbImageFormat {
    RgbImageType type = RgbImageType::kPng;
    int width = 0;
    int height = 0;
    int depth = 16;  // bits per sample: 8, or 16 (PNG and TIFF)
    std::vector<uint8_t> icc;
};

// Fills row `y` (width x 3 samples R, G, B: uint8_t for depth 8, uint16_t in
// the machine's order for depth 16). Returns false to stop (with the reason
// left for the caller).
using RgbRowSource = std::function<bool(int y, void* row)>;

// Writes the image into `out`. PNG and JPEG go out as a stream (a pipe or a
// device is fine); a TIFF is written by libtiff into the output's temporary
// file, so its target must be a file. Returns false with `problem` set (and
// `out` failed too, so that Commit does not keep a partial file). The
// libraries print nothing.
bool WriteRgbImage(const RgbImageFormat& format, const RgbRowSource& rows, OutputFile& out, std::string& problem);
