#pragma once

#include "velvane/Calibration.h"

#include <opencv2/core.hpp>

#include <vector>

// The diagnostic picture of a calibration: the calibration photograph with
// the found chart's outline (its four corners), each patch's measuring
// window and index, and each patch's CIEDE2000 beside it, green up to 2,
// amber up to 5, red above. Lines and text are scaled to the photograph so
// that the picture reads at a glance when shown whole.
cv::Mat DrawOverlay(const cv::Mat& photo, const velvane::Calibration& calibration,
                    const std::vector<cv::Point2d>& outline);

// Colour (B, G, R) of a CIEDE2000 value in the overlay.
cv::Scalar OverlayColour(double deltaE00);
