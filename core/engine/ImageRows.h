#pragma once

#include "Processor.h"
#include "RowDriver.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <memory>
#include <string>

// OpenCV images and the processors: an image's sample type, and a whole
// image converted in memory.

// The sample type of an OpenCV depth (CV_8U, CV_16U, CV_32F, CV_64F); false
// for any other.
bool SampleTypeOfDepth(int depth, SampleType& type);

// Every pixel of `photo` (B, G, R: CV_8UC3, CV_16UC3 or CV_32FC3) through
// `pipeline` into `out`, three channels of `depth` (CV_32F, or CV_8U / CV_16U
// for R, G, B), `reversed` as ProcessorFormat::outReversed. `out` is
// allocated unless it already is of that type and size (then written in
// place: a header over the caller's memory works). Rows are shared among the
// threads (RowDriver), 8-bit photographs through the colour memo; the
// values do not depend on the number of threads. `clipped` (when given) gets
// the number of clipped pixels; `photoOrder` the photograph's channel order.
// False with `error` when the types do not fit or memory runs out.
bool ConvertImageRows(const std::shared_ptr<const Pipeline>& pipeline, const cv::Mat& photo, int depth, bool reversed,
                      cv::Mat& out, int64_t* clipped, std::string& error, PixelOrder photoOrder = PixelOrder::kBgr);
