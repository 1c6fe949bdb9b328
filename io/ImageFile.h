#pragma once

#include <opencv2/core.hpp>

#include <cstdint>

#include <string>
#include <vector>

// The largest image, in pixels (width x height), that ReadImageFile decodes
// unless told otherwise: 250 megapixels, 750 MB as 8-bit B, G, R. Checked
// from the file's header before anything is decoded, so that a small file
// claiming a huge image costs nothing.
constexpr int64_t kDefaultMaxImagePixels = 250'000'000;

// The pixel limit that ImageReadOptions starts from: kDefaultMaxImagePixels
// until set, e.g. from a command-line option. 0: no limit of the program's
// own. Set it before any thread reads images.
int64_t PhotographPixelLimit();
void SetPhotographPixelLimit(int64_t maxPixels);

struct ImageReadOptions {
    // Width x height above this is refused before decoding; 0: no limit of
    // the program's own (the decoder's own still applies).
    int64_t maxPixels = PhotographPixelLimit();
    // A photograph is read only from the formats whose headers the program
    // checks (PNG, JPEG, TIFF, BMP, WebP, PNM), with 8 bits per channel and
    // without transparent pixels; anything else is refused. Otherwise any
    // format the decoder knows is read and converted as `flags` ask.
    bool photograph = true;
    // A photograph may also have 16 bits per channel (PNG, TIFF, PNM) or
    // 32-bit floating-point samples (TIFF): it is then read at that depth
    // (CV_16U or CV_32F; with cv::IMREAD_ANYDEPTH added to the flags), and
    // refused when a floating-point sample is not a finite number.
    bool deep = false;
};

// Reads an image file as 8-bit B, G, R for the program (or deeper, see
// ImageReadOptions::deep).
//
// The file may be a regular file or a stream (a pipe, /dev/stdin, a FIFO):
// a stream is read once into memory and decoded from there. Before decoding,
// the header is read: an image of more than `options.maxPixels` pixels is
// refused, and so, for a photograph, is one of a format the program does
// not check, or one of 16 bits per channel or of floating-point samples
// (which would be cut to their high byte) unless `options.deep` asks for
// them at their depth. A photograph whose header allows transparency
// is decoded a second time with its alpha channel, and refused when any
// pixel is not fully opaque. EXIF orientation is applied unless `flags` say
// otherwise (cv::IMREAD_IGNORE_ORIENTATION).
//
// Unlike a bare decode, a file that the decoder only partly understands is
// refused rather than returned with made-up pixels: a JPEG or PNG cut short
// (no end-of-image marker after the last scan, no IEND chunk) or one whose
// decoder reports damaged data. What the decoders print while they work is
// kept off the console: standard error (descriptor 2) is diverted while a
// file is decoded, one decode (or WriteImageFile) at a time, so call it while
// no other thread writes to standard error. `flags` are cv::imread flags.
//
// On failure the result is empty and `problem` says why in a few words
// ("No such file or directory", "the file is empty", "not an image file the
// program can read (...)", "the file is damaged (Premature end of JPEG
// file)", "the image is 30000 x 30000 pixels, ...").
cv::Mat ReadImageFile(const std::string& path, int flags, std::string* problem = nullptr,
                      const ImageReadOptions& options = ImageReadOptions());

// Writes `image` to `path` with cv::imwrite (the format from the path's
// extension, `params` as imwrite takes them), keeping what the encoders print
// off the console the same way as ReadImageFile (one read or write at a time
// holds standard error). Returns false with `problem` set: the system's
// reason where the file could not be written ("No space left on device"),
// else "the encoder failed".
bool WriteImageFile(const std::string& path, const cv::Mat& image, const std::vector<int>& params,
                    std::string* problem = nullptr);
