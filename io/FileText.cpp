/*
 * Reads a file through a raw descriptor into a local buffer, retrying open and read when a signal
 * interrupts them. `text` is assigned only on success, so a failure leaves it unchanged.
 */
#include "FileText.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

bool ReadFileText(const std::string& path, size_t maxBytes, std::string& text, std::string& error)
{
    int fd = -1;
    do {
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    std::string buffer;
    char chunk[1 << 16];
    bool ok = true;
    for (;;) {
        // This asks for at most one byte past the limit. For example, with maxBytes 100 and 100
        // bytes held, want is 1, so a single extra byte proves the file too large.
        const size_t want = std::min(sizeof chunk, maxBytes + 1 - buffer.size());
        const ssize_t n = read(fd, chunk, want);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            error = std::strerror(errno);
            ok = false;
            break;
        }
        if (n == 0) {
            break;
        }
        buffer.append(chunk, static_cast<size_t>(n));
        if (buffer.size() > maxBytes) {
            // A limit of 8388608 gives "larger than 8 MB"; a limit of 1000 gives "larger than 1000
            // bytes".
            error = maxBytes % (1 << 20) == 0 ? "larger than " + std::to_string(maxBytes >> 20) + " MB"
                                              : "larger than " + std::to_string(maxBytes) + " bytes";
            ok = false;
            break;
        }
    }
    close(fd);
    if (ok) {
        text = std::move(buffer);
    }
    return ok;
}
