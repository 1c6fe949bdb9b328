/*
 * Fits a tone-then-map colour model in two least-squares stages: cubic tone curves from the
 * neutral ladder, then the map from tone-linearised camera values to XYZ on the kUsed patches. The
 * tone stage goes through CMRegressionLinear and the map stage through SolveLeastSquares; the
 * optional CIEDE2000 refinement then changes only the map. Everything is built in a local model
 * and copied into `model` only on success, so a refusal leaves it as it was.
 */
#include "ReflectanceModelFit.h"

#include "DeltaE00Refinement.h"
#include "FormatText.h"
#include "LeastSquares.h"
#include "UsedRows.h"

#include <algorithm>
#include <cmath>

namespace {

const char* const kChannelNames[3] = {"blue", "green", "red"};

}  // namespace

bool FitReflectanceModel(const ModelInfo& info, bool logTone, ColorModel::ToneBeyond beyond, const cv::Mat& patches,
                         const cv::Mat& xyz, const std::vector<int>& neutrals, const std::vector<char>& use,
                         const FitOptions& options, ColorModel& model, std::string& error)
{
    // The neutrals the tone curves see (kUsed or kToneOnly), in ladder order.
    std::vector<int> ladder;
    for (int k : neutrals) {
        // Patches marked kToneOnly still feed the tone curves; only kUnused ones drop out.
        if (use[static_cast<size_t>(k)] != kUnused) {
            ladder.push_back(k);
        }
    }
    // Four points at least, matching the four coefficients of each cubic.
    if (ladder.size() < 4) {
        error = "fewer than 4 neutral patches for the tone curves";
        return false;
    }
    const int rows = static_cast<int>(ladder.size());
    cv::Mat neutralBgr(rows, 3, CV_32FC1), targets(rows, 1, CV_64FC1);
    for (int i = 0; i < rows; ++i) {
        const int k = ladder[static_cast<size_t>(i)];
        patches.row(k).copyTo(neutralBgr.row(i));
        const double y = xyz.at<double>(k, 1) / 100.0;
        // The logarithm needs a positive Y; the negated test also refuses not-a-number.
        if (logTone && !(y > 0.0)) {
            error = "a neutral patch's reference Y is not above zero";
            return false;
        }
        targets.at<double>(i, 0) = logTone ? std::log(y) : y;
    }
    CMRegressionLinear tone;
    tone.FitToneCurvesTo(neutralBgr, targets);
    if (tone.Singular()) {
        error = "the tone fit is singular (the neutral patches do not determine it)";
        return false;
    }
    ColorModel m;
    std::copy(options.white, options.white + 3, m.white);
    m.name = info.name;
    m.form = info.form;
    m.logTone = logTone;
    const cv::Mat& t = tone.Coefficients();
    for (int c = 0; c < 3; ++c) {
        for (int k = 0; k < 4; ++k) {
            // The tone fit's coefficients come in blocks of four rows per channel: channel c's
            // cubic is read from rows 4c to 4c+3 of column c.
            m.tone[c][k] = t.at<double>(4 * c + k, c);
        }
        // The cubic must rise over the neutral patches' range.
        double lo = 255.0, hi = 0.0;
        for (int k : ladder) {
            lo = std::min(lo, static_cast<double>(patches.at<float>(k, c)));
            hi = std::max(hi, static_cast<double>(patches.at<float>(k, c)));
        }
        // Steps of 0.25 from lo: with lo 40 and hi 41 it compares Tone at 40.25 against 40, and so
        // on up to 41 against 40.75, so any flat or falling quarter step is refused; the last step
        // is clipped to hi.
        for (double v = lo; v < hi; v += 0.25) {
            if (!(m.Tone(c, std::min(v + 0.25, hi)) > m.Tone(c, v))) {
                error = FormatText(
                    "the %s tone curve does not rise over the neutral patches' range %.1f to %.1f (it turns near %.1f)",
                    kChannelNames[c], lo, hi, v);
                return false;
            }
        }
        // Beyond the neutrals the curve goes on along its end slopes: a
        // cubic fitted to a few points is not to be trusted further.
        m.toneRange[c][0] = lo;
        m.toneRange[c][1] = hi;
        m.toneBeyond = beyond;
    }

    const cv::Mat samples = UsedRows(patches, use);
    const cv::Mat reference = UsedRows(xyz, use);
    const int n = samples.rows;
    const int terms = ColorModel::TermCount(m.form);
    cv::Mat design(n, terms, CV_64FC1);
    for (int r = 0; r < n; ++r) {
        double lin[3];
        for (int c = 0; c < 3; ++c) {
            lin[c] = m.Tone(c, samples.at<float>(r, c));
        }
        ColorModel::Terms(m.form, lin, design.ptr<double>(r));
    }
    cv::Mat coef;
    // The solver also refuses when n < terms, so the message tells which of the two causes
    // applies.
    if (!SolveLeastSquares(design, reference, coef)) {
        error = n < terms ? "fewer patches than the map has terms"
                          : "the fit to X, Y, Z is singular (the patches do not determine it)";
        return false;
    }
    for (int k = 0; k < terms; ++k) {
        for (int o = 0; o < 3; ++o) {
            m.map[k][o] = coef.at<double>(k, o);
        }
    }
    if (!m.IsFinite()) {
        error = "the fit gives coefficients that are not finite numbers";
        return false;
    }
    if (options.refine || options.preserveWhite) {
        // The white passed is neutrals[0], whatever `use` marks for it.
        RefineMapInDeltaE00(m, patches, xyz, use, options.preserveWhite, neutrals.front());
        if (!m.IsFinite()) {
            error = "the refinement gives coefficients that are not finite numbers";
            return false;
        }
    }
    model = m;
    return true;
}
