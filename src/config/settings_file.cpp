#include "config/settings_file.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "text/charset.h"

namespace qj {

namespace {

constexpr std::string_view k_lock_suffix = ".lock";
constexpr std::string_view k_temporary_suffix = ".tmp-";
constexpr std::string_view k_temporary_template = "XXXXXX";

int open_retrying(const std::string& path, int flags, mode_t mode = 0)
{
    int descriptor;
    do
        descriptor = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY, mode);
    while (descriptor < 0 && errno == EINTR);
    return descriptor;
}

// Opens without blocking (a FIFO would otherwise wait for a writer) and keeps only regular files: a device or a
// pipe is no settings file, and reading one could last forever.
int open_regular(const std::string& path, int flags, mode_t mode = 0)
{
    const int descriptor = open_retrying(path, flags | O_NONBLOCK, mode);
    if (descriptor < 0)
        return -1;
    struct stat status
    {
    };
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        errno = EINVAL;
        return -1;
    }
    const int status_flags = ::fcntl(descriptor, F_GETFL);
    if (status_flags >= 0)
        ::fcntl(descriptor, F_SETFL, status_flags & ~O_NONBLOCK);
    return descriptor;
}

// The program's one reader, on a descriptor just opened at its start.
std::optional<std::string> read_descriptor(int descriptor)
{
    std::string bytes;
    if (read_descriptor_bytes(descriptor, bytes) != 0)
        return std::nullopt;
    return bytes;
}

bool write_descriptor(int descriptor, std::string_view bytes)
{
    off_t offset = 0;
    while (!bytes.empty()) {
        const ssize_t count = ::pwrite(descriptor, bytes.data(), bytes.size(), offset);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(count));
        offset += count;
    }
    return true;
}

bool lock_exclusively(int descriptor)
{
    int result;
    do
        result = ::flock(descriptor, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    return result == 0;
}

std::string folder_of(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void sync_folder(const std::string& folder)
{
    const int descriptor = open_retrying(folder, O_RDONLY | O_DIRECTORY);
    if (descriptor >= 0) {
        ::fsync(descriptor);
        ::close(descriptor);
    }
}

FileIdentity identity_of(const struct stat& status)
{
    return { static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
        static_cast<std::int64_t>(status.st_size),
        static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec,
        static_cast<std::int64_t>(status.st_ctim.tv_sec) * 1'000'000'000 + status.st_ctim.tv_nsec };
}

// The identity of the file at `path` now; the empty identity when there is none.
FileIdentity identity_at(const std::string& path)
{
    struct stat status
    {
    };
    if (::stat(path.c_str(), &status) != 0)
        return {};
    return identity_of(status);
}

// Reads the file at `path` with the identity of the very file read; a missing file reads as no bytes.
std::optional<std::string> read_identified(const std::string& path, FileIdentity& identity)
{
    identity = {};
    const int descriptor = open_regular(path, O_RDONLY);
    if (descriptor < 0) {
        if (errno == ENOENT)
            return std::string();
        return std::nullopt;
    }
    struct stat status
    {
    };
    if (::fstat(descriptor, &status) == 0)
        identity = identity_of(status);
    auto bytes = read_descriptor(descriptor);
    ::close(descriptor);
    return bytes;
}

// The target of a symbolic link, so that a change replaces the file the link points to and keeps the link.
std::string resolved(const std::string& path)
{
    struct stat status
    {
    };
    if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
        return path;
    char target[PATH_MAX];
    return ::realpath(path.c_str(), target) != nullptr ? std::string(target) : path;
}

bool is_write_refusal(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// Temporary files of `path` that a killed writer left behind; only the lock's holder writes them.
void remove_temporaries_of(const std::string& path)
{
    const std::string folder = folder_of(path);
    const std::string prefix = name_of(path) + std::string(k_temporary_suffix);
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr)
        return;
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name.size() == prefix.size() + k_temporary_template.size() && name.starts_with(prefix))
            stale.emplace_back(name);
    }
    for (const auto& name : stale) {
        struct stat status
        {
        };
        if (::fstatat(::dirfd(listing), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode))
            ::unlinkat(::dirfd(listing), name.c_str(), 0);
    }
    ::closedir(listing);
}

} // namespace

SettingsFile::~SettingsFile() { close(); }

SettingsFile::SettingsFile(SettingsFile&& other) noexcept
    : path_(std::move(other.path_))
    , lock_descriptor_(std::exchange(other.lock_descriptor_, -1))
    , access_(std::exchange(other.access_, FileAccess::none))
    , known_(std::exchange(other.known_, {}))
    , step_hook_(std::move(other.step_hook_))
{ }

SettingsFile& SettingsFile::operator=(SettingsFile&& other) noexcept
{
    if (this != &other) {
        close();
        path_ = std::move(other.path_);
        lock_descriptor_ = std::exchange(other.lock_descriptor_, -1);
        access_ = std::exchange(other.access_, FileAccess::none);
        known_ = std::exchange(other.known_, {});
        step_hook_ = std::move(other.step_hook_);
    }
    return *this;
}

SettingsFile SettingsFile::open(const std::string& path, std::string& bytes)
{
    bytes.clear();
    SettingsFile file;
    if (path.empty())
        return file;
    file.path_ = resolved(path);
    file.access_ = FileAccess::read_only;
    struct stat status
    {
    };
    if (::stat(file.path_.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
        return file; // a folder, a device or a pipe: nothing to read, nothing to write

    // Locking needs no write permission on the lock file, only a folder where it can be made.
    file.lock_descriptor_ = open_retrying(file.path_ + std::string(k_lock_suffix), O_RDONLY | O_CREAT, 0666);
    if (file.lock_descriptor_ >= 0) {
        if (lock_exclusively(file.lock_descriptor_)) {
            file.settle_held();
        } else if (errno == EWOULDBLOCK) {
            file.access_ = FileAccess::held_elsewhere; // the descriptor stays, to take the lock over later
        } else {
            file.release_lock();
        }
    }
    if (auto read = read_identified(file.path_, file.known_))
        bytes = std::move(*read);
    return file;
}

void SettingsFile::settle_held()
{
    access_ = FileAccess::writing;
    // A missing file is made now, as an empty one.
    int descriptor = open_regular(path_, O_RDWR);
    if (descriptor < 0 && errno == ENOENT)
        descriptor = open_regular(path_, O_RDWR | O_CREAT | O_EXCL, 0666);
    if (descriptor >= 0)
        ::close(descriptor);
    // The new file of every change is made in the folder and renamed there.
    const bool folder_writable = ::access(folder_of(path_).c_str(), W_OK | X_OK) == 0;
    if (descriptor < 0 || !folder_writable) {
        access_ = FileAccess::read_only;
        release_lock();
        return;
    }
    remove_temporaries_of(path_);
}

void SettingsFile::release_lock()
{
    if (lock_descriptor_ >= 0)
        ::close(lock_descriptor_); // closing releases the lock
    lock_descriptor_ = -1;
}

bool SettingsFile::changed_on_disk() const { return identity_at(path_) != known_; }

std::optional<std::string> SettingsFile::reread()
{
    if (path_.empty())
        return std::nullopt;
    FileIdentity identity;
    auto bytes = read_identified(path_, identity);
    if (bytes)
        known_ = identity;
    return bytes;
}

bool SettingsFile::replace(std::string_view bytes)
{
    if (!holds())
        return false;
    // A file made read-only while the program runs is left as it is from then on.
    if (::access(path_.c_str(), W_OK) != 0 && is_write_refusal(errno)) {
        access_ = FileAccess::read_only;
        release_lock();
        return false;
    }
    return replace_file_atomically(path_, bytes, step_hook_, &known_);
}

bool SettingsFile::take_over()
{
    if (access_ == FileAccess::held_elsewhere && lock_descriptor_ >= 0 && lock_exclusively(lock_descriptor_))
        settle_held();
    return holds();
}

void SettingsFile::release()
{
    release_lock();
    if (access_ != FileAccess::none)
        access_ = FileAccess::released;
}

void SettingsFile::close()
{
    release_lock();
    access_ = FileAccess::none;
    path_.clear();
    known_ = {};
}

SettingsPlace settings_place(const std::string& program_folder, const std::string& config_home, const std::string& home)
{
    constexpr std::string_view name
        = "\xE5\xA2\xA8\xE7\xA6\xBE\xC2\xB7\xE9\x9D\x92\xE7\xAE\x80\xE9\x80\x9A.ini"; // 墨禾·青简通.ini
    constexpr std::string_view folder_name = "\xE5\xA2\xA8\xE7\xA6\xBE"; // 墨禾
    const auto joined = [](std::string folder, std::string_view part) {
        if (!folder.empty() && folder.back() != '/')
            folder.push_back('/');
        return folder.append(part);
    };
    const auto is_folder = [](const std::string& path) {
        struct stat status
        {
        };
        return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
    };
    std::string beside;
    if (!program_folder.empty()) {
        beside = joined(program_folder, name);
        std::string folder = program_folder;
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        // An installed program keeps nothing beside itself, even where it could (as root).
        const bool installed = name_of(folder) == "bin" && is_folder(joined(folder, "../share/qingjian"));
        if (!installed && is_folder(folder) && ::access(folder.c_str(), W_OK | X_OK) == 0)
            return { beside, {} };
    }
    const std::string base = !config_home.empty() && config_home.front() == '/' ? config_home : joined(home, ".config");
    struct stat status
    {
    };
    const bool seeded = !beside.empty() && ::stat(beside.c_str(), &status) == 0 && S_ISREG(status.st_mode);
    return { joined(joined(base, folder_name), name), seeded ? beside : std::string() };
}

std::optional<std::string> read_file_bytes(const std::string& path)
{
    // Regular files only: a settings file that is a pipe or a device could block the program's start for ever.
    std::string bytes;
    if (read_file_bytes(std::filesystem::path(path), bytes, {}, false) != 0)
        return std::nullopt;
    return bytes;
}

bool write_file_bytes(const std::string& path, std::string_view bytes)
{
    // A settings file held by a store is written by that store alone. The lock, when there is a lock file, is held
    // during the write, so that no store takes the file meanwhile.
    const int lock = open_retrying(path + std::string(k_lock_suffix), O_RDONLY);
    if (lock >= 0 && !lock_exclusively(lock)) {
        ::close(lock);
        return false;
    }
    const bool written = replace_file_atomically(path, bytes);
    if (lock >= 0)
        ::close(lock);
    return written;
}

bool replace_file_atomically(
    const std::string& path, std::string_view bytes, const WriteStepHook& hook, FileIdentity* identity)
{
    const auto step = [&hook](WriteStep reached) { return !hook || hook(reached); };
    struct stat status
    {
    };
    const bool exists = ::stat(path.c_str(), &status) == 0;
    if (exists && !S_ISREG(status.st_mode))
        return false;
    const mode_t mode = exists ? (status.st_mode & 07777) : 0644;

    std::string temporary = path + std::string(k_temporary_suffix) + std::string(k_temporary_template);
    std::vector<char> name(temporary.begin(), temporary.end());
    name.push_back('\0');
    const int descriptor = ::mkostemp(name.data(), O_CLOEXEC);
    if (descriptor < 0)
        return false;
    temporary.assign(name.data());
    const auto abandon = [&] {
        ::close(descriptor);
        ::unlink(temporary.c_str());
        return false;
    };
    if (!step(WriteStep::temporary_created) || ::fchmod(descriptor, mode) != 0 || !write_descriptor(descriptor, bytes)
        || !step(WriteStep::temporary_written) || ::fsync(descriptor) != 0 || !step(WriteStep::temporary_synced)
        || ::rename(temporary.c_str(), path.c_str()) != 0)
        return abandon();
    // From here on the file has its new bytes; what follows cannot undo that.
    struct stat written
    {
    };
    if (identity != nullptr && ::fstat(descriptor, &written) == 0)
        *identity = identity_of(written);
    ::close(descriptor);
    step(WriteStep::renamed);
    sync_folder(folder_of(path));
    step(WriteStep::folder_synced);
    return true;
}

bool make_folder(const std::string& path)
{
    if (::mkdir(path.c_str(), 0777) == 0)
        return true;
    struct stat status
    {
    };
    return errno == EEXIST && ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool make_folders(const std::string& path)
{
    if (path.empty())
        return false;
    // Parents that cannot be made show up as a failure to make the last folder.
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos && slash + 1 < path.size();
         slash = path.find('/', slash + 1))
        ::mkdir(path.substr(0, slash).c_str(), 0777);
    return make_folder(path);
}

} // namespace qj
