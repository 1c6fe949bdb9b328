// velvane::Transform::ConvertImage on a 24-megapixel photograph in memory:
// the work of the Python module's Calibration.convert, through the public
// API alone, for bench/bench_python.py to compare with. The calibration is the
// auto model of the sample chart; the photograph SamplePhoto24 (8 bits, or
// 16 bits with noisy low bits). `out:1` converts into one array
// kept between iterations (convert(image, out=...)), `out:0` into a fresh one
// each time (convert(image)).
//
//   build/bench/bench_convert_image --benchmark_repetitions=7 --benchmark_report_aggregates_only=true

#include "velvane/Calibrate.h"
#include "velvane/Transform.h"

#include "SamplePhoto24.h"

#include <benchmark/benchmark.h>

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
        const velvane::Status done = velvane::Calibrate("calibration.jpg", velvane::CalibrateOptions(), c);
        if (!done) {
            std::fprintf(stderr, "calibration failed: %s\n", done.Message().c_str());
            std::exit(1);
        }
        return c;
    }();
    return calibration;
}

void BM_ConvertImage(benchmark::State& state)
{
    const velvane::Transform transform(SampleCalibration());
    const cv::Mat& photo = SamplePhoto24(static_cast<int>(state.range(0)));
    const bool keep = state.range(1) != 0;
    cv::Mat kept(photo.size(), CV_32FC3);
    for (auto _ : state) {
        cv::Mat fresh;
        cv::Mat& lab = keep ? kept : fresh;
        const velvane::Status done = transform.ConvertImage(photo, lab);
        if (!done) {
            state.SkipWithError(done.Message().c_str());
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
