// The fast chart search against the exhaustive one, on generated calibration
// photographs and on the calibration photographs that ship with the samples:
// wherever the exhaustive answer passes the chart checks, the fast search
// must give the same angle and position (and nearly the same score); where
// there is no chart, both answers must fail the checks.
//
// The set: the sample chart cut out of samples/calibration.jpg, scaled by
// 0.96 to 1.04, upright or turned, under other exposures and white balances,
// at a random place of a generated scene (smooth light, coloured shapes,
// chart-like grids of coloured squares as distractors, noise, blur), and
// scenes without the chart. VELVANE_SEARCH_SET=N sets the number of scenes
// (default 200; the test labelled long runs more, on larger photographs).

#include "CDetectMacbeth.h"
#include "ChartCheck.h"
#include "CsvMatrix.h"
#include "../support/ChartFixture.h"
#include "../support/SampleFolder.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <omp.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

namespace {

// The chart body in samples/calibration.jpg: the template's size, centred
// on the chart centre (790, 705).
const cv::Rect kChartInSample(390, 115, 801, 1181);

struct Scene {
    cv::Mat photo;
    bool hasChart = false;
    std::string what;  // how it was made, for messages
};

struct Answer {
    double angle = -1.0;
    cv::Point position;
    double score = -1.0;
    bool passed = false;
    std::string reason;
    double seconds = 0.0;
};

cv::Scalar RandomColour(std::mt19937& rng)
{
    std::uniform_int_distribution<int> level(0, 255);
    return cv::Scalar(level(rng), level(rng), level(rng));
}

// A grid of 4 x 6 coloured squares on a dark body, about the chart's size:
// the kind of thing that scores well against the template without being it.
void DrawGrid(cv::Mat& photo, std::mt19937& rng)
{
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const double s = 0.6 + 0.4 * u(rng);
    const cv::Size body(static_cast<int>(800 * s), static_cast<int>(1180 * s));
    const cv::Point at(static_cast<int>(u(rng) * (photo.cols - body.width / 2)) - body.width / 4,
                       static_cast<int>(u(rng) * (photo.rows - body.height / 2)) - body.height / 4);
    cv::rectangle(photo, cv::Rect(at, body), cv::Scalar::all(15 + 30 * u(rng)), cv::FILLED);
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 6; ++c) {
            const cv::Point p(at.x + static_cast<int>((40 + 190 * r) * s), at.y + static_cast<int>((40 + 190 * c) * s));
            cv::rectangle(photo, cv::Rect(p, cv::Size(static_cast<int>(150 * s), static_cast<int>(150 * s))),
                          RandomColour(rng), cv::FILLED);
        }
    }
}

Scene MakeScene(int index, const cv::Mat& chart, cv::Size size)
{
    std::mt19937 rng(static_cast<unsigned>(9000 + index));
    std::uniform_real_distribution<double> u(0.0, 1.0);
    Scene scene;

    // Smooth light and colour.
    cv::Mat coarse(3 + static_cast<int>(u(rng) * 4), 3 + static_cast<int>(u(rng) * 4), CV_8UC3);
    cv::randu(coarse, cv::Scalar::all(30), cv::Scalar::all(220));
    cv::Mat photo;
    cv::resize(coarse, photo, size, 0.0, 0.0, cv::INTER_CUBIC);

    // Shapes, and now and then chart-like grids.
    const int shapes = static_cast<int>(u(rng) * 25);
    for (int k = 0; k < shapes; ++k) {
        const cv::Point c(static_cast<int>(u(rng) * size.width), static_cast<int>(u(rng) * size.height));
        const cv::Size axes(10 + static_cast<int>(u(rng) * 300), 10 + static_cast<int>(u(rng) * 300));
        if (u(rng) < 0.5) {
            cv::rectangle(photo, cv::Rect(c - cv::Point(axes.width / 2, axes.height / 2), axes), RandomColour(rng),
                          cv::FILLED);
        } else {
            cv::ellipse(photo, c, axes, 180.0 * u(rng), 0.0, 360.0, RandomColour(rng), cv::FILLED);
        }
    }
    const int grids = u(rng) < 0.5 ? 1 + static_cast<int>(u(rng) * 2) : 0;
    for (int k = 0; k < grids; ++k) {
        DrawGrid(photo, rng);
    }
    scene.what = std::to_string(shapes) + " shapes, " + std::to_string(grids) + " grids";

    scene.hasChart = u(rng) < 0.8;
    if (scene.hasChart) {
        const double scale = 0.96 + 0.08 * u(rng);
        const double gain = 0.45 + 0.95 * u(rng);
        const cv::Scalar cast(0.85 + 0.3 * u(rng), 1.0, 0.85 + 0.3 * u(rng));
        const double offset = -10.0 + 20.0 * u(rng);
        const bool turned = u(rng) < 0.5;
        cv::Mat c;
        cv::resize(chart, c, cv::Size(), scale, scale, scale < 1.0 ? cv::INTER_AREA : cv::INTER_LINEAR);
        cv::Mat wide;
        c.convertTo(wide, CV_32FC3);
        wide = wide.mul(cv::Scalar(cast[0] * gain, cast[1] * gain, cast[2] * gain)) + cv::Scalar::all(offset);
        wide.convertTo(c, CV_8UC3);
        if (turned) {
            cv::rotate(c, c, cv::ROTATE_180);
        }
        const cv::Point at(static_cast<int>(u(rng) * (size.width - c.cols)),
                           static_cast<int>(u(rng) * (size.height - c.rows)));
        c.copyTo(photo(cv::Rect(at, c.size())));
        scene.what += ", chart x" + std::to_string(scale).substr(0, 5) + " gain " + std::to_string(gain).substr(0, 4) +
                      (turned ? " turned" : " upright") + " at (" + std::to_string(at.x + c.cols / 2) + ", " +
                      std::to_string(at.y + c.rows / 2) + ")";
    } else {
        scene.what += ", no chart";
    }

    const double blur = u(rng) * 1.2;
    if (blur > 0.3) {
        cv::GaussianBlur(photo, photo, cv::Size(), blur);
    }
    const double sigma = u(rng) * 8.0;
    cv::Mat noise(size, CV_16SC3);
    cv::RNG(static_cast<uint64_t>(index) + 1).fill(noise, cv::RNG::NORMAL, 0.0, sigma);
    cv::Mat noisy;
    photo.convertTo(noisy, CV_16SC3);
    noisy += noise;
    noisy.convertTo(scene.photo, CV_8UC3);
    scene.what += ", noise " + std::to_string(sigma).substr(0, 4);
    return scene;
}

class SearchAgreementTest : public SampleFolderTest {
protected:
    void SetUp() override
    {
        SampleFolderTest::SetUp();
        ASSERT_TRUE(detector_.LoadTemplate());
        xyz_ = LoadCsvMatrix("data/MeasuredMacbethXYZ.csv", 24, 3, 2, 2);
        ASSERT_FALSE(xyz_.empty());
    }
    // Searches `photo` and checks what the search found.
    Answer Search(const cv::Mat& photo, CDetect::Search search)
    {
        Answer a;
        detector_.SetInputImage(photo);
        detector_.SetSearch(search);
        const double start = omp_get_wtime();
        testing::internal::CaptureStdout();
        const bool found = detector_.FindRotatedTemplate(&a.position, &a.angle);
        testing::internal::GetCapturedStdout();
        a.seconds = omp_get_wtime() - start;
        if (!found) {
            a.reason = "no search";
            return a;
        }
        a.score = detector_.MatchScore();
        detector_.LayoutPatches(a.position, a.angle);
        cv::Mat means, deviations;
        if (!detector_.MeasurePatches(means, &deviations) || !detector_.PatchesInside()) {
            a.reason = "a patch outside";
            return a;
        }
        const ChartCheckResult check = CheckChart(means, deviations, xyz_);
        a.passed = check.passed;
        a.reason = check.reason;
        return a;
    }

    // Holds the two searches to one answer on `photo`; returns whether the
    // exhaustive answer passed the checks.
    bool Agree(const cv::Mat& photo, bool hasChart, const std::string& what)
    {
        const Answer exhaustive = Search(photo, CDetect::Search::kExhaustive);
        const Answer fast = Search(photo, CDetect::Search::kFast);
        exhaustiveSeconds_ += exhaustive.seconds;
        fastSeconds_ += fast.seconds;
        if (!hasChart) {
            EXPECT_FALSE(exhaustive.passed) << what;
            EXPECT_FALSE(fast.passed) << what;
        }
        if (exhaustive.passed || fast.passed) {
            EXPECT_EQ(fast.angle, exhaustive.angle) << what;
            EXPECT_EQ(fast.position, exhaustive.position) << what;
            EXPECT_NEAR(fast.score, exhaustive.score, 1e-4) << what;
            EXPECT_EQ(fast.passed, exhaustive.passed) << what << ": " << fast.reason << " / " << exhaustive.reason;
        }
        return exhaustive.passed;
    }

    CDetectMacbeth detector_;
    cv::Mat xyz_;
    double exhaustiveSeconds_ = 0.0;
    double fastSeconds_ = 0.0;
};

}  // namespace

TEST_F(SearchAgreementTest, SampleCalibrationPhotographs)
{
    for (const char* name : {"calibration.jpg", "calibration_180.jpg"}) {
        const cv::Mat photo = cv::imread(std::string(VELVANE_SAMPLES "/") + name);
        ASSERT_FALSE(photo.empty());
        EXPECT_TRUE(Agree(photo, true, name)) << name;
    }
}

TEST_F(SearchAgreementTest, FixtureCalibrationPhotographs)
{
    // The end-to-end tests' working folder: its own small template.
    for (double angle : {0.0, 180.0}) {
        TempDir folder;
        ChartFixture::WriteWorkingFolder(folder, angle);
        std::filesystem::current_path(folder.path());
        ASSERT_TRUE(detector_.LoadTemplate());
        xyz_ = LoadCsvMatrix("data/MeasuredMacbethXYZ.csv", 24, 3, 2, 2);
        const cv::Mat photo = cv::imread("calib.png");
        std::filesystem::current_path(dir_.path());
        ASSERT_FALSE(photo.empty());
        EXPECT_TRUE(Agree(photo, true, "fixture at " + std::to_string(angle)));
    }
}

// The set in four parts, so that ctest can run them side by side.
class GeneratedSet : public SearchAgreementTest, public testing::WithParamInterface<int> {};
constexpr int kParts = 4;

TEST_P(GeneratedSet, SearchesAgree)
{
    const char* env = std::getenv("VELVANE_SEARCH_SET");
    const int count = env ? std::atoi(env) : 200;
    const int begin = GetParam() * count / kParts;
    const int end = (GetParam() + 1) * count / kParts;
    // Larger photographs for the long run.
    const cv::Size size = count > 200 ? cv::Size(1200, 1600) : cv::Size(880, 1280);
    const cv::Mat sample = cv::imread(VELVANE_SAMPLES "/calibration.jpg");
    ASSERT_FALSE(sample.empty());
    const cv::Mat chart = sample(kChartInSample).clone();

    int charts = 0;
    int passed = 0;
    for (int i = begin; i < end; ++i) {
        const Scene scene = MakeScene(i, chart, size);
        charts += scene.hasChart ? 1 : 0;
        if (Agree(scene.photo, scene.hasChart, "scene " + std::to_string(i) + ": " + scene.what)) {
            ++passed;
        }
        if (HasFailure()) {
            cv::imwrite((old_ / ("search-scene-" + std::to_string(i) + ".png")).string(), scene.photo);
        }
    }
    // The set must hold the agreement on many found charts, not only on
    // failures.
    EXPECT_GE(passed, charts * 6 / 10) << passed << " of " << charts << " charts pass the checks";
    std::printf("%d scenes, %d with a chart, %d pass the checks; search time exhaustive %.1f s, fast %.1f s\n",
                end - begin, charts, passed, exhaustiveSeconds_, fastSeconds_);
}

INSTANTIATE_TEST_SUITE_P(SearchAgreement, GeneratedSet, testing::Range(0, kParts));
