#include "ImageFile.h"

#include "ImageHeader.h"

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <atomic>
#include <climits>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<int64_t> g_pixelLimit{kDefaultMaxImagePixels};

// Closes a descriptor when it goes.
struct Descriptor {
    int fd = -1;
    Descriptor() = default;
    explicit Descriptor(int d) : fd(d) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

// The file to decode: a regular file, read where it lies, or a stream (pipe,
// FIFO, terminal, socket), read once into memory, since it cannot be read
// twice or at an offset.
struct Source {
    Descriptor file;
    std::vector<uchar> bytes;  // a stream's content
    bool inMemory = false;
    uint64_t size = 0;

    ByteReader Reader() const
    {
        if (inMemory) {
            return [this](uint64_t offset, void* dst, size_t n) -> size_t {
                if (offset >= bytes.size()) {
                    return 0;
                }
                n = std::min<size_t>(n, bytes.size() - static_cast<size_t>(offset));
                std::memcpy(dst, bytes.data() + offset, n);
                return n;
            };
        }
        const int fd = file.fd;
        return [fd](uint64_t offset, void* dst, size_t n) -> size_t {
            size_t done = 0;
            while (done < n) {
                const ssize_t got =
                    ::pread(fd, static_cast<char*>(dst) + done, n - done, static_cast<off_t>(offset + done));
                if (got < 0 && errno == EINTR) {
                    continue;
                }
                if (got <= 0) {
                    break;
                }
                done += static_cast<size_t>(got);
            }
            return done;
        };
    }
};

// Opens `path` and, for a stream, reads it whole (at most `maxBytes`).
bool OpenSource(const std::string& path, uint64_t maxBytes, Source& source, std::string& problem)
{
    source.file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (source.file.fd < 0 || fstat(source.file.fd, &st) != 0) {
        problem = std::strerror(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        problem = std::strerror(EISDIR);
        return false;
    }
    if (S_ISREG(st.st_mode)) {
        source.size = static_cast<uint64_t>(st.st_size);
    } else {
        source.inMemory = true;
        char buffer[1 << 16];
        for (;;) {
            const ssize_t got = ::read(source.file.fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                problem = std::strerror(errno);
                return false;
            }
            if (got == 0) {
                break;
            }
            if (source.bytes.size() + static_cast<size_t>(got) > maxBytes) {
                problem = "the stream holds more than " + std::to_string(maxBytes >> 20) +
                          " MiB, more than any image within the pixel limit";
                return false;
            }
            source.bytes.insert(source.bytes.end(), buffer, buffer + got);
        }
        source.size = source.bytes.size();
    }
    if (source.size == 0) {
        problem = "the file is empty";
        return false;
    }
    return true;
}

// Runs `decode` with the standard error stream diverted to a temporary file
// and returns what was written there.
//
// The decoders (libjpeg, libpng, libtiff, GDAL under OpenCV) print their
// warnings straight to the process's descriptor 2 and offer no other channel,
// so the descriptor itself is diverted for the time of the decode. That is
// process-wide; it is guarded in two ways:
// - one capture at a time: a second ReadImageFile or WriteImageFile on
//   another thread waits, so no two captures can restore each other's
//   descriptors (which would leave standard error pointing at a closed
//   temporary file), and an encoder's messages are never read as a decoder's;
// - the program reads images only while no other thread of its own writes to
//   standard error: its messages come from the main thread, between reads,
//   or once the thread that reads ahead is done.
// Anything another thread wrote to standard error during a decode would be
// read here as a decoder message.
template <typename Decode>
std::string WithStderrCaptured(Decode decode)
{
    static std::mutex captureMutex;
    const std::lock_guard<std::mutex> lock(captureMutex);
    std::fflush(stderr);
    std::FILE* capture = std::tmpfile();
    const int saved = capture ? dup(STDERR_FILENO) : -1;
    if (saved < 0) {
        if (capture) {
            std::fclose(capture);
        }
        decode();
        return std::string();
    }
    dup2(fileno(capture), STDERR_FILENO);
    try {
        decode();
    } catch (...) {
        std::fflush(stderr);
        dup2(saved, STDERR_FILENO);
        close(saved);
        std::fclose(capture);
        throw;
    }
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::string text;
    std::rewind(capture);
    char buffer[512];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, capture)) > 0 && text.size() < 4096) {
        text.append(buffer, n);
    }
    std::fclose(capture);
    return text;
}

// Decoder messages that mean the pixels are not what the file was meant to
// hold. Other messages (a PNG's colour profile notes, a JPEG's stray bytes
// between markers, a decoder saying the format is not its own) leave the
// image intact.
std::string DamageReported(const std::string& messages)
{
    std::istringstream lines(messages);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line.find("libpng warning") != std::string::npos ||
            line.find("extraneous bytes before marker") != std::string::npos ||
            line.find("not recognized as a supported file format") != std::string::npos) {
            continue;
        }
        // OpenCV's own lines ("imread_('...'): can't read header: OpenCV(4.6.0)
        // /build/...: error: (-215:Assertion failed) ...") say nothing a
        // user can act on; the decoder libraries' lines do.
        if (line.find("can't read header") != std::string::npos) {
            return "its header cannot be read";
        }
        if (line.find("OpenCV(") != std::string::npos || line.find("imread_") != std::string::npos ||
            line.find("imdecode_") != std::string::npos || line.find("[ WARN") != std::string::npos ||
            line.find("[ERROR") != std::string::npos) {
            return "its data cannot be decoded";
        }
        return line;
    }
    return std::string();
}

std::string Megapixels(int64_t pixels)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(pixels) / 1e6);
    return text;
}

// Whether a photograph of more than 8 bits per channel is one the program
// reads at its depth: 16 bits per channel (PNG, TIFF, PNM), 32-bit floating
// point (TIFF).
bool DeepKind(const ImageHeader& h)
{
    if (h.floatSamples) {
        return h.format == "TIFF" && h.bitsPerSample == 32;
    }
    return h.bitsPerSample == 16 && (h.format == "PNG" || h.format == "TIFF" || h.format == "PNM");
}

// Why the header rules the file out, or "".
std::string HeaderProblem(const ImageHeader& h, const ImageReadOptions& options)
{
    if (h.format.empty()) {
        return options.photograph
                   ? "not an image file the program can read (it reads PNG, JPEG, TIFF, BMP, WebP and PNM)"
                   : std::string();
    }
    if (options.maxPixels > 0 && h.width > options.maxPixels / h.height) {
        const bool overflows = h.width > INT64_MAX / h.height;
        return "the image is " + std::to_string(h.width) + " x " + std::to_string(h.height) + " pixels (" +
               (overflows ? std::string("far more than") : Megapixels(h.width * h.height)) +
               " megapixels), more than the limit of " + Megapixels(options.maxPixels) + " megapixels";
    }
    if (options.photograph && options.deep && DeepKind(h) && h.format == "TIFF") {
        const std::string samples =
            h.floatSamples ? std::to_string(h.bitsPerSample) + "-bit floating-point samples" : "16-bit samples";
        if (h.planar == 2 && h.samplesPerPixel > 1) {
            return "it is a TIFF image with its " + samples +
                   " in separate planes (PlanarConfiguration 2); the program reads separate planes of 8-bit "
                   "samples only: save it with interleaved samples";
        }
        if (h.photometric > 2 || (h.photometric == 0 && h.floatSamples)) {
            const int p = h.photometric;
            const std::string kind = p == 0   ? "grey TIFF image of " + samples + " with white at 0 (MinIsWhite)"
                                     : p == 3 ? "palette TIFF image of " + samples
                                     : p == 4 ? "mask TIFF image of " + samples
                                     : p == 5 ? "CMYK TIFF image of " + samples
                                     : p == 6 ? "YCbCr TIFF image of " + samples
                                     : p >= 8 && p <= 10
                                         ? "CIE L*a*b* TIFF image of " + samples
                                         : "TIFF image of " + samples + " with Photometric " + std::to_string(p);
            return "it is a " + kind + "; at that depth the program reads grey" +
                   (h.floatSamples ? " with black at 0" : "") + " and RGB TIFF";
        }
    }
    if (options.photograph && (h.floatSamples || h.bitsPerSample != 8) && !(options.deep && DeepKind(h))) {
        return "it is a " + h.format + " image with " +
               (h.floatSamples ? std::to_string(h.bitsPerSample) + "-bit floating-point samples"
                               : std::to_string(h.bitsPerSample) + " bits per channel") +
               (options.deep ? "; the program reads 8 and 16 bits per channel (PNG, TIFF, PNM) and 32-bit "
                               "floating-point TIFF"
                             : "; the program reads images with 8 bits per channel");
    }
    return std::string();
}

// Whether every pixel of `image` (decoded with its alpha channel, if it has
// one) is fully opaque.
bool Opaque(const cv::Mat& image)
{
    if (image.channels() != 4 && image.channels() != 2) {
        return true;
    }
    cv::Mat alpha;
    cv::extractChannel(image, alpha, image.channels() - 1);
    double lowest = 0.0, highest = 0.0;
    cv::minMaxLoc(alpha, &lowest, &highest);
    const double opaque = image.depth() == CV_8U ? 255.0 : image.depth() == CV_16U ? 65535.0 : 1.0;
    return lowest >= opaque;
}

}  // namespace

int64_t PhotographPixelLimit()
{
    return g_pixelLimit.load();
}

void SetPhotographPixelLimit(int64_t maxPixels)
{
    g_pixelLimit.store(maxPixels < 0 ? 0 : maxPixels);
}

cv::Mat ReadImageFile(const std::string& path, int flags, std::string* problem, const ImageReadOptions& options)
{
    std::string why;
    cv::Mat image;
    Source source;
    ImageHeader header;
    // A stream is at most what the largest image allowed could take
    // uncompressed (16 bits, four channels), plus room for its metadata.
    const uint64_t maxStream =
        options.maxPixels > 0 ? static_cast<uint64_t>(options.maxPixels) * 8 + (64u << 20) : UINT64_MAX;
    if (!OpenSource(path, maxStream, source, why)) {
        // nothing to decode
    } else if (!ReadImageHeader(source.Reader(), source.size, header, why)) {
        // damaged header
    } else if (!(why = HeaderProblem(header, options)).empty()) {
        // refused before decoding
    } else if (!ImageDataIsComplete(source.Reader(), source.size, header.format)) {
        why = "the file is damaged (the " + header.format + " data ends early)";
    } else {
        const auto decode = [&](int decodeFlags) {
            cv::Mat decoded;
            std::string messages;
            try {
                messages = WithStderrCaptured([&] {
                    decoded = source.inMemory ? cv::imdecode(source.bytes, decodeFlags) : cv::imread(path, decodeFlags);
                });
            } catch (const cv::Exception& e) {
                decoded.release();
                messages = e.err;
            } catch (const std::bad_alloc&) {
                decoded.release();
                messages = "out of memory";
            }
            const std::string damage = DamageReported(messages);
            if (!damage.empty()) {
                decoded.release();
                why = "the file is damaged (" + damage + ")";
            } else if (decoded.empty()) {
                why = "not an image file the program can read";
            }
            return decoded;
        };
        const bool deep = options.photograph && options.deep && (header.floatSamples || header.bitsPerSample != 8);
        // A grey or an RGBA TIFF of floating-point samples decodes only as it
        // is stored; it is made B, G, R here (its alpha checked below).
        const bool floatAsStored =
            deep && header.format == "TIFF" && header.floatSamples && header.samplesPerPixel != 3;
        image = decode(floatAsStored ? cv::IMREAD_UNCHANGED : deep ? flags | cv::IMREAD_ANYDEPTH : flags);
        if (floatAsStored && !image.empty() && (flags & cv::IMREAD_COLOR) != 0) {
            if (image.channels() == 1 || image.channels() == 4) {
                cv::Mat bgr(image.size(), CV_32FC3);
                const int grey[] = {0, 0, 0, 1, 0, 2};
                const int colour[] = {0, 0, 1, 1, 2, 2};
                cv::mixChannels(&image, 1, &bgr, 1, image.channels() == 1 ? grey : colour, 3);
                image = bgr;
            } else if (image.channels() != 3) {
                image.release();
                why = "it is a TIFF image of " + std::to_string(header.samplesPerPixel) +
                      " floating-point samples a pixel; the program reads grey, RGB and RGB with alpha";
            }
        }
        if (deep && !image.empty() && image.depth() != CV_16U && image.depth() != CV_32F) {
            image.release();
            why = "its samples decode to neither 16-bit integers nor 32-bit floating point";
        }
        // A 16-bit grey TIFF with white at 0 decodes as stored: turned
        // round here, as the decoder does for 8 bits.
        if (deep && !image.empty() && header.format == "TIFF" && header.photometric == 0 && image.depth() == CV_16U) {
            cv::subtract(cv::Scalar::all(65535.0), image, image);
        }
        if (!image.empty() && image.depth() == CV_32F && !cv::checkRange(image)) {
            image.release();
            why = "it has samples that are not finite numbers (NaN or infinity)";
        }
        if (!image.empty() && options.photograph && header.mayHaveAlpha) {
            const cv::Mat withAlpha = decode(cv::IMREAD_UNCHANGED);
            if (withAlpha.empty()) {
                image.release();
            } else if (!Opaque(withAlpha)) {
                image.release();
                why = "it has transparent pixels (an alpha channel); the program reads opaque images only";
            }
        }
    }
    if (problem) {
        *problem = why;
    }
    return image;
}

bool WriteImageFile(const std::string& path, const cv::Mat& image, const std::vector<int>& params, std::string* problem)
{
    bool written = false;
    int err = 0;
    try {
        // The encoders' messages (libtiff's, OpenCV's own on failure) name
        // the file and the scanline; the caller says it better.
        WithStderrCaptured([&] {
            errno = 0;
            written = cv::imwrite(path, image, params);
            err = errno;
        });
    } catch (const cv::Exception&) {
        written = false;
    }
    if (!written && problem) {
        // errno only where it says why a write failed; other values may be
        // left over from calls that went well.
        const bool ioError = err == ENOSPC || err == EDQUOT || err == EIO || err == EFBIG || err == EROFS;
        *problem = ioError ? std::strerror(err) : "the encoder failed";
    }
    return written;
}
