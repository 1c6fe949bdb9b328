// The calibration report: the shipped thresholds, the verdicts per metric of
// a calibration that passes FADGI 4 stars and of one that fails it, every
// value on the page equal to the calibration file's, the command's errors,
// and the page as headless Chromium renders it (PNG and PDF).

#include "Report.h"
#include "../support/ChartFixture.h"
#include "../support/SampleFolder.h"
#include "../support/StatusAssert.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include <fstream>
#include <regex>
#include <sstream>

namespace {

// Reads the whole file as bytes into one string; binary mode keeps the page and the JSON exactly
// as stored.
std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Each test gets a folder from SampleFolderTest, writes the chart photograph there and calibrates
// it twice: auto.json with the default model and classic.json with --model classic.
class ReportTest : public SampleFolderTest {
protected:
    void SetUp() override
    {
        SampleFolderTest::SetUp();
        cv::imwrite("calib.jpg", calibration_);
        // A failed ASSERT in SetUp stops the test before its body runs, so the body never works
        // without both calibration files.
        ASSERT_EQ(RunIn(".", VELVANE_BIN, {"calibrate", "-q", "calib.jpg", "auto.json"}).status, 0);
        ASSERT_EQ(
            RunIn(".", VELVANE_BIN, {"calibrate", "-q", "--model", "classic", "calib.jpg", "classic.json"}).status, 0);
    }
};

}  // namespace

TEST(ReportThresholds, ShippedTableReadsAndBadTablesAreRefusedNamingTheLine)
{
    const std::vector<GuidelineThreshold>& table = DefaultThresholds();
    // This is the same count of 48 that the verdicts in the JSON output must reach in the page
    // test.
    ASSERT_EQ(table.size(), 48u);
    EXPECT_EQ(table[0].guideline, "FADGI");
    EXPECT_EQ(table[0].level, "4 stars");
    EXPECT_FALSE(table[0].inclusive);
    struct Case {
        const char* text;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"", "no thresholds in the table"},
        {"# only a comment\n", "no thresholds in the table"},
        {"FADGI,2023,4,mean_de00,<\n",
         "line 1: a threshold is guideline,edition,level,metric,<|<=,limit (6 fields, not 5)"},
        {"\nFADGI,2023,4,mean_de99,<,2\n",
         "line 2: \"mean_de99\" is not a metric (mean_de00, max_de00, p90_de00, white_balance, tone_l, noise_l)"},
        {"FADGI,2023,4,mean_de00,>,2\n", "line 1: the comparison is < or <=, not \">\""},
        {"FADGI,2023,4,mean_de00,<,nan\n", "line 1: the limit \"nan\" is not a number from 0 to 1000"},
        {"FADGI,2023,4,mean_de00,<,-1\n", "line 1: the limit \"-1\" is not a number from 0 to 1000"},
        {",2023,4,mean_de00,<,1\n", "line 1: the guideline and the level must be named"},
    };
    for (const Case& c : cases) {
        std::vector<GuidelineThreshold> t;
        std::string error;
        EXPECT_FALSE(ParseThresholds(c.text, t, error)) << c.text;
        EXPECT_EQ(error, c.error);
    }
}

TEST_F(ReportTest, VerdictsPerMetricOfAPassingAndAFailingCalibration)
{
    for (const char* file : {"auto.json", "classic.json"}) {
        SCOPED_TRACE(file);
        velvane::Calibration c;
        std::string error;
        // The summary fields are compared with EXPECT_EQ rather than within a tolerance, so the
        // computed metrics must equal the file's numbers to the last bit.
        ASSERT_TRUE(Succeeded(velvane::Calibration::ReadFile(file, c)));
        const ReportMetrics m = ComputeReportMetrics(c);
        const nlohmann::json j = nlohmann::json::parse(ReadText(file));
        EXPECT_EQ(m.meanDe00, j["summary"]["delta_e00"]["mean"].get<double>());
        EXPECT_EQ(m.p90De00, j["summary"]["delta_e00"]["p90"].get<double>());
        EXPECT_EQ(m.maxDe00, j["summary"]["delta_e00"]["max"].get<double>());
        // White balance and tone from the neutrals' L*a*b* in the file.
        double wb = 0.0, tone = 0.0;
        // Patches 18 to 23 are the neutrals: white balance averages their a*b* distance from the
        // reference and tone averages their absolute L* difference, each divided by 6.
        for (int k = 18; k < 24; ++k) {
            const auto& p = j["patches"][k];
            wb += std::hypot(p["fitted_lab"][1].get<double>() - p["reference_lab"][1].get<double>(),
                             p["fitted_lab"][2].get<double>() - p["reference_lab"][2].get<double>()) /
                  6.0;
            tone += std::abs(p["fitted_lab"][0].get<double>() - p["reference_lab"][0].get<double>()) / 6.0;
        }
        EXPECT_NEAR(m.whiteBalance, wb, 1e-12);
        EXPECT_NEAR(m.toneL, tone, 1e-12);
        EXPECT_TRUE(m.noiseKnown);
        EXPECT_GT(m.noiseL, 0.0);
        for (const Verdict& v : JudgeCalibration(m, DefaultThresholds())) {
            EXPECT_EQ(v.value, m.Value(v.threshold.metric));
            // An inclusive threshold passes at the limit itself (<=), while the others need the
            // value strictly below it.
            EXPECT_EQ(v.pass, v.threshold.inclusive ? v.value <= v.threshold.limit : v.value < v.threshold.limit);
        }
    }
    // The sample's default calibration passes FADGI 4 stars (mean 0.73); the
    // classic fit (mean 4.5, maximum 31 and L* 9 off at black) reaches no
    // level: its mean would do for FADGI 2 stars, its neutrals' tone for none.
    const auto levels = [](const char* file) {
        velvane::Calibration c;
        EXPECT_TRUE(velvane::Calibration::ReadFile(file, c));
        return LevelsReached(JudgeCalibration(ComputeReportMetrics(c), DefaultThresholds()));
    };
    using Levels = std::vector<std::pair<std::string, std::string>>;
    // LevelsReached yields one pair per guideline, with "none" for a guideline where no level
    // passes.
    EXPECT_EQ(levels("auto.json"), (Levels{{"FADGI", "4 stars"}, {"Metamorfoze", "strict"}, {"ISO 19264-1", "A"}}));
    EXPECT_EQ(levels("classic.json"), (Levels{{"FADGI", "none"}, {"Metamorfoze", "none"}, {"ISO 19264-1", "none"}}));
}

TEST_F(ReportTest, PageShowsTheFilesValuesAndNeedsNothingOutsideItself)
{
    const RunResult r =
        RunIn(".", VELVANE_BIN, {"report", "--photo", "calib.jpg", "--json", "v.json", "-o", "r.html", "auto.json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Report written to r.html: FADGI 4 stars, Metamorfoze strict, ISO 19264-1 A\n");
    const std::string html = ReadText("r.html");
    const nlohmann::json j = nlohmann::json::parse(ReadText("auto.json"));
    // Every patch's CIEDE2000, read back from the page, is the file's.
    const std::regex de("data-patch='(\\d+)'><td>\\d+</td><td>[^<]*</td><td class='num' data-de00='([^']+)'");
    int seen = 0;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), de); it != std::sregex_iterator(); ++it) {
        const int k = std::stoi((*it)[1]);
        EXPECT_NEAR(std::stod((*it)[2]), j["patches"][k]["delta_e00"].get<double>(), 1e-5) << k;
        ++seen;
    }
    // Counting matches keeps the loop from passing when the regex finds no row; all 24 patches
    // must appear.
    EXPECT_EQ(seen, 24);
    // The summary cell must begin with the file's mean of 0.73, and the reference's SHA-256 and an
    // inline PNG data URI must also appear in the page.
    EXPECT_NE(html.find("data-summary='delta_e00'>0.73 / "), std::string::npos);
    EXPECT_NE(html.find(j["reference"]["sha256"].get<std::string>()), std::string::npos);
    EXPECT_NE(html.find("data:image/png;base64,"), std::string::npos);
    // Nothing fetched: no link, script, stylesheet or image from elsewhere.
    for (const char* outside : {"src='http", "src=\"http", "href=", "<script", "@import", "url(http", "<link"}) {
        EXPECT_EQ(html.find(outside), std::string::npos) << outside;
    }
    // 2u << 20 is 2,097,152 bytes, a 2 MiB cap on the whole page with its embedded images.
    EXPECT_LT(html.size(), 2u << 20);
    // The verdicts as JSON, for a pipeline.
    const nlohmann::json v = nlohmann::json::parse(ReadText("v.json"));
    EXPECT_EQ(v["levels"]["FADGI"], "4 stars");
    EXPECT_EQ(v["verdicts"].size(), 48u);
    // The first verdict carries the file's mean ΔE00 as its value.
    EXPECT_EQ(v["verdicts"][0]["value"].get<double>(), j["summary"]["delta_e00"]["mean"].get<double>());
}

TEST_F(ReportTest, CommandRefusesWhatItCannotDo)
{
    std::ofstream("bad.csv") << "FADGI,2023,4,mean_de00,<\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* err;
    };
    // Usage errors are expected to exit with 2 and failures to read or write with 1; each message
    // names the file involved.
    const std::vector<Case> cases = {
        {{"report"}, 2, "velvane report: CALIBRATION.json is needed\n*"},
        {{"report", "missing.json"}, 1, "Can't read the calibration missing.json: *; nothing was written.\n"},
        {{"report", "--thresholds", "bad.csv", "auto.json"},
         1,
         "Can't read the thresholds table bad.csv: line 1: a threshold is *; nothing was written.\n"},
        {{"report", "-o", "auto.json", "auto.json"}, 1, "Can't write the output file auto.json: *"},
        {{"report", "--photo", "missing.jpg", "auto.json"}, 1, "Can't read the photograph missing.jpg: *"},
        {{"report", "--bogus", "auto.json"}, 2, "velvane report: unknown option --bogus\n*"},
    };
    for (const Case& c : cases) {
        const RunResult r = RunIn(".", VELVANE_BIN, c.args);
        EXPECT_EQ(r.status, c.status) << c.args.back();
        EXPECT_TRUE(Matches(r.err, c.err)) << r.err;
    }
    // Naming auto.json as the output must have left the calibration in place, still starting with
    // its opening brace.
    EXPECT_EQ(ReadText("auto.json").substr(0, 1), "{");
    EXPECT_FALSE(std::filesystem::exists("missing.html"));
}

// The page as a browser shows it and prints it, when Debian's chromium is
// installed (scripts/setup-deps.sh installs it).
TEST_F(ReportTest, HeadlessChromiumRendersThePageAndPrintsItToPdf)
{
    // Without the browser binary, the test is skipped rather than failed.
    if (!std::filesystem::exists("/usr/bin/chromium")) {
        GTEST_SKIP() << "no /usr/bin/chromium";
    }
    const RunResult r = RunIn(".", VELVANE_BIN,
                              {"report", "-q", "--photo", "calib.jpg", "--pdf", "r.pdf", "-o", "r.html", "auto.json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string pdf = ReadText("r.pdf");
    // rfind from position 0 can only match at the start, so this checks that the file begins with
    // %PDF-.
    EXPECT_EQ(pdf.rfind("%PDF-", 0), 0u);
    size_t pages = 0;
    for (size_t at = pdf.find("/Type /Page"); at != std::string::npos; at = pdf.find("/Type /Page", at + 1)) {
        // "/Type /Page" is also a prefix of "/Type /Pages", the page-tree node; comparing 12
        // characters leaves those out so that only page objects are counted.
        pages += pdf.compare(at, 12, "/Type /Pages") != 0;
    }
    EXPECT_GE(pages, 2u);
    const std::string page = "file://" + (std::filesystem::current_path() / "r.html").string();
    const RunResult shot =
        RunIn(".", "/usr/bin/chromium",
              {"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
               "--disable-component-update", "--disable-sync",
               "--user-data-dir=" + (std::filesystem::current_path() / "profile").string(), "--window-size=1100,1600",
               "--screenshot=" + (std::filesystem::current_path() / "r.png").string(), page});
    const cv::Mat png = cv::imread("r.png");
    ASSERT_FALSE(png.empty()) << shot.err;
    cv::Scalar mean, sd;
    cv::meanStdDev(png, mean, sd);
    // A uniform page has zero deviation in every channel, so a summed B, G, R deviation above 30
    // shows that the page drew content.
    EXPECT_GT(sd[0] + sd[1] + sd[2], 30.0) << "a blank page";
}
