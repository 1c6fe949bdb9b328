#pragma once

#include "velvane/Calibration.h"

#include <string>
#include <vector>

// The files a run reads besides the photographs, so that no output of the
// run can replace one of them.
struct ReferenceFile {
    std::string name;  // as the program names it ("Data\MeasuredMacbethXYZ.csv")
    std::string path;  // as found on this system
};

// The chart templates and the reference tables that calibration reads.
std::vector<ReferenceFile> ReferenceFiles();

// The message for an output that is one of `inputs` (each described, e.g.
// "the calibration photograph photo.jpg") or one of the reference files:
// "Can't write the output file OUT: it is the reference file NAME that the
// run reads.". Empty when the output is none of them.
std::string OutputIsRead(const std::string& output, const std::vector<std::pair<std::string, std::string>>& inputs);

// Reads the calibration file at `path` for a subcommand; on failure prints
// "Can't read the calibration PATH: WHY; nothing was written." on standard
// error and returns false.
bool ReadCalibrationFile(const std::string& path, velvane::Calibration& calibration);
