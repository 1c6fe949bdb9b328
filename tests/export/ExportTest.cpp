// The exports checked by independent readers: the ICC input profile applied
// by Little CMS and by ArgyllCMS's xicclu against the calibration's own
// conversion, the .cube read back and interpolated here, and the profile
// embedded in colour-corrected images extracted with libpng, libtiff and
// libjpeg.

#include "../support/ChartFixture.h"
#include "../support/StatusAssert.h"
#include "../support/TempDir.h"
#include "velvane/Calibrate.h"
#include "velvane/Calibration.h"
#include "velvane/Export.h"
#include "velvane/OutputSpace.h"
#include "velvane/Transform.h"

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <lcms2.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// One calibration (model auto) of the sample chart for the whole suite, and
// its file.
class ExportTest : public testing::Test {
protected:
    // Runs once before the suite's first test. It builds the one calibration that every test
    // reads, and tears nothing down until TearDownTestSuite. If an assertion fails here, the
    // function returns early, so the later steps do not run.
    static void SetUpTestSuite()
    {
        // Heap-allocated so the directory outlives each test fixture instance and is shared by all
        // of them; deleted in TearDownTestSuite.
        dir_ = new TempDir;
        // The binary is run with this directory as its working directory, so the sample data and
        // the chart photograph must sit beside cal.json under the same relative names.
        for (const char* f : {"data", "calibration.jpg"}) {
            fs::copy(fs::path(VELVANE_SAMPLES) / f, dir_->path() / f, fs::copy_options::recursive);
        }
        // Calibrates quietly with the auto model, writing cal.json into the temporary directory; a
        // nonzero status fails the setup with the tool's standard error.
        const RunResult r = RunIn(dir_->path().string(), VELVANE_BIN,
                                  {"calibrate", "-q", "--model", "auto", "calibration.jpg", "cal.json"});
        ASSERT_EQ(r.status, 0) << r.err;
        // The in-process copy of the same calibration lets tests compare the tool's exports with
        // the library's own conversion.
        calibration_ = new velvane::Calibration;
        ASSERT_TRUE(Succeeded(velvane::Calibration::ReadFile(*dir_ / "cal.json", *calibration_)));
    }
    static void TearDownTestSuite()
    {
        // The calibration is deleted before the directory it was read from; both pointers are left
        // dangling, which is harmless only because the suite ends here.
        delete calibration_;
        delete dir_;
    }

    // Every command runs with the temporary directory as its working directory, so relative
    // arguments such as cal.json and output names resolve there.
    static RunResult Run(const std::vector<std::string>& args)
    {
        return RunIn(dir_->path().string(), VELVANE_BIN, args);
    }
    // Gives the full path of a file in the temporary directory, for files the test reads or writes
    // itself rather than through the binary.
    static std::string Path(const std::string& name) { return *dir_ / name; }

    // The 24 patch colours (8-bit B, G, R) and 10 000 random colours inside
    // the range of the chart's measured colours.
    static std::vector<cv::Vec3b> TestColours()
    {
        // The first entries are the patch colours in the calibration's patch order; later tests
        // index 0 to 23 and 14 against that order.
        std::vector<cv::Vec3b> colours;
        // lo and hi start inverted, so the first patch sets both bounds for each channel.
        double lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
        for (const velvane::Calibration::Patch& p : calibration_->Patches()) {
            cv::Vec3b c;
            for (int k = 0; k < 3; ++k) {
                // saturate_cast rounds the measured mean to the nearest level and clamps it into 0
                // to 255.
                c[k] = cv::saturate_cast<uint8_t>(p.bgr[k]);
                lo[k] = std::min(lo[k], p.bgr[k]);
                hi[k] = std::max(hi[k], p.bgr[k]);
            }
            colours.push_back(c);
        }
        // A fixed seed makes the 10 000 colours the same on every run, so the error figures are
        // reproducible.
        std::mt19937 random(23);
        for (int i = 0; i < 10000; ++i) {
            cv::Vec3b c;
            for (int k = 0; k < 3; ++k) {
                // The bounds are rounded inwards, so every random level lies inside the measured
                // range; for example lo 12.4 and hi 240.7 give levels 13 to 240.
                std::uniform_int_distribution<int> d(static_cast<int>(std::ceil(lo[k])),
                                                     static_cast<int>(std::floor(hi[k])));
                c[k] = static_cast<uint8_t>(d(random));
            }
            colours.push_back(c);
        }
        return colours;
    }

    // The calibration's own conversion (L*a*b* against its white) taken to
    // L*a*b* D50 here, with Little CMS's Bradford adaptation.
    static cmsCIELab ExpectedLabD50(const velvane::Transform& transform, const cv::Vec3b& bgr)
    {
        // Convert takes B, G, R bytes, the same order OpenCV stores them in.
        double lab[3];
        const uint8_t px[3] = {bgr[0], bgr[1], bgr[2]};
        transform.Convert(px, lab);
        // The white is on a 0 to 100 scale; it is divided by 100 below because Little CMS works
        // with Y = 1 for white.
        const double* w = calibration_->White();
        // Inverse of the CIE L*a*b* function: above 6/29 it is the cube; below, the linear
        // segment, where 7.787 is 1 / (3 (6/29)^2). For example L* 50 gives fy 66/116 = 0.569 and
        // Y = 0.184 of the white.
        const auto finv = [](double f) { return f > 6.0 / 29.0 ? f * f * f : (f - 16.0 / 116.0) / 7.787; };
        const double fy = (lab[0] + 16.0) / 116.0;
        const cmsCIEXYZ xyz = {w[0] / 100 * finv(fy + lab[1] / 500.0), w[1] / 100 * finv(fy),
                               w[2] / 100 * finv(fy - lab[2] / 200.0)};
        const cmsCIEXYZ white = {w[0] / 100, w[1] / 100, w[2] / 100};
        cmsCIEXYZ d50;
        // Adapts the colour from the calibration's white to D50, so it can be compared with a
        // profile whose PCS is D50.
        cmsAdaptToIlluminant(&d50, &white, cmsD50_XYZ(), &xyz);
        cmsCIELab out;
        // L*a*b* is taken again, now against D50, which is what the ICC transforms below return.
        cmsXYZ2Lab(cmsD50_XYZ(), &out, &d50);
        return out;
    }

    // Shared by every test in the suite; both are set only in SetUpTestSuite.
    static TempDir* dir_;
    static velvane::Calibration* calibration_;
};

TempDir* ExportTest::dir_ = nullptr;
velvane::Calibration* ExportTest::calibration_ = nullptr;

// The ICC's L*a*b* encoding holds L* 0 to 100 and a*, b* -128 to 127: a
// colour beyond it (the channels' extremes combined, as a saturated yellow
// of b* 250) cannot come out of any profile. Those are held apart: the
// profile must give them clamped into the range, with the sign of a* and b*
// kept, not wrapped.
bool Encodable(const cmsCIELab& lab)
{
    // Uses 127 on both sides, so a* or b* of exactly -128, which the encoding can hold, is still
    // counted as beyond it; such colours then only face the looser clamp check.
    return lab.L >= 0 && lab.L <= 100 && std::abs(lab.a) <= 127 && std::abs(lab.b) <= 127;
}

// Gathers the CIEDE2000 differences of one reader over all test colours, keeping colours outside
// the encoding apart from the statistics.
struct ErrorFigures {
    std::vector<double> de;  // the encodable colours
    int clamped = 0;         // the others
    int wrapped = 0;         // of those, any that did not come out clamped

    // Each call takes one colour; encodable ones add a difference, the rest only count and are
    // checked for clamping.
    void Add(const cmsCIELab& expected, const cmsCIELab& got)
    {
        if (Encodable(expected)) {
            // CIEDE2000 with all three weighting factors 1.
            de.push_back(cmsCIE2000DeltaE(&expected, &got, 1, 1, 1));
            return;
        }
        ++clamped;
        // The output must lie inside the encoding, allowing -128 to 128. A channel's sign is
        // checked only where the expected value is at least 100 in size, since only there is
        // clamping the likely cause of a difference. For example, expected b* 250 with got b* 127
        // passes; got b* -100 counts as wrapped.
        const bool kept = got.L >= 0 && got.L <= 100 && std::abs(got.a) <= 128 && std::abs(got.b) <= 128 &&
                          (std::abs(expected.a) < 100 || (expected.a > 0) == (got.a > 0)) &&
                          (std::abs(expected.b) < 100 || (expected.b > 0) == (got.b > 0));
        wrapped += kept ? 0 : 1;
    }
    // The 99th percentile and the maximum, printed and held to the limits.
    void Check(const std::string& who)
    {
        // Sorting in place lets the percentile and the maximum be read by position; Check is meant
        // to be called once, after every Add.
        std::sort(de.begin(), de.end());
        // The 99th percentile by index floor(0.99 (n - 1)); with 10 020 encodable colours that is
        // index 9918.
        const double p99 = de[static_cast<size_t>(0.99 * static_cast<double>(de.size() - 1))];
        std::printf(
            "%s, %d-point table: CIEDE2000 p99 %.3f, max %.3f over %zu colours (%d beyond the PCS range, "
            "clamped)\n",
            who.c_str(), velvane::kIccGridPoints, p99, de.back(), de.size(), clamped);
        // Thresholds: p99 at most 0.5 and the worst at most 1.0 CIEDE2000.
        EXPECT_LE(p99, 0.5);
        EXPECT_LE(de.back(), 1.0);
        // At least 9000 of the 10 024 colours must be encodable, so the figures rest on most of
        // the set and not on a few.
        EXPECT_GE(de.size(), 9000u);
        // Any clamped colour whose output left the range or flipped sign fails the check.
        EXPECT_EQ(wrapped, 0);
    }
};

// Reads the whole file as raw bytes; a file that cannot be opened yields an empty vector, which
// never equals a real profile.
std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// Builds the profile in-process for both ICC versions and applies it with Little CMS to every test
// colour.
TEST_F(ExportTest, LittleCmsAppliesTheProfileAsTheCalibrationConverts)
{
    const velvane::Transform transform(*calibration_);
    const std::vector<cv::Vec3b> colours = TestColours();
    for (int version : {4, 2}) {
        SCOPED_TRACE("version " + std::to_string(version));
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(Succeeded(velvane::MakeIccProfile(*calibration_, version, bytes)));
        cmsHPROFILE profile = cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size()));
        ASSERT_NE(profile, nullptr);
        // The encoded version holds the major version in its top byte.
        EXPECT_EQ(cmsGetEncodedICCversion(profile) >> 24, static_cast<unsigned>(version));
        EXPECT_EQ(cmsGetDeviceClass(profile), cmsSigInputClass);
        EXPECT_EQ(cmsGetColorSpace(profile), cmsSigRgbData);
        EXPECT_EQ(cmsGetPCS(profile), cmsSigLabData);
        // The tags an input profile with an A-to-B table needs to be usable and self-describing.
        for (cmsTagSignature tag : {cmsSigAToB0Tag, cmsSigMediaWhitePointTag, cmsSigChromaticAdaptationTag,
                                    cmsSigProfileDescriptionTag, cmsSigCopyrightTag}) {
            EXPECT_TRUE(cmsIsTag(profile, tag)) << std::hex << tag;
        }
        char description[256] = {};
        cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", description, sizeof description);
        // The description must name the model and carry the CIEDE2000 figure the export reports.
        EXPECT_NE(std::string(description).find("model auto: CIEDE2000"), std::string::npos) << description;
        const auto* white = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, cmsSigMediaWhitePointTag));
        ASSERT_NE(white, nullptr);
        // The profile's media white must be D50, as expected of an input profile whose colours are
        // adapted to the PCS. Only X and Z are compared.
        EXPECT_NEAR(white->X, cmsD50_XYZ()->X, 1e-4);
        EXPECT_NEAR(white->Z, cmsD50_XYZ()->Z, 1e-4);

        // A version 4 L*a*b* profile with the default D50 white, so the output is L*a*b* D50 as in
        // ExpectedLabD50.
        cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
        // Relative colorimetric uses the profile's A-to-B table without scaling by the media
        // white; 8-bit R, G, B in, double L*a*b* out.
        cmsHTRANSFORM t = cmsCreateTransform(profile, TYPE_RGB_8, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
        ASSERT_NE(t, nullptr);
        ErrorFigures figures;
        std::vector<double> swapped;
        for (const cv::Vec3b& c : colours) {
            // ICC RGB data is R, G, B while cv::Vec3b holds B, G, R, so the bytes are reversed.
            const uint8_t rgb[3] = {c[2], c[1], c[0]};  // ICC order
            cmsCIELab got, wrongOrder;
            cmsDoTransform(t, rgb, &got, 1);
            // A control: the same bytes in OpenCV order, to show that the order above makes a
            // difference.
            cmsDoTransform(t, &c[0], &wrongOrder, 1);  // B, G, R fed as R, G, B
            const cmsCIELab expected = ExpectedLabD50(transform, c);
            figures.Add(expected, got);
            swapped.push_back(cmsCIE2000DeltaE(&expected, &wrongOrder, 1, 1, 1));
        }
        // Freed before Check, whose EXPECTs do not return early; the ASSERTs above may leak these
        // handles, but only in a failing test.
        cmsDeleteTransform(t);
        cmsCloseProfile(lab);
        cmsCloseProfile(profile);
        figures.Check("Little CMS, version " + std::to_string(version));
        // The red patch (index 14) fed in the wrong order is far off: the
        // order above is the one that matters.
        EXPECT_GT(swapped[14], 20.0);
    }
}

TEST_F(ExportTest, XiccluAppliesTheProfileAsTheCalibrationConverts)
{
    // command -v reports whether the shell finds xicclu on PATH; without it the test is skipped,
    // not failed.
    if (std::system("command -v xicclu > /dev/null 2>&1") != 0) {
        GTEST_SKIP() << "ArgyllCMS's xicclu is not installed";
    }
    const velvane::Transform transform(*calibration_);
    const std::vector<cv::Vec3b> colours = TestColours();
    // This ArgyllCMS reads version 2 profiles; version 4 ones where it can.
    for (const char* version : {"2", "4"}) {
        SCOPED_TRACE(std::string("version ") + version);
        // A separate file per version, exported by the binary itself, so the command-line path of
        // MakeIccProfile is covered.
        const std::string icc = Path(std::string("xicclu") + version + ".icc");
        const RunResult r = Run({"export", "--icc", icc, "--icc-version", version, "cal.json"});
        ASSERT_EQ(r.status, 0) << r.err;
        {
            // The block closes the stream, flushing it, before xicclu reads the file.
            std::ofstream in(Path("xicclu.in"));
            for (const cv::Vec3b& c : colours) {
                in << c[2] / 255.0 << ' ' << c[1] / 255.0 << ' ' << c[0] / 255.0 << '\n';
            }
        }
        const std::string out = Path("xicclu.out");
        // Asks for forward lookups with the relative colorimetric intent and L*a*b* output; the
        // paths are single-quoted for the shell.
        const std::string command = "xicclu -v0 -ff -ir -pl '" + icc + "' < '" + Path("xicclu.in") + "' > '" + out +
                                    "' 2> '" + Path("xicclu.err") + "'";
        if (std::system(command.c_str()) != 0) {
            const std::string err = ReadFile(Path("xicclu.err"));
            // Only a version 4 profile refused as "not an ICC" is tolerated, and it skips that
            // version; any other failure fails the test.
            if (std::string(version) == "4" && err.find("not an ICC") != std::string::npos) {
                std::printf("xicclu does not read version 4 profiles here: %s", err.c_str());
                continue;
            }
            FAIL() << err;
        }
        // The output lines come back in the order the colours were written, so they are paired
        // with the same colours here.
        std::istringstream lines(ReadFile(out));
        ErrorFigures figures;
        for (const cv::Vec3b& c : colours) {
            cmsCIELab got;
            // A short or unreadable output stops the test rather than comparing against
            // uninitialised values.
            ASSERT_TRUE(lines >> got.L >> got.a >> got.b);
            figures.Add(ExpectedLabD50(transform, c), got);
        }
        figures.Check(std::string("xicclu, version ") + version);
    }
}

TEST_F(ExportTest, CubeInterpolatedHereMatchesTheCorrectedImage)
{
    // The patch colours as an 8-bit photograph, one pixel each.
    const std::vector<cv::Vec3b> colours = TestColours();
    // Only the first 24 test colours, the patches, go into the photograph, one pixel each in patch
    // order.
    cv::Mat photo(1, 24, CV_8UC3);
    for (int i = 0; i < 24; ++i) {
        photo.at<cv::Vec3b>(0, i) = colours[i];
    }
    // PNG is lossless, so the converter sees exactly these levels.
    ASSERT_TRUE(cv::imwrite(Path("patches.png"), photo));
    for (const char* space : {"srgb", "prophoto"}) {
        SCOPED_TRACE(space);
        // The default size: within one level at every patch inside the space.
        const RunResult cube = Run({"export", "--cube", "lut.cube", "--space", space, "cal.json"});
        ASSERT_EQ(cube.status, 0) << cube.err;
        // The export line reports how many nodes fell outside the space and were clipped.
        EXPECT_NE(cube.out.find(" nodes outside " + std::string(space) + ", clipped -> lut.cube"), std::string::npos)
            << cube.out;
        // The same conversion as the cube, written as an 8-bit image, to check the LUT against.
        const RunResult image = Run({"convert", "--format", "image", "--space", space, "--depth", "8", "-o",
                                     "patches-out.png", "cal.json", "patches.png"});
        ASSERT_EQ(image.status, 0) << image.err;

        // The .cube read back: header lines, then N^3 lines, R fastest.
        std::istringstream text(ReadFile(Path("lut.cube")));
        int n = 0;
        std::vector<cv::Vec3d> table;
        for (std::string line; std::getline(text, line);) {
            // "LUT_3D_SIZE " is 12 characters, so the size follows at offset 12.
            if (line.rfind("LUT_3D_SIZE ", 0) == 0) {
                n = std::stoi(line.substr(12));
            } else if (!line.empty() && (std::isdigit(static_cast<unsigned char>(line[0])) || line[0] == '-')) {
                cv::Vec3d v;
                std::istringstream(line) >> v[0] >> v[1] >> v[2];
                table.push_back(v);
            }
        }
        // 65 points per axis is the default size when no --cube-size is given.
        ASSERT_EQ(n, 65);
        ASSERT_EQ(table.size(), static_cast<size_t>(n) * n * n);
        // R varies fastest: node (r, g, b) is at (b n + g) n + r, so the first 65 lines run R from
        // 0 to 64.
        const auto node = [&](int r, int g, int b) { return table[(static_cast<size_t>(b) * n + g) * n + r]; };
        const cv::Mat out = cv::imread(Path("patches-out.png"), cv::IMREAD_UNCHANGED);
        ASSERT_EQ(out.type(), CV_8UC3);
        int inside = 0;
        for (int i = 0; i < 24; ++i) {
            const cv::Vec3b c = colours[i];
            // Trilinear interpolation at camera R, G, B / 255.
            double pos[3], frac[3];
            int lo[3];
            for (int k = 0; k < 3; ++k) {
                // Axis k is R, G, B in turn, taken from B, G, R bytes by index 2 - k. Level 128
                // gives position 128/255 x 64 = 32.125.
                pos[k] = c[2 - k] / 255.0 * (n - 1);
                // Clamping the lower node to n - 2 keeps the upper node in the table: level 255
                // gives position 64, lower node 63 and fraction 1.
                lo[k] = std::min(static_cast<int>(pos[k]), n - 2);
                frac[k] = pos[k] - lo[k];
            }
            cv::Vec3d v(0, 0, 0);
            bool clippedCorner = false;
            // Bit k of the corner number chooses the lower or upper node on axis k; the eight
            // weights multiply out to a sum of 1.
            for (int corner = 0; corner < 8; ++corner) {
                double weight = 1.0;
                int at[3];
                for (int k = 0; k < 3; ++k) {
                    const int up = (corner >> k) & 1;
                    at[k] = lo[k] + up;
                    weight *= up ? frac[k] : 1.0 - frac[k];
                }
                const cv::Vec3d corner3 = node(at[0], at[1], at[2]);
                for (int k = 0; k < 3; ++k) {
                    // A corner below 0.1 or at 1.0 and above marks the cell as at the space's edge
                    // or in the toe of the transfer curve.
                    clippedCorner = clippedCorner || corner3[k] < 0.1 || corner3[k] >= 1.0;
                }
                v += weight * corner3;
            }
            const cv::Vec3b got = out.at<cv::Vec3b>(0, i);  // B, G, R as OpenCV reads it
            // A cell with a corner at the space's edge (clipped, or in the
            // steep toe of the transfer curve: an encoded value below 0.1)
            // bends more than interpolation between its corners follows
            // (4 camera levels apart at 65 points): there the LUT may differ
            // by a few levels, as any LUT of this size does.
            const double tolerance = clippedCorner ? 8.0 : 1.0;
            if (clippedCorner) {
                std::printf("%s: patch %d lies in a cell at the space's edge\n", space, i);
            }
            // Counts the patches checked to the one-level tolerance.
            inside += clippedCorner ? 0 : 1;
            for (int k = 0; k < 3; ++k) {
                // Interpolated channel k (R, G, B) against the image channel 2 - k, both on the 0
                // to 255 scale.
                EXPECT_LE(std::abs(v[k] * 255.0 - got[2 - k]), tolerance) << "patch " << i << " channel " << k;
            }
        }
        // ProPhoto holds every patch; sRGB all but the most saturated.
        EXPECT_GE(inside, std::string(space) == "prophoto" ? 24 : 18);
    }
}

namespace {

std::vector<uint8_t> PngProfile(const std::string& path, int& depth)
{
    // Returns the embedded profile bytes; empty if the file cannot be opened or carries no iCCP
    // chunk. depth is set only when the header reads.
    std::vector<uint8_t> icc;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        return icc;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by longjmp back here with a nonzero value, skipping the reads and
    // falling through to the clean-up below.
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, f);
        png_read_info(png, info);
        png_charp name;
        int compression;
        png_bytep data;
        png_uint_32 size;
        if (png_get_iCCP(png, info, &name, &compression, &data, &size)) {
            // The profile data belongs to the read struct, so it is copied before
            // png_destroy_read_struct frees it.
            icc.assign(data, data + size);
        }
        depth = png_get_bit_depth(png, info);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return icc;
}

std::vector<uint8_t> TiffProfile(const std::string& path, int& depth)
{
    // Same contract as PngProfile; the profile pointer libtiff returns is owned by the open file.
    std::vector<uint8_t> icc;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) {
        return icc;
    }
    uint32_t size = 0;
    void* data = nullptr;
    if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &size, &data)) {
        // Copied before TIFFClose, which releases the tag data.
        icc.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    }
    uint16_t bits = 0;
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    depth = bits;
    TIFFClose(tif);
    return icc;
}

std::vector<uint8_t> JpegProfile(const std::string& path, int& depth)
{
    // Same contract as PngProfile for JPEG; libjpeg's standard error handler exits the process on
    // a corrupt file.
    std::vector<uint8_t> icc;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        return icc;
    }
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f);
    // APP2 markers, where the ICC profile is stored, must be kept before the header is read, or
    // jpeg_read_icc_profile finds nothing.
    jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&cinfo, TRUE);
    JOCTET* data = nullptr;
    unsigned int size = 0;
    // jpeg_read_icc_profile joins the profile's APP2 pieces into one malloc'd buffer, which is
    // freed with free after the copy.
    if (jpeg_read_icc_profile(&cinfo, &data, &size)) {
        icc.assign(data, data + size);
        std::free(data);
    }
    depth = cinfo.data_precision;
    jpeg_destroy_decompress(&cinfo);
    std::fclose(f);
    return icc;
}

}  // namespace

TEST_F(ExportTest, CorrectedImagesCarryTheSpacesProfile)
{
    // Overwrites any earlier copy so each run converts the same sample photograph.
    fs::copy_file(VELVANE_SAMPLES "/photo.png", Path("photo.png"), fs::copy_options::overwrite_existing);
    struct Case {
        const char* out;
        const char* space;  // nullptr: the default, srgb
        const char* depth;  // nullptr: the default
        int expectedDepth;
    };
    // Without --depth, PNG and TIFF are written with 16 bits and JPEG with 8.
    const Case cases[] = {
        {"photo-srgb.png", nullptr, nullptr, 16},  {"photo-p3.tif", "display-p3", nullptr, 16},
        {"photo-2020.jpg", "rec2020", nullptr, 8}, {"photo-romm.png", "prophoto", "8", 8},
        {"photo-8.tiff", "srgb", "8", 8},
    };
    cv::Mat reference8;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        std::vector<std::string> args = {"convert", "--format", "image", "-o", c.out};
        if (c.space) {
            args.insert(args.end(), {"--space", c.space});
        }
        if (c.depth) {
            args.insert(args.end(), {"--depth", c.depth});
        }
        args.insert(args.end(), {"cal.json", "photo.png"});
        const RunResult r = Run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        // The output's first line must start with the conversion report naming input and output.
        EXPECT_EQ(r.out.rfind("Converted : photo.png -> " + std::string(c.out), 0), 0u) << r.out;

        velvane::OutputSpace space = velvane::OutputSpace::kSrgb;
        // The space's own profile from the library is the expected embedded one, byte for byte.
        ASSERT_TRUE(velvane::ParseOutputSpace(c.space ? c.space : "srgb", space));
        std::vector<uint8_t> expected;
        ASSERT_TRUE(Succeeded(velvane::OutputSpaceProfile(space, expected)));
        const std::string ext = fs::path(c.out).extension().string();
        int depth = 0;
        // Chooses the reader by extension; .tif and .tiff both go to libtiff.
        const std::vector<uint8_t> got = ext == ".png"   ? PngProfile(Path(c.out), depth)
                                         : ext == ".jpg" ? JpegProfile(Path(c.out), depth)
                                                         : TiffProfile(Path(c.out), depth);
        EXPECT_TRUE(got == expected) << got.size() << " bytes embedded, the profile has " << expected.size();
        EXPECT_EQ(depth, c.expectedDepth);

        // The pixels: 16-bit sRGB is the 8-bit sRGB scaled (within rounding).
        const cv::Mat image = cv::imread(Path(c.out), cv::IMREAD_UNCHANGED);
        ASSERT_FALSE(image.empty());
        // The 8-bit sRGB TIFF is kept as the reference for the 16-bit PNG below.
        if (std::string(c.out) == "photo-8.tiff") {
            reference8 = image;
        }
    }
    const cv::Mat sixteen = cv::imread(Path("photo-srgb.png"), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(sixteen.type(), CV_16UC3);
    ASSERT_EQ(reference8.type(), CV_8UC3);
    cv::Mat scaled;
    // Scaling by 1/257 is the inverse of v x 257, which maps 255 to 65535, so 16-bit values land
    // on the 8-bit scale.
    sixteen.convertTo(scaled, CV_8UC3, 1.0 / 257.0);
    EXPECT_LE(cv::norm(scaled, reference8, cv::NORM_INF), 1.0);
}

TEST_F(ExportTest, TheSpacesProfileDecodesWhatTheTransformEncoded)
{
    // Encoded R, G, B of each in-gamut patch through the space's profile
    // (Little CMS's own matrix from the primaries) back to L*a*b* D50: the
    // calibration's colour, so the space's maths and its profile agree.
    const velvane::Transform transform(*calibration_);
    const std::vector<cv::Vec3b> colours = TestColours();
    for (velvane::OutputSpace space : {velvane::OutputSpace::kSrgb, velvane::OutputSpace::kDisplayP3,
                                       velvane::OutputSpace::kRec2020, velvane::OutputSpace::kProPhoto}) {
        SCOPED_TRACE(velvane::OutputSpaceName(space));
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(Succeeded(velvane::OutputSpaceProfile(space, bytes)));
        cmsHPROFILE profile = cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size()));
        cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
        // cmsFLAGS_NOOPTIMIZE makes Little CMS evaluate the profile's curves and matrix directly
        // rather than a precomputed approximation.
        cmsHTRANSFORM t = cmsCreateTransform(profile, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC,
                                             cmsFLAGS_NOOPTIMIZE);
        ASSERT_NE(t, nullptr);
        velvane::RgbTransform rgb;
        ASSERT_TRUE(Succeeded(velvane::RgbTransform::Create(*calibration_, space, rgb)));
        int inGamut = 0;
        double worst = 0;
        for (size_t i = 0; i < 24; ++i) {
            // RgbTransform takes B, G, R as doubles on the 0 to 255 scale.
            const double bgr[3] = {1.0 * colours[i][0], 1.0 * colours[i][1], 1.0 * colours[i][2]};
            double encoded[3];
            // A true result marks a clipped colour, which is left out; only in-gamut patches are
            // compared.
            if (rgb.Convert(bgr, encoded)) {
                continue;  // clipped: another colour by design
            }
            ++inGamut;
            cmsCIELab got;
            cmsDoTransform(t, encoded, &got, 1);
            const cmsCIELab expected = ExpectedLabD50(transform, colours[i]);
            worst = std::max(worst, cmsCIE2000DeltaE(&expected, &got, 1, 1, 1));
        }
        cmsDeleteTransform(t);
        cmsCloseProfile(lab);
        cmsCloseProfile(profile);
        // At least 16 of the 24 patches must be in gamut, and all of those within 0.1 CIEDE2000.
        EXPECT_GE(inGamut, 16);
        EXPECT_LE(worst, 0.1);
    }
}

TEST_F(ExportTest, RefusalsWriteNothing)
{
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
        const char* output;
    };
    // Status 2 marks a usage error found before any work; status 1 a failure while reading,
    // converting or writing. A null output means no file is named to check.
    const Case cases[] = {
        {{"convert", "--format", "image", "--space", "adobe", "-o", "x.png", "cal.json", "p.png"},
         2,
         "unknown output space \"adobe\"",
         "x.png"},
        {{"convert", "--format", "image", "--depth", "16", "-o", "x.jpg", "cal.json", "p.png"},
         2,
         "a JPEG image holds 8 bits",
         "x.jpg"},
        {{"convert", "--depth", "12", "-o", "x.png", "cal.json", "p.png"}, 2, "--depth needs 8 or 16", "x.png"},
        {{"convert", "--format", "text", "--space", "srgb", "-o", "x.txt", "cal.json", "p.png"},
         2,
         "--space applies to --format image",
         "x.txt"},
        {{"convert", "--format", "image", "-o", "x.bmp", "cal.json", "p.png"}, 2, "not .bmp", "x.bmp"},
        {{"export", "--cube", "x.cube", "--cube-size", "1", "cal.json"}, 2, "from 2 to 129", "x.cube"},
        {{"export", "--cube", "x.cube", "--cube-size", "130", "cal.json"}, 2, "from 2 to 129", "x.cube"},
        {{"export", "--cube", "x.cube", "--space", "cmyk", "cal.json"}, 2, "unknown output space", "x.cube"},
        {{"export", "--icc", "x.icc", "--icc-version", "3", "cal.json"}, 2, "--icc-version needs 2 or 4", "x.icc"},
        {{"export", "--icc", "x.icc", "--cube-size", "17", "cal.json"}, 2, "--cube-size applies to --cube", "x.icc"},
        {{"export", "cal.json"}, 2, "--icc OUT.icc or --cube OUT.cube is needed", nullptr},
        {{"export", "--icc", "x.icc"}, 2, "CALIBRATION.json is needed", "x.icc"},
        {{"export", "--icc", "x.icc", "missing.json"}, 1, "Can't read the calibration missing.json", "x.icc"},
        {{"export", "--cube", "cal.json", "cal.json"}, 1, "is the input", nullptr},
        {{"convert", "--format", "image", "-o", "/dev/full", "cal.json", "photo.png"},
         1,
         "Can't write the output file /dev/full: No space left on device",
         nullptr},
        {{"convert", "--format", "image", "-o", "x.tif", "cal.json", "damaged.png"},
         1,
         "Can't read the photograph damaged.png",
         "x.tif"},
        {{"export", "--icc", "x.icc", "far-white.json"},
         1,
         "Can't make the ICC profile x.icc from the calibration far-white.json: its white cannot be adapted to D50",
         "x.icc"},
        {{"convert", "--format", "image", "-o", "x.png", "far-white.json", "photo.png"},
         1,
         "Can't convert with the calibration far-white.json into srgb: its white cannot be adapted",
         "x.png"},
        {{"convert", "--format", "image", "-o", "x.png", "missing.json", "p.png"},
         1,
         "Can't read the calibration missing.json",
         "x.png"},
    };
    fs::copy_file(VELVANE_SAMPLES "/photo.png", Path("photo.png"), fs::copy_options::overwrite_existing);
    const std::string png = ReadFile(Path("photo.png"));
    // The first half of a valid PNG, to make a photograph that cannot be decoded.
    std::ofstream(Path("damaged.png"), std::ios::binary) << png.substr(0, png.size() / 2);
    // A white the calibration file accepts (each component 0.001 to 100 000)
    // but no light has: Bradford cannot adapt it.
    std::string far = ReadFile(Path("cal.json"));
    const size_t white = far.find("\"white\": [");
    ASSERT_NE(white, std::string::npos);
    // Replaces the whole white array up to and including its closing bracket; the length is the
    // bracket's position plus 1 minus the start.
    far.replace(white, far.find(']', white) + 1 - white, "\"white\": [100000.0, 1.0, 1.0]");
    std::ofstream(Path("far-white.json")) << far;
    // A snapshot, so that no refusal, including "--cube cal.json cal.json", may alter the
    // calibration.
    const std::string before = ReadFile(Path("cal.json"));
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& arg : c.args) {
            line += arg + " ";
        }
        SCOPED_TRACE(line);
        const RunResult r = Run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // A refused command must leave no file behind, not even a partial one.
        if (c.output) {
            EXPECT_FALSE(fs::exists(Path(c.output)));
        }
    }
    // Compared byte for byte after every case has run.
    EXPECT_TRUE(ReadFile(Path("cal.json")) == before);
}

TEST_F(ExportTest, ExportsAreReproducibleAndAtomic)
{
    // The same calibration gives the same bytes (no time stamp), and a
    // failed export keeps the earlier file.
    const RunResult exported = Run({"export", "--icc", "a.icc", "--cube", "a.cube", "--cube-size", "5", "cal.json"});
    ASSERT_EQ(exported.status, 0) << exported.err;
    // Each export says what its encoding could not hold: the LUT's clipped
    // nodes, the profile's nodes clamped into the L*a*b* encoding.
    EXPECT_TRUE(Matches(
        exported.out,
        "Exported : ICC input profile (version 4, model auto, 33-point colour table): * of 35937 "
        "nodes beyond the L*a*b* encoding (L* 0 to 100, a*, b* -128 to 127), clamped, worst "
        "CIEDE2000 *; 0 of the chart's 24 patches -> a.icc\nExported : 3D LUT (5 points per axis, srgb): * of 125 nodes outside "
        "srgb, clipped -> a.cube\n"))
        << exported.out;
    // The classic model puts the chart's black at L* -26: the profile holds
    // L* 0 there, and the line says how far off that is.
    ASSERT_EQ(Run({"calibrate", "-q", "--model", "classic", "calibration.jpg", "classic.json"}).status, 0);
    const RunResult classic = Run({"export", "--icc", "classic.icc", "classic.json"});
    ASSERT_EQ(classic.status, 0) << classic.err;
    // The report of clamped patches is followed by the worst CIEDE2000 figure, parsed by stod from
    // right after the prefix.
    const std::string black = "; 1 of the chart's 24 patches (worst CIEDE2000 ";
    const size_t worst = classic.out.find(black);
    ASSERT_NE(worst, std::string::npos) << classic.out;
    EXPECT_GT(std::stod(classic.out.substr(worst + black.size())), 10.0) << classic.out;
    ASSERT_EQ(Run({"export", "-q", "--icc", "b.icc", "cal.json"}).status, 0);
    // A second, quiet export of the same calibration must give identical bytes.
    EXPECT_TRUE(ReadBytes(Path("a.icc")) == ReadBytes(Path("b.icc")));
    const std::string cube = ReadFile(Path("a.cube"));
    EXPECT_NE(cube.find("\nLUT_3D_SIZE 5\n"), std::string::npos);
    EXPECT_EQ(cube.rfind("TITLE \"velvane auto cal.json to srgb\"\n", 0), 0u) << cube.substr(0, 80);

    fs::create_directories(Path("ro"));
    std::ofstream(Path("ro/x.icc")) << "earlier";
    // Read-only for owner and group, so replacing the file fails with a permission error.
    fs::permissions(Path("ro/x.icc"), fs::perms::owner_read | fs::perms::group_read);
    const RunResult r = Run({"export", "--icc", "ro/x.icc", "cal.json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Can't write the output file ro/x.icc: Permission denied"), std::string::npos) << r.err;
    // The refused export must leave the earlier content in place.
    EXPECT_EQ(ReadFile(Path("ro/x.icc")), "earlier");
}

TEST_F(ExportTest, DeepPhotographsGiveTheCorrectedImageOfTheirEightBitValues)
{
    // The 8-bit sample photograph, as 16-bit (v x 257) and as float (v / 255).
    const cv::Mat photo = cv::imread(VELVANE_SAMPLES "/photo.png", cv::IMREAD_COLOR);
    ASSERT_EQ(photo.type(), CV_8UC3);
    ASSERT_TRUE(cv::imwrite(Path("deep8.png"), photo));
    cv::Mat deep16, deepFloat;
    // 257 maps 0 to 0 and 255 to 65535, so each 16-bit value stands for exactly one 8-bit level.
    photo.convertTo(deep16, CV_16UC3, 257.0);
    photo.convertTo(deepFloat, CV_32FC3, 1.0 / 255.0);
    ASSERT_TRUE(cv::imwrite(Path("deep16.png"), deep16));
    // Written with libtiff, uncompressed: OpenCV would store LogLuv, which
    // is not exact.
    TIFF* tif = TIFFOpen(Path("deepfloat.tif").c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(photo.cols));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(photo.rows));
    // Three 32-bit IEEE float samples per pixel, interleaved, in R, G, B order.
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 32);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    cv::Mat rgbFloat;
    // TIFF RGB data is R, G, B, while OpenCV holds B, G, R.
    cv::cvtColor(deepFloat, rgbFloat, cv::COLOR_BGR2RGB);
    for (int y = 0; y < photo.rows; ++y) {
        // TIFFWriteScanline returns 1 on success; each row goes in order, with sample plane 0 as
        // the data is contiguous.
        ASSERT_EQ(TIFFWriteScanline(tif, rgbFloat.ptr<float>(y), static_cast<uint32_t>(y), 0), 1);
    }
    TIFFClose(tif);
    for (const char* in : {"deep8.png", "deep16.png", "deepfloat.tif"}) {
        // Each output is written under deep/ with the input's name and a .png extension, whatever
        // the input format.
        const RunResult r = Run({"convert", "-q", "--format", "image", "--output-dir", "deep", "cal.json", in});
        ASSERT_EQ(r.status, 0) << in << ": " << r.err;
    }
    const cv::Mat out8 = cv::imread(Path("deep/deep8.png"), cv::IMREAD_UNCHANGED);
    const cv::Mat out16 = cv::imread(Path("deep/deep16.png"), cv::IMREAD_UNCHANGED);
    const cv::Mat outFloat = cv::imread(Path("deep/deepfloat.png"), cv::IMREAD_UNCHANGED);
    // All three outputs are 16-bit, whatever the depth of the input.
    ASSERT_EQ(out8.type(), CV_16UC3);
    ASSERT_EQ(out16.type(), CV_16UC3);
    ASSERT_EQ(outFloat.type(), CV_16UC3);
    // The 8-bit and 16-bit inputs carry the same levels, so their corrected images must match
    // exactly.
    EXPECT_EQ(cv::norm(out8, out16, cv::NORM_INF), 0.0);
    // v / 255 in single precision, times 255, is v within a few 10^-6.
    EXPECT_LE(cv::norm(out8, outFloat, cv::NORM_INF), 2.0);
}
