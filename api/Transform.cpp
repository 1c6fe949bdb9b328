#include "velvane/Transform.h"

#include "Calibration.h"
#include "LabTransform.h"

#include <opencv2/core.hpp>

namespace velvane {

Transform::Transform(const Calibration& calibration)
{
    CV_Assert(calibration.Valid());
    prepared_ = std::make_shared<const LabTransform>(calibration.Record().model);
}

void Transform::Convert(const uint8_t bgr[3], double lab[3]) const
{
    prepared_->Convert(bgr, lab);
}

void Transform::ConvertRow(const uint8_t* bgr, int count, double* lab) const
{
    prepared_->ConvertRow(bgr, count, lab);
}

void Transform::ConvertRow(const uint16_t* bgr, int count, double* lab) const
{
    prepared_->ConvertRow(bgr, count, lab);
}

void Transform::ConvertRow(const float* bgr, int count, double* lab) const
{
    prepared_->ConvertRow(bgr, count, lab);
}

}  // namespace velvane
