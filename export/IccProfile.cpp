/*
 * Builds ICC input profiles from a calibration through Little CMS. BuildIccProfile makes a
 * CameraProfileModel and turns its shapers into 256-entry input curves. It fills a colour table by
 * calling SampleNode at each grid node, which evaluates LabAtShaped and tallies what the L*a*b*
 * encoding clips. It then chains the curves and table into the AToB0 tag with a D50 white and the
 * model's adaptation matrix, and saves through SaveReproducibly. ConvertToLabD50 evaluates the
 * same model for a single colour.
 */
#include "velvane/Export.h"
#include "LibraryAccess.h"

#include "CalibrationRecord.h"
#include "CameraProfile.h"
#include "DeltaE.h"
#include "LcmsProfile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>

namespace velvane {

namespace {

// Passed to SampleNode as its cargo; clamping accumulates over every node of one table.
struct SamplerCargo {
    const CameraProfileModel* model;
    bool v2;
    IccClamping clamping;
};

// The CIEDE2000 that the profile's L*a*b* encoding costs `lab` (L* 0 to
// 100, version 2's encoding up to 100.39; a* and b* -128 to 127.996), or -1
// when the encoding holds it.
double ClampingLoss(const double lab[3], bool v2)
{
    // Version 2 encodes L* 100 as 0xFF00, so its top code 0xFFFF means 100 × 65535 / 65280, about
    // 100.39. a* and b* reach 127 + 255/256.
    const double lMax = v2 ? 0xFFFF * 100.0 / 0xFF00 : 100.0;
    const double abMax = 127.0 + 255.0 / 256.0;
    const double kept[3] = {std::min(std::max(lab[0], 0.0), lMax), std::min(std::max(lab[1], -128.0), abMax),
                            std::min(std::max(lab[2], -128.0), abMax)};
    // Only a value already inside every range returns -1. For example, L* 101 under version 4 is
    // kept as 100 and costs the CIEDE2000 between the two.
    if (kept[0] == lab[0] && kept[1] == lab[1] && kept[2] == lab[2]) {
        return -1.0;
    }
    return DeltaE00(lab, kept);
}

// One node of the colour table: its inputs are R, G, B (the ICC order), the
// model's channels B, G, R.
cmsInt32Number SampleNode(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo)
{
    auto& c = *static_cast<SamplerCargo*>(cargo);
    // Little CMS hands the node as R, G, B from 0 to 65535. The order is reversed to the model's
    // B, G, R and scaled to the shaper range of 0 to 1.
    const double u[3] = {in[2] / 65535.0, in[1] / 65535.0, in[0] / 65535.0};
    double lab[3];
    c.model->LabAtShaped(u, lab);
    ++c.clamping.nodes;
    const double loss = ClampingLoss(lab, c.v2);
    if (loss >= 0.0) {
        ++c.clamping.clamped;
        c.clamping.worstDe00 = std::max(c.clamping.worstDe00, loss);
    }
    cmsCIELab value = {lab[0], lab[1], lab[2]};
    if (c.v2) {
        cmsFloat2LabEncodedV2(out, &value);  // lut16Type holds the version 2 encoding
    } else {
        cmsFloat2LabEncoded(out, &value);
    }
    // A nonzero return lets Little CMS go on to the next node.
    return TRUE;
}

std::string Describe(const Calibration& calibration)
{
    const Calibration::Summary fit = calibration.DeltaE00();
    const Calibration::Summary loo = calibration.DeltaE00LeaveOneOut();
    char text[256];
    // snprintf cuts the text at 255 characters when the model name is long.
    std::snprintf(text, sizeof text,
                  "velvane camera profile, model %s: CIEDE2000 on the chart mean %.2f, max %.2f; "
                  "leave-one-out mean %.2f, max %.2f",
                  calibration.ModelName().c_str(), fit.mean, fit.max, loo.mean, loo.max);
    return text;
}

// Frees what Little CMS allocated on every path.
struct Curves {
    cmsToneCurve* c[3] = {};
    ~Curves()
    {
        for (cmsToneCurve* t : c) {
            if (t) {
                cmsFreeToneCurve(t);
            }
        }
    }
};
struct PipelineHandle {
    cmsPipeline* p;
    ~PipelineHandle()
    {
        if (p) {
            cmsPipelineFree(p);
        }
    }
};

}  // namespace

Status ConvertToLabD50(const Calibration& calibration, const double bgr[3], double lab[3])
{
    if (!calibration.Valid()) {
        return Status::Failure("the calibration is empty");
    }
    try {
        // A new model is built on each call; an invalid_argument thrown while building it becomes
        // a failure Status.
        CameraProfileModel(velvane::LibraryAccess::Record(calibration).model).Lab(bgr, lab);
        return Status();
    } catch (const std::invalid_argument& e) {
        return Status::Failure(e.what());
    }
}

static bool BuildIccProfile(const Calibration& calibration, int version, std::vector<uint8_t>& bytes,
                            std::string& error, IccClamping* clamping)
{
    if (!calibration.Valid() || (version != 2 && version != 4)) {
        error = "an ICC profile needs a calibration and version 2 or 4";
        return false;
    }
    std::unique_ptr<CameraProfileModel> prepared;
    try {
        prepared = std::make_unique<CameraProfileModel>(velvane::LibraryAccess::Record(calibration).model);
    } catch (const std::invalid_argument& e) {
        error = e.what();
        return false;
    }
    const CameraProfileModel& model = *prepared;
    LcmsContext context;
    const cmsContext ctx = context.Get();
    if (!ctx) {
        error = "Little CMS could not start (out of memory)";
        return false;
    }
    // Prefers Little CMS's first logged message over the given text.
    const auto fail = [&](const char* what) {
        error = context.Message(what);
        return false;
    };
    ProfileHandle profile(cmsCreateProfilePlaceholder(ctx));
    if (!profile.handle) {
        return fail("Little CMS could not make a profile");
    }
    cmsHPROFILE h = profile.handle;
    cmsSetProfileVersion(h, version == 4 ? 4.3 : 2.4);
    cmsSetDeviceClass(h, cmsSigInputClass);
    cmsSetColorSpace(h, cmsSigRgbData);
    cmsSetPCS(h, cmsSigLabData);
    cmsSetHeaderRenderingIntent(h, INTENT_PERCEPTUAL);

    // The input curves: the shaper of each channel at the 256 camera values,
    // so that 8-bit input lands on the table's own entries.
    Curves input;
    const int icc[3] = {2, 1, 0};  // the model's channel of ICC input R, G, B
    for (int k = 0; k < 3; ++k) {
        cmsUInt16Number table[256];
        for (int v = 0; v < 256; ++v) {
            // Shaper gives 0 to 1, scaled here to the 16-bit curve range.
            table[v] = static_cast<cmsUInt16Number>(std::lround(model.Shaper(icc[k], v) * 65535.0));
        }
        input.c[k] = cmsBuildTabulatedToneCurve16(ctx, 256, table);
        if (!input.c[k]) {
            return fail("Little CMS could not make the input curves");
        }
    }
    Curves output;
    for (cmsToneCurve*& c : output.c) {
        // Gamma 1.0 makes identity B curves, which the version 4 table type holds after the colour
        // table.
        c = cmsBuildGamma(ctx, 1.0);
        if (!c) {
            return fail("Little CMS could not make the output curves");
        }
    }
    PipelineHandle lut{cmsPipelineAlloc(ctx, 3, 3)};
    if (!lut.p) {
        return fail("Little CMS could not make the profile's table");
    }
    SamplerCargo cargo{&model, version == 2, IccClamping()};
    cmsStage* clut = cmsStageAllocCLut16bit(ctx, kIccGridPoints, 3, 3, nullptr);
    // Sampling visits each of the kIccGridPoints-cubed nodes. The stage is freed here only when
    // allocation or filling fails, while it is not yet in the pipeline.
    if (!clut || !cmsStageSampleCLut16bit(clut, SampleNode, &cargo, 0)) {
        if (clut) {
            cmsStageFree(clut);
        }
        return fail("Little CMS could not fill the profile's table");
    }
    // lutAtoBType (version 4) holds A curves, table, B curves; lut16Type
    // (version 2) input tables and the table.
    if (!cmsPipelineInsertStage(lut.p, cmsAT_END, cmsStageAllocToneCurves(ctx, 3, input.c)) ||
        !cmsPipelineInsertStage(lut.p, cmsAT_END, clut) ||
        (version == 4 && !cmsPipelineInsertStage(lut.p, cmsAT_END, cmsStageAllocToneCurves(ctx, 3, output.c)))) {
        return fail("Little CMS could not make the profile's table");
    }
    cmsFloat64Number chad[9];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            // The model's adaptation to D50, copied row by row, is what the chad tag records.
            chad[3 * i + j] = model.toD50.OutputMatrix().m[i][j];
        }
    }
    const cmsCIEXYZ d50 = *cmsD50_XYZ();
    // The table's output is already against D50, so D50 is written as the media white.
    if (!cmsWriteTag(h, cmsSigAToB0Tag, lut.p) || !cmsWriteTag(h, cmsSigMediaWhitePointTag, &d50) ||
        !cmsWriteTag(h, cmsSigChromaticAdaptationTag, chad) || !SetProfileText(ctx, h, Describe(calibration))) {
        return fail("Little CMS could not write the profile's tags");
    }
    if (clamping) {
        *clamping = cargo.clamping;
        for (const PatchQuality& p : velvane::LibraryAccess::Record(calibration).patches) {
            double lab[3];
            // The chart's patches go through Lab, the model's direct path, not the table. Their
            // tally therefore shows what the encoding clips of the measured colours themselves.
            model.Lab(p.bgr, lab);
            const double loss = ClampingLoss(lab, version == 2);
            if (loss >= 0.0) {
                ++clamping->patchesClamped;
                clamping->patchesWorstDe00 = std::max(clamping->patchesWorstDe00, loss);
            }
        }
    }
    // The curves, the pipeline and the profile are released by their holders on every return path.
    return SaveReproducibly(context, h, bytes, error);
}

Status MakeIccProfile(const Calibration& calibration, int version, std::vector<uint8_t>& bytes, IccClamping* clamping)
{
    std::string error;
    if (!BuildIccProfile(calibration, version, bytes, error, clamping)) {
        return Status::Failure(error);
    }
    return Status();
}

}  // namespace velvane
