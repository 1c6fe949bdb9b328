#pragma once

// Photographs of the sample chart as other rigs take them: brighter
// exposures on cameras that clip their highlights (at 255 or below it), a
// chart tilted away from the camera with its far end out of focus, a chart
// far smaller than the template, and a card with a narrower border on light
// paper. Each comes with the truth: the level every patch would measure
// without noise.

#include "SampleCamera.h"
#include "SampleScenes.h"

#include <opencv2/core.hpp>

#include <array>
#include <cstdint>
#include <vector>

namespace samples {

struct ChartShot {
    // Gain on the scene's camera-linear values.
    double exposure = 1.0;
    // The highest level the camera gives in each channel, B, G, R (a camera
    // that clips below 255 shows its white as these levels).
    cv::Vec3d clip{255.0, 255.0, 255.0};
    // Levels added after the tone curve (a camera that takes a black level
    // off crushes its darkest patches to 0).
    double offset = 0.0;
    // Distance between neighbouring patch centres at the chart's centre,
    // photograph pixels (the template's is kPatchPitch).
    double pitch = kPatchPitch;
    // Degrees the chart is turned away from the camera, about the vertical
    // or the horizontal axis through its centre (seen by a pinhole camera
    // from 1.5 times the chart's long side: at 60 degrees the near end's
    // patches are about 1.5 to 1.8 times the far end's).
    double tilt = 0.0;
    bool aboutVertical = true;
    // Defocus at the chart's far end (Gaussian sigma, photograph pixels),
    // growing from none at the near end.
    double farBlur = 0.0;
    // Chart body beyond the patch squares, chart pixels at the template's
    // pitch (the template has 40; a Mini-like card has far less).
    int border = 40;
    // Light paper around the card (else a mid-grey table).
    bool onPaper = false;
    // Degrees the chart is turned in its own plane, counter-clockwise as
    // the photograph shows it, before the tilt.
    double turn = 0.0;
    // Half the side of a patch square at the template's pitch (a
    // ColorChecker's is kPatchHalfSide; a card whose patches nearly touch,
    // as some made to look like it, about 92).
    int patchHalfSide = kPatchHalfSide;
    // Patches partly covered by a light paper laid over the card from
    // their top-left corner (their centres under its edge).
    std::vector<int> covered;
    // The patches' colours in another order (a card of the same geometry
    // with other colours): patch k shows the colour of patch (k * 7) % 24.
    bool shuffled = false;
    // Rings of patches of random colours around the chart's 24, at its
    // pitch, on a card that much larger (a larger chart with the 24 among
    // its patches).
    int rings = 0;
    // A shadow over one side of the photograph: the light falls to this
    // share beyond a soft edge running through the chart's centre at
    // `shadowAngle` degrees (1: no shadow).
    double shadow = 1.0;
    double shadowAngle = 30.0;
    // Glare: a bright specular spot over these patches (their windows'
    // middles, a third of a patch wide).
    std::vector<int> glare;
    // Squares of random colours and sizes scattered on the table around the
    // card (a cluttered desk).
    int clutter = 0;
    std::uint64_t seed = 0x5407ULL;
};

struct ShotImage {
    cv::Mat photo;                          // 8-bit B, G, R
    std::array<cv::Vec3d, 24> truth{};      // each patch's noiseless level, B, G, R
    std::array<cv::Point2d, 24> centres{};  // where each patch's centre lands
};

ShotImage RenderChartShot(const Camera& camera, const ChartShot& shot);

// A chart of any layout: its patch boxes in chart units (any units: a chart
// file's) and their colours.
struct LayoutChart {
    std::vector<cv::Point2d> centres;
    std::vector<cv::Size2d> sizes;
    // Each patch's XYZ under the system white (Y = 100 for the perfect white).
    std::vector<cv::Vec3d> xyz;
    // Distance between neighbouring patch centres, chart units (the shorter
    // of the grid's steps): rendered as the classic template's pitch.
    double pitch = 1.0;
};

struct LayoutShotImage {
    cv::Mat photo;                     // 8-bit B, G, R
    std::vector<cv::Vec3d> truth;      // each patch's noiseless level, B, G, R
    std::vector<cv::Point2d> centres;  // where each patch's centre lands
};

// A photograph of `chart` as RenderChartShot takes the classic one: the
// shot's exposure, clip, offset, pitch (between neighbouring patches),
// tilt, far-end blur, border, paper, turn, shadow, clutter and seed. What
// belongs to the classic chart alone (patchHalfSide, covered, shuffled,
// rings, glare) is not used.
LayoutShotImage RenderLayoutShot(const Camera& camera, const LayoutChart& chart, const ChartShot& shot);

}  // namespace samples
