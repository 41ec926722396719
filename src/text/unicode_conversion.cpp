#include "text/unicode_conversion.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <utility>

#include <iconv.h>

namespace qj {

namespace {

// iconv descriptors are costly to open; keep one per direction and thread, reset before each use.
class DescriptorCache
{
public:
    ~DescriptorCache()
    {
        for (auto& [key, cd] : descriptors_)
            iconv_close(cd);
    }

    iconv_t get(const char* from, const char* to)
    {
        auto key = std::make_pair(std::string(from), std::string(to));
        auto it = descriptors_.find(key);
        if (it == descriptors_.end()) {
            iconv_t cd = iconv_open(to, from);
            if (cd == reinterpret_cast<iconv_t>(-1))
                return cd;
            it = descriptors_.emplace(std::move(key), cd).first;
        }
        iconv(it->second, nullptr, nullptr, nullptr, nullptr);
        return it->second;
    }

private:
    std::map<std::pair<std::string, std::string>, iconv_t> descriptors_;
};

iconv_t descriptor(const char* from, const char* to)
{
    thread_local DescriptorCache cache;
    return cache.get(from, to);
}

const auto k_invalid = reinterpret_cast<iconv_t>(-1);

// Runs iconv over the whole input. On an invalid or incomplete sequence it calls `on_error` with the
// remaining input, which either skips some bytes (returns true) or gives up (returns false).
template <typename OnError> bool run_iconv(iconv_t cd, std::string_view bytes, std::string& out, OnError on_error)
{
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    std::size_t produced = out.size();
    out.resize(produced + bytes.size() * 2 + 16);
    while (true) {
        char* dst = out.data() + produced;
        std::size_t dst_left = out.size() - produced;
        std::size_t rc
            = in_left == 0 ? iconv(cd, nullptr, nullptr, &dst, &dst_left) : iconv(cd, &in, &in_left, &dst, &dst_left);
        produced = out.size() - dst_left;
        if (rc != static_cast<std::size_t>(-1)) {
            if (in_left == 0)
                break;
            continue;
        }
        if (errno == E2BIG) {
            out.resize(out.size() * 2 + 16);
            continue;
        }
        // The stand-in goes behind what was produced without shrinking the buffer: shrinking and growing it
        // again would clear the whole rest once per bad sequence.
        std::string stand_in;
        std::size_t skip = 0;
        if (!on_error(std::string_view(in, in_left), stand_in, skip))
            return false;
        in += skip;
        in_left -= skip;
        if (out.size() - produced < stand_in.size())
            out.resize(out.size() * 2 + stand_in.size());
        std::copy(stand_in.begin(), stand_in.end(), out.begin() + static_cast<std::ptrdiff_t>(produced));
        produced += stand_in.size();
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    out.resize(produced);
    return true;
}

} // namespace

std::optional<std::string> convert_strict(std::string_view bytes, const char* from, const char* to)
{
    iconv_t cd = descriptor(from, to);
    if (cd == k_invalid)
        return std::nullopt;
    std::string out;
    if (!run_iconv(cd, bytes, out, [](std::string_view, std::string&, std::size_t&) { return false; }))
        return std::nullopt;
    return out;
}

std::string convert_lenient(
    std::string_view bytes, const char* from, const char* to, std::string_view replacement, std::size_t skip_width)
{
    iconv_t cd = descriptor(from, to);
    if (cd == k_invalid)
        return {};
    std::string out;
    run_iconv(cd, bytes, out, [&](std::string_view rest, std::string& sink, std::size_t& skip) {
        sink.append(replacement);
        skip = std::min(rest.size(), std::max<std::size_t>(skip_width, 1));
        return true;
    });
    return out;
}

std::u16string text_to_utf16(std::string_view text)
{
    std::string bytes = convert_lenient(text, "GB18030", "UTF-16LE", std::string_view("?\0", 2));
    std::u16string out(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char16_t>(
            static_cast<unsigned char>(bytes[2 * i]) | (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    return out;
}

std::string utf16_to_text(std::u16string_view utf16)
{
    std::string bytes(utf16.size() * 2, '\0');
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        bytes[2 * i] = static_cast<char>(utf16[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<char>(utf16[i] >> 8);
    }
    return convert_lenient(bytes, "UTF-16LE", "GB18030", "?", 2);
}

std::string text_to_utf8(std::string_view text) { return convert_lenient(text, "GB18030", "UTF-8", "?"); }

std::string utf8_to_text(std::string_view utf8) { return convert_lenient(utf8, "UTF-8", "GB18030", "?"); }

} // namespace qj
