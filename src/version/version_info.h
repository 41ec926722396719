#pragma once

// What `--version` of both programs prints: the program's own version (set once in the build), the build's git
// description when the build had one, and the versions of the libraries the program runs with, read from the
// libraries themselves at run time (the ones actually loaded, not the headers compiled against).

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qj {

/// The version users see ("1.05"), from the build.
std::string_view program_version();

/// `git describe` of the source tree when the build was configured; empty when it was not a git checkout.
std::string_view build_description();

/// A library's name and version ("libcurl", "7.88.1").
using LibraryVersion = std::pair<std::string, std::string>;

/// The libraries below the windows that every program links: PCRE2, libcurl and, when built with it, SQLite.
std::vector<LibraryVersion> core_library_versions();

/// "<program> <version>[ (git <description>)]\n" and "libraries: <name> <version>, ...\n", with `extra`
/// (for example Qt) listed before the core libraries.
std::string version_text(std::string_view program, const std::vector<LibraryVersion>& extra = {});

} // namespace qj
