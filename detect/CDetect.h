#pragma once

#include "MessageSink.h"

#include <opencv2/core.hpp>

#include <vector>

// Reads the chart template image at `path` (a reference file path as the
// program writes it, see ResolveReferencePath) as 8-bit B, G, R; reports
// "Can't open template file." and the reason (errors) and returns an empty
// image when it cannot.
cv::Mat ReadChartTemplate(const char* path, MessageSink* sink);

// Base of the colour-chart detectors. A detector holds a photograph, the
// chart's template image, the chart's parameters and the centres of its
// patches. It finds the chart by matching the template at rotations of
// `angleStep` degrees and measures the mean colour of every patch.
//
// The photograph may carry a region of interest (`SetInputRoi`): the search
// covers only that region, and positions are reported in whole-image
// coordinates.
//
// Two searches give the same answer: the exhaustive one scores the template
// at every position of the photograph; the fast one (the default) scores a
// reduced template over a reduced photograph, keeps the best few places of
// each angle and scores the full template only in small windows around them
// (see FindRotatedTemplate).
class CDetect {
public:
    enum class Search { kFast, kExhaustive };
    // "fast" or "exhaustive", as the calibration file records it.
    static const char* SearchName(Search search);

    CDetect() = default;
    virtual ~CDetect() = default;

    CDetect(const CDetect&) = delete;
    CDetect& operator=(const CDetect&) = delete;

    // Where the messages of the reads and the search go (nowhere by default).
    void SetDiagnostics(MessageSink* sink) { diagnostics = sink; }

    // Reads the class's template file and sets its chart parameters.
    virtual bool LoadTemplate() = 0;

    // Reads `path` as an 8-bit, 3-channel B, G, R image into the template.
    // Reports "Can't open template file." and the reason on failure.
    bool ReadTemplateImage(const char* path);
    // Reads the photograph (8 or 16 bits or floating point, see
    // SetInputImage); reports "Reading : <path>" (progress) in any case
    // and "Can't open input file for detection." and the reason (errors)
    // when the file cannot be read. Clears the region of interest.
    bool LoadInputImage(const char* path);
    // Uses an image already in memory as the photograph: B, G, R of 8 or 16
    // bits or 32-bit floating point (0 to 1). The chart is searched in an
    // 8-bit copy of a deeper one and measured at its full depth.
    void SetInputImage(const cv::Mat& image);
    // What turns a sample of `depth` into the 0 to 255 scale of the models:
    // 1 / 257 for 16 bits, 255 for floating point, 1 for 8 bits.
    static double DeepScale(int depth);
    // The lowest and highest camera value, on that scale, that the
    // photograph's samples can hold: 0 and 255 for 8 and 16 bits; none
    // (-HUGE_VAL, HUGE_VAL) for floating point.
    void SampleLimits(double& lowest, double& highest) const;

    // Finds the angle (multiples of angleStep) and the position of the
    // template's centre at which the template matches the photograph best
    // (lowest normalised squared difference; of equal scores the first
    // reported one stays). Reports one "Matching Angle ..." line (progress).
    // Returns false when no
    // template or photograph is loaded, when the search area is smaller than
    // the template, or when no angle is tried.
    //
    // The fast search (see CDetect.cpp): both images halved until the
    // template's shorter side is about kCoarseTemplateSide pixels; the
    // kCandidates best places of the reduced score map of each angle, a
    // quarter of the reduced template apart; each followed down the levels in
    // 5 x 5 windows that move while their best place lies on their edge. The
    // full-resolution scores are computed exactly (integer sums) and differ
    // from cv::matchTemplate's by about 1e-6; the reported score is the found
    // place's. A template too small to reduce is searched exhaustively.
    bool FindRotatedTemplate(cv::Point* pos, double* angle);
    void SetSearch(Search search) { searchMode = search; }
    Search SearchMode() const { return searchMode; }
    static constexpr int kCoarseTemplateSide = 96;
    static constexpr int kCandidates = 4;

    // Measures the mean B, G, R of every patch square (clipped to the
    // photograph) into a new patchCount x 3 CV_32FC1 matrix; a patch whose
    // square has neither corner inside the photograph gives -1.0 three times.
    // Needs the patch centres of a detection. Clears the region of interest.
    // With `deviations`, also the standard deviation of each channel inside
    // each window (patchCount x 3 CV_64FC1; -1 where the mean is -1).
    bool MeasurePatches(cv::Mat& samples, cv::Mat* deviations = nullptr);
    // Whether the measuring window of every patch lies wholly inside the
    // photograph; `outside` gets the first patch that does not.
    bool PatchesInside(int* outside = nullptr) const;

    // Puts the patch centres where a search other than the template match
    // found them, with measuring windows of 2 halfSize + 1 pixels (one half
    // size for all, or one per patch: smaller where perspective makes the
    // patches smaller).
    void SetPatchLayout(const std::vector<cv::Point>& centres, int halfSize);
    void SetPatchLayout(const std::vector<cv::Point>& centres, const std::vector<int>& halfSizes);
    // Half the side of patch k's measuring window: the chart's own unless a
    // layout was set.
    int WindowHalfSize(int k) const
    {
        return windowHalfSizes.empty() ? patchHalfSize : windowHalfSizes[static_cast<size_t>(k)];
    }
    // The largest of them.
    int WindowHalfSize() const;

    void SetInputRoi(const cv::Rect& roi);
    void ResetInputRoi();
    bool HasInputRoi() const { return hasRoi; }
    const cv::Rect& InputRoi() const { return inputRoi; }

    const cv::Mat& InputImage() const { return inputImage; }
    const cv::Mat& TemplateImage() const { return templateImage; }
    const std::vector<cv::Point>& PatchCenters() const { return patchCenters; }
    double AngleStep() const { return angleStep; }
    int PatchCount() const { return patchCount; }
    int PatchHalfSize() const { return patchHalfSize; }
    // The score (normalised squared difference) of the last search's best
    // match; -1 before a search.
    double MatchScore() const { return lastScore; }
    // The angle and template-centre position of that match.
    double MatchAngle() const { return lastAngle; }
    cv::Point MatchPosition() const { return lastPosition; }

protected:
    // Shared body of LoadTemplate: reads the template, then sets the chart
    // parameters and a fresh table of patchCount centres.
    bool LoadChartTemplate(const char* path, int count, double step, int halfSize);
    // The same with a template image already read (8-bit, 3 channels).
    void UseChartTemplate(const cv::Mat& image, int count, double step, int halfSize);
    // Sets the chart parameters and a fresh table of patchCount centres.
    void SetChart(int count, double step, int halfSize);

    cv::Mat inputImage;  // 8-bit B, G, R: what the searches look at
    cv::Mat deepImage;   // the photograph when deeper than 8 bits, else empty
    cv::Rect inputRoi;
    bool hasRoi = false;
    cv::Mat templateImage;
    std::vector<cv::Point> patchCenters;
    bool patchesLaidOut = false;  // set by a detection, read by MeasurePatches

    Search searchMode = Search::kFast;
    double angleStep = 0.0;
    int patchCount = 0;
    int patchHalfSize = 0;
    std::vector<int> windowHalfSizes;  // set with a layout; empty: patchHalfSize
    double lastScore = -1.0;
    double lastAngle = 0.0;
    cv::Point lastPosition;
    MessageSink* diagnostics = nullptr;
};
