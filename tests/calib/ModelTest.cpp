// The colour models on synthetic cameras of their own form, and their
// guards.

#include "ColorModelFit.h"
#include "DeltaE.h"
#include "Lab.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

namespace {

// A synthetic camera that a model can represent exactly: channel c's
// linear value is T(k_c v) (T a rising cubic, or the exponential of one),
// and X, Y, Z are the map's terms of the linear values times `map`, whose Y
// row gives a neutral of linear value y the luminance 100 y.
struct ExactCamera {
    bool logTone;
    ColorModel::MapForm form;
    double map[6][3];

    static constexpr double kScale[3] = {2.0, 1.0, 0.5};

    double T(double v) const
    {
        const double p = v / 255.0;
        const double cubic =
            logTone ? -3.6 + 4.2 * p - 1.1 * p * p + 0.35 * p * p * p : 0.01 + 0.2 * p + 0.5 * p * p + 0.25 * p * p * p;
        return logTone ? std::exp(cubic) : cubic;
    }
    void Linear(const double bgr[3], double lin[3]) const
    {
        for (int c = 0; c < 3; ++c) {
            lin[c] = T(kScale[c] * bgr[c]);
        }
    }
    void XYZ(const double bgr[3], double xyz[3]) const
    {
        double lin[3], terms[6];
        Linear(bgr, lin);
        ColorModel::Terms(form, lin, terms);
        for (int m = 0; m < 3; ++m) {
            xyz[m] = 0.0;
            for (int t = 0; t < ColorModel::TermCount(form); ++t) {
                xyz[m] += terms[t] * map[t][m];
            }
        }
    }
    // The chart as this camera measures it: neutrals on the green values
    // 230 ... 50, chromatic patches at fixed pseudo-random values.
    void Chart(cv::Mat& patches, cv::Mat& xyz) const
    {
        patches.create(24, 3, CV_32FC1);
        xyz.create(24, 3, CV_64FC1);
        cv::RNG rng(5);
        const double greens[6] = {230, 190, 150, 110, 80, 50};
        for (int k = 0; k < 24; ++k) {
            double bgr[3];
            for (int c = 0; c < 3; ++c) {
                // Exact in single precision: whole numbers over k_c.
                const double g = k >= 18 ? greens[k - 18] : std::round(rng.uniform(60.0, 220.0));
                bgr[c] = g / kScale[c];
                patches.at<float>(k, c) = static_cast<float>(bgr[c]);
            }
            XYZ(bgr, xyz.ptr<double>(k));
        }
    }
};

ExactCamera Camera(bool logTone, ColorModel::MapForm form)
{
    ExactCamera cam{logTone, form, {}};
    // X and Z rows free; the Y row's coefficients of the linear terms sum to
    // 100 and the constant (affine) is 0.
    const double affine[4][3] = {{0.4, 0.0, -0.3}, {18, 7, 95}, {36, 72, 12}, {41, 21, 2}};
    const double root[6][3] = {{15, 6, 80}, {30, 60, 10}, {35, 20, 2}, {5, 4, 6}, {4, 6, 2}, {3, 4, 3}};
    for (int t = 0; t < ColorModel::TermCount(form); ++t) {
        for (int m = 0; m < 3; ++m) {
            cam.map[t][m] = form == ColorModel::MapForm::kAffine ? affine[t][m] : root[t][m];
        }
    }
    return cam;
}

}  // namespace

TEST(ModelTest, EachModelRecoversACameraOfItsOwnForm)
{
    struct Case {
        const char* model;
        bool logTone;
        ColorModel::MapForm form;
    };
    const Case cases[] = {
        {"reflectance", false, ColorModel::MapForm::kAffine},
        {"root-polynomial", false, ColorModel::MapForm::kRootPolynomial},
        {"auto", false, ColorModel::MapForm::kAffine},
        {"auto", true, ColorModel::MapForm::kAffine},
        {"auto", true, ColorModel::MapForm::kRootPolynomial},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + (c.logTone ? ", log tone" : ", cubic tone"));
        const ExactCamera cam = Camera(c.logTone, c.form);
        cv::Mat patches, xyz;
        cam.Chart(patches, xyz);
        ColorModel model;
        std::string error;
        ASSERT_TRUE(FitColorModel(c.model, patches, xyz, -1, model, error)) << error;
        EXPECT_EQ(model.name, c.model);
        EXPECT_EQ(model.form, c.form);
        EXPECT_EQ(model.logTone, c.logTone);
        // Colours off the chart, anywhere in the neutrals' range.
        cv::RNG rng(11);
        double worst = 0.0;
        for (int i = 0; i < 2000; ++i) {
            const double g[3] = {rng.uniform(50.0, 230.0), rng.uniform(50.0, 230.0), rng.uniform(50.0, 230.0)};
            const double bgr[3] = {g[0] / 2.0, g[1], g[2] * 2.0};
            double truthXyz[3], truth[3], lab[3];
            cam.XYZ(bgr, truthXyz);
            XYZToLab(truthXyz, model.white, truth);
            model.Convert(bgr, lab);
            for (int k = 0; k < 3; ++k) {
                worst = std::max(worst, std::fabs(lab[k] - truth[k]));
            }
        }
        EXPECT_LT(worst, 1e-6);
    }
}

TEST(ModelTest, GuardsRefuseFallingToneCurvesAndPatchesBelowBlack)
{
    const ExactCamera cam = Camera(false, ColorModel::MapForm::kAffine);
    cv::Mat patches, xyz;
    cam.Chart(patches, xyz);
    ColorModel model;
    std::string error;

    // A mid-grey measured almost as bright as white: the green curve must
    // fall somewhere on the way down.
    cv::Mat swapped = patches.clone();
    swapped.at<float>(20, 1) = 229.0f;
    EXPECT_FALSE(FitColorModel("reflectance", swapped, xyz, -1, model, error));
    EXPECT_EQ(error.rfind("the green tone curve does not rise over the neutral patches' range 50.0 to 230.0", 0), 0u)
        << error;

    // A camera whose luminance has an offset that takes its black below
    // zero: a fit that reproduces it puts the black patch below black.
    ExactCamera offset = cam;
    offset.map[0][1] = -8.0;
    cv::Mat dark, darkXyz;
    offset.Chart(dark, darkXyz);
    EXPECT_FALSE(FitColorModel("reflectance", dark, darkXyz, -1, model, error));
    EXPECT_EQ(error.rfind("the model puts patch 23 below black (L* = -", 0), 0u) << error;
    // Not so the classic model, which extrapolates below black by design.
    EXPECT_TRUE(FitColorModel("classic", dark, darkXyz, -1, model, error)) << error;

    EXPECT_FALSE(FitColorModel("magic", patches, xyz, -1, model, error));
    EXPECT_EQ(error, "unknown model \"magic\"");
}

TEST(ModelTest, TheRefinementLowersTheMeanCiede2000AndEachLeaveOneOutFitRepeatsIt)
{
    // A root-polynomial camera fitted with the affine map: least squares in
    // X, Y, Z leaves colour differences that a fit in CIEDE2000 lowers.
    const ExactCamera cam = Camera(false, ColorModel::MapForm::kRootPolynomial);
    cv::Mat patches, xyz;
    cam.Chart(patches, xyz);
    // Mean CIEDE2000 of `m` over the patches other than `without`.
    const auto mean = [&](const ColorModel& m, int without) {
        double sum = 0.0;
        for (int k = 0; k < 24; ++k) {
            double bgr[3], lab[3], ref[3];
            for (int c = 0; c < 3; ++c) {
                bgr[c] = patches.at<float>(k, c);
            }
            m.Convert(bgr, lab);
            XYZToLab(xyz.ptr<double>(k), m.white, ref);
            sum += k == without ? 0.0 : DeltaE00(ref, lab);
        }
        return sum / (without < 0 ? 24 : 23);
    };
    FitOptions leastSquares;
    leastSquares.refine = false;
    std::string error;
    for (int without : {-1, 18, 5}) {
        SCOPED_TRACE(without);
        ColorModel start, refined;
        ASSERT_TRUE(FitColorModel("reflectance", patches, xyz, without, start, error, leastSquares)) << error;
        ASSERT_TRUE(FitColorModel("reflectance", patches, xyz, without, refined, error)) << error;
        EXPECT_LT(mean(refined, without), 0.97 * mean(start, without));
        // The tone curves stay; only the map moves.
        EXPECT_EQ(std::memcmp(refined.tone, start.tone, sizeof start.tone), 0);
    }

    // The white patch held to its reference: exactly, give or take rounding.
    FitOptions keepWhite;
    keepWhite.preserveWhite = true;
    ColorModel kept;
    ASSERT_TRUE(FitColorModel("reflectance", patches, xyz, -1, kept, error, keepWhite)) << error;
    double bgr[3], lab[3], ref[3];
    for (int c = 0; c < 3; ++c) {
        bgr[c] = patches.at<float>(18, c);
    }
    kept.Convert(bgr, lab);
    XYZToLab(xyz.ptr<double>(18), kept.white, ref);
    EXPECT_LT(DeltaE00(ref, lab), 1e-9);
}

TEST(ModelTest, LeavingOutTheWhiteOrTheBlackPatchExtrapolatesGently)
{
    // Camera values beyond the neutrals a curve was fitted to go on along
    // its end slope, never falling and never below zero: the left-out end
    // of the ladder lands near its reference, for cameras of either tone
    // form.
    for (bool logTone : {false, true}) {
        SCOPED_TRACE(logTone);
        const ExactCamera cam = Camera(logTone, ColorModel::MapForm::kAffine);
        cv::Mat patches, xyz;
        cam.Chart(patches, xyz);
        for (int end : {18, 23}) {
            ColorModel model;
            std::string error;
            ASSERT_TRUE(FitColorModel("auto", patches, xyz, end, model, error)) << error;
            double bgr[3], lab[3], ref[3];
            for (int c = 0; c < 3; ++c) {
                bgr[c] = patches.at<float>(end, c);
            }
            model.Convert(bgr, lab);
            XYZToLab(xyz.ptr<double>(end), model.white, ref);
            EXPECT_LT(DeltaE00(ref, lab), 3.0) << "patch " << end;
            // Monotone beyond the range, never below zero.
            for (int c = 0; c < 3; ++c) {
                for (double v = 0.0; v < 255.0; v += 1.0) {
                    ASSERT_LE(model.Tone(c, v), model.Tone(c, v + 1.0)) << c << " at " << v;
                    ASSERT_GE(model.Tone(c, v), 0.0);
                }
            }
        }
    }
}
