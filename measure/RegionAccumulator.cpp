#include "RegionAccumulator.h"
#include "LibraryAccess.h"

#include "CalibrationRecord.h"
#include "ChartReference.h"
#include "OrderStatistics.h"
#include "RowDriver.h"
#include "CameraScale.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>

namespace {

// Rows are split into this many bands (fewer for short images) whatever the
// number of threads, so that where each value lands, and so every sum,
// does not depend on it.
constexpr int kBands = 64;
constexpr size_t kCountPlaces = size_t{1} << 22;
// 8 bits: a region of more pixels than this counts its colours in a table of
// every colour (64 MiB) rather than sorting them.
constexpr size_t kDenseFrom = size_t{1} << 21;

// Integer tallies of a region: exact in any order of addition.
struct Tally {
    int64_t sumX = 0, sumY = 0, clipped = 0, outside = 0;
    int minX = std::numeric_limits<int>::max(), minY = std::numeric_limits<int>::max();
    int maxX = -1, maxY = -1;

    void Add(const Tally& o)
    {
        sumX += o.sumX;
        sumY += o.sumY;
        clipped += o.clipped;
        outside += o.outside;
        minX = std::min(minX, o.minX);
        minY = std::min(minY, o.minY);
        maxX = std::max(maxX, o.maxX);
        maxY = std::max(maxY, o.maxY);
    }
};

// Per pixel flags of the camera values: bit 0 clipped, bit 1 outside the chart.
struct PixelFlags {
    // 8 and 16 bits: one table per channel over every value.
    std::vector<uint8_t> table[3];
    double chartMin[3], chartMax[3];

    PixelFlags(int depth, const double lo[3], const double hi[3])
    {
        std::copy(lo, lo + 3, chartMin);
        std::copy(hi, hi + 3, chartMax);
        if (depth == CV_32F) {
            return;
        }
        const int top = depth == CV_8U ? 255 : 65535;
        for (int c = 0; c < 3; ++c) {
            table[c].resize(static_cast<size_t>(top) + 1);
            for (int v = 0; v <= top; ++v) {
                // The camera value as the conversion counts it.
                const double s =
                    depth == CV_8U ? CameraValue(static_cast<uint8_t>(v)) : CameraValue(static_cast<uint16_t>(v));
                table[c][v] =
                    static_cast<uint8_t>((v == 0 || v == top ? 1 : 0) | (s < chartMin[c] || s > chartMax[c] ? 2 : 0));
            }
        }
    }
    template <typename T>
    int Of(const T* bgr) const
    {
        return table[0][bgr[0]] | table[1][bgr[1]] | table[2][bgr[2]];
    }
    int Of(const float* bgr) const
    {
        int f = 0;
        for (int c = 0; c < 3; ++c) {
            const double v = bgr[c];
            f |= (v <= 0.0 || v >= 1.0 ? 1 : 0);
            const double s = CameraValue(bgr[c]);
            f |= (s < chartMin[c] || s > chartMax[c] ? 2 : 0);
        }
        return f;
    }
};

// Deeper photographs: each region's pixels' samples are kept as they are (6
// bytes a pixel for 16 bits, 12 for floats), region after region; their
// L*, a*, b* are made one channel at a time when the statistics need them
// (DeepChannel), so that a region never holds three doubles a pixel.
template <typename L, typename T>
void GatherBand(const PixelFlags& flags, const cv::Mat& photo, const cv::Mat& labels, const std::vector<uint32_t>& slot,
                int y0, int y1, int64_t* cursor, Tally* tally, T* samples)
{
    const int cols = photo.cols;
    for (int y = y0; y < y1; ++y) {
        const L* label = labels.ptr<L>(y);
        const T* row = photo.ptr<T>(y);
        for (int i = 0; i < cols; ++i) {
            const uint32_t k = slot[label[i]];
            if (k == 0) {
                continue;
            }
            const int64_t at = cursor[k]++;
            std::copy(row + 3 * i, row + 3 * i + 3, samples + 3 * at);
            Tally& t = tally[k];
            t.sumX += i;
            t.sumY += y;
            t.minX = std::min(t.minX, i);
            t.maxX = std::max(t.maxX, i);
            t.minY = std::min(t.minY, y);
            t.maxY = std::max(t.maxY, y);
            const int f = flags.Of(row + 3 * i);
            t.clipped += f & 1;
            t.outside += f >> 1;
        }
    }
}

// Pixels converted at once when a channel is made.
constexpr int kDeepRun = 4096;

// Channel `c` of the L*, a*, b* of `count` stored samples (`bytes` bytes a
// pixel) into `values`: the very doubles of converting each pixel, in the
// stored order.
void DeepChannel(const Processor& processor, const unsigned char* samples, size_t bytes, size_t count, int c,
                 double* values)
{
    double lab[3 * kDeepRun];
    for (size_t start = 0; start < count; start += kDeepRun) {
        const int n = static_cast<int>(std::min<size_t>(kDeepRun, count - start));
        processor.Run(samples + bytes * start, n, lab);
        for (int j = 0; j < n; ++j) {
            values[start + static_cast<size_t>(j)] = lab[3 * j + c];
        }
    }
}

// The colour of an 8-bit pixel as one number: B | G << 8 | R << 16.
uint32_t Colour(const uint8_t* bgr)
{
    return uint32_t{bgr[0]} | uint32_t{bgr[1]} << 8 | uint32_t{bgr[2]} << 16;
}

// 8 bits: each region's pixel colours are kept (4 bytes a pixel rather than
// 24 for three doubles); the statistics come from its distinct colours.
template <typename L>
void ColourBand(const cv::Mat& photo, const cv::Mat& labels, const std::vector<uint32_t>& slot, int y0, int y1,
                int64_t* cursor, Tally* tally, uint32_t* colours)
{
    for (int y = y0; y < y1; ++y) {
        const L* label = labels.ptr<L>(y);
        const uint8_t* row = photo.ptr<uint8_t>(y);
        // Run by run: masks and label images hold long runs of one label.
        for (int x = 0; x < photo.cols;) {
            const L run = label[x];
            int end = x + 1;
            while (end < photo.cols && label[end] == run) {
                ++end;
            }
            const uint32_t k = slot[run];
            if (k != 0) {
                uint32_t* to = colours + cursor[k];
                for (int i = x; i < end; ++i) {
                    *to++ = Colour(row + 3 * i);
                }
                cursor[k] += end - x;
                Tally& t = tally[k];
                // x + (x + 1) + ... + (end - 1)
                t.sumX += (static_cast<int64_t>(x) + end - 1) * (end - x) / 2;
                t.sumY += static_cast<int64_t>(y) * (end - x);
                t.minX = std::min(t.minX, x);
                t.maxX = std::max(t.maxX, end - 1);
                t.minY = std::min(t.minY, y);
                t.maxY = std::max(t.maxY, y);
            }
            x = end;
        }
    }
}

// Sorts 24-bit numbers: two counting passes of 12 bits (a least significant
// digit radix sort), linear in their number; written here because the
// standard library has no radix sort and std::sort takes several times as
// long on tens of millions of pixels.
void SortColours(uint32_t* colours, size_t count, std::vector<uint32_t>& scratch)
{
    if (count < 1024) {
        std::sort(colours, colours + count);
        return;
    }
    scratch.resize(count);
    uint32_t* from = colours;
    uint32_t* to = scratch.data();
    for (int shift : {0, 12}) {
        std::vector<size_t> start(4097, 0);
        for (size_t i = 0; i < count; ++i) {
            ++start[((from[i] >> shift) & 4095u) + 1];
        }
        for (size_t d = 1; d <= 4096; ++d) {
            start[d] += start[d - 1];
        }
        for (size_t i = 0; i < count; ++i) {
            to[start[(from[i] >> shift) & 4095u]++] = from[i];
        }
        std::swap(from, to);
    }
    // Two passes: the result is back in `colours`.
}

// A colour's value in one channel and how many pixels have it.
struct Weighted {
    double value;
    int64_t count;
};

// Mean, standard deviation and percentiles (linear between ranks, as
// OrderStatistics' Percentiles) of values with multiplicities.
void WeightedStatistics(std::vector<Weighted>& v, int64_t total, double& mean, double& sd, double p[3])
{
    const double n = static_cast<double>(total);
    double sum = 0.0;
    for (const Weighted& w : v) {
        sum += static_cast<double>(w.count) * w.value;
    }
    mean = sum / n;
    double squares = 0.0;
    for (const Weighted& w : v) {
        squares += static_cast<double>(w.count) * (w.value - mean) * (w.value - mean);
    }
    sd = std::sqrt(squares / n);
    std::sort(v.begin(), v.end(), [](const Weighted& a, const Weighted& b) { return a.value < b.value; });
    // The value of rank r (0 the smallest) among all pixels.
    size_t at = 0;
    int64_t below = 0;  // pixels before v[at]
    auto rank = [&](int64_t r) {
        while (below + v[at].count <= r) {
            below += v[at].count;
            ++at;
        }
        return v[at].value;
    };
    const double fractions[3] = {0.05, 0.5, 0.95};
    for (int i = 0; i < 3; ++i) {
        const double h = static_cast<double>(total - 1) * fractions[i];
        const int64_t lo = static_cast<int64_t>(std::floor(h));
        const double frac = h - static_cast<double>(lo);
        const double a = rank(lo);
        const double b = rank(std::min(lo + 1, total - 1));
        p[i] = frac == 0.0 ? a : a + frac * (b - a);
    }
}

// One 8-bit region's statistics from its pixels' colours (sorted here):
// through its distinct colours in increasing order, their pixel counts and
// their L*a*b* (`processor`: 8-bit colours to doubles). Sets the clipped and
// outside counts of `t`.
void ColourStatistics(const Processor& processor, const PixelFlags& flags, uint32_t* first, size_t count,
                      velvane::RegionStatistics& s, Tally& t)
{
    std::vector<uint8_t> bgr;
    std::vector<int64_t> pixels;
    auto add = [&](uint32_t colour, int64_t pixelsOfColour) {
        const uint8_t c[3] = {static_cast<uint8_t>(colour), static_cast<uint8_t>(colour >> 8),
                              static_cast<uint8_t>(colour >> 16)};
        bgr.insert(bgr.end(), c, c + 3);
        pixels.push_back(pixelsOfColour);
    };
    if (count > kDenseFrom) {
        // A count for every colour: one pass, no sorting.
        std::vector<uint32_t> dense(size_t{1} << 24, 0);
        for (size_t j = 0; j < count; ++j) {
            ++dense[first[j]];
        }
        for (uint32_t colour = 0; colour < (1u << 24); ++colour) {
            if (dense[colour] != 0) {
                add(colour, dense[colour]);
            }
        }
    } else {
        std::vector<uint32_t> scratch;
        SortColours(first, count, scratch);
        for (size_t j = 0; j < count;) {
            size_t e = j + 1;
            while (e < count && first[e] == first[j]) {
                ++e;
            }
            add(first[j], static_cast<int64_t>(e - j));
            j = e;
        }
    }
    int64_t clipped = 0, outside = 0;
    for (size_t d = 0; d < pixels.size(); ++d) {
        const int f = flags.Of(&bgr[3 * d]);
        clipped += (f & 1) * pixels[d];
        outside += (f >> 1) * pixels[d];
    }
    t.clipped = clipped;
    t.outside = outside;
    const size_t distinct = pixels.size();
    std::vector<double> lab(3 * distinct);
    processor.Run(bgr.data(), static_cast<int>(distinct), lab.data());
    std::vector<Weighted> values(distinct);
    for (int ch = 0; ch < 3; ++ch) {
        for (size_t d = 0; d < distinct; ++d) {
            values[d] = {lab[3 * d + static_cast<size_t>(ch)], pixels[d]};
        }
        double p[3];
        WeightedStatistics(values, static_cast<int64_t>(count), s.mean[ch], s.sd[ch], p);
        s.p5[ch] = p[0];
        s.median[ch] = p[1];
        s.p95[ch] = p[2];
    }
}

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
                                             velvane::OutputSpace::kSrgb);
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

// Where each region's values go: the measured labels (those with an id)
// numbered 1 to m, their slots (slot 0 takes every other pixel), the pixels
// of each slot in each band, and the regions' places, one after the other.
// Everything here is sized by m, so that a mask of a million speckles left
// out costs little.
struct RegionPlaces {
    std::vector<uint32_t> slot;   // label -> slot
    std::vector<size_t> labelOf;  // slot -> label
    size_t m = 0;
    int bands = 1;
    int rows = 0;
    // Per band and slot: first the pixel count, then (Place) the band's next
    // place for the slot's values.
    std::vector<int64_t> cursor;
    std::vector<int64_t> regionStart;  // slot -> first place; m + 2 entries

    int BandStart(int b) const { return static_cast<int>(static_cast<int64_t>(rows) * b / bands); }
    int64_t Total() const { return regionStart[m + 1]; }

    // Counts every label's pixels, band by band; false when a label has no
    // id or the work fails.
    template <typename L>
    bool Count(const cv::Mat& labels, size_t n)
    {
        std::atomic<int> bad{0};
        const RowDriverResult result = ForEachRows(bands, 1, 0, [&](int, int b, int) {
            int64_t* count = &cursor[static_cast<size_t>(b) * (m + 1)];
            for (int y = BandStart(b); y < BandStart(b + 1); ++y) {
                const L* label = labels.ptr<L>(y);
                for (int x = 0; x < labels.cols;) {
                    const int32_t k = static_cast<int32_t>(label[x]);
                    int end = x + 1;
                    while (end < labels.cols && label[end] == k) {
                        ++end;
                    }
                    if (static_cast<uint32_t>(k) > n) {
                        ++bad;
                    } else {
                        count[slot[static_cast<size_t>(k)]] += end - x;
                    }
                    x = end;
                }
            }
        });
        return result == RowDriverResult::kDone && bad == 0;
    }

    // Regions one after the other, within a region band after band, within
    // a band row by row.
    void Place()
    {
        regionStart.assign(m + 2, 0);
        for (size_t k = 1; k <= m; ++k) {
            int64_t total = 0;
            for (int b = 0; b < bands; ++b) {
                total += cursor[static_cast<size_t>(b) * (m + 1) + k];
            }
            regionStart[k + 1] = regionStart[k] + total;
        }
        for (size_t k = 1; k <= m; ++k) {
            int64_t at = regionStart[k];
            for (int b = 0; b < bands; ++b) {
                int64_t& c = cursor[static_cast<size_t>(b) * (m + 1) + k];
                const int64_t here = c;
                c = at;
                at += here;
            }
        }
    }
};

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
