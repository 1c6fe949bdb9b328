/*
 * Exercises CColorCorrection in a temporary working folder that holds the reference tables and
 * calib.png. LoadReferenceData has to run before Calibrate, and Calibrate fits a linearising model
 * and then an XYZ model from float copies of the patch data. The tests cover the conversion chain,
 * exact reproduction of affine measurements, missing and malformed tables reported through a
 * RecordingSink and through the program's classic run, and failed calibrations. Each failed
 * calibration is expected to keep the earlier model and patch samples unchanged.
 */
#include "CColorCorrection.h"
#include "../support/ChartFixture.h"
#include "../support/TempDir.h"

#include "../support/RecordingSink.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

namespace {

// Runs in a working folder holding the reference data and "calib.png".
class ColorCorrectionTest : public testing::Test {
protected:
    // The fixture is written first and then made the current folder, so the relative paths
    // calib.png and data/... resolve. The old folder is restored in TearDown, and the stdout
    // capture opened here is closed there.
    void SetUp() override
    {
        ChartFixture::WriteWorkingFolder(dir_);
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_.path());
        testing::internal::CaptureStdout();
    }
    void TearDown() override
    {
        testing::internal::GetCapturedStdout();
        std::filesystem::current_path(old_);
    }

    TempDir dir_;
    std::filesystem::path old_;
};

// `table` with its line `number` (from 1) replaced by `line`.
std::string WithLine(const std::string& table, int number, const std::string& line)
{
    size_t at = 0;
    for (int n = 1; n < number; ++n) {
        at = table.find('\n', at) + 1;
    }
    return table.substr(0, at) + line + table.substr(table.find('\n', at));
}

}  // namespace

TEST_F(ColorCorrectionTest, CalibratesFromTheChartAndFitsXYZFromFloatCopies)
{
    CColorCorrection cc;
    // Before any table is loaded or calibration made, both conversions return zero.
    EXPECT_EQ(cc.LinearizeColor(cv::Scalar(10, 20, 30)), cv::Scalar::all(0));
    EXPECT_EQ(cc.ColorToXYZ(cv::Scalar(10, 20, 30)), cv::Scalar::all(0));
    ASSERT_TRUE(cc.LoadReferenceData());
    ASSERT_TRUE(cc.Calibrate("calib.png"));

    // The flat patches are measured exactly.
    const auto colours = ChartFixture::PatchColours();
    const cv::Mat& crgb = cc.PatchSamples();
    ASSERT_EQ(crgb.type(), CV_32FC1);
    for (int k = 0; k < 24; ++k) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(crgb.at<float>(k, c), colours[k][c]) << k << "," << c;
        }
    }

    // The XYZ model equals a fit from the float roundings of lrgb and xyzM.
    cv::Mat lrgbF, xyzF;
    // Refitting with 4 on the float-rounded copies must give exactly the model's coefficients: a
    // norm of 0, not merely close.
    cc.LinearPatches().convertTo(lrgbF, CV_32FC1);
    cc.MeasuredXYZ().convertTo(xyzF, CV_32FC1);
    CMRegressionRGB fromFloats(4);
    fromFloats.Fit(lrgbF, xyzF);
    EXPECT_EQ(cv::norm(fromFloats.Coefficients(), cc.XyzModel().Coefficients(), cv::NORM_INF), 0.0);

    // The chain, and member 3 ignored on the way in and zero on the way out.
    const cv::Scalar lin = cc.LinearizeColor(cv::Scalar(10, 20, 30, 77));
    EXPECT_EQ(lin, cc.LinearModel().ConvertColor(cv::Scalar(10, 20, 30)));
    EXPECT_EQ(lin[3], 0.0);
    EXPECT_EQ(cc.ColorToXYZ(lin), cc.XyzModel().ConvertColor(lin));

    // A second calibration from the same photograph changes nothing.
    const cv::Mat coef = cc.XyzModel().Coefficients().clone();
    ASSERT_TRUE(cc.Calibrate("calib.png"));
    EXPECT_EQ(cv::norm(coef, cc.XyzModel().Coefficients(), cv::NORM_INF), 0.0);

    // A failed calibration keeps the earlier one.
    EXPECT_FALSE(cc.Calibrate("missing.png"));
    EXPECT_TRUE(cc.IsCalibrated());
    EXPECT_EQ(cv::norm(coef, cc.XyzModel().Coefficients(), cv::NORM_INF), 0.0);
}

TEST_F(ColorCorrectionTest, ExactAffineMeasurementsAreReproduced)
{
    // Replace the measured XYZ by an exact affine function of the linearised
    // patches of a first calibration.
    CColorCorrection first;
    ASSERT_TRUE(first.LoadReferenceData());
    ASSERT_TRUE(first.Calibrate("calib.png"));
    const cv::Mat& lrgb = first.LinearPatches();
    // %.17g writes each double so it reads back exactly. Patch values of b = g = r = 0 would give
    // X 2, Y 1, Z 3.
    std::string table = "patch,X,Y,Z\n";
    char line[200];
    for (int k = 0; k < 24; ++k) {
        const double b = lrgb.at<double>(k, 0), g = lrgb.at<double>(k, 1), r = lrgb.at<double>(k, 2);
        std::snprintf(line, sizeof line, "p%d,%.17g,%.17g,%.17g\n", k, 2 + 20 * b + 30 * g + 40 * r,
                      1 + 10 * b + 60 * g + 20 * r, 3 + 70 * b + 10 * g + 5 * r);
        table += line;
    }
    dir_.Write("data/MeasuredMacbethXYZ.csv", table);

    CColorCorrection cc;
    ASSERT_TRUE(cc.LoadReferenceData());
    ASSERT_TRUE(cc.Calibrate("calib.png"));
    for (int k = 0; k < 24; ++k) {
        const cv::Scalar xyz =
            cc.ColorToXYZ(cv::Scalar(lrgb.at<double>(k, 0), lrgb.at<double>(k, 1), lrgb.at<double>(k, 2)));
        for (int c = 0; c < 3; ++c) {
            const double expected = cc.MeasuredXYZ().at<double>(k, c);
            // The fit works from float copies, so only closeness is asked. The tolerance is 1e-5
            // of the size with a floor of 1: 5e-4 for an expected 50, and 1e-5 for an expected
            // 0.2.
            EXPECT_NEAR(xyz[c], expected, 1e-5 * std::max(1.0, std::abs(expected))) << k << "," << c;
        }
    }
}

TEST_F(ColorCorrectionTest, AMissingMonitorTableIsReportedAndFailsNothingAMissingXYZTableDoes)
{
    // Without the monitor table, loading still succeeds and reports the missing file on the output
    // channel. The message spells the folder Data with a backslash.
    std::filesystem::remove("data/MonitorXYZ4913N.csv");
    CColorCorrection cc;
    RecordingSink loading;
    cc.SetDiagnostics(&loading);
    EXPECT_TRUE(cc.LoadReferenceData());
    EXPECT_EQ(loading.out, "Can't open csv file: Data\\MonitorXYZ4913N.csv\n");
    EXPECT_FALSE(cc.MeasuredXYZ().empty());
    EXPECT_TRUE(cc.Calibrate("calib.png"));
    EXPECT_EQ(loading.err, "");

    std::filesystem::remove("data/MeasuredMacbethXYZ.csv");
    CColorCorrection noXYZ;
    // Without the XYZ table, loading fails. Calibrate then refuses and writes its reason to the
    // error channel.
    EXPECT_FALSE(noXYZ.LoadReferenceData());
    EXPECT_TRUE(noXYZ.MeasuredXYZ().empty());
    RecordingSink messages;
    noXYZ.SetDiagnostics(&messages);
    EXPECT_FALSE(noXYZ.Calibrate("calib.png"));
    EXPECT_NE(messages.err.find("calibration is impossible"), std::string::npos);
    EXPECT_FALSE(noXYZ.IsCalibrated());
}

TEST_F(ColorCorrectionTest, MalformedMeasuredTableStopsTheCalibrationSayingWhy)
{
    const std::string table = ReadFile(dir_ / "data/MeasuredMacbethXYZ.csv");
    struct Case {
        const char* name;
        std::string table;
        const char* reason;
    };
    const Case cases[] = {
        {"letters", WithLine(table, 5, "p3,1,abc,2"), "line 5, column 3 (Y): \"abc\" is not a number"},
        {"negative", WithLine(table, 7, "p5,1,2,-0.25"),
         "line 7, column 4 (Z): \"-0.25\" is negative: this table holds no negative values"},
        {"23 rows", table.substr(0, table.rfind('\n', table.size() - 2) + 1),
         "the file ends after line 24 with 23 of the 24 data rows"},
        {"25 rows", table + "p24,1,2,3\n", "line 26: \"p24,1,2,3\" follows the last of the 24 data rows"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir_.Write("data/MeasuredMacbethXYZ.csv", c.table);
        CColorCorrection cc;
        // A table that fails to parse leaves MeasuredXYZ empty, and the same reason is repeated
        // when Calibrate is attempted.
        EXPECT_FALSE(cc.LoadReferenceData());
        EXPECT_TRUE(cc.MeasuredXYZ().empty());
        RecordingSink messages;
        cc.SetDiagnostics(&messages);
        EXPECT_FALSE(cc.Calibrate("calib.png"));
        EXPECT_EQ(messages.err,
                  std::string("The measured XYZ of the chart (Data\\MeasuredMacbethXYZ.csv) is not loaded: ") +
                      c.reason + "; calibration is impossible.\n");
        EXPECT_FALSE(cc.IsCalibrated());
    }
}

TEST_F(ColorCorrectionTest, ClassicRunRefusesAMeasuredTableWithText)
{
    const std::string table = ReadFile(dir_ / "data/MeasuredMacbethXYZ.csv");
    dir_.Write("data/MeasuredMacbethXYZ.csv", WithLine(table, 5, "p3,1,abc,2"));
    cv::imwrite(dir_ / "photo.png", cv::Mat(2, 2, CV_8UC3, cv::Scalar(10, 20, 30)));
    // The binary runs in its classic form: photo, calibration image, output file. The csv error
    // goes to stdout, the calibration failure goes to stderr, status is 1, and no output file is
    // created.
    const RunResult r = RunIn(dir_.path().string(), VELVANE_BIN, {"photo.png", "calib.png", "out.txt"});
    EXPECT_EQ(r.status, 1);
    const std::string where = "line 5, column 3 (Y): \"abc\" is not a number";
    EXPECT_EQ(r.out, "Csv file error: Data\\MeasuredMacbethXYZ.csv: " + where + "\n");
    EXPECT_EQ(r.err, "The measured XYZ of the chart (Data\\MeasuredMacbethXYZ.csv) is not loaded: " + where +
                         "; calibration is impossible.\nCalibration failed: no output was written to out.txt.\n");
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "out.txt"));
}

TEST_F(ColorCorrectionTest, CalibrationThatCannotBeRightFailsAndKeepsTheEarlierOne)
{
    CColorCorrection cc;
    ASSERT_TRUE(cc.LoadReferenceData());
    ASSERT_TRUE(cc.Calibrate("calib.png"));
    // These copies are the earlier calibration that each failing case must leave untouched.
    const cv::Mat coef = cc.XyzModel().Coefficients().clone();
    const cv::Mat samples = cc.PatchSamples().clone();

    const cv::Point c = ChartFixture::Centre();
    struct Case {
        const char* name;
        cv::Mat image;
        const char* reason;
    };
    // Greys all alike: the tone fit has nothing to go on.
    cv::Mat flatGreys = ChartFixture::RenderChart(ChartFixture::CalibrationSize(), c, 0.0);
    // The band is 160 wide and 1120 tall, starting at x c.x - 365 and y c.y - 560. It is filled
    // with level 120, so every neutral measures the same and they span 0 levels.
    flatGreys(cv::Rect(c.x - 285 - 80, c.y - 560, 160, 1120)).setTo(cv::Scalar::all(120));
    const std::vector<Case> cases = {
        // The rightmost line of patches beyond the right edge of the frame.
        {"patch outside", ChartFixture::RenderChart({c.x + 200, 1400}, c, 0.0), "lies outside the photograph"},
        {"neutral greys alike", flatGreys, "the neutral patches span 0.0 levels"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The same object is recalibrated from each broken image. Its state must still be the good
        // calibration afterwards, and nothing may go to the error channel.
        ASSERT_TRUE(cv::imwrite("calib.png", k.image));
        RecordingSink messages;
        cc.SetDiagnostics(&messages);
        EXPECT_FALSE(cc.Calibrate("calib.png"));
        EXPECT_EQ(messages.err, "");
        EXPECT_NE(cc.FailureReason().find(k.reason), std::string::npos) << cc.FailureReason();
        EXPECT_TRUE(cc.IsCalibrated());
        EXPECT_EQ(cv::norm(coef, cc.XyzModel().Coefficients(), cv::NORM_INF), 0.0);
        EXPECT_EQ(cv::norm(samples, cc.PatchSamples(), cv::NORM_INF), 0.0);
    }
}
