// The report's figures of a calibration and the guidelines' verdicts on them.

#include "Report.h"
#include "ReportParts.h"
#include "LibraryAccess.h"

#include "velvane/Transform.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>

// The shipped table, built in (generated from guideline-thresholds.csv).
const char* ShippedThresholds();

using namespace reportpage;

namespace reportpage {

// L* standard deviation of a window: the model's L* moved by each channel's
// deviation, in quadrature.
double WindowNoiseL(const velvane::Transform& t, const double bgr[3], const double sd[3])
{
    // Scales the window's mean colour to 0..1 and converts it to get the base L*. It then moves
    // one channel at a time by that channel's deviation, converts again and sums the squared
    // changes in L* (index 0). For example, changes of 3, 4 and 0 give 5. A single call of
    // ConvertRow converts one pixel.
    double base[3];
    const float centre[3] = {static_cast<float>(bgr[0] / 255.0), static_cast<float>(bgr[1] / 255.0),
                             static_cast<float>(bgr[2] / 255.0)};
    t.ConvertRow(centre, 1, base);
    double sum = 0.0;
    for (int c = 0; c < 3; ++c) {
        float moved[3] = {centre[0], centre[1], centre[2]};
        moved[c] = static_cast<float>((bgr[c] + sd[c]) / 255.0);
        double lab[3];
        t.ConvertRow(moved, 1, lab);
        sum += (lab[0] - base[0]) * (lab[0] - base[0]);
    }
    return std::sqrt(sum);
}

}  // namespace reportpage

// Built once on first use. ParseThresholds accepts only these metric names, and its error message
// lists them in this order.
const std::vector<std::string>& ReportMetricNames()
{
    static const std::vector<std::string> names = {"mean_de00",     "max_de00", "p90_de00",
                                                   "white_balance", "tone_l",   "noise_l"};
    return names;
}

// Each line that is not blank and not a # comment is split on commas into six trimmed fields:
// guideline, edition, level, metric, comparison and limit. The edition may be empty. The first bad
// line sets `error` with a "line n: " prefix and returns false. `out` is replaced only when the
// whole table parses and holds at least one threshold.
bool ParseThresholds(const std::string& text, std::vector<GuidelineThreshold>& out, std::string& error)
{
    std::vector<GuidelineThreshold> table;
    std::istringstream in(text);
    std::string line;
    // n counts every physical line, including blank and comment lines, so error messages give the
    // line number within the text.
    for (int n = 1; std::getline(in, line); ++n) {
        // Drops the carriage return of CRLF line endings before trimming and splitting.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (Trim(line).empty() || Trim(line)[0] == '#') {
            continue;
        }
        std::vector<std::string> f;
        std::stringstream fields(line);
        for (std::string x; std::getline(fields, x, ',');) {
            f.push_back(Trim(x));
        }
        const std::string at = "line " + std::to_string(n) + ": ";
        if (f.size() != 6) {
            error = at + "a threshold is guideline,edition,level,metric,<|<=,limit (6 fields, not " +
                    std::to_string(f.size()) + ")";
            return false;
        }
        // `inclusive` is taken from the raw field here, before the comparison is checked. A field
        // other than < or <= is still rejected below.
        GuidelineThreshold t{f[0], f[1], f[2], f[3], f[4] == "<=", 0.0};
        if (t.guideline.empty() || t.level.empty()) {
            error = at + "the guideline and the level must be named";
            return false;
        }
        const auto& names = ReportMetricNames();
        if (std::find(names.begin(), names.end(), t.metric) == names.end()) {
            error = at + "\"" + t.metric +
                    "\" is not a metric (mean_de00, max_de00, p90_de00, white_balance, tone_l, "
                    "noise_l)";
            return false;
        }
        if (f[4] != "<" && f[4] != "<=") {
            error = at + "the comparison is < or <=, not \"" + f[4] + "\"";
            return false;
        }
        char* end = nullptr;
        t.limit = std::strtod(f[5].c_str(), &end);
        // The field must be non-empty, because strtod on "" consumes nothing and leaves `end` at
        // the terminator. It must also be consumed whole, so "1.5x" fails. A finite value within
        // [0, 1000] is required, which rejects "nan" and "inf".
        if (f[5].empty() || *end != '\0' || !std::isfinite(t.limit) || t.limit < 0.0 || t.limit > 1000.0) {
            error = at + "the limit \"" + f[5] + "\" is not a number from 0 to 1000";
            return false;
        }
        table.push_back(t);
        // The cap is checked after the push, so the 10001st threshold is the one that fails.
        if (table.size() > 10000) {
            error = at + "more than 10000 thresholds";
            return false;
        }
    }
    if (table.empty()) {
        error = "no thresholds in the table";
        return false;
    }
    out = std::move(table);
    return true;
}

const std::vector<GuidelineThreshold>& DefaultThresholds()
{
    // Parsed once, on the first call. If the shipped text does not parse, the function returns an
    // empty table rather than reporting an error.
    static const std::vector<GuidelineThreshold> table = [] {
        std::vector<GuidelineThreshold> t;
        std::string error;
        if (!ParseThresholds(ShippedThresholds(), t, error)) {
            t.clear();  // a test holds the shipped table readable
        }
        return t;
    }();
    return table;
}

// Any name not matched above yields noiseL. ParseThresholds admits only the six listed names.
double ReportMetrics::Value(const std::string& metric) const
{
    if (metric == "mean_de00")
        return meanDe00;
    if (metric == "max_de00")
        return maxDe00;
    if (metric == "p90_de00")
        return p90De00;
    if (metric == "white_balance")
        return whiteBalance;
    if (metric == "tone_l")
        return toneL;
    return noiseL;
}

ReportMetrics ComputeReportMetrics(const velvane::Calibration& c)
{
    ReportMetrics m;
    // mean, max and p90 come straight from the calibration's ΔE00 summary. The other three metrics
    // are averaged over the used neutral patches below.
    const velvane::Calibration::Summary s = c.DeltaE00();
    m.meanDe00 = s.mean;
    m.maxDe00 = s.max;
    m.p90De00 = s.p90;
    const std::vector<velvane::Calibration::Patch> patches = c.Patches();
    const ::CalibrationRecord& rec = velvane::LibraryAccess::Record(c);
    const velvane::Transform transform(c);
    double wb = 0.0, tone = 0.0, noise = 0.0;
    int n = 0;
    m.noiseKnown = true;
    // The same index k selects both the patch from Patches() and its record entry, which holds the
    // deviations.
    for (int k : NeutralPatchesOf(rec)) {
        const auto& p = patches[static_cast<size_t>(k)];
        if (!Used(p)) {
            continue;
        }
        // White balance is the a*b* distance between the fitted and reference colour. Tone is the
        // absolute L* difference.
        wb += std::hypot(p.fittedLab[1] - p.referenceLab[1], p.fittedLab[2] - p.referenceLab[2]);
        tone += std::abs(p.fittedLab[0] - p.referenceLab[0]);
        const double* sd = rec.patches[static_cast<size_t>(k)].bgrStddev;
        // A negative deviation in any channel marks noise as unknown for the whole calibration.
        // The noise value is still accumulated.
        m.noiseKnown = m.noiseKnown && sd[0] >= 0.0 && sd[1] >= 0.0 && sd[2] >= 0.0;
        const double l = WindowNoiseL(transform, p.bgr, sd);
        noise += l * l;
        ++n;
    }
    // With no used neutral patch, the three fields keep their initial values and no division by
    // zero occurs.
    if (n > 0) {
        m.whiteBalance = wb / n;
        m.toneL = tone / n;
        m.noiseL = std::sqrt(noise / n);
    }
    return m;
}

// Produces one verdict per threshold, in table order. A noise_l verdict is unmeasured when noise
// is unknown, and then it never passes. For example, a value of 2.0 against a limit of 2.0 passes
// with <= but not with <.
std::vector<Verdict> JudgeCalibration(const ReportMetrics& metrics, const std::vector<GuidelineThreshold>& table)
{
    std::vector<Verdict> out;
    for (const GuidelineThreshold& t : table) {
        Verdict v;
        v.threshold = t;
        v.value = metrics.Value(t.metric);
        v.measured = t.metric != "noise_l" || metrics.noiseKnown;
        v.pass = v.measured && (t.inclusive ? v.value <= t.limit : v.value < t.limit);
        out.push_back(v);
    }
    return out;
}

// Guidelines, and the levels within each guideline, are taken in order of first appearance in the
// verdicts. The level reported is the first one with no measured failure. For example, with levels
// A then B, one failure in A and none in B, the result is "B". If every level has a measured
// failure, the result is "none".
std::vector<std::pair<std::string, std::string>> LevelsReached(const std::vector<Verdict>& verdicts)
{
    std::vector<std::pair<std::string, std::string>> out;
    std::vector<std::string> guidelines;
    for (const Verdict& v : verdicts) {
        if (std::find(guidelines.begin(), guidelines.end(), v.threshold.guideline) == guidelines.end()) {
            guidelines.push_back(v.threshold.guideline);
        }
    }
    for (const std::string& g : guidelines) {
        std::vector<std::string> levels;
        for (const Verdict& v : verdicts) {
            if (v.threshold.guideline == g &&
                std::find(levels.begin(), levels.end(), v.threshold.level) == levels.end()) {
                levels.push_back(v.threshold.level);
            }
        }
        std::string reached = "none";
        for (const std::string& level : levels) {
            bool all = true;
            for (const Verdict& v : verdicts) {
                // An unmeasured verdict does not stop a level from being reached, even though its
                // pass field is false.
                if (v.threshold.guideline == g && v.threshold.level == level && v.measured && !v.pass) {
                    all = false;
                }
            }
            if (all) {
                reached = level;
                break;
            }
        }
        out.emplace_back(g, reached);
    }
    return out;
}

std::string VerdictsJson(const ReportInput& input)
{
    const std::vector<Verdict> verdicts = JudgeCalibration(ComputeReportMetrics(input.calibration), input.thresholds);
    // ordered_json keeps keys in insertion order, so the output lists calibration, thresholds,
    // levels and verdicts in that order.
    nlohmann::ordered_json j;
    j["calibration"] = input.calibrationFile;
    j["thresholds"] = input.thresholdsSource;
    j["levels"] = nlohmann::ordered_json::object();
    for (const auto& [g, level] : LevelsReached(verdicts)) {
        j["levels"][g] = level;
    }
    j["verdicts"] = nlohmann::ordered_json::array();
    for (const Verdict& v : verdicts) {
        nlohmann::ordered_json row = {{"guideline", v.threshold.guideline},
                                      {"edition", v.threshold.edition},
                                      {"level", v.threshold.level},
                                      {"metric", v.threshold.metric},
                                      {"value", v.measured ? nlohmann::ordered_json(v.value) : nullptr},
                                      {"comparison", v.threshold.inclusive ? "<=" : "<"},
                                      {"threshold", v.threshold.limit},
                                      {"pass", v.pass}};
        j["verdicts"].push_back(row);
    }
    // Written with two-space indentation and a trailing newline.
    return j.dump(2) + "\n";
}
