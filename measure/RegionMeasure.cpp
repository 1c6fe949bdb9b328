#include "RegionAccumulator.h"
#include "velvane/Measure.h"

#include <memory>
#include <string>

namespace velvane {

RegionMeasure::RegionMeasure(const Calibration& calibration)
    : prepared_(std::make_shared<const RegionAccumulator>(calibration))
{
}

bool RegionMeasure::Measure(const cv::Mat& photo, const RegionLabels& regions, std::vector<RegionStatistics>& out,
                            std::string& error) const
{
    return prepared_->Measure(photo, regions, out, error);
}

bool RegionMeasure::Measure(const cv::Mat& photo, const RegionLabels& regions,
                            const std::function<bool(const RegionStatistics&)>& each, std::string& error) const
{
    return prepared_->Measure(photo, regions, each, error);
}

bool RegionMeasure::MeasureRectangle(const cv::Mat& photo, const cv::Rect& rect, int id, RegionStatistics& out,
                                     std::string& error) const
{
    if (rect.width <= 0 || rect.height <= 0) {
        error = "the rectangle is empty";
        return false;
    }
    if (rect.x < 0 || rect.y < 0 || rect.x > photo.cols - rect.width || rect.y > photo.rows - rect.height) {
        error = "the rectangle " + std::to_string(rect.x) + "," + std::to_string(rect.y) + "," +
                std::to_string(rect.width) + "," + std::to_string(rect.height) + " does not lie inside the " +
                std::to_string(photo.cols) + " x " + std::to_string(photo.rows) + " photograph";
        return false;
    }
    RegionLabels one;
    one.labels = cv::Mat(rect.size(), CV_8UC1, cv::Scalar(1));  // a byte a pixel: the meter takes 8-bit labels too
    one.ids = {id};
    std::vector<RegionStatistics> stats;
    if (!prepared_->Measure(photo(rect), one, stats, error)) {
        return false;
    }
    out = stats.at(0);
    out.x += rect.x;
    out.y += rect.y;
    out.cx += rect.x;
    out.cy += rect.y;
    return true;
}

}  // namespace velvane
