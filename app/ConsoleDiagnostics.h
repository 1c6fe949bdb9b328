#pragma once

#include "velvane/Diagnostics.h"

// The program's console: the library's messages as its classic lines.
// Progress and warnings go to standard output, errors to standard error, each
// as one line. With `quiet` only the errors are printed.
class ConsoleDiagnostics : public velvane::Diagnostics {
public:
    explicit ConsoleDiagnostics(bool quiet = false) : quiet_(quiet) {}
    void Report(Kind kind, const std::string& line) override;

private:
    bool quiet_;
};
