#include "batch/batch_files.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "text/pump_events.h"

namespace qj {

namespace {

// The temporary file being written, for `remove_unfinished_result`: the name is complete before `g_pending`
// says so, and a signal handler reads both without taking a lock.
char g_pending_name[4096];
std::atomic<bool> g_pending { false };

// The permissions a newly created file gets from this process, as `open` with 0666 would give them.
mode_t new_file_mode()
{
    static const mode_t mode = [] {
        const mode_t mask = ::umask(022);
        ::umask(mask);
        return static_cast<mode_t>(0666 & ~mask);
    }();
    return mode;
}

bool write_all(int fd, std::string_view bytes)
{
    for (std::size_t written = 0; written < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    return true;
}

// Syncs a folder so that a rename or a creation inside it is on disk. File systems that cannot sync a folder
// say EINVAL; that is no failure of the write.
int sync_folder(const std::string& folder)
{
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int error = ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
    ::close(fd);
    return error;
}

// Temporary files are named ".LEAF.qj-PID-XXXXXX" (books add libzip's own suffix while it writes): the
// process id tells a later run whether the writer is still alive.
constexpr std::string_view k_temporary_mark = ".qj-";

// The process id in a temporary file's name, or 0 when the name is not one of ours.
pid_t writer_of(std::string_view name)
{
    if (name.size() < 2 || name.front() != '.')
        return 0;
    const std::size_t mark = name.rfind(k_temporary_mark);
    if (mark == std::string_view::npos)
        return 0;
    std::size_t at = mark + k_temporary_mark.size();
    pid_t pid = 0;
    const std::size_t digits = at;
    while (at < name.size() && name[at] >= '0' && name[at] <= '9' && at - digits < 9)
        pid = pid * 10 + (name[at++] - '0');
    if (at == digits || at + 7 > name.size() || name[at] != '-')
        return 0;
    return pid;
}

// Removes, once per folder and process, the temporary files that a writer killed before it could clean up left
// behind: those whose process is gone and that nobody has touched for ten minutes (a writer on another machine
// sharing the folder would still be touching its file).
void remove_abandoned_temporaries(const std::string& folder)
{
    static std::mutex mutex;
    static std::set<std::string> cleaned;
    {
        std::lock_guard lock(mutex);
        if (!cleaned.insert(folder).second)
            return;
    }
    DIR* listing = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!listing)
        return;
    const std::time_t now = std::time(nullptr);
    while (const dirent* entry = ::readdir(listing)) {
        const pid_t pid = writer_of(entry->d_name);
        if (pid <= 0 || ::kill(pid, 0) == 0 || errno != ESRCH)
            continue;
        struct stat info;
        if (::fstatat(::dirfd(listing), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)
            && now - info.st_mtime > 600)
            ::unlinkat(::dirfd(listing), entry->d_name, 0);
    }
    ::closedir(listing);
}

} // namespace

std::string parent_folder(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

std::string leaf_name(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string leaf_title(std::string_view path)
{
    std::string name = leaf_name(path);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos)
        name.resize(dot);
    return name;
}

bool make_folders(std::string_view path)
{
    for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
        const std::string folder(path.substr(0, slash));
        if (folder.empty())
            continue; // the root, or a doubled separator
        struct stat info;
        if (stat(folder.c_str(), &info) == 0)
            continue; // a file or folder of that name exists
        if (mkdir(folder.c_str(), 0777) != 0) {
            if (errno != EEXIST)
                return false;
            continue;
        }
        // The new folder's entry in its parent reaches the disk with the first result, not after it.
        const std::string parent = parent_folder(folder);
        sync_folder(parent.empty() && folder.starts_with('/') ? "/" : parent);
    }
    return true;
}

std::string temporary_pattern_for(const std::string& path)
{
    const std::string folder = parent_folder(path);
    return (path.find('/') == std::string::npos ? std::string() : folder + "/") + "." + leaf_name(path)
        + std::string(k_temporary_mark) + std::to_string(::getpid()) + "-XXXXXX";
}

int create_temporary_beside(const std::string& path, std::string& temporary)
{
    remove_abandoned_temporaries(parent_folder(path));
    temporary = temporary_pattern_for(path);
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return errno;
    const int error = ::fchmod(fd, new_file_mode()) == 0 ? 0 : errno;
    ::close(fd);
    if (error != 0)
        ::unlink(temporary.c_str());
    return error;
}

int commit_temporary(const std::string& temporary, const std::string& path)
{
    int error = 0;
    const int fd = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 || ::fsync(fd) != 0)
        error = errno;
    if (fd >= 0)
        ::close(fd);
    if (error == 0 && std::rename(temporary.c_str(), path.c_str()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(temporary.c_str());
        return error;
    }
    return sync_folder(parent_folder(path));
}

int check_result_folder(std::string_view folder)
{
    std::string candidate(folder);
    while (!candidate.empty() && candidate.back() == '/')
        candidate.pop_back();
    for (;;) {
        const std::string shown = candidate.empty() ? (folder.starts_with("/") ? "/" : ".") : candidate;
        struct stat info;
        if (::stat(shown.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode))
                return ENOTDIR;
            return ::access(shown.c_str(), W_OK | X_OK) == 0 ? 0 : errno;
        }
        if (errno != ENOENT)
            return errno;
        if (candidate.empty())
            return ENOENT;
        // Missing: it would be made inside its parent.
        const std::size_t slash = candidate.rfind('/');
        candidate.resize(slash == std::string::npos ? 0 : slash);
        while (!candidate.empty() && candidate.back() == '/')
            candidate.pop_back();
    }
}

int write_result_file(const std::string& path, std::string_view bytes)
{
    const std::string folder = parent_folder(path);
    // Hidden, unique and created exclusively: two runs into one folder never share it, and a name planted in
    // advance (a symbolic link to a file elsewhere) is never followed.
    remove_abandoned_temporaries(folder);
    std::string temporary = temporary_pattern_for(path);
    if (temporary.size() >= sizeof g_pending_name)
        return ENAMETOOLONG;
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return errno;
    std::memcpy(g_pending_name, temporary.c_str(), temporary.size() + 1);
    g_pending = true;

    int error = 0;
    if (::fchmod(fd, new_file_mode()) != 0 || !write_all(fd, bytes) || ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && std::rename(temporary.c_str(), path.c_str()) != 0)
        error = errno;
    if (error != 0)
        ::unlink(temporary.c_str());
    g_pending = false;
    if (error == 0)
        error = sync_folder(folder);
    return error;
}

bool write_text_file(const std::string& path, std::string_view bytes) { return write_result_file(path, bytes) == 0; }

void remove_unfinished_result() noexcept
{
    if (g_pending)
        ::unlink(g_pending_name);
}

void wait_with_events(long ms)
{
    for (long waited = 0; waited < ms; waited += 10) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        pump_events();
    }
}

} // namespace qj
