#pragma once

#include "ChartFinder.h"

#include <opencv2/core.hpp>

#include <vector>

// Finds a chart the way a person looks for one: square-ish uniform patches of
// any colour, grouped into the chart's grid of columns x rows under a
// perspective map. Nothing here depends on the chart's template, its border
// or its orientation: any in-plane turn, perspective as steep as the patches
// stay square-ish (about 60 degrees), a card of any border, a chart among
// other things.
//
// 1. Patches: on a working copy of the photograph (long side 1024, 2048,
//    4096 pixels, then the photograph itself: coarse first, finer only when
//    the coarser finds nothing), the pixels where no channel changes much
//    (colour gradient below a threshold set from the photograph's own
//    noise) form connected regions; the regions that are convex, four-sided
//    and fill most of their bounding rectangle are the patch candidates.
// 2. Grid: from each candidate not yet in a grid, its nearest neighbours
//    along its two sides give the grid's two steps; the grid grows cell by
//    cell where a candidate of similar size sits where the grid (a
//    homography from cell numbers to the photograph, refitted as it grows)
//    puts the next cell.
// 3. Chart: the window of the layout's size (either way round) holding the
//    most grown cells is the chart; the layout's patches are laid on it in
//    the one of the two mirror-free orders whose map keeps the
//    photograph's handedness. The other is its half turn
//    (ChartFinder::HalfTurn): the colours decide between them.
class GridFinder {
public:
    // `layout`: the chart's patch centres (a regular grid of any columns x
    // rows, any pitch; its steps along x and y may differ; patches off the
    // grid are not searched for, the candidates place them);
    // `photo`: the photograph (8-bit B, G, R); `region`: the part searched
    // (empty: all of it).
    GridFinder(const ChartFinder::Layout& layout, const cv::Mat& photo, const cv::Rect& region = cv::Rect());

    // The working sizes, coarse first.
    int Levels() const { return static_cast<int>(scales_.size()); }
    // The charts found on level `level`, the most complete first, at most
    // `count`: refined candidates (homography from the layout to the
    // photograph; score: the share of the layout's patches seen).
    std::vector<ChartFinder::Candidate> Find(int level, int count) const;

    // A candidate square-ish uniform region of a working image.
    struct Patch {
        cv::Point2d centre;
        double area = 0.0;    // pixels
        cv::Point2d side[2];  // its two sides (vectors), as its outline shows them
        double Size() const;  // the root of the area
    };
    // The patch candidates of an 8-bit B, G, R image.
    static std::vector<Patch> FindPatches(const cv::Mat& bgr);

    // A grown grid: cell (a, b) at image point `points[i]` for `cells[i]`.
    struct Grid {
        std::vector<cv::Point> cells;
        std::vector<cv::Point2d> points;
    };
    // The grids of at least `minCells` cells among `patches`, each grown to
    // at most `maxCells` cells at most `maxReach` cells from its first (the
    // first form: 96 cells, 24 away, for charts up to 4 x 6 patches; Find
    // raises both for a larger layout).
    static std::vector<Grid> GroupIntoGrids(const std::vector<Patch>& patches, int minCells);
    static std::vector<Grid> GroupIntoGrids(const std::vector<Patch>& patches, int minCells, int maxReach,
                                            int maxCells);

private:
    ChartFinder::Layout layout_;
    int cols_ = 0, rows_ = 0;
    std::vector<size_t> gridPatches_;     // the layout's patches on its grid
    std::vector<cv::Point> layoutCells_;  // each one's column and row
    cv::Mat photo_;                       // the searched part
    cv::Point origin_;                    // its place in the photograph
    std::vector<double> scales_;          // working size / photograph size, coarse first
};
