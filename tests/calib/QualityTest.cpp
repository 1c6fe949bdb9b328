// Colour differences, error summaries and the calibration file.

#include "CalibrationFile.h"
#include "DeltaE.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// The test pairs of Sharma, Wu and Dalal (2005), "The CIEDE2000
// color-difference formula: implementation notes, supplementary test data,
// and mathematical observations", Table 1: L1 a1 b1, L2 a2 b2, dE00.
const double kSharmaPairs[34][7] = {
    {50.0000, 2.6772, -79.7751, 50.0000, 0.0000, -82.7485, 2.0425},
    {50.0000, 3.1571, -77.2803, 50.0000, 0.0000, -82.7485, 2.8615},
    {50.0000, 2.8361, -74.0200, 50.0000, 0.0000, -82.7485, 3.4412},
    {50.0000, -1.3802, -84.2814, 50.0000, 0.0000, -82.7485, 1.0000},
    {50.0000, -1.1848, -84.8006, 50.0000, 0.0000, -82.7485, 1.0000},
    {50.0000, -0.9009, -85.5211, 50.0000, 0.0000, -82.7485, 1.0000},
    {50.0000, 0.0000, 0.0000, 50.0000, -1.0000, 2.0000, 2.3669},
    {50.0000, -1.0000, 2.0000, 50.0000, 0.0000, 0.0000, 2.3669},
    {50.0000, 2.4900, -0.0010, 50.0000, -2.4900, 0.0009, 7.1792},
    {50.0000, 2.4900, -0.0010, 50.0000, -2.4900, 0.0010, 7.1792},
    {50.0000, 2.4900, -0.0010, 50.0000, -2.4900, 0.0011, 7.2195},
    {50.0000, 2.4900, -0.0010, 50.0000, -2.4900, 0.0012, 7.2195},
    {50.0000, -0.0010, 2.4900, 50.0000, 0.0009, -2.4900, 4.8045},
    {50.0000, -0.0010, 2.4900, 50.0000, 0.0010, -2.4900, 4.8045},
    {50.0000, -0.0010, 2.4900, 50.0000, 0.0011, -2.4900, 4.7461},
    {50.0000, 2.5000, 0.0000, 50.0000, 0.0000, -2.5000, 4.3065},
    {50.0000, 2.5000, 0.0000, 73.0000, 25.0000, -18.0000, 27.1492},
    {50.0000, 2.5000, 0.0000, 61.0000, -5.0000, 29.0000, 22.8977},
    {50.0000, 2.5000, 0.0000, 56.0000, -27.0000, -3.0000, 31.9030},
    {50.0000, 2.5000, 0.0000, 58.0000, 24.0000, 15.0000, 19.4535},
    {50.0000, 2.5000, 0.0000, 50.0000, 3.1736, 0.5854, 1.0000},
    {50.0000, 2.5000, 0.0000, 50.0000, 3.2972, 0.0000, 1.0000},
    {50.0000, 2.5000, 0.0000, 50.0000, 1.8634, 0.5757, 1.0000},
    {50.0000, 2.5000, 0.0000, 50.0000, 3.2592, 0.3350, 1.0000},
    {60.2574, -34.0099, 36.2677, 60.4626, -34.1751, 39.4387, 1.2644},
    {63.0109, -31.0961, -5.8663, 62.8187, -29.7946, -4.0864, 1.2630},
    {61.2901, 3.7196, -5.3901, 61.4292, 2.2480, -4.9620, 1.8731},
    {35.0831, -44.1164, 3.7933, 35.0232, -40.0716, 1.5901, 1.8645},
    {22.7233, 20.0904, -46.6940, 23.0331, 14.9730, -42.5619, 2.0373},
    {36.4612, 47.8580, 18.3852, 36.2715, 50.5065, 21.2231, 1.4146},
    {90.8027, -2.0831, 1.4410, 91.1528, -1.6435, 0.0447, 1.4441},
    {90.9257, -0.5406, -0.9208, 88.6381, -0.8985, -0.7239, 1.5381},
    {6.7747, -0.2908, -2.4247, 5.8714, -0.0985, -2.2286, 0.6377},
    {2.0776, 0.0795, -1.1350, 0.9033, -0.0636, -0.5514, 0.9082},
};

}  // namespace

TEST(DeltaETest, CIEDE2000MatchesThePublishedPairsBothWays)
{
    for (const auto& p : kSharmaPairs) {
        // The published values are rounded to 4 decimals.
        EXPECT_NEAR(DeltaE00(p, p + 3), p[6], 0.5e-4 + 1e-9) << p[0] << " " << p[1] << " " << p[2];
        // Swapping the two colours must give the same difference within the same tolerance.
        EXPECT_NEAR(DeltaE00(p + 3, p), p[6], 0.5e-4 + 1e-9);
        // Identical colours must give exactly zero, not a rounding residue.
        EXPECT_EQ(DeltaE00(p, p), 0.0);
    }
    const double a[3] = {50, 3, 4}, b[3] = {40, 3, 4};
    // The two colours differ only in L* by 10, so the plain Euclidean CIE76 distance is exactly
    // 10.
    EXPECT_DOUBLE_EQ(DeltaE76(a, b), 10.0);
}

TEST(ErrorStatsTest, MeanMedianPercentileAndWorst)
{
    // 0..10 shuffled, with the maximum twice: the first one is the worst.
    const std::vector<double> v = {3, 10, 0, 7, 1, 10, 2, 9, 4, 6, 5};
    const ErrorStats s = Summarize(v);
    // The eleven values sum to 57.
    EXPECT_DOUBLE_EQ(s.mean, 57.0 / 11.0);
    // Sorted the values are 0 1 2 3 4 5 6 7 9 10 10; the middle one, at index 5, is 5.
    EXPECT_DOUBLE_EQ(s.median, 5.0);
    // The percentile is read at rank 0.9 × (n − 1) with linear interpolation; for 11 values that
    // is rank 9 exactly.
    EXPECT_DOUBLE_EQ(s.p90, 10.0);  // rank 9 of 0..10 sorted: 10
    EXPECT_DOUBLE_EQ(s.max, 10.0);
    // The maximum 10 occurs at indices 1 and 5; a tie goes to the earlier index.
    EXPECT_EQ(s.worstPatch, 1);
    const ErrorStats t = Summarize({1, 2, 3, 4});
    EXPECT_DOUBLE_EQ(t.median, 2.5);
    // For four values the median averages the middle two, (2 + 3) / 2 = 2.5; the 90th percentile
    // sits at rank 0.9 × 3 = 2.7, so 3 + 0.7 × (4 − 3) = 3.7.
    EXPECT_DOUBLE_EQ(t.p90, 3.7);
}

namespace {

// A complete calibration with awkward doubles everywhere. Its conversion
// stays plausible (CheckConversion: the map's coefficients at most 100 on
// tone values below 1), so the very large doubles are in the checks' figures.
CalibrationRecord SampleCalibration()
{
    CalibrationRecord c;
    c.calibrationPhoto = "shots/chart é.jpg";
    cv::RNG rng(42);
    for (int t = 0; t < 4; ++t) {
        for (int m = 0; m < 3; ++m) {
            // `uniform` with int arguments returns an int in [-20, 3), so each coefficient is a
            // random signed fraction times a whole power of ten from 1e-20 to 1e2, spanning many
            // magnitudes while staying below 100.
            c.model.map[t][m] = rng.uniform(-1.0, 1.0) * std::pow(10.0, rng.uniform(-20, 3));
        }
        for (int ch = 0; ch < 3; ++ch) {
            // Each higher tone term shrinks by a further factor of 1e-3, which keeps the cubic's
            // value small on tone inputs below 1.
            c.model.tone[ch][t] = rng.uniform(-1.0, 1.0) / 3.0 * std::pow(10.0, -3 * t);
        }
    }
    // The smallest subnormal double; the writer must not flush it to zero or lose it in
    // formatting.
    c.model.tone[1][3] = std::numeric_limits<double>::denorm_min();
    c.chart.angle = 180.0;
    // 0.1 + 0.2 is not 0.3 in binary; it needs 17 significant digits to survive the round trip.
    c.chart.score = 0.1 + 0.2;
    c.chart.position = {808, 693};
    c.chart.windowSize = 21;
    c.checks.passed = true;
    c.checks.rankCorrelation = 1.0 / 3.0;
    c.checks.neutralRange = std::numeric_limits<double>::max();
    // A negative step near the bottom of the double range, together with `max` above, probes the
    // number formatter at both extremes.
    c.checks.minNeutralStep = -1.2345678901234567e+300;
    c.checks.leastUniformPatch = 3;
    c.checks.smallestStepPatch = 22;
    for (int k = 0; k < 24; ++k) {
        PatchQuality p;
        p.index = k;
        p.name = "patch " + std::to_string(k);
        for (int i = 0; i < 3; ++i) {
            p.bgr[i] = rng.uniform(0.0, 255.0);
            p.bgrStddev[i] = rng.uniform(0.0, 3.0);
            p.referenceXyz[i] = rng.uniform(0.0, 100.0);
            p.referenceLab[i] = rng.uniform(-100.0, 100.0);
            p.fittedLab[i] = rng.uniform(-100.0, 100.0);
        }
        p.deltaE76 = rng.uniform(0.0, 10.0);
        // 1 + 2^-52, written as 1.0000000000000002; the refusal test searches for that exact text.
        p.deltaE00 = std::nextafter(1.0, 2.0);
        // The refusal test replaces this text, as written, in patch 0's field.
        p.deltaE00LeaveOneOut = 1e-300;
        if (k == 18) {
            // A leave-one-out fit that failed: no figure, the reason kept.
            p.deltaE00LeaveOneOut = std::numeric_limits<double>::quiet_NaN();
            p.leaveOneOutFailure = "no candidate model could be fitted with a plausible conversion";
        }
        c.patches.push_back(p);
    }
    // The fifth value is the worst patch's index; the refusal test expects `"worst_patch": 23`
    // from `deltaE76` and `"mean": 0.1` from the leave-one-out summary.
    c.deltaE00 = {1.1, 2.2, 3.3, 4.4, 5};
    c.deltaE00LeaveOneOut = {0.1, 0.2, 0.3, 0.4, 6};
    c.deltaE76 = {5.5, 6.6, 7.7, 8.8, 23};
    return c;
}

bool SameBits(double a, double b)
{
    // Compares bit patterns, so neither a tolerance nor the equality rules for zero signs and NaN
    // can hide a change.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

TEST(CalibrationFileTest, RoundTripKeepsEveryDouble)
{
    const CalibrationRecord c = SampleCalibration();
    const std::string text = CalibrationToJson(c);
    CalibrationRecord back;
    std::string error;
    // The second argument is the name the reader puts at the front of its error messages.
    ASSERT_TRUE(CalibrationFromJson(text, "c.json", back, error)) << error;
    for (int ch = 0; ch < 3; ++ch) {
        for (int t = 0; t < 4; ++t) {
            // Each tone and map coefficient must come back bit for bit, including the subnormal
            // and the very small map entries.
            EXPECT_TRUE(SameBits(back.model.tone[ch][t], c.model.tone[ch][t]));
        }
    }
    for (int t = 0; t < 4; ++t) {
        for (int m = 0; m < 3; ++m) {
            EXPECT_TRUE(SameBits(back.model.map[t][m], c.model.map[t][m]));
        }
    }
    EXPECT_EQ(back.calibrationPhoto, c.calibrationPhoto);
    EXPECT_EQ(back.chart.position, c.chart.position);
    EXPECT_TRUE(SameBits(back.chart.score, c.chart.score));
    EXPECT_TRUE(SameBits(back.patches[7].deltaE00, c.patches[7].deltaE00));
    EXPECT_TRUE(SameBits(back.patches[7].bgr[2], c.patches[7].bgr[2]));
    EXPECT_EQ(back.deltaE76.worstPatch, 23);
    EXPECT_EQ(back.patches[18].leaveOneOutFailure, c.patches[18].leaveOneOutFailure);
    EXPECT_TRUE(std::isnan(back.patches[18].deltaE00LeaveOneOut));
    // The exact text fixes the layout: a NaN figure is written as null and followed on the next
    // line by the failure's reason at the patch's indentation.
    EXPECT_NE(text.find("\"delta_e00_leave_one_out\": null,\n      \"leave_one_out_failure\": \"no candidate"),
              std::string::npos);
    // Everything else too: the file written again is the same text.
    EXPECT_EQ(CalibrationToJson(back), text);

    // A file without the checks' figures (they are optional) reads and
    // writes back without them.
    CalibrationRecord bare = c;
    // With the checks reset to their default, the writer leaves out the whole "checks" object.
    bare.checks = ChartCheckResult();
    const std::string bareText = CalibrationToJson(bare);
    EXPECT_EQ(bareText.find("\"checks\""), std::string::npos);
    ASSERT_TRUE(CalibrationFromJson(bareText, "c.json", back, error)) << error;
    // Writing what was read must reproduce the text, so leaving the figures out loses nothing
    // else.
    EXPECT_EQ(CalibrationToJson(back), bareText);

    // A photograph's name that is not UTF-8 (a Latin-1 byte) is written with
    // a replacement character instead of failing.
    bare.calibrationPhoto = "chart\xe9.jpg";
    ASSERT_TRUE(CalibrationFromJson(CalibrationToJson(bare), "c.json", back, error)) << error;
    // The lone byte becomes EF BF BD, the UTF-8 encoding of U+FFFD.
    EXPECT_EQ(back.calibrationPhoto, "chart\xef\xbf\xbd.jpg");
}

TEST(CalibrationFileTest, RefusesWhatIsNotACompleteCalibration)
{
    // Every case starts from this valid text and changes one thing, so that change alone must
    // cause the refusal.
    const std::string good = CalibrationToJson(SampleCalibration());
    const auto replace = [&](const std::string& from, const std::string& to) {
        std::string s = good;
        const size_t at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        // Only the first occurrence is replaced; a search that misses records a failure and hands
        // back the text unchanged.
        return at == std::string::npos ? s : s.replace(at, from.size(), to);
    };
    // The value of the first field `key` (a flat array) replaced by `value`.
    const auto array = [&](const std::string& key, const std::string& value) {
        std::string s = good;
        const size_t at = s.find("\"" + key + "\": [");
        EXPECT_NE(at, std::string::npos) << key;
        const size_t from = s.find('[', at);
        // Replaces from the first '[' after the key through the next ']', which is the whole value
        // only when the array holds no nested arrays.
        return at == std::string::npos ? s : s.replace(from, s.find(']', from) + 1 - from, value);
    };
    // The calibration with an unknown field "zz" of the given value first.
    const auto unknown = [&](const std::string& value) { return "{\"zz\": " + value + ", " + good.substr(1); };
    // The calibration as one of another chart of `patches` patches.
    const auto layout = [&](const std::string& patches, const std::string& validation) {
        // Prepending a chart layout makes the file claim another chart, and the reader then
        // expects that chart's patch count and a validation field.
        return "{\"chart_layout\": {\"name\": \"x.cht\", \"patches\": " + patches + ", \"sha256\": \"\"}, " +
               validation + good.substr(1);
    };
    const auto nestedObjects = [](size_t n) {
        std::string s;
        for (size_t i = 0; i < n; ++i) {
            s += "{\"a\": ";
        }
        // Builds n objects nested one inside another, each holding the next under "a", with 1 at
        // the centre.
        return s + "1" + std::string(n, '}');
    };
    struct Case {
        const char* name;
        std::string text;
        // Matched as a substring of the error, after the file-name prefix.
        const char* message;  // what the error must contain
    };
    // Cases cover parse failures, format and version, missing or wrongly shaped fields,
    // out-of-range numbers, duplicate members, size and nesting limits, and implausible
    // conversions; the size case pads "zz" with 16 << 20 = 16,777,216 characters, so the text
    // alone passes 16 MB.
    const std::vector<Case> cases = {
        {"not JSON", "{\"format\": ", "c.json: not a calibration file (not valid JSON"},
        {"empty", "", "c.json: not a calibration file"},
        {"another format", replace("velvane-calibration", "something-else"),
         "c.json: not a calibration file (the field \"format\""},
        {"newer version", replace("\"version\": 1", "\"version\": 2"),
         "c.json: written by a newer velvane (file version 2; this velvane reads version 1)"},
        {"version not a number", replace("\"version\": 1", "\"version\": \"1\""), "\"version\" is not a version"},
        {"unknown model", replace("\"model\": \"classic\"", "\"model\": \"magic\""),
         "the model \"magic\" is not one this version knows"},
        {"missing coefficients", replace("\"coefficients\"", "\"coefficient\""),
         "the field \"coefficients\" is missing"},
        {"coefficient beyond a double", array("b", "[1, 2, 1e999, 4]"), "number overflow parsing '1e999'"},
        {"tone curve too long", array("b", "[1, 2, 3, 4, 5]"),
         "the field \"coefficients.tone.b\" is not an array of 4 numbers"},
        {"coefficient a text", array("X", "[1, \"2\", 3, 4]"), "the field \"coefficients.xyz.X[1]\" is not a number"},
        {"terms of another map", array("terms", "[\"1\", \"r\", \"g\", \"b\"]"),
         "the field \"coefficients.xyz.terms[1]\" is not \"b\""},
        {"white too short", array("white", "[92.219, 100]"), "the field \"white\" is not an array of 3 numbers"},
        {"white missing", replace("\"white\"", "\"whites\""), "the field \"white\" is missing"},
        {"chart position missing", replace("\"position\"", "\"place\""), "the field \"chart.position\" is missing"},
        {"23 patches", replace("{\n      \"index\": 0,", "{\"index\": -1}, {\n      \"index\": 0,"),
         "the field \"patches\" is not an array of 24 patches"},
        // Another chart's: its patch count and how its figures were validated.
        {"another chart's count", layout("30", "\"validation\": \"leave-one-out\", "),
         "the field \"patches\" is not an array of 30 patches"},
        {"another chart without its validation", layout("24", ""), "the field \"validation\" is missing"},
        {"an unknown validation", layout("24", "\"validation\": \"5-fold\", "),
         "the field \"validation\" is neither \"leave-one-out\" nor \"10-fold cross-validation\""},
        {"10-fold figures under the leave-one-out name", layout("24", "\"validation\": \"10-fold cross-validation\", "),
         "the field \"patches[0].delta_e00_cross_validated\" is missing"},
        {"delta E not a number", replace("\"delta_e00_leave_one_out\": 1e-300", "\"delta_e00_leave_one_out\": null"),
         "the field \"patches[0].delta_e00_leave_one_out\" is not a number"},
        {"a failed leave-one-out fit with a figure",
         replace("\"delta_e00_leave_one_out\": 1e-300",
                 "\"delta_e00_leave_one_out\": 1e-300, \"leave_one_out_failure\": \"x\""),
         "the field \"patches[0].delta_e00_leave_one_out\" is not null, although the patch's leave-one-out fit failed"},
        {"an empty leave-one-out failure",
         replace("\"leave_one_out_failure\": \"no candidate model could be fitted with a plausible conversion\"",
                 "\"leave_one_out_failure\": \"\""),
         "the field \"patches[18].leave_one_out_failure\" is empty"},
        // Numbers that are reported or used, out of what the program writes.
        {"a negative leave-one-out mean", replace("\"mean\": 0.1", "\"mean\": -5"),
         "the field \"summary.delta_e00_leave_one_out.mean\" is -5, not a colour difference (0 to 1000)"},
        {"a camera value of 1e308", array("bgr", "[1e308, 1, 1]"),
         "the field \"patches[0].bgr[0]\" is 1e+308, not a camera value"},
        {"a negative colour difference", replace("\"delta_e00\": 1.0000000000000002", "\"delta_e00\": -1"),
         "the field \"patches[0].delta_e00\" is -1, not a colour difference"},
        {"a rank correlation of 2", replace("\"rank_correlation\": 0.3333333333333333", "\"rank_correlation\": 2"),
         "the field \"checks.rank_correlation\" is 2, not a correlation (-1 to 1)"},
        {"a chart scale of 0", replace("\"scale\": 1", "\"scale\": 0"), "the field \"chart.scale\" is 0, not a scale"},
        // A member given twice: which one holds is not for the reader to guess.
        {"a field given twice", replace("\"model\": \"classic\"", "\"model\": \"classic\", \"model\": \"auto\""),
         "c.json: the field \"model\" is given twice"},
        {"a patch's field given twice", replace("\"delta_e76\"", "\"delta_e00\": 1, \"delta_e76\""),
         "c.json: the field \"patches[0].delta_e00\" is given twice"},
        {"larger than 16 MB", unknown("\"" + std::string(16 << 20, 'x') + "\""),
         "c.json: larger than 16 MB (not a calibration file)"},
        {"summary worst patch out of range", replace("\"worst_patch\": 23", "\"worst_patch\": 24"),
         "the field \"summary.delta_e76.worst_patch\" is not a whole number from 0 to 23"},
        // Nesting that would exhaust the stack, refused before any tree is built.
        {"100 000 deep unknown field", unknown(std::string(100000, '[') + std::string(100000, ']')),
         "c.json: the field \"zz\" is nested deeper than 64 levels"},
        {"200 000 nested objects", unknown(nestedObjects(200000)),
         "c.json: the field \"zz\" is nested deeper than 64 levels"},
        {"65 levels", unknown(std::string(64, '[') + std::string(64, ']')),
         "c.json: the field \"zz\" is nested deeper than 64 levels"},
        // Numbers a double cannot hold, named where they are.
        {"underflow in the white", array("white", "[92.219, 1e-400, 95.965]"),
         "c.json: the field \"white[1]\" is out of range (number underflow parsing '1e-400')"},
        {"underflow in a tone curve", array("b", "[1, -0.5e-400, 0, 0]"),
         "c.json: the field \"coefficients.tone.b[1]\" is out of range (number underflow parsing '-0.5e-400')"},
        {"overflow in the white", array("white", "[92.219, 100, 1e999]"),
         "c.json: the field \"white[2]\" is out of range (number overflow parsing '1e999')"},
        {"overflow in a tone curve", array("b", "[1, 2, 1e999, 4]"),
         "c.json: the field \"coefficients.tone.b[2]\" is out of range (number overflow parsing '1e999')"},
        // Conversions that cannot be right (CheckConversion).
        {"white zero", array("white", "[0, 0, 0]"), "c.json: the field \"white[0]\" is 0, not from 0.001 to 100000"},
        {"white negative", array("white", "[92.219, -100, 95.965]"),
         "c.json: the field \"white[1]\" is -100, not from 0.001 to 100000"},
        {"white 1e308", array("white", "[1e308, 1e308, 1e308]"),
         "c.json: the field \"white[0]\" is 1e+308, not from 0.001 to 100000"},
        {"tone coefficient 1e300", array("g", "[0, 0, 0, 1e300]"),
         "c.json: the field \"coefficients.tone.g\" gives 1e+300 at camera value 1, beyond 10000 in size"},
        {"X coefficient 1.7e308", array("X", "[1.7e308, 0, 0, 0]"),
         "c.json: the field \"coefficients.xyz.X\" can make X of an 8-bit colour 1.84344e+306 times the white's, "
         "beyond 10000"},
        {"Z coefficients whose sum is not a double", array("Z", "[1.7e308, 1.7e308, 1.7e308, 1.7e308]"),
         "c.json: the field \"coefficients.xyz.Z\" can make Z of an 8-bit colour too large for a double"},
        {"chart position beyond whole pixels", array("position", "[1e300, 693]"),
         "c.json: the field \"chart.position[0]\" is not a pixel position"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CalibrationRecord out;
        std::string error;
        // Each case must be refused outright.
        EXPECT_FALSE(CalibrationFromJson(c.text, "c.json", out, error));
        // Every error, whatever its cause, must begin with the file name given and ": ".
        EXPECT_EQ(error.rfind("c.json: ", 0), 0u) << error;
        // The white's first value, 92.219, sets the X scale: a constant-term X coefficient of
        // 1.7e308 gives 1.7e308 / 92.219 ≈ 1.84344e+306, as that case's message shows.
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
    // 64 levels are read, unknown fields ignored.
    CalibrationRecord out;
    std::string error;
    // The 63 brackets plus the enclosing object make 64 levels, the most the reader accepts; the
    // 64-bracket case is one level too deep and is refused.
    EXPECT_TRUE(CalibrationFromJson(unknown(std::string(63, '[') + std::string(63, ']')), "c.json", out, error))
        << error;
}
