// The extended chart search (ChartFinder: search, then refinement of the
// candidates the calibration tries) on generated 12- and 24-megapixel
// photographs of a desk with the sample chart at 1.6 times the template's
// size, turned a quarter. Counters: peak_growth (peak RSS during the search
// above the RSS before it) and the candidates refined.
//
//   build/bench/bench_chart_finder --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include "CDetectMacbeth.h"
#include "ChartFinder.h"
#include "PeakMemory.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <filesystem>

namespace {

cv::Mat Scene(cv::Size size)
{
    const cv::Mat calibration = cv::imread(VELVANE_SAMPLES_DIR "/calibration.jpg");
    cv::Mat scene(size, CV_8UC3);
    cv::randn(scene, cv::Scalar(120, 130, 140), cv::Scalar::all(8));
    cv::Mat chart;
    cv::resize(calibration(cv::Rect(330, 60, 920, 1290)), chart, cv::Size(), 1.6, 1.6);
    cv::rotate(chart, chart, cv::ROTATE_90_CLOCKWISE);
    chart.copyTo(
        scene(cv::Rect((size.width - chart.cols) / 2, (size.height - chart.rows) / 2, chart.cols, chart.rows)));
    // As a camera delivers it: through JPEG.
    std::vector<uchar> jpeg;
    cv::imencode(".jpg", scene, jpeg, {cv::IMWRITE_JPEG_QUALITY, 92});
    return cv::imdecode(jpeg, cv::IMREAD_COLOR);
}

void ExtendedSearch(benchmark::State& state)
{
    const cv::Size size = state.range(0) == 12 ? cv::Size(4000, 3000) : cv::Size(6000, 4000);
    const cv::Mat photo = Scene(size);
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(VELVANE_SAMPLES_DIR);
    CDetectMacbeth detector;
    const bool loaded = detector.LoadTemplate();
    std::filesystem::current_path(old);
    if (!loaded) {
        state.SkipWithError("cannot load the chart template");
        return;
    }
    double growth = 0.0;
    int refined = 0;
    for (auto _ : state) {
        state.PauseTiming();
        bench::ResetPeakRss();
        const double before = bench::StatusBytes("VmRSS");
        state.ResumeTiming();
        ChartFinder finder(detector.TemplateImage(), detector.ChartLayout(), photo);
        auto candidates = finder.Search(8);
        // The calibration refines candidates until one is the chart; here
        // the first is.
        refined = 0;
        for (auto& c : candidates) {
            ++refined;
            if (finder.Refine(c)) {
                break;
            }
        }
        benchmark::DoNotOptimize(candidates);
        state.PauseTiming();
        growth = std::max(growth, bench::StatusBytes("VmHWM") - before);
        state.ResumeTiming();
    }
    state.counters["peak_growth"] =
        benchmark::Counter(growth, benchmark::Counter::kDefaults, benchmark::Counter::OneK::kIs1024);
    state.counters["refined"] = refined;
    state.SetItemsProcessed(state.iterations() * size.area());
}

}  // namespace

BENCHMARK(ExtendedSearch)->Arg(12)->Arg(24)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
