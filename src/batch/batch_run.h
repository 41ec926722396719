#pragma once

// A batch run: every article read with charset detection, translated through the caller's translator, and
// written under its own name into the result folder, with progress, pauses and a stop point after each article.
// Shared by the batch window and the command-line companion.
//
// A run never writes over one of its own articles and never writes two results to one path: a result whose
// name is taken by an article of the run, or by an earlier result of the run, gets the first free number, as
// «x (2).txt». A result that left pieces untranslated never replaces an existing result of its article. The
// result folder is made when the first result is written, and the run stops at once when results cannot be
// written at all (the folder cannot be written into, the disk is full, the file system is read-only), when the
// service was found unreachable, or when the translator was stopped inside an article (its part is thrown
// away).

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
    std::string not_text; ///< why the bytes are no text (`not_text_reason`); then nothing was translated
    std::string result_bytes; ///< in the article's own encoding for UTF-8 and UTF-16, GB18030 otherwise
    int pieces_untranslated = 0;
    bool cut_at_zero = false; ///< the article holds a zero character: like every text, it ends before it
    bool text_lost = false; ///< bytes invalid in the article's charset were read as "?"
    TranslationReport report; ///< the translator's report
    bool bilingual_lost = false; ///< bilingual output was asked for, but the translation's markup did not line up
};

/// Translates an article's text and fills the report. It is handed the text to keep or let go: a translation
/// that takes it lets a large page go once it needs it no more.
using ArticleTranslation = std::function<std::string(std::string&& text, TranslationReport* report)>;

/// How an article's result is laid out.
struct ArticleOptions
{
    bool bilingual = false; ///< each paragraph followed by its translation instead of replaced by it
    std::string_view path; ///< the article's path, telling HTML from plain text by its extension
    std::string target_language = "en"; ///< service code that bilingual HTML marks its copies with
};

/// Translates the bytes of one article (charset detected, or read as `encoding` when it is an iconv name) with
/// `translate`, which is given the article as a text and fills the report. A declaration of the charset in the
/// article's markup is changed to the encoding the result is written in.
ArticleOutcome translate_article_bytes(std::string_view bytes,
    const ArticleTranslation& translate, std::string_view encoding = {},
    const ArticleOptions& options = {});

/// The same for bytes the caller no longer needs: they are let go once converted, and each later form of the
/// text once the next is made.
ArticleOutcome translate_article_bytes_releasing(std::string bytes,
    const ArticleTranslation& translate, std::string_view encoding = {},
    const ArticleOptions& options = {});

struct BatchHooks
{
    /// Translates one article with the choices valid at this moment.
    ArticleTranslation translate;
    /// Article `index` of `count` starts; `title` is its file name without extension.
    std::function<void(int count, int index, const std::string& title)> article_started;
    /// Read after each article has been written, and while a pipe is opened or read.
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

/// Choices of the command line; the batch window leaves them at their defaults.
struct BatchChoices
{
    std::string encoding; ///< iconv name every article is read in; empty: detected per article
    bool skip_existing = false; ///< leave out an article whose result exists and is newer than the article
};

/// An article's path with a reason, for the lists of `BatchOutcome`.
struct PathReason
{
    std::string path;
    std::string reason; ///< English, `strerror` for file system errors
    bool operator==(const PathReason&) const = default;
};

struct BatchOutcome
{
    std::string result_folder; ///< ends with "/"
    int articles_done = 0; ///< articles gone through (skipped and unreadable ones included)
    bool stopped = false; ///< the caller's stop request ended the run before its last article
    std::vector<std::string> with_untranslated; ///< paths of articles with pieces left in their source text
    std::vector<int> untranslated_pieces; ///< how many pieces, for each entry of `with_untranslated`
    std::vector<ServiceFailure> untranslated_causes; ///< the last failure, for each entry of `with_untranslated`
    std::vector<std::string> kept_existing; ///< of those, articles whose earlier result was kept instead
    std::vector<std::string> unreadable; ///< paths of articles that could not be read or are no text
    std::vector<std::string> unreadable_reasons; ///< why, for each entry of `unreadable`
    std::vector<std::string> unwritable; ///< paths of articles whose result could not be written
    std::vector<std::string> unwritable_reasons; ///< why, for each entry of `unwritable`
    std::vector<std::string> cut_at_zero; ///< paths of articles translated only up to a zero character
    std::vector<std::string> text_lost; ///< paths of articles with bytes that were read as "?"
    std::vector<PathReason> renamed; ///< articles whose result got a number; the reason is the result's path
    std::vector<std::string> skipped_existing; ///< articles left out because their result is up to date
    std::vector<std::string> written; ///< result paths written, in order
    int folder_error = 0; ///< `errno` when the result folder cannot be written: nothing was translated
    int disk_error = 0; ///< `errno` of a write that stopped the run (no space, read-only file system)
    bool service_unavailable = false; ///< the service was found unreachable: the run stopped after that article
    bool cancelled = false; ///< a stop request ended an article early; its result was not written
    ServiceFailure service_failure; ///< the failure that made the service unavailable
    int not_processed = 0; ///< articles not begun because the run stopped early
    std::vector<RefusedBook> books_refused; ///< EPUB books that could not be translated (no result written)
    std::vector<std::string> not_bilingual; ///< paths of articles written as a plain translation (markup changed)
};

/// The folder "翻译结果" beside `first_path`, ending with "/".
std::string result_folder_for(std::string_view first_path);

/// The result path of each article of `paths` in `result_folder` (ending with "/"): its own name, or when that
/// is taken by an article of the list or by the result of an earlier article, the first free «name (N).ext».
std::vector<std::string> result_paths_for(const std::vector<std::string>& paths, const std::string& result_folder);

/// Runs the batch over `paths` (at least one) into `result_folder` (empty: beside the first article).
BatchOutcome run_batch_articles(const std::vector<std::string>& paths, const BatchHooks& hooks,
    std::string result_folder = {}, const BatchChoices& choices = {});

/// The closing question of a batch run as a GBK text: its fixed wording, with a line for each kind of trouble.
std::string batch_closing_message(const BatchOutcome& outcome, std::string_view result_folder_text);

} // namespace qj
