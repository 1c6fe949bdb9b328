#pragma once

#include <cstddef>
#include <string>

// Reads the file at `path` whole into `text`, refusing a file of more than
// `maxBytes` bytes after reading at most maxBytes + 1 of them: /dev/zero, an
// endless pipe or a huge sparse file cost no more than the limit. Reads the
// file once, front to back, so a pipe or a FIFO works as a file does. False
// with `error` (without the path): the system's reason, or "larger than N MB
// (N bytes)".
bool ReadFileText(const std::string& path, size_t maxBytes, std::string& text, std::string& error);
