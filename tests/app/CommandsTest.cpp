// End-to-end runs of `velvane calibrate` and `velvane convert` on the
// shipped sample data, held to the classic run's bytes.

#include "../support/ChartFixture.h"
#include "../support/TempDir.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace {

// Every test runs the built program inside its own temporary directory, which is seeded with the
// sample chart photographs, the upright and the 180-degree one, plus the sample photograph and the
// data directory.
class CommandsTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The recursive copy option brings the data directory over with its whole contents; for
        // the three single files it is a plain copy.
        for (const char* f : {"data", "calibration.jpg", "calibration_180.jpg", "photo.png"}) {
            std::filesystem::copy(std::string(VELVANE_SAMPLES "/") + f, dir_.path() / f,
                                  std::filesystem::copy_options::recursive);
        }
    }

    // Paths in the arguments are written relative to dir_, and the checks below read the results
    // back from dir_, so the tests rely on those relative names resolving inside the temporary
    // directory.
    RunResult Run(const std::vector<std::string>& args) const { return RunIn(dir_.path().string(), VELVANE_BIN, args); }
    std::string Read(const std::string& name) const { return ReadFile(dir_ / name); }
    bool Exists(const std::string& name) const { return std::filesystem::exists(dir_.path() / name); }

    // Owned by the fixture, so each test starts from a fresh copy of the samples.
    TempDir dir_;
};

}  // namespace

TEST_F(CommandsTest, CalibrateThenConvertGivesTheClassicRunsBytes)
{
    // Both chart orientations must give identical results, so the whole calibrate, convert and
    // exhaustive sequence runs once per chart photograph.
    for (const char* calib : {"calibration.jpg", "calibration_180.jpg"}) {
        SCOPED_TRACE(calib);
        // The three-argument form with no subcommand is the classic run; its text output is the
        // reference every converted file is compared against.
        const RunResult classic = Run({"photo.png", calib, "classic.txt"});
        ASSERT_EQ(classic.status, 0) << classic.err;

        const RunResult cal = Run({"calibrate", "--model", "classic", "--overlay", "overlay.png", calib, "cal.json"});
        ASSERT_EQ(cal.status, 0) << cal.err;
        EXPECT_EQ(cal.err, "");
        // The classic lines, then the summary.
        const std::string head = "Reading : " + std::string(calib) + "\nMatching Angle ";
        // rfind with position 0 can only match at the start, so this asserts that the output
        // begins with head.
        EXPECT_EQ(cal.out.rfind(head, 0), 0u) << cal.out;
        EXPECT_NE(cal.out.find("\nCalibration classic (affine map, cubic tone curves to fixed targets, least "
                               "squares): CIEDE2000 mean "),
                  std::string::npos)
            << cal.out;
        // Only fragments of the summary are checked, because the error figures before and after
        // them depend on the fit.
        EXPECT_NE(cal.out.find(" at patch 23 (black 2); leave-one-out mean "), std::string::npos) << cal.out;

        const RunResult conv = Run({"convert", "-o", "converted.txt", "cal.json", "photo.png"});
        ASSERT_EQ(conv.status, 0) << conv.err;
        EXPECT_EQ(conv.err, "");
        // Not on a terminal: one line once the photograph is written.
        EXPECT_EQ(conv.out, "Converted : photo.png -> converted.txt\n");
        // EXPECT_TRUE on == is used instead of EXPECT_EQ so that a failure does not print two
        // whole Lab text files.
        EXPECT_TRUE(Read("converted.txt") == Read("classic.txt"));

        const cv::Mat overlay = cv::imread(dir_ / "overlay.png");
        // The overlay is expected at the full size of the chart photograph it was drawn on.
        EXPECT_EQ(overlay.size(), cv::imread(dir_ / calib).size());

        // The exhaustive search finds the same place: the same bytes, and the
        // file says which search found the chart.
        const RunResult exhaustive =
            Run({"calibrate", "--model", "classic", "--exhaustive-search", calib, "exhaustive.json"});
        ASSERT_EQ(exhaustive.status, 0) << exhaustive.err;
        // Everything from ", Time " onward is cut off because run times differ between the two
        // searches; the text before it must match exactly.
        const std::string line = cal.out.substr(0, cal.out.find(", Time "));
        EXPECT_EQ(exhaustive.out.substr(0, exhaustive.out.find(", Time ")), line);
        EXPECT_NE(Read("cal.json").find("\"search\": \"fast\""), std::string::npos);
        EXPECT_NE(Read("exhaustive.json").find("\"search\": \"exhaustive\""), std::string::npos);
        // The exhaustive calibration must also convert to the classic bytes, not just report the
        // same chart position.
        ASSERT_EQ(Run({"convert", "-o", "exhaustive.txt", "exhaustive.json", "photo.png"}).status, 0);
        EXPECT_TRUE(Read("exhaustive.txt") == Read("classic.txt"));
    }
}

TEST_F(CommandsTest, EveryModelCalibratesAndConverts)
{
    for (const char* model : {"reflectance", "root-polynomial", "auto"}) {
        SCOPED_TRACE(model);
        // The chart is always the upright one here; only the model changes between passes, and
        // cal.json and lab.txt are overwritten on each pass.
        const RunResult cal = Run({"calibrate", "--model", model, "calibration.jpg", "cal.json"});
        ASSERT_EQ(cal.status, 0) << cal.err;
        EXPECT_NE(cal.out.find(std::string("\nCalibration ") + model + " ("), std::string::npos) << cal.out;
        // The classic model's summary has no such phrase, so this line is what separates these
        // three models from the classic one.
        EXPECT_NE(cal.out.find(", refined in CIEDE2000): CIEDE2000 mean "), std::string::npos) << cal.out;
        const std::string json = Read("cal.json");
        EXPECT_NE(json.find(std::string("\"model\": \"") + model + "\""), std::string::npos);
        EXPECT_NE(json.find("\"tone_range\": {"), std::string::npos);
        const RunResult conv = Run({"convert", "-o", "lab.txt", "cal.json", "photo.png"});
        ASSERT_EQ(conv.status, 0) << conv.err;
        const std::string text = Read("lab.txt");
        // One line per pixel row: the sample photograph is 480 rows high, as the TIFF check in the
        // next test confirms.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 480);
        // No pixel of the sample photograph below black: every third value
        // of a line, L*, is at least 0.
        std::istringstream lines(text);
        // Starts at 100, the top of the L* scale, so any value read can only lower it.
        double lowest = 100.0;
        for (std::string line; std::getline(lines, line);) {
            std::istringstream values(line);
            std::string value;
            // Values on a line run L*, a*, b*, L*, ..., so indices 0, 3, 6, ... are the L* values.
            for (int i = 0; std::getline(values, value, ','); ++i) {
                if (i % 3 == 0) {
                    lowest = std::min(lowest, std::stod(value));
                }
            }
        }
        EXPECT_GE(lowest, 0.0);
    }
}

TEST_F(CommandsTest, ConvertManyPhotographsAndTiff)
{
    ASSERT_EQ(Run({"calibrate", "--model", "classic", "calibration.jpg", "cal.json"}).status, 0);
    // Classic reference for photo.png, the first photograph in the batch below.
    ASSERT_EQ(Run({"photo.png", "calibration.jpg", "classic.txt"}).status, 0);
    std::filesystem::create_directories(dir_.path() / "more");
    cv::Mat flipped;
    // flipCode 1 mirrors left to right, which gives a second photograph with different bytes but
    // the same size and colours.
    cv::flip(cv::imread(dir_ / "photo.png"), flipped, 1);
    cv::imwrite(dir_ / "more/second.png", flipped);
    // Its classic output is the reference for more/second.txt. The subdirectory also shows that
    // --output-dir keeps only the base name, out/second.txt.
    ASSERT_EQ(Run({"more/second.png", "calibration.jpg", "second-classic.txt"}).status, 0);

    // Several photographs, one missing and one damaged (its decoder's
    // message is read while the photograph before it is converted): the
    // others are written.
    cv::Mat noise(300, 400, CV_8UC3);
    // randu's upper bound is exclusive, so each channel gets 0 to 255.
    cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(256));
    cv::imwrite(dir_ / "broken.png", noise);
    {
        // Whole, with part of its image data changed: only the decoder can tell.
        std::string bytes = Read("broken.png");
        // Inverts 16 bytes in the middle of the file. The file keeps its length and its header, so
        // only decoding can reveal the damage.
        for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 16; ++i) {
            bytes[i] = static_cast<char>(~bytes[i]);
        }
        dir_.Write("broken.png", bytes);
    }
    const RunResult r = Run(
        {"convert", "--output-dir", "out", "cal.json", "photo.png", "missing.png", "broken.png", "more/second.png"});
    // Status 1 when some photographs fail. The two good ones are still converted and checked
    // below.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Can't read the photograph missing.png: No such file or directory; no output was written to "
                         "out/missing.txt.\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("Can't read the photograph broken.png: the file is damaged (libpng error: "),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("2 of 4 photographs failed.\n"), std::string::npos) << r.err;
    EXPECT_FALSE(Exists("out/broken.txt"));
    EXPECT_TRUE(Read("out/photo.txt") == Read("classic.txt"));
    EXPECT_TRUE(Read("out/second.txt") == Read("second-classic.txt"));
    EXPECT_FALSE(Exists("out/missing.txt"));

    // TIFF: 32-bit float L*, a*, b* in that sample order, as libtiff reads
    // it, equal to the text to the text's 6 digits.
    const RunResult t = Run({"convert", "--format", "tiff", "-o", "photo.tif", "cal.json", "photo.png"});
    ASSERT_EQ(t.status, 0) << t.err;
    TIFF* tif = TIFFOpen((dir_ / "photo.tif").c_str(), "r");
    ASSERT_NE(tif, nullptr);
    uint32_t w = 0, h = 0;
    uint16_t spp = 0, bps = 0, format = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetField(tif, TIFFTAG_SAMPLEFORMAT, &format);
    EXPECT_EQ(w, 640u);
    EXPECT_EQ(h, 480u);
    EXPECT_EQ(spp, 3);
    EXPECT_EQ(bps, 32);
    EXPECT_EQ(format, SAMPLEFORMAT_IEEEFP);
    std::istringstream text(Read("classic.txt"));
    // The scanline size in bytes divided by four gives floats per row: 640 × 3 × 4 / 4 = 1920.
    std::vector<float> row(static_cast<size_t>(TIFFScanlineSize(tif)) / sizeof(float));
    int compared = 0;
    for (uint32_t y = 0; y < h; ++y) {
        std::string line;
        std::getline(text, line);
        // Rows of the TIFF and lines of classic.txt are read in step, one per y.
        ASSERT_EQ(TIFFReadScanline(tif, row.data(), y, 0), 1);
        std::istringstream values(line);
        for (uint32_t i = 0; i < 3 * w; ++i) {
            double v = 0.0;
            char comma = 0;
            values >> v;
            if (i + 1 < 3 * w) {
                // The last value on a line has no comma after it, so reading one there would hit
                // the end of the line.
                values >> comma;
            }
            // 6 significant digits: within half a unit of the 6th digit.
            const double tolerance =
                0.5e-5 * std::pow(10.0, std::floor(std::log10(std::fabs(v) + 1e-300)) + 1) + std::fabs(v) * 1e-7;
            // Example: for v = 52.3, floor(log10 52.3) + 1 = 2, so the tolerance is 0.5e-5 × 100 +
            // 52.3e-7 ≈ 5.05e-4. The 1e-300 keeps log10 finite at v = 0, where the tolerance
            // becomes vanishingly small.
            ASSERT_NEAR(row[i], v, tolerance) << "row " << y << " value " << i;
            ++compared;
        }
    }
    TIFFClose(tif);
    // 640 × 480 × 3 = 921600 values, so every sample in the TIFF was compared.
    EXPECT_EQ(compared, 640 * 480 * 3);

    // Into a pipe, where the encoder cannot seek and the file is made in
    // memory first: the same bytes. Into a full device: a failure that says
    // why. No temporary file is left behind.
    const RunResult piped =
        RunIn(dir_.path().string(), "/bin/sh",
              {"-c", std::string("'") + VELVANE_BIN +
                         "' convert --format tiff -o /dev/stdout cal.json photo.png | cat >piped.tif"});
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_TRUE(Read("piped.tif") == Read("photo.tif"));
    // Text into a pipe: the text alone, no progress mixed in.
    const RunResult pipedText =
        RunIn(dir_.path().string(), "/bin/sh",
              {"-c", std::string("'") + VELVANE_BIN + "' convert -o /dev/stdout cal.json photo.png | cat >piped.txt"});
    EXPECT_EQ(pipedText.status, 0) << pipedText.err;
    EXPECT_TRUE(Read("piped.txt") == Read("classic.txt"));
    // Writes to /dev/full fail with ENOSPC; the message must carry that reason and nothing more.
    const RunResult full = Run({"convert", "--format", "tiff", "-o", "/dev/full", "cal.json", "photo.png"});
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "Can't write the output file /dev/full: No space left on device.\n");
    // Beyond the file size limit (ulimit -f, in 512-byte blocks), as text and
    // as TIFF: the reason, and the earlier output kept.
    for (const char* kind : {"text", "tiff"}) {
        // kind is a const char*, so it is compared through std::string; a bare == would compare
        // pointers.
        const std::string name = std::string("limited.") + (kind == std::string("tiff") ? "tif" : "txt");
        // Seeds the target with known content, so the test can tell whether a failed write damaged
        // it.
        dir_.Write(name, "earlier\n");
        // ulimit -f 2048 caps files at 2048 × 512 = 1048576 bytes. The TIFF needs 921600 × 4 bytes
        // of samples, and the text needs at least 921600 values plus separators, so both exceed
        // the cap.
        const RunResult limited = RunIn(dir_.path().string(), "/bin/sh",
                                        {"-c", std::string("ulimit -f 2048; '") + VELVANE_BIN + "' convert --format " +
                                                   kind + " -o " + name + " cal.json photo.png"});
        EXPECT_EQ(limited.status, 1) << kind;
        EXPECT_NE(limited.err.find("Can't write the output file " + name + ": File too large.\n"), std::string::npos)
            << kind << ": " << limited.err;
        // The named file must still hold its earlier content, so the failed conversion must not
        // truncate or partly overwrite it.
        EXPECT_EQ(Read(name), "earlier\n") << kind;
    }
    // Scans dir_ for leftovers. No entry may start with ".photo.tif" or ".limited.out", the
    // prefixes this test expects the program not to leave behind.
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name.rfind(".photo.tif", 0) != 0 && name.rfind(".limited.out", 0) != 0) << name;
    }
}

TEST_F(CommandsTest, FailedCalibrationWritesNothingAndSaysWhy)
{
    // A flat mid-grey image has no patches and no edges, so chart detection must fail on both the
    // calibrate and classic paths.
    cv::imwrite(dir_ / "grey.png", cv::Mat(1400, 1600, CV_8UC3, cv::Scalar::all(128)));
    dir_.Write("cal.json", "earlier\n");
    dir_.Write("out.txt", "earlier\n");
    const std::string why =
        "grey.png: no chart found (patch grids of any size and turn, and the template at sizes 0.125 to 4 "
        "times its own, tilted up to 60 degrees); nothing resembles the chart";

    const RunResult cal = Run({"calibrate", "--overlay", "o.png", "grey.png", "cal.json"});
    EXPECT_EQ(cal.status, 1);
    EXPECT_EQ(cal.err, "Calibration failed: " + why + "; no calibration was written to cal.json.\n");
    EXPECT_EQ(Read("cal.json"), "earlier\n");
    // Even the overlay, which only draws on the photograph, must not be written when calibration
    // fails.
    EXPECT_FALSE(Exists("o.png"));

    // The classic form calibrates internally and must fail with the same reason, naming out.txt
    // instead.
    const RunResult classic = Run({"photo.png", "grey.png", "out.txt"});
    EXPECT_EQ(classic.status, 1);
    EXPECT_EQ(classic.err, "Calibration failed: " + why + "; no output was written to out.txt.\n");
    EXPECT_EQ(Read("out.txt"), "earlier\n");
}

TEST_F(CommandsTest, UsageAndRefusals)
{
    // Default model; the file's bytes are kept so each case can be checked for leaving it
    // untouched.
    ASSERT_EQ(Run({"calibrate", "calibration.jpg", "cal.json"}).status, 0);
    const std::string cal = Read("cal.json");
    // photo.txt is where --output-dir . would put photo.png's output, so this sentinel detects a
    // case that wrote anything despite refusing.
    dir_.Write("photo.txt", "earlier\n");
    std::filesystem::create_directories(dir_.path() / "a");
    // Same base name as photo.png, so converting both into one directory collides on photo.txt.
    std::filesystem::copy(dir_.path() / "photo.png", dir_.path() / "a/photo.png");
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* out;  // start of standard output
        const char* err;  // start of standard error
    };
    // Exit status 2 marks usage errors found in the arguments, and 1 marks failures found once
    // files are examined. Each case checks only the start of each stream.
    const std::vector<Case> cases = {
        {{"--help"}, 0, "Usage: velvane PHOTO CALIB_PHOTO OUT.txt\n", ""},
        {{"help"}, 0, "Usage: velvane PHOTO CALIB_PHOTO OUT.txt\n", ""},
        {{"help", "calibrate"}, 0, "Usage: velvane calibrate [-q] [--model NAME]", ""},
        {{"help", "convert"}, 0, "Usage: velvane convert [-q] [--format text|tiff|image]", ""},
        {{"convert", "--help"}, 0, "Usage: velvane convert", ""},
        {{"help", "export"}, 0, "Usage: velvane export [-q] [--icc OUT.icc [--icc-version 2|4]]", ""},
        {{"export", "--help"}, 0, "Usage: velvane export", ""},
        {{"--version"}, 0, "velvane ", ""},
        {{"help", "frobnicate"}, 2, "", "velvane help: no such subcommand: frobnicate\n\nUsage:"},
        {{"--frobnicate", "a", "b"}, 2, "", "velvane: unknown option --frobnicate\n\nUsage:"},
        {{"calibrate"}, 2, "", "velvane calibrate: CALIB_PHOTO and CALIBRATION.json are needed\n\nUsage:"},
        {{"calibrate", "--model", "magic", "calibration.jpg", "x.json"},
         2,
         "",
         "velvane calibrate: unknown model \"magic\"\n\nUsage: velvane calibrate"},
        {{"calibrate", "--fast", "calibration.jpg", "x.json"}, 2, "", "velvane calibrate: unknown option --fast\n"},
        {{"calibrate", "calibration.jpg", "x.json", "y"}, 2, "", "velvane calibrate: too many arguments\n"},
        {{"calibrate", "calibration.jpg", "calibration.jpg"},
         1,
         "",
         "Can't write the output file calibration.jpg: it is the calibration photograph calibration.jpg.\n"},
        {{"convert", "cal.json"}, 2, "", "velvane convert: CALIBRATION.json and at least one PHOTO are needed\n"},
        {{"convert", "--format", "png", "cal.json", "photo.png"}, 2, "", "velvane convert: unknown format \"png\""},
        {{"convert", "-o", "x.txt", "cal.json", "photo.png", "a/photo.png"},
         2,
         "",
         "velvane convert: -o takes one PHOTO; use --output-dir for several\n"},
        {{"convert", "-o", "x.txt", "--output-dir", "d", "cal.json", "photo.png"},
         2,
         "",
         "velvane convert: -o and --output-dir exclude each other\n"},
        {{"convert", "--output-dir", ".", "cal.json", "photo.png", "a/photo.png"},
         1,
         "",
         "velvane convert: photo.png and a/photo.png would both be written to ./photo.txt; nothing was written.\n"},
        {{"convert", "-o", "cal.json", "cal.json", "photo.png"},
         1,
         "",
         "velvane convert: the output cal.json is the input cal.json; nothing was written.\n"},
        {{"convert", "-o", "photo.png", "cal.json", "photo.png"},
         2,
         "",
         "velvane convert: convert writes text or a TIFF, not a .png file: name the output .txt or .tif, or give --format image for a colour-corrected photograph\n"},
        {{"convert", "-o", "x.txt", "missing.json", "photo.png"},
         1,
         "",
         "Can't read the calibration missing.json: No such file or directory; nothing was written.\n"},
        {{"convert", "-o", "x.txt", "photo.png", "a/photo.png"},
         1,
         "",
         "Can't read the calibration photo.png: not a calibration file (not valid JSON at byte 1); nothing was "
         "written.\n"},
    };
    // Every case runs against the same files, and nothing a case might write is cleaned up, so a
    // case that wrote anything would also trip the checks of the cases after it.
    for (const Case& c : cases) {
        std::string line;
        for (const auto& a : c.args) {
            line += a + " ";
        }
        // The joined arguments label any failure with the case that caused it.
        SCOPED_TRACE(line);
        const RunResult r = Run(c.args);
        EXPECT_EQ(r.status, c.status);
        // rfind with position 0 is a prefix test. An empty expected prefix always matches, so ""
        // means the stream is not checked, not that it must be empty.
        EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out.substr(0, 300);
        EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err.substr(0, 300);
        // No case, failing or not, may change cal.json or photo.txt, or create x.txt or x.json.
        EXPECT_EQ(Read("cal.json"), cal);
        EXPECT_EQ(Read("photo.txt"), "earlier\n");
        EXPECT_FALSE(Exists("x.txt"));
        EXPECT_FALSE(Exists("x.json"));
    }
}
