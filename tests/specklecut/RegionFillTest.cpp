/*
 * Checks specklecut::FillSmallRegions against ReferenceFill, a slow breadth-first version of the
 * same rule. The inputs are random images, shapes whose parts join late or only at corners, and a
 * view into a larger image. Each case clones the source, fills the clone in place and compares it
 * pixel by pixel with the reference, and Describe reports the first mismatch. RandomImage draws
 * from a seeded std::mt19937, so every run sees the same images.
 */
#include "RegionFill.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <climits>
#include <cstdint>
#include <random>
#include <sstream>
#include <vector>

namespace {

// The plain way: a label image, breadth-first growth of each region from its first pixel
// in raster order, then a composition pass. Labels: 0 unvisited candidate, 1 in the
// region being grown, 2 small region, 3 source value kept.
cv::Mat ReferenceFill(const cv::Mat& src, int sizeLimit, int polarity, int eightConnected)
{
    const int rows = src.rows;
    const int cols = src.cols;
    cv::Mat out = cv::Mat::zeros(src.size(), CV_8UC1);
    cv::Mat label = cv::Mat::zeros(src.size(), CV_8UC1);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            const int v = src.at<std::uint8_t>(y, x);
            // Polarity 1 keeps pixels below 10 and makes those from 10 up candidates. Any other
            // polarity keeps those above 10, so the value 10 is a candidate under both.
            if (polarity == 1 ? v < 10 : v > 10) {
                label.at<std::uint8_t>(y, x) = 3;
            }
        }
    }
    // The first four offsets are the 4-neighbours, so taking only the first `neighbours` entries
    // gives 4- or 8-connectivity.
    const int offsets[8][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
    const int neighbours = eightConnected == 1 ? 8 : 4;
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            // A nonzero label is either a kept pixel or a pixel already assigned to a region, so
            // each candidate starts or joins exactly one region.
            if (label.at<std::uint8_t>(y, x) != 0) {
                continue;
            }
            std::vector<cv::Point> region{{x, y}};
            label.at<std::uint8_t>(y, x) = 1;
            // region doubles as the breadth-first queue: i walks it while new neighbours are
            // appended. Marking a pixel 1 as it is pushed keeps it from being queued twice.
            for (std::size_t i = 0; i < region.size(); ++i) {
                for (int k = 0; k < neighbours; ++k) {
                    const int nx = region[i].x + offsets[k][0];
                    const int ny = region[i].y + offsets[k][1];
                    if (nx < 0 || nx >= cols || ny < 0 || ny >= rows || label.at<std::uint8_t>(ny, nx) != 0) {
                        continue;
                    }
                    label.at<std::uint8_t>(ny, nx) = 1;
                    region.push_back({nx, ny});
                }
            }
            // Sign-extending through int64 makes a negative limit huge: -1 becomes 2^64 - 1, so
            // every region counts as small and is filled. Limit 0 fills nothing, because a region
            // has at least one pixel.
            const auto limit = static_cast<std::uint64_t>(static_cast<std::int64_t>(sizeLimit));
            const int verdict = static_cast<std::uint64_t>(region.size()) <= limit ? 1 : 2;
            for (const cv::Point& p : region) {
                // Adding the verdict to label 1 gives 2 (small, filled) or 3 (the kept label), so
                // after the loops every pixel is labelled 2 or 3.
                label.at<std::uint8_t>(p) = static_cast<std::uint8_t>(label.at<std::uint8_t>(p) + verdict);
            }
        }
    }
    // The fill is 255 - 255 * polarity taken modulo 256, computed in long long so INT_MAX and
    // INT_MIN do not overflow. Polarity 1 gives 0 and 0 gives 255. Polarity 2 gives -255, which
    // becomes 1, and -1 gives 510, which becomes 254.
    const auto fill = static_cast<std::uint8_t>((255 - 255LL * polarity) & 0xFF);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            const int l = label.at<std::uint8_t>(y, x);
            if (l == 2) {
                out.at<std::uint8_t>(y, x) = fill;
            } else if (l == 3) {
                out.at<std::uint8_t>(y, x) = src.at<std::uint8_t>(y, x);
            }
        }
    }
    return out;
}

// Blobs of bright and dark pixels with noise on top; values crowd around the threshold
// (9, 10, 11) so both polarities and the value 10 are exercised.
cv::Mat RandomImage(std::mt19937& rng, int rows, int cols, double density, int blob)
{
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::uniform_int_distribution<int> anyHigh(10, 255);
    std::uniform_int_distribution<int> anyLow(0, 10);
    const int highs[] = {10, 11, 128, 255};
    const int lows[] = {0, 9, 10, 3};
    std::uniform_int_distribution<int> pick(0, 4);

    // One coarse cell per blob x blob block decides whether the block is bright. rows / blob + 1
    // cells cover the last partial block, so y / blob and x / blob stay in range.
    cv::Mat coarse(rows / blob + 1, cols / blob + 1, CV_8UC1);
    for (int y = 0; y < coarse.rows; ++y) {
        for (int x = 0; x < coarse.cols; ++x) {
            coarse.at<std::uint8_t>(y, x) = unit(rng) < density ? 1 : 0;
        }
    }
    cv::Mat img(rows, cols, CV_8UC1);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            bool high = coarse.at<std::uint8_t>(y / blob, x / blob) != 0;
            // A quarter of the pixels redraw their brightness on their own, which scatters specks
            // of single pixels over the blobs.
            if (unit(rng) < 0.25) {
                high = unit(rng) < density;
            }
            // pick yields 0 to 4: values 0 to 3 choose a listed value near or at the threshold,
            // and 4 a uniform value in the band, so about four in five pixels take a listed value.
            const int k = pick(rng);
            const int v = high ? (k < 4 ? highs[k] : anyHigh(rng)) : (k < 4 ? lows[k] : anyLow(rng));
            img.at<std::uint8_t>(y, x) = static_cast<std::uint8_t>(v);
        }
    }
    return img;
}

// Returns the first raster-order position where two equal-sized images differ, with both values,
// or the word equal.
std::string Describe(const cv::Mat& got, const cv::Mat& want)
{
    std::ostringstream s;
    for (int y = 0; y < got.rows; ++y) {
        for (int x = 0; x < got.cols; ++x) {
            if (got.at<std::uint8_t>(y, x) != want.at<std::uint8_t>(y, x)) {
                s << "first difference at (x " << x << ", y " << y << "): got " << int(got.at<std::uint8_t>(y, x))
                  << ", want " << int(want.at<std::uint8_t>(y, x));
                return s.str();
            }
        }
    }
    return "equal";
}

TEST(RegionFill, MatchesBreadthFirstReferenceOnRandomImages)
{
    // cv::Size is width by height, so {7, 1} is a single row of seven pixels and {1, 9} a single
    // column of nine.
    const cv::Size sizes[] = {{1, 1}, {7, 1}, {1, 9}, {2, 2}, {17, 3}, {33, 31}, {64, 48}, {123, 77}};
    const double densities[] = {0.3, 0.5, 0.6};
    const int blobs[] = {1, 3, 8};
    // Polarities other than 0 and 1 exercise the candidate side and the modulo-256 fill colour,
    // and INT_MAX and INT_MIN the extremes of the fill computation.
    const int polarities[] = {1, 0, 2, -3, INT_MAX, INT_MIN};
    std::mt19937 rng(20240611);
    // The comparison means something only if the random images give both
    // fills and untouched images.
    int changed = 0, unchanged = 0;
    for (const cv::Size& size : sizes) {
        for (double density : densities) {
            for (int blob : blobs) {
                const cv::Mat src = RandomImage(rng, size.height, size.width, density, blob);
                const int pixels = size.area();
                // pixels - 1 and pixels sit on either side of a region that covers the whole
                // image; for the 1 x 1 image pixels - 1 is 0.
                const int limits[] = {-1, 0, 1, 2, 3, 5, 17, 100, pixels - 1, pixels, INT_MAX, INT_MIN};
                for (int polarity : polarities) {
                    for (int eight = 0; eight <= 1; ++eight) {
                        for (int limit : limits) {
                            cv::Mat got = src.clone();
                            specklecut::FillSmallRegions(got, limit, polarity, eight == 1);
                            const cv::Mat want = ReferenceFill(src, limit, polarity, eight);
                            ASSERT_EQ(cv::norm(got, want, cv::NORM_INF), 0.0)
                                << size << " density " << density << " blob " << blob << " polarity " << polarity
                                << " eight " << eight << " limit " << limit << ": " << Describe(got, want);
                            // The conditional yields a reference to one of the two counters, which
                            // is then incremented. 72 images times 144 parameter sets give 10,368
                            // runs.
                            ++(cv::norm(got, src, cv::NORM_INF) != 0.0 ? changed : unchanged);
                        }
                    }
                }
            }
        }
    }
    EXPECT_GT(changed, 1000);
    EXPECT_GT(unchanged, 100);
}

// Shapes whose parts meet late or only through corners: combs whose teeth join at the
// last (or first) row, diagonal staircases, and nested rings joined by bridges.
TEST(RegionFill, MatchesReferenceOnCombsAndSpirals)
{
    // Even columns are bright teeth, and the last row, at 200, joins them. Under polarity 1 a
    // raster scan thus meets 21 teeth that become one region only through the bottom row. The dark
    // gaps stay separate 39-pixel columns.
    cv::Mat comb(40, 41, CV_8UC1, cv::Scalar(0));
    for (int x = 0; x < comb.cols; x += 2) {
        comb.col(x).setTo(255);
    }
    comb.row(comb.rows - 1).setTo(200);
    cv::Mat upsideDown;
    // Flip code 0 mirrors top to bottom, so the joining row comes first in the scan.
    cv::flip(comb, upsideDown, 0);
    cv::Mat staircase(30, 30, CV_8UC1, cv::Scalar(0));
    for (int i = 0; i < 30; ++i) {
        staircase.at<std::uint8_t>(i, i) = 255;  // joined only through corners
        // The anti-diagonal holds 10, a candidate under both polarities. With 30 rows the two
        // diagonals share no pixel and meet only through corners around the centre.
        staircase.at<std::uint8_t>(29 - i, i) = 10;
    }
    cv::Mat rings(41, 41, CV_8UC1, cv::Scalar(0));
    {
        // Each pass draws a square ring whose left side is open at the ring's second row, then
        // shrinks by 2. It then sets one bridge pixel between the ring's left side and the next
        // ring's top row.
        int top = 0, left = 0, bottom = 40, right = 40;
        while (top <= bottom && left <= right) {
            rings.row(top).colRange(left, right + 1).setTo(255);
            rings.col(right).rowRange(top, bottom + 1).setTo(255);
            if (top + 2 <= bottom) {
                rings.row(bottom).colRange(left, right + 1).setTo(255);
            }
            if (left + 2 <= right && top + 2 <= bottom) {
                rings.col(left).rowRange(top + 2, bottom + 1).setTo(255);
            }
            top += 2;
            left += 2;
            bottom -= 2;
            right -= 2;
            if (top <= bottom) {
                rings.at<std::uint8_t>(top, left - 2 + 1) = 255;  // bridge to the next ring
            }
        }
    }
    for (const cv::Mat& shape : {comb, upsideDown, staircase, rings}) {
        // Each shape is tried as drawn and inverted, so bright and dark parts swap roles.
        for (const cv::Mat& src : {shape, cv::Mat(255 - shape)}) {
            for (int polarity : {1, 0}) {
                for (int eight = 0; eight <= 1; ++eight) {
                    for (int limit : {1, 20, 30, 60, 200, 800}) {
                        cv::Mat got = src.clone();
                        specklecut::FillSmallRegions(got, limit, polarity, eight == 1);
                        const cv::Mat want = ReferenceFill(src, limit, polarity, eight);
                        ASSERT_EQ(cv::norm(got, want, cv::NORM_INF), 0.0)
                            << "polarity " << polarity << " eight " << eight << " limit " << limit << ": "
                            << Describe(got, want);
                    }
                }
            }
        }
    }
}

// FillSmallRegions must honour the view's row step and leave the rest of the parent image alone.
TEST(RegionFill, WorksOnAViewIntoALargerImage)
{
    std::mt19937 rng(7);
    cv::Mat whole = RandomImage(rng, 50, 60, 0.5, 2);
    const cv::Mat before = whole.clone();
    const cv::Rect rect(5, 4, 37, 29);
    cv::Mat view = whole(rect);
    // The reference gets a continuous clone, taken before the fill changes the pixels the view
    // shares with whole.
    const cv::Mat want = ReferenceFill(view.clone(), 6, 1, 1);
    specklecut::FillSmallRegions(view, 6, 1, true);
    EXPECT_EQ(cv::norm(view, want, cv::NORM_INF), 0.0);
    // The mask is 255 only outside the view, so the masked norm compares just the pixels the fill
    // must not touch.
    cv::Mat outside(whole.size(), CV_8UC1, cv::Scalar(255));
    outside(rect).setTo(0);
    EXPECT_EQ(cv::norm(whole, before, cv::NORM_INF, outside), 0.0) << "pixels outside the view changed";
}

}  // namespace
