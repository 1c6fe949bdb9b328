// The reference colours: CGATS measurement files matched to the chart's
// patches, the built-in editions, and their adaptation to another white.

#include "ChartReference.h"
#include "Lab.h"
#include "../support/TempDir.h"
#include "Adaptation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// A CGATS file with the given header lines, fields and data rows.
std::string Cgats(const std::string& header, const std::string& fields, const std::vector<std::string>& rows)
{
    // The field count is the number of spaces plus one, so names must be separated by single
    // spaces: "SAMPLE_ID XYZ_X XYZ_Y XYZ_Z" has three spaces and gives 4.
    const size_t count = static_cast<size_t>(std::count(fields.begin(), fields.end(), ' ')) + 1;
    std::string text = "CGATS.17\n" + header + "NUMBER_OF_FIELDS " + std::to_string(count) + "\nBEGIN_DATA_FORMAT\n" +
                       fields + "\nEND_DATA_FORMAT\n";
    // NUMBER_OF_SETS always matches the rows given. Cases that need a wrong count edit the text
    // afterwards.
    text += "NUMBER_OF_SETS " + std::to_string(rows.size()) + "\nBEGIN_DATA\n";
    for (const std::string& r : rows) {
        text += r + "\n";
    }
    // The closing "END_DATA\n" is 9 characters, which the "no END_DATA" case removes with size() -
    // 9.
    return text + "END_DATA\n";
}

// v must hold three values. Printing with six decimals rounds each by up to 5e-7, well inside the
// 1e-5 the readers are later held to.
std::string Row(const std::string& id, const double v[3])
{
    char line[200];
    std::snprintf(line, sizeof line, "%s %.6f %.6f %.6f", id.c_str(), v[0], v[1], v[2]);
    return line;
}

// Patch k's id as the chart makers write it: letter the column, digit the row.
std::string ColumnLetterId(int k)
{
    // The column letter is k % 6 and the row digit is k / 6 + 1. So k = 0 gives A1, k = 5 gives
    // F1, k = 6 gives A2 and k = 23 gives F4, the id the messages pair with black 2.
    return std::string(1, static_cast<char>('A' + k % 6)) + std::to_string(k / 6 + 1);
}

// The function returns a value, so gtest allows only EXPECT here, not ASSERT. A missing edition is
// recorded as a failure and an empty reference is returned.
ChartReference Edition2014()
{
    ChartReference e;
    EXPECT_TRUE(EditionReference("colorchecker-2014", e));
    return e;
}

}  // namespace

TEST(Bradford, MatchesThePublishedD50ToD65MatrixAndMapsWhiteToWhite)
{
    // The D50 -> D65 matrix as published for CIE D50 (96.422, 100, 82.521);
    // the ICC's D50 used here differs in the fourth decimal.
    const double published[3][3] = {
        {0.9555766, -0.0230393, 0.0631636}, {-0.0282895, 1.0099416, 0.0210077}, {0.0122982, -0.0204830, 1.3299098}};
    const double cieD50[3] = {96.422, 100.0, 82.521};
    // Each entry must agree with the seven-decimal published figure to within 2e-7.
    Matrix3 m = BradfordMatrix(cieD50, kWhiteD65);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(m.m[r][c], published[r][c], 2e-7) << r << "," << c;
        }
    }
    // Applied to the source white, the matrix must give the target white to 1e-9.
    m = BradfordMatrix(kWhiteD50, kWhiteD65);
    double white[3];
    m.Apply(kWhiteD50, white);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(white[i], kWhiteD65[i], 1e-9);
    }
}

TEST(CgatsReference, LabAndXyzFilesGiveTheirValuesUnderTheirWhiteAndAdaptedToAnother)
{
    const ChartReference edition = Edition2014();
    TempDir dir;
    // Lab under D50, ids A1 to F4 in SAMPLE_NAME, rows in reverse order.
    std::vector<std::string> labRows;
    // lab is indexed by patch, so lab[k] stays patch k even though rows are written from 23 down
    // to 0. The reader must therefore place rows by id, not by their position.
    std::vector<std::array<double, 3>> lab(24);
    for (int k = 23; k >= 0; --k) {
        XYZToLab(edition.xyz.ptr<double>(k), kWhiteD50, lab[static_cast<size_t>(k)].data());
        labRows.push_back(Row(ColumnLetterId(k), lab[static_cast<size_t>(k)].data()));
    }
    const std::string labFile = dir.Write("lab.cie", Cgats("", "SAMPLE_NAME LAB_L LAB_A LAB_B", labRows));
    // X, Y, Z as fractions (Y up to 1) under D65, ids 1 to 24.
    std::vector<std::string> xyzRows;
    std::string adaptation;
    // AdaptedXYZ also reports the method it used. Moving the edition to D65 must take the Bradford
    // route.
    const cv::Mat d65 = AdaptedXYZ(edition, kWhiteD65, adaptation);
    EXPECT_EQ(adaptation, "bradford");
    for (int k = 0; k < 24; ++k) {
        // Dividing by 100 writes Y as a fraction up to 1, so the reader has to tell fractions from
        // percentages by the values.
        const double v[3] = {d65.at<double>(k, 0) / 100, d65.at<double>(k, 1) / 100, d65.at<double>(k, 2) / 100};
        xyzRows.push_back(Row(std::to_string(k + 1), v));
    }
    const std::string xyzFile =
        dir.Write("xyz.txt", Cgats("ILLUMINANT \"D65\"\n", "SAMPLE_ID XYZ_X XYZ_Y XYZ_Z", xyzRows));

    // Both files must come back to the same Lab under D50 within 0.01. The Lab file is already
    // under D50 and needs no adaptation, while the D65 XYZ file is brought back by Bradford.
    for (const std::string& file : {labFile, xyzFile}) {
        SCOPED_TRACE(file);
        ChartReference r;
        std::string error;
        ASSERT_TRUE(ReadCgatsReference(file, r, error)) << error;
        // 64 characters is the length of a SHA-256 digest written in hexadecimal.
        EXPECT_EQ(r.sha256.size(), 64u);
        // Brought to D50, every patch has the values the Lab file gives.
        const cv::Mat xyz = AdaptedXYZ(r, kWhiteD50, adaptation);
        EXPECT_EQ(adaptation, file == labFile ? "none" : "bradford");
        for (int k = 0; k < 24; ++k) {
            double got[3];
            XYZToLab(xyz.ptr<double>(k), kWhiteD50, got);
            for (int c = 0; c < 3; ++c) {
                EXPECT_NEAR(got[c], lab[static_cast<size_t>(k)][c], 0.01) << "patch " << k;
            }
        }
    }
}

TEST(CgatsReference, ArgyllIdsAndPatchNamesFindTheSamePatches)
{
    const ChartReference edition = Edition2014();
    TempDir dir;
    std::vector<std::string> argyll, names, notation;
    const char* patchNames[] = {"dark skin",    "light skin",    "blue sky",      "foliage",      "blue flower",
                                "bluish green", "orange",        "purplish blue", "moderate red", "purple",
                                "yellow green", "orange yellow", "blue",          "green",        "red",
                                "yellow",       "magenta",       "cyan",          "white 9.5",    "neutral 8",
                                "neutral 6.5",  "neutral 5",     "neutral 3.5",   "black 2"};
    for (int k = 0; k < 24; ++k) {
        // ArgyllCMS: the letter the row, the digit the column, zero-padded.
        char id[8];
        // Argyll ids take the letter from k / 6 and the digit from k % 6 + 1. Patch k = 6 is
        // therefore B01 here but A2 in ColumnLetterId, so the reader must tell the two schemes
        // apart by their form.
        std::snprintf(id, sizeof id, "%c%02d", 'A' + k / 6, k % 6 + 1);
        argyll.push_back(Row(id, edition.xyz.ptr<double>(k)));
        // Names are quoted because they contain spaces. patchNames is in patch order, so entry k
        // names patch k + 1.
        names.push_back(Row("\"" + std::string(patchNames[k]) + "\"", edition.xyz.ptr<double>(k)));
        // Numbers in other C notations: exponents, upper case, hexadecimal.
        const double* v = edition.xyz.ptr<double>(k);
        char line[200];
        // %a writes the exact value as a hexadecimal float. The trailing "# patch" text must be
        // ignored as a comment.
        std::snprintf(line, sizeof line, "%d %.9e %.9E %a  # patch %d", k + 1, v[0], v[1], v[2], k + 1);
        notation.push_back(line);
    }
    // With a byte order mark, comments and CR LF line ends, as an editor may save it.
    std::string written = "\xEF\xBB\xBF" + Cgats("# measured at home\nKEYWORD \"NOTE\"\nNOTE \"D50, 2 degrees\"\n",
                                                 "SAMPLE_ID XYZ_X XYZ_Y XYZ_Z", notation);
    // The field names wrapped as some writers wrap them, and counted one too many.
    written.replace(written.find("NUMBER_OF_FIELDS 4"), 18, "NUMBER_OF_FIELDS 5");
    const std::string format = "BEGIN_DATA_FORMAT\nSAMPLE_ID XYZ_X XYZ_Y XYZ_Z\nEND_DATA_FORMAT";
    // The format block is rejoined so the keywords share lines with the names, and the break falls
    // between XYZ_X and XYZ_Y.
    written.replace(written.find(format), format.size(),
                    "BEGIN_DATA_FORMAT SAMPLE_ID XYZ_X\nXYZ_Y XYZ_Z END_DATA_FORMAT");
    // Each search starts at at + 2, past the "\r\n" just inserted, so the same newline is never
    // converted twice.
    for (size_t at = written.find('\n'); at != std::string::npos; at = written.find('\n', at + 2)) {
        written.replace(at, 1, "\r\n");
    }
    for (const std::string& file : {dir.Write("argyll.ti3", Cgats("", "SAMPLE_ID XYZ_X XYZ_Y XYZ_Z", argyll)),
                                    dir.Write("names.txt", Cgats("", "SAMPLE_NAME XYZ_X XYZ_Y XYZ_Z", names)),
                                    dir.Write("written.txt", written)}) {
        ChartReference r;
        std::string error;
        ASSERT_TRUE(ReadCgatsReference(file, r, error)) << file << ": " << error;
        // NORM_INF is the largest absolute difference over all 72 values. 1e-5 covers the
        // six-decimal rounding of the first two files.
        EXPECT_LT(cv::norm(r.xyz, edition.xyz, cv::NORM_INF), 1e-5) << file;
    }
}

TEST(CgatsReference, BadFilesAreRefusedNamingThePatchAndTheField)
{
    const ChartReference edition = Edition2014();
    std::vector<std::string> good;
    for (int k = 0; k < 24; ++k) {
        good.push_back(Row(ColumnLetterId(k), edition.xyz.ptr<double>(k)));
    }
    // Copies the good rows and replaces one, counted from 0. with(5, "A1 1 2 3") puts A1 in place
    // of F1, so A1 appears in data rows 1 and 6.
    const auto with = [&](int row, const std::string& line) {
        std::vector<std::string> rows = good;
        rows[static_cast<size_t>(row)] = line;
        return rows;
    };
    const std::string fields = "SAMPLE_ID XYZ_X XYZ_Y XYZ_Z";
    struct Case {
        const char* name;
        std::string text;
        std::string error;
    };
    // Drops the last row, patch 24 (F4).
    std::vector<std::string> short23(good.begin(), good.end() - 1);
    const Case cases[] = {
        {"missing patch", Cgats("", fields, short23), "patch 24 (F4, black 2) is missing"},
        {"twice", Cgats("", fields, with(5, "A1 1 2 3")),
         "patch 1 (A1, dark skin) is given twice, in data rows 1 and 6"},
        {"text", Cgats("", fields, with(2, "C1 1 abc 3")),
         "patch 3 (C1, blue sky), data row 3: XYZ_Y \"abc\" is not a number"},
        {"a number with letters after it", Cgats("", "SAMPLE_ID LAB_L LAB_A LAB_B", with(2, "C1 49.93abc 1 1")),
         "patch 3 (C1, blue sky), data row 3: LAB_L \"49.93abc\" is not a number"},
        {"beyond a double", Cgats("", fields, with(2, "C1 1 2 1e999")),
         "patch 3 (C1, blue sky), data row 3: XYZ_Z \"1e999\" is not a finite number"},
        {"nan", Cgats("", fields, with(2, "C1 nan 2 3")),
         "patch 3 (C1, blue sky), data row 3: XYZ_X \"nan\" is not a finite number"},
        {"negative", Cgats("", fields, with(4, "E1 1 2 -3")),
         "patch 5 (E1, blue flower), data row 5: XYZ_Z -3 is negative: a surface colour has no negative X, Y or Z"},
        {"lightness", Cgats("", "SAMPLE_ID LAB_L LAB_A LAB_B", with(0, "A1 130 0 0")),
         "patch 1 (A1, dark skin), data row 1: LAB_L 130 is not a lightness from 0 to 100"},
        {"a* of -100000", Cgats("", "SAMPLE_ID LAB_L LAB_A LAB_B", with(0, "A1 50 -100000 0")),
         "patch 1 (A1, dark skin), data row 1: LAB_A -100000 is not an a* from -200 to 200"},
        {"b* of 1e30", Cgats("", "SAMPLE_ID LAB_L LAB_A LAB_B", with(0, "A1 50 0 1e30")),
         "patch 1 (A1, dark skin), data row 1: LAB_B 1e30 is not a b* from -200 to 200"},
        {"a* of 12345678901", Cgats("", "SAMPLE_ID LAB_L LAB_A LAB_B", with(0, "A1 50 12345678901 0")),
         "patch 1 (A1, dark skin), data row 1: LAB_A 12345678901 is not an a* from -200 to 200"},
        {"X of 1e5", Cgats("", fields, with(4, "E1 1e5 2 3")),
         "patch 5 (E1, blue flower), data row 5: XYZ_X 1e5 is beyond 300"},
        {"fractions among percentages", Cgats("", fields, with(23, "F4 0.03 0.031 0.025")),
         "patch 24 (F4, black 2), data row 24: XYZ_Y 0.031 reads as a fraction of 1 while other rows are percentages"},
        {".INCLUDE", Cgats(".INCLUDE \"other.cie\"\n", fields, good),
         "line 2: .INCLUDE is not read: a reference is one file, the one named"},
        {"NUMBER_OF_SETS 30 for 24 rows",
         [&] {
             std::string t = Cgats("", fields, good);
             // replace returns a reference to t, which is copied into the case's text.
             return t.replace(t.find("NUMBER_OF_SETS 24"), 17, "NUMBER_OF_SETS 30");
         }(),
         "line 6: NUMBER_OF_SETS 30 but the table has 24 data rows"},
        {"a row of three values", Cgats("", fields, with(3, "D1 1 2")),
         "line 11: data row 4 has 3 values for 4 fields"},
        {"a quote left open", Cgats("", fields, with(3, "\"D1 1 2 3")), "line 11: a quoted text is not closed"},
        {"no END_DATA", Cgats("", fields, good).substr(0, Cgats("", fields, good).size() - 9),
         "the data rows after BEGIN_DATA end without END_DATA"},
        {"binary", std::string("CGATS.17\n\0\x01", 12), "not CGATS text (it holds binary data)"},
        {"unknown id", Cgats("", fields, with(23, "G7 1 2 3")),
         "data row 24: SAMPLE_ID \"G7\" is not a patch of the chart (1 to 24, A1 to F4, or a patch name such as "
         "\"dark skin\")"},
        {"no ids", Cgats("", "XYZ_X XYZ_Y XYZ_Z", {"1 2 3"}), "no SAMPLE_ID, SAMPLE_NAME or SAMPLE_LOC field names the patches"},
        {"no colours", Cgats("", "SAMPLE_ID RGB_R RGB_G RGB_B", {"A1 1 2 3"}),
         "neither XYZ_X, XYZ_Y, XYZ_Z nor LAB_L, LAB_A, LAB_B fields give the patch colours"},
        {"illuminant", Cgats("ILLUMINANT \"A\"\n", fields, good),
         "the property ILLUMINANT is \"A\": only D50 and D65 values are read"},
        {"not CGATS", "this is not a measurement file\n", "not CGATS text"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChartReference r;
        std::string error;
        // Every case overwrites the same bad.cie before it is read.
        EXPECT_FALSE(ReadCgatsReference(dir.Write("bad.cie", c.text), r, error));
        // Only the start of the message is compared, so the reader may add detail after the
        // expected text.
        EXPECT_EQ(error.substr(0, c.error.size()), c.error);
    }
    ChartReference r;
    std::string error;
    // No file of that name is ever written. The error is the system's text for the failed open.
    EXPECT_FALSE(ReadCgatsReference(dir / "missing.cie", r, error));
    EXPECT_EQ(error, "No such file or directory");
    // Passing the folder itself must be refused as a directory.
    EXPECT_FALSE(ReadCgatsReference(dir.path().string(), r, error));
    EXPECT_EQ(error, "Is a directory");
}

TEST(Whites, NamesAndNumbersAreReadAndNonWhitesRefused)
{
    double w[3];
    std::string error;
    ASSERT_TRUE(ParseWhite("D65", w, error));
    // A named white must give exactly the stored constant, not a near value.
    EXPECT_EQ(w[2], kWhiteD65[2]);
    ASSERT_TRUE(ParseWhite("95.047,100,108.883", w, error)) << error;
    // Three comma-separated numbers are read as X, Y and Z in that order.
    EXPECT_EQ(w[0], 95.047);
    // Refused inputs: an unknown name, two numbers, a trailing comma, a leading space, zero, a
    // negative, nan, a component of 300, and components far below the others. Each message must
    // contain "is not a white".
    for (const char* bad : {"d77", "1,2", "1,2,3,", "0,100,100", "-1,100,100", "300,100,100", " 1,2,3", "nan,1,1",
                            "0.0001,100,100", "100,100,0.01"}) {
        EXPECT_FALSE(ParseWhite(bad, w, error)) << bad;
        EXPECT_NE(error.find("is not a white"), std::string::npos) << bad << ": " << error;
    }
}
