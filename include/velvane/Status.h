#pragma once

#include <string>
#include <utility>

namespace velvane {

// What a call of the library gives back: success, or a failure with why.
// The one way the library reports an error: nothing is thrown across its
// edge and nothing is left in a string for the caller to look at; progress
// and warnings go to a Diagnostics sink, a failure comes back here.
class [[nodiscard]] Status {
public:
    // Success.
    Status() = default;
    // A failure; `message` names the file, patch or value at fault (one line
    // or several, without a final newline).
    static Status Failure(std::string message)
    {
        Status s;
        s.failed_ = true;
        s.message_ = std::move(message);
        return s;
    }

    bool Ok() const { return !failed_; }
    explicit operator bool() const { return !failed_; }
    // Why it failed; empty on success.
    const std::string& Message() const { return message_; }

private:
    bool failed_ = false;
    std::string message_;
};

}  // namespace velvane
