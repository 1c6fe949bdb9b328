/*
 * Reads single fields out of the parsed calibration tree for the reader. Each accessor checks the
 * kind of value and throws Refusal with the field's dotted path when it is wrong. Callers pass the
 * parent's path down and Join extends it, so nested reads build names like
 * "coefficients.tone.b[2]" without shared state. The range-checked forms first check that a value
 * is a finite number, then apply Within.
 */
#include "CalibrationFileFields.h"

#include "FormatText.h"

#include <cmath>

namespace calibfile {

std::string Join(const std::string& parent, const std::string& key)
{
    // "chart" and "angle" give "chart.angle"; "" and "model" give "model".
    return parent.empty() ? key : parent + "." + key;
}

const Json& Field(const Json& object, const std::string& parent, const char* key)
{
    // Checked first because find on a non-object finds nothing, which would otherwise be reported
    // as a missing member.
    if (!object.is_object()) {
        throw Refusal("\"" + parent + "\" is not an object");
    }
    const auto it = object.find(key);
    if (it == object.end()) {
        throw Refusal("the field \"" + Join(parent, key) + "\" is missing");
    }
    return *it;
}

double Number(const Json& j, const std::string& name)
{
    if (!j.is_number()) {
        throw Refusal("the field \"" + name + "\" is not a number");
    }
    // Integers convert too, so a literal 3 reads as 3.0.
    const double v = j.get<double>();
    if (!std::isfinite(v)) {
        throw Refusal("the field \"" + name + "\" is not a finite number");
    }
    return v;
}

double Number(const Json& object, const std::string& parent, const char* key)
{
    return Number(Field(object, parent, key), Join(parent, key));
}

double Within(double v, const std::string& name, const Range& range)
{
    // Written negated so that a NaN, which fails both comparisons, is refused; 1500 against
    // kColourDifference reads "is 1500, not a colour difference (0 to 1000)".
    if (!(v >= range.lo && v <= range.hi)) {
        throw Refusal("the field \"" + name + "\" is " + FormatText("%g", v) + ", not " + range.what);
    }
    return v;
}

double Number(const Json& object, const std::string& parent, const char* key, const Range& range)
{
    return Within(Number(object, parent, key), Join(parent, key), range);
}

int Integer(const Json& object, const std::string& parent, const char* key, int lo, int hi)
{
    const Json& j = Field(object, parent, key);
    const std::string name = Join(parent, key);
    // Compared as long long, so a value beyond int is refused before the cast below; a float such
    // as 3.0 is not an integer and is refused.
    if (!j.is_number_integer() || j.get<long long>() < lo || j.get<long long>() > hi) {
        throw Refusal("the field \"" + name + "\" is not a whole number from " + std::to_string(lo) + " to " +
                      std::to_string(hi));
    }
    return static_cast<int>(j.get<long long>());
}

std::string String(const Json& object, const std::string& parent, const char* key)
{
    const Json& j = Field(object, parent, key);
    if (!j.is_string()) {
        throw Refusal("the field \"" + Join(parent, key) + "\" is not a text");
    }
    return j.get<std::string>();
}

void Numbers(const Json& object, const std::string& parent, const char* key, double* out, size_t n)
{
    const Json& j = Field(object, parent, key);
    const std::string name = Join(parent, key);
    if (!j.is_array() || j.size() != n) {
        throw Refusal("the field \"" + name + "\" is not an array of " + std::to_string(n) + " numbers");
    }
    for (size_t i = 0; i < n; ++i) {
        out[i] = Number(j[i], name + "[" + std::to_string(i) + "]");
    }
}

void Numbers(const Json& object, const std::string& parent, const char* key, double* out, size_t n, const Range& range)
{
    // Every element is checked finite before any is range-checked; a refusal may leave `out`
    // partly written.
    Numbers(object, parent, key, out, n);
    for (size_t i = 0; i < n; ++i) {
        Within(out[i], Join(parent, key) + "[" + std::to_string(i) + "]", range);
    }
}

bool OptionalFlag(const Json& object, const std::string& parent, const char* key)
{
    // Missing gives false; present but not a boolean is refused rather than taken as false.
    if (!object.contains(key)) {
        return false;
    }
    if (!object[key].is_boolean()) {
        throw Refusal("the field \"" + Join(parent, key) + "\" is not true or false");
    }
    return object[key].get<bool>();
}

}  // namespace calibfile
