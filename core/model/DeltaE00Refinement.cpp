/*
 * Refines the map of an already fitted model by Levenberg–Marquardt so that the patches' CIEDE2000
 * falls, with the tone curves held fixed. DeltaE00Cost evaluates the curves and terms once for
 * each used patch, together with the patch's reference L*a*b* and X, Y, Z. compute then gives one
 * residual per patch and a forward-difference Jacobian. RefineMapInDeltaE00 packs the map into the
 * parameter vector and runs the solver. It keeps the result only when it is finite and better, and
 * writes the map back through MapOf, so the white correction is applied either way.
 */
#include "DeltaE00Refinement.h"

#include "ColorModelFit.h"
#include "DeltaE.h"
#include "Lab.h"

#include <opencv2/calib3d.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// The refinement's problem: the map's coefficients as the parameters; for
// each patch the square root of its CIEDE2000, so that the sum of squares
// LM lowers is the sum of the colour differences.
class DeltaE00Cost : public cv::LMSolver::Callback {
public:
    // Only kUsed patches become samples; kToneOnly and kUnused patches are skipped. Because only
    // the map varies, each patch's terms are constants computed here.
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
            // white_ is only read when preserveWhite_ is true, and that requires the white patch
            // to be kUsed, so it is always set here before any use.
            if (k == whitePatch) {
                white_ = s;
            }
            samples_.push_back(s);
        }
    }

    // Parameter 3*t+o is map[t][o]: 12 parameters for the affine form and 18 for the
    // root-polynomial one.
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
        // For each output, the white patch's current value is compared with its reference. The
        // affine form shifts the constant term, whose value for every patch is 1: if got is 95 and
        // the reference is 96, the constant rises by 1. Without a constant term, the whole column
        // is scaled by reference/got, and is left alone when got is 0.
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
            // The square root makes the solver's sum of squares equal to the sum of the ΔE00
            // values, which are never negative.
            r[i] = std::sqrt(DeltaE00(samples_[i].reference, lab));
        }
    }

    // Squaring the residuals undoes the root, so this is the mean ΔE00 over the used patches.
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
                // The step is relative for large coefficients: 1e-7 up to a magnitude of 1, and
                // for a coefficient of 40 it is 4e-6.
                const double h = 1e-7 * std::max(1.0, std::abs(keep));
                *v = keep + h;
                Residuals(q.ptr<double>(), moved.data());
                *v = keep;
                for (int i = 0; i < n; ++i) {
                    j.at<double>(i, k) = (moved[static_cast<size_t>(i)] - e.at<double>(i)) / h;
                }
            }
        }
        // It never reports failure, so the solver is never stopped by the callback.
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
    // Held by cv::Ptr because LMSolver::create takes the callback that way.
    auto cost = cv::makePtr<DeltaE00Cost>(model, patches, xyz, use, preserveWhite, whitePatch);
    cv::Mat p(cost->Parameters(), 1, CV_64F);
    for (int t = 0; t < ColorModel::TermCount(model.form); ++t) {
        for (int o = 0; o < 3; ++o) {
            p.at<double>(3 * t + o) = model.map[t][o];
        }
    }
    // A copy, because the solver changes p in place.
    const cv::Mat start = p.clone();
    const double before = cost->Mean(start.ptr<double>());
    // 100 is the solver's limit on iterations.
    cv::LMSolver::create(cost, 100)->run(p);
    const double after = cost->Mean(p.ptr<double>());
    // The white's correction applies even when LM found nothing better.
    const cv::Mat& best = cv::checkRange(p) && after < before ? p : start;
    double map[ColorModel::kMaxTerms][3];
    // Only the rows below TermCount are written back; the model's other map rows keep their
    // values.
    cost->MapOf(best.ptr<double>(), map);
    for (int t = 0; t < ColorModel::TermCount(model.form); ++t) {
        for (int o = 0; o < 3; ++o) {
            model.map[t][o] = map[t][o];
        }
    }
}
