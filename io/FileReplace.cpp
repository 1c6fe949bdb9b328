#include "FileReplace.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fileio {
namespace {

// The temporary files that exist now. Guarded by RegistryMutex(); a thread
// that handles a terminating signal removes them all and never unlocks.
std::mutex& RegistryMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::vector<std::string>& Registry()
{
    static std::vector<std::string> pending;
    return pending;
}

// Blocks the signals that end the process with cleanup, in this thread, for
// the lifetime of the object.
class SignalsBlocked {
public:
    SignalsBlocked()
    {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
            sigaddset(&set, sig);
        }
        pthread_sigmask(SIG_BLOCK, &set, &old_);
    }
    ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

private:
    sigset_t old_;
};

std::string ErrnoText(int err)
{
    return std::strerror(err);
}

// The folder part of `path` with its trailing '/', or "" for a bare name.
std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The longest file name that Linux file systems take (NAME_MAX).
constexpr std::size_t kMaxNameLength = 255;

// A fresh temporary name beside `target`: ".NAME.XXXXXX" + suffix.
std::string TemporaryName(const std::string& target, const std::string& suffix)
{
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 rng{(static_cast<std::uint64_t>(std::random_device{}()) << 32) ^
                                     std::random_device{}()};
    // A name already near the file system's limit (255 bytes) is shortened
    // in the temporary name: the temporary file is renamed to the full name
    // in the end.
    std::string base = target.substr(FolderOf(target).size());
    const std::size_t room = kMaxNameLength - std::min(kMaxNameLength - 1, 8 + suffix.size());
    if (base.size() > room) {
        base.resize(room);
    }
    std::string name = FolderOf(target) + "." + base + ".";
    for (int i = 0; i < 6; ++i) {
        name += kChars[rng() % (sizeof kChars - 1)];
    }
    return name + suffix;
}

// Creates the temporary file for `target` and registers it, both under the
// registry lock with the signals blocked: whoever removes the registered
// files on a signal sees every file that exists. Returns the descriptor, or
// -1 with errno set.
int CreateRegistered(const std::string& target, const std::string& suffix, std::string& temp)
{
    const SignalsBlocked blocked;
    const std::lock_guard<std::mutex> lock(RegistryMutex());
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = TemporaryName(target, suffix);
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            try {
                Registry().push_back(name);
            } catch (...) {
                ::close(fd);
                ::unlink(name.c_str());
                errno = ENOMEM;
                return -1;
            }
            temp = std::move(name);
            return fd;
        }
        if (errno != EEXIST) {
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}

void Unregister(const std::string& temp)
{
    auto& pending = Registry();
    pending.erase(std::remove(pending.begin(), pending.end(), temp), pending.end());
}

// Renames (or, with an empty `to`, removes) the registered file `temp` and
// drops it from the registry, under the lock with the signals blocked.
bool FinishRegistered(const std::string& temp, const std::string& to)
{
    const SignalsBlocked blocked;
    const std::lock_guard<std::mutex> lock(RegistryMutex());
    const bool ok = to.empty() ? ::unlink(temp.c_str()) == 0 : ::rename(temp.c_str(), to.c_str()) == 0;
    const int err = errno;
    if (ok || to.empty()) {
        Unregister(temp);
    }
    errno = err;
    return ok;
}

// Makes a rename in `folder` durable. Best effort: the new content is in
// place either way, and some file systems cannot sync a folder.
void SyncFolder(const std::string& folder)
{
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Whether the user may write the existing file `path` of mode `mode`. A file
// without any write bit is read-only even for a user whom the system would
// let write it (root).
bool MayWrite(const std::string& path, mode_t mode)
{
    if ((mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        errno = EACCES;
        return false;
    }
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

}  // namespace

ReplacementFile::~ReplacementFile()
{
    Abort();
}

bool ReplacementFile::Open(const std::string& path, bool allowDirect, std::string& error, const std::string& suffix)
{
    Abort();
    written_ = 0;
    flushed_ = 0;
    if (path.empty()) {
        error = ErrnoText(ENOENT);
        return false;
    }
    target_ = path;

    struct stat st {};
    bool exists = false;
    bool link = false;
    if (::lstat(path.c_str(), &st) == 0) {
        exists = true;
        link = S_ISLNK(st.st_mode);
        if (link && ::stat(path.c_str(), &st) != 0) {
            if (errno == ENOENT) {
                error = "it is a symbolic link to a missing file";
            } else {
                error = ErrnoText(errno);
            }
            return false;
        }
    } else if (errno != ENOENT) {
        error = ErrnoText(errno);
        return false;
    }

    if (exists && S_ISDIR(st.st_mode)) {
        error = ErrnoText(EISDIR);
        return false;
    }
    if (exists && !S_ISREG(st.st_mode)) {
        if (!allowDirect) {
            error = "it is not a regular file";
            return false;
        }
        // A device or a pipe: there is nothing to keep, write straight to it
        // (through the path as given: /dev/stdout names a pipe by a link
        // that has no path to resolve to).
        fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd_ < 0) {
            error = ErrnoText(errno);
            return false;
        }
        direct_ = true;
        return true;
    }
    if (link) {
        // The file that the link names is replaced, in its own folder.
        const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
        if (!real) {
            error = ErrnoText(errno);
            return false;
        }
        target_ = real.get();
    }
    if (exists && !MayWrite(target_, st.st_mode)) {
        error = ErrnoText(errno);
        return false;
    }

    fd_ = CreateRegistered(target_, suffix, temp_);
    if (fd_ < 0) {
        error = ErrnoText(errno);
        return false;
    }
    if (exists && ::fchmod(fd_, st.st_mode & 07777) != 0) {
        const int err = errno;
        Abort();
        error = ErrnoText(err);
        return false;
    }
    return true;
}

bool ReplacementFile::Write(const void* data, std::size_t size, int& err)
{
    if (fd_ < 0) {
        err = EBADF;
        return false;
    }
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd_, p, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            err = errno;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
        written_ += static_cast<std::size_t>(n);
    }
    // Start the write-back of what was written since the last time, without
    // waiting for it: the disk works while the caller makes the next bytes.
    // Only a hint, so its failure is no failure of the write (Commit's fsync
    // reports any real one).
    constexpr std::size_t kFlushBytes = std::size_t{8} << 20;
    if (!direct_ && written_ - flushed_ >= kFlushBytes) {
        ::sync_file_range(fd_, static_cast<off_t>(flushed_), static_cast<off_t>(written_ - flushed_),
                          SYNC_FILE_RANGE_WRITE);
        flushed_ = written_;
    }
    return true;
}

void ReplacementFile::StartWriteback() const
{
    if (fd_ >= 0 && !direct_) {
        ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
    }
}

bool ReplacementFile::Commit(std::string& error)
{
    if (fd_ < 0) {
        error = "no file is open";
        return false;
    }
    if (direct_) {
        const int rc = ::close(fd_);
        fd_ = -1;
        direct_ = false;
        if (rc != 0) {
            error = ErrnoText(errno);
            return false;
        }
        return true;
    }
    if (::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) {
        error = ErrnoText(errno);
        Abort();
        return false;
    }
    const int rc = ::close(fd_);
    fd_ = -1;
    if (rc != 0) {
        error = ErrnoText(errno);
        Abort();
        return false;
    }
    if (!FinishRegistered(temp_, target_)) {
        error = ErrnoText(errno);
        Abort();
        return false;
    }
    temp_.clear();
    SyncFolder(FolderOf(target_));
    return true;
}

void ReplacementFile::Abort()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty()) {
        FinishRegistered(temp_, std::string());
        temp_.clear();
    }
    direct_ = false;
}

bool ReplaceFile(const std::string& path, const void* data, std::size_t size, std::string* error)
{
    std::string why;
    ReplacementFile file;
    int err = 0;
    bool ok = file.Open(path, false, why);
    if (ok && !file.Write(data, size, err)) {
        why = ErrnoText(err);
        ok = false;
    }
    ok = ok && file.Commit(why);
    if (!ok && error) {
        *error = why;
    }
    return ok;
}

void RemovePendingTemporaryFiles()
{
    RegistryMutex().lock();  // held until the process ends
    for (const std::string& temp : Registry()) {
        ::unlink(temp.c_str());
    }
}

}  // namespace fileio
