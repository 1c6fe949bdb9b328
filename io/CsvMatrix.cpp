#include "CsvMatrix.h"

#include "ReferencePath.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// The lines of a file, each read whole (getline grows the buffer) and kept
// with its NUL bytes, without its line break ("\n" or "\r\n").
class LineReader {
public:
    explicit LineReader(std::FILE* file) : file_(file) {}
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;
    ~LineReader() { std::free(data_); }

    // False at the end of the file or on a read error (Failed tells).
    bool Next(std::string& line)
    {
        errno = 0;
        const ssize_t length = getline(&data_, &capacity_, file_);
        if (length < 0) {
            error_ = std::ferror(file_) ? errno : 0;
            return false;
        }
        ++number_;
        line.assign(data_, static_cast<size_t>(length));
        broken_ = !line.empty() && line.back() == '\n';
        if (broken_) {
            line.pop_back();
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
        }
        return true;
    }
    // The number of the last line read, from 1; 0 before the first.
    long Number() const { return number_; }
    // Whether the last line read ended with a line break.
    bool EndedWithBreak() const { return broken_; }
    bool Failed() const { return std::ferror(file_) != 0; }
    int Error() const { return error_; }

private:
    std::FILE* file_;
    char* data_ = nullptr;
    size_t capacity_ = 0;
    long number_ = 0;
    bool broken_ = false;
    int error_ = 0;
};

constexpr const char* kBlanks = " \t";
// Longest piece of a cell shown in a message, in bytes.
constexpr size_t kShownBytes = 40;

// `text` as a message shows it: control bytes as \xNN, cut after
// kShownBytes bytes (not inside a UTF-8 sequence) with "..." added.
std::string Shown(const std::string& text)
{
    std::string out;
    size_t bytes = 0;
    for (const char ch : text) {
        const unsigned char u = static_cast<unsigned char>(ch);
        if (bytes >= kShownBytes && (u & 0xC0) != 0x80) {
            out += "...";
            break;
        }
        if (u < 0x20 || u == 0x7F) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", u);
            out += hex;
        } else {
            out += ch;
        }
        ++bytes;
    }
    return out;
}

std::string Quoted(const std::string& text)
{
    return "\"" + Shown(text) + "\"";
}

std::string Trimmed(const std::string& text, const char* blanks)
{
    const size_t begin = text.find_first_not_of(blanks);
    if (begin == std::string::npos) {
        return std::string();
    }
    return text.substr(begin, text.find_last_not_of(blanks) + 1 - begin);
}

bool IsBlank(const std::string& line)
{
    return line.find_first_not_of(" \t\r") == std::string::npos;
}

std::vector<std::string> SplitFields(const std::string& line)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t comma = line.find(',', start);
        fields.push_back(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) {
            return fields;
        }
        start = comma + 1;
    }
}

std::string Count(size_t n, const char* thing)
{
    return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
}

// Reads `field` as one complete finite number. Returns why it is not one,
// or an empty text. strtod does the reading; what is refused around it is
// what it would let through: text after the number, nan and inf, overflow
// (ERANGE with an infinite result) and a non-zero literal that underflows
// to zero (ERANGE with a zero result; a subnormal result is kept).
std::string ReadValue(const std::string& field, double& value)
{
    const std::string text = Trimmed(field, kBlanks);
    if (text.empty()) {
        return "the field is empty";
    }
    const std::string notNumber = Quoted(field) + " is not a number";
    if (std::isspace(static_cast<unsigned char>(text[0])) || text.find('\0') != std::string::npos) {
        return notNumber;
    }
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    const bool range = errno == ERANGE;
    if (end != text.c_str() + text.size()) {
        return notNumber;
    }
    if (!std::isfinite(v)) {
        return Quoted(field) + (range ? " is out of range (beyond the largest double)" : " is not a finite number");
    }
    if (range && v == 0.0) {
        return Quoted(field) + " is out of range (too close to zero: it would read as 0)";
    }
    value = v;
    return std::string();
}

class TableReader {
public:
    TableReader(std::FILE* file, int rows, int cols, int firstRow, int firstCol, CsvValues values)
        : in_(file),
          rows_(rows),
          cols_(cols),
          headers_(firstRow > 1 ? firstRow - 1 : 0),
          labels_(firstCol > 1 ? firstCol - 1 : 0),
          values_(values)
    {
    }

    // Reads the whole table into `table`; returns why it cannot, or an
    // empty text.
    std::string Read(cv::Mat& table)
    {
        if (rows_ <= 0 || cols_ <= 0) {
            return "the table's shape is not valid";
        }
        std::string line;
        for (long h = 0; h < headers_; ++h) {
            if (!in_.Next(line)) {
                return Ended(0);
            }
            if (h + 1 == headers_) {
                for (const std::string& name : SplitFields(line)) {
                    names_.push_back(Trimmed(name, " \t\r"));
                }
            }
        }
        const size_t fields = static_cast<size_t>(labels_) + static_cast<size_t>(cols_);
        cv::Mat result(rows_, cols_, CV_64FC1);
        for (int r = 0; r < rows_; ++r) {
            if (!in_.Next(line)) {
                return Ended(r);
            }
            if (!in_.EndedWithBreak()) {
                return Line() + ": the line has no line break at its end (the file may be cut short)";
            }
            if (IsBlank(line)) {
                return Line() + ": a blank line where data row " + std::to_string(r + 1) + " of " +
                       std::to_string(rows_) + " is expected";
            }
            const std::vector<std::string> cells = SplitFields(line);
            if (cells.size() < fields) {
                return Column(cells.size()) + ": missing (the line has " + Count(cells.size(), "field") + ", " +
                       std::to_string(fields) + " expected)";
            }
            if (cells.size() > fields) {
                return Column(fields) + ": an extra field " + Quoted(cells[fields]) + " (the table has " +
                       std::to_string(fields) + " columns)";
            }
            double* row = result.ptr<double>(r);
            for (int c = 0; c < cols_; ++c) {
                const size_t k = static_cast<size_t>(labels_ + c);
                std::string why = ReadValue(cells[k], row[c]);
                if (why.empty() && values_ == CsvValues::kNonNegative && row[c] < 0.0) {
                    why = Quoted(cells[k]) + " is negative: this table holds no negative values";
                }
                if (!why.empty()) {
                    return Column(k) + ": " + why;
                }
            }
        }
        while (in_.Next(line)) {
            if (!IsBlank(line)) {
                return Line() + ": " + Quoted(line) + " follows the last of the " + std::to_string(rows_) +
                       " data rows";
            }
        }
        if (in_.Failed()) {
            return ReadError();
        }
        table = result;
        return std::string();
    }

private:
    std::string Line() const { return "line " + std::to_string(in_.Number()); }
    // "line 5, column 3 (Y)" for the field at `index` (from 0) of the last line.
    std::string Column(size_t index) const
    {
        std::string s = Line() + ", column " + std::to_string(index + 1);
        if (index < names_.size() && !names_[index].empty()) {
            s += " (" + Shown(names_[index]) + ")";
        }
        return s;
    }
    std::string ReadError() const
    {
        return std::string("the file cannot be read (") + std::strerror(in_.Error()) + ")";
    }
    // Why the file ended with `read` of the data rows read.
    std::string Ended(int read) const
    {
        if (in_.Failed()) {
            return ReadError();
        }
        if (in_.Number() == 0) {
            return "the file is empty";
        }
        return "the file ends after " + Line() + " with " + std::to_string(read) + " of the " + std::to_string(rows_) +
               " data rows";
    }

    LineReader in_;
    const int rows_;
    const int cols_;
    const long headers_;
    const int labels_;
    const CsvValues values_;
    std::vector<std::string> names_;  // the columns' names from the last header line
};

}  // namespace

cv::Mat LoadCsvMatrix(const char* path, int rows, int cols, int firstRow, int firstCol, CsvProblem* problem,
                      CsvValues values)
{
    CsvProblem local;
    CsvProblem& p = problem ? *problem : local;
    p = CsvProblem();
    errno = 0;
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(ResolveReferencePath(path).c_str(), "r"));
    if (!file) {
        const int error = errno;
        p.missing = error == ENOENT || error == ENOTDIR;
        p.reason = std::strerror(error);
        return cv::Mat();
    }
    p.opened = true;
    cv::Mat table;
    p.reason = TableReader(file.get(), rows, cols, firstRow, firstCol, values).Read(table);
    if (!p.reason.empty()) {
        return cv::Mat();
    }
    return table;
}

std::string CsvMessage(const char* path, const CsvProblem& problem)
{
    return !problem.opened ? std::string("Can't open csv file: ") + path
                           : std::string("Csv file error: ") + path + ": " + problem.reason;
}
