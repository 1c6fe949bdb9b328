/*
 * Simulates a camera for the sample data. The constructor builds one XYZ-to-camera matrix from
 * sRGB primaries, channel cross-talk and white-balance gains. Linear maps an XYZ colour through
 * that matrix to clipped linear values in B, G, R order. Expose turns a linear CV_32FC3 image into
 * an 8-bit image: it applies Tone to each value, adds Gaussian noise in output levels, blurs and
 * converts.
 */
#include "SampleCamera.h"

#include "SampleColour.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace samples {

Camera::Camera()
{
    // Linear sRGB from XYZ (/100), then cross-talk between the colour
    // channels (rows R, G, B; each row sums to 1).
    const cv::Matx33d xyzToSrgb(3.2406, -1.5372, -0.4986, -0.9689, 1.8758, 0.0415, 0.0557, -0.2040, 1.0570);
    const cv::Matx33d crossTalk(0.78, 0.17, 0.05, 0.09, 0.80, 0.11, 0.04, 0.16, 0.80);
    // Cross-talk is applied after the sRGB matrix, so each camera channel is a mix of the three
    // linear sRGB channels.
    const cv::Matx33d raw = crossTalk * xyzToSrgb;
    // Gains: the system white gives R 0.95, G 1.0, B 0.88.
    const cv::Vec3d white = raw * (kSystemWhite * 0.01);
    const cv::Vec3d target(0.95, 1.0, 0.88);
    // Each gain is target over the raw response to the system white (R gain = 0.95 / white[0]), so
    // gain * raw maps the system white exactly to 0.95, 1.0, 0.88.
    const cv::Matx33d gain =
        cv::Matx33d::diag(cv::Vec3d(target[0] / white[0], target[1] / white[1], target[2] / white[2]));
    xyzToCamera = gain * raw;
}

cv::Vec3f Camera::Linear(const cv::Vec3d& xyz) const
{
    const cv::Vec3d rgb = xyzToCamera * (xyz * 0.01);
    // Reversed to B, G, R; negative (out-of-gamut) responses are clamped to 0.
    return {static_cast<float>(std::max(rgb[2], 0.0)), static_cast<float>(std::max(rgb[1], 0.0)),
            static_cast<float>(std::max(rgb[0], 0.0))};
}

// The toe factor x / (x + 0.01) pulls shadows towards the black level 16. At linear 0.01 it halves
// the gamma value; at 1.0 it is about 0.990, giving about 229.9. Non-positive input returns 16
// without calling pow.
double Camera::Tone(double linear)
{
    if (linear <= 0.0) {
        return 16.0;
    }
    const double toe = linear / (linear + 0.01);
    return 16.0 + 216.0 * std::pow(linear, 1.0 / 2.2) * toe;
}

cv::Mat Camera::Expose(const cv::Mat& linearBgr, double noiseSigma, std::uint64_t seed) const
{
    CV_Assert(linearBgr.type() == CV_32FC3);
    cv::Mat levels(linearBgr.size(), CV_32FC3);
    for (int y = 0; y < linearBgr.rows; ++y) {
        const cv::Vec3f* in = linearBgr.ptr<cv::Vec3f>(y);
        cv::Vec3f* out = levels.ptr<cv::Vec3f>(y);
        for (int x = 0; x < linearBgr.cols; ++x) {
            for (int c = 0; c < 3; ++c) {
                out[x][c] = static_cast<float>(Tone(in[x][c]));
            }
        }
    }
    if (noiseSigma > 0.0) {
        cv::Mat noise(linearBgr.size(), CV_32FC3);
        cv::RNG rng(seed);
        // Noise is added after the tone curve, so noiseSigma is in output levels, and the blur
        // that follows smooths it over neighbouring pixels.
        rng.fill(noise, cv::RNG::NORMAL, 0.0, noiseSigma);
        levels += noise;
    }
    cv::GaussianBlur(levels, levels, cv::Size(0, 0), kBlurSigma, kBlurSigma, cv::BORDER_REPLICATE);
    cv::Mat image;
    // convertTo rounds and saturates to 0 to 255.
    levels.convertTo(image, CV_8UC3);
    return image;
}

}  // namespace samples
