// The prepared processor's row kernels held to the plain formula
// (Pipeline::Apply on one colour of doubles), and the row driver's order
// and failures.

#include "CameraScale.h"
#include "Lab.h"
#include "Processor.h"
#include "RowDriver.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A model of each map form, with bounded log tone curves that extrapolate
// (the calibrated kind) or plain cubics (the classic kind).
ColorModel RootPolynomialModel()
{
    // Uses log tone curves that extrapolate proportionally outside 3 to 250 on every channel. The
    // map has six rows of three coefficients, where the affine model has four.
    ColorModel m;
    m.name = "auto";
    m.form = ColorModel::MapForm::kRootPolynomial;
    m.logTone = true;
    m.toneBeyond = ColorModel::ToneBeyond::kProportional;
    // Four tone coefficients per channel, in blue, green, red order, since Tone is later called
    // with the bgr index.
    const double tone[3][4] = {{-4.1, 0.031, -5e-5, 8e-8}, {-4.3, 0.034, -6e-5, 9e-8}, {-3.9, 0.029, -4e-5, 7e-8}};
    const double map[6][3] = {{40, 20, 10}, {30, 70, 5}, {20, 10, 90}, {3, 1, 2}, {1, 2, 1}, {2, 1, 3}};
    for (int c = 0; c < 3; ++c) {
        std::copy(tone[c], tone[c] + 4, m.tone[c]);
        m.toneRange[c][0] = 3.0;
        m.toneRange[c][1] = 250.0;
    }
    for (int t = 0; t < 6; ++t) {
        std::copy(map[t], map[t] + 3, m.map[t]);
    }
    return m;
}

ColorModel AffineModel()
{
    // Only tone and map are set. Every other field keeps ColorModel's defaults.
    ColorModel m;
    const double tone[3][4] = {{0.01, 0.8, 0.001, -1e-6}, {-0.02, 0.9, 0.0005, 1e-6}, {0.0, 1.1, -0.0004, 0.0}};
    const double map[4][3] = {{0.5, 0.4, 0.3}, {0.18, 0.07, 0.95}, {0.36, 0.72, 0.12}, {0.41, 0.21, 0.02}};
    for (int c = 0; c < 3; ++c) {
        std::copy(tone[c], tone[c] + 4, m.tone[c]);
    }
    for (int t = 0; t < 4; ++t) {
        std::copy(map[t], map[t] + 3, m.map[t]);
    }
    return m;
}

// Pixels of every kind of value: each 8-bit level on each channel, then
// random ones; for deeper samples also values between the 8-bit levels and,
// for floats, beyond 0 to 1.
template <typename In>
std::vector<In> Pixels()
{
    // Samples are interleaved, three to a pixel.
    std::vector<In> px;
    std::mt19937 rng(7);
    // 768 pixels come first: for each level v and channel c, one pixel with only channel c set.
    for (int v = 0; v < 256; ++v) {
        for (int c = 0; c < 3; ++c) {
            In p[3] = {};
            if constexpr (std::is_same<In, uint8_t>::value) {
                p[c] = static_cast<In>(v);
            } else if constexpr (std::is_same<In, uint16_t>::value) {
                // 257 * v lands on the 16-bit level matching 8-bit level v, and v % 7 moves it off
                // that level. For v = 10 this gives 2570 + 3 = 2573.
                p[c] = static_cast<In>(257 * v + (v % 7));
            } else {
                p[c] = static_cast<In>(v / 255.0);
            }
            px.insert(px.end(), p, p + 3);
        }
    }
    // 3000 random pixels follow. Floats are drawn from -0.2 to 1.3 so values outside 0 to 1 reach
    // the kernels.
    for (int k = 0; k < 3000; ++k) {
        for (int c = 0; c < 3; ++c) {
            if constexpr (std::is_same<In, uint8_t>::value) {
                px.push_back(static_cast<In>(rng() % 256));
            } else if constexpr (std::is_same<In, uint16_t>::value) {
                px.push_back(static_cast<In>(rng() % 65536));
            } else {
                px.push_back(static_cast<In>(std::uniform_real_distribution<double>(-0.2, 1.3)(rng)));
            }
        }
    }
    // Repeats, for the memo.
    const size_t n = px.size();
    // n is (768 + 3000) * 3 = 11304 samples. Half of that, 5652 samples, is whole pixels, so 1884
    // pixels are repeated and the total is 5652 pixels.
    for (size_t i = 0; i < n / 2; ++i) {
        px.push_back(px[i]);
    }
    return px;
}

template <typename In, typename Out>
void ExpectKernelIsTheFormula(const std::shared_ptr<const Pipeline>& p, SampleType in, SampleType out)
{
    const std::vector<In> px = Pixels<In>();
    const int count = static_cast<int>(px.size() / 3);
    // Each type pair is run through 8 processors: both input orders, output reversed or not, memo
    // on or off.
    for (PixelOrder order : {PixelOrder::kBgr, PixelOrder::kRgb}) {
        for (bool reversed : {false, true}) {
            for (bool memo : {false, true}) {
                ProcessorFormat f;
                f.in = in;
                f.inOrder = order;
                f.out = out;
                f.outReversed = reversed;
                f.memo = memo;
                const Processor processor(p, f);
                std::vector<Out> got(px.size());
                Processor::Worker worker(processor);
                // Run returns how many pixels clipped, which must equal the number of Apply calls
                // that return true.
                const int64_t clipped = worker.Run(px.data(), count, got.data());
                int64_t expectedClipped = 0;
                for (int j = 0; j < count; ++j) {
                    const In* s = &px[3 * static_cast<size_t>(j)];
                    // b is the index of blue: 0 for BGR input and 2 for RGB. So bgr always holds
                    // blue, green and red, whatever the order.
                    const int b = order == PixelOrder::kBgr ? 0 : 2;
                    const double bgr[3] = {CameraValue(s[b]), CameraValue(s[1]), CameraValue(s[2 - b])};
                    double v[3];
                    expectedClipped += p->Apply(bgr, v) ? 1 : 0;
                    // The chain is checked for one of the eight format combinations only, and only
                    // for L*a*b* outputs.
                    if (p->Output() != PipelineOutput::kRgb && memo && reversed && order == PixelOrder::kRgb) {
                        // The pipeline's own steps against the model's plain
                        // chain: MapToXYZ, Bradford, XYZToLab.
                        double lin[3], xyz[3], ref[3];
                        for (int c = 0; c < 3; ++c) {
                            lin[c] = p->Model().Tone(c, bgr[c]);
                        }
                        p->Model().MapToXYZ(lin, xyz);
                        // kLab uses the model's own white. kLabD50 first adapts by Bradford to
                        // D50.
                        if (p->Output() == PipelineOutput::kLab) {
                            XYZToLab(xyz, p->Model().white, ref);
                        } else {
                            Matrix3 adapt;
                            ASSERT_TRUE(BradfordMatrix(p->Model().white, kWhiteD50, adapt));
                            double d50[3];
                            adapt.Apply(xyz, d50);
                            XYZToLab(d50, kWhiteD50, ref);
                        }
                        // memcmp requires identical bits, so any change to the order of
                        // floating-point steps in the pipeline fails here.
                        ASSERT_EQ(std::memcmp(ref, v, sizeof ref), 0) << "pixel " << j;
                    }
                    for (int c = 0; c < 3; ++c) {
                        // Compared with memcmp rather than ==, so a NaN output must match bit for
                        // bit and 0 differs from -0.
                        const Out want = OutputSample<Out>(v[c]);
                        // With reversed output, component c is stored at 2 - c.
                        const Out have = got[3 * static_cast<size_t>(j) + (reversed ? 2 - c : c)];
                        ASSERT_EQ(std::memcmp(&want, &have, sizeof(Out)), 0)
                            << "pixel " << j << " component " << c << (memo ? " memo" : "") << " order "
                            << static_cast<int>(order) << (reversed ? " reversed" : "");
                    }
                }
                EXPECT_EQ(clipped, expectedClipped);
            }
        }
    }
}

// One output form of a pipeline; name is used only in the trace.
struct PipelineCase {
    const char* name;
    PipelineOutput output;
    RgbSpaceId space;
};

}  // namespace

TEST(Processor, EveryKernelGivesTheFormulasNumbersBitForBit)
{
    const PipelineCase cases[] = {
        {"lab", PipelineOutput::kLab, RgbSpaceId::kSrgb},
        {"lab-d50", PipelineOutput::kLabD50, RgbSpaceId::kSrgb},
        {"srgb", PipelineOutput::kRgb, RgbSpaceId::kSrgb},
        {"prophoto", PipelineOutput::kRgb, RgbSpaceId::kProPhoto},
    };
    for (const ColorModel& model : {RootPolynomialModel(), AffineModel()}) {
        for (const PipelineCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (model.form == ColorModel::MapForm::kAffine ? " affine" : " root"));
            const auto p = std::make_shared<const Pipeline>(model, c.output, c.space);
            ExpectKernelIsTheFormula<uint8_t, double>(p, SampleType::kU8, SampleType::kF64);
            ExpectKernelIsTheFormula<uint8_t, float>(p, SampleType::kU8, SampleType::kF32);
            ExpectKernelIsTheFormula<uint16_t, double>(p, SampleType::kU16, SampleType::kF64);
            ExpectKernelIsTheFormula<float, float>(p, SampleType::kF32, SampleType::kF32);
            // Integer outputs are tried only for RGB, since L*a*b* in 8-bit samples is refused.
            if (c.output == PipelineOutput::kRgb) {
                ExpectKernelIsTheFormula<uint8_t, uint8_t>(p, SampleType::kU8, SampleType::kU8);
                ExpectKernelIsTheFormula<uint8_t, uint16_t>(p, SampleType::kU8, SampleType::kU16);
                ExpectKernelIsTheFormula<uint16_t, uint16_t>(p, SampleType::kU16, SampleType::kU16);
                ExpectKernelIsTheFormula<float, uint8_t>(p, SampleType::kF32, SampleType::kU8);
            }
        }
    }
}

TEST(Processor, RefusesWhatDoesNotFit)
{
    const auto lab = std::make_shared<const Pipeline>(AffineModel(), PipelineOutput::kLab);
    ProcessorFormat f;
    f.out = SampleType::kU8;
    // The second argument is left out, so this pipeline uses the default RGB space.
    EXPECT_THROW(Processor(lab, f), std::invalid_argument);  // L*a*b* in 8-bit samples
    ColorModel notFinite = AffineModel();
    // One non-finite map coefficient is enough for the pipeline to be refused.
    notFinite.map[1][1] = std::nan("");
    EXPECT_THROW(Pipeline(notFinite, PipelineOutput::kLab), std::invalid_argument);
    ColorModel farWhite = AffineModel();
    farWhite.white[0] = 1000.0;  // no light: Bradford's cone responses turn negative
    farWhite.white[2] = 0.0;
    // Only the two outputs shown are tried with this white; kLab is not among them.
    EXPECT_THROW(Pipeline(farWhite, PipelineOutput::kRgb), std::invalid_argument);
    EXPECT_THROW(Pipeline(farWhite, PipelineOutput::kLabD50), std::invalid_argument);
}

namespace {

// Fills each block with its row numbers and records the order of writes.
class RecordingSink : public RowSink {
public:
    // Compared with a block's first row only, so it must lie on a block boundary to take effect.
    int failAt = -1;   // Write returns false at this block's first row
    int throwAt = -1;  // Fill throws at this row
    bool badAlloc = false;
    std::vector<int> written;

    // Writes the row numbers first to last - 1 as ints and returns their byte count. The buffer
    // must hold last - first ints.
    size_t Fill(int, int first, int last, char* buffer) override
    {
        // A row anywhere inside the block [first, last) makes the whole block throw.
        if (throwAt >= first && throwAt < last) {
            if (badAlloc) {
                throw std::bad_alloc();
            }
            throw std::runtime_error("fill");
        }
        int* rows = reinterpret_cast<int*>(buffer);
        for (int y = first; y < last; ++y) {
            rows[y - first] = y;
        }
        return sizeof(int) * static_cast<size_t>(last - first);
    }

    bool Write(int first, int last, const char* buffer, size_t length) override
    {
        // The length handed to Write must be exactly the count Fill returned for that block.
        EXPECT_EQ(length, sizeof(int) * static_cast<size_t>(last - first));
        if (first == failAt) {
            return false;
        }
        const int* rows = reinterpret_cast<const int*>(buffer);
        written.insert(written.end(), rows, rows + (last - first));
        return true;
    }
};

}  // namespace

// 517 rows leaves a short last block for every size tried: 517 = 8 * 64 + 5, a remainder of 1 for
// 3, and a single block of 517 for 1000.
TEST(RowDriver, WritesEveryRowInOrderWhateverTheThreadsAndBlocks)
{
    for (int threads : {1, 2, 3, 8}) {
        for (int blockRows : {1, 3, 64, 1000}) {
            for (int buffers : {1, 2}) {
                RecordingSink sink;
                RowDriverOptions o;
                o.buffersPerThread = buffers;
                o.rows = 517;
                o.blockRows = blockRows;
                // The buffer holds exactly one block of ints.
                o.bufferBytes = sizeof(int) * static_cast<size_t>(blockRows);
                o.threads = threads;
                ASSERT_EQ(DriveRows(o, sink), RowDriverResult::kDone);
                ASSERT_EQ(sink.written.size(), 517u) << threads << " threads, blocks of " << blockRows;
                for (int y = 0; y < 517; ++y) {
                    ASSERT_EQ(sink.written[static_cast<size_t>(y)], y);
                }
            }
        }
    }
}

TEST(RowDriver, AFailedWriteOrAThrowingFillStopsTheWork)
{
    struct Case {
        int failAt, throwAt;
        bool badAlloc;
        RowDriverResult result;
    };
    // Blocks of 10 rows mean row 40 starts block 40 to 49 and row 41 falls inside it. A failed
    // write stops the work, a thrown error fails it, and bad_alloc reports out of memory.
    const Case cases[] = {
        {40, -1, false, RowDriverResult::kStopped},
        {-1, 41, false, RowDriverResult::kFailed},
        {-1, 41, true, RowDriverResult::kOutOfMemory},
    };
    for (const Case& c : cases) {
        RecordingSink sink;
        sink.failAt = c.failAt;
        sink.throwAt = c.throwAt;
        sink.badAlloc = c.badAlloc;
        RowDriverOptions o;
        o.rows = 400;
        o.blockRows = 10;
        o.bufferBytes = sizeof(int) * 10;
        o.threads = 2;
        EXPECT_EQ(DriveRows(o, sink), c.result);
        // Nothing after the failing block is written, and what is written
        // is the start of the rows in order.
        EXPECT_LE(sink.written.size(), 40u);
        for (size_t y = 0; y < sink.written.size(); ++y) {
            EXPECT_EQ(sink.written[y], static_cast<int>(y));
        }
    }
}
