#include "SampleShot.h"

#include "SampleColour.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace samples {

namespace {

constexpr double kPaperReflectance = 0.8;
constexpr double kTableReflectance = 0.25;

cv::Point2d Apply(const cv::Matx33d& h, const cv::Point2d& p)
{
    const cv::Vec3d q = h * cv::Vec3d(p.x, p.y, 1.0);
    return {q[0] / q[2], q[1] / q[2]};
}

// How much `h` magnifies around `p` (square root of its Jacobian's
// determinant).
double Magnification(const cv::Matx33d& h, const cv::Point2d& p)
{
    const cv::Point2d o = Apply(h, p), x = Apply(h, p + cv::Point2d(1, 0)), y = Apply(h, p + cv::Point2d(0, 1));
    return std::sqrt(std::abs((x - o).cross(y - o)));
}

// Squares of random colours, sizes and turns on the table beyond the card
// (a cluttered desk).
void AddClutter(const Camera& camera, const ChartShot& shot, const cv::Rect& card, cv::Mat& canvas)
{
    const cv::Size canvasSize = canvas.size();
    cv::RNG rng(shot.seed ^ 0xC1u);
    for (int i = 0; i < shot.clutter; ++i) {
        const double side = rng.uniform(0.3, 1.2) * kPatchPitch;
        const cv::Point2d at(rng.uniform(0.0, static_cast<double>(canvasSize.width)),
                             rng.uniform(0.0, static_cast<double>(canvasSize.height)));
        const cv::RotatedRect square(at, cv::Size2f(static_cast<float>(side), static_cast<float>(side)),
                                     static_cast<float>(rng.uniform(0.0, 90.0)));
        const cv::Rect box = square.boundingRect();
        if ((box & card).area() > 0) {
            continue;
        }
        cv::Point2f v[4];
        square.points(v);
        std::vector<cv::Point> outline;
        for (const cv::Point2f& p : v) {
            outline.emplace_back(cvRound(p.x), cvRound(p.y));
        }
        const cv::Vec3f colour =
            camera.Linear(kSystemWhite * rng.uniform(0.03, 0.9)) * static_cast<float>(rng.uniform(0.6, 1.0));
        cv::Vec3f tint(static_cast<float>(rng.uniform(0.4, 1.0)), static_cast<float>(rng.uniform(0.4, 1.0)),
                       static_cast<float>(rng.uniform(0.4, 1.0)));
        cv::fillConvexPoly(canvas, outline, cv::Scalar(colour[0] * tint[0], colour[1] * tint[1], colour[2] * tint[2]));
    }

}

struct Photograph {
    cv::Mat photo;             // 8-bit B, G, R
    cv::Matx33d h;             // canvas to photograph
    std::vector<double> light; // the light falling on each patch point (1: full)
};

// Photographs a canvas (camera-linear B, G, R) holding the card `card`
// centred at `centre`, its patches spanning spanX x spanY: the perspective
// of the shot, the far end's defocus, the shadow and glare at
// `glarePoints`, the exposure, the camera's tone, noise, offset and clip.
Photograph TakePhotograph(const Camera& camera, const ChartShot& shot, const cv::Mat& canvas, const cv::Point2d& centre,
                          int spanX, int spanY, const cv::Rect& card, const std::vector<cv::Point2d>& patchPoints,
                          const std::vector<cv::Point2d>& glarePoints)
{
    Photograph out;
    // Canvas to photograph: the card turned by `tilt` about an axis through
    // its centre, at a distance of 1.5 times its long side from a pinhole
    // camera whose focal length gives the pitch at the centre.
    const double s = shot.pitch / kPatchPitch;
    const double distance = 1.5 * std::max(spanX, spanY);
    const double f = s * distance;
    const double a = shot.tilt * CV_PI / 180.0;
    const cv::Matx33d project = shot.aboutVertical
                                    ? cv::Matx33d(f * std::cos(a), 0, 0, 0, f, 0, std::sin(a), 0, distance)
                                    : cv::Matx33d(f, 0, 0, 0, f * std::cos(a), 0, 0, std::sin(a), distance);
    const double turn = shot.turn * CV_PI / 180.0;
    const cv::Matx33d toCentre =
        cv::Matx33d(std::cos(turn), std::sin(turn), 0, -std::sin(turn), std::cos(turn), 0, 0, 0, 1) *
        cv::Matx33d(1, 0, -centre.x, 0, 1, -centre.y, 0, 0, 1);
    cv::Matx33d h = project * toCentre;
    // The photograph frames the card with a pitch of paper or table around it.
    std::vector<cv::Point2d> corners;
    for (const cv::Point2d& p : {cv::Point2d(card.tl()), cv::Point2d(card.x + card.width, card.y),
                                 cv::Point2d(card.br()), cv::Point2d(card.x, card.y + card.height)}) {
        corners.push_back(Apply(h, p));
    }
    double x0 = HUGE_VAL, y0 = HUGE_VAL, x1 = -HUGE_VAL, y1 = -HUGE_VAL;
    for (const cv::Point2d& p : corners) {
        x0 = std::min(x0, p.x);
        y0 = std::min(y0, p.y);
        x1 = std::max(x1, p.x);
        y1 = std::max(y1, p.y);
    }
    const double around = shot.pitch;
    const cv::Rect2d frame(x0 - around, y0 - around, x1 - x0 + 2 * around, y1 - y0 + 2 * around);
    h = cv::Matx33d(1, 0, -frame.x, 0, 1, -frame.y, 0, 0, 1) * h;
    const cv::Size size(cvCeil(frame.width), cvCeil(frame.height));

    // A chart far smaller than the canvas is shrunk by area first, so that
    // its edges do not alias.
    cv::Mat source = canvas;
    if (s < 0.5) {
        cv::resize(canvas, source, cv::Size(), s, s, cv::INTER_AREA);
        h = h * cv::Matx33d(1.0 / s, 0, 0, 0, 1.0 / s, 0, 0, 0, 1);
    }
    cv::Mat scene;
    cv::warpPerspective(source, scene, cv::Mat(h), size, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    if (s < 0.5) {
        h = h * cv::Matx33d(s, 0, 0, 0, s, 0, 0, 0, 1);
    }

    // Defocus growing towards the far end: the scene blurred at a few
    // sigmas, blended by how far along the chart's depth each pixel is.
    if (shot.farBlur > 0.0) {
        const cv::Point2d half = shot.aboutVertical ? cv::Point2d(spanX / 2.0, 0) : cv::Point2d(0, spanY / 2.0);
        // The far end is the one the camera shows smaller.
        const bool minusFar = Magnification(h, centre - half) < Magnification(h, centre + half);
        const cv::Point2d nearEnd = Apply(h, minusFar ? centre + half : centre - half);
        const cv::Point2d farEnd = Apply(h, minusFar ? centre - half : centre + half);
        constexpr int kLevels = 4;
        std::vector<cv::Mat> blurred{scene};
        for (int l = 1; l < kLevels; ++l) {
            cv::Mat b;
            const double sigma = shot.farBlur * l / (kLevels - 1);
            cv::GaussianBlur(scene, b, cv::Size(0, 0), sigma, sigma, cv::BORDER_REPLICATE);
            blurred.push_back(b);
        }
        const cv::Point2d axis = farEnd - nearEnd;
        const double length2 = axis.dot(axis);
        for (int y = 0; y < scene.rows; ++y) {
            cv::Vec3f* row = scene.ptr<cv::Vec3f>(y);
            for (int x = 0; x < scene.cols; ++x) {
                const double t = std::clamp((cv::Point2d(x, y) - nearEnd).dot(axis) / length2, 0.0, 1.0);
                const double at = t * (kLevels - 1);
                const int l = std::min(static_cast<int>(at), kLevels - 2);
                const float w = static_cast<float>(at - l);
                row[x] = blurred[static_cast<size_t>(l)].at<cv::Vec3f>(y, x) * (1.0f - w) +
                         blurred[static_cast<size_t>(l + 1)].at<cv::Vec3f>(y, x) * w;
            }
        }
    }

    // Light: a shadow edge through the chart's centre, and glare spots.
    std::vector<double> light(patchPoints.size(), 1.0);
    if (shot.shadow < 1.0 || !glarePoints.empty()) {
        const cv::Point2d mid = Apply(h, centre);
        const double edgeAngle = shot.shadowAngle * CV_PI / 180.0;
        const cv::Point2d normal(-std::sin(edgeAngle), std::cos(edgeAngle));
        const double edge = 0.3 * shot.pitch;  // width of the soft edge
        std::vector<cv::Point2d> spots;
        for (const cv::Point2d& g : glarePoints) {
            spots.push_back(Apply(h, g));
        }
        const double spot = shot.pitch * 0.15;
        for (size_t k = 0; k < patchPoints.size(); ++k) {
            const double d = (Apply(h, patchPoints[k]) - mid).dot(normal) / edge;
            light[k] = 1.0 - (1.0 - shot.shadow) * std::clamp(0.5 + 0.5 * d, 0.0, 1.0);
        }
        for (int y = 0; y < scene.rows; ++y) {
            cv::Vec3f* row = scene.ptr<cv::Vec3f>(y);
            for (int x = 0; x < scene.cols; ++x) {
                const double d = (cv::Point2d(x, y) - mid).dot(normal) / edge;
                const double lit = 1.0 - (1.0 - shot.shadow) * std::clamp(0.5 + 0.5 * d, 0.0, 1.0);
                row[x] *= static_cast<float>(lit);
                for (const cv::Point2d& g : spots) {
                    const double r = cv::norm(cv::Point2d(x, y) - g) / spot;
                    if (r < 1.0) {
                        const float add = static_cast<float>(1.5 * (1.0 - r * r));
                        row[x] += cv::Vec3f(add, add, add) * std::max({row[x][0], row[x][1], row[x][2], 0.2f});
                    }
                }
            }
        }
    }

    scene *= shot.exposure;
    out.photo = camera.Expose(scene, Camera::kNoiseSigma, shot.seed);
    out.photo.convertTo(out.photo, -1, 1.0, shot.offset);
    std::vector<cv::Mat> planes;
    cv::split(out.photo, planes);
    for (int c = 0; c < 3; ++c) {
        cv::min(planes[static_cast<size_t>(c)], std::clamp(shot.clip[c], 0.0, 255.0), planes[static_cast<size_t>(c)]);
    }
    cv::merge(planes, out.photo);
    out.h = h;
    out.light = light;
    return out;
}

}  // namespace

ShotImage RenderChartShot(const Camera& camera, const ChartShot& shot)
{
    // The card at the template's pitch: patch squares where the template has
    // them, `border` of dark body around them, on paper or a table.
    // The patch squares' extent: PatchOffset spans x -285 to 285, y -475 to 475.
    const int spanX = 2 * (285 + kPatchHalfSide + shot.rings * kPatchPitch) + 1;
    const int spanY = 2 * (475 + kPatchHalfSide + shot.rings * kPatchPitch) + 1;
    const int margin = 2 * kPatchPitch;
    const cv::Size canvasSize(spanX + 2 * shot.border + 2 * margin, spanY + 2 * shot.border + 2 * margin);
    const cv::Point2d centre((canvasSize.width - 1) / 2.0, (canvasSize.height - 1) / 2.0);
    const cv::Vec3f paper = camera.Linear(kSystemWhite * (shot.onPaper ? kPaperReflectance : kTableReflectance));
    cv::Mat canvas(canvasSize, CV_32FC3, cv::Scalar(paper[0], paper[1], paper[2]));
    const cv::Vec3f body = camera.Linear(kSystemWhite * 0.02);
    const cv::Rect card(cvRound(centre.x) - spanX / 2 - shot.border, cvRound(centre.y) - spanY / 2 - shot.border,
                        spanX + 2 * shot.border, spanY + 2 * shot.border);
    canvas(card).setTo(cv::Scalar(body[0], body[1], body[2]));
    const std::array<cv::Vec3d, kPatchCount> xyz = ChartXYZ();
    ShotImage out;
    std::array<cv::Vec3f, kPatchCount> linear{};
    for (int k = 0; k < kPatchCount; ++k) {
        linear[k] = camera.Linear(xyz[shot.shuffled ? (k * 7) % kPatchCount : k]);
        const cv::Point c = cv::Point(cvRound(centre.x), cvRound(centre.y)) + PatchOffset(k);
        const int half = shot.patchHalfSide;
        canvas(cv::Rect(c.x - half, c.y - half, 2 * half + 1, 2 * half + 1))
            .setTo(cv::Scalar(linear[k][0], linear[k][1], linear[k][2]));
    }

    // The rings of other patches around the 24.
    {
        cv::RNG colours(shot.seed ^ 0x5A5Au);
        const int n = shot.rings;
        for (int gx = -n; gx < 4 + n; ++gx) {
            for (int gy = -n; gy < 6 + n; ++gy) {
                if (gx >= 0 && gx < 4 && gy >= 0 && gy < 6) {
                    continue;
                }
                const cv::Point c = cv::Point(cvRound(centre.x), cvRound(centre.y)) +
                                    cv::Point(-285 + kPatchPitch * gx, -475 + kPatchPitch * gy);
                const int half = shot.patchHalfSide;
                const cv::Vec3f v = camera.Linear(
                    cv::Vec3d(colours.uniform(5.0, 90.0), colours.uniform(5.0, 90.0), colours.uniform(5.0, 90.0)));
                canvas(cv::Rect(c.x - half, c.y - half, 2 * half + 1, 2 * half + 1))
                    .setTo(cv::Scalar(v[0], v[1], v[2]));
            }
        }
    }

    // Paper over the top-left quarter of the covered patches, its corner at
    // their centres.
    for (int k : shot.covered) {
        const cv::Point c = cv::Point(cvRound(centre.x), cvRound(centre.y)) + PatchOffset(k);
        const int half = shot.patchHalfSide;
        canvas(cv::Rect(c.x - half - 10, c.y - half - 10, half + 10, half + 10))
            .setTo(cv::Scalar(paper[0], paper[1], paper[2]) * (kPaperReflectance / kTableReflectance));
    }

    AddClutter(camera, shot, card, canvas);

    std::vector<cv::Point2d> patchPoints, glarePoints;
    for (int k = 0; k < kPatchCount; ++k) {
        patchPoints.push_back(centre + cv::Point2d(PatchOffset(k)));
    }
    for (int k : shot.glare) {
        // Off the patch's middle, so that its window sees the spot's edge.
        glarePoints.push_back(centre + cv::Point2d(PatchOffset(k)) + cv::Point2d(0.12, 0.1) * kPatchPitch);
    }
    const Photograph taken = TakePhotograph(camera, shot, canvas, centre, spanX, spanY, card, patchPoints, glarePoints);
    out.photo = taken.photo;
    const cv::Matx33d& h = taken.h;
    const std::vector<double>& light = taken.light;
    for (int p = 0; p < kPatchCount; ++p) {
        for (int c = 0; c < 3; ++c) {
            out.truth[p][c] = std::clamp(Camera::Tone(shot.exposure * light[p] * linear[p][c]) + shot.offset, 0.0,
                                         std::min(shot.clip[c], 255.0));
        }
        out.centres[p] = Apply(h, centre + cv::Point2d(PatchOffset(p)));
    }
    return out;
}

LayoutShotImage RenderLayoutShot(const Camera& camera, const LayoutChart& chart, const ChartShot& shot)
{
    CV_Assert(!chart.centres.empty() && chart.sizes.size() == chart.centres.size() &&
              chart.xyz.size() == chart.centres.size() && chart.pitch > 0.0);
    // The card at the classic template's pitch per grid step: the patch
    // boxes scaled so, `border` of dark body around them, on paper or a
    // table.
    const double u = kPatchPitch / chart.pitch;
    double x0 = HUGE_VAL, y0 = HUGE_VAL, x1 = -HUGE_VAL, y1 = -HUGE_VAL;
    for (size_t k = 0; k < chart.centres.size(); ++k) {
        x0 = std::min(x0, chart.centres[k].x - chart.sizes[k].width / 2.0);
        x1 = std::max(x1, chart.centres[k].x + chart.sizes[k].width / 2.0);
        y0 = std::min(y0, chart.centres[k].y - chart.sizes[k].height / 2.0);
        y1 = std::max(y1, chart.centres[k].y + chart.sizes[k].height / 2.0);
    }
    const int spanX = cvCeil((x1 - x0) * u) | 1, spanY = cvCeil((y1 - y0) * u) | 1;
    const int margin = 2 * kPatchPitch;
    const cv::Size canvasSize(spanX + 2 * shot.border + 2 * margin, spanY + 2 * shot.border + 2 * margin);
    const cv::Point2d centre((canvasSize.width - 1) / 2.0, (canvasSize.height - 1) / 2.0);
    const cv::Point2d chartMiddle((x0 + x1) / 2.0, (y0 + y1) / 2.0);
    const cv::Vec3f paper = camera.Linear(kSystemWhite * (shot.onPaper ? kPaperReflectance : kTableReflectance));
    cv::Mat canvas(canvasSize, CV_32FC3, cv::Scalar(paper[0], paper[1], paper[2]));
    const cv::Vec3f body = camera.Linear(kSystemWhite * 0.02);
    const cv::Rect card(cvRound(centre.x) - spanX / 2 - shot.border, cvRound(centre.y) - spanY / 2 - shot.border,
                        spanX + 2 * shot.border, spanY + 2 * shot.border);
    canvas(card).setTo(cv::Scalar(body[0], body[1], body[2]));
    std::vector<cv::Vec3f> linear;
    std::vector<cv::Point2d> patchPoints;
    for (size_t k = 0; k < chart.centres.size(); ++k) {
        linear.push_back(camera.Linear(chart.xyz[k]));
        const cv::Point2d c = centre + (chart.centres[k] - chartMiddle) * u;
        const cv::Point2d half(chart.sizes[k].width * u / 2.0, chart.sizes[k].height * u / 2.0);
        const cv::Rect box(cv::Point(cvRound(c.x - half.x), cvRound(c.y - half.y)),
                           cv::Point(cvRound(c.x + half.x), cvRound(c.y + half.y)));
        canvas(box & cv::Rect(cv::Point(), canvasSize))
            .setTo(cv::Scalar(linear[k][0], linear[k][1], linear[k][2]));
        // The middle of the pixels filled.
        patchPoints.emplace_back(box.x + (box.width - 1) / 2.0, box.y + (box.height - 1) / 2.0);
    }
    AddClutter(camera, shot, card, canvas);

    const Photograph taken = TakePhotograph(camera, shot, canvas, centre, spanX, spanY, card, patchPoints, {});
    LayoutShotImage out;
    out.photo = taken.photo;
    for (size_t p = 0; p < patchPoints.size(); ++p) {
        cv::Vec3d truth;
        for (int c = 0; c < 3; ++c) {
            truth[c] = std::clamp(Camera::Tone(shot.exposure * taken.light[p] * linear[p][c]) + shot.offset, 0.0,
                                  std::min(shot.clip[c], 255.0));
        }
        out.truth.push_back(truth);
        out.centres.push_back(Apply(taken.h, patchPoints[p]));
    }
    return out;
}

}  // namespace samples
