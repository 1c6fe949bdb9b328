/*
 * Reads what an image file says about itself through a caller's ByteReader, without decoding
 * pixels, and checks separately whether JPEG or PNG data reaches its end marker. ReadImageHeader
 * picks the format from the first 12 bytes and hands the same reader and size to one per-format
 * parser, which fills the ImageHeader it was given; a parsed size of zero or less is then reported
 * as damaged. Bounded reads go through ReadAt, so an offset taken from the file cannot reach past
 * `size`. Parsers fail through Damaged, which sets `problem` and returns false in one step.
 */
#include "ImageHeader.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Bytes of the file at `offset`, all of them or none.
bool ReadAt(const ByteReader& read, uint64_t size, uint64_t offset, void* dst, size_t n)
{
    // Checks offset against size before subtracting, so offset + n is never formed and cannot
    // wrap: offset 2^64-4 with n 8 fails the first test. A short read also counts as failure.
    return offset <= size && n <= size - offset && read(offset, dst, n) == n;
}

uint32_t Be16(const unsigned char* p)
{
    // Big-endian: bytes 01 02 give 0x0102 = 258.
    return static_cast<uint32_t>(p[0] << 8 | p[1]);
}
uint32_t Be32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}
uint32_t Le16(const unsigned char* p)
{
    // Little-endian: bytes 01 02 give 0x0201 = 513.
    return static_cast<uint32_t>(p[1] << 8 | p[0]);
}
uint32_t Le32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 |
           p[0];
}

bool Damaged(std::string& problem, const std::string& what)
{
    // Always false, so a parser can write `return Damaged(...)`.
    problem = "the file is damaged (" + what + ")";
    return false;
}

bool ReadPng(const ByteReader& read, uint64_t size, ImageHeader& h, std::string& problem)
{
    // After the 8-byte signature comes the IHDR chunk: length 4, type 4, 13 bytes of data, CRC 4,
    // which is 25 bytes; width, height, bit depth and colour type sit at 8, 12, 16 and 17 within
    // it.
    unsigned char ihdr[25];
    if (!ReadAt(read, size, 8, ihdr, sizeof ihdr) || std::memcmp(ihdr + 4, "IHDR", 4) != 0) {
        return Damaged(problem, "the PNG header is missing or cut short");
    }
    h.width = Be32(ihdr + 8);
    h.height = Be32(ihdr + 12);
    const int depth = ihdr[16];
    const int colourType = ihdr[17];
    // Depths 1, 2 and 4 are decoded as 8 bits, so only 16 counts as deep.
    h.bitsPerSample = depth == 16 ? 16 : 8;
    // Colour type 4 is grey with alpha, 6 is RGB with alpha.
    h.mayHaveAlpha = colourType == 4 || colourType == 6;
    // A transparent colour (tRNS) comes before the first image data chunk.
    uint64_t at = 8 + 25;
    // Walks chunks from offset 33 until the first IDAT, a read past the end, 4096 chunks, or alpha
    // found. Each chunk takes 12 bytes plus its data length: a 20-byte tEXt moves `at` by 32.
    for (int chunks = 0; chunks < 4096 && !h.mayHaveAlpha; ++chunks) {
        unsigned char head[8];
        if (!ReadAt(read, size, at, head, sizeof head) || std::memcmp(head + 4, "IDAT", 4) == 0) {
            break;
        }
        h.mayHaveAlpha = std::memcmp(head + 4, "tRNS", 4) == 0;
        at += 12 + uint64_t{Be32(head)};
    }
    return true;
}

bool ReadJpeg(const ByteReader& read, uint64_t size, ImageHeader& h, std::string& problem)
{
    // Starts past the FF D8 start-of-image marker.
    uint64_t at = 2;
    for (;;) {
        unsigned char m[2];
        if (!ReadAt(read, size, at, m, 2)) {
            return Damaged(problem, "the JPEG data ends before the frame header");
        }
        if (m[0] != 0xFF) {
            return Damaged(problem, "a JPEG marker is missing before the frame header");
        }
        // A run of FF bytes is padding; moving one byte lets the last FF of the run start the
        // marker.
        if (m[1] == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        // TEM (01), RST0 to RST7 (D0 to D7) and SOI (D8) carry no length field.
        if (m[1] == 0x01 || (m[1] >= 0xD0 && m[1] <= 0xD8)) {  // markers without a length
            at += 2;
            continue;
        }
        // An end-of-image or start-of-scan before any frame header leaves nothing to size the
        // image from.
        if (m[1] == 0xD9 || m[1] == 0xDA) {
            return Damaged(problem, "the JPEG data has no frame header");
        }
        unsigned char seg[8];
        if (!ReadAt(read, size, at + 2, seg, 2)) {
            return Damaged(problem, "the JPEG data ends before the frame header");
        }
        // The length covers its own two bytes but not the marker, so the next marker lies at at +
        // 2 + length.
        const uint32_t length = Be16(seg);
        // Start-of-frame markers are C0 to CF except C4, C8 and CC; the frame header holds length
        // 2, precision 1, height 2, width 2.
        const bool frame = m[1] >= 0xC0 && m[1] <= 0xCF && m[1] != 0xC4 && m[1] != 0xC8 && m[1] != 0xCC;
        if (frame) {
            if (length < 8 || !ReadAt(read, size, at + 2, seg, 8)) {
                return Damaged(problem, "the JPEG frame header is cut short");
            }
            h.bitsPerSample = seg[2];
            h.height = Be16(seg + 3);
            h.width = Be16(seg + 5);
            return true;
        }
        // A length below 2 cannot cover its own field.
        if (length < 2) {
            return Damaged(problem, "a JPEG segment has an impossible length");
        }
        at += 2 + uint64_t{length};
    }
}

bool ReadTiff(const ByteReader& read, uint64_t size, ImageHeader& h, std::string& problem)
{
    unsigned char head[16];
    if (!ReadAt(read, size, 0, head, 8)) {
        return Damaged(problem, "the TIFF header is cut short");
    }
    // 'I' means little-endian; anything else is read big-endian.
    const bool le = head[0] == 'I';
    const auto u16 = [le](const unsigned char* p) { return le ? Le16(p) : Be16(p); };
    const auto u32 = [le](const unsigned char* p) { return le ? Le32(p) : Be32(p); };
    const auto u64 = [&](const unsigned char* p) {
        return le ? (uint64_t{u32(p + 4)} << 32 | u32(p)) : (uint64_t{u32(p)} << 32 | u32(p + 4));
    };
    // Version 42 is classic TIFF with its directory offset at byte 4; 43 is BigTIFF with it as 8
    // bytes at byte 8.
    const bool big = u16(head + 2) == 43;  // BigTIFF: 8-byte counts and offsets
    uint64_t ifd = 0;
    if (big) {
        if (!ReadAt(read, size, 0, head, 16)) {
            return Damaged(problem, "the TIFF header is cut short");
        }
        ifd = u64(head + 8);
    } else {
        ifd = u32(head + 4);
    }
    const size_t countSize = big ? 8 : 2;
    // Tag 2, type 2, count and value 4 each in classic TIFF (12), 8 each in BigTIFF (20).
    const size_t entrySize = big ? 20 : 12;
    const size_t valueSize = big ? 8 : 4;
    unsigned char countBytes[8];
    if (!ReadAt(read, size, ifd, countBytes, countSize)) {
        return Damaged(problem, "the TIFF directory lies outside the file");
    }
    const uint64_t entries = big ? u64(countBytes) : u16(countBytes);
    // Caps the table allocation at 4096 x 20 = 81920 bytes.
    if (entries > 4096) {
        return Damaged(problem, "the TIFF directory is implausible");
    }
    std::vector<unsigned char> table(static_cast<size_t>(entries) * entrySize);
    if (!ReadAt(read, size, ifd + countSize, table.data(), table.size())) {
        return Damaged(problem, "the TIFF directory is cut short");
    }
    int samples = 1;
    for (uint64_t e = 0; e < entries; ++e) {
        const unsigned char* p = table.data() + e * entrySize;
        const uint32_t tag = u16(p);
        const uint32_t type = u16(p + 2);
        const uint64_t count = big ? u64(p + 4) : u32(p + 4);
        const unsigned char* value = p + 4 + (big ? 8 : 4);
        // The first value of the entry: inline when it fits, else at an offset.
        const size_t typeSize = type == 3 ? 2 : type == 4 ? 4 : type == 16 ? 8 : 0;
        if (typeSize == 0 || count == 0) {
            continue;
        }
        unsigned char first[8];
        // Classic TIFF with 3 SHORTs needs 6 bytes, more than the 4-byte field, so the first value
        // is read at the offset the field holds.
        if (count * typeSize <= valueSize) {
            std::memcpy(first, value, typeSize);
        } else if (!ReadAt(read, size, big ? u64(value) : u32(value), first, typeSize)) {
            return Damaged(problem, "a TIFF tag lies outside the file");
        }
        // Only the first value counts: BitsPerSample 8,8,8 gives 8.
        const uint64_t v = typeSize == 2 ? u16(first) : typeSize == 4 ? u32(first) : u64(first);
        switch (tag) {
        case 256:
            h.width = static_cast<int64_t>(std::min<uint64_t>(v, INT64_MAX));
            break;
        case 257:
            h.height = static_cast<int64_t>(std::min<uint64_t>(v, INT64_MAX));
            break;
        case 258:
            // Depths below 8 are decoded as 8; the cap keeps the int small.
            h.bitsPerSample = v < 8 ? 8 : static_cast<int>(std::min<uint64_t>(v, 64));
            break;
        case 262:
            h.photometric = static_cast<int>(std::min<uint64_t>(v, 65535));
            break;
        case 277:
            samples = static_cast<int>(std::min<uint64_t>(v, 64));
            break;
        case 284:
            h.planar = static_cast<int>(std::min<uint64_t>(v, 65535));
            break;
        case 338:
            // Any ExtraSamples tag is taken as possible alpha.
            h.mayHaveAlpha = true;
            break;  // extra samples
        case 339:
            // SampleFormat 3 is IEEE floating point.
            h.floatSamples = v == 3;
            break;
        default:
            break;
        }
    }
    // Two samples (grey plus one) or four or more are also taken as possible alpha.
    h.mayHaveAlpha = h.mayHaveAlpha || samples == 2 || samples >= 4;
    h.samplesPerPixel = samples;
    return true;
}

bool ReadBmp(const ByteReader& read, uint64_t size, ImageHeader& h, std::string& problem)
{
    unsigned char p[30];
    // The 14-byte file header is followed by the DIB header, whose size at 14 tells the layout.
    if (!ReadAt(read, size, 0, p, 18)) {
        return Damaged(problem, "the BMP header is cut short");
    }
    const uint32_t dib = Le32(p + 14);
    // A 12-byte DIB header holds 16-bit width and height at 18 and 20 and the bit count at 24.
    if (dib == 12) {
        if (!ReadAt(read, size, 0, p, 26)) {
            return Damaged(problem, "the BMP header is cut short");
        }
        h.width = Le16(p + 18);
        h.height = Le16(p + 20);
        h.mayHaveAlpha = Le16(p + 24) == 32;
        return true;
    }
    if (!ReadAt(read, size, 0, p, 30)) {
        return Damaged(problem, "the BMP header is cut short");
    }
    // Widening to 64 bits before abs keeps INT32_MIN from overflowing; a negative height marks a
    // top-down image.
    h.width = std::abs(static_cast<int64_t>(static_cast<int32_t>(Le32(p + 18))));
    h.height = std::abs(static_cast<int64_t>(static_cast<int32_t>(Le32(p + 22))));
    // 32 bits per pixel is taken as possible alpha.
    h.mayHaveAlpha = Le16(p + 28) == 32;
    return true;
}

bool ReadWebp(const ByteReader& read, uint64_t size, ImageHeader& h, std::string& problem)
{
    unsigned char p[30];
    if (!ReadAt(read, size, 0, p, sizeof p)) {
        return Damaged(problem, "the WebP header is cut short");
    }
    // Lossy VP8: start code 9D 01 2A at 23, then 14-bit width and height; the top two bits of each
    // hold a scale and are masked off.
    if (std::memcmp(p + 12, "VP8 ", 4) == 0 && p[23] == 0x9D && p[24] == 0x01 && p[25] == 0x2A) {
        h.width = Le16(p + 26) & 0x3FFF;
        h.height = Le16(p + 28) & 0x3FFF;
        return true;
    }
    // Lossless VP8L: signature 2F at 20, then width-1 and height-1 in 14 bits each and the alpha
    // hint at bit 28.
    if (std::memcmp(p + 12, "VP8L", 4) == 0 && p[20] == 0x2F) {
        const uint32_t bits = Le32(p + 21);
        h.width = (bits & 0x3FFF) + 1;
        h.height = ((bits >> 14) & 0x3FFF) + 1;
        h.mayHaveAlpha = (bits >> 28) & 1;
        return true;
    }
    if (std::memcmp(p + 12, "VP8X", 4) == 0) {
        h.mayHaveAlpha = (p[20] & 0x10) != 0;
        // Extended VP8X: canvas width-1 and height-1 as 24-bit little-endian at 24 and 27; bytes
        // FF 03 00 give 1023 + 1 = 1024.
        h.width = (Le16(p + 24) | uint32_t{p[26]} << 16) + 1;
        h.height = (Le16(p + 27) | uint32_t{p[29]} << 16) + 1;
        return true;
    }
    return Damaged(problem, "the WebP header is not one the program knows");
}

bool ReadPnm(const ByteReader& read, uint64_t size, ImageHeader& h, std::string& problem)
{
    unsigned char text[1024];
    const size_t n = read(0, text, static_cast<size_t>(std::min<uint64_t>(size, sizeof text)));
    // ReadImageHeader has already checked three bytes; P1 and P4 are bitmaps with no maximum
    // value, so only two numbers are read.
    const bool bitmap = text[1] == '1' || text[1] == '4';
    int64_t values[3] = {0, 0, 255};
    size_t at = 2;
    for (int v = 0; v < (bitmap ? 2 : 3); ++v) {
        // Blanks and comments, then a decimal number.
        while (at < n && text[at] != '\0' && std::strchr(" \t\r\n\v\f#", text[at])) {
            if (text[at] == '#') {
                while (at < n && text[at] != '\n') {
                    ++at;
                }
            } else {
                ++at;
            }
        }
        size_t digits = 0;
        int64_t value = 0;
        // At most 12 digits keeps the value below 10^12, well inside int64.
        while (at < n && text[at] >= '0' && text[at] <= '9' && digits < 12) {
            value = value * 10 + (text[at++] - '0');
            ++digits;
        }
        if (digits == 0) {
            return Damaged(problem, "the PNM header is cut short");
        }
        values[v] = value;
    }
    h.width = values[0];
    h.height = values[1];
    // A maximum value above 255, such as 1023 or 65535, means 16-bit samples.
    h.bitsPerSample = values[2] > 255 ? 16 : 8;
    return true;
}

}  // namespace

bool ReadImageHeader(const ByteReader& read, uint64_t size, ImageHeader& header, std::string& problem)
{
    // Resetting clears fields left from an earlier call.
    header = ImageHeader();
    unsigned char m[12] = {};
    // A file shorter than 12 bytes gives a smaller n; every test below checks n first.
    const size_t n = read(0, m, static_cast<size_t>(std::min<uint64_t>(size, sizeof m)));
    bool ok = true;
    if (n >= 8 && std::memcmp(m, "\x89PNG\r\n\x1a\n", 8) == 0) {
        header.format = "PNG";
        ok = ReadPng(read, size, header, problem);
    } else if (n >= 3 && m[0] == 0xFF && m[1] == 0xD8 && m[2] == 0xFF) {
        header.format = "JPEG";
        ok = ReadJpeg(read, size, header, problem);
    } else if (n >= 4 && (std::memcmp(m, "II*\0", 4) == 0 || std::memcmp(m, "MM\0*", 4) == 0 ||
                          std::memcmp(m, "II+\0", 4) == 0 || std::memcmp(m, "MM\0+", 4) == 0)) {
        header.format = "TIFF";
        ok = ReadTiff(read, size, header, problem);
    } else if (n >= 2 && m[0] == 'B' && m[1] == 'M') {
        header.format = "BMP";
        ok = ReadBmp(read, size, header, problem);
    } else if (n >= 12 && std::memcmp(m, "RIFF", 4) == 0 && std::memcmp(m + 8, "WEBP", 4) == 0) {
        header.format = "WebP";
        ok = ReadWebp(read, size, header, problem);
    } else if (n >= 3 && m[0] == 'P' && m[1] >= '1' && m[1] <= '6' && m[2] != '\0' && std::strchr(" \t\r\n#", m[2])) {
        header.format = "PNM";
        ok = ReadPnm(read, size, header, problem);
    } else {
        // An unknown format is not an error here; the empty format tells the caller.
        return true;
    }
    if (ok && (header.width <= 0 || header.height <= 0)) {
        return Damaged(problem, "the " + header.format + " header gives no image size");
    }
    return ok;
}

bool ImageDataIsComplete(const ByteReader& read, uint64_t size, const std::string& format)
{
    if (format == "PNG") {
        // The IEND chunk (type and its fixed CRC) among the last bytes: some
        // writers leave a few bytes after it.
        static const unsigned char kEnd[8] = {'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
        // A 1000-byte file gives tail 1000 and is searched whole from offset 0.
        const uint64_t tail = std::min<uint64_t>(size, 4096);
        std::vector<unsigned char> bytes(static_cast<size_t>(tail));
        if (!ReadAt(read, size, size - tail, bytes.data(), bytes.size())) {
            return false;
        }
        return std::search(bytes.begin(), bytes.end(), kEnd, kEnd + 8) != bytes.end();
    }
    if (format == "JPEG") {
        // The last scan (start-of-scan marker FF DA) must be followed by an
        // end-of-image marker FF D9. Inside a scan a data byte FF is always
        // followed by 00 or a restart marker, so neither marker occurs by
        // accident. Read in pieces, so this costs no memory.
        bool scanSeen = false;
        bool endAfterScan = false;
        // `previous` carries across pieces, so an FF ending one 64 KiB piece pairs with the next
        // piece's first byte.
        int previous = -1;
        std::vector<unsigned char> chunk(size_t{1} << 16);
        for (uint64_t at = 0; at < size;) {
            const size_t n = read(at, chunk.data(), static_cast<size_t>(std::min<uint64_t>(chunk.size(), size - at)));
            // A reader that returns nothing counts as incomplete and keeps the loop from spinning.
            if (n == 0) {
                return false;
            }
            for (size_t i = 0; i < n; ++i) {
                const int b = chunk[i];
                if (previous == 0xFF) {
                    // Each new scan clears the flag, so only an end marker after the last scan
                    // counts; one before any scan is ignored.
                    if (b == 0xDA) {
                        scanSeen = true;
                        endAfterScan = false;
                    } else if (b == 0xD9 && scanSeen) {
                        endAfterScan = true;
                    }
                }
                previous = b;
            }
            at += n;
        }
        return endAfterScan;
    }
    // Formats other than PNG and JPEG are not checked.
    return true;
}
