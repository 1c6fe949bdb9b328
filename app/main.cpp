/*
 * Dispatches the command line. Help and version requests print their text and return 0 before any
 * setup. The five named subcommands get the remaining arguments as a vector and return their
 * runner's exit code. Anything else is the classic run: exactly three paths passed to
 * CAnalysis::Run. Usage errors return 2 and a failed analysis returns 1.
 */
#include "CAnalysis.h"
#include "Commands.h"
#include "OutputFile.h"

#include <opencv2/core/utils/logger.hpp>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#ifndef VELVANE_VERSION
// Fallback for builds that don't define the version.
#define VELVANE_VERSION "unknown"
#endif

int main(int argc, char** argv)
{
    const std::string first = argc >= 2 ? argv[1] : "";
    if (first == "--help" || first == "-h" || (first == "help" && argc == 2)) {
        std::fputs(ProgramUsage(), stdout);
        return 0;
    }
    if (first == "help") {
        // Any other argument count also lands here: "velvane help a b" has argc 4, so the message
        // has no colon and no name.
        const char* usage = argc == 3 ? CommandUsage(argv[2]) : nullptr;
        if (!usage) {
            std::fprintf(stderr, "velvane help: no such subcommand%s%s\n\n%s", argc == 3 ? ": " : "",
                         argc == 3 ? argv[2] : "", ProgramUsage());
            return 2;
        }
        std::fputs(usage, stdout);
        return 0;
    }
    if (first == "--version") {
        std::printf("velvane %s\n", VELVANE_VERSION);
        return 0;
    }

    // Silencing the logger and arming signal cleanup happen here, after the help and version exits
    // and before any command can write a file.
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    OutputFile::RemovePendingOnSignal();

    if (first == "calibrate" || first == "convert" || first == "export" || first == "measure" || first == "report") {
        const std::vector<std::string> args(argv + 2, argv + argc);
        // Only a lone help flag is caught here; "calibrate --help x" reaches the runner.
        if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
            std::fputs(CommandUsage(first), stdout);
            return 0;
        }
        if (first == "export") {
            return RunExport(args);
        }
        if (first == "measure") {
            return RunMeasure(args);
        }
        if (first == "report") {
            return RunReport(args);
        }
        return first == "calibrate" ? RunCalibrate(args) : RunConvert(args);
    }
    // A lone "-" is not an option and passes through as a path.
    if (first.size() > 1 && first[0] == '-') {
        std::fprintf(stderr, "velvane: unknown option %s\n\n%s", first.c_str(), ProgramUsage());
        return 2;
    }
    if (argc < 4) {
        std::fputs(ProgramUsage(), stderr);
        return 2;
    }
    // The classic run takes three paths and nothing else: an option or a
    // fourth argument is a mistake that must not go unnoticed.
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "velvane: unknown option %s\n\n%s", arg.c_str(), ProgramUsage());
            return 2;
        }
    }
    if (argc > 4) {
        std::fprintf(stderr, "velvane: too many arguments (from %s on): PHOTO CALIB_PHOTO OUT.txt\n\n%s", argv[4],
                     ProgramUsage());
        return 2;
    }

    CAnalysis analysis;
    return analysis.Run(argv[1], argv[2], argv[3]) ? 0 : 1;
}
