/*
 * specklecut: removes small connected regions (speckles, holes) from an image file
 * (RemoveSmallRegion) or an 8-bit grey image in memory (RemoveSmallRegionBuffer, since 1.1).
 *
 * Usable from C and C++. Link with -lspecklecut (pkg-config: specklecut; CMake:
 * find_package(specklecut) and the target specklecut::specklecut).
 */
#ifndef SPECKLECUT_H
#define SPECKLECUT_H

/* Version of this interface. The major version is the library's SONAME
 * (libspecklecut.so.1) and changes only with an incompatible change; the minor
 * version counts compatible additions. The build reads these two lines. */
#define SPECKLECUT_VERSION_MAJOR 1
#define SPECKLECUT_VERSION_MINOR 1

#include <stddef.h>

#if defined(__GNUC__) || defined(__clang__)
#define SPECKLECUT_API __attribute__((visibility("default")))
#else
#define SPECKLECUT_API
#endif

/* Status codes returned by RemoveSmallRegion and RemoveSmallRegionBuffer. */
#define SPECKLECUT_OK 0
/* A path or buffer is null, eightConnected is neither 0 nor 1, or (buffers) a size or
 * row stride does not fit. */
#define SPECKLECUT_ERR_ARGUMENT 1
/* The source file is missing, unreadable, or not an image the reader can decode. */
#define SPECKLECUT_ERR_SOURCE 2
/* The target's extension names no format that can be written, or the target file
 * (its folder) cannot be written. */
#define SPECKLECUT_ERR_TARGET 3
/* Memory ran out. */
#define SPECKLECUT_ERR_MEMORY 4

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Reads sourcePath as 8-bit grey and finds the connected regions of candidate pixels:
 * with polarity 1 the pixels of value 10 and above, with any other polarity the pixels
 * of value 10 and below. Regions connect through the 4 edge neighbours (eightConnected 0)
 * or through the 8 edge and corner neighbours (eightConnected 1).
 *
 * Every region of at most sizeLimit pixels is filled: with 0 for polarity 1, otherwise
 * with the low 8 bits of 255 - 255 * polarity (255 for polarity 0). The limit is taken
 * as an unsigned 64-bit count after sign extension, so a negative limit fills every
 * region and a limit of 0 fills none. Every other pixel keeps its grey value.
 *
 * The result is written to targetPath as a one-channel grey image in the format named
 * by targetPath's extension (".png", ".bmp", ".tif", ".jpg", ...). The file is written
 * whole or not at all: it is first written beside the target under a temporary name,
 * flushed to the disk and then renamed over it, so on any failure an existing target is
 * left unchanged and no new file remains. An existing target keeps its permission bits;
 * a symbolic link to an existing file is followed (that file is replaced, the link
 * stays). A dangling symbolic link, a read-only target (mode 0444, or one the caller
 * may not write), a folder and any other file that is not a regular file (a device, a
 * pipe) are refused with SPECKLECUT_ERR_TARGET.
 *
 * Returns SPECKLECUT_OK or one of the SPECKLECUT_ERR_ codes above. The arguments are
 * checked first, then the target's format, then the source is read; the target file is
 * touched last. A null path (source or target) is SPECKLECUT_ERR_ARGUMENT. A source that
 * decodes only in part (a JPEG or PNG cut short, data its decoder reports as damaged) is
 * SPECKLECUT_ERR_SOURCE, never a partly made-up image. Nothing is thrown and nothing is
 * printed: the image codecs print their warnings on the process's standard error, so
 * descriptor 2 is diverted to a temporary file while a source is decoded (one decode at a
 * time in the process; what another thread writes to standard error meanwhile is lost).
 * Calls share no other state and may run on several threads at once.
 */
SPECKLECUT_API int RemoveSmallRegion(const char* sourcePath, const char* targetPath, int sizeLimit, int polarity,
                                     int eightConnected);

/*
 * The same filling on an 8-bit grey image in memory (since version 1.1): `source` holds
 * `height` rows of `width` bytes, each row `sourceStride` bytes after the one before;
 * the result goes to `target`, laid out the same way with `targetStride`. The pixels,
 * the regions and the fill value are exactly those of RemoveSmallRegion on a file
 * holding the same grey values.
 *
 * `target` may be `source` itself with the same stride (the image is filled in place);
 * otherwise the two must not overlap. An image of width or height 0 is left as it is.
 * Returns SPECKLECUT_OK, SPECKLECUT_ERR_ARGUMENT (a null buffer, a negative width or
 * height, a stride smaller than the width, a stride so large that
 * stride * (height - 1) + width overflows or exceeds PTRDIFF_MAX bytes, `target` equal to
 * `source` with another stride, eightConnected neither 0 nor 1; nothing is written) or
 * SPECKLECUT_ERR_MEMORY (the target may then hold a partial result). Reads
 * no file, prints nothing, throws nothing; calls on distinct targets may run on several
 * threads at once.
 */
SPECKLECUT_API int RemoveSmallRegionBuffer(const unsigned char* source, size_t sourceStride, unsigned char* target,
                                           size_t targetStride, int width, int height, int sizeLimit, int polarity,
                                           int eightConnected);

#ifdef __cplusplus
}
#endif

#endif /* SPECKLECUT_H */
