#include "config/config_store.h"

#include <algorithm>
#include <utility>

#include "config/file_registry.h"
#include "text/delimited_text.h"
#include "text/pump_events.h"
#include "text/text_primitives.h"
#include "text/unicode_conversion.h"

namespace qj {

namespace {

constexpr std::size_t npos = std::string::npos;
constexpr std::string_view k_line_break = "\r\n";
constexpr std::string_view k_header_after_break = "\r\n[";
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

std::size_t line_end_in(std::string_view text, std::size_t from)
{
    const std::size_t hit = find_from(text, k_line_break, from);
    return hit == npos ? text.size() : hit;
}

bool starts_line(std::string_view text, std::size_t at)
{
    return at == 0 || (at >= 2 && text.substr(at - 2, 2) == k_line_break);
}

// The "[" of the first line that begins with "[" and ends with "]" behind a CR LF starting in [from, to).
std::size_t next_header_in(std::string_view text, std::size_t from, std::size_t to)
{
    // Only a CR LF before `to` counts, so the search need not look further than its "[".
    const std::string_view window = text.substr(0, to >= text.size() ? text.size() : to + 2);
    for (std::size_t hit = find_from(window, k_header_after_break, from); hit != npos && hit < to;
         hit = find_from(window, k_header_after_break, hit + 2)) {
        const std::size_t begin = hit + 2;
        if (text[line_end_in(text, begin) - 1] == ']')
            return begin;
    }
    return npos;
}

bool is_header_line(std::string_view line) { return !line.empty() && line.front() == '[' && line.back() == ']'; }

bool contains(std::string_view text, std::string_view part) { return position_of(text, part) > 0; }

// Calls `visit` with every line of `text` (lines end at CR LF) until it returns false, letting the user interface
// handle its events before each line.
template <typename Visit> void for_each_line(std::string_view text, Visit visit)
{
    for (std::size_t start = 0; start < text.size();) {
        pump_events();
        const std::size_t end = line_end_in(text, start);
        if (!visit(text.substr(start, end - start)))
            return;
        start = end + k_line_break.size();
    }
}

// The name of the header line nearest above the line at `line`, found backwards from one line ending in "]" to the
// next; nothing when no header line is above it, when it lies above `previous` (the line before that belongs to the
// same section) or when the nearest line ending in "]" has a "[" inside but not at its start.
std::optional<std::string> section_above(std::string_view text, std::size_t line, std::size_t previous)
{
    static constexpr std::string_view closing = "]\r\n";
    std::size_t limit = line;
    while (true) {
        const std::size_t close = find_last_within(text, closing, limit);
        if (close == npos || (previous != npos && close < previous))
            return std::nullopt;
        const std::size_t open = find_last_within(text, "[", close);
        if (open == npos)
            return std::nullopt;
        const std::size_t open_line_end = line_end_in(text, open);
        if (open_line_end < close) { // the line ending in "]" holds no "[": look above the "["'s line end
            limit = open_line_end + k_line_break.size();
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

bool ConfigStore::load_content(const std::string& path, bool in_memory)
{
    close_file();
    content_path_ = path;
    const std::string native = native_path(path);
    if (in_memory) {
        content_ = read_file_bytes(native).value_or(std::string());
        memory_file_ = true;
        return true;
    }
    disk_file_ = SettingsFile::open(native, content_);
    return disk_file_.is_open();
}

void ConfigStore::close_file()
{
    disk_file_.close();
    memory_file_ = false;
    content_.clear();
}

void ConfigStore::reload_content()
{
    // While the store holds the settings file, that open file is the file at `content_path` and stays in step.
    std::optional<std::string> bytes
        = disk_file_.accepts_writes() ? disk_file_.read_all() : read_file_bytes(native_path(content_path_));
    if (bytes)
        content_ = std::move(*bytes);
}

void ConfigStore::replace_content(std::string_view text, bool append)
{
    const std::string bytes(text);
    if (append)
        change_bytes(content_.size(), 0, bytes);
    else
        change_bytes(0, content_.size(), bytes);
}

bool ConfigStore::save_content(std::string path) const
{
    const std::string& target = path.empty() ? content_path_ : path;
    return !target.empty() && write_file_bytes(native_path(target), content_);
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
    std::string needle(k_line_break);
    needle.append(key).append("=");
    std::size_t previous = npos;
    for (std::size_t hit = find_from(text, needle, 0); hit != npos; hit = find_from(text, needle, hit + 2)) {
        pump_events();
        if (auto name = section_above(text, hit + k_line_break.size(), previous))
            out.push_back(std::move(*name));
        previous = hit;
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
            line = end + k_line_break.size();
            end = line_end_in(text, line);
        }
        if (line == listed || is_header_line(std::string_view(text).substr(line, end - line)))
            return;
        if (!section.empty() && !below_section)
            return;
        listed = line;
        out.push_back(text.substr(line, equals - line));
    };
    // An empty value is "=" at the end of its line, the last line included.
    const std::string needle = value.empty() ? std::string("=\r\n") : "=" + value;
    for (std::size_t hit = find_from(text, needle, 0); hit != npos; hit = find_from(text, needle, hit + 1))
        visit(hit);
    if (value.empty() && !text.empty() && text.back() == '=') {
        const std::size_t last_line = find_last_within(text, k_line_break, text.size());
        std::size_t hit = find_from(text, "=", last_line == npos ? 0 : last_line + k_line_break.size());
        while (hit != npos && hit + 1 < text.size())
            hit = find_from(text, "=", hit + 1);
        if (hit != npos)
            visit(hit);
    }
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
    std::string needle(k_line_break);
    needle.append(key).append("=");
    const std::size_t body = header + pattern_length;
    // A key line found behind the next header line would be refused below, so the search can stop there.
    const std::size_t next = next_header(body, content_.size());
    const std::string_view window
        = next == npos ? std::string_view(content_) : std::string_view(content_).substr(0, next - 2 + needle.size());
    const std::size_t hit = find_from(window, needle, body);
    if (hit == npos)
        return std::nullopt;
    // A header line between the section's header and the key's line puts the key in another section.
    if (next_header_in(content_, body, hit + 2) != npos)
        return std::nullopt;
    const std::size_t value_begin = hit + needle.size();
    return KeyPlace { hit + 2, value_begin, line_end_in(content_, value_begin) };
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

std::size_t ConfigStore::line_end(std::size_t from) const { return line_end_in(content_, from); }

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
    if (disk_file_.accepts_writes())
        disk_file_.update(content_, offset, old_length, bytes.size()); // a failure stops the file's writes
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
        // The new key line comes first in its section; the next pass finds it with its empty value.
        if (++insertions > k_max_attempts)
            break;
        std::string line(k_line_break);
        line.append(key).append("=");
        change_bytes(header + pattern.size(), 0, line);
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
    const std::size_t header = locate_section(header_pattern(section), 0, false);
    if (header == npos)
        return k_section_not_found;
    const std::size_t end = section_end(header);
    if (key.empty()) {
        // The CR LF in front of the header stays; the one in front of the next header goes with the section.
        change_bytes(header, end - header, {});
        return k_change_done;
    }
    std::string needle(k_line_break);
    needle.append(key).append("=");
    const std::size_t hit = find_from(content_, needle, header);
    // A key line that is itself the next header line (a key starting with "[", a value ending with "]") belongs
    // to the next section, as it does for the lookups.
    if (hit == npos || hit + 2 >= end)
        return k_key_not_found;
    // The line break in front of the key's line goes with the line.
    change_bytes(hit, line_end(hit + needle.size()) - hit, {});
    return k_change_done;
}

int ConfigStore::rename_section(std::string old_name, std::string new_name, bool at_once)
{
    if (!at_once)
        return queue_change(ChangeKind::RenameSection, { std::move(old_name), std::move(new_name) });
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
