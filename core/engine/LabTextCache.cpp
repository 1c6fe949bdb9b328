#include "LabTextCache.h"

#include "NumberFormat.h"

#include <cstring>

namespace {

char* AppendSeparator(char* p)
{
    p[0] = ',';
    p[1] = ' ';
    return p + 2;
}

}  // namespace

LabTextCache::LabTextCache() = default;

char* LabTextCache::FormatRow(const Processor& transform, const uint8_t* bgr, int width, char* p, int64_t& hits)
{
    if (missAt_.size() < static_cast<size_t>(width)) {
        missAt_.resize(static_cast<size_t>(width));
        missBgr_.resize(static_cast<size_t>(width) * 3);
        missLab_.resize(static_cast<size_t>(width) * 3);
    }
    int misses = 0;
    for (int j = 0; j < width; ++j) {
        const uint8_t* px = bgr + 3 * j;
        if (!memo_.Find(ColourMemo<Text, kBits>::Key(px))) {
            missAt_[misses] = j;
            std::memcpy(&missBgr_[3 * static_cast<size_t>(misses)], px, 3);
            ++misses;
        }
    }
    transform.Run(missBgr_.data(), misses, missLab_.data());

    int next = 0;  // the next pixel of the miss list
    for (int j = 0; j < width; ++j) {
        const uint8_t* px = bgr + 3 * j;
        const uint32_t key = ColourMemo<Text, kBits>::Key(px);
        const double* lab = nullptr;
        if (next < misses && missAt_[next] == j) {
            lab = &missLab_[3 * static_cast<size_t>(next)];
            ++next;
        }
        const Text* held = memo_.Find(key);
        if (held) {
            ++hits;  // possibly put there earlier in this row
        } else {
            double own[3];
            if (!lab) {
                // Held at the first look, then pushed out by another colour
                // of this row.
                transform.Run(px, 1, own);
                lab = own;
            }
            Text& e = memo_.Put(key);
            char* t = velvane::FormatG6(lab[0], e.text);
            t = velvane::FormatG6(lab[1], AppendSeparator(t));
            t = velvane::FormatG6(lab[2], AppendSeparator(t));
            e.length = static_cast<uint32_t>(t - e.text);
            held = &e;
        }
        const Text& e = *held;
        // A fixed-size copy is cheaper than one of the exact length; the
        // caller's buffer has room for the excess.
        std::memcpy(p, e.text, 48);
        p += e.length;
        if (j != width - 1) {
            p = AppendSeparator(p);
        }
    }
    *p++ = '\n';
    return p;
}
