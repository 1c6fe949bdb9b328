#include "Overlay.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr double kGreenUpTo = 2.0;
constexpr double kAmberUpTo = 5.0;

// Text with a dark outline, readable on any background.
void Label(cv::Mat& img, const std::string& text, cv::Point origin, double scale, int thickness,
           const cv::Scalar& colour)
{
    const int font = cv::FONT_HERSHEY_SIMPLEX;
    cv::putText(img, text, origin, font, scale, cv::Scalar(0, 0, 0), thickness + 2 * std::max(1, thickness / 2),
                cv::LINE_AA);
    cv::putText(img, text, origin, font, scale, colour, thickness, cv::LINE_AA);
}

std::string Fixed(double v, int digits)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", digits, v);
    return buf;
}

}  // namespace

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

cv::Mat DrawOverlay(const cv::Mat& photo, const CalibrationRecord& c, cv::Size chartSize)
{
    CV_Assert(photo.type() == CV_8UC3 && !photo.empty());
    cv::Mat out = photo.clone();

    // Scale of lines and text: about 1 at 1600 pixels across, so that the
    // picture shown whole on a screen keeps its marks visible; the text of a
    // patch stays within the patch pitch.
    const double across = std::max(photo.cols, photo.rows);
    const double pitch = c.patches.size() >= 2 ? std::hypot(c.patches[1].center[0] - c.patches[0].center[0],
                                                            c.patches[1].center[1] - c.patches[0].center[1])
                                               : 190.0;
    const double scale = std::clamp(across / 1600.0, 0.5, std::max(0.5, pitch / 110.0));
    const int line = std::max(1, static_cast<int>(std::lround(2.0 * scale)));
    const double textScale = 0.55 * scale;
    const int textLine = std::max(1, static_cast<int>(std::lround(1.5 * scale)));

    // The chart's outline: its corners as found, else the template's
    // rectangle turned and scaled about the found centre.
    std::vector<cv::Point2f> corners;
    for (const cv::Point2d& p : c.chart.corners) {
        corners.emplace_back(static_cast<float>(p.x), static_cast<float>(p.y));
    }
    if (corners.size() != 4) {
        const cv::RotatedRect outline(
            cv::Point2f(static_cast<float>(c.chart.position.x), static_cast<float>(c.chart.position.y)),
            cv::Size2f(static_cast<float>(chartSize.width * c.chart.scale),
                       static_cast<float>(chartSize.height * c.chart.scale)),
            static_cast<float>(c.chart.angle));
        corners.resize(4);
        outline.points(corners.data());
    }
    for (size_t i = 0; i < 4; ++i) {
        cv::line(out, corners[i], corners[(i + 1) % 4], cv::Scalar(255, 255, 0), line, cv::LINE_AA);
    }

    // Each patch: its window, its index above it, its CIEDE2000 below it.
    int baseline = 0;
    for (const PatchQuality& p : c.patches) {
        const int half = std::max(1, (p.windowSize > 0 ? p.windowSize : c.chart.windowSize) / 2);
        const cv::Point centre(static_cast<int>(std::lround(p.center[0])), static_cast<int>(std::lround(p.center[1])));
        // A patch left out of the fit is drawn grey and says why.
        const char* flag = p.clipped ? "clipped" : p.crushed ? "crushed" : p.occluded ? "covered" : nullptr;
        const cv::Scalar colour = flag ? cv::Scalar(200, 200, 200) : OverlayColour(p.deltaE00);
        cv::rectangle(out, cv::Rect(centre.x - half, centre.y - half, 2 * half + 1, 2 * half + 1), colour, line);

        // Another chart's patches go by their labels (A1, N10), the classic
        // chart's by their numbers.
        const std::string index = c.layout.name.empty() ? std::to_string(p.index) : p.name;
        const cv::Size is = cv::getTextSize(index, cv::FONT_HERSHEY_SIMPLEX, textScale, textLine, &baseline);
        Label(out, index, cv::Point(centre.x - is.width / 2, centre.y - half - line - is.height / 2), textScale,
              textLine, cv::Scalar(255, 255, 255));

        const std::string de = flag ? std::string(flag) : Fixed(p.deltaE00, 1);
        const cv::Size ds = cv::getTextSize(de, cv::FONT_HERSHEY_SIMPLEX, textScale, textLine, &baseline);
        Label(out, de, cv::Point(centre.x - ds.width / 2, centre.y + half + line + ds.height + ds.height / 2),
              textScale, textLine, colour);
    }

    // A legend in the top-left corner.
    const std::string legend = "CIEDE2000 (" + c.model.name +
                               (c.layout.name.empty() ? "" : ", chart " + c.layout.name) + "): mean " + Fixed(c.deltaE00.mean, 2) + ", max " +
                               Fixed(c.deltaE00.max, 2) + " at patch " +
                               (c.layout.name.empty() || c.deltaE00.worstPatch < 0
                                    ? std::to_string(c.deltaE00.worstPatch)
                                    : c.patches[static_cast<size_t>(c.deltaE00.worstPatch)].name) +
                               "; green <= 2, amber <= 5, red > 5" +
                               (std::any_of(c.patches.begin(), c.patches.end(),
                                            [](const PatchQuality& p) { return p.clipped || p.crushed || p.occluded; })
                                    ? "; grey: left out"
                                    : "");
    const double legendScale = 0.6 * std::max(0.5, across / 1600.0);
    const int legendLine = std::max(1, static_cast<int>(std::lround(1.5 * std::max(0.5, across / 1600.0))));
    const cv::Size ls = cv::getTextSize(legend, cv::FONT_HERSHEY_SIMPLEX, legendScale, legendLine, &baseline);
    Label(out, legend, cv::Point(ls.height, 2 * ls.height), legendScale, legendLine, cv::Scalar(255, 255, 255));
    return out;
}
