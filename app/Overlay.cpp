/*
 * Draws a calibration's diagnostic picture on a copy of the photograph. It draws the closed
 * outline polygon, then a square per patch coloured by its CIEDE2000, or grey with a reason when
 * the patch was left out of the fit. Each patch's index goes above its square and its figure
 * below, and a one-line legend goes last. One scale, from the photograph's longer side and capped
 * by the distance between the first two patch centres, sets all patch line widths and text sizes.
 * OverlayColour alone picks the green, amber and red bands.
 */
#include "Overlay.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Both bounds are inclusive: 2.0 is green, 2.01 amber, 5.0 still amber, 5.01 red.
constexpr double kGreenUpTo = 2.0;
constexpr double kAmberUpTo = 5.0;

// Text with a dark outline, readable on any background.
void Label(cv::Mat& img, const std::string& text, cv::Point origin, double scale, int thickness,
           const cv::Scalar& colour)
{
    const int font = cv::FONT_HERSHEY_SIMPLEX;
    // The black pass is drawn first and wider, so the coloured pass on top keeps a dark rim; its
    // width is thickness + 2 * max(1, thickness / 2), e.g. 1 gives 3 and 4 gives 8.
    cv::putText(img, text, origin, font, scale, cv::Scalar(0, 0, 0), thickness + 2 * std::max(1, thickness / 2),
                cv::LINE_AA);
    cv::putText(img, text, origin, font, scale, colour, thickness, cv::LINE_AA);
}

std::string Fixed(double v, int digits)
{
    char buf[64];
    // The precision comes through the "*" argument, e.g. Fixed(3.456, 1) gives "3.5"; anything
    // longer than the 64-byte buffer is cut short by snprintf.
    std::snprintf(buf, sizeof buf, "%.*f", digits, v);
    return buf;
}

}  // namespace

// Colours are in OpenCV's B, G, R order; a NaN fails both comparisons and comes out red.
cv::Scalar OverlayColour(double deltaE00)
{
    if (deltaE00 <= kGreenUpTo) {
        return cv::Scalar(60, 200, 60);
    }
    if (deltaE00 <= kAmberUpTo) {
        return cv::Scalar(0, 190, 255);
    }
    return cv::Scalar(40, 40, 240);
}

cv::Mat DrawOverlay(const cv::Mat& photo, const velvane::Calibration& c, const std::vector<cv::Point2d>& outline)
{
    // Only non-empty 8-bit three-channel pictures pass the assertion; all drawing goes to the
    // clone, so the caller's photograph is unchanged.
    CV_Assert(photo.type() == CV_8UC3 && !photo.empty());
    cv::Mat out = photo.clone();
    const std::vector<velvane::Calibration::Patch> patches = c.Patches();
    const bool classic = c.Chart() == "classic";

    // Scale of lines and text: about 1 at 1600 pixels across, so that the
    // picture shown whole on a screen keeps its marks visible; the text of a
    // patch stays within the patch pitch.
    const double across = std::max(photo.cols, photo.rows);
    // The pitch is the distance between the first two patch centres; with fewer than two patches
    // 190 is used instead.
    const double pitch = patches.size() >= 2 ? std::hypot(patches[1].center[0] - patches[0].center[0],
                                                          patches[1].center[1] - patches[0].center[1])
                                             : 190.0;
    // The upper bound is max(0.5, pitch / 110), so clamp always gets lo <= hi. Example: 4000
    // pixels across with a pitch of 220 gives 2.5 clamped to 2.0, hence line width 4, text scale
    // 1.1 and text stroke 3; an 800-pixel photograph gets the floor 0.5.
    const double scale = std::clamp(across / 1600.0, 0.5, std::max(0.5, pitch / 110.0));
    const int line = std::max(1, static_cast<int>(std::lround(2.0 * scale)));
    const double textScale = 0.55 * scale;
    const int textLine = std::max(1, static_cast<int>(std::lround(1.5 * scale)));

    // The chart's outline.
    for (size_t i = 0; i < outline.size(); ++i) {
        const cv::Point2d& a = outline[i];
        // The modulo joins the last corner back to the first, closing the polygon; an empty
        // outline draws nothing.
        const cv::Point2d& b = outline[(i + 1) % outline.size()];
        cv::line(out, cv::Point2f(static_cast<float>(a.x), static_cast<float>(a.y)),
                 cv::Point2f(static_cast<float>(b.x), static_cast<float>(b.y)), cv::Scalar(255, 255, 0), line,
                 cv::LINE_AA);
    }

    // Each patch: its window, its index above it, its CIEDE2000 below it.
    int baseline = 0;
    for (const velvane::Calibration::Patch& p : patches) {
        // The square is 2 * half + 1 pixels on a side around the rounded centre, e.g. a window of
        // 30 gives half 15 and a 31-pixel square; windows below 2 still get half 1.
        const int half = std::max(1, p.window / 2);
        const cv::Point centre(static_cast<int>(std::lround(p.center[0])), static_cast<int>(std::lround(p.center[1])));
        // A patch left out of the fit is drawn grey and says why.
        const char* flag = p.clipped ? "clipped" : p.crushed ? "crushed" : p.occluded ? "covered" : nullptr;
        // In the flag above, clipped takes precedence over crushed, and crushed over covered.
        const cv::Scalar colour = flag ? cv::Scalar(200, 200, 200) : OverlayColour(p.deltaE00);
        cv::rectangle(out, cv::Rect(centre.x - half, centre.y - half, 2 * half + 1, 2 * half + 1), colour, line);

        // Another chart's patches go by their labels (A1, N10), the classic
        // chart's by their numbers.
        const std::string index = classic ? std::to_string(p.index) : p.name;
        const cv::Size is = cv::getTextSize(index, cv::FONT_HERSHEY_SIMPLEX, textScale, textLine, &baseline);
        // The index is centred horizontally, its baseline one line width plus half a text height
        // above the square's top edge.
        Label(out, index, cv::Point(centre.x - is.width / 2, centre.y - half - line - is.height / 2), textScale,
              textLine, cv::Scalar(255, 255, 255));

        const std::string de = flag ? std::string(flag) : Fixed(p.deltaE00, 1);
        const cv::Size ds = cv::getTextSize(de, cv::FONT_HERSHEY_SIMPLEX, textScale, textLine, &baseline);
        // The figure's baseline sits one line width plus one and a half text heights below the
        // square's bottom edge, so it hangs just under the square.
        Label(out, de, cv::Point(centre.x - ds.width / 2, centre.y + half + line + ds.height + ds.height / 2),
              textScale, textLine, colour);
    }

    // A legend in the top-left corner.
    const velvane::Calibration::Summary fit = c.DeltaE00();
    // A negative worstPatch is printed as a number rather than used as an index; otherwise a
    // non-classic chart names the worst patch by its label. The grey note is added only when some
    // patch is flagged.
    const std::string legend =
        "CIEDE2000 (" + c.ModelName() + (classic ? "" : ", chart " + c.Chart()) + "): mean " + Fixed(fit.mean, 2) +
        ", max " + Fixed(fit.max, 2) + " at patch " +
        (classic || fit.worstPatch < 0 ? std::to_string(fit.worstPatch)
                                       : patches[static_cast<size_t>(fit.worstPatch)].name) +
        "; green <= 2, amber <= 5, red > 5" +
        (std::any_of(patches.begin(), patches.end(),
                     [](const velvane::Calibration::Patch& p) { return p.clipped || p.crushed || p.occluded; })
             ? "; grey: left out"
             : "");
    // The legend follows the photograph's size alone, without the pitch cap, with the same 0.5
    // floor.
    const double legendScale = 0.6 * std::max(0.5, across / 1600.0);
    const int legendLine = std::max(1, static_cast<int>(std::lround(1.5 * std::max(0.5, across / 1600.0))));
    const cv::Size ls = cv::getTextSize(legend, cv::FONT_HERSHEY_SIMPLEX, legendScale, legendLine, &baseline);
    Label(out, legend, cv::Point(ls.height, 2 * ls.height), legendScale, legendLine, cv::Scalar(255, 255, 255));
    return out;
}
