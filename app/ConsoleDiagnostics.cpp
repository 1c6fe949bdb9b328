/*
 * Prints the library's progress and warning lines on standard output unless quiet, and lays out a
 * failed calibration's message on standard error.
 */
#include "ConsoleDiagnostics.h"

#include <cstdio>

void ConsoleDiagnostics::Report(Kind, const std::string& line)
{
    if (!quiet_) {
        std::printf("%s\n", line.c_str());
    }
}

void PrintCalibrationFailure(const velvane::Status& status, const std::string& consequence)
{
    const std::string& message = status.Message();
    // Only the text after the last line end joins the final line; for a message of lines A and B,
    // A is printed alone and B becomes the reason.
    const size_t last = message.rfind('\n');
    if (last != std::string::npos) {
        std::fprintf(stderr, "%s\n", message.substr(0, last).c_str());
    }
    const std::string why = last == std::string::npos ? message : message.substr(last + 1);
    if (why.empty() || why.back() == '.') {
        // A whole sentence (the classic parts' "... calibration is
        // impossible.") stands on its own line.
        if (!why.empty()) {
            std::fprintf(stderr, "%s\n", why.c_str());
        }
        std::fprintf(stderr, "Calibration failed: %s.\n", consequence.c_str());
    } else {
        std::fprintf(stderr, "Calibration failed: %s; %s.\n", why.c_str(), consequence.c_str());
    }
}
