// Calibrating from a numpy array (velvane.calibrate) and reading a
// calibration's file or text (Calibration.from_json), the library's
// failures raised as Python exceptions.

#include "ArrayView.h"
#include "Arguments.h"
#include "PyCalibration.h"

#include "velvane/Calibrate.h"
#include "velvane/Diagnostics.h"
#include "velvane/Reference.h"
#include "velvane/White.h"

#include <pybind11/stl.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace pyvelvane {

namespace {

// The library's messages of one call, kept until the GIL is held again.
class Collect : public velvane::Diagnostics {
public:
    // Appends under mutex_, so reports made at the same time from different threads do not race on
    // lines_. Every kind is kept, but Warn raises only the warnings.
    void Report(Kind kind, const std::string& line) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.emplace_back(kind, line);
    }
    // Warnings become Python RuntimeWarnings (the GIL held).
    void Warn() const
    {
        // Issues the warnings in the order they were reported, with stacklevel 2 so they point at
        // the Python caller. If a warnings filter turns one into an error, PyErr_WarnEx returns
        // non-zero with the exception pending. That exception is thrown, and any later warnings
        // are not issued. lines_ is read without the lock because the caller only calls this after
        // the GIL-released section has ended.
        for (const auto& [kind, line] : lines_) {
            if (kind == Kind::kWarning && PyErr_WarnEx(PyExc_RuntimeWarning, line.c_str(), 2) != 0) {
                throw py::error_already_set();
            }
        }
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<Kind, std::string>> lines_;
};

}  // namespace

namespace {

// Parses the JSON into a fresh PyCalibration, whose prepared transforms stay empty until first
// use. Any failure status becomes a ValueError carrying the library's message.
PyCalibration FromText(const std::string& text, const std::string& name)
{
    PyCalibration c;
    const velvane::Status read = velvane::Calibration::FromJson(text, name, c.value);
    if (!read) {
        throw py::value_error(read.Message());
    }
    return c;
}

}  // namespace

// Calibration.from_json: the text of a calibration file, or its path.
PyCalibration FromJsonOrPath(const py::object& source)
{
    const py::module_ os = py::module_::import("os");
    std::string text;
    // Only an os.PathLike object is known to be a path at this point; str and bytes are classified
    // below by their content.
    bool isPath = py::isinstance(source, os.attr("PathLike"));
    if (py::isinstance<py::bytes>(source) || py::isinstance<py::str>(source) || isPath) {
        // bytes are taken as they are, and str passes through os.fspath unchanged. For a path,
        // this text is replaced below by pyargs::Path.
        text = py::isinstance<py::bytes>(source) ? source.cast<std::string>()
                                                 : py::str(os.attr("fspath")(source)).cast<std::string>();
        if (!isPath) {
            // The first non-blank character decides. For example, "  {\"model\": ...}" is text,
            // while "cal.json" is a path. An empty or all-blank string finds npos and counts as a
            // path, so it ends in OSError from stat rather than a JSON error.
            const size_t first = text.find_first_not_of(" \t\r\n");
            isPath = first == std::string::npos || text[first] != '{';
        }
        if (isPath) {
            text = pyargs::Path(source, "source");  // bytes decoded as the file system does
        }
    } else {
        throw py::type_error("from_json takes the text of a calibration file (str or bytes) or its path, not " +
                             std::string(py::str(source.get_type().attr("__name__"))));
    }
    if (!isPath) {
        return FromText(text, "<text>");
    }
    // Checks the file first, so a missing or inaccessible file raises OSError(errno, strerror,
    // path). Python maps that to the matching subclass, such as FileNotFoundError for ENOENT.
    // errno is saved at once, before other calls can change it.
    struct stat info;
    if (stat(text.c_str(), &info) != 0) {
        const int e = errno;
        PyErr_SetObject(PyExc_OSError, py::make_tuple(e, std::strerror(e), text).ptr());
        throw py::error_already_set();
    }
    PyCalibration c;
    velvane::Status read;
    {
        // The read and parse use only C++ objects, so the GIL can be released. Contents that are
        // not a valid calibration come back as a failed status and become ValueError below.
        py::gil_scoped_release release;
        read = velvane::Calibration::ReadFile(text, c.value);
    }
    if (!read) {
        throw py::value_error(read.Message());
    }
    return c;
}
// velvane.calibrate
// Numbers of a sequence argument (a list, a tuple or a numpy array, nested
// one level at most), each finite.
namespace {

// Flattens one level. A 4 x 2 numpy array or [(10, 20), (30, 40)] gives [10, 20, 30, 40]. Anything
// nested deeper reaches add as a sequence and is rejected with TypeError.
std::vector<double> NumberList(const py::handle& obj, const char* name, const char* expected)
{
    std::vector<double> out;
    const auto add = [&](const py::handle& v) {
        // bool is refused even though PyNumber_Check accepts it. Strings are refused here as
        // items; at the top level they are refused before iteration.
        if (py::isinstance<py::bool_>(v) || !PyNumber_Check(v.ptr()) || py::isinstance<py::str>(v)) {
            throw py::type_error(std::string(name) + " must be " + expected + ", not a sequence holding " +
                                 pyargs::TypeName(v));
        }
        // Converts through float(), so ints and numpy scalars become doubles. NaN and infinities
        // are then rejected with ValueError.
        const double d = py::float_(py::reinterpret_borrow<py::object>(v)).cast<double>();
        if (!std::isfinite(d)) {
            throw py::value_error(std::string(name) + " must be " + expected + ": finite numbers");
        }
        out.push_back(d);
    };
    if (py::isinstance<py::str>(obj) || py::isinstance<py::bytes>(obj) || !py::isinstance<py::iterable>(obj)) {
        throw py::type_error(std::string(name) + " must be " + expected + ", not " + pyargs::TypeName(obj));
    }
    for (const py::handle item : obj) {
        if (py::isinstance<py::iterable>(item) && !py::isinstance<py::str>(item)) {
            for (const py::handle v : item) {
                add(v);
            }
        } else {
            add(item);
        }
        // Stops collecting once more than 64 numbers are gathered, so a huge sequence is never
        // walked in full. No caller accepts more than 8, so the caller's size check still rejects
        // it.
        if (out.size() > 64) {
            break;
        }
    }
    return out;
}

}  // namespace

// Checks and converts every argument with the GIL held. It then releases the GIL to read the
// reference and calibrate, and only after that reports warnings and failure.
PyCalibration CalibrateArray(const py::object& image, const std::string& model, const py::object& reference,
                             const py::object& white, const std::string& order, const std::string& name,
                             bool exhaustiveSearch, bool refine, bool preserveWhite, const py::object& corners,
                             const py::object& region, const py::object& chartArgument,
                             const py::object& referenceWhite)
{
    velvane::CalibrateOptions options;
    if (!corners.is_none()) {
        const char* expected = "four (x, y) points: the centres of the corner patches";
        const std::vector<double> v = NumberList(corners, "corners", expected);
        if (v.size() != 8) {
            throw py::value_error(std::string("corners must be ") + expected);
        }
        // Pairs consecutive numbers into points. For example, v = [1, 2, 3, 4, 5, 6, 7, 8] gives
        // (1, 2), (3, 4), (5, 6), (7, 8).
        for (size_t i = 0; i < 8; i += 2) {
            options.corners.emplace_back(v[i], v[i + 1]);
        }
    }
    if (!region.is_none()) {
        const char* expected = "(x, y, width, height): whole numbers, width and height from 1";
        const std::vector<double> v = NumberList(region, "region", expected);
        // Values must be whole and within 0 to 1e9, which keeps the int casts in range. (10, 20,
        // 300.0, 200) passes because 300.0 equals its floor. (10, 20, 0.5, 1) fails.
        if (v.size() != 4 ||
            std::any_of(v.begin(), v.end(), [](double x) { return x != std::floor(x) || x < 0 || x > 1e9; }) ||
            v[2] < 1 || v[3] < 1) {
            throw py::value_error(std::string("region must be ") + expected);
        }
        options.region =
            cv::Rect(static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]), static_cast<int>(v[3]));
    }
    // A default cv::Rect has area 0, so this only fires when region was actually given.
    if (!options.corners.empty() && options.region.area() > 0) {
        throw py::value_error("corners and region exclude each other: the corners say where the chart is");
    }
    options.model = model;
    options.exhaustiveSearch = exhaustiveSearch;
    options.refine = refine;
    options.preserveWhite = preserveWhite;
    if (py::isinstance<py::str>(white)) {
        const velvane::Status named = velvane::WhiteByName(white.cast<std::string>(), options.white);
        if (!named) {
            throw py::value_error("white: " + named.Message());
        }
    } else if (!white.is_none()) {
        std::vector<double> xyz;
        try {
            xyz = white.cast<std::vector<double>>();
        } catch (const py::cast_error&) {
            throw py::type_error("white must be a name or three numbers X, Y, Z");
        }
        if (xyz.size() != 3) {
            throw py::value_error("white must be a name or three numbers X, Y, Z");
        }
        // Formats the numbers as "X,Y,Z" so the library checks them as it would a written white.
        // The exact doubles are then copied over, because to_string rounds to six decimals. For
        // example, 0.1234567 becomes "0.123457", and the copy restores the full value.
        std::string text = std::to_string(xyz[0]) + "," + std::to_string(xyz[1]) + "," + std::to_string(xyz[2]);
        const velvane::Status named = velvane::WhiteByName(text, options.white);
        if (!named) {
            throw py::value_error("white: " + named.Message());
        }
        std::copy(xyz.begin(), xyz.end(), options.white);
    }
    std::string source;
    if (!reference.is_none()) {
        source = pyargs::Path(reference, "reference");
    }
    // Another chart than the classic one, and the white of values whose file
    // names none.
    const std::string chart = chartArgument.is_none() ? "classic" : pyargs::Path(chartArgument, "chart");
    // Filled only when reference_white is given. Otherwise ReadChart receives nullptr instead.
    double stated[3] = {};
    const bool whiteStated = !referenceWhite.is_none();
    if (whiteStated) {
        std::string text;
        if (py::isinstance<py::str>(referenceWhite)) {
            text = referenceWhite.cast<std::string>();
        } else {
            const std::vector<double> v = NumberList(referenceWhite, "reference_white", "a name or X, Y, Z");
            if (v.size() != 3) {
                throw py::value_error("reference_white must be \"d50\", \"d65\" or three numbers X, Y, Z");
            }
            text = std::to_string(v[0]) + "," + std::to_string(v[1]) + "," + std::to_string(v[2]);
        }
        // "classic" is refused here even if WhiteByName would accept it, leaving only d50, d65 or
        // explicit numbers.
        if (text == "classic" || !velvane::WhiteByName(text, stated)) {
            throw py::value_error("reference_white must be \"d50\", \"d65\" or three numbers X, Y, Z");
        }
    }
    // Converted while the GIL is still held, because it reads the Python object.
    const cv::Mat photo = Photo(image, order);
    PyCalibration c;
    Collect sink;
    velvane::Status done;
    {
        py::gil_scoped_release release;
        velvane::Reference ref;
        // A non-classic chart or a stated white goes through ReadChart. For example, chart=None
        // with reference_white="d50" still takes ReadChart("classic", ...). Otherwise, no
        // reference reads the built-in classic table, and a reference path reads that file.
        // Calibrate runs only if the reference was read.
        done = chart != "classic" || whiteStated
                   ? velvane::Reference::ReadChart(chart, source, whiteStated ? stated : nullptr, ref, &sink)
               : source.empty() ? velvane::Reference::ReadClassic(ref, &sink)
                                : velvane::Reference::Read(source, ref, &sink);
        if (done) {
            done = velvane::Calibrate(photo, name, ref, options, c.value, &sink);
        }
    }
    // Warnings are issued before the failure is raised, so they appear even when calibration
    // fails. A warning filtered into an error replaces the CalibrationFailure.
    sink.Warn();
    if (!done) {
        throw CalibrationFailure(done.Message());
    }
    return c;
}

}  // namespace pyvelvane
