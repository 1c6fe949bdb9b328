// Calibrations on charts other than the classic one, from generated
// photographs: the built-in SG with the maker's 2014 values (140 patches:
// 10-fold cross-validation), SpyderChecker24.cht with its .cie (values under
// D65 said only in the file's descriptor) and QPcard_201.cht with its .cie
// (whose greys are neutral under D65, which the file does not say).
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

#include <filesystem>
#include <fstream>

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

std::vector<Chart> Charts()
{
    return {
        {"sg", "sg", "", kSgValues, nullptr, velvane::kClassicWhite, 60, 140, "10-fold cross-validation"},
        {"SpyderChecker24", (kArgyll / "SpyderChecker24.cht").string(), (kArgyll / "SpyderChecker24.cie").string(),
         (kArgyll / "SpyderChecker24.cie").string(), kD65, kD65, 90, 24, "leave-one-out"},
        {"QPcard_201", (kArgyll / "QPcard_201.cht").string(), (kArgyll / "QPcard_201.cie").string(),
         (kArgyll / "QPcard_201.cie").string(), kD65, kD65, 70, 30, "leave-one-out"},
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
           std::filesystem::exists(kArgyll / "QPcard_201.cie");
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
