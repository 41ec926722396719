/*
 * Keeps registry values as tab-separated, percent-escaped lines of one text file and rereads the
 * whole file on every call. A read parses the file and looks up its (key, name) pair without a
 * lock. A write holds FolderLock on a separate lock file, rereads and parses the file, sets the
 * one pair and writes every pair back through replace_file_atomically.
 */
#include "config/file_registry.h"

#include <cerrno>
#include <cstdlib>
#include <map>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "config/settings_file.h"

namespace qj {

namespace {

constexpr std::string_view k_file_name = "registry.txt";
constexpr std::string_view k_lock_name = "registry.lock";
constexpr std::string_view k_folder_name = "\xE5\xA2\xA8\xE7\xA6\xBE"; // 墨禾, as a UTF-8 file name

using Values = std::map<std::pair<std::string, std::string>, std::string>;

// Tab and newline are below 0x20, so after escaping they appear only as field and line separators;
// '%' is escaped so that it always starts an escape.
bool needs_escape(unsigned char byte) { return byte < 0x20 || byte == 0x7F || byte == '%'; }

void append_escaped(std::string& out, std::string_view field)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    for (const char c : field) {
        const auto byte = static_cast<unsigned char>(c);
        if (needs_escape(byte)) {
            out.push_back('%');
            // High nibble first, then low nibble, in upper case: byte 0x09 becomes "%09" and '%'
            // (0x25) becomes "%25".
            out.push_back(digits[byte >> 4]);
            out.push_back(digits[byte & 0x0F]);
        } else {
            out.push_back(c);
        }
    }
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::optional<std::string> unescaped(std::string_view field)
{
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '%') {
            out.push_back(field[i]);
            continue;
        }
        // Both hex digits must lie inside the field. A "%4" at the end, or a non-hex digit as in
        // "%G1", makes the whole field invalid.
        const int high = i + 2 < field.size() ? hex_value(field[i + 1]) : -1;
        const int low = i + 2 < field.size() ? hex_value(field[i + 2]) : -1;
        if (high < 0 || low < 0)
            return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return out;
}

// A line that does not have three well-formed fields is passed over.
Values parsed(std::string_view bytes)
{
    Values values;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string_view::npos)
            end = bytes.size();
        const std::string_view line = bytes.substr(start, end - start);
        start = end + 1;
        const std::size_t first = line.find('\t');
        const std::size_t second = first == std::string_view::npos ? first : line.find('\t', first + 1);
        // When the first tab is missing, second is npos as well. So fewer than two tabs, or a
        // third tab, skips the line, and an empty line, having no tab, is skipped too.
        if (second == std::string_view::npos || line.find('\t', second + 1) != std::string_view::npos)
            continue;
        auto key = unescaped(line.substr(0, first));
        auto name = unescaped(line.substr(first + 1, second - first - 1));
        auto value = unescaped(line.substr(second + 1));
        // A later line with the same key and name overwrites the earlier one, and a line with any
        // badly escaped field is dropped.
        if (key && name && value)
            values[{ std::move(*key), std::move(*name) }] = std::move(*value);
    }
    return values;
}

std::string serialized(const Values& values)
{
    std::string out;
    // std::map orders by key and then by name, so the file is written sorted and the same values
    // always give the same bytes.
    for (const auto& [place, value] : values) {
        append_escaped(out, place.first);
        out.push_back('\t');
        append_escaped(out, place.second);
        out.push_back('\t');
        append_escaped(out, value);
        out.push_back('\n');
    }
    return out;
}

// Serialises the writers of one registry folder, also across processes; released when the object goes.
class FolderLock
{
public:
    explicit FolderLock(const std::string& path)
        : descriptor_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        if (descriptor_ < 0)
            return;
        int result;
        // Blocks until another writer, in this or another process, releases the lock; a signal
        // that interrupts the wait only restarts it.
        do
            result = ::flock(descriptor_, LOCK_EX);
        while (result != 0 && errno == EINTR);
        if (result != 0) {
            ::close(descriptor_);
            descriptor_ = -1;
        }
    }
    ~FolderLock()
    {
        if (descriptor_ >= 0)
            ::close(descriptor_);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    bool held() const { return descriptor_ >= 0; }

private:
    int descriptor_;
};

} // namespace

FileRegistry::FileRegistry(std::string folder)
    : folder_(std::move(folder))
    , file_path_(folder_.empty() ? std::string() : folder_ + "/" + std::string(k_file_name))
{ }

std::string FileRegistry::user_folder()
{
    std::string base;
    const char* config_home = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    // Only an absolute $XDG_CONFIG_HOME counts; a relative one is to be ignored.
    if (config_home != nullptr && config_home[0] == '/')
        base = config_home;
    else if (home != nullptr && home[0] != '\0')
        base = std::string(home) + "/.config";
    else
        return {};
    return base + "/" + std::string(k_folder_name);
}

std::optional<std::string> FileRegistry::read_value(std::string_view key, std::string_view name)
{
    if (file_path_.empty())
        return std::nullopt;
    // No lock is taken for reading; a write replaces the file whole by rename, so a read sees
    // either the old or the new content.
    const auto bytes = read_file_bytes(file_path_);
    if (!bytes)
        return std::nullopt;
    const Values values = parsed(*bytes);
    const auto found = values.find({ std::string(key), std::string(name) });
    if (found == values.end())
        return std::nullopt;
    return found->second;
}

bool FileRegistry::write_value(std::string_view key, std::string_view name, std::string_view value)
{
    if (folder_.empty() || !make_folders(folder_))
        return false;
    // The lock is taken on a file of its own because the registry file is replaced by rename, and
    // a lock on it would stay with the old file.
    const FolderLock lock(folder_ + "/" + std::string(k_lock_name));
    if (!lock.held())
        return false;
    // Reading inside the lock keeps any value another writer stored meanwhile; when the read gives
    // no bytes, the values start empty.
    Values values = parsed(read_file_bytes(file_path_).value_or(std::string()));
    values[{ std::string(key), std::string(name) }] = std::string(value);
    return replace_file_atomically(file_path_, serialized(values));
}

} // namespace qj
