#pragma once

#include "ColorModel.h"

#include <opencv2/core.hpp>

#include <vector>

// Refines the map of `model` to the lowest mean CIEDE2000 over the patches
// (rows of `patches` and `xyz`, any number) that `use` marks
// (Levenberg-Marquardt on the square roots of the colour differences, from
// the model's own map), its tone curves kept. Keeps the model's map when the
// refinement does not lower the mean. `whitePatch`: the patch held to its
// reference with `preserveWhite` (-1: none).
void RefineMapInDeltaE00(ColorModel& model, const cv::Mat& patches, const cv::Mat& xyz, const std::vector<char>& use,
                         bool preserveWhite, int whitePatch);
