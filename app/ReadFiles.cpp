/*
 * Lists the reference files calibration reads. With the caller's described inputs, that list is
 * used to refuse an output path that would overwrite something the run reads. It also reads a
 * calibration file, giving the subcommands one shared error message.
 */
#include "ReadFiles.h"

#include "PathIdentity.h"
#include "ReferencePath.h"
#include "velvane/Reference.h"

#include <cstdio>

std::vector<ReferenceFile> ReferenceFiles()
{
    std::vector<ReferenceFile> files;
    for (const std::string& name : velvane::Reference::ClassicFiles()) {
        files.push_back({name, ResolveReferencePath(name)});
    }
    return files;
}

std::string OutputIsRead(const std::string& output, const std::vector<std::pair<std::string, std::string>>& inputs)
{
    // Inputs are checked in the order given; the first match supplies the message, using the
    // caller's description.
    for (const auto& [path, what] : inputs) {
        if (SamePlace(output, path)) {
            return "Can't write the output file " + output + ": it is " + what + ".";
        }
    }
    for (const ReferenceFile& f : ReferenceFiles()) {
        if (SameFile(output, f.path)) {
            return "Can't write the output file " + output + ": it is the reference file " + f.name +
                   " that the run reads.";
        }
    }
    // An empty string means the output clashes with nothing.
    return std::string();
}

bool ReadCalibrationFile(const std::string& path, velvane::Calibration& calibration)
{
    const velvane::Status read = velvane::Calibration::ReadFile(path, calibration);
    if (!read) {
        std::fprintf(stderr, "Can't read the calibration %s; nothing was written.\n", read.Message().c_str());
        return false;
    }
    return true;
}
