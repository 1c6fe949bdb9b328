#include "velvane/Reference.h"

#include "CColorCorrection.h"
#include "CDetectMacbeth.h"
#include "ChartReference.h"
#include "ReferenceData.h"

#include <sys/stat.h>

#include <cerrno>

namespace velvane {

Reference::Reference() = default;

bool Reference::ReadClassic(Reference& out, Diagnostics* sink)
{
    auto data = std::make_shared<ReferenceData>();
    std::string notLoaded;
    if (!CColorCorrection::ReadClassicReference(data->chartTemplate, data->colours, sink, notLoaded)) {
        Report(sink, Diagnostics::Kind::kError, notLoaded);
        return false;
    }
    out.data_ = std::move(data);
    return true;
}

bool Reference::Read(const std::string& source, Reference& out, std::string& error, Diagnostics* sink)
{
    error.clear();
    auto data = std::make_shared<ReferenceData>();
    const bool edition = EditionReference(source, data->colours);
    struct stat info;
    if (!edition && stat(source.c_str(), &info) != 0 && errno == ENOENT) {
        std::string names;
        for (const std::string& e : Editions()) {
            names += (names.empty() ? "" : ", ") + e;
        }
        error = source + ": no such file, and no built-in edition has that name (" + names + ")";
        return false;
    }
    if (!edition && !ReadCgatsReference(source, data->colours, error)) {
        error = source + ": " + error;
        return false;
    }
    data->chartTemplate = ReadChartTemplate(CDetectMacbeth::kTemplatePath, sink);
    if (data->chartTemplate.empty()) {
        return false;  // reported
    }
    out.data_ = std::move(data);
    return true;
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
    return data_->colours.xyz.ptr<double>(k);
}

}  // namespace velvane
