/*
 * Performs the classic analysis run: refuses an output path that is one of the inputs, calibrates
 * with the classic model through the library, then converts the photograph to text through
 * ConvertOne with progress shown.
 */
#include "CAnalysis.h"

#include "Convert.h"
#include "ReadFiles.h"
#include "velvane/Calibrate.h"
#include "velvane/Transform.h"

#include <cstdio>
#include <string>

bool CAnalysis::Run(const char* path_img, const char* path_calib, const char* path_out)
{
    // No output may replace a file the run reads.
    const std::string clash = OutputIsRead(path_out, {{path_img, std::string("the input photograph ") + path_img},
                                                      {path_calib, std::string("the input photograph ") + path_calib}});
    if (!clash.empty()) {
        std::fprintf(stderr, "%s\n", clash.c_str());
        return false;
    }

    velvane::Calibration calibration;
    velvane::CalibrateOptions classic;
    classic.model = "classic";
    classic.largerGridWarning = false;  // the classic lines only
    // On failure nothing has been opened for writing, so the message can say no output was
    // written.
    const velvane::Status calibrated = velvane::Calibrate(path_calib, classic, calibration, &console);
    if (!calibrated) {
        PrintCalibrationFailure(calibrated, std::string("no output was written to ") + path_out);
        return false;
    }
    // The classic run shows its progress wherever standard output goes.
    std::string message;
    // The two flags ask for text rather than TIFF and for the running progress text; the
    // photograph is read on this thread before the conversion starts.
    if (!ConvertOne(velvane::Transform(calibration), ReadPhotograph(path_img), path_img, path_out, false, true,
                    message)) {
        std::fputs(message.c_str(), stderr);
        return false;
    }
    return true;
}
