// The Python module `velvane`: calibrating from a photograph in a numpy
// array, the calibration value and its file, and the conversion of whole
// arrays to L*, a*, b* (or an RGB output space) and region statistics, on the
// library's threads with the GIL released. Built on the public headers alone;
// the library reports, this front door raises.

#include "ArrayView.h"
#include "Arguments.h"
#include "OutputFile.h"
#include "Report.h"

#include "velvane/Calibrate.h"
#include "velvane/Calibration.h"
#include "velvane/Diagnostics.h"
#include "velvane/Measure.h"
#include "velvane/OutputSpace.h"
#include "velvane/Reference.h"
#include "velvane/Transform.h"
#include "velvane/White.h"

#include <pybind11/eval.h>
#include <pybind11/stl.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#ifndef VELVANE_VERSION
#define VELVANE_VERSION "unknown"
#endif

namespace py = pybind11;
using pyview::View;

namespace {

// Raised as velvane.CalibrationError (a RuntimeError).
struct CalibrationFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The library's messages of one call, kept until the GIL is held again.
class Collect : public velvane::Diagnostics {
public:
    void Report(Kind kind, const std::string& line) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.emplace_back(kind, line);
    }
    // Warnings become Python RuntimeWarnings (the GIL held).
    void Warn() const
    {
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

// The input order of a photograph's channels.
bool ReversedOrder(const std::string& order)
{
    if (order == "bgr") {
        return false;
    }
    if (order == "rgb") {
        return true;
    }
    throw py::value_error("order must be \"bgr\" (OpenCV's order) or \"rgb\", not \"" + order + "\"");
}

// A 3-channel image with its first and last channels swapped (a copy).
cv::Mat Swapped(const cv::Mat& image)
{
    cv::Mat out(image.size(), image.type());
    const int from_to[] = {0, 2, 1, 1, 2, 0};
    cv::mixChannels(&image, 1, &out, 1, from_to, 3);
    return out;
}

const std::vector<pyview::Depth> kPhotoDepths{pyview::kUint8, pyview::kUint16, pyview::kFloat32};

// The view of a photograph argument; float samples must be finite, as the
// program refuses a TIFF with NaN or infinite samples.
cv::Mat PhotoView(const py::handle& image)
{
    cv::Mat view = View(image, "image", kPhotoDepths, 3);
    if (view.depth() == CV_32F && !view.empty()) {
        bool finite = true;
        {
            py::gil_scoped_release release;
            finite = cv::checkRange(view);
        }
        if (!finite) {
            throw py::value_error("image has samples that are not finite numbers (NaN or infinity)");
        }
    }
    return view;
}

// A photograph argument: its view, in B, G, R order (a copy when given as R,
// G, B: calibrating and measuring read B, G, R; converting reads either).
cv::Mat Photo(const py::handle& image, const std::string& order)
{
    const bool reversed = ReversedOrder(order);
    cv::Mat view = PhotoView(image);
    if (!reversed) {
        return view;
    }
    py::gil_scoped_release release;
    return Swapped(view);
}

// The calibration with what it is prepared into, made on first use.
struct PyCalibration {
    velvane::Calibration value;
    std::shared_ptr<const velvane::Transform> transform;
    std::map<velvane::OutputSpace, std::shared_ptr<const velvane::RgbTransform>> rgb;
    std::shared_ptr<const velvane::RegionMeasure> measure;

    const velvane::Transform& Lab()
    {
        if (!transform) {
            transform = std::make_shared<const velvane::Transform>(value);
        }
        return *transform;
    }
    const velvane::RgbTransform& Rgb(velvane::OutputSpace space)
    {
        auto& t = rgb[space];
        if (!t) {
            auto made = std::make_shared<velvane::RgbTransform>();
            const velvane::Status status = velvane::RgbTransform::Create(value, space, *made);
            if (!status) {
                throw py::value_error(status.Message());
            }
            t = std::move(made);
        }
        return *t;
    }
    const velvane::RegionMeasure& Measure()
    {
        if (!measure) {
            auto made = std::make_shared<velvane::RegionMeasure>();
            const velvane::Status status = velvane::RegionMeasure::Create(value, *made);
            if (!status) {
                throw py::value_error(status.Message());
            }
            measure = std::move(made);
        }
        return *measure;
    }
};

PyCalibration FromText(const std::string& text, const std::string& name)
{
    PyCalibration c;
    const velvane::Status read = velvane::Calibration::FromJson(text, name, c.value);
    if (!read) {
        throw py::value_error(read.Message());
    }
    return c;
}

// Calibration.from_json: the text of a calibration file, or its path.
PyCalibration FromJsonOrPath(const py::object& source)
{
    const py::module_ os = py::module_::import("os");
    std::string text;
    bool isPath = py::isinstance(source, os.attr("PathLike"));
    if (py::isinstance<py::bytes>(source) || py::isinstance<py::str>(source) || isPath) {
        text = py::isinstance<py::bytes>(source) ? source.cast<std::string>()
                                                 : py::str(os.attr("fspath")(source)).cast<std::string>();
        if (!isPath) {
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
    struct stat info;
    if (stat(text.c_str(), &info) != 0) {
        const int e = errno;
        PyErr_SetObject(PyExc_OSError, py::make_tuple(e, std::strerror(e), text).ptr());
        throw py::error_already_set();
    }
    PyCalibration c;
    velvane::Status read;
    {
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
std::vector<double> NumberList(const py::handle& obj, const char* name, const char* expected)
{
    std::vector<double> out;
    const auto add = [&](const py::handle& v) {
        if (py::isinstance<py::bool_>(v) || !PyNumber_Check(v.ptr()) || py::isinstance<py::str>(v)) {
            throw py::type_error(std::string(name) + " must be " + expected + ", not a sequence holding " +
                                 pyargs::TypeName(v));
        }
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
        if (out.size() > 64) {
            break;
        }
    }
    return out;
}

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
        for (size_t i = 0; i < 8; i += 2) {
            options.corners.emplace_back(v[i], v[i + 1]);
        }
    }
    if (!region.is_none()) {
        const char* expected = "(x, y, width, height): whole numbers, width and height from 1";
        const std::vector<double> v = NumberList(region, "region", expected);
        if (v.size() != 4 ||
            std::any_of(v.begin(), v.end(), [](double x) { return x != std::floor(x) || x < 0 || x > 1e9; }) ||
            v[2] < 1 || v[3] < 1) {
            throw py::value_error(std::string("region must be ") + expected);
        }
        options.region =
            cv::Rect(static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]), static_cast<int>(v[3]));
    }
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
        if (text == "classic" || !velvane::WhiteByName(text, stated)) {
            throw py::value_error("reference_white must be \"d50\", \"d65\" or three numbers X, Y, Z");
        }
    }
    const cv::Mat photo = Photo(image, order);
    PyCalibration c;
    Collect sink;
    velvane::Status done;
    {
        py::gil_scoped_release release;
        velvane::Reference ref;
        done = chart != "classic" || whiteStated
                   ? velvane::Reference::ReadChart(chart, source, whiteStated ? stated : nullptr, ref, &sink)
               : source.empty() ? velvane::Reference::ReadClassic(ref, &sink)
                                : velvane::Reference::Read(source, ref, &sink);
        if (done) {
            done = velvane::Calibrate(photo, name, ref, options, c.value, &sink);
        }
    }
    sink.Warn();
    if (!done) {
        throw CalibrationFailure(done.Message());
    }
    return c;
}

py::object Convert(PyCalibration& c, const py::object& image, const py::object& out, const py::object& space,
                   const py::object& depthArgument, const std::string& order)
{
    const bool reversed = ReversedOrder(order);
    cv::Mat photo = PhotoView(image);
    if (space.is_none() && !depthArgument.is_none()) {
        throw py::value_error("depth is the depth of an RGB output image: give space as well (L*, a*, b* are float32)");
    }
    int depth = 16;
    if (!depthArgument.is_none()) {
        const int64_t d = pyargs::Whole(depthArgument, "depth", -1, 1000);
        if (d != 8 && d != 16) {
            throw py::value_error("depth must be 8 or 16, not " + std::to_string(d));
        }
        depth = static_cast<int>(d);
    }
    if (space.is_none()) {
        const velvane::Transform& t = c.Lab();
        cv::Mat lab = out.is_none() ? cv::Mat() : View(out, "out", {pyview::kFloat32}, 3, true);
        if (!out.is_none() && lab.size() != photo.size()) {
            throw py::value_error("out must have the image's height and width");
        }
        if (pyview::Overlap(photo, lab)) {
            throw py::value_error("out must not share memory with image");
        }
        py::array_t<float> result = pyview::Output<float>(out, photo.rows, photo.cols, 3);
        if (out.is_none() && !photo.empty()) {
            lab = cv::Mat(photo.rows, photo.cols, CV_32FC3, result.mutable_data());
        }
        velvane::Status done;
        if (!photo.empty()) {
            py::gil_scoped_release release;
            // The caller's channel order is the kernel's: no copy.
            done = t.ConvertImage(photo, lab, reversed ? velvane::ChannelOrder::kRgb : velvane::ChannelOrder::kBgr);
        }
        if (!done) {
            throw std::runtime_error(done.Message());
        }
        return result;
    }

    velvane::OutputSpace outputSpace;
    const std::string spaceName = pyargs::Text(space, "space");
    if (!velvane::ParseOutputSpace(spaceName, outputSpace)) {
        throw py::value_error("space must be " + std::string(velvane::OutputSpaceChoices()) + ", not \"" + spaceName +
                              "\"");
    }
    const velvane::RgbTransform& t = c.Rgb(outputSpace);
    const pyview::Depth& sample = depth == 8 ? pyview::kUint8 : pyview::kUint16;
    cv::Mat rgb = out.is_none() ? cv::Mat() : View(out, "out", {sample}, 3, true);
    if (!out.is_none() && rgb.size() != photo.size()) {
        throw py::value_error("out must have the image's height and width");
    }
    if (pyview::Overlap(photo, rgb)) {
        throw py::value_error("out must not share memory with image");
    }
    py::array result = depth == 8 ? py::array(pyview::Output<uint8_t>(out, photo.rows, photo.cols, 3))
                                  : py::array(pyview::Output<uint16_t>(out, photo.rows, photo.cols, 3));
    if (out.is_none() && !photo.empty()) {
        rgb = cv::Mat(photo.rows, photo.cols, CV_MAKETYPE(sample.cvDepth, 3), result.mutable_data());
    }
    velvane::Status done;
    if (!photo.empty()) {
        py::gil_scoped_release release;
        // Read and written in the caller's channel order: no copy.
        const velvane::ChannelOrder callers = reversed ? velvane::ChannelOrder::kRgb : velvane::ChannelOrder::kBgr;
        int64_t clipped = 0;
        done = t.ConvertImage(photo, sample.cvDepth, rgb, clipped, callers, callers);
    }
    if (!done) {
        throw std::runtime_error(done.Message());
    }
    return result;
}

py::dict StatisticsRow(const velvane::RegionStatistics& s)
{
    py::dict row;
    row["region"] = s.region;
    row["pixels"] = s.pixels;
    row["x"] = s.x;
    row["y"] = s.y;
    row["width"] = s.width;
    row["height"] = s.height;
    row["cx"] = s.cx;
    row["cy"] = s.cy;
    const char* const channel[3] = {"L", "a", "b"};
    const std::pair<const char*, const double*> figures[] = {
        {"mean", s.mean}, {"sd", s.sd}, {"median", s.median}, {"p5", s.p5}, {"p95", s.p95}};
    for (const auto& [what, values] : figures) {
        for (int k = 0; k < 3; ++k) {
            row[py::str(std::string(channel[k]) + "_" + what)] = values[k];
        }
    }
    row["X"] = s.xyz[0];
    row["Y"] = s.xyz[1];
    row["Z"] = s.xyz[2];
    row["srgb_r"] = s.srgb[0];
    row["srgb_g"] = s.srgb[1];
    row["srgb_b"] = s.srgb[2];
    row["clipped_share"] = s.clippedShare;
    row["outside_chart_share"] = s.outsideChartShare;
    row["expected_de00_mean"] = s.expectedDe00Mean;
    row["expected_de00_p90"] = s.expectedDe00P90;
    return row;
}

py::list Measure(PyCalibration& c, const py::object& image, const py::object& mask, bool labels,
                 const py::object& roiList, int64_t minPixels, const std::string& order)
{
    // Each ROI as four whole numbers; one beyond any image's size is kept
    // just beyond it, so that it is refused as lying outside the image.
    std::vector<std::vector<int>> rois;
    const char* const roiForm = "rois must be a list of (x, y, width, height)";
    if (!py::isinstance<py::sequence>(roiList) || py::isinstance<py::str>(roiList)) {
        throw py::type_error(std::string(roiForm) + ", not " + pyargs::TypeName(roiList));
    }
    for (const py::handle r : roiList) {
        if (!py::isinstance<py::sequence>(r) || py::isinstance<py::str>(r)) {
            throw py::type_error(std::string(roiForm) + ", not a list of " + pyargs::TypeName(r));
        }
        std::vector<int> v;
        for (const py::handle n : r) {
            v.push_back(static_cast<int>(pyargs::Whole(n, "each number of rois", -1'000'000'001, 1'000'000'001)));
        }
        rois.push_back(v);
    }
    const cv::Mat photo = Photo(image, order);
    cv::Mat maskView;
    if (!mask.is_none()) {
        maskView = View(mask, "mask", {pyview::kUint8, pyview::kUint16}, 0);
        if (maskView.size() != photo.size()) {
            throw py::value_error("mask must have the image's height and width");
        }
    } else if (rois.empty()) {
        throw py::value_error("give a mask, rois, or both");
    }
    std::vector<cv::Rect> rects;
    for (const auto& r : rois) {
        if (r.size() != 4 || r[2] < 1 || r[3] < 1) {
            throw py::value_error("each of rois must be (x, y, width, height) with a width and height of at least 1");
        }
        rects.emplace_back(r[0], r[1], r[2], r[3]);
    }
    if (minPixels < 1) {
        throw py::value_error("min_pixels must be at least 1");
    }
    const velvane::RegionMeasure& measure = c.Measure();
    std::vector<velvane::RegionStatistics> stats;
    velvane::Status done;
    {
        py::gil_scoped_release release;
        int lastId = 0;
        if (!mask.is_none() && maskView.empty()) {
            done = velvane::Status::Failure("mask is empty: it has no pixel");
        } else if (!maskView.empty()) {
            velvane::RegionLabels regions;
            done = labels ? velvane::LabelImageRegions(maskView, minPixels, 0, regions)
                          : velvane::MaskRegions(maskView, minPixels, 1, regions);
            for (int id : regions.ids) {
                lastId = std::max(lastId, id);
            }
            if (done && lastId == 0) {
                done = velvane::Status::Failure(regions.skipped == 0
                                                    ? "mask is empty: it has no non-zero pixel"
                                                    : "mask has no region of at least " + std::to_string(minPixels) +
                                                          " pixels (min_pixels)");
            }
            if (done) {
                done = measure.Measure(photo, regions, stats);
            }
        }
        for (size_t k = 0; done && k < rects.size(); ++k) {
            velvane::RegionStatistics s;
            done = measure.MeasureRectangle(photo, rects[k], ++lastId, s);
            stats.push_back(s);
        }
    }
    if (!done) {
        throw py::value_error(done.Message());
    }
    py::list rows;
    for (const auto& s : stats) {
        rows.append(StatisticsRow(s));
    }
    return rows;
}

// Makes `cls.__new__` refuse: an object of the class would otherwise exist
// without its C++ value ever being made (what Calibration.__new__(Calibration)
// or a pickle's NEWOBJ of the class does), and any use of it would read
// uninitialised memory. The module's own objects are made without __new__.
void RefuseNew(const py::object& cls, const char* madeBy)
{
    const std::string message =
        "velvane." + std::string(py::str(cls.attr("__name__"))) + " objects are made by " + madeBy + ", not by __new__";
    cls.attr("__new__") = py::staticmethod(
        py::cpp_function([message](const py::args&, const py::kwargs&) -> py::object { throw py::type_error(message); },
                         py::name("__new__")));
}

py::tuple Triple(const double v[3])
{
    return py::make_tuple(v[0], v[1], v[2]);
}

}  // namespace

PYBIND11_MODULE(velvane, m)
{
    m.doc() =
        "Camera colour calibration from a photographed ColorChecker chart, and conversion of camera\n"
        "B, G, R to CIE L*a*b* (and to RGB output spaces), on numpy arrays.\n\n"
        "Images are H x W x 3 arrays of uint8 or uint16 (a 16-bit v counts as v / 257 on the 8-bit\n"
        "scale) or float32 (0 to 1), channels in B, G, R order as OpenCV reads them (order=\"rgb\"\n"
        "for R, G, B).";

    py::register_exception<CalibrationFailure>(m, "CalibrationError", PyExc_RuntimeError);

    py::class_<velvane::Calibration::Summary> summary(m, "Summary",
                                                      "A colour difference over the 24 patches: mean, median, 90th "
                                                      "percentile, maximum, and the patch of the maximum.");
    summary.def_readonly("mean", &velvane::Calibration::Summary::mean)
        .def_readonly("median", &velvane::Calibration::Summary::median)
        .def_readonly("p90", &velvane::Calibration::Summary::p90)
        .def_readonly("max", &velvane::Calibration::Summary::max)
        .def_readonly("worst_patch", &velvane::Calibration::Summary::worstPatch)
        .def("__repr__", [](const velvane::Calibration::Summary& s) {
            return py::str("Summary(mean={:.4g}, median={:.4g}, p90={:.4g}, max={:.4g}, worst_patch={})")
                .format(s.mean, s.median, s.p90, s.max, s.worstPatch);
        });

    using Patch = velvane::Calibration::Patch;
    py::class_<Patch> patch(m, "Patch",
                            "One chart patch: its measured camera colour, its reference and fitted L*a*b*.");
    patch.def_readonly("index", &Patch::index)
        .def_readonly("name", &Patch::name)
        .def_property_readonly("bgr", [](const Patch& p) { return Triple(p.bgr); })
        .def_property_readonly("reference_lab", [](const Patch& p) { return Triple(p.referenceLab); })
        .def_property_readonly("fitted_lab", [](const Patch& p) { return Triple(p.fittedLab); })
        .def_readonly("delta_e76", &Patch::deltaE76)
        .def_readonly("delta_e00", &Patch::deltaE00)
        .def_property_readonly(
            "delta_e00_leave_one_out",
            [](const Patch& p) -> py::object {
                return p.leaveOneOutFailure.empty() ? py::object(py::float_(p.deltaE00LeaveOneOut)) : py::none();
            },
            "CIEDE2000 with the model fitted on the other patches; None when that fit failed.")
        .def_property_readonly(
            "leave_one_out_failure",
            [](const Patch& p) -> py::object {
                return p.leaveOneOutFailure.empty() ? py::object(py::none()) : py::str(p.leaveOneOutFailure);
            },
            "Why the fit on the other patches failed, or None.")
        .def_readonly("clipped", &Patch::clipped,
                      "At the camera's highest level in a channel: out of the fit and the summaries.")
        .def_readonly("crushed", &Patch::crushed,
                      "At the camera's lowest level in a channel: out of the fit and the summaries.")
        .def_readonly("occluded", &Patch::occluded,
                      "Covered by something (its measuring window not uniform): out of the fit and the summaries.")
        .def("__repr__", [](const Patch& p) {
            return py::str("Patch({}, {!r}, delta_e00={:.3g})").format(p.index, p.name, p.deltaE00);
        });

    py::class_<PyCalibration> calibration(
        m, "Calibration",
        "A camera calibration: the fitted colour model, where the chart was found and how "
        "well the model reproduces each patch. Made by velvane.calibrate or "
        "Calibration.from_json; immutable, and safe to share between threads. Pickles as "
        "its calibration file's text (for Dask and multiprocessing).");
    calibration
        .def_static(
            "from_json",
            [](const py::args& args, const py::kwargs& kwargs) {
                return FromJsonOrPath(pyargs::Bind("from_json", args, kwargs, {{"source", py::object()}})[0]);
            },
            "from_json(source)\n\nReads a calibration: `source` is the text of a calibration file (str or bytes starting "
            "with '{') or its path (str or os.PathLike). Raises ValueError naming the field for anything "
            "that is not a complete, plausible calibration, OSError when the file cannot be opened.")
        .def(
            "report",
            [](const PyCalibration& c, const py::args& args, const py::kwargs& kwargs) {
                const auto a = pyargs::Bind(
                    "report", args, kwargs,
                    {{"path", py::object()}, {"photo", py::none(), true}, {"order", py::str("bgr"), true}});
                const std::string path = pyargs::Path(a[0], "path");
                ReportInput input;
                input.calibration = c.value;
                input.version = VELVANE_VERSION;
                if (!a[1].is_none()) {
                    cv::Mat photo = Photo(a[1], pyargs::Text(a[2], "order"));
                    if (photo.depth() != CV_8U) {
                        photo.convertTo(photo, CV_8U, photo.depth() == CV_16U ? 1.0 / 257.0 : 255.0);
                    }
                    input.photo = photo;
                }
                std::string error;
                const std::string page = RenderReportHtml(input);
                if (!WriteWholeFile(path, page.data(), page.size(), error)) {
                    throw py::value_error("Can't write the report " + path + ": " + error);
                }
            },
            "report(path, photo=None, order=\"bgr\")\n\nWrites the calibration report page (one self-contained "
            "HTML file: the guidelines' verdicts, CIEDE2000 per patch, swatches, the a*b* plane, tone curves, the "
            "neutral ladder and noise) to `path`; `photo`, the calibration photograph, shows the chart as found.")
        .def(
            "to_json", [](const PyCalibration& c) { return c.value.ToJson(); },
            "The calibration file's text (JSON); from_json reads back the very same numbers.")
        .def_property_readonly(
            "model", [](const PyCalibration& c) { return c.value.ModelName(); },
            "The model's name: \"classic\", \"reflectance\", \"root-polynomial\", or \"auto\".")
        .def_property_readonly(
            "model_detail", [](const PyCalibration& c) { return c.value.ModelDetail(); },
            "What the model is and how it was fitted, in words.")
        .def_property_readonly(
            "fit", [](const PyCalibration& c) { return c.value.Fit(); }, "\"least-squares\" or \"ciede2000\".")
        .def_property_readonly(
            "calibration_photo", [](const PyCalibration& c) { return c.value.CalibrationPhoto(); },
            "The calibration photograph's name.")
        .def_property_readonly(
            "white", [](const PyCalibration& c) { return Triple(c.value.White()); },
            "The white of the L*a*b* output, (X, Y, Z) with Y = 100.")
        .def_property_readonly(
            "chart", [](const PyCalibration& c) { return c.value.Chart(); },
            "The chart: \"classic\", \"sg\" or a chart file's name.")
        .def_property_readonly(
            "validation", [](const PyCalibration& c) { return c.value.Validation(); },
            "How delta_e00_leave_one_out was estimated: \"leave-one-out\", or on a chart of more than 48 usable "
            "patches \"10-fold cross-validation\".")
        .def_property_readonly(
            "patches", [](const PyCalibration& c) { return c.value.Patches(); },
            "The chart's patches (list of Patch), in its order.")
        .def_property_readonly(
            "summary",
            [](const PyCalibration& c) {
                py::dict d;
                d["delta_e00"] = c.value.DeltaE00();
                d["delta_e00_leave_one_out"] = c.value.DeltaE00LeaveOneOut();
                d["delta_e76"] = c.value.DeltaE76();
                return d;
            },
            "The quality of the fit: {\"delta_e00\", \"delta_e00_leave_one_out\", \"delta_e76\"} -> Summary. "
            "The leave-one-out CIEDE2000 is the figure to judge a calibration by.")
        .def(
            "convert",
            [](PyCalibration& c, const py::args& args, const py::kwargs& kwargs) {
                const auto a = pyargs::Bind("convert", args, kwargs,
                                            {{"image", py::object()},
                                             {"out", py::none(), true},
                                             {"space", py::none(), true},
                                             {"depth", py::none(), true},
                                             {"order", py::str("bgr"), true}});
                return Convert(c, a[0], a[1], a[2], a[3], pyargs::Text(a[4], "order"));
            },
            "convert(image, *, out=None, space=None, depth=None, order=\"bgr\")\n\n"
            "Converts every pixel of `image` (H x W x 3, uint8, uint16 or float32).\n\n"
            "Without `space`: float32 H x W x 3 L*, a*, b* against the calibration's white, the very floats of\n"
            "`velvane convert --format tiff`. With `space` (\"srgb\", \"display-p3\", \"rec2020\", \"prophoto\"):\n"
            "the colour-corrected image, uint8 (depth=8) or uint16 (depth=16, the default; only with `space`), in the channel\n"
            "order of the input (`order`), the pixels of `velvane convert --format image`.\n"
            "`out`: an array of the result's shape and dtype to write into (returned). Runs on the library's\n"
            "threads with the GIL released.")
        .def(
            "measure",
            [](PyCalibration& c, const py::args& args, const py::kwargs& kwargs) {
                const auto a = pyargs::Bind("measure", args, kwargs,
                                            {{"image", py::object()},
                                             {"mask", py::none()},
                                             {"labels", py::bool_(false), true},
                                             {"rois", py::list(), true},
                                             {"min_pixels", py::int_(1), true},
                                             {"order", py::str("bgr"), true}});
                return Measure(c, a[0], a[1], pyargs::Flag(a[2], "labels"), a[3], pyargs::Whole(a[4], "min_pixels"),
                               pyargs::Text(a[5], "order"));
            },
            "measure(image, mask=None, *, labels=False, rois=[], min_pixels=1, order=\"bgr\")\n\n"
            "Colour statistics of regions of `image`, as `velvane measure` gives them: one dict per region with\n"
            "the columns of its CSV (region, pixels, x, y, width, height, cx, cy, L_mean ... b_p95, X, Y, Z,\n"
            "srgb_r, srgb_g, srgb_b, clipped_share, outside_chart_share, expected_de00_mean, expected_de00_p90).\n"
            "`mask`: H x W uint8 or uint16; its 8-connected groups of non-zero pixels are regions 1, 2, ...\n"
            "(with labels=True each non-zero value is one region, its id the value). `rois`: rectangles\n"
            "(x, y, width, height), numbered after the mask's regions. Regions of fewer than `min_pixels`\n"
            "pixels are left out. Raises ValueError when a region does not fit the image.")
        // Pickled as its file's text, read back through from_json: an
        // object made by unpickling is as checked as one read from a file.
        .def("__reduce__",
             [](const PyCalibration& c) {
                 return py::make_tuple(py::module_::import("velvane").attr("_from_pickle"),
                                       py::make_tuple(c.value.ToJson()));
             })
        .def("__repr__", [](const PyCalibration& c) {
            return py::str("<velvane.Calibration {} ({}): CIEDE2000 mean {:.2f}, leave-one-out mean {:.2f}>")
                .format(c.value.ModelName(), c.value.ModelDetail(), c.value.DeltaE00().mean,
                        c.value.DeltaE00LeaveOneOut().mean);
        });

    RefuseNew(summary, "Calibration.summary");
    RefuseNew(patch, "Calibration.patches");
    RefuseNew(calibration, "velvane.calibrate and Calibration.from_json");
    // What a pickled Calibration is read back through: a Python function,
    // which pickle names by its module and name (a built-in one it cannot).
    py::exec(R"(
def _from_pickle(text):
    """Reads back a pickled Calibration (its calibration file's text), as from_json reads it."""
    return Calibration.from_json(text)
)",
             m.attr("__dict__"));

    m.def(
        "calibrate",
        [](const py::args& args, const py::kwargs& kwargs) {
            const auto a = pyargs::Bind("calibrate", args, kwargs,
                                        {{"image", py::object()},
                                         {"model", py::str("auto"), true},
                                         {"reference", py::none(), true},
                                         {"white", py::none(), true},
                                         {"order", py::str("bgr"), true},
                                         {"name", py::str("<array>"), true},
                                         {"exhaustive_search", py::bool_(false), true},
                                         {"refine", py::bool_(true), true},
                                         {"preserve_white", py::bool_(false), true},
                                         {"corners", py::none(), true},
                                         {"region", py::none(), true},
                                         {"chart", py::none(), true},
                                         {"reference_white", py::none(), true}});
            return CalibrateArray(a[0], pyargs::Text(a[1], "model"), a[2], a[3], pyargs::Text(a[4], "order"),
                                  pyargs::Text(a[5], "name"), pyargs::Flag(a[6], "exhaustive_search"),
                                  pyargs::Flag(a[7], "refine"), pyargs::Flag(a[8], "preserve_white"), a[9], a[10],
                                  a[11], a[12]);
        },
        "calibrate(image, *, model=\"auto\", reference=None, white=None, order=\"bgr\", name=\"<array>\",\n"
        "          exhaustive_search=False, refine=True, preserve_white=False, corners=None, region=None,\n"
        "          chart=None, reference_white=None)\n\n"
        "Calibrates the camera from `image`, a photograph of the chart (H x W x 3, uint8, uint16 or float32).\n\n"
        "`model`: \"auto\", \"classic\", \"reflectance\" or \"root-polynomial\". `reference`: a built-in edition\n"
        "(\"colorchecker-2005\", \"colorchecker-2014\") or a CGATS file; None: the classic table\n"
        "Data/MeasuredMacbethXYZ.csv. The chart template (data/MacbethTmpl_korr_v2.jpg) and that table are\n"
        "read from the working directory, as the velvane program reads them. `white`: \"classic\", \"d50\",\n"
        "\"d65\" or (X, Y, Z). `name`: the photograph's name in messages and in the calibration.\n"
        "`corners`: the centres of the four corner patches (dark skin, bluish green, black 2, white 9.5) as four\n"
        "(x, y) points in any order: no search, the patches are measured where they put them. `region`:\n"
        "(x, y, width, height), the part of the photograph searched.\n"
        "`chart`: \"classic\" (None), \"sg\" or a chart recognition file (.cht); `reference` then names its patches\n"
        "(or is None: sg's colorchecker-sg-2014, a .cht's EXPECTED values). `reference_white`: \"d50\", \"d65\"\n"
        "or (X, Y, Z), the white of reference values whose file names none.\n"
        "Raises velvane.CalibrationError with the library's message when no sound calibration results.\n"
        "Runs with the GIL released.");
    m.def("editions", &velvane::Reference::Editions, "The names of the built-in editions of the chart's colours.");
    m.attr("output_spaces") = py::make_tuple("srgb", "display-p3", "rec2020", "prophoto");
}
