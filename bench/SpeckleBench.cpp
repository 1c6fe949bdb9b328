// Speed of RemoveSmallRegion and of its parts on two generated 24-megapixel PNG files:
//   0: a speckle mask (black, many small white speckles, some large white blobs),
//      cleaned with polarity 1 (speckles of up to 40 pixels become black);
//   1: a document page (white with noise, black text-like strokes, dark specks),
//      cleaned with polarity 0 (dark specks of up to 20 pixels become white).
// Every benchmark reports megapixels per second (MP/s). The files are written once into
// a temporary folder, removed at exit.
//
//   build/bench/specklecut_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include "RegionFill.h"
#include "specklecut.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// One generated test image. Its name serves as the benchmark label and as the stem of its output
// file; sizeLimit and polarity go unchanged to every cleaner.
struct Scene {
    const char* name;
    std::string path;
    int sizeLimit;
    int polarity;
};

// A 4000-row by 6000-column black mask holding 60 filled ellipses with semi-axes of 40 to 400
// pixels, then 300,000 white speckles. The speckles may overlap each other or a blob and so merge
// into larger regions.
cv::Mat SpeckleMask(std::mt19937& rng)
{
    cv::Mat m(4000, 6000, CV_8UC1, cv::Scalar(0));
    std::uniform_int_distribution<int> px(0, m.cols - 1);
    std::uniform_int_distribution<int> py(0, m.rows - 1);
    std::uniform_int_distribution<int> small(0, 3);
    std::uniform_int_distribution<int> large(40, 400);
    for (int i = 0; i < 60; ++i) {
        cv::ellipse(m, {px(rng), py(rng)}, {large(rng), large(rng)}, px(rng) % 180, 0, 360, cv::Scalar(255), -1,
                    cv::LINE_8);
    }
    for (int i = 0; i < 300000; ++i) {
        // An r of 0 sets a single pixel; an r of 1 to 3 draws a filled circle of radius 0 to 2.
        const int r = small(rng);
        if (r == 0) {
            m.at<std::uint8_t>(py(rng), px(rng)) = 255;
        } else {
            cv::circle(m, {px(rng), py(rng)}, r - 1, cv::Scalar(255), -1, cv::LINE_8);
        }
    }
    return m;
}

// A portrait page of 6000 rows by 4000 columns, with paper values of 235 to 255 (randu's upper
// bound is exclusive) and 130 lines in ink values of 0 to 8.
cv::Mat DocumentPage(std::mt19937& rng)
{
    cv::Mat page(6000, 4000, CV_8UC1);
    cv::randu(page, 235, 256);
    std::uniform_int_distribution<int> stroke(4, 30);
    std::uniform_int_distribution<int> jitter(-14, 14);
    std::uniform_int_distribution<int> letters(2, 9);
    std::uniform_int_distribution<int> ink(0, 8);
    for (int line = 0; line < 130; ++line) {
        // Baselines are 43 rows apart; the last is at 200 + 129 x 43 = 5747.
        const int base = 200 + line * 43;
        int x = 250;
        // Words start while x is below 3700. Letters advance 22 pixels, and each word gets one
        // more 22. A nine-letter word begun at 3699 ends its strokes by column 3889, inside the
        // page.
        while (x < page.cols - 300) {
            const int n = letters(rng);
            for (int l = 0; l < n; ++l) {
                for (int s = 0; s < 3; ++s) {
                    // Each letter has three strokes 3 pixels wide. They run from 4 to 30 rows
                    // above the baseline to within 3 rows of it, with sideways jitter.
                    const cv::Point a(x + jitter(rng) / 2 + 7, base - stroke(rng));
                    const cv::Point b(x + jitter(rng) / 2 + 7, base + jitter(rng) / 4);
                    cv::line(page, a, b, cv::Scalar(ink(rng)), 3, cv::LINE_8);
                }
                x += 22;
            }
            x += 22;
        }
    }
    // Draws stop one short of the last row and column, so the diagonal neighbour at (x + 1, y + 1)
    // stays in range. Every third speck gets such a neighbour, which makes one two-pixel speck
    // under 8-connectivity but two one-pixel specks under 4-connectivity.
    std::uniform_int_distribution<int> px(0, page.cols - 2);
    std::uniform_int_distribution<int> py(0, page.rows - 2);
    for (int i = 0; i < 150000; ++i) {
        const cv::Point p(px(rng), py(rng));
        page.at<std::uint8_t>(p) = static_cast<std::uint8_t>(ink(rng));
        if (i % 3 == 0) {
            page.at<std::uint8_t>(p.y + 1, p.x + 1) = static_cast<std::uint8_t>(ink(rng));
        }
    }
    return page;
}

// Owns the temporary folder and both scene files. Both images come from one generator seeded 42,
// with the speckle mask drawn first, so the page depends on that order. The destructor removes the
// folder and ignores errors. Copying is deleted, so no copy can remove the folder a second time.
class Scenes {
public:
    Scenes()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "specklecut-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            throw std::runtime_error("mkdtemp failed");
        }
        dir_ = pattern;
        std::mt19937 rng(42);
        scenes_.push_back({"speckles", (dir_ / "speckles.png").string(), 40, 1});
        scenes_.push_back({"page", (dir_ / "page.png").string(), 20, 0});
        if (!cv::imwrite(scenes_[0].path, SpeckleMask(rng)) || !cv::imwrite(scenes_[1].path, DocumentPage(rng))) {
            throw std::runtime_error("cannot write the benchmark images");
        }
    }
    ~Scenes()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    Scenes(const Scenes&) = delete;
    Scenes& operator=(const Scenes&) = delete;

    // at() throws std::out_of_range for any scene index other than 0 or 1.
    const Scene& operator[](std::int64_t i) const { return scenes_.at(static_cast<std::size_t>(i)); }
    std::string Output(const Scene& s) const { return (dir_ / (std::string(s.name) + "-out.png")).string(); }

private:
    std::filesystem::path dir_;
    std::vector<Scene> scenes_;
};

// Built on first use, which comes before each benchmark's timed loop, so generating the files is
// never timed; destroyed at normal exit.
const Scenes& AllScenes()
{
    static const Scenes scenes;
    return scenes;
}

// Pixels per iteration, reported as a rate: a 24-megapixel image done in 100 ms reads as 240 MP/s.
void Report(benchmark::State& state, const cv::Mat& img, const Scene& scene)
{
    state.SetLabel(scene.name);
    state.counters["MP/s"] =
        benchmark::Counter(static_cast<double>(img.total()) * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}

// Sets to 255 the pixels the fill may change. For polarity 1 those are values above 9; otherwise
// they are values at or below 10, which takes in the page's ink of 0 to 8 and none of its paper.
cv::Mat Candidates(const cv::Mat& grey, int polarity)
{
    cv::Mat mask;
    if (polarity == 1) {
        cv::threshold(grey, mask, 9, 255, cv::THRESH_BINARY);
    } else {
        cv::threshold(grey, mask, 10, 255, cv::THRESH_BINARY_INV);
    }
    return mask;
}

void BM_Read(benchmark::State& state)
{
    const Scene& scene = AllScenes()[state.range(0)];
    cv::Mat img;
    for (auto _ : state) {
        img = cv::imread(scene.path, cv::IMREAD_GRAYSCALE);
        benchmark::DoNotOptimize(img.data);
    }
    Report(state, img, scene);
}

// The library's labelling and fill, in memory (range 1: 1 for 8-, 0 for 4-connectivity).
void BM_Label(benchmark::State& state)
{
    const Scene& scene = AllScenes()[state.range(0)];
    const cv::Mat src = cv::imread(scene.path, cv::IMREAD_GRAYSCALE);
    cv::Mat img;
    for (auto _ : state) {
        // FillSmallRegions changes img in place, so each iteration restores the source with timing
        // paused; without this, later iterations would clean an already cleaned image.
        state.PauseTiming();
        src.copyTo(img);
        state.ResumeTiming();
        specklecut::FillSmallRegions(img, scene.sizeLimit, scene.polarity, state.range(1) == 1);
        benchmark::DoNotOptimize(img.data);
    }
    Report(state, img, scene);
}

// OpenCV's labelling with statistics alone, on the candidate mask of the same image.
void BM_ConnectedComponents(benchmark::State& state)
{
    const Scene& scene = AllScenes()[state.range(0)];
    // The mask is made once, before the loop, so only the labelling is timed.
    const cv::Mat mask = Candidates(cv::imread(scene.path, cv::IMREAD_GRAYSCALE), scene.polarity);
    cv::Mat labels, stats, centroids;
    const int connectivity = state.range(1) == 1 ? 8 : 4;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            cv::connectedComponentsWithStats(mask, labels, stats, centroids, connectivity, CV_32S));
    }
    Report(state, mask, scene);
}

// The same fill done with OpenCV's labelling: mask, label, look up each label's verdict.
void BM_ConnectedComponentsFill(benchmark::State& state)
{
    const Scene& scene = AllScenes()[state.range(0)];
    const cv::Mat src = cv::imread(scene.path, cv::IMREAD_GRAYSCALE);
    // Polarity 1 fills with 0, turning small white speckles black; polarity 0 fills with 255.
    const auto fill = static_cast<std::uint8_t>(255u - 255u * static_cast<unsigned>(scene.polarity));
    const int connectivity = state.range(1) == 1 ? 8 : 4;
    cv::Mat img, labels, stats, centroids;
    std::vector<std::uint8_t> small;
    for (auto _ : state) {
        state.PauseTiming();
        src.copyTo(img);
        state.ResumeTiming();
        const int n = cv::connectedComponentsWithStats(Candidates(img, scene.polarity), labels, stats, centroids,
                                                       connectivity, CV_32S);
        // Label 0 marks the pixels outside every candidate region and keeps the value 0, so those
        // pixels are left as they are. A region of exactly sizeLimit pixels, 40 for the speckles,
        // is still filled.
        small.assign(static_cast<std::size_t>(n), 0);
        for (int i = 1; i < n; ++i) {
            small[static_cast<std::size_t>(i)] = stats.at<int>(i, cv::CC_STAT_AREA) <= scene.sizeLimit ? 1 : 0;
        }
        for (int y = 0; y < img.rows; ++y) {
            const int* l = labels.ptr<int>(y);
            std::uint8_t* p = img.ptr<std::uint8_t>(y);
            for (int x = 0; x < img.cols; ++x) {
                p[x] = small[static_cast<std::size_t>(l[x])] ? fill : p[x];
            }
        }
        benchmark::DoNotOptimize(img.data);
    }
    Report(state, img, scene);
}

void BM_Write(benchmark::State& state)
{
    const Scene& scene = AllScenes()[state.range(0)];
    cv::Mat img = cv::imread(scene.path, cv::IMREAD_GRAYSCALE);
    // Cleaned once, with 8-connectivity, before the loop; only imwrite is timed.
    specklecut::FillSmallRegions(img, scene.sizeLimit, scene.polarity, true);
    const std::string out = AllScenes().Output(scene);
    for (auto _ : state) {
        if (!cv::imwrite(out, img)) {
            state.SkipWithError("imwrite failed");
        }
    }
    Report(state, img, scene);
}

void BM_RemoveSmallRegion(benchmark::State& state)
{
    const Scene& scene = AllScenes()[state.range(0)];
    const std::string out = AllScenes().Output(scene);
    for (auto _ : state) {
        if (RemoveSmallRegion(scene.path.c_str(), out.c_str(), scene.sizeLimit, scene.polarity, 1) != SPECKLECUT_OK) {
            state.SkipWithError("RemoveSmallRegion failed");
        }
    }
    Report(state, cv::imread(scene.path, cv::IMREAD_GRAYSCALE), scene);
}

BENCHMARK(BM_Read)->ArgName("scene")->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();
// Each scene runs with 8- and with 4-connectivity, as the pair {scene, eight}; the OpenCV-based
// fill below runs with 8-connectivity only.
BENCHMARK(BM_Label)
    ->ArgNames({"scene", "eight"})
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ConnectedComponents)
    ->ArgNames({"scene", "eight"})
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ConnectedComponentsFill)
    ->ArgNames({"scene", "eight"})
    ->ArgsProduct({{0, 1}, {1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Write)->ArgName("scene")->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RemoveSmallRegion)->ArgName("scene")->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
