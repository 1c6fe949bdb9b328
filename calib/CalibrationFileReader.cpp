/*
 * Turns the text of a calibration file into a CalibrationRecord. CalibrationFromJson caps the
 * size, runs Prescan as a SAX pass, parses the tree, then reads it field by field through the
 * calibfile accessors, which throw Refusal naming the field. A single catch turns a refusal into
 * `error` prefixed by `path`. The record is built locally and moved into `out` only when all of it
 * has been read. ReadModel reads the model and CheckConversion tests it before the rest of the
 * record is read. ReadCalibrationFile reads the file under the same byte cap and hands its text
 * over.
 */
#include "CalibrationFile.h"

#include "CalibrationFileFields.h"
#include "CalibrationFilePrescan.h"
#include "ChartFile.h"
#include "ColorModelFit.h"
#include "ConversionCheck.h"
#include "FileText.h"

#include <limits>

using calibfile::Field;
using calibfile::Integer;
using calibfile::Join;
using calibfile::Json;
using calibfile::kChannels;
using calibfile::kOutputs;
using calibfile::Number;
using calibfile::Numbers;
using calibfile::OptionalFlag;
using calibfile::Prescan;
using calibfile::Range;
using calibfile::Refusal;
using calibfile::String;

namespace {

// The kinds of number the file holds and their plausible values.
const Range kColourDifference{0.0, 1000.0, "a colour difference (0 to 1000)"};
// Camera values may be negative or above 255, within ±65535 on the 8-bit scale.
const Range kCameraValue{-65535.0, 65535.0, "a camera value (-65535 to 65535 on the 8-bit scale)"};
const Range kDeviation{0.0, 65535.0, "a standard deviation of camera values (0 to 65535)"};
const Range kReferenceXyz{-100.0, 1000.0, "a reference X, Y or Z (-100 to 1000)"};
const Range kLabValue{-1000.0, 1000.0, "an L*, a* or b* (-1000 to 1000)"};
// Whites and scales must be above zero: a zero white or scale is refused, not just unlikely.
const Range kWhiteValue{1e-3, 1000.0, "an X, Y or Z of a white (above 0, up to 1000)"};
// The bounds of a 32-bit int, so a pixel position read as a double fits an int.
const Range kPixel{-2147483648.0, 2147483647.0, "a pixel position"};
const Range kAngle{-360.0, 360.0, "an angle (-360 to 360 degrees)"};
const Range kScale{1e-6, 1000.0, "a scale (above 0, up to 1000)"};
const Range kCorrelation{-1.0, 1.0, "a correlation (-1 to 1)"};

// worst_patch must index a patch: with 24 patches it is 0 to 23.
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

// FindModel must know the name; its ModelInfo gives the map form, which "auto" may override. The
// term list must then match TermNames of that form exactly, in order, and each output column must
// hold one finite number per term.
void ReadModel(const Json& root, ColorModel& model)
{
    model.name = String(root, "", "model");
    const ModelInfo* info = FindModel(model.name);
    if (!info) {
        throw Refusal("the model \"" + model.name + "\" is not one this version knows");
    }
    Numbers(root, "", "white", model.white, 3);
    const Json& coef = Field(root, "", "coefficients");
    // The map's form from its terms; "auto" may hold either form.
    const Json& termList = Field(Field(coef, "coefficients", "xyz"), "coefficients.xyz", "terms");
    model.form = info->form;
    // An "auto" file is taken as root-polynomial when its term list has that form's count; a count
    // matching neither form is refused at the term check below.
    if (model.name == "auto" && termList.is_array() &&
        termList.size() == static_cast<size_t>(ColorModel::TermCount(ColorModel::MapForm::kRootPolynomial))) {
        model.form = ColorModel::MapForm::kRootPolynomial;
    }
    const Json& tone = Field(coef, "coefficients", "tone");
    for (int c = 0; c < 3; ++c) {
        Numbers(tone, "coefficients.tone", kChannels[c], model.tone[c], 4);
    }
    // A "classic" model has no tone_form, tone_beyond or tone_range; any other needs tone_form and
    // tone_range, and tone_beyond is optional.
    if (model.name != "classic") {
        const std::string form = String(coef, "coefficients", "tone_form");
        if (form != "cubic" && form != "log-cubic") {
            throw Refusal("the field \"coefficients.tone_form\" is neither \"cubic\" nor \"log-cubic\"");
        }
        model.logTone = form == "log-cubic";
        // Without tone_beyond, model.toneBeyond keeps the ColorModel default.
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
            // Negated so that equal bounds are refused too: [0.5, 0.5] is not a range.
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
    if (!termNames.is_array() || termNames.size() != static_cast<size_t>(terms)) {
        throw Refusal("the field \"coefficients.xyz.terms\" is not the list of the model's " + std::to_string(terms) +
                      " terms");
    }
    for (int t = 0; t < terms; ++t) {
        // Checked as a string first; order matters, so the right names in another order are
        // refused.
        if (!termNames[static_cast<size_t>(t)].is_string() || termNames[static_cast<size_t>(t)] != names[t]) {
            throw Refusal("the field \"coefficients.xyz.terms[" + std::to_string(t) + "]\" is not \"" + names[t] +
                          "\"");
        }
    }
    for (int m = 0; m < 3; ++m) {
        const Json& j = Field(map, "coefficients.xyz", kOutputs[m]);
        const std::string name = std::string("coefficients.xyz.") + kOutputs[m];
        if (!j.is_array() || j.size() != static_cast<size_t>(terms)) {
            throw Refusal("the field \"" + name + "\" is not an array of " + std::to_string(terms) + " numbers");
        }
        for (int t = 0; t < terms; ++t) {
            // The file holds one column per output; X's t-th entry becomes map[t][0]. Map
            // coefficients are checked finite only, with no range.
            model.map[t][m] = Number(j[static_cast<size_t>(t)], name + "[" + std::to_string(t) + "]");
        }
    }
}

}  // namespace

// Checked here as well because the text may come from somewhere other than ReadCalibrationFile.
bool CalibrationFromJson(const std::string& text, const std::string& path, CalibrationRecord& out, std::string& error)
{
    if (text.size() > kMaxCalibrationBytes) {
        error = path + ": larger than " + std::to_string(kMaxCalibrationBytes >> 20) + " MB (not a calibration file)";
        return false;
    }
    Prescan prescan;
    // sax_parse fails both on the prescan's refusals and on syntax errors; only a problem text
    // marks a refusal. Syntax errors fall through to Json::parse, which reports the byte.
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
        // Drops the library's bracketed prefix so the message reads as plain text.
        const size_t tag = what.find("] ");
        error = path + ": not a calibration file (" + (tag == std::string::npos ? what : what.substr(tag + 2)) + ")";
        return false;
    }
    try {
        // contains is tested before root["format"], so operator[] on the non-const root never adds
        // the member.
        if (!root.is_object() || !root.contains("format") || root["format"] != kCalibrationFormat) {
            throw Refusal(std::string("not a calibration file (the field \"format\" is not \"") + kCalibrationFormat +
                          "\")");
        }
        const Json& version = Field(root, "", "version");
        // Version must be an integer of at least 1; a file of version 2 is refused as written by a
        // newer velvane.
        if (!version.is_number_integer() || version.get<long long>() < 1) {
            throw Refusal("the field \"version\" is not a version number");
        }
        if (version.get<long long>() > kCalibrationVersion) {
            throw Refusal("written by a newer velvane (file version " + std::to_string(version.get<long long>()) +
                          "; this velvane reads version " + std::to_string(kCalibrationVersion) + ")");
        }
        // Kept local so that `out` is left as it was on any refusal.
        CalibrationRecord c;
        ReadModel(root, c.model);
        std::string field, reason;
        // CheckConversion names the field and the reason; the refusal joins them as "the field
        // "<field>" <reason>".
        if (!CheckConversion(c.model, field, reason)) {
            throw Refusal("the field \"" + field + "\" " + reason);
        }
        c.calibrationPhoto = String(root, "", "calibration_photo");

        const Json& chart = Field(root, "", "chart");
        c.chart.angle = Number(chart, "chart", "angle", kAngle);
        // The score is checked finite only.
        c.chart.score = Number(chart, "chart", "score");
        double position[2];
        Numbers(chart, "chart", "position", position, 2);
        for (int i = 0; i < 2; ++i) {
            // Whole pixels: the conversion to int keeps the whole part.
            if (!(position[i] > -2147483649.0 && position[i] < 2147483648.0)) {
                throw Refusal("the field \"chart.position[" + std::to_string(i) + "]\" is not a pixel position");
            }
        }
        // Truncates toward zero: 12.7 gives 12 and -3.5 gives -3, and the bounds above keep both
        // within int.
        c.chart.position = cv::Point(static_cast<int>(position[0]), static_cast<int>(position[1]));
        c.chart.scale = Number(chart, "chart", "scale", kScale);
        // Optional; when absent, c.fit keeps its default.
        if (root.contains("fit")) {
            c.fit = String(root, "", "fit");
            if (c.fit != "least-squares" && c.fit != "ciede2000") {
                throw Refusal("the field \"fit\" is neither \"least-squares\" nor \"ciede2000\"");
            }
        }
        // Guarded so that an absent flag keeps c.whitePreserved's default instead of becoming
        // false.
        if (root.contains("white_preserved")) {
            c.whitePreserved = OptionalFlag(root, "", "white_preserved");
        }
        // Optional as a whole; when present, all four members are required and adaptation is
        // "none" or "bradford".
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
            // From 1 to 1048576 pixels.
            c.chart.windowSize = Integer(chart, "chart", "window_size", 1, 1 << 20);
        }
        if (chart.contains("corners")) {
            const Json& corners = chart["corners"];
            if (!corners.is_array() || corners.size() != 4) {
                throw Refusal("the field \"chart.corners\" is not an array of 4 points");
            }
            for (size_t i = 0; i < 4; ++i) {
                double p[2];
                // Each corner is wrapped in a one-member object so that Numbers can read and name
                // it; a bad value is named "chart.corners[2].p[1]".
                const Json holder = Json{{"p", corners[i]}};
                Numbers(holder, "chart.corners[" + std::to_string(i) + "]", "p", p, 2, kPixel);
                c.chart.corners.emplace_back(p[0], p[1]);
            }
        }

        // Without chart_layout the file holds the classic 24 patches, and validation is not read,
        // so c.validation keeps its default. A layout gives 4 to kMaxChartPatches patches and
        // requires validation.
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
        // Ten-fold validation renames the validated figure and its failure text, in each patch and
        // in the summary alike.
        const bool folds = c.validation == kTenFold;
        const char* const validatedKey = folds ? "delta_e00_cross_validated" : "delta_e00_leave_one_out";
        const char* const failureKey = folds ? "cross_validation_failure" : "leave_one_out_failure";
        const Json& patches = Field(root, "", "patches");
        if (!patches.is_array() || patches.size() != static_cast<size_t>(count)) {
            throw Refusal("the field \"patches\" is not an array of " + std::to_string(count) + " patches");
        }
        for (size_t i = 0; i < patches.size(); ++i) {
            const Json& j = patches[i];
            const std::string name = "patches[" + std::to_string(i) + "]";
            PatchQuality p;
            // lo and hi are both i, so each patch's index must equal its position.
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
            // null; it is held as NaN. Without a failure text, the figure must be a number in
            // range.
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
            // Missing flags read as false.
            p.clipped = OptionalFlag(j, name, "clipped");
            p.crushed = OptionalFlag(j, name, "crushed");
            p.occluded = OptionalFlag(j, name, "occluded");
            c.patches.push_back(p);
        }
        const Json& summary = Field(root, "", "summary");
        c.deltaE00 = ReadStats(summary, "summary", "delta_e00", count);
        c.deltaE00LeaveOneOut = ReadStats(summary, "summary", validatedKey, count);
        c.deltaE76 = ReadStats(summary, "summary", "delta_e76", count);
        // Optional; passed is set only after every member has been read. patchCount comes from the
        // layout, not from the file.
        if (root.contains("checks")) {
            const Json& k = root["checks"];
            c.checks.maxWindowStddev = Number(k, "checks", "max_window_stddev", kDeviation);
            c.checks.patchCount = count;
            c.checks.leastUniformPatch = Integer(k, "checks", "least_uniform_patch", 0, count - 1);
            c.checks.minNeutralStep = Number(k, "checks", "min_neutral_step");
            c.checks.smallestStepPatch = Integer(k, "checks", "smallest_step_patch", 0, count - 1);
            c.checks.neutralRange = Number(k, "checks", "neutral_range");
            c.checks.rankCorrelation = Number(k, "checks", "rank_correlation", kCorrelation);
            // Each list is optional and holds at most `count` entries, each a patch index from 0
            // to count-1; repeats are not refused. A bad entry is named "checks.clipped.k".
            for (const auto& [key, list] : {std::pair<const char*, std::vector<int>*>{"clipped", &c.checks.clipped},
                                            {"crushed", &c.checks.crushed},
                                            {"occluded", &c.checks.occluded}}) {
                if (k.contains(key)) {
                    const Json& a = k[key];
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
    if (!ReadFileText(path, kMaxCalibrationBytes, text, error)) {
        // ReadFileText's message gets the path in front; when it begins "larger than " (12
        // characters), it is marked as not a calibration file.
        error = path + ": " + error + (error.compare(0, 12, "larger than ") == 0 ? " (not a calibration file)" : "");
        return false;
    }
    return CalibrationFromJson(text, path, calibration, error);
}
