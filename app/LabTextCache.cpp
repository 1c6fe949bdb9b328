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

uint32_t Key(const uint8_t* px)
{
    return px[0] | static_cast<uint32_t>(px[1]) << 8 | static_cast<uint32_t>(px[2]) << 16;
}

uint32_t Slot(uint32_t key)
{
    return (key * 2654435761u) >> (32 - LabTextCache::kBits);
}

}  // namespace

LabTextCache::LabTextCache() : entries_(size_t{1} << kBits) {}

char* LabTextCache::FormatRow(const LabTransform& transform, const uint8_t* bgr, int width, char* p, int64_t& hits)
{
    if (missAt_.size() < static_cast<size_t>(width)) {
        missAt_.resize(static_cast<size_t>(width));
        missBgr_.resize(static_cast<size_t>(width) * 3);
        missLab_.resize(static_cast<size_t>(width) * 3);
    }
    int misses = 0;
    for (int j = 0; j < width; ++j) {
        const uint8_t* px = bgr + 3 * j;
        const uint32_t key = Key(px);
        if (entries_[Slot(key)].key != key) {
            missAt_[misses] = j;
            std::memcpy(&missBgr_[3 * static_cast<size_t>(misses)], px, 3);
            ++misses;
        }
    }
    transform.ConvertRow(missBgr_.data(), misses, missLab_.data());

    int next = 0;  // the next pixel of the miss list
    for (int j = 0; j < width; ++j) {
        const uint8_t* px = bgr + 3 * j;
        const uint32_t key = Key(px);
        const double* lab = nullptr;
        if (next < misses && missAt_[next] == j) {
            lab = &missLab_[3 * static_cast<size_t>(next)];
            ++next;
        }
        Entry& e = entries_[Slot(key)];
        if (e.key == key) {
            ++hits;  // possibly put there earlier in this row
        } else {
            double own[3];
            if (!lab) {
                // Held at the first look, then pushed out by another colour
                // of this row.
                transform.Convert(px, own);
                lab = own;
            }
            char* t = velvane::FormatG6(lab[0], e.text);
            t = velvane::FormatG6(lab[1], AppendSeparator(t));
            t = velvane::FormatG6(lab[2], AppendSeparator(t));
            e.key = key;
            e.length = static_cast<uint32_t>(t - e.text);
        }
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
