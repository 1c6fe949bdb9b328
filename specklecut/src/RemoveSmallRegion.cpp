#include "specklecut.h"

#include "FileReplace.h"
#include "ImageFile.h"
#include "RegionFill.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

// The extension of the file name in `path`, from its last dot ("" if it has none); the
// image library picks the writer from it.
std::string Extension(const char* path)
{
    const char* name = std::strrchr(path, '/');
    name = name ? name + 1 : path;
    const char* dot = std::strrchr(name, '.');
    return dot ? std::string(dot) : std::string();
}

// Whether `height` rows of `width` bytes, `stride` bytes apart, starting at
// `data` can be a buffer at all: the last row ends no further than
// PTRDIFF_MAX bytes from the first (no object is larger) and within the
// address space. A caller's stride beyond that is a fault, not an image.
bool BufferFits(const unsigned char* data, size_t stride, int width, int height)
{
    const size_t rows = static_cast<size_t>(height) - 1;
    const size_t limit = static_cast<size_t>(PTRDIFF_MAX);
    if (stride != 0 && rows > (limit - static_cast<size_t>(width)) / stride) {
        return false;
    }
    const size_t span = stride * rows + static_cast<size_t>(width);
    return reinterpret_cast<uintptr_t>(data) <= UINTPTR_MAX - span;
}

}  // namespace

extern "C" SPECKLECUT_API int RemoveSmallRegion(const char* sourcePath, const char* targetPath, int sizeLimit,
                                                int polarity, int eightConnected)
{
    // The status to report if anything throws at the current step.
    int failure = SPECKLECUT_ERR_ARGUMENT;
    try {
        if (sourcePath == nullptr || targetPath == nullptr || (eightConnected != 0 && eightConnected != 1)) {
            return SPECKLECUT_ERR_ARGUMENT;
        }

        failure = SPECKLECUT_ERR_TARGET;
        const std::string extension = Extension(targetPath);
        if (extension.size() < 2 || !cv::haveImageWriter(extension)) {
            return SPECKLECUT_ERR_TARGET;
        }

        failure = SPECKLECUT_ERR_SOURCE;
        // Any format the image codecs read, any depth (turned into 8-bit
        // grey); a file cut short or reported damaged by its decoder is
        // refused rather than filled with made-up pixels, and the decoders'
        // messages are kept off the console.
        ImageReadOptions options;
        options.maxPixels = 0;
        options.photograph = false;
        cv::Mat grey = ReadImageFile(sourcePath, cv::IMREAD_GRAYSCALE, nullptr, options);
        if (grey.empty()) {
            return SPECKLECUT_ERR_SOURCE;
        }

        failure = SPECKLECUT_ERR_MEMORY;
        specklecut::FillSmallRegions(grey, sizeLimit, polarity, eightConnected == 1);

        failure = SPECKLECUT_ERR_TARGET;
        std::vector<unsigned char> bytes;
        if (!cv::imencode(extension, grey, bytes) || !fileio::ReplaceFile(targetPath, bytes)) {
            return SPECKLECUT_ERR_TARGET;
        }
        return SPECKLECUT_OK;
    } catch (const std::bad_alloc&) {
        return SPECKLECUT_ERR_MEMORY;
    } catch (const cv::Exception& e) {
        return e.code == cv::Error::StsNoMem ? SPECKLECUT_ERR_MEMORY : failure;
    } catch (...) {
        return failure;
    }
}

extern "C" SPECKLECUT_API int RemoveSmallRegionBuffer(const unsigned char* source, size_t sourceStride,
                                                      unsigned char* target, size_t targetStride, int width, int height,
                                                      int sizeLimit, int polarity, int eightConnected)
{
    if (source == nullptr || target == nullptr || width < 0 || height < 0 || sourceStride < size_t(width) ||
        targetStride < size_t(width) || (target == source && targetStride != sourceStride) ||
        (eightConnected != 0 && eightConnected != 1)) {
        return SPECKLECUT_ERR_ARGUMENT;
    }
    if (width == 0 || height == 0) {
        return SPECKLECUT_OK;
    }
    if (!BufferFits(source, sourceStride, width, height) || !BufferFits(target, targetStride, width, height)) {
        return SPECKLECUT_ERR_ARGUMENT;
    }
    try {
        // A header over the caller's memory: filled in place, nothing copied
        // when target is source.
        cv::Mat grey(height, width, CV_8UC1, target, targetStride);
        if (target != source) {
            for (int y = 0; y < height; ++y) {
                std::memcpy(grey.ptr(y), source + static_cast<size_t>(y) * sourceStride, static_cast<size_t>(width));
            }
        }
        specklecut::FillSmallRegions(grey, sizeLimit, polarity, eightConnected == 1);
        return SPECKLECUT_OK;
    } catch (...) {
        // The labelling throws only when its memory runs out.
        return SPECKLECUT_ERR_MEMORY;
    }
}
