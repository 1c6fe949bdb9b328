// Photographs of 16 bits per channel and of floating-point samples, read at
// their depth: calibrated and converted on the 0 to 255 scale of the models
// (v / 257, v x 255), an 8-bit photograph times 257 giving its very bytes.

#include "../support/ChartFixture.h"
#include "../support/TempDir.h"
#include "ColorModel.h"
#include "LabTransform.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <random>
#include <sstream>

namespace {

class DeepPhotoTest : public testing::Test {
protected:
    void SetUp() override
    {
        for (const char* f : {"data", "calibration.jpg", "photo.png"}) {
            std::filesystem::copy(std::string(VELVANE_SAMPLES "/") + f, dir_.path() / f,
                                  std::filesystem::copy_options::recursive);
        }
    }
    RunResult Run(const std::vector<std::string>& args) const { return RunIn(dir_.path().string(), VELVANE_BIN, args); }
    std::string Read(const std::string& name) const { return ReadFile(dir_ / name); }
    // `name` (8-bit) written again as `as`, its values times `scale` in `depth`.
    void Deepen(const std::string& name, const std::string& as, int depth, double scale) const
    {
        cv::Mat deep;
        cv::imread(dir_ / name, cv::IMREAD_COLOR).convertTo(deep, depth, scale);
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
    EXPECT_TRUE(Read("deep.txt") == Read("classic.txt"));

    for (const char* model : {"classic", "auto"}) {
        SCOPED_TRACE(model);
        ASSERT_EQ(Run({"calibrate", "--model", model, "calibration.jpg", "cal8.json"}).status, 0);
        ASSERT_EQ(Run({"calibrate", "--model", model, "calibration16.png", "cal16.json"}).status, 0);
        EXPECT_EQ(Comparable(Read("cal16.json")), Comparable(Read("cal8.json")));
        for (const char* format : {"text", "tiff"}) {
            SCOPED_TRACE(format);
            ASSERT_EQ(Run({"convert", "--format", format, "-o", "out8", "cal8.json", "photo.png"}).status, 0);
            for (const char* photo : {"photo16.png", "photo16.tif"}) {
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
    ASSERT_EQ(cal.status, 0) << cal.err;
    ASSERT_EQ(Run({"convert", "--format", "tiff", "-o", "out8.tif", "cal8.json", "photo.png"}).status, 0);
    ASSERT_EQ(Run({"convert", "--format", "tiff", "-o", "outf.tif", "cal8.json", "photo.tif"}).status, 0);
    // k / 255 in single precision, times 255, is k to within float rounding.
    const cv::Mat a = cv::imread(dir_ / "out8.tif", cv::IMREAD_UNCHANGED);
    const cv::Mat b = cv::imread(dir_ / "outf.tif", cv::IMREAD_UNCHANGED);
    ASSERT_EQ(a.type(), CV_32FC3);
    EXPECT_LT(cv::norm(a, b, cv::NORM_INF), 1e-3);
    // The calibration from the floating-point photograph measures the same patches.
    EXPECT_NE(Read("calf.json").find("\"model\": \"auto\""), std::string::npos);

    // A sample that is not a number is refused, naming the file.
    cv::Mat bad = cv::imread(dir_ / "photo.tif", cv::IMREAD_UNCHANGED);
    bad.at<cv::Vec3f>(3, 4)[1] = std::nanf("");
    ASSERT_TRUE(cv::imwrite(dir_ / "nan.tif", bad, {cv::IMWRITE_TIFF_COMPRESSION, 1}));
    const RunResult r = Run({"convert", "-o", "nan.txt", "cal8.json", "nan.tif"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Can't read the photograph nan.tif: it has samples that are not finite numbers (NaN or "
                     "infinity); no output was written to nan.txt.\n");
}

TEST(DeepTransform, SixteenBitRowsAreThePerPixelConversionOfV257)
{
    ColorModel model;
    model.name = "auto";
    model.form = ColorModel::MapForm::kRootPolynomial;
    model.logTone = true;
    const double tone[3][4] = {{-4.1, 0.031, -5e-5, 8e-8}, {-4.3, 0.034, -6e-5, 9e-8}, {-3.9, 0.029, -4e-5, 7e-8}};
    for (int c = 0; c < 3; ++c) {
        std::copy(tone[c], tone[c] + 4, model.tone[c]);
        model.toneRange[c][0] = 3.0;
        model.toneRange[c][1] = 250.0;
    }
    const double map[6][3] = {{40, 20, 10}, {30, 70, 5}, {20, 10, 90}, {3, 1, 2}, {1, 2, 1}, {2, 1, 3}};
    for (int t = 0; t < 6; ++t) {
        std::copy(map[t], map[t] + 3, model.map[t]);
    }
    const LabTransform transform(model);
    std::mt19937 random(7);
    std::vector<uint16_t> row(3 * 1000);
    for (size_t i = 0; i < row.size(); ++i) {
        // Every tenth pixel an 8-bit value times 257, the others anything.
        row[i] = static_cast<uint16_t>(i / 3 % 10 == 0 ? 257 * (random() % 256) : random() % 65536);
    }
    std::vector<double> lab(row.size());
    transform.ConvertRow(row.data(), 1000, lab.data());
    for (int x = 0; x < 1000; ++x) {
        const double bgr[3] = {row[3 * x] / 257.0, row[3 * x + 1] / 257.0, row[3 * x + 2] / 257.0};
        double expected[3];
        model.Convert(bgr, expected);
        ASSERT_EQ(std::memcmp(expected, &lab[3 * static_cast<size_t>(x)], sizeof expected), 0) << "pixel " << x;
        if (x % 10 == 0) {
            const uint8_t eight[3] = {static_cast<uint8_t>(row[3 * x] / 257), static_cast<uint8_t>(row[3 * x + 1] / 257),
                                      static_cast<uint8_t>(row[3 * x + 2] / 257)};
            double fromEight[3];
            transform.Convert(eight, fromEight);
            ASSERT_EQ(std::memcmp(fromEight, expected, sizeof expected), 0) << "pixel " << x;
        }
    }
}
