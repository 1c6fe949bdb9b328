#pragma once

#include "CalibrationRecord.h"

#include <cstddef>
#include <string>

// The calibration file (JSON, format "velvane-calibration", version 1).
// Every double is written so that reading it back gives the same double, so
// a saved calibration converts to the very bytes of a fresh one.

inline constexpr const char* kCalibrationFormat = "velvane-calibration";
inline constexpr int kCalibrationVersion = 1;
// The deepest nesting of objects and arrays read (the root object is level
// 1; the format itself needs 4).
inline constexpr int kMaxCalibrationDepth = 64;
// The largest calibration file read (one is some 17 KB): anything larger is
// refused before it is read whole.
inline constexpr size_t kMaxCalibrationBytes = size_t(16) << 20;

// The file's text (pretty-printed, ending with a newline).
std::string CalibrationToJson(const CalibrationRecord& calibration);

// Reads the text of a calibration file. Refuses, with `error` naming
// `path` and the field, anything that is not a complete calibration of a
// known model: another format, a newer version, a missing field, a number
// that is missing or not finite, a number literal beyond the range of a
// double or one that would read as 0 although it is not zero, an array of
// the wrong size, nesting deeper than kMaxCalibrationDepth, and a model that
// fails CheckConversion.
bool CalibrationFromJson(const std::string& text, const std::string& path, CalibrationRecord& calibration,
                         std::string& error);

// Reads and parses the file at `path`, once, front to back (a pipe works),
// refusing one larger than kMaxCalibrationBytes after reading no more.
bool ReadCalibrationFile(const std::string& path, CalibrationRecord& calibration, std::string& error);
