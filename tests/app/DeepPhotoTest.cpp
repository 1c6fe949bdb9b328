// Photographs of 16 bits per channel and of floating-point samples, read at
// their depth: calibrated and converted on the 0 to 255 scale of the models
// (v / 257, v x 255), an 8-bit photograph times 257 giving its very bytes.

#include "../support/ChartFixture.h"
#include "../support/TempDir.h"
#include "ColorModel.h"
#include "LabImage.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <tiffio.h>

#include <cmath>
#include <random>
#include <sstream>

namespace {

// Same sample setup as the command tests, minus the 180-degree chart, plus a helper that writes
// deeper copies of the 8-bit samples.
class DeepPhotoTest : public testing::Test {
protected:
    void SetUp() override
    {
        for (const char* f : {"data", "calibration.jpg", "photo.png"}) {
            std::filesystem::copy(std::string(VELVANE_SAMPLES "/") + f, dir_.path() / f,
                                  std::filesystem::copy_options::recursive);
        }
    }
    // As in the other fixture, relative names in args are expected to resolve inside dir_.
    RunResult Run(const std::vector<std::string>& args) const { return RunIn(dir_.path().string(), VELVANE_BIN, args); }
    std::string Read(const std::string& name) const { return ReadFile(dir_ / name); }
    // `name` (8-bit) written again as `as`, its values times `scale` in `depth`.
    void Deepen(const std::string& name, const std::string& as, int depth, double scale) const
    {
        cv::Mat deep;
        // With scale 257, 255 becomes 65535, so 8-bit full range maps to 16-bit full range. With
        // 1/255, 255 becomes 1.0. convertTo also casts to the target depth.
        cv::imread(dir_ / name, cv::IMREAD_COLOR).convertTo(deep, depth, scale);
        // TIFF compression 1 means uncompressed, keeping the stored samples exactly as converted.
        ASSERT_TRUE(cv::imwrite(dir_ / as, deep, {cv::IMWRITE_TIFF_COMPRESSION, 1}));
    }

    TempDir dir_;
};

// The calibration file without the line that names the photograph, and
// without the patches' standard deviations (a record of the windows, not
// used by any fit: computed from 16-bit sums they differ in the last digits).
std::string Comparable(const std::string& json)
{
    std::istringstream in(json);
    std::string out;
    for (std::string line; std::getline(in, line);) {
        // Drops every line naming the photograph or containing stddev, so two calibrations from
        // different files of equal content compare equal.
        if (line.find("\"calibration_photo\"") == std::string::npos && line.find("stddev") == std::string::npos) {
            out += line + "\n";
        }
    }
    return out;
}

}  // namespace

TEST_F(DeepPhotoTest, EightBitValuesTimes257GiveTheEightBitBytesEverywhere)
{
    Deepen("photo.png", "photo16.png", CV_16U, 257.0);
    Deepen("photo.png", "photo16.tif", CV_16U, 257.0);
    Deepen("calibration.jpg", "calibration16.png", CV_16U, 257.0);

    // The classic run, a 16-bit calibration photograph and photograph.
    ASSERT_EQ(Run({"photo.png", "calibration.jpg", "classic.txt"}).status, 0);
    const RunResult deep = Run({"photo16.png", "calibration16.png", "deep.txt"});
    ASSERT_EQ(deep.status, 0) << deep.err;
    // Both the 16-bit chart and the 16-bit photograph are used, and the text must match the 8-bit
    // run exactly.
    EXPECT_TRUE(Read("deep.txt") == Read("classic.txt"));

    for (const char* model : {"classic", "auto"}) {
        SCOPED_TRACE(model);
        ASSERT_EQ(Run({"calibrate", "--model", model, "calibration.jpg", "cal8.json"}).status, 0);
        ASSERT_EQ(Run({"calibrate", "--model", model, "calibration16.png", "cal16.json"}).status, 0);
        // Apart from the lines Comparable drops, the two calibration files must be identical.
        EXPECT_EQ(Comparable(Read("cal16.json")), Comparable(Read("cal8.json")));
        for (const char* format : {"text", "tiff"}) {
            SCOPED_TRACE(format);
            // out8 and out16 have no extension; --format alone decides the kind of output.
            ASSERT_EQ(Run({"convert", "--format", format, "-o", "out8", "cal8.json", "photo.png"}).status, 0);
            for (const char* photo : {"photo16.png", "photo16.tif"}) {
                // The 16-bit PNG and the uncompressed 16-bit TIFF must both give the 8-bit bytes
                // with the same calibration.
                ASSERT_EQ(Run({"convert", "--format", format, "-o", "out16", "cal8.json", photo}).status, 0);
                EXPECT_TRUE(Read("out16") == Read("out8")) << photo;
            }
        }
    }
}

TEST_F(DeepPhotoTest, FloatingPointPhotographsCountOneAs255)
{
    Deepen("photo.png", "photo.tif", CV_32F, 1.0 / 255.0);
    Deepen("calibration.jpg", "calibration.tif", CV_32F, 1.0 / 255.0);
    ASSERT_EQ(Run({"calibrate", "--model", "auto", "calibration.jpg", "cal8.json"}).status, 0);
    const RunResult cal = Run({"calibrate", "--model", "auto", "calibration.tif", "calf.json"});
    // Only success is required of the floating-point calibration; its content is checked just for
    // the model name below.
    ASSERT_EQ(cal.status, 0) << cal.err;
    ASSERT_EQ(Run({"convert", "--format", "tiff", "-o", "out8.tif", "cal8.json", "photo.png"}).status, 0);
    ASSERT_EQ(Run({"convert", "--format", "tiff", "-o", "outf.tif", "cal8.json", "photo.tif"}).status, 0);
    // k / 255 in single precision, times 255, is k to within float rounding.
    const cv::Mat a = cv::imread(dir_ / "out8.tif", cv::IMREAD_UNCHANGED);
    const cv::Mat b = cv::imread(dir_ / "outf.tif", cv::IMREAD_UNCHANGED);
    // The Lab TIFF is read back as three-channel 32-bit float.
    ASSERT_EQ(a.type(), CV_32FC3);
    // NORM_INF is the largest absolute difference over all samples, so every Lab value must agree
    // within 1e-3.
    EXPECT_LT(cv::norm(a, b, cv::NORM_INF), 1e-3);
    // The calibration from the floating-point photograph measures the same patches.
    EXPECT_NE(Read("calf.json").find("\"model\": \"auto\""), std::string::npos);

    // A sample that is not a number is refused, naming the file.
    cv::Mat bad = cv::imread(dir_ / "photo.tif", cv::IMREAD_UNCHANGED);
    // Row 3, column 4, middle channel. One non-finite sample anywhere must refuse the whole
    // photograph.
    bad.at<cv::Vec3f>(3, 4)[1] = std::nanf("");
    ASSERT_TRUE(cv::imwrite(dir_ / "nan.tif", bad, {cv::IMWRITE_TIFF_COMPRESSION, 1}));
    const RunResult r = Run({"convert", "-o", "nan.txt", "cal8.json", "nan.tif"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "Can't read the photograph nan.tif: it has samples that are not finite numbers (NaN or "
              "infinity); no output was written to nan.txt.\n");
}

namespace {

// A TIFF of the given planes (one-channel CV_16U or CV_32F, in stored
// sample order), interleaved (PLANARCONFIG_CONTIG) or in separate planes.
void WriteTiff(const std::string& path, const std::vector<cv::Mat>& planes, int photometric, int planar)
{
    TIFF* t = TIFFOpen(path.c_str(), "w");
    // ASSERT in a void helper returns only from the helper, so the test that called it keeps
    // running and reports its own checks too.
    ASSERT_NE(t, nullptr);
    // All planes are taken to share the first plane's size and depth, which set the tags.
    const cv::Mat& first = planes[0];
    const bool isFloat = first.depth() == CV_32F;
    const int n = static_cast<int>(planes.size());
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, first.cols);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, first.rows);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, n);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, isFloat ? 32 : 16);
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, isFloat ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, planar);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    // Rows per strip is fixed at 16, so the 480-row photograph spans several strips, as a real
    // TIFF often does.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
    // With four RGB samples, the ExtraSamples tag marks the fourth as unassociated alpha, so it is
    // not read as a colour channel.
    if (photometric == PHOTOMETRIC_RGB && n == 4) {
        const uint16_t alpha[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, alpha);
    }
    if (planar == PLANARCONFIG_CONTIG) {
        cv::Mat interleaved;
        // merge interleaves the planes, pixel by pixel, in the order given.
        cv::merge(planes, interleaved);
        for (int y = 0; y < first.rows; ++y) {
            ASSERT_EQ(TIFFWriteScanline(t, interleaved.ptr(y), static_cast<uint32_t>(y), 0), 1);
        }
    } else {
        for (int s = 0; s < n; ++s) {
            for (int y = 0; y < first.rows; ++y) {
                // In separate-plane layout each plane is written whole, row by row, with sample
                // index s. The const_cast is there because TIFFWriteScanline takes a non-const
                // buffer.
                ASSERT_EQ(TIFFWriteScanline(t, const_cast<uchar*>(planes[static_cast<size_t>(s)].ptr(y)),
                                            static_cast<uint32_t>(y), static_cast<uint16_t>(s)),
                          1);
            }
        }
    }
    TIFFClose(t);
}

}  // namespace

TEST_F(DeepPhotoTest, TiffLayoutsReadAsTheirEightBitFormOrAreRefused)
{
    // The photograph's R, G, B planes and a grey one, at 16 bits and as floats.
    const cv::Mat photo = cv::imread(dir_ / "photo.png", cv::IMREAD_COLOR);
    std::vector<cv::Mat> bgr;
    cv::split(photo, bgr);
    ASSERT_TRUE(cv::imwrite(dir_ / "grey.png", bgr[1]));
    const auto scaled = [](const cv::Mat& m, int depth, double scale, double shift = 0.0) {
        cv::Mat out;
        m.convertTo(out, depth, scale, shift);
        return out;
    };
    std::vector<cv::Mat> rgb16, rgbF;
    // OpenCV keeps channels as B, G, R, so taking 2, 1, 0 stores the planes as R, G, B.
    for (int c : {2, 1, 0}) {
        rgb16.push_back(scaled(bgr[static_cast<size_t>(c)], CV_16U, 257.0));
        rgbF.push_back(scaled(bgr[static_cast<size_t>(c)], CV_32F, 1.0 / 255.0));
    }
    // 1.0 is full opacity on the floating-point scale, so the alpha should not change the colours.
    const cv::Mat opaque(photo.size(), CV_32F, cv::Scalar(1.0));
    // −257 × v + 65535 stores v = 0 as 65535 and v = 255 as 0. With MinIsWhite it should read back
    // as grey.png.
    const cv::Mat grey16White = scaled(bgr[1], CV_16U, -257.0, 65535.0);
    const cv::Mat greyF = scaled(bgr[1], CV_32F, 1.0 / 255.0);

    struct Case {
        const char* name;
        std::vector<cv::Mat> planes;
        int photometric, planar;
        const char* same;  // the 8-bit photograph it reads as, or nullptr
        const char* err;   // else the refusal after "Can't read the photograph x.tif: "
    };
    // The grey cases compare against grey.png, the green plane saved as an 8-bit grey image.
    const Case cases[] = {
        {"16-bit grey, white at 0", {grey16White}, PHOTOMETRIC_MINISWHITE, PLANARCONFIG_CONTIG, "grey.png", nullptr},
        {"float grey", {greyF}, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_CONTIG, "grey.png", nullptr},
        {"float RGB with an opaque alpha",
         {rgbF[0], rgbF[1], rgbF[2], opaque},
         PHOTOMETRIC_RGB,
         PLANARCONFIG_CONTIG,
         "photo.png",
         nullptr},
        {"16-bit RGB in separate planes", rgb16, PHOTOMETRIC_RGB, PLANARCONFIG_SEPARATE, nullptr,
         "it is a TIFF image with its 16-bit samples in separate planes (PlanarConfiguration 2); the program reads "
         "separate planes of 8-bit samples only: save it with interleaved samples"},
        {"float RGB in separate planes", rgbF, PHOTOMETRIC_RGB, PLANARCONFIG_SEPARATE, nullptr,
         "it is a TIFF image with its 32-bit floating-point samples in separate planes (PlanarConfiguration 2); "
         "the program reads separate planes of 8-bit samples only: save it with interleaved samples"},
        {"float grey, white at 0",
         {greyF},
         PHOTOMETRIC_MINISWHITE,
         PLANARCONFIG_CONTIG,
         nullptr,
         "it is a grey TIFF image of 32-bit floating-point samples with white at 0 (MinIsWhite); at that depth the "
         "program reads grey with black at 0 and RGB TIFF"},
        {"16-bit CMYK",
         {rgb16[0], rgb16[1], rgb16[2], rgb16[0]},
         PHOTOMETRIC_SEPARATED,
         PLANARCONFIG_CONTIG,
         nullptr,
         "it is a CMYK TIFF image of 16-bit samples; at that depth the program reads grey and RGB TIFF"},
    };
    // -q is passed here as it is at the other call sites. This calibration serves every case, and
    // refused cases only need to fail before conversion.
    ASSERT_EQ(Run({"calibrate", "-q", "calibration.jpg", "cal.json"}).status, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteTiff(dir_ / "x.tif", c.planes, c.photometric, c.planar);
        const RunResult r = Run({"convert", "--format", "tiff", "-o", "x-lab.tif", "cal.json", "x.tif"});
        // A null same marks a refusal: the exact message is checked, and no Lab output is
        // compared.
        if (!c.same) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "Can't read the photograph x.tif: " + std::string(c.err) +
                                 "; no output was written to x-lab.tif.\n");
            continue;
        }
        ASSERT_EQ(r.status, 0) << r.err;
        // The matching 8-bit photograph is converted with the same calibration to give the
        // reference Lab TIFF.
        ASSERT_EQ(Run({"convert", "--format", "tiff", "-o", "same-lab.tif", "cal.json", c.same}).status, 0);
        const cv::Mat a = cv::imread(dir_ / "same-lab.tif", cv::IMREAD_UNCHANGED);
        const cv::Mat b = cv::imread(dir_ / "x-lab.tif", cv::IMREAD_UNCHANGED);
        ASSERT_EQ(a.size(), b.size());
        EXPECT_LT(cv::norm(a, b, cv::NORM_INF), 1e-3);
    }
}

TEST(DeepTransform, SixteenBitRowsAreThePerPixelConversionOfV257)
{
    ColorModel model;
    model.name = "auto";
    // The coefficients below are arbitrary test values; the test needs only that the row path and
    // the per-pixel path agree on them.
    model.form = ColorModel::MapForm::kRootPolynomial;
    model.logTone = true;
    const double tone[3][4] = {{-4.1, 0.031, -5e-5, 8e-8}, {-4.3, 0.034, -6e-5, 9e-8}, {-3.9, 0.029, -4e-5, 7e-8}};
    for (int c = 0; c < 3; ++c) {
        std::copy(tone[c], tone[c] + 4, model.tone[c]);
        // Each channel's tone range is set to 3 to 250.
        model.toneRange[c][0] = 3.0;
        model.toneRange[c][1] = 250.0;
    }
    const double map[6][3] = {{40, 20, 10}, {30, 70, 5}, {20, 10, 90}, {3, 1, 2}, {1, 2, 1}, {2, 1, 3}};
    for (int t = 0; t < 6; ++t) {
        std::copy(map[t], map[t] + 3, model.map[t]);
    }
    const LabRows transform(model);
    // Fixed seed, so the same pixels are drawn on every run.
    std::mt19937 random(7);
    std::vector<uint16_t> row(3 * 1000);
    for (size_t i = 0; i < row.size(); ++i) {
        // Every tenth pixel an 8-bit value times 257, the others anything.
        row[i] = static_cast<uint16_t>(i / 3 % 10 == 0 ? 257 * (random() % 256) : random() % 65536);
    }
    std::vector<double> lab(row.size());
    transform.ConvertRow(row.data(), 1000, lab.data());
    for (int x = 0; x < 1000; ++x) {
        // The per-pixel reference divides by 257, so 65535 becomes 255.0, the 8-bit scale the
        // model works on.
        const double bgr[3] = {row[3 * x] / 257.0, row[3 * x + 1] / 257.0, row[3 * x + 2] / 257.0};
        double expected[3];
        model.Convert(bgr, expected);
        // memcmp demands bit-for-bit identical doubles, not closeness: the row conversion must
        // compute exactly what Convert computes.
        ASSERT_EQ(std::memcmp(expected, &lab[3 * static_cast<size_t>(x)], sizeof expected), 0) << "pixel " << x;
        if (x % 10 == 0) {
            // For these pixels v / 257 is an exact integer k, so the 8-bit Convert must give the
            // same bits as the 16-bit row.
            const uint8_t eight[3] = {static_cast<uint8_t>(row[3 * x] / 257),
                                      static_cast<uint8_t>(row[3 * x + 1] / 257),
                                      static_cast<uint8_t>(row[3 * x + 2] / 257)};
            double fromEight[3];
            transform.Convert(eight, fromEight);
            ASSERT_EQ(std::memcmp(fromEight, expected, sizeof expected), 0) << "pixel " << x;
        }
    }
}
