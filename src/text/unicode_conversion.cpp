#include "text/unicode_conversion.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <utility>

#include <iconv.h>

#include "text/iconv_loop.h"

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

} // namespace

std::optional<std::string> convert_strict(std::string_view bytes, const char* from, const char* to)
{
    iconv_t cd = descriptor(from, to);
    if (cd == k_invalid)
        return std::nullopt;
    std::string out;
    if (!detail::run_iconv(cd, bytes, out, [](std::string_view, std::string&, std::size_t&) { return false; }))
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
    detail::run_iconv(cd, bytes, out, [&](std::string_view rest, std::string& sink, std::size_t& skip) {
        sink.append(replacement);
        skip = std::min(rest.size(), std::max<std::size_t>(skip_width, 1));
        return true;
    });
    return out;
}

namespace {

// Text to UTF-16 and back is the hot path of every regular-expression search, so it runs on two tables filled
// once by iconv itself: the UTF-16 unit of every two-byte GB18030 character, and the GB18030 bytes of every
// BMP character. Only four-byte sequences and broken input go through iconv one at a time, with the same
// stand-ins as the lenient conversion.
constexpr unsigned k_first_lead = 0x81, k_last_lead = 0xFE, k_first_trail = 0x40, k_last_trail = 0xFE;
constexpr unsigned k_trails = k_last_trail - k_first_trail + 1;

bool is_two_byte_trail(unsigned char byte) { return byte >= k_first_trail && byte <= k_last_trail && byte != 0x7F; }

struct ConversionTables
{
    // UTF-16 unit of lead/trail; 0 where iconv refuses the pair.
    std::array<char16_t, (k_last_lead - k_first_lead + 1) * k_trails> from_two_byte {};
    // GB18030 bytes of each BMP unit, up to four, packed first byte lowest; length 0 where iconv refuses it.
    std::array<std::uint32_t, 0x10000> bytes_of_unit {};
    std::array<std::uint8_t, 0x10000> length_of_unit {};
};

const ConversionTables& conversion_tables()
{
    static const ConversionTables tables = [] {
        ConversionTables t;
        // Every two-byte character, one per line, in a single conversion.
        std::string pairs;
        for (unsigned lead = k_first_lead; lead <= k_last_lead; ++lead)
            for (unsigned trail = k_first_trail; trail <= k_last_trail; ++trail)
                if (trail != 0x7F) {
                    pairs.push_back(static_cast<char>(lead));
                    pairs.push_back(static_cast<char>(trail));
                }
        for (std::size_t i = 0; i < pairs.size(); i += 2) {
            auto unit = convert_strict(std::string_view(pairs).substr(i, 2), "GB18030", "UTF-16LE");
            if (!unit || unit->size() != 2)
                continue;
            const auto lead = static_cast<unsigned char>(pairs[i]), trail = static_cast<unsigned char>(pairs[i + 1]);
            const auto value = static_cast<char16_t>(
                static_cast<unsigned char>((*unit)[0]) | (static_cast<unsigned char>((*unit)[1]) << 8));
            if (value != 0)
                t.from_two_byte[(lead - k_first_lead) * k_trails + (trail - k_first_trail)] = value;
        }
        for (unsigned unit = 0; unit < 0x10000; ++unit) {
            if (unit >= 0xD800 && unit <= 0xDFFF)
                continue;
            const char le[2] = { static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8) };
            auto bytes = convert_strict(std::string_view(le, 2), "UTF-16LE", "GB18030");
            if (!bytes || bytes->empty() || bytes->size() > 4)
                continue;
            std::uint32_t packed = 0;
            for (std::size_t k = 0; k < bytes->size(); ++k)
                packed |= static_cast<std::uint32_t>(static_cast<unsigned char>((*bytes)[k])) << (8 * k);
            t.bytes_of_unit[unit] = packed;
            t.length_of_unit[unit] = static_cast<std::uint8_t>(bytes->size());
        }
        return t;
    }();
    return tables;
}

} // namespace

namespace {

// Decodes `text` into `out` (one unit per byte of room); `at_unit(unit index, byte position)` hears where the
// sequence of each unit begins, in order, when it is given.
template <typename AtUnit> void decode_text(std::string_view text, std::u16string& out, AtUnit at_unit)
{
    const ConversionTables& tables = conversion_tables();
    // Every sequence of n bytes gives at most n units, so the units written never overtake the bytes read and the
    // buffer, one unit per byte, needs no capacity checks.
    out.assign(text.size(), u'\0');
    std::size_t produced = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size) {
        const unsigned char byte = bytes[i];
        at_unit(produced, i);
        if (byte < 0x80) {
            out[produced++] = byte;
            ++i;
            continue;
        }
        if (byte >= k_first_lead && byte <= k_last_lead && i + 1 < size && is_two_byte_trail(bytes[i + 1])) {
            const char16_t unit
                = tables.from_two_byte[(byte - k_first_lead) * k_trails + (bytes[i + 1] - k_first_trail)];
            if (unit != 0) {
                out[produced++] = unit;
                i += 2;
                continue;
            }
        }
        // A two-byte character beyond the BMP, a four-byte sequence, or broken input: iconv decides; a refused
        // sequence stands as "?" for one byte.
        if (byte >= k_first_lead && byte <= k_last_lead) {
            const std::size_t width = i + 1 < size && is_two_byte_trail(bytes[i + 1]) ? 2 : 4;
            if (i + width <= size) {
                if (auto units = convert_strict(text.substr(i, width), "GB18030", "UTF-16LE")) {
                    for (std::size_t k = 0; k + 1 < units->size(); k += 2) {
                        if (k > 0)
                            at_unit(produced, i);
                        out[produced++] = static_cast<char16_t>(static_cast<unsigned char>((*units)[k])
                            | (static_cast<unsigned char>((*units)[k + 1]) << 8));
                    }
                    i += width;
                    continue;
                }
            }
        }
        out[produced++] = u'?';
        ++i;
    }
    out.resize(produced);
}

} // namespace

std::u16string text_to_utf16(std::string_view text)
{
    std::u16string out;
    decode_text(text, out, [](std::size_t, std::size_t) {});
    return out;
}

namespace {

// Calls `each(begin, part)` for the parts of `text` in order. Parts end just after a byte below 0x30, which is
// never part of a longer sequence, so each part reads as it would within the whole, and the Unicode form of a
// large text needs room for one part at a time.
template <typename Each> void for_each_part(std::string_view text, Each each)
{
    constexpr std::size_t k_part = 64 * 1024;
    for (std::size_t begin = 0; begin < text.size();) {
        std::size_t end = text.size();
        if (text.size() - begin > k_part) {
            end = begin + k_part - 1;
            while (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x30)
                ++end;
            end = std::min(end + 1, text.size());
        }
        each(begin, text.substr(begin, end - begin));
        begin = end;
    }
}

} // namespace

std::string with_invalid_bytes_as_question_marks(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::u16string units;
    for_each_part(text, [&](std::size_t, std::string_view part) {
        std::size_t previous_unit = 0, previous_at = 0;
        // Each call closes the sequence before it: a byte that read as "?" without being one becomes "?".
        auto close = [&](std::size_t at) {
            if (at == previous_at)
                return;
            if (units[previous_unit] == u'?' && part[previous_at] != '?')
                out.push_back('?');
            else
                out.append(part, previous_at, at - previous_at);
        };
        decode_text(part, units, [&](std::size_t unit, std::size_t at) {
            close(at);
            previous_unit = unit;
            previous_at = at;
        });
        close(part.size());
    });
    return out;
}

std::vector<std::size_t> text_positions_of_units(std::string_view text, const std::vector<std::size_t>& units)
{
    std::vector<std::size_t> positions;
    positions.reserve(units.size());
    std::size_t next = 0;
    std::size_t units_before = 0; // in the parts before this one
    std::u16string scratch;
    for_each_part(text, [&](std::size_t begin, std::string_view part) {
        decode_text(part, scratch, [&](std::size_t unit, std::size_t at) {
            while (next < units.size() && units[next] <= units_before + unit) {
                positions.push_back(begin + at);
                ++next;
            }
        });
        units_before += scratch.size();
    });
    positions.resize(units.size(), text.size());
    return positions;
}

std::string utf16_to_text(std::u16string_view utf16)
{
    const ConversionTables& tables = conversion_tables();
    std::string out;
    out.reserve(utf16.size() * 2);
    const std::size_t size = utf16.size();
    for (std::size_t i = 0; i < size; ++i) {
        const char16_t unit = utf16[i];
        if (unit < 0x80) {
            out.push_back(static_cast<char>(unit));
            continue;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < size && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
            const char le[4] = { static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8),
                static_cast<char>(utf16[i + 1] & 0xFF), static_cast<char>(utf16[i + 1] >> 8) };
            if (auto bytes = convert_strict(std::string_view(le, 4), "UTF-16LE", "GB18030")) {
                out += *bytes;
                ++i;
                continue;
            }
        }
        const std::uint8_t length = tables.length_of_unit[unit];
        if (length == 0) {
            out.push_back('?');
            continue;
        }
        const std::uint32_t packed = tables.bytes_of_unit[unit];
        for (std::uint8_t k = 0; k < length; ++k)
            out.push_back(static_cast<char>((packed >> (8 * k)) & 0xFF));
    }
    return out;
}

std::string text_to_utf8(std::string_view text) { return convert_lenient(text, "GB18030", "UTF-8", "?"); }

std::string utf8_to_text(std::string_view utf8) { return convert_lenient(utf8, "UTF-8", "GB18030", "?"); }

} // namespace qj
