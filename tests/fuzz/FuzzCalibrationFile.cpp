// Arbitrary bytes as a calibration file: refused with a reason, or read into
// a calibration that converts pixels to finite numbers and writes back to
// text that reads the same.

#include "CalibrationFile.h"
#include "FuzzSupport.h"
#include "Processor.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    QuietConsole();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    CalibrationRecord c;
    std::string error;
    if (!CalibrationFromJson(text, "fuzz.json", c, error)) {
        if (error.rfind("fuzz.json: ", 0) != 0) {
            std::abort();
        }
        return 0;
    }
    if (!c.model.IsFinite()) {
        std::abort();
    }
    const Processor transform(std::make_shared<const Pipeline>(c.model, PipelineOutput::kLab), ProcessorFormat());
    const uint8_t pixels[12] = {0, 0, 0, 255, 128, 7, 255, 255, 255, 0, 255, 0};
    double lab[12];
    transform.Run(pixels, 4, lab);
    for (double v : lab) {
        if (!std::isfinite(v)) {
            std::abort();
        }
    }
    CalibrationRecord again;
    const std::string written = CalibrationToJson(c);
    if (!CalibrationFromJson(written, "again.json", again, error) || CalibrationToJson(again) != written) {
        std::abort();
    }
    return 0;
}
