// The conversion work of `convert` on a 24-megapixel photograph of 8 and of
// 16 bits per channel (the same scene; the 16-bit one with the low bits a
// real sensor gives, so that its colours hardly repeat): the text and the
// float TIFF written to /dev/null, decoding left out.
//
//   build/bench/bench_deep --benchmark_repetitions=3 --benchmark_report_aggregates_only=true

#include "LabTiff.h"
#include "LabImage.h"
#include "LabWriter.h"
#include "OutputFile.h"
#include "SamplePhoto24.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// A calibrated model of the sample camera (its auto model's shape).
const LabRows& Transform()
{
    static const LabRows transform = [] {
        ColorModel m;
        m.name = "auto";
        m.form = ColorModel::MapForm::kRootPolynomial;
        m.logTone = true;
        const double tone[3][4] = {{-4.1, 0.031, -5e-5, 8e-8}, {-4.3, 0.034, -6e-5, 9e-8}, {-3.9, 0.029, -4e-5, 7e-8}};
        const double map[6][3] = {{40, 20, 10}, {30, 70, 5}, {20, 10, 90}, {3, 1, 2}, {1, 2, 1}, {2, 1, 3}};
        for (int c = 0; c < 3; ++c) {
            std::copy(tone[c], tone[c] + 4, m.tone[c]);
            m.toneRange[c][0] = 3.0;
            m.toneRange[c][1] = 250.0;
        }
        for (int t = 0; t < 6; ++t) {
            std::copy(map[t], map[t] + 3, m.map[t]);
        }
        return LabRows(m);
    }();
    return transform;
}

void WorkOf(benchmark::State& state, bool tiff)
{
    const cv::Mat& image = SamplePhoto24(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        OutputFile out;
        std::string error;
        if (!out.Open("/dev/null", error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        if (tiff) {
            WriteLabTiff(image, Transform().Steps(), out, error);
        } else {
            WriteLab(image, Transform().Steps(), out, nullptr);
        }
        if (!out.Commit(error)) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
    state.counters["Mpx/s"] =
        benchmark::Counter(static_cast<double>(image.total()) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Text(benchmark::State& state)
{
    WorkOf(state, false);
}
void BM_Tiff(benchmark::State& state)
{
    WorkOf(state, true);
}

}  // namespace

BENCHMARK(BM_Text)->ArgName("deep")->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Tiff)->ArgName("deep")->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
