#pragma once

#include "Adaptation.h"
#include "ColorModel.h"
#include "ColourMemo.h"
#include "RgbSpace.h"

#include <cstdint>
#include <memory>
#include <mutex>

// The conversion of camera colours, prepared once and run on any number of
// pixels: one chain of steps for one colour and for whole rows.
//
//   tone    each channel's tone curve (8-bit: tables of every value made at
//           preparation; 16-bit: tables of every value made on first use;
//           floating point: the curve itself)
//   map     the model's terms of the linear B, G, R to X, Y, Z
//   output  L*a*b* against the model's white; or L*a*b* against D50 (the
//           ICC connection space) after Bradford adaptation; or the encoded
//           R, G, B of an output space after Bradford adaptation to its
//           white, clipped into [0, 1]
//
// A Pipeline holds the prepared steps; a Processor runs them on one pixel
// layout into one sample type, through a row kernel chosen when it is made.
// Pipeline::Apply on one colour of doubles is the plain formula that every
// kernel gives bit for bit (the tests hold them to it).

enum class PipelineOutput {
    kLab,     // L*, a*, b* against the model's white
    kLabD50,  // L*, a*, b* against D50 (96.42, 100, 82.49)
    kRgb,     // encoded R, G, B of an output space, 0 to 1
};

class Pipeline {
public:
    // Needs a model with finite coefficients (ColorModel::IsFinite). Throws
    // std::invalid_argument with the reason when the model's white cannot be
    // adapted to the output's.
    Pipeline(const ColorModel& model, PipelineOutput output, RgbSpaceId space = RgbSpaceId::kSrgb);

    PipelineOutput Output() const { return output_; }
    const ColorModel& Model() const { return model_; }
    // The output step's matrix: for kLabD50 the Bradford adaptation to D50
    // (what an ICC profile's chromatic adaptation tag records); for kRgb
    // X, Y, Z (Y = 100) to the space's linear R, G, B; else the identity.
    const Matrix3& OutputMatrix() const { return adapt_; }

    // One colour through the chain: camera B, G, R on the 0-255 scale (any
    // real values) to the output's three values. True when an R, G, B
    // output was clipped.
    bool Apply(const double bgr[3], double out[3]) const;
    // The same from linear B, G, R (the tone curves' values).
    bool ApplyLinear(const double lin[3], double out[3]) const;
    // The output step alone, from X, Y, Z (Y = 100 at the model's white).
    bool ApplyXYZ(const double xyz[3], double out[3]) const;

    // The steps, for the row kernels.
    const double (&ToneTable8() const)[3][256] { return tone8_; }
    // 3 x 65536 values, channel after channel: Tone(c, v / 257).
    const double* ToneTable16() const;
    // `count` linear B, G, R in place to X, Y, Z: each the terms times their
    // coefficients summed from zero in term order, as ColorModel::MapToXYZ.
    void MapRow(double* row, int count) const;
    // `count` X, Y, Z in place to the output; R, G, B are also clipped and
    // encoded. Returns how many colours were clipped.
    int64_t OutputRow(double* row, int count, bool* clippedEach = nullptr) const;

private:
    ColorModel model_;
    PipelineOutput output_;
    bool affine_;
    double tone8_[3][256];
    mutable std::once_flag tone16Once_;
    mutable std::unique_ptr<double[]> tone16_;
    Matrix3 adapt_;  // X, Y, Z (model's white, Y = 100) to D50 X, Y, Z, or to the space's linear R, G, B
    TransferCurve curve_{};
};

// What a processor reads and writes.
enum class SampleType { kU8, kU16, kF32, kF64 };
// The order of an input pixel's three channels: OpenCV's B, G, R or R, G, B.
enum class PixelOrder { kBgr, kRgb };

struct ProcessorFormat {
    SampleType in = SampleType::kU8;
    PixelOrder inOrder = PixelOrder::kBgr;
    SampleType out = SampleType::kF64;  // kU8 and kU16 for R, G, B only
    // False: L*, a*, b* or R, G, B in that order; true: the last first
    // (b*, a*, L*: OpenCV's B, G, R places, which its writers store as R,
    // G, B; or B, G, R for OpenCV images).
    bool outReversed = false;
    // 8-bit input and samples other than kF64 only: keep each colour's
    // finished output in a memo (per Worker, about 1.3 MiB), for
    // photographs, whose colours repeat.
    bool memo = false;
};

class Processor {
public:
    // Throws std::invalid_argument when the format does not suit the
    // pipeline (integer samples of L*a*b*).
    Processor(std::shared_ptr<const Pipeline> pipeline, const ProcessorFormat& format);

    const Pipeline& Steps() const { return *pipeline_; }
    const ProcessorFormat& Format() const { return format_; }

    // Converts `count` interleaved pixels at `in` to `count` x 3 samples at
    // `out`; returns how many were clipped (R, G, B output). Thread-safe and
    // allocation-free; never uses the memo.
    int64_t Run(const void* in, int count, void* out) const;

    // A thread's working state: the memo when the format asks for one.
    // Throws std::bad_alloc.
    class Worker {
    public:
        explicit Worker(const Processor& processor);
        int64_t Run(const void* in, int count, void* out);

    private:
        // A colour's output samples as the format lays them out.
        struct Finished {
            unsigned char bytes[12];
            bool clipped;
        };
        const Processor& processor_;
        std::unique_ptr<ColourMemo<Finished>> memo_;
        // The pixels of a run that the memo does not hold: their places,
        // their colours, their output and whether each was clipped.
        std::unique_ptr<int[]> missAt_;
        std::unique_ptr<uint8_t[]> missIn_;
        std::unique_ptr<unsigned char[]> missOut_;
        std::unique_ptr<bool[]> missClipped_;
    };

private:
    using Kernel = int64_t (*)(const Pipeline&, const ProcessorFormat&, const void*, int, void*, bool*);

    std::shared_ptr<const Pipeline> pipeline_;
    ProcessorFormat format_;
    Kernel kernel_;
    friend class Worker;
};

// Bytes per sample of a sample type.
int SampleBytes(SampleType type);
