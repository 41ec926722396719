#pragma once

#include <string>

#include "config/registry.h"

namespace qj {

/// A registry kept in the single file "registry.txt" of a folder. Every read and every write reads the file afresh,
/// so that stores and copies of the program see each other's values; a write does so under a lock and replaces the
/// file as a whole through a temporary file, so that a crash never leaves it half written.
///
/// The file holds one value per line: key path, value name and value separated by tabs; a "%", a control byte or
/// a byte 0x7F inside them is written as "%" and two hex digits.
class FileRegistry : public Registry
{
public:
    /// A registry in `folder` (a native path), which the first write creates with its missing parents.
    explicit FileRegistry(std::string folder);

    /// The user's registry folder: $XDG_CONFIG_HOME, or ~/.config when that is not set, followed by "/墨禾";
    /// empty when neither is known, and such a registry reads nothing and stores nothing.
    static std::string user_folder();

    std::optional<std::string> read_value(std::string_view key, std::string_view name) override;
    bool write_value(std::string_view key, std::string_view name, std::string_view value) override;

    const std::string& file_path() const { return file_path_; }

private:
    std::string folder_;
    std::string file_path_;
};

} // namespace qj
