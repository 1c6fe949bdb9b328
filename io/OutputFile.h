#pragma once

#include "FileReplace.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

// Writes a result file without ever losing an earlier one.
//
// The target is replaced through fileio::ReplacementFile (FileReplace.h says
// which paths are written and how): a regular or missing target is written to
// a temporary file beside it, which replaces it only when Commit succeeds; an
// existing target keeps its permission bits and a read-only one is refused; a
// symbolic link to an existing file is followed, a dangling one refused. A
// target that exists but is not a regular file (a terminal, a pipe,
// /dev/stdout, /dev/full) is written directly.
//
// Until Commit, the temporary file is removed by Abort, by the destructor, and
// when the process is stopped by a signal that RemovePendingOnSignal handles.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Prepares the output; on failure `error` says why (strerror text).
    // `suffix` ends the temporary file's name (see TemporaryPath).
    bool Open(const std::string& path, std::string& error, const std::string& suffix = {});
    // Appends bytes. After the first failed write every later call fails too.
    // Allocates nothing, also when the write fails.
    bool Write(const char* data, size_t size);
    // Makes the written bytes the content of the target.
    bool Commit(std::string& error);
    // Drops the temporary file; the target stays as it was.
    void Abort();
    // Runs `write`, which writes the temporary file by name (TemporaryPath),
    // while another thread asks the disk every few milliseconds to take what
    // is written so far, so that Commit's fsync finds little left to do
    // (Write does this by itself). Returns what `write` returns.
    template <typename WriteByName>
    bool WriteWithWriteback(WriteByName write);
    // Marks the output as failed for `reason` unless it failed already.
    void Fail(const std::string& reason)
    {
        if (error_.empty() && writeErrno_ == 0) {
            error_ = reason;
        }
    }

    // The temporary file that becomes the target on Commit, for a library
    // that writes files only by name, such as an image encoder that picks
    // the format by the extension (give it as Open's `suffix`). Empty when
    // the target is written directly (a pipe or a device): write the bytes
    // with Write then.
    const std::string& TemporaryPath() const { return file_.TemporaryPath(); }

    bool Failed() const { return !error_.empty() || writeErrno_ != 0; }

    // Prepares the process for its run; call it first in main, before any
    // other thread exists.
    // - SIGINT, SIGTERM and SIGHUP are blocked in this thread and so in every
    //   thread started later, and taken by one watching thread, which removes
    //   every pending temporary file and then lets the signal end the process
    //   as usual (the exit status shows the signal).
    // - SIGPIPE and SIGXFSZ are ignored: writing to a closed pipe, or past
    //   the file size limit (ulimit -f), is an ordinary write error (EPIPE,
    //   EFBIG), reported by whoever writes, rather than the end of the
    //   process with its temporary file left behind.
    static void RemovePendingOnSignal();

private:
    // Calls file_.StartWriteback() every few milliseconds until destroyed.
    class WritebackThread {
    public:
        explicit WritebackThread(const fileio::ReplacementFile& file);
        ~WritebackThread();
        WritebackThread(const WritebackThread&) = delete;
        WritebackThread& operator=(const WritebackThread&) = delete;

    private:
        std::mutex mutex_;
        std::condition_variable wake_;
        bool done_ = false;
        std::thread thread_;
    };

    fileio::ReplacementFile file_;
    std::string error_;
    int writeErrno_ = 0;  // the failed write, turned into error_ by Commit
};

template <typename WriteByName>
bool OutputFile::WriteWithWriteback(WriteByName write)
{
    const WritebackThread writeback(file_);
    return write();
}

// Writes `size` bytes to `path` through an OutputFile: all or nothing, an
// earlier file of that name kept on failure. False with `error` saying why.
bool WriteWholeFile(const std::string& path, const void* data, size_t size, std::string& error);
