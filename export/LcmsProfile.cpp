/*
 * Wraps Little CMS for the profile writers. LcmsContext registers itself as its context's user
 * data so the static Handler can keep the first error text. SetProfileText writes the two text
 * tags. SaveReproducibly saves the profile, patches the header date, reopens it and saves again,
 * so the bytes depend only on the content.
 */
#include "LcmsProfile.h"

#include <cstring>

LcmsContext::LcmsContext()
{
    // `this` becomes the context's user data, which Handler reads back. The object therefore must
    // not change address while the context lives, and copying is deleted.
    context_ = cmsCreateContext(nullptr, this);
    if (context_) {
        cmsSetLogErrorHandlerTHR(context_, &LcmsContext::Handler);
    }
}

LcmsContext::~LcmsContext()
{
    if (context_) {
        cmsDeleteContext(context_);
    }
}

void LcmsContext::Handler(cmsContext context, cmsUInt32Number, const char* text)
{
    auto* self = static_cast<LcmsContext*>(cmsGetContextUserData(context));
    // Only the first message is kept; later ones are dropped.
    if (self && self->message_.empty() && text) {
        self->message_ = text;
    }
}

std::string LcmsContext::Message(const std::string& fallback) const
{
    return message_.empty() ? fallback : "Little CMS: " + message_;
}

namespace {

bool SetText(cmsContext context, cmsHPROFILE profile, cmsTagSignature tag, const std::string& text)
{
    cmsMLU* mlu = cmsMLUalloc(context, 1);
    if (!mlu) {
        return false;
    }
    // The MLU is freed whether or not the write succeeded.
    const bool ok = cmsMLUsetASCII(mlu, "en", "US", text.c_str()) && cmsWriteTag(profile, tag, mlu);
    cmsMLUfree(mlu);
    return ok;
}

// 2026-01-01 00:00:00, as the header's dateTimeNumber (big-endian uint16s).
constexpr uint8_t kFixedDate[12] = {0x07, 0xEA, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0};
// The creation-date field of the 128-byte ICC header begins at byte 24.
constexpr size_t kDateOffset = 24;
constexpr size_t kHeaderSize = 128;

bool SaveToMemory(cmsHPROFILE profile, std::vector<uint8_t>& bytes)
{
    cmsUInt32Number size = 0;
    // A null buffer asks for the size only. A size under the 128-byte header is refused, which
    // keeps the date patch inside the buffer.
    if (!cmsSaveProfileToMem(profile, nullptr, &size) || size < kHeaderSize) {
        return false;
    }
    bytes.assign(size, 0);
    // The second call must fill exactly the size first reported.
    return cmsSaveProfileToMem(profile, bytes.data(), &size) && size == bytes.size();
}

}  // namespace

bool SetProfileText(cmsContext context, cmsHPROFILE profile, const std::string& description)
{
    return SetText(context, profile, cmsSigProfileDescriptionTag, description) &&
           SetText(context, profile, cmsSigCopyrightTag, "No copyright, use freely");
}

bool SaveReproducibly(LcmsContext& context, cmsHPROFILE profile, std::vector<uint8_t>& bytes, std::string& error)
{
    // Little CMS stamps the time of creation and has no setter for it: the
    // saved header is given a fixed date and read back, so that saving it
    // again keeps the date and the ID covers the final bytes.
    std::vector<uint8_t> first;
    if (!SaveToMemory(profile, first)) {
        error = context.Message("Little CMS could not save the profile");
        return false;
    }
    std::memcpy(first.data() + kDateOffset, kFixedDate, sizeof kFixedDate);
    ProfileHandle again(
        cmsOpenProfileFromMemTHR(context.Get(), first.data(), static_cast<cmsUInt32Number>(first.size())));
    if (!again.handle) {
        error = context.Message("Little CMS could not read back the profile it saved");
        return false;
    }
    // Only version 4 headers (encoded 0x04000000 and up) get a computed ID; version 2 is saved
    // without one.
    if (cmsGetEncodedICCversion(again.handle) >= 0x04000000 && !cmsMD5computeID(again.handle)) {
        error = context.Message("Little CMS could not compute the profile ID");
        return false;
    }
    if (!SaveToMemory(again.handle, bytes)) {
        error = context.Message("Little CMS could not save the profile");
        return false;
    }
    return true;
}
