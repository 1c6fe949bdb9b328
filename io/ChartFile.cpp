/*
 * Parses chart recognition text into a ChartFile: the text is split into lines, and each keyword
 * line is handled in turn, with BOXES lines expanded into labelled patch rectangles. Every refusal
 * is thrown as a Refused carrying a line number from 1 and its reason, caught once at the end of
 * ParseChartFile and turned into "line N: why". The number and count lambdas read the shared index
 * i, so their errors name the line being read. LabelRun expands label ranges through TailStart,
 * LettersValue and LettersOf. The parsed chart replaces `out` only when every check passes.
 */
#include "ChartFile.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <set>
#include <sstream>

namespace {

bool IsDigit(char c)
{
    // The cast matters because isdigit on a negative char (a byte above 0x7F) is undefined.
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

bool IsUpper(char c)
{
    // Only ASCII capitals count, so a tail of lowercase letters makes no run.
    return c >= 'A' && c <= 'Z';
}

// The run of the same kind (digits, or capital letters) that ends `s`.
size_t TailStart(const std::string& s)
{
    size_t i = s.size();
    // The last character picks the kind: "GS23" gives 2, "2A" gives 1 (the 2 is not a capital),
    // and a string ending in neither kind gives its full size, an empty tail.
    const bool digits = !s.empty() && IsDigit(s.back());
    while (i > 0 && (digits ? IsDigit(s[i - 1]) : IsUpper(s[i - 1]))) {
        --i;
    }
    return i;
}

// Letters as a spreadsheet counts columns: A = 0, Z = 25, AA = 26.
long LettersValue(const std::string& s)
{
    long v = 0;
    for (char c : s) {
        // A bijective base 26: "AA" gives 1, then 1 * 26 + 1 = 27, and 27 - 1 = 26. The callers
        // pass only capitals, and the cap returns -1 long before a long could overflow.
        v = v * 26 + (c - 'A' + 1);
        if (v > 1'000'000) {
            return -1;
        }
    }
    return v - 1;
}

std::string LettersOf(long v)
{
    std::string s;
    // The inverse of LettersValue: 26 becomes 27, (27 - 1) % 26 = 0 gives 'A', then v = 1 gives
    // another 'A', so the result is "AA".
    for (++v; v > 0; v = (v - 1) / 26) {
        s.insert(s.begin(), static_cast<char>('A' + (v - 1) % 26));
    }
    return s;
}

bool ParseNumber(const std::string& word, double& value)
{
    if (word.empty()) {
        return false;
    }
    const char* begin = word.c_str();
    char* end = nullptr;
    errno = 0;
    // strtod must use the whole word without ERANGE and give a finite value. Any x, p or n in the
    // word is refused as well, which rules out hexadecimal forms, "nan" and "inf".
    value = std::strtod(begin, &end);
    return end == begin + word.size() && errno == 0 && std::isfinite(value) &&
           word.find_first_of("xXpPnN") == std::string::npos;
}

std::vector<std::string> Words(const std::string& line)
{
    // Any run of spaces or tabs separates words, and nothing is quoted.
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) {
        out.push_back(w);
    }
    return out;
}

// Thrown inside ParseChartFile and caught at its end; `line` counts from 1.
struct Refused {
    size_t line;
    std::string why;
};

}  // namespace

int ChartFile::Find(const std::string& label) const
{
    // Linear, first match; ParseChartFile refuses duplicate labels, so at most one patch can
    // match.
    for (size_t i = 0; i < patches.size(); ++i) {
        if (patches[i].label == label) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

bool LabelRun(const std::string& first, const std::string& last, std::vector<std::string>& labels)
{
    labels.clear();
    if (first.empty() || last.empty()) {
        return false;
    }
    // Equal ends give that one label even when it has no countable tail, which is how "D ALL ALL"
    // passes.
    if (first == last) {
        labels.push_back(first);
        return true;
    }
    // Both tails must be non-empty, of the same kind and after the same prefix: "GS00" and "GS23"
    // share "GS", while "A1" and "B9" do not.
    const size_t a = TailStart(first), b = TailStart(last);
    const std::string prefix = first.substr(0, a);
    if (a == first.size() || b == last.size() || prefix != last.substr(0, b) ||
        IsDigit(first.back()) != IsDigit(last.back())) {
        return false;
    }
    const std::string from = first.substr(a), to = last.substr(b);
    if (IsDigit(first.back())) {
        // Six digits at most keeps stol well inside a long.
        if (from.size() > 6 || to.size() > 6) {
            return false;
        }
        const long lo = std::stol(from), hi = std::stol(to);
        // Zero-padded as the first is written ("01"), else plain ("1".."10").
        const size_t width = from.size() > 1 && from[0] == '0' ? from.size() : 0;
        // A difference of kMaxChartPatches or more is refused, so at most kMaxChartPatches labels
        // come out; "10".."9" is refused as backwards.
        if (hi < lo || static_cast<size_t>(hi - lo) >= kMaxChartPatches) {
            return false;
        }
        for (long v = lo; v <= hi; ++v) {
            std::string n = std::to_string(v);
            if (n.size() < width) {
                n.insert(0, width - n.size(), '0');
            }
            labels.push_back(prefix + n);
        }
        return true;
    }
    // LettersValue's -1 for an overlong run of letters is refused here, as is a backwards run such
    // as "B".."A".
    const long lo = LettersValue(from), hi = LettersValue(to);
    if (lo < 0 || hi < lo || static_cast<size_t>(hi - lo) >= kMaxChartPatches) {
        return false;
    }
    for (long v = lo; v <= hi; ++v) {
        labels.push_back(prefix + LettersOf(v));
    }
    return true;
}

bool ParseChartFile(const std::string& text, ChartFile& out, std::string& error)
{
    std::vector<std::string> lines;
    {
        std::string line;
        // A '\r' anywhere is dropped, so CRLF text reads like LF text. A text ending in '\n'
        // leaves an empty last line, which the loop skips.
        for (char c : text) {
            if (c == '\n') {
                lines.push_back(line);
                line.clear();
            } else if (c == '\0') {
                error = "line " + std::to_string(lines.size() + 1) + ": a NUL byte: not a chart file";
                return false;
            } else if (c != '\r') {
                line += c;
            }
        }
        lines.push_back(line);
    }
    ChartFile chart;
    size_t i = 0;
    // Both lambdas take i by reference, so each Refused names the line in use when it is thrown.
    const auto number = [&](const std::string& w, const char* what) {
        double v = 0.0;
        if (!ParseNumber(w, v)) {
            throw Refused{i + 1, std::string(what) + " \"" + w + "\" is not a number"};
        }
        return v;
    };
    const auto count = [&](const std::vector<std::string>& words, const char* keyword) {
        if (words.size() != 2) {
            throw Refused{i + 1, std::string(keyword) + " needs one count"};
        }
        const double n = number(words[1], "the count");
        // A count must be a whole number from 0 to kMaxChartPatches + 16; "2.5" and "-1" are
        // refused.
        if (n < 0 || n != std::floor(n) || n > static_cast<double>(kMaxChartPatches) + 16) {
            throw Refused{i + 1, std::string(keyword) + " count " + words[1] + " is not a count of patches"};
        }
        return static_cast<size_t>(n);
    };
    try {
        bool boxesSeen = false, shrinkSeen = false, rotationSeen = false;
        // The patch labels seen so far, used to refuse a duplicate from any box line.
        std::set<std::string> labels;
        for (; i < lines.size(); ++i) {
            const std::vector<std::string> words = Words(lines[i]);
            // words[0] is never empty here, because Words keeps only non-empty words.
            if (words.empty() || words[0][0] == '#') {
                continue;
            }
            const std::string& key = words[0];
            if (key == "BOXES") {
                if (boxesSeen) {
                    throw Refused{i + 1, "BOXES is given twice"};
                }
                boxesSeen = true;
                const size_t n = count(words, "BOXES");
                size_t boxes = 0;
                // Box lines are read until n boxes are counted, then further only while the next
                // line starts with "F". A fiducial line that follows the counted boxes is still
                // read, since F lines add nothing to the count.
                while (boxes < n ||
                       (i + 1 < lines.size() && !Words(lines[i + 1]).empty() && Words(lines[i + 1])[0] == "F")) {
                    // Here i equals lines.size(), which is the number of the last line.
                    if (++i >= lines.size()) {
                        throw Refused{i, "the file ends after " + std::to_string(boxes) + " of the " +
                                             std::to_string(n) + " boxes BOXES announces"};
                    }
                    const std::vector<std::string> b = Words(lines[i]);
                    if (b.empty()) {
                        continue;  // the files in use space their box lines
                    }
                    const std::string& kind = b[0];
                    // A first word longer than one character that is not a comment is taken as the
                    // next keyword, so the box lines ran out before n.
                    if (kind.size() > 1 && kind[0] != '#') {
                        throw Refused{i + 1, "BOXES announces " + std::to_string(n) + " boxes, the lines before give " +
                                                 std::to_string(boxes)};
                    }
                    if (kind[0] == '#') {
                        continue;
                    }
                    if (kind == "F") {
                        // "F", "_", "_" and eight coordinates make eleven words; the corners are
                        // kept in the order written.
                        if (b.size() != 11 || b[1] != "_" || b[2] != "_") {
                            throw Refused{i + 1, "a fiducial line is F _ _ and four corners, x y each"};
                        }
                        if (!chart.fiducials.empty()) {
                            throw Refused{i + 1, "the fiducial corners are given twice"};
                        }
                        for (size_t k = 3; k < 11; k += 2) {
                            chart.fiducials.emplace_back(number(b[k], "a fiducial x"),
                                                         number(b[k + 1], "a fiducial y"));
                        }
                        continue;
                    }
                    if (kind != "D" && kind != "X" && kind != "Y") {
                        throw Refused{i + 1, "\"" + kind + "\" is not a kind of box (F, D, X or Y)"};
                    }
                    if (b.size() != 11) {
                        throw Refused{i + 1, "a box line is " + kind +
                                                 " and ten fields: first and last label along x and along y, "
                                                 "width, height, x, y, x step, y step"};
                    }
                    const double w = number(b[5], "the width"), h = number(b[6], "the height");
                    const double x = number(b[7], "x"), y = number(b[8], "y");
                    const double xi = number(b[9], "the x step"), yi = number(b[10], "the y step");
                    // Positions and steps may be any finite number, negative or zero included;
                    // only the size must be positive.
                    if (!(w > 0.0) || !(h > 0.0)) {
                        throw Refused{i + 1, "a box's width and height must be above 0"};
                    }
                    std::vector<std::string> along, across;
                    if (!LabelRun(b[1], b[2], along)) {
                        throw Refused{i + 1, "the labels " + b[1] + " to " + b[2] + " do not make a run"};
                    }
                    if (b[3] == "_" && b[4] == "_") {
                        // One empty label, so the labels of a single row are the along labels
                        // alone.
                        across = {""};
                    } else if (!LabelRun(b[3], b[4], across)) {
                        throw Refused{i + 1, "the labels " + b[3] + " to " + b[4] + " do not make a run"};
                    }
                    if (along.size() * across.size() > kMaxChartPatches) {
                        throw Refused{i + 1, "more than " + std::to_string(kMaxChartPatches) + " boxes"};
                    }
                    // A D line counts as one box, while X or Y counts every patch: "X A F 1 4"
                    // gives 6 * 4 = 24.
                    boxes += kind == "D" ? 1 : along.size() * across.size();
                    if (kind == "D") {
                        // Other D boxes are only counted, though their labels must still form a
                        // run.
                        if (b[1] == "ALL") {
                            chart.extent = cv::Rect2d(x, y, w, h);
                        }
                        continue;
                    }
                    for (size_t row = 0; row < across.size(); ++row) {
                        for (size_t col = 0; col < along.size(); ++col) {
                            ChartFile::Box box;
                            // With along "A".."F" and across "1".."4", X gives "A1" and Y gives
                            // "1A". With x = 10, xi = 5 and col = 2, the box sits at x = 20.
                            box.label = kind == "X" ? along[col] + across[row] : across[row] + along[col];
                            box.rect =
                                cv::Rect2d(x + static_cast<double>(col) * xi, y + static_cast<double>(row) * yi, w, h);
                            box.line = static_cast<int>(i + 1);
                            if (!labels.insert(box.label).second) {
                                throw Refused{i + 1, "the patch " + box.label + " is given twice"};
                            }
                            chart.patches.push_back(box);
                            // A total over all box lines; the check at 298 covers only one line.
                            if (chart.patches.size() > kMaxChartPatches) {
                                throw Refused{i + 1, "more than " + std::to_string(kMaxChartPatches) + " patches"};
                            }
                        }
                    }
                }
                // The last X or Y line may carry the count past n, and that is refused too: the
                // lines must give exactly n.
                if (boxes != n) {
                    throw Refused{i + 1, "BOXES announces " + std::to_string(n) + " boxes, the lines give " +
                                             std::to_string(boxes)};
                }
            } else if (key == "BOX_SHRINK" || key == "REF_ROTATION") {
                // One block serves both keywords through a reference to the matching flag.
                bool& seen = key == "BOX_SHRINK" ? shrinkSeen : rotationSeen;
                if (seen) {
                    throw Refused{i + 1, key + " is given twice"};
                }
                seen = true;
                if (words.size() != 2) {
                    throw Refused{i + 1, key + " needs one number"};
                }
                (key == "BOX_SHRINK" ? chart.boxShrink : chart.refRotation) = number(words[1], key.c_str());
                if (chart.boxShrink < 0.0) {
                    throw Refused{i + 1, "BOX_SHRINK must not be negative"};
                }
            } else if (key == "XLIST" || key == "YLIST") {
                // Edge lists: not needed here. Their counts are not always
                // right in the files in use, so the lines of three numbers
                // that follow are skipped, however many.
                count(words, key.c_str());
                // Only line i + 1 is peeked, and i advances only on a match, so the first line
                // that is not three numbers is left for the outer loop.
                while (i + 1 < lines.size()) {
                    const std::vector<std::string> v = Words(lines[i + 1]);
                    double x = 0.0;
                    if (v.size() != 3 || !ParseNumber(v[0], x) || !ParseNumber(v[1], x) || !ParseNumber(v[2], x)) {
                        break;
                    }
                    ++i;
                }
            } else if (key == "EXPECTED") {
                // An empty expectedSpace doubles as "not seen yet".
                if (!chart.expectedSpace.empty()) {
                    throw Refused{i + 1, "EXPECTED is given twice"};
                }
                if (words.size() != 3 || (words[1] != "XYZ" && words[1] != "LAB")) {
                    throw Refused{i + 1, "EXPECTED needs XYZ or LAB and a count"};
                }
                chart.expectedSpace = words[1];
                // count expects a keyword and one word, so the count word is passed on its own.
                const size_t n = count({words[0], words[2]}, "EXPECTED");
                // At least the values announced; the files in use sometimes
                // give more than they announce, and those are read too.
                size_t k = 0;
                for (; i + 1 < lines.size(); ++k) {
                    const std::vector<std::string> v = Words(lines[i + 1]);
                    // Until n values are read, every line is taken and must have four words, so a
                    // blank line there is refused. After n, four-word lines are still read until a
                    // line of another shape, or a new EXPECTED, which is left for the outer loop.
                    if (k >= n && (v.size() != 4 || v[0] == "EXPECTED")) {
                        break;
                    }
                    ++i;
                    if (v.size() != 4) {
                        throw Refused{i + 1, "an expected value is a label and three numbers"};
                    }
                    const cv::Vec3d value(number(v[1], "a value"), number(v[2], "a value"), number(v[3], "a value"));
                    if (!chart.expected.emplace(v[0], value).second) {
                        throw Refused{i + 1, "the expected value of " + v[0] + " is given twice"};
                    }
                }
                // k stays below n only when the text ran out first.
                if (k < n) {
                    throw Refused{i + 1, "the file ends after " + std::to_string(k) + " of the " + std::to_string(n) +
                                             " values EXPECTED announces"};
                }
            } else if (!chart.expectedSpace.empty() && words.size() == 4 && chart.expected.count(key)) {
                // A second block of values for patches already given (some
                // installed files carry one after their announced values):
                // the first values stand.
                double v = 0.0;
                // The numbers are only checked; the value is dropped. A label not yet in
                // `expected` falls through to the keyword error below.
                if (!ParseNumber(words[1], v) || !ParseNumber(words[2], v) || !ParseNumber(words[3], v)) {
                    throw Refused{i + 1, "an expected value is a label and three numbers"};
                }
            } else {
                throw Refused{i + 1, "\"" + key + "\" is not a keyword of a chart file"};
            }
        }
        if (!boxesSeen || chart.patches.empty()) {
            // The line number given is the count of lines, which is the last line.
            throw Refused{lines.size(), "no patch boxes (BOXES with X or Y lines)"};
        }
        // Checked only after every line is read, so EXPECTED may come before BOXES.
        for (const auto& [label, value] : chart.expected) {
            if (chart.Find(label) < 0) {
                throw Refused{lines.size(), "EXPECTED gives a value for " + label + ", which is not a patch"};
            }
        }
    } catch (const Refused& r) {
        error = "line " + std::to_string(r.line) + ": " + r.why;
        return false;
    }
    // `out` is untouched on every failure path.
    out = std::move(chart);
    return true;
}
