#pragma once

#include "PixelProgress.h"

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

// The console progress text "\r[P% / 100%] ", where P is the share of pixels
// finished before the current one: float(index) / float(total), widened and
// multiplied by 100, shown with 3 significant digits.
//
// A text is written only when it differs from the one written before it, so
// the console shows what it would show if every pixel wrote its text, with
// a few thousand writes instead of one per pixel. Reporting allocates no
// memory (the writer reports from inside its ordered region).
class ProgressLine : public PixelProgress {
public:
    ProgressLine(std::ostream& out, int64_t total) : out_(out), total_(total) {}

    // The percentage for pixel `index` in single precision, widened.
    double Percent(int64_t index) const
    {
        return static_cast<double>(static_cast<float>(index) / static_cast<float>(total_)) * 100.0;
    }
    // The text shown for pixel `index`.
    std::string Text(int64_t index) const;

    // Reports pixel `index`.
    void Report(int64_t index);
    // Reports pixels first to last (inclusive) in order. The text is monotone
    // in the index, so only the places where it changes are looked up.
    void ReportRange(int64_t first, int64_t last) override;
    // Whether any text was written (the console's line then needs its end).
    bool Shown() const { return shown_; }

private:
    // Room for any text: "\r[" + the longest 3-digit number ("-1.23e-308") + "% / 100%] ".
    static constexpr std::size_t kTextMax = 48;

    struct Line {
        char text[kTextMax];
        std::size_t size = 0;
        bool operator==(const Line& o) const;
    };

    // The text for pixel `index`, formatted in place.
    void Format(int64_t index, Line& line) const;
    void Show(const Line& line);

    std::ostream& out_;
    int64_t total_;
    Line last_;
    bool shown_ = false;
};
