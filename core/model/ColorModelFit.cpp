#include "ColorModelFit.h"

#include "ConversionCheck.h"
#include "DeltaE.h"
#include "FormatText.h"
#include "Lab.h"
#include "ReflectanceModelFit.h"
#include "UsedRows.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr int kPatches = 24;
constexpr int kFirstNeutral = CMRegressionLinear::kFirstGreyRow;

}  // namespace

std::vector<char> PatchesBut(int leaveOut, std::vector<char> use)
{
    CV_Assert(leaveOut >= -1 && leaveOut < kPatches && use.size() == static_cast<size_t>(kPatches));
    if (leaveOut >= 0) {
        const int neutrals = static_cast<int>(
            std::count_if(use.begin() + kFirstNeutral, use.end(), [](char u) { return u != kUnused; }));
        use[static_cast<size_t>(leaveOut)] = leaveOut >= kFirstNeutral && neutrals <= 4 ? kToneOnly : kUnused;
    }
    return use;
}

bool FitClassicRegressions(const cv::Mat& patches, const cv::Mat& xyz, int leaveOut, CMRegressionLinear& tone,
                           CMRegressionRGB& map)
{
    return FitClassicRegressions(patches, xyz, PatchesBut(leaveOut), tone, map);
}

bool FitClassicRegressions(const cv::Mat& patches, const cv::Mat& xyz, const std::vector<char>& use,
                           CMRegressionLinear& tone, CMRegressionRGB& map)
{
    CV_Assert(patches.rows == kPatches && patches.cols == 3 && patches.type() == CV_32FC1);
    CV_Assert(xyz.rows == kPatches && xyz.cols == 3 && xyz.type() == CV_64FC1);
    CV_Assert(use.size() == static_cast<size_t>(kPatches));

    cv::Mat targets(6, 1, CV_64FC1);
    for (int i = 0; i < 6; ++i) {
        targets.at<double>(i, 0) = CMRegressionLinear::kReflectance[i];
    }
    tone.FitToneCurvesTo(UsedRows(patches.rowRange(kFirstNeutral, kPatches), use, kFirstNeutral, true),
                         UsedRows(targets, use, kFirstNeutral, true));
    const bool toneSingular = tone.Singular();

    const cv::Mat samples = UsedRows(patches, use);
    const cv::Mat reference = UsedRows(xyz, use);
    const cv::Mat lrgb = tone.Convert(samples);

    // The XYZ model is fitted from single-precision copies of both matrices.
    const int n = lrgb.rows;
    cv::Mat lrgbRemoved(n, 3, CV_32FC1);
    cv::Mat xyzMRemoved(n, 3, CV_32FC1);
    for (int r = 0; r < n; ++r) {
        for (int c = 0; c < 3; ++c) {
            lrgbRemoved.at<float>(r, c) = static_cast<float>(lrgb.at<double>(r, c));
            xyzMRemoved.at<float>(r, c) = static_cast<float>(reference.at<double>(r, c));
        }
    }
    map.Fit(lrgbRemoved, xyzMRemoved);
    return !toneSingular && !map.Singular();
}

ColorModel ClassicModelOf(const CMRegressionLinear& tone, const CMRegressionRGB& map)
{
    ColorModel model;
    model.name = "classic";
    const cv::Mat& t = tone.Coefficients();
    CV_Assert(t.rows == 12 && t.cols == 3 && t.type() == CV_64FC1);
    for (int c = 0; c < 3; ++c) {
        for (int k = 0; k < 4; ++k) {
            model.tone[c][k] = t.at<double>(4 * c + k, c);
        }
    }
    model.form = ColorModel::MapForm::kAffine;
    const cv::Mat& m = map.Coefficients();
    CV_Assert(m.rows == 4 && m.cols == 3 && m.type() == CV_64FC1);
    for (int r = 0; r < 4; ++r) {
        for (int k = 0; k < 3; ++k) {
            model.map[r][k] = m.at<double>(r, k);
        }
    }
    return model;
}

namespace {

// The classic chart's neutral ladder, white to black.
const std::vector<int>& ClassicLadder()
{
    static const std::vector<int> ladder = {18, 19, 20, 21, 22, 23};
    return ladder;
}

// Every model but the classic one on the classic chart.
bool FitReflectanceModel(const ModelInfo& info, bool logTone, const cv::Mat& patches, const cv::Mat& xyz,
                         const std::vector<char>& use, const FitOptions& options, ColorModel& model, std::string& error,
                         ColorModel::ToneBeyond beyond = ColorModel::ToneBeyond::kProportional)
{
    return FitReflectanceModel(info, logTone, beyond, patches, xyz, ClassicLadder(), use, options, model, error);
}

// Mean CIEDE2000 of the patches that `use` marks, each predicted by the
// candidate fitted without it; false when a fit is refused.
bool LeaveOneOutMean(const ModelInfo& info, bool logTone, ColorModel::ToneBeyond beyond, const cv::Mat& patches,
                     const cv::Mat& xyz, const std::vector<char>& use, const FitOptions& options, double& mean)
{
    double sum = 0.0;
    int n = 0;
    for (int k = 0; k < kPatches; ++k) {
        if (use[static_cast<size_t>(k)] != kUsed) {
            continue;
        }
        ColorModel m;
        std::string error;
        if (!FitReflectanceModel(info, logTone, patches, xyz, PatchesBut(k, use), options, m, error, beyond)) {
            return false;
        }
        double bgr[3], lab[3], ref[3];
        for (int c = 0; c < 3; ++c) {
            bgr[c] = patches.at<float>(k, c);
        }
        m.Convert(bgr, lab);
        XYZToLab(xyz.ptr<double>(k), m.white, ref);
        sum += DeltaE00(ref, lab);
        ++n;
    }
    mean = sum / n;
    return std::isfinite(mean);
}

// The "auto" model: of reflectance and root-polynomial, each with cubic and
// log-cubic tone curves, the candidate with the lowest leave-one-out mean
// CIEDE2000 on the patches that `use` marks, fitted on them.
bool FitAutoModel(const cv::Mat& patches, const cv::Mat& xyz, const std::vector<char>& use, bool forConversion,
                  const FitOptions& options, ColorModel& model, std::string& error)
{
    double best = HUGE_VAL;
    for (const char* name : {"reflectance", "root-polynomial"}) {
        for (bool logTone : {false, true}) {
            for (ColorModel::ToneBeyond beyond :
                 {ColorModel::ToneBeyond::kProportional, ColorModel::ToneBeyond::kLinear}) {
                if (logTone && beyond == ColorModel::ToneBeyond::kLinear) {
                    continue;  // a curve of the logarithm goes on the same either way
                }
                const ModelInfo& info = *FindModel(name);
                double mean = 0.0;
                ColorModel m;
                // A candidate whose conversion of some 8-bit colours runs
                // away (a log-cubic curve far beyond an underexposed chart's
                // white) is passed over, not chosen and then refused; a
                // leave-one-out fit only predicts its one patch, so it is not
                // held to that.
                std::string field, reason;
                // Candidates are compared by their least-squares
                // leave-one-out error (the refinement of 6 x 23 fits would
                // cost seconds); the chosen one is then fitted as asked.
                FitOptions leastSquares = options;
                leastSquares.refine = false;
                leastSquares.preserveWhite = false;
                if (LeaveOneOutMean(info, logTone, beyond, patches, xyz, use, leastSquares, mean) && mean < best &&
                    FitReflectanceModel(info, logTone, patches, xyz, use, options, m, error, beyond) &&
                    (!forConversion || CheckConversion(m, field, reason))) {
                    best = mean;
                    model = m;
                }
            }
        }
    }
    if (!(best < HUGE_VAL)) {
        error = "no candidate model could be fitted with a plausible conversion";
        return false;
    }
    model.name = "auto";
    error.clear();
    return true;
}

}  // namespace

bool FitColorModel(const std::string& name, const cv::Mat& patches, const cv::Mat& xyz, int leaveOut, ColorModel& model,
                   std::string& error, const FitOptions& options)
{
    return FitColorModel(name, patches, xyz, std::vector<char>(kPatches, 1), leaveOut, model, error, options);
}

bool FitColorModel(const std::string& name, const cv::Mat& patches, const cv::Mat& xyz, const std::vector<char>& usable,
                   int leaveOut, ColorModel& model, std::string& error, const FitOptions& options)
{
    const double* white = options.white;
    CV_Assert(patches.rows == kPatches && patches.cols == 3 && patches.type() == CV_32FC1);
    CV_Assert(xyz.rows == kPatches && xyz.cols == 3 && xyz.type() == CV_64FC1);
    const std::vector<char> use = PatchesBut(leaveOut, usable);
    const ModelInfo* info = FindModel(name);
    if (!info) {
        error = "unknown model \"" + name + "\"";
        return false;
    }
    if (name != "classic") {
        ColorModel m;
        if (!(name == "auto" ? FitAutoModel(patches, xyz, use, leaveOut < 0, options, m, error)
                             : FitReflectanceModel(*info, false, patches, xyz, use, options, m, error))) {
            return false;
        }
        // The classic model extrapolates dark patches below black by design;
        // every other model must keep the chart above it.
        for (int k = 0; k < kPatches && leaveOut < 0; ++k) {
            if (use[static_cast<size_t>(k)] != kUsed) {
                continue;  // a crushed patch says nothing of black
            }
            double bgr[3], lab[3];
            for (int c = 0; c < 3; ++c) {
                bgr[c] = patches.at<float>(k, c);
            }
            m.Convert(bgr, lab);
            if (!(lab[0] >= 0.0)) {
                error = FormatText("the model puts patch %d below black (L* = %.2f)", k, lab[0]);
                return false;
            }
        }
        model = m;
        return true;
    }
    CMRegressionLinear tone;
    CMRegressionRGB map(4);
    if (!FitClassicRegressions(patches, xyz, use, tone, map)) {
        error = "the fit is singular (the patches do not determine the model)";
        return false;
    }
    model = ClassicModelOf(tone, map);
    std::copy(white, white + 3, model.white);
    if (!model.IsFinite()) {
        error = "the fit gives coefficients that are not finite numbers";
        return false;
    }
    return true;
}
