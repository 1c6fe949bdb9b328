// The chart found at other sizes, orientations and under perspective: the
// shipped sample calibration photograph transformed as other rigs and hand
// held cameras show a chart, in a cluttered scene, and images where no chart
// can be found.

#include "CColorCorrection.h"
#include "DeltaE.h"
#include "LabImage.h"
#include "../support/SampleFolder.h"

#include "../support/RecordingSink.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <filesystem>
#include <functional>

namespace {

// The sample chart's centre in calibration.jpg.
const cv::Point2d kCentre(790, 705);

struct Calibrated {
    cv::Mat samples;
    ColorModel model;
    CColorCorrection::ChartLocation where;
    std::string out;  // standard output of the calibration
};

class ExtendedSearchTest : public SampleFolderTest {
protected:
    // Calibrates from `image`; false with the reason when it fails.
    bool Calibrate(const cv::Mat& image, Calibrated& c, std::string& why) const
    {
        cv::imwrite("calib.png", image);
        CColorCorrection cc;
        EXPECT_TRUE(cc.LoadReferenceData());
        RecordingSink messages;
        cc.SetDiagnostics(&messages);
        const bool ok = cc.Calibrate("calib.png");
        c.out = messages.out;
        EXPECT_EQ(messages.err, "");
        why = cc.FailureReason();
        if (ok) {
            c.samples = cc.PatchSamples().clone();
            c.model = cc.Model();
            c.where = cc.Location();
        }
        return ok;
    }

    // Mean and largest CIEDE2000 between the sample photograph converted
    // with two models.
    std::pair<double, double> Difference(const ColorModel& a, const ColorModel& b) const
    {
        const LabRows ta(a), tb(b);
        double worst = 0.0, sum = 0.0;
        for (int y = 0; y < photo_.rows; ++y) {
            const uint8_t* row = photo_.ptr<uint8_t>(y);
            for (int x = 0; x < photo_.cols; ++x) {
                double la[3], lb[3];
                ta.Convert(row + 3 * x, la);
                tb.Convert(row + 3 * x, lb);
                const double d = DeltaE00(la, lb);
                worst = std::max(worst, d);
                sum += d;
            }
        }
        return {sum / (photo_.rows * photo_.cols), worst};
    }
};

// The photograph seen from `degrees` off the axis (about the horizontal or
// the vertical axis through the chart's centre), the chart's centre kept in
// place: a pinhole camera of focal length 1.2 times the image's width.
cv::Mat Tilted(const cv::Mat& m, cv::Point2d centre, double degrees, bool aboutVertical)
{
    const double f = 1.2 * std::max(m.cols, m.rows), a = degrees * CV_PI / 180.0;
    const cv::Matx33d k(f, 0, centre.x, 0, f, centre.y, 0, 0, 1);
    const cv::Matx33d r = aboutVertical
                              ? cv::Matx33d(std::cos(a), 0, std::sin(a), 0, 1, 0, -std::sin(a), 0, std::cos(a))
                              : cv::Matx33d(1, 0, 0, 0, std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a));
    cv::Matx33d h = k * r * k.inv();
    const cv::Vec3d c = h * cv::Vec3d(centre.x, centre.y, 1.0);
    h = cv::Matx33d(1, 0, centre.x - c[0] / c[2], 0, 1, centre.y - c[1] / c[2], 0, 0, 1) * h;
    cv::Mat out;
    cv::warpPerspective(m, out, cv::Mat(h), m.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    return out;
}

cv::Mat Scaled(const cv::Mat& m, double s)
{
    cv::Mat out;
    cv::resize(m, out, cv::Size(), s, s, s < 1.0 ? cv::INTER_AREA : cv::INTER_LINEAR);
    return out;
}

cv::Mat Turned(const cv::Mat& m, int code)
{
    cv::Mat out;
    cv::rotate(m, out, code);
    return out;
}

}  // namespace

namespace {

// The transformed photographs: one test each, so that they run in parallel.
struct Transform {
    const char* name;
    std::function<cv::Mat(const cv::Mat&)> make;
    double scale;  // expected, when found by the extended search
    int angle;
};

const std::vector<Transform>& Transforms()
{
    using M = const cv::Mat&;
    static const std::vector<Transform> transforms = {
        {"scale 0.3", [](M o) { return Scaled(o, 0.3); }, 0.3, 0},
        {"scale 0.5", [](M o) { return Scaled(o, 0.5); }, 0.5, 0},
        {"scale 0.7", [](M o) { return Scaled(o, 0.7); }, 0.7, 0},
        {"scale 1.5", [](M o) { return Scaled(o, 1.5); }, 1.5, 0},
        {"scale 2", [](M o) { return Scaled(o, 2.0); }, 2.0, 0},
        {"scale 3", [](M o) { return Scaled(o, 3.0); }, 3.0, 0},
        {"turned 90 degrees clockwise", [](M o) { return Turned(o, cv::ROTATE_90_CLOCKWISE); }, 1.0, 270},
        {"turned 90 degrees counter-clockwise", [](M o) { return Turned(o, cv::ROTATE_90_COUNTERCLOCKWISE); }, 1.0, 90},
        {"10 degrees about the vertical", [](M o) { return Tilted(o, kCentre, 10, true); }, 0, 0},
        {"10 degrees about the horizontal", [](M o) { return Tilted(o, kCentre, 10, false); }, 0, 0},
        {"20 degrees about the vertical", [](M o) { return Tilted(o, kCentre, 20, true); }, 0, 0},
        {"20 degrees about the horizontal", [](M o) { return Tilted(o, kCentre, 20, false); }, 0, 0},
        {"scale 0.7, turned, 15 degrees",
         [](M o) {
             return Tilted(Turned(Scaled(o, 0.7), cv::ROTATE_90_CLOCKWISE), {705 * 0.7, 790 * 0.7}, 15, true);
         },
         0.7, 270},
        {"scale 1.5, 20 degrees", [](M o) { return Tilted(Scaled(o, 1.5), kCentre * 1.5, 20, false); }, 0, 0},
        {"scale 0.5, upside down, 20 degrees",
         [](M o) {
             return Tilted(Turned(Scaled(o, 0.5), cv::ROTATE_180), {405, 348}, 20, true);
         },
         0, 180},
    };
    return transforms;
}

class TransformedChartTest : public ExtendedSearchTest, public testing::WithParamInterface<int> {};

}  // namespace

TEST_P(TransformedChartTest, CalibratesAsTheOriginal)
{
    Calibrated reference;
    std::string why;
    ASSERT_TRUE(Calibrate(calibration_, reference, why)) << why;
    EXPECT_EQ(reference.where.search, "fast");
    const Transform& c = Transforms()[static_cast<size_t>(GetParam())];
    {
        SCOPED_TRACE(c.name);
        Calibrated got;
        ASSERT_TRUE(Calibrate(c.make(calibration_), got, why)) << why;
        double worst = 0.0;
        for (int k = 0; k < 24; ++k) {
            for (int ch = 0; ch < 3; ++ch) {
                worst = std::max(worst, std::fabs(static_cast<double>(got.samples.at<float>(k, ch)) -
                                                  reference.samples.at<float>(k, ch)));
            }
        }
        EXPECT_LE(worst, 2.0);
        // The classic model magnifies small differences in its darkest
        // colours (extrapolated below black): the mean is held to 0.5.
        const auto de = Difference(got.model, reference.model);
        EXPECT_LE(de.first, 0.5);
        if (got.where.search == "grid" || got.where.search == "extended") {
            EXPECT_NE(got.out.find("\nFound by the " + got.where.search + " search: Scale "), std::string::npos)
                << got.out;
            if (c.scale > 0) {
                // Perspective makes the chart's far side smaller: the scale is
                // the mean over the patches.
                EXPECT_NEAR(got.where.scale, c.scale, 0.1 * c.scale);
            }
            // The grid search measures the turn: within a degree or two of
            // the photograph's (perspective bends the chart's axes).
            const double off = std::fmod(got.where.angle - c.angle + 540.0, 360.0) - 180.0;
            EXPECT_LE(std::abs(off), 2.5) << got.where.angle;
            EXPECT_EQ(got.where.corners.size(), 4u);
        } else {
            // Found at the template's size: only mild perspective.
            EXPECT_EQ(c.scale, 0.0);
        }
        std::printf(
            "%-38s search %-10s scale %4.2f angle %3.0f, patch means within %4.2f, dE00 mean %5.3f max "
            "%5.3f\n",
            c.name, got.where.search.c_str(), got.where.scale, got.where.angle, worst, de.first, de.second);
    }
}

INSTANTIATE_TEST_SUITE_P(Transforms, TransformedChartTest, testing::Range(0, static_cast<int>(Transforms().size())));

TEST_F(ExtendedSearchTest, ChartAmongDistractorsIsFoundAndTheyAreNot)
{
    // A 3000 x 2400 desk: a second grid of coloured squares (another
    // chart's layout and colours), a printed calendar, a keyboard, and the
    // chart at 0.8 times the template's size, turned a quarter.
    cv::Mat scene(2400, 3000, CV_8UC3, cv::Scalar(120, 130, 140));
    cv::randn(scene, cv::Scalar(120, 130, 140), cv::Scalar::all(6));
    cv::RNG rng(3);
    // Another chart: 5 x 7 squares of random colours on white.
    scene(cv::Rect(100, 100, 1000, 760)).setTo(cv::Scalar::all(235));
    for (int r = 0; r < 5; ++r) {
        for (int c = 0; c < 7; ++c) {
            scene(cv::Rect(130 + 138 * c, 130 + 140 * r, 110, 110))
                .setTo(cv::Scalar(rng.uniform(20, 235), rng.uniform(20, 235), rng.uniform(20, 235)));
        }
    }
    // A calendar: a grid of day boxes with numbers.
    scene(cv::Rect(1300, 1450, 900, 800)).setTo(cv::Scalar::all(245));
    for (int d = 0; d < 35; ++d) {
        const cv::Rect box(1320 + 123 * (d % 7), 1480 + 150 * (d / 7), 115, 140);
        cv::rectangle(scene, box, cv::Scalar::all(40), 3);
        cv::putText(scene, std::to_string(d % 31 + 1), box.tl() + cv::Point(10, 50), cv::FONT_HERSHEY_SIMPLEX, 1.4,
                    cv::Scalar(30, 30, 200), 3);
    }
    // A keyboard: rows of grey keys with letters on a dark body.
    scene(cv::Rect(150, 1200, 1000, 380)).setTo(cv::Scalar::all(35));
    for (int r = 0; r < 4; ++r) {
        for (int k = 0; k < 12; ++k) {
            const cv::Rect key(170 + 80 * k + 20 * r, 1220 + 88 * r, 70, 75);
            scene(key).setTo(cv::Scalar::all(190));
            cv::putText(scene, std::string(1, static_cast<char>('A' + (r * 12 + k) % 26)), key.tl() + cv::Point(20, 50),
                        cv::FONT_HERSHEY_SIMPLEX, 1.2, cv::Scalar::all(20), 2);
        }
    }
    // The chart: its region of the sample photograph, scaled and turned.
    const cv::Mat chart =
        Turned(Scaled(calibration_(cv::Rect(330, 60, 920, 1290)), 0.8), cv::ROTATE_90_COUNTERCLOCKWISE);
    chart.copyTo(scene(cv::Rect(1500, 150, chart.cols, chart.rows)));

    Calibrated got;
    std::string why;
    ASSERT_TRUE(Calibrate(scene, got, why)) << why;
    EXPECT_EQ(got.where.search, "grid");
    EXPECT_NEAR(got.where.angle, 90, 1.0);
    EXPECT_NEAR(got.where.scale, 0.8, 0.03);
    // The chart's centre: (790 - 330, 705 - 60) in the crop, scaled, turned.
    const cv::Point2d expected(1500 + (705 - 60) * 0.8, 150 + chart.rows - 1 - (790 - 330) * 0.8);
    EXPECT_LT(cv::norm(cv::Point2d(got.where.position) - expected), 6.0) << got.where.position;
}

TEST_F(ExtendedSearchTest, NoUsableChartFailsSayingWhatWasLookedFor)
{
    const std::string looked =
        "no chart found (patch grids of any size and turn, and the template at sizes 0.125 to 4 times its own, "
        "tilted up to 60 degrees); ";
    cv::Mat tiny(1400, 1600, CV_8UC3, cv::Scalar(128, 128, 128));
    Scaled(calibration_, 0.08).copyTo(tiny(cv::Rect(300, 300, 128, 112)));
    cv::Mat cut(1400, 1600, CV_8UC3, cv::Scalar(128, 128, 128));
    // Two thirds of the chart beyond the right edge: its centre moved from
    // x = 790 to 1733, a third of its 801 pixels left in the frame.
    calibration_(cv::Rect(0, 0, 1600 - 943, 1400)).copyTo(cut(cv::Rect(943, 0, 1600 - 943, 1400)));
    cv::Mat noise(1400, 1600, CV_8UC3);
    cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(256));
    struct Case {
        const char* name;
        cv::Mat image;
    };
    {
        // A chart of 15-pixel pitch (12-pixel patches) is found by its grid.
        Calibrated got;
        std::string why;
        EXPECT_TRUE(Calibrate(tiny, got, why)) << why;
        EXPECT_EQ(got.where.search, "grid");
    }
    for (const Case& c :
         {Case{"two thirds outside the frame", cut}, Case{"noise", noise}, Case{"the sample photograph", photo_}}) {
        SCOPED_TRACE(c.name);
        Calibrated got;
        std::string why;
        EXPECT_FALSE(Calibrate(c.image, got, why));
        EXPECT_EQ(why.rfind("calib.png: ", 0), 0u) << why;
        EXPECT_NE(why.find(looked), std::string::npos) << why;
    }
}
