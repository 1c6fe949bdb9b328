#include "CDetect.h"

#include "FormatText.h"

#include <opencv2/imgproc.hpp>

#include <omp.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>

// The template search of CDetect: a coarse-to-fine search over a pyramid
// (the fast search) or the whole score map at every angle (the exhaustive
// one). Loading the images and measuring the patches are in CDetect.cpp.

namespace {

// A template's place (top-left corner) in the searched image and its score.
struct Match {
    double score = -1.0;
    cv::Point place;
};

// Whether `a` wins over `b`: the lower score, of equal scores the place
// first in row order, as cv::minMaxLoc reports it over a whole score map.
bool Better(const Match& a, const Match& b)
{
    if (b.score < 0.0) {
        return true;
    }
    if (a.score != b.score) {
        return a.score < b.score;
    }
    return a.place.y != b.place.y ? a.place.y < b.place.y : a.place.x < b.place.x;
}

// The best place of `templ` over the whole of `image`: the reference.
Match ExhaustiveMatch(const cv::Mat& image, const cv::Mat& templ)
{
    cv::Mat match;
    cv::matchTemplate(image, templ, match, cv::TM_SQDIFF_NORMED);
    double minC = 0.0;
    double maxC = 0.0;
    cv::Point minPos;
    cv::Point maxPos;
    cv::minMaxLoc(match, &minC, &maxC, &minPos, &maxPos);
    return {minC, minPos};
}

// The fast search
// ===============
//
// Both images are reduced by 2 several times (box averages of whole 2 x 2
// blocks), so that reduced pixel (x, y) of level l covers the pixels from
// (2^l x, 2^l y) of the full image, in the image and in the template alike,
// and the template's shorter side at the top level is about
// kCoarseTemplateSide pixels. At the top level cv::matchTemplate scores every
// place and the kCandidates best places, a quarter of the reduced template
// apart, are kept. Each descends the levels: at the next level below, the
// places within 2 of twice its place are scored and the best is kept; while
// that best lies on an edge of its window, the window moves to centre on it.
// At full resolution this gives a local minimum of the very score map that
// the exhaustive search minimises, and the best of the candidates and of the
// angles is chosen as the exhaustive search chooses.
//
// Below the top level the score of one place is computed directly, with
// integer sums (ScoreRow): cv::matchTemplate computes whole maps through a
// Fourier transform, which costs as much for a 5 x 5 window as for a large
// part of the photograph.

constexpr int kWindowRadius = 2;
constexpr int kWindowSide = 2 * kWindowRadius + 1;
// How often a window may move towards a best place on its edge.
constexpr int kMaxWindowMoves = 16;

// Reduces by 2: each pixel the mean of a whole 2 x 2 block.
cv::Mat Halve(const cv::Mat& full)
{
    cv::Mat half;
    cv::resize(full(cv::Rect(0, 0, full.cols / 2 * 2, full.rows / 2 * 2)), half, cv::Size(full.cols / 2, full.rows / 2),
               0.0, 0.0, cv::INTER_AREA);
    return half;
}

// Levels 0 (the image itself) to `reductions`.
std::vector<cv::Mat> Pyramid(const cv::Mat& image, int reductions)
{
    std::vector<cv::Mat> levels{image};
    for (int l = 0; l < reductions; ++l) {
        levels.push_back(Halve(levels.back()));
    }
    return levels;
}

// How many halvings bring the template's shorter side down to about
// kCoarseTemplateSide pixels; 0 for a template too small to reduce.
int Reductions(const cv::Mat& templ)
{
    int r = 0;
    for (int side = std::min(templ.cols, templ.rows); side / 2 >= CDetect::kCoarseTemplateSide; side /= 2) {
        ++r;
    }
    return r;
}

// The sum of the template's squared values, for ScoreRow.
double SquareSum(const cv::Mat& templ)
{
    double sum = 0.0;
    for (int y = 0; y < templ.rows; ++y) {
        const uint8_t* t = templ.ptr<uint8_t>(y);
        int64_t row = 0;
        for (int k = 0; k < templ.cols * 3; ++k) {
            row += int64_t{t[k]} * t[k];
        }
        sum += static_cast<double>(row);
    }
    return sum;
}

// TM_SQDIFF_NORMED of `templ` (8-bit, 3 channels) with its top-left at
// (x0 + j, y) in `image`, for j = 0 to count - 1 (at most kWindowSide), into
// scores[j]: the sum of squared differences over the square root of the
// product of both sums of squares; 1 where that quotient reaches 1 or the
// window is black, as cv::matchTemplate gives. The sums are exact integers
// (a row's sums fit in 32 bits for rows below 33000 values); the score
// differs from cv::matchTemplate's, computed in single precision, by about
// 1e-6. The places of one row share each template row while it is in the
// cache.
void ScoreRow(const cv::Mat& image, const cv::Mat& templ, double templSquares, int x0, int y, int count, double* scores)
{
    const int n = templ.cols * 3;
    int64_t ssd[kWindowSide] = {};
    int64_t squares[kWindowSide] = {};
    for (int ty = 0; ty < templ.rows; ++ty) {
        const uint8_t* b = templ.ptr<uint8_t>(ty);
        for (int j = 0; j < count; ++j) {
            const uint8_t* a = image.ptr<uint8_t>(y + ty) + 3 * (x0 + j);
            int32_t rowSsd = 0;
            int32_t rowSquares = 0;
            for (int k = 0; k < n; ++k) {
                const int32_t d = int32_t{a[k]} - int32_t{b[k]};
                rowSsd += d * d;
                rowSquares += int32_t{a[k]} * int32_t{a[k]};
            }
            ssd[j] += rowSsd;
            squares[j] += rowSquares;
        }
    }
    for (int j = 0; j < count; ++j) {
        const double num = static_cast<double>(ssd[j]);
        const double t = std::sqrt(static_cast<double>(squares[j])) * std::sqrt(templSquares);
        scores[j] = num < t ? num / t : 1.0;
    }
}

// The best place within kWindowRadius of `guess`, the window moving while
// its best lies on an edge that the image does not bound. Each place is
// scored once.
Match Descend(const cv::Mat& image, const cv::Mat& templ, double templSquares, cv::Point guess)
{
    const int maxX = image.cols - templ.cols;
    const int maxY = image.rows - templ.rows;
    std::vector<Match> scored;
    const auto find = [&](cv::Point p) -> const Match* {
        for (const Match& m : scored) {
            if (m.place == p) {
                return &m;
            }
        }
        return nullptr;
    };
    Match best;
    cv::Point centre(std::clamp(guess.x, 0, maxX), std::clamp(guess.y, 0, maxY));
    for (int move = 0; move <= kMaxWindowMoves; ++move) {
        const int x0 = std::max(centre.x - kWindowRadius, 0);
        const int x1 = std::min(centre.x + kWindowRadius, maxX);
        const int y0 = std::max(centre.y - kWindowRadius, 0);
        const int y1 = std::min(centre.y + kWindowRadius, maxY);
        Match window;
        for (int y = y0; y <= y1; ++y) {
            // The run of places of this row not scored yet.
            int first = x0;
            while (first <= x1 && find({first, y})) {
                ++first;
            }
            int last = x1;
            while (last >= first && find({last, y})) {
                --last;
            }
            if (first <= last) {
                double scores[kWindowSide];
                ScoreRow(image, templ, templSquares, first, y, last - first + 1, scores);
                for (int x = first; x <= last; ++x) {
                    if (!find({x, y})) {
                        scored.push_back({scores[x - first], {x, y}});
                    }
                }
            }
            for (int x = x0; x <= x1; ++x) {
                const Match m = *find({x, y});
                if (Better(m, window)) {
                    window = m;
                }
            }
        }
        if (Better(window, best)) {
            best = window;
        }
        const cv::Point p = window.place;
        const bool onEdge =
            (p.x == x0 && x0 > 0) || (p.x == x1 && x1 < maxX) || (p.y == y0 && y0 > 0) || (p.y == y1 && y1 < maxY);
        if (!onEdge || p == centre) {
            break;
        }
        centre = p;
    }
    return best;
}

// The fast search of one rotated template over the image's levels.
Match FastMatch(const std::vector<cv::Mat>& image, const cv::Mat& templ)
{
    const int top = static_cast<int>(image.size()) - 1;
    const std::vector<cv::Mat> templLevels = Pyramid(templ, top);
    std::vector<double> templSquares;
    for (const cv::Mat& t : templLevels) {
        templSquares.push_back(SquareSum(t));
    }
    cv::Mat coarse;
    cv::matchTemplate(image[static_cast<size_t>(top)], templLevels.back(), coarse, cv::TM_SQDIFF_NORMED);

    const cv::Size small = templLevels.back().size();
    const int gap = std::max(1, std::min(small.width, small.height) / 4);
    const cv::Rect coarseArea(0, 0, coarse.cols, coarse.rows);
    Match best;
    for (int k = 0; k < CDetect::kCandidates; ++k) {
        double minC = 0.0;
        double maxC = 0.0;
        cv::Point at;
        cv::Point maxPos;
        cv::minMaxLoc(coarse, &minC, &maxC, &at, &maxPos);
        if (minC >= FLT_MAX) {
            break;  // every place is taken
        }
        coarse(cv::Rect(at.x - gap, at.y - gap, 2 * gap + 1, 2 * gap + 1) & coarseArea).setTo(FLT_MAX);
        Match m{minC, at};
        for (int l = top - 1; l >= 0; --l) {
            const size_t i = static_cast<size_t>(l);
            m = Descend(image[i], templLevels[i], templSquares[i], m.place * 2);
        }
        if (Better(m, best)) {
            best = m;
        }
    }
    return best;
}

}  // namespace

bool CDetect::FindRotatedTemplate(cv::Point* pos, double* angle)
{
    if (templateImage.empty()) {
        ReportTo(diagnostics, MessageSink::Kind::kError, "No chart template is loaded: the chart cannot be searched.");
        return false;
    }
    if (inputImage.empty()) {
        ReportTo(diagnostics, MessageSink::Kind::kError,
                 "No calibration photograph is loaded: the chart cannot be searched.");
        return false;
    }
    const cv::Mat search = hasRoi ? inputImage(inputRoi) : inputImage;
    const int w = search.cols;
    const int h = search.rows;
    const int tw = templateImage.cols;
    const int th = templateImage.rows;
    if (w < tw || h < th) {
        ReportTo(diagnostics, MessageSink::Kind::kError,
                 "The calibration photograph is smaller than the chart template.");
        return false;
    }
    const int n = static_cast<int>(360.0 / angleStep);
    if (n <= 0) {
        ReportTo(diagnostics, MessageSink::Kind::kError, "The chart search tries no angle.");
        return false;
    }

    bool failed = false;
    const double start = omp_get_wtime();
    // The fast search's reduced photographs, shared by the angles.
    const int reductions = searchMode == Search::kFast ? Reductions(templateImage) : 0;
    std::vector<cv::Mat> levels;
    try {
        levels = Pyramid(search, reductions);
    } catch (...) {
        failed = true;  // out of memory
    }
    const cv::Point2f center(static_cast<float>(tw / 2.0), static_cast<float>(th / 2.0));
    // Each angle's best score and place; the winner is chosen after the loop
    // in angle order, so that equal scores go to the first angle whatever
    // order the threads finish in.
    std::vector<double> scores(static_cast<size_t>(n), -1.0);
    std::vector<cv::Point> places(static_cast<size_t>(n));

    const int angles = failed ? 0 : n;
#pragma omp parallel for schedule(dynamic, 1)
    for (int k = 0; k < angles; ++k) {
        const double a = k * angleStep;
        try {
            cv::Mat rotateMat;
            cv::getRotationMatrix2D(center, a, 1.0).convertTo(rotateMat, CV_32FC1);
            cv::Mat rotateTemplate;
            cv::warpAffine(templateImage, rotateTemplate, rotateMat, templateImage.size(),
                           cv::INTER_NEAREST | cv::WARP_FILL_OUTLIERS, cv::BORDER_CONSTANT, cv::Scalar::all(255));
            const Match m =
                reductions > 0 ? FastMatch(levels, rotateTemplate) : ExhaustiveMatch(search, rotateTemplate);
            scores[static_cast<size_t>(k)] = m.score;
            places[static_cast<size_t>(k)] = m.place;
        } catch (...) {
            // Out of memory for the score image, typically; no exception may
            // leave the parallel region.
#pragma omp atomic write
            failed = true;
        }
    }
    if (failed) {
        ReportTo(diagnostics, MessageSink::Kind::kError,
                 "The chart search failed: the calibration photograph is too large to search.");
        return false;
    }
    double best = -1.0;
    for (int k = 0; k < n; ++k) {
        const double minC = scores[static_cast<size_t>(k)];
        if (best < 0.0 || best > minC) {
            const cv::Point minPos = places[static_cast<size_t>(k)];
            *angle = k * angleStep;
            best = minC;
            *pos = cv::Point(minPos.x + tw / 2, minPos.y + th / 2);
            if (hasRoi) {
                pos->x += inputRoi.x;
                pos->y += inputRoi.y;
            }
        }
    }
    lastScore = best;
    lastAngle = *angle;
    lastPosition = *pos;

    const double elapsed = (omp_get_wtime() - start) * 1000.0;
    ReportTo(diagnostics, MessageSink::Kind::kProgress,
             FormatText("Matching Angle %3.0f, Coef %.4f, Position(%4d, %4d), Time %.0fms", *angle, best, pos->x,
                        pos->y, elapsed));
    return true;
}
