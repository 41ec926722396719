#include "batch/batch_run.h"

#include <fstream>
#include <iterator>

#include "batch/batch_files.h"
#include "book/bilingual.h"
#include "text/charset.h"
#include "text/pump_events.h"
#include "text/unicode_conversion.h"

namespace qj {

namespace {

bool read_whole_file(const std::string& path, std::string& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0)
        return false;
    bytes.resize(static_cast<std::size_t>(size));
    in.seekg(0, std::ios::beg);
    in.read(bytes.data(), size);
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return !in.bad();
}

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

} // namespace

ArticleOutcome translate_article_bytes(std::string_view bytes,
    const std::function<std::string(std::string_view, TranslationReport*)>& translate, const ArticleOptions& options)
{
    ArticleOutcome outcome;
    outcome.readable = true;
    CharsetCode detected = CharsetCode::gbk;
    bool had_mark = false;
    const std::string article = convert_charset({ .detected = &detected, .data = bytes, .had_mark = &had_mark });
    TranslationReport report;
    std::string translation = translate(article, &report);
    if (options.bilingual) {
        bool aligned = true;
        translation = bilingual_article(
            article, translation, looks_like_markup(options.path, article), options.target_language, &aligned);
        outcome.bilingual_lost = !aligned;
    }
    outcome.pieces_untranslated = report.pieces_untranslated;
    outcome.cut_at_zero = holds_zero(bytes, detected);
    outcome.result_bytes = encode_for_charset(translation, detected, had_mark);
    return outcome;
}

std::string result_folder_for(std::string_view first_path)
{
    // A bare file name lies in the working folder, so its results go into a relative folder.
    const bool bare_name = first_path.find('/') == std::string_view::npos;
    return (bare_name ? std::string() : parent_folder(first_path) + "/") + std::string(k_result_folder_name) + "/";
}

BatchOutcome run_batch_articles(
    const std::vector<std::string>& paths, const BatchHooks& hooks, std::string result_folder)
{
    BatchOutcome outcome;
    if (paths.empty())
        return outcome;
    outcome.result_folder = result_folder.empty() ? result_folder_for(paths.front()) : std::move(result_folder);
    if (outcome.result_folder.back() != '/')
        outcome.result_folder.push_back('/');
    make_folders(outcome.result_folder);

    const int count = static_cast<int>(paths.size());
    for (int i = 1; i <= count; ++i) {
        const std::string& path = paths[static_cast<std::size_t>(i - 1)];
        pump_events();
        if (hooks.article_started)
            hooks.article_started(count, i, leaf_title(path));

        const std::string target = hooks.target_language ? hooks.target_language() : std::string("en");
        if (is_book_path(path)) {
            BookHooks book_hooks;
            book_hooks.translate = hooks.translate;
            book_hooks.stop_requested = hooks.stop_requested;
            if (hooks.page_started)
                book_hooks.page_started = [&](const std::string& title, int page, int pages) {
                    hooks.page_started(count, i, title, page, pages);
                };
            const BookOutcome book = translate_book(
                path, outcome.result_folder + leaf_name(path), { hooks.bilingual, target }, book_hooks);
            if (book.problem != BookProblem::none) {
                outcome.books_refused.push_back({ path, book });
            } else if (book.pieces_untranslated > 0) {
                outcome.with_untranslated.push_back(path);
                outcome.untranslated_pieces.push_back(book.pieces_untranslated);
            }
            outcome.articles_done = i;
            if (hooks.stop_requested && hooks.stop_requested()) {
                outcome.stopped = i < count || book.problem == BookProblem::stopped;
                break;
            }
            wait_with_events(hooks.pause_ms ? hooks.pause_ms() : 0);
            continue;
        }

        std::string bytes;
        if (!read_whole_file(path, bytes)) {
            outcome.unreadable.push_back(path);
        } else {
            const ArticleOutcome article
                = translate_article_bytes(bytes, hooks.translate, { hooks.bilingual, path, target });
            if (article.pieces_untranslated > 0) {
                outcome.with_untranslated.push_back(path);
                outcome.untranslated_pieces.push_back(article.pieces_untranslated);
            }
            if (article.cut_at_zero)
                outcome.cut_at_zero.push_back(path);
            if (article.bilingual_lost)
                outcome.not_bilingual.push_back(path);
            if (!write_text_file(outcome.result_folder + leaf_name(path), article.result_bytes))
                outcome.unwritable.push_back(path);
        }
        outcome.articles_done = i;
        if (hooks.stop_requested && hooks.stop_requested()) {
            outcome.stopped = i < count;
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
    auto line = [&](std::size_t n, std::string_view before, std::string_view after) {
        if (n > 0)
            message += utf8_to_text(std::string(before) + std::to_string(n) + std::string(after)) + "\r\n";
    };
    line(outcome.with_untranslated.size(), "其中 ", " 篇有未能翻译的段落，已保留原文。");
    line(outcome.unreadable.size(), "", " 篇无法读取，未写结果。");
    line(outcome.unwritable.size(), "", " 篇结果无法写入。");
    line(outcome.not_bilingual.size(), "", " 篇译文的标记与原文对不上，只写了译文。");
    line(outcome.books_refused.size(), "", " 本书无法翻译，未写结果：");
    for (const RefusedBook& book : outcome.books_refused)
        message += utf8_to_text("《" + book.outcome.title + "》" + book_problem_chinese(book.outcome)) + "\r\n";
    message += utf8_to_text("请问是否打开它？");
    return message;
}

} // namespace qj
