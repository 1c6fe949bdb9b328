/*
 * Formats measured regions as rows of a CSV or JSON table and sends the text to a sink one
 * photograph at a time. BeginPhoto clears the spool, and Add formats one region into it. EndPhoto
 * either passes the spool to the sink, preceded by the table's head the first time, or throws it
 * away, and Finish writes what closes the table. The spool is a string of up to 8 MiB, then a
 * temporary file, and it is reset for every photograph. kept_, keptPhoto_ and photoRows_ decide
 * when the head is written, where JSON needs commas and what the end must be.
 */
#include "MeasureTable.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

namespace {

// std::to_chars without a format: 3.0 becomes "3" and 0.1 becomes "0.1".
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
        // A quote is doubled, so a"b,c becomes "a""b,c".
        if (c == '"') {
            q += '"';
        }
    }
    return q + "\"";
}

// The numbers of a row in column order (after "photo").
std::vector<double> Values(const velvane::RegionStatistics& s)
{
    // The order must match Columns() from "region" on: 8 values, six groups of 3, the 3 srgb
    // levels and 4 more make 33 values, one for each remaining column.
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
    // Built once, on the first call.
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

MeasureTable::MeasureTable(const std::string& calibrationPath, const velvane::Calibration& calibration, bool json,
                           Sink sink)
    : calibrationPath_(calibrationPath), model_(calibration.ModelName()), json_(json), sink_(std::move(sink))
{
}

// A file from std::tmpfile is removed when it is closed, so a spool still on disk goes with the
// table.
MeasureTable::~MeasureTable()
{
    if (file_) {
        std::fclose(file_);
    }
}

namespace {

// The spool's size in memory before it moves to a temporary file.
constexpr size_t kSpoolMemory = size_t{8} << 20;
// The pieces handed to the sink.
constexpr size_t kPiece = size_t{1} << 20;

// JSON text of a string or a number, as the whole document would have it. A
// file name that is not UTF-8 is written with replacement characters rather
// than failing the whole table.
std::string Dump(const nlohmann::ordered_json& j, int indent = -1)
{
    // An indent of -1 writes the value on one line; Add asks for 2.
    return j.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

bool MeasureTable::Spool(const std::string& text, std::string& error)
{
    // Text stays in memory while the spool's total fits kSpoolMemory; once a temporary file
    // exists, all later text goes to it.
    if (!file_ && memory_.size() + text.size() <= kSpoolMemory) {
        memory_ += text;
        return true;
    }
    if (!file_) {
        // The first text that would pass 8 MiB moves everything held so far into a new temporary
        // file: with 100 bytes short of 8 MiB held, a 200-byte row starts the file.
        file_ = std::tmpfile();
        if (!file_ || std::fwrite(memory_.data(), 1, memory_.size(), file_) != memory_.size()) {
            error = "can't hold the table's rows in a temporary file: " + std::string(std::strerror(errno));
            return false;
        }
        // The swap frees the string's capacity, which clear would keep.
        std::string().swap(memory_);
    }
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) {
        error = "can't hold the table's rows in a temporary file: " + std::string(std::strerror(errno));
        return false;
    }
    return true;
}

bool MeasureTable::BeginPhoto(const std::string& photo, std::string& error)
{
    // CSV quoting is done once per photograph; JSON keeps the name as it is, since Dump escapes
    // it.
    photoField_ = json_ ? photo : Field(photo);
    photoRows_ = false;
    memory_.clear();
    // Closing the temporary file deletes it and returns the spool to memory.
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    (void)error;
    // Always true: resetting cannot fail.
    return true;
}

bool MeasureTable::Add(const velvane::RegionStatistics& s, std::string& error)
{
    const std::vector<double> values = Values(s);
    if (!json_) {
        // A CSV row is the photo field followed by the 33 numbers, separated by commas.
        std::string line = photoField_;
        for (double v : values) {
            line += ',' + Number(v);
        }
        photoRows_ = true;
        return Spool(line + '\n', error);
    }
    // Each region as its own small object, indented as the whole document
    // would be.
    nlohmann::ordered_json r;
    r["photo"] = photoField_;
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
    const std::string text = Dump(r, 2);
    // A comma goes before every object but the array's first: kept_ says an earlier photograph's
    // rows went out, and photoRows_ that this photograph already has a row.
    std::string indented = kept_ || photoRows_ ? ",\n    " : "\n    ";
    // Each line of the object gains four spaces, so that it sits inside the "regions" array, two
    // levels deep.
    for (char c : text) {
        indented += c;
        if (c == '\n') {
            indented += "    ";
        }
    }
    photoRows_ = true;
    return Spool(indented, error);
}

std::string MeasureTable::Head(bool rows) const
{
    if (json_) {
        // With rows, the array is left open for EndPhoto's rows and closed by Finish; without
        // rows, it is empty and closed here.
        return "{\n  \"format\": \"velvane-measurements\",\n  \"version\": 1,\n  \"calibration\": " +
               Dump(calibrationPath_) + ",\n  \"model\": " + Dump(model_) + ",\n  \"regions\": " + (rows ? "[" : "[]");
    }
    std::string head;
    for (size_t i = 0; i < Columns().size(); ++i) {
        head += (i > 0 ? "," : "") + Columns()[i];
    }
    return head + '\n';
}

bool MeasureTable::EndPhoto(bool keep, std::string& error)
{
    keptPhoto_ = keptPhoto_ || keep;
    // A dropped photograph, or a kept one without rows, only resets the spool; keptPhoto_ still
    // lets Finish write an empty table.
    if (!keep || !photoRows_) {
        return BeginPhoto(std::string(), error);
    }
    // The head goes out once, before the first rows.
    if (!kept_) {
        const std::string head = Head(true);
        if (!sink_(head.data(), head.size())) {
            return false;
        }
    }
    kept_ = true;
    if (!file_) {
        for (size_t at = 0; at < memory_.size(); at += kPiece) {
            if (!sink_(memory_.data() + at, std::min(kPiece, memory_.size() - at))) {
                return false;
            }
        }
    } else {
        std::vector<char> piece(kPiece);
        // The file was written up to its end, so rewinding reads it again from the first row.
        std::rewind(file_);
        size_t got = 0;
        while ((got = std::fread(piece.data(), 1, piece.size(), file_)) > 0) {
            if (!sink_(piece.data(), got)) {
                return false;
            }
        }
        // fread returning 0 means either the end or an error; ferror tells them apart.
        if (std::ferror(file_)) {
            error = "can't read the table's rows back from their temporary file";
            return false;
        }
    }
    return BeginPhoto(std::string(), error);
}

bool MeasureTable::Finish()
{
    std::string tail;
    // Kept photographs without rows give a head alone: the CSV header line, or JSON with an empty
    // regions array.
    if (!kept_ && keptPhoto_) {
        tail = Head(false) + (json_ ? "\n}\n" : "");  // photographs without a region
    } else if (kept_ && json_) {
        tail = "\n  ]\n}\n";
    }
    return tail.empty() || sink_(tail.data(), tail.size());
}
