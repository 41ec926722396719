#include "config/settings_file.h"

#include <cerrno>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qj {

namespace {

// Opens without blocking (a FIFO would otherwise wait for a writer) and keeps only regular files: a device or a
// pipe is no settings file, and reading one could last forever.
int open_regular(const std::string& path, int flags, mode_t mode = 0)
{
    int descriptor;
    do
        descriptor = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode);
    while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0)
        return -1;
    struct stat status
    {
    };
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        return -1;
    }
    const int status_flags = ::fcntl(descriptor, F_GETFL);
    if (status_flags >= 0)
        ::fcntl(descriptor, F_SETFL, status_flags & ~O_NONBLOCK);
    return descriptor;
}

std::optional<std::string> read_descriptor(int descriptor)
{
    std::string bytes;
    char buffer[64 * 1024];
    off_t offset = 0;
    while (true) {
        const ssize_t count = ::pread(descriptor, buffer, sizeof buffer, offset);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (count == 0)
            return bytes;
        bytes.append(buffer, static_cast<std::size_t>(count));
        offset += count;
    }
}

bool write_descriptor(int descriptor, std::string_view bytes, off_t offset)
{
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

bool truncate_descriptor(int descriptor, off_t size)
{
    int result;
    do
        result = ::ftruncate(descriptor, size);
    while (result != 0 && errno == EINTR);
    return result == 0;
}

// Claims the disk space for growing the file to `size` before any byte is written, so that a full disk
// refuses the change while the file still holds its earlier bytes.
bool reserve_space(int descriptor, off_t old_size, off_t size)
{
    if (size <= old_size)
        return true;
    const int result = ::posix_fallocate(descriptor, old_size, size - old_size);
    return result == 0 || result == EINVAL || result == EOPNOTSUPP;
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

void sync_folder(const std::string& folder)
{
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor >= 0) {
        ::fsync(descriptor);
        ::close(descriptor);
    }
}

} // namespace

SettingsFile::~SettingsFile() { close(); }

SettingsFile::SettingsFile(SettingsFile&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1))
    , failed_(std::exchange(other.failed_, false))
{ }

SettingsFile& SettingsFile::operator=(SettingsFile&& other) noexcept
{
    if (this != &other) {
        close();
        descriptor_ = std::exchange(other.descriptor_, -1);
        failed_ = std::exchange(other.failed_, false);
    }
    return *this;
}

SettingsFile SettingsFile::open(const std::string& path, std::string& bytes)
{
    bytes.clear();
    const int descriptor = open_regular(path, O_RDWR | O_CREAT, 0666);
    if (descriptor < 0) {
        // Not writable here (read-only file or folder): what can be read still serves the reads.
        if (auto readable = read_file_bytes(path))
            bytes = std::move(*readable);
        return {};
    }
    const bool locked = lock_exclusively(descriptor);
    if (auto read = read_descriptor(descriptor))
        bytes = std::move(*read);
    if (!locked) {
        ::close(descriptor);
        return {};
    }
    return SettingsFile(descriptor);
}

bool SettingsFile::update(std::string_view content, std::size_t offset, std::size_t old_length, std::size_t new_length)
{
    if (!accepts_writes())
        return false;
    const off_t size = static_cast<off_t>(content.size());
    const off_t old_size = size - static_cast<off_t>(new_length) + static_cast<off_t>(old_length);
    bool written;
    if (old_length == new_length) {
        written = write_descriptor(descriptor_, content.substr(offset, new_length), static_cast<off_t>(offset));
    } else {
        // Inserting or deleting shifts everything behind the change: rewrite from the offset to the end.
        written = reserve_space(descriptor_, old_size, size)
            && write_descriptor(descriptor_, content.substr(offset), static_cast<off_t>(offset))
            && (size >= old_size || truncate_descriptor(descriptor_, size));
    }
    if (!written)
        failed_ = true;
    return written;
}

std::optional<std::string> SettingsFile::read_all() const
{
    if (descriptor_ < 0)
        return std::nullopt;
    return read_descriptor(descriptor_);
}

void SettingsFile::close()
{
    if (descriptor_ >= 0)
        ::close(descriptor_); // closing releases the lock
    descriptor_ = -1;
    failed_ = false;
}

std::optional<std::string> read_file_bytes(const std::string& path)
{
    const int descriptor = open_regular(path, O_RDONLY);
    if (descriptor < 0)
        return std::nullopt;
    auto bytes = read_descriptor(descriptor);
    ::close(descriptor);
    return bytes;
}

bool write_file_bytes(const std::string& path, std::string_view bytes)
{
    const int descriptor = open_regular(path, O_WRONLY | O_CREAT, 0666);
    if (descriptor < 0)
        return false;
    // The lock is released again by closing; holding it during the write keeps out a store opening the file.
    const bool written = lock_exclusively(descriptor) && write_descriptor(descriptor, bytes, 0)
        && truncate_descriptor(descriptor, static_cast<off_t>(bytes.size()));
    return ::close(descriptor) == 0 && written;
}

bool replace_file_atomically(const std::string& path, std::string_view bytes)
{
    const std::string folder = folder_of(path);
    std::string temporary = path + ".XXXXXX";
    std::vector<char> name(temporary.begin(), temporary.end());
    name.push_back('\0');
    const int descriptor = ::mkostemp(name.data(), O_CLOEXEC);
    if (descriptor < 0)
        return false;
    temporary.assign(name.data());
    struct stat status
    {
    };
    const mode_t mode = ::stat(path.c_str(), &status) == 0 ? (status.st_mode & 07777) : 0644;
    bool written
        = ::fchmod(descriptor, mode) == 0 && write_descriptor(descriptor, bytes, 0) && ::fsync(descriptor) == 0;
    written = ::close(descriptor) == 0 && written;
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    sync_folder(folder);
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
