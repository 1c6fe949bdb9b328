#pragma once

#include "Processor.h"
#include "OutputFile.h"
#include "PixelProgress.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <memory>

// Writes the text of one image row: 3 x width values, ", " between them, no
// separator after the last, then a newline. `out` must hold
// LabRowTextCapacity(width) bytes. Returns the end of the text.
char* FormatLabRow(const double* lab, int width, char* out);
size_t LabRowTextCapacity(int width);

// When the writer keeps the text of recently seen colours (LabTextCache):
// by default while it serves enough pixels; always or never for tests and
// benchmarks. The output is the same in every case.
enum class LabCacheUse { kAdaptive, kAlways, kNever };

// Writes the L*, a*, b* of every pixel of `image` (B, G, R of 8 or 16 bits
// or 32-bit floating point; the colour cache serves 8 bits only), byte for
// byte what the per-pixel reference writes. Blocks of rows are converted and
// formatted in parallel and written strictly in row order; no thread waits
// for its turn: finished blocks queue up and whichever thread hands over the
// next one in order writes what is ready, while the others convert. Memory
// in flight per thread is two blocks of text, a row of values and a 1 MiB
// colour cache. Progress is reported after each block, in row order. Returns false when a write fails (the output then holds
// the error). `blockRows` 0 chooses the block size from the width.
bool WriteLab(const cv::Mat& image, const std::shared_ptr<const Pipeline>& pipeline, OutputFile& out,
              PixelProgress* progress, int blockRows = 0, LabCacheUse cacheUse = LabCacheUse::kAdaptive);

// Rows per block for an image `width` pixels wide (1 for a width below 1).
int LabBlockRows(int width);
