/*
 * Implements the state the chart detectors share: template and photograph loading, chart
 * parameters, patch layouts and measuring. A photograph deeper than 8 bits is kept twice, as an
 * 8-bit copy for searching and as the original for measuring. Patch centres come from a detection
 * or from SetPatchLayout, which set patchesLaidOut; MeasurePatches refuses until then and reads
 * windows whose half sizes WindowHalfSize gives. Loading or setting a photograph and measuring its
 * patches each clear the region of interest.
 */
#include "CDetect.h"

#include "FormatText.h"

#include "ImageFile.h"
#include "ReferencePath.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <omp.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace {

// Reads an image as 8-bit B, G, R, turned as its EXIF orientation says (as
// every photograph the program reads).
cv::Mat ReadColorImage(const std::string& path, std::string& problem, bool deep = false)
{
    ImageReadOptions options;
    options.deep = deep;
    return ReadImageFile(path, cv::IMREAD_COLOR, &problem, options);
}

}  // namespace

const char* CDetect::SearchName(Search search)
{
    return search == Search::kFast ? "fast" : "exhaustive";
}

cv::Mat ReadChartTemplate(const char* path, MessageSink* sink)
{
    std::string problem;
    // The path is resolved as a reference file path; on failure both messages go to the sink and
    // the empty image is returned.
    cv::Mat image = ReadColorImage(ResolveReferencePath(path), problem);
    if (image.empty()) {
        ReportTo(sink, MessageSink::Kind::kError, "Can't open template file.");
        ReportTo(sink, MessageSink::Kind::kError, std::string(path) + ": " + problem);
    }
    return image;
}

bool CDetect::ReadTemplateImage(const char* path)
{
    templateImage.release();
    templateImage = ReadChartTemplate(path, diagnostics);
    return !templateImage.empty();
}

bool CDetect::LoadChartTemplate(const char* path, int count, double step, int halfSize)
{
    if (!ReadTemplateImage(path)) {
        return false;
    }
    SetChart(count, step, halfSize);
    return true;
}

void CDetect::UseChartTemplate(const cv::Mat& image, int count, double step, int halfSize)
{
    CV_Assert(image.type() == CV_8UC3 && !image.empty());
    // cv::Mat assignment shares the caller's pixels rather than copying them.
    templateImage = image;
    SetChart(count, step, halfSize);
}

void CDetect::SetChart(int count, double step, int halfSize)
{
    patchCount = count;
    angleStep = step;
    patchHalfSize = halfSize;
    // A fresh table of count default points; patchesLaidOut is cleared so that measuring waits for
    // a new layout.
    patchCenters.assign(static_cast<size_t>(count), cv::Point());
    patchesLaidOut = false;
}

bool CDetect::LoadInputImage(const char* path)
{
    // Cleared first, so a failed read leaves no photograph and MeasurePatches refuses.
    inputImage.release();
    deepImage.release();
    ResetInputRoi();
    std::string problem;
    const cv::Mat image = ReadColorImage(path, problem, true);
    ReportTo(diagnostics, MessageSink::Kind::kProgress, std::string("Reading : ") + path);
    if (!image.empty()) {
        SetInputImage(image);
    }
    if (inputImage.empty()) {
        ReportTo(diagnostics, MessageSink::Kind::kError, "Can't open input file for detection.");
        ReportTo(diagnostics, MessageSink::Kind::kError, std::string(path) + ": " + problem);
        return false;
    }
    return true;
}

void CDetect::SetInputImage(const cv::Mat& image)
{
    CV_Assert(image.type() == CV_8UC3 || image.type() == CV_16UC3 || image.type() == CV_32FC3);
    if (image.depth() == CV_8U) {
        // An 8-bit image is used as it is, and any earlier deep copy is dropped.
        inputImage = image;
        deepImage.release();
    } else {
        // The search looks at 8 bits; the patches are measured at full depth.
        image.convertTo(inputImage, CV_8U, DeepScale(image.depth()));
        deepImage = image;
    }
    ResetInputRoi();
}

double CDetect::DeepScale(int depth)
{
    return depth == CV_16U ? 1.0 / 257.0 : depth == CV_32F ? 255.0 : 1.0;
}

void CDetect::SampleLimits(double& lowest, double& highest) const
{
    const bool floating = !deepImage.empty() && deepImage.depth() == CV_32F;
    lowest = floating ? -HUGE_VAL : 0.0;
    highest = floating ? HUGE_VAL : 255.0;
}

void CDetect::SetPatchLayout(const std::vector<cv::Point>& centres, int halfSize)
{
    SetPatchLayout(centres, std::vector<int>(centres.size(), halfSize));
}

void CDetect::SetPatchLayout(const std::vector<cv::Point>& centres, const std::vector<int>& halfSizes)
{
    // The layout must hold exactly patchCount centres, with one non-negative half size for each.
    CV_Assert(static_cast<int>(centres.size()) == patchCount && halfSizes.size() == centres.size() &&
              *std::min_element(halfSizes.begin(), halfSizes.end()) >= 0);
    patchCenters = centres;
    windowHalfSizes = halfSizes;
    patchesLaidOut = true;
}

int CDetect::WindowHalfSize() const
{
    return windowHalfSizes.empty() ? patchHalfSize : *std::max_element(windowHalfSizes.begin(), windowHalfSizes.end());
}

void CDetect::SetInputRoi(const cv::Rect& roi)
{
    // Clipped to the current photograph, so a region set before any image is loaded becomes empty.
    inputRoi = roi & cv::Rect(0, 0, inputImage.cols, inputImage.rows);
    hasRoi = true;
}

void CDetect::ResetInputRoi()
{
    inputRoi = cv::Rect();
    hasRoi = false;
}

bool CDetect::MeasurePatches(cv::Mat& samples, cv::Mat* deviations)
{
    if (inputImage.empty()) {
        ReportTo(diagnostics, MessageSink::Kind::kError,
                 "No calibration photograph is loaded: the chart patches cannot be measured.");
        return false;
    }
    if (!patchesLaidOut) {
        ReportTo(diagnostics, MessageSink::Kind::kError,
                 "The chart has not been located: the chart patches cannot be measured.");
        return false;
    }
    samples.release();
    cv::Mat result(patchCount, 3, CV_32FC1);
    // Starts at -1, so a patch with no window keeps the -1 the header promises.
    cv::Mat spread(patchCount, 3, CV_64FC1, cv::Scalar::all(-1.0));
    const cv::Rect whole(0, 0, inputImage.cols, inputImage.rows);
    // Camera values on the 0 to 255 scale whatever the depth: a 16-bit value
    // v counts as v / 257, a floating-point one as v x 255.
    const cv::Mat& measured = deepImage.empty() ? inputImage : deepImage;
    // Divided by 257 rather than multiplied by its inverse, so that a
    // 16-bit photograph made of 8-bit values times 257 measures as they do.
    const auto toScale = [&](double v) {
        // For example, a 16-bit mean of 32896 gives 128 and a floating-point mean of 0.5 gives
        // 127.5.
        return measured.depth() == CV_16U ? v / 257.0 : v * DeepScale(measured.depth());
    };
    for (int i = 0; i < patchCount; ++i) {
        const cv::Point c = patchCenters[static_cast<size_t>(i)];
        const int h = WindowHalfSize(i);
        const int s = 2 * h + 1;
        const cv::Point topLeft(c.x - h, c.y - h);
        const cv::Point bottomRight(c.x + h, c.y + h);
        cv::Scalar mean(-1.0, -1.0, -1.0);
        // Only one corner needs to be inside; the window is clipped to the photograph, so a patch
        // at the edge is measured on its visible part.
        if (whole.contains(topLeft) || whole.contains(bottomRight)) {
            const cv::Mat window = measured(cv::Rect(topLeft.x, topLeft.y, s, s) & whole);
            mean = cv::mean(window);
            if (measured.depth() != CV_8U) {
                for (int ch = 0; ch < 3; ++ch) {
                    mean[ch] = toScale(mean[ch]);
                }
            }
            if (deviations) {
                cv::Scalar m, sd;
                // meanStdDev computes the mean again, but only its deviation is kept, scaled like
                // the mean because a standard deviation scales linearly.
                cv::meanStdDev(window, m, sd);
                for (int ch = 0; ch < 3; ++ch) {
                    spread.at<double>(i, ch) = measured.depth() == CV_8U ? sd[ch] : toScale(sd[ch]);
                }
            }
        }
        float* row = result.ptr<float>(i);
        for (int ch = 0; ch < 3; ++ch) {
            row[ch] = static_cast<float>(mean[ch]);
        }
    }
    // Cleared after each successful measurement, so a later search covers the whole photograph
    // unless a new region is set.
    ResetInputRoi();
    samples = result;
    if (deviations) {
        *deviations = spread;
    }
    return true;
}

bool CDetect::PatchesInside(int* outside) const
{
    const cv::Rect whole(0, 0, inputImage.cols, inputImage.rows);
    for (int i = 0; i < patchCount; ++i) {
        const cv::Point c = patchCenters[static_cast<size_t>(i)];
        const int h = WindowHalfSize(i);
        const cv::Rect window(c.x - h, c.y - h, 2 * h + 1, 2 * h + 1);
        // A window cut by the intersection no longer equals itself, so even one pixel outside
        // counts.
        if ((window & whole) != window) {
            if (outside) {
                *outside = i;
            }
            return false;
        }
    }
    return true;
}
