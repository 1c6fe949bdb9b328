#include "velvane/Export.h"
#include "EnumMapping.h"

#include "LcmsProfile.h"
#include "RgbSpace.h"

namespace velvane {

static bool BuildSpaceProfile(OutputSpace space, std::vector<uint8_t>& bytes, std::string& error)
{
    const RgbSpaceDefinition& def = RgbSpace(ToSpaceId(space));
    LcmsContext context;
    const cmsContext ctx = context.Get();
    if (!ctx) {
        error = "Little CMS could not start (out of memory)";
        return false;
    }
    const cmsCIExyY white = {def.white[0], def.white[1], 1.0};
    const cmsCIExyYTRIPLE primaries = {{def.primaries[0][0], def.primaries[0][1], 1.0},
                                       {def.primaries[1][0], def.primaries[1][1], 1.0},
                                       {def.primaries[2][0], def.primaries[2][1], 1.0}};
    // The decoding curve in ICC parametric form 4: (aX + b)^g above d, cX below.
    const cmsFloat64Number params[5] = {def.curve.g, def.curve.a, def.curve.b, def.curve.c, def.curve.d};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(ctx, 4, params);
    if (!curve) {
        error = context.Message("Little CMS could not make the transfer curve");
        return false;
    }
    cmsToneCurve* curves[3] = {curve, curve, curve};
    // Little CMS adapts the primaries to D50 with Bradford and writes the
    // `chad` tag, as the ICC asks.
    ProfileHandle profile(cmsCreateRGBProfileTHR(ctx, &white, &primaries, curves));
    cmsFreeToneCurve(curve);
    if (!profile.handle) {
        error = context.Message("Little CMS could not make the profile");
        return false;
    }
    // Version 2: the profile images carry is read by every colour-managed
    // program, old ones too (the curve is then stored as a table).
    cmsSetProfileVersion(profile.handle, 2.4);
    if (!SetProfileText(ctx, profile.handle, def.description)) {
        error = context.Message("Little CMS could not write the profile's description");
        return false;
    }
    return SaveReproducibly(context, profile.handle, bytes, error);
}

Status OutputSpaceProfile(OutputSpace space, std::vector<uint8_t>& bytes)
{
    std::string error;
    if (!BuildSpaceProfile(space, bytes, error)) {
        return Status::Failure(error);
    }
    return Status();
}

}  // namespace velvane
