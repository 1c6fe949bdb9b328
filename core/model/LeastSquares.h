#pragma once

#include <opencv2/core.hpp>

// The least-squares solver of the fits and checks (the classic regression
// keeps its own normal equations, whose numbers the classic run's bytes
// depend on): OpenCV's singular value decomposition.
//
// Solves design x coef = target (one column of coef per column of target)
// in the least-squares sense. False, `coef` untouched, when the design is
// singular: its smallest singular value at most `relativeTolerance` times
// its largest (or not a number).
bool SolveLeastSquares(const cv::Mat& design, const cv::Mat& target, cv::Mat& coef,
                       double relativeTolerance = 1e-12);
