// `velvane measure` on a 24-megapixel photograph (PNG, the sample scene
// scaled up with sensor-like noise) with a full-size mask (PNG), against
// decoding the two files alone:
//
//   build/bench/bench_measure --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
//
// Decode: reading the photograph and the mask as the command reads them.
// Whole: the same decoding, then the regions of the mask and their
// statistics (what the command does besides writing its few rows).
// The mask either covers every pixel (one region of 24 million pixels: the
// most values to keep for the percentiles) or holds 400 discs over about half
// of the picture.

#include "ImageFile.h"
#include "velvane/Calibrate.h"
#include "velvane/Measure.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Calibrates once, on the first call, and caches the result. Calibrate is given the bare name
// "calibration.jpg", so the working directory is switched to the samples folder for the call and
// switched back afterwards. A failed calibration ends the whole process with status 1.
const velvane::Calibration& SampleCalibration()
{
    static const velvane::Calibration calibration = [] {
        const fs::path before = fs::current_path();
        fs::current_path(VELVANE_SAMPLES_DIR);
        velvane::CalibrateOptions options;
        velvane::Calibration c;
        const velvane::Status done = velvane::Calibrate("calibration.jpg", options, c);
        if (!done) {
            std::fprintf(stderr, "calibration failed: %s\n", done.Message().c_str());
            std::exit(1);
        }
        fs::current_path(before);
        return c;
    }();
    return calibration;
}

struct Files {
    std::string photo, fullMask, discMask;
};

const Files& TestFiles()
{
    static const Files files = [] {
        // The process id in the folder name keeps two runs at once from writing into the same
        // files; main removes the folder at the end.
        const std::string dir =
            (fs::temp_directory_path() / ("velvane-bench-measure-" + std::to_string(getpid()))).string();
        fs::create_directories(dir);
        cv::Mat p = cv::imread(VELVANE_SAMPLES_DIR "/photo.png", cv::IMREAD_COLOR), big;
        // 6000 x 4000 is 24,000,000 pixels; the noise is added per channel, and the sum saturates
        // at 255.
        cv::resize(p, big, cv::Size(6000, 4000), 0, 0, cv::INTER_CUBIC);
        cv::Mat noise(big.size(), CV_8UC3);
        cv::randn(noise, 0, 2);
        big += noise;
        Files f{dir + "/photo.png", dir + "/full.png", dir + "/discs.png"};
        cv::imwrite(f.photo, big);
        // Every mask pixel is 255, so the mask is one connected white area over the whole picture.
        cv::imwrite(f.fullMask, cv::Mat(big.size(), CV_8UC1, cv::Scalar(255)));
        cv::Mat discs = cv::Mat::zeros(big.size(), CV_8UC1);
        // A 20 x 20 grid of discs of radius 90, with centres 300 apart across and 200 down,
        // running from (150, 100) to (5850, 3900). As 90 is under half of 200, no two discs touch.
        // Each disc covers about 25,400 pixels, some 10.2 million in all, about 42% of the
        // picture.
        for (int i = 0; i < 400; ++i) {
            cv::circle(discs, cv::Point(150 + 300 * (i % 20), 100 + 200 * (i / 20)), 90, cv::Scalar(255), cv::FILLED);
        }
        cv::imwrite(f.discMask, discs);
        return f;
    }();
    return files;
}

cv::Mat ReadPhoto(const std::string& path)
{
    ImageReadOptions options;
    options.deep = true;
    return ReadImageFile(path, cv::IMREAD_COLOR, nullptr, options);
}

// ANYDEPTH with ANYCOLOR keeps the mask's own bit depth and channel count instead of converting it
// to 8-bit colour.
cv::Mat ReadMask(const std::string& path)
{
    ImageReadOptions options;
    options.photograph = false;
    return ReadImageFile(path, cv::IMREAD_ANYDEPTH | cv::IMREAD_ANYCOLOR, nullptr, options);
}

const std::string& MaskOf(int which)
{
    return which == 0 ? TestFiles().fullMask : TestFiles().discMask;
}

// Both files are decoded anew in every iteration; DoNotOptimize on their data keeps the reads from
// being dropped as unused.
void BM_Decode(benchmark::State& state)
{
    for (auto _ : state) {
        const cv::Mat photo = ReadPhoto(TestFiles().photo);
        const cv::Mat mask = ReadMask(MaskOf(static_cast<int>(state.range(0))));
        benchmark::DoNotOptimize(photo.data);
        benchmark::DoNotOptimize(mask.data);
    }
}

void BM_Whole(benchmark::State& state)
{
    // The measurer is built once, outside the timed loop; only decoding, labelling and measuring
    // are timed.
    velvane::RegionMeasure measure;
    if (!velvane::RegionMeasure::Create(SampleCalibration(), measure)) {
        state.SkipWithError("the calibration cannot be prepared");
        return;
    }
    size_t regions = 0;
    for (auto _ : state) {
        const cv::Mat photo = ReadPhoto(TestFiles().photo);
        const cv::Mat mask = ReadMask(MaskOf(static_cast<int>(state.range(0))));
        velvane::RegionLabels labels;
        std::vector<velvane::RegionStatistics> stats;
        velvane::Status done = velvane::MaskRegions(mask, 1, 1, labels);
        // Measure runs only when labelling succeeded, so one check catches the failure of either
        // step.
        if (done) {
            done = measure.Measure(photo, labels, stats);
        }
        if (!done) {
            state.SkipWithError(done.Message().c_str());
            return;
        }
        // Kept from the last iteration and reported as a counter after the loop; it stays 0 if no
        // iteration finished.
        regions = stats.size();
    }
    state.counters["regions"] = static_cast<double>(regions);
}

// The measuring alone, photograph and mask decoded beforehand.
void BM_MeasureOnly(benchmark::State& state)
{
    velvane::RegionMeasure measure;
    if (!velvane::RegionMeasure::Create(SampleCalibration(), measure)) {
        state.SkipWithError("the calibration cannot be prepared");
        return;
    }
    // Decoded before the loop, so each iteration times only MaskRegions and Measure, with fresh
    // labels and statistics every time.
    const cv::Mat photo = ReadPhoto(TestFiles().photo);
    const cv::Mat mask = ReadMask(MaskOf(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        velvane::RegionLabels labels;
        std::vector<velvane::RegionStatistics> stats;
        velvane::Status done = velvane::MaskRegions(mask, 1, 1, labels);
        if (done) {
            done = measure.Measure(photo, labels, stats);
        }
        if (!done) {
            state.SkipWithError(done.Message().c_str());
            return;
        }
    }
}

}  // namespace

BENCHMARK(BM_Decode)->ArgName("discs")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Whole)->ArgName("discs")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MeasureOnly)->ArgName("discs")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Calling SampleCalibration and TestFiles before any benchmark keeps their one-time cost out of
// the timings, since BM_Decode first reaches TestFiles inside its timed loop. The temporary
// folder, the parent of the photograph's path, is removed after every benchmark has run.
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    SampleCalibration();
    TestFiles();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fs::remove_all(fs::path(TestFiles().photo).parent_path());
    return 0;
}
