/*
 * Builds each progress text in a fixed buffer without allocating, and writes it only when it
 * differs from the last one written. ReportRange relies on the text never returning to an earlier
 * value as the index grows. It writes each distinct text once and finds the next change by
 * bisection.
 */
#include "ProgressLine.h"

#include <charconv>
#include <cstring>

namespace {

constexpr char kHead[] = "\r[";
constexpr char kTail[] = "% / 100%] ";

}  // namespace

bool ProgressLine::Line::operator==(const Line& o) const
{
    return size == o.size && std::memcmp(text, o.text, size) == 0;
}

void ProgressLine::Format(int64_t index, Line& line) const
{
    // std::to_chars in general form with precision 3 writes what an output
    // stream writes with setprecision(3) (printf's "%.3g"), without allocating
    // and whatever the locale.
    char* p = line.text;
    std::memcpy(p, kHead, sizeof kHead - 1);
    p += sizeof kHead - 1;
    // Stops the number early enough that the tail always fits in the buffer.
    char* const end = line.text + kTextMax - (sizeof kTail - 1);
    p = std::to_chars(p, end, Percent(index), std::chars_format::general, 3).ptr;
    std::memcpy(p, kTail, sizeof kTail - 1);
    p += sizeof kTail - 1;
    line.size = static_cast<std::size_t>(p - line.text);
}

std::string ProgressLine::Text(int64_t index) const
{
    Line line;
    Format(index, line);
    return std::string(line.text, line.size);
}

void ProgressLine::Show(const Line& line)
{
    // The first report always writes, because shown_ starts false.
    if (shown_ && line == last_) {
        return;
    }
    out_.write(line.text, static_cast<std::streamsize>(line.size));
    last_ = line;
    shown_ = true;
}

void ProgressLine::Report(int64_t index)
{
    Line line;
    Format(index, line);
    Show(line);
}

void ProgressLine::ReportRange(int64_t first, int64_t last)
{
    Line text, probe;
    // An empty range (first > last) writes nothing.
    while (first <= last) {
        Format(first, text);
        Show(text);
        Format(last, probe);
        if (probe == text) {
            return;
        }
        // Smallest index after `first` whose text differs.
        int64_t lo = first;  // text(lo) == text
        // Invariant: lo shows the current text and hi a different one; halving until they are
        // adjacent leaves hi as the first index with a new text.
        int64_t hi = last;   // text(hi) != text
        while (hi - lo > 1) {
            const int64_t mid = lo + (hi - lo) / 2;
            Format(mid, probe);
            (probe == text ? lo : hi) = mid;
        }
        first = hi;
    }
}
