/*
 * Runs the export command, which turns one calibration file into an ICC input profile, a 3D LUT in
 * .cube text, or both. Options are parsed first and checked against each other. The output paths
 * are then checked against the input and against each other before anything is read. Each output
 * is made and written on its own, so a failed ICC profile still lets the LUT be written, and the
 * exit status is 1 if either failed.
 */
#include "Commands.h"

#include "FormatText.h"

#include "Args.h"
#include "ReadFiles.h"
#include "OutputFile.h"
#include "PathIdentity.h"
#include "velvane/Calibration.h"
#include "velvane/Export.h"
#include "velvane/OutputSpace.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

// A whole number from `lo` to `hi`, digits only.
bool ParseWhole(const std::string& text, int lo, int hi, int& value)
{
    // At most six digits keeps atoi within int range before the bounds are checked. Leading zeros
    // are accepted, so "0017" gives 17, and a sign or a space is refused.
    if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    value = std::atoi(text.c_str());
    return value >= lo && value <= hi;
}

}  // namespace

int RunExport(const std::vector<std::string>& argv)
{
    const std::string cmd = "export";
    std::string iccPath, cubePath, versionText, sizeText, spaceName;
    CommonOptions common;
    Args args(argv);
    const std::vector<ValueOption> values = {
        {"--icc", nullptr, &iccPath, "a file name (OUT.icc)"},
        {"--icc-version", nullptr, &versionText, "2 or 4"},
        {"--cube", nullptr, &cubePath, "a file name (OUT.cube)"},
        {"--cube-size", nullptr, &sizeText, "a number of points per axis"},
        {"--space", nullptr, &spaceName, std::string("an output space: ") + velvane::OutputSpaceChoices()},
    };
    for (std::string a; args.NextOption(a);) {
        std::string error;
        // Either parser may recognise the option yet report a problem in `error`. An option that
        // neither recognises is unknown.
        if (CommonOption(a, args, common, error) || args.TakeValue(a, values, error)) {
            if (!error.empty()) {
                return UsageError(cmd, error);
            }
        } else {
            return UsageError(cmd, "unknown option " + a);
        }
    }
    // At least one output is needed. The checks after this one reject options that belong to an
    // output not asked for.
    if (iccPath.empty() && cubePath.empty()) {
        return UsageError(cmd, "--icc OUT.icc or --cube OUT.cube is needed");
    }
    if (iccPath.empty() && !versionText.empty()) {
        return UsageError(cmd, "--icc-version applies to --icc");
    }
    if (cubePath.empty() && (!sizeText.empty() || !spaceName.empty())) {
        // When both --cube-size and --space are given without --cube, the message names
        // --cube-size.
        return UsageError(cmd, std::string(sizeText.empty() ? "--space" : "--cube-size") + " applies to --cube");
    }
    int version = 4;
    // Anything but exactly "2" or "4" is refused, so the version stays 4 unless "2" is given.
    if (!versionText.empty() && versionText != "2" && versionText != "4") {
        return UsageError(cmd, "--icc-version needs 2 or 4, not \"" + versionText + "\"");
    }
    if (!versionText.empty()) {
        version = versionText == "2" ? 2 : 4;
    }
    int size = velvane::kDefaultCubeSize;
    if (!sizeText.empty() && !ParseWhole(sizeText, velvane::kMinCubeSize, velvane::kMaxCubeSize, size)) {
        return UsageError(cmd, "--cube-size needs a whole number from " + std::to_string(velvane::kMinCubeSize) +
                                   " to " + std::to_string(velvane::kMaxCubeSize) + ", not \"" + sizeText + "\"");
    }
    velvane::OutputSpace space = velvane::OutputSpace::kSrgb;
    if (!spaceName.empty() && !velvane::ParseOutputSpace(spaceName, space)) {
        return UsageError(cmd, "unknown output space \"" + spaceName + "\" (" + velvane::OutputSpaceChoices() + ")");
    }
    const std::vector<std::string>& paths = args.Positional();
    if (paths.size() != 1) {
        return UsageError(
            cmd, paths.empty() ? "CALIBRATION.json is needed" : "one CALIBRATION.json only (from " + paths[1] + " on)");
    }
    const std::string& calibrationPath = paths[0];
    // Checked before the calibration is read, so that neither output can replace the input file.
    // An empty path means that output was not asked for.
    for (const std::string& out : {iccPath, cubePath}) {
        if (!out.empty() && SamePlace(out, calibrationPath)) {
            std::fprintf(stderr, "velvane export: the output %s is the input %s; nothing was written.\n", out.c_str(),
                         calibrationPath.c_str());
            return 1;
        }
    }
    if (!iccPath.empty() && !cubePath.empty() && SamePlace(iccPath, cubePath)) {
        std::fprintf(stderr,
                     "velvane export: the ICC profile and the LUT would both be written to %s; nothing was "
                     "written.\n",
                     iccPath.c_str());
        return 1;
    }

    velvane::Calibration calibration;
    // Holds the write error of whichever output failed; both writes reuse it.
    std::string error;
    if (!ReadCalibrationFile(calibrationPath, calibration)) {
        return 1;
    }
    // Stays 0 only if every requested output is made and written.
    int status = 0;
    if (!iccPath.empty()) {
        std::vector<uint8_t> bytes;
        // MakeIccProfile fills this with how many nodes and patches the L*a*b* encoding had to
        // clamp, and the worst colour difference. It is used only for the summary line.
        velvane::IccClamping clamping;
        const velvane::Status made = velvane::MakeIccProfile(calibration, version, bytes, &clamping);
        if (!made) {
            std::fprintf(stderr, "Can't make the ICC profile %s from the calibration %s: %s.\n", iccPath.c_str(),
                         calibrationPath.c_str(), made.Message().c_str());
            status = 1;
        } else if (!WriteWholeFile(iccPath, bytes.data(), bytes.size(), error)) {
            std::fprintf(stderr, "Can't write the output file %s: %s.\n", iccPath.c_str(), error.c_str());
            status = 1;
        } else if (!common.quiet) {
            // Like the LUT's clipped nodes: what the Lab encoding could not hold.
            const std::string patches =
                FormatText("%d of the chart's %d patches", clamping.patchesClamped, calibration.PatchCount()) +
                (clamping.patchesClamped == 0 ? "" : FormatText(" (worst CIEDE2000 %.1f)", clamping.patchesWorstDe00));
            // With no clamped node, the summary says every node fits and leaves out the patch
            // count.
            const std::string clamped =
                clamping.clamped == 0
                    ? "every node within the L*a*b* encoding"
                    : FormatText(
                          "%lld of %lld nodes beyond the L*a*b* encoding (L* 0 to 100, a*, b* -128 to 127), "
                          "clamped, worst CIEDE2000 %.1f; ",
                          static_cast<long long>(clamping.clamped), static_cast<long long>(clamping.nodes),
                          clamping.worstDe00) +
                          patches;
            std::printf("Exported : ICC input profile (version %d, model %s, %d-point colour table): %s -> %s\n",
                        version, calibration.ModelName().c_str(), velvane::kIccGridPoints, clamped.c_str(),
                        iccPath.c_str());
        }
    }
    if (!cubePath.empty()) {
        velvane::Cube cube;
        // The LUT's title names the model, the calibration path and the output space.
        const std::string title =
            "velvane " + calibration.ModelName() + " " + calibrationPath + " to " + velvane::OutputSpaceName(space);
        const velvane::Status made = velvane::MakeCube(calibration, space, size, title, cube);
        if (!made) {
            std::fprintf(stderr, "Can't make the LUT %s from the calibration %s: %s.\n", cubePath.c_str(),
                         calibrationPath.c_str(), made.Message().c_str());
            status = 1;
        } else if (!WriteWholeFile(cubePath, cube.text.data(), cube.text.size(), error)) {
            std::fprintf(stderr, "Can't write the output file %s: %s.\n", cubePath.c_str(), error.c_str());
            status = 1;
        } else if (!common.quiet) {
            // Reports how many of the cube's nodes fell outside the output space and were clipped.
            std::printf("Exported : 3D LUT (%d points per axis, %s): %lld of %lld nodes outside %s, clipped -> %s\n",
                        size, velvane::OutputSpaceName(space), static_cast<long long>(cube.clipped),
                        static_cast<long long>(cube.nodes), velvane::OutputSpaceName(space), cubePath.c_str());
        }
    }
    return status;
}
