// Image reading from several threads at once: every damaged file is reported
// as damaged, every sound one is read, and standard error is left as it was.
#include "ImageFile.h"
#include "../support/TempDir.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <atomic>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

TEST(ReadImageFile, ConcurrentReadsKeepTheirOwnDecoderMessages)
{
    TempDir dir;
    cv::Mat noise(200, 300, CV_8UC3);
    cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(256));
    const std::string good = dir / "good.png";
    ASSERT_TRUE(cv::imwrite(good, noise));
    const std::string bytes = ReadFile(good);
    // Whole, but with bytes of its image data changed: only the decoder can
    // tell (a CRC error).
    std::string changed = bytes;
    for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 16; ++i) {
        changed[i] = static_cast<char>(~changed[i]);
    }
    const std::string damaged = dir.Write("damaged.png", changed);

    struct stat before {};
    ASSERT_EQ(fstat(STDERR_FILENO, &before), 0);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 12; ++i) {
                const bool readDamaged = (t + i) % 2 == 0;
                std::string problem;
                const cv::Mat image = ReadImageFile(readDamaged ? damaged : good, cv::IMREAD_COLOR, &problem);
                const bool ok = readDamaged
                                    ? image.empty() && problem.rfind("the file is damaged (libpng error", 0) == 0
                                    : !image.empty() && problem.empty();
                wrong += ok ? 0 : 1;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    struct stat after {};
    ASSERT_EQ(fstat(STDERR_FILENO, &after), 0);
    EXPECT_EQ(after.st_dev, before.st_dev);
    EXPECT_EQ(after.st_ino, before.st_ino);
}
