/*
 * Tests the public specklecut calls: RemoveSmallRegion, which reads an image file, fills its small
 * regions and writes the target, and the buffer form reached through
 * CallRemoveSmallRegionBufferFromC. A table of hand-checked cases runs through both the file and
 * the buffer form. Further tests cover refused arguments, output format and bytes, and replacing
 * existing files and links. Others cover error statuses with nothing written, damaged sources and
 * running out of memory. Each test works in its own TempDir.
 */
#include "specklecut.h"

#include "../support/TempDir.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

// Wrappers with C linkage; the table cases reach the library through them from C code.
extern "C" int CallRemoveSmallRegionFromC(const char* source, const char* target, int sizeLimit, int polarity,
                                          int eightConnected);
extern "C" int CallRemoveSmallRegionBufferFromC(const unsigned char* source, size_t sourceStride, unsigned char* target,
                                                size_t targetStride, int width, int height, int sizeLimit, int polarity,
                                                int eightConnected);

namespace {

namespace fs = std::filesystem;

// Builds an 8-bit grey image from rows of values. The width comes from the first row, so every row
// must have that many values, and each value is cast to a byte.
cv::Mat Grey(std::initializer_list<std::initializer_list<int>> rows)
{
    cv::Mat m(static_cast<int>(rows.size()), static_cast<int>(rows.begin()->size()), CV_8UC1);
    int y = 0;
    for (const auto& row : rows) {
        int x = 0;
        for (int v : row) {
            m.at<std::uint8_t>(y, x++) = static_cast<std::uint8_t>(v);
        }
        ++y;
    }
    return m;
}

// Renders an image as a NumPy-style array for failure messages.
std::string Show(const cv::Mat& m)
{
    std::ostringstream s;
    s << cv::format(m, cv::Formatter::FMT_NUMPY);
    return s.str();
}

// Names of the folder's direct entries, compared before and after a call to show that no new or
// temporary file appeared.
std::set<std::string> Listing(const fs::path& dir)
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
        names.insert(e.path().filename().string());
    }
    return names;
}

// One hand-checked case: the arguments passed to the call and the image it must produce.
struct Case {
    const char* what;
    cv::Mat source;
    int sizeLimit;
    int polarity;
    int eightConnected;
    cv::Mat expected;
};

std::vector<Case> Cases()
{
    const cv::Mat mixed = Grey({{0, 200, 10, 9}, {255, 11, 0, 128}});
    const cv::Mat threshold = Grey({{0, 9, 10, 11, 255}, {10, 10, 200, 3, 9}});
    const cv::Mat diagonal = Grey({{255, 0}, {0, 255}});
    // In the limit-3 case, with polarity 1 and 4-connectivity, the three 255s form a region of 3
    // and become 0. The 2 x 2 block of 60 has 4 pixels and stays, and the lone 90 is filled. In
    // the last-column case, the pixels at (3, 0) and (0, 1) follow each other in memory but are
    // not neighbours, so each is a region of one and is filled even with 8-connectivity.
    return {
        {"limit 0 keeps every pixel (polarity 1)", mixed, 0, 1, 1, mixed},
        {"limit 0 keeps every pixel (polarity 0)", mixed, 0, 0, 0, mixed},
        {"a region of exactly the limit is filled, one of a pixel more is not",
         Grey({{255, 255, 255, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, {60, 60, 0, 0, 90, 0}, {60, 60, 0, 0, 0, 0}}), 3, 1, 0,
         Grey({{0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, {60, 60, 0, 0, 0, 0}, {60, 60, 0, 0, 0, 0}})},
        {"a negative limit fills every pixel from 10 up (polarity 1)", threshold, -1, 1, 1,
         Grey({{0, 9, 0, 0, 0}, {0, 0, 0, 3, 9}})},
        {"a negative limit fills every pixel up to 10 (polarity 0)", threshold, -1, 0, 0,
         Grey({{255, 255, 255, 11, 255}, {255, 255, 200, 255, 255}})},
        {"10 is bright, 9 is not (polarity 1)", Grey({{9, 0, 10, 0, 11, 0, 255}}), 1, 1, 0,
         Grey({{9, 0, 0, 0, 0, 0, 0}})},
        {"10 is dark, 11 is not (polarity 0)", Grey({{9, 200, 10, 200, 11, 200, 0}}), 1, 0, 0,
         Grey({{255, 200, 255, 200, 11, 200, 255}})},
        {"corner neighbours are apart with 4-connectivity", diagonal, 1, 1, 0, Grey({{0, 0}, {0, 0}})},
        {"corner neighbours join with 8-connectivity", diagonal, 1, 1, 1, diagonal},
        {"the last column does not touch the first column of the next row", Grey({{0, 0, 0, 255}, {255, 0, 0, 0}}), 1,
         1, 1, Grey({{0, 0, 0, 0}, {0, 0, 0, 0}})},
        {"regions on the border count like any other",
         Grey({{255, 255, 0, 0, 0}, {255, 0, 0, 0, 70}, {0, 0, 0, 70, 70}, {0, 0, 0, 0, 70}}), 3, 1, 0,
         Grey({{0, 0, 0, 0, 0}, {0, 0, 0, 0, 70}, {0, 0, 0, 70, 70}, {0, 0, 0, 0, 70}})},
        {"grey values pass through unchanged", Grey({{12, 40, 90, 5}, {12, 40, 90, 0}, {0, 7, 0, 33}}), 1, 1, 0,
         Grey({{12, 40, 90, 5}, {12, 40, 90, 0}, {0, 7, 0, 0}})},
        {"polarity 2 fills with 1", Grey({{200, 5, 200}, {200, 200, 200}}), 1, 2, 0,
         Grey({{200, 1, 200}, {200, 200, 200}})},
        {"polarity -1 fills with 254", Grey({{200, 5, 200}, {200, 200, 200}}), 1, -1, 0,
         Grey({{200, 254, 200}, {200, 200, 200}})},
    };
}

// Every case goes through a PNG file and the C entry point (called from C code).
TEST(RemoveSmallRegion, FillsTheSmallRegionsOfAPngFile)
{
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.what);
        // A fresh TempDir per case keeps one case's files from meeting the next.
        TempDir dir;
        const std::string source = dir / "in.png";
        const std::string target = dir / "out.png";
        ASSERT_TRUE(cv::imwrite(source, c.source));
        ASSERT_EQ(CallRemoveSmallRegionFromC(source.c_str(), target.c_str(), c.sizeLimit, c.polarity, c.eightConnected),
                  SPECKLECUT_OK);
        // IMREAD_UNCHANGED keeps the stored channel count, so the type check shows the output was
        // written as one-channel 8-bit.
        const cv::Mat got = cv::imread(target, cv::IMREAD_UNCHANGED);
        ASSERT_EQ(got.type(), CV_8UC1);
        EXPECT_EQ(cv::norm(got, c.expected, cv::NORM_INF), 0.0) << "got\n"
                                                                << Show(got) << "\nexpected\n"
                                                                << Show(c.expected);
    }
}

// The same cases in memory: into a separate target whose rows are padded
// (the padding untouched), and in place.
TEST(RemoveSmallRegionBuffer, FillsTheSmallRegionsOfAnImageInMemory)
{
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.what);
        const cv::Mat source = c.source.clone();
        // The target is a view of the first cols columns of a wider image filled with 77. Its step
        // exceeds its width by 3, so a write past a row shows in the padding.
        cv::Mat padded(c.source.rows, c.source.cols + 3, CV_8UC1, cv::Scalar(77));
        cv::Mat target = padded.colRange(0, c.source.cols);
        ASSERT_EQ(CallRemoveSmallRegionBufferFromC(source.data, source.step, target.data, target.step, source.cols,
                                                   source.rows, c.sizeLimit, c.polarity, c.eightConnected),
                  SPECKLECUT_OK);
        EXPECT_EQ(cv::norm(target, c.expected, cv::NORM_INF), 0.0) << Show(target);
        EXPECT_EQ(cv::countNonZero(padded.colRange(c.source.cols, padded.cols) != 77), 0);
        // The source is a clone, so any write into it shows up against c.source.
        EXPECT_EQ(cv::norm(source, c.source, cv::NORM_INF), 0.0) << "the source was changed";

        cv::Mat inPlace = c.source.clone();
        // Same pointer and same stride: the in-place form.
        ASSERT_EQ(CallRemoveSmallRegionBufferFromC(inPlace.data, inPlace.step, inPlace.data, inPlace.step, inPlace.cols,
                                                   inPlace.rows, c.sizeLimit, c.polarity, c.eightConnected),
                  SPECKLECUT_OK);
        EXPECT_EQ(cv::norm(inPlace, c.expected, cv::NORM_INF), 0.0) << Show(inPlace);
    }
}

TEST(RemoveSmallRegionBuffer, RefusesArgumentsThatDoNotFitAndWritesNothing)
{
    // A 3 x 2 image whose only bright pixel is a region of one. out starts all 9, so any write by
    // a refused call shows.
    unsigned char in[6] = {0, 255, 0, 0, 0, 0};
    unsigned char out[6] = {9, 9, 9, 9, 9, 9};
    // Each entry is refused for one reason: a null pointer, a negative size, a stride shorter than
    // a row, an eightConnected other than 0 or 1, one buffer with two strides, or rows that cannot
    // lie within one object. With a 64-bit size_t, 4 row steps of 2^62 + 1 wrap to 4. Two rows
    // with stride PTRDIFF_MAX - 2 and width 3 need PTRDIFF_MAX + 1 bytes.
    struct Bad {
        const char* what;
        const unsigned char* source;
        unsigned char* target;
        size_t sourceStride, targetStride;
        int width, height, eightConnected;
    } const bad[] = {
        {"null source", nullptr, out, 3, 3, 3, 2, 1},
        {"null target", in, nullptr, 3, 3, 3, 2, 1},
        {"negative width", in, out, 3, 3, -1, 2, 1},
        {"negative height", in, out, 3, 3, 3, -2, 1},
        {"source stride below the width", in, out, 2, 3, 3, 2, 1},
        {"target stride below the width", in, out, 3, 2, 3, 2, 1},
        {"eightConnected 2", in, out, 3, 3, 3, 2, 2},
        {"in place with another stride", out, out, 3, 4, 3, 1, 1},
        // Strides whose last row lies beyond any object or wraps the address space.
        {"source stride 2^63", in, out, size_t(1) << 63, 3, 3, 2, 1},
        {"target stride 2^64 - 1", in, out, 3, SIZE_MAX, 3, 2, 1},
        {"source stride 2^64 - 1", in, out, SIZE_MAX, 3, 3, 2, 1},
        {"source stride times the rows overflows", in, out, (size_t(1) << 62) + 1, 3, 3, 5, 1},
        {"target rows span more than any object can", in, out, 3, size_t(PTRDIFF_MAX) - 2, 3, 2, 1},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.what);
        EXPECT_EQ(CallRemoveSmallRegionBufferFromC(b.source, b.sourceStride, b.target, b.targetStride, b.width,
                                                   b.height, 5, 1, b.eightConnected),
                  SPECKLECUT_ERR_ARGUMENT);
        // out must still be all 9 after every refused call.
        EXPECT_EQ(std::vector<unsigned char>(out, out + 6), std::vector<unsigned char>(6, 9));
    }
    // An empty image with zero strides is accepted.
    EXPECT_EQ(CallRemoveSmallRegionBufferFromC(in, 0, out, 0, 0, 0, 5, 1, 1), SPECKLECUT_OK);
    // Valid arguments then run the fill: the single 255 is a region of 1, within the limit of 5,
    // so all six output bytes become 0.
    EXPECT_EQ(CallRemoveSmallRegionBufferFromC(in, 3, out, 3, 3, 2, 5, 1, 1), SPECKLECUT_OK);
    EXPECT_EQ(std::vector<unsigned char>(out, out + 6), std::vector<unsigned char>(6, 0));
}

TEST(RemoveSmallRegion, ColourSourceGivesGreyOutput)
{
    TempDir dir;
    cv::Mat colour(6, 7, CV_8UC3);
    cv::randu(colour, 0, 256);
    colour.at<cv::Vec3b>(2, 3) = {0, 0, 0};
    const std::string source = dir / "colour.png";
    ASSERT_TRUE(cv::imwrite(source, colour));
    const cv::Mat grey = cv::imread(source, cv::IMREAD_GRAYSCALE);

    const std::string target = dir / "grey.png";
    // With limit 0 nothing is filled, so the output must equal the colour file as read back with
    // IMREAD_GRAYSCALE.
    ASSERT_EQ(RemoveSmallRegion(source.c_str(), target.c_str(), 0, 1, 1), SPECKLECUT_OK);
    const cv::Mat got = cv::imread(target, cv::IMREAD_UNCHANGED);
    ASSERT_EQ(got.type(), CV_8UC1);
    EXPECT_EQ(cv::norm(got, grey, cv::NORM_INF), 0.0);
}

// The format follows the target's extension, and the bytes are those the image library
// writes for the same picture.
TEST(RemoveSmallRegion, WritesTheFormatOfTheTargetExtension)
{
    TempDir dir;
    const cv::Mat source = Grey({{0, 255, 0, 0}, {0, 0, 0, 120}, {130, 0, 0, 120}});
    // With limit 1, polarity 1 and 4-connectivity, the lone 255 and the lone 130 are regions of
    // one and become 0. The two 120s form a region of two and stay.
    const cv::Mat expected = Grey({{0, 0, 0, 0}, {0, 0, 0, 120}, {0, 0, 0, 120}});
    ASSERT_TRUE(cv::imwrite(dir / "in.png", source));
    // The list includes an upper-case .PNG. Because JPEG is lossy, byte equality for .jpg also
    // needs the same encoder settings as a default cv::imwrite.
    for (const std::string ext : {".png", ".bmp", ".tif", ".pgm", ".jpg", ".PNG"}) {
        SCOPED_TRACE(ext);
        const std::string target = dir / ("out" + ext);
        const std::string reference = dir / ("reference" + ext);
        ASSERT_TRUE(cv::imwrite(reference, expected));
        ASSERT_EQ(RemoveSmallRegion((dir / "in.png").c_str(), target.c_str(), 1, 1, 0), SPECKLECUT_OK);
        EXPECT_EQ(ReadFile(target), ReadFile(reference));
    }
}

TEST(RemoveSmallRegion, ReplacesAnExistingTargetKeepingItsModeAndLinks)
{
    TempDir dir;
    const cv::Mat source = Grey({{0, 255}, {0, 0}});
    const cv::Mat expected = Grey({{0, 0}, {0, 0}});
    const std::string in = dir / "in.png";
    ASSERT_TRUE(cv::imwrite(in, source));

    // The old target holds text, not an image, so replacing it must not depend on what it
    // contains.
    const std::string target = dir.Write("old.png", "earlier content");
    ASSERT_EQ(::chmod(target.c_str(), 0604), 0);
    ASSERT_EQ(RemoveSmallRegion(in.c_str(), target.c_str(), 1, 1, 0), SPECKLECUT_OK);
    EXPECT_EQ(cv::norm(cv::imread(target, cv::IMREAD_UNCHANGED), expected, cv::NORM_INF), 0.0);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The mask 07777 keeps the permission, setuid, setgid and sticky bits of st_mode and drops the
    // file type.
    EXPECT_EQ(st.st_mode & 07777, 0604u);

    // Through a symbolic link, the linked file is replaced and the link stays.
    const std::string real = dir.Write("real.png", "earlier content");
    const std::string link = dir / "link.png";
    // The link target is relative, so it resolves to real.png in the same folder.
    fs::create_symlink("real.png", link);
    ASSERT_EQ(RemoveSmallRegion(in.c_str(), link.c_str(), 1, 1, 0), SPECKLECUT_OK);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(cv::norm(cv::imread(real, cv::IMREAD_UNCHANGED), expected, cv::NORM_INF), 0.0);

    // Source and target may be the same file.
    ASSERT_EQ(RemoveSmallRegion(in.c_str(), in.c_str(), 1, 1, 0), SPECKLECUT_OK);
    EXPECT_EQ(cv::norm(cv::imread(in, cv::IMREAD_UNCHANGED), expected, cv::NORM_INF), 0.0);

    // Exactly these four names must remain, so no temporary or extra file is left by any of the
    // calls.
    EXPECT_EQ(Listing(dir.path()), (std::set<std::string>{"in.png", "old.png", "real.png", "link.png"}));
}

// One refused call: its source and target names, the connectivity argument and the status it must
// return.
struct Failure {
    const char* what;
    const char* source;  // in the test folder; nullptr for a null pointer
    const char* target;  // likewise
    int eightConnected;
    int status;
};

// Each failure has its status, writes no file and leaves an existing target unchanged.
TEST(RemoveSmallRegion, FailuresReportTheirStatusAndWriteNothing)
{
    const Failure failures[] = {
        {"null source", nullptr, "old.png", 1, SPECKLECUT_ERR_ARGUMENT},
        {"null target", "in.png", nullptr, 1, SPECKLECUT_ERR_ARGUMENT},
        {"eightConnected 2", "in.png", "old.png", 2, SPECKLECUT_ERR_ARGUMENT},
        {"eightConnected -1", "in.png", "old.png", -1, SPECKLECUT_ERR_ARGUMENT},
        {"missing source", "missing.png", "old.png", 1, SPECKLECUT_ERR_SOURCE},
        {"missing source, new target", "missing.png", "new.png", 1, SPECKLECUT_ERR_SOURCE},
        {"empty source path", "", "old.png", 1, SPECKLECUT_ERR_SOURCE},
        {"empty source file", "empty.png", "old.png", 1, SPECKLECUT_ERR_SOURCE},
        {"source is not an image", "garbage.png", "old.png", 1, SPECKLECUT_ERR_SOURCE},
        {"source is a folder", "folder.png", "old.png", 1, SPECKLECUT_ERR_SOURCE},
        {"unknown target format", "in.png", "old.xyz", 1, SPECKLECUT_ERR_TARGET},
        {"target without extension", "in.png", "noextension", 1, SPECKLECUT_ERR_TARGET},
        {"empty target path", "in.png", "", 1, SPECKLECUT_ERR_TARGET},
        {"target folder missing", "in.png", "missing/out.png", 1, SPECKLECUT_ERR_TARGET},
        {"target is a folder", "in.png", "folder.png", 1, SPECKLECUT_ERR_TARGET},
        {"target is a dangling link", "in.png", "dangling.png", 1, SPECKLECUT_ERR_TARGET},
        {"target is read-only", "in.png", "readonly.png", 1, SPECKLECUT_ERR_TARGET},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.what);
        TempDir dir;
        // Each case gets a fresh folder holding a valid source, an empty file, a non-image,
        // existing targets with known content, a folder, a dangling link and a read-only file.
        ASSERT_TRUE(cv::imwrite(dir / "in.png", Grey({{0, 255}, {0, 0}})));
        dir.Write("empty.png", "");
        dir.Write("garbage.png", "this is no image");
        dir.Write("old.png", "earlier content");
        dir.Write("old.xyz", "earlier content");
        fs::create_directory(dir.path() / "folder.png");
        fs::create_symlink("nowhere.png", dir.path() / "dangling.png");
        dir.Write("readonly.png", "earlier content");
        // Mode 0444 makes the file read-only, which holds only while the test runs without
        // privileges that ignore file modes.
        fs::permissions(dir.path() / "readonly.png", fs::perms(0444));
        const std::set<std::string> before = Listing(dir.path());

        // nullptr and the empty name map to an empty string rather than the folder's path. The
        // empty-path cases then really pass an empty path, and the null cases pass nullptr on the
        // next line.
        auto inDir = [&dir](const char* name) { return name == nullptr || *name == '\0' ? std::string() : dir / name; };
        const std::string source = inDir(f.source);
        const std::string target = inDir(f.target);
        const int status = RemoveSmallRegion(f.source ? source.c_str() : nullptr, f.target ? target.c_str() : nullptr,
                                             1, 1, f.eightConnected);
        EXPECT_EQ(status, f.status);
        // Equal listings show no file was created, not even a temporary one, and the checks after
        // them show no existing file was altered.
        EXPECT_EQ(Listing(dir.path()), before);
        EXPECT_EQ(ReadFile(dir / "old.png"), "earlier content");
        EXPECT_EQ(ReadFile(dir / "old.xyz"), "earlier content");
        EXPECT_EQ(ReadFile(dir / "readonly.png"), "earlier content");
        EXPECT_TRUE(fs::is_empty(dir.path() / "folder.png"));
    }
}

// A source that decodes only in part is a read error, never a partly made-up image,
// and the decoders' complaints stay off standard error.
TEST(RemoveSmallRegion, DamagedSourcesAreRefusedSilently)
{
    TempDir dir;
    cv::Mat noise(120, 160, CV_8UC1);
    cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(256));
    std::vector<uchar> jpeg, png;
    ASSERT_TRUE(cv::imencode(".jpg", noise, jpeg));
    ASSERT_TRUE(cv::imencode(".png", noise, png));
    std::string corrupt(png.begin(), png.end());
    // Inverting 16 bytes in the middle corrupts the PNG while keeping its length.
    for (size_t i = corrupt.size() / 2; i < corrupt.size() / 2 + 16; ++i) {
        corrupt[i] = static_cast<char>(~corrupt[i]);
    }
    const std::pair<const char*, std::string> sources[] = {
        {"cut.jpg", std::string(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() / 2))},
        {"cut.png", std::string(png.begin(), png.begin() + static_cast<long>(png.size() / 2))},
        {"crc.png", corrupt},
    };
    for (const auto& [name, bytes] : sources) {
        SCOPED_TRACE(name);
        const std::string source = dir.Write(name, bytes);
        const std::string target = dir.Write("out.png", "earlier content");
        const std::string errors = dir / "stderr.txt";
        // stderr is flushed before the swap so earlier output stays out of the capture file. It is
        // flushed again after the call so buffered output lands there before the descriptor is
        // restored.
        std::fflush(stderr);
        // dup keeps a copy of the real standard error so dup2 can put it back afterwards.
        const int saved = dup(STDERR_FILENO);
        const int file = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(file, 0);
        dup2(file, STDERR_FILENO);
        const int status = RemoveSmallRegion(source.c_str(), target.c_str(), 5, 1, 1);
        std::fflush(stderr);
        dup2(saved, STDERR_FILENO);
        ::close(saved);
        ::close(file);
        EXPECT_EQ(status, SPECKLECUT_ERR_SOURCE);
        // A refused source must leave the existing target's content in place.
        EXPECT_EQ(ReadFile(target), "earlier content");
        EXPECT_EQ(ReadFile(errors), "");
    }
}

// Runs in a child process. A 4000 x 4000 checkerboard read with 4-connectivity makes
// every bright pixel a region of its own: 8 million regions need 32 MB of bookkeeping
// on top of the 16 MB image, more than the address space left.
[[noreturn]] void CallWithLittleMemory()
{
    // code carries the result out of the inner block because std::_Exit skips destructors. Ending
    // the block first lets TempDir remove its folder before the process exits.
    int code = 0;
    {
        TempDir dir;
        const std::string source = dir / "board.png";
        const std::string target = dir / "out.png";
        {
            cv::Mat board(4000, 4000, CV_8UC1);
            for (int y = 0; y < board.rows; ++y) {
                for (int x = 0; x < board.cols; ++x) {
                    board.at<std::uint8_t>(y, x) = (x + y) % 2 == 0 ? 255 : 0;
                }
            }
            if (!cv::imwrite(source, board)) {
                std::_Exit(90);
            }
        }
        long pages = 0;
        // The first field of /proc/self/statm is the process's total virtual size in pages; pages
        // stays 0 if it cannot be read.
        std::ifstream("/proc/self/statm") >> pages;
        rlimit old{};
        getrlimit(RLIMIT_AS, &old);
        rlimit tight = old;
        // The limit is the current size plus 40 MiB (40 << 20 = 41,943,040 bytes). That is room
        // for the 16 MB image but not for it together with the 32 MB of bookkeeping.
        tight.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (40u << 20);
        if (pages == 0 || setrlimit(RLIMIT_AS, &tight) != 0) {
            // Exit codes 90 and 91 tell a failed setup apart from a wrong result.
            std::_Exit(91);
        }
        const int status = RemoveSmallRegion(source.c_str(), target.c_str(), 5, 1, 0);
        // The old limit is restored before fs::exists and the folder cleanup run.
        setrlimit(RLIMIT_AS, &old);
        const bool written = fs::exists(target);
        // 0 means the memory status with no target written. Otherwise the code is 10 + status,
        // plus 50 if a file was written.
        code = status == SPECKLECUT_ERR_MEMORY && !written ? 0 : 10 + status + (written ? 50 : 0);
    }
    std::_Exit(code);
}

TEST(RemoveSmallRegionDeathTest, RunningOutOfMemoryIsReported)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs an unlimited address space";
#endif
    // The threadsafe style re-runs the test binary for the child instead of forking the current
    // process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The empty pattern leaves stderr unchecked; only the exit code matters.
    EXPECT_EXIT(CallWithLittleMemory(), testing::ExitedWithCode(0), "");
}

}  // namespace
