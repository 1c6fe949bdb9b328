#pragma once

#include "MessageSink.h"

#include <string>

// Keeps what the library's parts report: progress and warnings in `out` (the
// program's standard output), errors in `err` (the reasons of the Status a
// public call returns), each line ending with a newline.
class RecordingSink : public MessageSink {
public:
    void Report(Kind kind, const std::string& line) override { (kind == Kind::kError ? err : out) += line + "\n"; }

    std::string out;
    std::string err;
};
