#pragma once

#include <string>

// The SHA-256 of the file at `path` as 64 lower-case hexadecimal digits, or
// false with the system's reason in `error`.
bool Sha256OfFile(const std::string& path, std::string& hex, std::string& error);

// The SHA-256 of `bytes`, the same way.
std::string Sha256OfBytes(const std::string& bytes);
