#include "ChartReference.h"

#include "CDetectMacbeth.h"
#include "CgatsFile.h"
#include "FormatText.h"
#include "Adaptation.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

namespace {

constexpr int kPatches = CDetectMacbeth::kPatchCount;
// The largest a* and b* and X, Y, Z (white Y 100) of a reference colour:
// beyond any surface colour, so that a value so far out is a mistake in the
// file rather than a colour.
constexpr double kMaxLabAB = 200.0;
constexpr double kMaxXyz = 300.0;

// The chart maker's published L*, a*, b* (D50, 2-degree observer) of the
// ColorChecker Classic, in the chart's patch order: the charts made before
// November 2014, and those made since, whose pigments were reformulated
// (X-Rite, "New color specifications for ColorChecker SG and Classic
// Charts", 2014, and the reference files it ships with its software).
struct Edition {
    const char* name;
    double lab[kPatches][3];
};
const Edition kEditions[] = {
    {"colorchecker-2005",
     {{37.986, 13.555, 14.059},  {65.711, 18.13, 17.81},     {49.927, -4.88, -21.925},  {43.139, -13.095, 21.905},
      {55.112, 8.844, -25.399},  {70.719, -33.397, -0.199},  {62.661, 36.067, 57.096},  {40.02, 10.41, -45.964},
      {51.124, 48.239, 16.248},  {30.325, 22.976, -21.587},  {72.532, -23.709, 57.255}, {71.941, 19.363, 67.857},
      {28.778, 14.179, -50.297}, {55.261, -38.342, 31.37},   {42.101, 53.378, 28.19},   {81.733, 4.039, 79.819},
      {51.935, 49.986, -14.574}, {51.038, -28.631, -28.638}, {96.539, -0.425, 1.186},   {81.257, -0.638, -0.335},
      {66.766, -0.734, -0.504},  {50.867, -0.153, -0.27},    {35.656, -0.421, -1.231},  {20.461, -0.079, -0.973}}},
    {"colorchecker-2014",
     {{37.54, 14.37, 14.92},  {64.66, 19.27, 17.5},    {49.32, -3.82, -22.54}, {43.46, -12.74, 22.72},
      {54.94, 9.61, -24.79},  {70.48, -32.26, -0.37},  {62.73, 35.83, 56.5},   {39.43, 10.75, -45.17},
      {50.57, 48.64, 16.67},  {30.1, 22.54, -20.87},   {71.77, -24.13, 58.19}, {71.51, 18.24, 67.37},
      {28.37, 15.42, -49.8},  {54.38, -39.72, 32.27},  {42.43, 51.05, 28.62},  {81.8, 2.67, 80.41},
      {50.63, 51.28, -14.12}, {49.57, -29.71, -28.32}, {95.19, -1.03, 2.93},   {81.29, -0.57, 0.44},
      {66.89, -0.75, -0.06},  {50.76, -0.13, 0.14},    {35.63, -0.46, -0.48},  {20.64, 0.07, -0.46}}},
};

// "A1", "a01", "F4": the letter and the number, or false.
bool LetterNumber(const std::string& id, int& letter, int& number)
{
    if (id.size() < 2 || !std::isalpha(static_cast<unsigned char>(id[0]))) {
        return false;
    }
    char* end = nullptr;
    const std::string digits = id.substr(1);
    if (!std::all_of(digits.begin(), digits.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
        return false;
    }
    const long n = std::strtol(digits.c_str(), &end, 10);
    letter = std::toupper(static_cast<unsigned char>(id[0])) - 'A';
    number = static_cast<int>(std::min(n, 1000L));
    return true;
}

// The patch that `id` names under each naming, -1 where it names none.
struct PatchOf {
    int ordinal = -1;       // 1 to 24
    int columnLetter = -1;  // A1 to F4: letter the column, digit the row
    int rowLetter = -1;     // A1 to D6: letter the row, digit the column
    int name = -1;          // the patch's name
};
PatchOf Identify(const std::string& id)
{
    PatchOf p;
    char* end = nullptr;
    const long n = std::strtol(id.c_str(), &end, 10);
    if (!id.empty() && *end == '\0' && std::isdigit(static_cast<unsigned char>(id[0])) && n >= 1 && n <= kPatches) {
        p.ordinal = static_cast<int>(n) - 1;
    }
    int letter = 0, number = 0;
    if (LetterNumber(id, letter, number)) {
        if (letter >= 0 && letter < 6 && number >= 1 && number <= 4) {
            p.columnLetter = (number - 1) * 6 + letter;
        }
        if (letter >= 0 && letter < 4 && number >= 1 && number <= 6) {
            p.rowLetter = letter * 6 + number - 1;
        }
    }
    const std::string lower = LowerCase(id);
    for (int k = 0; k < kPatches; ++k) {
        if (lower == CDetectMacbeth::kPatchNames[k]) {
            p.name = k;
        }
    }
    return p;
}

// A cell as one complete finite number.
bool Number(const std::string& cell, double& v)
{
    if (cell.empty()) {
        return false;
    }
    char* end = nullptr;
    v = std::strtod(cell.c_str(), &end);
    return *end == '\0' && std::isfinite(v) && !std::isspace(static_cast<unsigned char>(cell[0]));
}

std::string PatchLabel(int k)
{
    return FormatText("patch %d (%c%d, %s)", k + 1, 'A' + k % 6, k / 6 + 1, CDetectMacbeth::kPatchNames[k]);
}

}  // namespace

const std::vector<std::string>& ReferenceEditions()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> v;
        for (const Edition& e : kEditions) {
            v.emplace_back(e.name);
        }
        return v;
    }();
    return names;
}

void LabToXYZ(const double lab[3], const double white[3], double xyz[3])
{
    // The inverse of LabF (cube root above t = 0.008856, else 7.787 t + 16/116).
    const auto inverse = [](double f) {
        const double f3 = f * f * f;
        return f3 > 0.008856 ? f3 : (f - 16.0 / 116.0) / 7.787;
    };
    const double fy = (lab[0] + 16.0) / 116.0;
    xyz[0] = white[0] * inverse(fy + lab[1] / 500.0);
    xyz[1] = white[1] * inverse(fy);
    xyz[2] = white[2] * inverse(fy - lab[2] / 200.0);
}

bool EditionReference(const std::string& name, ChartReference& out)
{
    for (const Edition& e : kEditions) {
        if (name == e.name) {
            ChartReference r;
            r.xyz.create(kPatches, 3, CV_64FC1);
            for (int k = 0; k < kPatches; ++k) {
                LabToXYZ(e.lab[k], kWhiteD50, r.xyz.ptr<double>(k));
            }
            std::copy(kWhiteD50, kWhiteD50 + 3, r.white);
            r.source = e.name;
            out = r;
            return true;
        }
    }
    return false;
}

bool ReadCgatsReference(const std::string& path, ChartReference& out, std::string& error)
{
    CgatsTable table;
    if (!ReadCgatsFile(path, table, error)) {
        return false;
    }
    // The column that names the patches.
    const int idField = table.Field("SAMPLE_ID") >= 0 ? table.Field("SAMPLE_ID") : table.Field("SAMPLE_NAME");
    if (idField < 0) {
        error = "no SAMPLE_ID or SAMPLE_NAME field names the patches";
        return false;
    }
    const std::string& idName = table.fields[static_cast<size_t>(idField)];
    const char* xyzFields[3] = {"XYZ_X", "XYZ_Y", "XYZ_Z"};
    const char* labFields[3] = {"LAB_L", "LAB_A", "LAB_B"};
    int columns[3];
    bool lab = false;
    for (const char* const* names : {xyzFields, labFields}) {
        bool all = true;
        for (int i = 0; i < 3; ++i) {
            columns[i] = table.Field(names[i]);
            all = all && columns[i] >= 0;
        }
        if (all) {
            break;
        }
        if (names == labFields) {
            error = "neither XYZ_X, XYZ_Y, XYZ_Z nor LAB_L, LAB_A, LAB_B fields give the patch colours";
            return false;
        }
        lab = true;
    }
    // The white of the values.
    double white[3];
    std::copy(kWhiteD50, kWhiteD50 + 3, white);
    for (const char* property : {"ILLUMINANT", "ILLUMINATION_NAME"}) {
        if (const std::string* v = table.Property(property)) {
            const std::string name = LowerCase(*v);
            if (name == "d65") {
                std::copy(kWhiteD65, kWhiteD65 + 3, white);
            } else if (name != "d50") {
                error = FormatText("the property %s is \"%s\": only D50 and D65 values are read", property, v->c_str());
                return false;
            }
        }
    }
    // Which naming the ids follow: the one under which every row names a patch.
    std::vector<PatchOf> ids;
    for (const auto& row : table.rows) {
        ids.push_back(Identify(row[static_cast<size_t>(idField)]));
    }
    int PatchOf::*namings[4] = {&PatchOf::ordinal, &PatchOf::columnLetter, &PatchOf::rowLetter, &PatchOf::name};
    int PatchOf::*naming = nullptr;
    for (int PatchOf::*candidate : namings) {
        if (!ids.empty() &&
            std::all_of(ids.begin(), ids.end(), [candidate](const PatchOf& p) { return p.*candidate >= 0; })) {
            naming = candidate;
            break;
        }
    }
    if (!naming) {
        for (size_t r = 0; r < ids.size(); ++r) {
            const PatchOf& p = ids[r];
            if (p.ordinal < 0 && p.columnLetter < 0 && p.rowLetter < 0 && p.name < 0) {
                error = FormatText(
                    "data row %zu: %s \"%s\" is not a patch of the chart (1 to 24, A1 to F4, or a "
                    "patch name such as \"dark skin\")",
                    r + 1, idName.c_str(), table.rows[r][static_cast<size_t>(idField)].c_str());
                return false;
            }
        }
        error = ids.empty() ? "the file has no data rows"
                            : "the patch ids mix namings (1 to 24, A1 to F4, A1 to D6, patch names)";
        return false;
    }
    ChartReference r;
    r.xyz = cv::Mat(kPatches, 3, CV_64FC1, cv::Scalar::all(0.0));
    std::vector<int> rowOf(kPatches, -1);
    for (size_t row = 0; row < ids.size(); ++row) {
        const int k = ids[row].*naming;
        if (rowOf[static_cast<size_t>(k)] >= 0) {
            error = FormatText("%s is given twice, in data rows %d and %zu", PatchLabel(k).c_str(),
                               rowOf[static_cast<size_t>(k)] + 1, row + 1);
            return false;
        }
        rowOf[static_cast<size_t>(k)] = static_cast<int>(row);
        double v[3];
        for (int i = 0; i < 3; ++i) {
            const std::string& cell = table.rows[row][static_cast<size_t>(columns[i])];
            if (!Number(cell, v[i])) {
                // A number in any C notation that is beyond a double, or
                // "inf", "nan": not finite; anything else is no number.
                char* end = nullptr;
                const bool whole = !cell.empty() && (std::strtod(cell.c_str(), &end), *end == '\0');
                const std::string shown = cell.size() > 40 ? cell.substr(0, 40) + "..." : cell;
                error = FormatText("%s, data row %zu: %s \"%s\" is not %s", PatchLabel(k).c_str(), row + 1,
                                   table.fields[static_cast<size_t>(columns[i])].c_str(), shown.c_str(),
                                   whole ? "a finite number" : "a number");
                return false;
            }
        }
        const char* problem = nullptr;
        int at = 0;
        if (lab) {
            if (!(v[0] >= 0.0 && v[0] <= 100.0)) {
                problem = "is not a lightness from 0 to 100";
            }
            for (int i = 1; i < 3 && !problem; ++i) {
                if (!(std::fabs(v[i]) <= kMaxLabAB)) {
                    problem = i == 1 ? "is not an a* from -200 to 200 (no surface colour goes further)"
                                     : "is not a b* from -200 to 200 (no surface colour goes further)";
                    at = i;
                }
            }
        } else {
            for (int i = 0; i < 3 && !problem; ++i) {
                if (v[i] < 0.0) {
                    problem = "is negative: a surface colour has no negative X, Y or Z";
                    at = i;
                } else if (v[i] > kMaxXyz) {
                    problem = "is beyond 300: a surface colour's X, Y and Z are at most some 100 (Y of white 100)";
                    at = i;
                }
            }
        }
        if (problem) {
            error = FormatText("%s, data row %zu: %s %s %s", PatchLabel(k).c_str(), row + 1,
                               table.fields[static_cast<size_t>(columns[at])].c_str(),
                               table.rows[row][static_cast<size_t>(columns[at])].c_str(), problem);
            return false;
        }
        double* xyz = r.xyz.ptr<double>(k);
        if (lab) {
            LabToXYZ(v, white, xyz);
        } else {
            std::copy(v, v + 3, xyz);
        }
    }
    for (int k = 0; k < kPatches; ++k) {
        if (rowOf[static_cast<size_t>(k)] < 0) {
            error = PatchLabel(k) + " is missing";
            return false;
        }
    }
    if (!lab) {
        // X, Y, Z given as fractions of the white (Y up to 1) are scaled to
        // the Y = 100 of the rest of the program.
        double maxY = 0.0;
        for (int k = 0; k < kPatches; ++k) {
            maxY = std::max(maxY, r.xyz.at<double>(k, 1));
        }
        if (maxY <= 1.0) {
            r.xyz *= 100.0;
        } else {
            // Percentages: no patch of the chart is darker than Y 1 (its
            // black is about 3), so a row of Y below 1 is a fraction among
            // percentages.
            for (int k = 0; k < kPatches; ++k) {
                if (r.xyz.at<double>(k, 1) < 1.0) {
                    const size_t row = static_cast<size_t>(rowOf[static_cast<size_t>(k)]);
                    error = FormatText(
                        "%s, data row %zu: %s %s reads as a fraction of 1 while other rows are percentages (Y up "
                        "to %g): the rows mix the two scales",
                        PatchLabel(k).c_str(), row + 1, table.fields[static_cast<size_t>(columns[1])].c_str(),
                        table.rows[row][static_cast<size_t>(columns[1])].c_str(), maxY);
                    return false;
                }
            }
        }
    }
    std::copy(white, white + 3, r.white);
    r.source = path;
    r.sha256 = table.sha256;  // of the very bytes the table was read from
    out = r;
    return true;
}

cv::Mat AdaptedXYZ(const ChartReference& reference, const double white[3], std::string& adaptation)
{
    if (std::equal(white, white + 3, reference.white)) {
        adaptation = "none";
        return reference.xyz.clone();
    }
    adaptation = "bradford";
    const Matrix3 m = BradfordMatrix(reference.white, white);
    cv::Mat out(reference.xyz.size(), CV_64FC1);
    for (int k = 0; k < reference.xyz.rows; ++k) {
        m.Apply(reference.xyz.ptr<double>(k), out.ptr<double>(k));
    }
    return out;
}
