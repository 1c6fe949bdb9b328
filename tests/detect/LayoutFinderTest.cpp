// Charts of other layouts in generated photographs: the built-in SG with the
// maker's 2014 values, SpyderChecker24.cht and QPcard_201.cht with their
// .cie values, and a square grid of made-up colours, each turned and
// tilted. The finder must put every patch
// where the generator did, in the right order (the colours decide between
// the mirror-free orders), and the patch means there must be within 2
// levels of the generator's truth.

#include "ChartLayout.h"
#include "LayoutFinder.h"
#include "SampleLayout.h"
#include "SampleShot.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <filesystem>
#include <random>

namespace {

using samples::ChartShot;

const std::filesystem::path kArgyll = "/usr/share/color/argyll/ref";

struct Chart {
    const char* name;
    std::string layout;     // a built-in's name or a chart file, or the text of one
    std::string reference;  // CGATS values by SAMPLE_ID (empty: made up)
    double pitch;           // photograph pixels between neighbouring patches
};

// A square grid: its quarter turns are grids of the same shape, so only
// the colours tell which one the chart is.
const char kSquare[] = "BOXES 36\n  X A F 1 6 20 20 0 0 24 24\n";

// Made-up expected values for a chart without a reference file: colours
// spread over the gamut, lightness all distinct.
void MadeUpValues(ChartLayout& layout)
{
    cv::RNG rng(0x5C);
    layout.expected.clear();
    for (size_t k = 0; k < layout.patches.size(); ++k) {
        const double y = 4.0 + 85.0 * static_cast<double>(k) / static_cast<double>(layout.patches.size());
        layout.expected.emplace_back(y * rng.uniform(0.6, 1.3), y, y * rng.uniform(0.4, 1.4));
    }
    std::shuffle(layout.expected.begin(), layout.expected.end(), std::mt19937(7));
    layout.expectedSpace = "XYZ";
}

ChartShot Turned(double pitch, double turn, double tilt = 0.0, bool aboutVertical = true)
{
    ChartShot s;
    s.pitch = pitch;
    s.turn = turn;
    s.tilt = tilt;
    s.aboutVertical = aboutVertical;
    s.farBlur = tilt > 0.0 ? 1.5 : 0.0;
    s.clutter = 12;
    return s;
}

}  // namespace

TEST(LayoutFinder, FindsGeneratedChartsOfOtherLayouts)
{
    if (!std::filesystem::exists(kArgyll / "SpyderChecker24.cie")) {
        GTEST_SKIP() << "no chart files in " << kArgyll;
    }
    const std::vector<Chart> charts = {
        {"sg", "sg", VELVANE_SHARED_REFERENCE "/colorchecker-sg-2014-lab-d50.cie", 52},
        {"SpyderChecker24", (kArgyll / "SpyderChecker24.cht").string(), (kArgyll / "SpyderChecker24.cie").string(),
         90},
        {"QPcard_201", (kArgyll / "QPcard_201.cht").string(), (kArgyll / "QPcard_201.cie").string(), 70},
        {"square 6 x 6", kSquare, "", 60},
    };
    struct Shot {
        const char* what;
        double turn, tilt;
        bool aboutVertical;
        bool onPaper;
    };
    const std::vector<Shot> shots = {
        {"upright", 0, 0, true, false},
        {"turned 133 degrees", 133, 0, true, false},
        {"turned 250 degrees, tilted 50 about the vertical", 250, 50, true, false},
        {"turned 7 degrees, tilted 40 about the horizontal, on paper", 7, 40, false, true},
    };
    const samples::Camera camera;
    for (const Chart& chart : charts) {
        SCOPED_TRACE(chart.name);
        if (!chart.reference.empty() && !std::filesystem::exists(chart.reference)) {
            ADD_FAILURE() << "no reference " << chart.reference;
            continue;
        }
        ChartLayout layout;
        std::string error;
        ASSERT_TRUE(BuiltinChartLayout(chart.layout, layout) ||
                    (chart.layout.find('\n') == std::string::npos
                         ? ReadChartLayout(chart.layout, layout, error)
                         : ChartLayoutFromText(chart.layout, chart.name, layout, error)))
            << error;
        if (chart.reference.empty()) {
            MadeUpValues(layout);
        }
        samples::LayoutChart drawn;
        std::vector<double> lightness;
        ASSERT_TRUE(samples::LayoutChartOf(layout, chart.reference, drawn, lightness, error)) << error;
        for (const Shot& s : shots) {
            SCOPED_TRACE(s.what);
            ChartShot shot = Turned(chart.pitch, s.turn, s.tilt, s.aboutVertical);
            shot.onPaper = s.onPaper;
            const samples::LayoutShotImage image = samples::RenderLayoutShot(camera, drawn, shot);
            LayoutMatch match;
            std::string failure;
            ASSERT_TRUE(FindChartLayout(layout, image.photo, lightness, match, failure)) << failure;
            EXPECT_GT(match.correlation, 0.9);
            EXPECT_LT(match.runnerUp, match.correlation - 0.3);  // the colours decide clearly
            ASSERT_EQ(match.means.size(), layout.patches.size());
            int far = 0, off = 0;
            for (size_t k = 0; k < match.means.size(); ++k) {
                far += cv::norm(match.candidate.patchCentres[k] - image.centres[k]) > 0.15 * chart.pitch;
                for (int c = 0; c < 3; ++c) {
                    off += std::abs(match.means[k][c] - image.truth[k][c]) > 2.0;
                }
                if (far + off > 0) {
                    ADD_FAILURE() << layout.patches[k].label << ": at " << match.candidate.patchCentres[k]
                                  << ", truth " << image.centres[k] << "; mean " << match.means[k] << ", truth "
                                  << image.truth[k];
                    break;
                }
            }
        }
    }
}

// What cannot be searched is refused with a reason, never a crash.
TEST(LayoutFinder, RefusesWhatItCannotSearch)
{
    ChartLayout sg;
    ASSERT_TRUE(BuiltinChartLayout("sg", sg));
    const cv::Mat grey(400, 300, CV_8UC3, cv::Scalar(128, 128, 128));
    struct Case {
        const char* what;
        cv::Mat photo;
        std::vector<double> lightness;
        cv::Rect region;
        const char* failure;
    };
    const std::vector<Case> cases = {
        {"no chart", grey, {}, {}, "no chart sg found (a grid of 14 x 10 patches, any size and turn)"},
        {"16 bits", cv::Mat(40, 30, CV_16UC3, cv::Scalar::all(0)), {}, {}, "the photograph is not 8-bit B, G, R"},
        {"empty", cv::Mat(), {}, {}, "the photograph is not 8-bit B, G, R"},
        {"region beyond", grey, {}, cv::Rect(500, 0, 10, 10),
         "the region 500,0,10,10 lies outside the photograph (300 x 400 pixels)"},
        {"values of another chart", grey, std::vector<double>(24, 50.0), {},
         "the chart sg has 140 patches and 24 reference values"},
    };
    for (const Case& c : cases) {
        LayoutMatch match;
        std::string failure;
        EXPECT_FALSE(FindChartLayout(sg, c.photo, c.lightness, match, failure, c.region)) << c.what;
        EXPECT_EQ(failure, c.failure) << c.what;
    }
}

// The built-in classic in real photographs by other people: the patches'
// order is decided by the colours alone, clearly (the right order ranks
// like the reference, the others hardly at all); dark skin and black where
// the photographs show them.
TEST(LayoutFinder, OrdersTheClassicInRealPhotographsByItsColours)
{
    const std::filesystem::path photos = VELVANE_SHARED_PHOTOS;
    const std::string reference = VELVANE_SHARED_REFERENCE "/colorchecker-classic-2014-lab-d50.cie";
    if (!std::filesystem::exists(photos / "qiu_passport_nikonD300.jpg") || !std::filesystem::exists(reference)) {
        GTEST_SKIP() << "no photographs in " << photos;
    }
    ChartLayout classic;
    ASSERT_TRUE(BuiltinChartLayout("classic", classic));
    samples::LayoutChart values;
    std::vector<double> lightness;
    std::string error;
    ASSERT_TRUE(samples::LayoutChartOf(classic, reference, values, lightness, error)) << error;
    struct Case {
        const char* file;
        cv::Point2d darkSkin, black;
    };
    const std::vector<Case> cases = {
        {"qiu_passport_nikonD300.jpg", {711, 308}, {357, 97}},  // upside down
        {"jarrelscy_203500.jpg", {1122, 980}, {640, 1812}},
        {"macduff_below_fishbox.jpg", {1345, 986}, {1687, 1187}},
        {"jarrelscy_203444.jpg", {1070, 1781}, {881, 2032}},  // partly covered
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const cv::Mat photo = cv::imread((photos / c.file).string(), cv::IMREAD_COLOR);
        ASSERT_FALSE(photo.empty());
        LayoutMatch match;
        std::string failure;
        ASSERT_TRUE(FindChartLayout(classic, photo, lightness, match, failure)) << failure;
        EXPECT_GT(match.correlation, 0.8);
        EXPECT_LT(match.runnerUp, 0.3);
        const std::vector<cv::Point2d>& at = match.candidate.patchCentres;
        const double pitch = cv::norm(at[0] - at[1]);
        EXPECT_LT(cv::norm(at[0] - c.darkSkin), 0.3 * pitch) << at[0];
        EXPECT_LT(cv::norm(at[23] - c.black), 0.3 * pitch) << at[23];
    }
}
