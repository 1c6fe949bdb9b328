/*
 * Builds the calibration file's text from a CalibrationRecord, in the layout the reader expects.
 * The tone and map coefficients, each patch, the summary and the chart are gathered into an
 * ordered_json tree, whose member order is the order written. Members some calibrations lack
 * (checks, chart_layout and validation) are spliced in by rebuilding the root in order, next to
 * "chart". The tree is dumped with two-space indentation, and CollapseFlatArrays then puts each
 * array of plain values on one line.
 */
#include "CalibrationFile.h"

#include "CalibrationFileFields.h"

using calibfile::Json;
using calibfile::kChannels;
using calibfile::kOutputs;

namespace {

// N comes from the array's type, so tone[ch] (4) and white (3) need no count.
template <size_t N>
Json Array(const double (&v)[N])
{
    Json a = Json::array();
    for (double x : v) {
        a.push_back(x);
    }
    return a;
}

Json Corners(const std::vector<cv::Point2d>& corners)
{
    Json a = Json::array();
    for (const cv::Point2d& p : corners) {
        // Each corner is written as [x, y].
        a.push_back(Json::array({p.x, p.y}));
    }
    return a;
}

Json Stats(const ErrorStats& s)
{
    // worst_patch is an int, so it is written as an integer, as the reader's Integer requires.
    return Json{{"mean", s.mean}, {"median", s.median}, {"p90", s.p90}, {"max", s.max}, {"worst_patch", s.worstPatch}};
}

// Puts every array that holds no object or array on one line:
// "[\n    1.5,\n    2\n  ]" becomes "[1.5, 2]". Strings in such arrays
// hold no comma or bracket (term names).
std::string CollapseFlatArrays(const std::string& text)
{
    // At each '[' the next '[', ']' or '{' is sought. A ']' means the array holds only plain
    // values, which are trimmed and joined with ", ". Otherwise the '[' is copied and the scan
    // goes on after it, so inner arrays are collapsed when reached: "[\n [\n 1,\n 2\n ]\n]" keeps
    // its outer lines and gets "[1, 2]" inside.
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const size_t open = text.find('[', i);
        if (open == std::string::npos) {
            out.append(text, i, std::string::npos);
            break;
        }
        out.append(text, i, open + 1 - i);
        const size_t close = text.find_first_of("[]{", open + 1);
        // A nested array or an object: this array stays as dumped.
        if (close == std::string::npos || text[close] != ']') {
            i = open + 1;
            continue;
        }
        std::string item;
        bool first = true;
        // Runs up to and including the ']' so that the last item is flushed there.
        for (size_t k = open + 1; k <= close; ++k) {
            const char ch = text[k];
            if (ch == ',' || k == close) {
                // A blank item, as in "[]", adds nothing, so an empty array stays "[]".
                const size_t b = item.find_first_not_of(" \n");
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

const char* ToneBeyondName(ColorModel::ToneBeyond beyond)
{
    // Any value other than linear or proportional is written as "clamp", as the reader maps it
    // back.
    return beyond == ColorModel::ToneBeyond::kLinear         ? "linear"
           : beyond == ColorModel::ToneBeyond::kProportional ? "proportional"
                                                             : "clamp";
}

}  // namespace

std::string CalibrationToJson(const CalibrationRecord& c)
{
    Json tone = Json::object();
    for (int ch = 0; ch < 3; ++ch) {
        tone[kChannels[ch]] = Array(c.model.tone[ch]);
    }
    Json range = Json::object();
    for (int ch = 0; ch < 3; ++ch) {
        range[kChannels[ch]] = Array(c.model.toneRange[ch]);
    }
    Json map = Json::object();
    // The reader checks these names against the form it deduces, so the names written here must be
    // those of c.model.form.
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
            // Column m holds map[t][m] for every term, the layout the reader reads back.
            column.push_back(c.model.map[t][m]);
        }
        map[kOutputs[m]] = column;
    }

    // A chart validated in folds names its figures so.
    const bool folds = c.validation == kTenFold;
    // The same choice of keys as the reader, so a ten-fold file reads back under its own names.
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
            // The figure was written as null above, as the reader requires when a failure text is
            // present.
            patches.back()[failureKey] = p.leaveOneOutFailure;
        }
        // Flags written only when set: a file of a chart without clipping
        // reads as it always did.
        // A window of its own size only where perspective made it so.
        if (p.windowSize > 0 && p.windowSize != c.chart.windowSize) {
            // Written only where it differs from the chart's; otherwise the reader leaves
            // p.windowSize as its default.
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
    // Every member the reader requires is here. The tone form, tone beyond and tone range are
    // included only when HasToneRange says so.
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
        // clipped and crushed are written even when empty; occluded only when it has entries.
        if (!k.occluded.empty()) {
            checks["occluded"] = k.occluded;
        }
        // New keys go last in an ordered_json, so the root is rebuilt to put "checks" right after
        // "chart".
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
        // The same rebuild puts chart_layout and validation just before "chart". With checks too,
        // the order is "chart_layout", "validation", "chart", "checks".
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
        // Appended last within "chart", after "search".
        root["chart"]["window_size"] = c.chart.windowSize;
    }
    if (c.chart.corners.size() == 4) {
        // Written only with exactly four corners, the count the reader requires.
        root["chart"]["corners"] = Corners(c.chart.corners);
    }
    // A file name that is not UTF-8 (Linux names are bytes) is written with
    // U+FFFD in place of the bytes JSON cannot hold.
    return CollapseFlatArrays(root.dump(2, ' ', false, Json::error_handler_t::replace)) + "\n";
}
