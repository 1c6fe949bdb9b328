#pragma once

#include <opencv2/core.hpp>

#include <string>

// Why LoadCsvMatrix read no table.
struct CsvProblem {
    // True when the file does not exist.
    bool missing = false;
    // True when the file was opened (its content is what is wrong).
    bool opened = false;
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
// On failure an empty matrix is returned and `problem`, when given, says
// why (CsvMessage makes the line to show). Nothing is printed. The file
// opened is the one that ResolveReferencePath finds for `path`.
cv::Mat LoadCsvMatrix(const char* path, int rows, int cols, int firstRow, int firstCol, CsvProblem* problem = nullptr,
                      CsvValues values = CsvValues::kAny);

// The line that reports `problem` with the table at `path` (quoted as
// given): "Can't open csv file: <path>" when the file could not be opened,
// "Csv file error: <path>: <reason>" when it could but is not the table.
std::string CsvMessage(const char* path, const CsvProblem& problem);
