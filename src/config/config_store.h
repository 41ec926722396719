#pragma once

// The program's settings: a sectioned GBK text kept in memory and in the settings file it came from.
//
// A section starts at a header line "[name]" (what follows the "]" on that line is not looked at), and an entry is
// a line "key=value" whose key starts the line. Names and keys compare byte for byte. Lines end at CR LF, at a LF
// alone or at a CR alone, so that a file saved by any editor, or lengthened with `>>`, reads as its lines; the
// store itself ends every line it adds with CR LF, and a change never reaches past the end of its own line. A UTF-8
// byte-order mark at the start of the file is not part of the text and stays in front of it.
//
// Every change is made to `content` and then reaches the file as a whole new file that replaces the old one (see
// `SettingsFile`), so the file holds the bytes of `content` after each change and a crash never leaves it half
// written. Before each change the store looks whether another program has saved the file meanwhile; if so it reads
// the file again and makes its change on what the file holds now.
//
// One running program holds the file. Another copy reads it and keeps its own changes in memory; it takes the file
// over when the first one lets go (looked at before each change), and its changes made meanwhile are then made again
// on what the file holds. A file that cannot be written (read-only, or in a folder that cannot be written) is read
// and never written.
//
// Changes pass through a queue: the lookups let the user interface handle its events (`pump_events`), and an event
// handler that changes the store meanwhile has its change queued and carried out right after the running one.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/registry.h"
#include "config/settings_file.h"
#include "config/stored_values.h"

namespace qj {

enum class StoreMode : std::int32_t {
    File = 0, ///< the settings file on disk, edited in place
    Memory = 1, ///< a memory copy of the file, which reaches a disk file only through `save_content`
    Registry = 2, ///< typed values in the registry instead of the text
};

/// What a queued change does; its texts follow in the order given here.
enum class ChangeKind : std::int32_t {
    SetValue = 0, ///< section, key, value
    DeleteEntry = 1, ///< section, key (empty: the whole section)
    RenameSection = 2, ///< old name, new name
    RenameKey = 3, ///< section, old key, new key
};

struct PendingChange
{
    ChangeKind kind = ChangeKind::SetValue;
    std::vector<std::string> texts; ///< copies of the caller's arguments
};

/// Result codes of the changes.
inline constexpr int k_change_done = 0;
inline constexpr int k_section_not_found = 1;
inline constexpr int k_key_not_found = 2;
inline constexpr int k_change_queued = 3; ///< waits behind a running change, which carries it out next
inline constexpr int k_change_failed = -1; ///< also "nothing to do" from `run_pending`

/// How a message box of the store looks.
enum class NoticeStyle {
    Warning, ///< exclamation icon, OK button, modal for the whole system
    Plain, ///< no icon, OK button, modal for the program's windows
};

struct StoreNotice
{
    std::string text;
    std::string caption;
    NoticeStyle style = NoticeStyle::Plain;
};

/// Shows one message box and returns when the user closed it; the user interface installs it.
using StoreNotifier = std::function<void(const StoreNotice&)>;

class ConfigStore
{
public:
    /// `registry` keeps the typed values of Registry mode; without one the store uses the user's registry file
    /// (`FileRegistry::user_folder`), made when Registry mode first needs it.
    explicit ConfigStore(std::shared_ptr<Registry> registry = nullptr);
    ~ConfigStore();
    ConfigStore(const ConfigStore&) = delete;
    ConfigStore& operator=(const ConfigStore&) = delete;

    /// `path` is a text (GB18030), as every path the store takes; the file on disk bears its UTF-8 name.
    /// Opens the store for the run: File mode holds the file at `path` (created when missing) until `close_file`;
    /// Memory mode edits a copy of it. False when the file cannot be held (`file_access` says why); reads then answer
    /// from what could be read and changes stay in memory.
    bool open_file(const std::string& path, StoreMode mode = StoreMode::File);
    /// Makes the file at `path` the one the store edits, in place or (`in_memory`) as a memory copy.
    bool load_content(const std::string& path, bool in_memory = false);
    /// Closes the file (releasing it for other programs) and empties `content`.
    void close_file();
    /// Lets go of the settings file at once, so that a program started next holds it; `content` stays for the
    /// reads, and later changes stay in memory.
    void release_file();
    /// Reads `content` again from the file at `content_path`; it stays as it was when that cannot be read.
    void reload_content();

    /// Sets the section of the typed operations; returns the registry key path of that section.
    std::string select_section(std::string name);
    std::string settings_path() const { return settings_path_; }

    /// Writes one stored text, adding the section and the key as needed. Without `at_once` the change is queued
    /// and carried out now unless another change is running (code 3).
    int set_value(std::string section, std::string key, std::string value, bool at_once = false);
    /// The stored text of `key` in `section`, or `default_text` when either is missing (or, with
    /// `default_if_empty`, when the stored text is empty).
    std::string get_value(
        std::string section, std::string key, std::string default_text, bool default_if_empty = false);
    /// 1-based position of the "[" of the first header line (a line that begins with "[" and ends with "]") that
    /// follows a line break starting at or after `from` and before `to`; -1 when there is none.
    long find_next_header(long from, long to) const;
    /// Deletes the key's line with the line break in front of it, or with an empty key the whole section up to the
    /// next header line. Codes 0, 1, 2, 3.
    int delete_entry(std::string section, std::string key = {}, bool at_once = false);
    /// Renames the first header of `old_name`, without looking whether `new_name` exists. Codes 0, 1, 3.
    int rename_section(std::string old_name, std::string new_name, bool at_once = false);
    /// Renames the key within the section, without looking whether `new_key` exists. Codes 0, 1, 2, 3.
    int rename_key(std::string section, std::string old_key, std::string new_key, bool at_once = false);
    /// Carries out the queued changes, oldest first; the code of the first one, -1 when none waited.
    int run_pending();

    // Typed values of the current section. A write is true only when its change was carried out at once and
    // succeeded; a write queued behind a running change gives false and is still carried out.
    bool write_text(std::string key, std::string_view text);
    std::string read_text(std::string key, std::string_view default_text);
    bool write_number(std::string key, double value);
    double read_number(std::string key, double default_value);
    bool write_logical(std::string key, bool value);
    /// True only for a stored "真".
    bool read_logical(std::string key, bool default_value);
    /// True unless the stored text is "假".
    bool read_logical_lenient(std::string key, bool default_value);
    bool write_datetime(std::string key, const DateTime& value);
    /// The stored date-time; a stored text that is no valid date-time gives the earliest date.
    DateTime read_datetime(std::string key, const DateTime& default_value);

    /// The bytes of block `name` of the current section, kept in the file "inibin/<section>-<name>.ibn" beside the
    /// settings file; `default_bytes` when that cannot be read or is empty. A section or a name holding "/" or a zero
    /// byte names no block.
    std::string read_block(std::string name, std::string default_bytes);
    /// Makes `bytes` the whole block file, creating the folder "inibin" beside the settings file.
    bool write_block(std::string name, std::string_view bytes);

    // Listings. Each empties `out`, adds the names in the order found and returns how many it holds; each lets the
    // user interface handle its events once per step, and works on the content as it was when it started.

    /// Names of the sections that hold `key`, each once per run of occurrences in it.
    std::size_t sections_with_key(std::string key, std::vector<std::string>& out);
    /// Names of the keys whose line holds "=" directly followed by `value`, or an "=" that ends its line when
    /// `value` is empty; with `section`, only keys whose nearest header line above names that section.
    std::size_t keys_with_value(std::string value, std::vector<std::string>& out, std::string section = {});
    /// Names of the header lines (lines that begin with "[" and end with "]") that contain `include` (when not
    /// empty) and do not contain `exclude` (when not empty). 0 without a file.
    std::size_t list_sections(std::vector<std::string>& out, std::string include = {}, std::string exclude = {});
    /// Key names (the text before a line's first "=") that contain `key_include` and do not contain `key_exclude`
    /// (each when not empty), from every line that is not a header line. A non-empty `section` restricts the
    /// listing to one section: the first whose header line names `section` (begins with "[" + section + "]") and
    /// also contains `header_include` and does not contain `header_exclude` (each when not empty); the listing
    /// ends at the next header line. Without a section the header filters play no part. 0 without a file.
    std::size_t list_keys(std::vector<std::string>& out, std::string key_include = {}, std::string key_exclude = {},
        std::string section = {}, std::string header_include = {}, std::string header_exclude = {});

    /// All of `content` (without a byte-order mark the file starts with).
    std::string content_text() const { return content_; }
    /// Replaces `content` and the file's bytes by `text`, or adds `text` at the end of both; a byte-order mark of
    /// the file stays.
    void replace_content(std::string_view text, bool append = false);
    /// Writes all of `content` (behind the byte-order mark it was read with) as the whole file at `path` (empty:
    /// `content_path`). Fails for the file a store holds, this one's own settings file in File mode included.
    bool save_content(std::string path = {}) const;

    /// Shows the store's message boxes; until one is installed they are not shown.
    void set_notifier(StoreNotifier notifier) { notifier_ = std::move(notifier); }

    StoreMode mode() const { return mode_; }
    const std::string& section() const { return section_; }
    const std::string& registry_path() const { return registry_path_; }
    const std::string& content_path() const { return content_path_; }
    bool busy() const { return busy_; }
    const std::deque<PendingChange>& pending() const { return pending_; }
    /// True while a file (on disk, or the memory copy) is open.
    bool has_file() const { return disk_file_.holds() || memory_file_; }
    /// True while the store holds the settings file on disk and its last write succeeded.
    bool writes_reach_disk() const { return disk_file_.holds() && !write_failed_; }
    /// How the store uses its settings file on disk (`none` in Memory and Registry mode).
    FileAccess file_access() const { return disk_file_.access(); }
    /// The UTF-8 byte-order mark the file starts with, or nothing.
    const std::string& byte_order_mark() const { return mark_; }

    /// Called at each step of every write of the settings file (see `WriteStepHook`).
    void set_write_step_hook(WriteStepHook hook);

private:
    struct KeyPlace
    {
        std::size_t line; ///< where the key's line starts
        std::size_t value_begin;
        std::size_t value_end;
    };

    /// A change carried out at once: the edit of `content`, and the file brought in step with it.
    using Edit = std::function<int()>;

    int queue_change(ChangeKind kind, std::vector<std::string> texts);
    int carry_out(const PendingChange& change);
    int apply_change(const Edit& edit);
    bool prepare_disk();
    bool reload_from_disk();
    void write_to_disk();
    void take_bytes(std::string bytes);

    int set_value_now(const std::string& section, const std::string& key, const std::string& value);
    int delete_entry_now(const std::string& section, const std::string& key);
    int rename_section_now(const std::string& old_name, const std::string& new_name);
    int rename_key_now(const std::string& section, const std::string& old_key, const std::string& new_key);

    std::size_t locate_section(std::string_view pattern, std::size_t from, bool pump);
    std::optional<KeyPlace> locate_key(std::size_t header, std::size_t pattern_length, std::string_view key) const;
    std::size_t next_header(std::size_t from, std::size_t to) const;
    std::size_t section_end(std::size_t header) const;

    void change_bytes(std::size_t offset, std::size_t old_length, std::string_view bytes);
    void notify(StoreNotice notice) const;

    bool write_stored(std::string key, std::string stored);
    std::string read_stored(std::string key, std::string default_stored);
    Registry* registry();
    /// Native paths of the block folder and of the block file, or nullopt when the names cannot name a file.
    std::optional<std::pair<std::string, std::string>> block_place(std::string_view name) const;

    std::string content_;
    std::string mark_; ///< the byte-order mark in front of `content_` in the file
    SettingsFile disk_file_;
    std::string disk_bytes_; ///< what the settings file held when last read or written
    bool write_failed_ = false;
    std::vector<Edit> unsaved_; ///< changes made while another program held the file, oldest first
    WriteStepHook write_step_hook_;
    bool memory_file_ = false; ///< the memory copy of Memory mode, which always equals `content_`
    std::string content_path_;
    bool busy_ = false;
    std::deque<PendingChange> pending_;
    std::string settings_path_;
    std::string section_;
    StoreMode mode_ = StoreMode::File;
    std::string registry_path_;
    StoreNotifier notifier_;
    std::shared_ptr<Registry> registry_;
};

} // namespace qj
