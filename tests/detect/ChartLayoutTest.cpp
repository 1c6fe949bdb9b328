// Chart layouts: the built-in classic keeps the template's geometry, the
// built-in SG is ColorCheckerSG.cht's grid; chart files become layouts of
// one regular grid, with the patches that are not on it off it, and are
// refused naming the line when no grid is found or a patch off it overlaps
// another; neutrals and the patches' order come from reference values.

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

// The installed chart files: one regular grid is a layout of its columns x
// rows; a chart whose arrays make no one grid is the largest array's grid
// with the other patches off it, where the file puts them.
TEST(ChartLayout, InstalledChartFiles)
{
    if (!HaveChartFiles()) {
        GTEST_SKIP() << "no chart files in " << kArgyll;
    }
    struct Case {
        const char* file;
        int columns, rows;
        int patches, onGrid;
        const char* firstOnGrid;  // the first patch on the grid and the first off it (nullptr: none)
        const char* firstOffGrid;
    };
    const std::vector<Case> cases = {
        {"ColorChecker.cht", 6, 4, 24, 24, "A1", nullptr},
        {"SpyderChecker24.cht", 4, 6, 24, 24, "A1", nullptr},
        {"QPcard_201.cht", 10, 3, 30, 30, "A1", nullptr},
        {"CMP_Digital_Target-4.cht", 30, 19, 570, 570, "A1", nullptr},
        // Two 4 x 6 halves a gap of 2.37 steps apart: the first is the grid.
        {"SpyderChecker.cht", 4, 6, 48, 24, "A1", "E1"},
        // The classic 24 on one page, the other page's columns of other sizes.
        {"ColorCheckerPassport.cht", 4, 6, 50, 24, "A1", "SAT1"},
        // The grey row's boxes are twice as tall as the colour patches'.
        {"it8Wolf.cht", 22, 12, 288, 264, "A01", "GS00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = (kArgyll / c.file).string();
        ChartLayout layout;
        std::string error;
        ASSERT_TRUE(ReadChartLayout(path, layout, error)) << error;
        EXPECT_EQ(layout.columns, c.columns);
        EXPECT_EQ(layout.rows, c.rows);
        ASSERT_EQ(layout.patches.size(), static_cast<size_t>(c.patches));
        EXPECT_EQ(layout.GridPatches(), c.onGrid);
        EXPECT_EQ(layout.expected.size(), layout.patches.size());
        std::string firstOn, firstOff;
        for (const ChartLayout::Patch& p : layout.patches) {
            std::string& first = p.onGrid ? firstOn : firstOff;
            first = first.empty() ? p.label : first;
            EXPECT_EQ(p.cell == cv::Point(-1, -1), !p.onGrid) << p.label;
        }
        EXPECT_EQ(firstOn, c.firstOnGrid);
        EXPECT_EQ(firstOff, c.firstOffGrid ? c.firstOffGrid : "");
        // The finder's offsets of both kinds from the grid's centre, in
        // the file's units.
        const ChartFinder::Layout f = layout.FinderLayout();
        EXPECT_EQ(f.offGrid.empty(), c.patches == c.onGrid);
        for (size_t k = 0; k < layout.patches.size(); ++k) {
            EXPECT_EQ(f.OnGrid(k), layout.patches[k].onGrid);
            EXPECT_LT(cv::norm((f.offsets[k] - f.offsets[0]) - (layout.patches[k].centre - layout.patches[0].centre)),
                      1e-9);
        }
    }
    // Still refused, naming the line: values for some patches only (a
    // reference file gives them all).
    ChartLayout it8;
    std::string refused;
    EXPECT_FALSE(ReadChartLayout((kArgyll / "it8.cht").string(), it8, refused));
    EXPECT_EQ(refused, (kArgyll / "it8.cht").string() +
                           ": line 7: EXPECTED gives no value for the patch A20 (it gives 264 of the 288)");
    // Where the Passport's file puts them: its grid's A1 and D6 at the
    // corners of steps of 15 (rows going up), SAT1 a 10 x 10 box at the
    // other page's top left, WBP1 a 13.4 x 13.4.
    ChartLayout passport;
    std::string error;
    ASSERT_TRUE(ReadChartLayout((kArgyll / "ColorCheckerPassport.cht").string(), passport, error)) << error;
    const ChartLayout::Patch& a1 = passport.patches[static_cast<size_t>(passport.Find("A1"))];
    const ChartLayout::Patch& d6 = passport.patches[static_cast<size_t>(passport.Find("D6"))];
    const ChartLayout::Patch& sat1 = passport.patches[static_cast<size_t>(passport.Find("SAT1"))];
    const ChartLayout::Patch& wbp1 = passport.patches[static_cast<size_t>(passport.Find("WBP1"))];
    EXPECT_EQ(a1.cell, cv::Point(0, 5));
    EXPECT_EQ(d6.cell, cv::Point(3, 0));
    EXPECT_NEAR(passport.step.x, 15.0, 1e-9);
    EXPECT_NEAR(passport.step.y, 15.0, 1e-9);
    EXPECT_NEAR(sat1.centre.x, 18.5, 1e-9);
    EXPECT_NEAR(sat1.centre.y, 107.1, 1e-9);
    EXPECT_EQ(sat1.size, cv::Size2d(10.0, 10.0));
    EXPECT_EQ(wbp1.size, cv::Size2d(13.4, 13.4));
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
        {"BOXES 5\n  X A B 1 2 10 10 0 0 20 20\n  X Z Z 1 1 10 10 5 5 20 20\n",
         "card.cht: line 3: the boxes of the patches A1 and Z1 overlap"},
        {"BOXES 7\n  X A B 1 2 10 10 0 0 20 20\n  X P R _ _ 8 8 100 0 4 0\n",
         "card.cht: line 3: the boxes of the patches P and Q overlap"},
        {"BOXES 5\n  X A B 1 2 10 10 0 0 20 20\n  X Z Z 1 1 10 10 0 -1e300 20 20\n",
         "card.cht: line 3: the patch Z1 lies -5e+298 y steps from the first: the finder needs the patches on one "
         "compact grid"},
        // No array makes a grid: what keeps all the patches from making one.
        {"BOXES 6\n  X A C _ _ 10 10 0 0 20 20\n  X P R _ _ 10 10 7 50 20 20\n",
         "card.cht: line 2: the patch B lies off the grid the other patches make (x steps of 7 from x = 5): the "
         "finder needs the patches on one regular grid"},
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

// Patches that make no one grid: the grid is the largest array that makes
// one (of equal ones the first), joined by the arrays that keep it one; the
// other patches lie off it where the file puts them.
TEST(ChartLayout, PatchesOffTheGrid)
{
    struct Case {
        const char* what;
        const char* text;
        int columns, rows;
        const char* onGrid;  // the labels on the grid, in patch order
    };
    const std::vector<Case> cases = {
        {"one patch far from a 2 x 2 grid", "BOXES 5\n  X A B 1 2 10 10 0 0 20 20\n  X Z Z 1 1 10 10 100 0 20 20\n",
         2, 2, "A1 B1 A2 B2"},
        {"two equal grids half a step apart: the first",
         "BOXES 8\n  X A B 1 2 10 10 0 0 20 20\n  X C D 1 2 10 10 50 0 20 20\n", 2, 2, "A1 B1 A2 B2"},
        {"a column, then a larger grid",
         "BOXES 8\n  X P P 1 2 10 10 200 0 20 20\n  X A C 1 2 10 10 0 0 20 20\n", 3, 2, "A1 B1 C1 A2 B2 C2"},
        {"an array on the grid's steps joins it, one of another size does not",
         "BOXES 9\n  X A B 1 2 10 10 0 0 20 20\n  X Z Z 1 1 6 6 200 200 20 20\n  X C D 1 2 10 10 40 0 20 20\n",
         4, 2, "A1 B1 A2 B2 C1 D1 C2 D2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ChartLayout layout;
        std::string error;
        ASSERT_TRUE(ChartLayoutFromText(c.text, "card.cht", layout, error)) << error;
        EXPECT_EQ(layout.columns, c.columns);
        EXPECT_EQ(layout.rows, c.rows);
        std::string onGrid;
        for (const ChartLayout::Patch& p : layout.patches) {
            onGrid += p.onGrid ? (onGrid.empty() ? "" : " ") + p.label : "";
        }
        EXPECT_EQ(onGrid, c.onGrid);
    }
    // The patch off the grid keeps its centre and size, and the finder's
    // offsets centre on the grid, not on all the patches.
    ChartLayout layout;
    std::string error;
    ASSERT_TRUE(ChartLayoutFromText(cases[0].text, "card.cht", layout, error)) << error;
    ASSERT_EQ(layout.patches.size(), 5u);
    EXPECT_EQ(layout.patches[4].centre, cv::Point2d(105, 5));
    EXPECT_EQ(layout.patches[4].cell, cv::Point(-1, -1));
    const ChartFinder::Layout f = layout.FinderLayout();
    EXPECT_EQ(f.offsets[0], cv::Point2d(-10, -10));
    EXPECT_EQ(f.offsets[4], cv::Point2d(90, -10));
    EXPECT_EQ(f.offGrid, (std::vector<char>{0, 0, 0, 0, 1}));
    // Its canonical text says it lies off the grid.
    EXPECT_NE(layout.CanonicalText().find("patch Z1 105 5 10 10 off\n"), std::string::npos);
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
