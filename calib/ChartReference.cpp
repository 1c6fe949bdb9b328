/*
 * Builds the reference X, Y, Z (white Y 100) that a calibration is measured against, from one of
 * three sources: the built-in Lab tables, a CGATS file read through CgatsTable, or a layout's own
 * EXPECTED values. Every path converts L*a*b* with LabToXYZ under the table's white, checks each
 * colour with ColourProblem, matches rows to patches, and refuses duplicates and gaps. For the
 * classic chart, Identify finds which of four namings every row follows. For other charts,
 * ChartLayout::Find does the matching. Each reader fills a local ChartReference and assigns `out`
 * only at the end, so a failure leaves `out` as it was. AdaptedXYZ then moves the result to
 * another white.
 */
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

// Every classic table and every classic result matrix has this many rows, in the detector's patch
// order.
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
// Each row of `lab` is converted under D50 by EditionReference. The names listed here, plus
// kSgEdition, are what ReferenceEditions returns.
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

// The chart maker's published L*, a*, b* (D50, 2-degree observer) of the
// ColorChecker SG made since November 2014, by patch label (column letter
// A..N, row number 1..10 of the landscape chart).
struct LabelledLab {
    const char* label;
    double lab[3];
};
// Looked up by label through ChartLayout::Find, not by position, so the order of this table does
// not matter. LayoutEditionReference refuses a layout that lacks any of these labels or has a
// patch none of them names.
const LabelledLab kSg2014[] = {
    {"A1", {96.71, -0.62, 2.06}},    {"A2", {8.05, 0.17, -0.69}},     {"A3", {49.76, 0.11, 0.72}},
    {"A4", {96.72, -0.63, 2.06}},    {"A5", {8.17, 0.15, -0.65}},     {"A6", {49.68, 0.14, 0.74}},
    {"A7", {96.60, -0.62, 2.11}},    {"A8", {7.99, 0.21, -0.75}},     {"A9", {49.67, 0.15, 0.73}},
    {"A10", {96.51, -0.63, 2.11}},   {"B1", {49.70, 0.12, 0.68}},     {"B2", {33.02, 52.00, -10.30}},
    {"B3", {61.40, 27.14, -18.42}},  {"B4", {30.54, 50.39, -41.79}},  {"B5", {49.56, -13.90, -49.65}},
    {"B6", {60.62, -29.91, -27.54}}, {"B7", {20.13, -24.81, -7.50}},  {"B8", {60.32, -40.29, -13.25}},
    {"B9", {19.62, 1.77, 11.99}},    {"B10", {49.68, 0.15, 0.78}},    {"C1", {8.13, 0.15, -0.76}},
    {"C2", {19.65, 20.42, -18.82}},  {"C3", {41.70, 18.90, -37.42}},  {"C4", {20.25, 0.26, -36.44}},
    {"C5", {60.13, -17.88, -32.08}}, {"C6", {19.75, -17.79, -22.37}}, {"C7", {60.43, -5.12, -32.79}},
    {"C8", {50.46, -47.90, -11.56}}, {"C9", {60.53, -40.75, 19.37}},  {"C10", {8.09, 0.19, -0.69}},
    {"D1", {96.79, -0.66, 1.99}},    {"D2", {84.00, -1.70, -8.37}},   {"D3", {85.48, 15.15, 0.79}},
    {"D4", {84.56, -19.74, -1.13}},  {"D5", {85.26, 13.37, 7.95}},    {"D6", {84.38, -11.97, 27.16}},
    {"D7", {62.35, 29.94, 36.89}},   {"D8", {64.17, 21.34, 19.36}},   {"D9", {50.48, -53.21, 12.65}},
    {"D10", {96.57, -0.64, 2.00}},   {"E1", {49.79, 0.13, 0.66}},     {"E2", {32.77, 19.91, 22.33}},
    {"E3", {62.28, 37.56, 68.87}},   {"E4", {19.92, 25.07, -61.05}},  {"E5", {96.78, -0.66, 2.01}},
    {"E6", {8.07, 0.12, -0.93}},     {"E7", {77.37, 20.28, 24.27}},   {"E8", {74.01, 29.00, 25.80}},
    {"E9", {20.33, -23.98, 7.20}},   {"E10", {49.72, 0.14, 0.71}},    {"F1", {8.09, 0.19, -0.69}},
    {"F2", {63.88, 20.34, 19.93}},   {"F3", {35.28, 12.93, -51.17}},  {"F4", {52.75, -44.12, 38.68}},
    {"F5", {79.65, -0.08, 0.62}},    {"F6", {30.32, -0.10, 0.22}},    {"F7", {63.46, 13.53, 26.37}},
    {"F8", {64.44, 14.31, 17.63}},   {"F9", {60.05, -44.00, 7.27}},   {"F10", {8.08, 0.18, -0.78}},
    {"G1", {96.70, -0.66, 1.97}},    {"G2", {45.84, -3.74, -25.32}},  {"G3", {47.60, 53.66, 22.15}},
    {"G4", {36.88, 65.72, 41.63}},   {"G5", {65.22, -0.27, 0.16}},    {"G6", {39.55, -0.37, -0.09}},
    {"G7", {44.49, 16.06, 26.79}},   {"G8", {64.97, 15.89, 16.79}},   {"G9", {60.77, -30.19, 40.76}},
    {"G10", {96.71, -0.64, 2.01}},   {"H1", {49.74, 0.14, 0.68}},     {"H2", {38.29, -17.44, 30.22}},
    {"H3", {20.76, 31.66, -28.04}},  {"H4", {81.43, 2.41, 88.98}},    {"H5", {49.71, 0.12, 0.69}},
    {"H6", {60.04, 0.09, 0.05}},     {"H7", {67.60, 14.47, 17.12}},   {"H8", {64.75, 17.30, 18.88}},
    {"H9", {51.26, -50.65, 43.80}},  {"H10", {49.76, 0.14, 0.71}},    {"I1", {8.10, 0.19, -0.93}},
    {"I2", {51.36, 9.52, -26.98}},   {"I3", {71.62, -24.77, 64.10}},  {"I4", {48.75, 57.24, -14.45}},
    {"I5", {34.85, -0.21, 0.73}},    {"I6", {75.36, 0.35, 0.26}},     {"I7", {45.14, 26.38, 41.24}},
    {"I8", {36.20, 16.70, 27.06}},   {"I9", {61.65, -54.33, 46.18}},  {"I10", {7.97, 0.14, -0.80}},
    {"J1", {96.69, -0.67, 1.95}},    {"J2", {68.71, -35.41, -1.11}},  {"J3", {70.39, 19.37, 79.73}},
    {"J4", {47.42, -30.91, -32.27}}, {"J5", {15.43, -0.24, -0.25}},   {"J6", {88.85, -0.59, 0.25}},
    {"J7", {64.00, 25.09, 27.14}},   {"J8", {66.65, 22.21, 28.81}},   {"J9", {62.05, 16.45, 51.74}},
    {"J10", {96.71, -0.64, 2.02}},   {"K1", {49.72, 0.12, 0.64}},     {"K2", {85.68, 10.75, 18.39}},
    {"K3", {89.35, -16.38, 6.41}},   {"K4", {84.59, 5.21, -5.87}},    {"K5", {83.63, -12.47, -8.89}},
    {"K6", {70.60, -0.24, 0.07}},    {"K7", {45.14, -0.04, 0.86}},    {"K8", {20.33, 0.40, -0.21}},
    {"K9", {62.33, -14.54, 54.58}},  {"K10", {49.74, 0.14, 0.69}},    {"L1", {8.08, 0.13, -0.81}},
    {"L2", {23.03, 33.95, 8.88}},    {"L3", {44.35, 67.94, 50.62}},   {"L4", {60.91, 36.55, 4.15}},
    {"L5", {62.20, 37.45, 18.18}},   {"L6", {63.33, 51.30, 81.88}},   {"L7", {73.74, -11.45, 85.07}},
    {"L8", {62.35, 1.96, 57.52}},    {"L9", {72.77, -29.09, 71.26}},  {"L10", {8.13, 0.15, -0.86}},
    {"M1", {49.71, 0.12, 0.62}},     {"M2", {42.52, 63.55, 11.43}},   {"M3", {18.09, 32.61, -5.90}},
    {"M4", {40.66, 65.54, 31.98}},   {"M5", {53.13, 68.44, 49.57}},   {"M6", {82.08, 23.39, 87.24}},
    {"M7", {82.50, 5.29, 96.68}},    {"M8", {71.90, -17.32, 77.72}},  {"M9", {21.95, 13.41, 16.36}},
    {"M10", {49.74, 0.12, 0.69}},    {"N1", {96.79, -0.67, 1.97}},    {"N2", {49.78, 0.12, 0.65}},
    {"N3", {8.23, 0.18, -0.82}},     {"N4", {96.73, -0.67, 1.99}},    {"N5", {49.80, 0.11, 0.67}},
    {"N6", {8.18, 0.15, -0.84}},     {"N7", {96.73, -0.65, 2.01}},    {"N8", {49.75, 0.13, 0.67}},
    {"N9", {8.11, 0.15, -0.90}},     {"N10", {96.55, -0.64, 2.02}},
};
// Not in kEditions, so EditionReference refuses this name. Only LayoutEditionReference builds it.
constexpr const char* kSgEdition = "colorchecker-sg-2014";

// "A1", "a01", "F4": the letter and the number, or false.
bool LetterNumber(const std::string& id, int& letter, int& number)
{
    // The first character must be a letter and at least one character must follow it. Because of
    // this, "7" or "" never reaches strtol here.
    if (id.size() < 2 || !std::isalpha(static_cast<unsigned char>(id[0]))) {
        return false;
    }
    char* end = nullptr;
    const std::string digits = id.substr(1);
    // Only digits may follow the letter. Signs, spaces and a second letter are refused, so strtol
    // below reads the whole rest of the string.
    if (!std::all_of(digits.begin(), digits.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
        return false;
    }
    const long n = std::strtol(digits.c_str(), &end, 10);
    // Case is folded, so "a01" gives letter 0 and number 1. The letter is 0 for A up to 25 for Z.
    letter = std::toupper(static_cast<unsigned char>(id[0])) - 'A';
    // Clamping keeps a long run of digits within int. Any value above 4 or 6 is then refused by
    // Identify's range checks anyway.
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
// One id can fit several namings at once. For example, "B3" gives columnLetter (3-1)*6+1 = 13 and
// rowLetter 1*6+3-1 = 8. ReadCgatsReference picks one naming for the whole file.
PatchOf Identify(const std::string& id)
{
    PatchOf p;
    char* end = nullptr;
    // The id counts as an ordinal only when it is all digits from its first character and lies
    // between 1 and 24. For example, "07" gives ordinal 6, while " 7", "+7" and "7a" give none.
    const long n = std::strtol(id.c_str(), &end, 10);
    if (!id.empty() && *end == '\0' && std::isdigit(static_cast<unsigned char>(id[0])) && n >= 1 && n <= kPatches) {
        p.ordinal = static_cast<int>(n) - 1;
    }
    int letter = 0, number = 0;
    if (LetterNumber(id, letter, number)) {
        // Column-letter naming uses 6 columns A..F and 4 rows. For example, F4 gives (4-1)*6+5 =
        // 23, the last patch.
        if (letter >= 0 && letter < 6 && number >= 1 && number <= 4) {
            p.columnLetter = (number - 1) * 6 + letter;
        }
        // Row-letter naming uses 4 rows A..D and 6 columns. For example, D6 gives 3*6+5 = 23.
        if (letter >= 0 && letter < 4 && number >= 1 && number <= 6) {
            p.rowLetter = letter * 6 + number - 1;
        }
    }
    const std::string lower = LowerCase(id);
    // The comparison is exact after lowercasing. A name with extra spaces matches nothing.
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
    // strtod would accept a leading space and a trailing garbage-free remainder. The checks below
    // require the whole cell to be the number, with no leading whitespace. "inf" and "nan" parse
    // but fail isfinite.
    if (cell.empty()) {
        return false;
    }
    char* end = nullptr;
    v = std::strtod(cell.c_str(), &end);
    return *end == '\0' && std::isfinite(v) && !std::isspace(static_cast<unsigned char>(cell[0]));
}

std::string PatchLabel(int k)
{
    // The letter and digit follow the column-letter naming whatever naming the file used. For
    // example, k = 13 gives "patch 14 (B3, ...)".
    return FormatText("patch %d (%c%d, %s)", k + 1, 'A' + k % 6, k / 6 + 1, CDetectMacbeth::kPatchNames[k]);
}

// The white of a table's values: its ILLUMINANT (or ILLUMINATION_NAME)
// property, else `statedWhite`, else D50. A property that disagrees with
// `statedWhite` is refused: one of them is wrong.
bool TableWhite(const CgatsTable& table, const double* statedWhite, double white[3], std::string& error)
{
    const double* named = nullptr;
    // Both properties are read when both are present, and each is checked against `statedWhite`.
    // `named` ends as the last one found.
    for (const char* property : {"ILLUMINANT", "ILLUMINATION_NAME"}) {
        if (const std::string* v = table.Property(property)) {
            const std::string name = LowerCase(*v);
            // Only these two illuminant names are understood. Any other value fails the read
            // instead of being taken as D50.
            if (name == "d65") {
                named = kWhiteD65;
            } else if (name == "d50") {
                named = kWhiteD50;
            } else {
                error = FormatText("the property %s is \"%s\": only D50 and D65 values are read", property, v->c_str());
                return false;
            }
            // The comparison is exact, component by component. `statedWhite` must hold the very
            // same numbers as kWhiteD65 or kWhiteD50 to agree with a named property.
            if (statedWhite && !std::equal(named, named + 3, statedWhite)) {
                error = FormatText("the property %s says %s, the reference white given says otherwise", property,
                                   v->c_str());
                return false;
            }
        }
    }
    const double* w = named ? named : statedWhite ? statedWhite : kWhiteD50;
    std::copy(w, w + 3, white);
    return true;
}

}  // namespace

const std::vector<std::string>& ReferenceEditions()
{
    // Built once, on the first call, and the same vector is returned thereafter. The classic
    // editions come first, in kEditions order, then the SG one.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> v;
        for (const Edition& e : kEditions) {
            v.emplace_back(e.name);
        }
        v.emplace_back(kSgEdition);
        return v;
    }();
    return names;
}

std::string EditionChart(const std::string& name)
{
    // Any name that is not built in yields the empty string. Callers can use that to tell an
    // edition name from a file path.
    if (name == kSgEdition) {
        return "sg";
    }
    for (const Edition& e : kEditions) {
        if (name == e.name) {
            return "classic";
        }
    }
    return "";
}

void LabToXYZ(const double lab[3], const double white[3], double xyz[3])
{
    // The inverse of LabF (cube root above t = 0.008856, else 7.787 t + 16/116).
    const auto inverse = [](double f) {
        const double f3 = f * f * f;
        return f3 > 0.008856 ? f3 : (f - 16.0 / 116.0) / 7.787;
    };
    // With L* 50, fy = 66/116 ≈ 0.5690, and 0.5690³ ≈ 0.1842. So a white of Y 100 gives Y ≈ 18.42.
    // The a* and b* only move fx and fz about fy.
    const double fy = (lab[0] + 16.0) / 116.0;
    xyz[0] = white[0] * inverse(fy + lab[1] / 500.0);
    xyz[1] = white[1] * inverse(fy);
    xyz[2] = white[2] * inverse(fy - lab[2] / 200.0);
}

bool EditionReference(const std::string& name, ChartReference& out)
{
    // Only the classic editions are found here. The SG name and any unknown name return false, and
    // `out` is left untouched.
    for (const Edition& e : kEditions) {
        if (name == e.name) {
            ChartReference r;
            r.xyz.create(kPatches, 3, CV_64FC1);
            for (int k = 0; k < kPatches; ++k) {
                LabToXYZ(e.lab[k], kWhiteD50, r.xyz.ptr<double>(k));
            }
            std::copy(kWhiteD50, kWhiteD50 + 3, r.white);
            // `sha256` stays empty, which marks a built-in edition rather than a file.
            r.source = e.name;
            out = r;
            return true;
        }
    }
    return false;
}

namespace {

// The columns of a CGATS table of patch colours: the one that names the
// patches (SAMPLE_ID, else SAMPLE_NAME, else SAMPLE_LOC), the three of the values (X, Y, Z,
// else L*, a*, b*), and the white of the values.
struct ValueColumns {
    // Column index of the id field in `table.fields`. It stays -1 until FindValueColumns finds
    // one.
    int id = -1;
    // Column indices of the three value fields, in X, Y, Z or L*, a*, b* order as `lab` says.
    int values[3] = {-1, -1, -1};
    bool lab = false;
    // Filled by TableWhite only once the value columns are found.
    double white[3] = {};
};

// One colour of a reference: finite, and a surface colour's (L* 0 to 100,
// |a*|, |b*| up to 200; X, Y, Z from 0 to 300). Null when it is, else why not
// and the component at fault.
const char* ColourProblem(const double v[3], bool lab, int& at)
{
    // On a problem, `at` holds the index of the first component at fault. On success it is left at
    // 2.
    at = 0;
    for (int i = 0; i < 3; ++i) {
        at = i;
        if (!std::isfinite(v[i])) {
            return "is not a finite number";
        }
        // The comparisons are written negated so that they also refuse NaN, though the finiteness
        // test above has already caught it.
        if (lab && i == 0 && !(v[0] >= 0.0 && v[0] <= 100.0)) {
            return "is not a lightness from 0 to 100";
        }
        if (lab && i > 0 && !(std::fabs(v[i]) <= kMaxLabAB)) {
            return i == 1 ? "is not an a* from -200 to 200 (no surface colour goes further)"
                          : "is not a b* from -200 to 200 (no surface colour goes further)";
        }
        // The X, Y, Z bounds of 0 to 300 hold for fractions (Y up to 1) and percentages alike.
        // Scaling happens only after every row has passed.
        if (!lab && v[i] < 0.0) {
            return "is negative: a surface colour has no negative X, Y or Z";
        }
        if (!lab && v[i] > kMaxXyz) {
            return "is beyond 300: a surface colour's X, Y and Z are at most some 100 (Y of white 100)";
        }
    }
    return nullptr;
}

bool FindValueColumns(const CgatsTable& table, const double* statedWhite, ValueColumns& out, std::string& error)
{
    // (SAMPLE_LOC: where a patch is on the chart, as a chart file's label
    // says it; some chart makers' files name their patches so.)
    for (const char* name : {"SAMPLE_ID", "SAMPLE_NAME", "SAMPLE_LOC"}) {
        if (out.id < 0) {
            out.id = table.Field(name);
        }
    }
    if (out.id < 0) {
        error = "no SAMPLE_ID, SAMPLE_NAME or SAMPLE_LOC field names the patches";
        return false;
    }
    const char* xyzFields[3] = {"XYZ_X", "XYZ_Y", "XYZ_Z"};
    const char* labFields[3] = {"LAB_L", "LAB_A", "LAB_B"};
    // X, Y, Z is tried first. A file that has both sets is read as X, Y, Z, and its Lab columns
    // are ignored.
    for (const char* const* names : {xyzFields, labFields}) {
        bool all = true;
        for (int i = 0; i < 3; ++i) {
            out.values[i] = table.Field(names[i]);
            all = all && out.values[i] >= 0;
        }
        if (all) {
            // This compares the decayed array pointers, telling which of the two name sets
            // matched.
            out.lab = names == labFields;
            return TableWhite(table, statedWhite, out.white, error);
        }
    }
    error = "neither XYZ_X, XYZ_Y, XYZ_Z nor LAB_L, LAB_A, LAB_B fields give the patch colours";
    return false;
}

}  // namespace

namespace {

// The colour of data row `row` of `table` for the patch called `patch`: its
// three values, each one complete finite number of a surface colour, as X,
// Y, Z (L*a*b* converted under the table's white) into `xyz`. False with
// `error` naming the patch, the row, the field and the value.
bool RowColour(const CgatsTable& table, size_t row, const ValueColumns& cols, const std::string& patch, double xyz[3],
               std::string& error)
{
    double v[3];
    for (int i = 0; i < 3; ++i) {
        // This indexes the row by the column found in the header. It relies on each data row
        // having at least as many cells as `fields`.
        const std::string& cell = table.rows[row][static_cast<size_t>(cols.values[i])];
        if (!Number(cell, v[i])) {
            // A number in any C notation that is beyond a double, or
            // "inf", "nan": not finite; anything else is no number.
            char* end = nullptr;
            // When strtod consumes the whole cell, the cell is a number that Number refused for
            // not being finite, such as "1e999" or "nan". Otherwise the cell is not a number at
            // all, and the message says which.
            const bool whole = !cell.empty() && (std::strtod(cell.c_str(), &end), *end == '\0');
            // Long cells are cut to 40 characters so a stray blob cannot flood the message.
            const std::string shown = cell.size() > 40 ? cell.substr(0, 40) + "..." : cell;
            error = FormatText("%s, data row %zu: %s \"%s\" is not %s", patch.c_str(), row + 1,
                               table.fields[static_cast<size_t>(cols.values[i])].c_str(), shown.c_str(),
                               whole ? "a finite number" : "a number");
            return false;
        }
    }
    int at = 0;
    if (const char* problem = ColourProblem(v, cols.lab, at)) {
        error = FormatText("%s, data row %zu: %s %s %s", patch.c_str(), row + 1,
                           table.fields[static_cast<size_t>(cols.values[at])].c_str(),
                           table.rows[row][static_cast<size_t>(cols.values[at])].c_str(), problem);
        return false;
    }
    if (cols.lab) {
        // Lab values are converted under the white TableWhite chose for the table. X, Y, Z values
        // are copied as they stand and left to the caller to scale.
        LabToXYZ(v, cols.white, xyz);
    } else {
        std::copy(v, v + 3, xyz);
    }
    return true;
}

}  // namespace

bool ReadCgatsReference(const std::string& path, ChartReference& out, std::string& error, const double* statedWhite)
{
    CgatsTable table;
    ValueColumns cols;
    // Both the file and its columns must be readable before any row is looked at. `error` then
    // comes from whichever step failed.
    if (!ReadCgatsFile(path, table, error) || !FindValueColumns(table, statedWhite, cols, error)) {
        return false;
    }
    const int idField = cols.id;
    const std::string& idName = table.fields[static_cast<size_t>(idField)];
    const bool lab = cols.lab;
    const double* white = cols.white;
    // Which naming the ids follow: the one under which every row names a patch.
    std::vector<PatchOf> ids;
    for (const auto& row : table.rows) {
        ids.push_back(Identify(row[static_cast<size_t>(idField)]));
    }
    // The order of these pointers to members decides ties. A file of A1..F4 ids fits column-letter
    // naming before row-letter naming. A file of A1..D6 ids fails column-letter naming on A5 and
    // A6 (digit above 4), and so falls to row-letter naming.
    int PatchOf::*namings[4] = {&PatchOf::ordinal, &PatchOf::columnLetter, &PatchOf::rowLetter, &PatchOf::name};
    int PatchOf::*naming = nullptr;
    for (int PatchOf::*candidate : namings) {
        // A naming is chosen only if every row fits it. An empty table therefore never picks one
        // and is reported below as having no data rows.
        if (!ids.empty() &&
            std::all_of(ids.begin(), ids.end(), [candidate](const PatchOf& p) { return p.*candidate >= 0; })) {
            naming = candidate;
            break;
        }
    }
    if (!naming) {
        // First it reports any row that fits no naming at all. Only when each row fits some
        // naming, but no single one fits them all, does it report mixed namings.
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
        // `naming` guarantees k lies from 0 to 23, so it indexes rowOf and `r.xyz` without a
        // further check.
        const int k = ids[row].*naming;
        // A repeat is refused at its second row, naming both rows, and before that row's colour is
        // read.
        if (rowOf[static_cast<size_t>(k)] >= 0) {
            error = FormatText("%s is given twice, in data rows %d and %zu", PatchLabel(k).c_str(),
                               rowOf[static_cast<size_t>(k)] + 1, row + 1);
            return false;
        }
        rowOf[static_cast<size_t>(k)] = static_cast<int>(row);
        // The colour is written straight into row k of the matrix. So the result is in patch
        // order, whatever order the file's rows come in.
        if (!RowColour(table, row, cols, PatchLabel(k), r.xyz.ptr<double>(k), error)) {
            return false;
        }
    }
    // More than 24 rows cannot get here, because a 25th row would repeat some k. Fewer than 24 is
    // caught by this loop.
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
        // For example, a file whose largest Y is 0.92 becomes 92. A file whose largest Y is 92 is
        // left as it is, and then any row below 1 is refused.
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
                        PatchLabel(k).c_str(), row + 1, table.fields[static_cast<size_t>(cols.values[1])].c_str(),
                        table.rows[row][static_cast<size_t>(cols.values[1])].c_str(), maxY);
                    return false;
                }
            }
        }
    }
    std::copy(white, white + 3, r.white);
    r.source = path;
    // `sha256` is taken from the table, so a result can be tied to the exact file it was read
    // from.
    r.sha256 = table.sha256;  // of the very bytes the table was read from
    out = r;
    return true;
}

cv::Mat AdaptedXYZ(const ChartReference& reference, const double white[3], std::string& adaptation)
{
    // The whites must match exactly for no adaptation. The copy is a clone, so the caller may
    // change it without touching `reference`.
    if (std::equal(white, white + 3, reference.white)) {
        adaptation = "none";
        return reference.xyz.clone();
    }
    adaptation = "bradford";
    // The matrix is built from the reference's white and the target white. It is then applied to
    // each patch row, one X, Y, Z at a time.
    const Matrix3 m = BradfordMatrix(reference.white, white);
    cv::Mat out(reference.xyz.size(), CV_64FC1);
    for (int k = 0; k < reference.xyz.rows; ++k) {
        m.Apply(reference.xyz.ptr<double>(k), out.ptr<double>(k));
    }
    return out;
}

namespace {

// Patch `k` of a layout in messages: "patch 12 (B1)".
std::string LayoutPatch(const ChartLayout& layout, int k)
{
    // `k` is printed as it stands, the zero-based index into `layout.patches`, next to the patch's
    // label.
    return "patch " + std::to_string(k) + " (" + layout.patches[static_cast<size_t>(k)].label + ")";
}

// X, Y, Z given as fractions of the white (Y up to 1) scaled to Y = 100.
void ScaleFractions(cv::Mat& xyz)
{
    double maxY = 0.0;
    for (int k = 0; k < xyz.rows; ++k) {
        maxY = std::max(maxY, xyz.at<double>(k, 1));
    }
    // Unlike the classic reader, this does not look for rows of Y below 1 among percentages. A
    // table whose largest Y is above 1 is left as it is.
    if (maxY <= 1.0) {
        xyz *= 100.0;
    }
}

}  // namespace

bool LayoutReference(const std::string& path, const ChartLayout& layout, const double* statedWhite, ChartReference& out,
                     std::string& error)
{
    CgatsTable table;
    ValueColumns cols;
    if (!ReadCgatsFile(path, table, error) || !FindValueColumns(table, statedWhite, cols, error)) {
        return false;
    }
    const int idField = cols.id;
    const std::string& idName = table.fields[static_cast<size_t>(idField)];
    const bool lab = cols.lab;
    const double* white = cols.white;
    // The result has one row per layout patch, in the layout's order, not in the file's order.
    const int n = static_cast<int>(layout.patches.size());
    ChartReference r;
    r.xyz = cv::Mat(n, 3, CV_64FC1, cv::Scalar::all(0.0));
    std::vector<int> rowOf(static_cast<size_t>(n), -1);
    for (size_t row = 0; row < table.rows.size(); ++row) {
        const std::string& id = table.rows[row][static_cast<size_t>(idField)];
        // ChartLayout::Find decides which spellings of a label match. A row naming no layout patch
        // fails the whole read.
        const int k = layout.Find(id);
        if (k < 0) {
            const std::string shown = id.size() > 40 ? id.substr(0, 40) + "..." : id;
            // The range in the message is the layout's first and last patch label. It is there
            // only to show the user what ids are expected.
            error = FormatText("data row %zu: %s \"%s\" is no patch of the chart %s (%s to %s)", row + 1,
                               idName.c_str(), shown.c_str(), layout.name.c_str(), layout.patches.front().label.c_str(),
                               layout.patches.back().label.c_str());
            return false;
        }
        if (rowOf[static_cast<size_t>(k)] >= 0) {
            error = FormatText("%s is given twice, in data rows %d and %zu", LayoutPatch(layout, k).c_str(),
                               rowOf[static_cast<size_t>(k)] + 1, row + 1);
            return false;
        }
        rowOf[static_cast<size_t>(k)] = static_cast<int>(row);
        if (!RowColour(table, row, cols, LayoutPatch(layout, k), r.xyz.ptr<double>(k), error)) {
            return false;
        }
    }
    // Every layout patch must be given by some row. A missing one is reported with the layout's
    // name.
    for (int k = 0; k < n; ++k) {
        if (rowOf[static_cast<size_t>(k)] < 0) {
            error = LayoutPatch(layout, k) + " of the chart " + layout.name + " is missing";
            return false;
        }
    }
    if (!lab) {
        ScaleFractions(r.xyz);
    }
    std::copy(white, white + 3, r.white);
    r.source = path;
    r.sha256 = table.sha256;
    out = r;
    return true;
}

bool LayoutEditionReference(const std::string& name, const ChartLayout& layout, ChartReference& out, std::string& error)
{
    // Only the SG edition is built in for layouts. Any other name, even a classic edition's name,
    // is refused here.
    if (name != kSgEdition) {
        error = "no built-in edition of the chart " + layout.name + " is called \"" + name + "\"";
        return false;
    }
    const int n = static_cast<int>(layout.patches.size());
    ChartReference r;
    r.xyz = cv::Mat(n, 3, CV_64FC1, cv::Scalar::all(0.0));
    std::vector<char> given(static_cast<size_t>(n), 0);
    // Each SG label must be a patch of the layout, and afterwards every layout patch must have
    // been given. So the two sets of labels must be the same.
    for (const LabelledLab& p : kSg2014) {
        const int k = layout.Find(p.label);
        if (k < 0) {
            error = std::string("the edition ") + kSgEdition + " is of the chart sg: its patch " + p.label +
                    " is no patch of the chart " + layout.name;
            return false;
        }
        // The colour lands in the layout's row k, whatever position the label has in kSg2014.
        LabToXYZ(p.lab, kWhiteD50, r.xyz.ptr<double>(k));
        given[static_cast<size_t>(k)] = 1;
    }
    for (int k = 0; k < n; ++k) {
        if (!given[static_cast<size_t>(k)]) {
            error = std::string("the edition ") + kSgEdition + " gives no value for " + LayoutPatch(layout, k) +
                    " of the chart " + layout.name;
            return false;
        }
    }
    std::copy(kWhiteD50, kWhiteD50 + 3, r.white);
    // `sha256` stays empty, as for the classic built-in editions.
    r.source = kSgEdition;
    out = r;
    return true;
}

bool LayoutExpectedReference(const ChartLayout& layout, const double* statedWhite, ChartReference& out,
                             std::string& error)
{
    const int n = static_cast<int>(layout.patches.size());
    // A layout whose EXPECTED list is empty, or shorter or longer than its patch list, is refused.
    // The message points the user to a reference file instead.
    if (layout.expected.size() != layout.patches.size()) {
        error = "the chart file " + layout.name + " gives no EXPECTED values: --reference names a file of them";
        return false;
    }
    // Any expectedSpace other than exactly "LAB" is read as X, Y, Z.
    const bool lab = layout.expectedSpace == "LAB";
    // The layout carries no illuminant of its own here. Lab values are taken under `statedWhite`,
    // else D50, and that same white is stored in the result.
    const double* white = statedWhite ? statedWhite : kWhiteD50;
    ChartReference r;
    r.xyz = cv::Mat(n, 3, CV_64FC1, cv::Scalar::all(0.0));
    for (int k = 0; k < n; ++k) {
        const double v[3] = {layout.expected[static_cast<size_t>(k)][0], layout.expected[static_cast<size_t>(k)][1],
                             layout.expected[static_cast<size_t>(k)][2]};
        int at = 0;
        // The same surface-colour bounds apply as for file values. The component at fault is named
        // by its letter, with its value printed with %g.
        if (const char* problem = ColourProblem(v, lab, at)) {
            error = FormatText("the EXPECTED value of %s: %s %s %s", LayoutPatch(layout, k).c_str(),
                               lab ? (at == 0   ? "L*"
                                      : at == 1 ? "a*"
                                                : "b*")
                                   : (at == 0   ? "X"
                                      : at == 1 ? "Y"
                                                : "Z"),
                               FormatText("%g", v[at]).c_str(), problem);
            return false;
        }
        if (lab) {
            LabToXYZ(v, white, r.xyz.ptr<double>(k));
        } else {
            std::copy(v, v + 3, r.xyz.ptr<double>(k));
        }
    }
    if (!lab) {
        ScaleFractions(r.xyz);
    }
    std::copy(white, white + 3, r.white);
    r.source = layout.name;
    // The hash of the chart file travels with its EXPECTED values, as a CGATS file's does.
    r.sha256 = layout.sha256;
    out = r;
    return true;
}
