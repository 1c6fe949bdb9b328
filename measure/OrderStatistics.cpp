#include "OrderStatistics.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace {

// Sets up to this size are selected by nth_element directly.
constexpr size_t kSmall = size_t{1} << 16;
constexpr int kDigitBits = 16;
constexpr size_t kDigits = size_t{1} << kDigitBits;

// The bit pattern of a double as an unsigned integer of the same order:
// negative values have every bit flipped, the others the sign bit set.
uint64_t Key(double v)
{
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return (bits & 0x8000000000000000ULL) ? ~bits : bits | 0x8000000000000000ULL;
}

double FromKey(uint64_t key)
{
    const uint64_t bits = (key & 0x8000000000000000ULL) ? key & 0x7FFFFFFFFFFFFFFFULL : ~key;
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

std::vector<double> SelectSmall(double* values, size_t count, const std::vector<size_t>& ranks)
{
    // Ranks in increasing order, each selection on what the one before
    // left above it.
    std::vector<size_t> order(ranks.size());
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return ranks[a] < ranks[b]; });
    std::vector<double> out(ranks.size());
    size_t from = 0;
    for (size_t i : order) {
        std::nth_element(values + from, values + ranks[i], values + count);
        from = ranks[i];
        out[i] = values[ranks[i]];
    }
    return out;
}

// A rank being narrowed down: the keys with `prefix` in their top `bits`
// bits hold it, at `rank` among them; `size` keys have that prefix.
struct Target {
    uint64_t prefix = 0;
    size_t rank = 0;
    size_t size = 0;
    int group = 0;
};

// For each fraction of `count` values, the two ranks it lies between (linear
// interpolation between the nearest ranks) and its weight on the second.
void RanksBetween(size_t count, const std::vector<double>& fractions, std::vector<size_t>& ranks,
                  std::vector<double>& weights)
{
    for (double p : fractions) {
        const double h = static_cast<double>(count - 1) * p;
        const size_t lo = static_cast<size_t>(std::floor(h));
        ranks.push_back(lo);
        ranks.push_back(std::min(lo + 1, count - 1));
        weights.push_back(h - static_cast<double>(lo));
    }
}

// Fraction `i` from the values at its two ranks (v[2 i], v[2 i + 1]).
double Interpolated(const std::vector<double>& v, const std::vector<double>& weights, size_t i)
{
    const double a = v[2 * i], b = v[2 * i + 1];
    return weights[i] == 0.0 ? a : a + weights[i] * (b - a);
}

}  // namespace

std::vector<double> SelectRanks(double* values, size_t count, const std::vector<size_t>& ranks)
{
    for (size_t r : ranks) {
        if (r >= count) {
            throw std::out_of_range("SelectRanks: rank beyond the values");
        }
    }
    if (count <= kSmall) {
        return SelectSmall(values, count, ranks);
    }
    std::vector<Target> targets(ranks.size());
    for (size_t i = 0; i < ranks.size(); ++i) {
        targets[i].rank = ranks[i];
        targets[i].size = count;
    }
    int bits = 0;
    std::vector<uint64_t> prefixes;  // of the groups: the distinct prefixes
    std::vector<uint64_t> histogram;
    while (bits < 64) {
        bool large = false;
        for (const Target& t : targets) {
            large = large || t.size > kSmall;
        }
        if (!large) {
            break;
        }
        prefixes.clear();
        for (Target& t : targets) {
            const auto at = std::find(prefixes.begin(), prefixes.end(), t.prefix);
            t.group = static_cast<int>(at - prefixes.begin());
            if (at == prefixes.end()) {
                prefixes.push_back(t.prefix);
            }
        }
        const size_t groups = prefixes.size();
        histogram.assign(groups * kDigits, 0);
        const int shift = 64 - bits - kDigitBits;
        for (size_t i = 0; i < count; ++i) {
            const uint64_t key = Key(values[i]);
            const uint64_t prefix = bits == 0 ? 0 : key >> (64 - bits);
            for (size_t g = 0; g < groups; ++g) {
                if (prefix == prefixes[g]) {
                    ++histogram[g * kDigits + ((key >> shift) & (kDigits - 1))];
                    break;
                }
            }
        }
        for (Target& t : targets) {
            const uint64_t* h = &histogram[static_cast<size_t>(t.group) * kDigits];
            size_t digit = 0;
            while (t.rank >= h[digit]) {
                t.rank -= h[digit];
                ++digit;
            }
            t.prefix = (t.prefix << kDigitBits) | digit;
            t.size = h[digit];
        }
        bits += kDigitBits;
    }
    std::vector<double> out(ranks.size());
    if (bits == 64) {
        for (size_t i = 0; i < targets.size(); ++i) {
            out[i] = FromKey(targets[i].prefix);
        }
        return out;
    }
    // Every rank now lies in a small bin: the bin's values, gathered, finish it.
    prefixes.clear();
    for (Target& t : targets) {
        const auto at = std::find(prefixes.begin(), prefixes.end(), t.prefix);
        t.group = static_cast<int>(at - prefixes.begin());
        if (at == prefixes.end()) {
            prefixes.push_back(t.prefix);
        }
    }
    std::vector<std::vector<double>> bins(prefixes.size());
    for (size_t i = 0; i < count; ++i) {
        const uint64_t prefix = Key(values[i]) >> (64 - bits);
        for (size_t g = 0; g < prefixes.size(); ++g) {
            if (prefix == prefixes[g]) {
                bins[g].push_back(values[i]);
                break;
            }
        }
    }
    for (size_t i = 0; i < targets.size(); ++i) {
        std::vector<double>& bin = bins[static_cast<size_t>(targets[i].group)];
        std::nth_element(bin.begin(), bin.begin() + static_cast<std::ptrdiff_t>(targets[i].rank), bin.end());
        out[i] = bin[targets[i].rank];
    }
    return out;
}

std::vector<double> Percentiles(double* values, size_t count, const std::vector<double>& fractions)
{
    std::vector<size_t> ranks;
    std::vector<double> weights;
    RanksBetween(count, fractions, ranks, weights);
    const std::vector<double> v = SelectRanks(values, count, ranks);
    std::vector<double> out;
    for (size_t i = 0; i < fractions.size(); ++i) {
        out.push_back(Interpolated(v, weights, i));
    }
    return out;
}

ValueSummary SummarizeValues(double* values, size_t count)
{
    if (count == 0) {
        throw std::invalid_argument("SummarizeValues: no values");
    }
    const std::vector<double> fractions = {0.05, 0.5, 0.95};
    ValueSummary out;
    const double n = static_cast<double>(count);
    const bool large = count > kSmall;
    std::vector<uint64_t> histogram(large ? kDigits : 0, 0);
    double sum = 0.0;
    for (size_t i = 0; i < count; ++i) {
        sum += values[i];
        if (large) {
            ++histogram[Key(values[i]) >> (64 - kDigitBits)];
        }
    }
    out.mean = sum / n;
    // The ranks each fraction needs, and for a large set the bins that hold
    // them.
    std::vector<size_t> ranks;
    std::vector<double> weights;
    RanksBetween(count, fractions, ranks, weights);
    std::vector<uint8_t> groupOfBin;  // bin -> 1 + its group, 0 for the others
    std::vector<size_t> binOfRank(ranks.size()), rankInBin(ranks.size()), binStart(large ? kDigits : 0);
    std::vector<std::vector<double>> gathered;
    size_t wanted = 0;
    if (large) {
        size_t at = 0;
        for (size_t b = 0; b < kDigits; ++b) {
            binStart[b] = at;
            at += histogram[b];
        }
        groupOfBin.assign(kDigits, 0);
        for (size_t r = 0; r < ranks.size(); ++r) {
            const size_t b =
                static_cast<size_t>(std::upper_bound(binStart.begin(), binStart.end(), ranks[r]) - binStart.begin()) -
                1;
            binOfRank[r] = b;
            rankInBin[r] = ranks[r] - binStart[b];
            if (groupOfBin[b] == 0) {
                gathered.emplace_back();
                gathered.back().reserve(histogram[b]);
                groupOfBin[b] = static_cast<uint8_t>(gathered.size());
                wanted += histogram[b];
            }
        }
    }
    // Gathering pays while the bins are a small part of the values.
    const bool gather = large && wanted <= count / 4;
    double squares = 0.0;
    for (size_t i = 0; i < count; ++i) {
        const double d = values[i] - out.mean;
        squares += d * d;
        if (gather) {
            const uint8_t g = groupOfBin[Key(values[i]) >> (64 - kDigitBits)];
            if (g != 0) {
                gathered[g - 1u].push_back(values[i]);
            }
        }
    }
    out.sd = std::sqrt(squares / n);
    std::vector<double> v(ranks.size());
    if (gather) {
        for (size_t r = 0; r < ranks.size(); ++r) {
            std::vector<double>& bin = gathered[groupOfBin[binOfRank[r]] - 1u];
            v[r] = SelectRanks(bin.data(), bin.size(), {rankInBin[r]})[0];
        }
    } else {
        v = SelectRanks(values, count, ranks);
    }
    double* const results[3] = {&out.p5, &out.median, &out.p95};
    for (size_t i = 0; i < fractions.size(); ++i) {
        *results[i] = Interpolated(v, weights, i);
    }
    return out;
}
