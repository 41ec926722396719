#pragma once

// Translating an EPUB book (versions 2 and 3): every content document of the spine, the navigation document and
// the labels of the NCX go through the caller's translator; every other entry is copied byte for byte into a new
// archive whose first entry is the stored "mimetype", the rest deflated. The package's dc:language becomes the
// target language (bilingual output: the target, then the original language).
//
// Pages are read one at a time and each translated page goes to a temporary file until the archive is written,
// so memory follows the largest page, not the book. Only the text between tags is sent, so markup, attributes and
// the XML declaration never change; every translated text is escaped for XML, and a page that would no longer parse
// keeps its source text. A book that cannot be translated (damaged archive, no package document, encryption, a page
// that is not UTF-8) gets no result at all; its outcome says why.

#include <functional>
#include <string>
#include <string_view>

#include "book/bilingual.h"
#include "engine/translation_settings.h"

namespace qj {

/// Whether a path names an EPUB book (by its extension, in any case).
bool is_book_path(std::string_view path);

struct BookOptions
{
    bool bilingual = false;
    std::string target_language = "en"; ///< service code
};

struct BookHooks
{
    /// Translates one text (GB18030) and fills the report.
    std::function<std::string(std::string_view text, TranslationReport* report)> translate;
    /// Document `page` of `pages` starts; `title` is the book's title (UTF-8).
    std::function<void(const std::string& title, int page, int pages)> page_started;
    /// Read before each document; true abandons the book.
    std::function<bool()> stop_requested;
};

enum class BookProblem {
    none,
    damaged, ///< not a readable zip archive, or an entry that cannot be read
    no_package, ///< no container, no package document, or one that does not parse
    encrypted, ///< entries encrypted for rights management
    not_utf8, ///< a document to translate is not UTF-8
    unwritable, ///< the result could not be written
    service_unavailable, ///< the translation service was found unreachable: the rest of the book was not sent
    stopped, ///< the caller asked to stop
};

struct BookOutcome
{
    BookProblem problem = BookProblem::none;
    std::string detail; ///< the entry or the library's message the problem concerns (UTF-8)
    std::string title; ///< dc:title, or the file name without extension
    int pages = 0; ///< documents to translate
    int pages_done = 0;
    int pages_kept = 0; ///< documents left in their source text because their translation would not parse
    int pieces_untranslated = 0;
    int requests_sent = 0;
    ServiceFailure last_failure; ///< the last failure of the book's requests
};

/// Translates the book at `path` into `result_path`. On any problem nothing is written at `result_path`.
BookOutcome translate_book(
    const std::string& path, const std::string& result_path, const BookOptions& options, const BookHooks& hooks);

/// Why a book got no result, in English (for the command line): "the archive is damaged (...)".
std::string book_problem_english(const BookOutcome& outcome);
/// The same in Chinese, as UTF-8.
std::string book_problem_chinese(const BookOutcome& outcome);

/// What becomes of one XHTML document (or NCX, `ncx`) of a book: its text runs translated and escaped, the root's
/// language set (or, for `bilingual`, the translations interleaved). Exposed for the tests.
struct DocumentOutcome
{
    std::string bytes;
    int pieces_untranslated = 0;
    bool kept_source = false;
    TranslationReport report;
};
DocumentOutcome translate_book_document(std::string_view utf8, bool ncx, bool bilingual, const BilingualStyle& style,
    const std::function<std::string(std::string_view, TranslationReport*)>& translate);

/// Whether `bytes` are a well-formed XML document (libxml2, no network, no DTD loading).
bool well_formed_xml(std::string_view bytes);

} // namespace qj
