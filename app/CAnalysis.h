#pragma once

#include "ConsoleDiagnostics.h"

// One analysis run, the classic run of the program: calibrates the camera
// from a photograph of the chart with the classic model, then converts every
// pixel of a photograph to L*, a*, b* and writes them to a text file, one
// line per image row, with a progress line on the console. It is literally
// `calibrate --model classic` followed by `convert` to text, with the
// classic messages (not the warning that the chart found is part of a
// larger grid of patches).
class CAnalysis {
public:
    // Returns false, with a message on standard error, when calibration
    // fails, the photograph cannot be read or the output cannot be written;
    // the output path is then left as it was.
    bool Run(const char* path_img, const char* path_calib, const char* path_out);

private:
    ConsoleDiagnostics console;  // the classic lines
};
