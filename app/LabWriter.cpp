#include "LabWriter.h"

#include "LabTextCache.h"
#include "NumberFormat.h"

#include <omp.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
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

// A block's finished text, waiting for its turn to be written.
struct FinishedBlock {
    std::vector<char> text;
    size_t length = 0;
    int first = 0;  // rows [first, last)
    int last = 0;
};

// Blocks in flight: every thread converts blocks into text buffers of a
// shared pool and hands each finished one over; the thread that hands over
// the block next in row order (or finds it handed over when it hands over
// its own) writes it and every following block already there, while the
// others go on converting. Nobody waits for a turn to write: a thread waits
// only when every buffer of the pool holds text not yet written.
//
// A thread takes a buffer before it takes the number of its next block, so
// the lowest block not yet written always belongs to a thread that holds a
// buffer: the pool cannot run dry for good.
class BlockQueue {
public:
    BlockQueue(size_t buffers, size_t capacity) : free_(buffers)
    {
        for (std::vector<char>& b : free_) {
            b.resize(capacity);
        }
    }

    // A free buffer; waits while none is free. Empty once `stop` is set.
    std::vector<char> TakeBuffer(const std::atomic<bool>& stop)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        returned_.wait(lock, [&] { return !free_.empty() || stop; });
        if (stop) {
            return {};
        }
        std::vector<char> b = std::move(free_.back());
        free_.pop_back();
        return b;
    }

    void ReturnBuffer(std::vector<char> b)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            free_.push_back(std::move(b));
        }
        returned_.notify_one();
    }

    // Wakes every thread waiting for a buffer (after a failure).
    void WakeAll()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
        }
        returned_.notify_all();
    }

    // Hands block `index` over; if no thread is writing, writes every block
    // from the next one in row order that is there, with `write(block)`
    // outside the lock. `write` returns false to stop writing.
    template <typename Write>
    void HandOver(int index, FinishedBlock block, Write write)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        finished_.emplace(index, std::move(block));
        if (writing_) {
            return;
        }
        writing_ = true;
        for (auto it = finished_.find(next_); it != finished_.end(); it = finished_.find(next_)) {
            FinishedBlock b = std::move(it->second);
            finished_.erase(it);
            ++next_;
            lock.unlock();
            const bool more = write(b);
            lock.lock();
            free_.push_back(std::move(b.text));
            returned_.notify_one();
            if (!more) {
                break;
            }
        }
        writing_ = false;
    }

private:
    std::mutex mutex_;
    std::condition_variable returned_;
    std::vector<std::vector<char>> free_;
    std::map<int, FinishedBlock> finished_;
    int next_ = 0;
    bool writing_ = false;
};

// Buffers per thread in the pool: one being filled and one written or
// waiting for its turn.
constexpr int kBuffersPerThread = 2;

}  // namespace

bool WriteLab(const cv::Mat& image, const LabTransform& transform, OutputFile& out, ProgressLine* progress,
              int blockRows, LabCacheUse cacheUse)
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
    const int blocks = (h + blockRows - 1) / blockRows;
    std::atomic<bool> ok{true};
    std::atomic<bool> outOfMemory{false};
    std::atomic<bool> threw{false};  // any other exception in a thread
    std::atomic<bool> stop{false};   // any of the three above
    std::atomic<int> nextBlock{0};
    std::unique_ptr<BlockQueue> queue;
    try {
        queue = std::make_unique<BlockQueue>(static_cast<size_t>(kBuffersPerThread * omp_get_max_threads()),
                                             LabRowTextCapacity(w) * static_cast<size_t>(blockRows));
    } catch (const std::bad_alloc&) {
        out.Fail("out of memory");
        return false;
    }
    const auto fail = [&](std::atomic<bool>& what) {
        what = true;
        stop = true;
        queue->WakeAll();
    };
    // Writes one block in row order; false stops the writing.
    const auto write = [&](const FinishedBlock& b) {
        if (stop) {
            return false;
        }
        try {
            if (!out.Write(b.text.data(), b.length)) {
                fail(ok);
                return false;
            }
            if (progress) {
                progress->ReportRange(static_cast<int64_t>(b.first) * w, static_cast<int64_t>(b.last) * w - 1);
            }
        } catch (...) {
            fail(threw);
            return false;
        }
        return true;
    };

    // No exception may leave the parallel region: each one ends the work
    // of every thread and becomes a failure of the output.
#pragma omp parallel
    {
        std::vector<double> lab;
        std::unique_ptr<LabTextCache> cache;
        int restBlocks = 0;  // blocks left to convert without the cache
        try {
            lab.resize(static_cast<size_t>(w) * 3);
            // Deeper colours hardly repeat: no cache for them.
            if (cacheUse != LabCacheUse::kNever && image.depth() == CV_8U) {
                cache = std::make_unique<LabTextCache>();
            }
        } catch (const std::bad_alloc&) {
            fail(outOfMemory);
        } catch (...) {
            fail(threw);
        }

        while (!stop) {
            std::vector<char> text = queue->TakeBuffer(stop);
            if (text.empty()) {
                break;
            }
            const int b = nextBlock++;
            if (b >= blocks) {
                queue->ReturnBuffer(std::move(text));
                break;
            }
            const int first = b * blockRows;
            const int last = std::min(h, first + blockRows);
            char* end = text.data();
            try {
                if (cache && restBlocks == 0) {
                    int64_t hits = 0;
                    for (int i = first; i < last; ++i) {
                        end = cache->FormatRow(transform, image.ptr<uint8_t>(i), w, end, hits);
                    }
                    const double pixels = static_cast<double>(last - first) * w;
                    if (cacheUse == LabCacheUse::kAdaptive && static_cast<double>(hits) < kCacheMinHitRate * pixels) {
                        restBlocks = kCacheRestBlocks;
                    }
                } else {
                    for (int i = first; i < last; ++i) {
                        transform.ConvertImageRow(image, i, lab.data());
                        end = FormatLabRow(lab.data(), w, end);
                    }
                    if (restBlocks > 0) {
                        --restBlocks;
                    }
                }
                FinishedBlock done;
                done.length = static_cast<size_t>(end - text.data());
                done.text = std::move(text);
                done.first = first;
                done.last = last;
                queue->HandOver(b, std::move(done), write);
            } catch (const std::bad_alloc&) {
                fail(outOfMemory);
            } catch (...) {
                fail(threw);
            }
        }
    }
    if (outOfMemory) {
        out.Fail("out of memory");
        return false;
    }
    if (threw) {
        out.Fail("the conversion failed");
        return false;
    }
    return ok;
}
