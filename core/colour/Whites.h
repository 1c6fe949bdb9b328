#pragma once

// The whites the program names, each once: X, Y, Z on the scale where the
// perfect white has Y = 100, and the chromaticity x, y that the RGB spaces'
// standards state (which is not the X, Y, Z above rounded: each standard
// gives its own figures, and they are used as given).
struct NamedWhite {
    const char* name;
    double xyz[3];
    double xy[2];  // 0, 0 where no standard states one
};

// The classic L*a*b* output's white. The public velvane::kClassicWhite
// (include/velvane/White.h) states the same figures for the library's
// callers; api/White.cpp asserts that the two agree.
inline constexpr NamedWhite kClassic = {"classic", {92.219, 100.0, 95.965}, {0.0, 0.0}};
// D50 as the ICC profile connection space has it (ICC.1: 0.9642, 1, 0.8249);
// x, y as ISO 22028-2 (ROMM RGB) states it.
inline constexpr NamedWhite kD50 = {"d50", {96.42, 100.0, 82.49}, {0.3457, 0.3585}};
// D65, CIE 1931 2-degree observer; x, y as IEC 61966-2-1 and ITU-R BT.2020
// state it.
inline constexpr NamedWhite kD65 = {"d65", {95.047, 100.0, 108.883}, {0.3127, 0.3290}};

inline constexpr const NamedWhite* kNamedWhites[] = {&kClassic, &kD50, &kD65};

inline constexpr const double (&kWhiteClassic)[3] = kClassic.xyz;
inline constexpr const double (&kWhiteD50)[3] = kD50.xyz;
inline constexpr const double (&kWhiteD65)[3] = kD65.xyz;
