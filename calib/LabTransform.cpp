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
