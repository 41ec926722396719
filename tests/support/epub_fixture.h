#pragma once

// Small EPUB books made by the tests themselves, and reading a zip archive back.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qj::testing {

using Entries = std::vector<std::pair<std::string, std::string>>;

/// Writes a zip with the entries in order; "mimetype" is stored, the rest deflated. False when libzip fails.
bool write_zip(const std::string& path, const Entries& entries);

struct ReadEntry
{
    std::string name;
    std::string bytes;
    int method = 0; ///< ZIP_CM_STORE or ZIP_CM_DEFLATE
};

/// Every entry of a zip in archive order; none when it cannot be opened.
std::vector<ReadEntry> read_zip(const std::string& path);

/// The bytes of the named entry, empty when there is none.
std::string entry_of(const std::vector<ReadEntry>& entries, std::string_view name);

/// A chapter page: XHTML 5 for EPUB 3, XHTML 1.1 for EPUB 2, with a title, a linked and an inline style sheet.
std::string chapter(bool epub3, const std::string& title, const std::string& body);

/// A valid two-chapter book «A Small Book» (English): container, package (OEBPS/content.opf), chapter1.xhtml,
/// «chapter 2.xhtml», style.css, dot.png and nav.xhtml (EPUB 3) or toc.ncx (EPUB 2). Entry 0 is the mimetype, 1 the
/// container, 2 the package, 3 and 4 the chapters.
Entries small_book(bool epub3);

} // namespace qj::testing
