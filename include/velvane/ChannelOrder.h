#pragma once

namespace velvane {

// The order of a pixel's three channels in memory: OpenCV's B, G, R or the
// R, G, B of most other libraries.
enum class ChannelOrder { kBgr, kRgb };

}  // namespace velvane
