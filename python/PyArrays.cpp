// Converting and measuring numpy arrays (Calibration.convert and
// Calibration.measure) on the library's threads with the GIL released, in
// the caller's channel order.

#include "ArrayView.h"
#include "Arguments.h"
#include "PyCalibration.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace pyvelvane {

using pyview::View;

// The input order of a photograph's channels.
bool ReversedOrder(const std::string& order)
{
    if (order == "bgr") {
        return false;
    }
    // Only these two exact lowercase strings are accepted; "RGB" is refused.
    if (order == "rgb") {
        return true;
    }
    throw py::value_error("order must be \"bgr\" (OpenCV's order) or \"rgb\", not \"" + order + "\"");
}

// A 3-channel image with its first and last channels swapped (a copy).
cv::Mat Swapped(const cv::Mat& image)
{
    // mixChannels copies channel 0 to 2, 1 to 1 and 2 to 0 into a newly allocated image, so the
    // caller's array is left as it was.
    cv::Mat out(image.size(), image.type());
    const int from_to[] = {0, 2, 1, 1, 2, 0};
    cv::mixChannels(&image, 1, &out, 1, from_to, 3);
    return out;
}

// View picks whichever of these dtypes the array has and gives the matching OpenCV depth.
const std::vector<pyview::Depth> kPhotoDepths{pyview::kUint8, pyview::kUint16, pyview::kFloat32};

// The view of a photograph argument; float samples must be finite, as the
// program refuses a TIFF with NaN or infinite samples.
cv::Mat PhotoView(const py::handle& image)
{
    cv::Mat view = View(image, "image", kPhotoDepths, 3);
    // Integer samples are always finite; checkRange only reads the view's pixels, so the GIL is
    // released while it scans.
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
    // The GIL is released for the copy only; the returned Mat owns the swapped pixels instead of
    // viewing the array.
    py::gil_scoped_release release;
    return Swapped(view);
}

py::object Convert(PyCalibration& c, const py::object& image, const py::object& out, const py::object& space,
                   const py::object& depthArgument, const std::string& order)
{
    const bool reversed = ReversedOrder(order);
    cv::Mat photo = PhotoView(image);
    if (space.is_none() && !depthArgument.is_none()) {
        throw py::value_error("depth is the depth of an RGB output image: give space as well (L*, a*, b* are float32)");
    }
    // 16 is the default RGB depth. Whole clamps to [-1, 1000], so 10**30 comes back as 1000 and is
    // refused below with a readable number.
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
        // A given out must be a writeable three-channel float32 array; without one, lab stays
        // empty until the result array exists.
        cv::Mat lab = out.is_none() ? cv::Mat() : View(out, "out", {pyview::kFloat32}, 3, true);
        if (!out.is_none() && lab.size() != photo.size()) {
            throw py::value_error("out must have the image's height and width");
        }
        // Overlap is false when either view is empty, so this refuses only a given out that
        // aliases the image.
        if (pyview::Overlap(photo, lab)) {
            throw py::value_error("out must not share memory with image");
        }
        // Output returns out itself when it is given, so the values land in the caller's array and
        // that same array is returned.
        py::array_t<float> result = pyview::Output<float>(out, photo.rows, photo.cols, 3);
        if (out.is_none() && !photo.empty()) {
            // A header over the new array's memory, so ConvertImage writes straight into the numpy
            // result; an empty photo skips it and no conversion runs.
            lab = cv::Mat(photo.rows, photo.cols, CV_32FC3, result.mutable_data());
        }
        // A default Status is success, so an empty photo returns the empty result without
        // converting.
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
    // The failure message lists the accepted space names from OutputSpaceChoices.
    if (!velvane::ParseOutputSpace(spaceName, outputSpace)) {
        throw py::value_error("space must be " + std::string(velvane::OutputSpaceChoices()) + ", not \"" + spaceName +
                              "\"");
    }
    const velvane::RgbTransform& t = c.Rgb(outputSpace);
    // out's dtype must follow depth: uint8 for 8, uint16 for 16.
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
        // Input and output both use the caller's order, so an R, G, B caller gets R, G, B output
        // with no swapped copy.
        done = t.ConvertImage(photo, sample.cvDepth, rgb, clipped, callers, callers);
    }
    if (!done) {
        throw std::runtime_error(done.Message());
    }
    return result;
}

// Flattens one region's statistics into a dict, with the L, a, b figures under keys such as
// L_mean, a_sd and b_p95.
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
    // A str is itself a sequence in Python, so it is refused explicitly here and also as an item
    // of the list.
    if (!py::isinstance<py::sequence>(roiList) || py::isinstance<py::str>(roiList)) {
        throw py::type_error(std::string(roiForm) + ", not " + pyargs::TypeName(roiList));
    }
    for (const py::handle r : roiList) {
        if (!py::isinstance<py::sequence>(r) || py::isinstance<py::str>(r)) {
            throw py::type_error(std::string(roiForm) + ", not a list of " + pyargs::TypeName(r));
        }
        std::vector<int> v;
        for (const py::handle n : r) {
            // The clamp keeps every value within int yet beyond any image, so an x of 10**12
            // becomes 1,000,000,001 and MeasureRectangle refuses it as outside.
            v.push_back(static_cast<int>(pyargs::Whole(n, "each number of rois", -1'000'000'001, 1'000'000'001)));
        }
        rois.push_back(v);
    }
    // Converted to B, G, R before measuring, which reads that order.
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
        // Sizes below 1 are refused here with a Python message; whether the rectangle lies inside
        // the image is checked later by MeasureRectangle.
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
        // A given mask with no rows or columns fails; with mask None, only the rectangles are
        // measured.
        if (!mask.is_none() && maskView.empty()) {
            done = velvane::Status::Failure("mask is empty: it has no pixel");
        } else if (!maskView.empty()) {
            velvane::RegionLabels regions;
            done = labels ? velvane::LabelImageRegions(maskView, minPixels, 0, regions)
                          : velvane::MaskRegions(maskView, minPixels, 1, regions);
            // lastId becomes the highest id the mask gave out, so rectangle ids continue after it:
            // mask ids 1 to 3 leave rectangles 4 and 5, and with labels it follows the largest
            // label value kept.
            for (int id : regions.ids) {
                lastId = std::max(lastId, id);
            }
            // No measured id: skipped == 0 means there was nothing non-zero at all, otherwise
            // every region fell below min_pixels.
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
        // The loop stops at the first failure; the failed rectangle's row is still pushed, but the
        // ValueError below discards stats.
        for (size_t k = 0; done && k < rects.size(); ++k) {
            velvane::RegionStatistics s;
            done = measure.MeasureRectangle(photo, rects[k], ++lastId, s);
            stats.push_back(s);
        }
    }
    // Every failure from labelling or measuring is raised as a ValueError carrying the library's
    // message.
    if (!done) {
        throw py::value_error(done.Message());
    }
    py::list rows;
    for (const auto& s : stats) {
        rows.append(StatisticsRow(s));
    }
    return rows;
}

}  // namespace pyvelvane
