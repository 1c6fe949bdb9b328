#include "ColorModelFit.h"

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
    model.map = map.Coefficients().clone();
    return model;
}

bool FitColorModel(const std::string& name, const cv::Mat& patches, const cv::Mat& xyz, int leaveOut,
                   ColorModel& model, std::string& error)
{
    if (name != "classic") {
        error = "unknown model \"" + name + "\"";
        return false;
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
