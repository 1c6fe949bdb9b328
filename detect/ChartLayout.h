#pragma once

#include "Whites.h"

#include "ChartFinder.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

// A colour chart as the finders and the calibration see it: its patches on
// a regular grid of columns x rows, each with its label, centre and box
// size in chart units (the units of the file it came from; for the
// built-in `classic`, the template's pixels), and the values the chart
// maker expects of them when known.
//
// Built in: `classic` (the 24-patch ColorChecker, in the template's
// portrait geometry and patch order: patch k = 6 r + c of the landscape
// chart is labelled by column letter and row number, A1 dark skin, B1 light
// skin ... F4 black, as the Classic's reference files here name them) and
// `sg` (the 140-patch ColorChecker SG / Digital SG, 14 columns A..N by 10
// rows 1..10, labelled A1, B1, ..., N1, A2, ... row by row).
//
// From a chart recognition file (.cht, see ChartFile.h): the patch boxes of
// its X and Y arrays, BOX_SHRINK, REF_ROTATION and EXPECTED. The finder
// needs a regular grid: patch boxes of one size, centred on one grid of
// steps along x and y, one patch a cell, at least 2 x 2. When all the
// file's patches make one, that is the grid. Else the grid is the largest
// X/Y array that makes one (of equal ones the first in the file), joined by
// every other array that keeps it one; the other patches lie off the grid
// (a Passport's other page, a SpyderCHECKR's second half, an IT8's grey
// row), where the grid's map in the photograph puts them. A file with no
// such array, or whose patches off the grid overlap others or lie far from
// it, is refused naming the line.
struct ChartLayout {
    struct Patch {
        std::string label;
        cv::Point2d centre;  // chart units
        cv::Size2d size;     // the box, before BOX_SHRINK
        cv::Point cell;      // its column and row on the grid, from the top-left cell; (-1, -1) off the grid
        bool onGrid = true;
    };

    std::string name;  // "classic", "sg", or the file's name
    std::vector<Patch> patches;  // in the file's order, on the grid or off it
    int columns = 0, rows = 0;  // the grid; cells without a patch are allowed
    cv::Point2d step;           // distance between neighbouring cells along x and y
    double boxShrink = 0.0;     // margin each box loses for measuring
    double refRotation = 0.0;   // the chart's turn in its file's reference image, degrees (recorded only)
    // The expected values, one per patch in patch order, when the file gives
    // them: "XYZ" (white Y = 100) or "LAB"; empty otherwise.
    std::string expectedSpace;
    std::vector<cv::Vec3d> expected;
    // SHA-256 of the file's bytes; of CanonicalText() for a built-in.
    std::string sha256;

    // The patch labelled `label` (a label whose last digits are padded with
    // zeros names the same patch: A01 is A1), or -1.
    int Find(const std::string& label) const;
    // The patch centres relative to the grid's centre (those off the grid
    // marked so), the grid's patch side (the box's shorter side) and the
    // pitch (the shorter step): what the grid search takes. For `classic`,
    // exactly CDetectMacbeth::ChartLayout().
    ChartFinder::Layout FinderLayout() const;
    // The patches on the grid.
    int GridPatches() const;
    // A text that says everything the layout holds but its hash, one fixed
    // format (the hash of a built-in is the hash of this).
    std::string CanonicalText() const;
};

// The names of the built-in layouts: "classic", "sg".
std::vector<std::string> BuiltinChartLayouts();
// The built-in layout `name`; false for another name.
bool BuiltinChartLayout(const std::string& name, ChartLayout& out);

// Builds a layout from the text of a chart recognition file; `name` names it
// (and begins each message). False with `error` as "NAME: line N: reason".
bool ChartLayoutFromText(const std::string& text, const std::string& name, ChartLayout& out, std::string& error);
// Reads the chart file at `path` (at most a few MB) and builds its layout,
// named by the file's name. False with `error` naming the path (and the
// line where the file is not understood).
bool ReadChartLayout(const std::string& path, ChartLayout& out, std::string& error);

// CIE L*a*b* of XYZ values (white Y = 100) against `white` (XYZToLab).
cv::Vec3d LabOfXYZ(const cv::Vec3d& xyz, const cv::Vec3d& white);
// D50 (kWhiteD50), the white of reference L*a*b* values.
inline const cv::Vec3d kD50XYZ{kWhiteD50[0], kWhiteD50[1], kWhiteD50[2]};

// The neutral patches of a chart from its reference L*a*b* values: those
// whose chroma C*ab is below `maxChroma`, in patch order.
constexpr double kNeutralChroma = 5.0;
std::vector<int> NeutralPatches(const std::vector<cv::Vec3d>& lab, double maxChroma = kNeutralChroma);

// Spearman's rank correlation of two equally long series (ties take their
// mean rank); 0 when either is constant or shorter than 3.
double RankCorrelation(const std::vector<double>& a, const std::vector<double>& b);
// A camera's B, G, R as a lightness that ranks patches much as L* does
// (luma weights; only its ranks are used).
double CameraLightness(const cv::Vec3d& bgr);

// Which of several orders of the patches the chart is seen in: `measured`
// holds, per order, the patch means (B, G, R, in layout patch order) read
// in that order; `reference` the reference lightness per patch (L*, or Y:
// only ranks count). The order whose lightness ranks most like the
// reference's, its correlation in `correlation`; -1 when there is no order.
// A patch measured as negative (not in the photograph) is left out.
int PickPatchOrder(const std::vector<std::vector<cv::Vec3d>>& measured, const std::vector<double>& reference,
                   double* correlation = nullptr);
