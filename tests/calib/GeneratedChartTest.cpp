// Generated chart photographs that real rigs produce and that the search and
// the checks must get right: a camera that clips the white (at 255 or below
// it), a chart tilted up to 60 degrees with its far end out of focus, a
// chart with a 25-pixel patch pitch, a Mini-like card on paper. Each one's
// patch means are held to the truth the generator knows, within 2 levels, or
// its refusal to the exact message.

#include "CColorCorrection.h"
#include "CalibrationRecord.h"
#include "ColorModelFit.h"
#include "SampleShot.h"
#include "../support/ChartFixture.h"
#include "../support/RecordingSink.h"
#include "../support/SampleFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>

namespace {

using samples::ChartShot;

struct Case {
    const char* name;
    ChartShot shot;
    std::vector<int> clipped;  // the patches expected out of the fit
    const char* refusal;       // the whole failure message, or nullptr
    std::vector<int> crushed = {};
    std::vector<int> occluded = {};
};

ChartShot Shot(double exposure, cv::Vec3d clip = {255, 255, 255})
{
    ChartShot s;
    s.exposure = exposure;
    s.clip = clip;
    return s;
}

ChartShot Tilt(double degrees, bool aboutVertical, double pitch = 190, double farBlur = 2.5)
{
    ChartShot s;
    s.tilt = degrees;
    s.aboutVertical = aboutVertical;
    s.pitch = pitch;
    s.farBlur = farBlur;
    return s;
}

ChartShot Pitch(double pitch)
{
    ChartShot s;
    s.pitch = pitch;
    return s;
}

ChartShot Turned(double turn, double tilt = 0.0, bool aboutVertical = true, double pitch = 190)
{
    ChartShot s = Tilt(tilt, aboutVertical, pitch, tilt > 0.0 ? 1.5 : 0.0);
    s.turn = turn;
    return s;
}

ChartShot Mini()
{
    ChartShot s;
    s.border = 8;
    s.onPaper = true;
    s.pitch = 120;
    return s;
}

const std::vector<Case>& Cases()
{
    static const std::vector<Case> cases = {
        {"as the template", Shot(1.0), {}, nullptr},
        // White's green and red above 255.
        {"white clipped at 255", Shot(1.5), {18}, nullptr},
        // A webcam that clips at 247, 228, 245: white and neutral 8 alike,
        // and yellow at white's red.
        {"white and neutral 8 clipped below 255", Shot(1.7, {247, 228, 245}), {15, 18, 19}, nullptr},
        // A black level taken off: black and neutral 3.5 at 0 alike.
        {"black crushed",
         [] {
             ChartShot s;
             s.offset = -50;
             return s;
         }(),
         {},
         nullptr,
         {17, 23}},
        {"three neutrals clipped",
         Shot(5.5),
         {},
         "calib.png: only 3 of the 6 neutral patches are within the camera's range (white 9.5, neutral 8 and "
         "neutral 6.5 clipped at the camera's highest level): the tone curves need at least 4"},
        {"tilted 30 degrees about the vertical", Tilt(30, true), {}, nullptr},
        {"tilted 45 degrees about the horizontal", Tilt(45, false), {}, nullptr},
        {"tilted 60 degrees about the vertical", Tilt(60, true), {}, nullptr},
        {"tilted 60 degrees about the horizontal", Tilt(60, false), {}, nullptr},
        {"tilted 60 degrees, pitch 80, far end blurred more", Tilt(60, false, 80, 4.0), {}, nullptr},
        {"patch pitch 25 pixels", Pitch(25), {}, nullptr},
        {"turned 7 degrees, tilted 40 (a phone above a chart on paper)",
         [] {
             ChartShot s = Turned(7, 40, false, 90);
             s.onPaper = true;
             s.border = 12;
             return s;
         }(),
         {},
         nullptr},
        {"turned 133 degrees", Turned(133), {}, nullptr},
        {"turned 250 degrees, tilted 50 about the vertical", Turned(250, 50, true, 60), {}, nullptr},
        {"turned 30 degrees, patch pitch 10 pixels", Turned(30, 0, true, 10), {}, nullptr},
        {"turned 300 degrees among clutter",
         [] {
             ChartShot s = Turned(300, 20, false, 70);
             s.clutter = 60;
             return s;
         }(),
         {},
         nullptr},
        {"Mini-like card on paper", Mini(), {}, nullptr},
        {"the 24 inside a larger card of 8 x 10 patches, turned 100 degrees",
         [] {
             ChartShot s = Turned(100, 25, false, 60);
             s.rings = 2;
             return s;
         }(),
         {},
         nullptr},
        // Harsh light: a shadow across the chart (half of it at a third of
        // the light, the truth lit as each patch is), and glare on two
        // patches (flagged covered: their windows are not uniform).
        {"a shadow across the chart, turned 15 degrees",
         [] {
             ChartShot s = Turned(15, 0, true, 70);
             s.exposure = 1.2;
             s.shadow = 0.35;
             s.shadowAngle = -15;  // along the gap between the chart's middle rows
             return s;
         }(),
         {},
         nullptr},
        {"glare on blue sky and green",
         [] {
             ChartShot s = Turned(200, 0, true, 80);
             s.glare = {2, 13};
             return s;
         }(),
         {},
         nullptr,
         {},
         {2, 13}},
        // A card of the same geometry with other colours.
        {"another card: the colours in another order",
         [] {
             ChartShot s = Turned(45, 0, true, 70);
             s.shuffled = true;
             return s;
         }(),
         {},
         "calib.png: no chart found (*); the closest is a grid of all 24 patches at (*), patch pitch 70 pixels, "
         "turned * degrees: *"},
        // Paper laid over part of some patches: a few are left out and named,
        // too many leave too little of the chart.
        {"blue sky and neutral 6.5 partly covered, turned 60 degrees",
         [] {
             ChartShot s = Turned(60, 20, true, 90);
             s.covered = {2, 20};
             return s;
         }(),
         {},
         nullptr,
         {},
         {2, 20}},
        {"seven patches partly covered",
         [] {
             ChartShot s = Turned(10, 0, true, 90);
             s.covered = {0, 1, 2, 3, 6, 7, 8};
             return s;
         }(),
         {},
         "calib.png: the chart is covered: dark skin, light skin, blue sky, foliage, orange, purplish blue and "
         "moderate red covered (their measuring windows are not uniform); at least 18 of its 24 patches must be "
         "seen and measurable"},
        // The chart's colours in its order, on a card whose patches nearly
        // touch: another maker's card.
        {"patches that nearly touch, turned 20 degrees",
         [] {
             ChartShot s = Turned(20, 0, true, 60);
             s.patchHalfSide = 91;
             return s;
         }(),
         {},
         "calib.png: no chart found (patch grids of any size and turn, and the template at sizes 0.125 to 4 times "
         "its own, tilted up to 60 degrees); the closest is a grid of all 24 patches at (*), patch pitch 60 "
         "pixels, turned 20 degrees: the patches nearly touch (they cover *% of the way between neighbouring "
         "centres, a ColorChecker's about 80%): another maker's card, not a ColorChecker"},
        {"Mini-like card on paper, tilted 45 degrees",
         [] {
             ChartShot s = Mini();
             s.tilt = 45;
             s.farBlur = 2.5;
             return s;
         }(),
         {},
         nullptr},
    };
    return cases;
}

class GeneratedChartTest : public SampleFolderTest, public testing::WithParamInterface<int> {};

}  // namespace

TEST_P(GeneratedChartTest, PatchMeansMatchTheTruthOrTheRefusalSaysWhy)
{
    const Case& c = Cases()[static_cast<size_t>(GetParam())];
    SCOPED_TRACE(c.name);
    const samples::ShotImage shot = samples::RenderChartShot(samples::Camera(), c.shot);
    ASSERT_TRUE(cv::imwrite("calib.png", shot.photo));
    if (const char* keep = std::getenv("VELVANE_KEEP_SHOTS")) {
        cv::imwrite(std::string(keep) + "/shot" + std::to_string(GetParam()) + ".png", shot.photo);
    }
    CColorCorrection cc;
    ASSERT_TRUE(cc.LoadReferenceData());
    RecordingSink messages;
    cc.SetDiagnostics(&messages);
    const bool ok = cc.Calibrate("calib.png");
    const ChartCheckResult& r = cc.ChartCheck();
    std::printf("%-40s %-8s window sd %5.2f, neutral step %6.2f, range %6.1f, rank corr. %5.3f, %zu clipped\n", c.name,
                ok ? cc.Location().search.c_str() : "refused", r.maxWindowStddev, r.minNeutralStep, r.neutralRange,
                r.rankCorrelation, r.clipped.size());
    if (c.refusal) {
        EXPECT_FALSE(ok);
        EXPECT_TRUE(Matches(cc.FailureReason(), c.refusal)) << cc.FailureReason();
        return;
    }
    ASSERT_TRUE(ok) << cc.FailureReason();
    EXPECT_EQ(r.clipped, c.clipped);
    EXPECT_EQ(r.crushed, c.crushed);
    EXPECT_EQ(r.occluded, c.occluded);
    // Every patch the camera holds at a limit is flagged, and no patch
    // clear of the limits (by 3 levels) is.
    for (int k = 0; k < 24; ++k) {
        double high = -HUGE_VAL, low = HUGE_VAL;
        for (int ch = 0; ch < 3; ++ch) {
            high = std::max(high, shot.truth[k][ch] - std::min(c.shot.clip[ch], 255.0));
            low = std::min(low, shot.truth[k][ch]);
        }
        const bool clipped = std::count(r.clipped.begin(), r.clipped.end(), k) > 0;
        const bool crushed = std::count(r.crushed.begin(), r.crushed.end(), k) > 0;
        EXPECT_TRUE(high < 0.0 || clipped) << "patch " << k << " at the highest level, not flagged";
        EXPECT_TRUE(low > 0.0 || crushed) << "patch " << k << " at the lowest level, not flagged";
        EXPECT_TRUE(!clipped || high > -3.0) << "patch " << k << " flagged clipped " << -high << " below the limit";
        EXPECT_TRUE(!crushed || low < 3.0) << "patch " << k << " flagged crushed " << low << " above the limit";
    }
    // The class's fit is the classic algorithm's, over all 24 patches,
    // clipped and crushed ones included; covered ones are not the chart's.
    CMRegressionLinear tone;
    CMRegressionRGB map(4);
    std::vector<char> all(24, 1);
    for (int k : c.occluded) {
        all[static_cast<size_t>(k)] = 0;
    }
    ASSERT_TRUE(FitClassicRegressions(cc.PatchSamples(), cc.MeasuredXYZ(), all, tone, map));
    EXPECT_EQ(cv::norm(map.Coefficients(), cc.XyzModel().Coefficients(), cv::NORM_INF), 0.0);
    double worst = 0.0;
    int worstPatch = -1;
    const std::vector<char> use = r.Usable();
    for (int k = 0; k < 24; ++k) {
        for (int ch = 0; ch < 3 && use[static_cast<size_t>(k)]; ++ch) {
            const double d = std::abs(cc.PatchSamples().at<float>(k, ch) - shot.truth[k][ch]);
            if (d > worst) {
                worst = d;
                worstPatch = k;
            }
        }
    }
    std::printf("%-40s patch means within %.2f of the truth (patch %d), scale %.2f\n", c.name, worst, worstPatch,
                cc.Location().scale);
    EXPECT_LE(worst, 2.0);
    // The clipped and crushed patches are named once, as a warning.
    if (!c.clipped.empty() || !c.crushed.empty()) {
        EXPECT_NE(messages.out.find("\ncalib.png: "), std::string::npos) << messages.out;
        // The class's own fit is the classic one: it fits them.
        EXPECT_NE(messages.out.find(c.clipped.empty() ? "crushed to the camera's lowest level: measured and fitted as "
                                                        "the classic fit does, but left out of the checks.\n"
                                                      : "clipped at the camera's highest level: measured and fitted "
                                                        "as the classic fit does, but left out of the checks.\n"),
                  std::string::npos)
            << messages.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, GeneratedChartTest, testing::Range(0, static_cast<int>(Cases().size())));

// Through the command line: the summary line names the clipped patches, the
// file flags them and lists them in its checks, and the summaries leave them
// out.
TEST_F(SampleFolderTest, ClippedPatchesAreFlaggedInTheFileAndTheSummary)
{
    const samples::ShotImage shot = samples::RenderChartShot(samples::Camera(), Shot(1.7, {247, 228, 245}));
    ASSERT_TRUE(cv::imwrite("calib.png", shot.photo));
    const RunResult run = RunIn(".", VELVANE_BIN, {"calibrate", "calib.png", "cal.json"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(
        Matches(run.out,
                "*\ncalib.png: yellow, white 9.5 and neutral 8 clipped at the camera's highest level: measured, but "
                "left out of the fit and the checks.\nCalibration auto (*; leave-one-out mean *, max *; "
                "clipped, left out: yellow, white 9.5, neutral 8; written to cal.json\n"))
        << run.out;
    EXPECT_EQ(run.err, "");
    std::ifstream in("cal.json");
    const nlohmann::json j = nlohmann::json::parse(in);
    EXPECT_EQ(j["checks"]["clipped"], nlohmann::json({15, 18, 19}));
    EXPECT_EQ(j["checks"]["crushed"], nlohmann::json::array());
    for (int k = 0; k < 24; ++k) {
        const bool clipped = k == 15 || k == 18 || k == 19;
        EXPECT_EQ(j["patches"][k].value("clipped", false), clipped) << k;
        if (clipped) {
            EXPECT_NE(j["summary"]["delta_e00"]["worst_patch"], k) << "a clipped patch counted";
        } else {
            EXPECT_FALSE(j["patches"][k].contains("clipped"));
        }
    }
}

// Pointed out by hand: --corners in any order measures where they say, as
// the search does; --region finds the chart inside it and nothing outside.
TEST_F(SampleFolderTest, CornersAndRegionPointAtTheChart)
{
    const samples::ShotImage shot = samples::RenderChartShot(samples::Camera(), Turned(200, 30, false, 80));
    ASSERT_TRUE(cv::imwrite("calib.png", shot.photo));
    const auto point = [&](int k) {
        return std::to_string(shot.centres[static_cast<size_t>(k)].x + 1.5) + "," +
               std::to_string(shot.centres[static_cast<size_t>(k)].y - 1.0);
    };
    const auto means = [](const char* file) {
        std::ifstream in(file);
        const nlohmann::json j = nlohmann::json::parse(in);
        std::vector<double> v;
        for (const auto& p : j["patches"]) {
            for (double x : p["bgr"]) {
                v.push_back(x);
            }
        }
        return std::make_pair(j["chart"]["search"].get<std::string>(), v);
    };
    ASSERT_EQ(RunIn(".", VELVANE_BIN, {"calibrate", "-q", "calib.png", "auto.json"}).status, 0);
    const std::string corners = point(23) + "," + point(5) + "," + point(18) + "," + point(0);
    const RunResult byHand = RunIn(".", VELVANE_BIN, {"calibrate", "-q", "--corners", corners, "calib.png", "c.json"});
    ASSERT_EQ(byHand.status, 0) << byHand.err;
    const auto a = means("auto.json"), b = means("c.json");
    EXPECT_EQ(b.first, "corners");
    ASSERT_EQ(a.second.size(), b.second.size());
    for (size_t i = 0; i < a.second.size(); ++i) {
        EXPECT_NEAR(a.second[i], b.second[i], 1.0) << i;
    }

    std::vector<cv::Point2f> centres;
    for (const cv::Point2d& p : shot.centres) {
        centres.emplace_back(static_cast<float>(p.x), static_cast<float>(p.y));
    }
    const cv::Rect chart = cv::boundingRect(centres);
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* err;  // pattern
    };
    const std::string inside = std::to_string(chart.x - 40) + "," + std::to_string(chart.y - 40) + "," +
                               std::to_string(chart.width + 80) + "," + std::to_string(chart.height + 80);
    const std::string beside =
        "0,0," + std::to_string(std::max(chart.x - 60, 20)) + "," + std::to_string(shot.photo.rows);
    const std::vector<Case> cases = {
        {{"--region", inside}, 0, ""},
        {{"--region", beside}, 1, "Calibration failed: calib.png: no chart found in the region given *"},
        {{"--region", "9000,0,10,10"},
         1,
         "Calibration failed: calib.png: the region 9000,0,10,10 lies outside the photograph (*"},
        {{"--region", "1,2,0,4"}, 2, "velvane calibrate: --region needs X,Y,W,H: *"},
        {{"--corners", "1,2,3,4,5,6,7"}, 2, "velvane calibrate: --corners needs X1,Y1,X2,Y2,X3,Y3,X4,Y4: *"},
        {{"--corners", "1,2,3,4,5,6,7,nan"}, 2, "velvane calibrate: --corners needs *"},
        {{"--corners", "10,10,20,20,30,30,40,40"},
         1,
         "Calibration failed: calib.png: the four corners given do not make a chart's outline *"},
        {{"--corners", "10,10,60,10,60,60,10,60"},
         1,
         "Calibration failed: calib.png: the patches where the corners given put them (at (35, 35), *) are not a "
         "chart's: *"},
        {{"--corners", corners, "--region", inside}, 2, "velvane calibrate: --corners and --region exclude *"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"calibrate", "-q"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"calib.png", "r.json"});
        const RunResult r = RunIn(".", VELVANE_BIN, args);
        EXPECT_EQ(r.status, c.status) << c.args[1] << "\n" << r.err;
        EXPECT_TRUE(Matches(r.err, std::string(c.err) + (c.status == 0 ? "" : "*"))) << r.err;
    }
}

// Photographs of charts by other people, kept beside the project when they
// are there (../shared/photos): every ColorChecker among them calibrates,
// found by its grid, and --corners at the found corner patches measures the
// same patch means within a level; another maker's card is refused.
TEST_F(SampleFolderTest, PhotographsByOthersCalibrateOrAreRefusedAsAnotherCard)
{
    const std::filesystem::path photos = VELVANE_SHARED_PHOTOS;
    if (!std::filesystem::exists(photos / "README.md")) {
        GTEST_SKIP() << "no " << photos;
    }
    struct Case {
        const char* file;
        const char* refusal;  // pattern, or nullptr: calibrates
    };
    const std::vector<Case> cases = {
        {"qiu_passport_nikonD300.jpg", nullptr},
        {"jarrelscy_203500.jpg", nullptr},
        {"macduff_below_fishbox.jpg", nullptr},
        {"jarrelscy_203444.jpg", nullptr},
        {"plantcv_cameratrax24.png",
         "Calibration failed: *: no chart found (*): another maker's card, not a "
         "ColorChecker; no calibration was written to cal.json.\n"},
    };
    const auto read = [](const char* file) {
        std::ifstream in(file);
        return nlohmann::json::parse(in);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string photo = (photos / c.file).string();
        const RunResult run = RunIn(".", VELVANE_BIN, {"calibrate", "-q", photo, "cal.json"});
        if (c.refusal) {
            EXPECT_EQ(run.status, 1);
            EXPECT_TRUE(Matches(run.err, c.refusal)) << run.err;
            continue;
        }
        ASSERT_EQ(run.status, 0) << run.err;
        const nlohmann::json found = read("cal.json");
        EXPECT_EQ(found["chart"]["search"], "grid");
        EXPECT_LT(found["summary"]["delta_e00"]["mean"].get<double>(), 6.0);
        std::string corners;
        for (int k : {18, 0, 23, 5}) {
            for (int i = 0; i < 2; ++i) {
                corners += (corners.empty() ? "" : ",") + std::to_string(found["patches"][k]["center"][i].get<int>());
            }
        }
        const RunResult byHand = RunIn(".", VELVANE_BIN, {"calibrate", "-q", "--corners", corners, photo, "c.json"});
        ASSERT_EQ(byHand.status, 0) << byHand.err;
        const nlohmann::json placed = read("c.json");
        EXPECT_EQ(placed["chart"]["search"], "corners");
        for (int k = 0; k < 24; ++k) {
            for (int ch = 0; ch < 3; ++ch) {
                EXPECT_NEAR(found["patches"][k]["bgr"][ch].get<double>(), placed["patches"][k]["bgr"][ch].get<double>(),
                            1.0)
                    << "patch " << k;
            }
        }
    }
}
