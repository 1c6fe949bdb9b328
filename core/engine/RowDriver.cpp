#include "RowDriver.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace {

// A block's finished bytes, waiting for their turn to be written.
struct FinishedBlock {
    std::vector<char> bytes;
    size_t length = 0;
    int first = 0;  // rows [first, last)
    int last = 0;
};

// Blocks in flight. A thread takes a buffer before it takes the number of
// its next block, so the lowest block not yet written always belongs to a
// thread that holds a buffer: the pool cannot run dry for good.
class BlockQueue {
public:
    BlockQueue(size_t buffers, size_t capacity) : free_(buffers)
    {
        for (std::vector<char>& b : free_) {
            b.resize(std::max<size_t>(capacity, 1));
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
            free_.push_back(std::move(b.bytes));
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

}  // namespace

RowDriverResult DriveRows(const RowDriverOptions& options, RowSink& sink)
{
    const int rows = options.rows;
    if (rows <= 0) {
        return RowDriverResult::kDone;
    }
    const int blockRows = std::max(1, options.blockRows);
    const int blocks = (rows - 1) / blockRows + 1;
    const int threads = std::max(1, std::min(options.threads > 0 ? options.threads : omp_get_max_threads(), blocks));
    std::atomic<bool> stopped{false};
    std::atomic<bool> outOfMemory{false};
    std::atomic<bool> threw{false};
    std::atomic<bool> stop{false};  // any of the three
    std::atomic<int> nextBlock{0};
    std::unique_ptr<BlockQueue> queue;
    try {
        queue = std::make_unique<BlockQueue>(static_cast<size_t>(std::clamp(options.buffersPerThread, 1, 2)) * threads,
                                             options.bufferBytes);
    } catch (const std::bad_alloc&) {
        return RowDriverResult::kOutOfMemory;
    }
    const auto fail = [&](std::atomic<bool>& what) {
        what = true;
        stop = true;
        queue->WakeAll();
    };
    const auto write = [&](const FinishedBlock& b) {
        if (stop) {
            return false;
        }
        try {
            if (!sink.Write(b.first, b.last, b.bytes.data(), b.length)) {
                fail(stopped);
                return false;
            }
        } catch (...) {
            fail(threw);
            return false;
        }
        return true;
    };

#pragma omp parallel num_threads(threads)
    {
        const int thread = omp_get_thread_num();
        try {
            sink.Begin(thread);
        } catch (const std::bad_alloc&) {
            fail(outOfMemory);
        } catch (...) {
            fail(threw);
        }
        while (!stop) {
            std::vector<char> buffer = queue->TakeBuffer(stop);
            if (buffer.empty()) {
                break;
            }
            const int b = nextBlock++;
            if (b >= blocks) {
                queue->ReturnBuffer(std::move(buffer));
                break;
            }
            const int first = b * blockRows;
            const int last = std::min(rows, first + blockRows);
            try {
                FinishedBlock done;
                done.length = sink.Fill(thread, first, last, buffer.data());
                done.bytes = std::move(buffer);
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
        return RowDriverResult::kOutOfMemory;
    }
    if (threw) {
        return RowDriverResult::kFailed;
    }
    return stopped ? RowDriverResult::kStopped : RowDriverResult::kDone;
}

namespace {

class WorkSink : public RowSink {
public:
    explicit WorkSink(const std::function<void(int, int, int)>& work) : work_(work) {}
    size_t Fill(int thread, int first, int last, char*) override
    {
        work_(thread, first, last);
        return 0;
    }

private:
    const std::function<void(int, int, int)>& work_;
};

}  // namespace

RowDriverResult ForEachRows(int rows, int blockRows, int threads,
                            const std::function<void(int thread, int first, int last)>& work)
{
    WorkSink sink(work);
    RowDriverOptions options;
    options.rows = rows;
    options.blockRows = blockRows;
    options.threads = threads;
    return DriveRows(options, sink);
}
