#include "ColorModelFit.h"

#include "ConversionCheck.h"
#include "DeltaE.h"
#include "FormatText.h"
#include "Lab.h"
#include "LeastSquares.h"

#include <opencv2/calib3d.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

bool CheckModelOptions(const std::string& name, bool refineAsked, bool preserveWhite, std::string& error)
{
    const ModelInfo* m = FindModel(name);
    if (!m) {
        error = "unknown model \"" + name + "\"";
        return false;
    }
    if ((refineAsked && !m->refinable) || (preserveWhite && !m->whitePreserving)) {
        error = "the " + name +
                " model is fitted by least squares as it is: a CIEDE2000 refinement and a preserved white are "
                "for the other models";
        return false;
    }
    return true;
}

namespace {

constexpr int kPatches = 24;
constexpr int kFirstNeutral = CMRegressionLinear::kFirstGreyRow;

// Rows of `m` whose entry in `use` is kUsed (with `tone`, also kToneOnly),
// copied in order; `first` is the row of `m` that use[first] stands for when
// `m` is a part of the chart.
cv::Mat UsedRows(const cv::Mat& m, const std::vector<char>& use, int first = 0, bool tone = false)
{
    std::vector<int> keep;
    for (int r = 0; r < m.rows; ++r) {
        const char u = use[static_cast<size_t>(first + r)];
        if (u == kUsed || (tone && u == kToneOnly)) {
            keep.push_back(r);
        }
    }
    cv::Mat out(static_cast<int>(keep.size()), m.cols, m.type());
    for (size_t i = 0; i < keep.size(); ++i) {
        m.row(keep[i]).copyTo(out.row(static_cast<int>(i)));
    }
    return out;
}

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

const std::vector<ModelInfo>& KnownModels()
{
    static const std::vector<ModelInfo> models = {
        {"classic", ColorModel::MapForm::kAffine,
         "the classic run's fit: cubic tone curves to fixed targets, affine map to XYZ", false, false},
        {"reflectance", ColorModel::MapForm::kAffine,
         "cubic tone curves to the neutrals' reflectance (Y / 100), affine map to XYZ", true, true},
        {"root-polynomial", ColorModel::MapForm::kRootPolynomial,
         "tone curves as reflectance, then b, g, r, sqrt(bg), sqrt(gr), sqrt(br) to XYZ", true, true},
        {"auto", ColorModel::MapForm::kAffine,
         "reflectance or root-polynomial, with cubic or log-cubic tone curves: the candidate "
         "with the lowest leave-one-out error on the chart (the default)",
         true, true},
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

}  // namespace

bool FitReflectanceModel(const ModelInfo& info, bool logTone, ColorModel::ToneBeyond beyond, const cv::Mat& patches,
                         const cv::Mat& xyz, const std::vector<int>& neutrals, const std::vector<char>& use,
                         const FitOptions& options, ColorModel& model, std::string& error)
{
    // The neutrals the tone curves see (kUsed or kToneOnly), in ladder order.
    std::vector<int> ladder;
    for (int k : neutrals) {
        if (use[static_cast<size_t>(k)] != kUnused) {
            ladder.push_back(k);
        }
    }
    if (ladder.size() < 4) {
        error = "fewer than 4 neutral patches for the tone curves";
        return false;
    }
    const int rows = static_cast<int>(ladder.size());
    cv::Mat neutralBgr(rows, 3, CV_32FC1), targets(rows, 1, CV_64FC1);
    for (int i = 0; i < rows; ++i) {
        const int k = ladder[static_cast<size_t>(i)];
        patches.row(k).copyTo(neutralBgr.row(i));
        const double y = xyz.at<double>(k, 1) / 100.0;
        if (logTone && !(y > 0.0)) {
            error = "a neutral patch's reference Y is not above zero";
            return false;
        }
        targets.at<double>(i, 0) = logTone ? std::log(y) : y;
    }
    CMRegressionLinear tone;
    tone.FitToneCurvesTo(neutralBgr, targets);
    if (tone.Singular()) {
        error = "the tone fit is singular (the neutral patches do not determine it)";
        return false;
    }
    ColorModel m;
    std::copy(options.white, options.white + 3, m.white);
    m.name = info.name;
    m.form = info.form;
    m.logTone = logTone;
    const cv::Mat& t = tone.Coefficients();
    for (int c = 0; c < 3; ++c) {
        for (int k = 0; k < 4; ++k) {
            m.tone[c][k] = t.at<double>(4 * c + k, c);
        }
        // The cubic must rise over the neutral patches' range.
        double lo = 255.0, hi = 0.0;
        for (int k : ladder) {
            lo = std::min(lo, static_cast<double>(patches.at<float>(k, c)));
            hi = std::max(hi, static_cast<double>(patches.at<float>(k, c)));
        }
        for (double v = lo; v < hi; v += 0.25) {
            if (!(m.Tone(c, std::min(v + 0.25, hi)) > m.Tone(c, v))) {
                error = FormatText(
                    "the %s tone curve does not rise over the neutral patches' range %.1f to %.1f (it turns near %.1f)",
                    kChannelNames[c], lo, hi, v);
                return false;
            }
        }
        // Beyond the neutrals the curve goes on along its end slopes: a
        // cubic fitted to a few points is not to be trusted further.
        m.toneRange[c][0] = lo;
        m.toneRange[c][1] = hi;
        m.toneBeyond = beyond;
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
    cv::Mat coef;
    if (!SolveLeastSquares(design, reference, coef)) {
        error = n < terms ? "fewer patches than the map has terms"
                          : "the fit to X, Y, Z is singular (the patches do not determine it)";
        return false;
    }
    for (int k = 0; k < terms; ++k) {
        for (int o = 0; o < 3; ++o) {
            m.map[k][o] = coef.at<double>(k, o);
        }
    }
    if (!m.IsFinite()) {
        error = "the fit gives coefficients that are not finite numbers";
        return false;
    }
    if (options.refine || options.preserveWhite) {
        RefineMapInDeltaE00(m, patches, xyz, use, options.preserveWhite, neutrals.front());
        if (!m.IsFinite()) {
            error = "the refinement gives coefficients that are not finite numbers";
            return false;
        }
    }
    model = m;
    return true;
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

namespace {

// The refinement's problem: the map's coefficients as the parameters; for
// each patch the square root of its CIEDE2000, so that the sum of squares
// LM lowers is the sum of the colour differences.
class DeltaE00Cost : public cv::LMSolver::Callback {
public:
    DeltaE00Cost(const ColorModel& model, const cv::Mat& patches, const cv::Mat& xyz, const std::vector<char>& use,
                 bool preserveWhite, int whitePatch)
        : model_(model),
          terms_(ColorModel::TermCount(model.form)),
          // Without the white patch (left out) there is nothing to preserve.
          preserveWhite_(preserveWhite && whitePatch >= 0 && use[static_cast<size_t>(whitePatch)] == kUsed)
    {
        for (int k = 0; k < patches.rows; ++k) {
            if (use[static_cast<size_t>(k)] != kUsed) {
                continue;
            }
            Sample s;
            double lin[3];
            for (int c = 0; c < 3; ++c) {
                lin[c] = model.Tone(c, patches.at<float>(k, c));
            }
            ColorModel::Terms(model.form, lin, s.terms);
            XYZToLab(xyz.ptr<double>(k), model.white, s.reference);
            std::copy(xyz.ptr<double>(k), xyz.ptr<double>(k) + 3, s.referenceXyz);
            if (k == whitePatch) {
                white_ = s;
            }
            samples_.push_back(s);
        }
    }

    int Parameters() const { return 3 * terms_; }

    // The map of the parameters, with the white patch put on its reference
    // when asked.
    void MapOf(const double* p, double map[ColorModel::kMaxTerms][3]) const
    {
        for (int t = 0; t < terms_; ++t) {
            for (int o = 0; o < 3; ++o) {
                map[t][o] = p[3 * t + o];
            }
        }
        if (!preserveWhite_) {
            return;
        }
        for (int o = 0; o < 3; ++o) {
            double got = 0.0;
            for (int t = 0; t < terms_; ++t) {
                got += white_.terms[t] * map[t][o];
            }
            if (model_.form == ColorModel::MapForm::kAffine) {
                map[0][o] += white_.referenceXyz[o] - got;  // the constant term: a shift
            } else if (got != 0.0) {
                const double scale = white_.referenceXyz[o] / got;  // no constant: a scale
                for (int t = 0; t < terms_; ++t) {
                    map[t][o] *= scale;
                }
            }
        }
    }

    void Residuals(const double* p, double* r) const
    {
        double map[ColorModel::kMaxTerms][3];
        MapOf(p, map);
        for (size_t i = 0; i < samples_.size(); ++i) {
            double xyz[3], lab[3];
            for (int o = 0; o < 3; ++o) {
                double s = 0.0;
                for (int t = 0; t < terms_; ++t) {
                    s += samples_[i].terms[t] * map[t][o];
                }
                xyz[o] = s;
            }
            XYZToLab(xyz, model_.white, lab);
            r[i] = std::sqrt(DeltaE00(samples_[i].reference, lab));
        }
    }

    double Mean(const double* p) const
    {
        std::vector<double> r(samples_.size());
        Residuals(p, r.data());
        double sum = 0.0;
        for (double v : r) {
            sum += v * v;
        }
        return sum / static_cast<double>(r.size());
    }

    bool compute(cv::InputArray param, cv::OutputArray err, cv::OutputArray jac) const override
    {
        const cv::Mat p = param.getMat();
        const int n = static_cast<int>(samples_.size());
        err.create(n, 1, CV_64F);
        cv::Mat e = err.getMat();
        Residuals(p.ptr<double>(), e.ptr<double>());
        if (jac.needed()) {
            // Forward differences, one parameter at a time.
            jac.create(n, Parameters(), CV_64F);
            cv::Mat j = jac.getMat();
            cv::Mat q = p.clone();
            std::vector<double> moved(static_cast<size_t>(n));
            for (int k = 0; k < Parameters(); ++k) {
                double* v = q.ptr<double>() + k;
                const double keep = *v;
                const double h = 1e-7 * std::max(1.0, std::abs(keep));
                *v = keep + h;
                Residuals(q.ptr<double>(), moved.data());
                *v = keep;
                for (int i = 0; i < n; ++i) {
                    j.at<double>(i, k) = (moved[static_cast<size_t>(i)] - e.at<double>(i)) / h;
                }
            }
        }
        return true;
    }

private:
    struct Sample {
        double terms[ColorModel::kMaxTerms] = {};
        double reference[3] = {};
        double referenceXyz[3] = {};
    };
    ColorModel model_;
    int terms_;
    bool preserveWhite_;
    Sample white_;
    std::vector<Sample> samples_;
};

}  // namespace

void RefineMapInDeltaE00(ColorModel& model, const cv::Mat& patches, const cv::Mat& xyz, const std::vector<char>& use,
                         bool preserveWhite, int whitePatch)
{
    auto cost = cv::makePtr<DeltaE00Cost>(model, patches, xyz, use, preserveWhite, whitePatch);
    cv::Mat p(cost->Parameters(), 1, CV_64F);
    for (int t = 0; t < ColorModel::TermCount(model.form); ++t) {
        for (int o = 0; o < 3; ++o) {
            p.at<double>(3 * t + o) = model.map[t][o];
        }
    }
    const cv::Mat start = p.clone();
    const double before = cost->Mean(start.ptr<double>());
    cv::LMSolver::create(cost, 100)->run(p);
    const double after = cost->Mean(p.ptr<double>());
    // The white's correction applies even when LM found nothing better.
    const cv::Mat& best = cv::checkRange(p) && after < before ? p : start;
    double map[ColorModel::kMaxTerms][3];
    cost->MapOf(best.ptr<double>(), map);
    for (int t = 0; t < ColorModel::TermCount(model.form); ++t) {
        for (int o = 0; o < 3; ++o) {
            model.map[t][o] = map[t][o];
        }
    }
}
