// The file replacement shared by velvane and libspecklecut: which paths it
// writes, which it refuses, what it leaves behind.
#include "FileReplace.h"
#include "OutputFile.h"
#include "../support/TempDir.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Names of the folder's direct entries, held as a set so their order does not matter; comparing
// listings shows whether any file was left behind.
std::set<std::string> Listing(const TempDir& dir)
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) {
        names.insert(e.path().filename().string());
    }
    return names;
}

// Returns the permission bits, including the set-id and sticky bits, or 0 if stat fails. Because
// stat follows links, a link gives its target's mode.
mode_t ModeOf(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Sets the umask for one test; the test process runs no other thread then.
class Umask {
public:
    // umask returns the previous mask, which the destructor puts back.
    explicit Umask(mode_t mask) : old_(::umask(mask)) {}
    ~Umask() { ::umask(old_); }

private:
    mode_t old_;
};

}  // namespace

TEST(ReplaceFile, WritesWhatThePolicyAllowsAndRefusesTheRest)
{
    struct Case {
        const char* name;
        std::function<void(const TempDir&)> prepare;
        const char* path;     // in the test folder
        const char* error;    // nullptr: written
        const char* written;  // the file that holds the new bytes then
        mode_t mode;          // its mode then
    };
    // Builds a prepare step that writes "earlier" to the file and then sets its mode. The mode
    // comes last because 0444 would block the write. As "sub/real.txt" shows, the file may lie in
    // a subfolder.
    const auto old = [](const char* name, mode_t mode) {
        return [name, mode](const TempDir& d) {
            d.Write(name, "earlier");
            fs::permissions(d / name, fs::perms(mode));
        };
    };
    const Case cases[] = {
        {"new file: 0666 less the umask", nullptr, "new.txt", nullptr, "new.txt", 0640},
        {"existing file keeps its mode", old("old.txt", 0604), "old.txt", nullptr, "old.txt", 0604},
        {"link to an existing file: its target is replaced",
         [&](const TempDir& d) {
             old("sub/real.txt", 0600)(d);
             // The relative target resolves from the link's folder, giving sub/real.txt.
             fs::create_symlink("sub/real.txt", d.path() / "link.txt");
         },
         "link.txt", nullptr, "sub/real.txt", 0600},
        {"dangling link", [](const TempDir& d) { fs::create_symlink("missing.txt", d.path() / "link.txt"); },
         "link.txt", "it is a symbolic link to a missing file", nullptr, 0},
        {"read-only file", old("ro.txt", 0444), "ro.txt", "Permission denied", nullptr, 0},
        {"link to a read-only file",
         [&](const TempDir& d) {
             old("ro.txt", 0444)(d);
             fs::create_symlink("ro.txt", d.path() / "link.txt");
         },
         "link.txt", "Permission denied", nullptr, 0},
        {"folder", [](const TempDir& d) { fs::create_directory(d.path() / "dir"); }, "dir", "Is a directory", nullptr,
         0},
        {"missing folder", nullptr, "nodir/out.txt", "No such file or directory", nullptr, 0},
        {"device", [](const TempDir& d) { fs::create_symlink("/dev/null", d.path() / "null"); }, "null",
         "it is not a regular file", nullptr, 0},
    };
    // Under umask 027 a new file gets 0666 & ~027 = 0640. An existing 0604 file would become 0600
    // under the mask, so its kept 0604 shows the mask is not applied to it.
    const Umask umask(027);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder per case lets names such as link.txt and ro.txt repeat.
        TempDir dir;
        if (c.prepare) {
            c.prepare(dir);
        }
        const std::set<std::string> before = Listing(dir);
        std::string error;
        const bool ok = fileio::ReplaceFile(dir / c.path, "new", 3, &error);
        if (c.error) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(error, c.error);
            // A refused replacement leaves the folder as it was, with no temporary file and no new
            // file.
            EXPECT_EQ(Listing(dir), before);
            // A dangling link must not get a target created through it.
            EXPECT_FALSE(fs::exists(dir / "missing.txt"));
            // ro.txt, whether refused directly or through a link, keeps its old contents.
            if (fs::exists(dir / "ro.txt")) {
                EXPECT_EQ(ReadFile(dir / "ro.txt"), "earlier");
            }
        } else {
            ASSERT_TRUE(ok) << error;
            EXPECT_EQ(ReadFile(dir / c.written), "new");
            EXPECT_EQ(ModeOf(dir / c.written), c.mode);
            // A new file in an empty folder adds only its own name; otherwise the names stay the
            // same, so no temporary file remains.
            EXPECT_EQ(Listing(dir), (before.empty() ? std::set<std::string>{c.path} : before));
            // Where link.txt exists it must still be a link: its target was written, and the link
            // was not swapped for a file.
            EXPECT_FALSE(fs::exists(dir.path() / "link.txt") && !fs::is_symlink(dir.path() / "link.txt"));
        }
    }
}

TEST(ReplacementFile, TargetStaysUntilCommitAndTheTemporaryFileGoesOnAbort)
{
    TempDir dir;
    const std::string target = dir.Write("out.txt", "earlier");
    // 0666 & ~022 = 0644, the mode the committed target must have.
    const Umask umask(022);
    // The abort pass runs first, so the commit pass still starts from "earlier".
    for (bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "commit" : "abort");
        fileio::ReplacementFile file;
        std::string error;
        ASSERT_TRUE(file.Open(target, false, error)) << error;
        int err = 0;
        ASSERT_TRUE(file.Write("new", 3, err)) << err;
        // The bytes sit in one hidden file beside the target, created 0666 less the umask.
        std::set<std::string> names = Listing(dir);
        ASSERT_EQ(names.size(), 2u);
        // '.' sorts before 'o', so the first name is the temporary file.
        const std::string temp = *names.begin();
        // rfind at position 0 tests that the name starts with the prefix.
        EXPECT_EQ(temp.rfind(".out.txt.", 0), 0u) << temp;
        EXPECT_EQ(ReadFile(dir / temp), "new");
        EXPECT_EQ(ReadFile(target), "earlier");
        if (commit) {
            ASSERT_TRUE(file.Commit(error)) << error;
            EXPECT_EQ(ReadFile(target), "new");
            EXPECT_EQ(ModeOf(target), 0644u);
        } else {
            file.Abort();
            EXPECT_EQ(ReadFile(target), "earlier");
        }
        EXPECT_EQ(Listing(dir), std::set<std::string>{"out.txt"});
    }
}

TEST(ReplacementFile, PendingTemporaryFilesAreFoundForRemoval)
{
    // In a child process: the removal keeps the registry locked for good.
    TempDir dir;
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        fileio::ReplacementFile a, b;
        std::string error;
        const bool opened = a.Open(dir / "a.txt", false, error) && b.Open(dir / "b.txt", false, error);
        const bool pending = Listing(dir).size() == 2;
        fileio::RemovePendingTemporaryFiles();
        // std::_Exit ends the child without running the destructors of a and b, and returns the
        // three checks as the exit code.
        std::_Exit(opened && pending && Listing(dir).empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(Listing(dir).empty());
}

TEST(OutputFile, WritesADeviceDirectlyAndReportsItsErrors)
{
    OutputFile out;
    std::string error;
    // /dev/full accepts the open and fails every write with ENOSPC.
    ASSERT_TRUE(out.Open("/dev/full", error)) << error;
    EXPECT_FALSE(out.Write("x", 1));
    EXPECT_TRUE(out.Failed());
    // The failure stays recorded, and Commit reports it with the system's text.
    EXPECT_FALSE(out.Commit(error));
    EXPECT_EQ(error, "No space left on device");

    TempDir dir;
    fs::create_symlink("missing.txt", dir.path() / "link.txt");
    // The same object, reused after the failure, refuses the dangling link and creates nothing.
    EXPECT_FALSE(out.Open(dir / "link.txt", error));
    EXPECT_EQ(error, "it is a symbolic link to a missing file");
    EXPECT_TRUE(out.Failed());
    EXPECT_EQ(Listing(dir), std::set<std::string>{"link.txt"});
}
