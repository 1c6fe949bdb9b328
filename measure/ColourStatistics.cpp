#include "ColourStatistics.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// 8 bits: a region of more pixels than this counts its colours in a table of
// every colour (64 MiB) rather than sorting them.
constexpr size_t kDenseFrom = size_t{1} << 21;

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

}  // namespace

namespace regionstats {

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

}  // namespace regionstats
