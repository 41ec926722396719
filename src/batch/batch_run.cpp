#include "batch/batch_run.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <utility>

#include <sys/stat.h>

#include "batch/batch_files.h"
#include "book/bilingual.h"
#include "engine/service_failure.h"
#include "text/charset.h"
#include "text/process_memory.h"
#include "text/pump_events.h"
#include "text/unicode_conversion.h"

namespace qj {

namespace {

namespace fs = std::filesystem;

// Whether the article holds a zero character in its encoding: a zero code unit for UTF-16, a zero byte otherwise.
bool holds_zero(std::string_view bytes, CharsetCode charset)
{
    if (charset != CharsetCode::utf16le && charset != CharsetCode::utf16be)
        return bytes.find('\0') != std::string_view::npos;
    for (std::size_t at = 0; at + 1 < bytes.size(); at += 2) {
        if (bytes[at] == '\0' && bytes[at + 1] == '\0')
            return true;
    }
    return false;
}

// Charsets whose characters are made of units wider than a byte, so that zero bytes belong to the text.
bool has_wide_units(std::string_view encoding)
{
    std::string folded;
    for (const char c : encoding) {
        if (c != '-' && c != '_')
            folded += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return folded.starts_with("UTF16") || folded.starts_with("UTF32") || folded.starts_with("UCS")
        || folded.starts_with("UNICODE");
}

std::string absolute_path(const std::string& path)
{
    std::error_code error;
    const fs::path absolute = fs::absolute(fs::path(path), error);
    return (error ? fs::path(path) : absolute).lexically_normal().string();
}

// «name (n).ext» beside `leaf` in `folder`; a name without an extension, or one that only has one («.cfg»),
// gets the number at its end.
std::string numbered(const std::string& folder, const std::string& leaf, int n)
{
    const std::size_t dot = leaf.rfind('.');
    const std::string number = " (" + std::to_string(n) + ")";
    if (dot == std::string::npos || dot == 0)
        return folder + leaf + number;
    return folder + leaf.substr(0, dot) + number + leaf.substr(dot);
}

// Whether a result exists at `target` and was written after the article last changed.
bool result_is_newer(const std::string& article, const std::string& target)
{
    struct stat source, result;
    if (::stat(article.c_str(), &source) != 0 || ::stat(target.c_str(), &result) != 0 || !S_ISREG(result.st_mode))
        return false;
    if (result.st_mtim.tv_sec != source.st_mtim.tv_sec)
        return result.st_mtim.tv_sec > source.st_mtim.tv_sec;
    return result.st_mtim.tv_nsec > source.st_mtim.tv_nsec;
}

bool exists(const std::string& path)
{
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

// Writes that cannot succeed for any later article either.
bool ends_every_write(int error) { return error == ENOSPC || error == EROFS || error == EDQUOT; }

} // namespace

namespace {

// One article; with `owned` (holding `bytes`), the input's bytes are let go once they are converted, and the
// converted text and the translation as soon as the next step no longer needs them, so that a large page is not
// held several times over.
ArticleOutcome translate_article(std::string_view bytes, std::string* owned,
    const ArticleTranslation& translate, std::string_view encoding,
    const ArticleOptions& options)
{
    ArticleOutcome outcome;
    const bool wide = has_wide_units(encoding);
    outcome.not_text = not_text_reason(bytes, wide);
    if (!outcome.not_text.empty())
        return outcome;
    outcome.readable = true;
    CharsetCode detected = CharsetCode::gbk;
    bool had_mark = false;
    bool lost = false;
    std::string article = convert_charset(
        { .detected = &detected, .data = bytes, .had_mark = &had_mark, .charset_name = encoding, .repaired = &lost });
    // A charset of wide units other than UTF-16 is read whole by iconv; its zero bytes are no zero characters.
    const bool wide_other = wide && detected != CharsetCode::utf16le && detected != CharsetCode::utf16be;
    outcome.cut_at_zero = !wide_other && holds_zero(bytes, detected);
    if (owned) {
        bytes = {};
        std::string().swap(*owned);
    }
    // The article goes to the translation unless the bilingual result still needs it.
    std::string translation
        = translate(options.bilingual ? std::string(article) : std::move(article), &outcome.report);
    if (options.bilingual) {
        bool aligned = true;
        translation = bilingual_article(
            article, translation, looks_like_markup(options.path, article), options.target_language, &aligned);
        outcome.bilingual_lost = !aligned;
    }
    if (owned) {
        std::string().swap(article);
        // What a large article's translation freed goes back to the system before the result is made beside it
        // (a small one's is not worth the walk over the heap).
        constexpr std::size_t k_large_article = std::size_t { 1 } << 20;
        if (translation.size() >= k_large_article)
            return_free_memory();
    }
    outcome.pieces_untranslated = outcome.report.pieces_untranslated;
    outcome.text_lost = lost;
    std::string declared = with_declared_charset(translation, detected);
    if (owned)
        std::string().swap(translation);
    outcome.result_bytes = encode_for_charset(declared, detected, had_mark);
    return outcome;
}

} // namespace

ArticleOutcome translate_article_bytes(std::string_view bytes,
    const ArticleTranslation& translate, std::string_view encoding,
    const ArticleOptions& options)
{
    return translate_article(bytes, nullptr, translate, encoding, options);
}

ArticleOutcome translate_article_bytes_releasing(std::string bytes,
    const ArticleTranslation& translate, std::string_view encoding,
    const ArticleOptions& options)
{
    return translate_article(bytes, &bytes, translate, encoding, options);
}

std::string result_folder_for(std::string_view first_path)
{
    // A bare file name lies in the working folder, so its results go into a relative folder.
    const bool bare_name = first_path.find('/') == std::string_view::npos;
    return (bare_name ? std::string() : parent_folder(first_path) + "/") + std::string(k_result_folder_name) + "/";
}

std::vector<std::string> result_paths_for(const std::vector<std::string>& paths, const std::string& result_folder)
{
    // An article is known by its file (another spelling or a link reaches the same one) and by its name.
    std::set<std::pair<dev_t, ino_t>> article_files;
    std::set<std::string> article_names;
    for (const auto& path : paths) {
        struct stat info;
        if (::stat(path.c_str(), &info) == 0)
            article_files.insert({ info.st_dev, info.st_ino });
        article_names.insert(absolute_path(path));
    }
    auto is_article = [&](const std::string& candidate) {
        struct stat info;
        if (::stat(candidate.c_str(), &info) == 0 && article_files.contains({ info.st_dev, info.st_ino }))
            return true;
        return article_names.contains(absolute_path(candidate));
    };

    std::set<std::string> taken;
    std::vector<std::string> results;
    results.reserve(paths.size());
    for (const auto& path : paths) {
        const std::string leaf = leaf_name(path);
        std::string candidate = result_folder + leaf;
        for (int n = 2; taken.contains(candidate) || is_article(candidate); ++n)
            candidate = numbered(result_folder, leaf, n);
        taken.insert(candidate);
        results.push_back(std::move(candidate));
    }
    return results;
}

BatchOutcome run_batch_articles(const std::vector<std::string>& paths, const BatchHooks& hooks,
    std::string result_folder, const BatchChoices& choices)
{
    BatchOutcome outcome;
    if (paths.empty())
        return outcome;
    outcome.result_folder = result_folder.empty() ? result_folder_for(paths.front()) : std::move(result_folder);
    if (outcome.result_folder.back() != '/')
        outcome.result_folder.push_back('/');
    const int count = static_cast<int>(paths.size());

    // A folder that cannot take the results would cost every request of the run and then throw it all away.
    outcome.folder_error = check_result_folder(outcome.result_folder);
    if (outcome.folder_error != 0) {
        outcome.not_processed = count;
        return outcome;
    }
    const std::vector<std::string> targets = result_paths_for(paths, outcome.result_folder);
    bool folder_made = false;

    // Ends the run before article `i` (1-based), which is not counted as done.
    auto stop_before = [&](int i) {
        outcome.stopped = true;
        outcome.articles_done = i - 1;
        outcome.not_processed = count - i + 1;
    };

    for (int i = 1; i <= count; ++i) {
        const std::string& path = paths[static_cast<std::size_t>(i - 1)];
        const std::string& target = targets[static_cast<std::size_t>(i - 1)];
        pump_events();
        if (hooks.article_started)
            hooks.article_started(count, i, leaf_title(path));

        bool service_gone = false;
        const std::string target_language = hooks.target_language ? hooks.target_language() : std::string("en");
        if (choices.skip_existing && result_is_newer(path, target)) {
            outcome.skipped_existing.push_back(path);
        } else if (is_book_path(path)) {
            if (!folder_made) {
                folder_made = true;
                make_folders(outcome.result_folder); // a failure shows as the book's unwritable result
            }
            BookHooks book_hooks;
            if (hooks.translate) {
                book_hooks.translate = [&](std::string_view text, TranslationReport* report) {
                    return hooks.translate(std::string(text), report);
                };
            }
            book_hooks.stop_requested = hooks.stop_requested;
            if (hooks.page_started)
                book_hooks.page_started = [&](const std::string& title, int page, int pages) {
                    hooks.page_started(count, i, title, page, pages);
                };
            // Written beside the result first, under a name of its own: a book with untranslated pieces never
            // replaces an earlier result, and two runs into one folder never write into one file.
            std::string part;
            const int part_error = create_temporary_beside(target, part);
            BookOutcome book;
            if (part_error == 0)
                book = translate_book(path, part, { hooks.bilingual, target_language }, book_hooks);
            if (part_error == 0 && book.problem != BookProblem::none) {
                std::error_code ignored;
                fs::remove(part, ignored);
            }
            if (part_error != 0) {
                outcome.unwritable.push_back(path);
                outcome.unwritable_reasons.push_back(std::strerror(part_error));
            } else if (book.problem == BookProblem::stopped) {
                outcome.cancelled = true;
                stop_before(i);
                break;
            } else if (book.problem != BookProblem::none) {
                outcome.books_refused.push_back({ path, book });
                if (book.problem == BookProblem::service_unavailable) {
                    outcome.service_unavailable = true;
                    outcome.service_failure = book.last_failure;
                    service_gone = true;
                }
            } else {
                if (book.pieces_untranslated > 0) {
                    outcome.with_untranslated.push_back(path);
                    outcome.untranslated_pieces.push_back(book.pieces_untranslated);
                    outcome.untranslated_causes.push_back(book.last_failure);
                }
                std::error_code error;
                if (book.pieces_untranslated > 0 && exists(target)) {
                    outcome.kept_existing.push_back(path);
                    fs::remove(part, error);
                } else if (const int commit_error = commit_temporary(part, target); commit_error != 0) {
                    outcome.unwritable.push_back(path);
                    outcome.unwritable_reasons.push_back(std::strerror(commit_error));
                } else {
                    outcome.written.push_back(target);
                    if (target != outcome.result_folder + leaf_name(path))
                        outcome.renamed.push_back({ path, target });
                }
            }
        } else {
            std::string bytes;
            const int read_error = read_file_bytes(path, bytes, hooks.stop_requested);
            if (read_error == k_read_stopped) {
                stop_before(i);
                break;
            }
            if (read_error != 0) {
                outcome.unreadable.push_back(path);
                outcome.unreadable_reasons.push_back(read_failure_text(read_error));
            } else {
                const ArticleOutcome article = translate_article_bytes_releasing(
                    std::move(bytes), hooks.translate, choices.encoding, { hooks.bilingual, path, target_language });
                if (!article.not_text.empty()) {
                    outcome.unreadable.push_back(path);
                    outcome.unreadable_reasons.push_back("not a text file: " + article.not_text);
                } else if (article.report.cancelled) {
                    // Stopped inside the article: what was translated is no whole result.
                    outcome.cancelled = true;
                    stop_before(i);
                    break;
                } else {
                    if (article.pieces_untranslated > 0) {
                        outcome.with_untranslated.push_back(path);
                        outcome.untranslated_pieces.push_back(article.pieces_untranslated);
                        outcome.untranslated_causes.push_back(article.report.last_failure);
                    }
                    if (article.cut_at_zero)
                        outcome.cut_at_zero.push_back(path);
                    if (article.text_lost)
                        outcome.text_lost.push_back(path);
                    if (article.bilingual_lost)
                        outcome.not_bilingual.push_back(path);

                    int write_error = 0;
                    if (article.pieces_untranslated > 0 && exists(target)) {
                        // A rerun while the service fails must not replace good translations with source text.
                        outcome.kept_existing.push_back(path);
                    } else {
                        if (!folder_made) {
                            folder_made = true;
                            if (!make_folders(outcome.result_folder))
                                write_error = errno;
                        }
                        if (write_error == 0)
                            write_error = write_result_file(target, article.result_bytes);
                        if (write_error == 0) {
                            outcome.written.push_back(target);
                            if (target != outcome.result_folder + leaf_name(path))
                                outcome.renamed.push_back({ path, target });
                        } else {
                            outcome.unwritable.push_back(path);
                            outcome.unwritable_reasons.push_back(std::strerror(write_error));
                        }
                    }
                    if (ends_every_write(write_error)) {
                        outcome.disk_error = write_error;
                        outcome.articles_done = i;
                        outcome.not_processed = count - i;
                        break;
                    }
                    if (article.report.service_unavailable) {
                        outcome.service_unavailable = true;
                        outcome.service_failure = article.report.last_failure;
                        service_gone = true;
                    }
                }
            }
        }
        outcome.articles_done = i;
        if (service_gone) {
            // Sending article after article into a dead service only costs time: the rest is left as it is.
            outcome.not_processed = count - i;
            break;
        }
        if (hooks.stop_requested && hooks.stop_requested()) {
            outcome.stopped = i < count;
            outcome.not_processed = count - i;
            break;
        }
        wait_with_events(hooks.pause_ms ? hooks.pause_ms() : 0);
    }
    return outcome;
}

std::string batch_closing_message(const BatchOutcome& outcome, std::string_view result_folder_text)
{
    std::string message = utf8_to_text("批量翻译完成，翻译结果存放在这个目录：");
    message += result_folder_text;
    message += "\r\n\r\n";
    auto add = [&](const std::string& utf8_line) { message += utf8_to_text(utf8_line) + "\r\n"; };
    auto line = [&](std::size_t n, std::string_view before, std::string_view after) {
        if (n > 0)
            add(std::string(before) + std::to_string(n) + std::string(after));
    };
    auto in_brackets = [](const std::string& reason) { return reason.empty() ? reason : "（" + reason + "）"; };

    if (outcome.folder_error != 0)
        add("结果目录无法写入" + in_brackets(std::strerror(outcome.folder_error)) + "，未翻译任何文章。");
    // The reason of the last failure among the articles with untranslated pieces.
    std::string cause;
    for (const ServiceFailure& failure : outcome.untranslated_causes) {
        if (failure.kind != FailureKind::none)
            cause = failure_reason_chinese(failure);
    }
    line(outcome.with_untranslated.size(), "其中 ", " 篇有未能翻译的段落，已保留原文" + in_brackets(cause) + "。");
    line(outcome.kept_existing.size(), "其中 ", " 篇因有未译段落，保留了原有的翻译结果。");
    std::set<std::string> lost(outcome.cut_at_zero.begin(), outcome.cut_at_zero.end());
    lost.insert(outcome.text_lost.begin(), outcome.text_lost.end());
    line(lost.size(), "", " 篇读取时有文字丢失（零字符或无效字节），结果不完整。");
    line(outcome.unreadable.size(), "", " 篇无法读取，未写结果。");
    line(outcome.unwritable.size(), "", " 篇结果无法写入。");
    line(outcome.renamed.size(), "", " 篇与其他文章同名，结果已加编号保存。");
    line(outcome.not_bilingual.size(), "", " 篇译文的标记与原文对不上，只写了译文。");
    line(outcome.books_refused.size(), "", " 本书无法翻译，未写结果：");
    for (const RefusedBook& book : outcome.books_refused)
        add("《" + book.outcome.title + "》" + book_problem_chinese(book.outcome));
    if (outcome.disk_error != 0)
        add("磁盘已满或只读" + in_brackets(std::strerror(outcome.disk_error)) + "，余下 "
            + std::to_string(outcome.not_processed) + " 篇未处理。");
    if (outcome.service_unavailable)
        add("翻译服务无法连接，余下 " + std::to_string(outcome.not_processed) + " 篇未处理。");
    message += utf8_to_text("请问是否打开它？");
    return message;
}

} // namespace qj
