// The Python module `specklecut`: libspecklecut's small-region filling on a
// uint8 numpy array in memory, through the library's C function
// RemoveSmallRegionBuffer (the same labelling as its file function).

#include "ArrayView.h"
#include "Arguments.h"

#include "specklecut.h"

#include <pybind11/pybind11.h>

#include <string>

namespace py = pybind11;

namespace {

py::array RemoveSmallRegions(const py::object& array, int sizeLimit, int polarity, bool eightConnected,
                             const py::object& out)
{
    // The input must be uint8. It is only read, never written, unless out is the same array.
    const cv::Mat source = pyview::View(array, "array", {pyview::kUint8}, 0);
    cv::Mat target;
    if (!out.is_none()) {
        target = pyview::View(out, "out", {pyview::kUint8}, 0, true);
        if (target.size() != source.size()) {
            throw py::value_error("out must have the shape of array");
        }
        // The in-place case requires the same start and the same strides. Any other overlap
        // between the two buffers is refused, because the library would read pixels it has already
        // overwritten.
        const bool same = target.data == source.data && target.step == source.step;
        if (!same && pyview::Overlap(source, target)) {
            throw py::value_error("out must be array itself (to fill it in place) or not share memory with it");
        }
    }
    // Per the function's documented result, this is out when one is given and otherwise a new H x
    // W array.
    py::array_t<uint8_t> result = pyview::Output<uint8_t>(out, source.rows, source.cols, 0);
    // Without out, target wraps the new array's memory, so the library writes straight into the
    // result. An image with zero rows or columns skips the library call and returns the array as
    // it is.
    if (out.is_none() && !source.empty()) {
        target = cv::Mat(source.rows, source.cols, CV_8UC1, result.mutable_data());
    }
    int status = SPECKLECUT_OK;
    if (!source.empty()) {
        // Only raw buffers are passed, with the Python objects kept alive by this frame, so the
        // GIL can be dropped for the labelling.
        py::gil_scoped_release release;
        status = RemoveSmallRegionBuffer(source.data, source.step, target.data, target.step, source.cols, source.rows,
                                         sizeLimit, polarity, eightConnected ? 1 : 0);
    }
    // pybind11 raises std::bad_alloc as MemoryError. Any other non-OK status becomes RuntimeError
    // with the numeric code.
    if (status == SPECKLECUT_ERR_MEMORY) {
        throw std::bad_alloc();
    }
    if (status != SPECKLECUT_OK) {
        throw std::runtime_error("specklecut failed with status " + std::to_string(status));
    }
    return result;
}

}  // namespace

PYBIND11_MODULE(specklecut, m)
{
    m.doc() = "Fills the small connected regions (speckles, holes) of 8-bit grey images, in memory.";
    // Exposes the major and minor version from the header as a tuple of ints.
    m.attr("version") = py::make_tuple(SPECKLECUT_VERSION_MAJOR, SPECKLECUT_VERSION_MINOR);
    m.def(
        "remove_small_regions",
        [](const py::args& args, const py::kwargs& kwargs) {
            // Arguments checked here, so that errors name them (and print no array).
            const auto a = pyargs::Bind("remove_small_regions", args, kwargs,
                                        {{"array", py::object()},
                                         {"size_limit", py::object()},
                                         {"polarity", py::int_(1), true},
                                         {"eight_connected", py::bool_(true), true},
                                         {"out", py::none(), true}});
            // A limit beyond an int's range fills as INT_MAX (or a negative limit) does.
            const int sizeLimit = static_cast<int>(pyargs::Whole(a[1], "size_limit", INT_MIN, INT_MAX));
            // Polarity is range-checked rather than clamped, because its value sets the fill. For
            // example, polarity=2 gives 255 - 510 = -255, whose low 8 bits are 1. polarity=-1
            // gives 510, whose low bits are 254.
            const int64_t polarity = pyargs::Whole(a[2], "polarity");
            if (polarity < INT_MIN || polarity > INT_MAX) {
                throw py::value_error("polarity must be a whole number from -2147483648 to 2147483647");
            }
            return RemoveSmallRegions(a[0], sizeLimit, static_cast<int>(polarity),
                                      pyargs::Flag(a[3], "eight_connected"), a[4]);
        },
        "remove_small_regions(array, size_limit, *, polarity=1, eight_connected=True, out=None)\n\n"
        "Fills every connected region of at most `size_limit` pixels of `array` (H x W, uint8).\n\n"
        "polarity=1: regions of pixels of value 10 and above, filled with 0 (speckles). polarity=0: regions\n"
        "of pixels of 10 and below, filled with 255 (holes); another polarity fills with the low 8 bits of\n"
        "255 - 255 * polarity. eight_connected: pixels touching by a corner join (else only by an edge). A\n"
        "negative size_limit fills every region. Returns a new array, or `out` (H x W uint8; `array` itself\n"
        "fills in place), the very pixels RemoveSmallRegion writes for a file of the same grey values.\n"
        "Runs with the GIL released.");
}
