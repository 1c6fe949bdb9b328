#pragma once

// numpy arrays checked and seen as cv::Mat headers over their memory (no
// copy), for the Python modules. Every refusal is a Python TypeError (not an
// array, wrong dtype) or ValueError (shape, channels, layout) that names what
// was expected; nothing here crashes on a strange array.

#include <opencv2/core.hpp>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

namespace pyview {

namespace py = pybind11;

// The numpy dtypes an array may have, with their OpenCV depths.
struct Depth {
    const char* dtype;  // "uint8", ...
    int cvDepth;        // CV_8U, ...
};

inline const Depth kUint8{"uint8", CV_8U};
inline const Depth kUint16{"uint16", CV_16U};
inline const Depth kFloat32{"float32", CV_32F};

inline std::string ShapeText(const py::array& a)
{
    std::string s = "(";
    for (py::ssize_t i = 0; i < a.ndim(); ++i) {
        s += (i ? ", " : "") + std::to_string(a.shape(i));
    }
    return s + (a.ndim() == 1 ? ",)" : ")");
}

inline bool HasDtype(const py::handle& obj, int cvDepth)
{
    switch (cvDepth) {
    case CV_8U:
        return py::isinstance<py::array_t<uint8_t>>(obj);
    case CV_16U:
        return py::isinstance<py::array_t<uint16_t>>(obj);
    default:
        return py::isinstance<py::array_t<float>>(obj);
    }
}

// `obj` as an array of one of `depths` with `channels` channels (0: a 2-D
// array), `name` naming it in messages. The pixels (and their channels) must
// lie next to each other in memory; rows may be further apart (a crop of a
// larger array), but not backwards.
inline cv::Mat View(const py::handle& obj, const char* name, const std::vector<Depth>& depths, int channels,
                    bool writeable = false)
{
    std::string expected;
    for (size_t i = 0; i < depths.size(); ++i) {
        expected += (i == 0 ? "" : i + 1 == depths.size() ? " or " : ", ") + std::string(depths[i].dtype);
    }
    const std::string shape = channels ? "(height, width, " + std::to_string(channels) + ")" : "(height, width)";
    if (!py::isinstance<py::array>(obj)) {
        throw py::type_error(std::string(name) + " must be a numpy.ndarray of " + expected + ", not " +
                             std::string(py::str(obj.get_type().attr("__name__"))));
    }
    const auto a = py::reinterpret_borrow<py::array>(obj);
    const Depth* depth = nullptr;
    for (const Depth& d : depths) {
        if (HasDtype(obj, d.cvDepth)) {
            depth = &d;
        }
    }
    if (depth == nullptr) {
        throw py::type_error(std::string(name) + " must have dtype " + expected + " (native byte order), not " +
                             std::string(py::str(a.dtype())));
    }
    const py::ssize_t dims = channels ? 3 : 2;
    if (a.ndim() != dims) {
        throw py::value_error(std::string(name) + " must have the shape " + shape + ", not " + ShapeText(a));
    }
    if (channels && a.shape(2) != channels) {
        throw py::value_error(std::string(name) + " must have " + std::to_string(channels) + " channels, shape " +
                              shape + ", not " + ShapeText(a));
    }
    if (a.shape(0) > INT32_MAX || a.shape(1) > INT32_MAX / (channels ? channels : 1)) {
        throw py::value_error(std::string(name) + " is too large");
    }
    const int rows = static_cast<int>(a.shape(0));
    const int cols = static_cast<int>(a.shape(1));
    if (rows == 0 || cols == 0) {
        // No pixel: no layout to check.
        if (writeable && !a.writeable()) {
            throw py::value_error(std::string(name) + " must be writeable");
        }
        return cv::Mat(rows, cols, CV_MAKETYPE(depth->cvDepth, channels ? channels : 1));
    }
    const py::ssize_t item = a.itemsize();
    const py::ssize_t pixel = item * (channels ? channels : 1);
    const bool packed = (!channels || a.strides(2) == item) && (a.shape(1) <= 1 || a.strides(1) == pixel);
    const bool rowsForward = a.shape(0) <= 1 || (a.strides(0) >= pixel * a.shape(1) && a.strides(0) % item == 0);
    if (!packed || !rowsForward) {
        throw py::value_error(std::string(name) +
                              " must be C-contiguous (rows may be apart, as in a crop, but each row's pixels and "
                              "channels next to each other); pass numpy.ascontiguousarray(" +
                              name + ")");
    }
    if (writeable && !a.writeable()) {
        throw py::value_error(std::string(name) + " must be writeable");
    }
    const size_t step = rows > 1 ? static_cast<size_t>(a.strides(0)) : static_cast<size_t>(pixel) * cols;
    return cv::Mat(rows, cols, CV_MAKETYPE(depth->cvDepth, channels ? channels : 1), const_cast<void*>(a.data()), step);
}

// True when the memory of the two views overlaps.
inline bool Overlap(const cv::Mat& a, const cv::Mat& b)
{
    if (a.empty() || b.empty()) {
        return false;
    }
    return a.datastart < b.dataend && b.datastart < a.dataend;
}

// The array to return for `out`: `out` itself when given (after View checked
// it), else a new C-contiguous array of that shape and dtype.
template <typename T>
py::array_t<T> Output(const py::object& out, int rows, int cols, int channels)
{
    if (!out.is_none()) {
        return py::reinterpret_borrow<py::array_t<T>>(out);
    }
    std::vector<py::ssize_t> shape{rows, cols};
    if (channels) {
        shape.push_back(channels);
    }
    return py::array_t<T>(shape);
}

}  // namespace pyview
