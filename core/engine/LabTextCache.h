#pragma once

#include "ColourMemo.h"
#include "Processor.h"

#include <cstdint>
#include <vector>

// The text "L, a, b" of recently seen colours, for one thread.
//
// The text of a pixel depends only on its B, G, R, and photographs repeat
// colours a lot, so a direct-mapped table keyed by the 24-bit colour spares
// the conversion and the formatting of most pixels. Where colours hardly
// repeat (noise), the table costs more than it saves: the writer then
// leaves it aside for a while (see LabWriter).
class LabTextCache {
public:
    static constexpr int kBits = 14;  // 16K entries of 64 bytes: 1 MiB

    LabTextCache();

    // Appends the text of one row of `width` pixels, as FormatLabRow does,
    // and counts the pixels found in the table. `out` needs
    // LabRowTextCapacity(width) bytes. The colours missing from the table
    // are converted together first (in one run, whose cube roots are
    // vectorised), then the text is written in order.
    char* FormatRow(const Processor& transform, const uint8_t* bgr, int width, char* out, int64_t& hits);

private:
    struct Text {
        uint32_t length = 0;
        char text[56];  // at most 43 characters, plus the formatter's scratch
    };
    ColourMemo<Text, kBits> memo_;
    // The row's pixels missing from the memo: places, colours, L*a*b*.
    std::vector<int> missAt_;
    std::vector<uint8_t> missBgr_;
    std::vector<double> missLab_;

};
