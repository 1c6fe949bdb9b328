#pragma once

#include <cstddef>
#include <vector>

// Exact order statistics of many doubles: the values of given ranks (0 is
// the smallest) among `values`, which are reordered. Finite values only.
//
// Small sets go through std::nth_element. Large ones (a region of millions of
// pixels) through a radix selection on the doubles' bit patterns turned into
// ordered integers: a few counting passes of 16 bits each narrow every rank
// down to a small bin, which nth_element then finishes. It gives the very
// values nth_element gives, at a fraction of the time on tens of millions of
// values (nth_element's partitioning passes dominated the measuring), and
// needs no copy of the values.
std::vector<double> SelectRanks(double* values, size_t count, const std::vector<size_t>& ranks);

// The value at fraction p (0 to 1) of the sorted values, interpolated
// linearly between the two ranks around (count - 1) p, as numpy.percentile
// does by default; one selection for all fractions.
std::vector<double> Percentiles(double* values, size_t count, const std::vector<double>& fractions);

// Mean, standard deviation (of the population) and the 5th, 50th and 95th
// percentiles (as Percentiles) of `values`, which are reordered. The sums
// run in the order of the values. For a large set the percentiles' first
// counting pass rides along with the sum, and the values near the wanted
// ranks are gathered along with the squares, so that the whole costs two
// passes over the values where it can.
struct ValueSummary {
    double mean = 0.0, sd = 0.0, p5 = 0.0, median = 0.0, p95 = 0.0;
};
ValueSummary SummarizeValues(double* values, size_t count);
