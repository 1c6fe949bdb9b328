/*
 * Wraps a prepared, read-only calibration behind calls that return a Status. Create builds the
 * prepared object and turns an empty calibration or a thrown std::invalid_argument into a failure.
 * Each measuring call first refuses a measure that Create has not filled, then hands the photo and
 * labels to the prepared object, whose bool-and-message result Result turns into a Status.
 * MeasureRectangle labels a whole rectangle as one region, measures the cropped view and shifts
 * the positions back into the photograph's coordinates.
 */
#include "RegionAccumulator.h"
#include "velvane/Measure.h"

#include <memory>
#include <stdexcept>
#include <string>

namespace velvane {

namespace {

const char kEmpty[] = "the measure is empty: RegionMeasure::Create makes one";

Status Result(bool ok, const std::string& error)
{
    return ok ? Status() : Status::Failure(error);
}

}  // namespace

Status RegionMeasure::Create(const Calibration& calibration, RegionMeasure& out)
{
    if (!calibration.Valid()) {
        return Status::Failure("the calibration is empty");
    }
    try {
        // The member is assigned only after construction succeeds, so a throw leaves out's
        // previous prepared object in place.
        out.prepared_ = std::make_shared<const RegionAccumulator>(calibration);
        return Status();
    } catch (const std::invalid_argument& e) {
        // The sRGB step refuses a white that cannot be adapted to D65.
        return Status::Failure(e.what());
    }
}

Status RegionMeasure::Measure(const cv::Mat& photo, const RegionLabels& regions,
                              std::vector<RegionStatistics>& out) const
{
    if (!prepared_) {
        return Status::Failure(kEmpty);
    }
    std::string error;
    const bool ok = prepared_->Measure(photo, regions, out, error);
    return Result(ok, error);
}

Status RegionMeasure::Measure(const cv::Mat& photo, const RegionLabels& regions,
                              const std::function<bool(const RegionStatistics&)>& each) const
{
    if (!prepared_) {
        return Status::Failure(kEmpty);
    }
    std::string error;
    const bool ok = prepared_->Measure(photo, regions, each, error);
    return Result(ok, error);
}

Status RegionMeasure::MeasureRectangle(const cv::Mat& photo, const cv::Rect& rect, int id, RegionStatistics& out) const
{
    if (!prepared_) {
        return Status::Failure(kEmpty);
    }
    if (rect.width <= 0 || rect.height <= 0) {
        return Status::Failure("the rectangle is empty");
    }
    // Written as x > cols - width rather than x + width > cols so the sum cannot overflow int; for
    // a 100 x 80 photo, x 90 with width 20 fails because 90 > 100 - 20.
    if (rect.x < 0 || rect.y < 0 || rect.x > photo.cols - rect.width || rect.y > photo.rows - rect.height) {
        return Status::Failure("the rectangle " + std::to_string(rect.x) + "," + std::to_string(rect.y) + "," +
                               std::to_string(rect.width) + "," + std::to_string(rect.height) +
                               " does not lie inside the " + std::to_string(photo.cols) + " x " +
                               std::to_string(photo.rows) + " photograph");
    }
    RegionLabels one;
    // Every pixel of the crop is label 1, and ids maps label 1 (index 0) to id, so exactly one
    // region is measured.
    one.labels = cv::Mat(rect.size(), CV_8UC1, cv::Scalar(1));  // a byte a pixel: the meter takes 8-bit labels too
    one.ids = {id};
    std::vector<RegionStatistics> stats;
    std::string error;
    // photo(rect) is a view into the photograph rather than a copy, and the statistics come back
    // in the crop's coordinates.
    if (!prepared_->Measure(photo(rect), one, stats, error)) {
        return Status::Failure(error);
    }
    // at(0) throws if the call produced no row; the offsets map the box and centroid back, so a
    // centroid at 5 in a crop at x 40 becomes 45.
    out = stats.at(0);
    out.x += rect.x;
    out.y += rect.y;
    out.cx += rect.x;
    out.cy += rect.y;
    return Status();
}

}  // namespace velvane
