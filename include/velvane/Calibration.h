#pragma once

#include "velvane/Status.h"

#include <memory>
#include <string>
#include <vector>

struct CalibrationRecord;  // the library's own record (calib/CalibrationRecord.h)

namespace velvane {

// A camera calibration: the fitted colour model, where the chart was found,
// and how well the model reproduces each patch. A value: copies share the
// same immutable record, so passing one around costs nothing and any number
// of threads may read it.
class Calibration {
public:
    // Mean, median, 90th percentile, maximum of a colour difference over the
    // patches the fit used (all of them unless the camera clipped some), and the
    // patch of the maximum.
    struct Summary {
        double mean = 0.0;
        double median = 0.0;
        double p90 = 0.0;
        double max = 0.0;
        int worstPatch = -1;
    };
    struct Patch {
        int index = 0;
        std::string name;
        // Where it was measured: the centre of its square measuring window,
        // x and y in the calibration photograph's pixels, and the window's
        // side in pixels (0 in files older than the window's record).
        double center[2] = {};
        int window = 0;
        double bgr[3] = {};           // mean camera B, G, R of the measuring window
        double referenceLab[3] = {};  // the reference colour
        double fittedLab[3] = {};     // bgr through the calibration
        double deltaE76 = 0.0;
        double deltaE00 = 0.0;
        // Fitted on the other patches (of a large chart: without the patch's
        // fold, see Validation()); NaN when that fit failed.
        double deltaE00LeaveOneOut = 0.0;
        // Why the fit on the other patches failed (empty when it did not):
        // the patch then has no leave-one-out figure and is out of that summary.
        std::string leaveOneOutFailure;
        // A channel at the camera's highest level (clipped) or its lowest
        // (crushed): the patch is out of the fit and the summaries, and its
        // leave-one-out error is the fit's own.
        bool clipped = false;
        bool crushed = false;
        // Covered by something (its measuring window is not uniform): out of
        // the fit and the summaries as well.
        bool occluded = false;
    };

    // An empty calibration (Valid() false); Calibrate or FromJson fill one.
    Calibration();

    bool Valid() const { return record_ != nullptr; }
    const std::string& ModelName() const;
    // What the model is and how it was fitted, in words: "affine map, cubic
    // tone curves, least squares", "root-polynomial map, log-cubic tone
    // curves, refined in CIEDE2000, white preserved" (what "auto" chose).
    std::string ModelDetail() const;
    // "least-squares" or "ciede2000".
    const std::string& Fit() const;
    const std::string& CalibrationPhoto() const;
    // The white of the L*a*b* output, X, Y, Z.
    const double* White() const;
    // The chart it was made on: "classic", "sg" or a chart file's name, and
    // its patch count.
    std::string Chart() const;
    int PatchCount() const;
    // How DeltaE00LeaveOneOut() was estimated: "leave-one-out" (each patch
    // by the fit without it), or on a chart of more than 48 usable patches
    // "10-fold cross-validation" (each patch by the fit without its fold).
    const std::string& Validation() const;
    Summary DeltaE00() const;
    Summary DeltaE00LeaveOneOut() const;
    Summary DeltaE76() const;
    std::vector<Patch> Patches() const;

    // The calibration file's text (JSON, "velvane-calibration" version 1):
    // reading it back gives the very same doubles.
    std::string ToJson() const;
    // Reads a calibration file's text; `name` is the file named in messages.
    // Fails naming the file and the field for anything that is not a
    // complete, plausible calibration.
    static Status FromJson(const std::string& text, const std::string& name, Calibration& out);
    // The same from the file at `path`.
    static Status ReadFile(const std::string& path, Calibration& out);

private:
    friend struct LibraryAccess;
    explicit Calibration(std::shared_ptr<const ::CalibrationRecord> record) : record_(std::move(record)) {}
    std::shared_ptr<const ::CalibrationRecord> record_;
};

}  // namespace velvane
