#include "LabImage.h"

#include "LabFloatRow.h"

#include <atomic>
#include <memory>

cv::Mat ConvertLabImage(const cv::Mat& image, const LabTransform& transform)
{
    CV_Assert(image.type() == CV_8UC3);
    cv::Mat lab(image.rows, image.cols, CV_32FC3);
    std::atomic<bool> failed{false};
#pragma omp parallel
    {
        std::unique_ptr<LabFloatRowConverter> converter;
        try {
            converter = std::make_unique<LabFloatRowConverter>();
        } catch (...) {
            failed = true;
        }
#pragma omp for schedule(dynamic, 16)
        for (int y = 0; y < image.rows; ++y) {
            if (failed) {
                continue;
            }
            converter->Convert(transform, image.ptr<uint8_t>(y), image.cols, lab.ptr<float>(y),
                               LabFloatOrder::kReversed);
        }
    }
    if (failed) {
        CV_Error(cv::Error::StsNoMem, "no memory for the colour caches");
    }
    return lab;
}
