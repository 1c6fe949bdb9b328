#include "LabImage.h"

#include <atomic>
#include <cstdint>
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

}  // namespace

cv::Mat ConvertLabImage(const cv::Mat& image, const LabTransform& transform)
{
    CV_Assert(image.type() == CV_8UC3);
    cv::Mat lab(image.rows, image.cols, CV_32FC3);
    std::atomic<bool> failed{false};
#pragma omp parallel
    {
        std::unique_ptr<FloatColourCache> cache;
        try {
            cache = std::make_unique<FloatColourCache>();
        } catch (...) {
            failed = true;
        }
#pragma omp for schedule(dynamic, 16)
        for (int y = 0; y < image.rows; ++y) {
            if (!cache) {
                continue;
            }
            const uint8_t* src = image.ptr<uint8_t>(y);
            float* dst = lab.ptr<float>(y);
            for (int x = 0; x < image.cols; ++x, src += 3, dst += 3) {
                const uint32_t colour = uint32_t{src[0]} << 16 | uint32_t{src[1]} << 8 | src[2];
                if (const float* hit = cache->Find(colour)) {
                    dst[0] = hit[0];
                    dst[1] = hit[1];
                    dst[2] = hit[2];
                    continue;
                }
                double v[3];
                transform.Convert(src, v);
                dst[0] = static_cast<float>(v[2]);
                dst[1] = static_cast<float>(v[1]);
                dst[2] = static_cast<float>(v[0]);
                cache->Put(colour, dst);
            }
        }
    }
    if (failed) {
        CV_Error(cv::Error::StsNoMem, "no memory for the colour caches");
    }
    return lab;
}
