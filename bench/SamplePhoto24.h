#pragma once

// The sample photograph scaled to 6000 x 4000 (INTER_CUBIC; bench_python.py
// makes the same 8-bit one with OpenCV's Python binding), shared by the
// benchmarks of the conversion. 0: 8 bits; 1: 16 bits with the low bits
// noisy (v x 257 plus 0 to 256, saturated), so that its colours hardly
// repeat; 2: that 16-bit photograph rounded to 8 bits.

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

inline const cv::Mat& SamplePhoto24(int deep)
{
    static const cv::Mat eight = [] {
        cv::Mat p = cv::imread(VELVANE_SAMPLES_DIR "/photo.png", cv::IMREAD_COLOR), big;
        cv::resize(p, big, cv::Size(6000, 4000), 0, 0, cv::INTER_CUBIC);
        return big;
    }();
    static const cv::Mat sixteen = [] {
        cv::Mat s;
        eight.convertTo(s, CV_16U, 257.0);
        cv::Mat noise(s.size(), CV_16UC3);
        cv::randu(noise, 0, 257);
        return cv::Mat(s + noise);
    }();
    static const cv::Mat quantised = [] {
        cv::Mat q;
        sixteen.convertTo(q, CV_8U, 1.0 / 257.0);
        return q;
    }();
    return deep == 1 ? sixteen : deep == 2 ? quantised : eight;
}
