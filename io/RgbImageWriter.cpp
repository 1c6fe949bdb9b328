/*
 * Sends an RGB image to one of three encoders. PNG and JPEG stream their bytes through
 * OutputFile::Write from library callbacks, while TIFF is written by libtiff to the output's
 * temporary file by name. Each encoder fills one row buffer from the RgbRowSource per row. A false
 * from the source sets `stopped`, so no library text replaces the caller's reason. PNG and JPEG
 * library errors arrive by longjmp to a setjmp in a separate rows function, and the message is
 * copied into a fixed buffer first. WriteRgbImage checks the format and marks `out` failed on any
 * reported problem.
 */
#include "RgbImageWriter.h"

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

bool RgbImageTypeOfExtension(const std::string& e, RgbImageType& type)
{
    // The match is exact and case-sensitive: ".PNG" returns false and leaves `type` untouched.
    if (e == ".png") {
        type = RgbImageType::kPng;
    } else if (e == ".tif" || e == ".tiff") {
        type = RgbImageType::kTiff;
    } else if (e == ".jpg" || e == ".jpeg") {
        type = RgbImageType::kJpeg;
    } else {
        return false;
    }
    return true;
}

namespace {

// --- PNG -----------------------------------------------------------------
//
// libpng reports errors by longjmp to the setjmp in WritePngRows; the frames
// it jumps over are libpng's and these callbacks', which hold nothing that
// needs destroying.

struct PngState {
    OutputFile* out;
    // Filled by PngError; snprintf cuts longer libpng messages to 199 characters.
    char message[200];
};

void PngWrite(png_structp png, png_bytep data, png_size_t size)
{
    auto* s = static_cast<PngState*>(png_get_io_ptr(png));
    // A failed Write goes through png_error to PngError and jumps out; `out` has recorded the
    // errno, so WritePng adds no libpng text.
    if (!s->out->Write(reinterpret_cast<const char*>(data), size)) {
        png_error(png, "write failed");
    }
}

// OutputFile has no flush of its own; Commit is where the data is made durable.
void PngFlush(png_structp) {}

void PngError(png_structp png, png_const_charp text)
{
    auto* s = static_cast<PngState*>(png_get_error_ptr(png));
    // libpng requires that an error function not return, so the text is saved before png_longjmp.
    std::snprintf(s->message, sizeof s->message, "%s", text);
    png_longjmp(png, 1);
}

// Warnings are dropped so that the libraries print nothing.
void PngWarning(png_structp, png_const_charp) {}

// The part that may be jumped out of; `row` is the caller's buffer.
bool WritePngRows(png_structp png, png_infop info, const RgbImageFormat& f, const RgbRowSource& rows,
                  unsigned char* row, bool& stopped)
{
    // setjmp returns nonzero only when an error jumps back here, which ends the write as a
    // failure.
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_set_IHDR(png, info, static_cast<png_uint_32>(f.width), static_cast<png_uint_32>(f.height), f.depth,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // WriteRgbImage has already checked that the profile is not empty.
    png_set_iCCP(png, info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, f.icc.data(),
                 static_cast<png_uint_32>(f.icc.size()));
    png_write_info(png, info);
    // png_set_swap takes effect for the rows written after png_write_info. On a little-endian
    // machine the first byte of `one` is 1, and a sample 0x1234 held as 34 12 is written as 12 34.
    if (f.depth == 16) {
        const uint16_t one = 1;
        if (*reinterpret_cast<const uint8_t*>(&one) == 1) {
            png_set_swap(png);  // PNG samples are big-endian
        }
    }
    for (int y = 0; y < f.height; ++y) {
        // `stopped` separates the source's own stop from a library error, so `problem` stays empty
        // and the reason stays with the caller.
        if (!rows(y, row)) {
            stopped = true;
            return false;
        }
        png_write_row(png, row);
    }
    png_write_end(png, info);
    return true;
}

bool WritePng(const RgbImageFormat& f, const RgbRowSource& rows, OutputFile& out, std::string& problem)
{
    // The same state serves as libpng's error pointer and, below, as its I/O pointer.
    PngState state{&out, {}};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, PngError, PngWarning);
    // If png is null, info is null too, so one check covers the failure of either allocation.
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        problem = "out of memory";
        return false;
    }
    png_set_write_fn(png, &state, PngWrite, PngFlush);
    // For example, width 1000 at depth 16 gives 1000 x 3 x 2 = 6000 bytes per row.
    std::vector<unsigned char> row(static_cast<size_t>(f.width) * 3 * (f.depth / 8));
    bool stopped = false;
    const bool ok = WritePngRows(png, info, f, rows, row.data(), stopped);
    // Frees libpng's structures on success and after a jump alike.
    png_destroy_write_struct(&png, &info);
    // A failed Write has already given `out` its errno reason for Commit, so libpng's echo of it
    // is not used.
    if (!ok && !stopped && !out.Failed()) {
        problem = std::string("libpng: ") + state.message;
    }
    return ok;
}

// --- JPEG ----------------------------------------------------------------

struct JpegState {
    // cinfo->err points at this member, and StateOf and JpegErrorExit cast that pointer back to
    // the whole struct, which works only while it is the first member.
    jpeg_error_mgr error;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    jpeg_destination_mgr destination;
    OutputFile* out;
    // This 64 KiB buffer is why WriteJpeg allocates the state on the heap rather than the stack.
    JOCTET buffer[1 << 16];
};

void JpegErrorExit(j_common_ptr cinfo)
{
    auto* s = reinterpret_cast<JpegState*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, s->message);
    std::longjmp(s->jump, 1);
}

void JpegOutputMessage(j_common_ptr) {}

JpegState* StateOf(j_compress_ptr cinfo)
{
    return reinterpret_cast<JpegState*>(cinfo->err);
}

void JpegInitDestination(j_compress_ptr cinfo)
{
    JpegState* s = StateOf(cinfo);
    s->destination.next_output_byte = s->buffer;
    s->destination.free_in_buffer = sizeof s->buffer;
}

boolean JpegEmptyBuffer(j_compress_ptr cinfo)
{
    JpegState* s = StateOf(cinfo);
    // libjpeg calls this when the buffer is full, so all of it is written; returning TRUE says
    // there is room again rather than suspending.
    if (!s->out->Write(reinterpret_cast<const char*>(s->buffer), sizeof s->buffer)) {
        std::snprintf(s->message, sizeof s->message, "write failed");
        std::longjmp(s->jump, 1);
    }
    JpegInitDestination(cinfo);
    return TRUE;
}

void JpegTermDestination(j_compress_ptr cinfo)
{
    JpegState* s = StateOf(cinfo);
    // Called by jpeg_finish_compress: with 1000 bytes still free, 65536 − 1000 = 64536 bytes are
    // written.
    const size_t n = sizeof s->buffer - s->destination.free_in_buffer;
    if (n > 0 && !s->out->Write(reinterpret_cast<const char*>(s->buffer), n)) {
        std::snprintf(s->message, sizeof s->message, "write failed");
        std::longjmp(s->jump, 1);
    }
}

bool WriteJpegRows(jpeg_compress_struct& cinfo, JpegState& s, const RgbImageFormat& f, const RgbRowSource& rows,
                   unsigned char* row, bool& stopped)
{
    // The setjmp comes before jpeg_create_compress, so an error there also lands here.
    if (setjmp(s.jump)) {
        return false;
    }
    jpeg_create_compress(&cinfo);
    cinfo.dest = &s.destination;
    cinfo.image_width = static_cast<JDIMENSION>(f.width);
    cinfo.image_height = static_cast<JDIMENSION>(f.height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    // TRUE forces baseline-compatible quantisation tables.
    jpeg_set_quality(&cinfo, 95, TRUE);
    for (int c = 0; c < 3; ++c) {
        cinfo.comp_info[c].h_samp_factor = 1;  // no chroma subsampling: colours stay where they are
        cinfo.comp_info[c].v_samp_factor = 1;
    }
    jpeg_start_compress(&cinfo, TRUE);
    // libjpeg takes marker data only after jpeg_start_compress and before the first scanline,
    // which places the profile there.
    jpeg_write_icc_profile(&cinfo, f.icc.data(), static_cast<unsigned int>(f.icc.size()));
    for (int y = 0; y < f.height; ++y) {
        if (!rows(y, row)) {
            stopped = true;
            return false;
        }
        JSAMPROW rowPointer = row;
        // jpeg_write_scanlines takes an array of row pointers; here it is one row per call.
        jpeg_write_scanlines(&cinfo, &rowPointer, 1);
    }
    jpeg_finish_compress(&cinfo);
    return true;
}

bool WriteJpeg(const RgbImageFormat& f, const RgbRowSource& rows, OutputFile& out, std::string& problem)
{
    // Checked first so that nothing is allocated for an image JPEG cannot hold.
    if (f.depth != 8) {
        problem = "JPEG holds 8 bits per sample";
        return false;
    }
    // With nothrow new, a failed allocation is reported as a problem instead of as bad_alloc.
    std::unique_ptr<JpegState> s(new (std::nothrow) JpegState{});
    if (!s) {
        problem = "out of memory";
        return false;
    }
    jpeg_compress_struct cinfo{};
    // jpeg_std_error fills in the defaults, then error_exit and output_message are replaced so
    // that libjpeg neither prints nor exits.
    cinfo.err = jpeg_std_error(&s->error);
    s->error.error_exit = JpegErrorExit;
    s->error.output_message = JpegOutputMessage;
    s->out = &out;
    s->destination.init_destination = JpegInitDestination;
    s->destination.empty_output_buffer = JpegEmptyBuffer;
    s->destination.term_destination = JpegTermDestination;
    std::vector<unsigned char> row(static_cast<size_t>(f.width) * 3);
    bool stopped = false;
    const bool ok = WriteJpegRows(cinfo, *s, f, rows, row.data(), stopped);
    // Releases libjpeg's memory whether compression finished or jumped out.
    jpeg_destroy_compress(&cinfo);
    if (!ok && !stopped && !out.Failed()) {
        problem = std::string("libjpeg: ") + s->message;
    }
    return ok;
}

// --- TIFF ----------------------------------------------------------------

int TiffError(TIFF*, void* user, const char* module, const char* format, va_list args)
{
    auto* message = static_cast<std::string*>(user);
    // Only the first error is kept, since later ones usually follow from it; vsnprintf cuts the
    // text at 255 characters.
    if (message->empty()) {
        char text[256];
        std::vsnprintf(text, sizeof text, format, args);
        *message = std::string(module ? module : "libtiff") + ": " + text;
    }
    // A nonzero return tells libtiff the message was handled, so its global handler prints
    // nothing.
    return 1;
}

int TiffWarning(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

bool WriteTiff(const RgbImageFormat& f, const RgbRowSource& rows, OutputFile& out, std::string& problem)
{
    const std::string& path = out.TemporaryPath();
    // libtiff opens files by name, so a direct target such as a pipe, which has no temporary path,
    // cannot take a TIFF.
    if (path.empty()) {
        problem = "a TIFF image is written to a file, not to a pipe or a device (write PNG there)";
        return false;
    }
    std::string message;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) {
        problem = "out of memory";
        return false;
    }
    // Handlers set through the options apply to this open only, and they route messages into this
    // call's `message`.
    TIFFOpenOptionsSetErrorHandlerExtR(options, TiffError, &message);
    TIFFOpenOptionsSetWarningHandlerExtR(options, TiffWarning, nullptr);
    // This counts raw samples: 30000 x 20000 x 3 x 2 = 3.6e9 bytes exceeds 3 GiB (about 3.22e9),
    // which selects "w8", BigTIFF.
    const uint64_t bytes = static_cast<uint64_t>(f.width) * f.height * 3 * (f.depth / 8);
    // A classic TIFF addresses 4 GiB; beyond that (compression aside) BigTIFF.
    TIFF* tif = TIFFOpenExt(path.c_str(), bytes > (uint64_t{3} << 30) ? "w8" : "w", options);
    TIFFOpenOptionsFree(options);
    if (!tif) {
        problem = message.empty() ? "libtiff could not open the file" : message;
        return false;
    }
    const size_t rowBytes = static_cast<size_t>(f.width) * 3 * (f.depth / 8);
    // `&&` stops at the first TIFFSetField that fails, and ok then stays false, so no rows are
    // written.
    bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(f.width)) &&
              TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(f.height)) &&
              TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3) && TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, f.depth) &&
              TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT) &&
              TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
              TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
              TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
              TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE) &&
              TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL) &&
              TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0)) &&
              TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(f.icc.size()), f.icc.data());
    bool stopped = false;
    try {
        std::vector<unsigned char> row(rowBytes);
        // libtiff writes the file itself, not through Write, so the writeback thread is what keeps
        // data moving to disk during the write.
        ok = ok && out.WriteWithWriteback([&] {
            for (int y = 0; y < f.height; ++y) {
                if (!rows(y, row.data())) {
                    stopped = true;
                    return false;
                }
                // Rows go in increasing y, as libtiff requires for compressed scanline writing.
                if (TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0) < 0) {
                    return false;
                }
            }
            // TIFFWriteDirectory writes the image directory and returns 1 on success.
            return TIFFWriteDirectory(tif) == 1;
        });
    } catch (const std::bad_alloc&) {
        message = "out of memory";
        ok = false;
    }
    // The file is closed on every path once it is open, including a stop or an error.
    TIFFClose(tif);
    // Errors here come from libtiff's own file I/O, not from OutputFile::Write, so `out` is not
    // consulted; the handler's message is used.
    if (!ok && !stopped) {
        problem = message.empty() ? "libtiff could not write the image" : message;
    }
    return ok;
}

}  // namespace

bool WriteRgbImage(const RgbImageFormat& f, const RgbRowSource& rows, OutputFile& out, std::string& problem)
{
    problem.clear();
    // Every encoder embeds the profile, so an empty one is refused along with a zero size or any
    // depth other than 8 or 16.
    if (f.width <= 0 || f.height <= 0 || (f.depth != 8 && f.depth != 16) || f.icc.empty()) {
        problem = "an image needs a size, 8 or 16 bits per sample and a profile";
        // Marking `out` failed makes Commit refuse and keep the earlier target.
        out.Fail(problem);
        return false;
    }
    bool ok = false;
    try {
        switch (f.type) {
        case RgbImageType::kPng:
            ok = WritePng(f, rows, out, problem);
            break;
        case RgbImageType::kJpeg:
            ok = WriteJpeg(f, rows, out, problem);
            break;
        case RgbImageType::kTiff:
            ok = WriteTiff(f, rows, out, problem);
            break;
        }
    } catch (const std::bad_alloc&) {
        // Covers allocations in the encoders, such as the row buffers.
        problem = "out of memory";
        ok = false;
    }
    // `problem` stays empty when the row source stopped or a Write failed; in the latter case
    // `out` already holds the write's errno.
    if (!ok && !problem.empty()) {
        out.Fail(problem);
    }
    return ok;
}
