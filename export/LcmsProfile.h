#pragma once

#include <lcms2.h>

#include <cstdint>
#include <string>
#include <vector>

// What the profile writers share: a Little CMS context whose error handler
// keeps the first message (Little CMS then prints nothing), and saving a
// profile as reproducible bytes.
class LcmsContext {
public:
    LcmsContext();
    ~LcmsContext();
    LcmsContext(const LcmsContext&) = delete;
    LcmsContext& operator=(const LcmsContext&) = delete;

    cmsContext Get() const { return context_; }
    // Little CMS's first error message, or `fallback` when it gave none.
    std::string Message(const std::string& fallback) const;

private:
    static void Handler(cmsContext context, cmsUInt32Number code, const char* text);

    cmsContext context_ = nullptr;
    std::string message_;
};

// Owns a profile handle.
struct ProfileHandle {
    explicit ProfileHandle(cmsHPROFILE h) : handle(h) {}
    ~ProfileHandle()
    {
        if (handle) {
            cmsCloseProfile(handle);
        }
    }
    ProfileHandle(const ProfileHandle&) = delete;
    ProfileHandle& operator=(const ProfileHandle&) = delete;
    cmsHPROFILE handle;
};

// Writes the description and copyright tags (plain ASCII, en-US).
bool SetProfileText(cmsContext context, cmsHPROFILE profile, const std::string& description);

// Saves `profile` as bytes that depend only on its content: the creation
// date is set to a fixed one, and a version 4 profile gets its profile ID
// (the MD5 of the bytes, ICC.1 7.2.18). False with `error` on failure.
bool SaveReproducibly(LcmsContext& context, cmsHPROFILE profile, std::vector<uint8_t>& bytes, std::string& error);
