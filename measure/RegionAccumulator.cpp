#include "RegionAccumulator.h"
#include "LibraryAccess.h"

#include "CalibrationRecord.h"
#include "ChartReference.h"
#include "OrderStatistics.h"
#include "RowDriver.h"
#include "CameraScale.h"
#include "ColourStatistics.h"
#include "RegionGather.h"
#include "RegionPlaces.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>

using regionstats::ColourBand;
using regionstats::ColourStatistics;
using regionstats::DeepChannel;
using regionstats::GatherBand;
using regionstats::kDeepRun;
using regionstats::PixelFlags;
using regionstats::RegionPlaces;
using regionstats::Tally;

namespace {

// Rows are split into this many bands (fewer for short images) whatever the
// number of threads, so that where each value lands, and so every sum,
// does not depend on it.
constexpr int kBands = 64;
constexpr size_t kCountPlaces = size_t{1} << 22;

}  // namespace

RegionAccumulator::RegionAccumulator(const velvane::Calibration& calibration)
{
    if (!calibration.Valid()) {
        throw std::invalid_argument("the calibration is empty");
    }
    std::copy(calibration.White(), calibration.White() + 3, white_);
    lab_ = std::make_shared<const Pipeline>(velvane::LibraryAccess::Record(calibration).model, PipelineOutput::kLab);
    for (int c = 0; c < 3; ++c) {
        chartMin_[c] = std::numeric_limits<double>::infinity();
        chartMax_[c] = -std::numeric_limits<double>::infinity();
    }
    for (const velvane::Calibration::Patch& p : calibration.Patches()) {
        for (int c = 0; c < 3; ++c) {
            chartMin_[c] = std::min(chartMin_[c], p.bgr[c]);
            chartMax_[c] = std::max(chartMax_[c], p.bgr[c]);
        }
    }
    // The conversion's own output step, so that the colour of a mean is
    // encoded as `convert --format image` encodes a pixel of that colour.
    srgb_ = std::make_shared<const Pipeline>(velvane::LibraryAccess::Record(calibration).model, PipelineOutput::kRgb,
                                             RgbSpaceId::kSrgb);
    const velvane::Calibration::Summary loo = calibration.DeltaE00LeaveOneOut();
    de00Mean_ = loo.mean;
    de00P90_ = loo.p90;
}

void RegionAccumulator::MeanColour(velvane::RegionStatistics& s) const
{
    LabToXYZ(s.mean, white_, s.xyz);
    double encoded[3];
    srgb_->ApplyXYZ(s.xyz, encoded);
    for (int c = 0; c < 3; ++c) {
        s.srgb[c] = OutputSample<uint8_t>(encoded[c]);
    }
}

bool RegionAccumulator::Measure(const cv::Mat& photo, const velvane::RegionLabels& regions,
                          std::vector<velvane::RegionStatistics>& out, std::string& error) const
{
    out.clear();
    return Measure(
        photo, regions,
        [&out](const velvane::RegionStatistics& s) {
            out.push_back(s);
            return true;
        },
        error);
}

namespace {

// A deep region of at least this many pixels has its channels made on every
// thread, one after the other, rather than beside other regions.
constexpr size_t kDeepLarge = size_t{1} << 20;

// Regions whose statistics are computed together before they are handed on:
// what the measuring holds per region beyond its places and tallies.
constexpr size_t kRegionsAtOnce = 4096;

}  // namespace

bool RegionAccumulator::Measure(const cv::Mat& photo, const velvane::RegionLabels& regions, const RegionSink& each,
                          std::string& error) const
{
    const int type = photo.type();
    if (photo.empty() || (type != CV_8UC3 && type != CV_16UC3 && type != CV_32FC3)) {
        error = "the photograph must be B, G, R of 8 or 16 bits or 32-bit floating point";
        return false;
    }
    const cv::Mat& labels = regions.labels;
    // 8-bit labels serve the library's own rectangles (a quarter of the memory).
    const bool labels8 = labels.type() == CV_8UC1;
    if ((labels.type() != CV_32SC1 && !labels8) || labels.size() != photo.size()) {
        error = "the label image must be one 32-bit integer channel of the photograph's size (" +
                std::to_string(photo.cols) + " x " + std::to_string(photo.rows) + ")";
        return false;
    }
    const size_t n = regions.ids.size();
    if (n >= static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        error = "too many regions";
        return false;
    }
    RegionPlaces places;
    places.slot.assign(n + 1, 0);
    places.labelOf.assign(1, 0);
    for (size_t k = 1; k <= n; ++k) {
        if (regions.ids[k - 1] != 0) {
            places.slot[k] = static_cast<uint32_t>(places.labelOf.size());
            places.labelOf.push_back(k);
        }
    }
    const size_t m = places.labelOf.size() - 1;
    places.m = m;
    places.rows = photo.rows;
    // Fewer bands for many regions: their counts take bands x m places.
    places.bands = static_cast<int>(std::clamp<size_t>(kCountPlaces / (m + 1), 1, std::min(photo.rows, kBands)));
    places.cursor.assign(static_cast<size_t>(places.bands) * (m + 1), 0);
    if (!(labels8 ? places.Count<uint8_t>(labels, n) : places.Count<int32_t>(labels, n))) {
        error = "the label image has values outside 0 to " + std::to_string(n);  // or no memory for the threads
        return false;
    }
    places.Place();
    const int bands = places.bands;
    const std::vector<uint32_t>& slot = places.slot;
    const std::vector<int64_t>& regionStart = places.regionStart;
    std::vector<int64_t>& cursor = places.cursor;
    const int64_t total = places.Total();
    const PixelFlags flags(photo.depth(), chartMin_, chartMax_);
    const int threads = std::max(1, std::min(omp_get_max_threads(), bands));
    // Per thread: integer tallies, the same whichever thread adds what.
    std::vector<std::vector<Tally>> tallies(static_cast<size_t>(threads), std::vector<Tally>(m + 1));
    // The slots with pixels, in the order of their ids.
    std::vector<uint32_t> order;
    for (size_t k = 1; k <= m; ++k) {
        if (regionStart[k + 1] > regionStart[k]) {
            order.push_back(static_cast<uint32_t>(k));
        }
    }
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        return regions.ids[places.labelOf[a] - 1] < regions.ids[places.labelOf[b] - 1];
    });

    // The pixels' values, region by region: 8 bits keep each pixel's colour
    // (4 bytes rather than 24 for three doubles) and convert the distinct
    // colours of a region; deeper photographs keep the L*, a*, b* of each.
    std::unique_ptr<uint32_t[]> colours;
    std::unique_ptr<unsigned char[]> deep;
    size_t deepBytes = 0;
    const bool eight = photo.depth() == CV_8U;
    RowDriverResult gathered = RowDriverResult::kDone;
    if (eight) {
        // Not zeroed: every place is written once below.
        colours.reset(new uint32_t[static_cast<size_t>(std::max<int64_t>(total, 1))]);
        gathered = ForEachRows(bands, 1, threads, [&](int thread, int b, int) {
            const int y0 = places.BandStart(b), y1 = places.BandStart(b + 1);
            int64_t* c = &cursor[static_cast<size_t>(b) * (m + 1)];
            Tally* tally = tallies[static_cast<size_t>(thread)].data();
            if (labels8) {
                ColourBand<uint8_t>(photo, labels, slot, y0, y1, c, tally, colours.get());
            } else {
                ColourBand<int32_t>(photo, labels, slot, y0, y1, c, tally, colours.get());
            }
        });
    } else {
        deepBytes = photo.depth() == CV_16U ? 3 * sizeof(uint16_t) : 3 * sizeof(float);
        // Not zeroed: every place is written once below.
        deep.reset(new unsigned char[deepBytes * static_cast<size_t>(std::max<int64_t>(total, 1))]);
        gathered = ForEachRows(bands, 1, threads, [&](int thread, int b, int) {
            Tally* tally = tallies[static_cast<size_t>(thread)].data();
            int64_t* c = &cursor[static_cast<size_t>(b) * (m + 1)];
            const int y0 = places.BandStart(b), y1 = places.BandStart(b + 1);
            uint16_t* words = reinterpret_cast<uint16_t*>(deep.get());
            float* floats = reinterpret_cast<float*>(deep.get());
            if (photo.depth() == CV_16U) {
                labels8 ? GatherBand<uint8_t>(flags, photo, labels, slot, y0, y1, c, tally, words)
                        : GatherBand<int32_t>(flags, photo, labels, slot, y0, y1, c, tally, words);
            } else {
                labels8 ? GatherBand<uint8_t>(flags, photo, labels, slot, y0, y1, c, tally, floats)
                        : GatherBand<int32_t>(flags, photo, labels, slot, y0, y1, c, tally, floats);
            }
        });
    }
    if (gathered != RowDriverResult::kDone) {
        error = gathered == RowDriverResult::kOutOfMemory ? "out of memory" : "the measuring failed";
        return false;
    }
    // The tallies of all threads, into the first thread's.
    std::vector<Tally>& tally = tallies[0];
    for (size_t t = 1; t < tallies.size(); ++t) {
        for (size_t k = 1; k <= m; ++k) {
            tally[k].Add(tallies[t][k]);
        }
        std::vector<Tally>().swap(tallies[t]);
    }

    // The statistics, a few thousand regions at a time, handed on in order.
    const Processor processor8(lab_, ProcessorFormat());
    std::vector<velvane::RegionStatistics> batch;
    for (size_t first = 0; first < order.size(); first += kRegionsAtOnce) {
        const size_t count = std::min(kRegionsAtOnce, order.size() - first);
        batch.assign(count, velvane::RegionStatistics());
        if (eight) {
#pragma omp parallel for schedule(dynamic)
            for (size_t i = 0; i < count; ++i) {
                const size_t k = order[first + i];
                ColourStatistics(processor8, flags, colours.get() + regionStart[k],
                                 static_cast<size_t>(regionStart[k + 1] - regionStart[k]), batch[i], tally[k]);
            }
        } else {
            // Each region's channels one at a time: the values in the stored
            // order (so the sums run in it), then the percentiles (which
            // reorder them). Small regions side by side, each in memory of
            // its own; a large one alone, its values made on every thread.
            ProcessorFormat format;
            format.in = photo.depth() == CV_16U ? SampleType::kU16 : SampleType::kF32;
            const Processor processor(lab_, format);
            const auto summarize = [&](velvane::RegionStatistics& s, int c, double* values, size_t pixels) {
                const ValueSummary v = SummarizeValues(values, pixels);
                s.mean[c] = v.mean;
                s.sd[c] = v.sd;
                s.p5[c] = v.p5;
                s.median[c] = v.median;
                s.p95[c] = v.p95;
            };
            std::vector<size_t> small;
            for (size_t i = 0; i < count; ++i) {
                const size_t k = order[first + i];
                const size_t pixels = static_cast<size_t>(regionStart[k + 1] - regionStart[k]);
                if (pixels < kDeepLarge) {
                    small.push_back(i);
                    continue;
                }
                const std::unique_ptr<double[]> values(new double[pixels]);
                const unsigned char* from = deep.get() + deepBytes * static_cast<size_t>(regionStart[k]);
                for (int c = 0; c < 3; ++c) {
                    const int runs = static_cast<int>((pixels - 1) / kDeepRun + 1);
                    const RowDriverResult made = ForEachRows(runs, 16, 0, [&](int, int r0, int r1) {
                        const size_t at = static_cast<size_t>(r0) * kDeepRun;
                        const size_t upto = std::min(pixels, static_cast<size_t>(r1) * kDeepRun);
                        DeepChannel(processor, from + deepBytes * at, deepBytes, upto - at, c, values.get() + at);
                    });
                    if (made != RowDriverResult::kDone) {
                        error = made == RowDriverResult::kOutOfMemory ? "out of memory" : "the measuring failed";
                        return false;
                    }
                    summarize(batch[i], c, values.get(), pixels);
                }
            }
            const int jobs = static_cast<int>(small.size()) * 3;
#pragma omp parallel for schedule(dynamic)
            for (int j = 0; j < jobs; ++j) {
                const size_t i = small[static_cast<size_t>(j / 3)];
                const size_t k = order[first + i];
                const int c = j % 3;
                const size_t pixels = static_cast<size_t>(regionStart[k + 1] - regionStart[k]);
                std::vector<double> values(pixels);
                DeepChannel(processor, deep.get() + deepBytes * static_cast<size_t>(regionStart[k]), deepBytes, pixels,
                            c, values.data());
                summarize(batch[i], c, values.data(), pixels);
            }
        }
        for (size_t i = 0; i < count; ++i) {
            const size_t k = order[first + i];
            const Tally& t = tally[k];
            velvane::RegionStatistics& s = batch[i];
            s.region = regions.ids[places.labelOf[k] - 1];
            s.pixels = regionStart[k + 1] - regionStart[k];
            s.x = t.minX;
            s.y = t.minY;
            s.width = t.maxX - t.minX + 1;
            s.height = t.maxY - t.minY + 1;
            const double pixels = static_cast<double>(s.pixels);
            s.cx = static_cast<double>(t.sumX) / pixels;
            s.cy = static_cast<double>(t.sumY) / pixels;
            s.clippedShare = static_cast<double>(t.clipped) / pixels;
            s.outsideChartShare = static_cast<double>(t.outside) / pixels;
            s.expectedDe00Mean = de00Mean_;
            s.expectedDe00P90 = de00P90_;
            MeanColour(s);
            if (!each(s)) {
                error = "stopped";
                return false;
            }
        }
    }
    return true;
}
