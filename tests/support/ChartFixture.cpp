/*
 * Builds a synthetic calibration setup for tests and runs the program from a shell. PatchColours
 * uses a fixed seed, so every call returns the same 24 colours. MeasuredXYZ, RenderChart and
 * WriteWorkingFolder all build on those colours, which keeps the template, photograph and XYZ
 * table in agreement. WriteWorkingFolder writes the template crops, the calibration image and
 * three CSV tables into a temporary folder. RunIn runs a quoted command line in a folder and
 * captures its exit status, stdout and stderr, and Matches compares that output against '*'
 * patterns.
 */
#include "ChartFixture.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <sys/wait.h>

std::array<cv::Vec3b, 24> ChartFixture::PatchColours()
{
    std::array<cv::Vec3b, 24> colours{};
    // The fixed seed makes the 18 chromatic patches identical on every call; cv::RNG::uniform(30,
    // 230) returns integers from 30 to 229.
    cv::RNG rng(12345);
    for (int k = 0; k < 18; ++k) {
        colours[k] = cv::Vec3b(static_cast<uchar>(rng.uniform(30, 230)), static_cast<uchar>(rng.uniform(30, 230)),
                               static_cast<uchar>(rng.uniform(30, 230)));
    }
    // The greys get a small per-channel tint (B - 3, G, R + 2), so 235 becomes (232, 235, 237);
    // every value stays within 25 to 237.
    const int greys[6] = {235, 196, 152, 108, 66, 28};
    for (int k = 0; k < 6; ++k) {
        colours[18 + k] =
            cv::Vec3b(static_cast<uchar>(greys[k] - 3), static_cast<uchar>(greys[k]), static_cast<uchar>(greys[k] + 2));
    }
    return colours;
}

cv::Mat ChartFixture::MeasuredXYZ()
{
    // Plausible values, not an exact function of the patch colours.
    cv::Mat xyz(24, 3, CV_64FC1);
    const auto colours = PatchColours();
    for (int k = 0; k < 24; ++k) {
        const double b = colours[k][0] / 255.0, g = colours[k][1] / 255.0, r = colours[k][2] / 255.0;
        // Each channel is scaled by a row-dependent factor so the table is not a plain matrix of
        // the colours; for k = 7, X gets 1.02, Y 0.99 and Z 1.0.
        xyz.at<double>(k, 0) = 100.0 * (0.18 * b + 0.36 * g + 0.41 * r) * (1.0 + 0.01 * (k % 5));
        xyz.at<double>(k, 1) = 100.0 * (0.07 * b + 0.72 * g + 0.21 * r) * (1.0 - 0.01 * (k % 3));
        xyz.at<double>(k, 2) = 100.0 * (0.95 * b + 0.12 * g + 0.02 * r) * (1.0 + 0.005 * (k % 7));
    }
    return xyz;
}

cv::Mat ChartFixture::RenderChart(cv::Size size, cv::Point centre, double angle)
{
    cv::Mat photo(size, CV_8UC3, cv::Scalar(40, 45, 50));
    const auto colours = PatchColours();
    // Any angle of 90 or more counts as upside down; negating every offset turns the grid 180
    // degrees about `centre`.
    const int d = angle < 90.0 ? 1 : -1;
    // The dark card is 800 x 1180 centred on `centre`, and every patch lies inside it.
    cv::rectangle(photo, cv::Rect(centre.x - 400, centre.y - 590, 800, 1180), cv::Scalar(20, 20, 20), cv::FILLED);
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 6; ++c) {
            // Row r moves along x and column c along y, 190 pixels apart; upright with centre
            // (520, 700), patch 0 sits at (805, 225).
            const cv::Point p(centre.x + d * (285 - 190 * r), centre.y + d * (-475 + 190 * c));
            // Squares are 150 wide, leaving 40-pixel dark gaps; colour index 6 * r + c gives patch
            // k = 6r + c.
            cv::rectangle(photo, cv::Rect(p.x - 75, p.y - 75, 150, 150), cv::Scalar(colours[6 * r + c]), cv::FILLED);
        }
    }
    return photo;
}

namespace {

void WriteText(const std::string& path, const std::string& text)
{
    // Binary mode keeps "\n" unchanged; open and write errors are not reported.
    std::ofstream out(path, std::ios::binary);
    out << text;
}

}  // namespace

void ChartFixture::WriteWorkingFolder(const TempDir& dir, double angle)
{
    std::filesystem::create_directories(dir.path() / "data");
    // The template is always cut from the upright rendering, whatever `angle` is.
    const cv::Mat upright = RenderChart(CalibrationSize(), Centre(), 0.0);
    // The template: the middle of the upright chart, centred on the grid.
    const cv::Mat templ = upright(cv::Rect(Centre().x - 120, Centre().y - 120, 240, 240)).clone();
    // The 240 x 240 crop spans ±120 around the centre, so it holds the inner parts of the four
    // central patches (offsets 20 to 120) and the dark cross between them.
    cv::imwrite(dir / "data/MacbethTmpl_korr_v2.jpg", templ, {cv::IMWRITE_JPEG_QUALITY, 95});
    // The 60 x 40 corner covers offsets -120 to -60 in x and -120 to -80 in y, which lies wholly
    // inside patch 14 (r = 2, c = 2); it is written with OpenCV's default JPEG settings.
    cv::imwrite(dir / "data/CasmatchTmpl.jpg", templ(cv::Rect(0, 0, 60, 40)));
    cv::imwrite(dir / "calib.png", angle < 90.0 ? upright : RenderChart(CalibrationSize(), Centre(), angle));

    std::ostringstream xyz;
    xyz << "patch,X,Y,Z\n";
    // 17 significant digits let each double be read back exactly.
    xyz.precision(17);
    const cv::Mat m = MeasuredXYZ();
    for (int k = 0; k < 24; ++k) {
        xyz << "p" << k << "," << m.at<double>(k, 0) << "," << m.at<double>(k, 1) << "," << m.at<double>(k, 2) << "\n";
    }
    WriteText(dir / "data/MeasuredMacbethXYZ.csv", xyz.str());

    std::ostringstream rgb, mxyz;
    rgb << "R,G,B\n";
    mxyz << "X,Y,Z\n";
    // There are 4913 = 17^3 entries with B changing fastest; i = 300 gives (16, 0, 176).
    for (int i = 0; i < 4913; ++i) {
        const int r = (i / 289) * 16, g = ((i / 17) % 17) * 16, b = (i % 17) * 16;
        rgb << r << "," << g << "," << b << "\n";
        // XYZ is a linear function of the grid values, using the same coefficients as MeasuredXYZ
        // but without its scale factors.
        mxyz << 0.41 * r + 0.36 * g + 0.18 * b << "," << 0.21 * r + 0.72 * g + 0.07 * b << ","
             << 0.02 * r + 0.12 * g + 0.95 * b << "\n";
    }
    WriteText(dir / "data/MonitorRGB4913DG.csv", rgb.str());
    WriteText(dir / "data/MonitorXYZ4913N.csv", mxyz.str());
}

namespace {

std::string Quote(const std::string& s)
{
    // Single-quote each word for the shell; an embedded quote becomes '\'' (close, escaped quote,
    // reopen), so "it's" becomes 'it'\''s'.
    std::string q = "'";
    for (char c : s) {
        if (c == '\'') {
            q += "'\\''";
        } else {
            q += c;
        }
    }
    return q + "'";
}

std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file; a missing file gives an empty string.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

RunResult RunIn(const std::string& dir, const std::string& program, const std::vector<std::string>& args)
{
    TempDir capture;
    // The cd runs inside the child shell, so the test's own working folder is unchanged; if cd
    // fails, && skips the program and the shell's failure status is returned.
    std::string command = "cd " + Quote(dir) + " && " + Quote(program);
    for (const std::string& a : args) {
        command += " " + Quote(a);
    }
    command += " >" + Quote(capture / "out") + " 2>" + Quote(capture / "err");
    const int raw = std::system(command.c_str());
    RunResult result;
    // A normal exit gives its exit code; death by a signal gives 128 plus the signal, as shells
    // report it, so SIGSEGV (11) gives 139.
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    result.out = Slurp(capture / "out");
    result.err = Slurp(capture / "err");
    return result;
}

// Whole-text match where '*' in the pattern stands for any run of characters.
bool Matches(const std::string& text, const std::string& pattern)
{
    // `star` holds the last '*' seen and `resume` the text position it started covering; on a
    // mismatch the star takes one more character, so "abcX" against "a*X" retries at b, then c,
    // then matches X.
    size_t t = 0, p = 0, star = std::string::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    // Trailing stars match the empty rest; an empty pattern matches only empty text.
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}
