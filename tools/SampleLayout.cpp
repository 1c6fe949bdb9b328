/*
 * Builds the generator's reference chart from a chart layout. LayoutChartOf takes each patch's
 * value either from the layout's own expected list or from a CGATS file whose rows are matched to
 * patches by name. Drawn turns L*a*b* into XYZ under the system white. The function then checks
 * that every patch received a value, and only then copies the patch centres and sizes and the
 * patches' Y as lightness.
 */
#include "SampleLayout.h"

#include "CgatsFile.h"
#include "SampleColour.h"

#include <algorithm>
#include <cstdlib>

namespace samples {

namespace {

cv::Vec3d Drawn(const cv::Vec3d& v, bool lab)
{
    // L*a*b* is read against D50 and then Bradford-adapted to the system white; XYZ is returned
    // unchanged.
    return lab ? BradfordAdaptation(kD50White, kSystemWhite) * LabToXYZ(v, kD50White) : v;
}

bool Number(const std::string& s, double& v)
{
    char* end = nullptr;
    v = std::strtod(s.c_str(), &end);
    // Succeeds only when strtod consumes the whole string, so "" and "12x" both fail.
    return !s.empty() && end == s.c_str() + s.size();
}

}  // namespace

bool LayoutChartOf(const ChartLayout& layout, const std::string& reference, LayoutChart& chart,
                   std::vector<double>& lightness, std::string& error)
{
    chart = LayoutChart();
    chart.xyz.assign(layout.patches.size(), cv::Vec3d());
    // Marks each patch that gets a value, for the completeness check after both branches.
    std::vector<char> given(layout.patches.size(), 0);
    if (reference.empty()) {
        // The expected list must hold exactly one value per patch.
        if (layout.expected.size() != layout.patches.size()) {
            error = layout.name + ": no expected values and no reference file";
            return false;
        }
        for (size_t k = 0; k < layout.patches.size(); ++k) {
            chart.xyz[k] = Drawn(layout.expected[k], layout.expectedSpace == "LAB");
            given[k] = 1;
        }
    } else {
        CgatsTable t;
        if (!ReadCgatsFile(reference, t, error)) {
            error = reference + ": " + error;
            return false;
        }
        int id = -1;
        // The first of the three fields present wins; later names are looked up only while id is
        // still -1.
        for (const char* name : {"SAMPLE_ID", "SAMPLE_NAME", "SAMPLE_LOC"}) {
            id = id >= 0 ? id : t.Field(name);
        }
        // LAB_L being present selects L*a*b*. The three values are taken from consecutive fields
        // starting at v0, hence the check for v0 + 3 fields.
        const bool lab = t.Field("LAB_L") >= 0;
        const int v0 = lab ? t.Field("LAB_L") : t.Field("XYZ_X");
        if (id < 0 || v0 < 0 || t.fields.size() < static_cast<size_t>(v0) + 3) {
            error = reference + ": no SAMPLE_ID, SAMPLE_NAME or SAMPLE_LOC, or no LAB_L, LAB_A, LAB_B or XYZ_X, XYZ_Y, XYZ_Z";
            return false;
        }
        for (const auto& row : t.rows) {
            // Rows that name no patch of the layout are skipped; a patch named twice keeps the
            // value of the later row.
            const int k = layout.Find(row[static_cast<size_t>(id)]);
            cv::Vec3d v;
            if (k < 0) {
                continue;
            }
            for (int c = 0; c < 3; ++c) {
                if (!Number(row[static_cast<size_t>(v0 + c)], v[c])) {
                    error = reference + ": the value of " + row[static_cast<size_t>(id)] + " is not three numbers";
                    return false;
                }
            }
            chart.xyz[static_cast<size_t>(k)] = Drawn(v, lab);
            given[static_cast<size_t>(k)] = 1;
        }
    }
    for (size_t k = 0; k < given.size(); ++k) {
        if (!given[k]) {
            error = (reference.empty() ? layout.name : reference) + ": no value for " + layout.patches[k].label;
            return false;
        }
    }
    lightness.clear();
    for (size_t k = 0; k < layout.patches.size(); ++k) {
        chart.centres.push_back(layout.patches[k].centre);
        chart.sizes.push_back(layout.patches[k].size);
        lightness.push_back(chart.xyz[k][1]);
    }
    // The pitch is the smaller of the layout's horizontal and vertical steps.
    chart.pitch = std::min(layout.step.x, layout.step.y);
    return true;
}

}  // namespace samples
