// Chart layouts: the built-in classic keeps the template's geometry, the
// built-in SG is ColorCheckerSG.cht's grid; chart files become layouts when
// their patches make one regular grid and are refused naming the line when
// they do not; neutrals and the patches' order come from reference values.

#include "CDetectMacbeth.h"
#include "ChartLayout.h"
#include "FileHash.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

const std::filesystem::path kArgyll = "/usr/share/color/argyll/ref";

bool HaveChartFiles()
{
    return std::filesystem::exists(kArgyll / "ColorCheckerSG.cht");
}

}  // namespace

TEST(ChartLayout, ClassicIsTheTemplatesGeometry)
{
    ChartLayout classic;
    ASSERT_TRUE(BuiltinChartLayout("classic", classic));
    const ChartFinder::Layout got = classic.FinderLayout();
    const ChartFinder::Layout want = CDetectMacbeth().ChartLayout();
    EXPECT_EQ(got.offsets, want.offsets);
    EXPECT_EQ(got.patchSize, want.patchSize);
    EXPECT_EQ(got.pitch, want.pitch);
    EXPECT_EQ(classic.columns, 4);
    EXPECT_EQ(classic.rows, 6);
    ASSERT_EQ(classic.patches.size(), 24u);
    EXPECT_EQ(classic.patches[0].label, "A1");   // dark skin
    EXPECT_EQ(classic.patches[1].label, "B1");   // light skin
    EXPECT_EQ(classic.patches[18].label, "A4");  // white 9.5
    EXPECT_EQ(classic.patches[23].label, "F4");  // black 2
    EXPECT_EQ(classic.patches[18].cell, cv::Point(0, 0));  // portrait: the neutrals are the left column
    // Labels padded with zeros name the same patches.
    EXPECT_EQ(classic.Find("F04"), 23);
    EXPECT_EQ(classic.Find("B1"), 1);
    EXPECT_EQ(classic.Find("G1"), -1);
    EXPECT_EQ(classic.Find("A"), -1);
    EXPECT_FALSE(ChartLayout().FinderLayout().pitch > 0.0);
    ChartLayout other;
    EXPECT_FALSE(BuiltinChartLayout("passport", other));
}

// A calibration records its layout's hash: a built-in's must not drift.
TEST(ChartLayout, BuiltinHashesStayPut)
{
    ChartLayout classic, sg;
    ASSERT_TRUE(BuiltinChartLayout("classic", classic));
    ASSERT_TRUE(BuiltinChartLayout("sg", sg));
    EXPECT_EQ(classic.sha256, Sha256OfBytes(classic.CanonicalText()));
    EXPECT_EQ(classic.sha256, "3379e03efb587ecb8a5cf2f86e94403dc710ba5dd81f20563e0c897ae02ff397");
    EXPECT_EQ(sg.sha256, "de250e03b7565f032ad0680d2327bef6ca00b10ff028c91ceb89660e68364ab0");
}

TEST(ChartLayout, SgIsTheChartFilesGrid)
{
    ChartLayout sg;
    ASSERT_TRUE(BuiltinChartLayout("sg", sg));
    EXPECT_EQ(sg.columns, 14);
    EXPECT_EQ(sg.rows, 10);
    ASSERT_EQ(sg.patches.size(), 140u);
    EXPECT_EQ(sg.patches[1].label, "B1");
    EXPECT_EQ(sg.patches[14].label, "A2");
    EXPECT_EQ(sg.patches[139].label, "N10");
    EXPECT_EQ(sg.patches[139].cell, cv::Point(13, 9));
    const ChartFinder::Layout f = sg.FinderLayout();
    // Centred on the grid: the first and last patch opposite each other.
    EXPECT_NEAR(f.offsets[0].x, -f.offsets[139].x, 1e-9);
    EXPECT_NEAR(f.offsets[0].y, -f.offsets[139].y, 1e-9);
    EXPECT_NEAR(f.step.x, 15.175, 1e-12);
    EXPECT_NEAR(f.step.y, 15.25, 1e-12);
    if (!HaveChartFiles()) {
        GTEST_SKIP() << "no chart files in " << kArgyll;
    }
    ChartLayout file;
    std::string error;
    ASSERT_TRUE(ReadChartLayout((kArgyll / "ColorCheckerSG.cht").string(), file, error)) << error;
    ASSERT_EQ(file.patches.size(), sg.patches.size());
    for (size_t k = 0; k < sg.patches.size(); ++k) {
        EXPECT_EQ(file.patches[k].label, sg.patches[k].label);
        EXPECT_EQ(file.patches[k].centre, sg.patches[k].centre);
    }
    EXPECT_EQ(file.expectedSpace, "XYZ");
    EXPECT_EQ(file.expected.size(), 140u);
    EXPECT_EQ(file.name, "ColorCheckerSG.cht");
    std::string hash;
    ASSERT_TRUE(Sha256OfFile((kArgyll / "ColorCheckerSG.cht").string(), hash, error));
    EXPECT_EQ(file.sha256, hash);
}

// The installed chart files: the regular grids are layouts of their
// columns x rows, the others are refused at the line that leaves the grid.
TEST(ChartLayout, InstalledChartFiles)
{
    if (!HaveChartFiles()) {
        GTEST_SKIP() << "no chart files in " << kArgyll;
    }
    struct Case {
        const char* file;
        int columns, rows;   // 0: refused
        const char* error;   // the refusal after the path
    };
    const std::vector<Case> cases = {
        {"ColorChecker.cht", 6, 4, nullptr},
        {"SpyderChecker24.cht", 4, 6, nullptr},
        {"QPcard_201.cht", 10, 3, nullptr},
        {"CMP_Digital_Target-4.cht", 30, 19, nullptr},
        {"SpyderChecker.cht", 0, 0,
         ": line 7: the patch E1 lies off the grid the other patches make (x steps of 49 from x = 32): the finder "
         "needs the patches on one regular grid"},
        {"it8.cht", 0, 0,
         ": line 8: the patch GS00 is 25.625 x 51.25, the patch A01 25.625 x 25.625: the finder needs patches of one "
         "size on one regular grid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = (kArgyll / c.file).string();
        ChartLayout layout;
        std::string error;
        const bool ok = ReadChartLayout(path, layout, error);
        ASSERT_EQ(ok, c.error == nullptr) << error;
        if (ok) {
            EXPECT_EQ(layout.columns, c.columns);
            EXPECT_EQ(layout.rows, c.rows);
            EXPECT_EQ(layout.expected.size(), layout.patches.size());
        } else {
            EXPECT_EQ(error, path + c.error);
        }
    }
}

TEST(ChartLayout, RefusesWhatTheFinderCannotUseNamingTheLine)
{
    struct Case {
        const char* text;
        const char* error;
    };
    const std::vector<Case> cases = {
        // What the chart file reader refuses, under the file's name.
        {"BOXES 1\n  Z A B 1 1 10 10 0 0 20 20\n", "card.cht: line 2: \"Z\" is not a kind of box (F, D, X or Y)"},
        {"BOXES 3\n  X A B 1 1 10 10 0 0 20 20\n  X A A 2 2 10 10 0 20 20 20\n",
         "card.cht: line 2: fewer than 4 patches: too few to find"},
        {"BOXES 3\n  X A C _ _ 10 10 0 0 20 20\n",
         "card.cht: line 2: the patches make a single row: the finder needs a grid of at least 2 x 2 patches"},
        {"BOXES 4\n  X A B 1 2 30 30 0 0 20 20\n",
         "card.cht: line 2: the patch boxes (30 x 30) overlap their neighbours (steps 20 and 20)"},
        {"BOXES 8\n  X A B 1 2 10 10 0 0 20 20\n  X C D 1 2 10 10 0 0 20 20\n",
         "card.cht: line 3: the patches A1 and C1 lie in one place"},
        {"BOXES 5\n  X A B 1 2 10 10 0 0 20 20\n  X Z Z 1 1 10 10 100 0 20 20\n",
         "card.cht: line 2: the patches fill 5 of the grid's 6 x 2 cells: the finder needs a grid at least half full"},
        {"BOXES 5\n  X A B 1 2 10 10 0 0 20 20\n  X Z Z 1 1 10 10 1e300 0 20 20\n",
         "card.cht: line 3: the patch Z1 lies 5e+298 x steps from the first: the finder needs the patches on one "
         "compact grid"},
        {"BOXES 4\n  X A B 1 2 10 10 0 0 20 20\nEXPECTED LAB 1\n  A1 50 0 0\n",
         "card.cht: line 2: EXPECTED gives no value for the patch B1 (it gives 1 of the 4)"},
    };
    for (const Case& c : cases) {
        ChartLayout layout;
        std::string error;
        EXPECT_FALSE(ChartLayoutFromText(c.text, "card.cht", layout, error)) << c.text;
        EXPECT_EQ(error, c.error);
    }
    ChartLayout layout;
    std::string error;
    EXPECT_FALSE(ReadChartLayout("/nonexistent/card.cht", layout, error));
    EXPECT_EQ(error, "/nonexistent/card.cht: No such file or directory");
}

TEST(ChartLayout, NeutralsAreThePatchesOfLowChroma)
{
    const cv::Vec3d white = LabOfXYZ(kD50XYZ, kD50XYZ);
    EXPECT_NEAR(white[0], 100.0, 1e-9);
    EXPECT_NEAR(white[1], 0.0, 1e-9);
    EXPECT_NEAR(white[2], 0.0, 1e-9);
    // A dark grey on the formula's linear toe: Y = 0.5 is L* 4.5.
    EXPECT_NEAR(LabOfXYZ(kD50XYZ * 0.005, kD50XYZ)[0], 4.516, 1e-3);
    const std::vector<cv::Vec3d> lab = {{96, -0.6, 2.1}, {50, 3, 3.9}, {50, 3, 4.1}, {8, 0, -4.99}, {40, 50, -10}};
    EXPECT_EQ(NeutralPatches(lab), (std::vector<int>{0, 1, 3}));
    EXPECT_EQ(NeutralPatches(lab, 2.5), (std::vector<int>{0}));
}

// The order whose lightness ranks as the reference's wins; ties count by
// their mean rank; nothing to rank says 0.
TEST(ChartLayout, PatchOrderFollowsTheReferenceLightness)
{
    const std::vector<double> reference = {90, 10, 50, 30, 70, 20};
    std::vector<cv::Vec3d> right, turned;
    for (double l : reference) {
        right.emplace_back(l * 0.8, l * 1.1 + 5, l);  // any camera whose channels grow with the light
    }
    turned.assign(right.rbegin(), right.rend());
    double r = 0.0;
    EXPECT_EQ(PickPatchOrder({turned, right}, reference, &r), 1);
    EXPECT_DOUBLE_EQ(r, 1.0);
    EXPECT_EQ(PickPatchOrder({right, turned}, reference, &r), 0);
    EXPECT_EQ(PickPatchOrder({}, reference, &r), -1);
    EXPECT_DOUBLE_EQ(RankCorrelation({1, 2, 3, 4}, {4, 3, 2, 1}), -1.0);
    EXPECT_DOUBLE_EQ(RankCorrelation({1, 1, 1, 1}, {1, 2, 3, 4}), 0.0);
    EXPECT_DOUBLE_EQ(RankCorrelation({1, 2}, {1, 2}), 0.0);
    EXPECT_NEAR(RankCorrelation({1, 2, 2, 3}, {1, 2, 3, 4}), 0.9487, 1e-4);
}
