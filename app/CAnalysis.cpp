#include "CAnalysis.h"

#include "OutputFile.h"
#include "ProgressLine.h"
#include "ReadFiles.h"
#include "LabTransform.h"
#include "LabWriter.h"

#include "ImageFile.h"

#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <iostream>


CAnalysis::CAnalysis() : colorCorrection(std::make_unique<CColorCorrection>()) {}

CAnalysis::~CAnalysis() = default;

bool CAnalysis::Run(const char* path_img, const char* path_calib, const char* path_out)
{
    // No output may replace a file the run reads.
    const std::string clash = OutputIsRead(path_out, {{path_img, std::string("the input photograph ") + path_img},
                                                      {path_calib, std::string("the input photograph ") + path_calib}});
    if (!clash.empty()) {
        std::fprintf(stderr, "%s\n", clash.c_str());
        return false;
    }
    colorCorrection->SetDiagnostics(&console);
    colorCorrection->LoadReferenceData();
    if (!colorCorrection->Calibrate(path_calib)) {
        if (!colorCorrection->FailureReason().empty()) {
            std::fprintf(stderr, "Calibration failed: %s; no output was written to %s.\n",
                         colorCorrection->FailureReason().c_str(), path_out);
        } else {
            std::fprintf(stderr, "Calibration failed: no output was written to %s.\n", path_out);
        }
        return false;
    }

    std::string problem;
    const cv::Mat mat_img = ReadImageFile(path_img, cv::IMREAD_COLOR, &problem);
    if (mat_img.empty()) {
        std::fprintf(stderr, "Can't read the photograph %s: %s; no output was written to %s.\n", path_img,
                     problem.c_str(), path_out);
        return false;
    }

    OutputFile ofs;
    std::string error;
    if (!ofs.Open(path_out, error)) {
        std::fprintf(stderr, "Can't write the output file %s: %s.\n", path_out, error.c_str());
        return false;
    }
    const int64_t total = static_cast<int64_t>(mat_img.rows) * mat_img.cols;
    ProgressLine progress(std::cout, total);
    const LabTransform transform(colorCorrection->Model());
    WriteLab(mat_img, transform, ofs, &progress);
    std::cout.flush();
    if (!ofs.Commit(error)) {
        std::fprintf(stderr, "\nCan't write the output file %s: %s.\n", path_out, error.c_str());
        return false;
    }
    return true;
}
