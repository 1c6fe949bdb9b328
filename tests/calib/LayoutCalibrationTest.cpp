// Calibrations on charts other than the classic one, from generated
// photographs: the built-in SG with the maker's 2014 values (140 patches:
// 10-fold cross-validation), SpyderChecker24.cht with its .cie (values under
// D65 said only in the file's descriptor), QPcard_201.cht with its .cie
// (whose greys are neutral under D65, which the file does not say), and two
// charts with patches off their grid: SpyderChecker.cht (48) and
// ColorCheckerPassport.cht (50), whose patches off the grid are placed by
// the grid's map, and left out when the photograph does not show them there.
// Each must calibrate with patch means within 2 levels of the generator's
// truth and a model that reproduces the generator's camera on colours off
// the chart; its file must read back to the same bytes. The program refuses
// a SpyderCHECKR photographed without --chart, and a chart file it does not
// understand, naming the line.

#include "ChartReference.h"
#include "DeltaE.h"
#include "Lab.h"
#include "LayoutCalibration.h"
#include "LibraryAccess.h"
#include "ChartTarget.h"
#include "SampleLayout.h"
#include "SampleShot.h"
#include "../support/ChartFixture.h"
#include "../support/SampleFolder.h"
#include "../support/StatusAssert.h"
#include "velvane/Calibrate.h"
#include "velvane/Reference.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

const std::filesystem::path kArgyll = "/usr/share/color/argyll/ref";
const std::string kSgValues = VELVANE_SHARED_REFERENCE "/colorchecker-sg-2014-lab-d50.cie";

struct Chart {
    const char* name;
    std::string chart;      // --chart
    std::string reference;  // --reference (empty: the chart's own)
    std::string values;     // what the generator draws (a CGATS file)
    const double* statedWhite;
    const double* white;  // of the output: the white the generator's XYZ are under
    double pitch;
    int patches;
    const char* validation;
};

const double kD65[3] = {95.047, 100.0, 108.883};
// The same for the tests below (where a header's D65 is seen as well).
const double* D65White()
{
    return kD65;
}

std::vector<Chart> Charts()
{
    return {
        {"sg", "sg", "", kSgValues, nullptr, velvane::kClassicWhite, 60, 140, "10-fold cross-validation"},
        {"SpyderChecker24", (kArgyll / "SpyderChecker24.cht").string(), (kArgyll / "SpyderChecker24.cie").string(),
         (kArgyll / "SpyderChecker24.cie").string(), kD65, kD65, 90, 24, "leave-one-out"},
        {"QPcard_201", (kArgyll / "QPcard_201.cht").string(), (kArgyll / "QPcard_201.cie").string(),
         (kArgyll / "QPcard_201.cie").string(), kD65, kD65, 70, 30, "leave-one-out"},
        // Patches off the grid: the second half of a SpyderCHECKR (its .cie
        // says D65 only in its descriptor), the other page of a Passport.
        {"SpyderChecker", (kArgyll / "SpyderChecker.cht").string(), (kArgyll / "SpyderChecker.cie").string(),
         (kArgyll / "SpyderChecker.cie").string(), kD65, kD65, 60, 48, "leave-one-out"},
        {"ColorCheckerPassport", (kArgyll / "ColorCheckerPassport.cht").string(),
         (kArgyll / "ColorCheckerPassport.cie").string(), (kArgyll / "ColorCheckerPassport.cie").string(), nullptr,
         velvane::kClassicWhite, 60, 50, "10-fold cross-validation"},
    };
}

// Colours off any chart, spread over lightness and hue, as X, Y, Z under
// `white`.
std::vector<cv::Vec3d> OffChartColours(const double white[3])
{
    std::vector<cv::Vec3d> out;
    for (double l : {30.0, 50.0, 70.0}) {
        for (int h = 0; h < 8; ++h) {
            const double a = 25.0 * std::cos(h * CV_PI / 4.0), b = 25.0 * std::sin(h * CV_PI / 4.0);
            const double lab[3] = {l, a, b};
            double xyz[3];
            LabToXYZ(lab, white, xyz);
            out.emplace_back(xyz[0], xyz[1], xyz[2]);
        }
    }
    return out;
}

bool HaveChartFiles()
{
    return std::filesystem::exists(kArgyll / "SpyderChecker24.cht") &&
           std::filesystem::exists(kArgyll / "QPcard_201.cie") &&
           std::filesystem::exists(kArgyll / "ColorCheckerPassport.cie");
}

}  // namespace

TEST(LayoutCalibration, CalibratesGeneratedChartsOfOtherLayouts)
{
    if (!HaveChartFiles()) {
        GTEST_SKIP() << "no chart files in " << kArgyll;
    }
    const samples::Camera camera;
    for (const Chart& chart : Charts()) {
        SCOPED_TRACE(chart.name);
        velvane::Reference reference;
        std::string error;
        ASSERT_TRUE(
            Succeeded(velvane::Reference::ReadChart(chart.chart, chart.reference, chart.statedWhite, reference)));
        ASSERT_EQ(reference.PatchCount(), chart.patches);
        const ChartLayout& layout = *velvane::LibraryAccess::Data(reference).layout;
        samples::LayoutChart drawn;
        std::vector<double> lightness;
        ASSERT_TRUE(samples::LayoutChartOf(layout, chart.values, drawn, lightness, error)) << error;
        samples::ChartShot shot;
        shot.pitch = chart.pitch;
        shot.turn = 160;
        shot.tilt = 30;
        shot.farBlur = 1.0;
        shot.clutter = 8;
        const samples::LayoutShotImage image = samples::RenderLayoutShot(camera, drawn, shot);

        velvane::CalibrateOptions options;
        std::copy(chart.white, chart.white + 3, options.white);
        velvane::Calibration calibration;
        ASSERT_TRUE(Succeeded(velvane::Calibrate(image.photo, "shot.png", reference, options, calibration)));
        EXPECT_EQ(calibration.Chart(), layout.name);
        EXPECT_EQ(calibration.Validation(), chart.validation);
        const std::vector<velvane::Calibration::Patch> patches = calibration.Patches();
        ASSERT_EQ(patches.size(), static_cast<size_t>(chart.patches));
        int used = 0;
        for (size_t k = 0; k < patches.size(); ++k) {
            const velvane::Calibration::Patch& p = patches[k];
            used += !(p.clipped || p.crushed || p.occluded);
            EXPECT_FALSE(p.occluded) << p.name;  // a flat chart in the frame: patches off the grid too
            for (int c = 0; c < 3; ++c) {
                EXPECT_NEAR(p.bgr[c], image.truth[k][c], 2.0) << p.name << " channel " << c;
            }
        }
        EXPECT_GE(used, chart.patches - 2);
        EXPECT_LT(calibration.DeltaE00().mean, 1.5);
        EXPECT_LT(calibration.DeltaE00LeaveOneOut().mean, 2.0);

        // Colours the chart does not hold, as the generator's camera takes them.
        const ColorModel& model = velvane::LibraryAccess::Record(calibration).model;
        double sum = 0.0;
        const std::vector<cv::Vec3d> colours = OffChartColours(chart.white);
        for (const cv::Vec3d& xyz : colours) {
            const cv::Vec3f linear = camera.Linear(xyz);
            double bgr[3], lab[3], truth[3];
            for (int c = 0; c < 3; ++c) {
                bgr[c] = samples::Camera::Tone(linear[c]);
            }
            model.Convert(bgr, lab);
            XYZToLab(xyz.val, chart.white, truth);
            sum += DeltaE00(truth, lab);
        }
        EXPECT_LT(sum / static_cast<double>(colours.size()), 3.0);

        // The file keeps the chart and reads back to the same bytes.
        const std::string json = calibration.ToJson();
        velvane::Calibration back;
        ASSERT_TRUE(Succeeded(velvane::Calibration::FromJson(json, "c.json", back)));
        EXPECT_EQ(back.ToJson(), json);
        EXPECT_EQ(back.Chart(), layout.name);
        EXPECT_EQ(back.PatchCount(), chart.patches);
        EXPECT_EQ(back.Validation(), chart.validation);
    }
}

// The checks on another chart, as on the classic one: a camera that clips
// the SG's whites and light greys, and the SG's last column beyond the frame.
// The patches at the limit (and only they) are flagged and left out, the
// others still calibrate.
TEST(LayoutCalibration, FlagsClippedAndUnseenPatchesOfTheSg)
{
    velvane::Reference reference;
    std::string error;
    ASSERT_TRUE(Succeeded(velvane::Reference::ReadChart("sg", "", nullptr, reference)));
    const ChartLayout& layout = *velvane::LibraryAccess::Data(reference).layout;
    samples::LayoutChart drawn;
    std::vector<double> lightness;
    ASSERT_TRUE(samples::LayoutChartOf(layout, kSgValues, drawn, lightness, error)) << error;
    struct Case {
        const char* what;
        double exposure;
        double clip;
        bool cut;  // the right part of the photograph cut off through column N
    };
    for (const Case& c : {Case{"clipped", 1.7, 240.0, false}, Case{"cut", 1.0, 255.0, true}}) {
        SCOPED_TRACE(c.what);
        samples::ChartShot shot;
        shot.pitch = 60;
        shot.exposure = c.exposure;
        shot.clip = cv::Vec3d::all(c.clip);
        const samples::LayoutShotImage image = samples::RenderLayoutShot(samples::Camera(), drawn, shot);
        cv::Mat photo = image.photo;
        if (c.cut) {
            photo = photo.colRange(0, cvRound(image.centres[13].x + 5)).clone();  // N1's centre
        }
        velvane::Calibration calibration;
        ASSERT_TRUE(
            Succeeded(velvane::Calibrate(photo, "shot.png", reference, velvane::CalibrateOptions(), calibration)));
        int flagged = 0;
        for (const velvane::Calibration::Patch& p : calibration.Patches()) {
            const cv::Vec3d& truth = image.truth[static_cast<size_t>(p.index)];
            const double top = std::max({truth[0], truth[1], truth[2]});
            const bool cutOff = c.cut && p.name[0] == 'N';
            if (c.cut) {
                EXPECT_EQ(p.occluded, cutOff) << p.name;
                EXPECT_FALSE(p.clipped) << p.name;
            } else {
                EXPECT_EQ(p.clipped, top >= c.clip - 0.5) << p.name << " truth " << truth;
                EXPECT_FALSE(p.occluded) << p.name;
            }
            flagged += p.clipped || p.occluded;
        }
        EXPECT_GT(flagged, 0);
        EXPECT_LT(calibration.DeltaE00LeaveOneOut().mean, 2.0);
    }
}

// Patches off the grid that the photograph does not show where the grid's
// map puts them: a SpyderCHECKR's second half beyond the frame, a
// Passport's other page not flat with the first (its place drawn over with
// noise but for two patches). They, and only they, are left out as covered
// ones, however many; the grid's patches calibrate.
TEST(LayoutCalibration, LeavesOutPatchesOffTheGridItDoesNotSee)
{
    if (!HaveChartFiles()) {
        GTEST_SKIP() << "no chart files in " << kArgyll;
    }
    struct Case {
        const char* what;
        std::string chart, values;
        const double* statedWhite;
        const double* white;
        bool noise;  // the patches off the grid drawn over with noise; else cut off the frame
    };
    const std::vector<Case> cases = {
        {"a SpyderCHECKR's second half beyond the frame", (kArgyll / "SpyderChecker.cht").string(),
         (kArgyll / "SpyderChecker.cie").string(), D65White(), D65White(), false},
        {"a Passport's other page not flat", (kArgyll / "ColorCheckerPassport.cht").string(),
         (kArgyll / "ColorCheckerPassport.cie").string(), nullptr, velvane::kClassicWhite, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        velvane::Reference reference;
        ASSERT_TRUE(Succeeded(velvane::Reference::ReadChart(c.chart, c.values, c.statedWhite, reference)));
        const ChartLayout& layout = *velvane::LibraryAccess::Data(reference).layout;
        samples::LayoutChart drawn;
        std::vector<double> lightness;
        std::string error;
        ASSERT_TRUE(samples::LayoutChartOf(layout, c.values, drawn, lightness, error)) << error;
        samples::ChartShot shot;
        shot.pitch = 60;
        const samples::LayoutShotImage image = samples::RenderLayoutShot(samples::Camera(), drawn, shot);
        // Where the patches off the grid lie, and the grid's nearest column.
        double x0 = HUGE_VAL, y0 = HUGE_VAL, x1 = -HUGE_VAL, y1 = -HUGE_VAL, gridRight = -HUGE_VAL;
        for (size_t k = 0; k < layout.patches.size(); ++k) {
            const cv::Point2d& q = image.centres[k];
            if (layout.patches[k].onGrid) {
                gridRight = std::max(gridRight, q.x);
                continue;
            }
            x0 = std::min(x0, q.x);
            y0 = std::min(y0, q.y);
            x1 = std::max(x1, q.x);
            y1 = std::max(y1, q.y);
        }
        cv::Mat photo = image.photo.clone();
        if (c.noise) {
            // The page's patches and half a step around them.
            const cv::Rect page = cv::Rect(cv::Point(cvFloor(x0) - 30, cvFloor(y0) - 30),
                                           cv::Point(cvCeil(x1) + 31, cvCeil(y1) + 31)) &
                                  cv::Rect(0, 0, photo.cols, photo.rows);
            cv::Mat region = photo(page);
            cv::randu(region, cv::Scalar::all(0), cv::Scalar::all(256));
            // Two of its patches still show (a folded page's patches land
            // on something uniform now and then): with most of the others
            // not uniform, the page is not flat with the grid, and they are
            // left out too.
            for (const char* kept : {"NEU1", "SAT4"}) {
                const cv::Point2d& q = image.centres[static_cast<size_t>(layout.Find(kept))];
                const cv::Rect window(cvRound(q.x) - 12, cvRound(q.y) - 12, 25, 25);
                image.photo(window).copyTo(photo(window));
            }
        } else {
            ASSERT_GT(x0, gridRight);
            photo = photo.colRange(0, cvRound((gridRight + x0) / 2.0)).clone();
        }
        velvane::CalibrateOptions options;
        std::copy(c.white, c.white + 3, options.white);
        velvane::Calibration calibration;
        ASSERT_TRUE(Succeeded(velvane::Calibrate(photo, "shot.png", reference, options, calibration)));
        for (const velvane::Calibration::Patch& p : calibration.Patches()) {
            const bool onGrid = layout.patches[static_cast<size_t>(p.index)].onGrid;
            EXPECT_EQ(p.occluded, !onGrid) << p.name;
            for (int ch = 0; ch < 3 && onGrid; ++ch) {
                EXPECT_NEAR(p.bgr[ch], image.truth[static_cast<size_t>(p.index)][ch], 2.0) << p.name;
            }
        }
        EXPECT_EQ(calibration.Validation(), "leave-one-out");
        EXPECT_LT(calibration.DeltaE00LeaveOneOut().mean, 2.0);
    }
}

// A real Passport whose pages stand at an angle to each other: the grid
// (the classic 24) is found and calibrates; the other page's patches land
// off their places, most on edges, a few on uniform but wrong colours, and
// all 26 are left out.
TEST(LayoutCalibration, RealPassportWithItsPagesAtAnAngle)
{
    const std::filesystem::path photo = std::filesystem::path(VELVANE_SHARED_PHOTOS) / "qiu_passport_nikonD300.jpg";
    if (!HaveChartFiles() || !std::filesystem::exists(photo)) {
        GTEST_SKIP() << "no chart files in " << kArgyll << " or no " << photo;
    }
    velvane::Reference reference;
    ASSERT_TRUE(Succeeded(velvane::Reference::ReadChart((kArgyll / "ColorCheckerPassport.cht").string(),
                                                        (kArgyll / "ColorCheckerPassport.cie").string(), nullptr,
                                                        reference)));
    const ChartLayout& layout = *velvane::LibraryAccess::Data(reference).layout;
    velvane::Calibration calibration;
    ASSERT_TRUE(Succeeded(velvane::Calibrate(photo.string(), reference, velvane::CalibrateOptions(), calibration)));
    for (const velvane::Calibration::Patch& p : calibration.Patches()) {
        EXPECT_EQ(p.occluded, !layout.patches[static_cast<size_t>(p.index)].onGrid) << p.name;
    }
    EXPECT_LT(calibration.DeltaE00().mean, 2.5);
}

// Cross-validation folds: up to 48 used patches each its own, above it ten,
// every used patch in exactly one, the others in none; a fold's neutrals go
// back into the tone curves while fewer than 4 would remain.
TEST(LayoutCalibration, ValidationFolds)
{
    for (int n : {24, 48, 49, 140}) {
        std::vector<char> use(static_cast<size_t>(n), kUsed);
        use[3] = kUnused;
        int folds = 0;
        const std::vector<int> fold = ValidationFolds(use, folds);
        EXPECT_EQ(folds, n - 1 <= 48 ? n - 1 : 10) << n;
        EXPECT_EQ(fold[3], -1);
        std::vector<int> sizes(static_cast<size_t>(folds), 0);
        for (int f : fold) {
            if (f >= 0) {
                ++sizes[static_cast<size_t>(f)];
            }
        }
        EXPECT_LE(*std::max_element(sizes.begin(), sizes.end()) - *std::min_element(sizes.begin(), sizes.end()), 1);
    }
    std::vector<char> use(20, kUsed);
    const std::vector<int> neutrals = {0, 10, 5, 15};
    const std::vector<int> fold = {0, 1, 2, 3, 4, 0, 1, 2, 3, 4, 0, 1, 2, 3, 4, 0, 1, 2, 3, 4};
    const std::vector<char> without = UseWithoutFold(use, fold, 0, neutrals);
    for (int k : neutrals) {
        EXPECT_EQ(without[static_cast<size_t>(k)], kToneOnly) << k;
    }
    EXPECT_EQ(without[1], kUsed);
}

// The program: another chart calibrates with --chart and converts; a
// SpyderCHECKR without --chart is refused as before; a chart file that
// cannot be read is refused naming the line; an unknown chart is a usage
// error.
class LayoutCalibrationProgram : public SampleFolderTest {};

TEST_F(LayoutCalibrationProgram, CalibratesRefusesAndConverts)
{
    if (!HaveChartFiles()) {
        GTEST_SKIP() << "no chart files in " << kArgyll;
    }
    const std::string cht = (kArgyll / "SpyderChecker24.cht").string();
    const std::string cie = (kArgyll / "SpyderChecker24.cie").string();
    ChartLayout layout;
    std::string error;
    ASSERT_TRUE(ReadChartLayout(cht, layout, error)) << error;
    samples::LayoutChart drawn;
    std::vector<double> lightness;
    ASSERT_TRUE(samples::LayoutChartOf(layout, cie, drawn, lightness, error)) << error;
    samples::ChartShot shot;
    shot.pitch = 110;
    shot.turn = 8;
    ASSERT_TRUE(cv::imwrite("spyder.png", samples::RenderLayoutShot(samples::Camera(), drawn, shot).photo));
    {
        std::ofstream bad("bad.cht");
        bad << "BOXES 3\n  F _ _ 0 0 10 0 10 10 0 10\n  X A B 1 2 5 5 0 0 6 6\n  Q what\n";
    }
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
        const char* out;  // a pattern of standard output ('*' any run)
        const char* err;  // of standard error
    };
    const std::vector<Case> cases = {
        {"with its chart and values",
         {"calibrate", "--chart", cht, "--reference", cie, "--reference-white", "d65", "spyder.png", "s.json"},
         0,
         "Reading : spyder.png\nFound the chart SpyderChecker24.cht (24 patches) *\nCalibration auto (*) on "
         "SpyderChecker24.cht (24 patches): CIEDE2000 mean *; leave-one-out mean *; written to s.json\n",
         ""},
        {"converted with that calibration", {"convert", "-q", "s.json", "spyder.png", "-o", "s.txt"}, 0, "", ""},
        {"without --chart", {"calibrate", "spyder.png", "c.json"}, 1, "*", "Calibration failed: spyder.png: *"},
        {"a chart file not understood",
         {"calibrate", "--chart", "bad.cht", "--reference", cie, "spyder.png", "b.json"},
         1,
         "",
         "Calibration failed: bad.cht: line *: *"},
        {"values of another chart",
         {"calibrate", "--chart", cht, "--reference", kSgValues, "spyder.png", "b.json"},
         1,
         "",
         "Calibration failed: *colorchecker-sg-2014-lab-d50.cie: data row *: SAMPLE_ID \"*\" is no patch of the "
         "chart SpyderChecker24.cht *"},
        {"no chart of that name",
         {"calibrate", "--chart", "nano", "spyder.png", "b.json"},
         2,
         "",
         "velvane calibrate: --chart is classic, sg, or a chart file (.cht); there is no file nano\n*"},
        {"the classic model",
         {"calibrate", "--chart", "sg", "--model", "classic", "spyder.png", "b.json"},
         2,
         "",
         "velvane calibrate: the classic model's tone targets are the classic chart's*"},
        {"the SG's values for the classic chart",
         {"calibrate", "--reference", "colorchecker-sg-2014", "spyder.png", "b.json"},
         1,
         "",
         "Calibration failed: colorchecker-sg-2014: an edition of the chart sg (--chart sg), not of "
         "the classic chart; no calibration was written to b.json.\n"},
        {"a reference white without values",
         {"calibrate", "--reference-white", "d65", "spyder.png", "b.json"},
         2,
         "",
         "velvane calibrate: --reference-white says the white of the values of --reference: give the file\n*"},
    };
    for (const Case& c : cases) {
        const RunResult r = RunIn(".", VELVANE_BIN, c.args);
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out << r.err;
        EXPECT_TRUE(Matches(r.out, c.out)) << c.what << ":\n" << r.out;
        EXPECT_TRUE(Matches(r.err, c.err)) << c.what << ":\n" << r.err;
    }
    EXPECT_FALSE(std::filesystem::exists("b.json"));
    EXPECT_FALSE(std::filesystem::exists("c.json"));
}

// An SG photographed and calibrated as the classic chart: the grid search
// finds a 4 x 6 window of its grid. `calibrate` says the chart is part of a
// larger grid and names --chart; the classic run prints its classic lines
// only; the calibration is the same either way.
TEST_F(LayoutCalibrationProgram, WarnsOfAnSgTakenForTheClassicChart)
{
    ChartLayout layout;
    ASSERT_TRUE(BuiltinChartLayout("sg", layout));
    samples::LayoutChart drawn;
    std::vector<double> lightness;
    std::string error;
    ASSERT_TRUE(samples::LayoutChartOf(layout, kSgValues, drawn, lightness, error)) << error;
    samples::ChartShot shot;
    shot.pitch = 40;
    shot.turn = 5;
    ASSERT_TRUE(cv::imwrite("sg.png", samples::RenderLayoutShot(samples::Camera(), drawn, shot).photo));
    // (Of the SG's 140 patches the grid search sees most at this size.)
    const char kWarning[] = "sg.png: the chart found is part of a grid of 1* patches (14 x 10): a ColorChecker SG "
                            "or another chart? --chart sg or --chart FILE.cht calibrates on all of them\n";
    const RunResult calibrate = RunIn(".", VELVANE_BIN, {"calibrate", "sg.png", "g.json"});
    EXPECT_EQ(calibrate.status, 0) << calibrate.err;
    EXPECT_TRUE(Matches(calibrate.out, std::string("Reading : sg.png\n*Found by the grid search: *\n") + kWarning +
                                           "Calibration auto *\n"))
        << calibrate.out;
    const RunResult classic = RunIn(".", VELVANE_BIN, {"calibrate", "--model", "classic", "sg.png", "c.json"});
    EXPECT_EQ(classic.status, 0) << classic.err;
    EXPECT_TRUE(Matches(classic.out, std::string("*\n") + kWarning + "Calibration classic *\n")) << classic.out;
    // The classic run: the same search and calibration, without the warning.
    const RunResult run = RunIn(".", VELVANE_BIN, {"sg.png", "sg.png", "g.txt"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Matches(run.out, "Reading : sg.png\nFound by the grid search: *\n\r[0% / 100%] *")) << run.out;
    EXPECT_EQ(run.out.find("part of a grid"), std::string::npos) << run.out;
    const RunResult convert = RunIn(".", VELVANE_BIN, {"convert", "-q", "c.json", "sg.png", "-o", "c.txt"});
    EXPECT_EQ(convert.status, 0) << convert.err;
    std::ifstream a("g.txt", std::ios::binary), b("c.txt", std::ios::binary);
    const std::string fromRun((std::istreambuf_iterator<char>(a)), std::istreambuf_iterator<char>());
    const std::string fromCalibration((std::istreambuf_iterator<char>(b)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(fromRun.empty());
    EXPECT_EQ(fromRun, fromCalibration);
}
