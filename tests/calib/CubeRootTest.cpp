// PowOneThird against std::pow(t, 1.0 / 3.0): the same double, bit for bit,
// on edge values and on tens of millions of values across the fast path's
// range and around the places where it is hardest (powers of two, where the
// unit in the last place changes; exact cubes, whose powers lie just below a
// representable value).

#include "CubeRoot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

uint64_t Bits(double v)
{
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Checks `count` values from `next`, one by one and in rows on every
// instruction set the processor has; returns how many took the fast path.
template <typename Gen>
int64_t CheckMany(int64_t count, Gen next)
{
    std::vector<detail::RowIsa> isas;
    for (detail::RowIsa isa : {detail::RowIsa::kBaseline, detail::RowIsa::kAvx2}) {
        if (detail::RowIsaAvailable(isa)) {
            isas.push_back(isa);
        }
    }
    constexpr int kRow = 4093;  // odd, so the vector loops' tails are used too
    std::vector<double> t(kRow), expected(kRow), row(kRow);
    int64_t fast = 0;
    int64_t wrong = 0;
    const auto expect = [&](const char* what, double t1, double got, double want) {
        if (Bits(got) != Bits(want) && wrong++ < 5) {
            ADD_FAILURE() << what << " at t = " << std::hexfloat << t1 << ": " << got << " instead of " << want;
        }
    };
    for (int64_t done = 0; done < count; done += kRow) {
        const int n = static_cast<int>(std::min<int64_t>(kRow, count - done));
        for (int i = 0; i < n; ++i) {
            t[i] = next();
            expected[i] = std::pow(t[i], 1.0 / 3.0);
            expect("PowOneThird", t[i], PowOneThird(t[i]), expected[i]);
            double quick = 0.0;
            if (detail::TryPowOneThirdFast(t[i], quick)) {
                ++fast;
                expect("fast path", t[i], quick, expected[i]);
            }
        }
        for (detail::RowIsa isa : isas) {
            detail::TryPowOneThirdRow(t.data(), row.data(), n, isa);
            for (int i = 0; i < n; ++i) {
                double quick = 0.0;
                const bool proven = detail::TryPowOneThirdFast(t[i], quick);
                // The row proves exactly what the one-value form proves.
                if (proven != !std::isnan(row[i]) && wrong++ < 5) {
                    ADD_FAILURE() << "row form (isa " << static_cast<int>(isa)
                                  << ") disagrees on declining t = " << std::hexfloat << t[i];
                }
                if (proven) {
                    expect("row form", t[i], row[i], expected[i]);
                }
            }
        }
        PowOneThirdRow(t.data(), row.data(), n);
        for (int i = 0; i < n; ++i) {
            expect("PowOneThirdRow", t[i], row[i], expected[i]);
        }
    }
    EXPECT_EQ(wrong, 0);
    return fast;
}

}  // namespace

TEST(PowOneThird, EdgeValuesGivePowsDouble)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double values[] = {0.008856,
                             std::nextafter(0.008856, 1.0),
                             1.0,
                             2.0,
                             8.0,
                             27.0,
                             0.125,
                             0.5,
                             1e-3,
                             1e-18,
                             1e18,
                             0x1p-60,
                             std::nextafter(0x1p-60, 0.0),
                             0x1p60,
                             std::nextafter(0x1p60, inf),
                             std::nextafter(1.0, 0.0),
                             std::nextafter(1.0, 2.0),
                             std::numeric_limits<double>::denorm_min(),
                             std::numeric_limits<double>::min(),
                             std::numeric_limits<double>::max(),
                             0.0,
                             -0.0,
                             -1.0,
                             -8.0,
                             inf,
                             -inf};
    size_t next = 0;
    CheckMany(std::size(values), [&] { return values[next++]; });
    EXPECT_TRUE(std::isnan(PowOneThird(std::numeric_limits<double>::quiet_NaN())));
    double r = 0.0;
    for (double t : {0.0, -1.0, 0x1p-61, 0x1p61, inf, std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_FALSE(detail::TryPowOneThirdFast(t, r)) << t;  // outside the fast path's range
    }
}

TEST(PowOneThird, MillionsOfValuesGivePowsDouble)
{
    std::mt19937_64 rng(20240613);
    // The companding range of L*a*b*, where nearly every value falls.
    std::uniform_real_distribution<double> typical(0.008856, 1.5);
    const int64_t n = 20000000;
    const int64_t fast = CheckMany(n, [&] { return typical(rng); });
    // About one value in 25 lies too near a midpoint to be proven.
    EXPECT_GT(fast, n * 95 / 100);

    // The whole range of the fast path, log-uniform.
    std::uniform_real_distribution<double> exponent(-62.0, 62.0);
    CheckMany(5000000, [&] { return std::exp2(exponent(rng)); });

    // Within a few units of powers of two, and of exact cubes.
    std::uniform_int_distribution<int> power(-62, 62);
    std::uniform_int_distribution<int> units(-64, 64);
    CheckMany(2000000, [&] {
        double t = std::ldexp(1.0, power(rng));
        const int k = units(rng);
        for (int i = 0; i < std::abs(k); ++i) {
            t = std::nextafter(t, k < 0 ? 0.0 : 1e300);
        }
        return t;
    });
    std::uniform_int_distribution<int> root(1, 1 << 17);
    std::uniform_int_distribution<int> scale(-20, 20);
    CheckMany(2000000, [&] {
        const double c = static_cast<double>(root(rng));
        double t = std::ldexp(c * c * c, 3 * scale(rng) - 51);  // c^3 < 2^51: exact
        const int k = units(rng) / 8;
        for (int i = 0; i < std::abs(k); ++i) {
            t = std::nextafter(t, k < 0 ? 0.0 : 1e300);
        }
        return t;
    });
}
