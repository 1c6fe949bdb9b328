// `velvane measure` end to end: the table's columns in CSV and JSON, batches
// with one mask per photograph, the overlay, and every refusal with its exit
// status and message.

#include "../support/ChartFixture.h"
#include "../support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Runs the velvane binary's measure subcommand in a shared temporary folder and checks its CSV and
// JSON tables, batches with one mask per photograph, independence from the thread count, the
// overlay and every refusal with its exit status and message. The suite fixture copies the
// samples, derives a 16-bit photograph and several masks, and runs calibrate once to make
// cal.json. Run puts "measure" in front of the arguments and runs the binary in that folder.
// kHeader is the exact first line of the CSV, and its column names are also the keys looked up in
// the JSON regions.
const char kHeader[] =
    "photo,region,pixels,x,y,width,height,cx,cy,L_mean,a_mean,b_mean,L_sd,a_sd,b_sd,L_median,a_median,b_median,"
    "L_p5,a_p5,b_p5,L_p95,a_p95,b_p95,X,Y,Z,srgb_r,srgb_g,srgb_b,clipped_share,outside_chart_share,"
    "expected_de00_mean,expected_de00_p90";

// Splits text at each separator. std::getline yields no part after a final separator, so "a\nb\n"
// gives two parts.
std::vector<std::string> Split(const std::string& text, char by)
{
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, by);) {
        parts.push_back(part);
    }
    return parts;
}

// A folder with the sample calibration (classic model, made once per suite),
// the sample photograph, a copy of it and masks of its size.
class MeasureCommand : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new TempDir();
        // copy_options::recursive copies the data folder with its contents; the files are copied
        // singly.
        for (const char* f : {"data", "calibration.jpg", "photo.png"}) {
            fs::copy(fs::path(VELVANE_SAMPLES) / f, dir_->path() / f, fs::copy_options::recursive);
        }
        fs::copy(dir_->path() / "photo.png", dir_->path() / "second.png");
        cv::Mat deep;
        // A scale of 257 maps 8-bit 0 to 255 onto 16-bit 0 to 65535 (255 * 257 = 65535).
        cv::imread((*dir_) / "photo.png").convertTo(deep, CV_16U, 257.0);
        // The addition saturates at 65535, so channels already at the top stay there.
        deep += cv::Scalar(100, 50, 200);  // low bits, so that 16 bits say more than 8
        cv::imwrite((*dir_) / "deep.png", deep);
        // The classic model is calibrated once for the whole suite; every test reads the resulting
        // cal.json.
        const RunResult r = RunIn(dir_->path().string(), VELVANE_BIN,
                                  {"calibrate", "-q", "--model", "classic", "calibration.jpg", "cal.json"});
        ASSERT_EQ(r.status, 0) << r.err;
        cv::Mat mask = cv::Mat::zeros(480, 640, CV_8UC1);
        // Its bounding box is 380 to 479 by 300 to 399: 10000 pixels with centre (429.5, 349.5).
        mask(cv::Rect(380, 300, 100, 100)).setTo(255);  // the box's front
        mask(cv::Rect(40, 450, 60, 15)).setTo(255);     // the white of the grey strip
        // A single pixel at (5, 5), far from both blocks, so it forms a region of its own.
        mask.at<uint8_t>(5, 5) = 255;                   // a speckle
        cv::imwrite((*dir_) / "mask.png", mask);
        cv::imwrite((*dir_) / "empty.png", cv::Mat::zeros(480, 640, CV_8UC1));
        // A 64 x 48 mask, a tenth of the photograph's 640 x 480 in each direction, used to trigger
        // the size mismatch.
        cv::imwrite((*dir_) / "small.png", cv::Mat::ones(48, 64, CV_8UC1));
        fs::create_directories(dir_->path() / "masks");
        cv::imwrite((*dir_) / "masks/photo.png", mask);
        // second.png gets the small mask, so that photograph fails in the batch run while
        // photo.png is measured.
        cv::imwrite((*dir_) / "masks/second.png", cv::Mat::ones(48, 64, CV_8UC1));
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }
    static RunResult Run(const std::vector<std::string>& args)
    {
        std::vector<std::string> all = {"measure"};
        all.insert(all.end(), args.begin(), args.end());
        return RunIn(dir_->path().string(), VELVANE_BIN, all);
    }

    static TempDir* dir_;
};

TempDir* MeasureCommand::dir_ = nullptr;

}  // namespace

// One row per region (the mask's two blocks and speckle, then the ROI), the
// same numbers in the CSV on standard output, in -o's file and in the JSON.
TEST_F(MeasureCommand, CsvAndJsonCarryTheSameRows)
{
    // The mask gives three regions and the ROI adds a fourth, so standard output holds the header
    // and four rows.
    const RunResult csv = Run({"--mask", "mask.png", "--roi", "0,0,64,48", "cal.json", "photo.png"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(csv.err, "");
    const std::vector<std::string> lines = Split(csv.out, '\n');
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], kHeader);
    const std::vector<std::string> columns = Split(kHeader, ',');
    // The speckle comes first: region 1, 1 pixel, a box at 5,5 of 1 x 1 and centre 5,5.
    EXPECT_EQ(lines[1].rfind("photo.png,1,1,5,5,1,1,5,5,", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind("photo.png,2,10000,380,300,100,100,429.5,349.5,", 0), 0u) << lines[2];
    // The strip patch spans x 40 to 99 and y 450 to 464: 60 * 15 = 900 pixels, centre (40 + 59 /
    // 2, 450 + 14 / 2) = (69.5, 457).
    EXPECT_EQ(lines[3].rfind("photo.png,3,900,40,450,60,15,69.5,457,", 0), 0u) << lines[3];
    // The ROI row comes last: 64 * 48 = 3072 pixels with centre (31.5, 23.5).
    EXPECT_EQ(lines[4].rfind("photo.png,4,3072,0,0,64,48,31.5,23.5,", 0), 0u) << lines[4];

    ASSERT_EQ(Run({"-o", "out.csv", "--mask", "mask.png", "--roi", "0,0,64,48", "cal.json", "photo.png"}).status, 0);
    // Writing with -o must produce the very text printed to standard output.
    EXPECT_EQ(ReadFile((*dir_) / "out.csv"), csv.out);

    const RunResult json =
        Run({"--json", "out.json", "--mask", "mask.png", "--roi", "0,0,64,48", "cal.json", "photo.png"});
    ASSERT_EQ(json.status, 0) << json.err;
    const nlohmann::json doc = nlohmann::json::parse(ReadFile((*dir_) / "out.json"));
    EXPECT_EQ(doc["format"], "velvane-measurements");
    ASSERT_EQ(doc["regions"].size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        // The row is split by the CSV line of the same index, so the JSON regions must come in the
        // same order as the CSV rows.
        const std::vector<std::string> fields = Split(lines[i + 1], ',');
        ASSERT_EQ(fields.size(), columns.size());
        const nlohmann::json& r = doc["regions"][i];
        // Each JSON region has exactly one key per CSV column, no more.
        ASSERT_EQ(r.size(), columns.size());
        EXPECT_EQ(r["photo"], fields[0]);
        for (size_t c = 1; c < columns.size(); ++c) {
            SCOPED_TRACE(columns[c]);
            // Both sides are parsed to double, so the check compares values, not their text.
            EXPECT_EQ(r.at(columns[c]).get<double>(), std::stod(fields[c]));
        }
    }
    // The white patch of the strip: a light neutral, inside the chart's range.
    const std::vector<std::string> white = Split(lines[3], ',');
    // In kHeader's order, index 9 is L_mean, 10 is a_mean and 30 is clipped_share.
    EXPECT_GT(std::stod(white[9]), 85.0);
    EXPECT_LT(std::abs(std::stod(white[10])), 3.0);
    EXPECT_EQ(white[30], "0");
}

// Several photographs, each with its mask from --mask-dir: the one whose mask
// does not fit is reported, the other measured, and the status is 1.
TEST_F(MeasureCommand, BatchWithOneMaskPerPhotograph)
{
    // --min-pixels 2 drops the 1-pixel speckle, so photo.png keeps its two blocks.
    const RunResult r =
        Run({"--mask-dir", "masks", "--min-pixels", "2", "-o", "batch.csv", "cal.json", "photo.png", "second.png"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Matches(r.err,
                        "velvane measure: photo.png: 1 region of masks/photo.png with fewer than 2 pixels left "
                        "out.\nCan't measure second.png: the mask masks/second.png is 64 x 48 pixels, the "
                        "photograph 640 x 480.\n1 of 2 photographs failed; the table holds the others.\n"))
        << r.err;
    const std::vector<std::string> lines = Split(ReadFile((*dir_) / "batch.csv"), '\n');
    // The header plus the two rows of photo.png; second.png adds nothing to the table.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].rfind("photo.png,1,10000,", 0), 0u);
    EXPECT_EQ(lines[2].rfind("photo.png,2,900,", 0), 0u);
}

// The bytes do not depend on the number of threads, at 8 and 16 bits.
TEST_F(MeasureCommand, SameBytesWithOneThreadOrTwo)
{
    for (const char* photo : {"photo.png", "deep.png"}) {
        SCOPED_TRACE(photo);
        std::string text[2];
        for (int threads : {1, 2}) {
            // /usr/bin/env sets OMP_NUM_THREADS for the child process alone, leaving the test's
            // environment unchanged.
            const RunResult r = RunIn(dir_->path().string(), "/usr/bin/env",
                                      {"OMP_NUM_THREADS=" + std::to_string(threads), VELVANE_BIN, "measure", "--mask",
                                       "mask.png", "--roi", "0,0,640,480", "cal.json", photo});
            ASSERT_EQ(r.status, 0) << r.err;
            text[threads - 1] = r.out;
        }
        EXPECT_EQ(text[0], text[1]);
        // The header plus three mask regions and the full-frame ROI.
        EXPECT_EQ(Split(text[0], '\n').size(), 5u);
    }
}

TEST_F(MeasureCommand, OverlayIsThePhotographWithItsRegions)
{
    const RunResult r = Run({"--mask", "mask.png", "--overlay", "overlay.png", "-o", "o.csv", "cal.json", "photo.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    const cv::Mat overlay = cv::imread((*dir_) / "overlay.png");
    const cv::Mat photo = cv::imread((*dir_) / "photo.png");
    ASSERT_EQ(overlay.size(), photo.size());
    // Some pixel differs, so the regions were drawn onto the copy.
    EXPECT_GT(cv::norm(overlay, photo, cv::NORM_L1), 0.0);
    // Far from every region, the photograph is untouched.
    EXPECT_EQ(cv::norm(overlay(cv::Rect(600, 0, 40, 40)), photo(cv::Rect(600, 0, 40, 40)), cv::NORM_INF), 0.0);

    // Thousands of regions are outlined without labels, which would cover the photograph.
    cv::Mat dots(photo.size(), CV_8UC1, cv::Scalar(0));
    for (int y = 0; y < 120; y += 2) {
        for (int x = 0; x < 100; x += 2) {
            // 60 rows by 50 columns of isolated pixels (y 0 to 118, x 0 to 98, every second one),
            // which makes 3000 one-pixel regions.
            dots.at<uchar>(y, x) = 255;  // 3000 regions of one pixel
        }
    }
    ASSERT_TRUE(cv::imwrite((*dir_) / "dots.png", dots));
    const RunResult many =
        Run({"--mask", "dots.png", "--overlay", "dots-overlay.png", "-o", "dots.csv", "cal.json", "photo.png"});
    ASSERT_EQ(many.status, 0) << many.err;
    EXPECT_EQ(many.err,
              "velvane measure: photo.png: 3000 regions: the overlay outlines them without labels (labels "
              "up to 2000 regions).\n");
    // A label would reach beyond the dots; an outline does not.
    const cv::Mat dotted = cv::imread((*dir_) / "dots-overlay.png");
    // The dots end at x = 98, so a rectangle from x = 110 stays unchanged only if nothing is drawn
    // beyond the outlines.
    EXPECT_EQ(cv::norm(dotted(cv::Rect(110, 0, 100, 120)), photo(cv::Rect(110, 0, 100, 120)), cv::NORM_INF), 0.0);
}

// Usage errors (2, with the usage) and refused inputs (1, naming the file);
// an earlier output survives every one of them.
TEST_F(MeasureCommand, Refusals)
{
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;  // Matches() pattern
    };
    const std::vector<Case> cases = {
        {{"--mask", "small.png", "cal.json", "photo.png"},
         1,
         "Can't measure photo.png: the mask small.png is 64 x 48 pixels, the photograph 640 x 480.\n"},
        {{"--mask", "empty.png", "cal.json", "photo.png"},
         1,
         "Can't measure photo.png: the mask empty.png is empty: it has no non-zero pixel.\n"},
        {{"--mask", "mask.png", "--min-pixels", "20000", "cal.json", "photo.png"},
         1,
         "*the mask mask.png has no region of at least 20000 pixels (--min-pixels).\n"},
        {{"--roi", "600,400,41,10", "cal.json", "photo.png"},
         1,
         "Can't measure photo.png: the region --roi 600,400,41,10 does not lie inside the photograph (640 x 480 "
         "pixels).\n"},
        {{"--roi", "2147483647,0,1,1", "cal.json", "photo.png"},
         1,
         "Can't measure photo.png: the region --roi 2147483647,0,1,1 does not lie inside the photograph (640 x 480 "
         "pixels)*"},
        {{"--roi", "0,99999999999999999999,1,1", "cal.json", "photo.png"},
         1,
         "Can't measure photo.png: the region --roi 0,99999999999999999999,1,1 does not lie inside the photograph*"},
        {{"--mask", "missing.png", "cal.json", "photo.png"},
         1,
         "Can't read the mask missing.png: No such file or directory; nothing was written.\n"},
        {{"--roi", "0,0,5,5", "cal.json", "missing.png"}, 1, "Can't read the photograph missing.png: *\n"},
        {{"--mask-dir", "nowhere", "cal.json", "photo.png"},
         1,
         "Can't measure photo.png: can't read the mask nowhere/photo.png: No such file or directory.\n"},
        {{"--mask", "mask.png", "-o", "mask.png", "cal.json", "photo.png"},
         1,
         "Can't write the output file mask.png: it is *\n"},
        {{"--roi", "0,0,5", "cal.json", "photo.png"},
         2,
         "velvane measure: --roi needs X,Y,W,H*Usage: velvane measure*"},
        {{"--roi", "0,0,0,5", "cal.json", "photo.png"}, 2, "*--roi needs X,Y,W,H*"},
        {{"--roi", "-1,0,5,5", "cal.json", "photo.png"}, 2, "*--roi needs X,Y,W,H*"},
        {{"--roi", "0,0,5,5x", "cal.json", "photo.png"}, 2, "*--roi needs X,Y,W,H*"},
        {{"cal.json", "photo.png"}, 2, "velvane measure: no region to measure*"},
        {{"--labels", "--roi", "0,0,5,5", "cal.json", "photo.png"}, 2, "*--labels applies to*"},
        {{"--roi", "0,0,5,5", "--min-pixels", "0", "cal.json", "photo.png"}, 2, "*--min-pixels needs*"},
        {{"--roi", "0,0,5,5", "-o", "a.csv", "--json", "a.json", "cal.json", "photo.png"}, 2, "*exclude each other*"},
        {{"--roi", "0,0,5,5", "--overlay", "o.png", "cal.json", "photo.png", "second.png"}, 2, "*one PHOTO*"},
        {{"--roi", "0,0,5,5", "--overlay", "o.jpg", "cal.json", "photo.png"}, 2, "*must end in .png*"},
        {{"--roi", "0,0,5,5", "cal.json"}, 2, "*at least one PHOTO*"},
        {{"--bogus", "cal.json", "photo.png"}, 2, "velvane measure: unknown option --bogus*"},
    };
    // The file every case writes to, unless the case gives -o or --json itself; it must still read
    // "earlier\n" after every refusal.
    dir_->Write("keep.csv", "earlier\n");
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args) {
            line += a + " ";
        }
        SCOPED_TRACE(line);
        std::vector<std::string> args = c.args;
        // A case that names its own output keeps it, which the conflicting and self-overwriting
        // cases need.
        if (std::find(args.begin(), args.end(), "-o") == args.end() &&
            std::find(args.begin(), args.end(), "--json") == args.end()) {
            args.insert(args.begin(), {"-o", "keep.csv"});
        }
        const RunResult r = Run(args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(Matches(r.err, c.err)) << r.err;
        EXPECT_EQ(ReadFile((*dir_) / "keep.csv"), "earlier\n");
        // No case may create the overlay, including the cases that ask for o.png.
        EXPECT_FALSE(fs::exists(dir_->path() / "o.png"));
    }
}
