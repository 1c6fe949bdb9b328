#pragma once

#include <cstddef>
#include <functional>
#include <string>

// Where converted rows go. The driver shares blocks of rows among threads:
// each thread fills a block into a buffer of its own (Fill, in parallel),
// then the blocks are handed to Write one at a time, in row order.
class RowSink {
public:
    virtual ~RowSink() = default;
    // Called on each thread before its first Fill, with its number (0 to
    // threads - 1): where a sink makes the thread's working state. May throw
    // std::bad_alloc.
    virtual void Begin(int thread) { (void)thread; }
    // Rows [first, last) into `buffer` (the driver's buffer bytes); returns
    // the bytes written. May throw.
    virtual size_t Fill(int thread, int first, int last, char* buffer) = 0;
    // The block's bytes, in row order, one block at a time (never two
    // threads at once). False stops the work (the sink keeps the reason).
    virtual bool Write(int first, int last, const char* buffer, size_t length)
    {
        (void)first;
        (void)last;
        (void)buffer;
        (void)length;
        return true;
    }
};

struct RowDriverOptions {
    int rows = 0;
    int blockRows = 1;       // rows per block
    size_t bufferBytes = 0;  // bytes per block buffer (0: the sink fills its own memory)
    int threads = 0;         // at most this many threads (0: OpenMP's number)
    // 2: a thread whose block waits for its turn goes on with the next one;
    // 1: it waits (half the buffers' memory).
    int buffersPerThread = 2;
};

enum class RowDriverResult {
    kDone,
    kStopped,      // Write returned false
    kOutOfMemory,  // a buffer or a sink's state could not be allocated
    kFailed,       // Fill or Write threw something else
};

// The one parallel row loop. Blocks are taken in order by whichever thread
// is free; the thread that hands over the block next in row order (or
// finds it handed over when it hands over its own) writes it and every
// following block already there, while the others go on converting: nobody
// waits for a turn to write, and a thread waits only when every buffer
// holds a block not yet written. No exception leaves it. The
// bytes written do not depend on the number of threads.
RowDriverResult DriveRows(const RowDriverOptions& options, RowSink& sink);

// The driver without output: `work(thread, first, last)` for every block of
// rows [first, last), on at most `threads` threads (0: OpenMP's number),
// each thread numbered 0 to threads - 1. For passes that gather into
// per-thread state (sums, tallies) rather than write in order.
RowDriverResult ForEachRows(int rows, int blockRows, int threads,
                            const std::function<void(int thread, int first, int last)>& work);
