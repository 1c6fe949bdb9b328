#include "LayoutModelFit.h"

#include "ConversionCheck.h"
#include "DeltaE.h"
#include "FormatText.h"
#include "Lab.h"
#include "ReflectanceModelFit.h"

#include <algorithm>
#include <cmath>

namespace {

// Every model but the classic one, on any number of patches: tone curves
// from the neutrals that `use` marks (kUsed or kToneOnly) to their
// reflectance (or its logarithm), then the map by least squares on the
// kUsed patches, refined in CIEDE2000 when asked.
bool FitReflectance(const ModelInfo& info, bool logTone, ColorModel::ToneBeyond beyond, const LayoutPatches& p,
                    const std::vector<char>& use, const FitOptions& options, ColorModel& model, std::string& error);

bool FitReflectance(const ModelInfo& info, bool logTone, ColorModel::ToneBeyond beyond, const LayoutPatches& p,
                    const std::vector<char>& use, const FitOptions& options, ColorModel& model, std::string& error)
{
    if (p.neutrals.empty()) {
        error = "fewer than 4 neutral patches for the tone curves";
        return false;
    }
    return FitReflectanceModel(info, logTone, beyond, p.bgr, p.xyz, p.neutrals, use, options, model, error);
}

// CIEDE2000 of patch k through `m`.
double PatchError(const ColorModel& m, const LayoutPatches& p, int k)
{
    double bgr[3], lab[3], ref[3];
    for (int c = 0; c < 3; ++c) {
        bgr[c] = p.bgr.at<float>(k, c);
    }
    m.Convert(bgr, lab);
    XYZToLab(p.xyz.ptr<double>(k), m.white, ref);
    return DeltaE00(ref, lab);
}

// The cross-validated mean CIEDE2000 of a candidate of "auto" (least
// squares); false when a fit is refused.
bool ValidatedMean(const ModelInfo& info, bool logTone, ColorModel::ToneBeyond beyond, const LayoutPatches& p,
                   const std::vector<char>& use, const FitOptions& options, double& mean)
{
    int folds = 0;
    const std::vector<int> fold = ValidationFolds(use, folds);
    double sum = 0.0;
    int n = 0;
    for (int f = 0; f < folds; ++f) {
        ColorModel m;
        std::string error;
        if (!FitReflectance(info, logTone, beyond, p, UseWithoutFold(use, fold, f, p.neutrals), options, m, error)) {
            return false;
        }
        for (size_t k = 0; k < fold.size(); ++k) {
            if (fold[k] == f) {
                sum += PatchError(m, p, static_cast<int>(k));
                ++n;
            }
        }
    }
    mean = n > 0 ? sum / n : HUGE_VAL;
    return std::isfinite(mean);
}

}  // namespace

std::vector<int> ValidationFolds(const std::vector<char>& use, int& folds)
{
    std::vector<int> fold(use.size(), -1);
    const int used = static_cast<int>(std::count(use.begin(), use.end(), static_cast<char>(kUsed)));
    folds = used <= kMaxLeaveOneOut ? used : kValidationFolds;
    int i = 0;
    for (size_t k = 0; k < use.size(); ++k) {
        if (use[k] == kUsed) {
            fold[k] = i++ % folds;
        }
    }
    return fold;
}

std::vector<char> UseWithoutFold(const std::vector<char>& use, const std::vector<int>& fold, int f,
                                 const std::vector<int>& neutrals)
{
    std::vector<char> out = use;
    for (size_t k = 0; k < use.size(); ++k) {
        if (fold[k] == f) {
            out[k] = kUnused;
        }
    }
    // Too few neutrals left for a cubic: the fold's own go back into the
    // tone curves, the lightest first.
    int left = static_cast<int>(
        std::count_if(neutrals.begin(), neutrals.end(), [&](int k) { return out[static_cast<size_t>(k)] != kUnused; }));
    for (int k : neutrals) {
        if (left >= 4) {
            break;
        }
        if (fold[static_cast<size_t>(k)] == f) {
            out[static_cast<size_t>(k)] = kToneOnly;
            ++left;
        }
    }
    return out;
}

bool FitLayoutModel(const std::string& name, const LayoutPatches& p, const std::vector<char>& use,
                    const FitOptions& options, bool forConversion, ColorModel& model, std::string& error)
{
    CV_Assert(p.bgr.type() == CV_32FC1 && p.bgr.cols == 3 && p.xyz.type() == CV_64FC1 && p.xyz.rows == p.bgr.rows &&
              use.size() == static_cast<size_t>(p.bgr.rows));
    const ModelInfo* info = FindModel(name);
    if (!info) {
        error = "unknown model \"" + name + "\"";
        return false;
    }
    if (name == "classic") {
        error = "the classic model's tone targets are the classic chart's: another chart takes the other models";
        return false;
    }
    ColorModel m;
    if (name == "auto") {
        // The candidates ranked by their cross-validated error (least
        // squares); the best that fits as asked with a plausible conversion
        // is the model. Only that one is refined: a refinement costs what
        // some hundred least-squares fits of a large chart do.
        struct Candidate {
            const ModelInfo* info;
            bool logTone;
            ColorModel::ToneBeyond beyond;
            double mean;
        };
        std::vector<Candidate> ranked;
        FitOptions leastSquares = options;
        leastSquares.refine = false;
        leastSquares.preserveWhite = false;
        for (const char* candidate : {"reflectance", "root-polynomial"}) {
            for (bool logTone : {false, true}) {
                for (ColorModel::ToneBeyond beyond :
                     {ColorModel::ToneBeyond::kProportional, ColorModel::ToneBeyond::kLinear}) {
                    if (logTone && beyond == ColorModel::ToneBeyond::kLinear) {
                        continue;
                    }
                    Candidate c{FindModel(candidate), logTone, beyond, 0.0};
                    if (ValidatedMean(*c.info, logTone, beyond, p, use, leastSquares, c.mean)) {
                        ranked.push_back(c);
                    }
                }
            }
        }
        std::stable_sort(ranked.begin(), ranked.end(),
                         [](const Candidate& a, const Candidate& b) { return a.mean < b.mean; });
        bool found = false;
        for (const Candidate& c : ranked) {
            std::string why, field, reason;
            if (FitReflectance(*c.info, c.logTone, c.beyond, p, use, options, m, why) &&
                (!forConversion || CheckConversion(m, field, reason))) {
                found = true;
                break;
            }
        }
        if (!found) {
            error = "no candidate model could be fitted with a plausible conversion";
            return false;
        }
        m.name = "auto";
    } else if (!FitReflectance(*info, false, ColorModel::ToneBeyond::kProportional, p, use, options, m, error)) {
        return false;
    }
    for (int k = 0; k < p.bgr.rows && forConversion; ++k) {
        if (use[static_cast<size_t>(k)] != kUsed) {
            continue;
        }
        double bgr[3], lab[3];
        for (int c = 0; c < 3; ++c) {
            bgr[c] = p.bgr.at<float>(k, c);
        }
        m.Convert(bgr, lab);
        if (!(lab[0] >= 0.0)) {
            error = FormatText("the model puts patch %d below black (L* = %.2f)", k, lab[0]);
            return false;
        }
    }
    model = m;
    error.clear();
    return true;
}
