// Arbitrary bytes as a chart recognition file (.cht) and as a report's
// thresholds table: each is read or refused with one line, and what is read
// holds together.

#include "ChartFile.h"
#include "FuzzSupport.h"
#include "Report.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    QuietConsole();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    ChartFile chart;
    std::string error;
    if (ParseChartFile(text, chart, error)) {
        if (chart.patches.empty() || chart.patches.size() > kMaxChartPatches) {
            std::abort();
        }
        for (const ChartFile::Box& b : chart.patches) {
            if (b.label.empty() || !(b.rect.width > 0) || !(b.rect.height > 0) || !std::isfinite(b.rect.x)) {
                std::abort();
            }
        }
        for (const auto& [label, value] : chart.expected) {
            if (chart.Find(label) < 0) {
                std::abort();
            }
        }
    } else if (error.empty() || error.find('\n') != std::string::npos) {
        std::abort();  // every refusal is one line
    }
    std::vector<GuidelineThreshold> table;
    error.clear();
    if (ParseThresholds(text, table, error)) {
        for (const GuidelineThreshold& t : table) {
            if (!(t.limit >= 0.0 && t.limit <= 1000.0) || t.guideline.empty()) {
                std::abort();
            }
        }
    } else if (error.empty() || error.find('\n') != std::string::npos) {
        std::abort();
    }
    return 0;
}
