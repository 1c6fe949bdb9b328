/*
 * Memoises colour conversion in a direct-mapped table of 65536 slots indexed by a multiplicative
 * hash of the packed 24-bit colour. A hit copies the stored L*a*b*. Misses are gathered and
 * converted together in one ConvertRow call, then stored and copied out. The scratch vectors are
 * members so repeated calls reuse their capacity.
 */
#include "ColourMemo.h"

#include <algorithm>

ColourMemo::ColourMemo() : table_(size_t{1} << kBits) {}

void ColourMemo::Convert(const velvane::Transform& transform, const uint8_t* bgr, int count, double* lab)
{
    missAt_.clear();
    missBgr_.clear();
    for (int i = 0; i < count; ++i) {
        const uint8_t* p = bgr + 3 * i;
        // Bytes B=1, G=2, R=3 pack to 0x030201; key + 1 keeps black (0) apart from an empty slot.
        const uint32_t colour = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
        const Slot& s = table_[Index(colour)];
        if (s.key == colour + 1) {
            std::copy(s.lab, s.lab + 3, lab + 3 * i);
        } else {
            // A colour repeated within one call misses every time, since the table is filled only
            // afterwards; each copy is converted.
            missAt_.push_back(i);
            missBgr_.insert(missBgr_.end(), p, p + 3);
        }
    }
    if (missAt_.empty()) {
        return;
    }
    missLab_.resize(3 * missAt_.size());
    transform.ConvertRow(missBgr_.data(), static_cast<int>(missAt_.size()), missLab_.data());
    for (size_t m = 0; m < missAt_.size(); ++m) {
        const uint8_t* p = &missBgr_[3 * m];
        const uint32_t colour = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
        // A later miss that maps to the same slot overwrites the earlier one, but each output
        // still comes from missLab_.
        Slot& s = table_[Index(colour)];
        s.key = colour + 1;
        std::copy(&missLab_[3 * m], &missLab_[3 * m] + 3, s.lab);
        std::copy(s.lab, s.lab + 3, lab + 3 * missAt_[m]);
    }
}
