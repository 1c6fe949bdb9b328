#pragma once

#include "velvane/Calibration.h"
#include "velvane/Measure.h"

#include <string>
#include <vector>

// The table of `velvane measure`: one row per photograph and region, as CSV
// or JSON. Numbers are written in the shortest form that reads back as the
// same double.
class MeasureTable {
public:
    MeasureTable(const std::string& calibrationPath, const velvane::Calibration& calibration);

    void Add(const std::string& photo, const std::vector<velvane::RegionStatistics>& regions);

    // The header line (the column names below) and one line per row.
    std::string Csv() const;
    // {"format": "velvane-measurements", "version": 1, "calibration": ...,
    //  "model": ..., "regions": [{one member per column}, ...]}.
    std::string Json() const;

    // The column names, in order.
    static const std::vector<std::string>& Columns();

private:
    struct Row {
        std::string photo;
        velvane::RegionStatistics stats;
    };
    std::string calibrationPath_;
    std::string model_;
    std::vector<Row> rows_;
};
