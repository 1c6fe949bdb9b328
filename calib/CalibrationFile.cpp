/*
 * Writes a CalibrationRecord as indented JSON text and reads such text back into a record,
 * refusing anything the writer would not have produced. Writing builds an ordered_json tree field
 * by field, moves "checks" and "chart_layout"/"validation" next to "chart" by rebuilding the root
 * in order, then puts flat arrays on one line. Reading goes in three passes: a size cap, a SAX
 * prescan (Prescan) that refuses deep nesting, duplicate members and out-of-range number literals,
 * then a tree parse whose fields are read through accessors. Each accessor throws a Refusal naming
 * the dotted path of the field it reads, and CalibrationFromJson turns that into "path: reason".
 * The output record is assigned only after every field has been read.
 */
#include "CalibrationFile.h"

#include "ChartFile.h"
#include "ColorModelFit.h"
#include "ConversionCheck.h"
#include "FileText.h"
#include "FormatText.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <set>
#include <stdexcept>

using Json = nlohmann::ordered_json;

namespace {

// Tone rows are keyed in B, G, R order: tone[0] is written and read as "b". The writer and the
// reader both index this table, so the two stay in step.
const char* const kChannels[3] = {"b", "g", "r"};
// Keys of the map's output columns: column m of model.map is X, Y or Z in this order.
const char* const kOutputs[3] = {"X", "Y", "Z"};

// N is deduced from the argument, so the written array always has the field's declared length; a
// double[3] gives a JSON array of 3 numbers.
template <size_t N>
Json Array(const double (&v)[N])
{
    Json a = Json::array();
    for (double x : v) {
        a.push_back(x);
    }
    return a;
}

// Each point becomes a nested [x, y] array. Because the outer array holds arrays,
// CollapseFlatArrays leaves it spread over lines and puts only each point on one line.
Json Corners(const std::vector<cv::Point2d>& corners)
{
    Json a = Json::array();
    for (const cv::Point2d& p : corners) {
        a.push_back(Json::array({p.x, p.y}));
    }
    return a;
}

// worst_patch is a patch index. ReadStats reads it back only within 0 to the patch count minus 1.
Json Stats(const ErrorStats& s)
{
    return Json{{"mean", s.mean}, {"median", s.median}, {"p90", s.p90}, {"max", s.max}, {"worst_patch", s.worstPatch}};
}

// Puts every array that holds no object or array on one line:
// "[\n    1.5,\n    2\n  ]" becomes "[1.5, 2]". Strings in such arrays
// hold no comma or bracket (term names).
std::string CollapseFlatArrays(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        // Every '[' is visited in turn, including those of inner arrays, which the later passes
        // reach by resuming just after the outer '['.
        const size_t open = text.find('[', i);
        if (open == std::string::npos) {
            out.append(text, i, std::string::npos);
            break;
        }
        out.append(text, i, open + 1 - i);
        // The array is flat only when its ']' comes before any further '[' or '{'. Otherwise the
        // '[' is copied as is, and scanning resumes right after it.
        const size_t close = text.find_first_of("[]{", open + 1);
        if (close == std::string::npos || text[close] != ']') {
            i = open + 1;
            continue;
        }
        std::string item;
        bool first = true;
        // The array's text is split at commas, with the closing ']' ending the last item. For "[\n
        // 1.5,\n    2\n  ]" the items "\n    1.5" and "\n    2\n  " trim to "1.5" and "2", giving
        // "[1.5, 2]".
        for (size_t k = open + 1; k <= close; ++k) {
            const char ch = text[k];
            if (ch == ',' || k == close) {
                const size_t b = item.find_first_not_of(" \n");
                // An item that is only spaces and newlines adds nothing, so an empty array "[]"
                // stays "[]".
                if (b != std::string::npos) {
                    out += first ? "" : ", ";
                    out += item.substr(b, item.find_last_not_of(" \n") - b + 1);
                    first = false;
                }
                item.clear();
            } else {
                item += ch;
            }
        }
        out += ']';
        i = close + 1;
    }
    return out;
}

// Reading: each accessor names the field it reads, so that a refusal says
// exactly what is wrong where.
struct Refusal : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Builds the dotted names used in every refusal: ("", "model") gives "model", and ("coefficients",
// "tone") gives "coefficients.tone".
std::string Join(const std::string& parent, const std::string& key)
{
    return parent.empty() ? key : parent + "." + key;
}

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

    // Scalars only complete a value. Returning true lets the SAX parse go on.
    bool null() override { return Value(); }
    bool boolean(bool) override { return Value(); }
    bool number_integer(number_integer_t) override { return Value(); }
    bool number_unsigned(number_unsigned_t) override { return Value(); }
    // A float literal that came out as 0.0 is refused only when its mantissa (the text before any
    // e or E) has a nonzero digit. "1e-400" is refused, while "0.0e5" and "0e-400" pass.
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
    // Records the key so that Path can name the member being read. A second insert of the same
    // name fails, and returning false stops the whole parse.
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
    // Only error 406, a number too large for a double, becomes a refusal here. The
    // "[json.exception...] " prefix is cut from its message. Any other error leaves problem_
    // empty, so the caller falls through to the tree parse, which reports the syntax error with
    // its byte.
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
    // One entry per open object or array, outermost first. Path reads this stack.
    struct Level {
        bool array;
        size_t index;                // of the array's current element
        std::string key;             // of the object's current member
        std::set<std::string> keys;  // the object's members so far
    };

    // The depth test comes before the push, so at most kMaxCalibrationDepth levels are ever open.
    // The message names the root member under which the deep nesting lies, or says the document is
    // not a calibration when the root itself is an array.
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
    // Popping first and then calling Value moves the enclosing array's index past the container
    // that just closed.
    bool Close()
    {
        levels_.pop_back();
        return Value();
    }
    // A value is complete: the array holding it moves to its next element.
    bool Value()
    {
        // Object members need no counter, because their key names them.
        if (!levels_.empty() && levels_.back().array) {
            ++levels_.back().index;
        }
        return true;
    }
    // The field being read, named as the reader's refusals name it
    // ("coefficients.tone.b[2]").
    std::string Path() const
    {
        // Arrays add "[index]" and objects add ".key". With the levels object(coefficients),
        // object(tone), object(b), array(index 2), the path is "coefficients.tone.b[2]". A number
        // being checked still has its own index, because Value runs only after the check.
        std::string path;
        for (const Level& l : levels_) {
            path = l.array ? path + "[" + std::to_string(l.index) + "]" : Join(path, l.key);
        }
        return path;
    }

    std::string Subject() const
    {
        const std::string path = Path();
        // At the top level no level is open, so the refusal speaks of the whole document.
        return path.empty() ? "the document" : "the field \"" + path + "\"";
    }

    std::vector<Level> levels_;
    std::string problem_;
};

// Returns a reference into the parsed tree, valid while the root lives. A non-object parent and a
// missing key are both refused by name.
const Json& Field(const Json& object, const std::string& parent, const char* key)
{
    if (!object.is_object()) {
        throw Refusal("\"" + parent + "\" is not an object");
    }
    const auto it = object.find(key);
    if (it == object.end()) {
        throw Refusal("the field \"" + Join(parent, key) + "\" is missing");
    }
    return *it;
}

// is_number accepts integer and float literals alike. The finite test refuses any value whose
// conversion gives infinity or NaN.
double Number(const Json& j, const std::string& name)
{
    if (!j.is_number()) {
        throw Refusal("the field \"" + name + "\" is not a number");
    }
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

// The plausible values of a kind of number in the file: what the program
// itself writes, with room to spare; anything beyond is not a calibration
// the program made, and would be reported or used as if it were.
struct Range {
    double lo, hi;
    const char* what;
};
const Range kColourDifference{0.0, 1000.0, "a colour difference (0 to 1000)"};
const Range kCameraValue{-65535.0, 65535.0, "a camera value (-65535 to 65535 on the 8-bit scale)"};
const Range kDeviation{0.0, 65535.0, "a standard deviation of camera values (0 to 65535)"};
const Range kReferenceXyz{-100.0, 1000.0, "a reference X, Y or Z (-100 to 1000)"};
const Range kLabValue{-1000.0, 1000.0, "an L*, a* or b* (-1000 to 1000)"};
const Range kWhiteValue{1e-3, 1000.0, "an X, Y or Z of a white (above 0, up to 1000)"};
const Range kPixel{-2147483648.0, 2147483647.0, "a pixel position"};
const Range kAngle{-360.0, 360.0, "an angle (-360 to 360 degrees)"};
const Range kScale{1e-6, 1000.0, "a scale (above 0, up to 1000)"};
const Range kCorrelation{-1.0, 1.0, "a correlation (-1 to 1)"};

double Within(double v, const std::string& name, const Range& range)
{
    // The test is written negated, so NaN also fails the range; bounds are inclusive.
    if (!(v >= range.lo && v <= range.hi)) {
        throw Refusal("the field \"" + name + "\" is " + FormatText("%g", v) + ", not " + range.what);
    }
    return v;
}

double Number(const Json& object, const std::string& parent, const char* key, const Range& range)
{
    return Within(Number(object, parent, key), Join(parent, key), range);
}

// is_number_integer refuses a float literal even when it is whole (2.0). Passing lo == hi, as the
// patch index does, demands one exact value.
int Integer(const Json& object, const std::string& parent, const char* key, int lo, int hi)
{
    const Json& j = Field(object, parent, key);
    const std::string name = Join(parent, key);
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

// The array must have exactly n elements. Each element is named "name[i]" when it is refused.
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

// Every element is first read as a finite number. Then the first one outside the range is refused.
void Numbers(const Json& object, const std::string& parent, const char* key, double* out, size_t n, const Range& range)
{
    Numbers(object, parent, key, out, n);
    for (size_t i = 0; i < n; ++i) {
        Within(out[i], Join(parent, key) + "[" + std::to_string(i) + "]", range);
    }
}

// A true/false field that may be missing (false then).
bool OptionalFlag(const Json& object, const std::string& parent, const char* key)
{
    // A missing key reads as false, so a writer that omits unset flags round-trips.
    if (!object.contains(key)) {
        return false;
    }
    if (!object[key].is_boolean()) {
        throw Refusal("the field \"" + Join(parent, key) + "\" is not true or false");
    }
    return object[key].get<bool>();
}

// Each figure is a colour difference in 0 to 1000. The worst patch must be a valid index for this
// chart's patch count.
ErrorStats ReadStats(const Json& object, const std::string& parent, const char* key, int patches)
{
    const Json& j = Field(object, parent, key);
    const std::string name = Join(parent, key);
    ErrorStats s;
    s.mean = Number(j, name, "mean", kColourDifference);
    s.median = Number(j, name, "median", kColourDifference);
    s.p90 = Number(j, name, "p90", kColourDifference);
    s.max = Number(j, name, "max", kColourDifference);
    s.worstPatch = Integer(j, name, "worst_patch", 0, patches - 1);
    return s;
}

// The inverse of the mapping ReadModel applies to "tone_beyond"; any other value is written as
// "clamp".
const char* ToneBeyondName(ColorModel::ToneBeyond beyond)
{
    return beyond == ColorModel::ToneBeyond::kLinear         ? "linear"
           : beyond == ColorModel::ToneBeyond::kProportional ? "proportional"
                                                             : "clamp";
}

// The fields are read in a fixed order, so a file with several faults is refused for the first one
// met: model name, white, xyz terms (for the form), tone, the non-classic tone fields, and the xyz
// columns.
void ReadModel(const Json& root, ColorModel& model)
{
    model.name = String(root, "", "model");
    // A model name this build does not list is refused, because its form and term names come from
    // that list.
    const ModelInfo* info = FindModel(model.name);
    if (!info) {
        throw Refusal("the model \"" + model.name + "\" is not one this version knows");
    }
    Numbers(root, "", "white", model.white, 3);
    const Json& coef = Field(root, "", "coefficients");
    // The map's form from its terms; "auto" may hold either form.
    const Json& termList = Field(Field(coef, "coefficients", "xyz"), "coefficients.xyz", "terms");
    model.form = info->form;
    // The form is decided before the terms are validated. An "auto" file whose term list has the
    // root-polynomial count is read as root-polynomial, and any other length keeps the listed form
    // and is then refused or accepted by the term check below.
    if (model.name == "auto" && termList.is_array() &&
        termList.size() == static_cast<size_t>(ColorModel::TermCount(ColorModel::MapForm::kRootPolynomial))) {
        model.form = ColorModel::MapForm::kRootPolynomial;
    }
    const Json& tone = Field(coef, "coefficients", "tone");
    for (int c = 0; c < 3; ++c) {
        Numbers(tone, "coefficients.tone", kChannels[c], model.tone[c], 4);
    }
    // Only non-classic models carry tone_form and tone_range. Without "tone_beyond", the model's
    // own default is kept.
    if (model.name != "classic") {
        const std::string form = String(coef, "coefficients", "tone_form");
        if (form != "cubic" && form != "log-cubic") {
            throw Refusal("the field \"coefficients.tone_form\" is neither \"cubic\" nor \"log-cubic\"");
        }
        model.logTone = form == "log-cubic";
        if (coef.contains("tone_beyond")) {
            const std::string beyond = String(coef, "coefficients", "tone_beyond");
            if (beyond != "clamp" && beyond != "linear" && beyond != "proportional") {
                throw Refusal(
                    "the field \"coefficients.tone_beyond\" is not \"clamp\", \"linear\" or \"proportional\"");
            }
            model.toneBeyond = beyond == "linear"         ? ColorModel::ToneBeyond::kLinear
                               : beyond == "proportional" ? ColorModel::ToneBeyond::kProportional
                                                          : ColorModel::ToneBeyond::kClamp;
        }
        const Json& range = Field(coef, "coefficients", "tone_range");
        for (int c = 0; c < 3; ++c) {
            Numbers(range, "coefficients.tone_range", kChannels[c], model.toneRange[c], 2);
            // The test is strict, so an empty range where low equals high is refused; NaN cannot
            // reach here, since Number refused it.
            if (!(model.toneRange[c][0] < model.toneRange[c][1])) {
                throw Refusal(std::string("the field \"coefficients.tone_range.") + kChannels[c] +
                              "\" is not a range from a lower to a higher value");
            }
        }
    }
    const Json& map = Field(coef, "coefficients", "xyz");
    const int terms = ColorModel::TermCount(model.form);
    const char* const* names = ColorModel::TermNames(model.form);
    const Json& termNames = Field(map, "coefficients.xyz", "terms");
    // The term names must match the form's names in count, order and spelling. This lets a file
    // whose map was fitted with other terms never be applied with these.
    if (!termNames.is_array() || termNames.size() != static_cast<size_t>(terms)) {
        throw Refusal("the field \"coefficients.xyz.terms\" is not the list of the model's " + std::to_string(terms) +
                      " terms");
    }
    for (int t = 0; t < terms; ++t) {
        if (!termNames[static_cast<size_t>(t)].is_string() || termNames[static_cast<size_t>(t)] != names[t]) {
            throw Refusal("the field \"coefficients.xyz.terms[" + std::to_string(t) + "]\" is not \"" + names[t] +
                          "\"");
        }
    }
    // JSON holds one array per output, while the model stores map[term][output]. Element t of "X"
    // therefore lands in map[t][0].
    for (int m = 0; m < 3; ++m) {
        const Json& j = Field(map, "coefficients.xyz", kOutputs[m]);
        const std::string name = std::string("coefficients.xyz.") + kOutputs[m];
        if (!j.is_array() || j.size() != static_cast<size_t>(terms)) {
            throw Refusal("the field \"" + name + "\" is not an array of " + std::to_string(terms) + " numbers");
        }
        for (int t = 0; t < terms; ++t) {
            model.map[t][m] = Number(j[static_cast<size_t>(t)], name + "[" + std::to_string(t) + "]");
        }
    }
}

}  // namespace

std::string CalibrationToJson(const CalibrationRecord& c)
{
    // Tone rows are keyed by channel, each an array of the model's tone coefficients.
    Json tone = Json::object();
    for (int ch = 0; ch < 3; ++ch) {
        tone[kChannels[ch]] = Array(c.model.tone[ch]);
    }
    Json range = Json::object();
    for (int ch = 0; ch < 3; ++ch) {
        range[kChannels[ch]] = Array(c.model.toneRange[ch]);
    }
    Json map = Json::object();
    const int terms = ColorModel::TermCount(c.model.form);
    const char* const* names = ColorModel::TermNames(c.model.form);
    Json termNames = Json::array();
    for (int t = 0; t < terms; ++t) {
        termNames.push_back(names[t]);
    }
    map["terms"] = termNames;
    for (int m = 0; m < 3; ++m) {
        Json column = Json::array();
        for (int t = 0; t < terms; ++t) {
            column.push_back(c.model.map[t][m]);
        }
        map[kOutputs[m]] = column;
    }

    // A chart validated in folds names its figures so.
    const bool folds = c.validation == kTenFold;
    const char* const validatedKey = folds ? "delta_e00_cross_validated" : "delta_e00_leave_one_out";
    const char* const failureKey = folds ? "cross_validation_failure" : "leave_one_out_failure";
    Json patches = Json::array();
    for (const PatchQuality& p : c.patches) {
        patches.push_back(Json{
            {"index", p.index},
            {"name", p.name},
            {"center", Array(p.center)},
            {"bgr", Array(p.bgr)},
            {"bgr_stddev", Array(p.bgrStddev)},
            {"reference_xyz", Array(p.referenceXyz)},
            {"reference_lab", Array(p.referenceLab)},
            {"fitted_lab", Array(p.fittedLab)},
            {"delta_e76", p.deltaE76},
            {"delta_e00", p.deltaE00},
            {validatedKey, p.leaveOneOutFailure.empty() ? Json(p.deltaE00LeaveOneOut) : Json(nullptr)}});
        // A patch whose leave-one-out fit failed: its figure null, the reason here.
        if (!p.leaveOneOutFailure.empty()) {
            patches.back()[failureKey] = p.leaveOneOutFailure;
        }
        // Flags written only when set: a file of a chart without clipping
        // reads as it always did.
        // A window of its own size only where perspective made it so.
        if (p.windowSize > 0 && p.windowSize != c.chart.windowSize) {
            patches.back()["window_size"] = p.windowSize;
        }
        if (p.clipped) {
            patches.back()["clipped"] = true;
        }
        if (p.crushed) {
            patches.back()["crushed"] = true;
        }
        if (p.occluded) {
            patches.back()["occluded"] = true;
        }
    }

    const ChartCheckResult& k = c.checks;
    // Optional figures (checks, layout, window size, corners) are added afterwards, so the core
    // members keep this order.
    Json root = {
        {"format", kCalibrationFormat},
        {"version", kCalibrationVersion},
        {"model", c.model.name},
        {"fit", c.fit},
        {"white_preserved", c.whitePreserved},
        {"calibration_photo", c.calibrationPhoto},
        {"white", Array(c.model.white)},
        {"reference",
         {{"source", c.reference.source},
          {"sha256", c.reference.sha256},
          {"white", Array(c.reference.white)},
          {"adaptation", c.reference.adaptation}}},
        {"chart",
         {{"angle", c.chart.angle},
          {"score", c.chart.score},
          {"position", {c.chart.position.x, c.chart.position.y}},
          {"scale", c.chart.scale},
          {"search", c.chart.search}}},
        {"coefficients", c.model.HasToneRange() ? Json{{"tone_form", c.model.logTone ? "log-cubic" : "cubic"},
                                                       {"tone_beyond", ToneBeyondName(c.model.toneBeyond)},
                                                       {"tone", tone},
                                                       {"tone_range", range},
                                                       {"xyz", map}}
                                                : Json{{"tone", tone}, {"xyz", map}}},
        {"patches", patches},
        {"summary",
         {{"delta_e00", Stats(c.deltaE00)},
          {validatedKey, Stats(c.deltaE00LeaveOneOut)},
          {"delta_e76", Stats(c.deltaE76)}}},
    };
    // The checks' figures when the calibration has them (a file written
    // before they were recorded has none).
    if (k.passed) {
        Json checks = {{"max_window_stddev", k.maxWindowStddev},
                       {"least_uniform_patch", k.leastUniformPatch},
                       {"min_neutral_step", k.minNeutralStep},
                       {"smallest_step_patch", k.smallestStepPatch},
                       {"neutral_range", k.neutralRange},
                       {"rank_correlation", k.rankCorrelation},
                       {"clipped", k.clipped},
                       {"crushed", k.crushed}};
        if (!k.occluded.empty()) {
            checks["occluded"] = k.occluded;
        }
        // ordered_json keeps insertion order, so placing "checks" right after "chart" means
        // rebuilding the root member by member.
        Json ordered = Json::object();
        for (auto it = root.begin(); it != root.end(); ++it) {
            ordered[it.key()] = it.value();
            if (it.key() == "chart") {
                ordered["checks"] = checks;
            }
        }
        root = ordered;
    }
    // A chart other than the classic one: which, and how its figures were
    // validated (a classic calibration's file reads as it always did).
    if (!c.layout.name.empty()) {
        // This runs after the checks are placed. The result order is therefore …, chart_layout,
        // validation, chart, checks, …
        Json ordered = Json::object();
        for (auto it = root.begin(); it != root.end(); ++it) {
            if (it.key() == "chart") {
                ordered["chart_layout"] = {
                    {"name", c.layout.name}, {"patches", c.layout.patches}, {"sha256", c.layout.sha256}};
                ordered["validation"] = c.validation;
            }
            ordered[it.key()] = it.value();
        }
        root = ordered;
    }
    // Optional fields, written when known.
    if (c.chart.windowSize > 0) {
        // These members are appended at the end of the chart object.
        root["chart"]["window_size"] = c.chart.windowSize;
    }
    if (c.chart.corners.size() == 4) {
        root["chart"]["corners"] = Corners(c.chart.corners);
    }
    // A file name that is not UTF-8 (Linux names are bytes) is written with
    // U+FFFD in place of the bytes JSON cannot hold.
    return CollapseFlatArrays(root.dump(2, ' ', false, Json::error_handler_t::replace)) + "\n";
}

bool CalibrationFromJson(const std::string& text, const std::string& path, CalibrationRecord& out, std::string& error)
{
    // The size is tested before any parse. The message gives the limit in whole megabytes (the
    // shift by 20 divides by 1048576).
    if (text.size() > kMaxCalibrationBytes) {
        error = path + ": larger than " + std::to_string(kMaxCalibrationBytes >> 20) + " MB (not a calibration file)";
        return false;
    }
    Prescan prescan;
    // sax_parse also fails on plain syntax errors, which leave Problem() empty. Only the prescan's
    // own refusals stop here; the rest are reported by the tree parse below with a byte offset.
    if (!Json::sax_parse(text, &prescan) && !prescan.Problem().empty()) {
        error = path + ": " + prescan.Problem();
        return false;
    }
    Json root;
    try {
        root = Json::parse(text);
    } catch (const Json::parse_error& e) {
        error = path + ": not a calibration file (not valid JSON at byte " + std::to_string(e.byte) + ")";
        return false;
    } catch (const Json::exception& e) {
        // A number beyond the range of a double, typically.
        std::string what = e.what();
        const size_t tag = what.find("] ");
        error = path + ": not a calibration file (" + (tag == std::string::npos ? what : what.substr(tag + 2)) + ")";
        return false;
    }
    try {
        // The format is checked before the version, so an unrelated JSON file is called "not a
        // calibration file" rather than refused field by field.
        if (!root.is_object() || !root.contains("format") || root["format"] != kCalibrationFormat) {
            throw Refusal(std::string("not a calibration file (the field \"format\" is not \"") + kCalibrationFormat +
                          "\")");
        }
        const Json& version = Field(root, "", "version");
        if (!version.is_number_integer() || version.get<long long>() < 1) {
            throw Refusal("the field \"version\" is not a version number");
        }
        // Older versions down to 1 are read. A newer one is refused, since its fields may mean
        // more than this reader knows.
        if (version.get<long long>() > kCalibrationVersion) {
            throw Refusal("written by a newer velvane (file version " + std::to_string(version.get<long long>()) +
                          "; this velvane reads version " + std::to_string(kCalibrationVersion) + ")");
        }
        CalibrationRecord c;
        ReadModel(root, c.model);
        std::string field, reason;
        // The model is checked as a working conversion before anything else is read, and the
        // refusal names the field CheckConversion blames.
        if (!CheckConversion(c.model, field, reason)) {
            throw Refusal("the field \"" + field + "\" " + reason);
        }
        c.calibrationPhoto = String(root, "", "calibration_photo");

        const Json& chart = Field(root, "", "chart");
        c.chart.angle = Number(chart, "chart", "angle", kAngle);
        // The score is only required to be finite; its scale depends on the search that produced
        // it.
        c.chart.score = Number(chart, "chart", "score");
        double position[2];
        Numbers(chart, "chart", "position", position, 2);
        for (int i = 0; i < 2; ++i) {
            // Whole pixels: the conversion to int keeps the whole part.
            if (!(position[i] > -2147483649.0 && position[i] < 2147483648.0)) {
                throw Refusal("the field \"chart.position[" + std::to_string(i) + "]\" is not a pixel position");
            }
        }
        c.chart.position = cv::Point(static_cast<int>(position[0]), static_cast<int>(position[1]));
        c.chart.scale = Number(chart, "chart", "scale", kScale);
        // Without "fit", the record's default is kept. With it, only the two known fits are
        // accepted.
        if (root.contains("fit")) {
            c.fit = String(root, "", "fit");
            if (c.fit != "least-squares" && c.fit != "ciede2000") {
                throw Refusal("the field \"fit\" is neither \"least-squares\" nor \"ciede2000\"");
            }
        }
        // The contains guard keeps the record's default when the member is missing; OptionalFlag
        // alone would give false.
        if (root.contains("white_preserved")) {
            c.whitePreserved = OptionalFlag(root, "", "white_preserved");
        }
        // The reference block is optional, but when present all four of its members are required.
        if (root.contains("reference")) {
            const Json& r = root["reference"];
            c.reference.source = String(r, "reference", "source");
            c.reference.sha256 = String(r, "reference", "sha256");
            Numbers(r, "reference", "white", c.reference.white, 3, kWhiteValue);
            c.reference.adaptation = String(r, "reference", "adaptation");
            if (c.reference.adaptation != "none" && c.reference.adaptation != "bradford") {
                throw Refusal("the field \"reference.adaptation\" is neither \"none\" nor \"bradford\"");
            }
        }
        c.chart.search = String(chart, "chart", "search");
        if (chart.contains("window_size")) {
            c.chart.windowSize = Integer(chart, "chart", "window_size", 1, 1 << 20);
        }
        if (chart.contains("corners")) {
            const Json& corners = chart["corners"];
            if (!corners.is_array() || corners.size() != 4) {
                throw Refusal("the field \"chart.corners\" is not an array of 4 points");
            }
            for (size_t i = 0; i < 4; ++i) {
                double p[2];
                // Each point is wrapped in a one-member object so that Numbers' length, range and
                // naming apply. A bad value is then named "chart.corners[i].p".
                const Json holder = Json{{"p", corners[i]}};
                Numbers(holder, "chart.corners[" + std::to_string(i) + "]", "p", p, 2, kPixel);
                c.chart.corners.emplace_back(p[0], p[1]);
            }
        }

        // Without "chart_layout" the file is a classic chart of 24 patches. With it, the count
        // comes from the layout, and "validation" becomes required.
        int count = 24;
        if (root.contains("chart_layout")) {
            const Json& l = root["chart_layout"];
            c.layout.name = String(l, "chart_layout", "name");
            if (c.layout.name.empty()) {
                throw Refusal("the field \"chart_layout.name\" is empty");
            }
            c.layout.patches = Integer(l, "chart_layout", "patches", 4, static_cast<int>(kMaxChartPatches));
            c.layout.sha256 = String(l, "chart_layout", "sha256");
            c.validation = String(root, "", "validation");
            if (c.validation != kLeaveOneOut && c.validation != kTenFold) {
                throw Refusal(std::string("the field \"validation\" is neither \"") + kLeaveOneOut + "\" nor \"" +
                              kTenFold + "\"");
            }
            count = c.layout.patches;
        }
        // The same key choice as the writer's, so figures are looked up under the names they were
        // written with.
        const bool folds = c.validation == kTenFold;
        const char* const validatedKey = folds ? "delta_e00_cross_validated" : "delta_e00_leave_one_out";
        const char* const failureKey = folds ? "cross_validation_failure" : "leave_one_out_failure";
        const Json& patches = Field(root, "", "patches");
        // The patch array must hold exactly the chart's count; a missing or extra patch is
        // refused.
        if (!patches.is_array() || patches.size() != static_cast<size_t>(count)) {
            throw Refusal("the field \"patches\" is not an array of " + std::to_string(count) + " patches");
        }
        for (size_t i = 0; i < patches.size(); ++i) {
            const Json& j = patches[i];
            const std::string name = "patches[" + std::to_string(i) + "]";
            PatchQuality p;
            // Each patch's index must equal its position in the array.
            p.index = Integer(j, name, "index", static_cast<int>(i), static_cast<int>(i));
            p.name = String(j, name, "name");
            if (j.contains("center")) {
                Numbers(j, name, "center", p.center, 2, kPixel);
            }
            Numbers(j, name, "bgr", p.bgr, 3, kCameraValue);
            Numbers(j, name, "bgr_stddev", p.bgrStddev, 3, kDeviation);
            Numbers(j, name, "reference_xyz", p.referenceXyz, 3, kReferenceXyz);
            Numbers(j, name, "reference_lab", p.referenceLab, 3, kLabValue);
            Numbers(j, name, "fitted_lab", p.fittedLab, 3, kLabValue);
            p.deltaE76 = Number(j, name, "delta_e76", kColourDifference);
            p.deltaE00 = Number(j, name, "delta_e00", kColourDifference);
            // A failure text must be non-empty, and the validated figure must then be present and
            // null. The figure is stored as NaN, and every other patch needs a number from 0 to
            // 1000.
            if (j.contains(failureKey)) {
                p.leaveOneOutFailure = String(j, name, failureKey);
                if (p.leaveOneOutFailure.empty()) {
                    throw Refusal("the field \"" + name + "." + failureKey + "\" is empty");
                }
                if (!Field(j, name, validatedKey).is_null()) {
                    throw Refusal("the field \"" + name + "." + validatedKey +
                                  "\" is not null, although the patch's " +
                                  (folds ? "cross-validation" : "leave-one-out") + " fit failed");
                }
                p.deltaE00LeaveOneOut = std::numeric_limits<double>::quiet_NaN();
            } else {
                p.deltaE00LeaveOneOut = Number(j, name, validatedKey, kColourDifference);
            }
            if (j.contains("window_size")) {
                p.windowSize = Integer(j, name, "window_size", 1, 1 << 20);
            }
            p.clipped = OptionalFlag(j, name, "clipped");
            p.crushed = OptionalFlag(j, name, "crushed");
            p.occluded = OptionalFlag(j, name, "occluded");
            c.patches.push_back(p);
        }
        const Json& summary = Field(root, "", "summary");
        // The summaries' worst patches are bounded by the same count as the patch array.
        c.deltaE00 = ReadStats(summary, "summary", "delta_e00", count);
        c.deltaE00LeaveOneOut = ReadStats(summary, "summary", validatedKey, count);
        c.deltaE76 = ReadStats(summary, "summary", "delta_e76", count);
        // A "checks" section marks the record as passed and sets patchCount from the chart.
        // min_neutral_step and neutral_range are only required to be finite.
        if (root.contains("checks")) {
            const Json& k = root["checks"];
            c.checks.maxWindowStddev = Number(k, "checks", "max_window_stddev", kDeviation);
            c.checks.patchCount = count;
            c.checks.leastUniformPatch = Integer(k, "checks", "least_uniform_patch", 0, count - 1);
            c.checks.minNeutralStep = Number(k, "checks", "min_neutral_step");
            c.checks.smallestStepPatch = Integer(k, "checks", "smallest_step_patch", 0, count - 1);
            c.checks.neutralRange = Number(k, "checks", "neutral_range");
            c.checks.rankCorrelation = Number(k, "checks", "rank_correlation", kCorrelation);
            for (const auto& [key, list] : {std::pair<const char*, std::vector<int>*>{"clipped", &c.checks.clipped},
                                            {"crushed", &c.checks.crushed},
                                            {"occluded", &c.checks.occluded}}) {
                if (k.contains(key)) {
                    const Json& a = k[key];
                    // Each list holds at most count entries, each an index from 0 to count minus
                    // 1. The one-member wrapper names a bad entry "checks.clipped.k".
                    if (!a.is_array() || a.size() > static_cast<size_t>(count)) {
                        throw Refusal(std::string("the field \"checks.") + key + "\" is not a list of patches");
                    }
                    for (size_t i = 0; i < a.size(); ++i) {
                        const Json holder = Json{{"k", a[i]}};
                        list->push_back(Integer(holder, std::string("checks.") + key, "k", 0, count - 1));
                    }
                }
            }
            c.checks.passed = true;
        }
        // The only write to `out`: on any refusal the caller's record is left as it was.
        out = std::move(c);
        return true;
    } catch (const Refusal& e) {
        error = path + ": " + e.what();
        return false;
    } catch (const Json::exception& e) {
        error = path + ": not a calibration file (" + e.what() + ")";
        return false;
    }
}

bool ReadCalibrationFile(const std::string& path, CalibrationRecord& calibration, std::string& error)
{
    std::string text;
    // The file is read with the same byte cap as CalibrationFromJson. An error beginning with the
    // 12 characters "larger than " gets the same note that function gives.
    if (!ReadFileText(path, kMaxCalibrationBytes, text, error)) {
        error = path + ": " + error + (error.compare(0, 12, "larger than ") == 0 ? " (not a calibration file)" : "");
        return false;
    }
    return CalibrationFromJson(text, path, calibration, error);
}
