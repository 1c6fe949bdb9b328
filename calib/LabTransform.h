#pragma once

#include "ColorModel.h"
#include "Lab.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <memory>
#include <mutex>

// A fitted colour model prepared once for whole rows of 8-bit pixels: each
// channel's tone curve becomes a 256-entry table (camera values are 8-bit,
// so the table holds every value the curve is asked for), the map to XYZ is
// the model's own (the affine map's four terms written out for speed), and
// the L*a*b* step is XYZToLab.
// Every number is computed with the same operations, in the same order, as
// ColorModel::Convert on one colour (and as the calibration's own
// LinearizeColor, ColorToXYZ and XYZToLab), so all give identical doubles.
class LabTransform {
public:
    // Needs a model with finite coefficients of its form's shape.
    explicit LabTransform(const ColorModel& model);

    // Converts one B, G, R pixel to L*, a*, b*.
    void Convert(const uint8_t bgr[3], double lab[3]) const
    {
        double xyz[3];
        ToXYZ(bgr, xyz);
        XYZToLab(xyz, model_.white, lab);
    }

    // Converts `count` interleaved B, G, R pixels into 3 x count doubles:
    // the same doubles as Convert, with the L*a*b* step done for the whole
    // row at once (XYZToLabRow, whose cube roots are vectorised).
    void ConvertRow(const uint8_t* bgr, int count, double* lab) const;

    // The same for 16-bit camera values, a value v counting as v / 257 on
    // the models' 0 to 255 scale: through 65536-entry tone tables (made on
    // first use, once), so that v = 257 k gives the very doubles of the
    // 8-bit value k.
    void ConvertRow(const uint16_t* bgr, int count, double* lab) const;
    // The same for floating-point camera values, v counting as v x 255 (so
    // 0 to 1 spans the 8-bit range); the tone curves are evaluated for each
    // value.
    void ConvertRow(const float* bgr, int count, double* lab) const;
    // Row `y` of a B, G, R image of 8 or 16 bits or 32-bit floating point.
    void ConvertImageRow(const cv::Mat& image, int y, double* lab) const;

private:
    // The map to X, Y, Z from linear B, G, R, as ToXYZ below does it.
    void LinearToXYZ(const double lin[3], double xyz[3]) const
    {
        if (affine_) {
            for (int m = 0; m < 3; ++m) {
                // Design row (1, b, g, r) times the coefficient column,
                // summed from zero in term order, as MapToXYZ does.
                double s = 0.0;
                s += 1.0 * model_.map[0][m];
                s += lin[0] * model_.map[1][m];
                s += lin[1] * model_.map[2][m];
                s += lin[2] * model_.map[3][m];
                xyz[m] = s;
            }
        } else {
            model_.MapToXYZ(lin, xyz);
        }
    }
    const double* Tone16() const;
    // `count` linear B, G, R in place to X, Y, Z.
    void LinearRowToXYZ(double* row, int count) const;

    // The tone tables, then the model's map.
    void ToXYZ(const uint8_t bgr[3], double xyz[3]) const
    {
        const double lin[3] = {tone_[0][bgr[0]], tone_[1][bgr[1]], tone_[2][bgr[2]]};
        LinearToXYZ(lin, xyz);
    }

    double tone_[3][256];
    // The 16-bit tone tables, 3 x 65536, channel after channel.
    mutable std::once_flag tone16Once_;
    mutable std::unique_ptr<double[]> tone16_;
    ColorModel model_;
    bool affine_;
};
