#include "ChartLayout.h"

#include "Lab.h"

#include "ChartFile.h"
#include "FileHash.h"
#include "FileText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numeric>

namespace {

// The largest chart file read: the installed ones are a few to some tens
// of kilobytes.
constexpr size_t kMaxChartFileBytes = size_t(4) << 20;

// Boxes of one size differ by at most this share; a centre lies on the
// grid when it is within this share of a step of a grid line.
constexpr double kSizeTolerance = 0.01;
constexpr double kGridTolerance = 0.05;
// Most cells along a grid's side; a grid is at least half full.
constexpr double kMaxGridSide = 2.0 * kMaxChartPatches;

// The classic template's geometry (CDetectMacbeth): portrait, patch k = 6 r + c
// at (285 - 190 r, -475 + 190 c) from the template's centre, squares of 151.
constexpr int kClassicPitch = 190;
constexpr int kClassicPatch = 151;
// A measuring margin in the proportion of ColorChecker.cht's (6 of 46).
constexpr double kClassicShrink = 20.0;

// The SG as its chart file describes it (ColorCheckerSG.cht): 14 columns A..N
// by 10 rows, labels column letter + row number, in the file's units.
const char kSgText[] =
    "BOXES 141\n"
    "  F _ _ 26.09 18.7  239.15 18.7  239.15 171.9  26.09 171.9\n"
    "  D ALL ALL _ _ 263.95 185.5 0 0 0 0\n"
    "  X A N 1 10 12.675 12.75 27.5 20.0 15.175 15.25\n"
    "BOX_SHRINK 1.6\n";

std::string Number(double v)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.10g", v);
    return buf;
}

struct Refused {
    int line;
    std::string why;
};

// The grid lines of centres along one axis: `step` is the smallest gap
// between distinct centres (0 when all are one line); each centre's line
// number from the first. Throws Refused when a centre lies off the grid.
std::vector<int> GridLines(const std::vector<double>& at, const std::vector<ChartFile::Box>& boxes, double boxSide,
                           const char* axis, double& step)
{
    std::vector<double> sorted = at;
    std::sort(sorted.begin(), sorted.end());
    const double same = kSizeTolerance * boxSide;
    step = 0.0;
    for (size_t i = 1; i < sorted.size(); ++i) {
        const double gap = sorted[i] - sorted[i - 1];
        if (gap > same && (step == 0.0 || gap < step)) {
            step = gap;
        }
    }
    std::vector<int> lines(at.size(), 0);
    if (step == 0.0) {
        return lines;
    }
    for (size_t i = 0; i < at.size(); ++i) {
        const double t = (at[i] - sorted.front()) / step;
        if (!(t <= kMaxGridSide)) {
            throw Refused{boxes[i].line, "the patch " + boxes[i].label + " lies " + Number(t) + " " + axis +
                                             " steps from the first: the finder needs the patches on one compact "
                                             "grid"};
        }
        lines[i] = static_cast<int>(std::lround(t));
        if (std::abs(t - lines[i]) > kGridTolerance) {
            throw Refused{boxes[i].line, "the patch " + boxes[i].label + " lies off the grid the other patches make (" +
                                             axis + " steps of " + Number(step) + " from " + axis + " = " +
                                             Number(sorted.front()) +
                                             "): the finder needs the patches on one regular grid"};
        }
    }
    // The step over the whole span: the smallest gap carries the rounding
    // of two centres, the span the same over many steps.
    step = (sorted.back() - sorted.front()) / *std::max_element(lines.begin(), lines.end());
    return lines;
}

// Patch boxes on one regular grid: its columns, rows and steps, and each
// box's cell (in the boxes' order).
struct Grid {
    int columns = 0, rows = 0;
    cv::Point2d step;
    cv::Point2d first;  // the centre of the top-left cell
    std::vector<cv::Point> cells;
};

cv::Point2d CentreOf(const ChartFile::Box& b)
{
    return {b.rect.x + b.rect.width / 2.0, b.rect.y + b.rect.height / 2.0};
}

// The grid `boxes` make; throws Refused when they make none.
Grid GridOf(const std::vector<ChartFile::Box>& boxes)
{
    const cv::Size2d size = boxes.front().rect.size();
    for (const ChartFile::Box& b : boxes) {
        if (std::abs(b.rect.width - size.width) > kSizeTolerance * size.width ||
            std::abs(b.rect.height - size.height) > kSizeTolerance * size.height) {
            throw Refused{b.line, "the patch " + b.label + " is " + Number(b.rect.width) + " x " +
                                      Number(b.rect.height) + ", the patch " + boxes.front().label + " " +
                                      Number(size.width) + " x " + Number(size.height) +
                                      ": the finder needs patches of one size on one regular grid"};
        }
    }
    std::vector<double> xs, ys;
    for (const ChartFile::Box& b : boxes) {
        xs.push_back(CentreOf(b).x);
        ys.push_back(CentreOf(b).y);
    }
    Grid grid;
    const std::vector<int> cols = GridLines(xs, boxes, size.width, "x", grid.step.x);
    const std::vector<int> rows = GridLines(ys, boxes, size.height, "y", grid.step.y);
    if (grid.step.x == 0.0 || grid.step.y == 0.0) {
        throw Refused{boxes.front().line, std::string("the patches make a single ") +
                                              (grid.step.x == 0.0 ? "column" : "row") +
                                              ": the finder needs a grid of at least 2 x 2 patches"};
    }
    if (size.width > grid.step.x * (1.0 + kSizeTolerance) || size.height > grid.step.y * (1.0 + kSizeTolerance)) {
        throw Refused{boxes.front().line, "the patch boxes (" + Number(size.width) + " x " + Number(size.height) +
                                              ") overlap their neighbours (steps " + Number(grid.step.x) + " and " +
                                              Number(grid.step.y) + ")"};
    }
    if (boxes.size() < 4) {
        throw Refused{boxes.front().line, "fewer than 4 patches: too few to find"};
    }
    grid.columns = *std::max_element(cols.begin(), cols.end()) + 1;
    grid.rows = *std::max_element(rows.begin(), rows.end()) + 1;
    grid.first = cv::Point2d(*std::min_element(xs.begin(), xs.end()), *std::min_element(ys.begin(), ys.end()));
    const size_t cells = static_cast<size_t>(grid.columns) * static_cast<size_t>(grid.rows);
    if (2 * boxes.size() < cells) {
        throw Refused{boxes.front().line, "the patches fill " + std::to_string(boxes.size()) + " of the grid's " +
                                              std::to_string(grid.columns) + " x " + std::to_string(grid.rows) +
                                              " cells: the finder needs a grid at least half full"};
    }
    std::vector<int> owner(cells, -1);
    for (size_t i = 0; i < boxes.size(); ++i) {
        int& o = owner[static_cast<size_t>(rows[i]) * static_cast<size_t>(grid.columns) + static_cast<size_t>(cols[i])];
        if (o >= 0) {
            throw Refused{boxes[i].line, "the patches " + boxes[static_cast<size_t>(o)].label + " and " +
                                             boxes[i].label + " lie in one place"};
        }
        o = static_cast<int>(i);
        grid.cells.emplace_back(cols[i], rows[i]);
    }
    return grid;
}

// Most arrays tried as joining the grid (a chart file has a few; a file of
// thousands of one-box arrays would cost a grid each).
constexpr size_t kMaxJoinTries = 64;

// The boxes `chosen` (indices into `boxes`, in any order), in the file's order.
std::vector<ChartFile::Box> BoxesOf(const std::vector<ChartFile::Box>& boxes, std::vector<size_t> chosen)
{
    std::sort(chosen.begin(), chosen.end());
    std::vector<ChartFile::Box> out;
    for (const size_t i : chosen) {
        out.push_back(boxes[i]);
    }
    return out;
}

// Which boxes make the grid (see ChartLayout): all when they make one, else
// the largest array (the boxes of one X or Y line) that makes one, joined
// by the other arrays that keep it one. Throws the refusal of all the boxes
// as one grid when no array makes one.
std::vector<char> GridBoxes(const std::vector<ChartFile::Box>& boxes, Grid& grid)
{
    try {
        grid = GridOf(boxes);
        return std::vector<char>(boxes.size(), 1);
    } catch (const Refused& whole) {
        // The arrays in the file's order, each its line's boxes.
        std::vector<std::vector<size_t>> arrays;
        for (size_t i = 0; i < boxes.size(); ++i) {
            if (i == 0 || boxes[i].line != boxes[i - 1].line) {
                arrays.emplace_back();
            }
            arrays.back().push_back(i);
        }
        std::vector<size_t> bySize(arrays.size());
        std::iota(bySize.begin(), bySize.end(), size_t(0));
        std::stable_sort(bySize.begin(), bySize.end(),
                         [&](size_t a, size_t b) { return arrays[a].size() > arrays[b].size(); });
        for (const size_t anchor : bySize) {
            std::vector<size_t> chosen = arrays[anchor];
            try {
                grid = GridOf(BoxesOf(boxes, chosen));
            } catch (const Refused&) {
                continue;
            }
            size_t tries = 0;
            const cv::Size2d size = boxes[chosen.front()].rect.size();
            for (size_t a = 0; a < arrays.size() && tries < kMaxJoinTries; ++a) {
                const cv::Size2d other = boxes[arrays[a].front()].rect.size();
                if (a == anchor || std::abs(other.width - size.width) > kSizeTolerance * size.width ||
                    std::abs(other.height - size.height) > kSizeTolerance * size.height) {
                    continue;
                }
                ++tries;
                std::vector<size_t> joined = chosen;
                joined.insert(joined.end(), arrays[a].begin(), arrays[a].end());
                try {
                    grid = GridOf(BoxesOf(boxes, joined));
                    chosen = joined;
                } catch (const Refused&) {
                }
            }
            grid = GridOf(BoxesOf(boxes, chosen));
            std::vector<char> onGrid(boxes.size(), 0);
            for (const size_t i : chosen) {
                onGrid[i] = 1;
            }
            return onGrid;
        }
        throw whole;
    }
}

// Whether two boxes overlap by more than the size tolerance of the smaller.
bool Overlap(const cv::Rect2d& a, const cv::Rect2d& b)
{
    const double margin = kSizeTolerance * std::min({a.width, a.height, b.width, b.height});
    return std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x) > margin &&
           std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y) > margin;
}

void BuildLayout(const ChartFile& file, ChartLayout& layout)
{
    const std::vector<ChartFile::Box>& boxes = file.patches;
    Grid grid;
    const std::vector<char> onGrid = GridBoxes(boxes, grid);
    layout.columns = grid.columns;
    layout.rows = grid.rows;
    layout.step = grid.step;
    size_t next = 0;  // the next grid cell, in the grid boxes' order
    for (size_t i = 0; i < boxes.size(); ++i) {
        const ChartFile::Box& b = boxes[i];
        ChartLayout::Patch p;
        p.label = b.label;
        p.centre = CentreOf(b);
        p.size = b.rect.size();
        p.onGrid = onGrid[i] != 0;
        p.cell = p.onGrid ? grid.cells[next++] : cv::Point(-1, -1);
        if (!p.onGrid) {
            // Within the reach of a grid, and clear of the other boxes.
            const double t[2] = {(p.centre.x - grid.first.x) / grid.step.x, (p.centre.y - grid.first.y) / grid.step.y};
            for (int axis = 0; axis < 2; ++axis) {
                if (!(std::abs(t[axis]) <= kMaxGridSide)) {
                    throw Refused{b.line, "the patch " + b.label + " lies " + Number(t[axis]) + " " +
                                              (axis == 0 ? "x" : "y") +
                                              " steps from the first: the finder needs the patches on one compact "
                                              "grid"};
                }
            }
            for (size_t j = 0; j < boxes.size(); ++j) {
                if (j == i || (j > i && !onGrid[j]) || !Overlap(b.rect, boxes[j].rect)) {
                    continue;  // (two patches off the grid: told once, at the later one)
                }
                const cv::Point2d d = CentreOf(boxes[j]) - p.centre;
                const double side = std::min({b.rect.width, b.rect.height, boxes[j].rect.width, boxes[j].rect.height});
                const std::string first = j < i ? boxes[j].label : b.label, second = j < i ? b.label : boxes[j].label;
                throw Refused{b.line, std::hypot(d.x, d.y) <= kGridTolerance * side
                                          ? "the patches " + first + " and " + second + " lie in one place"
                                          : "the boxes of the patches " + first + " and " + second + " overlap"};
            }
        }
        layout.patches.push_back(p);
    }
    layout.boxShrink = file.boxShrink;
    layout.refRotation = file.refRotation;
    if (!file.expectedSpace.empty()) {
        for (const ChartFile::Box& b : boxes) {
            const auto v = file.expected.find(b.label);
            if (v == file.expected.end()) {
                // Half the values would be a reference no check could
                // trust: a reference file (.cie) gives the values instead.
                throw Refused{b.line, "EXPECTED gives no value for the patch " + b.label + " (it gives " +
                                          std::to_string(file.expected.size()) + " of the " +
                                          std::to_string(boxes.size()) + ")"};
            }
            layout.expected.push_back(v->second);
        }
        layout.expectedSpace = file.expectedSpace;
    }
}

ChartLayout Classic()
{
    static const char* const kColumns = "ABCDEF";
    ChartLayout layout;
    layout.name = "classic";
    layout.columns = 4;
    layout.rows = 6;
    layout.step = cv::Point2d(kClassicPitch, kClassicPitch);
    layout.boxShrink = kClassicShrink;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 6; ++c) {
            ChartLayout::Patch p;
            p.label = std::string(1, kColumns[c]) + std::to_string(r + 1);
            p.centre = cv::Point2d(285 - kClassicPitch * r, -475 + kClassicPitch * c);
            p.size = cv::Size2d(kClassicPatch, kClassicPatch);
            p.cell = cv::Point(3 - r, c);
            layout.patches.push_back(p);
        }
    }
    return layout;
}

}  // namespace

namespace {

// A label with the zeros that pad its last run of digits taken out: "A01"
// and "A1" name one patch (chart files and value files of one chart write
// them either way).
std::string Unpadded(const std::string& label)
{
    size_t digits = label.size();
    while (digits > 0 && label[digits - 1] >= '0' && label[digits - 1] <= '9') {
        --digits;
    }
    size_t first = digits;
    while (first + 1 < label.size() && label[first] == '0') {
        ++first;
    }
    return label.substr(0, digits) + label.substr(first);
}

}  // namespace

int ChartLayout::Find(const std::string& label) const
{
    for (size_t i = 0; i < patches.size(); ++i) {
        if (patches[i].label == label) {
            return static_cast<int>(i);
        }
    }
    const std::string plain = Unpadded(label);
    for (size_t i = 0; i < patches.size(); ++i) {
        if (Unpadded(patches[i].label) == plain) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

ChartFinder::Layout ChartLayout::FinderLayout() const
{
    ChartFinder::Layout out;
    if (patches.empty()) {
        return out;
    }
    // The grid's centre, where the cells' centre is: the cells count from
    // the top-left one, the leftmost and topmost centres.
    double x0 = HUGE_VAL, y0 = HUGE_VAL;
    double side = HUGE_VAL;
    for (const Patch& p : patches) {
        if (!p.onGrid) {
            continue;
        }
        x0 = std::min(x0, p.centre.x);
        y0 = std::min(y0, p.centre.y);
        side = std::min({side, p.size.width, p.size.height});
    }
    const cv::Point2d centre(x0 + step.x * (columns - 1) / 2.0, y0 + step.y * (rows - 1) / 2.0);
    for (const Patch& p : patches) {
        out.offsets.push_back(p.centre - centre);
    }
    if (GridPatches() < static_cast<int>(patches.size())) {
        for (const Patch& p : patches) {
            out.offGrid.push_back(p.onGrid ? 0 : 1);
        }
    }
    out.patchSize = side;
    out.pitch = std::min(step.x, step.y);
    out.step = step;
    return out;
}

int ChartLayout::GridPatches() const
{
    return static_cast<int>(std::count_if(patches.begin(), patches.end(), [](const Patch& p) { return p.onGrid; }));
}

std::string ChartLayout::CanonicalText() const
{
    std::string t = "velvane chart layout 1\nname " + name + "\ngrid " + std::to_string(columns) + " " +
                    std::to_string(rows) + " " + Number(step.x) + " " + Number(step.y) + "\nbox_shrink " +
                    Number(boxShrink) + "\nref_rotation " + Number(refRotation) + "\nexpected " +
                    (expectedSpace.empty() ? "none" : expectedSpace) + "\n";
    for (size_t i = 0; i < patches.size(); ++i) {
        const Patch& p = patches[i];
        t += "patch " + p.label + " " + Number(p.centre.x) + " " + Number(p.centre.y) + " " + Number(p.size.width) +
             " " + Number(p.size.height) + " " +
             (p.onGrid ? std::to_string(p.cell.x) + " " + std::to_string(p.cell.y) : std::string("off"));
        if (i < expected.size()) {
            t += " " + Number(expected[i][0]) + " " + Number(expected[i][1]) + " " + Number(expected[i][2]);
        }
        t += "\n";
    }
    return t;
}

std::vector<std::string> BuiltinChartLayouts()
{
    return {"classic", "sg"};
}

bool BuiltinChartLayout(const std::string& name, ChartLayout& out)
{
    ChartLayout layout;
    if (name == "classic") {
        layout = Classic();
    } else if (name == "sg") {
        std::string error;
        if (!ChartLayoutFromText(kSgText, "sg", layout, error)) {
            return false;  // not reached: the text is this file's own
        }
    } else {
        return false;
    }
    layout.name = name;
    layout.sha256 = Sha256OfBytes(layout.CanonicalText());
    out = std::move(layout);
    return true;
}

bool ChartLayoutFromText(const std::string& text, const std::string& name, ChartLayout& out, std::string& error)
{
    ChartFile file;
    std::string why;
    if (!ParseChartFile(text, file, why)) {
        error = name + ": " + why;
        return false;
    }
    ChartLayout layout;
    layout.name = name;
    try {
        BuildLayout(file, layout);
    } catch (const Refused& r) {
        error = name + ": line " + std::to_string(r.line) + ": " + r.why;
        return false;
    }
    layout.sha256 = Sha256OfBytes(text);
    out = std::move(layout);
    return true;
}

bool ReadChartLayout(const std::string& path, ChartLayout& out, std::string& error)
{
    std::string text, why;
    if (!ReadFileText(path, kMaxChartFileBytes, text, why)) {
        error = path + ": " + why;
        return false;
    }
    if (!ChartLayoutFromText(text, path, out, error)) {
        return false;
    }
    out.name = std::filesystem::path(path).filename().string();
    return true;
}

cv::Vec3d LabOfXYZ(const cv::Vec3d& xyz, const cv::Vec3d& white)
{
    const double in[3] = {xyz[0], xyz[1], xyz[2]}, w[3] = {white[0], white[1], white[2]};
    double lab[3];
    XYZToLab(in, w, lab);
    return {lab[0], lab[1], lab[2]};
}

std::vector<int> NeutralPatches(const std::vector<cv::Vec3d>& lab, double maxChroma)
{
    std::vector<int> out;
    for (size_t i = 0; i < lab.size(); ++i) {
        if (std::hypot(lab[i][1], lab[i][2]) < maxChroma) {
            out.push_back(static_cast<int>(i));
        }
    }
    return out;
}

namespace {

std::vector<double> Ranks(const std::vector<double>& v)
{
    std::vector<size_t> order(v.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return v[a] < v[b]; });
    std::vector<double> rank(v.size());
    for (size_t i = 0; i < order.size();) {
        size_t j = i;
        while (j + 1 < order.size() && v[order[j + 1]] == v[order[i]]) {
            ++j;
        }
        const double mean = (static_cast<double>(i) + static_cast<double>(j)) / 2.0;
        for (size_t k = i; k <= j; ++k) {
            rank[order[k]] = mean;
        }
        i = j + 1;
    }
    return rank;
}

}  // namespace

double RankCorrelation(const std::vector<double>& a, const std::vector<double>& b)
{
    if (a.size() != b.size() || a.size() < 3) {
        return 0.0;
    }
    const std::vector<double> ra = Ranks(a), rb = Ranks(b);
    const double n = static_cast<double>(a.size());
    const double mean = (n - 1.0) / 2.0;
    double sab = 0.0, saa = 0.0, sbb = 0.0;
    for (size_t i = 0; i < ra.size(); ++i) {
        sab += (ra[i] - mean) * (rb[i] - mean);
        saa += (ra[i] - mean) * (ra[i] - mean);
        sbb += (rb[i] - mean) * (rb[i] - mean);
    }
    return saa > 0.0 && sbb > 0.0 ? sab / std::sqrt(saa * sbb) : 0.0;
}

double CameraLightness(const cv::Vec3d& bgr)
{
    // Luma weights: under a colour cast the plain sum ranks saturated
    // patches against L* poorly (rank correlation 0.69 to 0.89 on the
    // Classic in four real photographs, against 0.87 to 0.97 with these).
    return 0.114 * bgr[0] + 0.587 * bgr[1] + 0.299 * bgr[2];
}

int PickPatchOrder(const std::vector<std::vector<cv::Vec3d>>& measured, const std::vector<double>& reference,
                   double* correlation)
{
    int best = -1;
    double bestR = -HUGE_VAL;
    for (size_t k = 0; k < measured.size(); ++k) {
        // Patches not measured (beyond the photograph: negative means) do
        // not count.
        std::vector<double> light, ref;
        for (size_t i = 0; i < measured[k].size() && i < reference.size(); ++i) {
            const cv::Vec3d& m = measured[k][i];
            if (m[0] >= 0.0 && m[1] >= 0.0 && m[2] >= 0.0) {
                light.push_back(CameraLightness(m));
                ref.push_back(reference[i]);
            }
        }
        const double r = RankCorrelation(light, ref);
        if (r > bestR) {
            bestR = r;
            best = static_cast<int>(k);
        }
    }
    if (correlation != nullptr) {
        *correlation = best >= 0 ? bestR : 0.0;
    }
    return best;
}
