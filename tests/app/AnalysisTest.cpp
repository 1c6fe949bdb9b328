// End-to-end runs of the velvane program in a temporary working folder.

#include "../support/ChartFixture.h"
#include "../support/TempDir.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// In a child process: becomes the velvane program with `args`.
[[noreturn]] void ExecVelvane(const std::vector<std::string>& args)
{
    // argv[0] is the program path itself. execv wants char* const[], hence the const_cast on
    // strings that `args` keeps alive until the exec, and the list ends with nullptr.
    std::vector<char*> argv{const_cast<char*>(VELVANE_BIN)};
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    execv(VELVANE_BIN, argv.data());
    // execv returns only on failure; _exit(127) ends the child without running exit handlers or
    // flushing stdio buffers that fork copied from the parent.
    _exit(127);
}

// One string per line without its newline; a final newline adds no empty line, so "a\nb\n" gives
// {"a", "b"}.
std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Splits at each ", " and reads every piece with strtod; once find gives npos, substr takes the
// rest of the line. "1.5, -2, 3" gives {1.5, -2, 3}, and an empty line gives {0}, since strtod
// reads 0 from "".
std::vector<double> ParseValues(const std::string& line)
{
    std::vector<double> values;
    size_t start = 0;
    while (true) {
        const size_t sep = line.find(", ", start);
        values.push_back(std::strtod(line.substr(start, sep - start).c_str(), nullptr));
        if (sep == std::string::npos) {
            break;
        }
        start = sep + 2;
    }
    return values;
}

// The calibration chain computed independently of the program's models:
// least squares by SVD, the L*a*b* formula written out again.
class IndependentChain {
public:
    IndependentChain()
    {
        // Each channel's tone curve is a cubic fitted to grey patches 18 to 23 of the chart,
        // against the six fixed targets in refl.
        const auto colours = ChartFixture::PatchColours();
        const double refl[6] = {1.5, 1.05, 0.7, 0.44, 0.23, 0.05};
        for (int ch = 0; ch < 3; ++ch) {
            // y wraps refl without copying; Mat takes non-const data, but solve only reads it.
            cv::Mat a(6, 4, CV_64FC1), y(6, 1, CV_64FC1, const_cast<double*>(refl));
            for (int i = 0; i < 6; ++i) {
                const double v = colours[18 + i][ch];
                a.at<double>(i, 0) = 1;
                a.at<double>(i, 1) = v;
                a.at<double>(i, 2) = v * v;
                a.at<double>(i, 3) = v * v * v;
            }
            // Six equations, four unknowns: solved as least squares by SVD, so tone_[ch] holds the
            // 4x1 coefficients c0..c3.
            cv::solve(a, y, tone_[ch], cv::DECOMP_SVD);
        }
        // 24 rows of [1, tone B, tone G, tone R] against the 24 measured XYZ rows; affine_ comes
        // out 4x3, with row 0 the offset and rows 1 to 3 the weights of each channel.
        cv::Mat a(24, 4, CV_64FC1);
        cv::Mat xyz = ChartFixture::MeasuredXYZ();
        for (int k = 0; k < 24; ++k) {
            a.at<double>(k, 0) = 1;
            for (int ch = 0; ch < 3; ++ch) {
                // Toned values and measured XYZ are both rounded to float precision before the
                // fit.
                a.at<double>(k, 1 + ch) = static_cast<float>(Tone(ch, colours[k][ch]));
            }
            for (int c = 0; c < 3; ++c) {
                xyz.at<double>(k, c) = static_cast<float>(xyz.at<double>(k, c));
            }
        }
        cv::solve(a, xyz, affine_, cv::DECOMP_SVD);
    }

    // Applies the tone curves and the affine map to get XYZ, then the CIE L*a*b* formula: cube
    // root above 0.008856 and the linear piece below, after each component is divided by its fixed
    // constant.
    cv::Vec3d Lab(const cv::Vec3b& bgr) const
    {
        double xyz[3];
        for (int m = 0; m < 3; ++m) {
            xyz[m] = affine_.at<double>(0, m);
            for (int ch = 0; ch < 3; ++ch) {
                xyz[m] += affine_.at<double>(1 + ch, m) * Tone(ch, bgr[ch]);
            }
        }
        auto f = [](double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0; };
        const double fx = f(xyz[0] / 92.219), fy = f(xyz[1] / 100.0), fz = f(xyz[2] / 95.965);
        return {116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)};
    }

private:
    double Tone(int ch, double v) const
    {
        const cv::Mat& c = tone_[ch];
        return c.at<double>(0) + c.at<double>(1) * v + c.at<double>(2) * v * v + c.at<double>(3) * v * v * v;
    }

    cv::Mat tone_[3];
    cv::Mat affine_;
};

class AnalysisTest : public testing::Test {
protected:
    // Each test starts from the fixture's working folder with the chart photograph and data files
    // in place.
    void SetUp() override { ChartFixture::WriteWorkingFolder(dir_); }

    // Runs the program with dir_ as its working directory and returns its status and console text.
    RunResult Run(const std::vector<std::string>& args) const { return RunIn(dir_.path().string(), VELVANE_BIN, args); }

    // A small photograph of the given colours, row-major.
    std::string WritePhoto(const std::string& name, int w, int h, const std::vector<cv::Vec3b>& pixels) const
    {
        // Colours repeat: pixel i takes pixels[i % size]. With w = 3, h = 2 and four colours,
        // pixel 4 (row 1, column 1) takes pixels[0]. `pixels` must not be empty.
        cv::Mat photo(h, w, CV_8UC3);
        for (int i = 0; i < w * h; ++i) {
            photo.at<cv::Vec3b>(i / w, i % w) = pixels[static_cast<size_t>(i) % pixels.size()];
        }
        cv::imwrite(dir_ / name, photo);
        return name;
    }

    // Written into out.txt before a run; failed or interrupted runs must leave exactly this text.
    const std::string old_ = "earlier result\n";

    // No temporary file left beside the outputs.
    void ExpectNoStrayFiles() const
    {
        // Any entry whose name starts with '.' counts as left behind, which covers the ".out.txt."
        // temporaries watched for below.
        for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
            const std::string name = entry.path().filename().string();
            EXPECT_NE(name[0], '.') << "left behind: " << name;
        }
    }

    TempDir dir_;
};

}  // namespace

TEST_F(AnalysisTest, OutputFormatFollowsTheImageShape)
{
    struct Case {
        int w, h;
    };
    const std::vector<cv::Vec3b> colours = {{10, 200, 30}, {128, 128, 128}, {10, 200, 30}, {255, 0, 7}};
    // Shapes: a single pixel, a short wide image, a single column, and a wide one.
    for (const Case c : {Case{1, 1}, Case{3, 2}, Case{1, 4}, Case{5, 3}}) {
        WritePhoto("photo.png", c.w, c.h, colours);
        const RunResult r = Run({"photo.png", "calib.png", "out.txt"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const std::string text = ReadFile(dir_ / "out.txt");
        ASSERT_FALSE(text.empty());
        // The file must end with a newline and hold one line per image row and three values per
        // pixel, with no trailing space and no empty field.
        EXPECT_EQ(text.back(), '\n');
        const auto lines = SplitLines(text);
        ASSERT_EQ(static_cast<int>(lines.size()), c.h);
        for (const std::string& line : lines) {
            EXPECT_EQ(ParseValues(line).size(), static_cast<size_t>(3 * c.w)) << line;
            EXPECT_NE(line.substr(line.size() - 1), " ");
            EXPECT_EQ(line.find(",,"), std::string::npos);
        }
        // Equal colours give identical text: pixels 0 and 2 share a colour.
        if (c.w >= 3) {
            const auto v = ParseValues(lines[0]);
            // v[0..2] belong to pixel 0 and v[6..8] to pixel 2; the first and third components are
            // compared.
            EXPECT_EQ(v[0], v[6]);
            EXPECT_EQ(v[2], v[8]);
        }
    }
}

TEST_F(AnalysisTest, ConsoleShowsDetectionAndProgress)
{
    WritePhoto("photo.png", 3, 2, {{1, 2, 3}});
    const RunResult r = Run({"photo.png", "calib.png", "out.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // '*' matches any text, since the coefficient and the time vary. The progress marks go in
    // sixths from 0%, each led by a carriage return that returns to the start of the console line.
    EXPECT_TRUE(Matches(r.out,
                        "Reading : calib.png\n"
                        "Matching Angle   0, Coef 0.00*, Position( 520,  700), Time *ms\n"
                        "\r[0% / 100%] \r[16.7% / 100%] \r[33.3% / 100%] \r[50% / 100%] "
                        "\r[66.7% / 100%] \r[83.3% / 100%] "))
        << r.out;
}

TEST_F(AnalysisTest, ValuesMatchAnIndependentCalibration)
{
    std::vector<cv::Vec3b> colours;
    cv::RNG rng(99);
    // The fixed seed gives the same 64 colours every run; black and white are added for 66
    // colours, and the 11x6 photograph has 66 pixels, so pixel i is colours[i] with no repeat.
    for (int i = 0; i < 64; ++i) {
        colours.emplace_back(static_cast<uchar>(rng.uniform(0, 256)), static_cast<uchar>(rng.uniform(0, 256)),
                             static_cast<uchar>(rng.uniform(0, 256)));
    }
    colours.emplace_back(0, 0, 0);
    colours.emplace_back(255, 255, 255);
    WritePhoto("photo.png", 11, 6, colours);
    const IndependentChain chain;
    for (double angle : {0.0, 180.0}) {
        // The chart is written again at 0 and at 180 degrees; detection must report that angle and
        // the values must still match.
        ChartFixture::WriteWorkingFolder(dir_, angle);
        const RunResult r = Run({"photo.png", "calib.png", "out.txt"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(angle == 0.0 ? "Matching Angle   0," : "Matching Angle 180,"), std::string::npos) << r.out;
        const auto lines = SplitLines(ReadFile(dir_ / "out.txt"));
        ASSERT_EQ(lines.size(), 6u);
        for (int i = 0; i < 66; ++i) {
            const auto values = ParseValues(lines[i / 11]);
            const cv::Vec3d lab = chain.Lab(colours[static_cast<size_t>(i)]);
            for (int c = 0; c < 3; ++c) {
                const double got = values[static_cast<size_t>(3 * (i % 11) + c)];
                // Relative tolerance of 1e-4 when |value| > 1, absolute 1e-4 otherwise: an L* of
                // 50 allows 0.005.
                EXPECT_NEAR(got, lab[c], 1e-4 * std::max(1.0, std::abs(lab[c]))) << "pixel " << i << " component " << c;
            }
        }
    }
}

TEST_F(AnalysisTest, MissingMonitorTableStillCompletes)
{
    WritePhoto("photo.png", 4, 3, {{9, 99, 199}, {50, 60, 70}});
    ASSERT_EQ(Run({"photo.png", "calib.png", "with.txt"}).status, 0);
    // The monitor table is removed after the first run. The second must still finish, say on
    // stdout that the csv is missing before reading the chart, and write the same values.
    std::filesystem::remove(dir_.path() / "data/MonitorXYZ4913N.csv");
    const RunResult r = Run({"photo.png", "calib.png", "without.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("Can't open csv file: Data\\MonitorXYZ4913N.csv\nReading : calib.png\n", 0), 0u) << r.out;
    EXPECT_EQ(ReadFile(dir_ / "with.txt"), ReadFile(dir_ / "without.txt"));
}

namespace {

void Truncate(const TempDir& d, const std::string& name, double keep)
{
    const std::string bytes = ReadFile(d / name);
    d.Write(name, bytes.substr(0, static_cast<size_t>(static_cast<double>(bytes.size()) * keep)));
}

void Remove(const TempDir& d, const std::string& name)
{
    std::filesystem::remove(d.path() / name);
}

}  // namespace

TEST_F(AnalysisTest, BadInputAndFailuresLeaveTheEarlierOutputUntouched)
{
    struct Case {
        const char* name;
        std::function<void(const TempDir&)> breakIt;
        std::vector<std::string> args;
        int status;
        std::string err;  // the whole of stderr; '*' stands for any text
    };
    const std::string calibFailed = "Calibration failed: no output was written to out.txt.\n";
    const std::string noDetection = "Can't open input file for detection.\n";
    const std::string noTemplate = "Can't open template file.\ndata\\MacbethTmpl_korr_v2.jpg: ";
    const std::string templateNotLoaded =
        "The chart template (data\\MacbethTmpl_korr_v2.jpg) is not loaded: calibration is impossible.\n";
    const auto badXYZ = [](const std::string& why) {
        return "The measured XYZ of the chart (Data\\MeasuredMacbethXYZ.csv) is not loaded: " + why +
               "calibration is impossible.\n";
    };
    const std::string noXYZ = badXYZ("");
    const std::vector<std::string> normal = {"photo.png", "calib.png", "out.txt"};
    const Case cases[] = {
        {"calibration photograph missing",
         nullptr,
         {"photo.png", "nocalib.png", "out.txt"},
         1,
         noDetection + "Calibration failed: nocalib.png: No such file or directory; no output was written to out.txt.\n"},
        {"calibration photograph empty", [](const TempDir& d) { d.Write("calib.png", ""); }, normal, 1,
         noDetection + "Calibration failed: calib.png: the file is empty; no output was written to out.txt.\n"},
        {"calibration photograph a truncated JPEG",
         [](const TempDir& d) {
             // The chart photograph is saved again as a JPEG and then cut in half.
             cv::imwrite(d / "calib.jpg", cv::imread(d / "calib.png"));
             Truncate(d, "calib.jpg", 0.5);
         },
         {"photo.png", "calib.jpg", "out.txt"},
         1,
         noDetection + "Calibration failed: calib.jpg: the file is damaged (the JPEG data ends early); no output was written to out.txt.\n"},
        {"calibration photograph a truncated PNG", [](const TempDir& d) { Truncate(d, "calib.png", 0.5); }, normal, 1,
         noDetection + "Calibration failed: calib.png: the file is damaged (the PNG data ends early); no output was written to out.txt.\n"},
        {"calibration photograph binary garbage",
         [](const TempDir& d) { d.Write("calib.png", std::string("\x89PNG\0\0\xff", 7)); }, normal, 1,
         noDetection + "Calibration failed: calib.png: *; no output was written to out.txt.\n"},
        {"template missing", [](const TempDir& d) { Remove(d, "data/MacbethTmpl_korr_v2.jpg"); }, normal, 1,
         noTemplate + "No such file or directory\n" + templateNotLoaded + calibFailed},
        {"template empty", [](const TempDir& d) { d.Write("data/MacbethTmpl_korr_v2.jpg", ""); }, normal, 1,
         noTemplate + "the file is empty\n" + templateNotLoaded + calibFailed},
        {"measured XYZ missing", [](const TempDir& d) { Remove(d, "data/MeasuredMacbethXYZ.csv"); }, normal, 1,
         noXYZ + calibFailed},
        {"measured XYZ empty", [](const TempDir& d) { d.Write("data/MeasuredMacbethXYZ.csv", ""); }, normal, 1,
         badXYZ("the file is empty; ") + calibFailed},
        {"measured XYZ too short", [](const TempDir& d) { d.Write("data/MeasuredMacbethXYZ.csv", "h\n1,2\n"); }, normal,
         1, badXYZ("line 2, column 3: missing (the line has 2 fields, 4 expected); ") + calibFailed},
        {"measured XYZ with NUL bytes",
         [](const TempDir& d) { d.Write("data/MeasuredMacbethXYZ.csv", std::string("h\np,1\0,2,3\n", 11)); }, normal, 1,
         badXYZ("line 2, column 2: \"1\\x00\" is not a number; ") + calibFailed},
        {"chart larger than the photograph",
         [](const TempDir& d) { cv::imwrite(d / "calib.png", cv::Mat(100, 100, CV_8UC3)); }, normal, 1,
         "Calibration failed: calib.png: no chart found (patch grids of any size and turn, and the template at "
         "sizes 0.125 to 4 times its own, tilted up to 60 degrees); *; no output was written to out.txt.\n"},
        {"photograph missing", [](const TempDir& d) { Remove(d, "photo.png"); }, normal, 1,
         "Can't read the photograph photo.png: No such file or directory; no output was written to out.txt.\n"},
        {"photograph empty", [](const TempDir& d) { d.Write("photo.png", ""); }, normal, 1,
         "Can't read the photograph photo.png: the file is empty; no output was written to out.txt.\n"},
        {"photograph not an image", [](const TempDir& d) { d.Write("photo.png", "not an image"); }, normal, 1,
         "Can't read the photograph photo.png: not an image file the program can read (it reads PNG, JPEG, TIFF, "
         "BMP, WebP and PNM); no output was written to out.txt.\n"},
        {"photograph a truncated PNG",
         [](const TempDir& d) {
             // Random noise compresses poorly, so the PNG is large and cutting it to 60% leaves a
             // file that ends partway.
             cv::Mat big(300, 400, CV_8UC3);
             cv::randu(big, cv::Scalar::all(0), cv::Scalar::all(256));
             cv::imwrite(d / "photo.png", big);
             Truncate(d, "photo.png", 0.6);
         },
         normal, 1,
         "Can't read the photograph photo.png: the file is damaged (the PNG data ends early); no output *\n"},
        {"photograph a directory",
         [](const TempDir& d) {
             Remove(d, "photo.png");
             std::filesystem::create_directory(d.path() / "photo.png");
         },
         normal, 1, "Can't read the photograph photo.png: Is a directory; no output was written to out.txt.\n"},
        {"output folder missing",
         nullptr,
         {"photo.png", "calib.png", "nofolder/out.txt"},
         1,
         "Can't write the output file nofolder/out.txt: No such file or directory.\n"},
        {"output is a directory",
         [](const TempDir& d) { std::filesystem::create_directory(d.path() / "adir"); },
         {"photo.png", "calib.png", "adir"},
         1,
         "Can't write the output file adir: Is a directory.\n"},
        {"output is the photograph",
         nullptr,
         {"photo.png", "calib.png", "photo.png"},
         1,
         "Can't write the output file photo.png: it is the input photograph photo.png.\n"},
        {"output device full",
         nullptr,
         {"photo.png", "calib.png", "/dev/full"},
         1,
         // No progress was shown before the first write failed: no line to end.
         "Can't write the output file /dev/full: No space left on device.\n"},
        {"output read-only",
         [](const TempDir& d) { std::filesystem::permissions(d / "out.txt", std::filesystem::perms(0444)); }, normal, 1,
         "Can't write the output file out.txt: Permission denied.\n"},
        {"output a dangling symbolic link",
         [](const TempDir& d) { std::filesystem::create_symlink("missing.txt", d.path() / "link.txt"); },
         {"photo.png", "calib.png", "link.txt"},
         1,
         "Can't write the output file link.txt: it is a symbolic link to a missing file.\n"},
        {"too few arguments", nullptr, {"photo.png", "calib.png"}, 2, "Usage: velvane PHOTO CALIB_PHOTO OUT.txt\n*"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts again from a fresh folder, a 4x3 photograph and the earlier output, so
        // no case sees what the one before it did.
        ChartFixture::WriteWorkingFolder(dir_);
        WritePhoto("photo.png", 4, 3, {{9, 99, 199}});
        dir_.Write("out.txt", old_);
        // The photograph's bytes are taken before the case changes anything; cases that change
        // nothing, including the output named as the photograph, must leave them intact.
        const std::string photo = ReadFile(dir_ / "photo.png");
        if (c.breakIt) {
            c.breakIt(dir_);
        }
        const RunResult r = Run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(Matches(r.err, c.err)) << r.err;
        // Whatever failed, out.txt must still hold exactly the earlier text.
        EXPECT_EQ(ReadFile(dir_ / "out.txt"), old_);
        if (!c.breakIt) {
            EXPECT_EQ(ReadFile(dir_ / "photo.png"), photo);
        }
        ExpectNoStrayFiles();
        // The dangling link's target must not have been created.
        EXPECT_FALSE(std::filesystem::exists(dir_.path() / "missing.txt"));
        // remove_all because photo.png may be a directory; the permissions are restored so the
        // next case can write out.txt again.
        std::filesystem::remove_all(dir_.path() / "photo.png");
        std::filesystem::remove(dir_.path() / "link.txt");
        std::filesystem::permissions(dir_ / "out.txt", std::filesystem::perms(0644));
    }
}

TEST_F(AnalysisTest, UnusualButReadableInputsSucceed)
{
    struct Case {
        const char* name;
        std::function<void(const TempDir&)> prepare;
        std::vector<std::string> args;
        const char* out;
        int rows, cols;
    };
    const auto greyPhoto = [](const TempDir& d) {
        // A single-channel 8-bit image, 3 rows by 5 columns.
        cv::imwrite(d / "photo.png", cv::Mat(3, 5, CV_8UC1, cv::Scalar(77)));
    };
    const auto alphaPhoto = [](const TempDir& d) {
        // Four channels with the alpha fully set, 4 rows by 2 columns.
        cv::imwrite(d / "photo.png", cv::Mat(4, 2, CV_8UC4, cv::Scalar(1, 2, 3, 255)));
    };
    const auto oddNames = [](const TempDir& d) {
        // Folder and file names with spaces, accented and Cyrillic letters, for the inputs and the
        // output alike.
        std::filesystem::create_directories(d.path() / "my photos");
        std::filesystem::copy_file(d.path() / "calib.png", d.path() / "my photos/étalonnage 1.png");
        cv::imwrite(d / "my photos/фото 2.png", cv::Mat(2, 3, CV_8UC3, cv::Scalar(5, 6, 7)));
    };
    const auto monitorTableEmpty = [](const TempDir& d) {
        // The monitor table emptied instead of removed.
        d.Write("data/MonitorRGB4913DG.csv", "");
        cv::imwrite(d / "photo.png", cv::Mat(1, 1, CV_8UC3, cv::Scalar(5, 6, 7)));
    };
    const Case cases[] = {
        {"grey-scale photograph", greyPhoto, {"photo.png", "calib.png", "out.txt"}, "out.txt", 3, 5},
        {"photograph with an opaque alpha channel", alphaPhoto, {"photo.png", "calib.png", "out.txt"}, "out.txt", 4, 2},
        {"spaces and non-ASCII in paths",
         oddNames,
         {"my photos/фото 2.png", "my photos/étalonnage 1.png", "my photos/résultat 3.txt"},
         "my photos/résultat 3.txt",
         2,
         3},
        {"empty monitor table", monitorTableEmpty, {"photo.png", "calib.png", "out.txt"}, "out.txt", 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChartFixture::WriteWorkingFolder(dir_);
        c.prepare(dir_);
        const RunResult r = Run(c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        const auto lines = SplitLines(ReadFile(dir_ / c.out));
        ASSERT_EQ(static_cast<int>(lines.size()), c.rows);
        // Only the first line's count of values is checked against the columns.
        EXPECT_EQ(static_cast<int>(ParseValues(lines[0]).size()), 3 * c.cols);
    }
}

TEST_F(AnalysisTest, SuccessfulRunReplacesTheOutputKeepingItsMode)
{
    WritePhoto("photo.png", 2, 2, {{1, 2, 3}});
    const std::string out = dir_.Write("out.txt", "earlier result\n");
    // out.txt is reached through link.txt and has mode 0640.
    std::filesystem::permissions(out, std::filesystem::perms(0640));
    std::filesystem::create_symlink("out.txt", dir_.path() / "link.txt");
    ASSERT_EQ(Run({"photo.png", "calib.png", "link.txt"}).status, 0);
    // The link must still be a link; the new two-line output lands in its target, and the target
    // keeps its mode.
    EXPECT_TRUE(std::filesystem::is_symlink(dir_.path() / "link.txt"));
    EXPECT_EQ(SplitLines(ReadFile(out)).size(), 2u);
    EXPECT_EQ(std::filesystem::status(out).permissions(), std::filesystem::perms(0640));
    ExpectNoStrayFiles();

    // --help exits 0 with the usage on stdout and nothing on stderr.
    const RunResult help = Run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: velvane PHOTO CALIB_PHOTO OUT.txt\n", 0), 0u);
    EXPECT_EQ(help.err, "");
}

namespace {

// Starts velvane in `dir` with its console sent to /dev/null.
pid_t Start(const std::string& dir, const std::vector<std::string>& args)
{
    // The child moves to `dir`, sends both console streams to /dev/null and becomes the program,
    // or ends with 127 if chdir fails; the parent gets the child's pid.
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) {
            _exit(127);
        }
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        ExecVelvane(args);
    }
    return pid;
}

// The temporary output file in `dir`, once it holds data; empty if the
// process ends first.
std::string WaitForTemporaryOutput(const TempDir& dir, pid_t pid)
{
    // Polls every 2 ms for up to 120 s. A file named with the ".out.txt." prefix that holds data
    // means the output is being written. WNOHANG reaps a child that has already ended, and the
    // empty result tells the caller not to signal it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            const std::string name = entry.path().filename().string();
            std::error_code ec;
            if (name.rfind(".out.txt.", 0) == 0 && std::filesystem::file_size(entry.path(), ec) > 0) {
                return entry.path().string();
            }
        }
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            return std::string();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return std::string();
}

}  // namespace

namespace {

// Runs velvane in `dir` with its standard output a pipe whose reader has gone
// (as once `| head` has exited) and SIGPIPE at its default; returns the exit
// status (128 + signal when a signal ended it) and standard error.
RunResult RunIntoClosedPipe(const std::string& dir, const std::vector<std::string>& args)
{
    // Standard error goes to a file in a separate temporary folder, outside the working folder the
    // tests inspect.
    TempDir capture;
    const std::string errPath = capture / "err";
    int fds[2];
    if (pipe(fds) != 0) {
        return {};
    }
    // The read end is closed before the fork, so the pipe has no reader: any write to stdout fails
    // with EPIPE or raises SIGPIPE.
    close(fds[0]);
    const pid_t pid = fork();
    if (pid == 0) {
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (chdir(dir.c_str()) != 0 || err < 0) {
            _exit(127);
        }
        dup2(fds[1], STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        // An ignored signal stays ignored across exec, so SIGPIPE is reset to its default; a
        // program that does not handle it is then killed by its first write.
        std::signal(SIGPIPE, SIG_DFL);
        ExecVelvane(args);
    }
    // Only the child holds the write end from here on.
    close(fds[1]);
    int raw = 0;
    RunResult result;
    if (pid > 0 && waitpid(pid, &raw, 0) == pid) {
        // A normal exit gives its code and a signal gives 128 plus its number, e.g. SIGPIPE 13
        // gives 141.
        result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    }
    result.err = ReadFile(errPath);
    return result;
}

}  // namespace

TEST_F(AnalysisTest, ClosedConsolePipe)
{
    WritePhoto("photo.png", 40, 30, {{9, 99, 199}, {200, 10, 50}, {3, 3, 3}});
    // A normal run first, whose output the run below must reproduce.
    ASSERT_EQ(Run({"photo.png", "calib.png", "expected.txt"}).status, 0);
    const std::string expected = ReadFile(dir_ / "expected.txt");

    // Progress into a closed pipe: the run still completes its output file.
    dir_.Write("out.txt", old_);
    RunResult r = RunIntoClosedPipe(dir_.path().string(), {"photo.png", "calib.png", "out.txt"});
    // Status 0 shows the program neither died of SIGPIPE (141) nor reported a failure.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadFile(dir_ / "out.txt"), expected);
    ExpectNoStrayFiles();

    // The output itself into a closed pipe: an ordinary write error.
    r = RunIntoClosedPipe(dir_.path().string(), {"photo.png", "calib.png", "/dev/stdout"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Can't write the output file /dev/stdout: Broken pipe.\n");
    ExpectNoStrayFiles();
}

TEST_F(AnalysisTest, StoppedInThePixelLoopTheEarlierOutputSurvives)
{
    // Large enough that the conversion runs for a while.
    cv::Mat big(3000, 4000, CV_8UC3);
    cv::randu(big, cv::Scalar::all(0), cv::Scalar::all(256));
    // Random noise keeps the JPEG large, so its conversion takes long enough to be caught partway.
    cv::imwrite(dir_ / "big.jpg", big, {cv::IMWRITE_JPEG_QUALITY, 80});
    for (int sig : {SIGINT, SIGTERM, SIGKILL}) {
        SCOPED_TRACE(strsignal(sig));
        dir_.Write("out.txt", old_);
        const pid_t pid = Start(dir_.path().string(), {"big.jpg", "calib.png", "out.txt"});
        const std::string temp = WaitForTemporaryOutput(dir_, pid);
        // A temporary file holding data means the run is stopped in the middle of writing.
        ASSERT_FALSE(temp.empty()) << "the run ended before its output was under way";
        kill(pid, sig);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // The process must have ended by the signal itself, not by an exit.
        EXPECT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), sig);
        EXPECT_EQ(ReadFile(dir_ / "out.txt"), old_);
        if (sig == SIGKILL) {
            // Nothing can run on SIGKILL: the hidden partial file stays behind.
            EXPECT_TRUE(std::filesystem::exists(temp));
            // Removed here so that the stray-file check below passes.
            std::filesystem::remove(temp);
        } else {
            // For SIGINT and SIGTERM the temporary file must be gone once the process has ended.
            EXPECT_FALSE(std::filesystem::exists(temp));
        }
        ExpectNoStrayFiles();
    }
}
