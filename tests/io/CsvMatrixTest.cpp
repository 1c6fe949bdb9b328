/*
 * Checks LoadCsvMatrix against a table of cases. Each case is written to its own file in a
 * temporary folder and loaded with a row and column count and the 1-based line and field where the
 * values start. A case lists either the values the read must yield or the exact reason it must
 * fail. Load shows that the reader prints nothing and builds the line CsvMessage gives for a
 * failure. Further tests cover a line of thousands of characters, a missing file and a folder.
 */
#include "CsvMatrix.h"
#include "../support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

// rows and cols give the matrix shape; firstRow and firstCol give the 1-based line and field of
// the first value, so firstRow 2 skips a header line and firstCol 2 skips a label field, as in the
// "label" case.
struct CsvCase {
    const char* name;
    std::string content;
    int rows, cols, firstRow, firstCol;
    // Listed row by row and compared exactly, the sign of zero included.
    std::vector<double> expected;  // empty: the read must fail
    // Compared both with problem.reason and inside the printed "Csv file error" line.
    std::string reason = "";       // then the reason, whole
    // kNonNegative refuses negative values but, as "zero_is_not_negative" shows, still accepts -0.
    CsvValues values = CsvValues::kAny;
};

// Loads `content` through a file, returning the matrix and the line that
// reports a failure (CsvMessage). The reader itself prints nothing.
cv::Mat Load(const TempDir& dir, const CsvCase& c, std::string& printed, CsvProblem& problem)
{
    // The case name makes the file name, so every case has its own file in the shared folder; the
    // test rebuilds the same path to check the message.
    const std::string path = dir.Write(std::string(c.name) + ".csv", c.content);
    // Output is captured around the read alone and must stay empty, because the reader reports
    // only through CsvProblem.
    testing::internal::CaptureStdout();
    cv::Mat m = LoadCsvMatrix(path.c_str(), c.rows, c.cols, c.firstRow, c.firstCol, &problem, c.values);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // A message is built only when the read failed, so a successful case leaves printed empty.
    printed = m.empty() ? CsvMessage(path.c_str(), problem) + "\n" : "";
    return m;
}

// The 24-row measured table of the program: a header, then label, X, Y, Z.
std::string MeasuredTable(int rows, const std::string& fifthLine = "")
{
    std::string t = "patch,X,Y,Z\n";
    for (int k = 0; k < rows; ++k) {
        // An ordinary row k is "pk,k.5,1,2"; k = 24 gives "p24,24.5,1,2", the extra line named in
        // "row_too_many".
        t += (k == 3 && !fifthLine.empty()) ? fifthLine + "\n"
                                            : "p" + std::to_string(k) + "," + std::to_string(k) + ".5,1,2\n";
    }
    return t;
}

}  // namespace

// A reason names the line and the column, then, in parentheses, the first line's field in that
// column where that line has one: compare "two_numbers" with "inf".
TEST(LoadCsvMatrix, ReadsWholeTablesAndRefusesEverythingElseSayingWhere)
{
    // A label and a header of thousands of characters, which the reader must skip whole.
    const std::string longLabel(3000, 'L');
    const std::string longHeader(5000, 'H');
    // A 101-character cell; the reason shows only its first 40 characters, then "...".
    const std::string longCell = "x" + std::string(100, '7');
    // The smallest subnormal double: written out in "exact_doubles" it must read as itself. By
    // contrast, 1e-400, which would round to 0, is refused, while 0e-400 is a true zero and is
    // accepted.
    const double smallest = std::numeric_limits<double>::denorm_min();
    const auto nonNegative = CsvValues::kNonNegative;
    const CsvCase cases[] = {
        {"plain", "h\n1,2,3\n4,5,6\n", 2, 3, 2, 1, {1, 2, 3, 4, 5, 6}},
        {"crlf_and_trailing_blank_lines", "h\r\n1,2,3\r\n4,5,6\r\n\r\n \t\n\n", 2, 3, 2, 1, {1, 2, 3, 4, 5, 6}},
        {"label", "X,Y,Z\nA1,0.5,1e2,-3\n", 1, 3, 2, 2, {0.5, 100, -3}},
        {"blanks_around_values", "h\n  1.25 ,\t-2e-3\t,+7\n", 1, 3, 2, 1, {1.25, -2e-3, 7}},
        {"exact_doubles",
         "h\n0.1,4.9406564584124654e-324,1.7976931348623157e308,-0,0e-400\n",
         1,
         5,
         2,
         1,
         {0.1, smallest, std::numeric_limits<double>::max(), -0.0, 0}},
        {"header_any", "a,b,,c,,,\n7,8\n", 1, 2, 2, 1, {7, 8}},
        {"no_header", "7,8\n", 1, 2, 1, 1, {7, 8}},
        {"long_label", "h\n" + longLabel + ",1,2,3\n", 1, 3, 2, 2, {1, 2, 3}},
        {"long_header", longHeader + "\n1,2\n3,4\n", 2, 2, 2, 1, {1, 2, 3, 4}},
        {"zero_is_not_negative", "h\n0,-0,3\n", 1, 3, 2, 1, {0, -0.0, 3}, "", nonNegative},

        // Values that are not one complete finite number.
        {"letters", MeasuredTable(24, "p3,1,abc,2"), 24, 3, 2, 2, {}, "line 5, column 3 (Y): \"abc\" is not a number"},
        {"number_then_text",
         MeasuredTable(24, "p3,10.89junk,1,2"),
         24,
         3,
         2,
         2,
         {},
         "line 5, column 2 (X): \"10.89junk\" is not a number"},
        {"two_numbers", "h\n1,2 3,4\n", 1, 3, 2, 1, {}, "line 2, column 2: \"2 3\" is not a number"},
        {"empty_value", "X,Y,Z\n1,,3\n", 1, 3, 2, 1, {}, "line 2, column 2 (Y): the field is empty"},
        {"blank_value", "X,Y,Z\n1, \t,3\n", 1, 3, 2, 1, {}, "line 2, column 2 (Y): the field is empty"},
        {"nan",
         MeasuredTable(24, "p3,1,NaN,2"),
         24,
         3,
         2,
         2,
         {},
         "line 5, column 3 (Y): \"NaN\" is not a finite number"},
        {"inf", "h\n-inf,1\n", 1, 2, 2, 1, {}, "line 2, column 1 (h): \"-inf\" is not a finite number"},
        {"overflow",
         MeasuredTable(24, "p3,1e999,1,2"),
         24,
         3,
         2,
         2,
         {},
         "line 5, column 2 (X): \"1e999\" is out of range (beyond the largest double)"},
        {"underflow",
         MeasuredTable(24, "p3,1,2,1e-400"),
         24,
         3,
         2,
         2,
         {},
         "line 5, column 4 (Z): \"1e-400\" is out of range (too close to zero: it would read as 0)"},
        {"nul_byte", std::string("h\n1,2\0,3\n", 9), 1, 3, 2, 1, {}, "line 2, column 2: \"2\\x00\" is not a number"},
        {"long_cell_shown_cut",
         "h\n1," + longCell + "\n",
         1,
         2,
         2,
         1,
         {},
         "line 2, column 2: \"x" + std::string(39, '7') + "...\" is not a number"},
        {"negative",
         MeasuredTable(24, "p3,1,-0.5,2"),
         24,
         3,
         2,
         2,
         {},
         "line 5, column 3 (Y): \"-0.5\" is negative: this table holds no negative values",
         nonNegative},

        // Lines and fields: exactly the table's shape.
        {"too_few_rows", MeasuredTable(23), 24, 3, 2, 2, {}, "the file ends after line 24 with 23 of the 24 data rows"},
        {"row_too_many",
         MeasuredTable(25),
         24,
         3,
         2,
         2,
         {},
         "line 26: \"p24,24.5,1,2\" follows the last of the 24 data rows"},
        {"text_after_blank_line",
         "h\n1,2\n\nnote\n",
         1,
         2,
         2,
         1,
         {},
         "line 4: \"note\" follows the last of the 1 data rows"},
        {"blank_line_among_rows",
         "h\n1,2\n\n3,4\n",
         2,
         2,
         2,
         1,
         {},
         "line 3: a blank line where data row 2 of 2 is expected"},
        {"missing_column",
         MeasuredTable(24, "p3,1,2"),
         24,
         3,
         2,
         2,
         {},
         "line 5, column 4 (Z): missing (the line has 3 fields, 4 expected)"},
        {"extra_column",
         MeasuredTable(24, "p3,1,2,3,4"),
         24,
         3,
         2,
         2,
         {},
         "line 5, column 5: an extra field \"4\" (the table has 4 columns)"},
        {"trailing_comma",
         "h\n1,2,3,\n",
         1,
         3,
         2,
         1,
         {},
         "line 2, column 4: an extra field \"\" (the table has 3 columns)"},
        {"last_line_no_break",
         "h\n1,2,3",
         1,
         3,
         2,
         1,
         {},
         "line 2: the line has no line break at its end (the file may be cut short)"},
        {"one_field", "h\n7\n", 1, 3, 2, 1, {}, "line 2, column 2: missing (the line has 1 field, 3 expected)"},
        {"empty", "", 1, 3, 2, 1, {}, "the file is empty"},
        {"header_only", "h\n", 1, 3, 2, 1, {}, "the file ends after line 1 with 0 of the 1 data rows"},
    };
    TempDir dir;
    for (const CsvCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string printed;
        CsvProblem problem;
        // Preset to true so the check below proves that the read clears it, whether the read
        // succeeds or fails.
        problem.missing = true;  // must be reset by the read
        const cv::Mat m = Load(dir, c, printed, problem);
        const std::string path = dir / (std::string(c.name) + ".csv");
        EXPECT_FALSE(problem.missing);
        if (c.expected.empty()) {
            EXPECT_TRUE(m.empty());
            EXPECT_EQ(problem.reason, c.reason);
            EXPECT_EQ(printed, "Csv file error: " + path + ": " + c.reason + "\n");
            continue;
        }
        // The ASSERT keeps the element loop from indexing an empty matrix; printed carries the
        // reason.
        ASSERT_FALSE(m.empty()) << printed;
        EXPECT_EQ(printed, "");
        EXPECT_EQ(problem.reason, "");
        ASSERT_EQ(m.type(), CV_64FC1);
        ASSERT_EQ(m.rows, c.rows);
        ASSERT_EQ(m.cols, c.cols);
        // The walk is row-major: element i is at row i / cols, column i % cols. With 3 columns, i
        // = 4 is (1, 1), the 5 of "plain".
        for (int i = 0; i < c.rows * c.cols; ++i) {
            const double got = m.at<double>(i / c.cols, i % c.cols);
            EXPECT_EQ(got, c.expected[i]) << "element " << i;
            // EXPECT_EQ holds -0.0 equal to 0, so the sign bit is checked separately; "-0" must
            // give negative zero.
            EXPECT_EQ(std::signbit(got), std::signbit(c.expected[i])) << "element " << i;
        }
    }
}

TEST(LoadCsvMatrix, LongLineDoesNotShiftLaterRows)
{
    // A data line far beyond 1023 characters (blanks around its values),
    // then an ordinary line.
    const std::string pad(2000, ' ');
    const std::string content = "h\n" + pad + "0.25," + pad + "1.25" + pad + "," + pad + "2.25\n10,11,12\n";
    TempDir dir;
    const std::string path = dir.Write("long.csv", content);
    testing::internal::CaptureStdout();
    const cv::Mat m = LoadCsvMatrix(path.c_str(), 2, 3, 2, 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_FALSE(m.empty());
    const cv::Mat expected = (cv::Mat_<double>(2, 3) << 0.25, 1.25, 2.25, 10, 11, 12);
    // A largest absolute difference of 0 means every element matches exactly.
    EXPECT_EQ(cv::norm(m, expected, cv::NORM_INF), 0.0);
}

TEST(LoadCsvMatrix, MissingFileIsReportedWithThePathAsGiven)
{
    CsvProblem problem;
    // The backslash is passed as it stands, and the message repeats the path unchanged.
    const cv::Mat m = LoadCsvMatrix("Data\\NoSuchTable.csv", 24, 3, 2, 2, &problem);
    // An unopenable file has its own message form, with no reason appended.
    EXPECT_EQ(CsvMessage("Data\\NoSuchTable.csv", problem), "Can't open csv file: Data\\NoSuchTable.csv");
    EXPECT_TRUE(m.empty());
    EXPECT_TRUE(problem.missing);
    EXPECT_EQ(problem.reason, "No such file or directory");

    // A folder opens but cannot be read: not missing, and the reason says so.
    TempDir dir;
    // The same problem object is reused, so this read must also clear the missing flag left true
    // above.
    EXPECT_TRUE(LoadCsvMatrix(dir.path().c_str(), 24, 3, 2, 2, &problem).empty());
    EXPECT_EQ(CsvMessage(dir.path().c_str(), problem),
              "Csv file error: " + dir.path().string() + ": the file cannot be read (Is a directory)");
    EXPECT_FALSE(problem.missing);
}
