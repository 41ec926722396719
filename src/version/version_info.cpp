/*
 * Builds the version report. The program's version and build description come from build-time
 * macros, and the library versions are asked of PCRE2, libcurl and, when compiled in, SQLite at
 * run time. version_text joins them into two lines, with the caller's extra libraries listed
 * first.
 */
#include "version/version_info.h"

#include <curl/curl.h>

// pcre2_config writes the version in 16-bit code units, so the buffer below has that width and
// each unit is narrowed to a char.
#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include "version/build_version.h"

#ifdef QJ_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace qj {

std::string_view program_version() { return QJ_PROGRAM_VERSION; }

std::string_view build_description() { return QJ_BUILD_DESCRIPTION; }

std::vector<LibraryVersion> core_library_versions()
{
    std::vector<LibraryVersion> libraries;
    // PCRE2 gives "10.42 2022-12-11" in code units of the library's width; the date adds nothing for a user.
    PCRE2_UCHAR pcre[64] = {};
    // A result of zero or less means no version was written, and PCRE2 is then left out of the
    // list.
    if (pcre2_config(PCRE2_CONFIG_VERSION, pcre) > 0) {
        std::string version;
        // Copying stops at the first space or at the terminating zero.
        for (const PCRE2_UCHAR* unit = pcre; *unit != 0 && *unit != ' '; ++unit)
            version.push_back(static_cast<char>(*unit));
        libraries.emplace_back("PCRE2", version);
    }
    // A missing info block or version text leaves libcurl out instead of building a string from
    // null.
    if (const curl_version_info_data* curl = curl_version_info(CURLVERSION_NOW); curl && curl->version)
        libraries.emplace_back("libcurl", curl->version);
#ifdef QJ_HAVE_SQLITE
    libraries.emplace_back("SQLite", sqlite3_libversion());
#endif
    return libraries;
}

std::string version_text(std::string_view program, const std::vector<LibraryVersion>& extra)
{
    std::string text(program);
    text += ' ';
    text += program_version();
    if (!build_description().empty()) {
        text += " (git ";
        text += build_description();
        text += ')';
    }
    text += "\nlibraries:";
    std::vector<LibraryVersion> libraries = extra;
    for (auto& library : core_library_versions())
        libraries.push_back(std::move(library));
    // The first entry follows a space after "libraries:" and each later one follows a comma, so no
    // separator is left at either end.
    for (std::size_t i = 0; i < libraries.size(); ++i)
        text += (i == 0 ? " " : ", ") + libraries[i].first + ' ' + libraries[i].second;
    text += '\n';
    return text;
}

} // namespace qj
