#pragma once

#include "velvane/Diagnostics.h"

#include <memory>
#include <string>
#include <vector>

struct ReferenceData;  // the library's own record

namespace velvane {

// What a calibration is measured against: the chart's template image (how
// the chart looks, for finding it) and the X, Y, Z of its 24 patches under
// a white, with where they come from. A value: copies share the same
// immutable data.
class Reference {
public:
    // An empty reference (Valid() false); Read or ReadClassic fill one.
    Reference();

    // The classic reference files from the working directory: the chart
    // template "data\MacbethTmpl_korr_v2.jpg" and the measured X, Y, Z
    // "Data\MeasuredMacbethXYZ.csv" (under the classic white), and the
    // monitor tables when present. What fails is reported through `sink` as
    // the classic run prints it, ending with "... is not loaded:
    // calibration is impossible." (an error), and false is returned.
    static bool ReadClassic(Reference& out, Diagnostics* sink = nullptr);

    // The chart template from the working directory (reported as above on
    // failure) and the patch colours of `source`: a built-in edition (see
    // Editions()) or a CGATS file (.cie, .txt, .ti3; see the README). False
    // with `error` naming the file, the patch and the field at fault.
    static bool Read(const std::string& source, Reference& out, std::string& error, Diagnostics* sink = nullptr);

    // The names of the built-in editions of the chart's colours.
    static const std::vector<std::string>& Editions();

    bool Valid() const { return data_ != nullptr; }
    // The file as named, or the edition.
    const std::string& Source() const;
    // The file's SHA-256 (hexadecimal); empty for an edition.
    const std::string& Sha256() const;
    // The white the patch colours are given under, X, Y, Z (Y = 100).
    const double* White() const;
    // X, Y, Z of patch `k` (0 to 23, the chart's order) under White().
    const double* PatchXYZ(int k) const;

private:
    friend struct LibraryAccess;
    std::shared_ptr<const ::ReferenceData> data_;
};

}  // namespace velvane
