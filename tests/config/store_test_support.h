#pragma once

// Temporary folders, file access and GBK literals for the store's tests.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "text/pump_events.h"
#include "text/unicode_conversion.h"

namespace qj::testing {

/// The names in a folder, sorted.
inline std::vector<std::string> names_in(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

/// The GB18030 text of a UTF-8 literal, so that tests can be written in Chinese.
inline std::string gbk(std::string_view utf8) { return utf8_to_text(utf8); }

/// A fresh folder under the system's temporary folder, removed with everything in it at the end of the test.
/// `in_memory` puts it on /dev/shm where there is one, for tests that write the settings file thousands of times
/// (every write syncs the file and its folder, which a memory file system does at no cost).
class TempFolder
{
public:
    explicit TempFolder(bool in_memory = false)
    {
        std::error_code error;
        const std::filesystem::path base = in_memory && std::filesystem::is_directory("/dev/shm", error)
            ? std::filesystem::path("/dev/shm")
            : std::filesystem::temp_directory_path();
        std::string pattern = (base / "qj-config-XXXXXX").string();
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (::mkdtemp(name.data()) == nullptr)
            throw std::runtime_error("cannot make a temporary folder");
        path_ = name.data();
    }
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    /// Native (UTF-8) path of `name` inside the folder.
    std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

inline std::string read_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_bytes(const std::string& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

/// Makes a file or a folder refuse writing for the lifetime of the object: through its permissions, or for the
/// superuser, whom permissions do not bind, through the immutable flag. `active()` is false where neither works
/// (the file system or the missing capability), and a test then has nothing to check.
class WriteRefusal
{
public:
    explicit WriteRefusal(std::string path)
        : path_(std::move(path))
    {
        struct stat status
        {
        };
        if (::stat(path_.c_str(), &status) != 0)
            return;
        mode_ = status.st_mode & 07777;
        if (::geteuid() != 0) {
            active_ = ::chmod(path_.c_str(), S_ISDIR(status.st_mode) ? 0555 : 0444) == 0;
            return;
        }
        active_ = set_immutable(true);
    }
    ~WriteRefusal()
    {
        if (!active_)
            return;
        if (::geteuid() != 0)
            ::chmod(path_.c_str(), mode_);
        else
            set_immutable(false);
    }
    WriteRefusal(const WriteRefusal&) = delete;
    WriteRefusal& operator=(const WriteRefusal&) = delete;

    bool active() const { return active_; }

private:
    bool set_immutable(bool on)
    {
        const int descriptor = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (descriptor < 0)
            return false;
        int flags = 0;
        bool done = ::ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = done && ::ioctl(descriptor, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(descriptor);
        return done;
    }

    std::string path_;
    mode_t mode_ = 0;
    bool active_ = false;
};

/// Installs an event hook for the lifetime of the object.
class PumpHook
{
public:
    explicit PumpHook(std::function<void()> hook) { set_pump_events_hook(std::move(hook)); }
    ~PumpHook() { set_pump_events_hook({}); }
    PumpHook(const PumpHook&) = delete;
    PumpHook& operator=(const PumpHook&) = delete;
};

} // namespace qj::testing
