// The fast writer against the per-pixel reference chain, byte for byte; the
// float TIFF against the per-pixel conversion, bit for bit.

#include "LabImage.h"
#include "LabTiff.h"
#include "LabImage.h"
#include "LabWriter.h"
#include "ProgressLine.h"
#include "ReferenceWriter.h"
#include "../support/ChartFixture.h"
#include "../support/TempDir.h"

#include <gtest/gtest.h>
#include <omp.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sys/resource.h>
#include <tiffio.h>

#include <csignal>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <vector>

namespace {

// Checks that the block-wise Lab writer writes exactly the bytes of the per-pixel reference
// writer, and that the float TIFF and ConvertLabImage hold the per-pixel conversion rounded to
// float, across thread counts, block sizes and colour-cache modes. A suite fixture calibrates one
// CColorCorrection in a temporary folder once, and every test shares that model and folder.
// WriteWith runs either writer into the same out.txt and returns its text along with the progress
// output. Tests that change the OpenMP thread count restore the earlier maximum. ProgressLine's
// text and range reports are checked against stream formatting and per-pixel reports.
class LabWriterTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The folder and the correction are heap objects behind static pointers, so they live for
        // the whole suite and are freed in TearDownTestSuite.
        dir_ = new TempDir;
        ChartFixture::WriteWorkingFolder(*dir_);
        const auto old = std::filesystem::current_path();
        // The working folder becomes the current directory before loading, because Calibrate is
        // given the relative name "calib.png".
        std::filesystem::current_path(dir_->path());
        correction_ = new CColorCorrection;
        // Captures standard output so that loading and calibration print nothing into the test
        // log; the captured text is discarded.
        testing::internal::CaptureStdout();
        const bool loaded = correction_->LoadReferenceData();
        const bool calibrated = correction_->Calibrate("calib.png");
        testing::internal::GetCapturedStdout();
        // The old directory is restored before the assertions, because a failing ASSERT returns
        // from this function at once and would otherwise leave the process in the temporary
        // folder.
        std::filesystem::current_path(old);
        ASSERT_TRUE(loaded);
        ASSERT_TRUE(calibrated);
    }
    static void TearDownTestSuite()
    {
        delete correction_;
        delete dir_;
    }

    // Writes the image with the reference writer, or with the fast WriteLab using blockRows (0 is
    // the default size) and cacheUse, then returns the committed file's text. The progress console
    // text goes to progressText when it is given.
    static std::string WriteWith(const cv::Mat& image, bool reference, std::string* progressText = nullptr,
                                 int blockRows = 0, LabCacheUse cacheUse = LabCacheUse::kAdaptive)
    {
        // Every call writes to the same out.txt, so each call replaces the previous output and
        // only the returned string carries it.
        const std::string path = *dir_ / "out.txt";
        OutputFile out;
        std::string error;
        EXPECT_TRUE(out.Open(path, error)) << error;
        std::ostringstream console;
        // The pixel total is computed in 64 bits, so rows times columns cannot overflow int for
        // large images.
        ProgressLine progress(console, static_cast<int64_t>(image.rows) * image.cols);
        if (reference) {
            EXPECT_TRUE(WriteLabReference(image, *correction_, out, &progress));
        } else {
            // The fast path builds its steps from the same calibrated model the reference uses, so
            // any difference lies in the writer and not in the model.
            EXPECT_TRUE(WriteLab(image, LabRows(correction_->Model()).Steps(), out, &progress, blockRows, cacheUse));
        }
        // Commit must succeed before the file is read back, because ReadFile reads the committed
        // path.
        EXPECT_TRUE(out.Commit(error)) << error;
        if (progressText) {
            *progressText = console.str();
        }
        return ReadFile(path);
    }

    static TempDir* dir_;
    static CColorCorrection* correction_;
};

TempDir* LabWriterTest::dir_ = nullptr;
CColorCorrection* LabWriterTest::correction_ = nullptr;

// The upper bound 256 is exclusive in cv::RNG::fill, so each byte is uniform over 0 to 255. A
// fixed seed makes every image the same on every run.
cv::Mat RandomImage(int w, int h, uint64_t seed)
{
    cv::Mat image(h, w, CV_8UC3);
    cv::RNG rng(seed);
    rng.fill(image, cv::RNG::UNIFORM, 0, 256);
    return image;
}

}  // namespace

TEST_F(LabWriterTest, PreparedTransformEqualsThePerPixelChain)
{
    // Every grey, then random colours; one pixel at a time and as one long
    // row (whose cube roots are taken together).
    constexpr int kCount = 100000;
    // The seed is fixed, so the random colours are the same on every run.
    cv::RNG rng(5);
    std::vector<uint8_t> pixels(3 * kCount);
    for (int i = 0; i < kCount; ++i) {
        // The first 256 pixels are greys: multiplying i by 0x010101 repeats the byte in all three
        // channels, e.g. i = 5 gives 0x050505, which is B = G = R = 5. Later pixels take 24 random
        // bits.
        const unsigned c =
            i < 256 ? static_cast<unsigned>(i) * 0x010101u : static_cast<unsigned>(rng.next()) & 0xFFFFFFu;
        // The low byte becomes blue, the next green and the top byte red, which is the BGR order
        // of cv::Vec3b.
        pixels[3 * i] = static_cast<uint8_t>(c);
        pixels[3 * i + 1] = static_cast<uint8_t>(c >> 8);
        pixels[3 * i + 2] = static_cast<uint8_t>(c >> 16);
    }
    const LabRows transform(correction_->Model());
    std::vector<double> row(3 * kCount);
    // The whole buffer is converted as one row of kCount pixels, exercising the batched path whose
    // results must match the single-pixel path.
    transform.ConvertRow(pixels.data(), kCount, row.data());
    for (int i = 0; i < kCount; ++i) {
        const uint8_t* bgr = &pixels[3 * i];
        double lab[3];
        transform.Convert(bgr, lab);
        const cv::Scalar ref = PixelToLab(*correction_, cv::Vec3b(bgr[0], bgr[1], bgr[2]));
        for (int k = 0; k < 3; ++k) {
            // memcmp compares the bit patterns of the doubles, which is stricter than ==: 0.0 and
            // -0.0 differ, and so would any difference in the last bit.
            ASSERT_EQ(std::memcmp(&lab[k], &ref[k], sizeof(double)), 0)
                << "pixel " << i << " component " << k << ": " << lab[k] << " vs " << ref[k];
            ASSERT_EQ(std::memcmp(&row[3 * i + k], &ref[k], sizeof(double)), 0)
                << "row, pixel " << i << " component " << k << ": " << row[3 * i + k] << " vs " << ref[k];
        }
    }
}

TEST_F(LabWriterTest, OutputIsByteIdenticalToTheReferenceWhateverTheThreads)
{
    // A 1 x 256 row that holds every grey level once.
    cv::Mat greys(1, 256, CV_8UC3);
    for (int v = 0; v < 256; ++v) {
        greys.at<cv::Vec3b>(0, v) = cv::Vec3b(static_cast<uchar>(v), static_cast<uchar>(v), static_cast<uchar>(v));
    }
    cv::Mat saturated(5, 25, CV_8UC3);
    const uchar levels[5] = {0, 1, 128, 254, 255};
    for (int i = 0; i < 125; ++i) {
        // Pixel i gets B from i % 5, G from (i / 5) % 5 and R from i / 25, so the 125 pixels cover
        // every combination of the five levels, and each of the 5 rows has one red level.
        saturated.at<cv::Vec3b>(i / 25, i % 25) = cv::Vec3b(levels[i % 5], levels[(i / 5) % 5], levels[i / 25]);
    }
    // Few colours, many times over: the cache serves most pixels.
    cv::Mat repeated(40, 60, CV_8UC3);
    for (int i = 0; i < repeated.rows * repeated.cols; ++i) {
        // (i * 7 / 3) % 25 walks the 25 colours of the saturated image's first row in an irregular
        // order, so the 2400 pixels repeat those 25 colours many times.
        repeated.at<cv::Vec3b>(i / 60, i % 60) = saturated.at<cv::Vec3b>(0, (i * 7 / 3) % 25);
    }
    // A few thousand colours, in another order on every row: colours that
    // share a place in the cache push each other out within a row.
    cv::Mat shuffled(4, 3000, CV_8UC3);
    const cv::Mat first = RandomImage(3000, 1, 6);
    cv::RNG order(7);
    for (int y = 0; y < shuffled.rows; ++y) {
        // Every row starts from the same 3000 random colours and is then shuffled in place with
        // Fisher–Yates, so the rows hold the same colours in different orders.
        first.copyTo(shuffled.row(y));
        for (int x = shuffled.cols - 1; x > 0; --x) {
            // order.uniform(0, x + 1) returns an index from 0 to x inclusive, which keeps the
            // shuffle unbiased.
            std::swap(shuffled.at<cv::Vec3b>(y, x), shuffled.at<cv::Vec3b>(y, order.uniform(0, x + 1)));
        }
    }
    // The sizes include a single pixel, one column (1 x 9 and the transposed greys) and images
    // larger than 7 rows, so blocks end both at and before the last row.
    const cv::Mat images[] = {RandomImage(1, 1, 1),
                              RandomImage(3, 2, 2),
                              RandomImage(1, 9, 3),
                              greys,
                              greys.t(),
                              saturated,
                              RandomImage(70, 45, 4),
                              repeated,
                              shuffled};
    const int threadCounts[] = {1, 2, 3};
    // The current maximum is saved so that it can be restored at the end, since
    // omp_set_num_threads changes it for the whole process.
    const int saved = omp_get_max_threads();
    for (const cv::Mat& image : images) {
        std::string refProgress;
        // The reference is written once per image; each fast configuration below must reproduce
        // its text and its progress output exactly.
        const std::string ref = WriteWith(image, true, &refProgress);
        for (int threads : threadCounts) {
            omp_set_num_threads(threads);
            // Blocks of the default size, and of 7 rows so that images span
            // several; with the colour cache as the writer decides, always
            // and never.
            for (int blockRows : {0, 7}) {
                for (LabCacheUse use : {LabCacheUse::kAdaptive, LabCacheUse::kAlways, LabCacheUse::kNever}) {
                    std::string progress;
                    const std::string fast = WriteWith(image, false, &progress, blockRows, use);
                    EXPECT_TRUE(fast == ref)
                        << image.cols << " x " << image.rows << " with " << threads << " threads, block rows "
                        << blockRows << ", cache use " << static_cast<int>(use);
                    // The progress text must match as well, so reporting by blocks has to print
                    // the same sequence as the per-pixel reference.
                    EXPECT_EQ(progress, refProgress) << image.cols << " x " << image.rows;
                }
            }
        }
    }
    omp_set_num_threads(saved);
}

namespace {

// Smooth colour fields with mild noise, as in a photograph (colours repeat,
// but not all), and a clipped black and white corner.
cv::Mat PhotoLike(int w, int h, uint64_t seed)
{
    // A 9 x 12 random grid is enlarged with cubic interpolation into smooth fields, and normal
    // noise with a standard deviation of 3 is added on top.
    cv::RNG rng(seed);
    cv::Mat coarse(9, 12, CV_8UC3);
    rng.fill(coarse, cv::RNG::UNIFORM, 0, 256);
    cv::Mat image;
    cv::resize(coarse, image, cv::Size(w, h), 0, 0, cv::INTER_CUBIC);
    cv::Mat noise(h, w, CV_16SC3);
    rng.fill(noise, cv::RNG::NORMAL, 0, 3);
    // The noise is signed 16-bit, and the output type CV_8UC3 makes the sum saturate to 0 to 255
    // instead of wrapping.
    cv::add(image, noise, image, cv::noArray(), CV_8UC3);
    // The corners are clamped to at most 40 x 30, so images smaller than that are filled entirely
    // rather than given a rectangle outside the image.
    image(cv::Rect(0, 0, std::min(w, 40), std::min(h, 30))).setTo(cv::Scalar::all(0));
    image(cv::Rect(w - std::min(w, 40), h - std::min(h, 30), std::min(w, 40), std::min(h, 30)))
        .setTo(cv::Scalar::all(255));
    return image;
}

// The floats of every row of a 3-sample float TIFF, checking the tags on the way.
std::vector<float> ReadLabTiff(const std::string& path, int w, int h)
{
    std::vector<float> values;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) {
        ADD_FAILURE() << "libtiff cannot open " << path;
        return values;
    }
    uint32_t width = 0, height = 0, rowsPerStrip = 0;
    uint16_t spp = 0, bps = 0, format = 0, planar = 0, photometric = 0, compression = 0, extraCount = 0;
    uint16_t* extra = nullptr;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetField(tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetField(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
    // TIFFTAG_EXTRASAMPLES yields both a count and a pointer to the values, so it takes two output
    // arguments.
    TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
    EXPECT_EQ(width, static_cast<uint32_t>(w));
    EXPECT_EQ(height, static_cast<uint32_t>(h));
    // Rows per strip must be LabTiffRowsPerStrip(w), capped at the height for images shorter than
    // one strip.
    EXPECT_EQ(rowsPerStrip, static_cast<uint32_t>(std::min(h, LabTiffRowsPerStrip(w))));
    // The strip count is the height divided by rows per strip, rounded up, so a partial last strip
    // counts as one.
    EXPECT_EQ(TIFFNumberOfStrips(tif), (height + rowsPerStrip - 1) / rowsPerStrip);
    EXPECT_EQ(spp, 3);
    EXPECT_EQ(bps, 32);
    EXPECT_EQ(format, SAMPLEFORMAT_IEEEFP);
    EXPECT_EQ(planar, PLANARCONFIG_CONTIG);
    EXPECT_EQ(photometric, PHOTOMETRIC_MINISBLACK);
    EXPECT_EQ(compression, COMPRESSION_NONE);
    // In TIFF a MINISBLACK image has one colour sample, so the other two of the three samples are
    // declared as extra samples.
    EXPECT_EQ(extraCount, 2);
    const size_t rowFloats = 3 * static_cast<size_t>(w);
    // A row holds 3 floats of 4 bytes per pixel; for example, 1001 pixels give 12012 bytes.
    EXPECT_EQ(static_cast<size_t>(TIFFScanlineSize(tif)), rowFloats * sizeof(float));
    values.resize(rowFloats * static_cast<size_t>(h));
    // Rows are read only when the width matches, since otherwise TIFFReadScanline would write rows
    // of another length into the buffer sized for w.
    for (int y = 0; y < h && width == static_cast<uint32_t>(w); ++y) {
        if (TIFFReadScanline(tif, values.data() + rowFloats * static_cast<size_t>(y), static_cast<uint32_t>(y), 0) !=
            1) {
            ADD_FAILURE() << "row " << y << " unreadable";
            break;
        }
    }
    TIFFClose(tif);
    return values;
}

}  // namespace

TEST_F(LabWriterTest, TiffHoldsTheConversionsFloatsWhateverTheThreads)
{
    // Odd widths; heights that end in a partial strip; one row wider than a
    // strip's 4 MiB (one row per strip, and rows longer than the converter's runs).
    const cv::Mat images[] = {PhotoLike(1001, 1500, 11), PhotoLike(1, 1, 12), PhotoLike(3, 2, 13),
                              PhotoLike(400001, 3, 14)};
    // A strip holds 4 MiB: 4194304 / (1001 * 12) = 349 rows.
    ASSERT_EQ(LabTiffRowsPerStrip(1001), (4 << 20) / (1001 * 12));
    // 1500 is not a multiple of 349, since 1500 - 4 * 349 = 104, so the last strip is partial.
    ASSERT_NE(1500 % LabTiffRowsPerStrip(1001), 0);
    // One 400001-pixel row takes 4800012 bytes, more than 4 MiB, so each strip holds one row.
    ASSERT_EQ(LabTiffRowsPerStrip(400001), 1);
    const LabRows transform(correction_->Model());
    // Every image and thread count overwrites the same lab.tif, which is read back right after
    // each commit.
    const std::string path = *dir_ / "lab.tif";
    const int saved = omp_get_max_threads();
    for (const cv::Mat& image : images) {
        SCOPED_TRACE(std::to_string(image.cols) + " x " + std::to_string(image.rows));
        // Each value is the conversion's double rounded to float: the TIFF
        // holds L*, a*, b*; ConvertLabImage b*, a*, L*.
        std::vector<float> expected(3 * image.total());
        for (int y = 0; y < image.rows; ++y) {
            for (int x = 0; x < image.cols; ++x) {
                double lab[3];
                transform.Convert(image.ptr<uint8_t>(y) + 3 * x, lab);
                float* e = &expected[3 * (static_cast<size_t>(y) * image.cols + x)];
                for (int k = 0; k < 3; ++k) {
                    // The expected values come from the single-pixel Convert, so the TIFF and
                    // ConvertLabImage are both tied to the same reference.
                    e[k] = static_cast<float>(lab[k]);
                }
            }
        }
        // Holds the file bytes of the first thread count; later thread counts must write identical
        // bytes.
        std::string first;
        for (int threads : {1, 2, 4}) {
            omp_set_num_threads(threads);
            const cv::Mat lab = ConvertLabImage(image, transform);
            // The pixel loop below indexes from ptr<float>() straight through, which holds only
            // for continuous data.
            ASSERT_TRUE(lab.isContinuous());
            for (size_t i = 0; i < image.total(); ++i) {
                const float* v = lab.ptr<float>() + 3 * i;
                const float reversed[3] = {v[2], v[1], v[0]};
                ASSERT_EQ(std::memcmp(reversed, &expected[3 * i], sizeof reversed), 0)
                    << "ConvertLabImage, pixel " << i << ", " << threads << " threads";
            }

            OutputFile out;
            std::string error, problem;
            ASSERT_TRUE(out.Open(path, error)) << error;
            ASSERT_TRUE(WriteLabTiff(image, transform.Steps(), out, problem)) << problem;
            ASSERT_TRUE(out.Commit(error)) << error;
            const std::vector<float> values = ReadLabTiff(path, image.cols, image.rows);
            ASSERT_EQ(values.size(), expected.size());
            for (size_t i = 0; i < values.size(); ++i) {
                ASSERT_EQ(std::memcmp(&values[i], &expected[i], sizeof(float)), 0)
                    << "TIFF, pixel " << i / 3 << " sample " << i % 3 << ", " << threads << " threads";
            }
            const std::string bytes = ReadFile(path);
            // Only the first run compares against OpenCV's reader, because later runs are already
            // required to be byte-identical to it.
            if (first.empty()) {
                first = bytes;
                // OpenCV reads three channels as B, G, R: the TIFF's L*,
                // a*, b* land as b*, a*, L*, as in ConvertLabImage's image.
                const cv::Mat read = cv::imread(path, cv::IMREAD_UNCHANGED);
                ASSERT_EQ(read.type(), CV_32FC3);
                // An infinity norm of 0 means every float OpenCV reads equals ConvertLabImage's
                // value exactly.
                EXPECT_EQ(cv::norm(read, lab, cv::NORM_INF), 0.0);
            } else {
                EXPECT_TRUE(bytes == first) << threads << " threads";
            }
        }
    }
    omp_set_num_threads(saved);
}

TEST_F(LabWriterTest, TiffWriteFailuresSayWhyAndLeaveNothing)
{
    // 501 * 700 pixels at 12 bytes each is 4208400 bytes, about four times the 1 MiB size limit of
    // the second case.
    const cv::Mat image = PhotoLike(501, 700, 21);  // 4.2 MB of TIFF
    const LabRows transform(correction_->Model());
    // An existing file at the output path, which a failed write must leave as it is.
    const std::string earlier = dir_->Write("limited.tif", "earlier\n");
    struct Case {
        const char* what;
        std::string path;
        rlim_t sizeLimit;  // RLIM_INFINITY: as it is
        const char* reason;
    };
    // /dev/full fails every write with ENOSPC, and a file-size limit of 1 MiB makes writes past it
    // fail with EFBIG, whose messages are the reasons given.
    const Case cases[] = {
        {"a full device", "/dev/full", RLIM_INFINITY, "No space left on device"},
        {"a file beyond the file size limit", earlier, 1 << 20, "File too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rlimit saved{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        // With SIGXFSZ ignored, a write past RLIMIT_FSIZE fails with EFBIG instead of the signal
        // ending the process.
        const auto savedSignal = std::signal(SIGXFSZ, SIG_IGN);  // as OutputFile::RemovePendingOnSignal does
        OutputFile out;
        std::string error, problem;
        ASSERT_TRUE(out.Open(c.path, error)) << error;
        if (c.sizeLimit != RLIM_INFINITY) {
            rlimit limited = saved;
            limited.rlim_cur = c.sizeLimit;
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
        }
        const bool written = WriteLabTiff(image, transform.Steps(), out, problem);
        // The limit and the signal handler are restored before any EXPECT, so that later writes by
        // the test itself are not limited.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, savedSignal);
        EXPECT_FALSE(written);
        EXPECT_EQ(problem, c.reason);
        // Commit must also refuse after a failed write and report the same reason.
        EXPECT_FALSE(out.Commit(error));
        EXPECT_EQ(error, c.reason);
    }
    // The earlier file is kept and no temporary file is left.
    EXPECT_EQ(ReadFile(earlier), "earlier\n");
    // A leftover name that contains "limited.tif." would be a file left behind by the failed
    // writes.
    for (const auto& entry : std::filesystem::directory_iterator(dir_->path())) {
        EXPECT_EQ(entry.path().filename().string().find("limited.tif."), std::string::npos) << entry.path();
    }
}

// Rows wider than a block's worth of pixels: each block is one row, and the
// text is still the reference's, row for row.
TEST_F(LabWriterTest, RowsWiderThanABlockAreWrittenWhole)
{
    // 65539 columns, three more than 1 << 16, so LabBlockRows gives one row per block.
    cv::Mat wide(3, (1 << 16) + 3, CV_8UC3);
    cv::randu(wide, cv::Scalar::all(0), cv::Scalar::all(256));
    EXPECT_EQ(LabBlockRows(wide.cols), 1);
    EXPECT_TRUE(WriteWith(wide, false) == WriteWith(wide, true));
}

TEST(ProgressLine, TextIsTheStreamTextWithThreeDigits)
{
    // Every text of a few totals, against a stream formatting the percentage
    // as the console shows it.
    for (int64_t total : {int64_t{3}, int64_t{7}, int64_t{100000}, int64_t{24000000}}) {
        const ProgressLine line(std::cout, total);
        const int64_t step = std::max<int64_t>(1, total / 200000);
        // The first 2000 counts are each checked; beyond them, about 200000 counts spaced evenly
        // are checked, e.g. for a total of 24000000 every 120th.
        for (int64_t i = 0; i <= total; i += (i < 2000 ? 1 : step)) {
            std::ostringstream s;
            // setprecision(3) gives three significant digits, which is the format Text must
            // reproduce.
            s << std::setprecision(3) << line.Percent(i);
            ASSERT_EQ(line.Text(i), "\r[" + s.str() + "% / 100%] ") << total << " " << i;
        }
    }
}

TEST(ProgressLine, RangesShowWhatEveryPixelWouldShow)
{
    for (int64_t total : {int64_t{1}, int64_t{4}, int64_t{6}, int64_t{2001}, int64_t{123457}}) {
        std::ostringstream perPixel, ranged;
        ProgressLine a(perPixel, total), b(ranged, total);
        for (int64_t i = 0; i < total; ++i) {
            // Each pixel index is reported separately; the output is the reference for
            // ReportRange.
            a.Report(i);
        }
        for (int64_t first = 0; first < total; first += 1000) {
            // ReportRange takes inclusive bounds, so each call covers up to 1000 indices, and the
            // last one ends at total - 1.
            b.ReportRange(first, std::min(total, first + 1000) - 1);
        }
        EXPECT_EQ(ranged.str(), perPixel.str()) << total;
    }
    std::ostringstream six;
    ProgressLine p(six, 6);
    p.ReportRange(0, 5);
    // The percentage is index / total * 100 with three significant digits: index 1 of 6 is
    // 16.666…, shown as 16.7.
    EXPECT_EQ(six.str(),
              "\r[0% / 100%] \r[16.7% / 100%] \r[33.3% / 100%] \r[50% / 100%] \r[66.7% / 100%] \r[83.3% / 100%] ");
    std::ostringstream last;
    ProgressLine q(last, 2001);
    // 2000 / 2001 * 100 is 99.95…, which rounds to 100 at three significant digits.
    q.Report(2000);
    EXPECT_EQ(last.str(), "\r[100% / 100%] ");
}
