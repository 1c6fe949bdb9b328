#include "MeasureOverlay.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>
#include <string>
#include <utility>

namespace {

cv::Mat EightBit(const cv::Mat& photo)
{
    cv::Mat out;
    if (photo.depth() == CV_16U) {
        photo.convertTo(out, CV_8U, 1.0 / 257.0);
    } else if (photo.depth() == CV_32F) {
        photo.convertTo(out, CV_8U, 255.0);  // saturating
    } else {
        out = photo.clone();
    }
    return out;
}

}  // namespace

cv::Mat DrawMeasureOverlay(const cv::Mat& photo, const std::vector<velvane::RegionLabels>& sets,
                           const std::vector<velvane::RegionStatistics>& regions)
{
    cv::Mat img = EightBit(photo);
    const double across = std::min(img.cols, img.rows);
    const double scale = std::max(0.5, across / 1000.0);
    const int line = std::max(1, static_cast<int>(std::lround(1.5 * scale)));
    const double textScale = 0.6 * scale;
    const int textLine = std::max(1, static_cast<int>(std::lround(1.2 * scale)));
    const int font = cv::FONT_HERSHEY_SIMPLEX;

    // Which label of which set each id is: (id, set, label), by id.
    struct Where {
        int id;
        size_t set;
        int label;
        bool operator<(const Where& o) const { return id < o.id; }
    };
    std::vector<Where> where;
    for (size_t s = 0; s < sets.size(); ++s) {
        for (size_t k = 0; k < sets[s].ids.size(); ++k) {
            if (sets[s].ids[k] != 0) {
                where.push_back({sets[s].ids[k], s, static_cast<int>(k + 1)});
            }
        }
    }
    std::stable_sort(where.begin(), where.end());
    // Outlines first, a dark line under a light one to show on any
    // background; labels after, so that no outline crosses a label.
    for (const velvane::RegionStatistics& r : regions) {
        const cv::Rect box(r.x, r.y, r.width, r.height);
        std::vector<std::vector<cv::Point>> contours;
        const auto found = std::upper_bound(where.begin(), where.end(), Where{r.region, 0, 0});
        if (found != where.begin() && (found - 1)->id == r.region) {
            const Where& w = *(found - 1);  // the last set that has the id, as before
            const cv::Mat inside = sets[w.set].labels(box) == w.label;
            cv::findContours(inside, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE, box.tl());
        } else {
            contours.push_back({box.tl(),
                                {box.x + box.width - 1, box.y},
                                box.br() - cv::Point(1, 1),
                                {box.x, box.y + box.height - 1}});
        }
        cv::polylines(img, contours, true, cv::Scalar(0, 0, 0), line + 2 * std::max(1, line / 2), cv::LINE_AA);
        cv::polylines(img, contours, true, cv::Scalar(255, 255, 255), line, cv::LINE_AA);
    }
    // Labels for a readable number of regions only: thousands of them would
    // cover the photograph, and take minutes to draw.
    for (const velvane::RegionStatistics& r : regions) {
        if (regions.size() > kMaxOverlayLabels) {
            break;
        }
        char text[160];
        std::snprintf(text, sizeof text, "%d  L %.1f a %.1f b %.1f", r.region, r.mean[0], r.mean[1], r.mean[2]);
        int base = 0;
        const cv::Size size = cv::getTextSize(text, font, textScale, textLine, &base);
        const int pad = std::max(2, size.height / 3);
        const int swatch = size.height + base + 2 * pad;
        const cv::Size label(swatch + pad + size.width + 2 * pad, swatch);
        // Above the region's box when there is room, else inside its top.
        cv::Point at(r.x, r.y - label.height - line);
        if (at.y < 0) {
            at.y = r.y + line;
        }
        at.x = std::clamp(at.x, 0, std::max(0, img.cols - label.width));
        at.y = std::clamp(at.y, 0, std::max(0, img.rows - label.height));
        cv::rectangle(img, cv::Rect(at, label), cv::Scalar(255, 255, 255), cv::FILLED);
        cv::rectangle(img, cv::Rect(at, label), cv::Scalar(0, 0, 0), std::max(1, line / 2));
        const cv::Rect chip(at.x, at.y, swatch, swatch);
        cv::rectangle(img, chip, cv::Scalar(r.srgb[2], r.srgb[1], r.srgb[0]), cv::FILLED);
        cv::rectangle(img, chip, cv::Scalar(0, 0, 0), std::max(1, line / 2));
        cv::putText(img, text, cv::Point(at.x + swatch + pad, at.y + pad + size.height), font, textScale,
                    cv::Scalar(0, 0, 0), textLine, cv::LINE_AA);
    }
    return img;
}
