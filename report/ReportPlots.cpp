// The report page's shared pieces and its SVG plots.

#include "ReportParts.h"
#include "LibraryAccess.h"

#include "Adaptation.h"
#include "RgbSpace.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>

namespace reportpage {

// The neutral patches of a calibration, lightest first: the classic chart's
// six (18 to 23), another chart's those whose reference C*ab is below 5.
std::vector<int> NeutralPatchesOf(const ::CalibrationRecord& rec)
{
    std::vector<int> out;
    const int n = static_cast<int>(rec.patches.size());
    // An empty layout name means the classic chart, whose neutrals are the fixed indices 18 to 23,
    // cut short if fewer patches were recorded.
    if (rec.layout.name.empty()) {
        for (int k = kFirstNeutral; k < kPatches && k < n; ++k) {
            out.push_back(k);
        }
        return out;
    }
    for (int k = 0; k < n; ++k) {
        const double* lab = rec.patches[static_cast<size_t>(k)].referenceLab;
        // Chroma is the distance from the neutral axis in a*, b*: a* 3, b* 4 gives exactly 5,
        // which is not below the limit, so that patch is left out.
        if (std::hypot(lab[1], lab[2]) < kNeutralChroma) {
            out.push_back(k);
        }
    }
    // Sorted by reference L*, highest first; the stable sort keeps patches of equal L* in index
    // order.
    std::stable_sort(out.begin(), out.end(), [&](int a, int b) {
        return rec.patches[static_cast<size_t>(a)].referenceLab[0] >
               rec.patches[static_cast<size_t>(b)].referenceLab[0];
    });
    return out;
}

std::string Html(const std::string& s)
{
    std::string out;
    // Only &, <, > and the double quote are replaced, one character at a time, so the order of the
    // cases does not matter.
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

std::string Num(double v, int digits)
{
    char b[64];
    std::snprintf(b, sizeof b, "%.*f", digits, v);
    return b;
}

std::string Trim(const std::string& s)
{
    // Only spaces and tabs are trimmed; an all-blank string gives an empty result because
    // find_first_not_of then returns npos.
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
    // Inverse of the CIELAB f function: the cube above 6/29, the linear segment below it.
    const auto finv = [](double t) {
        return t > 6.0 / 29.0 ? t * t * t : 3.0 * (6.0 / 29.0) * (6.0 / 29.0) * (t - 4.0 / 29.0);
    };
    const double fy = (lab[0] + 16.0) / 116.0;
    // XYZ is scaled by the white and divided by 100, so with a white of Y 100, L* 100 gives Y 1,
    // matching the 0 to 1 range clamped below.
    const double xyz[3] = {white[0] * finv(fy + lab[1] / 500.0) / 100.0, white[1] * finv(fy) / 100.0,
                           white[2] * finv(fy - lab[2] / 200.0) / 100.0};
    const RgbSpaceDefinition& space = RgbSpace(RgbSpaceId::kSrgb);
    double spaceWhite[3];
    RgbSpaceWhite(space, spaceWhite);
    Matrix3 adapt, toRgb;
    // Bradford adaptation from the given white to sRGB's own white, then the inverse of the
    // space's RGB-to-XYZ matrix to reach linear R, G, B.
    BradfordMatrix(white, spaceWhite, adapt);
    RgbToXYZ(space).Inverse(toRgb);
    double adapted[3], lin[3];
    adapt.Apply(xyz, adapted);
    toRgb.Apply(adapted, lin);
    cv::Vec3b out;
    for (int c = 0; c < 3; ++c) {
        // Linear values are clamped before encoding and encoded values again before scaling, so
        // each out-of-range channel becomes 0 or 255.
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
    // Each full group of three bytes becomes four characters of six bits each; testing i + 2 <
    // size avoids the unsigned wrap that size - 2 would hit on short input.
    for (; i + 2 < data.size(); i += 3) {
        const unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        out += {k[(v >> 18) & 63], k[(v >> 12) & 63], k[(v >> 6) & 63], k[v & 63]};
    }
    // One or two leftover bytes give two or three characters padded with '=': five bytes encode to
    // one group plus three characters and one '=', eight in all.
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
    // When several flags are set, clipped wins over crushed, and crushed over covered.
    return p.clipped ? "clipped" : p.crushed ? "crushed" : p.occluded ? "covered" : "";
}

// Per-patch CIEDE2000 bars, in-sample and leave-one-out side by side, with
// the guidelines' maximum-difference lines; flagged patches hatched.
std::string DeltaEPlot(const std::vector<velvane::Calibration::Patch>& patches,
                       const std::vector<GuidelineThreshold>& table)
{
    const double w = 960, h = 300, left = 44, bottom = 60, top = 16;
    // The axis starts at 1 and grows to the largest in-sample or finite leave-one-out value.
    double highest = 1.0;
    for (const auto& p : patches) {
        highest = std::max({highest, p.deltaE00, std::isfinite(p.deltaE00LeaveOneOut) ? p.deltaE00LeaveOneOut : 0.0});
    }
    std::map<double, std::string> lines;
    for (const GuidelineThreshold& t : table) {
        if (t.metric == "max_de00") {
            // Keyed and sorted by limit; emplace keeps the first guideline at a given limit, so
            // equal limits get a single line and label.
            lines.emplace(t.limit, t.guideline + " " + t.level);
        }
    }
    if (!lines.empty()) {
        // The axis stretches toward the largest limit but at most to twice the data's peak. A peak
        // of 3 and a limit of 10 give 6, then 7 after the 10% headroom and ceil below.
        highest = std::max(highest, std::min(lines.rbegin()->first, 2 * highest));
    }
    highest = std::ceil(highest * 1.1);
    const double plotH = h - bottom - top, step = (w - left - 10) / static_cast<double>(patches.size());
    // Values above the axis top are drawn at the top; SVG y grows downward, so 0 sits at the
    // plot's bottom edge.
    const auto y = [&](double v) { return top + plotH * (1.0 - std::min(v, highest) / highest); };
    std::ostringstream s;
    s << "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 " << w << " " << h << "' class='plot' role='img' "
      << "aria-label='CIEDE2000 per patch'>"
      << "<defs><pattern id='hatch' width='6' height='6' patternUnits='userSpaceOnUse' patternTransform='rotate(45)'>"
      << "<rect width='6' height='6' fill='#ddd'/><line x1='0' y1='0' x2='0' y2='6' stroke='#777' stroke-width='3'/>"
      << "</pattern></defs>";
    // Gridlines step by a sixth of the axis top, at least 1: a top of 7 gives a line at every
    // unit, a top of 18 one every 3.
    for (int g = 0; g <= static_cast<int>(highest); g += std::max(1, static_cast<int>(highest / 6))) {
        s << "<line x1='" << left << "' x2='" << w - 10 << "' y1='" << y(g) << "' y2='" << y(g)
          << "' stroke='#eee'/><text x='" << left - 6 << "' y='" << y(g) + 4 << "' text-anchor='end'>" << g
          << "</text>";
    }
    for (const auto& [limit, name] : lines) {
        // Limits left above the axis top by the twice-the-peak cap are not drawn.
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
        // A non-finite leave-one-out value is drawn and titled as 0.
        const double loo = std::isfinite(p.deltaE00LeaveOneOut) ? p.deltaE00LeaveOneOut : 0.0;
        // In-sample bar from 12% to 48% of the slot, leave-one-out from 50% to 86%; each runs from
        // its value down to y(0).
        s << "<rect x='" << x + step * 0.12 << "' y='" << y(p.deltaE00) << "' width='" << step * 0.36 << "' height='"
          << y(0) - y(p.deltaE00) << "' fill='" << (flagged ? "url(#hatch)" : "#3a7bd5") << "'><title>" << Html(p.name)
          << ": " << Num(p.deltaE00) << "</title></rect>";
        s << "<rect x='" << x + step * 0.5 << "' y='" << y(loo) << "' width='" << step * 0.36 << "' height='"
          << y(0) - y(loo) << "' fill='" << (flagged ? "url(#hatch)" : "#f0a030") << "'><title>" << Html(p.name)
          << " (leave-one-out): " << Num(loo) << "</title></rect>";
        s << "<text x='" << x + step / 2 << "' y='" << h - bottom + 14 << "' text-anchor='middle'>" << k << "</text>";
        // Patches the fit did not use are hatched in both bars and named by their flag under their
        // index.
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
    // Ceiling division into rows of six: 24 patches make 4 rows, 25 make 5.
    const int rows = (static_cast<int>(patches.size()) + cols - 1) / cols;
    std::ostringstream s;
    s << "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 " << cols * (size + 8) << " " << rows * (size + 24)
      << "' class='swatches' role='img' aria-label='reference and fitted colours'>";
    for (size_t k = 0; k < patches.size(); ++k) {
        const auto& p = patches[k];
        // Cells are 98 units apart across and 114 down, leaving room under each swatch for its
        // index and name.
        const int x = static_cast<int>(k % cols) * (size + 8), y = static_cast<int>(k / cols) * (size + 24);
        // Both halves go through LabToSrgb with the same white.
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
    // The scale covers at least plus or minus 20, and the largest |a*| or |b*| of any reference or
    // fitted colour.
    double r = 20.0;
    for (const auto& p : patches) {
        for (int c = 1; c < 3; ++c) {
            r = std::max({r, std::abs(p.referenceLab[c]), std::abs(p.fittedLab[c])});
        }
    }
    // Rounded up to a multiple of 10: a largest value of 47.3 gives 50.
    r = std::ceil(r / 10.0) * 10.0;
    const double size = 460, half = size / 2;
    // Plus or minus r maps to 20 units inside each edge; Y is flipped because SVG y grows
    // downward, so positive b* plots upward.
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
        // The axis top is the largest of 1, each channel's tone value at 255 and the neutrals'
        // reference Y / 100, then capped at 4.
        highest = std::max(highest, m.Tone(ch, 255.0));
    }
    for (int k : NeutralPatchesOf(rec)) {
        highest = std::max(highest, rec.patches[static_cast<size_t>(k)].referenceXyz[1] / 100.0);
    }
    highest = std::min(highest, 4.0);
    const auto X = [&](double v) { return left + (w - left - right) * v / 255.0; };
    // Values are clamped to the axis, so curve parts above the cap run along the top edge.
    const auto Y = [&](double v) { return top + (h - top - bottom) * (1.0 - std::clamp(v, 0.0, highest) / highest); };
    const char* colour[3] = {"#2860d0", "#2a9a3a", "#d03030"};
    // lo and hi span the neutrals' camera values over all three channels together, so every
    // channel's solid part covers the same range.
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
            // Each integer camera value 0 to 255 goes to the dashed line below lo, the dashed line
            // above hi, or the solid line between.
            const std::string pt = Num(X(v), 1) + "," + Num(Y(m.Tone(ch, v)), 1) + " ";
            (v < lo ? below : v > hi ? above : inside) += pt;
            // The last point below lo is also put on the solid line, so that line starts where the
            // lower dashed one ends. When hi is a whole number, the point at hi likewise lands on
            // both lines.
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
            // Each neutral is a point at its camera value in this channel against its reference Y
            // / 100.
            s << "<circle cx='" << X(p.bgr[ch]) << "' cy='" << Y(p.referenceXyz[1] / 100.0) << "' r='3.5' fill='"
              << colour[ch] << "'><title>" << Html(p.name) << "</title></circle>";
        }
    }
    s << "<text x='" << left + 6 << "' y='" << top + 14 << "'>B, G, R: camera value (0 to 255) to linear value</text>"
      << "</svg>";
    return s.str();
}

}  // namespace reportpage
