#pragma once

#include "Processor.h"
#include "RgbSpace.h"
#include "velvane/ChannelOrder.h"
#include "velvane/OutputSpace.h"

// The public enums as the library's own parts know them. The parts below
// api/ do not see the public headers, so each public enum that reaches them
// has an internal twin, mapped here and nowhere else.

// velvane::OutputSpace to the space of core/colour/RgbSpace.h.
inline RgbSpaceId ToSpaceId(velvane::OutputSpace space)
{
    switch (space) {
    case velvane::OutputSpace::kSrgb:
        return RgbSpaceId::kSrgb;
    case velvane::OutputSpace::kDisplayP3:
        return RgbSpaceId::kDisplayP3;
    case velvane::OutputSpace::kRec2020:
        return RgbSpaceId::kRec2020;
    case velvane::OutputSpace::kProPhoto:
        return RgbSpaceId::kProPhoto;
    }
    // A value outside the enum (a cast number) stays one outside RgbSpaceId,
    // which RgbSpace refuses as it always did.
    return static_cast<RgbSpaceId>(static_cast<int>(space));
}

// velvane::ChannelOrder to the processor's input order.
inline PixelOrder ToPixelOrder(velvane::ChannelOrder order)
{
    return order == velvane::ChannelOrder::kRgb ? PixelOrder::kRgb : PixelOrder::kBgr;
}
