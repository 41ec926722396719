#pragma once

// The settings file on disk, and whole-file reads and writes of the store.
// Paths here are native file names (UTF-8 on this platform).
//
// One running program at a time holds the settings file: it keeps an exclusive lock on the lock file beside it
// ("<file>.lock", made when missing and never removed, so that two programs can never lock two different files).
// The file itself is never edited in place: each change writes the new bytes to a temporary file in the same folder,
// syncs it, renames it over the file and syncs the folder, so a crash at any moment leaves the file either with its
// earlier bytes or with its new bytes, whole. Because other programs (an editor) may save the file meanwhile, the
// holder remembers which file it last read or wrote (device, inode, size, modification and change times) and can
// tell when the file on disk is another one.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qj {

/// How a program may use its settings file.
enum class FileAccess {
    none, ///< no file: never opened, or closed
    writing, ///< held by this program: changes reach it
    read_only, ///< the file, its folder or its file system cannot be written: it is only read
    held_elsewhere, ///< another running program holds it; this one may take it over once that one has let go
    released, ///< let go of at the end of the run: no longer written
};

/// The points of one replacement of a file, in order; the step hook is called at each.
enum class WriteStep {
    temporary_created, ///< an empty temporary file exists beside the file
    temporary_written, ///< it holds the new bytes
    temporary_synced, ///< they have reached the disk
    renamed, ///< it has taken the file's place
    folder_synced, ///< the new name has reached the disk
};

/// Called at each step of a replacement. False makes that step count as failed, as a full disk would: the
/// replacement is abandoned and its temporary file removed (after `renamed` the file has its new bytes already).
using WriteStepHook = std::function<bool(WriteStep)>;

/// What tells one version of a file from another.
struct FileIdentity
{
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = -1;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;

    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

class SettingsFile
{
public:
    SettingsFile() = default;
    ~SettingsFile();
    SettingsFile(SettingsFile&& other) noexcept;
    SettingsFile& operator=(SettingsFile&& other) noexcept;
    SettingsFile(const SettingsFile&) = delete;
    SettingsFile& operator=(const SettingsFile&) = delete;

    /// Opens the settings file at `path` for the run: takes its lock and makes the file (empty) when missing. A
    /// symbolic link is followed: its target is read and replaced. `bytes` receives what could be read, whatever
    /// the access that results; a path that names no regular file reads as nothing and cannot be written.
    static SettingsFile open(const std::string& path, std::string& bytes);

    FileAccess access() const { return access_; }
    /// True while this program holds the file.
    bool holds() const { return access_ == FileAccess::writing; }
    /// The path of the file as it is read and replaced (a symbolic link resolved).
    const std::string& path() const { return path_; }

    /// True when the file on disk is no longer the one last read or written: saved in place by another program,
    /// replaced by a new file, or removed.
    bool changed_on_disk() const;

    /// Reads the file again and remembers it as the one last read: its bytes, empty when it no longer exists,
    /// nullopt when it cannot be read.
    std::optional<std::string> reread();

    /// Replaces the file by one holding `bytes` (see the top of this header). False when the file is not held, when
    /// it has been made read-only meanwhile (the access becomes `read_only`), or when a step fails; the file then
    /// keeps its earlier bytes.
    bool replace(std::string_view bytes);

    /// Takes the file over when another program held it and has let go since; true when this program holds it now.
    bool take_over();

    /// Lets go of the file at once (its lock is released); it is no longer written.
    void release();

    /// Lets go of the file and forgets it.
    void close();

    void set_step_hook(WriteStepHook hook) { step_hook_ = std::move(hook); }

private:
    /// With the lock taken: decides between writing and read_only, makes a missing file, removes temporary files
    /// that an earlier holder left behind when it was killed.
    void settle_held();
    void release_lock();

    std::string path_;
    int lock_descriptor_ = -1;
    FileAccess access_ = FileAccess::none;
    FileIdentity known_;
    WriteStepHook step_hook_;
};

/// The UTF-8 byte-order mark an editor may put at the start of the settings file; it is no part of the text.
inline constexpr std::string_view k_byte_order_mark = "\xEF\xBB\xBF";

/// The text of a settings file: its bytes without a leading byte-order mark.
inline std::string_view settings_text_of(std::string_view file_bytes)
{
    return file_bytes.starts_with(k_byte_order_mark) ? file_bytes.substr(k_byte_order_mark.size()) : file_bytes;
}

/// Where the windows keep their settings file "墨禾·青简通.ini" (native paths).
struct SettingsPlace
{
    std::string path; ///< the settings file
    std::string seed; ///< a settings file beside the program that gives `path` its first content; empty: none
};

/// A program run from its build folder or from an unpacked folder keeps the file beside itself, in
/// `program_folder`, when that folder can be written (a read-only file there is still the one). An installed program
/// (one in a "bin" folder with "../share/qingjian" beside it), also when it could write beside itself, and a program
/// whose folder cannot be written keep it under "墨禾" in the user's configuration folder (`config_home`, or `home`
/// + "/.config" when that is empty or relative); a settings file beside the program is then the seed. Nothing is
/// made or changed.
SettingsPlace settings_place(
    const std::string& program_folder, const std::string& config_home, const std::string& home);

/// All bytes of the regular file at `path`, or nullopt when it cannot be read.
std::optional<std::string> read_file_bytes(const std::string& path);

/// Makes `bytes` the whole content of the file at `path` (as `replace_file_atomically` does). Fails while a program
/// holds the file as its settings file (its lock file is locked).
bool write_file_bytes(const std::string& path, std::string_view bytes);

/// Replaces the file at `path` by one holding `bytes` through a temporary file beside it ("<file>.tmp-" and six
/// characters), `fsync`, `rename` and an `fsync` of the folder, so that a crash never leaves it half written. The
/// new file keeps the old one's permissions. `hook` is called at each step; `identity` receives the new file's.
bool replace_file_atomically(
    const std::string& path, std::string_view bytes, const WriteStepHook& hook = {}, FileIdentity* identity = nullptr);

/// Creates the folder at `path` (its parent must exist); an existing folder is fine.
bool make_folder(const std::string& path);

/// Creates the folder at `path` with every missing parent.
bool make_folders(const std::string& path);

} // namespace qj
