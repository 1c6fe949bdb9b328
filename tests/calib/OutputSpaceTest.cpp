/*
 * Checks the colour-space plumbing behind RGB output: Bradford adaptation between whites,
 * RGB-to-XYZ matrices built from primaries, the transfer curves of each output space, and a
 * `Pipeline` that encodes camera values into a chosen space. The matrix tests compare against
 * fixed tables within stated tolerances. The transfer-curve and pipeline tests loop over
 * `kSpaces`, so each space listed there goes through the same round-trip, continuity, white, grey
 * and clipping checks.
 */
#include "Adaptation.h"
#include "Processor.h"
#include "RgbSpace.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The spaces the per-space loops walk; a space added here is put through the curve and pipeline
// checks below.
constexpr RgbSpaceId kSpaces[] = {RgbSpaceId::kSrgb, RgbSpaceId::kDisplayP3, RgbSpaceId::kRec2020,
                                  RgbSpaceId::kProPhoto};

// Takes the expected values as a raw array so both literal tables and another `Matrix3`'s `m` can
// be passed; a failure reports the row,column pair.
void ExpectMatrixNear(const Matrix3& got, const double expected[3][3], double tolerance)
{
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            EXPECT_NEAR(got.m[i][j], expected[i][j], tolerance) << i << "," << j;
        }
    }
}

}  // namespace

TEST(ChromaticAdaptation, BradfordGivesThePublishedMatrixWhateverTheScaleOfTheWhites)
{
    // D65 to D50 as Lindbloom publishes it (whites 0.95047, 1, 1.08883 and
    // 0.96422, 1, 0.82521).
    const double published[3][3] = {
        {1.0478112, 0.0228866, -0.0501270}, {0.0295424, 0.9904844, -0.0170491}, {-0.0092345, 0.0150436, 0.7521316}};
    const double d65[3] = {0.95047, 1.0, 1.08883};
    // The target is scaled by 100 while the source has Y = 1, so the published matrix can only
    // come out if the whites' scale is divided away.
    const double d50[3] = {96.422, 100.0, 82.521};  // the same white with Y = 100
    Matrix3 m;
    ASSERT_TRUE(BradfordMatrix(d65, d50, m));
    ExpectMatrixNear(m, published, 1e-6);
    // The source white goes to the target white on its own scale.
    double out[3];
    m.Apply(d65, out);
    EXPECT_NEAR(out[0], 0.96422, 1e-12);
    EXPECT_NEAR(out[2], 0.82521, 1e-12);
    // The way back is the inverse; a white to itself the identity.
    Matrix3 back, inverse;
    ASSERT_TRUE(BradfordMatrix(d50, d65, back));
    ASSERT_TRUE(m.Inverse(inverse));
    // The forward matrix inverted numerically must agree with the matrix built in the other
    // direction to near double precision.
    ExpectMatrixNear(back, inverse.m, 1e-12);
    ASSERT_TRUE(BradfordMatrix(d50, d50, m));
    ExpectMatrixNear(m, Matrix3::Identity().m, 1e-15);
    // Not whites.
    const double zeroY[3] = {1.0, 0.0, 1.0};
    const double nan[3] = {1.0, std::nan(""), 1.0};
    // A white with Y = 0 cannot be normalised and a NaN component is no white; both must be
    // refused rather than yield a matrix.
    EXPECT_FALSE(BradfordMatrix(zeroY, d50, m));
    EXPECT_FALSE(BradfordMatrix(d50, nan, m));
}

TEST(RgbSpaces, MatricesFromThePrimariesMatchThePublishedOnes)
{
    const double srgb[3][3] = {
        {0.4124564, 0.3575761, 0.1804375}, {0.2126729, 0.7151522, 0.0721750}, {0.0193339, 0.1191920, 0.9503041}};
    // Published from the white 0.95047, 1, 1.08883; the spaces' whites are
    // their standards' x, y (D65: 0.3127, 0.3290, Z 1.08906).
    ExpectMatrixNear(RgbToXYZ(RgbSpace(RgbSpaceId::kSrgb)), srgb, 3e-4);
    const double romm[3][3] = {
        {0.7976749, 0.1351917, 0.0313534}, {0.2880402, 0.7118741, 0.0000857}, {0.0, 0.0, 0.8252100}};
    // ProPhoto's published matrix is built from a D50 white, so the table carries the D50 Z of
    // 0.82521 in its bottom-right entry.
    ExpectMatrixNear(RgbToXYZ(RgbSpace(RgbSpaceId::kProPhoto)), romm, 2e-4);
    const double rec2020Y[3] = {0.2627, 0.6780, 0.0593};  // BT.2020's luma weights
    // The Y row of an RGB-to-XYZ matrix is the luminance each primary contributes, so it must
    // equal the space's luma weights.
    const Matrix3 r2020 = RgbToXYZ(RgbSpace(RgbSpaceId::kRec2020));
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(r2020.m[1][k], rec2020Y[k], 1e-4);
    }
}

TEST(RgbSpaces, TransferCurvesInvertEachOtherAndMeetTheirStandardsPoints)
{
    for (RgbSpaceId s : kSpaces) {
        const TransferCurve& c = RgbSpace(s).curve;
        SCOPED_TRACE(RgbSpace(s).name);
        for (int i = 0; i <= 1000; ++i) {
            const double v = i / 1000.0;
            // Decode then Encode over 1001 evenly spaced values in [0, 1] must return the input
            // within 1e-12.
            EXPECT_NEAR(c.Encode(c.Decode(v)), v, 1e-12);
        }
        // Continuous where the two pieces meet.
        EXPECT_NEAR(c.Decode(c.d * (1 - 1e-12)), c.Decode(c.d), 1e-6);
        // Full-scale linear must encode to exactly 1 so that white lands on the top code value.
        EXPECT_DOUBLE_EQ(c.Encode(1.0), 1.0);
    }
    // Linear 0.18 must encode to 0.4613561 under sRGB.
    EXPECT_NEAR(RgbSpace(RgbSpaceId::kSrgb).curve.Encode(0.18), 0.4613561, 1e-7);
    // This input sits where Rec. 2020's linear segment meets the power segment: 4.5 ×
    // 0.018053968510807 ≈ 0.0812428583, within 1e-9 of the expected value.
    EXPECT_NEAR(RgbSpace(RgbSpaceId::kRec2020).curve.Encode(0.018053968510807), 0.0812428587, 1e-9);
    EXPECT_NEAR(RgbSpace(RgbSpaceId::kRec2020).curve.Encode(0.5),
                1.09929682680944 * std::pow(0.5, 0.45) - 0.09929682680944, 1e-12);
    // Below ProPhoto's breakpoint the curve is linear with slope 16, so 1/512 encodes to 16/512 =
    // 1/32.
    EXPECT_NEAR(RgbSpace(RgbSpaceId::kProPhoto).curve.Encode(1.0 / 512), 1.0 / 32, 1e-12);
    EXPECT_NEAR(RgbSpace(RgbSpaceId::kProPhoto).curve.Encode(0.5), std::pow(0.5, 1 / 1.8), 1e-12);
}

TEST(RgbSpaces, TheModelsWhiteIsTheSpacesWhiteAndColoursBeyondAreClipped)
{
    // Camera B, G, R (linear, 255 = 1) map to Z, Y, X of the classic white.
    ColorModel model;
    model.name = "reflectance";
    for (int c = 0; c < 3; ++c) {
        // With this tone slope, and the other terms of the cubic left at their defaults, camera
        // value 255 gives linear 1; 51 gives 0.2.
        model.tone[c][1] = 1.0 / 255.0;
    }
    // Map rows are the constant term then B, G, R; each channel feeds one XYZ column scaled by the
    // white, so camera 255, 255, 255 yields exactly the model's white.
    model.map[1][2] = model.white[2];
    model.map[2][1] = model.white[1];
    model.map[3][0] = model.white[0];
    for (RgbSpaceId s : kSpaces) {
        SCOPED_TRACE(RgbSpace(s).name);
        const Pipeline encoder(model, PipelineOutput::kRgb, s);
        const double white[3] = {255, 255, 255};
        double rgb[3];
        // A false return means nothing had to be clipped; the model's white must reach 1 in each
        // channel of each space.
        EXPECT_FALSE(encoder.Apply(white, rgb));
        for (double v : rgb) {
            EXPECT_NEAR(v, 1.0, 1e-9);
        }
        const double grey[3] = {51, 51, 51};
        // 51/255 = 0.2 linear, so the first channel must be the space's encoding of 0.2, and a
        // neutral gives equal first and third channels.
        EXPECT_FALSE(encoder.Apply(grey, rgb));
        EXPECT_NEAR(rgb[0], RgbSpace(s).curve.Encode(0.2), 1e-9);
        EXPECT_NEAR(rgb[0], rgb[2], 1e-9);
        // X alone is far outside every space: clipped into [0, 1], not wrapped.
        const double xOnly[3] = {0, 0, 255};
        // True signals that at least one channel was clipped.
        EXPECT_TRUE(encoder.Apply(xOnly, rgb));
        for (double v : rgb) {
            EXPECT_GE(v, 0.0);
            EXPECT_LE(v, 1.0);
        }
        // The red channel saturates at 1 and the green is held at 0.
        EXPECT_EQ(rgb[0], 1.0);
        EXPECT_EQ(rgb[1], 0.0);
    }
}
