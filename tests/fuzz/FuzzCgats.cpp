// Arbitrary bytes as a chart's CGATS measurement file: parsed as text and
// read as a reference through the file, as --reference reads it, for the
// classic chart and for the built-in SG's layout (--chart sg).

#include "CgatsFile.h"
#include "ChartReference.h"
#include "FuzzSupport.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    QuietConsole();
    return 0;
}

// The same bytes are read three ways: as CGATS text, as a 24-patch reference file and as a
// reference for the built-in SG layout.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    CgatsTable table;
    std::string error;
    // A parsed table must be rectangular, with each row holding exactly one cell per field.
    if (ParseCgatsText(text, table, error)) {
        for (const auto& row : table.rows) {
            if (row.size() != table.fields.size()) {
                std::abort();
            }
        }
    } else if (error.empty() || error.find('\n') != std::string::npos) {
        std::abort();  // every refusal is one line
    }
    // The path is built once per process, and each input overwrites the same file.
    static const std::string path = ScratchPath("reference.cie");
    WriteScratch(path, data, size);
    ChartReference reference;
    // A reference that is accepted must give 24 finite XYZ rows and a 64-character digest, the
    // length of a SHA-256 in hex.
    if (ReadCgatsReference(path, reference, error)) {
        if (reference.xyz.rows != 24 || reference.sha256.size() != 64) {
            std::abort();
        }
        for (int k = 0; k < 24; ++k) {
            for (int c = 0; c < 3; ++c) {
                if (!std::isfinite(reference.xyz.at<double>(k, c))) {
                    std::abort();
                }
            }
        }
    } else if (error.empty() || error.find('\n') != std::string::npos) {
        std::abort();
    }
    // The lambda runs only once. A missing built-in "sg" layout aborts at once, since no input
    // could be to blame for it.
    static const ChartLayout sg = [] {
        ChartLayout layout;
        if (!BuiltinChartLayout("sg", layout)) {
            std::abort();
        }
        return layout;
    }();
    // These are the CIE D65 white point values, on a scale where Y is 100.
    const double d65[3] = {95.047, 100.0, 108.883};
    // The SG layout is read once without a white point (nullptr) and once with D65, so both
    // branches of LayoutReference see each input.
    for (const double* white : {static_cast<const double*>(nullptr), d65}) {
        // Clearing here keeps an earlier message from passing the non-empty check.
        error.clear();
        if (LayoutReference(path, sg, white, reference, error)) {
            // SG has 140 patches, so an accepted reference must have exactly 140 finite rows.
            if (reference.xyz.rows != 140 || reference.sha256.size() != 64) {
                std::abort();
            }
            for (int k = 0; k < 140; ++k) {
                for (int c = 0; c < 3; ++c) {
                    if (!std::isfinite(reference.xyz.at<double>(k, c))) {
                        std::abort();
                    }
                }
            }
        } else if (error.empty() || error.find('\n') != std::string::npos) {
            std::abort();
        }
    }
    return 0;
}
