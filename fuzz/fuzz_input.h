#pragma once

// Takes a fuzzer's bytes apart into the values a target needs.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qj::fuzzing {

class Input
{
public:
    Input(const std::uint8_t* data, std::size_t size)
        : rest_(reinterpret_cast<const char*>(data), size)
    { }

    bool empty() const { return rest_.empty(); }

    std::uint8_t byte()
    {
        if (rest_.empty())
            return 0;
        const auto value = static_cast<std::uint8_t>(rest_.front());
        rest_.remove_prefix(1);
        return value;
    }

    /// Bytes up to the next `separator` byte (which is dropped), or the rest.
    std::string part(char separator = '\x1F')
    {
        const std::size_t end = rest_.find(separator);
        std::string out(rest_.substr(0, end));
        rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
        return out;
    }

    std::string_view rest() const { return rest_; }

private:
    std::string_view rest_;
};

} // namespace qj::fuzzing
