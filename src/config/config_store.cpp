#include "config/config_store.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "config/file_registry.h"
#include "text/delimited_text.h"
#include "text/pump_events.h"
#include "text/text_primitives.h"
#include "text/unicode_conversion.h"

namespace qj {

namespace {

constexpr std::size_t npos = std::string::npos;
constexpr std::string_view k_line_break = "\r\n"; // what the store writes
/// A change is made again on the file's new bytes at most this often when another program keeps saving it.
constexpr int k_max_rereads = 3;
/// A change gives up after this many attempts to add a header or a key line that its next search cannot find.
constexpr int k_max_attempts = 10;

// 配置模块出现意外，可能导致无法正常保存！详情请咨询墨禾。
constexpr std::string_view k_failure_text = "\xC5\xE4\xD6\xC3\xC4\xA3\xBF\xE9\xB3\xF6\xCF\xD6\xD2\xE2\xCD\xE2"
                                            "\xA3\xAC\xBF\xC9\xC4\xDC\xB5\xBC\xD6\xC2\xCE\xDE\xB7\xA8\xD5\xFD"
                                            "\xB3\xA3\xB1\xA3\xB4\xE6\xA3\xA1\xCF\xEA\xC7\xE9\xC7\xEB\xD7\xC9"
                                            "\xD1\xAF\xC4\xAB\xBA\xCC\xA1\xA3";
constexpr std::string_view k_failure_caption = "\xC4\xAB\xBA\xCC\xA3\xBA"; // 墨禾：
constexpr std::string_view k_content_caption = "\xD0\xC5\xCF\xA2\xA3\xBA"; // 信息：
constexpr std::string_view k_registry_root = "\xC4\xAB\xBA\xCC\xC8\xED\xBC\xFE\\"; // "墨禾软件\"

// 0-based wrapper of `position_of`, which steps over double-byte characters as a whole.
// A byte below 0x80 always ends a character, so the search may start right behind the last such byte in front
// of the first plain match instead of walking every character from `from`: the result is the same.
std::size_t find_from(std::string_view text, std::string_view needle, std::size_t from)
{
    if (from >= text.size())
        return npos;
    const std::size_t candidate = text.find(needle, from);
    if (candidate == npos)
        return npos;
    std::size_t start = candidate;
    while (start > from && static_cast<unsigned char>(text[start - 1]) >= 0x80)
        --start;
    const long hit = position_of(text, needle, static_cast<long>(start) + 1);
    return hit < 0 ? npos : static_cast<std::size_t>(hit - 1);
}

// 0-based start of the last occurrence lying wholly within the first `limit` bytes, as `last_position_of` finds
// it, starting that search behind the last byte below 0x80 in front of the last plain match.
std::size_t find_last_within(std::string_view text, std::string_view needle, std::size_t limit)
{
    limit = std::min(limit, text.size());
    while (limit >= needle.size()) {
        const std::size_t candidate = text.substr(0, limit).rfind(needle);
        if (candidate == npos)
            return npos;
        std::size_t start = candidate;
        while (start > 0 && static_cast<unsigned char>(text[start - 1]) >= 0x80)
            --start;
        const long hit = last_position_of(text.substr(start, limit - start), needle);
        if (hit > 0)
            return start + static_cast<std::size_t>(hit - 1);
        limit = start + needle.size() - 1; // what is left starts in front of `start`
    }
    return npos;
}

bool is_break(char c) { return c == '\r' || c == '\n'; }

// Where the line holding `from` ends: the position of its line break, or the end of the text. A CR or a LF always
// ends a line, also behind a lead byte, since neither can be the second byte of a character.
std::size_t line_end_in(std::string_view text, std::size_t from)
{
    if (from >= text.size())
        return text.size();
    // Two plain byte searches: the next LF, then a CR in front of it.
    const char* begin = text.data() + from;
    const auto* lf = static_cast<const char*>(std::memchr(begin, '\n', text.size() - from));
    const std::size_t before_lf = lf == nullptr ? text.size() - from : static_cast<std::size_t>(lf - begin);
    const auto* cr = static_cast<const char*>(std::memchr(begin, '\r', before_lf));
    return from + (cr == nullptr ? before_lf : static_cast<std::size_t>(cr - begin));
}

// Where the line behind the line break at `at` starts; CR LF is one line break.
std::size_t after_break(std::string_view text, std::size_t at)
{
    return text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n' ? at + 2 : at + 1;
}

// The start of the line after the line holding `from`; npos on the last line.
std::size_t next_line_in(std::string_view text, std::size_t from)
{
    const std::size_t end = line_end_in(text, from);
    return end == text.size() ? npos : after_break(text, end);
}

// Where the line break in front of the line starting at `line` (not the first line) starts.
std::size_t break_before(std::string_view text, std::size_t line)
{
    return line >= 2 && text[line - 2] == '\r' && text[line - 1] == '\n' ? line - 2 : line - 1;
}

bool starts_line(std::string_view text, std::size_t at)
{
    if (at == 0)
        return true;
    const char before = text[at - 1];
    return before == '\n' || (before == '\r' && (at >= text.size() || text[at] != '\n'));
}

bool is_header_line(std::string_view line) { return !line.empty() && line.front() == '[' && line.back() == ']'; }

// The "[" of the first header line behind a line break that starts in [from, to).
std::size_t next_header_in(std::string_view text, std::size_t from, std::size_t to)
{
    for (std::size_t at = line_end_in(text, from); at < text.size() && at < to;) {
        if (at > 0 && text[at] == '\n' && text[at - 1] == '\r' && at == from) { // that CR LF starts before `from`
            at = line_end_in(text, at + 1);
            continue;
        }
        const std::size_t line = after_break(text, at);
        const std::size_t end = line_end_in(text, line);
        if (is_header_line(text.substr(line, end - line)))
            return line;
        at = end == text.size() ? npos : end;
    }
    return npos;
}

bool contains(std::string_view text, std::string_view part) { return position_of(text, part) > 0; }

// Calls `visit` with every line of `text` until it returns false, letting the user interface handle its events
// before each line. A line break at the very end starts no further line.
template <typename Visit> void for_each_line(std::string_view text, Visit visit)
{
    for (std::size_t start = 0; start < text.size();) {
        pump_events();
        const std::size_t end = line_end_in(text, start);
        if (!visit(text.substr(start, end - start)) || end == text.size())
            return;
        start = after_break(text, end);
    }
}

// The "]" of the nearest line ending in "]" whose line break lies wholly before `limit`.
std::size_t last_closing_before(std::string_view text, std::size_t limit)
{
    for (std::size_t at = limit; at > 0;) {
        at = text.find_last_of("\r\n", at - 1);
        if (at == npos)
            return npos;
        if (at > 0 && text[at] == '\n' && text[at - 1] == '\r')
            --at; // the CR LF starts at its CR
        if (at > 0 && after_break(text, at) <= limit && text[at - 1] == ']')
            return at - 1;
    }
    return npos;
}

// The name of the header line nearest above the line at `line`, found backwards from one line ending in "]" to the
// next; nothing when no header line is above it, when it lies above the line break at `previous` (the line before
// that belongs to the same section) or when the nearest line ending in "]" has a "[" inside but not at its start.
std::optional<std::string> section_above(std::string_view text, std::size_t line, std::size_t previous)
{
    std::size_t limit = line;
    while (true) {
        const std::size_t close = last_closing_before(text, limit);
        if (close == npos || (previous != npos && close < previous))
            return std::nullopt;
        const std::size_t open = find_last_within(text, "[", close);
        if (open == npos)
            return std::nullopt;
        const std::size_t open_line_end = line_end_in(text, open);
        if (open_line_end < close) { // the line ending in "]" holds no "[": look above the "["'s line end
            limit = after_break(text, open_line_end);
            continue;
        }
        if (!starts_line(text, open))
            return std::nullopt;
        return std::string(text.substr(open + 1, close - open - 1));
    }
}

std::pair<std::string, std::string> registry_place(std::string_view full_name)
{
    const long slash = last_position_of(full_name, "\\");
    if (slash < 1)
        return { std::string(), std::string(full_name) };
    return { std::string(full_name.substr(0, static_cast<std::size_t>(slash - 1))),
        std::string(full_name.substr(static_cast<std::size_t>(slash))) };
}

std::string header_pattern(std::string_view name)
{
    std::string pattern = "[";
    pattern.append(name).append("]");
    return pattern;
}

// File names are UTF-8 on this platform; texts are GB18030.
std::string native_path(std::string_view text) { return text_to_utf8(text); }

// The settings file's name without its folder and its extension.
std::string base_name(std::string_view path)
{
    const long slash = last_position_of(path, "/");
    std::string_view name = slash > 0 ? path.substr(static_cast<std::size_t>(slash)) : path;
    const long dot = last_position_of(name, ".");
    return std::string(dot > 0 ? name.substr(0, static_cast<std::size_t>(dot - 1)) : name);
}

// Clears `busy` again however the change ends.
class BusyScope
{
public:
    explicit BusyScope(bool& busy)
        : busy_(busy)
    {
        busy_ = true;
    }
    ~BusyScope() { busy_ = false; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    bool& busy_;
};

} // namespace

ConfigStore::ConfigStore(std::shared_ptr<Registry> registry)
    : registry_(std::move(registry))
{ }

ConfigStore::~ConfigStore() { close_file(); }

bool ConfigStore::open_file(const std::string& path, StoreMode mode)
{
    settings_path_ = path;
    mode_ = mode;
    if (mode == StoreMode::Registry) {
        close_file(); // the typed values live in the registry: no file, empty content
        return true;
    }
    return load_content(settings_path_, mode == StoreMode::Memory);
}

void ConfigStore::take_bytes(std::string bytes)
{
    const std::size_t text_size = settings_text_of(bytes).size();
    mark_ = bytes.substr(0, bytes.size() - text_size);
    content_ = bytes.substr(mark_.size());
}

bool ConfigStore::load_content(const std::string& path, bool in_memory)
{
    close_file();
    content_path_ = path;
    const std::string native = native_path(path);
    std::string bytes;
    if (in_memory) {
        bytes = read_file_bytes(native).value_or(std::string());
        memory_file_ = true;
    } else {
        disk_file_ = SettingsFile::open(native, bytes);
        disk_file_.set_step_hook(write_step_hook_);
        disk_bytes_ = bytes;
    }
    take_bytes(std::move(bytes));
    return in_memory || disk_file_.holds();
}

void ConfigStore::close_file()
{
    disk_file_.close();
    memory_file_ = false;
    content_.clear();
    mark_.clear();
    disk_bytes_.clear();
    write_failed_ = false;
    unsaved_.clear();
}

void ConfigStore::release_file()
{
    disk_file_.release();
    unsaved_.clear();
}

void ConfigStore::set_write_step_hook(WriteStepHook hook)
{
    write_step_hook_ = std::move(hook);
    disk_file_.set_step_hook(write_step_hook_);
}

void ConfigStore::reload_content()
{
    if (disk_file_.holds()) {
        reload_from_disk();
        return;
    }
    if (auto bytes = read_file_bytes(native_path(content_path_)))
        take_bytes(std::move(*bytes));
}

bool ConfigStore::reload_from_disk()
{
    auto bytes = disk_file_.reread();
    if (!bytes)
        return false; // unreadable for now: the store's own text stays
    disk_bytes_ = *bytes;
    take_bytes(std::move(*bytes));
    return true;
}

bool ConfigStore::prepare_disk()
{
    if (disk_file_.access() == FileAccess::held_elsewhere && disk_file_.take_over()) {
        // The program that held the file has ended, leaving its own changes in it: the changes this store made
        // meanwhile are made again on top of them.
        reload_from_disk();
        const std::vector<Edit> unsaved = std::move(unsaved_);
        unsaved_.clear();
        for (const Edit& edit : unsaved)
            edit();
        return true;
    }
    if (!disk_file_.holds())
        return false;
    if (disk_file_.changed_on_disk())
        reload_from_disk(); // saved by another program (an editor): the change is made on what it holds now
    return true;
}

void ConfigStore::write_to_disk()
{
    std::string bytes = mark_ + content_;
    if (bytes == disk_bytes_)
        return;
    write_failed_ = !disk_file_.replace(bytes);
    if (!write_failed_)
        disk_bytes_ = std::move(bytes);
}

int ConfigStore::apply_change(const Edit& edit)
{
    const bool to_disk = prepare_disk();
    for (int attempt = 0;; ++attempt) {
        const int code = edit();
        if (!to_disk) {
            if (disk_file_.access() == FileAccess::held_elsewhere)
                unsaved_.push_back(edit);
            return code;
        }
        // Saved by another program while this change let the interface handle events: made again on the new bytes.
        if (attempt < k_max_rereads && disk_file_.changed_on_disk() && reload_from_disk())
            continue;
        write_to_disk();
        return code;
    }
}

void ConfigStore::replace_content(std::string_view text, bool append)
{
    apply_change([this, bytes = std::string(text), append] {
        if (append)
            change_bytes(content_.size(), 0, bytes);
        else
            change_bytes(0, content_.size(), bytes);
        return k_change_done;
    });
}

bool ConfigStore::save_content(std::string path) const
{
    const std::string& target = path.empty() ? content_path_ : path;
    return !target.empty() && write_file_bytes(native_path(target), mark_ + content_);
}

std::optional<std::pair<std::string, std::string>> ConfigStore::block_place(std::string_view name) const
{
    // A "/" would reach into other folders, and a zero byte would cut the file name short.
    for (const std::string_view part : { std::string_view(section_), name }) {
        if (part.find('/') != npos || part.find('\0') != npos)
            return std::nullopt;
    }
    const long slash = last_position_of(settings_path_, "/");
    std::string folder = slash > 0 ? settings_path_.substr(0, static_cast<std::size_t>(slash)) : std::string();
    folder.append("inibin");
    std::string file = folder + "/" + section_ + "-";
    file.append(name).append(".ibn");
    return std::pair { native_path(folder), native_path(file) };
}

std::string ConfigStore::read_block(std::string name, std::string default_bytes)
{
    const auto place = block_place(name);
    if (!place)
        return default_bytes;
    auto bytes = read_file_bytes(place->second);
    if (!bytes || bytes->empty())
        return default_bytes;
    return std::move(*bytes);
}

bool ConfigStore::write_block(std::string name, std::string_view bytes)
{
    const auto place = block_place(name);
    return place && make_folder(place->first) && replace_file_atomically(place->second, bytes);
}

std::size_t ConfigStore::sections_with_key(std::string key, std::vector<std::string>& out)
{
    out.clear();
    const std::string text = content_; // event handlers may change the store while this runs
    const std::string needle = key + "=";
    // An entry on the very first line belongs to no section.
    std::size_t previous = npos;
    for (std::size_t line = next_line_in(text, 0); line != npos; line = next_line_in(text, line)) {
        if (text.compare(line, needle.size(), needle) != 0)
            continue;
        pump_events();
        if (auto name = section_above(text, line, previous))
            out.push_back(std::move(*name));
        previous = break_before(text, line);
    }
    return out.size();
}

std::size_t ConfigStore::keys_with_value(std::string value, std::vector<std::string>& out, std::string section)
{
    out.clear();
    const std::string text = content_;
    const std::string pattern = header_pattern(section);
    // Lines are walked forwards alongside the matches, keeping the nearest header line above the current line.
    std::size_t line = 0;
    std::size_t end = line_end_in(text, 0);
    bool below_section = false;
    std::size_t listed = npos;
    const auto visit = [&](std::size_t equals) {
        pump_events();
        while (end < equals) {
            const std::string_view passed = std::string_view(text).substr(line, end - line);
            if (is_header_line(passed))
                below_section = passed.starts_with(pattern);
            line = after_break(text, end);
            end = line_end_in(text, line);
        }
        if (line == listed || is_header_line(std::string_view(text).substr(line, end - line)))
            return;
        if (!section.empty() && !below_section)
            return;
        listed = line;
        out.push_back(text.substr(line, equals - line));
    };
    if (value.empty()) {
        // An empty value is an "=" that ends its line.
        for (std::size_t hit = text.find('='); hit != npos; hit = text.find('=', hit + 1)) {
            if (hit + 1 == text.size() || is_break(text[hit + 1]))
                visit(hit);
        }
        return out.size();
    }
    const std::string needle = "=" + value;
    for (std::size_t hit = find_from(text, needle, 0); hit != npos; hit = find_from(text, needle, hit + 1))
        visit(hit);
    return out.size();
}

std::size_t ConfigStore::list_sections(std::vector<std::string>& out, std::string include, std::string exclude)
{
    out.clear();
    if (!has_file())
        return 0;
    const std::string text = content_; // the open file holds exactly these bytes
    for_each_line(text, [&](std::string_view line) {
        if (is_header_line(line) && (include.empty() || contains(line, include))
            && (exclude.empty() || !contains(line, exclude)))
            out.push_back(text_between(line, "[", "]"));
        return true;
    });
    return out.size();
}

std::size_t ConfigStore::list_keys(std::vector<std::string>& out, std::string key_include, std::string key_exclude,
    std::string section, std::string header_include, std::string header_exclude)
{
    out.clear();
    if (!has_file())
        return 0;
    const std::string text = content_;
    // The section argument chooses the section by name, as every lookup does; the header filters narrow that
    // choice further, and without a section they play no part.
    const bool restricted = !section.empty();
    const std::string pattern = header_pattern(section);
    bool listing = !restricted;
    for_each_line(text, [&](std::string_view line) {
        if (is_header_line(line)) {
            if (restricted && listing)
                return false; // the chosen section ends here
            listing = listing
                || (line.starts_with(pattern) && (header_include.empty() || contains(line, header_include))
                    && (header_exclude.empty() || !contains(line, header_exclude)));
            return true;
        }
        if (!listing)
            return true;
        std::string name = text_between(line, "", "=");
        if (!name.empty() && (key_include.empty() || contains(name, key_include))
            && (key_exclude.empty() || !contains(name, key_exclude)))
            out.push_back(std::move(name));
        return true;
    });
    return out.size();
}

std::string ConfigStore::select_section(std::string name)
{
    section_ = std::move(name);
    registry_path_ = std::string(k_registry_root) + base_name(settings_path_) + "\\" + section_ + "\\";
    return registry_path_;
}

int ConfigStore::queue_change(ChangeKind kind, std::vector<std::string> texts)
{
    pending_.push_back(PendingChange { kind, std::move(texts) });
    if (busy_)
        return k_change_queued;
    return run_pending();
}

int ConfigStore::run_pending()
{
    if (busy_) // the run under way carries out what waits
        return pending_.empty() ? k_change_failed : k_change_queued;
    if (pending_.empty())
        return k_change_failed;
    std::optional<int> first;
    while (!pending_.empty()) {
        // Taken out before it runs, so that nothing done meanwhile can run or drop it a second time.
        const PendingChange change = std::move(pending_.front());
        pending_.pop_front();
        int code;
        {
            BusyScope scope(busy_);
            code = carry_out(change);
        }
        if (!first)
            first = code;
    }
    return *first;
}

int ConfigStore::carry_out(const PendingChange& change)
{
    const auto& t = change.texts;
    switch (change.kind) {
    case ChangeKind::SetValue:
        return set_value(t[0], t[1], t[2], true);
    case ChangeKind::DeleteEntry:
        return delete_entry(t[0], t[1], true);
    case ChangeKind::RenameSection:
        return rename_section(t[0], t[1], true);
    case ChangeKind::RenameKey:
        return rename_key(t[0], t[1], t[2], true);
    }
    return k_change_failed;
}

std::size_t ConfigStore::locate_section(std::string_view pattern, std::size_t from, bool pump)
{
    while (true) {
        if (pump)
            pump_events();
        const std::size_t hit = find_from(content_, pattern, from);
        if (hit == npos || starts_line(content_, hit))
            return hit;
        from = hit + 1;
    }
}

std::optional<ConfigStore::KeyPlace> ConfigStore::locate_key(
    std::size_t header, std::size_t pattern_length, std::string_view key) const
{
    // The first line below the header's line that starts with key + "=", unless a header line comes first: the
    // section's lines end where the next header line starts (a key line that is itself a header line included).
    const std::size_t first_line = next_line_in(content_, header + pattern_length);
    if (first_line == npos)
        return std::nullopt;
    const std::size_t next = next_header(header + pattern_length, content_.size());
    const std::size_t lines_end = next == npos ? content_.size() : next;
    std::string needle(key);
    needle.append("=");
    // A byte match at the start of a line is always a match of whole characters.
    for (std::size_t hit = content_.find(needle, first_line); hit != npos && hit < lines_end;
         hit = content_.find(needle, hit + 1)) {
        if (starts_line(content_, hit)) {
            const std::size_t value_begin = hit + needle.size();
            return KeyPlace { hit, value_begin, line_end_in(content_, value_begin) };
        }
    }
    return std::nullopt;
}

std::size_t ConfigStore::next_header(std::size_t from, std::size_t to) const
{
    return next_header_in(content_, from, to);
}

std::size_t ConfigStore::section_end(std::size_t header) const
{
    const std::size_t next = next_header(header, content_.size());
    return next == npos ? content_.size() : next;
}

long ConfigStore::find_next_header(long from, long to) const
{
    const auto clamp = [this](long position) {
        return static_cast<std::size_t>(std::clamp<long>(position - 1, 0, static_cast<long>(content_.size())));
    };
    const std::size_t hit = next_header(clamp(from), clamp(to));
    return hit == npos ? -1 : static_cast<long>(hit) + 1;
}

void ConfigStore::change_bytes(std::size_t offset, std::size_t old_length, std::string_view bytes)
{
    content_.replace(offset, old_length, bytes);
}

void ConfigStore::notify(StoreNotice notice) const
{
    // Copied first: the notifier may replace itself while its box is open.
    if (const StoreNotifier notifier = notifier_)
        notifier(notice);
}

int ConfigStore::set_value(std::string section, std::string key, std::string value, bool at_once)
{
    if (!at_once)
        return queue_change(ChangeKind::SetValue, { std::move(section), std::move(key), std::move(value) });
    return apply_change([this, section = std::move(section), key = std::move(key), value = std::move(value)] {
        return set_value_now(section, key, value);
    });
}

int ConfigStore::set_value_now(const std::string& section, const std::string& key, const std::string& value)
{
    const std::string pattern = header_pattern(section);
    int appends = 0;
    int insertions = 0;
    std::size_t from = 0;
    while (true) {
        const std::size_t header = locate_section(pattern, from, true);
        if (header == npos) {
            const std::size_t before = content_.size();
            change_bytes(before, 0, before == 0 ? pattern : std::string(k_line_break) + pattern);
            if (++appends > k_max_attempts)
                break;
            from = before; // nothing before the new header can be the section
            continue;
        }
        if (const auto place = locate_key(header, pattern.size(), key)) {
            change_bytes(place->value_begin, place->value_end - place->value_begin, value);
            return k_change_done;
        }
        // The new key line comes first in its section, behind the end of the header's line (text behind the "]"
        // stays on the header's line); the next pass finds it with its empty value.
        if (++insertions > k_max_attempts)
            break;
        std::string line(k_line_break);
        line.append(key).append("=");
        change_bytes(line_end_in(content_, header + pattern.size()), 0, line);
        from = header;
    }
    notify({ std::string(k_failure_text), std::string(k_failure_caption), NoticeStyle::Warning });
    notify({ content_, std::string(k_content_caption), NoticeStyle::Plain });
    return k_change_failed;
}

std::string ConfigStore::get_value(
    std::string section, std::string key, std::string default_text, bool default_if_empty)
{
    const std::string pattern = header_pattern(section);
    const std::size_t header = locate_section(pattern, 0, true);
    if (header == npos)
        return default_text;
    const auto place = locate_key(header, pattern.size(), key);
    if (!place || (default_if_empty && place->value_begin == place->value_end))
        return default_text;
    return content_.substr(place->value_begin, place->value_end - place->value_begin);
}

int ConfigStore::delete_entry(std::string section, std::string key, bool at_once)
{
    if (!at_once)
        return queue_change(ChangeKind::DeleteEntry, { std::move(section), std::move(key) });
    return apply_change(
        [this, section = std::move(section), key = std::move(key)] { return delete_entry_now(section, key); });
}

int ConfigStore::delete_entry_now(const std::string& section, const std::string& key)
{
    const std::string pattern = header_pattern(section);
    const std::size_t header = locate_section(pattern, 0, false);
    if (header == npos)
        return k_section_not_found;
    if (key.empty()) {
        // The line break in front of the header stays; the one in front of the next header goes with the section.
        change_bytes(header, section_end(header) - header, {});
        return k_change_done;
    }
    const auto place = locate_key(header, pattern.size(), key);
    if (!place)
        return k_key_not_found;
    // The line break in front of the key's line goes with the line.
    const std::size_t from = break_before(content_, place->line);
    change_bytes(from, place->value_end - from, {});
    return k_change_done;
}

int ConfigStore::rename_section(std::string old_name, std::string new_name, bool at_once)
{
    if (!at_once)
        return queue_change(ChangeKind::RenameSection, { std::move(old_name), std::move(new_name) });
    return apply_change([this, old_name = std::move(old_name), new_name = std::move(new_name)] {
        return rename_section_now(old_name, new_name);
    });
}

int ConfigStore::rename_section_now(const std::string& old_name, const std::string& new_name)
{
    const std::size_t header = locate_section(header_pattern(old_name), 0, true);
    if (header == npos)
        return k_section_not_found;
    change_bytes(header + 1, old_name.size(), new_name);
    return k_change_done;
}

int ConfigStore::rename_key(std::string section, std::string old_key, std::string new_key, bool at_once)
{
    if (!at_once)
        return queue_change(ChangeKind::RenameKey, { std::move(section), std::move(old_key), std::move(new_key) });
    return apply_change([this, section = std::move(section), old_key = std::move(old_key),
                            new_key = std::move(new_key)] { return rename_key_now(section, old_key, new_key); });
}

int ConfigStore::rename_key_now(const std::string& section, const std::string& old_key, const std::string& new_key)
{
    const std::string pattern = header_pattern(section);
    const std::size_t header = locate_section(pattern, 0, true);
    if (header == npos)
        return k_section_not_found;
    const auto place = locate_key(header, pattern.size(), old_key);
    if (!place)
        return k_key_not_found;
    change_bytes(place->line, old_key.size(), new_key);
    return k_change_done;
}

Registry* ConfigStore::registry()
{
    if (!registry_)
        registry_ = std::make_shared<FileRegistry>(FileRegistry::user_folder());
    return registry_.get();
}

bool ConfigStore::write_stored(std::string key, std::string stored)
{
    if (mode_ == StoreMode::Registry) {
        const auto [key_path, name] = registry_place(registry_path_ + key);
        return registry()->write_value(key_path, name, stored);
    }
    return set_value(section_, std::move(key), std::move(stored)) == k_change_done;
}

std::string ConfigStore::read_stored(std::string key, std::string default_stored)
{
    if (mode_ == StoreMode::Registry) {
        const auto [key_path, name] = registry_place(registry_path_ + key);
        return registry()->read_value(key_path, name).value_or(std::move(default_stored));
    }
    return get_value(section_, std::move(key), std::move(default_stored));
}

bool ConfigStore::write_text(std::string key, std::string_view text)
{
    return write_stored(std::move(key), stored_from_text(text));
}

std::string ConfigStore::read_text(std::string key, std::string_view default_text)
{
    return text_from_stored(read_stored(std::move(key), stored_from_text(default_text)));
}

bool ConfigStore::write_number(std::string key, double value)
{
    return write_stored(std::move(key), stored_from_number(value));
}

double ConfigStore::read_number(std::string key, double default_value)
{
    return number_from_stored(read_stored(std::move(key), stored_from_number(default_value)));
}

bool ConfigStore::write_logical(std::string key, bool value)
{
    return write_stored(std::move(key), stored_from_logical(value));
}

bool ConfigStore::read_logical(std::string key, bool default_value)
{
    return logical_from_stored(read_stored(std::move(key), stored_from_logical(default_value)));
}

bool ConfigStore::read_logical_lenient(std::string key, bool default_value)
{
    return logical_from_stored_lenient(read_stored(std::move(key), stored_from_logical(default_value)));
}

bool ConfigStore::write_datetime(std::string key, const DateTime& value)
{
    return write_stored(std::move(key), stored_from_datetime(value));
}

DateTime ConfigStore::read_datetime(std::string key, const DateTime& default_value)
{
    return datetime_from_stored(read_stored(std::move(key), stored_from_datetime(default_value)));
}

} // namespace qj
