#pragma once

#include "velvane/Diagnostics.h"
#include "velvane/Status.h"

#include <memory>
#include <string>
#include <vector>

struct ChartTarget;  // the library's own record

namespace velvane {

// What a calibration is measured against: the chart (the classic chart's
// template image, or the layout of another chart) and the X, Y, Z of its
// patches under a white, with where they come from. A value: copies share the same
// immutable data.
class Reference {
public:
    // An empty reference (Valid() false); Read or ReadClassic fill one.
    Reference();

    // The classic reference files from the working directory: the chart
    // template "data\MacbethTmpl_korr_v2.jpg" and the measured X, Y, Z
    // "Data\MeasuredMacbethXYZ.csv" (under the classic white), and the
    // monitor tables when present. A failure's message holds the lines the
    // classic run prints for it, ending with "... is not loaded: calibration
    // is impossible.".
    static Status ReadClassic(Reference& out, Diagnostics* sink = nullptr);

    // The chart template from the working directory (reported as above on
    // failure) and the patch colours of `source`: a built-in edition (see
    // Editions()) or a CGATS file (.cie, .txt, .ti3; see the README). Fails
    // naming the file, the patch and the field at fault.
    static Status Read(const std::string& source, Reference& out, Diagnostics* sink = nullptr);

    // A chart and its patches' colours. `chart`: "classic" (the template
    // and patch order of the classic run), "sg" (the 140-patch ColorChecker
    // SG), or a chart recognition file (.cht: its patch boxes on a regular
    // grid). `source`: a CGATS file whose SAMPLE_ID (or SAMPLE_NAME) names
    // the chart's patches, a built-in edition (colorchecker-sg-2014 for
    // "sg"), or empty: the chart's own values (the classic reference files;
    // sg's colorchecker-sg-2014; a .cht's EXPECTED values). `statedWhite`
    // (X, Y, Z, Y = 100; nullptr: D50) is the white of values whose file
    // names no illuminant. Fails naming the file and what is wrong (the line
    // of a chart file not understood, a patch of the chart missing from the
    // values); `chartUnknown` set when `chart` names neither a built-in chart
    // nor a file.
    static Status ReadChart(const std::string& chart, const std::string& source, const double* statedWhite,
                            Reference& out, Diagnostics* sink = nullptr, bool* chartUnknown = nullptr);

    // The classic reference files (as ReadClassic names them, e.g.
    // "data\\MacbethTmpl_korr_v2.jpg"), relative to the working directory:
    // the files a classic run reads besides its photographs.
    static std::vector<std::string> ClassicFiles();

    // The names of the built-in editions of the charts' colours.
    static const std::vector<std::string>& Editions();
    // The names of the built-in charts: "classic", "sg".
    static std::vector<std::string> Charts();

    bool Valid() const { return data_ != nullptr; }
    // The file as named, or the edition.
    const std::string& Source() const;
    // The file's SHA-256 (hexadecimal); empty for an edition.
    const std::string& Sha256() const;
    // The white the patch colours are given under, X, Y, Z (Y = 100).
    const double* White() const;
    // X, Y, Z of patch `k` (0 to PatchCount() - 1, the chart's order)
    // under White().
    const double* PatchXYZ(int k) const;
    // "classic", "sg" or the chart file's name; the number of its patches.
    std::string Chart() const;
    int PatchCount() const;

private:
    friend struct LibraryAccess;
    std::shared_ptr<const ::ChartTarget> data_;
};

}  // namespace velvane
