#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/form_encoding.h"
#include "text/pump_events.h"
#include "text/text_primitives.h"
#include "text/unicode_conversion.h"

using namespace qj;

namespace {

// GB18030 forms of characters that GBK lacks.
const std::string k_a_umlaut = "\x81\x30\x8A\x31"; // ä, U+00E4
const std::string k_grinning_face = "\x94\x39\xFC\x36"; // U+1F600
const std::string k_last_code_point = "\xE3\x32\x9A\x35"; // U+10FFFF

// Counts the calls of pump_events while it lives.
class PumpCounter
{
public:
    PumpCounter()
    {
        set_pump_events_hook([this] { ++count; });
    }
    ~PumpCounter() { set_pump_events_hook({}); }
    int count = 0;
};

} // namespace

TEST(EncodeQuery, EveryByteClass)
{
    struct Case
    {
        std::string text, expected;
    };
    const Case cases[] = {
        // clang-format off
        { "", "" },
        { "AZaz09", "AZaz09" },
        { "a b.c_d-e", "a%20b.c_d-e" },
        { "x=1&y", "x%3D1%26y" },
        { "~*+%/?", "%7E%2A%2B%25%2F%3F" },
        { "\t\r\n\x7F", "%09%0D%0A%7F" },
        { "%2E", "%252E" }, // an escape already in the text is escaped again, not taken for a full stop
        { "\xD6\xD0", "%E4%B8%AD" }, // 中, two-byte GBK
        { k_a_umlaut, "%C3%A4" }, // four-byte GB18030 characters go out as their UTF-8 form
        { k_grinning_face + "a", "%F0%9F%98%80a" },
        { std::string("a\0b", 3), "ab" }, // zero bytes are dropped
        { "a\x81", "a%3F" }, // a lead byte without its second byte is no character
        // clang-format on
    };
    for (const auto& c : cases)
        EXPECT_EQ(encode_query(c.text), c.expected) << c.text;
}

TEST(DecodeEntities, NamedTableGivesTheCharacterOfEachRow)
{
    struct Case
    {
        const char* entity;
        const char* utf8;
    };
    const Case cases[] = {
        { "&ndash;", "\u2013" },
        { "&mdash;", "\u2014" },
        { "&ldquo;", "\u201C" },
        { "&rdquo;", "\u201D" },
        { "&nbsp;", " " },
        { "&lt;", "<" },
        { "&gt;", ">" },
        { "&quot;", "\"" },
        { "&times;", "\u00D7" },
        { "&divide;", "\u00F7" },
        { "&middot;", "\u00B7" },
        { "&hellip;", "\u2026" },
        { "&lsquo;", "\u2018" },
        { "&rsquo;", "\u2019" },
        { "&permil;", "\u2030" },
        { "&prime;", "\u2032" },
        { "&Prime;", "\u2032" }, // taken by "&prime;" first, since names ignore case
        { "&larr;", "\u2190" },
        { "&uarr;", "\u2191" },
        { "&rarr;", "\u2192" },
        { "&darr;", "\u2193" },
        { "&radic;", "\u221A" },
        { "&prop;", "\u221D" },
        { "&infin;", "\u221E" },
        { "&ang;", "\u2220" },
        { "&and;", "\u2227" },
        { "&or;", "\u2228" },
        { "&cap;", "\u2229" },
        { "&cup;", "\u222A" },
        { "&int;", "\u222B" },
        { "&there4;", "\u2234" },
        { "&sim;", "\uFF5E" },
        { "&asymp;", "\u2248" },
        { "&ne;", "\u2260" },
        { "&equiv;", "\u2261" },
        { "&le;", "\u2264" },
        { "&ge;", "\u2265" },
        { "&oplus;", "\u2295" },
        { "&perp;", "\u22A5" },
        { "&amp;", "&" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode_entities(c.entity), utf8_to_text(c.utf8)) << c.entity;
}

TEST(DecodeEntities, NamedEntitiesIgnoreCaseAndDecodeOnce)
{
    struct Case
    {
        std::string text, expected;
    };
    const Case cases[] = {
        { "&lt;b&gt; &amp;lt;", "<b> &lt;" },
        { "&LT;&Gt;&NBSP;&AmP;", "<> &" },
        { "&amp;amp;", "&amp;" },
        { "&amp;#65;", "A" }, // the numeric pass follows the named one
        { "\xD6\xD0&lt;\xCE\xC4", "\xD6\xD0<\xCE\xC4" },
        { "\x81&lt;", "\x81&lt;" }, // "&" is the second byte of a character here
        { "&foo; &lt &", "&foo; &lt &" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode_entities(c.text), c.expected) << c.text;
}

TEST(DecodeEntities, NumericEntities)
{
    struct Case
    {
        std::string text, expected;
    };
    const Case cases[] = {
        { "&#39;", "'" },
        { "&#65;&#66;", "AB" },
        { "&#20013;&#25991;", "\xD6\xD0\xCE\xC4" },
        { "&#0;", "" },
        { "&#;", "" },
        { "&#x41;", "" }, // no hexadecimal: reads as 0
        { "&#228;", k_a_umlaut },
        { "&#128512;", k_grinning_face },
        { "&#1114111;", k_last_code_point },
        { "&#1114112;", "?" },
        { "&#55296;&#57343;", "??" }, // surrogates
        { "&#-65;", "?" },
        { "&#99999999999;", "?" },
        { "&# +65;", "A" }, // blanks and a sign before the digits
        { "&#\xA3\xAB\xA3\xB6\xA3\xB5;", "A" }, // full-width sign and digits
        { "&#65 and more;", "A" }, // everything up to the ";" is the entity
        { "&#12", "&#12" }, // no ";" after it
        { "a&#12 b", "a&#12 b" },
        { "&#\x81;65;", "" }, // a ";" inside a double-byte unit does not end the entity
        { "\x81&#65;", "\x81&#65;" }, // "&" is the second byte of a character here
        { "\xD6\xD0&#103;\xCE\xC4", "\xD6\xD0g\xCE\xC4" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode_entities(c.text), c.expected) << c.text;
}

TEST(DecodeEntities, NumericPassWorksBackwardsWithoutRevisitingItsOutput)
{
    struct Case
    {
        std::string text, expected;
    };
    const Case cases[] = {
        { "&#38;#39;", "&#39;" }, // the "&" produced is not read again
        { "&#65&#66;", "&#65B" }, // the later entity is taken first; the earlier one then has no ";"
        { "&&#35;5;", "&#5;" }, // a "#" produced does not make an "&#" with the "&" before it
        { "&#65&#59;", "A" }, // a ";" produced ends the earlier entity
        { "&#&#51;5;", "#" }, // a digit produced belongs to the earlier entity: 35
        { "&#6&#65301;;", "A" }, // so does a full-width digit: 6 and the full-width 5 produced give 65
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode_entities(c.text), c.expected) << c.text;
}

TEST(DecodeEntities, PumpsEventsOncePerNumericEntity)
{
    struct Case
    {
        std::string text;
        int pumps;
    };
    const Case cases[] = {
        { "&lt;&amp;&nbsp;", 0 },
        { "&#65;", 1 },
        { "&#65;x&#0;y&#x41;", 3 },
        { "&#65&#66;", 1 },
        { "&#12", 0 },
        { "&#65&#59;", 2 },
    };
    for (const auto& c : cases) {
        PumpCounter counter;
        decode_entities(c.text);
        EXPECT_EQ(counter.count, c.pumps) << c.text;
    }
}

namespace {

// The numeric pass as a plain loop over the text, replacing one entity at a time.
std::string decode_numeric_one_at_a_time(std::string text, int& pumps)
{
    long start = last_position_of(text, "&#");
    while (start > 0) {
        const long semicolon = position_of(text, ";", start);
        if (semicolon > 0) {
            const std::string body = middle_bytes(text, start + 2, semicolon - start - 2);
            text = first_bytes(text, start - 1) + numeric_entity_text(read_whole_number(body))
                + middle_bytes(text, semicolon + 1);
            ++pumps;
        }
        start = last_position_of(text, "&#", start);
    }
    return text;
}

} // namespace

TEST(DecodeEntities, NumericPassMatchesOneAtATimeReplacement)
{
    // Pieces that make entities, produce "&", "#", ";" and digits, and put "&" or ";" behind a lead byte.
    // None of them can spell a named entity, so only the numeric pass acts.
    const std::vector<std::string> pieces = { "&#", "&#", "&", "#", ";", ";", "0", "3", "5", "9", "35", "38", "59",
        "51", "65299", "128512", "228", " ", "-", "x", "a", "\xA3\xB5", "\xA3\xAD", "\x81", "\xD6\xD0" };
    std::mt19937 random(20240611);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::uniform_int_distribution<int> length(0, 30);
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        for (int n = length(random); n > 0; --n)
            text += pieces[pick(random)];
        int expected_pumps = 0;
        const std::string expected = decode_numeric_one_at_a_time(text, expected_pumps);
        PumpCounter counter;
        ASSERT_EQ(decode_entities(text), expected) << text;
        ASSERT_EQ(counter.count, expected_pumps) << text;
    }
}

TEST(WideToGbk, Cases)
{
    struct Case
    {
        std::string utf16le, expected;
    };
    const Case cases[] = {
        // clang-format off
        { "", "" },
        { std::string("A\0B\0", 4), "AB" },
        { std::string("A\0\0\0B\0", 6), "A" }, // ends at the first zero code unit
        { std::string("\0\x4E", 2), "\xD2\xBB" }, // 一: a zero byte inside a code unit does not end it
        { std::string("\x2D\x4E", 2), "\xD6\xD0" }, // 中
        { std::string("\xE4\0", 2), k_a_umlaut },
        { std::string("\x3D\xD8\x00\xDE", 4), k_grinning_face }, // a surrogate pair
        { std::string("\0\xD8\x41\0", 4), "?A" }, // a lone high surrogate
        { std::string("\0\xDC", 2), "?" }, // a lone low surrogate
        { std::string("\0\xD8", 2), "?" }, // a high surrogate at the end
        { std::string("A\0B", 3), "A?" }, // a final odd byte
        // clang-format on
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(wide_to_gbk(cases[i].utf16le), cases[i].expected) << "case " << i;
}

// A translation keeps "&lt;", "&gt;" and "&amp;" as entities where its source piece wrote them as entities (in
// markup they are characters, not tags); where the source had the bare character, they are decoded as always.
TEST(DecodeEntitiesKeeping, EntitiesTheSourceWroteStayEntities)
{
    struct Case
    {
        const char* source;
        const char* translation;
        const char* expected;
    };
    const Case cases[] = {
        { "if a &lt;b then", "si a &lt;b alors", "si a &lt;b alors" },
        { "if a <b then", "si a &lt;b alors", "si a <b alors" },
        { "x &gt; y", "x &gt; y", "x &gt; y" },
        { "x > y", "x &gt; y", "x > y" },
        { "Tom &amp; Jerry", "Tom &amp; Jerry", "Tom &amp; Jerry" },
        { "Tom & Jerry", "Tom &amp; Jerry", "Tom & Jerry" },
        { "&LT;b&GT;", "&lt;b&gt;", "&lt;b&gt;" }, // any case
        // Only the kinds the source wrote stay; the rest of the translation is decoded.
        { "a &lt; b", "&lt; &gt; &amp; &quot;&#65;", "&lt; > & \"A" },
        { "&amp;lt; shows an entity", "&amp;lt; montre", "&amp;lt; montre" },
        { "&lt;", "&amp;lt;", "&lt;" }, // decoded once, as always
        { "a &lt; b", "no entity", "no entity" },
        { "a &lt; b", "&l", "&l" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(decode_entities_keeping(c.translation, c.source), c.expected) << c.source;
    // Without entities in the source it is exactly decode_entities.
    const std::string mixed = "&lt;&amp;&#x41;&#66;&nbsp;&copy;";
    EXPECT_EQ(decode_entities_keeping(mixed, "plain <b> & text"), decode_entities(mixed));
}
