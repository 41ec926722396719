#pragma once

// The two conversions at the edges of the service protocol: queries go out percent-encoded as UTF-8, and
// translations come back with HTML entities that are turned into characters of the text.

#include <cstdint>
#include <string>
#include <string_view>

namespace qj {

/// Percent-encodes a text as UTF-8 for a form body: A-Z, a-z, 0-9, ".", "_" and "-" stay, every other byte
/// becomes "%" and two upper-case hex digits; zero bytes are dropped.
std::string encode_query(std::string_view text);

/// Replaces the named entities of the entity table (ignoring case), then every decimal numeric entity, working
/// from the end of the text backwards; lets the user interface handle its events once per numeric entity.
std::string decode_entities(std::string_view text);

/// `decode_entities` of a translation, except that "&lt;", "&gt;" and "&amp;" (in any case) stay as written
/// wherever the translation holds one that its source piece also wrote as an entity: in markup such an entity
/// stands for a character that must not become markup («a &lt;b» must not turn into a bold tag). An entity the
/// source did not write that way is decoded as usual.
std::string decode_entities_keeping(std::string_view translation, std::string_view source);

/// Converts UTF-16LE bytes to a text, ending at the first zero code unit. A surrogate pair gives its
/// character; a lone surrogate or a final odd byte gives "?".
std::string wide_to_gbk(std::string_view utf16le);

/// The text that replaces a numeric entity of the given value: nothing for 0, the character for a code point
/// from 1 to U+10FFFF outside the surrogates, "?" for a negative value, a surrogate or anything larger.
std::string numeric_entity_text(std::int32_t value);

} // namespace qj
