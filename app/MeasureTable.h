#pragma once

#include "velvane/Calibration.h"
#include "velvane/Measure.h"

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// The table of `velvane measure`: one row per photograph and region, as CSV
// or JSON. Numbers are written in the shortest form that reads back as the
// same double.
//
// Rows go out as they are measured: a photograph's rows are formatted into a
// spool (memory up to a few megabytes, then a temporary file) and handed to
// the sink when the photograph is kept, or forgotten when it fails, so that
// neither a million regions nor their text are ever held whole.
class MeasureTable {
public:
    // Takes the text in pieces of about a megabyte; false when it fails.
    using Sink = std::function<bool(const char* data, size_t size)>;

    MeasureTable(const std::string& calibrationPath, const velvane::Calibration& calibration, bool json, Sink sink);
    ~MeasureTable();
    MeasureTable(const MeasureTable&) = delete;
    MeasureTable& operator=(const MeasureTable&) = delete;

    // A photograph's rows: BeginPhoto, Add for each region, then EndPhoto.
    // False when the spool cannot be written (`error` says why).
    bool BeginPhoto(const std::string& photo, std::string& error);
    bool Add(const velvane::RegionStatistics& s, std::string& error);
    // Keeps the photograph's rows (after the table's head, written before
    // the first kept photograph) or forgets them. False when the sink or the
    // spool fails.
    bool EndPhoto(bool keep, std::string& error);
    // The table's end; nothing when no photograph was kept.
    bool Finish();

    // The column names, in order: CSV has a header line of them; JSON is
    // {"format": "velvane-measurements", "version": 1, "calibration": ...,
    //  "model": ..., "regions": [{one member per column}, ...]}.
    static const std::vector<std::string>& Columns();

private:
    bool Spool(const std::string& text, std::string& error);
    // The text before the rows (`rows` false: of a table without rows).
    std::string Head(bool rows) const;

    std::string calibrationPath_;
    std::string model_;
    bool json_;
    Sink sink_;
    bool kept_ = false;          // a photograph's rows went to the sink
    bool keptPhoto_ = false;     // a photograph was kept, with rows or without
    bool photoRows_ = false;     // the photograph being measured has rows
    std::string photoField_;     // its name as written in a row
    std::string memory_;         // the spool while it is small
    std::FILE* file_ = nullptr;  // then the spool
};
