#include "LabTransform.h"

LabTransform::LabTransform(const ColorModel& model)
{
    CV_Assert(model.IsFinite() && model.form == ColorModel::MapForm::kAffine);
    for (int v = 0; v < 256; ++v) {
        for (int c = 0; c < 3; ++c) {
            tone_[c][v] = model.Tone(c, v * 1.0);
        }
    }
    for (int t = 0; t < 4; ++t) {
        for (int m = 0; m < 3; ++m) {
            coef_[t][m] = model.map.at<double>(t, m);
        }
    }
    for (int m = 0; m < 3; ++m) {
        white_[m] = model.white[m];
    }
}
