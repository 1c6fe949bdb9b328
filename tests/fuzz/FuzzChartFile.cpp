// Arbitrary bytes as a chart recognition file (.cht), as a chart layout
// built from one, and as a report's thresholds table: each is read or
// refused with one line, and what is read holds together.

#include "ChartFile.h"
#include "ChartLayout.h"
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
    // A layout: a grid of at least 4 patches, each on it in a cell of its
    // own, the others off it; centred offsets that are finite.
    ChartLayout layout;
    error.clear();
    if (ChartLayoutFromText(text, "f.cht", layout, error)) {
        if (layout.GridPatches() < 4 || layout.columns < 2 || layout.rows < 2 || !(layout.step.x > 0.0) ||
            !(layout.step.y > 0.0) || layout.sha256.size() != 64) {
            std::abort();
        }
        std::vector<char> used(static_cast<size_t>(layout.columns) * static_cast<size_t>(layout.rows), 0);
        for (const ChartLayout::Patch& p : layout.patches) {
            if (!p.onGrid) {
                if (p.cell != cv::Point(-1, -1)) {
                    std::abort();
                }
                continue;
            }
            if (p.cell.x < 0 || p.cell.x >= layout.columns || p.cell.y < 0 || p.cell.y >= layout.rows ||
                used[static_cast<size_t>(p.cell.y) * static_cast<size_t>(layout.columns) + static_cast<size_t>(p.cell.x)]++) {
                std::abort();
            }
        }
        for (const cv::Point2d& o : layout.FinderLayout().offsets) {
            if (!std::isfinite(o.x) || !std::isfinite(o.y)) {
                std::abort();
            }
        }
    } else if (error.rfind("f.cht: line ", 0) != 0 || error.find('\n') != std::string::npos) {
        std::abort();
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
