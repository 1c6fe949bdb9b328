/*
 * Compares paths three ways, cheapest first: as text, by device and inode when both exist, then by
 * their weakly canonical forms, which also match an output that does not exist yet.
 */
#include "PathIdentity.h"

#include <filesystem>
#include <system_error>

#include <sys/stat.h>

bool SameFile(const std::string& a, const std::string& b)
{
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string ResolvedPath(const std::string& path)
{
    std::error_code ec;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, ec);
    return ec ? path : resolved.string();
}

bool SamePlace(const std::string& output, const std::string& input)
{
    return output == input || SameFile(output, input) || ResolvedPath(output) == ResolvedPath(input);
}
