#pragma once

#include "velvane/Calibration.h"
#include "velvane/Status.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class RegionAccumulator;  // the library's own prepared measurement

namespace velvane {

// Colour statistics of one region of a photograph, in L*, a*, b* against the
// calibration's white.
struct RegionStatistics {
    int region = 0;      // the region's id (see RegionLabels)
    int64_t pixels = 0;  // how many pixels it has
    // Bounding box, in pixels of the photograph.
    int x = 0, y = 0, width = 0, height = 0;
    // Centroid: the mean of the pixels' column and row indices.
    double cx = 0.0, cy = 0.0;
    // L*, a*, b* over the region's pixels: mean, standard deviation (of the
    // population: divided by the pixel count), median, 5th and 95th
    // percentiles. Percentiles interpolate linearly between the sorted
    // values (the value at rank h = (n - 1) p, h between two ranks taken
    // proportionally), as numpy.percentile does by default.
    double mean[3] = {}, sd[3] = {}, median[3] = {}, p5[3] = {}, p95[3] = {};
    // The mean L*, a*, b* as X, Y, Z against the calibration's white (whose
    // Y is 100).
    double xyz[3] = {};
    // The mean colour as 8-bit sRGB for display: adapted (Bradford) from the
    // calibration's white to D65, clipped into the sRGB gamut, encoded.
    int srgb[3] = {};
    // Share of the pixels with a channel at either end of the photograph's
    // range: 0 or 255 (8 bits), 0 or 65535 (16 bits), <= 0 or >= 1
    // (floating point).
    double clippedShare = 0.0;
    // Share of the pixels with a camera value (0-255 scale) below the
    // smallest or above the largest value of that channel among the chart's
    // 24 patch means: where the calibration extrapolates.
    double outsideChartShare = 0.0;
    // The calibration's leave-one-out CIEDE2000, mean and 90th percentile
    // over the patches: the error to expect on colours that are not on the
    // chart.
    double expectedDe00Mean = 0.0, expectedDe00P90 = 0.0;
};

// A label image for MeasureRegions (CV_32SC1): 0 is background, and the
// pixels of value k (1 to ids.size()) are the region whose id is ids[k - 1].
struct RegionLabels {
    cv::Mat labels;
    std::vector<int> ids;
    // Regions left out for having fewer pixels than asked for.
    int skipped = 0;
};

// The regions of a mask (8- or 16-bit, one channel): the 8-connected
// components of its non-zero pixels (two pixels that touch by an edge or by
// a corner belong to one region), numbered firstId, firstId + 1, ... in the
// order in which a scan of the rows from the top first meets them. Components
// of fewer than `minPixels` pixels are left out (counted in `skipped`) and
// take no number. Fails when the mask is not such an image.
Status MaskRegions(const cv::Mat& mask, int64_t minPixels, int firstId, RegionLabels& out);

// The regions of a label image (8- or 16-bit, one channel): each non-zero
// value is one region, whose id is the value plus `idOffset`, in increasing
// order of value; the pixels of a value need not touch. Values with fewer
// than `minPixels` pixels are left out (counted in `skipped`).
Status LabelImageRegions(const cv::Mat& image, int64_t minPixels, int idOffset, RegionLabels& out);

// A calibration prepared once for measuring regions. Thread-safe and cheap
// to copy.
class RegionMeasure {
public:
    // An empty measure (Valid() false); Create makes one.
    RegionMeasure() = default;
    // `calibration` prepared for measuring. Fails when the calibration is
    // empty or its white cannot be adapted to D65 for the sRGB colour (with
    // the reason).
    static Status Create(const Calibration& calibration, RegionMeasure& out);

    bool Valid() const { return prepared_ != nullptr; }

    // Statistics of each region of `regions` in `photo` (B, G, R of 8 or 16
    // bits or 32-bit floating point, as Transform converts them), in the
    // order of the ids; the labels must have the photograph's size. Every
    // pixel is converted as Transform::ConvertRow converts it; the results
    // do not depend on the number of threads. Fails when the inputs do not
    // fit together, memory runs out or the measure is empty.
    Status Measure(const cv::Mat& photo, const RegionLabels& regions, std::vector<RegionStatistics>& out) const;
    // The same, each region's statistics handed to `each` in the order of
    // the ids as soon as they are known, so that a million regions are never
    // held at once (a few thousand are). `each` returns false to stop:
    // Measure then fails with the message "stopped".
    Status Measure(const cv::Mat& photo, const RegionLabels& regions,
                   const std::function<bool(const RegionStatistics&)>& each) const;

    // The statistics of the rectangle `rect` of `photo` as region `id`;
    // fails when it does not lie inside the photograph.
    Status MeasureRectangle(const cv::Mat& photo, const cv::Rect& rect, int id, RegionStatistics& out) const;

private:
    std::shared_ptr<const RegionAccumulator> prepared_;
};

}  // namespace velvane
