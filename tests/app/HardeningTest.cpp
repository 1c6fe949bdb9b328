// Inputs that used to give wrong numbers with exit status 0, or lose a file:
// each is refused with a message that names it, or now handled as documented;
// an earlier output survives and no stray file remains.

#include "../support/ChartFixture.h"
#include "../support/TempDir.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A JPEG of `image` whose EXIF orientation tag says `orientation`.
std::string JpegWithOrientation(const cv::Mat& image, int orientation)
{
    // The encoded JPEG starts with the two-byte start-of-image marker, and the EXIF segment is
    // spliced in directly after it.
    std::vector<uchar> jpeg;
    cv::imencode(".jpg", image, jpeg, {cv::IMWRITE_JPEG_QUALITY, 95});
    // APP1 "Exif": a little-endian TIFF header and one directory entry,
    // tag 0x0112 (orientation), type SHORT, one value.
    const unsigned char exif[] = {0xFF,
                                  0xE1,
                                  0,
                                  34,
                                  'E',
                                  'x',
                                  'i',
                                  'f',
                                  0,
                                  0,
                                  'I',
                                  'I',
                                  0x2A,
                                  0,
                                  8,
                                  0,
                                  0,
                                  0,
                                  1,
                                  0,
                                  0x12,
                                  0x01,
                                  3,
                                  0,
                                  1,
                                  0,
                                  0,
                                  0,
                                  static_cast<unsigned char>(orientation),
                                  0,
                                  0,
                                  0,
                                  0,
                                  0,
                                  0,
                                  0};
    // Places the APP1 segment before all of the encoder's own segments, so a reader meets the
    // orientation before the image data.
    std::string bytes(jpeg.begin(), jpeg.begin() + 2);
    bytes.append(reinterpret_cast<const char*>(exif), sizeof exif);
    bytes.append(jpeg.begin() + 2, jpeg.end());
    return bytes;
}

// Recursive listing of every file and directory as paths relative to dir. The std::set keeps it
// sorted, so two snapshots of the same folder compare equal element by element.
std::set<std::string> Listing(const fs::path& dir)
{
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        names.insert(fs::relative(e.path(), dir).string());
    }
    return names;
}

class HardeningTest : public testing::Test {
protected:
    // Calibrates once for the whole suite and keeps the JSON text on the heap. Each case then
    // writes its own cal.json without running calibrate again.
    static void SetUpTestSuite()
    {
        // One calibration for every case.
        TempDir dir;
        CopySamples(dir);
        // The calibration JSON is written inside the throwaway folder. Only its text outlives the
        // folder, through calibration_.
        const RunResult r = RunIn(dir.path().string(), VELVANE_BIN, {"calibrate", "calibration.jpg", "cal.json"});
        ASSERT_EQ(r.status, 0) << r.err;
        calibration_ = new std::string(ReadFile(dir / "cal.json"));
    }
    static void TearDownTestSuite()
    {
        delete calibration_;
        calibration_ = nullptr;
    }
    // Gives every folder its own copy of the sample data, so a case that writes or damages files
    // cannot affect the next one.
    static void CopySamples(const TempDir& dir)
    {
        for (const char* f : {"data", "calibration.jpg", "photo.png"}) {
            fs::copy(std::string(VELVANE_SAMPLES "/") + f, dir.path() / f, fs::copy_options::recursive);
        }
    }
    // Runs a shell command in the folder; "V" at the start of a word stands
    // for the velvane program.
    static RunResult Shell(const TempDir& dir, const std::string& command)
    {
        std::string line;
        for (size_t i = 0; i < command.size(); ++i) {
            // V is replaced only as a whole word bounded by spaces or the ends of the command, so
            // letters inside names are left alone. For example, "V convert -o out.txt" becomes the
            // quoted program path followed by " convert -o out.txt".
            if (command[i] == 'V' && (i == 0 || command[i - 1] == ' ') &&
                (i + 1 == command.size() || command[i + 1] == ' ')) {
                // Single quotes keep a program path containing spaces as one shell word.
                line += std::string("'") + VELVANE_BIN + "'";
            } else {
                line += command[i];
            }
        }
        // Running through /bin/sh -c lets cases use pipes, redirections, && chains and background
        // jobs.
        return RunIn(dir.path().string(), "/bin/sh", {"-c", line});
    }

    static std::string* calibration_;
};

std::string* HardeningTest::calibration_ = nullptr;

struct Case {
    const char* name;
    // Called after the standard files are in place and before the snapshot, so whatever it writes
    // is part of the baseline.
    std::function<void(const TempDir&)> prepare;  // may be empty
    std::string command;                          // see Shell
    int status;
    // Passed to Matches as the pattern that standard error must fit.
    std::string err;  // pattern of standard error
};

cv::Mat SamplePhoto()
{
    // Read as three-channel colour. The megapixel case below expects this photograph to be 640 x
    // 480.
    return cv::imread(VELVANE_SAMPLES "/photo.png", cv::IMREAD_COLOR);
}

}  // namespace

TEST_F(HardeningTest, RefusalsNameTheInputAndKeepEveryFile)
{
    // Suffix of the messages from refused convert runs, which all write to out.txt.
    const std::string noOutput = "; no output was written to out.txt.\n";
    // Returns a prepare step that captures the name, image and parameters by value. Each Case
    // therefore keeps its own copy after these locals are gone. The ASSERT only leaves the lambda.
    const auto write = [](const char* name, const cv::Mat& image, std::vector<int> params = {}) {
        return [name, image, params](const TempDir& d) { ASSERT_TRUE(cv::imwrite(d / name, image, params)); };
    };
    cv::Mat doubles, transparent;
    cv::extractChannel(SamplePhoto(), doubles, 1);  // OpenCV writes 64-bit TIFF of one channel only
    // Scales the samples into 0..1 as 64-bit floats, so imwrite produces a TIFF with 64-bit
    // floating-point samples.
    doubles.convertTo(doubles, CV_64F, 1.0 / 255.0);
    cv::cvtColor(SamplePhoto(), transparent, cv::COLOR_BGR2BGRA);
    // Makes one pixel fully transparent, giving an image with an alpha channel that is not opaque
    // everywhere.
    transparent.at<cv::Vec4b>(10, 10)[3] = 0;
    const auto hugePng = [](const TempDir& d) {
        // A real PNG whose header claims 100000 x 100000 pixels.
        std::vector<uchar> png;
        // A valid small PNG whose only change is in its header fields.
        cv::imencode(".png", cv::Mat(8, 8, CV_8UC3, cv::Scalar::all(90)), png);
        // In the PNG format, bytes 16 and 20 begin the big-endian width and height of the IHDR
        // chunk, which comes after the 8-byte signature and the chunk's length and type. Both
        // fields get the same four bytes.
        for (int i : {16, 20}) {
            png[static_cast<size_t>(i)] = 0;
            png[static_cast<size_t>(i) + 1] = 0x01;
            png[static_cast<size_t>(i) + 2] = 0x86;
            png[static_cast<size_t>(i) + 3] = 0xA0;
        }
        d.Write("huge.png", std::string(png.begin(), png.end()));
    };

    // In this table, status 2 goes with command-line mistakes, whose messages name the option or
    // end in the usage text. Status 1 goes with inputs refused when they are read or written.
    const Case cases[] = {
        {"64-bit floating-point TIFF", write("double.tif", doubles, {cv::IMWRITE_TIFF_COMPRESSION, 1}),
         "V convert -o out.txt cal.json double.tif", 1,
         "Can't read the photograph double.tif: it is a TIFF image with 64-bit floating-point samples; the program "
         "reads 8 and 16 bits per channel (PNG, TIFF, PNM) and 32-bit floating-point TIFF" +
             noOutput},
        {"64-bit calibration photograph", write("double.tif", doubles, {cv::IMWRITE_TIFF_COMPRESSION, 1}),
         "V photo.png double.tif out.txt", 1,
         "Can't open input file for detection.\nCalibration failed: double.tif: it is a TIFF image with 64-bit floating-point samples;*"},
        {"transparent pixels", write("alpha.png", transparent), "V convert -o out.txt cal.json alpha.png", 1,
         "Can't read the photograph alpha.png: it has transparent pixels (an alpha channel); the program reads "
         "opaque images only" +
             noOutput},
        {"a PNG header claiming 100000 x 100000 pixels", hugePng, "V convert -o out.txt cal.json huge.png", 1,
         "Can't read the photograph huge.png: the image is 100000 x 100000 pixels (10000.0 megapixels), more than the "
         "limit of 250.0 megapixels" +
             noOutput},
        {"photograph over --max-megapixels",
         {},
         "V convert --max-megapixels 0.2 -o out.txt cal.json photo.png",
         1,
         "Can't read the photograph photo.png: the image is 640 x 480 pixels (0.3 megapixels), more than the limit "
         "of 0.2 megapixels" +
             noOutput},
        {"calibration photograph over --max-megapixels",
         {},
         "V calibrate --max-megapixels 2 calibration.jpg out.txt",
         1,
         "*calibration.jpg: the image is 1600 x 1400 pixels (2.2 megapixels), more than the limit of 2.0 "
         "megapixels*"},
        {"--max-megapixels without a number",
         {},
         "V convert --max-megapixels lots -o out.txt cal.json photo.png",
         2,
         "velvane convert: --max-megapixels needs a number of megapixels (0: no limit)\n\nUsage:*"},
        {"classic run with a fourth argument",
         {},
         "V photo.png calibration.jpg out.txt extra",
         2,
         "velvane: too many arguments (from extra on): PHOTO CALIB_PHOTO OUT.txt\n\nUsage:*"},
        {"classic run with a trailing option",
         {},
         "V photo.png calibration.jpg out.txt --bogus",
         2,
         "velvane: unknown option --bogus\n\nUsage:*"},
        {"classic output onto the reference table",
         {},
         "V photo.png calibration.jpg data/MeasuredMacbethXYZ.csv",
         1,
         "Can't write the output file data/MeasuredMacbethXYZ.csv: it is the reference file "
         "Data\\MeasuredMacbethXYZ.csv that the run reads.\n"},
        {"calibration file onto the chart template",
         {},
         "V calibrate calibration.jpg data/MacbethTmpl_korr_v2.jpg",
         1,
         "Can't write the output file data/MacbethTmpl_korr_v2.jpg: it is the reference file "
         "data\\MacbethTmpl_korr_v2.jpg that the run reads.\n"},
        {"-o given twice",
         {},
         "V convert -o out.txt -o other.txt cal.json photo.png",
         2,
         "velvane convert: -o is given twice\n\nUsage:*"},
        {"--format given twice",
         {},
         "V convert --format text --format tiff -o out.txt cal.json photo.png",
         2,
         "velvane convert: --format is given twice\n*"},
        {"--model given twice",
         {},
         "V calibrate --model classic --model auto calibration.jpg x.json",
         2,
         "velvane calibrate: --model is given twice\n*"},
        {"overlay named .jpg",
         {},
         "V calibrate --overlay o.jpg calibration.jpg x.json",
         2,
         "velvane calibrate: the overlay is a PNG image: its name must end in .png\n*"},
        {"--format tiff into a .txt",
         {},
         "V convert --format tiff -o out.txt cal.json photo.png",
         2,
         "velvane convert: --format tiff writes a TIFF: name the output .tif or .tiff, not .txt\n*"},
        {"--format text into a .tif",
         {},
         "V convert --format text -o out.tif cal.json photo.png",
         2,
         "velvane convert: --format text writes text: name the output .txt, not .tif\n*"},
        {"text into a .png",
         {},
         "V convert -o out.png cal.json photo.png",
         2,
         "velvane convert: convert writes text or a TIFF, not a .png file: name the output .txt or .tif, or give --format image for a colour-corrected photograph\n*"},
        {"a pipe without -o",
         {},
         "cat photo.png | V convert cal.json /dev/stdin",
         2,
         "velvane convert: /dev/stdin is a stream or a device, with no folder to write beside: give -o or --output-dir\n*"},
        {"an empty pipe",
         {},
         "V convert -o out.txt cal.json /dev/stdin < /dev/null",
         1,
         "Can't read the photograph /dev/stdin: *" + noOutput},
        // A calibration file is read up to a limit, not whole: an endless
        // device or pipe is refused after 16 MB.
        {"/dev/zero as the calibration",
         {},
         "V convert -o out.txt /dev/zero photo.png",
         1,
         "Can't read the calibration /dev/zero: larger than 16 MB (not a calibration file); nothing was written.\n"},
        {"an endless pipe as the calibration",
         {},
         "yes | V convert -o out.txt /dev/stdin photo.png",
         1,
         "Can't read the calibration /dev/stdin: larger than 16 MB (not a calibration file); nothing was written.\n"},
    };
    // Every case starts from a fresh folder with the samples, the suite's calibration and an
    // out.txt holding "earlier". A refused run that truncates or replaces out.txt therefore
    // changes the snapshot.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        CopySamples(dir);
        dir.Write("cal.json", *calibration_);
        dir.Write("out.txt", "earlier\n");
        if (c.prepare) {
            c.prepare(dir);
        }
        // Snapshot of every path with its contents. Directories get an empty string, so a new
        // folder also counts as a change.
        const auto contents = [&dir] {
            std::vector<std::pair<std::string, std::string>> files;
            for (const std::string& name : Listing(dir.path())) {
                files.emplace_back(name, fs::is_regular_file(dir.path() / name) ? ReadFile(dir / name) : "");
            }
            return files;
        };
        // Taken after prepare, so the files a case creates on purpose are not counted as written
        // by the run.
        const auto before = contents();
        const RunResult r = Shell(dir, c.command);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_TRUE(Matches(r.err, c.err)) << r.err;
        // Every case in the table expects a nonzero status, so each one also checks that the
        // folder is unchanged.
        if (c.status != 0) {
            EXPECT_TRUE(contents() == before) << "a file was written, replaced or left behind";
        }
    }
}

TEST_F(HardeningTest, InputsNowHandledAsDocumented)
{
    TempDir dir;
    CopySamples(dir);
    dir.Write("cal.json", *calibration_);
    // The reference output from a plain file. The pipe and long-name runs below must reproduce it
    // byte for byte.
    ASSERT_EQ(Shell(dir, "V convert -q -o file.txt cal.json photo.png").status, 0);
    const std::string expected = ReadFile(dir / "file.txt");

    // A photograph through a pipe is read once, whole.
    RunResult r = Shell(dir, "cat photo.png | V convert -o piped.txt cal.json /dev/stdin");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Converted : /dev/stdin -> piped.txt\n");
    EXPECT_TRUE(ReadFile(dir / "piped.txt") == expected);

    // The format follows the output's name.
    ASSERT_EQ(Shell(dir, "V convert -q -o lab.tif cal.json photo.png").status, 0);
    // "II*" followed by a zero byte is the little-endian TIFF signature. A .tif name without
    // --format must select TIFF output.
    EXPECT_EQ(ReadFile(dir / "lab.tif").substr(0, 4), std::string("II*\0", 4));

    // A name of 254 bytes: its temporary name is shortened.
    const std::string longName = std::string(250, 'n') + ".txt";
    r = Shell(dir, "V convert -q -o " + longName + " cal.json photo.png");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(ReadFile(dir / longName) == expected);

    // EXIF orientation is followed by the photograph and the calibration
    // photograph alike: stored turned, with a tag that turns it back.
    cv::Mat stored;
    cv::rotate(SamplePhoto(), stored, cv::ROTATE_90_COUNTERCLOCKWISE);  // orientation 6 turns it clockwise
    dir.Write("turned.jpg", JpegWithOrientation(stored, 6));
    r = Shell(dir, "V convert -q -o turned.txt cal.json turned.jpg");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string turned = ReadFile(dir / "turned.txt");
    // The stored image is 480 wide and 640 tall. Only if the tag is followed do the 480 lines of
    // the original upright height appear.
    EXPECT_EQ(std::count(turned.begin(), turned.end(), '\n'), 480);
    const std::string firstRow = turned.substr(0, turned.find('\n'));
    // 1919 commas means 1920 fields in the first row, three per column of the 640-pixel upright
    // width.
    EXPECT_EQ(std::count(firstRow.begin(), firstRow.end(), ','), 3 * 640 - 1);
    cv::Mat calibStored;
    cv::rotate(cv::imread(dir / "calibration.jpg"), calibStored, cv::ROTATE_90_COUNTERCLOCKWISE);
    dir.Write("calib-turned.jpg", JpegWithOrientation(calibStored, 6));
    r = Shell(dir, "V calibrate calib-turned.jpg turned.json");
    ASSERT_EQ(r.status, 0) << r.err;
    // A matching angle of 0 shows the chart was found upright, so the tag was applied before
    // template matching.
    EXPECT_NE(r.out.find("Matching Angle   0, Coef 0.00"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Position( 790,  705)"), std::string::npos) << r.out;

    // Quiet, and off a terminal one line per photograph once written.
    r = Shell(dir, "V calibrate -q calibration.jpg quiet.json");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ReadFile(dir / "quiet.json").substr(0, 200), calibration_->substr(0, 200));
    r = Shell(dir, "V convert --quiet --output-dir q cal.json photo.png");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    // Two photographs with --output-dir each get d/<stem>.txt. Off a terminal, one line is printed
    // per photograph, in argument order.
    r = Shell(dir, "V convert --output-dir d cal.json photo.png calibration.jpg");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Converted : photo.png -> d/photo.txt\nConverted : calibration.jpg -> d/calibration.txt\n");

    // A CGATS reference through a pipe or a FIFO is read once, like a
    // file: the same calibration, the same hash of what was read.
    std::string cgats =
        "CGATS.17\nNUMBER_OF_FIELDS 4\nBEGIN_DATA_FORMAT\nSAMPLE_ID LAB_L LAB_A LAB_B\nEND_DATA_FORMAT\n"
        "NUMBER_OF_SETS 24\nBEGIN_DATA\n";
    // One Lab triple for each of the 24 sets that NUMBER_OF_SETS declares; the row number k + 1
    // becomes SAMPLE_ID.
    const double lab[24][3] = {
        {37.986, 13.555, 14.059},  {65.711, 18.13, 17.81},     {49.927, -4.88, -21.925},  {43.139, -13.095, 21.905},
        {55.112, 8.844, -25.399},  {70.719, -33.397, -0.199},  {62.661, 36.067, 57.096},  {40.02, 10.41, -45.964},
        {51.124, 48.239, 16.248},  {30.325, 22.976, -21.587},  {72.532, -23.709, 57.255}, {71.941, 19.363, 67.857},
        {28.778, 14.179, -50.297}, {55.261, -38.342, 31.37},   {42.101, 53.378, 28.19},   {81.733, 4.039, 79.819},
        {51.935, 49.986, -14.574}, {51.038, -28.631, -28.638}, {96.539, -0.425, 1.186},   {81.257, -0.638, -0.335},
        {66.766, -0.734, -0.504},  {50.867, -0.153, -0.27},    {35.656, -0.421, -1.231},  {20.461, -0.079, -0.973}};
    for (int k = 0; k < 24; ++k) {
        // std::to_string prints six decimals, so 13.555 is written as 13.555000.
        cgats += std::to_string(k + 1) + " " + std::to_string(lab[k][0]) + " " + std::to_string(lab[k][1]) + " " +
                 std::to_string(lab[k][2]) + "\n";
    }
    dir.Write("ref.cie", cgats + "END_DATA\n");
    // Calibrates from the plain file, then from a pipe, then from a FIFO fed by a background
    // writer. The && chain makes any failing step fail the whole command, and timeout 120 ends a
    // run that would otherwise wait on the FIFO forever.
    r = Shell(dir,
              "V calibrate -q --reference ref.cie calibration.jpg file.json && "
              "cat ref.cie | V calibrate -q --reference /dev/stdin calibration.jpg piped.json && "
              "mkfifo fifo.cie && (cat ref.cie > fifo.cie &) && "
              "timeout 120 V calibrate -q --reference fifo.cie calibration.jpg fifo.json");
    ASSERT_EQ(r.status, 0) << r.err;
    // Removes the "source" entry up to the next comma, since it names the path read (ref.cie,
    // /dev/stdin or fifo.cie). The rest, including the hash of what was read, must be identical.
    const auto withoutSource = [](std::string text) {
        const size_t at = text.find("\"source\": ");
        return text.erase(at, text.find(',', at) - at);
    };
    const std::string fromFile = ReadFile(dir / "file.json");
    EXPECT_EQ(withoutSource(ReadFile(dir / "piped.json")), withoutSource(fromFile));
    EXPECT_EQ(withoutSource(ReadFile(dir / "fifo.json")), withoutSource(fromFile));

    // A camera without white balance and a flat tone curve: the reflectance
    // fit on all patches holds, the one without patch 22 does not. That
    // patch goes without a leave-one-out figure, the reason in the file and
    // on the summary line; the calibration is written from the full fit and
    // reads back.
    cv::Mat cast;
    cv::imread(dir / "calibration.jpg").convertTo(cast, CV_32F, 1.0 / 255.0);
    // A gamma of 0.6 flattens the tone curve. The scalar is in OpenCV's BGR order: blue is scaled
    // to 0.2 and red to 0.4, imitating a camera without white balance.
    cv::pow(cast, 0.6, cast);
    cv::multiply(cast, cv::Scalar(0.2, 1.0, 0.4), cast);
    cast.convertTo(cast, CV_8U, 255.0);
    ASSERT_TRUE(cv::imwrite(dir / "cast.png", cast));
    // The reflectance model is named explicitly, so the leave-one-out failure comes from that fit.
    r = Shell(dir, "V calibrate --model reflectance cast.png cast.json");
    ASSERT_EQ(r.status, 0) << r.err;
    // The summary line must carry the usual leave-one-out figures, the reason patch 22 has none,
    // and the output name.
    EXPECT_TRUE(Matches(r.out,
                        "*; leave-one-out mean *, max *; no leave-one-out figure for patch 22 (neutral 3.5): the "
                        "fit without it failed: the red tone curve does not rise over the neutral patches' "
                        "range * to * (it turns near *); written to cast.json\n"))
        << r.out;
    const std::string castFile = ReadFile(dir / "cast.json");
    // In the file, the missing figure is written as JSON null, followed at once by the reason as a
    // string.
    EXPECT_NE(castFile.find("\"delta_e00_leave_one_out\": null,\n      \"leave_one_out_failure\": \"the red tone "
                            "curve does not rise"),
              std::string::npos);
    // The calibration written despite the failed leave-one-out fit must still be accepted by
    // convert.
    r = Shell(dir, "V convert -q -o cast.txt cast.json photo.png");
    EXPECT_EQ(r.status, 0) << r.err;
}
