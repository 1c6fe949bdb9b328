/*
 * Places the 24 Macbeth patches on a 4 by 6 grid around the matched template centre, at fixed
 * offsets of 285 and 475 pixels and with the chart's 190-pixel pitch.
 */
#include "CDetectMacbeth.h"

const char* const CDetectMacbeth::kPatchNames[kPatchCount] = {
    "dark skin", "light skin",    "blue sky",     "foliage",   "blue flower",  "bluish green",
    "orange",    "purplish blue", "moderate red", "purple",    "yellow green", "orange yellow",
    "blue",      "green",         "red",          "yellow",    "magenta",      "cyan",
    "white 9.5", "neutral 8",     "neutral 6.5",  "neutral 5", "neutral 3.5",  "black 2"};

bool CDetectMacbeth::LoadTemplate()
{
    return LoadChartTemplate(kTemplatePath, kPatchCount, kAngleStep, kPatchHalfSize);
}

bool CDetectMacbeth::Detect()
{
    ResetInputRoi();
    cv::Point pos;
    double angle = 0.0;
    if (!FindRotatedTemplate(&pos, &angle)) {
        return false;
    }
    return LayoutPatches(pos, angle);
}

ChartFinder::Layout CDetectMacbeth::ChartLayout() const
{
    ChartFinder::Layout layout;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 6; ++c) {
            // The offsets are (285 - 190r, -475 + 190c): patch 0 at (285, -475) and patch 23 (r 3,
            // c 5) at (-285, 475), symmetric about the centre.
            layout.offsets.emplace_back(285 - kPitch * r, -475 + kPitch * c);
        }
    }
    layout.patchSize = kPatchSize;
    layout.pitch = kPitch;
    return layout;
}

bool CDetectMacbeth::LayoutPatches(cv::Point pos, double angle)
{
    windowHalfSizes.clear();
    patchCenters.resize(kPatchCount);
    // d turns the grid half a turn for a 180-degree match; with pos (1000, 800), patch 0 lands at
    // (1285, 325) at angle 0 and at (715, 1275) at 180.
    const int d = angle < 90.0 ? 1 : -1;
    const int x0 = pos.x + d * 285;
    const int y0 = pos.y - d * 475;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 6; ++c) {
            patchCenters[6 * r + c] = cv::Point(x0 - d * kPitch * r, y0 + d * kPitch * c);
        }
    }
    patchesLaidOut = true;
    return true;
}
