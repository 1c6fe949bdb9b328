/*
 * Reads CGATS measurement text into a CgatsTable: a sheet type, keyword properties in file order,
 * field names, and rows of string cells. ParseCgatsText splits each line into tokens with Tokens,
 * then moves through a small state machine from the header to the field list, back to the header
 * and into the data rows, stopping at END_DATA. Along the way it bounds the table by kMaxFields
 * and kMaxRows and checks it against NUMBER_OF_SETS. ReadCgatsFile reads a file up to
 * kMaxCgatsBytes, parses it and adds the SHA-256 of the text. Field and Property are linear
 * lookups over a parsed table.
 */
#include "CgatsFile.h"

#include "FileHash.h"
#include "FileText.h"

#include <cstring>

// Gives the index of the first field with exactly this name, case included, or -1 when none
// matches.
int CgatsTable::Field(const std::string& name) const
{
    for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i] == name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Gives a pointer to the value of the first property with this keyword, or nullptr; it stays valid
// only while `properties` is not modified.
const std::string* CgatsTable::Property(const std::string& name) const
{
    for (const auto& p : properties) {
        if (p.first == name) {
            return &p.second;
        }
    }
    return nullptr;
}

namespace {

// The most fields and rows a table may have: far beyond any chart's file,
// and a bound on what a hostile file makes the reader hold.
constexpr size_t kMaxFields = 1000;
constexpr size_t kMaxRows = 100000;

struct Token {
    std::string text;
    // Set for tokens written in quotes, so that a quoted "END_DATA" or "BEGIN_DATA" counts as
    // data, never as a keyword.
    bool quoted = false;
};

// The tokens of one line: words apart by blanks, "quoted texts" (or
// 'quoted') as one, up to a '#' outside quotes. False with `error` when a
// quote is not closed on the line.
bool Tokens(const std::string& line, size_t lineNumber, std::vector<Token>& out, std::string& error)
{
    out.clear();
    size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
            ++i;
        } else if (c == '#') {
            break;
        } else if (c == '"' || c == '\'') {
            // A quoted text closes only on the character that opened it, with no escapes: 'a "b'
            // is the single token a "b.
            const size_t close = line.find(c, i + 1);
            if (close == std::string::npos) {
                error = "line " + std::to_string(lineNumber) + ": a quoted text is not closed";
                return false;
            }
            out.push_back({line.substr(i + 1, close - i - 1), true});
            i = close + 1;
        } else {
            size_t end = i;
            // An unquoted word ends at a blank or at '#', so "12#x" gives the token 12 and the
            // rest of the line is a comment.
            while (end < line.size() && !std::strchr(" \t\r\f\v#", line[end])) {
                ++end;
            }
            out.push_back({line.substr(i, end - i), false});
            i = end;
        }
    }
    return true;
}

// A whole number count as a keyword gives it, or -1.
long long Count(const std::string& text)
{
    // Allowing at most 9 digits keeps the value below 10^9, so stoll cannot throw. For example,
    // "24" gives 24, while "24.0", "+24" and "-1" give -1.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) {
        return -1;
    }
    return std::stoll(text);
}

std::string At(size_t line)
{
    return "line " + std::to_string(line) + ": ";
}

}  // namespace

bool ParseCgatsText(const std::string& text, CgatsTable& out, std::string& error)
{
    // Rejecting NUL bytes up front keeps binary files from being tokenised as odd text lines.
    if (text.find('\0') != std::string::npos) {
        error = "not CGATS text (it holds binary data)";
        return false;
    }
    size_t pos = 0;
    // A UTF-8 byte order mark that an editor put first.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        pos = 3;
    }
    // kHeader takes keywords and both BEGIN lines, kFormat collects field names, and kData
    // collects rows. kDone ends the loop, so nothing after END_DATA is read or checked.
    enum class Part { kHeader, kFormat, kData, kDone } part = Part::kHeader;
    CgatsTable t;
    bool first = true;
    bool sawFormat = false, sawData = false;
    long long declaredSets = -1;
    size_t setsLine = 0;
    std::vector<Token> tokens;
    size_t lineNumber = 0;
    // Using <= lets a last line without a newline be read. After a final newline, pos equals size
    // once, which yields an empty line that is skipped.
    while (pos <= text.size() && part != Part::kDone) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        ++lineNumber;
        if (!Tokens(line, lineNumber, tokens, error)) {
            return false;
        }
        if (tokens.empty()) {
            continue;
        }
        const std::string& word = tokens[0].text;
        const bool keyword = !tokens[0].quoted;
        if (keyword && (word == ".INCLUDE" || word == ".include" || word == "INCLUDE")) {
            error = At(lineNumber) + ".INCLUDE is not read: a reference is one file, the one named";
            return false;
        }
        if (part == Part::kFormat) {
            // Field names, on as many lines as the writer liked, up to
            // END_DATA_FORMAT (which may end the last line of names).
            for (const Token& f : tokens) {
                // Once END_DATA_FORMAT has switched the part back to the header, any further token
                // on the same line is an error rather than a keyword.
                if (part != Part::kFormat) {
                    error = At(lineNumber) + "\"" + f.text + "\" follows END_DATA_FORMAT on its line";
                    return false;
                }
                if (!f.quoted && f.text == "END_DATA_FORMAT") {
                    part = Part::kHeader;
                    continue;
                }
                if (t.fields.size() >= kMaxFields) {
                    error = At(lineNumber) + "more than " + std::to_string(kMaxFields) + " fields";
                    return false;
                }
                t.fields.push_back(f.text);
            }
            continue;
        }
        if (part == Part::kData) {
            if (keyword && word == "END_DATA") {
                part = Part::kDone;
                continue;
            }
            // Each row needs exactly one cell per field. For example, 3 values under 4 fields
            // fails and names the row and both counts.
            if (tokens.size() != t.fields.size()) {
                error = At(lineNumber) + "data row " + std::to_string(t.rows.size() + 1) + " has " +
                        std::to_string(tokens.size()) + (tokens.size() == 1 ? " value" : " values") + " for " +
                        std::to_string(t.fields.size()) + " fields";
                return false;
            }
            if (t.rows.size() >= kMaxRows) {
                error = At(lineNumber) + "more than " + std::to_string(kMaxRows) + " data rows";
                return false;
            }
            std::vector<std::string> row;
            row.reserve(tokens.size());
            // The cells are moved out of the tokens; Tokens clears the vector for the next line.
            for (Token& cell : tokens) {
                row.push_back(std::move(cell.text));
            }
            t.rows.push_back(std::move(row));
            continue;
        }
        // The header.
        if (keyword && word == "BEGIN_DATA_FORMAT") {
            if (sawFormat) {
                error = At(lineNumber) + "a second BEGIN_DATA_FORMAT";
                return false;
            }
            sawFormat = true;
            part = Part::kFormat;
            // Names on the same line as BEGIN_DATA_FORMAT are names too.
            for (size_t i = 1; i < tokens.size() && part == Part::kFormat; ++i) {
                if (!tokens[i].quoted && tokens[i].text == "END_DATA_FORMAT") {
                    part = Part::kHeader;
                    if (i + 1 < tokens.size()) {
                        error = At(lineNumber) + "\"" + tokens[i + 1].text + "\" follows END_DATA_FORMAT on its line";
                        return false;
                    }
                } else if (t.fields.size() >= kMaxFields) {
                    error = At(lineNumber) + "more than " + std::to_string(kMaxFields) + " fields";
                    return false;
                } else {
                    t.fields.push_back(tokens[i].text);
                }
            }
        } else if (keyword && word == "BEGIN_DATA") {
            // A BEGIN_DATA_FORMAT followed directly by END_DATA_FORMAT sets sawFormat but names no
            // fields, so it is refused here as well.
            if (!sawFormat || t.fields.empty()) {
                error = At(lineNumber) + "BEGIN_DATA before BEGIN_DATA_FORMAT ... END_DATA_FORMAT named the fields";
                return false;
            }
            sawData = true;
            part = Part::kData;
        } else if (keyword && (word == "END_DATA" || word == "END_DATA_FORMAT")) {
            error = At(lineNumber) + word + " without its BEGIN";
            return false;
        } else if (first && tokens.size() == 1) {
            t.sheetType = word;  // "CGATS.17", "IT8.7/2", "CTI3"
        } else {
            // A keyword and its value; an unquoted value of several words
            // is kept whole.
            std::string value;
            for (size_t i = 1; i < tokens.size(); ++i) {
                value += (i > 1 ? " " : "") + tokens[i].text;
            }
            // These two counts are only checked for being whole numbers. If NUMBER_OF_SETS appears
            // twice, the later one sets both the count and the line that is reported.
            if (word == "NUMBER_OF_FIELDS" || word == "NUMBER_OF_SETS") {
                const long long n = Count(value);
                if (n < 0) {
                    error = At(lineNumber) + word + " \"" + value + "\" is not a whole number";
                    return false;
                }
                if (word == "NUMBER_OF_SETS") {
                    declaredSets = n;
                    setsLine = lineNumber;
                }
            }
            // Properties keep their file order with duplicates included; Property returns the
            // first of them.
            t.properties.emplace_back(word, value);
        }
        first = false;
    }
    if (!sawFormat) {
        error = "not CGATS text (no BEGIN_DATA_FORMAT names the fields)";
        return false;
    }
    // At this point the loop has ended at the end of the text or at END_DATA, so an unfinished
    // part shows that a closing keyword was missing.
    if (part == Part::kFormat) {
        error = "the field names after BEGIN_DATA_FORMAT end without END_DATA_FORMAT";
        return false;
    }
    if (!sawData) {
        error = "no data table (BEGIN_DATA ... END_DATA)";
        return false;
    }
    if (part == Part::kData) {
        error = "the data rows after BEGIN_DATA end without END_DATA";
        return false;
    }
    // NUMBER_OF_FIELDS is not held against the names: every data row has
    // one cell for each name, and some writers count one field too many.
    if (declaredSets >= 0 && static_cast<size_t>(declaredSets) != t.rows.size()) {
        error = At(setsLine) + "NUMBER_OF_SETS " + std::to_string(declaredSets) + " but the table has " +
                std::to_string(t.rows.size()) + " data rows";
        return false;
    }
    // `out` is assigned only on success, so a failed parse leaves the caller's table as it was.
    out = std::move(t);
    return true;
}

bool ReadCgatsFile(const std::string& path, CgatsTable& out, std::string& error)
{
    std::string text;
    if (!ReadFileText(path, kMaxCgatsBytes, text, error)) {
        // Only an oversized file gets this hint; other read errors pass through unchanged.
        if (error.compare(0, 12, "larger than ") == 0) {
            error += " (not a chart's measurement file)";
        }
        return false;
    }
    CgatsTable t;
    if (!ParseCgatsText(text, t, error)) {
        return false;
    }
    // The hash covers the exact bytes read, including any byte order mark and comments, not the
    // parsed content.
    t.sha256 = Sha256OfBytes(text);
    out = std::move(t);
    return true;
}
