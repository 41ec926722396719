#pragma once

// Paths and files of a batch run. Paths are the file system's own byte strings ("/"-separated).

#include <string>
#include <string_view>

namespace qj {

/// The text before the last "/"; empty when there is none.
std::string parent_folder(std::string_view path);
/// The text after the last "/"; the whole path when there is none.
std::string leaf_name(std::string_view path);
/// `leaf_name` cut before its last full stop, if it has one.
std::string leaf_title(std::string_view path);

/// Creates every missing folder along a path that ends with "/" (the root excluded); false as soon as one
/// cannot be created.
bool make_folders(std::string_view path);

/// Whether results can be written into `folder` (ending with "/"), which need not exist yet: the folder, or
/// the nearest of its parents that exists and in which it would be made, is a folder this process may write
/// into. Gives 0 or the `errno` value that says why not (EACCES, EROFS, ENOTDIR...).
int check_result_folder(std::string_view folder);

/// Writes `bytes` to `path`, replacing an existing file only once the new content is complete on disk: a
/// temporary file of a unique name beside it (created exclusively, never through a symbolic link) is written
/// and synced, renamed over `path`, and the folder is synced. On any failure the temporary file is removed and
/// an existing file at `path` stays as it was. Gives 0 or the `errno` value of the failure.
int write_result_file(const std::string& path, std::string_view bytes);

/// The name pattern of a temporary file beside `path` (".LEAF.qj-PID-XXXXXX", for `mkostemp`).
std::string temporary_pattern_for(const std::string& path);

/// Creates an empty temporary file beside `path` (exclusively, never through a symbolic link) for a writer that
/// fills it by name and renames it over `path`; its name goes into `temporary`. Temporary files left beside it
/// by writers that were killed (their process gone, untouched for ten minutes) are removed first. Gives 0 or
/// the `errno` value of the failure.
int create_temporary_beside(const std::string& path, std::string& temporary);

/// Syncs a filled temporary file, renames it over `path` and syncs the folder; on failure the temporary file is
/// removed and `path` stays as it was. Gives 0 or the `errno` value of the failure.
int commit_temporary(const std::string& temporary, const std::string& path);

/// `write_result_file`, true when it succeeded.
bool write_text_file(const std::string& path, std::string_view bytes);

/// Removes the temporary file of a `write_result_file` under way, if there is one. Safe in a signal handler
/// (it only unlinks a name kept beforehand), so a program ended by a second Ctrl-C leaves nothing behind.
void remove_unfinished_result() noexcept;

/// Waits `ms` milliseconds in 10 ms steps, letting the interface handle its events after each step.
void wait_with_events(long ms);

} // namespace qj
