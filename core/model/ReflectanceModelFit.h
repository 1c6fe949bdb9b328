#pragma once

#include "ColorModelFit.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

// Every model but the classic one, on a chart of any number of patches (rows
// of `patches`, camera B, G, R, and `xyz`): cubic tone curves from the
// neutral patches `neutrals` (white first) that `use` marks kUsed or
// kToneOnly to their reflectance Y / 100 (or its logarithm), bounded to
// their range and going on beyond it as `beyond` says; then the map by least
// squares on the kUsed patches, refined in CIEDE2000 when `options` asks (the
// white, neutrals[0], held to its reference with preserveWhite). False with
// `error` when the fit is refused (fewer than 4 neutrals, a tone curve that
// does not rise, a singular fit).
bool FitReflectanceModel(const ModelInfo& info, bool logTone, ColorModel::ToneBeyond beyond, const cv::Mat& patches,
                         const cv::Mat& xyz, const std::vector<int>& neutrals, const std::vector<char>& use,
                         const FitOptions& options, ColorModel& model, std::string& error);
