/*
 * Loads chart reference data into a shared ChartTarget held by Reference: the chart template and
 * patch colours, plus a layout for charts other than the classic one. ReadClassic uses the
 * built-in classic table, and Read takes an edition name or a CGATS file for the classic chart.
 * ReadChart chooses between these and layout charts, built in or read from file. Each entry point
 * gathers failure reasons in a FailureSink and assigns `out` only after everything has loaded. The
 * accessors dereference the data unchecked, so they need a valid Reference.
 */
#include "velvane/Reference.h"
#include "FailureSink.h"

#include "CColorCorrection.h"
#include "CDetectCasmatch.h"
#include "CDetectMacbeth.h"
#include "ChartReference.h"
#include "ChartTarget.h"

#include <sys/stat.h>

#include <cerrno>

namespace velvane {

Reference::Reference() = default;

Status Reference::ReadClassic(Reference& out, Diagnostics* sink)
{
    FailureSink collect(sink);
    auto data = std::make_shared<ChartTarget>();
    std::string notLoaded;
    if (!CColorCorrection::ReadClassicReference(data->chartTemplate, data->colours, &collect, notLoaded)) {
        return collect.Failure(notLoaded);
    }
    out.data_ = std::move(data);
    return collect.Success();
}

namespace {

// The classic chart's template and the colours of `source`: a built-in
// edition or a CGATS file, whose values are under `statedWhite` when the file
// names no illuminant (nullptr: D50). False with `error`.
bool ReadClassicChart(const std::string& source, const double* statedWhite, ChartTarget& data, std::string& error,
                      MessageSink* sink)
{
    // An edition name is tried first; an edition that belongs to another chart is refused and the
    // message names the --chart it needs.
    const bool edition = EditionReference(source, data.colours);
    if (!edition && !EditionChart(source).empty()) {
        error = source + ": an edition of the chart " + EditionChart(source) + " (--chart " + EditionChart(source) +
                "), not of the classic chart";
        return false;
    }
    struct stat info;
    // Only a missing path (ENOENT) gets the list of edition names; other stat failures fall
    // through to the CGATS reader, which reports its own error.
    if (!edition && stat(source.c_str(), &info) != 0 && errno == ENOENT) {
        std::string names;
        for (const std::string& e : Reference::Editions()) {
            names += (names.empty() ? "" : ", ") + e;
        }
        error = source + ": no such file, and no built-in edition has that name (" + names + ")";
        return false;
    }
    if (!edition && !ReadCgatsReference(source, data.colours, error, statedWhite)) {
        error = source + ": " + error;
        return false;
    }
    // Read for every source, edition or file; an empty template means failure, and its reason has
    // already gone to `sink`.
    data.chartTemplate = ReadChartTemplate(CDetectMacbeth::kTemplatePath, sink);
    return !data.chartTemplate.empty();  // reported when empty
}

}  // namespace

Status Reference::Read(const std::string& source, Reference& out, Diagnostics* caller)
{
    FailureSink collect(caller);
    std::string error;
    auto data = std::make_shared<ChartTarget>();
    if (!ReadClassicChart(source, nullptr, *data, error, &collect)) {
        return collect.Failure(error);
    }
    out.data_ = std::move(data);
    return collect.Success();
}

Status Reference::ReadChart(const std::string& chart, const std::string& source, const double* statedWhite,
                            Reference& out, Diagnostics* caller, bool* chartUnknown)
{
    FailureSink collect(caller);
    MessageSink* const sink = &collect;
    std::string error;
    // A nested read's failure, its message as this one's.
    const auto nested = [&](const Status& read) {
        error = read.Message();
        return read.Ok();
    };
    // A lambda called at once, so each branch can return early and still end in the single
    // collect.Result below.
    const bool done = [&] {
        if (chartUnknown) {
            *chartUnknown = false;
        }
        auto data = std::make_shared<ChartTarget>();
        if (chart == "classic") {
            if (!statedWhite) {
                // Without a stated white, the classic chart goes through ReadClassic or Read,
                // which assign `out` themselves.
                return nested(source.empty() ? ReadClassic(out, caller) : Read(source, out, caller));
            }
            // A stated white applies only to a file's values, so the built-in table refuses it.
            if (source.empty()) {
                error =
                    "--reference-white is for reference files that name no illuminant: the classic table "
                    "is under the classic white";
                return false;
            }
            if (!ReadClassicChart(source, statedWhite, *data, error, sink)) {
                return false;
            }
            out.data_ = std::move(data);
            return true;
        }
        auto layout = std::make_shared<ChartLayout>();
        // Built-in layout names are tried before the file system; a missing file gets the list of
        // built-in charts and sets *chartUnknown.
        if (!BuiltinChartLayout(chart, *layout)) {
            struct stat info;
            if (stat(chart.c_str(), &info) != 0 && errno == ENOENT) {
                std::string names;
                for (const std::string& c : Charts()) {
                    names += (names.empty() ? "" : ", ") + c;
                }
                error = chart + ": no such chart file, and no built-in chart has that name (" + names + ")";
                if (chartUnknown) {
                    *chartUnknown = true;
                }
                return false;
            }
            if (!ReadChartLayout(chart, *layout, error)) {
                return false;
            }
        }
        std::string why;
        if (source.empty()) {
            // With no source, the values come from the layout: the sg chart without EXPECTED
            // values uses the edition named here, and any other chart uses its EXPECTED block.
            const bool ok = layout->name == "sg" && layout->expected.empty()
                                ? LayoutEditionReference("colorchecker-sg-2014", *layout, data->colours, why)
                                : LayoutExpectedReference(*layout, statedWhite, data->colours, why);
            if (!ok) {
                error = layout->expected.empty()
                            ? chart +
                                  ": the chart file gives no EXPECTED values: --reference names a file of its "
                                  "patches' values (a .cie beside it, say)"
                            : chart + ": " + why;
                return false;
            }
        } else if (!EditionChart(source).empty()) {
            if (!LayoutEditionReference(source, *layout, data->colours, why)) {
                error = source + ": " + why;
                return false;
            }
        } else if (!LayoutReference(source, *layout, statedWhite, data->colours, why)) {
            struct stat info;
            error = stat(source.c_str(), &info) != 0 && errno == ENOENT
                        ? source + ": no such file, and no built-in edition has that name"
                        : source + ": " + why;
            return false;
        }
        // The layout is attached only at the end, so any failed step leaves `out` untouched.
        data->layout = std::move(layout);
        out.data_ = std::move(data);
        return true;
    }();
    return collect.Result(done, error);
}

std::vector<std::string> Reference::ClassicFiles()
{
    // Paths of the classic detectors' templates and of the classic colour-correction tables.
    return {CDetectCasmatch::kTemplatePath, CDetectMacbeth::kTemplatePath, CColorCorrection::kMeasuredXYZPath,
            CColorCorrection::kMonitorRGBPath, CColorCorrection::kMonitorXYZPath};
}

std::vector<std::string> Reference::Charts()
{
    return BuiltinChartLayouts();
}

std::string Reference::Chart() const
{
    return data_->layout ? data_->layout->name : "classic";
}

int Reference::PatchCount() const
{
    // One row of the XYZ matrix per patch.
    return data_->colours.xyz.rows;
}

const std::vector<std::string>& Reference::Editions()
{
    return ReferenceEditions();
}

const std::string& Reference::Source() const
{
    return data_->colours.source;
}

const std::string& Reference::Sha256() const
{
    return data_->colours.sha256;
}

const double* Reference::White() const
{
    return data_->colours.white;
}

const double* Reference::PatchXYZ(int k) const
{
    // Row k of the XYZ matrix as three doubles; k is not range-checked here.
    return data_->colours.xyz.ptr<double>(k);
}

}  // namespace velvane
