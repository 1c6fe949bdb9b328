#pragma once

#include "velvane/Transform.h"

#include <cstdint>
#include <vector>

// Converts runs of 8-bit B, G, R pixels to L*, a*, b* doubles, the very
// doubles of Transform::ConvertRow: colours seen recently come from a small
// table of finished values (photographs repeat colours), the others are
// converted together through ConvertRow. One per thread, about 2 MiB.
// A direct-mapped table written here rather than taken from a library: it is
// a dozen lines on the hot path.
class ColourMemo {
public:
    ColourMemo();

    // Writes 3 x `count` doubles at `lab`.
    void Convert(const velvane::Transform& transform, const uint8_t* bgr, int count, double* lab);

private:
    struct Slot {
        uint32_t key = 0;  // colour + 1; 0 is an empty slot
        double lab[3];
    };
    static constexpr uint32_t kBits = 16;
    static size_t Index(uint32_t colour) { return (colour * 2654435761u) >> (32 - kBits); }

    std::vector<Slot> table_;
    std::vector<int> missAt_;
    std::vector<uint8_t> missBgr_;
    std::vector<double> missLab_;
};
