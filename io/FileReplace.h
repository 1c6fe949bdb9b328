#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Replacing a file whole or not at all: the one way both velvane and
// libspecklecut write their results.
//
// The bytes go to a new temporary file beside the target (".NAME.XXXXXX",
// created with O_EXCL and mode 0666 less the umask), which is written,
// fsync'ed and renamed over the target; then the folder is fsync'ed. Until the
// rename an existing target is untouched, and on any failure the temporary
// file is removed again.
//
// Which paths are written, and how:
// - a missing file is created (its folder must exist);
// - an existing regular file is replaced and keeps its permission bits; one
//   that the user may not write (no write permission for the user, or no
//   write bit set at all, as for mode 0444) is refused with "Permission
//   denied", not replaced;
// - a symbolic link to an existing file is followed: the file it names is
//   replaced (in that file's folder) and the link stays as it is;
// - a dangling symbolic link is refused ("it is a symbolic link to a missing
//   file"): it is neither written through nor replaced;
// - a folder is refused ("Is a directory");
// - any other existing file (a terminal, a pipe, a device such as /dev/full
//   or /dev/stdout) cannot be replaced: it is written directly when the
//   caller allows it, and refused otherwise.
//
// Every temporary file is registered, with the handled signals (SIGINT,
// SIGTERM, SIGHUP) blocked in the calling thread, from just before it is
// created until it is renamed or removed, so RemovePendingTemporaryFiles
// finds each one that exists.
namespace fileio {

class ReplacementFile {
public:
    ReplacementFile() = default;
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // Prepares to replace `path`. `allowDirect`: an existing file that is not
    // a regular file is opened and written directly instead of being refused.
    // On failure `error` says why (strerror text or a short phrase).
    // `suffix` ends the temporary file's name (".NAME.XXXXXX" + suffix), for
    // writers that choose the file format by the name's extension.
    bool Open(const std::string& path, bool allowDirect, std::string& error, const std::string& suffix = {});
    // Appends bytes; false with the errno value in `err` on a failed write.
    // Allocates nothing. Every few MiB written to a temporary file are sent
    // on to the disk at once, so the fsync of Commit finds little left to do.
    bool Write(const void* data, std::size_t size, int& err);
    // Makes the written bytes the content of the target.
    bool Commit(std::string& error);
    // Drops the temporary file (closes a direct target); the target stays as it was.
    void Abort();
    // Asks the disk to take every byte of the temporary file written so far
    // (by Write or by name), without waiting for it; see OutputFile.
    void StartWriteback() const;

    bool IsOpen() const { return fd_ >= 0; }
    // True when the target is written directly (a device or a pipe).
    bool Direct() const { return direct_; }
    // The temporary file that becomes the target on Commit, for a library
    // that writes only by file name (it may truncate and rewrite the file);
    // empty when writing directly or when nothing is open.
    const std::string& TemporaryPath() const { return temp_; }

private:
    int fd_ = -1;
    bool direct_ = false;
    std::string target_;  // the file that receives the result (links resolved)
    std::string temp_;    // the temporary file; empty when writing directly
    // Written bytes, and how many of them the disk has been asked to take.
    std::size_t written_ = 0;
    std::size_t flushed_ = 0;
};

// Replaces the content of the regular file `path` (or creates it) with
// `size` bytes at `data`, following the rules above; other existing files
// are refused. Returns false, with the reason in `error` if given, leaving
// the target as it was and no temporary file behind.
bool ReplaceFile(const std::string& path, const void* data, std::size_t size, std::string* error = nullptr);
inline bool ReplaceFile(const std::string& path, const std::vector<unsigned char>& bytes, std::string* error = nullptr)
{
    return ReplaceFile(path, bytes.data(), bytes.size(), error);
}

// For a thread that handles a terminating signal: removes every registered
// temporary file and keeps the registry locked, so no new one can be created
// before the process ends.
void RemovePendingTemporaryFiles();

}  // namespace fileio
