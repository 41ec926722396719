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

/// Writes `bytes` to `path`, replacing an existing file only once the new content is complete on disk.
bool write_text_file(const std::string& path, std::string_view bytes);

/// Waits `ms` milliseconds in 10 ms steps, letting the interface handle its events after each step.
void wait_with_events(long ms);

} // namespace qj
