/*
 * Wraps fileio::ReplacementFile with a failure state that, once set, makes every later Write
 * return false. Open clears the state. Write records a failed write's errno. Fail records a
 * reason. Commit turns whichever came first into the error text and then either drops the
 * temporary file or hands it to the replacement. RemovePendingOnSignal must run before other
 * threads start, so that the three handled signals stay blocked everywhere and reach only the
 * watcher thread.
 */
#include "OutputFile.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include <pthread.h>

namespace {

// Both the blocking in RemovePendingOnSignal and the sigwait in WatchSignals use this one set, so
// only the signals that are blocked are waited for.
sigset_t HandledSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        sigaddset(&set, sig);
    }
    return set;
}

// Waits for a handled signal, removes the pending temporary files and ends
// the process with that signal.
void WatchSignals(sigset_t set)
{
    int sig = 0;
    // sigwait returns nonzero on error without taking a signal, so the loop retries until `sig`
    // holds a delivered signal.
    while (sigwait(&set, &sig) != 0) {
    }
    // Cleanup runs while the handled signals are still blocked, so a second signal stays pending
    // and cannot end the process halfway through.
    fileio::RemovePendingTemporaryFiles();
    // The default action is restored and the signal is unblocked in this thread only, so that
    // raise ends the process as that signal would have.
    std::signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    std::raise(sig);
    std::_Exit(128 + sig);  // not reached: the default action ends the process
}

}  // namespace

OutputFile::~OutputFile()
{
    // Abort drops the uncommitted temporary file, if any, when the object goes away.
    Abort();
}

bool OutputFile::Open(const std::string& path, std::string& error, const std::string& suffix)
{
    // Reopening drops the previous output, and the failure state is reset so an old error does not
    // stick to the new file.
    Abort();
    error_.clear();
    writeErrno_ = 0;
    if (path.empty()) {
        error = error_ = "empty path";
        return false;
    }
    if (!file_.Open(path, true, error, suffix)) {
        error_ = error;
        return false;
    }
    return true;
}

bool OutputFile::Write(const char* data, size_t size)
{
    // Once Fail or a write has failed, later writes do nothing, so the first cause is the one
    // Commit reports.
    if (!file_.IsOpen() || Failed()) {
        return false;
    }
    return file_.Write(data, size, writeErrno_);
}

bool OutputFile::Commit(std::string& error)
{
    // Whichever failure came first wins: Fail sets error_ only while writeErrno_ is 0, and the
    // errno text is used only while error_ is empty.
    if (writeErrno_ != 0 && error_.empty()) {
        error_ = std::strerror(writeErrno_);
    }
    if (!file_.IsOpen() && error_.empty()) {
        error_ = "no file is open";
    }
    // Any recorded failure aborts, so the target keeps its earlier content.
    if (!error_.empty()) {
        error = error_;
        Abort();
        return false;
    }
    if (!file_.Commit(error)) {
        error_ = error;
        return false;
    }
    return true;
}

OutputFile::WritebackThread::WritebackThread(const fileio::ReplacementFile& file)
{
    try {
        // The lambda holds `this` and `file` by reference; the destructor joins before either goes
        // away.
        thread_ = std::thread([this, &file] {
            std::unique_lock<std::mutex> lock(mutex_);
            // wait_for returns false on each 20 ms timeout while done_ is unset, which triggers
            // one StartWriteback call; it returns true once done_ is set.
            while (!wake_.wait_for(lock, std::chrono::milliseconds(20), [this] { return done_; })) {
                file.StartWriteback();
            }
        });
    } catch (const std::system_error&) {
        // No thread to be had: the write goes on without the hints.
    }
}

OutputFile::WritebackThread::~WritebackThread()
{
    // If the thread could not be started there is nothing to stop or join.
    if (!thread_.joinable()) {
        return;
    }
    {
        // done_ is set under the mutex so the thread cannot check the predicate, miss the change
        // and then sleep through the notify.
        const std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void OutputFile::Abort()
{
    file_.Abort();
}

void OutputFile::RemovePendingOnSignal()
{
    // The once_flag makes repeated calls start a single watcher.
    static std::once_flag once;
    std::call_once(once, [] {
        std::signal(SIGPIPE, SIG_IGN);
        std::signal(SIGXFSZ, SIG_IGN);
        const sigset_t set = HandledSignals();
        // Blocking before the watcher starts means it, and every thread started later, inherits
        // the mask, so the signals are taken only by sigwait.
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        std::thread(WatchSignals, set).detach();
    });
}

bool WriteWholeFile(const std::string& path, const void* data, size_t size, std::string& error)
{
    OutputFile out;
    if (!out.Open(path, error)) {
        return false;
    }
    if (!out.Write(static_cast<const char*>(data), size)) {
        // After a failed write Commit only fills `error` with the reason and aborts; its result is
        // already known.
        out.Commit(error);  // fails, and says why
        return false;
    }
    return out.Commit(error);
}
