/*
 * Runs the report subcommand. It parses the options and refuses outputs that are inputs or that
 * coincide with each other. It then reads the calibration, the optional thresholds table and a
 * photograph, and looks for a browser when a PDF is asked for. Every check and read comes before
 * the first write. The page is written first, then the verdicts JSON, then the PDF printed from
 * the page, and last the levels reached are printed unless -q was given.
 */
#include "Commands.h"

#include "Args.h"
#include "ImageFile.h"
#include "OutputFile.h"
#include "PathIdentity.h"
#include "ReadFiles.h"
#include "Report.h"

#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef VELVANE_VERSION
// Used when the build defines no version; it reaches the report through input.version.
#define VELVANE_VERSION "unknown"
#endif

namespace {

// The headless browser that prints the page to PDF: the first of these on
// the PATH.
std::string FindBrowser()
{
    const char* path = std::getenv("PATH");
    // With PATH unset, only /usr/bin and /bin are searched.
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::vector<std::string> folders;
    for (std::string d; std::getline(dirs, d, ':');) {
        folders.push_back(d);
    }
    // Each name is tried across the whole PATH before the next name, so a chromium in a later
    // directory wins over a google-chrome in an earlier one.
    for (const char* name : {"chromium", "chromium-browser", "google-chrome", "google-chrome-stable"}) {
        for (const std::string& d : folders) {
            // An empty PATH entry stands for the current directory.
            const std::filesystem::path p = std::filesystem::path(d.empty() ? "." : d) / name;
            if (::access(p.c_str(), X_OK) == 0) {
                return p.string();
            }
        }
    }
    return "";
}

// Prints `html` (a file) to `pdf` with the headless browser; false with
// `error`.
bool PrintPdf(const std::string& browser, const std::string& html, const std::string& pdf, std::string& error)
{
    // A profile directory named by process id keeps the browser's state apart from other runs; it
    // is removed after the child ends, whatever the outcome.
    const std::filesystem::path profile =
        std::filesystem::temp_directory_path() / ("velvane-report-" + std::to_string(::getpid()));
    const std::string page = "file://" + std::filesystem::absolute(html).string();
    const std::string out = "--print-to-pdf=" + std::filesystem::absolute(pdf).string();
    const std::string dataDir = "--user-data-dir=" + profile.string();
    const pid_t child = ::fork();
    if (child < 0) {
        error = "the browser could not be started";
        return false;
    }
    // In the child, exec replaces the process; if exec fails the child exits with 127, which the
    // parent counts as a failed print.
    if (child == 0) {
        // The browser's own chatter stays off the console.
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        ::execl(browser.c_str(), browser.c_str(), "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--no-pdf-header-footer", dataDir.c_str(), out.c_str(), page.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    std::error_code ignored;
    std::filesystem::remove_all(profile, ignored);
    // Success needs a normal exit with status 0 and a non-empty PDF; exists is tested first, so a
    // missing file is never sized.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !std::filesystem::exists(pdf) ||
        std::filesystem::file_size(pdf) == 0) {
        error = browser + " did not print the page";
        return false;
    }
    return true;
}

}  // namespace

int RunReport(const std::vector<std::string>& argv)
{
    const std::string cmd = "report";
    std::string output, photoPath, pdf, thresholdsPath, json;
    CommonOptions common;
    Args args(argv);
    const std::vector<ValueOption> values = {
        {"--output", "-o", &output, "a file name"},
        {"--photo", nullptr, &photoPath, "the calibration photograph"},
        {"--pdf", nullptr, &pdf, "a file name"},
        {"--thresholds", nullptr, &thresholdsPath, "a thresholds table (CSV)"},
        {"--json", nullptr, &json, "a file name"},
    };
    for (std::string a; args.NextOption(a);) {
        std::string error;
        // CommonOption is tried before the value options; either may take the option yet report a
        // bad value in error, which becomes a usage error.
        if (CommonOption(a, args, common, error) || args.TakeValue(a, values, error)) {
            if (!error.empty()) {
                return UsageError(cmd, error);
            }
        } else {
            return UsageError(cmd, "unknown option " + a);
        }
    }
    const std::vector<std::string>& paths = args.Positional();
    // Exactly one positional argument, the calibration, is accepted.
    if (paths.size() != 1) {
        return UsageError(cmd, paths.empty() ? "CALIBRATION.json is needed" : "too many arguments");
    }
    const std::string& calibrationPath = paths[0];
    if (output.empty()) {
        // E.g. "runs/cal.json" gives "runs/cal.html", and "cal" gives "cal.html".
        output = std::filesystem::path(calibrationPath).replace_extension(".html").string();
    }
    // Each output asked for is checked against the calibration, and against the photograph and
    // thresholds table when given. The photograph the calibration records is not in this list.
    for (const std::string& o : {output, pdf, json}) {
        if (o.empty()) {
            continue;
        }
        std::vector<std::pair<std::string, std::string>> inputs = {
            {calibrationPath, "the calibration " + calibrationPath}};
        if (!photoPath.empty()) {
            inputs.emplace_back(photoPath, "the calibration photograph " + photoPath);
        }
        if (!thresholdsPath.empty()) {
            inputs.emplace_back(thresholdsPath, "the thresholds table " + thresholdsPath);
        }
        const std::string clash = OutputIsRead(o, inputs);
        if (!clash.empty()) {
            std::fprintf(stderr, "%s\n", clash.c_str());
            return 1;
        }
    }
    // The outputs must also differ from each other; a pair is compared only when both of its files
    // are given.
    if ((!pdf.empty() && (SamePlace(pdf, output) || (!json.empty() && SamePlace(pdf, json)))) ||
        (!json.empty() && SamePlace(json, output))) {
        return UsageError(cmd, "the page, the PDF and the verdicts need three different files");
    }
    // Set before any photograph is decoded, so the limit holds for both photograph reads below.
    SetPhotographPixelLimit(common.maxPixels);

    ReportInput input;
    input.calibrationFile = calibrationPath;
    input.version = VELVANE_VERSION;
    if (!ReadCalibrationFile(calibrationPath, input.calibration)) {
        return 1;
    }
    if (!thresholdsPath.empty()) {
        std::ifstream in(thresholdsPath, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        std::string error;
        // The whole file is read before its size is checked; 1 << 20 is 1,048,576 bytes. A file
        // that cannot be opened leaves the stream failed.
        if (!in || text.str().size() > (1u << 20)) {
            std::fprintf(stderr, "Can't read the thresholds table %s: %s; nothing was written.\n",
                         thresholdsPath.c_str(), !in ? "it cannot be read" : "larger than 1 MB");
            return 1;
        }
        if (!ParseThresholds(text.str(), input.thresholds, error)) {
            std::fprintf(stderr, "Can't read the thresholds table %s: %s; nothing was written.\n",
                         thresholdsPath.c_str(), error.c_str());
            return 1;
        }
        input.thresholdsSource = thresholdsPath;
    }
    struct stat st {};
    // The date is the calibration file's modification time in UTC, to the minute; if stat or
    // formatting fails the report has no date.
    if (::stat(calibrationPath.c_str(), &st) == 0) {
        char when[64];
        std::tm utc{};
        if (::gmtime_r(&st.st_mtime, &utc) && std::strftime(when, sizeof when, "%Y-%m-%d %H:%M UTC", &utc) > 0) {
            input.calibrationDate = when;
        }
    }
    if (photoPath.empty()) {
        // The photograph the calibration names, when it is still there:
        // shown if it reads, left out quietly if not.
        const std::string recorded = input.calibration.CalibrationPhoto();
        std::error_code e;
        // No problem string is asked for: a recorded photograph that does not decode leaves
        // input.photo empty and the report goes on without it.
        if (!recorded.empty() && std::filesystem::is_regular_file(recorded, e)) {
            input.photo = ReadImageFile(recorded, cv::IMREAD_COLOR);
        }
    } else {
        std::string problem;
        input.photo = ReadImageFile(photoPath, cv::IMREAD_COLOR, &problem);
        // A photograph named with --photo, unlike the recorded one, must read, or the run stops.
        if (input.photo.empty()) {
            std::fprintf(stderr, "Can't read the photograph %s: %s; nothing was written.\n", photoPath.c_str(),
                         problem.c_str());
            return 1;
        }
    }
    std::string browser;
    if (!pdf.empty()) {
        // The browser is looked for before anything is written, so a missing browser fails with no
        // file written.
        browser = FindBrowser();
        if (browser.empty()) {
            std::fprintf(stderr,
                         "Can't write the PDF %s: it is printed by a headless Chromium, and none is installed "
                         "(Debian: apt-get install chromium); nothing was written.\n",
                         pdf.c_str());
            return 1;
        }
    }
    // The page must exist before the PDF is printed from it; a later failure of the JSON or the
    // PDF leaves the page in place.
    const std::string html = RenderReportHtml(input);
    std::string error;
    if (!WriteWholeFile(output, html.data(), html.size(), error)) {
        std::fprintf(stderr, "Can't write the report %s: %s.\n", output.c_str(), error.c_str());
        return 1;
    }
    if (!json.empty()) {
        const std::string verdicts = VerdictsJson(input);
        if (!WriteWholeFile(json, verdicts.data(), verdicts.size(), error)) {
            std::fprintf(stderr, "Can't write the verdicts %s: %s.\n", json.c_str(), error.c_str());
            return 1;
        }
    }
    if (!pdf.empty() && !PrintPdf(browser, output, pdf, error)) {
        std::fprintf(stderr, "Can't write the PDF %s: %s.\n", pdf.c_str(), error.c_str());
        return 1;
    }
    if (!common.quiet) {
        std::string levels;
        for (const auto& [g, level] :
             LevelsReached(JudgeCalibration(ComputeReportMetrics(input.calibration), input.thresholds))) {
            levels += (levels.empty() ? "" : ", ") + g + " " + level;
        }
        // Without a PDF both extra fields are empty, so only the page is named.
        std::printf("Report written to %s%s%s: %s\n", output.c_str(), pdf.empty() ? "" : " and ", pdf.c_str(),
                    levels.c_str());
    }
    return 0;
}
