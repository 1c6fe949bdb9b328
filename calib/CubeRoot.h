#pragma once

// t^(1.0 / 3.0) for the L*a*b* companding, bit for bit the double that
// std::pow(t, 1.0 / 3.0) returns, about three times faster on most values.
//
// Note that 1.0 / 3.0 is the double nearest 1/3, a little below it, so the
// result is not the cube root (std::cbrt) but t^(1/3) * t^(-2^-54 / 3),
// which differs from the cube root by up to a unit in the last place.
double PowOneThird(double t);

namespace detail {

// The fast path alone: sets `result` and returns true when it can prove that
// `result` is what std::pow gives; returns false otherwise (NaN, infinity,
// zero, negative, very large or small values, and values whose exact power
// lies too near the midpoint between two doubles). Exposed for tests.
bool TryPowOneThirdFast(double t, double& result);

}  // namespace detail
