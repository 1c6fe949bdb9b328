#include "LabTransform.h"

#include <opencv2/core.hpp>

LabTransform::LabTransform(const ColorModel& model) : model_(model), affine_(model.form == ColorModel::MapForm::kAffine)
{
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
    XYZToLabRow(lab, model_.white, count, lab);
}
