/*
 * Translates an EPUB book into a new archive, optionally as bilingual pages, using libzip for the
 * archive, libxml2 for checking and reading XML, and curl's URL parser for hrefs. translate_book
 * first refuses books with rights.xml or non-font encryption, finds the package document through
 * container.xml, and lists the spine's XHTML pages followed by the nav and NCX documents. Every
 * listed document is read and checked before the first request. Each document then goes through
 * translate_book_document into a numbered file in a temporary folder, and all outcome counters
 * build up in one BookOutcome. A new archive is then written: mimetype first, the translated files
 * and the rewritten package in place of their originals, and every other entry copied.
 */
#include "book/epub_book.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <curl/curl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <zip.h>

#include "markup/markup_tokens.h"
#include "markup/translation_marks.h"
#include "text/pump_events.h"
#include "text/unicode_conversion.h"

namespace qj {

namespace fs = std::filesystem;

namespace {

// Between the text runs of one document as the engine sees them: a comment, which the engine never translates and
// no piece spans, and which no run can hold (XML text has no raw "<").
constexpr std::string_view k_run_marker = "<!---->";
// Around a run of code, for the engine to keep or translate as it keeps or translates code.
const std::string k_code_open = "<code>";
const std::string k_code_close = "</code>";

// A page is read whole; one that claims more than this is no page but a damaged or hostile archive.
constexpr zip_uint64_t k_largest_page = zip_uint64_t { 64 } << 20;

// ASCII-only folding that ignores the locale; bytes of multibyte UTF-8 sequences are all above 'Z'
// and pass through unchanged.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Only `text` is folded, so `suffix` must already be lower case. For example, "Book.EPUB" with
// ".epub" compares the last five characters after lowering them.
bool ends_with_nocase(std::string_view text, std::string_view suffix)
{
    if (text.size() < suffix.size())
        return false;
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        // Compares the tail of `text`, starting at offset text.size() - suffix.size().
        if (lower(text[text.size() - suffix.size() + i]) != suffix[i])
            return false;
    }
    return true;
}

// ---- XML through libxml2 -------------------------------------------------------------------------------------

struct DocFree
{
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using XmlDoc = std::unique_ptr<xmlDoc, DocFree>;

// xmlReadMemory takes an int length, so larger input is refused. NONET stops DTD fetching over the
// network, the two silencing flags keep libxml2 from printing, and NOCDATA merges CDATA into text
// nodes. Any parse failure gives null, which callers read as "not well formed".
XmlDoc parse_xml(std::string_view bytes)
{
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX))
        return nullptr;
    return XmlDoc(xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
        XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA));
}

// libxml2 keeps the local name in node->name, so the namespace prefix plays no part: a dc:language
// element matches "language".
bool named(const xmlNode* node, std::string_view local_name)
{
    return node->type == XML_ELEMENT_NODE && local_name == reinterpret_cast<const char*>(node->name);
}

// A missing attribute and an empty one both give an empty string. xmlGetProp allocates its result,
// so it is copied and then freed.
std::string property(const xmlNode* node, const char* name)
{
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    if (!value)
        return {};
    std::string out(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return out;
}

// The concatenated text of the node and all its descendants.
std::string content(const xmlNode* node)
{
    xmlChar* value = xmlNodeGetContent(node);
    if (!value)
        return {};
    std::string out(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return out;
}

// Depth-first, in document order: each element is visited before its children, then its following
// siblings. Recursion depth equals the tree's depth.
template <typename Visit> void for_each_element(xmlNode* node, const Visit& visit)
{
    for (; node; node = node->next) {
        if (node->type == XML_ELEMENT_NODE) {
            visit(node);
            for_each_element(node->children, visit);
        }
    }
}

// ---- addresses inside the book -------------------------------------------------------------------------------

// The entry an href in `base_entry` points to: resolved, fragment dropped, percent-escapes decoded.
std::string resolve_href(std::string_view base_entry, const std::string& href)
{
    // Only the path is read back, so the host in the base URL has no effect on the result. The
    // base entry's path makes relative hrefs resolve against its folder. For example, base
    // "OEBPS/content.opf" and href "text/ch%201.xhtml#x" give "OEBPS/text/ch 1.xhtml". Any failure
    // gives an empty string.
    CURLU* url = curl_url();
    std::string entry;
    unsigned int flags = 0;
#ifdef CURLU_ALLOW_SPACE
    flags |= CURLU_ALLOW_SPACE;
#endif
    if (curl_url_set(url, CURLUPART_URL, "http://book.invalid/", 0) == CURLUE_OK
        && curl_url_set(url, CURLUPART_PATH, std::string(base_entry).c_str(), CURLU_URLENCODE) == CURLUE_OK
        && curl_url_set(url, CURLUPART_URL, href.c_str(), flags) == CURLUE_OK) {
        char* path = nullptr;
        if (curl_url_get(url, CURLUPART_PATH, &path, CURLU_URLDECODE) == CURLUE_OK && path) {
            // Drops the leading slash so the result matches archive entry names, which have none.
            entry = path[0] == '/' ? path + 1 : path;
            curl_free(path);
        }
    }
    curl_url_cleanup(url);
    return entry;
}

// ---- the archive ---------------------------------------------------------------------------------------------

struct ZipClose
{
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Zip = std::unique_ptr<zip_t, ZipClose>;

// A negative index, as zip_name_locate returns for a missing name, fails at once. The reserve is
// capped at k_largest_page so that a false size in the header cannot force a huge allocation.
bool read_entry(zip_t* archive, zip_int64_t index, std::string& bytes)
{
    bytes.clear();
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (index < 0 || zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &stat) != 0)
        return false;
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0);
    if (!file)
        return false;
    if (stat.valid & ZIP_STAT_SIZE)
        bytes.reserve(static_cast<std::size_t>(std::min<zip_uint64_t>(stat.size, k_largest_page)));
    char buffer[65536];
    zip_int64_t n = 0;
    while ((n = zip_fread(file, buffer, sizeof buffer)) > 0) {
        bytes.append(buffer, static_cast<std::size_t>(n));
        // Reading stops as soon as the limit is passed; n is set to -1 so that the entry counts as
        // failed.
        if (bytes.size() > k_largest_page) {
            n = -1;
            break;
        }
    }
    zip_fclose(file);
    // True only when zip_fread reached end of file (0); a read error (-1) or passing the limit
    // gives false.
    return n == 0;
}

// Owns one folder created with mkdtemp, which replaces the XXXXXX. On failure path() is empty, and
// callers must check for that. The destructor removes the whole tree and ignores errors so that it
// never throws. Copying is deleted so that only one object removes the folder.
class TempFolder
{
public:
    TempFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "qj-book-XXXXXX").string();
        if (mkdtemp(pattern.data()))
            path_ = pattern;
    }
    ~TempFolder()
    {
        std::error_code ignored;
        if (!path_.empty())
            fs::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The file is truncated first. The stream's state after the write reports both a failure to open
// and a failure to write.
bool write_file(const std::string& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// ---- text of a document --------------------------------------------------------------------------------------

// The entity names a document uses, so that the ones it relies on survive in its translated runs.
std::set<std::string> entity_names(std::string_view page)
{
    // The five entities predefined in XML are always known, because a document can use them
    // without declaring them.
    std::set<std::string> names = { "amp", "lt", "gt", "quot", "apos" };
    // A name is letters and digits, at most 39 characters, directly followed by ';'. "&nbsp;" adds
    // "nbsp"; "&#160;" adds nothing because '#' stops the name while it is still empty.
    for (std::size_t at = page.find('&'); at != std::string_view::npos; at = page.find('&', at + 1)) {
        std::size_t end = at + 1;
        while (end < page.size() && end - at < 40
            && ((page[end] >= 'a' && page[end] <= 'z') || (page[end] >= 'A' && page[end] <= 'Z')
                || (page[end] >= '0' && page[end] <= '9')))
            ++end;
        if (end < page.size() && page[end] == ';' && end > at + 1)
            names.insert(std::string(page.substr(at + 1, end - at - 1)));
    }
    return names;
}

// A translated run made fit for XML text: "&" kept only where it starts a reference the document knows or a
// character reference, "<" and ">" escaped, characters XML forbids dropped.
std::string escaped_run(std::string_view run, const std::set<std::string>& known)
{
    std::string out;
    out.reserve(run.size() + 16);
    for (std::size_t i = 0; i < run.size(); ++i) {
        const char c = run[i];
        const auto byte = static_cast<unsigned char>(c);
        if (c == '<') {
            out += "&lt;";
        } else if (c == '>') {
            out += "&gt;";
        } else if (c == '&') {
            // Checks whether the '&' starts a numeric reference or a named reference to an entity
            // in `known`. Only then is it kept as written.
            std::size_t end = i + 1;
            bool reference = false;
            if (end < run.size() && run[end] == '#') {
                ++end;
                const bool hex = end < run.size() && (run[end] == 'x' || run[end] == 'X');
                if (hex)
                    ++end;
                const std::size_t digits = end;
                while (end < run.size()
                    && ((run[end] >= '0' && run[end] <= '9')
                        || (hex && ((run[end] >= 'a' && run[end] <= 'f') || (run[end] >= 'A' && run[end] <= 'F')))))
                    ++end;
                // A numeric reference needs 1 to 6 digits and a closing ';'. "&#x41;" is kept,
                // while "&#;" and "&#1234567;" become "&amp;...".
                reference = end > digits && end - digits <= 6 && end < run.size() && run[end] == ';';
            } else {
                while (end < run.size() && end - i < 40
                    && ((run[end] >= 'a' && run[end] <= 'z') || (run[end] >= 'A' && run[end] <= 'Z')
                        || (run[end] >= '0' && run[end] <= '9')))
                    ++end;
                // A name is kept only if the document itself uses it. "&copy;" passes when the
                // page contains it somewhere; otherwise it becomes "&amp;copy;", and "R&D" becomes
                // "R&amp;D".
                reference = end < run.size() && run[end] == ';'
                    && known.count(std::string(run.substr(i + 1, end - i - 1))) > 0;
            }
            out += reference ? "&" : "&amp;";
        } else if (byte < 0x20 && c != '\t' && c != '\n' && c != '\r') {
            continue;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Whether a text token of a document is sent: everything in the body and the title (XHTML), only the labels'
// <text> elements (NCX).
bool translatable(const MarkupTree& tree, std::size_t token, bool ncx)
{
    // token_parent gives the innermost element's index, or a negative value for text outside any
    // element.
    const int innermost = tree.token_parent[token];
    if (ncx)
        return innermost >= 0 && tree.elements[static_cast<std::size_t>(innermost)].name == "text";
    bool in_title = false;
    // Walks outward through the ancestors. Reaching head decides by whether title was passed, so
    // text in head/title is sent and text in head/style is not. Text with no head ancestor, such
    // as text in the body, is sent.
    for (int e = innermost; e >= 0; e = tree.elements[static_cast<std::size_t>(e)].parent) {
        const std::string& name = tree.elements[static_cast<std::size_t>(e)].name;
        if (name == "title")
            in_title = true;
        if (name == "head")
            return in_title;
    }
    return true;
}

// UTF-8 bytes, and no XML declaration naming another encoding.
bool valid_utf8(std::string_view bytes)
{
    // A UTF-8 byte order mark is skipped before the declaration is looked for.
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
        bytes.remove_prefix(3);
    // Only the declaration up to "?>" is searched. A quoted encoding name, lower-cased, must be
    // utf-8 or utf8. A declaration without an encoding, or no declaration at all, means UTF-8 in
    // XML.
    if (bytes.compare(0, 5, "<?xml") == 0) {
        const std::string_view declaration = bytes.substr(0, bytes.find("?>"));
        const std::size_t at = declaration.find("encoding");
        if (at != std::string_view::npos) {
            const std::size_t quote = declaration.find_first_of("\"'", at);
            std::string name;
            for (std::size_t i = quote + 1;
                 quote != std::string_view::npos && i < declaration.size() && declaration[i] != declaration[quote]; ++i)
                name.push_back(lower(declaration[i]));
            if (name != "utf-8" && name != "utf8")
                return false;
        }
    }
    // A strict conversion of the whole input fails on any invalid UTF-8 sequence, which makes the
    // bytes count as not UTF-8.
    return convert_strict(bytes, "UTF-8", "UTF-32LE").has_value();
}

struct BookDocument
{
    // Entry name inside the archive, as produced by resolve_href.
    std::string entry;
    // Set for the NCX document, whose only sent text is inside <text> elements and whose root is
    // not relabelled.
    bool ncx = false;
    bool plain = false; ///< the navigation document: translated, never interleaved
};

} // namespace

bool is_book_path(std::string_view path) { return ends_with_nocase(path, ".epub"); }

// Builds a full libxml2 tree and throws it away; only success counts.
bool well_formed_xml(std::string_view bytes) { return parse_xml(bytes) != nullptr; }

// Each sendable text run is joined into one text with k_run_marker between runs, and the text is
// sent in a single call to `translate`. The answer is split at the markers and each part is put
// back into its token. If the counts differ, if a code wrapper is lost, or if the result is not
// well-formed XML while the source was, the source is kept whole.
DocumentOutcome translate_book_document(std::string_view utf8, bool ncx, bool bilingual, const BilingualStyle& style,
    const std::function<std::string(std::string_view, TranslationReport*)>& translate)
{
    DocumentOutcome outcome;
    const std::vector<MarkupToken> tokens = scan_markup(utf8);
    const MarkupTree tree = build_markup_tree(tokens);
    // The original bytes of token i.
    auto source_of = [&](std::size_t i) { return utf8.substr(tokens[i].begin, tokens[i].end - tokens[i].begin); };

    std::vector<std::size_t> sent;
    std::vector<bool> sent_as_code;
    std::string text;
    // What the author marked untranslatable is not sent; a run of code goes inside a code element of its own, so
    // that the translation's choice about code decides for it as it does for an article.
    TranslationMarks marks(false);
    // Non-text tokens only update the marks (untranslatable regions, code). Text tokens are sent
    // only if they hold text, are translatable in this kind of document, and are not in a region
    // marked untranslated.
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i].kind != TokenKind::text) {
            marks.take(utf8, tokens[i]);
            continue;
        }
        if (!holds_text(source_of(i)) || !translatable(tree, i, ncx) || marks.marked_untranslated())
            continue;
        // Markers go only between runs, so k sent runs give exactly k - 1 markers, and the split
        // below must give k parts.
        if (!sent.empty())
            text += k_run_marker;
        sent.push_back(i);
        sent_as_code.push_back(marks.in_code());
        // A raw ">" goes as a reference, so that no piece can begin at the end of a marker.
        std::string run = utf8_to_text(source_of(i));
        // The search restarts at at + 4, past the "&gt;" just written, so the inserted text is
        // never rescanned. For example, "a>b" is sent as "a&gt;b".
        for (std::size_t at = run.find('>'); at != std::string::npos; at = run.find('>', at + 4))
            run.replace(at, 1, "&gt;");
        text += sent_as_code.back() ? k_code_open + run + k_code_close : run;
    }

    // Every text token starts with its source bytes, so tokens that were not sent come out
    // unchanged. Markup tokens stay empty.
    std::vector<std::string> runs(tokens.size());
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i].kind == TokenKind::text)
            runs[i] = std::string(source_of(i));
    }
    if (!sent.empty()) {
        const std::string translated = translate(text, &outcome.report);
        outcome.pieces_untranslated = outcome.report.pieces_untranslated;
        std::vector<std::string> parts;
        std::size_t from = 0;
        // The answer is cut at each marker. A marker the engine dropped or added changes the part
        // count.
        for (std::size_t at = translated.find(k_run_marker); at != std::string::npos;
             at = translated.find(k_run_marker, from)) {
            parts.push_back(translated.substr(from, at - from));
            from = at + k_run_marker.size();
        }
        parts.push_back(translated.substr(from));
        // The runs can no longer be matched to tokens, so the whole document is kept and all of
        // its pieces count as untranslated.
        if (parts.size() != sent.size()) {
            outcome.bytes = std::string(utf8);
            outcome.kept_source = true;
            outcome.pieces_untranslated = outcome.report.pieces;
            return outcome;
        }
        const std::set<std::string> known = entity_names(utf8);
        for (std::size_t k = 0; k < sent.size(); ++k) {
            std::string_view part = parts[k];
            if (sent_as_code[k]) {
                // A code run that comes back without its wrapper cannot be trusted to line up, so
                // the document is kept.
                if (!part.starts_with(k_code_open) || !part.ends_with(k_code_close)) {
                    outcome.bytes = std::string(utf8);
                    outcome.kept_source = true;
                    outcome.pieces_untranslated = outcome.report.pieces;
                    return outcome;
                }
                part = part.substr(k_code_open.size(), part.size() - k_code_open.size() - k_code_close.size());
            }
            const std::string run = text_to_utf8(part);
            // An untouched run stays byte for byte; a changed one is escaped for XML.
            runs[sent[k]] = run == source_of(sent[k]) ? run : escaped_run(run, known);
        }
    }

    // NCX documents, and documents the caller marks plain, are never interleaved. They only have
    // their runs replaced.
    if (bilingual && !ncx) {
        outcome.bytes = interleave_markup(utf8, tokens, runs, style);
    } else {
        outcome.bytes.reserve(utf8.size() + utf8.size() / 2);
        // Only the first html start tag gets its language attributes changed. add is false, so
        // attributes are changed only where they exist. NCX has no html root, so it starts as
        // done.
        bool root_done = ncx;
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            if (tokens[i].kind == TokenKind::text) {
                outcome.bytes += runs[i];
            } else if (!root_done && tokens[i].kind == TokenKind::start_tag && tokens[i].name == "html") {
                outcome.bytes += with_language(source_of(i), style.target_language, style.attributes, false);
                root_done = true;
            } else {
                outcome.bytes += source_of(i);
            }
        }
    }
    // The result is kept even when malformed if the source was malformed as well, since falling
    // back would not help.
    if (!well_formed_xml(outcome.bytes) && well_formed_xml(utf8)) {
        outcome.bytes = std::string(utf8);
        outcome.kept_source = true;
        outcome.pieces_untranslated = outcome.report.pieces;
    }
    return outcome;
}

namespace {

// The package document with its first dc:language set to the target (and the original language after it for
// bilingual output); everything else byte for byte.
std::string with_book_language(std::string_view package, std::string_view target, bool bilingual)
{
    // Only the first start tag named language, or with a prefixed name ending in ":language", is
    // changed. The size > 9 test ensures a prefix exists.
    const std::vector<MarkupToken> tokens = scan_markup(package);
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const std::string& name = tokens[i].name;
        if (tokens[i].kind != TokenKind::start_tag
            || !(name == "language" || (name.size() > 9 && name.compare(name.size() - 9, 9, ":language") == 0)))
            continue;
        std::size_t end = i + 1;
        std::string original;
        if (end < tokens.size() && tokens[end].kind == TokenKind::text) {
            original = std::string(package.substr(tokens[end].begin, tokens[end].end - tokens[end].begin));
            ++end;
        }
        // The element must hold at most one text token followed by its end tag. Anything else,
        // such as a nested tag, leaves the package unchanged.
        if (end >= tokens.size() || tokens[end].kind != TokenKind::end_tag)
            return std::string(package);
        const std::size_t text_begin = tokens[i].end;
        const std::size_t text_end = tokens[end].begin;
        // Everything up to the start tag's end is kept. The text is replaced by `target`, and the
        // end tag is kept as written.
        std::string out(package.substr(0, text_begin));
        out += target;
        out += package.substr(text_end, tokens[end].end - text_end);
        const std::string trimmed = [&] {
            const auto first = original.find_first_not_of(" \t\r\n");
            const auto last = original.find_last_not_of(" \t\r\n");
            return first == std::string::npos ? std::string() : original.substr(first, last - first + 1);
        }();
        // The original language is added only when it is non-empty and differs from the target.
        // For example, <dc:language>fr</dc:language> with target "en" becomes
        // <dc:language>en</dc:language> followed by a new line and <dc:language>fr</dc:language>.
        if (bilingual && !trimmed.empty() && trimmed != target) {
            // The name is taken from the source bytes right after '<', so the prefix is reused as
            // written.
            const std::string qualified(package.substr(tokens[i].begin + 1, name.size()));
            out += "\n    <" + qualified + ">" + trimmed + "</" + qualified + ">";
        }
        out += package.substr(tokens[end].end);
        return out;
    }
    return std::string(package);
}

// Algorithms of font obfuscation: they hide fonts, not the text, and the book stays readable.
bool font_obfuscation(std::string_view algorithm)
{
    // Any other algorithm named in encryption.xml makes translate_book refuse the book as
    // encrypted.
    return algorithm == "http://www.idpf.org/2008/embedding" || algorithm == "http://ns.adobe.com/pdf/enc#RC";
}

} // namespace

BookOutcome translate_book(
    const std::string& path, const std::string& result_path, const BookOptions& options, const BookHooks& hooks)
{
    BookOutcome outcome;
    outcome.title = fs::path(path).stem().string();
    // Records the problem and returns a copy of the outcome. Counters and the title gathered so
    // far stay in it.
    auto fail = [&](BookProblem problem, std::string detail) {
        outcome.problem = problem;
        outcome.detail = std::move(detail);
        return outcome;
    };

    int error = 0;
    // ZIP_CHECKCONS makes libzip check the archive's consistency at open. The returned code is
    // turned into libzip's message.
    Zip book(zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error));
    if (!book) {
        zip_error_t zip_error;
        zip_error_init_with_code(&zip_error, error);
        std::string message = zip_error_strerror(&zip_error);
        zip_error_fini(&zip_error);
        return fail(BookProblem::damaged, message);
    }
    // A missing name gives index -1, which read_entry turns into false.
    auto entry_bytes = [&](const std::string& name, std::string& bytes) {
        return read_entry(book.get(), zip_name_locate(book.get(), name.c_str(), 0), bytes);
    };

    std::string bytes;
    // The presence of rights.xml alone is enough to refuse the book.
    if (zip_name_locate(book.get(), "META-INF/rights.xml", 0) >= 0)
        return fail(BookProblem::encrypted, "META-INF/rights.xml");
    std::set<std::string> encrypted_entries;
    if (zip_name_locate(book.get(), "META-INF/encryption.xml", 0) >= 0) {
        // An encryption.xml that cannot be read or parsed counts as encryption.
        XmlDoc encryption = entry_bytes("META-INF/encryption.xml", bytes) ? parse_xml(bytes) : nullptr;
        if (!encryption)
            return fail(BookProblem::encrypted, "META-INF/encryption.xml");
        bool rights = false;
        for_each_element(xmlDocGetRootElement(encryption.get()), [&](xmlNode* node) {
            if (named(node, "EncryptionMethod") && !font_obfuscation(property(node, "Algorithm")))
                rights = true;
            if (named(node, "CipherReference"))
                encrypted_entries.insert(resolve_href("", property(node, "URI")));
        });
        if (rights)
            return fail(BookProblem::encrypted, "META-INF/encryption.xml");
    }

    if (!entry_bytes("META-INF/container.xml", bytes))
        return fail(BookProblem::no_package, "META-INF/container.xml");
    std::string package_entry;
    {
        XmlDoc container = parse_xml(bytes);
        if (!container)
            return fail(BookProblem::no_package, "META-INF/container.xml");
        // Takes the first rootfile whose media-type is missing or is the OPF type.
        for_each_element(xmlDocGetRootElement(container.get()), [&](xmlNode* node) {
            if (package_entry.empty() && named(node, "rootfile")) {
                const std::string type = property(node, "media-type");
                if (type.empty() || type == "application/oebps-package+xml")
                    package_entry = property(node, "full-path");
            }
        });
    }
    std::string package;
    if (package_entry.empty() || !entry_bytes(package_entry, package))
        return fail(BookProblem::no_package, package_entry.empty() ? "META-INF/container.xml" : package_entry);

    std::vector<BookDocument> documents;
    bool epub3 = false;
    std::string book_language;
    {
        XmlDoc opf = parse_xml(package);
        if (!opf)
            return fail(BookProblem::no_package, package_entry);
        xmlNode* root = xmlDocGetRootElement(opf.get());
        // A version starting with "3" means EPUB 3 (XHTML 5 pages, lang and xml:lang); anything
        // else means only xml:lang.
        epub3 = property(root, "version").compare(0, 1, "3") == 0;
        struct Item
        {
            std::string entry, type, properties;
        };
        std::map<std::string, Item> manifest;
        std::vector<std::string> spine;
        std::string toc_id;
        std::string ncx_entry;
        std::string nav_entry;
        std::string title;
        // The first title and the first language are kept. Item hrefs resolve against the
        // package's own path.
        for_each_element(root, [&](xmlNode* node) {
            if (named(node, "title") && title.empty())
                title = content(node);
            else if (named(node, "language") && book_language.empty())
                book_language = content(node);
            else if (named(node, "item")) {
                Item item { resolve_href(package_entry, property(node, "href")), property(node, "media-type"),
                    " " + property(node, "properties") + " " };
                // The first NCX by media type is used unless the spine's toc attribute names an
                // item, which takes over below. The last item with the nav property wins.
                if (item.type == "application/x-dtbncx+xml" && ncx_entry.empty())
                    ncx_entry = item.entry;
                if (item.properties.find(" nav ") != std::string::npos)
                    nav_entry = item.entry;
                manifest[property(node, "id")] = std::move(item);
            } else if (named(node, "spine")) {
                toc_id = property(node, "toc");
            } else if (named(node, "itemref")) {
                spine.push_back(property(node, "idref"));
            }
        });
        if (!title.empty())
            outcome.title = title;
        if (auto toc = manifest.find(toc_id); toc != manifest.end())
            ncx_entry = toc->second.entry;
        std::set<std::string> listed;
        // Entries are deduplicated. The order is the spine's XHTML pages in reading order, then
        // the nav document, then the NCX. A nav page that is also in the spine stays plain. Spine
        // items that are not XHTML are skipped.
        auto add = [&](const std::string& entry, bool ncx, bool plain) {
            if (!entry.empty() && listed.insert(entry).second)
                documents.push_back({ entry, ncx, plain });
        };
        for (const std::string& id : spine) {
            const auto item = manifest.find(id);
            if (item != manifest.end() && item->second.type == "application/xhtml+xml")
                add(item->second.entry, false, item->second.entry == nav_entry);
        }
        add(nav_entry, false, true);
        add(ncx_entry, true, true);
    }
    outcome.pages = static_cast<int>(documents.size());

    // Every document is checked before the first request, so a book that cannot be done costs no requests.
    for (const BookDocument& document : documents) {
        pump_events();
        if (encrypted_entries.count(document.entry))
            return fail(BookProblem::encrypted, document.entry);
        const zip_int64_t index = zip_name_locate(book.get(), document.entry.c_str(), 0);
        if (index < 0)
            return fail(BookProblem::damaged, document.entry + " is listed but missing");
        zip_stat_t stat;
        zip_stat_init(&stat);
        // The size in the header is checked before reading, so an oversized page is refused
        // without being decompressed.
        if (zip_stat_index(book.get(), static_cast<zip_uint64_t>(index), 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE)
            && stat.size > k_largest_page)
            return fail(BookProblem::damaged, document.entry + " is larger than any page can be");
        if (!read_entry(book.get(), index, bytes))
            return fail(BookProblem::damaged, document.entry + ": " + zip_strerror(book.get()));
        if (!valid_utf8(bytes))
            return fail(BookProblem::not_utf8, document.entry);
    }

    // Pages are written to files and read by libzip only at zip_close. The folder is declared
    // before `result`, so it outlives the close.
    TempFolder temp;
    if (temp.path().empty())
        return fail(BookProblem::unwritable, "no temporary folder");
    BilingualStyle style;
    style.target_language = options.target_language;
    // EPUB 3 pages get both lang and xml:lang; XHTML 1.1 pages (EPUB 2) get only xml:lang.
    style.attributes = epub3 ? LanguageAttributes::lang_and_xml_lang : LanguageAttributes::xml_lang;
    std::map<std::string, std::string> translated_files;
    for (std::size_t k = 0; k < documents.size(); ++k) {
        // Stopping is checked before each page. page_started gets a page number counted from 1 and
        // the page total.
        if (hooks.stop_requested && hooks.stop_requested())
            return fail(BookProblem::stopped, {});
        if (hooks.page_started)
            hooks.page_started(outcome.title, static_cast<int>(k) + 1, outcome.pages);
        const BookDocument& document = documents[k];
        entry_bytes(document.entry, bytes);
        // Without a translate hook, each run comes back unchanged. Unchanged runs are kept byte
        // for byte, so pages pass through unchanged except for their language.
        DocumentOutcome done = translate_book_document(
            bytes, document.ncx, options.bilingual && !document.plain, style,
            hooks.translate ? hooks.translate
                            : [](std::string_view text, TranslationReport*) { return std::string(text); });
        bytes.clear();
        // Cancellation and an unreachable service end the whole book. Other failures are only
        // remembered, the last one winning.
        if (done.report.cancelled)
            return fail(BookProblem::stopped, {});
        if (done.report.last_failure.kind != FailureKind::none)
            outcome.last_failure = done.report.last_failure;
        if (done.report.service_unavailable)
            return fail(BookProblem::service_unavailable, document.entry);
        outcome.pieces_untranslated += done.pieces_untranslated;
        outcome.requests_sent += done.report.requests_sent;
        outcome.pages_kept += done.kept_source ? 1 : 0;
        // Files are named by document index, so names inside the folder never collide.
        const std::string file = temp.path() + "/" + std::to_string(k);
        if (!write_file(file, done.bytes))
            return fail(BookProblem::unwritable, temp.path());
        translated_files[document.entry] = file;
        outcome.pages_done = static_cast<int>(k) + 1;
    }
    const std::string new_package = with_book_language(package, options.target_language, options.bilingual);

    // ZIP_TRUNCATE replaces any existing file at result_path.
    Zip result(zip_open(result_path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error));
    if (!result)
        return fail(BookProblem::unwritable, result_path);
    // libzip takes ownership of a source only when zip_file_add succeeds, so a failed add frees
    // the source here.
    auto add_entry = [&](const char* name, zip_source_t* source, zip_int32_t method) {
        if (!source)
            return false;
        const zip_int64_t index = zip_file_add(result.get(), name, source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        if (index < 0) {
            zip_source_free(source);
            return false;
        }
        return zip_set_file_compression(result.get(), static_cast<zip_uint64_t>(index), method, 0) == 0;
    };
    // The book's own mimetype bytes are used when present, else the standard value. The entry is
    // stored uncompressed and added first, as EPUB readers expect.
    std::string mimetype = "application/epub+zip";
    if (zip_name_locate(book.get(), "mimetype", 0) >= 0 && !entry_bytes("mimetype", mimetype))
        return fail(BookProblem::damaged, "mimetype");
    // zip_source_buffer with freep 0 does not copy, so mimetype and new_package must live until
    // zip_close.
    bool added
        = add_entry("mimetype", zip_source_buffer(result.get(), mimetype.data(), mimetype.size(), 0), ZIP_CM_STORE);
    const zip_int64_t entries = zip_get_num_entries(book.get(), 0);
    // Entries are written in the source archive's order, and the loop stops at the first failure.
    // mimetype is skipped because it is already first.
    for (zip_int64_t i = 0; added && i < entries; ++i) {
        const char* name = zip_get_name(book.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (!name || std::string_view(name) == "mimetype")
            continue;
        const std::string_view entry(name);
        if (!entry.empty() && entry.back() == '/') {
            added = zip_dir_add(result.get(), name, ZIP_FL_ENC_RAW) >= 0;
        } else if (auto file = translated_files.find(std::string(entry)); file != translated_files.end()) {
            added = add_entry(name, zip_source_file(result.get(), file->second.c_str(), 0, -1), ZIP_CM_DEFLATE);
        } else if (entry == package_entry) {
            added = add_entry(
                name, zip_source_buffer(result.get(), new_package.data(), new_package.size(), 0), ZIP_CM_DEFLATE);
        } else {
            // Any other entry is copied from the source archive and recompressed with deflate.
            added = add_entry(
                name, zip_source_zip(result.get(), book.get(), static_cast<zip_uint64_t>(i), 0, 0, -1), ZIP_CM_DEFLATE);
        }
    }
    if (!added)
        return fail(BookProblem::unwritable, zip_strerror(result.get()));
    // Sources are read only at close, so read errors in copied entries count as damage and other
    // errors as unwritable output.
    if (zip_close(result.get()) != 0) {
        // A copied entry that cannot be read shows up only now.
        const int code = zip_error_code_zip(zip_get_error(result.get()));
        const bool read_failure = code == ZIP_ER_CRC || code == ZIP_ER_READ || code == ZIP_ER_ZLIB
            || code == ZIP_ER_INCONS || code == ZIP_ER_COMPNOTSUPP;
        return fail(read_failure ? BookProblem::damaged : BookProblem::unwritable, zip_strerror(result.get()));
    }
    // A successful zip_close frees the archive, so the owner must not discard it again.
    result.release();
    return outcome;
}

// The detail, when present, follows in parentheses; stopped never shows one. Gives an empty string
// when there is no problem.
std::string book_problem_english(const BookOutcome& outcome)
{
    const std::string detail = outcome.detail.empty() ? std::string() : " (" + outcome.detail + ")";
    switch (outcome.problem) {
    case BookProblem::none:
        return {};
    case BookProblem::damaged:
        return "the archive is damaged" + detail;
    case BookProblem::no_package:
        return "no package document could be read" + detail;
    case BookProblem::encrypted:
        return "the book is encrypted (DRM)" + detail;
    case BookProblem::not_utf8:
        return "a page is not UTF-8" + detail;
    case BookProblem::unwritable:
        return "the result could not be written" + detail;
    case BookProblem::service_unavailable:
        return "the translation service could not be reached" + detail;
    case BookProblem::stopped:
        return "stopped before the book was finished";
    }
    return {};
}

// The same cases as book_problem_english, with the detail in full-width parentheses.
std::string book_problem_chinese(const BookOutcome& outcome)
{
    const std::string detail = outcome.detail.empty() ? std::string() : "（" + outcome.detail + "）";
    switch (outcome.problem) {
    case BookProblem::none:
        return {};
    case BookProblem::damaged:
        return "压缩包已损坏" + detail;
    case BookProblem::no_package:
        return "找不到可读的包文件" + detail;
    case BookProblem::encrypted:
        return "此书已加密（数字版权保护）" + detail;
    case BookProblem::not_utf8:
        return "有页面不是 UTF-8 编码" + detail;
    case BookProblem::unwritable:
        return "结果无法写入" + detail;
    case BookProblem::service_unavailable:
        return "翻译服务无法连接" + detail;
    case BookProblem::stopped:
        return "翻译在完成前已停止";
    }
    return {};
}

} // namespace qj
