/*
 * Gives read access to a calibration record that Calibration holds through a shared pointer, and
 * makes Calibrations from JSON text or files. Most accessors fall back to an empty string, a zero
 * white, a zero count or a default Summary when no record is held. ModelDetail and Fit dereference
 * the record without that check, so they need a calibration that holds one. Readers parse into a
 * fresh record and hand it to LibraryAccess::Make only after parsing succeeds, so a failed read
 * leaves `out` unchanged.
 */
#include "velvane/Calibration.h"
#include "LibraryAccess.h"

#include "CalibrationRecord.h"
#include "CalibrationFile.h"

namespace velvane {

namespace {

// One shared empty value, so accessors that return a reference still have something to return when
// there is no record.
const std::string kEmpty;

// Copies the five statistics field by field from the internal ErrorStats into the public Summary.
Calibration::Summary SummaryOf(const ErrorStats& s)
{
    Calibration::Summary out;
    out.mean = s.mean;
    out.median = s.median;
    out.p90 = s.p90;
    out.max = s.max;
    out.worstPatch = s.worstPatch;
    return out;
}

}  // namespace

Calibration::Calibration() = default;

std::string Calibration::ModelDetail() const
{
    const ::CalibrationRecord& c = *record_;
    const ColorModel& m = c.model;
    // Builds a phrase such as "root-polynomial map, log-cubic tone curves, least squares, white
    // preserved"; any fit other than "ciede2000" reads as least squares.
    std::string d = m.form == ColorModel::MapForm::kAffine ? "affine map" : "root-polynomial map";
    d += m.name == "classic" ? ", cubic tone curves to fixed targets"
         : m.logTone         ? ", log-cubic tone curves"
                             : ", cubic tone curves";
    d += c.fit == "ciede2000" ? ", refined in CIEDE2000" : ", least squares";
    if (c.whitePreserved) {
        d += ", white preserved";
    }
    return d;
}

const std::string& Calibration::Fit() const
{
    return record_->fit;
}

const std::string& Calibration::ModelName() const
{
    return record_ ? record_->model.name : kEmpty;
}

const std::string& Calibration::CalibrationPhoto() const
{
    return record_ ? record_->calibrationPhoto : kEmpty;
}

const double* Calibration::White() const
{
    // Static storage, so the returned pointer stays valid after return.
    static const double kNone[3] = {0.0, 0.0, 0.0};
    return record_ ? record_->model.white : kNone;
}

std::string Calibration::Chart() const
{
    // An empty layout name stands for the classic chart; a calibration with no record gives an
    // empty string.
    return !record_ ? std::string() : record_->layout.name.empty() ? "classic" : record_->layout.name;
}

int Calibration::PatchCount() const
{
    return record_ ? static_cast<int>(record_->patches.size()) : 0;
}

const std::string& Calibration::Validation() const
{
    return record_ ? record_->validation : kEmpty;
}

Calibration::Summary Calibration::DeltaE00() const
{
    return record_ ? SummaryOf(record_->deltaE00) : Summary();
}

Calibration::Summary Calibration::DeltaE00LeaveOneOut() const
{
    return record_ ? SummaryOf(record_->deltaE00LeaveOneOut) : Summary();
}

Calibration::Summary Calibration::DeltaE76() const
{
    return record_ ? SummaryOf(record_->deltaE76) : Summary();
}

std::vector<Calibration::Patch> Calibration::Patches() const
{
    std::vector<Patch> patches;
    if (!record_) {
        return patches;
    }
    for (const PatchQuality& q : record_->patches) {
        Patch p;
        p.index = q.index;
        p.name = q.name;
        p.center[0] = q.center[0];
        p.center[1] = q.center[1];
        // A patch with no window size of its own (zero or less) takes the chart's window size.
        p.window = q.windowSize > 0 ? q.windowSize : record_->chart.windowSize;
        for (int c = 0; c < 3; ++c) {
            p.bgr[c] = q.bgr[c];
            p.referenceLab[c] = q.referenceLab[c];
            p.fittedLab[c] = q.fittedLab[c];
        }
        p.deltaE76 = q.deltaE76;
        p.deltaE00 = q.deltaE00;
        p.deltaE00LeaveOneOut = q.deltaE00LeaveOneOut;
        p.leaveOneOutFailure = q.leaveOneOutFailure;
        p.clipped = q.clipped;
        p.crushed = q.crushed;
        p.occluded = q.occluded;
        patches.push_back(p);
    }
    return patches;
}

std::string Calibration::ToJson() const
{
    return record_ ? CalibrationToJson(*record_) : std::string();
}

Status Calibration::FromJson(const std::string& text, const std::string& name, Calibration& out)
{
    // Parsed into a fresh record, so `out` is replaced only when parsing succeeds.
    auto record = std::make_shared<::CalibrationRecord>();
    std::string error;
    if (!CalibrationFromJson(text, name, *record, error)) {
        return Status::Failure(error);
    }
    out = LibraryAccess::Make(std::move(record));
    return Status();
}

Status Calibration::ReadFile(const std::string& path, Calibration& out)
{
    // As FromJson, except that the record comes from the file at `path`.
    auto record = std::make_shared<::CalibrationRecord>();
    std::string error;
    if (!ReadCalibrationFile(path, *record, error)) {
        return Status::Failure(error);
    }
    out = LibraryAccess::Make(std::move(record));
    return Status();
}

}  // namespace velvane
