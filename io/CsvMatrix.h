#pragma once

#include <opencv2/core.hpp>

#include <string>

// Why LoadCsvMatrix read no table.
struct CsvProblem {
    // True when the file does not exist.
    bool missing = false;
    // What is wrong and where, without the path: the system's message when
    // the file cannot be opened or read ("No such file or directory"), else
    // the line, the column (its name from the header line when it has one)
    // and what was found there, for example
    //   line 5, column 3 (Y): "abc" is not a number
    std::string reason;
};

// What a table's values may be, beyond finite numbers.
enum class CsvValues {
    kAny,
    kNonNegative,  // no value below zero
};

// Reads a table of known shape from a comma-separated text file into a new
// rows x cols CV_64FC1 matrix.
//
// Lines 1 to firstRow - 1 are headers and are skipped (the last of them
// names the columns in messages); the next `rows` lines are data, each with
// exactly firstCol - 1 label fields (anything but a comma) and then `cols`
// values. A value is one complete finite number as strtod reads it, blanks
// around it allowed: no text before or after it, no nan or inf, nothing
// beyond the range of a double (a non-zero literal that would read as 0
// included). Lines end with "\n" or "\r\n"; the last data line must end
// with a line break too (a file cut short in its last number is refused).
// After the data only blank lines may follow. Lines of any length are read
// whole; a NUL byte in a value is not a number.
//
// On failure an empty matrix is returned after one of these lines on
// standard output: "Can't open csv file: <path>" when the file cannot be
// opened, "Csv file error: <path>: <reason>" when it cannot be read or its
// content is not the table; `problem`, when given, gets the reason. The
// path is quoted as given; the file opened is the one that
// ResolveReferencePath finds for it. A table read in full prints nothing.
cv::Mat LoadCsvMatrix(const char* path, int rows, int cols, int firstRow, int firstCol,
                      CsvProblem* problem = nullptr, CsvValues values = CsvValues::kAny);
