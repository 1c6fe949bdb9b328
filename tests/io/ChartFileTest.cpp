// Chart recognition files: every file the ecosystem installs is read with the
// patches its BOXES announce; label runs count as the files write them; what
// is not understood is refused naming the line.

#include "ChartFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

const char kClassic[] = R"(
BOXES 25
  F _ _ 10.0 9.75  321.25  9.75   321.26  217  10.0 217
  D ALL ALL _ _ 330 228  0 0  0 0
  Y 1 6 A D  46.0 46.0    12.0  11.5  52.5  52.5

BOX_SHRINK 6.0

REF_ROTATION 0.0

XLIST 2
  12.0    1.0 1.0
  58.5    1.0 1.0

EXPECTED XYZ 2
  A1	11.773 10.213 4.9219
  D6	3.0110 3.0971 2.5475
)";

// Only the first match is replaced. If from is absent, find returns npos and std::string::replace
// throws std::out_of_range.
std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    text.replace(text.find(from), from.size(), to);
    return text;
}

}  // namespace

TEST(ChartFile, ReadsBoxesLabelsAndExpectedValues)
{
    ChartFile c;
    std::string error;
    ASSERT_TRUE(ParseChartFile(kClassic, c, error)) << error;
    ASSERT_EQ(c.patches.size(), 24u);
    // Y: the label is the y label and the x label; columns along x.
    EXPECT_EQ(c.patches[0].label, "A1");
    EXPECT_EQ(c.patches[1].label, "A2");
    EXPECT_EQ(c.patches[6].label, "B1");
    EXPECT_EQ(c.patches[23].label, "D6");
    // A2 is one x step along: 12 + 52.5 = 64.5, and y stays at 11.5.
    EXPECT_EQ(c.patches[1].rect, cv::Rect2d(64.5, 11.5, 46, 46));
    // B1 is one y step down: 11.5 + 52.5 = 64, and x returns to 12.
    EXPECT_EQ(c.patches[6].rect, cv::Rect2d(12, 64, 46, 46));
    EXPECT_EQ(c.fiducials.size(), 4u);
    // The extent comes from the D line's width and height, 330 by 228.
    EXPECT_EQ(c.extent, cv::Rect2d(0, 0, 330, 228));
    EXPECT_EQ(c.boxShrink, 6.0);
    EXPECT_EQ(c.expectedSpace, "XYZ");
    EXPECT_EQ(c.expected.at("D6"), cv::Vec3d(3.0110, 3.0971, 2.5475));
}

TEST(ChartFile, LabelRunsCountAsTheFilesWriteThem)
{
    struct Case {
        const char* first;
        const char* last;
        std::vector<std::string> labels;  // empty: not a run
    };
    // Runs accepted here are letters, numbers, zero-padded numbers that keep their width, shared
    // prefixes, and letter carries such as Z to AA. Refused runs include descending ones, mixed
    // letters and digits, differing prefixes, lowercase letters, and 1 to 99999999.
    const std::vector<Case> cases = {
        {"A", "D", {"A", "B", "C", "D"}},
        {"8", "11", {"8", "9", "10", "11"}},
        {"01", "03", {"01", "02", "03"}},
        {"GS00", "GS02", {"GS00", "GS01", "GS02"}},
        {"2A", "2C", {"2A", "2B", "2C"}},
        {"Y", "AB", {"Y", "Z", "AA", "AB"}},
        {"SAT", "SAT", {"SAT"}},
        {"D", "A", {}},
        {"A", "3", {}},
        {"GS00", "XS03", {}},
        {"1", "99999999", {}},
        {"a", "c", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got;
        EXPECT_EQ(LabelRun(c.first, c.last, got), !c.labels.empty()) << c.first << " " << c.last;
        if (!c.labels.empty()) {
            EXPECT_EQ(got, c.labels);
        }
    }
}

TEST(ChartFile, RefusesWhatItDoesNotUnderstandNamingTheLine)
{
    struct Case {
        std::string text;
        const char* error;
    };
    const std::vector<Case> cases = {
        {Replaced(kClassic, "BOXES 25", "BOXES 26"), "line 7: BOXES announces 26 boxes, the lines before give 25"},
        {Replaced(kClassic, "BOXES 25", "BOXES 24"), "line 5: BOXES announces 24 boxes, the lines give 25"},
        {Replaced(kClassic, "Y 1 6 A D", "Z 1 6 A D"), "line 5: \"Z\" is not a kind of box (F, D, X or Y)"},
        {Replaced(kClassic, "Y 1 6 A D", "Y 6 1 A D"), "line 5: the labels 6 to 1 do not make a run"},
        {Replaced(kClassic, "46.0 46.0", "46.0 -1"), "line 5: a box's width and height must be above 0"},
        {Replaced(kClassic, "46.0 46.0", "46.0 4x"), "line 5: the height \"4x\" is not a number"},
        {Replaced(kClassic, "46.0 46.0", "46.0 nan"), "line 5: the height \"nan\" is not a number"},
        {Replaced(kClassic, "  46.0 46.0", ""),
         "line 5: a box line is Y and ten fields: first and last label along "
         "x and along y, width, height, x, y, x step, y step"},
        {Replaced(kClassic, "BOX_SHRINK 6.0", "BOX_SHRINK -1"), "line 7: BOX_SHRINK must not be negative"},
        {Replaced(kClassic, "REF_ROTATION 0.0", "REF_ROTATION 0.0\nBOX_SHRINK 1"),
         "line 10: BOX_SHRINK is given twice"},
        {Replaced(kClassic, "EXPECTED XYZ 2", "EXPECTED XYZ 3"),
         "line 18: an expected value is a label and three numbers"},
        {Replaced(kClassic, "EXPECTED XYZ 2", "EXPECTED XYZ 4") + "A2 1 2 3",
         "line 18: the file ends after 3 of the 4 values EXPECTED announces"},
        {Replaced(kClassic, "EXPECTED XYZ 2", "EXPECTED RGB 2"), "line 15: EXPECTED needs XYZ or LAB and a count"},
        {Replaced(kClassic, "D6\t3.0110", "E9\t3.0110"),
         "line 18: EXPECTED gives a value for E9, which is not a patch"},
        {Replaced(kClassic, "D6\t3.0110", "A1\t3.0110"), "line 17: the expected value of A1 is given twice"},
        {Replaced(kClassic, "XLIST 2", "XLIST two"), "line 11: the count \"two\" is not a number"},
        {Replaced(kClassic, "REF_ROTATION", "ROTATION"), "line 9: \"ROTATION\" is not a keyword of a chart file"},
        {"", "line 1: no patch boxes (BOXES with X or Y lines)"},
        {std::string("BOXES 1\0", 8), "line 1: a NUL byte: not a chart file"},
        {"BOXES 3\n X A B 1 1 1 1 0 0 1 1\n X A A 1 1 1 1 5 5 1 1\n", "line 3: the patch A1 is given twice"},
        {"BOXES 1\n X A ZZ 1 99 1 1 0 0 1 1\n", "line 2: more than 10000 boxes"},
    };
    // A refused text must return false and give exactly the expected message.
    for (const Case& c : cases) {
        ChartFile chart;
        std::string error;
        EXPECT_FALSE(ParseChartFile(c.text, chart, error)) << c.error;
        EXPECT_EQ(error, c.error);
    }
}

// The files Debian's argyll-ref installs, when they are there: each one's
// patches are its BOXES less its D boxes, and every expected value names a
// patch.
TEST(ChartFile, ReadsEveryInstalledChartFile)
{
    const std::filesystem::path dir = "/usr/share/color/argyll/ref";
    // The test is skipped rather than failed on systems without the installed chart files.
    if (!std::filesystem::exists(dir / "ColorChecker.cht")) {
        GTEST_SKIP() << "no chart files in " << dir;
    }
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".cht") {
            continue;
        }
        SCOPED_TRACE(entry.path().string());
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        ChartFile c;
        std::string error;
        ASSERT_TRUE(ParseChartFile(text.str(), c, error)) << error;
        EXPECT_FALSE(c.patches.empty());
        EXPECT_LE(c.expected.size(), c.patches.size());
        ++files;
    }
    // At least 20 .cht files must have been read.
    EXPECT_GE(files, 20);
    // EXPECT_TRUE is used instead of ASSERT_TRUE, because googletest's ASSERT macros need a
    // function that returns void and this lambda returns the chart.
    const auto read = [&](const char* name) {
        std::ifstream in(dir / name, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        ChartFile c;
        std::string error;
        EXPECT_TRUE(ParseChartFile(text.str(), c, error)) << error;
        return c;
    };
    const ChartFile sg = read("ColorCheckerSG.cht");
    EXPECT_EQ(sg.patches.size(), 140u);
    // The SG is 14 columns by 10 rows (140 patches). Since X lines put the x label first, patch 1
    // is B1 and patch 14 starts the next row at A2.
    EXPECT_EQ(sg.patches[1].label, "B1");  // X: the x label first
    EXPECT_EQ(sg.patches[14].label, "A2");
    const ChartFile passport = read("ColorCheckerPassport.cht");
    EXPECT_EQ(passport.patches.size(), 50u);
    EXPECT_GE(passport.Find("NEU8"), 0);
    EXPECT_EQ(read("it8.cht").patches.size(), 288u);
    EXPECT_EQ(read("SpyderChecker24.cht").expected.size(), 24u);
}
