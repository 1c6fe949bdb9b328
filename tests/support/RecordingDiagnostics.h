#pragma once

#include "velvane/Diagnostics.h"

#include <string>

// Keeps what the library reports, as the console would show it: progress
// and warnings (standard output) and errors (standard error), each line
// ending with a newline.
class RecordingDiagnostics : public velvane::Diagnostics {
public:
    void Report(Kind kind, const std::string& line) override { (kind == Kind::kError ? err : out) += line + "\n"; }

    std::string out;
    std::string err;
};
