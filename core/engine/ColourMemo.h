#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The colour memo: a direct-mapped table from an 8-bit B, G, R colour to a
// finished value of it (floats, samples, formatted text). Photographs repeat
// colours, so a thread that keeps the last value of each slot skips most of
// the work. The one memo of the program: the prepared processor keeps its
// output values in one, the text writer its formatted numbers.
//
// Written here rather than taken from a library because it is a dozen lines
// on the hot path. One per thread (not thread-safe); 2^kBits slots.
template <typename Value, int kBits = 16>
class ColourMemo {
public:
    ColourMemo() : slots_(size_t{1} << kBits) {}

    // The key of a B, G, R pixel.
    static uint32_t Key(const uint8_t* bgr) { return uint32_t{bgr[0]} << 16 | uint32_t{bgr[1]} << 8 | bgr[2]; }

    // The value held for `key`, or null.
    const Value* Find(uint32_t key) const
    {
        const Slot& s = slots_[Index(key)];
        return s.tag == key + 1 ? &s.value : nullptr;
    }
    // The slot of `key`, to be filled: it holds `key` from now on.
    Value& Put(uint32_t key)
    {
        Slot& s = slots_[Index(key)];
        s.tag = key + 1;
        return s.value;
    }

private:
    struct Slot {
        uint32_t tag = 0;  // key + 1; 0 is an empty slot
        Value value;
    };
    // Fibonacci hashing of the 24-bit key.
    static size_t Index(uint32_t key) { return (key * 2654435761u) >> (32 - kBits); }

    std::vector<Slot> slots_;
};
