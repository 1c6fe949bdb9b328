#pragma once

#include "CalibrationFile.h"
#include "CalibrationFileFields.h"

#include <cstddef>
#include <set>
#include <string>
#include <vector>

namespace calibfile {

// A first pass over the text, through nlohmann's SAX interface, that builds
// nothing and refuses what the document tree must never see:
// - nesting deeper than kMaxCalibrationDepth levels. Building the tree of a
//   deeply nested value recurses once per level (an ordered_json object
//   copies its earlier members, recursively, whenever it grows), so a few
//   hundred kilobytes of brackets would overflow the stack;
// - a member given twice in one object (the tree would keep the last one
//   silently);
// - a number literal that reads as 0 although its digits are not all zero
//   ("1e-400": the SAX interface hands over the literal's text) or that is
//   beyond the range of a double ("1e999").
// Either is reported with the field where it is. Syntax errors are left to
// the tree's parse, which reports them as before.
class Prescan : public Json::json_sax_t {
public:
    // The refusal, or an empty text.
    const std::string& Problem() const { return problem_; }

    bool null() override { return Value(); }
    bool boolean(bool) override { return Value(); }
    bool number_integer(number_integer_t) override { return Value(); }
    bool number_unsigned(number_unsigned_t) override { return Value(); }
    bool number_float(number_float_t value, const string_t& text) override
    {
        if (value == 0.0 && text.substr(0, text.find_first_of("eE")).find_first_of("123456789") != string_t::npos) {
            problem_ = Subject() + " is out of range (number underflow parsing '" + text + "')";
            return false;
        }
        return Value();
    }
    bool string(string_t&) override { return Value(); }
    bool binary(binary_t&) override { return Value(); }
    bool start_object(std::size_t) override { return Open(false); }
    bool key(string_t& name) override
    {
        Level& level = levels_.back();
        level.key = name;
        if (!level.keys.insert(name).second) {
            problem_ = "the field \"" + Path() + "\" is given twice";
            return false;
        }
        return true;
    }
    bool end_object() override { return Close(); }
    bool start_array(std::size_t) override { return Open(true); }
    bool end_array() override { return Close(); }
    bool parse_error(std::size_t, const std::string&, const Json::exception& e) override
    {
        if (e.id == 406) {  // a number beyond the range of a double
            const std::string what = e.what();
            const size_t tag = what.find("] ");
            problem_ =
                Subject() + " is out of range (" + (tag == std::string::npos ? what : what.substr(tag + 2)) + ")";
        }
        return false;
    }

private:
    struct Level {
        bool array;
        size_t index;                // of the array's current element
        std::string key;             // of the object's current member
        std::set<std::string> keys;  // the object's members so far
    };

    bool Open(bool array)
    {
        if (levels_.size() >= static_cast<size_t>(kMaxCalibrationDepth)) {
            const Level& top = levels_.front();
            problem_ = top.array ? "not a calibration file (nested deeper than " +
                                       std::to_string(kMaxCalibrationDepth) + " levels)"
                                 : "the field \"" + top.key + "\" is nested deeper than " +
                                       std::to_string(kMaxCalibrationDepth) + " levels";
            return false;
        }
        levels_.push_back({array, 0, std::string(), {}});
        return true;
    }
    bool Close()
    {
        levels_.pop_back();
        return Value();
    }
    // A value is complete: the array holding it moves to its next element.
    bool Value()
    {
        if (!levels_.empty() && levels_.back().array) {
            ++levels_.back().index;
        }
        return true;
    }
    // The field being read, named as the reader's refusals name it
    // ("coefficients.tone.b[2]").
    std::string Path() const
    {
        std::string path;
        for (const Level& l : levels_) {
            path = l.array ? path + "[" + std::to_string(l.index) + "]" : Join(path, l.key);
        }
        return path;
    }

    std::string Subject() const
    {
        const std::string path = Path();
        return path.empty() ? "the document" : "the field \"" + path + "\"";
    }

    std::vector<Level> levels_;
    std::string problem_;
};

}  // namespace calibfile
