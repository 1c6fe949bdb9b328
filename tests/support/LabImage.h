#pragma once

#include "LabTransform.h"

#include <opencv2/core.hpp>

// The L*, a*, b* of every pixel of `image` (8-bit B, G, R) as a CV_32FC3
// image whose channels hold b*, a*, L* in that order: OpenCV's writers take
// a 3-channel image as B, G, R and store it as R, G, B, so the file holds
// L*, a*, b*. Each value is the conversion's double rounded to float. Rows
// are converted in parallel; colours seen recently by a thread are taken
// from its small cache of finished values (photographs repeat colours), so
// the result is the same as converting every pixel. Throws cv::Exception
// (out of memory) like any OpenCV allocation.
cv::Mat ConvertLabImage(const cv::Mat& image, const LabTransform& transform);
