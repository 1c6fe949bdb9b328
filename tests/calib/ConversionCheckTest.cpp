// The check of a conversion before it is trusted (CheckConversion): on
// models made to sit at its limits, on fresh calibrations of the shipped
// sample photographs, and through `velvane convert` on calibration files
// that once crashed it.

#include "CColorCorrection.h"
#include "CalibrationRecord.h"
#include "CalibrationFile.h"
#include "ColorModelFit.h"
#include "ConversionCheck.h"
#include "../support/ChartFixture.h"
#include "../support/SampleFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace {

// A model whose tone tables are the camera values themselves (0 to 255 on
// every channel), white 100, 100, 100, and a zero map.
ColorModel Identity(ColorModel::MapForm form)
{
    ColorModel m;
    m.name = form == ColorModel::MapForm::kAffine ? "reflectance" : "root-polynomial";
    m.form = form;
    for (int c = 0; c < 3; ++c) {
        m.tone[c][1] = 1.0;
        m.toneRange[c][0] = 0.0;
        m.toneRange[c][1] = 255.0;
        m.white[c] = 100.0;
    }
    return m;
}

}  // namespace

TEST(ConversionCheckTest, RefusesWhatCanGiveImplausibleNumbersAndNamesTheField)
{
    using Form = ColorModel::MapForm;
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        Form form;
        std::function<void(ColorModel&)> change;
        const char* field;   // empty: the model passes
        std::string reason;  // the whole reason
    };
    const Case cases[] = {
        {"identity", Form::kAffine, [](ColorModel&) {}, "", ""},
        {"white at its bounds", Form::kAffine, [](ColorModel& m) { m.white[0] = 1e-3, m.white[2] = 1e5; }, "", ""},
        {"white zero", Form::kAffine, [](ColorModel& m) { m.white[0] = 0.0; }, "white[0]",
         "is 0, not from 0.001 to 100000"},
        {"white negative", Form::kAffine, [](ColorModel& m) { m.white[1] = -100.0; }, "white[1]",
         "is -100, not from 0.001 to 100000"},
        {"white just too small", Form::kAffine, [](ColorModel& m) { m.white[2] = 0.00099; }, "white[2]",
         "is 0.00099, not from 0.001 to 100000"},
        {"white 1e308", Form::kAffine, [](ColorModel& m) { m.white[0] = 1e308; }, "white[0]",
         "is 1e+308, not from 0.001 to 100000"},
        {"white not a number", Form::kAffine, [](ColorModel& m) { m.white[1] = std::nan(""); }, "white[1]",
         "is nan, not from 0.001 to 100000"},
        {"white infinite", Form::kAffine, [&](ColorModel& m) { m.white[2] = inf; }, "white[2]",
         "is inf, not from 0.001 to 100000"},

        // Tone tables: every camera value 0 to 255, clamped as the
        // conversion clamps it.
        {"tone table at its bound", Form::kAffine, [](ColorModel& m) { m.tone[2][1] = 1e4 / 255; }, "", ""},
        {"tone coefficient 1e300", Form::kAffine, [](ColorModel& m) { m.tone[0][3] = 1e300; }, "coefficients.tone.b",
         "gives 1e+300 at camera value 1, beyond 10000 in size"},
        {"tone table not finite", Form::kAffine, [](ColorModel& m) { m.tone[1][2] = 1e308, m.tone[1][3] = -1e308; },
         "coefficients.tone.g", "gives nan at camera value 2, not a finite number"},
        {"log tone beyond the bound", Form::kAffine,
         [](ColorModel& m) {
             m.logTone = true;
             m.tone[0][1] = m.tone[1][1] = 0.01;
             m.tone[2][1] = 0.04;
             m.toneRange[2][1] = 240.0;
         },
         "coefficients.tone.r", "gives 10301 at camera value 231, beyond 10000 in size"},
        {"range clamps beyond the bound", Form::kAffine,
         [](ColorModel& m) { m.toneRange[1][0] = 2e4, m.toneRange[1][1] = 3e4; }, "coefficients.tone.g",
         "gives 20000 at camera value 0, beyond 10000 in size"},

        // Affine map: its exact extremes, at the corners of the tables'
        // box, against 10000 times the white.
        {"constant at the bound", Form::kAffine, [](ColorModel& m) { m.map[0][1] = -1e6; }, "", ""},
        {"constant beyond", Form::kAffine, [](ColorModel& m) { m.map[0][1] = -1.001e6; }, "coefficients.xyz.Y",
         "can make Y of an 8-bit colour 10010 times the white's, beyond 10000"},
        {"slope to the bound", Form::kAffine, [](ColorModel& m) { m.map[0][0] = -20000.0, m.map[1][0] = 4000.0; }, "",
         ""},
        {"slope beyond", Form::kAffine, [](ColorModel& m) { m.map[0][0] = -19000.0, m.map[1][0] = 4000.0; },
         "coefficients.xyz.X", "can make X of an 8-bit colour 10010 times the white's, beyond 10000"},
        // Terms of opposite signs never reach the sum of their sizes.
        {"opposite terms", Form::kAffine, [](ColorModel& m) { m.map[2][2] = 3000.0, m.map[3][2] = -3000.0; }, "", ""},
        {"X coefficient 1.7e308", Form::kAffine, [](ColorModel& m) { m.map[1][0] = 1.7e308; }, "coefficients.xyz.X",
         "can make X of an 8-bit colour too large for a double"},
        {"infinite sum of finite terms", Form::kAffine,
         [](ColorModel& m) { m.map[0][2] = 1.7e308, m.map[1][2] = 1.7e308; }, "coefficients.xyz.Z",
         "can make Z of an 8-bit colour too large for a double"},

        // Root-polynomial map: the sum of |coefficient| x the term's
        // largest size (255 for every term here).
        {"root-polynomial within", Form::kRootPolynomial,
         [](ColorModel& m) { m.map[0][0] = 2000.0, m.map[5][0] = -1921.0; }, "", ""},
        {"root-polynomial beyond", Form::kRootPolynomial,
         [](ColorModel& m) { m.map[0][0] = 2000.0, m.map[5][0] = -1922.0; }, "coefficients.xyz.X",
         "can make X of an 8-bit colour 10001.1 times the white's, beyond 10000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ColorModel m = Identity(c.form);
        c.change(m);
        std::string field = "unset", reason = "unset";
        const bool passes = CheckConversion(m, field, reason);
        EXPECT_EQ(passes, *c.field == '\0');
        if (!passes) {
            EXPECT_EQ(field, c.field);
            EXPECT_EQ(reason, c.reason);
        }
    }
}

namespace {

using FreshCalibrationTest = SampleFolderTest;

}  // namespace

TEST_F(FreshCalibrationTest, EveryModelOfTheSamplePhotographsPassesAndAnAbsurdFitIsRefused)
{
    for (const char* photo : {"calibration.jpg", "calibration_180.jpg"}) {
        SCOPED_TRACE(photo);
        CColorCorrection cc;
        testing::internal::CaptureStdout();
        ASSERT_TRUE(cc.LoadReferenceData());
        const bool calibrated = cc.Calibrate((std::string(VELVANE_SAMPLES "/") + photo).c_str());
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(calibrated) << cc.FailureReason();
        for (const ModelInfo& info : KnownModels()) {
            SCOPED_TRACE(info.name);
            CalibrationRecord c;
            std::string error, field, reason;
            ASSERT_TRUE(DescribeCalibration(cc, photo, info.name, c, error)) << error;
            EXPECT_TRUE(CheckConversion(c.model, field, reason)) << field << " " << reason;
            // Fitted without the white or the black patch, a sound model's
            // tone curves go on gently beyond the other neutrals: the
            // left-out end lands within a few units (a cubic followed
            // further put the black patch 16 units off).
            if (std::string(info.name) != "classic") {
                EXPECT_LT(c.patches[18].deltaE00LeaveOneOut, 8.0);
                EXPECT_LT(c.patches[23].deltaE00LeaveOneOut, 8.0);
            }
            // The saved file reads back (the reader checks it again).
            CalibrationRecord back;
            EXPECT_TRUE(CalibrationFromJson(CalibrationToJson(c), "c.json", back, error)) << error;
        }
    }

    // The chart at half its exposure passes the chart checks and the classic
    // fit. Beyond the chart's white (camera values 110 to 255) every
    // candidate of "auto" goes on along its end slope: whichever it
    // chooses, the conversion stays plausible.
    cv::Mat half;
    calibration_.convertTo(half, -1, 0.5);
    ASSERT_TRUE(cv::imwrite("half.png", half));
    CColorCorrection cc;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(cc.LoadReferenceData());
    const bool calibrated = cc.Calibrate("half.png");
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(calibrated) << cc.FailureReason();
    CalibrationRecord c;
    std::string error;
    ASSERT_TRUE(DescribeCalibration(cc, "half.png", "auto", c, error)) << error;
    std::string field, reason;
    EXPECT_TRUE(CheckConversion(c.model, field, reason)) << field << " " << reason;
    EXPECT_TRUE(DescribeCalibration(cc, "half.png", "reflectance", c, error)) << error;
}

TEST(ConvertRefusalTest, CalibrationFilesThatOnceCrashedConvertFailWithTheField)
{
    TempDir dir;
    ChartFixture::WriteWorkingFolder(dir);
    ASSERT_EQ(RunIn(dir.path().string(), VELVANE_BIN, {"calibrate", "calib.png", "good.json"}).status, 0);
    const std::string good = ReadFile(dir / "good.json");
    const auto white = good.find("\"white\": [");
    ASSERT_NE(white, std::string::npos);
    std::string zeroWhite = good;
    zeroWhite.replace(white, good.find(']', white) + 1 - white, "\"white\": [0, 0, 0]");
    struct Case {
        const char* name;
        std::string text;
        std::string err;
    };
    const Case cases[] = {
        {"deep.json", "{\"zz\": " + std::string(100000, '[') + std::string(100000, ']') + ", " + good.substr(1),
         "Can't read the calibration deep.json: the field \"zz\" is nested deeper than 64 levels; nothing was "
         "written.\n"},
        {"white.json", zeroWhite,
         "Can't read the calibration white.json: the field \"white[0]\" is 0, not from 0.001 to 100000; nothing "
         "was written.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir.Write(c.name, c.text);
        const RunResult r = RunIn(dir.path().string(), VELVANE_BIN, {"convert", "-o", "out.txt", c.name, "calib.png"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "out.txt"));
    }
}
