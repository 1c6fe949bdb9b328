#pragma once

// t^(1.0 / 3.0) for the L*a*b* companding, bit for bit the double that
// std::pow(t, 1.0 / 3.0) returns.
//
// Note that 1.0 / 3.0 is the double nearest 1/3, a little below it, so the
// result is not the cube root (std::cbrt) but t^(1/3) * t^(-2^-54 / 3),
// which differs from the cube root by up to a unit in the last place.
//
// One value at a time this is no faster than glibc's pow; the row form is,
// because its loop is vectorised (about half the time of std::pow per value
// with SSE2, a third with AVX2).
double PowOneThird(double t);

// out[i] = PowOneThird(t[i]) for i < n; `t` and `out` must not overlap.
void PowOneThirdRow(const double* t, double* out, int n);

namespace detail {

// The fast path alone: sets `result` and returns true when it can prove that
// `result` is what std::pow gives; returns false otherwise (NaN, infinity,
// zero, negative, very large or small values, and values whose exact power
// lies too near the midpoint between two doubles). Exposed for tests.
bool TryPowOneThirdFast(double t, double& result);

// The instruction sets the row form is compiled for; it uses the best one
// the processor has. Every one gives the same doubles (each is proven to
// give std::pow's), which the tests check on each one the processor has.
enum class RowIsa { kBaseline, kAvx2 };
bool RowIsaAvailable(RowIsa isa);

// The fast path on a row: out[i] is what TryPowOneThirdFast proves, or a NaN
// where it declines. With `isa` the instruction set is chosen (it must be
// available); without, the best one is.
void TryPowOneThirdRow(const double* t, double* out, int n);
void TryPowOneThirdRow(const double* t, double* out, int n, RowIsa isa);

}  // namespace detail
