#pragma once

// The settings file on disk, and whole-file reads and writes of the store.
// Paths here are native file names (UTF-8 on this platform).

#include <optional>
#include <string>
#include <string_view>

namespace qj {

/// A regular file held open for reading and writing with an exclusive advisory lock, so that no other copy of the
/// program writes it meanwhile. Its bytes are edited in place: every update rewrites only what changed.
class SettingsFile
{
public:
    SettingsFile() = default;
    ~SettingsFile();
    SettingsFile(SettingsFile&& other) noexcept;
    SettingsFile& operator=(SettingsFile&& other) noexcept;
    SettingsFile(const SettingsFile&) = delete;
    SettingsFile& operator=(const SettingsFile&) = delete;

    /// Opens and locks the file at `path`, creating it when missing and never truncating it. `bytes` receives what
    /// could be read, also when the file cannot be held (locked by another process, not writable).
    static SettingsFile open(const std::string& path, std::string& bytes);

    /// True while the file is held.
    bool is_open() const { return descriptor_ >= 0; }
    /// True while the file is held and no write has failed, so its bytes are those the store expects.
    bool accepts_writes() const { return descriptor_ >= 0 && !failed_; }

    /// Brings the file to `content` after `old_length` bytes at `offset` became the `new_length` bytes of `content`
    /// there; the bytes before `offset` are not touched. After a failed write the file takes no further writes.
    bool update(std::string_view content, std::size_t offset, std::size_t old_length, std::size_t new_length);

    /// All bytes of the held file, or nullopt when they cannot be read.
    std::optional<std::string> read_all() const;

    void close();

private:
    explicit SettingsFile(int descriptor)
        : descriptor_(descriptor)
    { }

    int descriptor_ = -1;
    bool failed_ = false;
};

/// All bytes of the regular file at `path`, or nullopt when it cannot be read.
std::optional<std::string> read_file_bytes(const std::string& path);

/// Makes `bytes` the whole content of the file at `path`, created when missing. Fails while another opening holds
/// the file's lock, as the settings file of a running store does.
bool write_file_bytes(const std::string& path, std::string_view bytes);

/// Replaces the file at `path` by one holding `bytes` through a temporary file and a rename, so that a crash never
/// leaves it half written.
bool replace_file_atomically(const std::string& path, std::string_view bytes);

/// Creates the folder at `path` (its parent must exist); an existing folder is fine.
bool make_folder(const std::string& path);

/// Creates the folder at `path` with every missing parent.
bool make_folders(const std::string& path);

} // namespace qj
