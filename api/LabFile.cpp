/*
 * Writes a photograph converted to L*a*b* into a file, as TIFF or through the other writer. It
 * runs the transform's pipeline and goes through an OutputFile that is opened first and committed
 * last, so any write failure is reported by Commit.
 */
#include "velvane/LabFile.h"
#include "LibraryAccess.h"

#include "LabTiff.h"
#include "LabWriter.h"
#include "OutputFile.h"
#include "PixelProgress.h"

namespace velvane {

namespace {

// The caller's progress function as the writer's progress.
class ProgressAdapter : public PixelProgress {
public:
    // Holds only a reference to the caller's function, so the adapter must not outlive the call.
    explicit ProgressAdapter(const LabFileProgress& f) : f_(f) {}
    void ReportRange(int64_t first, int64_t last) override { f_(first, last); }

private:
    const LabFileProgress& f_;
};

}  // namespace

Status WriteLabFile(const Transform& transform, const cv::Mat& photo, LabFileFormat format, const std::string& path,
                    const LabFileProgress& progress)
{
    // Both checks come before the output file is opened, so a rejected call never opens it.
    if (!transform.Valid()) {
        return Status::Failure("the transform is empty: it was made of an empty calibration");
    }
    if (photo.type() != CV_8UC3 && photo.type() != CV_16UC3 && photo.type() != CV_32FC3) {
        return Status::Failure("the photograph is not B, G, R of 8 or 16 bits or 32-bit floating point");
    }
    const std::shared_ptr<const Pipeline>& pipeline = LibraryAccess::Steps(transform);
    std::string error;
    OutputFile out;
    // The pipeline is shared with the transform; the writers only read it.
    if (!out.Open(path, error)) {
        return Status::Failure(error);
    }
    // A failed write marks `out` with its reason, which Commit reports (and
    // then removes the temporary file).
    if (format == LabFileFormat::kTiff) {
        std::string problem;
        WriteLabTiff(photo, pipeline, out, problem);
    } else {
        ProgressAdapter adapter(progress);
        // The adapter is passed only when the caller gave a progress function; the TIFF branch
        // reports no progress.
        WriteLab(photo, pipeline, out, progress ? &adapter : nullptr);
    }
    if (!out.Commit(error)) {
        return Status::Failure(error);
    }
    return Status();
}

}  // namespace velvane
