#include "ConsoleDiagnostics.h"

#include <cstdio>

void ConsoleDiagnostics::Report(Kind kind, const std::string& line)
{
    if (kind == Kind::kError) {
        std::fprintf(stderr, "%s\n", line.c_str());
    } else if (!quiet_) {
        std::printf("%s\n", line.c_str());
    }
}
