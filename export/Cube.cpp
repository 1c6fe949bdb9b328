/*
 * Writes a 3D LUT as .cube text. Each node's camera value goes through an RgbTransform built from
 * the calibration for the chosen output space, giving one line per node, and the clipped nodes are
 * counted. `out` is assigned only once the whole text is built, so a failure leaves it as it was.
 */
#include "velvane/Export.h"
#include "EnumMapping.h"

#include "RgbSpace.h"

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace velvane {

static bool WriteCube(const Calibration& calibration, OutputSpace space, int size, const std::string& title, Cube& out,
                      std::string& error)
{
    if (!calibration.Valid()) {
        error = "a LUT needs a calibration";
        return false;
    }
    if (size < kMinCubeSize || size > kMaxCubeSize) {
        error = "the LUT size must be from " + std::to_string(kMinCubeSize) + " to " + std::to_string(kMaxCubeSize);
        return false;
    }
    RgbTransform encoder;
    const Status prepared = RgbTransform::Create(calibration, space, encoder);
    if (!prepared) {
        error = prepared.Message();
        return false;
    }
    // The title is one quoted line: quotes and line breaks become spaces.
    std::string clean = title;
    for (char& c : clean) {
        if (c == '"' || c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    Cube cube;
    const int64_t nodes = static_cast<int64_t>(size) * size * size;
    // A node line of three values from 0 to 1 takes 27 characters. The reservation only sizes the
    // buffer; longer lines still append.
    cube.text.reserve(static_cast<size_t>(nodes) * 28 + 256);
    cube.text += "TITLE \"" + clean + "\"\n";
    cube.text += "# camera R, G, B (8-bit value / 255) to " + std::string(RgbSpace(ToSpaceId(space)).description) +
                 ", encoded; colours outside it clipped\n";
    cube.text += "LUT_3D_SIZE " + std::to_string(size) + "\n";
    cube.text += "DOMAIN_MIN 0.0 0.0 0.0\nDOMAIN_MAX 1.0 1.0 1.0\n";
    // Node spacing in camera levels: size 33 gives 255/32 = 7.96875, so the last node lands on
    // 255.
    const double step = 255.0 / (size - 1);
    for (int b = 0; b < size; ++b) {
        for (int g = 0; g < size; ++g) {
            // Red is innermost because the .cube format orders nodes with red changing fastest.
            for (int r = 0; r < size; ++r) {
                const double bgr[3] = {b * step, g * step, r * step};
                double rgb[3];
                // Convert returning true marks a clipped node; its output is written either way.
                cube.clipped += encoder.Convert(bgr, rgb) ? 1 : 0;
                char line[96];
                const int n = std::snprintf(line, sizeof line, "%.6f %.6f %.6f\n", rgb[0], rgb[1], rgb[2]);
                cube.text.append(line, static_cast<size_t>(n));
            }
        }
    }
    cube.nodes = nodes;
    out = std::move(cube);
    return true;
}

Status MakeCube(const Calibration& calibration, OutputSpace space, int size, const std::string& title, Cube& out)
{
    std::string error;
    if (!WriteCube(calibration, space, size, title, out, error)) {
        return Status::Failure(error);
    }
    return Status();
}

}  // namespace velvane
