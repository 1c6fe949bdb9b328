/*
 * Converts a whole OpenCV image through a pipeline. ConvertImageRows checks the photograph's type
 * and the requested output depth against the pipeline's output, then builds one shared Processor.
 * It hands the rows to DriveRows through an ImageSink. The sink gives each thread index its own
 * Processor::Worker and its own clipped-pixel counter, and sums the counters once the rows are
 * done.
 */
#include "ImageRows.h"

#include <omp.h>

#include <atomic>
#include <new>
#include <stdexcept>
#include <vector>

// kF64 is mapped here, but ConvertImageRows rejects it both as input and as output.
bool SampleTypeOfDepth(int depth, SampleType& type)
{
    switch (depth) {
    case CV_8U:
        type = SampleType::kU8;
        return true;
    case CV_16U:
        type = SampleType::kU16;
        return true;
    case CV_32F:
        type = SampleType::kF32;
        return true;
    case CV_64F:
        type = SampleType::kF64;
        return true;
    default:
        return false;
    }
}

namespace {

// Converts straight into the output image: nothing to write in order.
class ImageSink : public RowSink {
public:
    // One worker slot and one counter per thread index, so every thread index passed in later must
    // be below `threads`.
    ImageSink(const Processor& processor, const cv::Mat& in, cv::Mat& out, int threads)
        : processor_(processor),
          in_(in),
          out_(out),
          workers_(static_cast<size_t>(threads)),
          clipped_(static_cast<size_t>(threads))
    {
    }

    void Begin(int thread) override
    {
        // Fill dereferences this pointer, so Begin must run for a thread before any Fill of that
        // thread.
        workers_[static_cast<size_t>(thread)] = std::make_unique<Processor::Worker>(processor_);
    }

    size_t Fill(int thread, int first, int last, char*) override
    {
        Processor::Worker& w = *workers_[static_cast<size_t>(thread)];
        for (int y = first; y < last; ++y) {
            // Each thread adds only to its own counter, so no locking is needed.
            clipped_[static_cast<size_t>(thread)].value += w.Run(in_.ptr(y), in_.cols, out_.ptr(y));
        }
        // Nothing goes through the char buffer; the pixels are written straight into out_.
        return 0;
    }

    int64_t Clipped() const
    {
        int64_t total = 0;
        for (const auto& c : clipped_) {
            total += c.value;
        }
        return total;
    }

private:
    // The 64-byte alignment keeps each thread's counter on its own cache line, so concurrent
    // additions do not contend.
    struct alignas(64) Count {
        int64_t value = 0;
    };
    const Processor& processor_;
    const cv::Mat& in_;
    cv::Mat& out_;
    std::vector<std::unique_ptr<Processor::Worker>> workers_;
    std::vector<Count> clipped_;
};

}  // namespace

bool ConvertImageRows(const std::shared_ptr<const Pipeline>& pipeline, const cv::Mat& photo, int depth, bool reversed,
                      cv::Mat& out, int64_t* clipped, std::string& error, PixelOrder photoOrder)
{
    error.clear();
    if (clipped) {
        *clipped = 0;
    }
    ProcessorFormat format;
    // 64-bit floating-point input is refused even though SampleTypeOfDepth accepts it.
    if (photo.channels() != 3 || photo.depth() == CV_64F || !SampleTypeOfDepth(photo.depth(), format.in)) {
        error = "the photograph must be B, G, R of 8 or 16 bits or 32-bit floating point";
        return false;
    }
    // R, G, B output needs an integer depth and L*a*b* output needs CV_32F; for example, kRgb with
    // CV_32F gives true != false and is refused.
    if (!SampleTypeOfDepth(depth, format.out) || format.out == SampleType::kF64 ||
        (pipeline->Output() == PipelineOutput::kRgb) != (depth != CV_32F)) {
        error = pipeline->Output() == PipelineOutput::kRgb ? "the samples must have 8 or 16 bits"
                                                           : "L*a*b* values are written as 32-bit floating point";
        return false;
    }
    format.outReversed = reversed;
    format.inOrder = photoOrder;
    format.memo = true;
    try {
        const Processor processor(pipeline, format);
        // OpenCV's create reuses `out` when its size and type already match, so a caller's header
        // is written in place.
        out.create(photo.size(), CV_MAKETYPE(depth, 3));
        RowDriverOptions options;
        options.rows = photo.rows;
        options.blockRows = 16;
        // The sink is sized to this same count, which bounds the thread indices the driver may
        // use.
        options.threads = omp_get_max_threads();
        ImageSink sink(processor, photo, out, options.threads);
        switch (DriveRows(options, sink)) {
        case RowDriverResult::kDone:
        // A stopped run is still returned as success, with the clipped count filled in.
        case RowDriverResult::kStopped:
            break;
        case RowDriverResult::kOutOfMemory:
            error = "out of memory";
            return false;
        case RowDriverResult::kFailed:
            error = "the conversion failed";
            return false;
        }
        if (clipped) {
            *clipped = sink.Clipped();
        }
    } catch (const std::bad_alloc&) {
        error = "out of memory";
        return false;
    } catch (const cv::Exception&) {
        error = "out of memory";
        return false;
    }
    return true;
}
