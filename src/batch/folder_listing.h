#pragma once

// Listing the article files of a folder through a name filter, in two ways: the batch window's own filter rules
// (left mouse button) and the file system's wildcard search (right mouse button).
//
// Folders and the listed paths are the file system's own byte strings; a filter is a text (GB18030), as the user
// typed it. Only plain files directly in the folder are listed, never sub-folders or what lies in them, in the order
// the file system gives them; each path is the folder, a "/" and the file's name. An unreadable folder gives none.

#include <string>
#include <string_view>
#include <vector>

namespace qj {

/// The files whose names pass `filter`: «*.ext» (one "*", at the start) takes names ending in ".ext" in any case;
/// «*.*», «*» and an empty filter take every file; any other filter is a wildcard pattern that may match anywhere
/// in the name, with "?" standing for at most one character, "|" between alternatives and ";" taken literally.
std::vector<std::string> list_folder_files(std::string_view folder, std::string_view filter);

/// Whether `name` (a text) passes `filter` as a wildcard pattern under the rules above: "*" any run of
/// characters and "?" at most one (neither a line break), "|" between alternatives, every other character
/// itself and ASCII letters in either case, anywhere in the name. Linear in the name for a given filter.
bool wildcard_passes(std::string_view filter, std::string_view name);

/// The files whose names match `filter` as a whole under the platform's wildcard rules ("*", "?" and bracket
/// expressions, letters in any case); an empty filter counts as «*.*», and a filter ending in ".*" also takes names
/// without a dot, as the wildcard search of Windows does.
std::vector<std::string> find_folder_files(std::string_view folder, std::string_view filter);

} // namespace qj
