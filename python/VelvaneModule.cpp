// The Python module `velvane`: calibrating from a photograph in a numpy
// array, the calibration value and its file, and the conversion of whole
// arrays to L*, a*, b* (or an RGB output space) and region statistics, on the
// library's threads with the GIL released. Built on the public headers alone;
// the library reports, this front door raises.

#include "Arguments.h"
#include "OutputFile.h"
#include "PyCalibration.h"
#include "Report.h"

#include "velvane/Calibration.h"
#include "velvane/Reference.h"

#include <pybind11/eval.h>
#include <pybind11/stl.h>

#include <string>

#ifndef VELVANE_VERSION
// The version written into reports when the build supplies none.
#define VELVANE_VERSION "unknown"
#endif

namespace py = pybind11;
using namespace pyvelvane;

namespace {

// Makes `cls.__new__` refuse: an object of the class would otherwise exist
// without its C++ value ever being made (what Calibration.__new__(Calibration)
// or a pickle's NEWOBJ of the class does), and any use of it would read
// uninitialised memory. The module's own objects are made without __new__.
void RefuseNew(const py::object& cls, const char* madeBy)
{
    const std::string message =
        "velvane." + std::string(py::str(cls.attr("__name__"))) + " objects are made by " + madeBy + ", not by __new__";
    // Installed as a staticmethod taking any arguments, so every call to __new__ raises TypeError
    // with the message naming the proper maker.
    cls.attr("__new__") = py::staticmethod(
        py::cpp_function([message](const py::args&, const py::kwargs&) -> py::object { throw py::type_error(message); },
                         py::name("__new__")));
}

// Turns a three-element array into a Python tuple, used for colours and whites.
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

    // Makes every CalibrationFailure thrown from a binding arrive in Python as
    // velvane.CalibrationError, a subclass of RuntimeError.
    py::register_exception<CalibrationFailure>(m, "CalibrationError", PyExc_RuntimeError);

    // Summary objects are read-only views; Python code only gets them from Calibration.summary.
    py::class_<velvane::Calibration::Summary> summary(m, "Summary",
                                                      "A colour difference over the 24 patches: mean, median, 90th "
                                                      "percentile, maximum, and the patch of the maximum.");
    summary.def_readonly("mean", &velvane::Calibration::Summary::mean)
        .def_readonly("median", &velvane::Calibration::Summary::median)
        .def_readonly("p90", &velvane::Calibration::Summary::p90)
        .def_readonly("max", &velvane::Calibration::Summary::max)
        .def_readonly("worst_patch", &velvane::Calibration::Summary::worstPatch)
        .def("__repr__", [](const velvane::Calibration::Summary& s) {
            // Prints numbers to four significant digits, which keeps the repr short.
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
                // An empty failure text means the leave-one-out fit succeeded. Exactly one of this
                // property and leave_one_out_failure is None for each patch.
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

    // Each Python object holds the calibration plus its lazily made transforms.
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
                // The single argument is bound by name, so a wrong call reports from_json's own
                // argument name.
                return FromJsonOrPath(pyargs::Bind("from_json", args, kwargs, {{"source", py::object()}})[0]);
            },
            "from_json(source)\n\nReads a calibration: `source` is the text of a calibration file (str or bytes starting "
            "with '{') or its path (str or os.PathLike). Raises ValueError naming the field for anything "
            "that is not a complete, plausible calibration, OSError when the file cannot be opened.")
        .def(
            "report",
            [](const PyCalibration& c, const py::args& args, const py::kwargs& kwargs) {
                // The third field of each Bind entry marks the parameters that appear after "*" in
                // the signature lines, so they are keyword-only.
                const auto a = pyargs::Bind(
                    "report", args, kwargs,
                    {{"path", py::object()}, {"photo", py::none(), true}, {"order", py::str("bgr"), true}});
                const std::string path = pyargs::Path(a[0], "path");
                ReportInput input;
                input.calibration = c.value;
                input.version = VELVANE_VERSION;
                if (!a[1].is_none()) {
                    cv::Mat photo = Photo(a[1], pyargs::Text(a[2], "order"));
                    // The report takes 8 bits. A uint16 value is scaled by 1/257, so 65535 becomes
                    // 255. A float32 value is scaled by 255, so 0.5 becomes 127.5 and rounds to
                    // 128. convertTo saturates values outside the range.
                    if (photo.depth() != CV_8U) {
                        photo.convertTo(photo, CV_8U, photo.depth() == CV_16U ? 1.0 / 257.0 : 255.0);
                    }
                    input.photo = photo;
                }
                std::string error;
                // The whole page is built in memory and written in one call. On failure,
                // WriteWholeFile fills error with the reason.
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
                // A new dict is built on each access, so changing it does not affect the
                // calibration.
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
                // The order text is read before Convert, so an invalid order fails before any
                // pixel work.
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
                // mask has no keyword-only flag, so it can be passed positionally after image, as
                // its signature line shows.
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
                 // The module function is looked up when pickling. Unpickling calls
                 // _from_pickle(text), which re-runs from_json's checks on the JSON.
                 return py::make_tuple(py::module_::import("velvane").attr("_from_pickle"),
                                       py::make_tuple(c.value.ToJson()));
             })
        .def("__repr__", [](const PyCalibration& c) {
            // Shows the in-sample and leave-one-out CIEDE2000 means to two decimals.
            return py::str("<velvane.Calibration {} ({}): CIEDE2000 mean {:.2f}, leave-one-out mean {:.2f}>")
                .format(c.value.ModelName(), c.value.ModelDetail(), c.value.DeltaE00().mean,
                        c.value.DeltaE00LeaveOneOut().mean);
        });

    // Applied after each class has all its methods, replacing the __new__ pybind11 installed.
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

    // The thirteen arguments are bound here, and everything but the flags and names is passed
    // through as Python objects for CalibrateArray to check.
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
    // The names come straight from the library's list.
    m.def("editions", &velvane::Reference::Editions, "The names of the built-in editions of the chart's colours.");
    // The spaces that convert's `space` argument names in its documentation.
    m.attr("output_spaces") = py::make_tuple("srgb", "display-p3", "rec2020", "prophoto");
}

