// Region statistics (include/velvane/Measure.h) against a plain per-pixel
// computation, against the known colours of a generated scene, and on
// fixtures made to show connectivity, label images and the two shares.

#include "DeltaE.h"
#include "OrderStatistics.h"
#include "SampleCamera.h"
#include "SampleColour.h"
#include "velvane/Calibrate.h"
#include "velvane/Measure.h"
#include "velvane/Transform.h"
#include "../support/StatusAssert.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The sample calibration (classic model), made once.
const velvane::Calibration& SampleCalibration()
{
    static const velvane::Calibration calibration = [] {
        const fs::path before = fs::current_path();
        const fs::path dir = fs::temp_directory_path() / ("velvane-measure-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        fs::copy(fs::path(VELVANE_SAMPLES) / "data", dir / "data", fs::copy_options::recursive);
        fs::current_path(dir);
        velvane::CalibrateOptions options;
        options.model = "classic";
        velvane::Calibration c;
        const velvane::Status done = velvane::Calibrate(std::string(VELVANE_SAMPLES) + "/calibration.jpg", options, c);
        fs::current_path(before);
        fs::remove_all(dir);
        if (!done) {
            throw std::runtime_error("calibration failed: " + done.Message());
        }
        return c;
    }();
    return calibration;
}

velvane::RegionMeasure Prepared(const velvane::Calibration& calibration)
{
    velvane::RegionMeasure measure;
    const velvane::Status made = velvane::RegionMeasure::Create(calibration, measure);
    if (!made) {
        throw std::runtime_error(made.Message());
    }
    return measure;
}

// numpy.percentile's default (linear) on a copy, sorted.
double SortedPercentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    const double h = static_cast<double>(v.size() - 1) * p;
    const size_t lo = static_cast<size_t>(std::floor(h));
    const double frac = h - static_cast<double>(lo);
    return lo + 1 < v.size() ? v[lo] + frac * (v[lo + 1] - v[lo]) : v[lo];
}

// A scene of four discs of chart colours on a grey ground, photographed by
// the sample camera (noise, blur), and its mask: the discs shrunk by four
// pixels so that no pixel blurred into the ground is measured.
struct Scene {
    cv::Mat photo, mask;
    std::vector<int> patches;  // the chart patch of region 1, 2, ...
};

Scene MakeScene(const velvane::Calibration& calibration)
{
    const samples::Camera camera;
    const cv::Vec3d white(calibration.White()[0], calibration.White()[1], calibration.White()[2]);
    const auto patches = calibration.Patches();
    auto linear = [&](int patch) {
        const auto& lab = patches[static_cast<size_t>(patch)].referenceLab;
        return camera.Linear(samples::LabToXYZ(cv::Vec3d(lab[0], lab[1], lab[2]), white));
    };
    Scene s;
    s.patches = {1, 6, 13, 19};
    cv::Mat scene(240, 320, CV_32FC3, linear(21));
    s.mask = cv::Mat::zeros(scene.size(), CV_8UC1);
    for (size_t i = 0; i < s.patches.size(); ++i) {
        const cv::Point centre(60 + 70 * static_cast<int>(i), 60 + 40 * static_cast<int>(i));
        const cv::Vec3f c = linear(s.patches[i]);
        cv::circle(scene, centre, 30, cv::Scalar(c[0], c[1], c[2]), cv::FILLED);
        cv::circle(s.mask, centre, 26, cv::Scalar(255), cv::FILLED);
    }
    s.photo = camera.Expose(scene, samples::Camera::kNoiseSigma, 22);
    return s;
}

}  // namespace

// Every statistic equals the straightforward computation over the pixels of
// the region, each converted alone; the 16-bit photograph (each value x 257)
// gives the same numbers; the means lie within the model's error of the
// colours the scene was made of.
TEST(Measure, RegionsOfAGeneratedSceneMatchTheirPixelsAndTheirTrueColours)
{
    const velvane::Calibration& calibration = SampleCalibration();
    const Scene scene = MakeScene(calibration);
    velvane::RegionLabels regions;
    std::string error;
    ASSERT_TRUE(Succeeded(velvane::MaskRegions(scene.mask, 1, 1, regions)));
    const velvane::RegionMeasure measure = Prepared(calibration);
    std::vector<velvane::RegionStatistics> stats;
    ASSERT_TRUE(Succeeded(measure.Measure(scene.photo, regions, stats)));
    ASSERT_EQ(stats.size(), scene.patches.size());

    const velvane::Transform transform(calibration);
    for (size_t i = 0; i < stats.size(); ++i) {
        SCOPED_TRACE("region " + std::to_string(i + 1));
        const velvane::RegionStatistics& s = stats[i];
        EXPECT_EQ(s.region, static_cast<int>(i + 1));
        // The region's own pixels: the disc of the mask that holds its centroid.
        const cv::Mat filled = scene.mask.clone();
        cv::floodFill(filled, cv::Point(cvRound(s.cx), cvRound(s.cy)), cv::Scalar(128));
        const cv::Mat disc = filled == 128;
        std::vector<double> values[3];
        double sx = 0, sy = 0;
        for (int y = 0; y < disc.rows; ++y) {
            for (int x = 0; x < disc.cols; ++x) {
                if (disc.at<uint8_t>(y, x)) {
                    double lab[3];
                    transform.Convert(scene.photo.ptr<uint8_t>(y) + 3 * x, lab);
                    for (int c = 0; c < 3; ++c) {
                        values[c].push_back(lab[c]);
                    }
                    sx += x;
                    sy += y;
                }
            }
        }
        const double n = static_cast<double>(values[0].size());
        ASSERT_EQ(s.pixels, static_cast<int64_t>(values[0].size()));
        const cv::Rect box = cv::boundingRect(disc);
        EXPECT_EQ(cv::Rect(s.x, s.y, s.width, s.height), box);
        EXPECT_NEAR(s.cx, sx / n, 1e-9);
        EXPECT_NEAR(s.cy, sy / n, 1e-9);
        for (int c = 0; c < 3; ++c) {
            double sum = 0, sq = 0;
            for (double v : values[c]) {
                sum += v;
            }
            for (double v : values[c]) {
                sq += (v - sum / n) * (v - sum / n);
            }
            EXPECT_NEAR(s.mean[c], sum / n, 1e-6);
            EXPECT_NEAR(s.sd[c], std::sqrt(sq / n), 1e-6);
            EXPECT_NEAR(s.median[c], SortedPercentile(values[c], 0.5), 1e-9);
            EXPECT_NEAR(s.p5[c], SortedPercentile(values[c], 0.05), 1e-9);
            EXPECT_NEAR(s.p95[c], SortedPercentile(values[c], 0.95), 1e-9);
        }
        // Within the calibration's own error on that patch, plus a margin for
        // the noise and the tone curve's bend over the noise.
        const auto patch = calibration.Patches()[static_cast<size_t>(scene.patches[i])];
        EXPECT_LE(DeltaE00(s.mean, patch.referenceLab), patch.deltaE00 + 1.0);
        EXPECT_EQ(s.clippedShare, 0.0);
        EXPECT_EQ(s.expectedDe00Mean, calibration.DeltaE00LeaveOneOut().mean);
        EXPECT_EQ(s.expectedDe00P90, calibration.DeltaE00LeaveOneOut().p90);
    }

    cv::Mat deep;
    scene.photo.convertTo(deep, CV_16U, 257.0);
    std::vector<velvane::RegionStatistics> deepStats;
    ASSERT_TRUE(Succeeded(measure.Measure(deep, regions, deepStats)));
    ASSERT_EQ(deepStats.size(), stats.size());
    // 8 bits are measured through their distinct colours, 16 bits pixel by
    // pixel: the same values, summed in another order.
    for (size_t i = 0; i < stats.size(); ++i) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(deepStats[i].mean[c], stats[i].mean[c], 1e-9);
            EXPECT_NEAR(deepStats[i].sd[c], stats[i].sd[c], 1e-9);
            EXPECT_EQ(deepStats[i].median[c], stats[i].median[c]);
            EXPECT_EQ(deepStats[i].p5[c], stats[i].p5[c]);
            EXPECT_EQ(deepStats[i].p95[c], stats[i].p95[c]);
            EXPECT_EQ(deepStats[i].srgb[c], stats[i].srgb[c]);
        }
        EXPECT_EQ(deepStats[i].outsideChartShare, stats[i].outsideChartShare);
        EXPECT_EQ(deepStats[i].clippedShare, stats[i].clippedShare);
    }
}

// Regions are 8-connected: two squares that touch only at a corner are one
// region (4-connectivity would make them two). Ids follow the order in which
// a scan of the rows meets each region; regions below the minimum are left
// out and take no id.
TEST(Measure, MaskRegionsAreEightConnectedAndNumberedInScanOrder)
{
    cv::Mat mask = cv::Mat::zeros(12, 12, CV_8UC1);
    mask(cv::Rect(8, 0, 3, 3)).setTo(255);  // first met: top right
    mask(cv::Rect(0, 2, 2, 2)).setTo(1);    // a square ...
    mask(cv::Rect(2, 4, 2, 2)).setTo(7);    // ... and one touching its corner
    mask.at<uint8_t>(10, 10) = 9;           // one pixel
    cv::Mat four;
    ASSERT_EQ(cv::connectedComponents(mask != 0, four, 4), 5);  // the fixture tells the two apart

    struct Case {
        int64_t minPixels;
        std::vector<int64_t> sizes;  // pixels of region 1, 2, ...
        int skipped;
    };
    for (const Case& c : {Case{1, {9, 8, 1}, 0}, Case{2, {9, 8}, 1}, Case{9, {9}, 2}}) {
        SCOPED_TRACE(c.minPixels);
        velvane::RegionLabels regions;
        ASSERT_TRUE(Succeeded(velvane::MaskRegions(mask, c.minPixels, 5, regions)));
        EXPECT_EQ(regions.skipped, c.skipped);
        cv::Mat photo(mask.size(), CV_8UC3, cv::Scalar(90, 120, 150));
        std::vector<velvane::RegionStatistics> stats;
        ASSERT_TRUE(Succeeded(Prepared(SampleCalibration()).Measure(photo, regions, stats)));
        ASSERT_EQ(stats.size(), c.sizes.size());
        for (size_t i = 0; i < stats.size(); ++i) {
            EXPECT_EQ(stats[i].region, 5 + static_cast<int>(i));
            EXPECT_EQ(stats[i].pixels, c.sizes[i]);
        }
        EXPECT_EQ(stats[0].x, 8);
        if (stats.size() > 1) {
            EXPECT_EQ(cv::Rect(stats[1].x, stats[1].y, stats[1].width, stats[1].height), cv::Rect(0, 2, 4, 4));
        }
    }
}

// A label image's values are the ids, at 8 and 16 bits; one value may lie
// in pieces apart.
TEST(Measure, LabelImagesOfEightAndSixteenBits)
{
    for (int depth : {CV_8U, CV_16U}) {
        const int big = depth == CV_8U ? 200 : 40000;
        cv::Mat labels = cv::Mat::zeros(10, 10, CV_MAKETYPE(depth, 1));
        labels(cv::Rect(0, 0, 2, 2)).setTo(big);
        labels(cv::Rect(8, 8, 2, 2)).setTo(big);  // the same region, apart
        labels(cv::Rect(4, 4, 3, 1)).setTo(3);
        velvane::RegionLabels regions;
        ASSERT_TRUE(Succeeded(velvane::LabelImageRegions(labels, 1, 0, regions)));
        cv::Mat photo(labels.size(), CV_8UC3, cv::Scalar(90, 120, 150));
        std::vector<velvane::RegionStatistics> stats;
        ASSERT_TRUE(Succeeded(Prepared(SampleCalibration()).Measure(photo, regions, stats)));
        ASSERT_EQ(stats.size(), 2u);
        EXPECT_EQ(stats[0].region, 3);
        EXPECT_EQ(stats[0].pixels, 3);
        EXPECT_EQ(stats[1].region, big);
        EXPECT_EQ(stats[1].pixels, 8);
        EXPECT_EQ(cv::Rect(stats[1].x, stats[1].y, stats[1].width, stats[1].height), cv::Rect(0, 0, 10, 10));
        EXPECT_DOUBLE_EQ(stats[1].cx, 4.5);

        ASSERT_TRUE(velvane::LabelImageRegions(labels, 4, 100, regions));
        EXPECT_EQ(regions.skipped, 1);
        ASSERT_TRUE(Prepared(SampleCalibration()).Measure(photo, regions, stats));
        ASSERT_EQ(stats.size(), 1u);
        EXPECT_EQ(stats[0].region, big + 100);
    }
}

// Ten pixels: two at the top of a channel, one at 0, three inside the
// range but beyond the chart's patches in one channel, four at a patch's
// colour; at every depth.
TEST(Measure, ClippedAndOutsideTheChartShares)
{
    const velvane::Calibration& calibration = SampleCalibration();
    double lo[3] = {1e9, 1e9, 1e9}, hi[3] = {-1e9, -1e9, -1e9};
    for (const auto& p : calibration.Patches()) {
        for (int c = 0; c < 3; ++c) {
            lo[c] = std::min(lo[c], p.bgr[c]);
            hi[c] = std::max(hi[c], p.bgr[c]);
        }
    }
    ASSERT_GT(lo[0], 3.0);  // room below the chart without clipping
    const cv::Vec3d mid(std::round((lo[0] + hi[0]) / 2), std::round((lo[1] + hi[1]) / 2),
                        std::round((lo[2] + hi[2]) / 2));
    cv::Mat photo8(1, 10, CV_8UC3, cv::Scalar(mid[0], mid[1], mid[2]));
    photo8.at<cv::Vec3b>(0, 0)[2] = 255;
    photo8.at<cv::Vec3b>(0, 1)[1] = 255;
    photo8.at<cv::Vec3b>(0, 2)[0] = 0;
    for (int x = 3; x < 6; ++x) {
        photo8.at<cv::Vec3b>(0, x)[0] = static_cast<uint8_t>(std::floor(lo[0]) - 1);
    }
    velvane::RegionLabels regions;
    regions.labels = cv::Mat(photo8.size(), CV_32SC1, cv::Scalar(1));
    regions.ids = {1};
    const velvane::RegionMeasure measure = Prepared(calibration);
    for (int depth : {CV_8U, CV_16U, CV_32F}) {
        SCOPED_TRACE(depth);
        cv::Mat photo;
        photo8.convertTo(photo, depth, depth == CV_8U ? 1.0 : depth == CV_16U ? 257.0 : 1.0 / 255.0);
        std::vector<velvane::RegionStatistics> stats;
        ASSERT_TRUE(Succeeded(measure.Measure(photo, regions, stats)));
        ASSERT_EQ(stats.size(), 1u);
        EXPECT_DOUBLE_EQ(stats[0].clippedShare, 0.3);
        // The clipped pixels lie outside too (0 and 255 are beyond any patch).
        EXPECT_DOUBLE_EQ(stats[0].outsideChartShare, 0.6);
    }
}

// An 8-bit photograph is measured through each region's distinct colours
// (sorted, or counted in a table of every colour for a region of millions of
// pixels), a 16-bit one pixel by pixel: the same numbers, from a region of
// either size.
TEST(Measure, EightBitRegionsSmallAndLargeEqualPixelByPixel)
{
    const velvane::RegionMeasure measure = Prepared(SampleCalibration());
    for (int side : {300, 1500}) {
        SCOPED_TRACE(side);
        cv::Mat photo(side, side, CV_8UC3);
        cv::randu(photo, 0, 256);
        velvane::RegionLabels regions;
        regions.labels = cv::Mat(photo.size(), CV_32SC1, cv::Scalar(1));
        regions.ids = {1};
        cv::Mat deep;
        photo.convertTo(deep, CV_16U, 257.0);
        std::vector<velvane::RegionStatistics> eight, sixteen;
        ASSERT_TRUE(Succeeded(measure.Measure(photo, regions, eight)));
        ASSERT_TRUE(Succeeded(measure.Measure(deep, regions, sixteen)));
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(eight[0].mean[c], sixteen[0].mean[c], 1e-9);
            EXPECT_NEAR(eight[0].sd[c], sixteen[0].sd[c], 1e-9);
            EXPECT_EQ(eight[0].p5[c], sixteen[0].p5[c]);
            EXPECT_EQ(eight[0].median[c], sixteen[0].median[c]);
            EXPECT_EQ(eight[0].p95[c], sixteen[0].p95[c]);
        }
        EXPECT_EQ(eight[0].clippedShare, sixteen[0].clippedShare);
        EXPECT_GT(eight[0].clippedShare, 0.0);
        EXPECT_EQ(eight[0].outsideChartShare, sixteen[0].outsideChartShare);
    }
}

// Regions are handed on one by one, a few thousand statistics held at a
// time: every region once, in the order of the ids even where the label
// values do not follow it; the sink can stop the measuring.
TEST(Measure, RegionsAreHandedOnInIdOrderAndTheSinkCanStop)
{
    const velvane::RegionMeasure measure = Prepared(SampleCalibration());
    cv::Mat photo8(120, 160, CV_8UC3);
    cv::randu(photo8, cv::Scalar::all(0), cv::Scalar::all(255));
    velvane::RegionLabels regions;
    regions.labels = cv::Mat(photo8.size(), CV_32SC1);
    const int count = 9000;  // more than one batch
    for (int i = 0; i < photo8.rows * photo8.cols; ++i) {
        regions.labels.at<int32_t>(i) = 1 + i % count;
    }
    for (int k = 0; k < count; ++k) {
        regions.ids.push_back(k % 2 == 0 ? 2 * count - k : k + 1);  // not in label order
    }
    for (int depth : {CV_8U, CV_16U}) {
        SCOPED_TRACE(depth);
        cv::Mat photo;
        photo8.convertTo(photo, depth, depth == CV_8U ? 1.0 : 257.0);
        std::vector<velvane::RegionStatistics> got;
        ASSERT_TRUE(measure.Measure(photo, regions, [&](const velvane::RegionStatistics& s) {
            got.push_back(s);
            return true;
        }));
        ASSERT_EQ(got.size(), static_cast<size_t>(count));
        for (size_t i = 0; i < got.size(); ++i) {
            // Label k + 1 has 2 or 3 pixels: 19200 = 2 x 9000 + 1200.
            const int k = got[i].region <= count ? got[i].region - 1 : 2 * count - got[i].region;
            EXPECT_EQ(got[i].pixels, k < 1200 ? 3 : 2) << got[i].region;
            if (i > 0) {
                ASSERT_LT(got[i - 1].region, got[i].region);
            }
        }
        int taken = 0;
        const velvane::Status stopped =
            measure.Measure(photo, regions, [&](const velvane::RegionStatistics&) { return ++taken < 5000; });
        EXPECT_FALSE(stopped);
        EXPECT_EQ(taken, 5000);
        EXPECT_EQ(stopped.Message(), "stopped");
    }
}

TEST(Measure, RefusesWhatDoesNotFit)
{
    const velvane::RegionMeasure measure = Prepared(SampleCalibration());
    const cv::Mat photo(20, 30, CV_8UC3, cv::Scalar(90, 120, 150));
    velvane::RegionStatistics s;
    const velvane::Status outside = measure.MeasureRectangle(photo, cv::Rect(25, 0, 6, 5), 1, s);
    EXPECT_FALSE(outside);
    EXPECT_NE(outside.Message().find("does not lie inside the 30 x 20 photograph"), std::string::npos)
        << outside.Message();
    ASSERT_TRUE(Succeeded(measure.MeasureRectangle(photo, cv::Rect(24, 15, 6, 5), 1, s)));
    EXPECT_EQ(s.pixels, 30);
    EXPECT_DOUBLE_EQ(s.cx, 26.5);

    velvane::RegionLabels regions;
    regions.labels = cv::Mat(20, 29, CV_32SC1, cv::Scalar(1));
    regions.ids = {1};
    std::vector<velvane::RegionStatistics> stats;
    EXPECT_FALSE(measure.Measure(photo, regions, stats));
    regions.labels = cv::Mat(20, 30, CV_32SC1, cv::Scalar(2));  // a label without an id
    EXPECT_FALSE(measure.Measure(photo, regions, stats));
    EXPECT_FALSE(velvane::MaskRegions(cv::Mat(20, 30, CV_32FC1, cv::Scalar(1)), 1, 1, regions));

    velvane::RegionMeasure empty;
    EXPECT_EQ(velvane::RegionMeasure::Create(velvane::Calibration(), empty).Message(), "the calibration is empty");
    EXPECT_FALSE(empty.MeasureRectangle(photo, cv::Rect(0, 0, 2, 2), 1, s));
}

// The radix selection of large sets gives the values of a full sort, on sets
// made to stress it: spread over signs and magnitudes, few distinct values
// (long runs of one key), all equal, and the small sets' nth_element path.
TEST(Measure, OrderStatisticsEqualASortedCopy)
{
    std::mt19937_64 random(22);
    std::normal_distribution<double> normal(50.0, 20.0);
    std::uniform_int_distribution<int> level(0, 40);
    struct Case {
        const char* name;
        size_t count;
        std::function<double()> draw;
    };
    const std::vector<Case> cases = {
        {"spread", 400000, [&] { return normal(random) * (level(random) < 3 ? -1e-3 : 1.0); }},
        {"few distinct", 300000, [&] { return level(random) * 0.25 - 3.0; }},
        {"all equal", 200000, [] { return -7.5; }},
        {"small", 1000, [&] { return normal(random); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> values(c.count);
        for (double& v : values) {
            v = c.draw();
        }
        std::vector<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        const std::vector<size_t> ranks = {c.count - 1, 0, c.count / 2, c.count / 2 + 1, c.count / 20, 1, c.count / 2};
        const std::vector<double> got = SelectRanks(values.data(), values.size(), ranks);
        for (size_t i = 0; i < ranks.size(); ++i) {
            EXPECT_EQ(got[i], sorted[ranks[i]]) << "rank " << ranks[i];
        }
        const std::vector<double> p = Percentiles(values.data(), values.size(), {0.05, 0.5, 0.95});
        EXPECT_EQ(p[1], SortedPercentile(sorted, 0.5));
        EXPECT_EQ(p[2], SortedPercentile(sorted, 0.95));
        // The same through the summary (its own passes), with the moments.
        double sum = 0.0, squares = 0.0;
        for (double v : values) {
            sum += v;
        }
        const double mean = sum / static_cast<double>(c.count);
        for (double v : values) {
            squares += (v - mean) * (v - mean);
        }
        const ValueSummary summary = SummarizeValues(values.data(), values.size());
        EXPECT_EQ(summary.mean, mean);
        EXPECT_EQ(summary.sd, std::sqrt(squares / static_cast<double>(c.count)));
        EXPECT_EQ(summary.p5, SortedPercentile(sorted, 0.05));
        EXPECT_EQ(summary.median, SortedPercentile(sorted, 0.5));
        EXPECT_EQ(summary.p95, SortedPercentile(sorted, 0.95));
    }
}
