#pragma once

#include <cstdint>

// Told how far a writer has come: pixels `first` to `last` (inclusive,
// counted row by row from the top left) are written. Called in pixel order,
// from whichever thread writes; it must not allocate or throw.
class PixelProgress {
public:
    virtual ~PixelProgress() = default;
    virtual void ReportRange(int64_t first, int64_t last) = 0;
};
