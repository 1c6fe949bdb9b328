#pragma once

#include "velvane/Calibration.h"
#include "velvane/Measure.h"

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// The table of `velvane measure`: one row per photograph and region, as CSV
// or JSON. Numbers are written in the shortest form that reads back as the
// same double.
class MeasureTable {
public:
    MeasureTable(const std::string& calibrationPath, const velvane::Calibration& calibration);

    // The regions of a photograph, taken over (a table of a million regions
    // is not held twice).
    void Add(const std::string& photo, std::vector<velvane::RegionStatistics>&& regions);

    // Hands the text to `sink` in pieces of about a megabyte, so that the
    // text is never held whole; false as soon as `sink` fails.
    using Sink = std::function<bool(const char* data, size_t size)>;
    // The header line (the column names below) and one line per row.
    bool WriteCsv(const Sink& sink) const;
    // {"format": "velvane-measurements", "version": 1, "calibration": ...,
    //  "model": ..., "regions": [{one member per column}, ...]}.
    bool WriteJson(const Sink& sink) const;

    // The column names, in order.
    static const std::vector<std::string>& Columns();

private:
    std::string calibrationPath_;
    std::string model_;
    std::vector<std::pair<std::string, std::vector<velvane::RegionStatistics>>> photos_;
};
