// Charts of other layouts in generated photographs: the built-in SG with the
// maker's 2014 values, SpyderChecker24.cht and QPcard_201.cht with their
// .cie values, and a square grid of made-up colours, each turned and
// tilted. The finder must put every patch
// where the generator did, in the right order (the colours decide between
// the mirror-free orders), and the patch means there must be within 2
// levels of the generator's truth.

#include "CgatsFile.h"
#include "ChartLayout.h"
#include "LayoutFinder.h"
#include "SampleColour.h"
#include "SampleShot.h"

#include <gtest/gtest.h>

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

// Made-up values for a chart without a reference file: colours spread over
// the gamut, lightness all distinct.
void MadeUpValues(const ChartLayout& layout, std::vector<cv::Vec3d>& xyz, std::vector<double>& lightness)
{
    cv::RNG rng(0x5C);
    for (size_t k = 0; k < layout.patches.size(); ++k) {
        const double y = 4.0 + 85.0 * static_cast<double>(k) / static_cast<double>(layout.patches.size());
        xyz.emplace_back(y * rng.uniform(0.6, 1.3), y, y * rng.uniform(0.4, 1.4));
    }
    std::shuffle(xyz.begin(), xyz.end(), std::mt19937(7));
    for (const cv::Vec3d& v : xyz) {
        lightness.push_back(v[1]);
    }
}

// The reference values as XYZ under the generator's white, and the
// lightness (Y) the order is decided by.
bool ReadValues(const ChartLayout& layout, const std::string& path, std::vector<cv::Vec3d>& xyz,
                std::vector<double>& lightness, std::string& error)
{
    CgatsTable t;
    if (!ReadCgatsFile(path, t, error)) {
        return false;
    }
    const int id = t.Field("SAMPLE_ID");
    const bool lab = t.Field("LAB_L") >= 0;
    const int v0 = lab ? t.Field("LAB_L") : t.Field("XYZ_X");
    if (id < 0 || v0 < 0) {
        error = "no SAMPLE_ID and LAB_L or XYZ_X";
        return false;
    }
    xyz.assign(layout.patches.size(), cv::Vec3d());
    lightness.assign(layout.patches.size(), -1.0);
    for (const auto& row : t.rows) {
        const int k = layout.Find(row[static_cast<size_t>(id)]);
        if (k < 0) {
            continue;
        }
        const cv::Vec3d v(std::stod(row[static_cast<size_t>(v0)]), std::stod(row[static_cast<size_t>(v0) + 1]),
                          std::stod(row[static_cast<size_t>(v0) + 2]));
        // Lab against D50, adapted to the generator's white; XYZ files are
        // taken as they are (the camera sees whatever XYZ it is shown).
        xyz[static_cast<size_t>(k)] =
            lab ? samples::BradfordAdaptation(samples::kD50White, samples::kSystemWhite) *
                      samples::LabToXYZ(v, samples::kD50White)
                : v;
        lightness[static_cast<size_t>(k)] = xyz[static_cast<size_t>(k)][1];
    }
    for (size_t k = 0; k < lightness.size(); ++k) {
        if (lightness[k] < 0.0) {
            error = "no value for " + layout.patches[k].label;
            return false;
        }
    }
    return true;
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
        samples::LayoutChart drawn;
        std::vector<double> lightness;
        if (chart.reference.empty()) {
            MadeUpValues(layout, drawn.xyz, lightness);
        } else {
            ASSERT_TRUE(ReadValues(layout, chart.reference, drawn.xyz, lightness, error)) << error;
        }
        for (const ChartLayout::Patch& p : layout.patches) {
            drawn.centres.push_back(p.centre);
            drawn.sizes.push_back(p.size);
        }
        drawn.pitch = std::min(layout.step.x, layout.step.y);
        for (const Shot& s : shots) {
            SCOPED_TRACE(s.what);
            ChartShot shot = Turned(chart.pitch, s.turn, s.tilt, s.aboutVertical);
            shot.onPaper = s.onPaper;
            const samples::LayoutShotImage image = samples::RenderLayoutShot(camera, drawn, shot);
            LayoutMatch match;
            std::string failure;
            ASSERT_TRUE(FindChartLayout(layout, image.photo, lightness, match, failure)) << failure;
            EXPECT_GT(match.correlation, 0.9);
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
