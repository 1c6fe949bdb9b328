#pragma once

#include "CalibrationRecord.h"

#include <opencv2/core.hpp>

// The diagnostic picture of a calibration: the calibration photograph with
// the found chart's outline (`chartSize`: the template's size), each
// patch's measuring window and index, and each patch's CIEDE2000 beside it,
// green up to 2, amber up to 5, red above. Lines and text are scaled to the
// photograph so that the picture reads at a glance when shown whole.
cv::Mat DrawOverlay(const cv::Mat& photo, const CalibrationRecord& calibration, cv::Size chartSize);

// Colour (B, G, R) of a CIEDE2000 value in the overlay.
cv::Scalar OverlayColour(double deltaE00);
