// The chart checks on the shipped sample calibration photograph, changed as
// real photographs differ (exposure, white balance, noise, orientation, a
// larger scene), and on images that hold no usable chart.

#include "CColorCorrection.h"
#include "../support/SampleFolder.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <filesystem>
#include <functional>

namespace {

using ChartCheckTest = SampleFolderTest;

cv::Mat Scaled(const cv::Mat& m, double gain)
{
    cv::Mat out;
    m.convertTo(out, -1, gain);
    return out;
}

// The channels are in OpenCV's blue, green, red order. Blue is scaled by 0.8 and red by 1.15, with
// green left alone, so a grey of 200, 200, 200 becomes 160, 200, 230. Red saturates from level 222
// up.
cv::Mat Cast(const cv::Mat& m)
{
    std::vector<cv::Mat> ch;
    cv::split(m, ch);
    ch[0].convertTo(ch[0], -1, 0.8);
    ch[2].convertTo(ch[2], -1, 1.15);
    cv::Mat out;
    cv::merge(ch, out);
    return out;
}

// The sum is taken in 16-bit signed so noise below 0 or above 255 survives the addition.
// Converting back to 8-bit then clamps it. The fixed seed 7 gives the same noise on every run.
cv::Mat Noisy(const cv::Mat& m, double sigma)
{
    cv::Mat noise(m.size(), CV_16SC3), wide, out;
    cv::RNG rng(7);
    rng.fill(noise, cv::RNG::NORMAL, 0, sigma);
    m.convertTo(wide, CV_16SC3);
    wide += noise;
    wide.convertTo(out, CV_8UC3);
    return out;
}

// A 180-degree turn, which the cases below expect the chart checks to accept.
cv::Mat Turned(const cv::Mat& m)
{
    cv::Mat out;
    cv::rotate(m, out, cv::ROTATE_180);
    return out;
}

// The chart's patch area, two of its four lines or three of its six rows
// hidden under a sheet of light paper.
cv::Mat Covered(const cv::Mat& m, int half)
{
    // The rectangle spans x 410 to 1170 and y 135 to 1275, centred at 790, 705. Halves 0 and 1
    // keep its left and right halves, halves 2 and 3 its top and bottom.
    cv::Rect r(790 - 380, 705 - 570, 760, 1140);
    if (half == 0) {
        r.width /= 2;
    } else if (half == 1) {
        r.x += r.width / 2;
        r.width /= 2;
    } else if (half == 2) {
        r.height /= 2;
    } else {
        r.y += r.height / 2;
        r.height /= 2;
    }
    // The image is cloned so the shared sample stays whole for the other cases; the paper is one
    // flat light grey.
    cv::Mat out = m.clone();
    cv::rectangle(out, r, cv::Scalar(200, 205, 210), cv::FILLED);
    return out;
}

}  // namespace

// Each case is written to calib.png and calibrated by a fresh object, so no case sees an earlier
// one's state.
TEST_F(ChartCheckTest, ChartsPassAndImagesWithoutAChartFail)
{
    const cv::Mat& cal = calibration_;
    // randu overwrites the grey fill with levels from 70 to 129. The sample is pasted at 1200,
    // 700, so it must be at most 1800 wide and 1700 tall to fit.
    cv::Mat scene(2400, 3000, CV_8UC3, cv::Scalar(90, 100, 110));
    cv::randu(scene, cv::Scalar::all(70), cv::Scalar::all(130));
    cal.copyTo(scene(cv::Rect(1200, 700, cal.cols, cal.rows)));
    // The upper bound of randu is exclusive, so 256 lets every level up to 255 appear.
    cv::Mat noise(1400, 1600, CV_8UC3);
    cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(256));
    cv::Mat photo;
    // cv::Size takes width first: 1600 wide, 1400 tall.
    cv::resize(photo_, photo, {1600, 1400});

    struct Case {
        const char* name;
        cv::Mat image;
        bool passes;
        const char* failure;  // the check that fails
    };
    const std::vector<Case> cases = {
        {"sample", cal, true, ""},
        {"sample turned by the camera", cv::imread(VELVANE_SAMPLES "/calibration_180.jpg"), true, ""},
        {"half exposure", Scaled(cal, 0.5), true, ""},
        {"1.4x exposure", Scaled(cal, 1.4), true, ""},
        {"colour cast", Cast(cal), true, ""},
        {"noise of sigma 4", Noisy(cal, 4.0), true, ""},
        {"turned by 180 degrees", Turned(cal), true, ""},
        {"in a larger scene", scene, true, ""},
        {"uniform grey", cv::Mat(1400, 1600, CV_8UC3, cv::Scalar::all(128)), false, "nothing resembles the chart"},
        {"noise", noise, false, "its patches do not lie on the chart's grid"},
        {"the sample photograph", photo, false, "its patches do not lie on the chart's grid"},
        // Half the chart under a sheet of paper: its visible half is a grid
        // of 12 patches, said to be covered.
        {"neutral lines covered", Covered(cal, 0), false, "12 of the 24 patches (the other 12 covered"},
        {"colour lines covered", Covered(cal, 1), false, "12 of the 24 patches (the other 12 covered"},
        {"top rows covered", Covered(cal, 2), false, "12 of the 24 patches (the other 12 covered"},
        {"bottom rows covered", Covered(cal, 3), false, "12 of the 24 patches (the other 12 covered"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Calibrate reads only from a file, so each image goes through a lossless PNG.
        ASSERT_TRUE(cv::imwrite("calib.png", c.image));
        CColorCorrection cc;
        ASSERT_TRUE(cc.LoadReferenceData());
        // Stdout is captured and discarded. Stderr must stay empty, since a failure is expected to
        // be reported through FailureReason.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const bool ok = cc.Calibrate("calib.png");
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(ok, c.passes) << cc.FailureReason();
        EXPECT_EQ(cc.ChartCheck().passed, c.passes);
        if (!c.passes) {
            // rfind with position 0 returns 0 only when the reason starts with this prefix.
            EXPECT_EQ(cc.FailureReason().rfind("calib.png: no chart found (", 0), 0u) << cc.FailureReason();
            EXPECT_NE(cc.FailureReason().find(c.failure), std::string::npos) << cc.FailureReason();
        }
        // This printf runs after the capture has ended, so each case's measurements appear in the
        // test log.
        const ChartCheckResult& r = cc.ChartCheck();
        std::printf("%-28s window sd %6.2f, neutral step %7.2f, range %6.1f, rank corr. %6.3f\n", c.name,
                    r.maxWindowStddev, r.minNeutralStep, r.neutralRange, r.rankCorrelation);
    }
}

// Every failure of the checks as one whole sentence, with what was measured,
// on made patch means: a chart's (B = G = R from its Y), then changed.
TEST_F(ChartCheckTest, FailuresSayWhatWasMeasuredInWholeSentences)
{
    CColorCorrection cc;
    ASSERT_TRUE(cc.LoadReferenceData());
    const cv::Mat& xyz = cc.MeasuredXYZ();
    // Each patch gets B = G = R = 16 + 200 * (Y / 100)^(1/2.2), so Y 100 gives 216 and Y 0 gives
    // 16. Every window's standard deviation is 1.0.
    const auto chart = [&](cv::Mat& means, cv::Mat& sd) {
        means.create(24, 3, CV_32FC1);
        sd = cv::Mat(24, 3, CV_64FC1, cv::Scalar(1.0));
        for (int k = 0; k < 24; ++k) {
            means.row(k).setTo(16.0 + 200.0 * std::pow(xyz.at<double>(k, 1) / 100.0, 1 / 2.2));
        }
    };
    struct Case {
        const char* name;
        std::function<void(cv::Mat&, cv::Mat&)> change;
        const char* reason;  // empty: passes
    };
    const std::vector<Case> cases = {
        {"a chart", [](cv::Mat&, cv::Mat&) {}, ""},
        // A window that is not uniform is a patch covered (left out, the rest
        // checked); many are a search that missed the chart.
        {"a window on an edge: covered", [](cv::Mat&, cv::Mat& sd) { sd.at<double>(7, 1) = 57.0; }, ""},
        {"thirteen windows on edges",
         [](cv::Mat&, cv::Mat& sd) {
             // Thirteen windows at 20 are too many to be a covered patch. The expected reason
             // names patch 7, the one window set to 57.0.
             sd.rowRange(0, 13).setTo(20.0);
             sd.at<double>(7, 1) = 57.0;
         },
         "the measuring window of patch 7 (purplish blue) is not uniform (standard deviation 57.0 levels, at most "
         "12.0 on a chart)"},
        {"seven covered", [](cv::Mat&, cv::Mat& sd) { sd.rowRange(5, 12).setTo(30.0); },
         "the chart is covered: bluish green, orange, purplish blue, moderate red, purple, yellow green and orange "
         "yellow covered (their measuring windows are not uniform); at least 18 of its 24 patches must be seen and "
         "measurable"},
        {"three neutrals covered", [](cv::Mat&, cv::Mat& sd) { sd.rowRange(18, 21).setTo(30.0); },
         "the chart is covered: only 3 of the 6 neutral patches are within the camera's range (white 9.5, neutral 8 "
         "and neutral 6.5 covered (their measuring windows are not uniform)): the tone curves need at least 4"},
        {"a flat image", [](cv::Mat& m, cv::Mat&) { m.setTo(100.0f); },
         "the neutral patches span 0.0 levels from white to black (at least 30 on a chart)"},
        {"two neutrals swapped",
         [](cv::Mat& m, cv::Mat&) {
             // row() shares the matrix's data, so row 20 must be cloned before row 21 overwrites
             // it. Otherwise both rows would end up as row 21.
             cv::Mat n20 = m.row(20).clone();
             m.row(21).copyTo(m.row(20));
             n20.copyTo(m.row(21));
         },
         "the neutral patches do not darken step by step from white to black (patch 20 (neutral 6.5) to patch 21 "
         "(neutral 5): -31.9 levels, at least 2.0 on a chart)"},
        {"colours in no order",
         [](cv::Mat& m, cv::Mat&) {
             // rowRange(0, 18) is a view, so fill writes the 18 colour patches in place. Seed 5
             // makes the correlation 0.40 the same on every run.
             cv::Mat colours = m.rowRange(0, 18);
             cv::RNG(5).fill(colours, cv::RNG::UNIFORM, 0.0, 255.0);
         },
         "the patches' colours do not follow the chart's luminance (rank correlation 0.40, at least 0.80 on a "
         "chart)"},
        {"white and neutral 8 clipped: they are left out",
         [](cv::Mat& m, cv::Mat&) { m.row(18).setTo(m.at<float>(19, 0)); }, ""},
        {"three neutrals clipped, two crushed",
         [](cv::Mat& m, cv::Mat&) {
             // With bounds 0 and 255 passed to FindClipping, rows 18 to 20 count as clipped and
             // rows 22 and 23 as crushed. That leaves patch 21 as the only neutral within range.
             m.rowRange(18, 21).setTo(255.0f);
             m.rowRange(22, 24).setTo(0.0f);
         },
         "only 1 of the 6 neutral patches is within the camera's range (white 9.5, neutral 8 and neutral 6.5 "
         "clipped at the camera's highest level; neutral 3.5 and black 2 crushed to the camera's lowest level): the "
         "tone curves need at least 4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat means, sd;
        chart(means, sd);
        c.change(means, sd);
        // The clipping found on the changed means is passed into CheckChart, which is how clipped
        // or crushed neutrals are left out rather than failing.
        const ChartCheckResult r = CheckChart(means, sd, xyz, FindClipping(means, sd, 18, 0.0, 255.0));
        EXPECT_EQ(r.reason, c.reason);
        // Passing must agree with the reason: empty exactly when the chart passes.
        EXPECT_EQ(r.passed, std::string(c.reason).empty());
    }
}
