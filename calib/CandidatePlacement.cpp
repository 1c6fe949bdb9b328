/*
 * Maps template coordinates through a found candidate with ChartFinder::Place and
 * ChartFinder::MapAt, giving the chart's outline and each patch's measuring window size.
 */
#include "CandidatePlacement.h"

#include "CDetectMacbeth.h"

#include <algorithm>

std::vector<cv::Point2d> Corners(const ChartFinder::Candidate& c, cv::Size templ)
{
    // Offsets run from the template's centre with y downward: top-left, top-right, bottom-right,
    // bottom-left.
    const double w = templ.width / 2.0, h = templ.height / 2.0;
    std::vector<cv::Point2d> corners;
    for (const cv::Point2d& o : {cv::Point2d(-w, -h), cv::Point2d(w, -h), cv::Point2d(w, h), cv::Point2d(-w, h)}) {
        corners.push_back(ChartFinder::Place(c, o));
    }
    return corners;
}

std::vector<int> WindowHalfSizes(const ChartFinder::Candidate& c, const ChartFinder::Layout& layout)
{
    std::vector<int> halves;
    for (const cv::Point2d& o : layout.offsets) {
        const ChartFinder::LocalMap map = ChartFinder::MapAt(c, o);
        // The floor of 1 keeps every window at least 3 pixels wide.
        halves.push_back(std::max(1, std::min(cvRound(CDetectMacbeth::kPatchHalfSize * map.scale),
                                              static_cast<int>(0.3 * CDetectMacbeth::kPatchSize * map.shorter))));
    }
    return halves;
}
