#include "velvane/Transform.h"

#include "Calibration.h"
#include "LabFloatRow.h"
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

bool Transform::ConvertImage(const cv::Mat& photo, cv::Mat& lab, std::string& error) const
{
    error.clear();
    if (photo.type() != CV_8UC3 && photo.type() != CV_16UC3 && photo.type() != CV_32FC3) {
        error = "the photograph must be B, G, R of 8 or 16 bits or 32-bit floating point";
        return false;
    }
    try {
        ConvertLabFloatImage(photo, *prepared_, lab, LabFloatOrder::kLab);
    } catch (const std::bad_alloc&) {
        error = "out of memory";
        return false;
    } catch (const cv::Exception& e) {
        error = e.code == cv::Error::StsNoMem ? "out of memory" : e.what();
        return false;
    }
    return true;
}

}  // namespace velvane
