/*
 * Fits ColorModels to a measured 24-patch chart. FitColorModel looks the name up in KnownModels.
 * It sends "classic" through FitClassicRegressions and ClassicModelOf, and every other name
 * through FitReflectanceModel; for "auto", four candidates are first ranked by LeaveOneOutMean.
 * Each fit takes a per-patch use mask from AllBut, and UsedRows cuts the patch and X, Y, Z
 * matrices to the marked rows, so a left-out patch drops out of both the tone fit and the map fit.
 */
#include "ColorModelFit.h"

#include "ConversionCheck.h"
#include "DeltaE.h"
#include "Lab.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr int kPatches = 24;
// Chart rows from kFirstNeutral to the last are the six neutral patches that the tone curves are
// fitted on.
constexpr int kFirstNeutral = CMRegressionLinear::kFirstGreyRow;

// Rows of `m` whose entry in `use` is set, copied in order; `first` is the
// row of `m` that use[first] stands for when `m` is a part of the chart.
cv::Mat UsedRows(const cv::Mat& m, const std::vector<char>& use, int first = 0)
{
    // With first = kFirstNeutral, row r of the neutral block is tested against use[kFirstNeutral +
    // r], so the mask stays indexed by chart patch throughout.
    std::vector<int> keep;
    for (int r = 0; r < m.rows; ++r) {
        if (use[static_cast<size_t>(first + r)]) {
            keep.push_back(r);
        }
    }
    cv::Mat out(static_cast<int>(keep.size()), m.cols, m.type());
    for (size_t i = 0; i < keep.size(); ++i) {
        m.row(keep[i]).copyTo(out.row(static_cast<int>(i)));
    }
    return out;
}

// The patches a fit uses: all 24 but `leaveOut` (-1: none).
std::vector<char> AllBut(int leaveOut)
{
    std::vector<char> use(kPatches, 1);
    if (leaveOut >= 0) {
        use[static_cast<size_t>(leaveOut)] = 0;
    }
    return use;
}

}  // namespace

bool FitClassicRegressions(const cv::Mat& patches, const cv::Mat& xyz, int leaveOut, CMRegressionLinear& tone,
                           CMRegressionRGB& map)
{
    CV_Assert(patches.rows == kPatches && patches.cols == 3 && patches.type() == CV_32FC1);
    CV_Assert(xyz.rows == kPatches && xyz.cols == 3 && xyz.type() == CV_64FC1);
    CV_Assert(leaveOut >= -1 && leaveOut < kPatches);

    // The classic tone targets are the fixed CMRegressionLinear::kReflectance values, not the
    // chart's measured Y, so they are the same for every chart.
    cv::Mat targets(6, 1, CV_64FC1);
    for (int i = 0; i < 6; ++i) {
        targets.at<double>(i, 0) = CMRegressionLinear::kReflectance[i];
    }
    const std::vector<char> use = AllBut(leaveOut);
    tone.FitToneCurvesTo(UsedRows(patches.rowRange(kFirstNeutral, kPatches), use, kFirstNeutral),
                         UsedRows(targets, use, kFirstNeutral));
    // Read before the map fit and combined with the map's own flag: both fits always run, and
    // either one being singular fails the whole result.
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
    // Tone coefficients sit block-diagonally in a 12 x 3 matrix: channel c's four, constant first,
    // are rows 4c to 4c + 3 of column c (green: rows 4 to 7 of column 1), and no other entry is
    // read.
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

const std::vector<ModelInfo>& KnownModels()
{
    // FindModel searches in this order, and FitAutoModel dereferences FindModel("reflectance") and
    // FindModel("root-polynomial"), so both entries must stay in this list.
    static const std::vector<ModelInfo> models = {
        {"classic", ColorModel::MapForm::kAffine,
         "the classic run's fit: cubic tone curves to fixed targets, affine map to XYZ"},
        {"reflectance", ColorModel::MapForm::kAffine,
         "cubic tone curves to the neutrals' reflectance (Y / 100), affine map to XYZ"},
        {"root-polynomial", ColorModel::MapForm::kRootPolynomial,
         "tone curves as reflectance, then b, g, r, sqrt(bg), sqrt(gr), sqrt(br) to XYZ"},
        {"auto", ColorModel::MapForm::kAffine,
         "reflectance or root-polynomial, with cubic or log-cubic tone curves: the one of the four "
         "with the lowest leave-one-out error on the chart (recommended)"},
    };
    return models;
}

const ModelInfo* FindModel(const std::string& name)
{
    for (const ModelInfo& m : KnownModels()) {
        if (name == m.name) {
            return &m;
        }
    }
    return nullptr;
}

namespace {

const char* const kChannelNames[3] = {"blue", "green", "red"};

// Every model but the classic one: tone curves from the neutral patches to
// their reflectance (or its logarithm), then the map by least squares in
// double precision, on the patches that `use` marks.
bool FitReflectanceModel(const ModelInfo& info, bool logTone, const cv::Mat& patches, const cv::Mat& xyz,
                         const std::vector<char>& use, const double* white, ColorModel& model, std::string& error)
{
    // Here the targets are the neutrals' own measured Y scaled to 0 to 1 (Y = 90 gives 0.9), or
    // its natural log for log-cubic curves. The log needs all six Y above zero, including a
    // left-out patch's.
    const cv::Mat neutralXyz = xyz.rowRange(kFirstNeutral, kPatches);
    cv::Mat targets(6, 1, CV_64FC1);
    for (int i = 0; i < 6; ++i) {
        const double y = neutralXyz.at<double>(i, 1) / 100.0;
        if (logTone && !(y > 0.0)) {
            error = "a neutral patch's reference Y is not above zero";
            return false;
        }
        targets.at<double>(i, 0) = logTone ? std::log(y) : y;
    }
    CMRegressionLinear tone;
    tone.FitToneCurvesTo(UsedRows(patches.rowRange(kFirstNeutral, kPatches), use, kFirstNeutral),
                         UsedRows(targets, use, kFirstNeutral));
    if (tone.Singular()) {
        error = "the tone fit is singular (the neutral patches do not determine it)";
        return false;
    }
    ColorModel m;
    std::copy(white, white + 3, m.white);
    m.name = info.name;
    m.form = info.form;
    m.logTone = logTone;
    const cv::Mat& t = tone.Coefficients();
    for (int c = 0; c < 3; ++c) {
        for (int k = 0; k < 4; ++k) {
            m.tone[c][k] = t.at<double>(4 * c + k, c);
        }
        // The cubic must rise over the neutral patches' range; beyond it,
        // camera values are clamped where the cubic would turn.
        double lo = 255.0, hi = 0.0;
        // lo and hi span only the used neutral patches of channel c; an all-unused mask would
        // leave lo 255 above hi 0, and the rise check below would then not run.
        for (int r = kFirstNeutral; r < kPatches; ++r) {
            if (use[static_cast<size_t>(r)]) {
                lo = std::min(lo, static_cast<double>(patches.at<float>(r, c)));
                hi = std::max(hi, static_cast<double>(patches.at<float>(r, c)));
            }
        }
        // The step is 0.25, with the last step clamped to hi: lo 20, hi 21 compares 20 with 20.25,
        // and so on up to 20.75 with 21. Because the test is "not greater", a flat step or a NaN
        // fails just as a fall does.
        for (double v = lo; v < hi; v += 0.25) {
            if (!(m.Tone(c, std::min(v + 0.25, hi)) > m.Tone(c, v))) {
                char buf[160];
                std::snprintf(buf, sizeof buf,
                              "the %s tone curve does not rise over the neutral patches' range %.1f to %.1f "
                              "(it turns near %.1f)",
                              kChannelNames[c], lo, hi, v);
                error = buf;
                return false;
            }
        }
        // toneRange widens outward from the whole units around the neutral range, one unit at a
        // time, while the cubic still rises, stopping at 0 and 255. For example, lo 30.4 starts at
        // 30 and moves down while Tone(first - 1) < Tone(first).
        double first = std::floor(lo);
        while (first > 0.0 && m.Tone(c, first - 1.0) < m.Tone(c, first)) {
            first -= 1.0;
        }
        double last = std::ceil(hi);
        while (last < 255.0 && m.Tone(c, last + 1.0) > m.Tone(c, last)) {
            last += 1.0;
        }
        m.toneRange[c][0] = first;
        m.toneRange[c][1] = last;
    }

    const cv::Mat samples = UsedRows(patches, use);
    const cv::Mat reference = UsedRows(xyz, use);
    const int n = samples.rows;
    const int terms = ColorModel::TermCount(m.form);
    cv::Mat design(n, terms, CV_64FC1);
    for (int r = 0; r < n; ++r) {
        double lin[3];
        for (int c = 0; c < 3; ++c) {
            lin[c] = m.Tone(c, samples.at<float>(r, c));
        }
        ColorModel::Terms(m.form, lin, design.ptr<double>(r));
    }
    // cv::SVD orders singular values from largest down, so w[terms - 1] under 1e-12 of w[0] means
    // the design columns are nearly dependent; the negated test also catches NaN.
    cv::SVD svd(design, cv::SVD::NO_UV);
    const double* w = svd.w.ptr<double>();
    if (!(w[terms - 1] > w[0] * 1e-12)) {
        error = "the fit to X, Y, Z is singular (the patches do not determine it)";
        return false;
    }
    cv::Mat coef;
    // DECOMP_SVD gives the least-squares solution of the overdetermined system: terms rows, one
    // column each for X, Y and Z.
    cv::solve(design, reference, coef, cv::DECOMP_SVD);
    for (int k = 0; k < terms; ++k) {
        for (int o = 0; o < 3; ++o) {
            m.map[k][o] = coef.at<double>(k, o);
        }
    }
    // Only a model that passes IsFinite is copied out; on every failure path `model` is left
    // untouched.
    if (!m.IsFinite()) {
        error = "the fit gives coefficients that are not finite numbers";
        return false;
    }
    model = m;
    return true;
}

// Mean CIEDE2000 of the patches that `use` marks, each predicted by the
// candidate fitted without it; false when a fit is refused.
bool LeaveOneOutMean(const ModelInfo& info, bool logTone, const cv::Mat& patches, const cv::Mat& xyz,
                     std::vector<char> use, const double* white, double& mean)
{
    double sum = 0.0;
    int n = 0;
    for (int k = 0; k < kPatches; ++k) {
        if (!use[static_cast<size_t>(k)]) {
            continue;
        }
        // The patch is switched off only in this by-value copy of `use` and restored right after
        // the fit, so each iteration starts from the caller's mask.
        use[static_cast<size_t>(k)] = 0;
        ColorModel m;
        std::string error;
        const bool fitted = FitReflectanceModel(info, logTone, patches, xyz, use, white, m, error);
        use[static_cast<size_t>(k)] = 1;
        // A single refused fit rejects the whole candidate rather than skipping that patch.
        if (!fitted) {
            return false;
        }
        double bgr[3], lab[3], ref[3];
        for (int c = 0; c < 3; ++c) {
            bgr[c] = patches.at<float>(k, c);
        }
        m.Convert(bgr, lab);
        // The reference uses the same white as the prediction (the model's white, copied from
        // `white`), so DeltaE00 compares values on one scale.
        XYZToLab(xyz.ptr<double>(k), m.white, ref);
        sum += DeltaE00(ref, lab);
        ++n;
    }
    // With no used patch this is 0 / 0, which is NaN, so the result is false.
    mean = sum / n;
    return std::isfinite(mean);
}

// The "auto" model: of reflectance and root-polynomial, each with cubic and
// log-cubic tone curves, the candidate with the lowest leave-one-out mean
// CIEDE2000 on the patches that `use` marks, fitted on them.
bool FitAutoModel(const cv::Mat& patches, const cv::Mat& xyz, const std::vector<char>& use, bool forConversion,
                  const double* white, ColorModel& model, std::string& error)
{
    // The candidates run reflectance cubic, reflectance log-cubic, root-polynomial cubic, then
    // root-polynomial log-cubic; a later one must beat best strictly, so a tie keeps the earlier.
    double best = HUGE_VAL;
    for (const char* name : {"reflectance", "root-polynomial"}) {
        for (bool logTone : {false, true}) {
            const ModelInfo& info = *FindModel(name);
            double mean = 0.0;
            ColorModel m;
            // A candidate whose conversion of some 8-bit colours runs away
            // (a log-cubic curve far beyond an underexposed chart's white)
            // is passed over, not chosen and then refused; a leave-one-out
            // fit only predicts its one patch, so it is not held to that.
            std::string field, reason;
            // Short-circuiting matters: the full fit and the conversion check run only for a
            // candidate whose leave-one-out mean already beats best, and best and model move only
            // when all three pass.
            if (LeaveOneOutMean(info, logTone, patches, xyz, use, white, mean) && mean < best &&
                FitReflectanceModel(info, logTone, patches, xyz, use, white, m, error) &&
                (!forConversion || CheckConversion(m, field, reason))) {
                best = mean;
                model = m;
            }
        }
    }
    if (!(best < HUGE_VAL)) {
        error = "no candidate model could be fitted with a plausible conversion";
        return false;
    }
    model.name = "auto";
    // Rejected candidates may have left a message in `error`, so it is cleared on success.
    error.clear();
    return true;
}

}  // namespace

bool FitColorModel(const std::string& name, const cv::Mat& patches, const cv::Mat& xyz, int leaveOut, ColorModel& model,
                   std::string& error, const double* white)
{
    CV_Assert(patches.rows == kPatches && patches.cols == 3 && patches.type() == CV_32FC1);
    CV_Assert(xyz.rows == kPatches && xyz.cols == 3 && xyz.type() == CV_64FC1);
    CV_Assert(leaveOut >= -1 && leaveOut < kPatches);
    const ModelInfo* info = FindModel(name);
    if (!info) {
        error = "unknown model \"" + name + "\"";
        return false;
    }
    const std::vector<char> use = AllBut(leaveOut);
    if (name != "classic") {
        ColorModel m;
        // Only "auto" with leaveOut -1 holds candidates to CheckConversion; a named non-classic
        // model is always fitted with cubic, never log-cubic, tone curves.
        if (!(name == "auto" ? FitAutoModel(patches, xyz, use, leaveOut < 0, white, m, error)
                             : FitReflectanceModel(*info, false, patches, xyz, use, white, m, error))) {
            return false;
        }
        // The classic model extrapolates dark patches below black by design;
        // every other model must keep the chart above it.
        for (int k = 0; k < kPatches && leaveOut < 0; ++k) {
            double bgr[3], lab[3];
            for (int c = 0; c < 3; ++c) {
                bgr[c] = patches.at<float>(k, c);
            }
            m.Convert(bgr, lab);
            if (!(lab[0] >= 0.0)) {
                char buf[64];
                std::snprintf(buf, sizeof buf, "%.2f", lab[0]);
                error = "the model puts patch " + std::to_string(k) + " below black (L* = " + buf + ")";
                return false;
            }
        }
        model = m;
        return true;
    }
    CMRegressionLinear tone;
    CMRegressionRGB map(4);
    if (!FitClassicRegressions(patches, xyz, leaveOut, tone, map)) {
        error = "the fit is singular (the patches do not determine the model)";
        return false;
    }
    model = ClassicModelOf(tone, map);
    // ClassicModelOf leaves the default white, so `white` is copied in before the finite check.
    std::copy(white, white + 3, model.white);
    if (!model.IsFinite()) {
        error = "the fit gives coefficients that are not finite numbers";
        return false;
    }
    return true;
}
