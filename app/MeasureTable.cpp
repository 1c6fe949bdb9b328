#include "MeasureTable.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>

namespace {

std::string Number(double v)
{
    char buf[40];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// A CSV field: quoted when it holds a comma, a quote or a line break.
std::string Field(const std::string& text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        return text;
    }
    std::string q = "\"";
    for (char c : text) {
        q += c;
        if (c == '"') {
            q += '"';
        }
    }
    return q + "\"";
}

// The numbers of a row in column order (after "photo").
std::vector<double> Values(const velvane::RegionStatistics& s)
{
    std::vector<double> v = {static_cast<double>(s.region),
                             static_cast<double>(s.pixels),
                             double(s.x),
                             double(s.y),
                             double(s.width),
                             double(s.height),
                             s.cx,
                             s.cy};
    for (const double* group : {s.mean, s.sd, s.median, s.p5, s.p95, s.xyz}) {
        v.insert(v.end(), group, group + 3);
    }
    for (int c = 0; c < 3; ++c) {
        v.push_back(s.srgb[c]);
    }
    v.insert(v.end(), {s.clippedShare, s.outsideChartShare, s.expectedDe00Mean, s.expectedDe00P90});
    return v;
}

}  // namespace

const std::vector<std::string>& MeasureTable::Columns()
{
    static const std::vector<std::string> columns = {"photo",
                                                     "region",
                                                     "pixels",
                                                     "x",
                                                     "y",
                                                     "width",
                                                     "height",
                                                     "cx",
                                                     "cy",
                                                     "L_mean",
                                                     "a_mean",
                                                     "b_mean",
                                                     "L_sd",
                                                     "a_sd",
                                                     "b_sd",
                                                     "L_median",
                                                     "a_median",
                                                     "b_median",
                                                     "L_p5",
                                                     "a_p5",
                                                     "b_p5",
                                                     "L_p95",
                                                     "a_p95",
                                                     "b_p95",
                                                     "X",
                                                     "Y",
                                                     "Z",
                                                     "srgb_r",
                                                     "srgb_g",
                                                     "srgb_b",
                                                     "clipped_share",
                                                     "outside_chart_share",
                                                     "expected_de00_mean",
                                                     "expected_de00_p90"};
    return columns;
}

MeasureTable::MeasureTable(const std::string& calibrationPath, const velvane::Calibration& calibration)
    : calibrationPath_(calibrationPath), model_(calibration.ModelName())
{
}

void MeasureTable::Add(const std::string& photo, const std::vector<velvane::RegionStatistics>& regions)
{
    for (const velvane::RegionStatistics& s : regions) {
        rows_.push_back({photo, s});
    }
}

std::string MeasureTable::Csv() const
{
    std::string out;
    for (size_t i = 0; i < Columns().size(); ++i) {
        out += (i > 0 ? "," : "") + Columns()[i];
    }
    out += '\n';
    for (const Row& row : rows_) {
        out += Field(row.photo);
        for (double v : Values(row.stats)) {
            out += ',' + Number(v);
        }
        out += '\n';
    }
    return out;
}

std::string MeasureTable::Json() const
{
    nlohmann::ordered_json regions = nlohmann::ordered_json::array();
    for (const Row& row : rows_) {
        nlohmann::ordered_json r;
        r["photo"] = row.photo;
        const std::vector<double> values = Values(row.stats);
        for (size_t i = 0; i < values.size(); ++i) {
            const std::string& name = Columns()[i + 1];
            // Counts, boxes and colour levels are whole numbers.
            const bool whole = i < 6 || name.rfind("srgb_", 0) == 0;
            if (whole) {
                r[name] = static_cast<int64_t>(values[i]);
            } else {
                r[name] = values[i];
            }
        }
        regions.push_back(std::move(r));
    }
    nlohmann::ordered_json doc;
    doc["format"] = "velvane-measurements";
    doc["version"] = 1;
    doc["calibration"] = calibrationPath_;
    doc["model"] = model_;
    doc["regions"] = std::move(regions);
    // A file name that is not UTF-8 is written with replacement characters
    // rather than failing the whole table.
    return doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}
