#pragma once

// A batch run: every article read with charset detection, translated through the caller's translator, and
// written under its own name into the result folder, with progress, pauses and a stop point after each article.
// Shared by the batch window and the command-line companion.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "book/epub_book.h"
#include "engine/translation_settings.h"

namespace qj {

/// The result folder's name beside the first article (UTF-8, as file names are on this platform).
inline constexpr std::string_view k_result_folder_name = "翻译结果";

/// One article in, its result file's bytes out.
struct ArticleOutcome
{
    bool readable = false;
    std::string result_bytes; ///< in the article's own encoding for UTF-8 and UTF-16, GB18030 otherwise
    int pieces_untranslated = 0;
    bool cut_at_zero = false; ///< the article holds a zero character: like every text, it ends before it
    bool bilingual_lost = false; ///< bilingual output was asked for, but the translation's markup did not line up
};

/// How an article's result is laid out.
struct ArticleOptions
{
    bool bilingual = false; ///< each paragraph followed by its translation instead of replaced by it
    std::string_view path; ///< the article's path, telling HTML from plain text by its extension
    std::string target_language = "en"; ///< service code that bilingual HTML marks its copies with
};

/// Translates the bytes of one article (charset detected) with `translate`, which is given the article as a
/// text and fills the report.
ArticleOutcome translate_article_bytes(std::string_view bytes,
    const std::function<std::string(std::string_view, TranslationReport*)>& translate, const ArticleOptions& options = {});

struct BatchHooks
{
    /// Translates one article with the choices valid at this moment.
    std::function<std::string(std::string_view text, TranslationReport* report)> translate;
    /// Article `index` of `count` starts; `title` is its file name without extension.
    std::function<void(int count, int index, const std::string& title)> article_started;
    /// Read after each article has been written.
    std::function<bool()> stop_requested;
    /// The pause after each article, in milliseconds, read when the pause starts.
    std::function<long()> pause_ms;
    /// Bilingual output for HTML and text articles and for books.
    bool bilingual = false;
    /// The service code of the language translations end in, read per article (books and bilingual copies are
    /// marked with it); none: "en".
    std::function<std::string()> target_language;
    /// Document `page` of `pages` of a book (article `index` of `count`) starts; `title` is the book's title (UTF-8).
    std::function<void(int count, int index, const std::string& title, int page, int pages)> page_started;
};

/// A book that got no result, and why.
struct RefusedBook
{
    std::string path;
    BookOutcome outcome;
};

struct BatchOutcome
{
    std::string result_folder; ///< ends with "/"
    int articles_done = 0;
    bool stopped = false;
    std::vector<std::string> with_untranslated; ///< paths of articles with pieces left in their source text
    std::vector<int> untranslated_pieces; ///< how many pieces, for each entry of `with_untranslated`
    std::vector<std::string> unreadable; ///< paths of articles that could not be read (no result written)
    std::vector<std::string> unwritable; ///< paths of articles whose result could not be written
    std::vector<std::string> cut_at_zero; ///< paths of articles translated only up to a zero character
    std::vector<RefusedBook> books_refused; ///< EPUB books that could not be translated (no result written)
    std::vector<std::string> not_bilingual; ///< paths of articles written as a plain translation (markup changed)
};

/// The folder "翻译结果" beside `first_path`, ending with "/".
std::string result_folder_for(std::string_view first_path);

/// Runs the batch over `paths` (at least one) into `result_folder` (empty: beside the first article).
BatchOutcome run_batch_articles(
    const std::vector<std::string>& paths, const BatchHooks& hooks, std::string result_folder = {});

/// The closing question of a batch run as a GBK text: its fixed wording, with a line for each kind of trouble.
std::string batch_closing_message(const BatchOutcome& outcome, std::string_view result_folder_text);

} // namespace qj
