// The library as any other program sees it: this test includes only the
// public headers (include/velvane/) and links only the library behind them.
//
// Every model is calibrated from the sample chart, written to its file, read
// back and converted: the very doubles of the fresh calibration, for every
// pixel of the sample photograph.

#include "velvane/Calibrate.h"
#include "velvane/Calibration.h"
#include "velvane/Diagnostics.h"
#include "velvane/OutputSpace.h"
#include "velvane/Reference.h"
#include "velvane/Transform.h"
#include "velvane/White.h"

#include "../support/StatusAssert.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Diagnostics sink that keeps every report, its kind and its text, in the order it arrived, so a
// test can check both the exact lines and that only progress was reported.
class Recorder : public velvane::Diagnostics {
public:
    void Report(Kind kind, const std::string& line) override { lines.push_back({kind, line}); }
    std::vector<std::pair<Kind, std::string>> lines;
};

// The calibration reads its reference data from the working directory.
class ApiTest : public testing::Test {
protected:
    // Each test gets a fresh folder named by the process id, so test processes running side by
    // side don't share one; remove_all first clears whatever an earlier run with the same id left.
    // The data folder is copied recursively along with the two sample images, and the folder then
    // becomes the working directory, because relative names such as "calibration.jpg" and the
    // reference data are resolved against it.
    void SetUp() override
    {
        before_ = fs::current_path();
        dir_ = fs::temp_directory_path() / ("velvane-api-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        for (const char* f : {"data", "calibration.jpg", "photo.png"}) {
            fs::copy(fs::path(VELVANE_SAMPLES) / f, dir_ / f, fs::copy_options::recursive);
        }
        fs::current_path(dir_);
    }
    void TearDown() override
    {
        // The earlier working directory is restored before the folder is removed, so the process
        // never sits in a deleted directory.
        fs::current_path(before_);
        fs::remove_all(dir_);
    }

    fs::path before_, dir_;
};

}  // namespace

TEST_F(ApiTest, EveryModelReadBackFromItsFileConvertsToTheSameDoubles)
{
    const cv::Mat photo = cv::imread("photo.png", cv::IMREAD_COLOR);
    ASSERT_EQ(photo.type(), CV_8UC3);
    // "auto" is run like the named models and must report itself under the very name it was asked
    // for.
    for (const char* model : {"classic", "reflectance", "root-polynomial", "auto"}) {
        SCOPED_TRACE(model);
        velvane::CalibrateOptions options;
        options.model = model;
        velvane::Calibration fresh;
        Recorder messages;
        ASSERT_TRUE(Succeeded(velvane::Calibrate("calibration.jpg", options, fresh, &messages)));
        EXPECT_EQ(fresh.ModelName(), model);
        // Exactly two lines reach the sink: the file being read and the chart match at angle 0.
        // rfind(prefix, 0) == 0 is a prefix test, which leaves the coefficient free.
        ASSERT_EQ(messages.lines.size(), 2u);
        EXPECT_EQ(messages.lines[0].second, "Reading : calibration.jpg");
        EXPECT_EQ(messages.lines[1].second.rfind("Matching Angle   0, Coef ", 0), 0u);
        ASSERT_EQ(fresh.Patches().size(), 24u);
        EXPECT_GT(fresh.DeltaE00().mean, 0.0);
        // The leave-one-out mean must not fall below the mean of the fit that saw every patch.
        EXPECT_GE(fresh.DeltaE00LeaveOneOut().mean, fresh.DeltaE00().mean);

        velvane::Calibration back;
        // The JSON round trip must give the same text, and the two transforms must then agree bit
        // for bit: memcmp compares the bytes of the doubles, so no tolerance can hide a difference
        // in the last bit.
        ASSERT_TRUE(Succeeded(velvane::Calibration::FromJson(fresh.ToJson(), "cal.json", back)));
        EXPECT_EQ(back.ToJson(), fresh.ToJson());
        const velvane::Transform a(fresh), b(back);
        std::vector<double> rowA(3 * static_cast<size_t>(photo.cols)), rowB(rowA.size());
        for (int y = 0; y < photo.rows; ++y) {
            a.ConvertRow(photo.ptr<uint8_t>(y), photo.cols, rowA.data());
            b.ConvertRow(photo.ptr<uint8_t>(y), photo.cols, rowB.data());
            ASSERT_EQ(std::memcmp(rowA.data(), rowB.data(), rowA.size() * sizeof(double)), 0) << "row " << y;
        }
        // One colour at a time gives the row's doubles.
        double one[3];
        // The pixel at row 7, column 11 starts 3 * 11 = 33 bytes into the row (three bytes per BGR
        // pixel), and its three results sit at rowA[33], rowA[34] and rowA[35].
        a.Convert(photo.ptr<uint8_t>(7) + 3 * 11, one);
        a.ConvertRow(photo.ptr<uint8_t>(7), photo.cols, rowA.data());
        EXPECT_EQ(std::memcmp(one, rowA.data() + 3 * 11, sizeof one), 0);
    }
}

TEST_F(ApiTest, FailuresComeBackAsValuesAndNothingIsPrinted)
{
    // Both console streams are captured for the whole test: nothing that any failing call below
    // does may print to them.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    velvane::Calibration c;
    Recorder messages;
    // The classic parts' reasons come back in the Status, in their order; the
    // sink hears only the progress.
    const velvane::Status missing = velvane::Calibrate("missing.jpg", velvane::CalibrateOptions(), c, &messages);
    // The Status tests false on failure, and the calibration it leaves must report itself invalid.
    EXPECT_FALSE(missing);
    EXPECT_FALSE(c.Valid());
    EXPECT_EQ(missing.Message(), "Can't open input file for detection.\nmissing.jpg: No such file or directory");
    // With no sink (nullptr) the failure still comes back; only the file name in the message is
    // checked, not its wording.
    const velvane::Status noChart = velvane::Calibrate("photo.png", velvane::CalibrateOptions(), c, nullptr);
    EXPECT_FALSE(noChart);
    EXPECT_NE(noChart.Message().find("photo.png"), std::string::npos) << noChart.Message();
    const velvane::Status bad = velvane::Calibration::FromJson("{\"format\": 1}", "bad.json", c);
    EXPECT_FALSE(bad);
    EXPECT_NE(bad.Message().find("bad.json"), std::string::npos) << bad.Message();
    // An empty Mat fails the photograph check, and the name passed beside it leads the message.
    const velvane::Status empty = velvane::Calibrate(cv::Mat(), "none.png", velvane::Reference(), {}, c);
    EXPECT_EQ(empty.Message(), "none.png: the photograph is not B, G, R of 8 or 16 bits or 32-bit floating point");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Only the first call had a sink, so at least one line must have arrived, and every one of
    // them must be progress.
    ASSERT_FALSE(messages.lines.empty());
    for (const auto& [kind, line] : messages.lines) {
        EXPECT_EQ(kind, velvane::Diagnostics::Kind::kProgress) << line;
    }

    // Empty values convert to nothing and say so, rather than failing an
    // assertion.
    const velvane::Transform none(c = velvane::Calibration());
    EXPECT_FALSE(none.Valid());
    const uint8_t bgr[3] = {10, 20, 30};
    double lab[3] = {};
    none.Convert(bgr, lab);
    // An empty transform still writes its output: L* comes back NaN instead of a number.
    EXPECT_TRUE(std::isnan(lab[0]));
    cv::Mat out;
    EXPECT_FALSE(none.ConvertImage(cv::Mat(2, 2, CV_8UC3, cv::Scalar::all(9)), out));
    velvane::RgbTransform rgb;
    EXPECT_EQ(velvane::RgbTransform::Create(c, velvane::OutputSpace::kSrgb, rgb).Message(), "the calibration is empty");
}

// Each public space reaches the library's definition of that space (the
// names are the definitions' own), and every name reads back as its space.
TEST(ApiOutputSpace, EachSpaceIsTheOneItsNameSays)
{
    // Each space's name must be exactly the string shown here, and parsing that string must give
    // the space back.
    const std::pair<velvane::OutputSpace, const char*> cases[] = {
        {velvane::OutputSpace::kSrgb, "srgb"},
        {velvane::OutputSpace::kDisplayP3, "display-p3"},
        {velvane::OutputSpace::kRec2020, "rec2020"},
        {velvane::OutputSpace::kProPhoto, "prophoto"},
    };
    for (const auto& [space, name] : cases) {
        EXPECT_STREQ(velvane::OutputSpaceName(space), name);
        velvane::OutputSpace parsed = velvane::OutputSpace::kSrgb;
        ASSERT_TRUE(velvane::ParseOutputSpace(name, parsed)) << name;
        EXPECT_EQ(parsed, space) << name;
    }
    // An unknown name fails and leaves the output as it was; starting from kRec2020 instead of
    // kSrgb shows that nothing reset it.
    velvane::OutputSpace unchanged = velvane::OutputSpace::kRec2020;
    EXPECT_FALSE(velvane::ParseOutputSpace("adobe-rgb", unchanged));
    EXPECT_EQ(unchanged, velvane::OutputSpace::kRec2020);
}

TEST_F(ApiTest, AnEditionUnderItsOwnWhiteGivesItsPublishedValuesAndTheFileRecordsIt)
{
    velvane::Reference reference;
    ASSERT_TRUE(Succeeded(velvane::Reference::Read("colorchecker-2005", reference)));
    EXPECT_EQ(reference.Source(), "colorchecker-2005");
    velvane::CalibrateOptions options;
    options.model = "auto";
    // WhiteByName fills options.white and returns false for a name it does not know.
    ASSERT_TRUE(velvane::WhiteByName("d50", options.white));
    velvane::Calibration c;
    ASSERT_TRUE(Succeeded(velvane::Calibrate("calibration.jpg", reference, options, c)));
    // The chart maker's L*a*b* (D50) of dark skin, white 9.5 and black 2.
    const std::vector<std::pair<int, std::array<double, 3>>> published = {
        {0, {37.986, 13.555, 14.059}}, {18, {96.539, -0.425, 1.186}}, {23, {20.461, -0.079, -0.973}}};
    for (const auto& [k, lab] : published) {
        for (int i = 0; i < 3; ++i) {
            // Each component must lie within 0.01 of the published figure, for patches 0, 18 and
            // 23.
            EXPECT_NEAR(c.Patches()[static_cast<size_t>(k)].referenceLab[i], lab[static_cast<size_t>(i)], 0.01) << k;
        }
    }
    // Compared exactly as a double, with no tolerance.
    EXPECT_EQ(c.White()[2], 82.49);
    const std::string json = c.ToJson();
    // The file must record the reference's source name.
    EXPECT_NE(json.find("\"source\": \"colorchecker-2005\""), std::string::npos);
    velvane::Calibration back;
    ASSERT_TRUE(Succeeded(velvane::Calibration::FromJson(json, "cal.json", back)));
    EXPECT_EQ(back.ToJson(), json);

    // The same photograph in memory gives the same calibration.
    velvane::Calibration fromMemory;
    // The in-memory overload takes the photograph's name separately; given the same name, its JSON
    // must match the file-based one character for character.
    ASSERT_TRUE(Succeeded(velvane::Calibrate(cv::imread("calibration.jpg", cv::IMREAD_COLOR), "calibration.jpg",
                                             reference, options, fromMemory)));
    EXPECT_EQ(fromMemory.ToJson(), json);
}

TEST(ApiOptions, TheModelTableAndItsOptionRulesArePublic)
{
    std::vector<std::string> names;
    // Every model in the table must come with a description, and the names must appear in the
    // order checked below.
    for (const velvane::ModelDescription& m : velvane::Models()) {
        names.push_back(m.name);
        EXPECT_FALSE(m.description.empty()) << m.name;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"classic", "reflectance", "root-polynomial", "auto"}));
    struct Case {
        const char* model;
        bool refineAsked;
        bool preserveWhite;
        bool taken;
    };
    // Fields: model, whether refinement was asked for, whether white preservation is set, and
    // whether the options pass. Here "auto" takes both, "root-polynomial" takes refinement,
    // "classic" takes neither, and the unknown "cubic" is refused.
    const Case cases[] = {
        {"auto", true, true, true},      {"root-polynomial", true, false, true}, {"classic", false, false, true},
        {"classic", true, false, false}, {"classic", false, true, false},        {"cubic", false, false, false},
    };
    for (const Case& c : cases) {
        velvane::CalibrateOptions options;
        options.model = c.model;
        options.preserveWhite = c.preserveWhite;
        const velvane::Status s = velvane::CheckCalibrateOptions(options, c.refineAsked);
        EXPECT_EQ(s.Ok(), c.taken) << c.model << " " << c.refineAsked << c.preserveWhite << ": " << s.Message();
        // A Status carries a message exactly when it fails.
        EXPECT_EQ(s.Message().empty(), c.taken);
    }
    EXPECT_EQ(velvane::Reference::ClassicFiles().size(), 5u);
}
