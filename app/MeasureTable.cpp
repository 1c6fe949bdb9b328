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

void MeasureTable::Add(const std::string& photo, std::vector<velvane::RegionStatistics>&& regions)
{
    photos_.push_back({photo, std::move(regions)});
}

namespace {

// Collects text and hands it on in pieces of about a megabyte.
class Chunks {
public:
    explicit Chunks(const MeasureTable::Sink& sink) : sink_(sink) {}
    bool Add(const std::string& text)
    {
        buffer_ += text;
        return buffer_.size() < (size_t(1) << 20) || Flush();
    }
    bool Flush()
    {
        const bool ok = buffer_.empty() || sink_(buffer_.data(), buffer_.size());
        buffer_.clear();
        return ok;
    }

private:
    const MeasureTable::Sink& sink_;
    std::string buffer_;
};

}  // namespace

bool MeasureTable::WriteCsv(const Sink& sink) const
{
    Chunks out(sink);
    std::string line;
    for (size_t i = 0; i < Columns().size(); ++i) {
        line += (i > 0 ? "," : "") + Columns()[i];
    }
    if (!out.Add(line + '\n')) {
        return false;
    }
    for (const auto& [photo, regions] : photos_) {
        const std::string field = Field(photo);
        for (const velvane::RegionStatistics& s : regions) {
            line = field;
            for (double v : Values(s)) {
                line += ',' + Number(v);
            }
            if (!out.Add(line + '\n')) {
                return false;
            }
        }
    }
    return out.Flush();
}

bool MeasureTable::WriteJson(const Sink& sink) const
{
    // The document's frame, then each region as its own small object,
    // indented as the whole document would be: nothing holds more than one
    // row at a time. A file name that is not UTF-8 is written with
    // replacement characters rather than failing the whole table.
    const auto dump = [](const nlohmann::ordered_json& j, int indent = -1) {
        return j.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    };
    Chunks out(sink);
    bool any = false;
    for (const auto& entry : photos_) {
        any = any || !entry.second.empty();
    }
    if (!out.Add("{\n  \"format\": \"velvane-measurements\",\n  \"version\": 1,\n  \"calibration\": " +
                 dump(calibrationPath_) + ",\n  \"model\": " + dump(model_) +
                 ",\n  \"regions\": " + (any ? "[" : "[]"))) {
        return false;
    }
    bool first = true;
    for (const auto& [photo, regions] : photos_) {
        for (const velvane::RegionStatistics& s : regions) {
            nlohmann::ordered_json r;
            r["photo"] = photo;
            const std::vector<double> values = Values(s);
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
            std::string text = dump(r, 2);
            std::string indented = first ? "\n    " : ",\n    ";
            for (char c : text) {
                indented += c;
                if (c == '\n') {
                    indented += "    ";
                }
            }
            first = false;
            if (!out.Add(indented)) {
                return false;
            }
        }
    }
    return out.Add(any ? "\n  ]\n}\n" : "\n}\n") && out.Flush();
}
