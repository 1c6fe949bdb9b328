/*
 * Converts camera B, G, R pixels to L*a*b* through a fitted ColorModel, for rows of 8-bit, 16-bit
 * or floating-point values. Each value first gets its channel's tone value, from a table or from
 * the curve itself, then goes through the model's map to X, Y, Z, and finally through XYZToLabRow
 * for the whole row. The 8-bit tables are filled in the constructor; the 16-bit tables are built
 * on first use under std::call_once, so concurrent const callers share one copy. The `lab` buffer
 * serves as scratch: linear and X, Y, Z values are written into it in place before the L*a*b*
 * step.
 */
#include "LabTransform.h"

#include <opencv2/core.hpp>

#include <cmath>

// The map's form is read once here, so the per-pixel paths only test a bool.
LabTransform::LabTransform(const ColorModel& model) : model_(model), affine_(model.form == ColorModel::MapForm::kAffine)
{
    // CV_Assert throws a cv::Exception when the model fails its check, so no tables are built from
    // it.
    CV_Assert(model.IsFinite());
    for (int v = 0; v < 256; ++v) {
        for (int c = 0; c < 3; ++c) {
            tone_[c][v] = model.Tone(c, v * 1.0);
        }
    }
}

void LabTransform::ConvertRow(const uint8_t* bgr, int count, double* lab) const
{
    for (int j = 0; j < count; ++j) {
        ToXYZ(bgr + 3 * j, lab + 3 * j);
    }
    // The X, Y, Z values already sit in `lab`, and the row is converted in place there.
    XYZToLabRow(lab, model_.white, count, lab);
}

const double* LabTransform::Tone16() const
{
    // Only the first caller builds the tables; later callers wait, then read the finished pointer.
    // The size is 3 x 65536 doubles, about 1.5 MB.
    std::call_once(tone16Once_, [this] {
        std::unique_ptr<double[]> t(new double[3 * 65536]);
        for (int c = 0; c < 3; ++c) {
            for (int v = 0; v < 65536; ++v) {
                // Dividing by 257 maps 65535 to 255 and 257 k to exactly k, which keeps 16-bit
                // values on the 8-bit scale.
                t[c * 65536 + v] = model_.Tone(c, v / 257.0);
            }
        }
        // The pointer is set only after every entry is filled.
        tone16_ = std::move(t);
    });
    return tone16_.get();
}

void LabTransform::LinearRowToXYZ(double* row, int count) const
{
    if (affine_) {
        for (int j = 0; j < count; ++j) {
            double* p = row + 3 * j;
            // The inputs are copied first because LinearToXYZ writes `p` while it reads them.
            const double lin[3] = {p[0], p[1], p[2]};
            LinearToXYZ(lin, p);
        }
        return;
    }
    // The root-polynomial map written out for the row, without the term
    // array and the calls of MapToXYZ per pixel: the operations and their
    // order are MapToXYZ's, so the doubles are its own.
    const double(*m)[3] = model_.map;
    for (int j = 0; j < count; ++j) {
        double* p = row + 3 * j;
        // The channels are copied first because p[0] is overwritten on the first output and would
        // still be read for the other two.
        const double b = p[0], g = p[1], r = p[2];
        const double t3 = std::sqrt(ColorModel::NonNegative(b * g));
        const double t4 = std::sqrt(ColorModel::NonNegative(g * r));
        const double t5 = std::sqrt(ColorModel::NonNegative(b * r));
        for (int o = 0; o < 3; ++o) {
            double s = 0.0;
            s += b * m[0][o];
            s += g * m[1][o];
            s += r * m[2][o];
            s += t3 * m[3][o];
            s += t4 * m[4][o];
            s += t5 * m[5][o];
            p[o] = s;
        }
    }
}

void LabTransform::ConvertRow(const uint16_t* bgr, int count, double* lab) const
{
    const double* t = Tone16();
    for (int j = 0; j < count; ++j) {
        const uint16_t* p = bgr + 3 * j;
        double* d = lab + 3 * j;
        // Channel c's table starts at c x 65536, the layout Tone16 builds.
        d[0] = t[p[0]];
        d[1] = t[65536 + p[1]];
        d[2] = t[2 * 65536 + p[2]];
    }
    LinearRowToXYZ(lab, count);
    XYZToLabRow(lab, model_.white, count, lab);
}

void LabTransform::ConvertRow(const float* bgr, int count, double* lab) const
{
    for (int j = 0; j < count; ++j) {
        const float* p = bgr + 3 * j;
        for (int c = 0; c < 3; ++c) {
            // Floats are not limited to a finite set, so there is no table: 0.5 becomes 127.5 and
            // goes to the curve directly.
            lab[3 * j + c] = model_.Tone(c, static_cast<double>(p[c]) * 255.0);
        }
    }
    LinearRowToXYZ(lab, count);
    XYZToLabRow(lab, model_.white, count, lab);
}

void LabTransform::ConvertImageRow(const cv::Mat& image, int y, double* lab) const
{
    switch (image.type()) {
    case CV_8UC3:
        // `lab` must hold 3 x image.cols doubles.
        ConvertRow(image.ptr<uint8_t>(y), image.cols, lab);
        break;
    case CV_16UC3:
        ConvertRow(image.ptr<uint16_t>(y), image.cols, lab);
        break;
    case CV_32FC3:
        ConvertRow(image.ptr<float>(y), image.cols, lab);
        break;
    default:
        // CV_Error throws; any other type, such as CV_8UC4, is rejected.
        CV_Error(cv::Error::StsUnsupportedFormat, "B, G, R of 8 or 16 bits or 32-bit floating point expected");
    }
}
