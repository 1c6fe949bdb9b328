/*
 * Converts camera colours in three prepared steps: tone curves, the model's map to X, Y, Z, and
 * the output step. Pipeline builds the tables and the output matrix once, and its const methods
 * only read them; the 16-bit tone table is the exception and is built on first use under a once
 * flag. RunKernel runs ToneRow, MapRow, OutputRow and Store over chunks of 256 pixels,
 * instantiated for each input and output sample type. Processor picks one instantiation when it is
 * constructed. Worker adds a per-thread memo for 8-bit input that sends only the memo's misses
 * through that same kernel.
 */
#include "Processor.h"

#include "CameraScale.h"
#include "Lab.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>

Pipeline::Pipeline(const ColorModel& model, PipelineOutput output, RgbSpaceId space)
    : model_(model), output_(output), affine_(model.form == ColorModel::MapForm::kAffine)
{
    // The finiteness check comes before any table or matrix is built, so a rejected model leaves
    // nothing half-prepared.
    if (!model.IsFinite()) {
        throw std::invalid_argument("the model has coefficients that are not finite");
    }
    model.ToneTable(tone8_);
    adapt_ = Matrix3::Identity();
    if (output == PipelineOutput::kLabD50) {
        if (!BradfordMatrix(model.white, kWhiteD50, adapt_)) {
            throw std::invalid_argument(
                "its white cannot be adapted to D50 (Bradford's cone responses of it are not all positive)");
        }
    } else if (output == PipelineOutput::kRgb) {
        const RgbSpaceDefinition& def = RgbSpace(space);
        curve_ = def.curve;
        double white[3];
        RgbSpaceWhite(def, white);
        Matrix3 adapt;
        if (!BradfordMatrix(model.white, white, adapt)) {
            throw std::invalid_argument("its white cannot be adapted to " + std::string(def.name) +
                                        "'s (Bradford's cone responses of it are not all positive)");
        }
        // toRgb * adapt applies the Bradford adaptation first and then the space's XYZ-to-RGB
        // matrix, so one matrix product per pixel does both.
        Matrix3 toRgb;
        RgbToXYZ(def).Inverse(toRgb);
        adapt_ = toRgb * adapt;
        // Folding the division by 100 into the matrix maps the white's Y = 100 to a linear value
        // of 1, the top of the clip range in OutputRow.
        for (auto& row : adapt_.m) {
            for (double& v : row) {
                v /= 100.0;  // the models' X, Y, Z have Y = 100 at their white
            }
        }
    }
}

const double* Pipeline::ToneTable16() const
{
    // Every caller waits until the 3 x 65536 table is complete, and tone16_ is set only after it
    // is filled. By the std::call_once rule, if the allocation throws the flag stays unset and a
    // later call tries again.
    std::call_once(tone16Once_, [this] {
        std::unique_ptr<double[]> t(new double[3 * 65536]);
        for (int c = 0; c < 3; ++c) {
            for (int v = 0; v < 65536; ++v) {
                t[c * 65536 + v] = model_.Tone(c, CameraValue(static_cast<uint16_t>(v)));
            }
        }
        tone16_ = std::move(t);
    });
    return tone16_.get();
}

void Pipeline::MapRow(double* row, int count) const
{
    const double(*m)[3] = model_.map;
    // The affine form has four terms per output, and the first is the constant 1, so row 0 of the
    // map is the offset. The root-polynomial form has six terms, and none is constant.
    if (affine_) {
        for (int j = 0; j < count; ++j) {
            double* p = row + 3 * j;
            const double b = p[0], g = p[1], r = p[2];
            for (int o = 0; o < 3; ++o) {
                // Terms (1, b, g, r) times the coefficient column, summed
                // from zero in term order, as MapToXYZ does.
                double s = 0.0;
                s += 1.0 * m[0][o];
                s += b * m[1][o];
                s += g * m[2][o];
                s += r * m[3][o];
                p[o] = s;
            }
        }
        return;
    }
    // The root-polynomial terms written out, without the term array and the
    // calls of MapToXYZ per pixel: its operations in its order.
    for (int j = 0; j < count; ++j) {
        double* p = row + 3 * j;
        const double b = p[0], g = p[1], r = p[2];
        const double t3 = std::sqrt(ColorModel::NonNegative(b * g));
        const double t4 = std::sqrt(ColorModel::NonNegative(g * r));
        const double t5 = std::sqrt(ColorModel::NonNegative(b * r));
        for (int o = 0; o < 3; ++o) {
            double s = 0.0;
            s += b * m[0][o];
            s += g * m[1][o];
            s += r * m[2][o];
            s += t3 * m[3][o];
            s += t4 * m[4][o];
            s += t5 * m[5][o];
            p[o] = s;
        }
    }
}

int64_t Pipeline::OutputRow(double* row, int count, bool* clippedEach) const
{
    // The L*a*b* outputs never clip, so every flag is cleared here. The R, G, B branch below sets
    // each flag itself.
    if (clippedEach && output_ != PipelineOutput::kRgb) {
        std::fill(clippedEach, clippedEach + count, false);
    }
    switch (output_) {
    case PipelineOutput::kLab:
        XYZToLabRow(row, model_.white, count, row);
        return 0;
    case PipelineOutput::kLabD50:
        for (int j = 0; j < count; ++j) {
            double* p = row + 3 * j;
            // The copy is needed because Apply writes into p, which is also its input.
            const double xyz[3] = {p[0], p[1], p[2]};
            adapt_.Apply(xyz, p);
        }
        XYZToLabRow(row, kWhiteD50, count, row);
        return 0;
    case PipelineOutput::kRgb:
        break;
    }
    int64_t clipped = 0;
    for (int j = 0; j < count; ++j) {
        double* p = row + 3 * j;
        const double xyz[3] = {p[0], p[1], p[2]};
        double linear[3];
        adapt_.Apply(xyz, linear);
        bool out = false;
        for (int i = 0; i < 3; ++i) {
            double v = linear[i];
            // A tiny tolerance keeps the white itself (1 up to rounding)
            // from counting as clipped.
            if (!(v >= -1e-9 && v <= 1.0 + 1e-9)) {
                out = true;
            }
            // Out-of-range values are clamped before encoding: a linear 1.2 becomes 1 and counts
            // as clipped, while 1.0000000005 becomes 1 and does not count.
            v = std::isnan(v) ? 0.0 : std::fmin(std::fmax(v, 0.0), 1.0);
            // The encoded value is clamped again, so the stored R, G, B always lies in [0, 1].
            p[i] = std::fmin(std::fmax(curve_.Encode(v), 0.0), 1.0);
        }
        clipped += out ? 1 : 0;
        if (clippedEach) {
            clippedEach[j] = out;
        }
    }
    return clipped;
}

// Apply uses the kernels' own MapRow and OutputRow with a count of 1. Only the tone step differs:
// it calls the curve where the kernels may use tables.
bool Pipeline::Apply(const double bgr[3], double out[3]) const
{
    for (int c = 0; c < 3; ++c) {
        out[c] = model_.Tone(c, bgr[c]);
    }
    MapRow(out, 1);
    return OutputRow(out, 1) != 0;
}

bool Pipeline::ApplyXYZ(const double xyz[3], double out[3]) const
{
    out[0] = xyz[0];
    out[1] = xyz[1];
    out[2] = xyz[2];
    return OutputRow(out, 1) != 0;
}

bool Pipeline::ApplyLinear(const double lin[3], double out[3]) const
{
    out[0] = lin[0];
    out[1] = lin[1];
    out[2] = lin[2];
    MapRow(out, 1);
    return OutputRow(out, 1) != 0;
}

int SampleBytes(SampleType type)
{
    switch (type) {
    case SampleType::kU8:
        return 1;
    case SampleType::kU16:
        return 2;
    case SampleType::kF32:
        return 4;
    case SampleType::kF64:
        return 8;
    }
    // This value is reached only for a SampleType outside the four enumerators.
    return 0;
}

namespace {

// Pixels per step of a kernel: the working row stays in the first-level
// cache and on the stack.
constexpr int kChunk = 256;

// Linear B, G, R of `n` pixels into `lin`.
template <typename In>
void ToneRow(const Pipeline& p, const In* in, int n, bool rgbIn, double* lin)
{
    // For R, G, B input the first and third sample indices swap, so lin always holds B, G, R.
    const int ib = rgbIn ? 2 : 0;
    const int ir = rgbIn ? 0 : 2;
    if constexpr (std::is_same<In, uint8_t>::value) {
        const auto& t = p.ToneTable8();
        for (int j = 0; j < n; ++j) {
            const In* s = in + 3 * j;
            double* d = lin + 3 * j;
            d[0] = t[0][s[ib]];
            d[1] = t[1][s[1]];
            d[2] = t[2][s[ir]];
        }
    } else if constexpr (std::is_same<In, uint16_t>::value) {
        const double* t = p.ToneTable16();
        for (int j = 0; j < n; ++j) {
            const In* s = in + 3 * j;
            double* d = lin + 3 * j;
            d[0] = t[s[ib]];
            d[1] = t[65536 + s[1]];
            d[2] = t[2 * 65536 + s[ir]];
        }
    } else {
        const ColorModel& m = p.Model();
        for (int j = 0; j < n; ++j) {
            const In* s = in + 3 * j;
            double* d = lin + 3 * j;
            d[0] = m.Tone(0, CameraValue(s[ib]));
            d[1] = m.Tone(1, CameraValue(s[1]));
            d[2] = m.Tone(2, CameraValue(s[ir]));
        }
    }
}

// When reversed is set, the first and third samples change places. For example, L*, a*, b* is
// stored as b*, a*, L*.
template <typename Out>
void Store(const double* row, int n, bool reversed, Out* out)
{
    const int i0 = reversed ? 2 : 0;
    const int i2 = reversed ? 0 : 2;
    for (int j = 0; j < n; ++j) {
        const double* s = row + 3 * j;
        Out* d = out + 3 * j;
        d[i0] = OutputSample<Out>(s[0]);
        d[1] = OutputSample<Out>(s[1]);
        d[i2] = OutputSample<Out>(s[2]);
    }
}

// Each pass handles at most kChunk pixels on a 6 KiB stack row. For example, count 600 runs as
// chunks of 256, 256 and 88, and `at` offsets both input and output by three samples per pixel.
template <typename In, typename Out>
int64_t RunKernel(const Pipeline& p, const ProcessorFormat& f, const void* inv, int count, void* outv,
                  bool* clippedEach)
{
    const In* in = static_cast<const In*>(inv);
    Out* out = static_cast<Out*>(outv);
    const bool rgbIn = f.inOrder == PixelOrder::kRgb;
    double row[3 * kChunk];
    int64_t clipped = 0;
    for (int start = 0; start < count; start += kChunk) {
        const int n = std::min(kChunk, count - start);
        const size_t at = 3 * static_cast<size_t>(start);
        ToneRow(p, in + at, n, rgbIn, row);
        p.MapRow(row, n);
        // The flag array is offset by start, so flag j of a chunk lands at the pixel's overall
        // index.
        clipped += p.OutputRow(row, n, clippedEach ? clippedEach + start : nullptr);
        Store(row, n, f.outReversed, out + at);
    }
    return clipped;
}

// Both kF64 and any value outside the enumerators get the double kernel.
template <typename In>
int64_t (*KernelFor(SampleType out))(const Pipeline&, const ProcessorFormat&, const void*, int, void*, bool*)
{
    switch (out) {
    case SampleType::kU8:
        return RunKernel<In, uint8_t>;
    case SampleType::kU16:
        return RunKernel<In, uint16_t>;
    case SampleType::kF32:
        return RunKernel<In, float>;
    case SampleType::kF64:
        break;
    }
    return RunKernel<In, double>;
}

}  // namespace

Processor::Processor(std::shared_ptr<const Pipeline> pipeline, const ProcessorFormat& format)
    : pipeline_(std::move(pipeline)), format_(format)
{
    const bool integerOut = format.out == SampleType::kU8 || format.out == SampleType::kU16;
    // Integer samples are accepted only for R, G, B, whose values OutputRow has already clamped to
    // [0, 1].
    if (integerOut && pipeline_->Output() != PipelineOutput::kRgb) {
        throw std::invalid_argument("L*a*b* values need floating-point samples");
    }
    // A memo entry holds 12 bytes, which is three samples of at most 4 bytes. kF64 would need 24,
    // so the memo is dropped for it and for every input other than kU8.
    format_.memo = format.memo && format.in == SampleType::kU8 && format.out != SampleType::kF64;
    switch (format.in) {
    case SampleType::kU8:
        kernel_ = KernelFor<uint8_t>(format.out);
        break;
    case SampleType::kU16:
        kernel_ = KernelFor<uint16_t>(format.out);
        break;
    case SampleType::kF32:
        kernel_ = KernelFor<float>(format.out);
        break;
    case SampleType::kF64:
    // Any value outside the enumerators reads as doubles.
    default:
        kernel_ = KernelFor<double>(format.out);
        break;
    }
}

int64_t Processor::Run(const void* in, int count, void* out) const
{
    // No flags are requested, and this call uses only const state, so threads may share one
    // Processor here.
    return kernel_(*pipeline_, format_, in, count, out, nullptr);
}

namespace {

// Pixels whose memo misses are converted together: long enough for the
// vectorised cube roots, short enough that their buffers stay small.
constexpr int kMissRun = 4096;

// A fixed-size copy per pixel size, cheaper than a copy of a size known only
// when running.
template <size_t kBytes>
void CopyPixel(unsigned char* d, const unsigned char* s)
{
    std::memcpy(d, s, kBytes);
}

}  // namespace

// The miss buffers are sized once for kMissRun pixels at the largest memo layout of 12 bytes, so
// Run never allocates. Without a memo, Worker holds nothing.
Processor::Worker::Worker(const Processor& processor) : processor_(processor)
{
    if (processor.format_.memo) {
        memo_ = std::make_unique<ColourMemo<Finished>>();
        missAt_.reset(new int[kMissRun]);
        missIn_.reset(new uint8_t[3 * kMissRun]);
        missOut_.reset(new unsigned char[12 * static_cast<size_t>(kMissRun)]);
        missClipped_.reset(new bool[kMissRun]);
    }
}

int64_t Processor::Worker::Run(const void* inv, int count, void* outv)
{
    if (!memo_) {
        return processor_.Run(inv, count, outv);
    }
    const uint8_t* in = static_cast<const uint8_t*>(inv);
    unsigned char* out = static_cast<unsigned char*>(outv);
    // With the memo on, the output is kU8, kU16 or kF32, so a pixel takes 3, 6 or 12 bytes.
    const size_t pixelBytes = 3 * static_cast<size_t>(SampleBytes(processor_.format_.out));
    void (*copy)(unsigned char*, const unsigned char*) = pixelBytes == 3   ? CopyPixel<3>
                                                         : pixelBytes == 6 ? CopyPixel<6>
                                                                           : CopyPixel<12>;
    int64_t clipped = 0;
    // Each run of up to 4096 pixels is done in two passes. Hits are copied at once, and misses are
    // packed into missIn_, with missAt_ recording their places.
    for (int start = 0; start < count; start += kMissRun) {
        const int n = std::min(kMissRun, count - start);
        const uint8_t* px0 = in + 3 * static_cast<size_t>(start);
        unsigned char* out0 = out + pixelBytes * static_cast<size_t>(start);
        int misses = 0;
        for (int x = 0; x < n; ++x) {
            const uint8_t* px = px0 + 3 * x;
            const Finished* f = memo_->Find(ColourMemo<Finished>::Key(px));
            if (f) {
                copy(out0 + pixelBytes * static_cast<size_t>(x), f->bytes);
                clipped += f->clipped ? 1 : 0;
            } else {
                missAt_[misses] = x;
                std::memcpy(&missIn_[3 * static_cast<size_t>(misses)], px, 3);
                ++misses;
            }
        }
        // A run with no misses calls the kernel with count 0, which does nothing. The kernel's
        // count covers only the misses, so hits and misses are each counted once.
        clipped += processor_.kernel_(*processor_.pipeline_, processor_.format_, missIn_.get(), misses, missOut_.get(),
                                      missClipped_.get());
        for (int m = 0; m < misses; ++m) {
            const int x = missAt_[m];
            const unsigned char* v = &missOut_[pixelBytes * static_cast<size_t>(m)];
            // Entries are stored only after the kernel runs, so a colour that repeats within one
            // run misses each time and is converted more than once. Every copy gets the same
            // output.
            Finished& f = memo_->Put(ColourMemo<Finished>::Key(px0 + 3 * x));
            copy(f.bytes, v);
            f.clipped = missClipped_[m];
            // Scattering back through missAt_ puts each result at its original pixel, so the
            // output order matches the input whatever mix of hits and misses the run had.
            copy(out0 + pixelBytes * static_cast<size_t>(x), v);
        }
    }
    return clipped;
}
