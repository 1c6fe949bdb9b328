#pragma once

#include <opencv2/core.hpp>

#include <string>
#include <vector>

// Reads an image file as 8-bit B, G, R for the program.
//
// Unlike a bare decode, a file that the decoder only partly understands is
// refused rather than returned with made-up pixels: a JPEG cut short (no
// end-of-image marker after its last scan) or one whose decoder reports
// damaged data. What the decoders print while they work is kept off the
// console: standard error (descriptor 2) is diverted while a file is decoded,
// one decode (or WriteImageFile) at a time, so call it while no other thread
// writes to standard error. `flags` are cv::imread flags.
//
// On failure the result is empty and `problem` says why in a few words
// ("No such file or directory", "the file is empty", "not an image file the
// program can read", "the file is damaged (Premature end of JPEG file)").
cv::Mat ReadImageFile(const std::string& path, int flags, std::string* problem = nullptr);

// Writes `image` to `path` with cv::imwrite (the format from the path's
// extension, `params` as imwrite takes them), keeping what the encoders print
// off the console the same way as ReadImageFile (one read or write at a time
// holds standard error). Returns false with `problem` set: the system's
// reason where the file could not be written ("No space left on device"),
// else "the encoder failed".
bool WriteImageFile(const std::string& path, const cv::Mat& image, const std::vector<int>& params,
                    std::string* problem = nullptr);
