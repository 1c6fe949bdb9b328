// velvane_model_eval: scores every colour model on simulated cameras with
// known truth.
//
// For each camera the 24 chart patches are "photographed" (each measuring
// window 21 x 21 pixels of noisy, rounded camera values, averaged), every
// model is fitted to them, and the fitted conversion is applied, through
// the same prepared transform that `velvane convert` uses, to colours that
// are not on the chart: random surface colours inside the sRGB gamut, L* 15
// to 95, photographed without noise (rounded to the file's 8 or 16 bits).
// The error is CIEDE2000 against the true L*a*b*.
//
// Usage: velvane_model_eval [colours, default 5000]
//        velvane_model_eval --check-depth   (a test: 16-bit files beat 8 bits)

#include "ColorModelFit.h"
#include "DeltaE.h"
#include "Lab.h"
#include "CameraScale.h"
#include "Processor.h"
#include "SampleColour.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

const cv::Matx33d kXyzToSrgb(3.2406, -1.5372, -0.4986, -0.9689, 1.8758, 0.0415, 0.0557, -0.2040, 1.0570);

// A simulated camera: XYZ (/100) to linear R, G, B through a matrix, white
// balance gains, a tone curve to 8-bit levels, noise in levels.
struct SimCamera {
    std::string name;
    cv::Matx33d matrix;  // XYZ / 100 to linear R, G, B, gains included
    std::function<double(double)> tone;
    double noise;
    // The sensor's bits and the file's: 8 and 8, or a deeper sensor written
    // to 16-bit files (its codes scaled to 0 to 65535), or the same sensor
    // quantised to 8 bits.
    int sensorBits = 8;
    int fileBits = 8;
    // A phone's local contrast boost: each level pushed away from the mean
    // level of its surroundings by this share of the difference (the
    // chart's neighbouring patches; for a colour off the chart, the 18 %
    // grey that scenes average to).
    double localContrast = 0.0;

    cv::Vec3d Boosted(const cv::Vec3d& level, const cv::Vec3d& surround) const
    {
        cv::Vec3d out;
        for (int c = 0; c < 3; ++c) {
            out[c] = std::clamp(level[c] + localContrast * (level[c] - surround[c]), 0.0, 255.0);
        }
        return out;
    }

    // A level (0 to 255 scale) as the file holds it, on the same scale.
    double Quantised(double level) const { return fileBits == 8 ? Byte(level) : Word(level) / 257.0; }
    double Byte(double level) const { return std::clamp(std::round(level), 0.0, 255.0); }
    // The 16-bit file value of a level read by a sensorBits sensor.
    uint16_t Word(double level) const
    {
        const double top = std::ldexp(1.0, sensorBits) - 1.0;
        const double code = std::clamp(std::round(level / 255.0 * top), 0.0, top);
        return static_cast<uint16_t>(std::lround(code * 65535.0 / top));
    }

    cv::Vec3d Levels(const cv::Vec3d& xyz) const
    {
        const cv::Vec3d rgb = matrix * (xyz * 0.01);
        // B, G, R order, as the program reads images.
        return {tone(std::max(rgb[2], 0.0)), tone(std::max(rgb[1], 0.0)), tone(std::max(rgb[0], 0.0))};
    }
};

cv::Matx33d WithGains(const cv::Matx33d& raw, const cv::Vec3d& whiteTarget)
{
    const cv::Vec3d white = raw * (samples::kSystemWhite * 0.01);
    return cv::Matx33d::diag(
               cv::Vec3d(whiteTarget[0] / white[0], whiteTarget[1] / white[1], whiteTarget[2] / white[2])) *
           raw;
}

std::vector<SimCamera> Cameras()
{
    std::vector<SimCamera> cams;
    // 1. The sample data's camera: sRGB primaries with cross-talk, warm
    //    gains, gamma 2.2 with a shadow toe from a black level of 16.
    const cv::Matx33d crossTalk(0.78, 0.17, 0.05, 0.09, 0.80, 0.11, 0.04, 0.16, 0.80);
    cams.push_back({"sample (sRGB + cross-talk, gamma 2.2 toe, warm, noise 1.5)",
                    WithGains(crossTalk * kXyzToSrgb, {0.95, 1.0, 0.88}),
                    [](double x) { return 16.0 + 216.0 * std::pow(x, 1.0 / 2.2) * (x / (x + 0.01)); }, 1.5});
    // 2. Wide-gamut sensor primaries (Adobe RGB), strong cross-talk, the
    //    sRGB transfer curve, a cool cast, more noise.
    const cv::Matx33d xyzToAdobe(2.0414, -0.5649, -0.3447, -0.9693, 1.8760, 0.0416, 0.0134, -0.1184, 1.0154);
    const cv::Matx33d heavyTalk(0.70, 0.22, 0.08, 0.14, 0.70, 0.16, 0.06, 0.24, 0.70);
    cams.push_back({"wide (Adobe RGB primaries, heavy cross-talk, sRGB curve, cool, noise 3)",
                    WithGains(heavyTalk * xyzToAdobe, {0.85, 1.0, 1.05}),
                    [](double x) {
                        const double s = x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055;
                        return 8.0 + 235.0 * std::min(s, 1.0);
                    },
                    3.0});
    // 3. A log-like curve (film-like shoulder), sRGB primaries with mild
    //    cross-talk, neutral balance, little noise, underexposed by a third.
    const cv::Matx33d mildTalk(0.90, 0.08, 0.02, 0.05, 0.90, 0.05, 0.02, 0.08, 0.90);
    cams.push_back({"log (mild cross-talk, log curve, neutral, underexposed, noise 1)",
                    WithGains(mildTalk * kXyzToSrgb, {0.66, 0.66, 0.66}),
                    [](double x) { return 24.0 + 220.0 * std::log1p(40.0 * x) / std::log1p(40.0); }, 1.0});
    // 4. A linear 12-bit sensor (machine vision, raw data) with a black
    //    level of 64 codes, written to 16-bit files; then the very same
    //    scene quantised to 8 bits.
    const auto linear = [](double x) { return (64.0 + 3900.0 * std::min(x, 1.0)) * 255.0 / 4095.0; };
    SimCamera deep{"linear 12-bit sensor, 16-bit files (cross-talk, noise 0.1)",
                   WithGains(crossTalk * kXyzToSrgb, {0.92, 0.92, 0.92}),
                   linear,
                   0.1,
                   12,
                   16};
    cams.push_back(deep);
    deep.name = "the same linear sensor quantised to 8 bits";
    deep.fileBits = 8;
    cams.push_back(deep);
    // 5. A phone: saturation boosted in linear light (vivid colours), an
    //    sRGB curve with an S-shaped contrast curve on top, a local contrast
    //    boost of 8 %, noise 2.
    const cv::Matx33d vivid = [] {
        // Each channel pushed away from the luminance by 15 %.
        const cv::Vec3d y(0.2126, 0.7152, 0.0722);
        cv::Matx33d m = cv::Matx33d::eye() * 1.15;
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                m(r, c) -= 0.15 * y[c];
            }
        }
        return m;
    }();
    SimCamera phone{"phone (vivid colours +15 %, sRGB curve with an S-curve, local contrast +8 %, noise 2)",
                    WithGains(vivid * kXyzToSrgb, {0.97, 1.0, 0.95}),
                    [](double x) {
                        const double s = x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055;
                        const double t = std::min(s, 1.0);
                        const double curve = t + 0.12 * std::sin(2.0 * M_PI * t) / (2.0 * M_PI) * -1.0;
                        return 4.0 + 248.0 * curve;
                    },
                    2.0};
    phone.localContrast = 0.08;
    cams.push_back(phone);
    return cams;
}

struct Stats {
    double mean = 0, median = 0, p95 = 0, max = 0;
};

Stats Summary(std::vector<double> v)
{
    Stats s;
    std::sort(v.begin(), v.end());
    double sum = 0;
    for (double x : v) {
        sum += x;
    }
    s.mean = sum / static_cast<double>(v.size());
    const auto q = [&](double p) {
        const double pos = p * static_cast<double>(v.size() - 1);
        const size_t lo = static_cast<size_t>(pos);
        const size_t hi = std::min(lo + 1, v.size() - 1);
        return v[lo] + (pos - static_cast<double>(lo)) * (v[hi] - v[lo]);
    };
    s.median = q(0.5);
    s.p95 = q(0.95);
    s.max = v.back();
    return s;
}

}  // namespace

int main(int argc, char** argv)
{
    // --check-depth: exit 1 unless the 12-bit sensor's 16-bit files convert
    // colours off the chart more accurately than the same scene at 8 bits.
    const bool checkDepth = argc > 1 && std::string(argv[1]) == "--check-depth";
    const int colours = checkDepth ? 2000 : argc > 1 ? std::atoi(argv[1]) : 5000;
    std::vector<double> autoOffChart;  // per camera
    const auto chart = samples::ChartXYZ();
    cv::Mat xyz(24, 3, CV_64FC1);
    for (int k = 0; k < 24; ++k) {
        for (int c = 0; c < 3; ++c) {
            xyz.at<double>(k, c) = chart[static_cast<size_t>(k)][c];
        }
    }
    const double white[3] = {kWhiteX, kWhiteY, kWhiteZ};

    std::printf(
        "| camera | model | chart mean (in-sample) | chart mean (leave-one-out) | off-chart mean | median | "
        "p95 | max | lowest L* |\n|---|---|---|---|---|---|---|---|---|\n");
    for (const SimCamera& cam : Cameras()) {
        // The chart, photographed: each window's mean of noisy rounded pixels.
        cv::RNG rng(20261212);
        cv::Mat patches(24, 3, CV_32FC1);
        for (int k = 0; k < 24; ++k) {
            cv::Vec3d level = cam.Levels(chart[static_cast<size_t>(k)]);
            if (cam.localContrast > 0.0) {
                // The surroundings: the patches beside it on the chart's grid.
                cv::Vec3d around(0, 0, 0);
                int n = 0;
                for (const int d : {-6, 6, -1, 1}) {
                    const int j = k + d;
                    if (j >= 0 && j < 24 && (std::abs(d) == 6 || j / 6 == k / 6)) {
                        around += cam.Levels(chart[static_cast<size_t>(j)]);
                        ++n;
                    }
                }
                level = cam.Boosted(level, around / n);
            }
            for (int c = 0; c < 3; ++c) {
                double sum = 0;
                for (int i = 0; i < 21 * 21; ++i) {
                    sum += cam.Quantised(level[c] + rng.gaussian(cam.noise));
                }
                patches.at<float>(k, c) = static_cast<float>(sum / (21 * 21));
            }
        }
        // Off-chart surface colours with their true L*a*b* and pixels as the
        // camera's files hold them.
        std::vector<cv::Vec3d> truth;
        std::vector<cv::Vec3b> pixels;
        std::vector<cv::Vec3w> words;
        cv::RNG pick(7);
        while (static_cast<int>(truth.size()) < colours) {
            const cv::Vec3d lab(pick.uniform(15.0, 95.0), pick.uniform(-70.0, 70.0), pick.uniform(-70.0, 70.0));
            const cv::Vec3d x = samples::LabToXYZ(lab, samples::kSystemWhite);
            const cv::Vec3d srgb = kXyzToSrgb * (x * 0.01);
            if (srgb[0] < 0.0 || srgb[1] < 0.0 || srgb[2] < 0.0 || srgb[0] > 0.95 || srgb[1] > 0.95 || srgb[2] > 0.95) {
                continue;
            }
            cv::Vec3d level = cam.Levels(x);
            if (cam.localContrast > 0.0) {
                // A scene's surroundings average to about an 18 % grey.
                level = cam.Boosted(level, cam.Levels(samples::kSystemWhite * 0.18));
            }
            truth.push_back(lab);
            pixels.push_back(cv::Vec3b(static_cast<uchar>(cam.Byte(level[0])), static_cast<uchar>(cam.Byte(level[1])),
                                       static_cast<uchar>(cam.Byte(level[2]))));
            words.push_back(cv::Vec3w(cam.Word(level[0]), cam.Word(level[1]), cam.Word(level[2])));
        }

        for (const ModelInfo& info : KnownModels()) {
            ColorModel model;
            std::string error;
            if (!FitColorModel(info.name, patches, xyz, -1, model, error)) {
                std::printf("| %s | %s | fit refused: %s |||||||\n", cam.name.c_str(), info.name, error.c_str());
                continue;
            }
            std::vector<double> inSample, loo, off;
            for (int k = 0; k < 24; ++k) {
                double ref[3], fitted[3], bgr[3];
                XYZToLab(xyz.ptr<double>(k), white, ref);
                for (int c = 0; c < 3; ++c) {
                    bgr[c] = patches.at<float>(k, c);
                }
                model.Convert(bgr, fitted);
                inSample.push_back(DeltaE00(ref, fitted));
                ColorModel without;
                if (FitColorModel(info.name, patches, xyz, k, without, error)) {
                    without.Convert(bgr, fitted);
                    loo.push_back(DeltaE00(ref, fitted));
                }
            }
            const Pipeline transform(model, PipelineOutput::kLab);
            double lowest = 1e9;
            for (size_t i = 0; i < truth.size(); ++i) {
                double lab[3];
                double bgr[3];
                for (int c = 0; c < 3; ++c) {
                    bgr[c] = cam.fileBits == 8 ? CameraValue(pixels[i].val[c]) : CameraValue(words[i].val[c]);
                }
                transform.Apply(bgr, lab);
                const double ref[3] = {truth[i][0], truth[i][1], truth[i][2]};
                off.push_back(DeltaE00(ref, lab));
                lowest = std::min(lowest, lab[0]);
            }
            const Stats a = Summary(inSample), l = Summary(loo), o = Summary(off);
            if (std::string(info.name) == "auto") {
                autoOffChart.push_back(o.mean);
            }
            std::printf("| %s | %s | %.2f | %.2f%s | %.2f | %.2f | %.2f | %.2f | %.1f |\n", cam.name.c_str(), info.name,
                        a.mean, l.mean, loo.size() < 24 ? " (some refused)" : "", o.mean, o.median, o.p95, o.max,
                        lowest);
        }
    }
    if (checkDepth) {
        const size_t n = autoOffChart.size();
        const bool deeper = n >= 2 && autoOffChart[n - 2] < autoOffChart[n - 1];
        std::printf("off-chart mean, auto: 16-bit files %.3f, 8 bits %.3f: %s\n", n >= 2 ? autoOffChart[n - 2] : -1.0,
                    n >= 2 ? autoOffChart[n - 1] : -1.0, deeper ? "16 bits more accurate" : "NOT more accurate");
        return deeper ? 0 : 1;
    }
    return 0;
}
