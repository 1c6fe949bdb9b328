#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <stdexcept>
#include <string>

// The fields of the calibration file (CalibrationFile.h) that its writer and
// its reader share, and the reader's accessors of single fields.
namespace calibfile {

using Json = nlohmann::ordered_json;

// The keys of the tone curves' channels and of the map's outputs.
const char* const kChannels[3] = {"b", "g", "r"};
const char* const kOutputs[3] = {"X", "Y", "Z"};

// Reading: each accessor names the field it reads, so that a refusal says
// exactly what is wrong where.
struct Refusal : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// "parent.key", or `key` alone at the root.
std::string Join(const std::string& parent, const std::string& key);

// The member `key` of `object` (whose name is `parent`), which must be there.
const Json& Field(const Json& object, const std::string& parent, const char* key);
// A finite number: `j` itself, called `name`, or the member `key`.
double Number(const Json& j, const std::string& name);
double Number(const Json& object, const std::string& parent, const char* key);

// The plausible values of a kind of number in the file: what the program
// itself writes, with room to spare; anything beyond is not a calibration
// the program made, and would be reported or used as if it were.
struct Range {
    double lo, hi;
    const char* what;
};

// `v`, the field `name`, when `range` holds it.
double Within(double v, const std::string& name, const Range& range);
double Number(const Json& object, const std::string& parent, const char* key, const Range& range);
// A whole number from `lo` to `hi`.
int Integer(const Json& object, const std::string& parent, const char* key, int lo, int hi);
std::string String(const Json& object, const std::string& parent, const char* key);
// An array of exactly `n` finite numbers into `out` (each within `range`).
void Numbers(const Json& object, const std::string& parent, const char* key, double* out, size_t n);
void Numbers(const Json& object, const std::string& parent, const char* key, double* out, size_t n, const Range& range);

// A true/false field that may be missing (false then).
bool OptionalFlag(const Json& object, const std::string& parent, const char* key);

}  // namespace calibfile
