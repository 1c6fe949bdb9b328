/*
 * Specialises the model to three separate cubic tone curves. FitToneCurves picks the six neutral
 * rows and fixed targets. FitToneCurvesTo runs the base Fit once per channel with four terms and
 * packs the results into the 12-row matrix. Convert evaluates each channel's cubic directly
 * instead of the full design-matrix product.
 */
#include "CMRegressionLinear.h"

#include "MatValue.h"

#include <cmath>

CMRegressionLinear::CMRegressionLinear() : CMRegression(12) {}

bool CMRegressionLinear::FitToneCurves(const cv::Mat& patches)
{
    // Column i fills rows 4i to 4i+3 of the 12-row coefficient matrix.
    if (patches.dims != 2 || patches.channels() != 1 || patches.rows < kFirstGreyRow + 6 || patches.cols > 3) {
        return false;
    }
    const cv::Mat rgbX = patches.rowRange(kFirstGreyRow, kFirstGreyRow + 6);
    double reflectance[6];
    for (int i = 0; i < 6; ++i) {
        // Copied into a writable local because the Mat below wraps the array without copying and
        // takes non-const data.
        reflectance[i] = kReflectance[i];
    }
    const cv::Mat y(6, 1, CV_64FC1, reflectance);
    return FitToneCurvesTo(rgbX, y);
}

bool CMRegressionLinear::FitToneCurvesTo(const cv::Mat& rgbX, const cv::Mat& y)
{
    CV_Assert(rgbX.cols <= 3 && y.rows == rgbX.rows && y.cols == 1);
    cv::Mat coef = cv::Mat::zeros(termCount, rgbX.cols, CV_64FC1);
    // The base Fit sizes its system by termCount, so 4 makes it solve one channel's cubic; 12 is
    // restored after the loop.
    termCount = 4;
    bool anySingular = false;
    for (int i = 0; i < rgbX.cols; ++i) {
        const cv::Mat x = rgbX.col(i);
        CMRegression::Fit(x, y);
        // Fit overwrites singular on every call, so the flag is accumulated here across channels.
        anySingular = anySingular || singular;
        for (int j = 0; j < 4; ++j) {
            coef.at<double>(j + 4 * i, i) = GetValue(coefMat, j, 0, 0);
        }
    }
    termCount = 12;
    singular = anySingular;
    // Replaces the 4 x 1 coefMat that the last per-channel Fit left behind.
    coefMat = coef.clone();
    return true;
}

double CMRegressionLinear::GetTerm(const cv::Mat& src, int row, int term) const
{
    const double v = GetValue(src, row, term / 4, 0);
    // term / 4 picks the channel and term % 4 the power: term 6 gives channel 1 squared, term 8
    // gives channel 2 to the power 0, which is 1 even for a value of 0.
    return std::pow(v, static_cast<double>(term % 4));
}

cv::Mat CMRegressionLinear::Convert(const cv::Mat& src) const
{
    return ApplyToneCurves(src);
}

cv::Mat CMRegressionLinear::ApplyToneCurves(const cv::Mat& src) const
{
    cv::Mat result(src.rows, src.cols, CV_64FC1);
    if (coefMat.empty()) {
        // An unfitted model converts everything to zero rather than failing.
        result.setTo(0.0);
        return result;
    }
    double b0[3] = {0.0, 0.0, 0.0};
    double b1[3] = {0.0, 0.0, 0.0};
    double b2[3] = {0.0, 0.0, 0.0};
    double b3[3] = {0.0, 0.0, 0.0};
    const int k = src.cols;
    CV_Assert(k <= 3);
    for (int i = 0; i < k; ++i) {
        b0[i] = coefMat.at<double>(4 * i, i);
        b1[i] = coefMat.at<double>(4 * i + 1, i);
        b2[i] = coefMat.at<double>(4 * i + 2, i);
        b3[i] = coefMat.at<double>(4 * i + 3, i);
    }
    const int n = src.rows;
#pragma omp parallel for schedule(dynamic, 1)
    for (int r = 0; r < n; ++r) {
        double* out = result.ptr<double>(r);
        for (int i = 0; i < k; ++i) {
            const double v = GetValue(src, r, i, 0);
            // Only the diagonal blocks of coefMat are read, so each output channel depends on its
            // own input channel alone.
            out[i] = b0[i] + b1[i] * v + b2[i] * v * v + b3[i] * v * v * v;
        }
    }
    return result;
}
