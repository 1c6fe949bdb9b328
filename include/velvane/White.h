#pragma once

namespace velvane {

// The white of the classic L*a*b* output, X, Y, Z on the scale where the
// perfect white has Y = 100. The one definition of it in the code.
inline constexpr double kClassicWhite[3] = {92.219, 100.0, 95.965};

}  // namespace velvane
