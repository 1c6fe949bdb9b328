#include "ColorModelFit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr int kPatches = 24;
constexpr int kFirstNeutral = CMRegressionLinear::kFirstGreyRow;

// Rows of `m` except `leaveOut`, copied in order.
cv::Mat RowsWithout(const cv::Mat& m, int leaveOut, int first = 0, int end = kPatches)
{
    std::vector<int> keep;
    for (int r = first; r < end; ++r) {
        if (r != leaveOut) {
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

bool FitClassicRegressions(const cv::Mat& patches, const cv::Mat& xyz, int leaveOut, CMRegressionLinear& tone,
                           CMRegressionRGB& map)
{
    CV_Assert(patches.rows == kPatches && patches.cols == 3 && patches.type() == CV_32FC1);
    CV_Assert(xyz.rows == kPatches && xyz.cols == 3 && xyz.type() == CV_64FC1);
    CV_Assert(leaveOut >= -1 && leaveOut < kPatches);

    cv::Mat targets(6, 1, CV_64FC1);
    for (int i = 0; i < 6; ++i) {
        targets.at<double>(i, 0) = CMRegressionLinear::kReflectance[i];
    }
    const cv::Mat neutrals = RowsWithout(patches, leaveOut, kFirstNeutral, kPatches);
    tone.FitToneCurvesTo(neutrals, RowsWithout(targets, leaveOut - kFirstNeutral, 0, 6));
    const bool toneSingular = tone.Singular();

    const cv::Mat samples = RowsWithout(patches, leaveOut);
    const cv::Mat reference = RowsWithout(xyz, leaveOut);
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
         "the classic run's fit: cubic tone curves to fixed targets, affine map to XYZ"},
        {"reflectance", ColorModel::MapForm::kAffine,
         "cubic tone curves to the neutrals' reflectance (Y / 100), affine map to XYZ"},
        {"root-polynomial", ColorModel::MapForm::kRootPolynomial,
         "tone curves as reflectance, then b, g, r, sqrt(bg), sqrt(gr), sqrt(br) to XYZ"},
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
// their reflectance, then the map by least squares in double precision.
bool FitReflectanceModel(const ModelInfo& info, const cv::Mat& patches, const cv::Mat& xyz, int leaveOut,
                         ColorModel& model, std::string& error)
{
    cv::Mat targets(6, 1, CV_64FC1);
    for (int i = 0; i < 6; ++i) {
        targets.at<double>(i, 0) = xyz.at<double>(kFirstNeutral + i, 1) / 100.0;
    }
    CMRegressionLinear tone;
    tone.FitToneCurvesTo(RowsWithout(patches, leaveOut, kFirstNeutral, kPatches),
                         RowsWithout(targets, leaveOut - kFirstNeutral, 0, 6));
    if (tone.Singular()) {
        error = "the tone fit is singular (the neutral patches do not determine it)";
        return false;
    }
    ColorModel m;
    m.name = info.name;
    m.form = info.form;
    const cv::Mat& t = tone.Coefficients();
    for (int c = 0; c < 3; ++c) {
        for (int k = 0; k < 4; ++k) {
            m.tone[c][k] = t.at<double>(4 * c + k, c);
        }
        // The cubic must rise over the neutral patches' range; beyond it,
        // camera values are clamped where the cubic would turn.
        double lo = 255.0, hi = 0.0;
        for (int r = kFirstNeutral; r < kPatches; ++r) {
            if (r != leaveOut) {
                lo = std::min(lo, static_cast<double>(patches.at<float>(r, c)));
                hi = std::max(hi, static_cast<double>(patches.at<float>(r, c)));
            }
        }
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

    const cv::Mat samples = RowsWithout(patches, leaveOut);
    const cv::Mat reference = RowsWithout(xyz, leaveOut);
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
    if (!cv::solve(design, reference, coef, cv::DECOMP_SVD) || cv::countNonZero(coef != coef) > 0) {
        error = "the fit to X, Y, Z failed";
        return false;
    }
    cv::SVD svd(design, cv::SVD::NO_UV);
    const double* w = svd.w.ptr<double>();
    if (w[terms - 1] <= w[0] * 1e-12) {
        error = "the fit to X, Y, Z is singular (the patches do not determine it)";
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
    model = m;
    return true;
}

}  // namespace

bool FitColorModel(const std::string& name, const cv::Mat& patches, const cv::Mat& xyz, int leaveOut,
                   ColorModel& model, std::string& error)
{
    const ModelInfo* info = FindModel(name);
    if (!info) {
        error = "unknown model \"" + name + "\"";
        return false;
    }
    if (name != "classic") {
        return FitReflectanceModel(*info, patches, xyz, leaveOut, model, error);
    }
    CMRegressionLinear tone;
    CMRegressionRGB map(4);
    if (!FitClassicRegressions(patches, xyz, leaveOut, tone, map)) {
        error = "the fit is singular (the patches do not determine the model)";
        return false;
    }
    model = ClassicModelOf(tone, map);
    if (!model.IsFinite()) {
        error = "the fit gives coefficients that are not finite numbers";
        return false;
    }
    return true;
}
