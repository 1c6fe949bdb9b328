#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// What an image file says about itself before any pixel is decoded: its
// format, size, sample depth and whether it may hold transparency. Read so
// that a file can be refused (too many pixels, a depth the program does not
// read) before the decoder allocates anything.
//
// Written here rather than taken from OpenCV: OpenCV 4.6 offers no public way
// to read a header without decoding, and its own pixel limit
// (OPENCV_IO_MAX_IMAGE_PIXELS) is read once when the library loads, so it
// cannot follow a command-line option.
struct ImageHeader {
    // "PNG", "JPEG", "TIFF", "BMP", "WebP", "PNM"; empty when the file is
    // none of these.
    std::string format;
    int64_t width = 0;
    int64_t height = 0;
    int bitsPerSample = 8;      // of the decoded image: 1, 2 and 4 count as 8
    bool floatSamples = false;  // TIFF with floating-point samples
    bool mayHaveAlpha = false;  // an alpha channel or a transparent colour
    // TIFF only: samples per pixel, Photometric (0 MinIsWhite, 1 MinIsBlack,
    // 2 RGB, 5 separated (CMYK), ...; -1 not given) and PlanarConfiguration
    // (1 interleaved, 2 separate planes).
    int samplesPerPixel = 1;
    int photometric = -1;
    int planar = 1;
};

// Reads `n` bytes at `offset` into `dst`; returns how many it read.
using ByteReader = std::function<size_t(uint64_t offset, void* dst, size_t n)>;

// Reads the header of a file of `size` bytes. Returns false with `problem`
// set ("the file is damaged (...)") when the file starts like a known format
// but its header is cut short or contradicts itself; true otherwise, with
// `header.format` empty for a file of an unknown format.
bool ReadImageHeader(const ByteReader& read, uint64_t size, ImageHeader& header, std::string& problem);

// Whether the compressed data of a JPEG or PNG file reaches its end marker
// (a JPEG's end-of-image after the last scan, a PNG's IEND chunk). Files cut
// short decode to made-up pixels (libjpeg fills the rest with grey), so they
// are refused. Other formats: true.
bool ImageDataIsComplete(const ByteReader& read, uint64_t size, const std::string& format);
