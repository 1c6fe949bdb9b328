#include "Report.h"
#include "LibraryAccess.h"

#include "CalibrationRecord.h"
#include "Adaptation.h"
#include "RgbSpace.h"
#include "velvane/Transform.h"

// The shipped table, built in (generated from guideline-thresholds.csv).
const char* ShippedThresholds();

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>

namespace {

constexpr int kFirstNeutral = 18;
constexpr int kPatches = 24;
// Another chart's neutral patches: reference C*ab below this.
constexpr double kNeutralChroma = 5.0;

// The neutral patches of a calibration, lightest first: the classic chart's
// six (18 to 23), another chart's those whose reference C*ab is below 5.
std::vector<int> NeutralPatchesOf(const ::CalibrationRecord& rec)
{
    std::vector<int> out;
    const int n = static_cast<int>(rec.patches.size());
    if (rec.layout.name.empty()) {
        for (int k = kFirstNeutral; k < kPatches && k < n; ++k) {
            out.push_back(k);
        }
        return out;
    }
    for (int k = 0; k < n; ++k) {
        const double* lab = rec.patches[static_cast<size_t>(k)].referenceLab;
        if (std::hypot(lab[1], lab[2]) < kNeutralChroma) {
            out.push_back(k);
        }
    }
    std::stable_sort(out.begin(), out.end(), [&](int a, int b) {
        return rec.patches[static_cast<size_t>(a)].referenceLab[0] > rec.patches[static_cast<size_t>(b)].referenceLab[0];
    });
    return out;
}

std::string Html(const std::string& s)
{
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string Num(double v, int digits = 2)
{
    char b[64];
    std::snprintf(b, sizeof b, "%.*f", digits, v);
    return b;
}

std::string Trim(const std::string& s)
{
    const size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

bool Used(const velvane::Calibration::Patch& p)
{
    return !p.clipped && !p.crushed && !p.occluded;
}

// L*a*b* under `white` to encoded sRGB (0 to 255, clipped): X, Y, Z, adapted
// to the space's white with Bradford, to linear and encoded R, G, B.
cv::Vec3b LabToSrgb(const double lab[3], const double white[3])
{
    const auto finv = [](double t) {
        return t > 6.0 / 29.0 ? t * t * t : 3.0 * (6.0 / 29.0) * (6.0 / 29.0) * (t - 4.0 / 29.0);
    };
    const double fy = (lab[0] + 16.0) / 116.0;
    const double xyz[3] = {white[0] * finv(fy + lab[1] / 500.0) / 100.0, white[1] * finv(fy) / 100.0,
                           white[2] * finv(fy - lab[2] / 200.0) / 100.0};
    const RgbSpaceDefinition& space = RgbSpace(RgbSpaceId::kSrgb);
    double spaceWhite[3];
    RgbSpaceWhite(space, spaceWhite);
    Matrix3 adapt, toRgb;
    BradfordMatrix(white, spaceWhite, adapt);
    RgbToXYZ(space).Inverse(toRgb);
    double adapted[3], lin[3];
    adapt.Apply(xyz, adapted);
    toRgb.Apply(adapted, lin);
    cv::Vec3b out;
    for (int c = 0; c < 3; ++c) {
        const double v = space.curve.Encode(std::clamp(lin[c], 0.0, 1.0));
        out[c] = static_cast<uchar>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
    }
    return out;  // R, G, B
}

std::string Css(const cv::Vec3b& rgb)
{
    char b[16];
    std::snprintf(b, sizeof b, "#%02x%02x%02x", rgb[0], rgb[1], rgb[2]);
    return b;
}

std::string Base64(const std::vector<uchar>& data)
{
    static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < data.size(); i += 3) {
        const unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        out += {k[(v >> 18) & 63], k[(v >> 12) & 63], k[(v >> 6) & 63], k[v & 63]};
    }
    if (i + 1 == data.size()) {
        const unsigned v = data[i] << 16;
        out += {k[(v >> 18) & 63], k[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == data.size()) {
        const unsigned v = (data[i] << 16) | (data[i + 1] << 8);
        out += {k[(v >> 18) & 63], k[(v >> 12) & 63], k[(v >> 6) & 63], '='};
    }
    return out;
}

const char* Flag(const velvane::Calibration::Patch& p)
{
    return p.clipped ? "clipped" : p.crushed ? "crushed" : p.occluded ? "covered" : "";
}

// Per-patch CIEDE2000 bars, in-sample and leave-one-out side by side, with
// the guidelines' maximum-difference lines; flagged patches hatched.
std::string DeltaEPlot(const std::vector<velvane::Calibration::Patch>& patches,
                       const std::vector<GuidelineThreshold>& table)
{
    const double w = 960, h = 300, left = 44, bottom = 60, top = 16;
    double highest = 1.0;
    for (const auto& p : patches) {
        highest = std::max({highest, p.deltaE00, std::isfinite(p.deltaE00LeaveOneOut) ? p.deltaE00LeaveOneOut : 0.0});
    }
    std::map<double, std::string> lines;
    for (const GuidelineThreshold& t : table) {
        if (t.metric == "max_de00") {
            lines.emplace(t.limit, t.guideline + " " + t.level);
        }
    }
    if (!lines.empty()) {
        highest = std::max(highest, std::min(lines.rbegin()->first, 2 * highest));
    }
    highest = std::ceil(highest * 1.1);
    const double plotH = h - bottom - top, step = (w - left - 10) / static_cast<double>(patches.size());
    const auto y = [&](double v) { return top + plotH * (1.0 - std::min(v, highest) / highest); };
    std::ostringstream s;
    s << "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 " << w << " " << h << "' class='plot' role='img' "
      << "aria-label='CIEDE2000 per patch'>"
      << "<defs><pattern id='hatch' width='6' height='6' patternUnits='userSpaceOnUse' patternTransform='rotate(45)'>"
      << "<rect width='6' height='6' fill='#ddd'/><line x1='0' y1='0' x2='0' y2='6' stroke='#777' stroke-width='3'/>"
      << "</pattern></defs>";
    for (int g = 0; g <= static_cast<int>(highest); g += std::max(1, static_cast<int>(highest / 6))) {
        s << "<line x1='" << left << "' x2='" << w - 10 << "' y1='" << y(g) << "' y2='" << y(g)
          << "' stroke='#eee'/><text x='" << left - 6 << "' y='" << y(g) + 4 << "' text-anchor='end'>" << g
          << "</text>";
    }
    for (const auto& [limit, name] : lines) {
        if (limit <= highest) {
            s << "<line x1='" << left << "' x2='" << w - 10 << "' y1='" << y(limit) << "' y2='" << y(limit)
              << "' stroke='#c33' stroke-dasharray='6 4'/><text x='" << w - 12 << "' y='" << y(limit) - 3
              << "' text-anchor='end' fill='#c33'>max " << Num(limit, 0) << ": " << Html(name) << "</text>";
        }
    }
    for (size_t k = 0; k < patches.size(); ++k) {
        const auto& p = patches[k];
        const double x = left + step * static_cast<double>(k);
        const bool flagged = !Used(p);
        const double loo = std::isfinite(p.deltaE00LeaveOneOut) ? p.deltaE00LeaveOneOut : 0.0;
        s << "<rect x='" << x + step * 0.12 << "' y='" << y(p.deltaE00) << "' width='" << step * 0.36 << "' height='"
          << y(0) - y(p.deltaE00) << "' fill='" << (flagged ? "url(#hatch)" : "#3a7bd5") << "'><title>" << Html(p.name)
          << ": " << Num(p.deltaE00) << "</title></rect>";
        s << "<rect x='" << x + step * 0.5 << "' y='" << y(loo) << "' width='" << step * 0.36 << "' height='"
          << y(0) - y(loo) << "' fill='" << (flagged ? "url(#hatch)" : "#f0a030") << "'><title>" << Html(p.name)
          << " (leave-one-out): " << Num(loo) << "</title></rect>";
        s << "<text x='" << x + step / 2 << "' y='" << h - bottom + 14 << "' text-anchor='middle'>" << k << "</text>";
        if (flagged) {
            s << "<text x='" << x + step / 2 << "' y='" << h - bottom + 28 << "' text-anchor='middle' class='small'>"
              << Flag(p) << "</text>";
        }
    }
    s << "<rect x='" << left << "' y='" << h - 18 << "' width='12' height='10' fill='#3a7bd5'/><text x='" << left + 16
      << "' y='" << h - 9 << "'>in-sample</text><rect x='" << left + 100 << "' y='" << h - 18
      << "' width='12' height='10' fill='#f0a030'/><text x='" << left + 116 << "' y='" << h - 9
      << "'>leave-one-out</text><rect x='" << left + 230 << "' y='" << h - 18
      << "' width='12' height='10' fill='url(#hatch)'/><text x='" << left + 246 << "' y='" << h - 9
      << "'>left out of the fit (clipped, crushed or covered)</text></svg>";
    return s.str();
}

// Each patch split into its reference (left) and fitted (right) colour.
std::string Swatches(const std::vector<velvane::Calibration::Patch>& patches, const double white[3])
{
    const int cols = 6, size = 90;
    const int rows = (static_cast<int>(patches.size()) + cols - 1) / cols;
    std::ostringstream s;
    s << "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 " << cols * (size + 8) << " " << rows * (size + 24)
      << "' class='swatches' role='img' aria-label='reference and fitted colours'>";
    for (size_t k = 0; k < patches.size(); ++k) {
        const auto& p = patches[k];
        const int x = static_cast<int>(k % cols) * (size + 8), y = static_cast<int>(k / cols) * (size + 24);
        s << "<rect x='" << x << "' y='" << y << "' width='" << size / 2 << "' height='" << size << "' fill='"
          << Css(LabToSrgb(p.referenceLab, white)) << "'/><rect x='" << x + size / 2 << "' y='" << y << "' width='"
          << size / 2 << "' height='" << size << "' fill='" << Css(LabToSrgb(p.fittedLab, white)) << "'/><text x='" << x
          << "' y='" << y + size + 14 << "'>" << k << " " << Html(p.name) << "</text>";
    }
    s << "</svg>";
    return s.str();
}

// The a*b* plane: an arrow from each reference colour to its fitted one.
std::string AbPlot(const std::vector<velvane::Calibration::Patch>& patches, const double white[3])
{
    double r = 20.0;
    for (const auto& p : patches) {
        for (int c = 1; c < 3; ++c) {
            r = std::max({r, std::abs(p.referenceLab[c]), std::abs(p.fittedLab[c])});
        }
    }
    r = std::ceil(r / 10.0) * 10.0;
    const double size = 460, half = size / 2;
    const auto X = [&](double a) { return half + a / r * (half - 20); };
    const auto Y = [&](double b) { return half - b / r * (half - 20); };
    std::ostringstream s;
    s << "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 " << size << " " << size
      << "' class='square' role='img' aria-label='a* b* plane'><defs><marker id='arrow' viewBox='0 0 10 10' refX='9' "
         "refY='5' markerWidth='6' markerHeight='6' orient='auto-start-reverse'><path d='M0,0 L10,5 L0,10 z' "
         "fill='#333'/></marker></defs>"
      << "<line x1='0' x2='" << size << "' y1='" << half << "' y2='" << half << "' stroke='#ccc'/><line y1='0' y2='"
      << size << "' x1='" << half << "' x2='" << half << "' stroke='#ccc'/><text x='" << size - 4 << "' y='" << half - 4
      << "' text-anchor='end'>a* " << Num(r, 0) << "</text><text x='" << half + 4 << "' y='14'>b* " << Num(r, 0)
      << "</text>";
    for (const auto& p : patches) {
        s << "<circle cx='" << X(p.referenceLab[1]) << "' cy='" << Y(p.referenceLab[2]) << "' r='5' fill='"
          << Css(LabToSrgb(p.referenceLab, white)) << "' stroke='#333'><title>" << Html(p.name) << "</title></circle>"
          << "<line x1='" << X(p.referenceLab[1]) << "' y1='" << Y(p.referenceLab[2]) << "' x2='" << X(p.fittedLab[1])
          << "' y2='" << Y(p.fittedLab[2]) << "' stroke='#333' marker-end='url(#arrow)'/>";
    }
    s << "</svg>";
    return s.str();
}

// The tone curves: camera value against the linear value, the measured
// neutrals as points at their reference Y / 100, beyond the neutrals dashed.
std::string TonePlot(const velvane::Calibration& c)
{
    const ::CalibrationRecord& rec = velvane::LibraryAccess::Record(c);
    const ColorModel& m = rec.model;
    const double w = 460, h = 320, left = 44, bottom = 30, top = 10, right = 10;
    double highest = 1.0;
    for (int ch = 0; ch < 3; ++ch) {
        highest = std::max(highest, m.Tone(ch, 255.0));
    }
    for (int k : NeutralPatchesOf(rec)) {
        highest = std::max(highest, rec.patches[static_cast<size_t>(k)].referenceXyz[1] / 100.0);
    }
    highest = std::min(highest, 4.0);
    const auto X = [&](double v) { return left + (w - left - right) * v / 255.0; };
    const auto Y = [&](double v) { return top + (h - top - bottom) * (1.0 - std::clamp(v, 0.0, highest) / highest); };
    const char* colour[3] = {"#2860d0", "#2a9a3a", "#d03030"};
    double lo = 255.0, hi = 0.0;
    for (int k : NeutralPatchesOf(rec)) {
        for (int ch = 0; ch < 3; ++ch) {
            lo = std::min(lo, rec.patches[static_cast<size_t>(k)].bgr[ch]);
            hi = std::max(hi, rec.patches[static_cast<size_t>(k)].bgr[ch]);
        }
    }
    std::ostringstream s;
    s << "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 " << w << " " << h
      << "' class='half' role='img' aria-label='tone curves'>";
    for (int v = 0; v <= 255; v += 51) {
        s << "<line x1='" << X(v) << "' x2='" << X(v) << "' y1='" << top << "' y2='" << h - bottom
          << "' stroke='#eee'/><text x='" << X(v) << "' y='" << h - bottom + 14 << "' text-anchor='middle'>" << v
          << "</text>";
    }
    for (int g = 0; g <= 4; ++g) {
        const double v = highest * g / 4.0;
        s << "<text x='" << left - 4 << "' y='" << Y(v) + 4 << "' text-anchor='end'>" << Num(v, 2) << "</text>";
    }
    for (int ch = 0; ch < 3; ++ch) {
        std::string inside, below, above;
        for (int v = 0; v <= 255; ++v) {
            const std::string pt = Num(X(v), 1) + "," + Num(Y(m.Tone(ch, v)), 1) + " ";
            (v < lo ? below : v > hi ? above : inside) += pt;
            if (v + 1 >= lo && v < lo) {
                inside += pt;
            }
            if (v >= hi && v - 1 < hi) {
                above += pt;
            }
        }
        for (const std::string* part : {&below, &above}) {
            s << "<polyline fill='none' stroke='" << colour[ch] << "' stroke-dasharray='4 3' points='" << *part
              << "'/>";
        }
        s << "<polyline fill='none' stroke='" << colour[ch] << "' stroke-width='2' points='" << inside << "'/>";
        for (int k : NeutralPatchesOf(rec)) {
            const auto& p = rec.patches[static_cast<size_t>(k)];
            s << "<circle cx='" << X(p.bgr[ch]) << "' cy='" << Y(p.referenceXyz[1] / 100.0) << "' r='3.5' fill='"
              << colour[ch] << "'><title>" << Html(p.name) << "</title></circle>";
        }
    }
    s << "<text x='" << left + 6 << "' y='" << top + 14 << "'>B, G, R: camera value (0 to 255) to linear value</text>"
      << "</svg>";
    return s.str();
}

// L* standard deviation of a window: the model's L* moved by each channel's
// deviation, in quadrature.
double WindowNoiseL(const velvane::Transform& t, const double bgr[3], const double sd[3])
{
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

}  // namespace

const std::vector<std::string>& ReportMetricNames()
{
    static const std::vector<std::string> names = {"mean_de00",     "max_de00", "p90_de00",
                                                   "white_balance", "tone_l",   "noise_l"};
    return names;
}

bool ParseThresholds(const std::string& text, std::vector<GuidelineThreshold>& out, std::string& error)
{
    std::vector<GuidelineThreshold> table;
    std::istringstream in(text);
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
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
        if (f[5].empty() || *end != '\0' || !std::isfinite(t.limit) || t.limit < 0.0 || t.limit > 1000.0) {
            error = at + "the limit \"" + f[5] + "\" is not a number from 0 to 1000";
            return false;
        }
        table.push_back(t);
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
    for (int k : NeutralPatchesOf(rec)) {
        const auto& p = patches[static_cast<size_t>(k)];
        if (!Used(p)) {
            continue;
        }
        wb += std::hypot(p.fittedLab[1] - p.referenceLab[1], p.fittedLab[2] - p.referenceLab[2]);
        tone += std::abs(p.fittedLab[0] - p.referenceLab[0]);
        const double* sd = rec.patches[static_cast<size_t>(k)].bgrStddev;
        m.noiseKnown = m.noiseKnown && sd[0] >= 0.0 && sd[1] >= 0.0 && sd[2] >= 0.0;
        const double l = WindowNoiseL(transform, p.bgr, sd);
        noise += l * l;
        ++n;
    }
    if (n > 0) {
        m.whiteBalance = wb / n;
        m.toneL = tone / n;
        m.noiseL = std::sqrt(noise / n);
    }
    return m;
}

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
    return j.dump(2) + "\n";
}

std::string RenderReportHtml(const ReportInput& input)
{
    const velvane::Calibration& c = input.calibration;
    const ::CalibrationRecord& rec = velvane::LibraryAccess::Record(c);
    const std::vector<velvane::Calibration::Patch> patches = c.Patches();
    const ReportMetrics metrics = ComputeReportMetrics(c);
    const std::vector<Verdict> verdicts = JudgeCalibration(metrics, input.thresholds);
    const double* white = c.White();
    std::ostringstream o;
    o << "<!DOCTYPE html><html lang='en'><head><meta charset='utf-8'><title>Calibration report: "
      << Html(input.calibrationFile.empty() ? c.CalibrationPhoto() : input.calibrationFile) << "</title><style>"
      << "body{font:14px/1.4 system-ui,sans-serif;margin:24px auto;max-width:1000px;color:#222}"
      << "h1{font-size:22px}h2{font-size:17px;margin-top:28px;border-bottom:1px solid #ccc}"
      << "table{border-collapse:collapse}td,th{padding:2px 8px;border-bottom:1px solid #eee;text-align:left}"
      << "td.num{text-align:right;font-variant-numeric:tabular-nums}.pass{color:#1a7f37;font-weight:600}"
      << ".fail{color:#c62828;font-weight:600}.na{color:#888}svg{font:11px sans-serif;max-width:100%}"
      << "svg.plot{width:100%}svg.half,svg.square{width:48%;vertical-align:top}.small{font-size:9px}"
      << "img.chart{max-width:100%;border:1px solid #ccc}"
      << "@media print{body{margin:0}h2{break-after:avoid}svg,table,img{break-inside:avoid}}"
      << "</style></head><body>";
    o << "<h1>Calibration report</h1><table class='header'>"
      << "<tr><th>Calibration file</th><td>"
      << Html(input.calibrationFile.empty() ? "not saved (made in memory)" : input.calibrationFile)
      << (input.calibrationDate.empty() ? "" : ", written " + Html(input.calibrationDate)) << "</td></tr>"
      << "<tr><th>Photograph</th><td>" << Html(c.CalibrationPhoto()) << "</td></tr>"
      << "<tr><th>Model and fit</th><td>" << Html(c.ModelName()) << " (" << Html(c.ModelDetail()) << ")</td></tr>"
      << "<tr><th>Reference</th><td>" << Html(rec.reference.source.empty() ? "not recorded" : rec.reference.source)
      << (rec.reference.sha256.empty() ? "" : ", SHA-256 " + rec.reference.sha256) << "</td></tr>"
      << "<tr><th>White</th><td>X " << Num(white[0], 3) << ", Y " << Num(white[1], 3) << ", Z " << Num(white[2], 3)
      << "</td></tr><tr><th>Chart</th><td>ColorChecker Classic, " << patches.size() << " patches, found by the "
      << Html(rec.chart.search) << " search</td></tr>"
      << "<tr><th>Thresholds</th><td>" << Html(input.thresholdsSource) << "</td></tr>"
      << "<tr><th>velvane</th><td>" << Html(input.version) << "</td></tr></table>";

    o << "<h2>Verdicts</h2><p>";
    for (const auto& [g, level] : LevelsReached(verdicts)) {
        o << "<b>" << Html(g) << "</b>: <span data-level='" << Html(g) << "' class='"
          << (level == "none" ? "fail" : "pass") << "'>" << Html(level == "none" ? "no level reached" : level)
          << "</span>&emsp;";
    }
    o << "</p><table class='verdicts'><tr><th>Guideline</th><th>Edition</th><th>Level</th><th>Metric</th>"
      << "<th>Value</th><th>Threshold</th><th>Result</th></tr>";
    for (const Verdict& v : verdicts) {
        const GuidelineThreshold& t = v.threshold;
        o << "<tr><td>" << Html(t.guideline) << "</td><td>" << Html(t.edition) << "</td><td>" << Html(t.level)
          << "</td><td>" << Html(t.metric) << "</td><td class='num' data-metric='" << Html(t.metric) << "'>"
          << (v.measured ? Num(v.value) : "not measured") << "</td><td class='num'>"
          << (t.inclusive ? "&le; " : "&lt; ") << Num(t.limit, 1) << "</td><td class='"
          << (!v.measured ? "na"
              : v.pass    ? "pass"
                          : "fail")
          << "'>"
          << (!v.measured ? "not measured"
              : v.pass    ? "pass"
                          : "fail")
          << "</td></tr>";
    }
    o << "</table><p>Metrics: mean_de00, max_de00, p90_de00 are CIEDE2000 over the patches the fit used; "
      << "white_balance is the neutral patches' mean distance in a*, b* from their reference; tone_l their mean "
      << "|&Delta;L*|; noise_l the RMS of their windows' L* standard deviations.</p>";

    o << "<h2>CIEDE2000 per patch</h2>" << DeltaEPlot(patches, input.thresholds);
    o << "<table class='patches'><tr><th>#</th><th>Patch</th><th>CIEDE2000</th><th>leave-one-out</th><th>CIE76</th>"
      << "<th>L* a* b* reference</th><th>L* a* b* fitted</th><th></th></tr>";
    for (const auto& p : patches) {
        o << "<tr data-patch='" << p.index << "'><td>" << p.index << "</td><td>" << Html(p.name)
          << "</td><td class='num' data-de00='" << p.deltaE00 << "'>" << Num(p.deltaE00) << "</td><td class='num'>"
          << (std::isfinite(p.deltaE00LeaveOneOut) ? Num(p.deltaE00LeaveOneOut) : "none") << "</td><td class='num'>"
          << Num(p.deltaE76) << "</td><td class='num'>" << Num(p.referenceLab[0]) << " " << Num(p.referenceLab[1])
          << " " << Num(p.referenceLab[2]) << "</td><td class='num'>" << Num(p.fittedLab[0]) << " "
          << Num(p.fittedLab[1]) << " " << Num(p.fittedLab[2]) << "</td><td>" << Flag(p) << "</td></tr>";
    }
    const velvane::Calibration::Summary s = c.DeltaE00(), l = c.DeltaE00LeaveOneOut();
    o << "<tr><th></th><th>mean / median / 90th / max</th><td class='num' data-summary='delta_e00'>" << Num(s.mean)
      << " / " << Num(s.median) << " / " << Num(s.p90) << " / " << Num(s.max) << "</td><td class='num'>" << Num(l.mean)
      << " / " << Num(l.median) << " / " << Num(l.p90) << " / " << Num(l.max) << "</td></tr></table>";

    o << "<h2>Reference and fitted colours</h2><p>Each patch: its reference colour (left half) and the fitted "
      << "colour (right half), as sRGB.</p>" << Swatches(patches, white);
    o << "<h2>a*b* plane and tone curves</h2>" << AbPlot(patches, white) << " " << TonePlot(c);
    o << "<p>Tone curves: solid over the neutrals' range, dashed beyond the chart; points: the neutrals at their "
      << "reference Y / 100"
      << (c.ModelName() == "classic" ? " (the classic model's curves run to fixed targets, not to Y)" : "") << ".</p>";

    o << "<h2>Neutral ladder and noise</h2><table class='neutrals'><tr><th>Patch</th><th>&Delta;L*</th>"
      << "<th>&Delta;(a*, b*)</th><th>window sd B, G, R</th><th>L* sd</th><th>signal-to-noise (G)</th></tr>";
    const velvane::Transform transform(c);
    for (int k : NeutralPatchesOf(rec)) {
        const auto& p = patches[static_cast<size_t>(k)];
        const double* sd = rec.patches[static_cast<size_t>(k)].bgrStddev;
        o << "<tr><td>" << Html(p.name) << " " << Flag(p) << "</td><td class='num'>"
          << Num(p.fittedLab[0] - p.referenceLab[0]) << "</td><td class='num'>"
          << Num(std::hypot(p.fittedLab[1] - p.referenceLab[1], p.fittedLab[2] - p.referenceLab[2]))
          << "</td><td class='num'>" << Num(sd[0]) << ", " << Num(sd[1]) << ", " << Num(sd[2])
          << "</td><td class='num'>" << Num(WindowNoiseL(transform, p.bgr, sd)) << "</td><td class='num'>"
          << (sd[1] > 0.0 ? Num(p.bgr[1] / sd[1], 0) : "&infin;") << "</td></tr>";
    }
    o << "</table>";

    if (!input.photo.empty()) {
        cv::Mat shown = input.photo.clone();
        const double lineW = std::max(1.0, std::max(shown.cols, shown.rows) / 600.0);
        if (rec.chart.corners.size() == 4) {
            std::vector<cv::Point> outline;
            for (const cv::Point2d& p : rec.chart.corners) {
                outline.emplace_back(cvRound(p.x), cvRound(p.y));
            }
            cv::polylines(shown, outline, true, cv::Scalar(255, 255, 0), static_cast<int>(lineW * 2), cv::LINE_AA);
        }
        for (const PatchQuality& p : rec.patches) {
            const cv::Point at(cvRound(p.center[0]), cvRound(p.center[1]));
            const int half = std::max(2, p.windowSize / 2);
            cv::rectangle(shown, at - cv::Point(half, half), at + cv::Point(half, half), cv::Scalar(0, 255, 255),
                          static_cast<int>(lineW), cv::LINE_AA);
            cv::putText(shown, std::to_string(p.index), at + cv::Point(half + 2, -half - 2), cv::FONT_HERSHEY_SIMPLEX,
                        0.5 * lineW, cv::Scalar(255, 255, 255), static_cast<int>(std::max(1.0, lineW)), cv::LINE_AA);
        }
        const double scale = std::min(1.0, 720.0 / std::max(shown.cols, shown.rows));
        cv::resize(shown, shown, cv::Size(), scale, scale, cv::INTER_AREA);
        std::vector<uchar> png;
        cv::imencode(".png", shown, png, {cv::IMWRITE_PNG_COMPRESSION, 9});
        o << "<h2>The chart as found</h2><img class='chart' alt='the calibration photograph with the chart' "
          << "src='data:image/png;base64," << Base64(png) << "'>";
    }
    o << "</body></html>\n";
    return o.str();
}
