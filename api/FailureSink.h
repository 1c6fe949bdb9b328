#pragma once

#include "MessageSink.h"
#include "velvane/Diagnostics.h"
#include "velvane/Status.h"

#include <string>

namespace velvane {

// Stands between the library's parts and the caller's sink for one call of
// the public API: progress and warnings pass on to the caller's Diagnostics
// as they come; the reasons of a failure, which the classic parts report as
// they find them, are kept for the Status the call returns (the caller's
// sink never hears an error).
class FailureSink : public MessageSink {
public:
    explicit FailureSink(Diagnostics* caller) : caller_(caller) {}

    void Report(Kind kind, const std::string& line) override
    {
        switch (kind) {
        case Kind::kProgress:
            velvane::Report(caller_, Diagnostics::Kind::kProgress, line);
            break;
        case Kind::kWarning:
            velvane::Report(caller_, Diagnostics::Kind::kWarning, line);
            break;
        case Kind::kError:
            reasons_ += (reasons_.empty() ? "" : "\n") + line;
            break;
        }
    }

    // The call failed: the reasons reported on the way, then `more` (when
    // not empty).
    Status Failure(const std::string& more = std::string()) const
    {
        if (more.empty()) {
            return Status::Failure(reasons_.empty() ? "failed for a reason not reported" : reasons_);
        }
        return Status::Failure(reasons_.empty() ? more : reasons_ + "\n" + more);
    }

    // The call succeeded; a reason reported on the way (a part that failed
    // and was stood in for) reaches the caller as a warning.
    Status Success() const
    {
        if (!reasons_.empty()) {
            velvane::Report(caller_, Diagnostics::Kind::kWarning, reasons_);
        }
        return Status();
    }

    // The call's result from `ok` and its `error`.
    Status Result(bool ok, const std::string& error) const { return ok ? Success() : Failure(error); }

private:
    Diagnostics* caller_;
    std::string reasons_;
};

}  // namespace velvane
