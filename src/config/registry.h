#pragma once

// String values under key paths below one root, as the store's Registry mode keeps its typed values.
// A system registry can stand behind this interface; `FileRegistry` keeps them in a file of the user's.

#include <optional>
#include <string>
#include <string_view>

namespace qj {

class Registry
{
public:
    virtual ~Registry() = default;

    /// The value `name` under the key path `key` (its parts separated by "\"), or nullopt when the value or the key
    /// does not exist.
    virtual std::optional<std::string> read_value(std::string_view key, std::string_view name) = 0;

    /// Sets the value `name` under `key`, creating the key as needed; false when it cannot be stored.
    virtual bool write_value(std::string_view key, std::string_view name, std::string_view value) = 0;
};

} // namespace qj
