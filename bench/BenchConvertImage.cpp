// velvane::Transform::ConvertImage on a 24-megapixel photograph in memory:
// the work of the Python module's Calibration.convert, through the public
// API alone, for bench/bench_python.py to compare with. The calibration is the
// auto model of the sample chart; the photograph is the sample photograph
// scaled to 6000 x 4000 (INTER_CUBIC, as the Python script makes it), of 8
// bits, or of 16 bits with noisy low bits. `out:1` converts into one array
// kept between iterations (convert(image, out=...)), `out:0` into a fresh one
// each time (convert(image)).
//
//   build/bench/bench_convert_image --benchmark_repetitions=7 --benchmark_report_aggregates_only=true

#include "velvane/Calibrate.h"
#include "velvane/Transform.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

const velvane::Calibration& SampleCalibration()
{
    static const velvane::Calibration calibration = [] {
        // The reference data (data/...) is read from the working directory.
        if (chdir(VELVANE_SAMPLES_DIR) != 0) {
            std::perror(VELVANE_SAMPLES_DIR);
            std::exit(1);
        }
        velvane::Calibration c;
        std::string error;
        if (!velvane::Calibrate("calibration.jpg", velvane::CalibrateOptions(), c, error)) {
            std::fprintf(stderr, "calibration failed: %s\n", error.c_str());
            std::exit(1);
        }
        return c;
    }();
    return calibration;
}

// 0: 8 bits; 1: 16 bits, the 8-bit values x 257 plus noise of 0 to 256.
const cv::Mat& Photo(int deep)
{
    static const cv::Mat eight = [] {
        cv::Mat p = cv::imread(VELVANE_SAMPLES_DIR "/photo.png", cv::IMREAD_COLOR), big;
        cv::resize(p, big, cv::Size(6000, 4000), 0, 0, cv::INTER_CUBIC);
        return big;
    }();
    static const cv::Mat sixteen = [] {
        cv::Mat s;
        eight.convertTo(s, CV_32S, 257.0);
        cv::Mat noise(s.size(), CV_32SC3);
        cv::randu(noise, 0, 257);
        s += noise;
        s.convertTo(s, CV_16U);  // saturates at 65535
        return s;
    }();
    return deep ? sixteen : eight;
}

void BM_ConvertImage(benchmark::State& state)
{
    const velvane::Transform transform(SampleCalibration());
    const cv::Mat& photo = Photo(static_cast<int>(state.range(0)));
    const bool keep = state.range(1) != 0;
    cv::Mat kept(photo.size(), CV_32FC3);
    std::string error;
    for (auto _ : state) {
        cv::Mat fresh;
        cv::Mat& lab = keep ? kept : fresh;
        if (!transform.ConvertImage(photo, lab, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        benchmark::DoNotOptimize(lab.data);
    }
    state.counters["Mpx/s"] =
        benchmark::Counter(static_cast<double>(photo.total()) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(BM_ConvertImage)
    ->ArgNames({"deep", "out"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_MAIN();
