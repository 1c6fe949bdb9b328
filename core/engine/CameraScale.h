#pragma once

#include <cmath>
#include <cstdint>

// The depth rules, each written once.
//
// Camera values: the models work on the 8-bit scale 0 to 255. An 8-bit
// sample counts as it is, a 16-bit v as v / 257 (so 257 k gives the very
// numbers of the 8-bit k), a floating-point v as v x 255 (0 to 1 spans the
// 8-bit range; values beyond it are extrapolated as the model does).
inline double CameraValue(uint8_t v)
{
    return v * 1.0;
}
inline double CameraValue(uint16_t v)
{
    return v / 257.0;
}
inline double CameraValue(float v)
{
    return static_cast<double>(v) * 255.0;
}
inline double CameraValue(double v)
{
    return v;
}

// Output samples: a value from 0 to 1 to the nearest level of 8 or 16 bits;
// floating-point samples keep the value.
template <typename Out>
Out OutputSample(double v)
{
    if constexpr (sizeof(Out) == 1 && !std::is_floating_point<Out>::value) {
        return static_cast<Out>(std::lround(v * 255.0));
    } else if constexpr (!std::is_floating_point<Out>::value) {
        return static_cast<Out>(std::lround(v * 65535.0));
    } else {
        return static_cast<Out>(v);
    }
}
