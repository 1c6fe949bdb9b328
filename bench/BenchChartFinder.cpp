// The chart searches on generated 12- and 24-megapixel photographs of a desk
// with the sample chart at 1.6 times the template's size, turned a quarter:
// the template search at other sizes (ChartFinder: search, then refinement of
// the candidates the calibration tries) and the grid search (GridFinder, its
// levels coarse first until one finds a grid). Counters: peak_growth (peak
// RSS during the search above the RSS before it) and the candidates refined
// or found. Then the whole calibration (velvane::Calibrate, default model)
// of an 8- and a 12-megapixel photograph with the chart turned by 7 degrees
// and foreshortened, as a phone held above it shows it. Last, the search
// for another layout (FindChartLayout: grid search, patch means, order from
// the reference lightness) on an 8-megapixel photograph of a generated
// ColorChecker SG (140 patches) turned by 7 degrees and tilted by 30, at a
// patch pitch of 130 and of 40 pixels.
//
//   build/bench/bench_chart_finder --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include "CDetectMacbeth.h"
#include "ChartFinder.h"
#include "ChartLayout.h"
#include "GridFinder.h"
#include "LayoutFinder.h"
#include "PeakMemory.h"
#include "SampleLayout.h"
#include "SampleShot.h"
#include "velvane/Calibrate.h"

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

void GridSearch(benchmark::State& state)
{
    const cv::Size size = state.range(0) == 12 ? cv::Size(4000, 3000) : cv::Size(6000, 4000);
    const cv::Mat photo = Scene(size);
    CDetectMacbeth detector;
    double growth = 0.0;
    size_t found = 0;
    for (auto _ : state) {
        state.PauseTiming();
        bench::ResetPeakRss();
        const double before = bench::StatusBytes("VmRSS");
        state.ResumeTiming();
        const GridFinder grid(detector.ChartLayout(), photo);
        std::vector<ChartFinder::Candidate> candidates;
        for (int level = 0; level < grid.Levels() && candidates.empty(); ++level) {
            candidates = grid.Find(level, 16);
        }
        found = candidates.size();
        benchmark::DoNotOptimize(candidates);
        state.PauseTiming();
        growth = std::max(growth, bench::StatusBytes("VmHWM") - before);
        state.ResumeTiming();
    }
    state.counters["peak_growth"] =
        benchmark::Counter(growth, benchmark::Counter::kDefaults, benchmark::Counter::OneK::kIs1024);
    state.counters["found"] = static_cast<double>(found);
    state.SetItemsProcessed(state.iterations() * size.area());
}

// A phone photograph: the chart turned by 7 degrees and seen from above at
// an angle (its far side 0.8 times as wide as its near one).
cv::Mat PhoneShot(cv::Size size)
{
    cv::Mat scene = Scene(size);
    const cv::Point2f c(static_cast<float>(size.width) / 2.0f, static_cast<float>(size.height) / 2.0f);
    const float w = static_cast<float>(size.width) * 0.45f, h = static_cast<float>(size.height) * 0.45f;
    const std::vector<cv::Point2f> from = {
        {c.x - w, c.y - h}, {c.x + w, c.y - h}, {c.x + w, c.y + h}, {c.x - w, c.y + h}};
    std::vector<cv::Point2f> to = {
        {c.x - 0.8f * w, c.y - h}, {c.x + 0.8f * w, c.y - h}, {c.x + w, c.y + h}, {c.x - w, c.y + h}};
    const float a = static_cast<float>(7.0 * CV_PI / 180.0);
    for (cv::Point2f& p : to) {
        const cv::Point2f d = p - c;
        p = c + cv::Point2f(d.x * std::cos(a) + d.y * std::sin(a), -d.x * std::sin(a) + d.y * std::cos(a));
    }
    cv::Mat out;
    cv::warpPerspective(scene, out, cv::getPerspectiveTransform(from, to), size, cv::INTER_LINEAR,
                        cv::BORDER_REPLICATE);
    return out;
}

void CalibratePhone(benchmark::State& state)
{
    const cv::Size size = state.range(0) == 8 ? cv::Size(3264, 2448) : cv::Size(4000, 3000);
    const cv::Mat photo = PhoneShot(size);
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(VELVANE_SAMPLES_DIR);
    velvane::Reference reference;
    const bool loaded = velvane::Reference::ReadClassic(reference, nullptr).Ok();
    std::filesystem::current_path(old);
    if (!loaded) {
        state.SkipWithError("cannot load the reference data");
        return;
    }
    double growth = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        bench::ResetPeakRss();
        const double before = bench::StatusBytes("VmRSS");
        state.ResumeTiming();
        velvane::Calibration calibration;
        const velvane::Status done =
            velvane::Calibrate(photo, "phone.jpg", reference, velvane::CalibrateOptions(), calibration);
        if (!done) {
            state.SkipWithError(done.Message().c_str());
            return;
        }
        state.PauseTiming();
        growth = std::max(growth, bench::StatusBytes("VmHWM") - before);
        state.ResumeTiming();
    }
    state.counters["peak_growth"] =
        benchmark::Counter(growth, benchmark::Counter::kDefaults, benchmark::Counter::OneK::kIs1024);
    state.counters["photo_bytes"] =
        benchmark::Counter(static_cast<double>(photo.total() * photo.elemSize()), benchmark::Counter::kDefaults,
                           benchmark::Counter::OneK::kIs1024);
}

// An 8-megapixel photograph of the SG about two thirds of the frame wide
// (pitch 130), or a sixth (pitch 40), on a noisy desk, through JPEG; the
// reference lightness of its patches.
bool SgPhoto(int pitch, ChartLayout& sg, std::vector<double>& lightness, cv::Mat& photo, std::string& error)
{
    BuiltinChartLayout("sg", sg);
    samples::LayoutChart chart;
    if (!samples::LayoutChartOf(sg, VELVANE_SHARED_REFERENCE "/colorchecker-sg-2014-lab-d50.cie", chart, lightness,
                                error)) {
        return false;
    }
    samples::ChartShot shot;
    shot.pitch = static_cast<double>(pitch);
    shot.turn = 7;
    shot.tilt = 30;
    shot.aboutVertical = false;
    const samples::LayoutShotImage image = samples::RenderLayoutShot(samples::Camera(), chart, shot);
    const cv::Size size(3264, 2448);
    cv::Mat scene(size, CV_8UC3);
    cv::randn(scene, cv::Scalar(120, 130, 140), cv::Scalar::all(8));
    const cv::Rect into((size.width - image.photo.cols) / 2, (size.height - image.photo.rows) / 2, image.photo.cols,
                        image.photo.rows);
    image.photo.copyTo(scene(into & cv::Rect(cv::Point(), size)));
    std::vector<uchar> jpeg;
    cv::imencode(".jpg", scene, jpeg, {cv::IMWRITE_JPEG_QUALITY, 92});
    photo = cv::imdecode(jpeg, cv::IMREAD_COLOR);
    return true;
}

void LayoutSearchSg(benchmark::State& state)
{
    ChartLayout sg;
    std::vector<double> lightness;
    cv::Mat photo;
    std::string error;
    if (!SgPhoto(static_cast<int>(state.range(0)), sg, lightness, photo, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    double growth = 0.0;
    double correlation = 0.0;
    int level = 0;
    for (auto _ : state) {
        state.PauseTiming();
        bench::ResetPeakRss();
        const double before = bench::StatusBytes("VmRSS");
        state.ResumeTiming();
        LayoutMatch match;
        std::string failure;
        if (!FindChartLayout(sg, photo, lightness, match, failure)) {
            state.SkipWithError(failure.c_str());
            return;
        }
        correlation = match.correlation;
        level = match.level;
        benchmark::DoNotOptimize(match);
        state.PauseTiming();
        growth = std::max(growth, bench::StatusBytes("VmHWM") - before);
        state.ResumeTiming();
    }
    state.counters["peak_growth"] =
        benchmark::Counter(growth, benchmark::Counter::kDefaults, benchmark::Counter::OneK::kIs1024);
    state.counters["correlation"] = correlation;
    state.counters["level"] = level;
}

// The whole calibration on the SG's 140 patches (the search, the checks,
// the auto model and its 10-fold cross-validation) from the same photograph.
void CalibrateSg(benchmark::State& state)
{
    ChartLayout sg;
    std::vector<double> lightness;
    cv::Mat photo;
    std::string error;
    velvane::Reference reference;
    if (!SgPhoto(static_cast<int>(state.range(0)), sg, lightness, photo, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const velvane::Status read = velvane::Reference::ReadChart("sg", "", nullptr, reference);
    if (!read) {
        state.SkipWithError(read.Message().c_str());
        return;
    }
    double validated = 0.0;
    for (auto _ : state) {
        velvane::Calibration calibration;
        const velvane::Status done =
            velvane::Calibrate(photo, "sg.jpg", reference, velvane::CalibrateOptions(), calibration);
        if (!done) {
            state.SkipWithError(done.Message().c_str());
            return;
        }
        validated = calibration.DeltaE00LeaveOneOut().mean;
    }
    state.counters["cv_mean_de00"] = validated;
}

}  // namespace

BENCHMARK(CalibrateSg)->Arg(130)->Arg(40)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LayoutSearchSg)->Arg(130)->Arg(40)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(GridSearch)->Arg(12)->Arg(24)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CalibratePhone)->Arg(8)->Arg(12)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ExtendedSearch)->Arg(12)->Arg(24)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
