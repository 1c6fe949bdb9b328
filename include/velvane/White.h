#pragma once

#include "velvane/Status.h"

#include <string>

namespace velvane {

// The white of the classic L*a*b* output, X, Y, Z on the scale where the
// perfect white has Y = 100. The library's own parts keep a copy of these
// figures; the build checks that the two agree.
inline constexpr double kClassicWhite[3] = {92.219, 100.0, 95.965};

// The white called `name`: "classic" (the above), "d50" (the ICC profile
// connection space's: 96.42, 100, 82.49), "d65" (95.047, 100, 108.883), or
// "X,Y,Z" (three positive numbers, Y = 100 for the perfect white). Fails
// saying what is accepted.
Status WhiteByName(const std::string& name, double white[3]);

}  // namespace velvane
