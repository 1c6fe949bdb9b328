/*
 * Copies the kept rows one by one into a fresh matrix of the same type and width; when nothing is
 * kept the result has zero rows.
 */
#include "UsedRows.h"

cv::Mat UsedRows(const cv::Mat& m, const std::vector<char>& use, int first, bool tone)
{
    std::vector<int> keep;
    for (int r = 0; r < m.rows; ++r) {
        const char u = use[static_cast<size_t>(first + r)];
        if (u == kUsed || (tone && u == kToneOnly)) {
            keep.push_back(r);
        }
    }
    cv::Mat out(static_cast<int>(keep.size()), m.cols, m.type());
    for (size_t i = 0; i < keep.size(); ++i) {
        m.row(keep[i]).copyTo(out.row(static_cast<int>(i)));
    }
    return out;
}
