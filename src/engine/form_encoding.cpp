#include "engine/form_encoding.h"

#include <algorithm>
#include <vector>

#include "text/delimited_text.h"
#include "text/pump_events.h"
#include "text/text_primitives.h"
#include "text/unicode_conversion.h"

namespace qj {

namespace {

// The named entities and their characters, position n of one list matching position n of the other.
// "&amp;" comes last so that an escaped entity such as "&amp;lt;" becomes "&lt;" and stays so.
constexpr std::string_view k_entity_names = "&ndash;|&mdash;|&ldquo;|&rdquo;|&nbsp;|&lt;|&gt;|&quot;|&times;|"
                                            "&divide;|&middot;|&hellip;|&lsquo;|&rsquo;|&permil;|&prime;|"
                                            "&Prime;|&larr;|&uarr;|&rarr;|&darr;|&radic;|&prop;|&infin;|&ang;|"
                                            "&and;|&or;|&cap;|&cup;|&int;|&there4;|&sim;|&asymp;|&ne;|&equiv;|"
                                            "&le;|&ge;|&oplus;|&perp;|&amp;";
constexpr std::string_view k_entity_characters
    = "\xA8\x43|\xA1\xAA|\xA1\xB0|\xA1\xB1| |<|>|\"|\xA1\xC1|"
      "\xA1\xC2|\xA1\xA4|\xA1\xAD|\xA1\xAE|\xA1\xAF|\xA1\xEB|\xA1\xE4|"
      "\xA1\xE5|\xA1\xFB|\xA1\xFC|\xA1\xFA|\xA1\xFD|\xA1\xCC|\xA1\xD8|\xA1\xDE|\xA1\xCF|"
      "\xA1\xC4|\xA1\xC5|\xA1\xC9|\xA1\xC8|\xA1\xD2|\xA1\xE0|\xA1\xAB|\xA1\xD6|\xA1\xD9|\xA1\xD4|"
      "\xA1\xDC|\xA1\xDD|\xA8\x92|\xA1\xCD|&";

bool kept_in_query(unsigned char byte)
{
    return (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || byte == '.'
        || byte == '_' || byte == '-';
}

void append_code_unit(std::string& bytes, unsigned unit)
{
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
}

bool is_entity_start(std::string_view text, std::size_t i)
{
    return text[i] == '&' && i + 1 < text.size() && text[i + 1] == '#';
}

// The numeric pass. It goes through the "&#" of the text from the last to the first; each takes the span up to
// the first ";" after it in the text as it stands then, which may reach into characters produced for entities
// further on, and the span is replaced by the entity's character. A produced character is never searched for
// "&#" again: the next "&#" must lie wholly before the one just replaced.
//
// The text as it stands is always an untouched head of the input, input[0, head_end), followed by a tail
// that holds the replacements. The tail is built from its end towards its beginning, so it is kept in
// reverse order: putting text in front of it and taking text off its front are both appends and pops at
// the back of `reversed_tail`. Every input byte is scanned, copied and consumed a bounded number of times.
class NumericEntityPass
{
public:
    explicit NumericEntityPass(std::string_view text)
        : text_(text)
        , head_end_(text.size())
    { }

    std::string run()
    {
        const std::vector<std::size_t> starts = entity_starts();
        // Invariant: input[scanned_until, head_end_) holds no ";" that starts a unit.
        std::size_t scanned_until = text_.size();
        for (auto it = starts.rbegin(); it != starts.rend(); ++it) {
            const std::size_t start = *it;
            const std::size_t semicolon = first_semicolon(start + 2, scanned_until);
            scanned_until = start;
            if (semicolon != std::string_view::npos)
                replace_within_head(start, semicolon);
            else if (semicolons_in_tail_ > 0)
                replace_into_tail(start);
            else
                continue;
            pump_events();
        }
        std::string result(text_.substr(0, head_end_));
        result.append(reversed_tail_.rbegin(), reversed_tail_.rend());
        return result;
    }

private:
    // Every "&#" that begins on a unit boundary of the input, in order.
    std::vector<std::size_t> entity_starts() const
    {
        std::vector<std::size_t> starts;
        for (std::size_t i = 0; i < text_.size(); i += unit_length(text_, i)) {
            if (is_entity_start(text_, i))
                starts.push_back(i);
        }
        return starts;
    }

    // The first ";" on a unit boundary in input[from, to), or npos; `from` lies on a unit boundary.
    std::size_t first_semicolon(std::size_t from, std::size_t to) const
    {
        for (std::size_t i = from; i < to; i += unit_length(text_, i)) {
            if (text_[i] == ';')
                return i;
        }
        return std::string_view::npos;
    }

    // The entity's ";" lies in the head: the head now ends at the entity, and everything behind the ";"
    // goes in front of the tail, behind the entity's character.
    void replace_within_head(std::size_t start, std::size_t semicolon)
    {
        const std::string_view body = text_.substr(start + 2, semicolon - start - 2);
        const std::string character = numeric_entity_text(read_whole_number(body));
        prepend_to_tail(text_.substr(semicolon + 1, head_end_ - semicolon - 1));
        prepend_to_tail(character);
        head_end_ = start;
    }

    // The entity's ";" lies in the tail: the rest of the head and the front of the tail up to that ";" make up
    // the entity, which gives way to its character.
    void replace_into_tail(std::size_t start)
    {
        std::string body(text_.substr(start + 2, head_end_ - start - 2));
        while (!reversed_tail_.empty()) {
            const std::size_t back = reversed_tail_.size() - 1;
            const char byte = reversed_tail_[back];
            if (byte == ';') {
                reversed_tail_.pop_back();
                --semicolons_in_tail_;
                break;
            }
            // A lead byte and the byte after it are one unit, whatever that byte is.
            const std::size_t length = is_lead_byte(static_cast<unsigned char>(byte)) && back > 0 ? 2 : 1;
            for (std::size_t k = 0; k < length; ++k) {
                body.push_back(reversed_tail_.back());
                reversed_tail_.pop_back();
            }
        }
        prepend_to_tail(numeric_entity_text(read_whole_number(body)));
        head_end_ = start;
    }

    // `piece` begins on a unit boundary and ends on one, so its units are those it has within the text.
    void prepend_to_tail(std::string_view piece)
    {
        for (std::size_t i = 0; i < piece.size(); i += unit_length(piece, i)) {
            if (piece[i] == ';')
                ++semicolons_in_tail_;
        }
        reversed_tail_.append(piece.rbegin(), piece.rend());
    }

    std::string_view text_;
    std::size_t head_end_;
    std::string reversed_tail_;
    std::size_t semicolons_in_tail_ = 0; // those that start a unit
};

} // namespace

std::string encode_query(std::string_view text)
{
    static constexpr char k_hex[] = "0123456789ABCDEF";
    const std::string utf8 = text_to_utf8(text);
    std::string encoded;
    encoded.reserve(utf8.size() * 3);
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == 0)
            continue;
        if (kept_in_query(byte)) {
            encoded.push_back(c);
        } else {
            encoded.push_back('%');
            encoded.push_back(k_hex[byte >> 4]);
            encoded.push_back(k_hex[byte & 0x0F]);
        }
    }
    return encoded;
}

std::string decode_entities(std::string_view text)
{
    const std::string named = replace_each(text, k_entity_names, k_entity_characters);
    return NumericEntityPass(named).run();
}

std::string decode_entities_keeping(std::string_view translation, std::string_view source)
{
    static constexpr std::string_view k_kept_forms[] = { "&lt;", "&gt;", "&amp;" };
    // "&" is never the second byte of a double-byte character, so a byte search finds only real ones.
    auto form_at = [](std::string_view text, std::size_t at, std::string_view form) {
        return text.size() - at >= form.size() && same_bytes(text.substr(at, form.size()), form, true);
    };
    bool kept[std::size(k_kept_forms)] = {};
    bool any = false;
    for (std::size_t at = source.find('&'); at != std::string_view::npos; at = source.find('&', at + 1)) {
        for (std::size_t k = 0; k < std::size(k_kept_forms); ++k) {
            if (form_at(source, at, k_kept_forms[k]))
                kept[k] = any = true;
        }
    }
    if (!any)
        return decode_entities(translation);

    // The parts between kept entities are decoded each on its own; no entity spans a kept one.
    std::string out;
    std::size_t copied = 0;
    for (std::size_t at = translation.find('&'); at != std::string_view::npos;) {
        std::size_t length = 0;
        for (std::size_t k = 0; k < std::size(k_kept_forms) && length == 0; ++k) {
            if (kept[k] && form_at(translation, at, k_kept_forms[k]))
                length = k_kept_forms[k].size();
        }
        if (length == 0) {
            at = translation.find('&', at + 1);
            continue;
        }
        out += decode_entities(translation.substr(copied, at - copied));
        out.append(translation, at, length);
        copied = at + length;
        at = translation.find('&', copied);
    }
    out += decode_entities(translation.substr(copied));
    return out;
}

std::string wide_to_gbk(std::string_view utf16le)
{
    std::size_t end = 0;
    while (end + 1 < utf16le.size() && (utf16le[end] != 0 || utf16le[end + 1] != 0))
        end += 2;
    if (end + 1 >= utf16le.size())
        end = utf16le.size(); // no zero code unit: everything, with a final odd byte
    return convert_lenient(utf16le.substr(0, end), "UTF-16LE", "GB18030", "?", 2);
}

std::string numeric_entity_text(std::int32_t value)
{
    if (value == 0)
        return {};
    if (value > 0 && value < 0x80)
        return std::string(1, static_cast<char>(value));
    if (value < 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return "?";
    std::string utf16le;
    if (value <= 0xFFFF) {
        append_code_unit(utf16le, static_cast<unsigned>(value));
    } else {
        const auto offset = static_cast<unsigned>(value - 0x10000);
        append_code_unit(utf16le, 0xD800 | (offset >> 10));
        append_code_unit(utf16le, 0xDC00 | (offset & 0x3FF));
    }
    std::string character = wide_to_gbk(utf16le);
    return character.empty() ? "?" : character;
}

} // namespace qj
