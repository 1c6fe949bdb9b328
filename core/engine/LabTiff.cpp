#include "LabTiff.h"

#include "ImageRows.h"
#include "RowDriver.h"

#include <omp.h>
#include <tiffio.h>
#include <tiffvers.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

// Per-file error handlers (TIFFOpenOptionsSetErrorHandlerExtR) came with 4.5.0.
#if TIFFLIB_VERSION < 20221213
#error "libtiff 4.5.0 or newer is needed"
#endif

namespace {

constexpr size_t kStripTargetBytes = size_t{4} << 20;
// The strips and colour caches of all threads together stay below this.
constexpr size_t kThreadsMemory = size_t{48} << 20;
// What one thread holds besides its strip: the colour memo and the buffers
// of its misses (Processor::Worker).
constexpr size_t kConverterBytes = (size_t{1300} << 10) + (size_t{90} << 10);
// libtiff's own bytes (header, directory, the strips' offsets and sizes) are
// a few KiB; anything near this would be a layout this file does not expect.
constexpr uint64_t kMaxOwnBytes = uint64_t{16} << 20;

constexpr size_t kBytesPerPixel = 3 * sizeof(float);

// Where libtiff puts each part of the file, worked out without the pixels.
//
// libtiff writes a TIFF by seeking: the header, the strips, the directory,
// and last the header again, to point at the directory. A pipe cannot seek,
// and the strips' bytes should go out as they are made. So libtiff first
// writes the whole file into this record, with placeholders for the strips:
// it keeps libtiff's own bytes, as they stand at the end, and only the place
// of each strip. The file is then written once from start to end: libtiff's
// bytes from the record, the strips as they are converted. libtiff makes
// every byte of the TIFF structure; this only puts them in file order.
class TiffLayout {
public:
    // Lays out the file of a `width` x `height` image with `rowsPerStrip`
    // rows per strip. Returns false with `problem` set.
    bool Make(uint32_t width, uint32_t height, uint32_t rowsPerStrip, std::string& problem);

    int Strips() const { return static_cast<int>(strips_.size()); }
    uint64_t StripSize(int k) const { return strips_[k].size; }
    // libtiff's bytes from the end of strip k - 1 (the start of the file for
    // k = 0) up to strip k, or to the end of the file for k = Strips().
    const std::vector<char>& Before(int k) const { return before_[k]; }

private:
    struct Place {
        uint64_t offset = 0;
        uint64_t size = 0;
    };
    struct Written {
        uint64_t offset;
        std::vector<char> bytes;
    };

    // libtiff's client procedures; the handle is the TiffLayout.
    static tmsize_t ReadProc(thandle_t, void*, tmsize_t) { return -1; }  // never read in "w" mode
    static tmsize_t WriteProc(thandle_t handle, void* data, tmsize_t size);
    static toff_t SeekProc(thandle_t handle, toff_t offset, int whence);
    static int CloseProc(thandle_t) { return 0; }
    static toff_t SizeProc(thandle_t handle) { return static_cast<TiffLayout*>(handle)->end_; }
    static int MapProc(thandle_t, void**, toff_t*) { return 0; }
    static void UnmapProc(thandle_t, void*, toff_t) {}
    static int ErrorHandler(TIFF*, void* user, const char* module, const char* format, va_list args);
    static int WarningHandler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

    bool Record(const void* data, uint64_t size);
    bool Arrange();

    uint64_t position_ = 0;
    uint64_t end_ = 0;
    int strip_ = -1;  // the strip being written, -1 while libtiff writes its own bytes
    bool unexpected_ = false;
    std::string message_;  // libtiff's first error message
    std::vector<Place> strips_;
    std::vector<Written> written_;  // libtiff's own writes, in order
    std::vector<std::vector<char>> before_;
};

tmsize_t TiffLayout::WriteProc(thandle_t handle, void* data, tmsize_t size)
{
    if (size < 0) {
        return -1;
    }
    try {
        return static_cast<TiffLayout*>(handle)->Record(data, static_cast<uint64_t>(size)) ? size : -1;
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

bool TiffLayout::Record(const void* data, uint64_t size)
{
    if (strip_ >= 0) {
        // The strip's place only: its bytes are a placeholder.
        Place& p = strips_[strip_];
        if (p.size == 0) {
            p.offset = position_;
        } else if (p.offset + p.size != position_) {
            unexpected_ = true;
        }
        p.size += size;
    } else {
        const char* bytes = static_cast<const char*>(data);
        written_.push_back({position_, std::vector<char>(bytes, bytes + size)});
    }
    position_ += size;
    end_ = std::max(end_, position_);
    return true;
}

toff_t TiffLayout::SeekProc(thandle_t handle, toff_t offset, int whence)
{
    TiffLayout& layout = *static_cast<TiffLayout*>(handle);
    switch (whence) {
    case SEEK_SET:
        layout.position_ = offset;
        break;
    case SEEK_CUR:
        layout.position_ += offset;
        break;
    case SEEK_END:
        layout.position_ = layout.end_ + offset;
        break;
    default:
        return static_cast<toff_t>(-1);
    }
    return layout.position_;
}

int TiffLayout::ErrorHandler(TIFF*, void* user, const char* module, const char* format, va_list args)
{
    TiffLayout& layout = *static_cast<TiffLayout*>(user);
    if (layout.message_.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        try {
            layout.message_ = std::string(module ? module : "libtiff") + ": " + text;
        } catch (const std::bad_alloc&) {
            layout.message_ = "?";  // short enough for the string's own room
        }
    }
    return 1;  // handled: libtiff's process-wide handlers stay out of it
}

bool TiffLayout::Make(uint32_t width, uint32_t height, uint32_t rowsPerStrip, std::string& problem)
{
    const uint64_t rowBytes = uint64_t{width} * kBytesPerPixel;
    const uint32_t strips = (height + rowsPerStrip - 1) / rowsPerStrip;
    strips_.assign(strips, Place{});
    // A classic TIFF addresses 4 GiB; leave room for the directory.
    const bool big = rowBytes * height > (uint64_t{1} << 32) - (uint64_t{1} << 20);
    const uint64_t stripBytes = rowBytes * rowsPerStrip;
    // Never read: the record keeps only where each strip goes.
    const std::unique_ptr<char[]> placeholder(new char[stripBytes]);

    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) {
        throw std::bad_alloc();
    }
    TIFFOpenOptionsSetErrorHandlerExtR(options, ErrorHandler, this);
    TIFFOpenOptionsSetWarningHandlerExtR(options, WarningHandler, this);
    // "w": the machine's byte order, so a strip's bytes are its floats as
    // they lie in memory, which is what WriteLabTiff writes.
    TIFF* tif = TIFFClientOpenExt("L*a*b* TIFF", big ? "w8" : "w", this, ReadProc, WriteProc, SeekProc, CloseProc,
                                  SizeProc, MapProc, UnmapProc, options);
    TIFFOpenOptionsFree(options);
    bool ok = tif != nullptr;
    if (ok) {
        // Three float samples, L*, a*, b*: a grey image (L*) with two more
        // samples, so that readers show the lightness; not RGB, which the
        // values are not.
        const uint16_t extra[2] = {EXTRASAMPLE_UNSPECIFIED, EXTRASAMPLE_UNSPECIFIED};
        ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width) && TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height) &&
             TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3) && TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 32) &&
             TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP) &&
             TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
             TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK) &&
             TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 2, extra) &&
             TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE) &&
             TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
        for (uint32_t k = 0; ok && k < strips; ++k) {
            const uint32_t rows = std::min(rowsPerStrip, height - k * rowsPerStrip);
            const tmsize_t size = static_cast<tmsize_t>(rowBytes * rows);
            strip_ = static_cast<int>(k);
            ok = TIFFWriteRawStrip(tif, k, placeholder.get(), size) == size &&
                 strips_[k].size == static_cast<uint64_t>(size);
            strip_ = -1;
        }
        ok = ok && TIFFFlush(tif) == 1;
        TIFFClose(tif);
    }
    ok = ok && message_.empty() && !unexpected_ && Arrange();
    if (!ok) {
        problem = "the TIFF could not be laid out" + (message_.empty() ? std::string() : " (" + message_ + ")");
    }
    return ok;
}

// Checks that the strips lie in order and apart from libtiff's own bytes,
// and gathers those bytes between the strips.
bool TiffLayout::Arrange()
{
    uint64_t at = 0;
    for (const Place& p : strips_) {
        if (p.offset < at) {
            return false;
        }
        at = p.offset + p.size;
    }
    if (end_ < at) {
        return false;
    }
    for (const Written& w : written_) {
        for (const Place& p : strips_) {
            if (w.offset < p.offset + p.size && p.offset < w.offset + w.bytes.size()) {
                return false;
            }
        }
    }
    before_.clear();
    uint64_t from = 0;
    for (size_t k = 0; k <= strips_.size(); ++k) {
        const uint64_t to = k < strips_.size() ? strips_[k].offset : end_;
        if (to - from > kMaxOwnBytes) {
            return false;
        }
        // Gaps that libtiff skipped (a word boundary before the directory)
        // read as zeros in a file; later writes cover earlier ones.
        std::vector<char> bytes(to - from, 0);
        for (const Written& w : written_) {
            const uint64_t lo = std::max(from, w.offset);
            const uint64_t hi = std::min(to, w.offset + w.bytes.size());
            if (lo < hi) {
                std::memcpy(bytes.data() + (lo - from), w.bytes.data() + (lo - w.offset), hi - lo);
            }
        }
        before_.push_back(std::move(bytes));
        if (k < strips_.size()) {
            from = strips_[k].offset + strips_[k].size;
        }
    }
    return true;
}

// Writes `bytes` through `out`; on failure returns false with the system's
// reason in `problem`. OutputFile::Write returns straight after the failed
// write, so errno still says why.
bool WriteOut(OutputFile& out, const void* bytes, size_t size, std::string& problem)
{
    if (size == 0) {
        return true;
    }
    errno = 0;
    if (out.Write(static_cast<const char*>(bytes), size)) {
        return true;
    }
    const int err = errno;
    problem = err != 0 ? std::strerror(err) : "the output could not be written";
    return false;
}

}  // namespace

namespace {

// Converts strips of rows into floats (Fill, on every thread) and writes
// them in strip order after libtiff's bytes before each (Write).
class StripSink : public RowSink {
public:
    StripSink(const cv::Mat& image, const Processor& processor, const TiffLayout& layout, int rowsPerStrip,
              OutputFile& out, std::string& problem, int threads)
        : image_(image), processor_(processor), layout_(layout), rowsPerStrip_(rowsPerStrip), out_(out),
          problem_(problem), workers_(static_cast<size_t>(threads))
    {
    }

    void Begin(int thread) override
    {
        workers_[static_cast<size_t>(thread)] = std::make_unique<Processor::Worker>(processor_);
    }

    size_t Fill(int thread, int first, int last, char* strip) override
    {
        Processor::Worker& w = *workers_[static_cast<size_t>(thread)];
        const size_t rowBytes = static_cast<size_t>(image_.cols) * kBytesPerPixel;
        for (int y = first; y < last; ++y) {
            w.Run(image_.ptr(y), image_.cols, strip + rowBytes * static_cast<size_t>(y - first));
        }
        return rowBytes * static_cast<size_t>(last - first);
    }

    bool Write(int first, int, const char* strip, size_t) override
    {
        const int k = first / rowsPerStrip_;
        const std::vector<char>& before = layout_.Before(k);
        return WriteOut(out_, before.data(), before.size(), problem_) &&
               WriteOut(out_, strip, layout_.StripSize(k), problem_);
    }

private:
    const cv::Mat& image_;
    const Processor& processor_;
    const TiffLayout& layout_;
    int rowsPerStrip_;
    OutputFile& out_;
    std::string& problem_;
    std::vector<std::unique_ptr<Processor::Worker>> workers_;
};

}  // namespace

int LabTiffRowsPerStrip(int width)
{
    const size_t rowBytes = static_cast<size_t>(std::max(width, 1)) * kBytesPerPixel;
    return static_cast<int>(std::max<size_t>(1, std::min<size_t>(kStripTargetBytes / rowBytes, INT32_MAX)));
}

bool WriteLabTiff(const cv::Mat& image, const std::shared_ptr<const Pipeline>& pipeline, OutputFile& out,
                  std::string& problem)
{
    CV_Assert(image.type() == CV_8UC3 || image.type() == CV_16UC3 || image.type() == CV_32FC3);
    const int w = image.cols;
    const int h = image.rows;
    const auto fail = [&](const std::string& why) {
        problem = why;
        out.Fail(why);
        return false;
    };
    if (w == 0 || h == 0) {
        return fail("the image is empty");
    }
    if (out.Failed()) {
        return fail("the output had failed already");
    }
    const int rowsPerStrip = std::min(h, LabTiffRowsPerStrip(w));
    const size_t rowFloats = 3 * static_cast<size_t>(w);
    const size_t stripBytes = rowFloats * sizeof(float) * static_cast<size_t>(rowsPerStrip);

    TiffLayout layout;
    try {
        if (!layout.Make(static_cast<uint32_t>(w), static_cast<uint32_t>(h), static_cast<uint32_t>(rowsPerStrip),
                         problem)) {
            return fail(problem);
        }
    } catch (const std::bad_alloc&) {
        return fail("out of memory");
    }
    const int strips = layout.Strips();
    RowDriverOptions options;
    options.rows = h;
    options.blockRows = rowsPerStrip;
    options.bufferBytes = stripBytes;
    options.buffersPerThread = 1;  // a strip waits for its turn: one strip per thread in memory
    options.threads = static_cast<int>(std::clamp<size_t>(kThreadsMemory / (stripBytes + kConverterBytes), 1,
                                                          static_cast<size_t>(omp_get_max_threads())));
    ProcessorFormat format;
    SampleTypeOfDepth(image.depth(), format.in);
    format.out = SampleType::kF32;
    format.memo = true;
    RowDriverResult result = RowDriverResult::kOutOfMemory;
    std::string writeProblem;
    try {
        const Processor processor(pipeline, format);
        StripSink sink(image, processor, layout, rowsPerStrip, out, writeProblem, options.threads);
        result = DriveRows(options, sink);
    } catch (const std::bad_alloc&) {
    }
    switch (result) {
    case RowDriverResult::kDone:
        break;
    case RowDriverResult::kStopped:
        problem = writeProblem;  // `out` holds the failed write already
        return false;
    case RowDriverResult::kOutOfMemory:
        return fail("out of memory");
    case RowDriverResult::kFailed:
        return fail("the conversion failed");
    }
    const std::vector<char>& tail = layout.Before(strips);
    if (!WriteOut(out, tail.data(), tail.size(), problem)) {
        return false;
    }
    return true;
}
