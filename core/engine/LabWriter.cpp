#include "LabWriter.h"

#include "LabTextCache.h"
#include "NumberFormat.h"

#include "ImageRows.h"
#include "RowDriver.h"

#include <omp.h>

#include <memory>
#include <new>
#include <vector>

namespace {

// About this many pixels go into one block of work.
constexpr int kBlockPixels = 1 << 16;

// A thread whose colour cache served fewer than this share of a block's
// pixels converts its next kCacheRestBlocks blocks without it, then tries it
// again.
constexpr double kCacheMinHitRate = 0.5;
constexpr int kCacheRestBlocks = 32;

char* AppendSeparator(char* p)
{
    p[0] = ',';
    p[1] = ' ';
    return p + 2;
}

}  // namespace

size_t LabRowTextCapacity(int width)
{
    // Every value with its separator, the newline, and room for what the
    // formatter and the colour cache may write past the end of the text.
    return static_cast<size_t>(width) * 3 * (velvane::kFormatG6MaxChars + 2) + 1 + 64;
}

char* FormatLabRow(const double* lab, int width, char* p)
{
    const int count = 3 * width;
    for (int k = 0; k < count; ++k) {
        p = velvane::FormatG6(lab[k], p);
        if (k != count - 1) {
            p = AppendSeparator(p);
        }
    }
    *p++ = '\n';
    return p;
}

int LabBlockRows(int width)
{
    return width <= 0 || width >= kBlockPixels ? 1 : kBlockPixels / width;
}

namespace {

// Converts blocks of rows into text (Fill, on every thread) and writes the
// blocks in row order (Write).
class TextSink : public RowSink {
public:
    TextSink(const cv::Mat& image, const Processor& processor, OutputFile& out, PixelProgress* progress,
             LabCacheUse cacheUse, int threads)
        : image_(image), processor_(processor), out_(out), progress_(progress), cacheUse_(cacheUse),
          threads_(static_cast<size_t>(threads))
    {
    }

    void Begin(int thread) override
    {
        Thread& t = threads_[static_cast<size_t>(thread)];
        t.lab.resize(static_cast<size_t>(image_.cols) * 3);
        // Deeper colours hardly repeat: no memo for them.
        if (cacheUse_ != LabCacheUse::kNever && image_.depth() == CV_8U) {
            t.cache = std::make_unique<LabTextCache>();
        }
    }

    size_t Fill(int thread, int first, int last, char* text) override
    {
        Thread& t = threads_[static_cast<size_t>(thread)];
        const int w = image_.cols;
        char* end = text;
        if (t.cache && t.restBlocks == 0) {
            int64_t hits = 0;
            for (int i = first; i < last; ++i) {
                end = t.cache->FormatRow(processor_, image_.ptr<uint8_t>(i), w, end, hits);
            }
            const double pixels = static_cast<double>(last - first) * w;
            if (cacheUse_ == LabCacheUse::kAdaptive && static_cast<double>(hits) < kCacheMinHitRate * pixels) {
                t.restBlocks = kCacheRestBlocks;
            }
        } else {
            for (int i = first; i < last; ++i) {
                processor_.Run(image_.ptr(i), w, t.lab.data());
                end = FormatLabRow(t.lab.data(), w, end);
            }
            if (t.restBlocks > 0) {
                --t.restBlocks;
            }
        }
        return static_cast<size_t>(end - text);
    }

    bool Write(int first, int last, const char* text, size_t length) override
    {
        if (!out_.Write(text, length)) {
            return false;
        }
        if (progress_) {
            const int64_t w = image_.cols;
            progress_->ReportRange(first * w, last * w - 1);
        }
        return true;
    }

private:
    struct Thread {
        std::vector<double> lab;
        std::unique_ptr<LabTextCache> cache;
        int restBlocks = 0;  // blocks left to convert without the memo
    };
    const cv::Mat& image_;
    const Processor& processor_;
    OutputFile& out_;
    PixelProgress* progress_;
    LabCacheUse cacheUse_;
    std::vector<Thread> threads_;
};

}  // namespace

bool WriteLab(const cv::Mat& image, const std::shared_ptr<const Pipeline>& pipeline, OutputFile& out,
              PixelProgress* progress, int blockRows, LabCacheUse cacheUse)
{
    CV_Assert(image.type() == CV_8UC3 || image.type() == CV_16UC3 || image.type() == CV_32FC3);
    const int h = image.rows;
    const int w = image.cols;
    if (h == 0 || w == 0) {
        return true;
    }
    if (blockRows <= 0) {
        blockRows = LabBlockRows(w);
    }
    ProcessorFormat format;
    SampleTypeOfDepth(image.depth(), format.in);
    RowDriverOptions options;
    options.rows = h;
    options.blockRows = blockRows;
    options.bufferBytes = LabRowTextCapacity(w) * static_cast<size_t>(blockRows);
    options.threads = omp_get_max_threads();
    RowDriverResult result = RowDriverResult::kOutOfMemory;
    try {
        const Processor processor(pipeline, format);
        TextSink sink(image, processor, out, progress, cacheUse, options.threads);
        result = DriveRows(options, sink);
    } catch (const std::bad_alloc&) {
    }
    switch (result) {
    case RowDriverResult::kDone:
        return true;
    case RowDriverResult::kStopped:
        return false;  // the output holds the failed write's reason
    case RowDriverResult::kOutOfMemory:
        out.Fail("out of memory");
        return false;
    case RowDriverResult::kFailed:
        break;
    }
    out.Fail("the conversion failed");
    return false;
}
