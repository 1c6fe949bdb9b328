#include "LabImage.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// A direct-mapped table from a 24-bit colour to its three finished floats:
// 64 Ki entries of 16 bytes, 1 MiB per thread. Written here rather than
// taken from a library because it is a dozen lines on the hot path.
class FloatColourCache {
public:
    FloatColourCache() : slots_(kSize) {}

    const float* Find(uint32_t colour) const
    {
        const Slot& s = slots_[Index(colour)];
        return s.key == colour + 1 ? s.value : nullptr;
    }
    void Put(uint32_t colour, const float value[3])
    {
        Slot& s = slots_[Index(colour)];
        s.key = colour + 1;
        s.value[0] = value[0];
        s.value[1] = value[1];
        s.value[2] = value[2];
    }

private:
    static constexpr uint32_t kBits = 16;
    static constexpr size_t kSize = size_t{1} << kBits;
    struct Slot {
        uint32_t key = 0;  // colour + 1; 0 is an empty slot
        float value[3];
    };
    static size_t Index(uint32_t colour) { return (colour * 2654435761u) >> (32 - kBits); }

    std::vector<Slot> slots_;
};

// The cache's key of a B, G, R pixel.
uint32_t Colour(const uint8_t* px)
{
    return uint32_t{px[0]} << 16 | uint32_t{px[1]} << 8 | px[2];
}

}  // namespace

cv::Mat ConvertLabImage(const cv::Mat& image, const LabTransform& transform)
{
    CV_Assert(image.type() == CV_8UC3);
    cv::Mat lab(image.rows, image.cols, CV_32FC3);
    std::atomic<bool> failed{false};
#pragma omp parallel
    {
        std::unique_ptr<FloatColourCache> cache;
        // The pixels of a row that the cache does not hold: their places,
        // their colours and then their L*a*b*, converted together.
        std::vector<int> missAt;
        std::vector<uint8_t> missBgr;
        std::vector<double> missLab;
        try {
            cache = std::make_unique<FloatColourCache>();
            missAt.resize(static_cast<size_t>(image.cols));
            missBgr.resize(static_cast<size_t>(image.cols) * 3);
            missLab.resize(static_cast<size_t>(image.cols) * 3);
        } catch (...) {
            failed = true;
        }
#pragma omp for schedule(dynamic, 16)
        for (int y = 0; y < image.rows; ++y) {
            if (failed) {
                continue;
            }
            const uint8_t* src = image.ptr<uint8_t>(y);
            float* dst = lab.ptr<float>(y);
            int misses = 0;
            for (int x = 0; x < image.cols; ++x) {
                const uint8_t* px = src + 3 * x;
                if (const float* hit = cache->Find(Colour(px))) {
                    float* d = dst + 3 * x;
                    d[0] = hit[0];
                    d[1] = hit[1];
                    d[2] = hit[2];
                } else {
                    missAt[misses] = x;
                    std::memcpy(&missBgr[3 * static_cast<size_t>(misses)], px, 3);
                    ++misses;
                }
            }
            transform.ConvertRow(missBgr.data(), misses, missLab.data());
            for (int m = 0; m < misses; ++m) {
                const int x = missAt[m];
                const double* v = &missLab[3 * static_cast<size_t>(m)];
                float* d = dst + 3 * x;
                d[0] = static_cast<float>(v[2]);
                d[1] = static_cast<float>(v[1]);
                d[2] = static_cast<float>(v[0]);
                cache->Put(Colour(src + 3 * x), d);
            }
        }
    }
    if (failed) {
        CV_Error(cv::Error::StsNoMem, "no memory for the colour caches");
    }
    return lab;
}
