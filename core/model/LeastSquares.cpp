/*
 * Refuses underdetermined or near-singular designs before solving by singular value decomposition,
 * so coef changes only when it returns true.
 */
#include "LeastSquares.h"

bool SolveLeastSquares(const cv::Mat& design, const cv::Mat& target, cv::Mat& coef, double relativeTolerance)
{
    CV_Assert(design.type() == CV_64FC1 && target.type() == CV_64FC1 && design.rows == target.rows);
    if (design.rows < design.cols || design.cols == 0) {
        return false;
    }
    cv::SVD svd(design, cv::SVD::NO_UV);
    const double* w = svd.w.ptr<double>();
    // Written negated so that a not-a-number singular value is refused too.
    if (!(w[design.cols - 1] > w[0] * relativeTolerance)) {
        return false;
    }
    cv::solve(design, target, coef, cv::DECOMP_SVD);
    return true;
}
