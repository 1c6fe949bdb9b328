#pragma once

// A test that runs in a temporary working folder holding a copy of the
// shipped reference data (data/), with the shipped sample calibration
// photograph and photograph loaded. The including target defines
// VELVANE_SAMPLES, the samples folder.

#include "TempDir.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <filesystem>

class SampleFolderTest : public testing::Test {
protected:
    void SetUp() override
    {
        old_ = std::filesystem::current_path();
        std::filesystem::copy(VELVANE_SAMPLES "/data", dir_.path() / "data");
        std::filesystem::current_path(dir_.path());
        calibration_ = cv::imread(VELVANE_SAMPLES "/calibration.jpg");
        photo_ = cv::imread(VELVANE_SAMPLES "/photo.png");
        ASSERT_FALSE(calibration_.empty());
        ASSERT_FALSE(photo_.empty());
    }
    void TearDown() override { std::filesystem::current_path(old_); }

    TempDir dir_;
    std::filesystem::path old_;
    cv::Mat calibration_;  // calibration.jpg
    cv::Mat photo_;        // photo.png
};
