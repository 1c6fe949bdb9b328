#pragma once

#include "Processor.h"
#include "OutputFile.h"

#include <opencv2/core.hpp>

#include <memory>
#include <string>

// Writes the L*, a*, b* of every pixel of `image` (8-bit B, G, R) as an
// uncompressed 32-bit float TIFF, three samples per pixel in the order L*,
// a*, b* (Photometric MinIsBlack, a* and b* marked as unspecified extra
// samples), into `out`. Each value is the conversion's double rounded to
// float, the same floats as ConvertLabImage's. The image is cut into strips
// of LabTiffRowsPerStrip rows; a file beyond the 4 GiB of a classic TIFF is
// written as a BigTIFF.
//
// Every byte goes out once, in file order, through out.Write: `out` may be a
// file, a pipe or a device alike, and OutputFile keeps its write-back hints,
// its temporary file and its commit. Strips are converted in parallel, one
// per thread at a time, and written strictly in order, so memory in flight
// is a strip and a 1 MiB colour cache per thread, at most 48 MiB in all
// whatever the image's height (fewer threads work when strips are large; a
// single row beyond that is the one exception), and the bytes do not depend
// on the number of threads. The floats are in the machine's byte order,
// which the header states.
//
// Returns false with the reason in `problem`: the system's reason for a
// failed write ("No space left on device", "File too large"), or "out of
// memory". `out` has failed then too, for the same reason: its Commit
// reports it and removes the temporary file. libtiff prints nothing.
bool WriteLabTiff(const cv::Mat& image, const std::shared_ptr<const Pipeline>& pipeline, OutputFile& out,
                  std::string& problem);

// Rows per strip of an image `width` pixels wide: as many as fit in 4 MiB,
// at least one.
int LabTiffRowsPerStrip(int width);
