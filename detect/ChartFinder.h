#pragma once

#include <opencv2/core.hpp>

#include <vector>

// The extended chart search: finds a chart of known layout at any size from
// a quarter to four times its template's, in any of the four orientations,
// and under moderate perspective.
//
// 1. Search: the template (grey levels) is matched with a score that does not
//    depend on exposure or contrast (normalised correlation coefficient) at
//    sizes spaced by a fourth of an octave and at 0, 90, 180 and 270 degrees,
//    and (a second search, when the first finds nothing) foreshortened to
//    0.7 and 0.5 along either axis (a chart tilted by 45 or 60 degrees), each
//    size on the level of an image pyramid where the chart is about 80 to 160
//    pixels tall. The best distinct places are the candidates.
// 2. Refine, coarse to fine: each patch centre is found by matching the
//    template's neighbourhood of that patch, warped as the current estimate
//    shows it there (size, foreshortening, rotation), near where the estimate
//    puts it; a homography from the layout to these centres (robust to a few
//    misses) is the next estimate. Three passes, each searching a smaller
//    neighbourhood: under steep perspective the first pass finds the patches
//    near the centre and the homography brings the far ones within reach.
//
// Angles are counter-clockwise as the photograph is seen: at 90 degrees the
// template's top edge is on the left.
class ChartFinder {
public:
    struct Layout {
        // Patch centres relative to the template's centre, template pixels.
        std::vector<cv::Point2d> offsets;
        double patchSize = 0.0;  // side of a patch square, template pixels
        double pitch = 0.0;      // distance between neighbouring patches
        // The grid's steps along x and y where they differ (zero: the
        // pitch both ways).
        cv::Point2d step;
        // Patches off the grid (offGrid[k] set): placed where the grid's map
        // puts their offsets, never searched for. Empty: all on the grid.
        std::vector<char> offGrid;
        bool OnGrid(size_t k) const { return k >= offGrid.size() || offGrid[k] == 0; }
    };

    struct Candidate {
        double score = -1.0;  // normalised correlation coefficient, at most 1
        double scale = 0.0;   // chart size relative to the template
        int angle = 0;        // 0, 90, 180 or 270
        // Foreshortening along the photograph's x and y (1: none): a chart
        // tilted away from the camera is matched narrower in one direction.
        cv::Vec2d squash{1.0, 1.0};
        cv::Point2d centre;  // the template's centre in the photograph
        // After Refine: the patch centres, the layout-to-photograph homography
        // and the chart's scale measured on it.
        std::vector<cv::Point2d> patchCentres;
        cv::Matx33d homography = cv::Matx33d::eye();
        bool refined = false;
        // The grid search: the grown grid of patches the chart was laid on,
        // its cells and the columns x rows they span (0: not from a grid).
        int gridCells = 0;
        cv::Size gridSpan;
    };

    static constexpr double kMinScale = 0.125;
    static constexpr double kMaxScale = 4.0;

    // `templ`: the chart template (8-bit B, G, R), upright; `photo`: the
    // photograph to search (8-bit B, G, R), kept as a grey-level pyramid.
    ChartFinder(const cv::Mat& templ, Layout layout, const cv::Mat& photo);

    // The best `count` candidates, best first, no two at the same place and
    // angle: of the chart as it is (4 angles), or `foreshortened` (0.7 and
    // 0.5 along either axis, 2 angles), the search to try when the first
    // finds nothing: it costs twice as much.
    std::vector<Candidate> Search(int count, bool foreshortened = false) const;
    // The pyramid level below which the search does not go: the first with
    // at most this many pixels (a small chart in a large photograph is
    // matched smaller than 80 pixels there).
    static constexpr double kMaxSearchPixels = 2e6;
    // Finds the patch centres of a candidate; false when the patches do not
    // fit a chart (too few found where the layout puts them).
    bool Refine(Candidate& candidate) const;

    // The same refined grid with the patches' order turned by half a turn
    // (patch k takes the place of the patch opposite it).
    static void HalfTurn(Candidate& c);
    // The same for any layout centred on its grid (ChartLayout::FinderLayout):
    // the patch centres are placed anew, so a layout need not list its
    // patches in an order whose reverse is the opposite patches'.
    static void HalfTurn(Candidate& c, const Layout& layout);

    // Where layout point `offset` lands for a candidate (its homography when
    // refined, else its scale, angle and centre).
    static cv::Point2d Place(const Candidate& c, const cv::Point2d& offset);

    // How a candidate shows the chart around layout point `offset`: the
    // photograph's sides of one template pixel there, and their sizes.
    struct LocalMap {
        cv::Point2d ex, ey;
        double scale = 0.0;    // photograph pixels per template pixel (root of the area)
        double shorter = 0.0;  // the shorter side
        double longer = 0.0;   // the longer side
    };
    static LocalMap MapAt(const Candidate& c, const cv::Point2d& offset);

    // The candidate a homography from the layout to the photograph makes:
    // refined, its centre, scale (at the centre), turn and patch centres; its
    // score is the caller's. False when the map mirrors the layout or is not
    // finite there (no chart looks so).
    static bool FromHomography(const cv::Matx33d& h, const Layout& layout, Candidate& out);
    // A candidate's turn at the layout's centre, whole degrees from 0 to 359,
    // counter-clockwise as the photograph is seen (the layout's x axis).
    static int Turn(const Candidate& c);

private:
    cv::Mat grey_;  // the template in grey levels
    // Its patch grid: the patches and half the gap between them, without the
    // card's border, centred as the template is. The search matches this,
    // so that a card with another border (a Mini, a Passport's page, a chart
    // cut out) is found as well.
    cv::Mat grid_;
    Layout layout_;
    std::vector<cv::Mat> pyramid_;  // the photograph in grey levels, halved level by level
};
