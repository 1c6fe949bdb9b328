#pragma once

#include <string>

// Whether two paths name one file, so that no output replaces a file the run
// reads.

// True when both paths name one existing file (same device and inode; links
// followed).
bool SameFile(const std::string& a, const std::string& b);

// `path` with links and dots resolved as far as it exists; as given where it
// cannot be resolved (/dev/stdout on a pipe names no file, for one).
std::string ResolvedPath(const std::string& path);

// True when `output` is `input`: the same existing file, or the same place
// once resolved (for an output that does not exist yet).
bool SamePlace(const std::string& output, const std::string& input);
