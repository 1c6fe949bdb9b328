#include "LabImage.h"

#include "LabFloatRow.h"

cv::Mat ConvertLabImage(const cv::Mat& image, const LabTransform& transform)
{
    CV_Assert(image.type() == CV_8UC3);
    cv::Mat lab;
    ConvertLabFloatImage(image, transform, lab, LabFloatOrder::kReversed);
    return lab;
}
