#pragma once

#include <opencv2/core.hpp>

#include <map>
#include <string>
#include <vector>

// A chart recognition file (.cht): where a chart's patches are and what
// they are called, as the colour-management ecosystem's chart files describe
// them (dozens are installed under /usr/share/color/argyll/ref/).
//
// What is read (units are the file's own, any):
//   BOXES n             then the box lines, n boxes in all (D boxes and patches):
//     F _ _ x1 y1 x2 y2 x3 y3 x4 y4     the four fiducial corners
//     D L1 L2 _ _ w h x y xi yi         a box that is not a patch ("ALL": the whole chart)
//     X a1 a2 b1 b2 w h x y xi yi       an array of patch boxes: labels a1..a2 along x
//     Y a1 a2 b1 b2 w h x y xi yi       (column i at x + i xi), b1..b2 along y (row j at
//                                       y + j yi); the label is a + b for X, b + a for Y;
//                                       "_ _" for b: one row, labelled a
//   BOX_SHRINK s        the margin each box loses for measuring
//   REF_ROTATION deg    the chart's turn in the reference image
//   XLIST n / YLIST n   edge lists for a matcher that needs them: skipped
//   EXPECTED XYZ|LAB n  then n lines "label v1 v2 v3": the patches' expected values
// Labels run as their last letters or digits count: "A".."N", "1".."10",
// "01".."22" (zero-padded as written), "GS00".."GS23", "2A".."2D".
struct ChartFile {
    struct Box {
        std::string label;
        cv::Rect2d rect;  // x, y of its top-left corner, width, height
        int line = 0;     // the line of the file that gives it (its X or Y line)
    };
    std::vector<cv::Point2d> fiducials;  // four, or none
    cv::Rect2d extent;                   // the "ALL" box, when given
    std::vector<Box> patches;            // in the file's order
    double boxShrink = 0.0;
    double refRotation = 0.0;
    std::string expectedSpace;                  // "XYZ", "LAB", or empty: none given
    std::map<std::string, cv::Vec3d> expected;  // by patch label

    // The patch with `label`, or -1.
    int Find(const std::string& label) const;
};

// Most patches a chart file may describe.
constexpr size_t kMaxChartPatches = 10000;

// Parses the text of a chart file. False with `error` ("line 7: ..."), saying
// what is not understood and why; nothing is guessed.
bool ParseChartFile(const std::string& text, ChartFile& chart, std::string& error);

// The labels from `first` to `last` as a chart file counts them; false when
// the two do not make a run (other prefixes, letters against digits, last
// before first, more than kMaxChartPatches).
bool LabelRun(const std::string& first, const std::string& last, std::vector<std::string>& labels);
