/*
 * Checks the colour-regression models against data built from known functions, so a correct fit
 * must reproduce them to rounding. CMRegressionRGB is fitted from N×3 source and target rows with
 * a chosen number of polynomial terms. It is then used through Convert for whole matrices,
 * ConvertColor for one colour and EstimateError for per-column residuals. CMRegressionLinear fits
 * one cubic per channel from the grey rows 18 to 23 of a 24-row patch matrix, keeping the channels
 * apart in a 12×3 coefficient block.
 */
#include "CMRegressionLinear.h"
#include "CMRegressionRGB.h"
#include "MatValue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

// 24 samples whose XYZ is an exact affine function of B, G, R.
void MakeAffineSamples(cv::Mat& src, cv::Mat& dst)
{
    // Row 0 of k is the offset and rows 1 to 3 weigh columns 0, 1 and 2, so target column m is
    // k[0][m] + k[1][m]·src0 + k[2][m]·src1 + k[3][m]·src2; with all three at 10, column 0 is 1.5
    // + 4 + 3.5 + 2 = 11.
    const double k[4][3] = {{1.5, -2.0, 0.25}, {0.4, 0.1, 0.02}, {0.35, 0.7, 0.1}, {0.2, 0.1, 0.9}};
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(0.0, 255.0);
    src.create(24, 3, CV_64FC1);
    dst.create(24, 3, CV_64FC1);
    for (int r = 0; r < 24; ++r) {
        for (int c = 0; c < 3; ++c) {
            src.at<double>(r, c) = u(rng);
        }
        for (int m = 0; m < 3; ++m) {
            dst.at<double>(r, m) = k[0][m] + k[1][m] * src.at<double>(r, 0) + k[2][m] * src.at<double>(r, 1) +
                                   k[3][m] * src.at<double>(r, 2);
        }
    }
}

}  // namespace

TEST(GetValue, ReadsEverySingleChannelDepthAsDouble)
{
    // The float entry is compared with 0.1f widened, not with 0.1, because 0.1f and the double 0.1
    // are different numbers.
    cv::Mat f(1, 2, CV_32FC1);
    f.at<float>(0, 1) = 0.1f;
    EXPECT_EQ(GetValue(f, 0, 1, 0), static_cast<double>(0.1f));
    cv::Mat d(1, 1, CV_64FC1, cv::Scalar(0.1));
    EXPECT_EQ(GetValue(d, 0, 0, 0), 0.1);
    cv::Mat b(1, 1, CV_8UC1, cv::Scalar(200));
    EXPECT_EQ(GetValue(b, 0, 0, 0), 200.0);
    cv::Mat s(1, 1, CV_16SC1, cv::Scalar(-300));
    EXPECT_EQ(GetValue(s, 0, 0, 0), -300.0);
    cv::Mat c3(1, 1, CV_8UC3, cv::Scalar(1, 2, 3));
    EXPECT_EQ(GetValue(c3, 0, 0, 2), 3.0);
    // Channel 3 does not exist in a three-channel matrix, and GetValue is expected to answer 0.0
    // for it.
    EXPECT_EQ(GetValue(c3, 0, 0, 3), 0.0);
}

// A cubic of three variables with every one of its 14 terms is fitted
// exactly from 30 samples and predicts new ones: a term missing from the
// model's table, or counted twice, leaves the fit short of it.
TEST(CMRegressionRGB, FourteenTermsReproduceAnyCubicWithThoseTerms)
{
    // The 14 terms are 1, a, b, c, ab, bc, ac, a², b², c², abc, a³, b³, c³; k = 1 + m scales some
    // of them so each target column needs its own coefficients.
    const auto cubic = [](double a, double b, double c, int m) {
        const double k = 1.0 + m;
        return 0.5 * k - 0.2 * a + 0.3 * b + 0.1 * k * c + 0.01 * a * b - 0.02 * b * c + 0.015 * a * c +
               0.004 * k * a * a - 0.003 * b * b + 0.002 * c * c + 1e-4 * a * b * c + 2e-5 * a * a * a -
               3e-5 * k * b * b * b + 1e-5 * c * c * c;
    };
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(0.0, 10.0);
    const auto samples = [&](int n, cv::Mat& src, cv::Mat& dst) {
        src.create(n, 3, CV_64FC1);
        dst.create(n, 3, CV_64FC1);
        for (int r = 0; r < n; ++r) {
            for (int c = 0; c < 3; ++c) {
                src.at<double>(r, c) = u(rng);
            }
            for (int m = 0; m < 3; ++m) {
                dst.at<double>(r, m) = cubic(src.at<double>(r, 0), src.at<double>(r, 1), src.at<double>(r, 2), m);
            }
        }
    };
    cv::Mat src, dst, testSrc, testDst;
    // Thirty samples give more equations than the 14 unknowns, and the ten fresh samples test
    // prediction rather than only the fit.
    samples(30, src, dst);
    samples(10, testSrc, testDst);
    CMRegressionRGB model(14);
    ASSERT_TRUE(model.Fit(src, dst));
    EXPECT_LT(cv::norm(model.Convert(testSrc), testDst, cv::NORM_INF), 1e-6);
}

TEST(CMRegressionRGB, ExactAffineFitIsReproduced)
{
    cv::Mat src, dst;
    MakeAffineSamples(src, dst);
    CMRegressionRGB model(4);
    // Four terms are the constant and the three linear ones, which matches the shape of k exactly.
    model.Fit(src, dst);
    ASSERT_EQ(model.Coefficients().rows, 4);
    ASSERT_EQ(model.Coefficients().cols, 3);
    const cv::Mat converted = model.Convert(src);
    ASSERT_EQ(converted.type(), CV_64FC1);
    EXPECT_LT(cv::norm(converted, dst, cv::NORM_INF), 1e-9);
    model.EstimateError(src, dst);
    ASSERT_EQ(model.Errors().size(), cv::Size(3, 1));
    EXPECT_LT(cv::norm(model.Errors(), cv::NORM_INF), 1e-9);

    // ConvertColor is the single-row Convert; component 3 in is ignored.
    const cv::Scalar c = model.ConvertColor(cv::Scalar(10, 20, 30, 99));
    const cv::Mat row = model.Convert((cv::Mat_<double>(1, 3) << 10, 20, 30));
    for (int m = 0; m < 3; ++m) {
        EXPECT_EQ(c[m], row.at<double>(0, m));
    }
    EXPECT_EQ(c[3], 0.0);
}

TEST(CMRegressionRGB, FloatSourcesFitLikeTheirDoubleWidening)
{
    cv::Mat src, dst, srcF, dstF, srcD, dstD;
    MakeAffineSamples(src, dst);
    // Narrowing to float and widening back yields doubles equal to the float values, so both
    // models see the same numbers and their coefficients must agree bit for bit.
    src.convertTo(srcF, CV_32FC1);
    dst.convertTo(dstF, CV_32FC1);
    srcF.convertTo(srcD, CV_64FC1);
    dstF.convertTo(dstD, CV_64FC1);
    CMRegressionRGB a(4), b(4);
    a.Fit(srcF, dstF);
    b.Fit(srcD, dstD);
    EXPECT_EQ(cv::norm(a.Coefficients(), b.Coefficients(), cv::NORM_INF), 0.0);
}

TEST(CMRegressionRGB, SingularNormalMatrixGivesZeroCoefficients)
{
    // Identical samples, and a model asking for a term beyond the list.
    cv::Mat same(5, 3, CV_64FC1, cv::Scalar(7.0));
    // With five equal rows, every non-constant column of the design matrix is a multiple of the
    // constant column, so the normal matrix is singular for any term count above one.
    cv::Mat target(5, 3, CV_64FC1, cv::Scalar(3.0));
    for (int terms : {4, 15}) {
        CMRegressionRGB model(terms);
        model.Fit(same, target);
        ASSERT_EQ(model.Coefficients().size(), cv::Size(3, terms));
        EXPECT_EQ(cv::countNonZero(model.Coefficients()), 0) << terms << " terms";
        EXPECT_EQ(cv::countNonZero(model.Convert(same)), 0);
    }
}

TEST(CMRegressionRGB, EstimateErrorDividesBySampleCount)
{
    // A constant model fits the mean; the error is the population deviation.
    CMRegressionRGB model(1);
    // All-zero sources leave only the constant term, whose least-squares value is each target
    // column's mean.
    const cv::Mat src = cv::Mat::zeros(4, 3, CV_64FC1);
    const cv::Mat dst = (cv::Mat_<double>(4, 3) << 1, 0, 5, 2, 0, 5, 3, 0, 5, 4, 0, 5);
    model.Fit(src, dst);
    model.EstimateError(src, dst);
    ASSERT_EQ(model.Errors().cols, 3);
    // Column 0 has mean 2.5, and its squared residuals are 2.25 + 0.25 + 0.25 + 2.25 = 5; dividing
    // by 4 samples gives 1.25, while dividing by 3 would give sqrt(5/3) and fail.
    EXPECT_DOUBLE_EQ(model.Errors().at<double>(0, 0), std::sqrt(1.25));
    EXPECT_EQ(model.Errors().at<double>(0, 1), 0.0);
    EXPECT_EQ(model.Errors().at<double>(0, 2), 0.0);
}

TEST(CMRegressionRGB, SecondFitReplacesCoefficientsAndFollowsTargetColumns)
{
    cv::Mat src, dst;
    MakeAffineSamples(src, dst);
    CMRegressionRGB model(4);
    model.Fit(src, dst);
    model.Fit(src, dst.colRange(0, 2));
    EXPECT_EQ(model.Coefficients().cols, 2);
}

TEST(CMRegression, UnfittedModelsConvertToZero)
{
    CMRegressionRGB rgb(4);
    CMRegressionLinear tone;
    EXPECT_EQ(rgb.ConvertColor(cv::Scalar(1, 2, 3)), cv::Scalar::all(0));
    EXPECT_EQ(tone.ConvertColor(cv::Scalar(1, 2, 3)), cv::Scalar::all(0));
}

namespace {

// A monotone cubic and the camera values at which it takes the reference
// values of the grey patches.
double Cubic(double x)
{
    // Its derivative 0.002 + 2e-5·x + 1.5e-7·x² has no real root, so the cubic rises everywhere
    // and each value has a single preimage.
    return 0.05 + 0.002 * x + 1e-5 * x * x + 5e-8 * x * x * x;
}

double SolveCubic(double y)
{
    // Bisection on [-50, 400], where Cubic runs from about -0.031 to 5.65; 200 halvings shrink the
    // bracket far below double spacing.
    double lo = -50.0, hi = 400.0;
    for (int i = 0; i < 200; ++i) {
        const double mid = 0.5 * (lo + hi);
        (Cubic(mid) < y ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

cv::Mat GreyPatches(int type)
{
    cv::Mat patches(24, 3, CV_64FC1, cv::Scalar(-1.0));
    for (int i = 0; i < 6; ++i) {
        const double x = SolveCubic(CMRegressionLinear::kReflectance[i]);
        patches.at<double>(18 + i, 0) = x;
        // Channel 1 reads 2x for the same reference, so its fitted curve is Cubic(x/2), with the
        // same constant and a linear coefficient of 0.001.
        patches.at<double>(18 + i, 1) = 2.0 * x;  // channel 1 has another curve
        patches.at<double>(18 + i, 2) = x;
    }
    cv::Mat typed;
    patches.convertTo(typed, type);
    return typed;
}

}  // namespace

TEST(CMRegressionLinear, ExactCubicIsReproducedPerChannel)
{
    const cv::Mat patches = GreyPatches(CV_64FC1);
    CMRegressionLinear model;
    ASSERT_TRUE(model.FitToneCurves(patches));
    EXPECT_EQ(model.TermCount(), 12);
    const cv::Mat& coef = model.Coefficients();
    ASSERT_EQ(coef.rows, 12);
    ASSERT_EQ(coef.cols, 3);
    for (int r = 0; r < 12; ++r) {
        for (int c = 0; c < 3; ++c) {
            // Row r belongs to channel r / 4; for example, rows 4 to 11 of column 0 must be zero.
            if (r / 4 != c) {
                EXPECT_EQ(coef.at<double>(r, c), 0.0) << r << "," << c;
            }
        }
    }
    // Rows 0 to 3 of column 0 are b0 to b3 of Cubic itself (0.05, 0.002, 1e-5, 5e-8); row 9 is b1
    // of channel 2, which follows the same curve.
    EXPECT_NEAR(coef.at<double>(0, 0), 0.05, 1e-9);
    EXPECT_NEAR(coef.at<double>(1, 0), 0.002, 1e-11);
    EXPECT_NEAR(coef.at<double>(3, 0), 5e-8, 1e-14);
    EXPECT_NEAR(coef.at<double>(9, 2), 0.002, 1e-11);

    const cv::Mat lin = model.Convert(patches);
    for (int i = 0; i < 6; ++i) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(lin.at<double>(18 + i, c), CMRegressionLinear::kReflectance[i], 1e-9);
        }
    }
    // Zero maps to b0 of each channel; channels do not influence each other.
    const cv::Scalar zero = model.ConvertColor(cv::Scalar(0, 0, 0, 5));
    EXPECT_EQ(zero[0], coef.at<double>(0, 0));
    EXPECT_EQ(zero[1], coef.at<double>(4, 1));
    EXPECT_EQ(zero[2], coef.at<double>(8, 2));
    EXPECT_EQ(zero[3], 0.0);
    const cv::Scalar a = model.ConvertColor(cv::Scalar(10, 20, 30));
    const cv::Scalar b = model.ConvertColor(cv::Scalar(10, 200, 31));
    EXPECT_EQ(a[0], b[0]);
    EXPECT_NE(a[1], b[1]);
}

TEST(CMRegressionLinear, FloatPatchesFitLikeTheirDoubleWidening)
{
    const cv::Mat f = GreyPatches(CV_32FC1);
    cv::Mat d;
    f.convertTo(d, CV_64FC1);
    CMRegressionLinear fromFloat, fromDouble;
    fromFloat.FitToneCurves(f);
    fromDouble.FitToneCurves(d);
    EXPECT_EQ(cv::norm(fromFloat.Coefficients(), fromDouble.Coefficients(), cv::NORM_INF), 0.0);
}

TEST(CMRegressionLinear, PatchesOfAnotherShapeAreRefused)
{
    // Column i of the patches fills rows 4i to 4i+3 of a 12-row matrix: a fourth
    // column would write past it.
    struct Case {
        const char* what;
        cv::Mat patches;
    };
    const Case cases[] = {
        {"4 columns", cv::Mat(24, 4, CV_64FC1, cv::Scalar(10.0))},
        {"23 rows", cv::Mat(23, 3, CV_64FC1, cv::Scalar(10.0))},
        {"3 channels", cv::Mat(24, 1, CV_64FC3, cv::Scalar::all(10.0))},
        {"empty", cv::Mat()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CMRegressionLinear model;
        EXPECT_FALSE(model.FitToneCurves(c.patches));
        EXPECT_TRUE(model.Coefficients().empty());
    }
    // A fitted model stays as it was.
    CMRegressionLinear model;
    ASSERT_TRUE(model.FitToneCurves(GreyPatches(CV_64FC1)));
    const cv::Mat before = model.Coefficients().clone();
    EXPECT_FALSE(model.FitToneCurves(cases[0].patches));
    EXPECT_EQ(cv::norm(model.Coefficients(), before, cv::NORM_INF), 0.0);
}

TEST(CMRegressionLinear, TermsArePowersOfOneColumn)
{
    CMRegressionLinear model;
    const cv::Mat s = (cv::Mat_<double>(1, 3) << 2, 3, 5);
    // Term t is column t / 4 raised to the power t % 4: term 5 is column 1 to the first (3), term
    // 11 is column 2 cubed (125) and term 8 is column 2 to the zeroth (1).
    EXPECT_EQ(model.GetTerm(s, 0, 5), 3.0);
    EXPECT_EQ(model.GetTerm(s, 0, 11), 125.0);
    EXPECT_EQ(model.GetTerm(s, 0, 8), 1.0);
    const cv::Mat z = cv::Mat::zeros(1, 3, CV_64FC1);
    EXPECT_EQ(model.GetTerm(z, 0, 0), 1.0);
}
