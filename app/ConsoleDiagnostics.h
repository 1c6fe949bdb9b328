#pragma once

#include "velvane/Diagnostics.h"
#include "velvane/Status.h"

#include <string>

// The program's console: the library's messages as its classic lines.
// Progress and warnings go to standard output, each as one line; `quiet`
// keeps them off. Failures come back as a velvane::Status, which the command
// prints on standard error (a failed calibration: PrintCalibrationFailure).
class ConsoleDiagnostics : public velvane::Diagnostics {
public:
    explicit ConsoleDiagnostics(bool quiet = false) : quiet_(quiet) {}
    void Report(Kind kind, const std::string& line) override;

private:
    bool quiet_;
};

// Prints a failed calibration on standard error: the lines of why it failed,
// the last as "Calibration failed: WHY; `consequence`." ("no output was
// written to out.txt"), or, when it is a whole sentence, followed by
// "Calibration failed: `consequence`.".
void PrintCalibrationFailure(const velvane::Status& status, const std::string& consequence);
