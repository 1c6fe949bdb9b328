#pragma once

#include "velvane/Calibration.h"
#include "velvane/OutputSpace.h"
#include "velvane/Status.h"

#include <cstdint>
#include <string>
#include <vector>

// A calibration in the forms other colour tools read: an ICC input profile,
// a 3D LUT (.cube), and the ICC profiles of the output spaces that
// colour-corrected images carry. Nothing is written to a file here: the
// caller gets the bytes (and writes them atomically).
namespace velvane {

// Points per axis of the input profile's colour table.
inline constexpr int kIccGridPoints = 33;

// An ICC input profile (class "scnr", colour space RGB, PCS L*a*b* D50)
// whose transform from the camera's R, G, B (8-bit value / 255; ICC order R,
// G, B) to the PCS reproduces the calibration's conversion, its X, Y, Z
// adapted (Bradford) from the calibration's white to D50: per-channel input
// curves (the tone curves, on a perceptual scale) and a kIccGridPoints^3
// colour table. `version` 4 (lutAtoBType) or 2 (lut16Type). The description
// names the model and the calibration's CIEDE2000 summary; media white D50,
// `chad` holds the Bradford matrix. The bytes are the same for the same
// calibration (a fixed creation date).
// `clamping`, when given, gets how many of the table's nodes lie beyond the
// ICC encoding of L*a*b* (L* 0 to 100, a* and b* -128 to 127.996) and are
// clamped into it, and the largest CIEDE2000 that clamping costs a node.
// The same for the calibration's own patch colours (their `bgr`): the
// clamping that bears on the colours the chart holds.
struct IccClamping {
    int64_t nodes = 0;
    int64_t clamped = 0;
    double worstDe00 = 0.0;
    int patchesClamped = 0;
    double patchesWorstDe00 = 0.0;
};
Status MakeIccProfile(const Calibration& calibration, int version, std::vector<uint8_t>& bytes,
                      IccClamping* clamping = nullptr);

// L*, a*, b* against D50 of camera B, G, R (0-255 scale, any real values):
// the calibration's conversion adapted to D50, the numbers the profile is
// made from (for checks: each call prepares the calibration anew). Fails
// when the calibration is empty or its white cannot be adapted.
Status ConvertToLabD50(const Calibration& calibration, const double bgr[3], double lab[3]);

// A 3D LUT in the .cube format: TITLE, LUT_3D_SIZE `size`, then size^3 lines
// "R G B" of the encoded output colour for the camera's R, G, B at the nodes
// (8-bit value / 255 from 0 to 1 in `size` steps), R changing fastest.
struct Cube {
    std::string text;
    int64_t nodes = 0;
    int64_t clipped = 0;  // nodes outside the space, clipped into it
};
inline constexpr int kMinCubeSize = 2;
// 65 points per axis: trilinear interpolation then matches the exact
// conversion within one 8-bit level at the chart's colours inside sRGB
// (33 points stray by more than a level there).
inline constexpr int kDefaultCubeSize = 65;
inline constexpr int kMaxCubeSize = 129;
Status MakeCube(const Calibration& calibration, OutputSpace space, int size, const std::string& title, Cube& out);

// The ICC profile (version 2, matrix and curves) that describes encoded
// R, G, B of `space`, as embedded in colour-corrected images. The same bytes
// on every call. Fails when Little CMS does.
Status OutputSpaceProfile(OutputSpace space, std::vector<uint8_t>& bytes);

}  // namespace velvane
