#pragma once

#include <string>
#include <utility>
#include <vector>

// A measurement file in CGATS text (the .cie, .txt and .ti3 files that
// measuring instruments and chart makers ship), as Little CMS's IT8 parser
// reads it: the first table's properties, its field names and its rows of
// cells, all as text.
struct CgatsTable {
    std::string sheetType;  // the first line ("CGATS.17", "CTI3", ...)
    std::vector<std::pair<std::string, std::string>> properties;
    std::vector<std::string> fields;
    // rows[r][f]: the cell of field f in data row r; a cell the file does
    // not give is empty.
    std::vector<std::vector<std::string>> rows;

    // The column of `name`, or -1.
    int Field(const std::string& name) const;
    // The value of the property `name`, or nullptr.
    const std::string* Property(const std::string& name) const;
};

// Reads the CGATS file at `path`. False with `error` (without the path) when
// the file cannot be opened or is not CGATS text that the parser accepts,
// for example "No such file or directory" or "not CGATS text: Syntax error
// (line 7)". Nothing is printed.
bool ReadCgatsFile(const std::string& path, CgatsTable& out, std::string& error);
