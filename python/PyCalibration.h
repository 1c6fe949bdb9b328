#pragma once

// The pieces of the Python module `velvane` (VelvaneModule.cpp binds them):
// the calibration object with what it is prepared into, calibrating from an
// array, reading a calibration file, and converting and measuring arrays.

#include "velvane/Calibration.h"
#include "velvane/Measure.h"
#include "velvane/OutputSpace.h"
#include "velvane/Transform.h"

#include <opencv2/core.hpp>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

namespace pyvelvane {

namespace py = pybind11;

// Raised as velvane.CalibrationError (a RuntimeError).
struct CalibrationFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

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

// Calibration.from_json: the text of a calibration file, or its path.
PyCalibration FromJsonOrPath(const py::object& source);

// velvane.calibrate
PyCalibration CalibrateArray(const py::object& image, const std::string& model, const py::object& reference,
                             const py::object& white, const std::string& order, const std::string& name,
                             bool exhaustiveSearch, bool refine, bool preserveWhite, const py::object& corners,
                             const py::object& region, const py::object& chartArgument,
                             const py::object& referenceWhite);

// A photograph argument: its view, in B, G, R order (a copy when given as R,
// G, B).
cv::Mat Photo(const py::handle& image, const std::string& order);

// Calibration.convert and Calibration.measure
py::object Convert(PyCalibration& c, const py::object& image, const py::object& out, const py::object& space,
                   const py::object& depthArgument, const std::string& order);
py::list Measure(PyCalibration& c, const py::object& image, const py::object& mask, bool labels,
                 const py::object& roiList, int64_t minPixels, const std::string& order);

}  // namespace pyvelvane
