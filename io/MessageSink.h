#pragma once

#include <string>

// Where the messages of the library's own parts go (the detectors, the
// calibrations, the reference reads). None of them prints: the one who
// drives them passes a sink. Behind the public API that sink is the call's
// FailureSink (api/), which passes progress and warnings on to the caller's
// velvane::Diagnostics and keeps the errors for the velvane::Status the call
// returns; a test passes one that records the lines.
class MessageSink {
public:
    enum class Kind {
        kProgress,  // what the work is doing ("Reading : calib.jpg", the chart search's line)
        kWarning,   // something not as it should be that the work survives or reports on
        kError,     // why the work failed
    };

    virtual ~MessageSink() = default;
    virtual void Report(Kind kind, const std::string& line) = 0;
};

// Reports `line` through `sink` when there is one.
inline void ReportTo(MessageSink* sink, MessageSink::Kind kind, const std::string& line)
{
    if (sink) {
        sink->Report(kind, line);
    }
}
