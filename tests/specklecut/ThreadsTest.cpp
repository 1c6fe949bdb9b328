// RemoveSmallRegion called from 8 threads at once, each on files of its own, as the
// header promises is safe. scripts/test.sh also runs this under ThreadSanitizer.
#include "specklecut.h"

#include "../support/TempDir.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// A grey picture with specks of 1 to 4 pixels and larger blobs; `seed` varies it.
cv::Mat Specks(int seed)
{
    cv::Mat img(60, 80, CV_8UC1, cv::Scalar(0));
    cv::RNG rng(static_cast<uint64_t>(seed) + 1);
    for (int i = 0; i < 40; ++i) {
        const int x = rng.uniform(0, 76), y = rng.uniform(0, 56), s = rng.uniform(1, 5);
        img(cv::Rect(x, y, s, s)).setTo(rng.uniform(10, 256));
    }
    return img;
}

TEST(RemoveSmallRegion, ConcurrentCallsOnDistinctFilesGiveTheSingleThreadResults)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 6;
    TempDir dir;
    const std::vector<std::string> formats = {".png", ".bmp", ".pgm", ".tif"};
    std::vector<std::string> sources, expected;
    for (int t = 0; t < kThreads; ++t) {
        const std::string ext = formats[static_cast<size_t>(t) % formats.size()];
        sources.push_back(dir / ("in" + std::to_string(t) + ".png"));
        ASSERT_TRUE(cv::imwrite(sources.back(), Specks(t)));
        const std::string once = dir / ("once" + std::to_string(t) + ext);
        ASSERT_EQ(RemoveSmallRegion(sources.back().c_str(), once.c_str(), 9, 1, t % 2), SPECKLECUT_OK);
        expected.push_back(ReadFile(once));
    }

    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::string ext = formats[static_cast<size_t>(t) % formats.size()];
            const std::string target = dir / ("out" + std::to_string(t) + ext);
            for (int round = 0; round < kRounds; ++round) {
                if (RemoveSmallRegion(sources[static_cast<size_t>(t)].c_str(), target.c_str(), 9, 1, t % 2) !=
                        SPECKLECUT_OK ||
                    ReadFile(target) != expected[static_cast<size_t>(t)]) {
                    ++failures;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
    // Every result was changed by the fill, and no temporary file is left.
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_NE(cv::norm(cv::imread(dir / ("once" + std::to_string(t) + formats[static_cast<size_t>(t) % 4]),
                                      cv::IMREAD_GRAYSCALE),
                           Specks(t), cv::NORM_INF),
                  0.0);
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
    }
}

}  // namespace
