#include "CubeRoot.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

// How the fast path works, and why it gives std::pow's double
// =========================================================
//
// Let p = 1.0 / 3.0 = (1 - 2^-54) / 3 (the double nearest 1/3) and z = t^p
// the exact power, for t in [2^-60, 2^60].
//
// 1. A short cube root. With t = 2^(3q + r) f, f in [1, 2), r in {0, 1, 2},
//    y0 = 2^q 2^(r/3) P(f), where P is a degree-4 polynomial fitted to
//    f^(1/3) on [1, 2) (relative error below 2^-16.4, checked by the tests).
//    The exponent e = 3q + r is taken apart in doubles, not integers, so that
//    the loop vectorises with the baseline instruction set: e as a double
//    from the exponent bits (exact), q = round((e + 1200) / 3 - 1/3) - 400
//    (the rounding errors, below 2^-40, are far from a half), 2^(r/3) from a
//    quadratic in r through its three values (to within 2^-52), 2^q from
//    bits. y is y0 cut to 17 significant bits (relative error below 2^-16
//    more), so y^3 has at most 51 bits and is computed exactly, and t - y^3
//    is exact as well (Sterbenz: y^3 is within a factor 2 of t).
//
// 2. The series. t^(1/3) = y (1 + u)^(1/3) with u = (t - y^3) / y^3,
//    |u| < 3 (2^-16.4 + 2^-16) < 2^-13.7; u is rounded once (error below
//    2^-53 |u| < 2^-66). (1 + u)^(1/3) = 1 + g, g = u/3 - u^2/9 + 5u^3/81 -
//    10u^4/243, leaves out less than 0.04 |u|^5 < 2^-72, and g is computed
//    with an error below 2^-66.
//
// 3. The exponent's deficit. z = t^(1/3) exp(-ln(t) 2^-54 / 3) =
//    t^(1/3) (1 - c), c = ln(t) 2^-54 / 3, |c| < 2^-50, to within c^2 <
//    2^-100. ln t is taken as e ln 2 + L(f), L a quadratic in f with an error
//    below 0.004, which moves c by less than 0.004 * 2^-54 / 3 < 2^-64. So
//    z = y + E, E = y (g - c), to within |g c| + 2^-62 < 2^-61.5 relative
//    (E itself is rounded to within 2^-53 |E| < 2^-66 y): a relative 2^-8 of
//    a unit in the last place (ulp(z) >= 2^-53 z), below 0.004 ulp.
//
// 4. Rounding. C = fl(y + E) is the double nearest y + E; C - y is exact and
//    so is dlt = E - (C - y) (Sterbenz twice), the distance from C to the
//    approximated z. When |dlt| <= (0.5 - kMargin) ulp(C), z lies within
//    0.484 ulp of C, so C is z correctly rounded and every other double lies
//    farther than 0.516 ulp from z. glibc's pow (the pow of the system the
//    program is built for) states its worst error as the error of its exp
//    (0.511 ulp without FMA, 0.509 with) plus its log's relative error
//    (1.5 * 2^-68) times |y ln x| 2^53; here |y ln x| = |ln t| / 3 < 14.6, so
//    that adds less than 0.001 ulp and pow is within 0.512 ulp of the exact
//    power. So it returns C as well. A C that is a power of two (where the
//    unit changes) also goes to std::pow. About one value in 25 goes to
//    std::pow (|dlt| is uniform in [0, 0.5] ulp).
//
// The candidate is computed without a branch and without a table, and a
// declined value becomes a NaN, so a row of values (TryPowOneThirdRow) goes
// through one loop that the compiler vectorises; the declined ones then go
// to std::pow one by one.
//
// The tests hold the fast path to std::pow over tens of millions of values,
// across the whole range and at its edges, on every instruction set the
// processor has, and check how often it declines.

namespace {

constexpr double kMargin = 0.02;  // in units in the last place
constexpr double kThird = 1.0 / 3.0;
constexpr double kLn2 = 0.69314718055994531;
// 2^-54 / 3: the deficit of the exponent 1.0 / 3.0 below 1/3, times 1/3.
constexpr double kDeficit = 0x1p-54 / 3.0;
// 2^(r/3) for r = 0, 1, 2 as 1 + r (kPow2A + r kPow2B).
constexpr double kPow2A = 0.2261415738056467;
constexpr double kPow2B = 0.03377947608922649;

// f^(1/3) on [1, 2), as a polynomial in s = f - 1.5 (Chebyshev-node fit).
inline double CbrtPoly(double s)
{
    return 1.1447129219983228 +
           s * (0.25428254124492139 +
                s * (-0.056435443894160831 + s * (0.022471745665668966 + s * -0.010274592492456536)));
}

// ln f on [1, 2), as a polynomial in s = f - 1.5; error below 0.004.
inline double LnPoly(double s)
{
    return 0.40589006444205539 + s * (0.68629150101523828 + s * -0.23549801218287603);
}

inline double FromBits(uint64_t bits)
{
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

inline uint64_t ToBits(double d)
{
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
}

constexpr uint64_t kFractionMask = (uint64_t{1} << 52) - 1;

// The fast path's double for t, or a NaN where it declines (see above).
// Inlined into every loop that uses it.
[[gnu::always_inline]] inline double Candidate(double t)
{
    const uint64_t bits = ToBits(t);
    // The exponent as a double: the biased exponent put into the fraction
    // of 2^52, then 2^52 and the bias taken off (all exact).
    const double e = FromBits((bits >> 52) | (uint64_t{0x433} << 52)) - 0x1p52 - 1023.0;
    const double s = FromBits((bits & kFractionMask) | (uint64_t{1023} << 52)) - 1.5;
    // q = floor(e / 3), rounded to an integer by adding and taking off 1.5 * 2^52.
    const double q = (((e + 1200.0) * kThird - kThird) + 0x1.8p52) - 0x1.8p52 - 400.0;
    const double r = e - 3.0 * q;
    const double pow2Third = 1.0 + r * (kPow2A + r * kPow2B);
    const double pow2Q = FromBits(ToBits(q + (0x1p52 + 1023.0)) << 52);
    const double y0 = CbrtPoly(s) * pow2Third * pow2Q;
    const double y = FromBits(ToBits(y0) & ~((uint64_t{1} << 36) - 1));  // 17 bits
    const double y3 = y * y * y;
    const double u = (t - y3) / y3;
    const double g = u * (kThird + u * (-1.0 / 9.0 + u * (5.0 / 81.0 + u * (-10.0 / 243.0))));
    const double lnT = e * kLn2 + LnPoly(s);
    const double step = y * (g - lnT * kDeficit);

    const double c = y + step;
    const double distance = step - (c - y);
    const uint64_t cBits = ToBits(c);
    const double power2 = FromBits(cBits & ~kFractionMask);  // c with its fraction cleared
    const double ulp = FromBits((cBits & ~kFractionMask) - (uint64_t{52} << 52));
    // Bitwise & rather than &&: no branch, so the loops vectorise.
    const bool proven = (t >= 0x1p-60) & (t <= 0x1p60) & (power2 != c) & (std::fabs(distance) <= (0.5 - kMargin) * ulp);
    return proven ? c : std::numeric_limits<double>::quiet_NaN();
}

[[gnu::always_inline]] inline void CandidateRow(const double* __restrict t, double* __restrict out, int n)
{
#pragma omp simd
    for (int i = 0; i < n; ++i) {
        out[i] = Candidate(t[i]);
    }
}

void CandidateRowBaseline(const double* t, double* out, int n)
{
    CandidateRow(t, out, n);
}

// The same loop compiled for AVX2: twice the lanes. Called only where the
// processor has AVX2; no FMA, so the arithmetic is the baseline's.
[[gnu::target("avx2")]] void CandidateRowAvx2(const double* t, double* out, int n)
{
    CandidateRow(t, out, n);
}

bool HasAvx2()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

}  // namespace

namespace detail {

bool TryPowOneThirdFast(double t, double& result)
{
    const double c = Candidate(t);
    if (std::isnan(c)) {
        return false;
    }
    result = c;
    return true;
}

bool RowIsaAvailable(RowIsa isa)
{
    return isa == RowIsa::kBaseline || HasAvx2();
}

void TryPowOneThirdRow(const double* t, double* out, int n, RowIsa isa)
{
    if (isa == RowIsa::kAvx2) {
        CandidateRowAvx2(t, out, n);
    } else {
        CandidateRowBaseline(t, out, n);
    }
}

void TryPowOneThirdRow(const double* t, double* out, int n)
{
    TryPowOneThirdRow(t, out, n, HasAvx2() ? RowIsa::kAvx2 : RowIsa::kBaseline);
}

}  // namespace detail

double PowOneThird(double t)
{
    double result;
    if (detail::TryPowOneThirdFast(t, result)) {
        return result;
    }
    return std::pow(t, 1.0 / 3.0);
}

void PowOneThirdRow(const double* t, double* out, int n)
{
    detail::TryPowOneThirdRow(t, out, n);
    for (int i = 0; i < n; ++i) {
        if (std::isnan(out[i])) {
            out[i] = std::pow(t[i], 1.0 / 3.0);
        }
    }
}
