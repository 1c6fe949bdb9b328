#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// A measurement file in CGATS text (the .cie, .txt and .ti3 files that
// measuring instruments and chart makers ship): the first table's
// properties, its field names and its rows of cells, all as text.
struct CgatsTable {
    std::string sheetType;  // the first line ("CGATS.17", "CTI3", ...)
    std::vector<std::pair<std::string, std::string>> properties;
    std::vector<std::string> fields;
    // rows[r][f]: the cell of field f in data row r.
    std::vector<std::vector<std::string>> rows;
    // The SHA-256 of the bytes read (ReadCgatsFile), 64 hexadecimal digits.
    std::string sha256;

    // The column of `name`, or -1.
    int Field(const std::string& name) const;
    // The value of the property `name`, or nullptr.
    const std::string* Property(const std::string& name) const;
};

// The largest CGATS file read (a chart's file is a few kilobytes; a large
// chart's some hundreds).
inline constexpr size_t kMaxCgatsBytes = size_t(16) << 20;

// Parses CGATS text: an optional first line naming the sheet type, keyword
// lines (KEYWORD value, values quoted or not), the field names between
// BEGIN_DATA_FORMAT and END_DATA_FORMAT (on any number of lines, those two
// included), and one data row a line between
// BEGIN_DATA and END_DATA; '#' starts a comment. Only the first table is
// read. A line ".INCLUDE" is refused: a reference is the one file read (and
// hashed). False with `error` (one line, naming the line of the text) for
// anything else that is not such a table: a quoted text left open, a data
// row with more or fewer cells than fields, NUMBER_OF_SETS that disagrees
// with the rows, no table at all (NUMBER_OF_FIELDS is read but not held
// against the names: the rows follow the names).
bool ParseCgatsText(const std::string& text, CgatsTable& out, std::string& error);

// Reads the CGATS file at `path` once, front to back (a pipe or a FIFO
// works), at most kMaxCgatsBytes of it, and parses it, recording the SHA-256
// of what was read. False with `error` (without the path): the system's
// reason ("No such file or directory", "Is a directory"), or what
// ParseCgatsText refused, after "not CGATS text: ". Nothing is printed.
bool ReadCgatsFile(const std::string& path, CgatsTable& out, std::string& error);
