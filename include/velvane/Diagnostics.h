#pragma once

#include <string>

namespace velvane {

// Where the library's messages go. The library never writes to standard
// output or standard error itself: whoever calls it passes a sink, and the
// sink decides (the velvane program prints them as its classic console
// lines; a test records them; a null sink drops them). A sink hears progress
// and warnings only: why a call failed comes back in the Status it returns.
class Diagnostics {
public:
    enum class Kind {
        kProgress,  // what the work is doing ("Reading : calib.jpg", the chart search's line)
        kWarning,   // something not as it should be that the work survives or reports on
    };

    virtual ~Diagnostics() = default;
    virtual void Report(Kind kind, const std::string& line) = 0;
};

// Reports through `sink` when there is one.
inline void Report(Diagnostics* sink, Diagnostics::Kind kind, const std::string& line)
{
    if (sink) {
        sink->Report(kind, line);
    }
}

}  // namespace velvane
