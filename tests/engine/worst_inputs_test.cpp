// Hostile and degenerate articles through the whole engine against a service that gives every query back
// unchanged: whatever the input, the article must come back byte for byte (a piece too long for one request keeps
// its source text; a byte that is no character outside the blocks comes back as "?"), in normal mode and in
// professional mode for Chinese and for English words.

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "engine/translation_driver.h"
#include "support/fake_translation_service.h"
#include "text/unicode_conversion.h"

using namespace qj;
using qj::testing::FakeTranslationService;
using qj::testing::Mapping;

namespace {

std::string gbk(std::string_view utf8) { return utf8_to_text(utf8); }

TranslationSettings mode(bool professional, int option)
{
    TranslationSettings settings;
    settings.source_language = 2;
    settings.target_language = 0;
    settings.professional_mode = professional;
    settings.translation_option = option;
    return settings;
}

std::string repeated(std::string_view part, int count)
{
    std::string text;
    for (int k = 0; k < count; ++k)
        text += part;
    return text;
}

} // namespace

TEST(WorstInputs, IdentityServiceGivesTheArticleBack)
{
    FakeTranslationService service;
    service.set_mapping(Mapping::Identity);
    ServiceEndpoint endpoint;
    endpoint.origin = service.origin();

    struct Case
    {
        const char* what;
        std::string input;
    };
    const Case cases[] = {
        { "the user's own placeholder before a block", "Hello [#*1*#] world. <script>x</script> after [#*1*#]" },
        { "the user's placeholders around two blocks, Chinese",
            gbk("中文[#*2*#]中文<script>x</script>中<style>y</style>[#*1*#]") },
        { "a placeholder that starts on a unit's second byte", "\xD6[#*1*#] <script>x</script>" },
        { "a placeholder with a huge number", "[#*999999999*#] <script>x</script>" },
        { "lead byte as the last byte", gbk("Hello 中文") + "\xD6" },
        { "invalid trail bytes", gbk("中文") + "\x81\x21word \xD6\x7F end \x81\x30 x \xFF\xFF" + gbk("文") },
        { "unclosed script", "Hello <script var x = 1; world. More <script>text" },
        { "10 MB of < without >", std::string(10 * 1024 * 1024, '<') },
        { "201 identical sentences", repeated("Same sentence here.\r\n", 201) },
    };
    const TranslationSettings settings[] = { mode(false, 0), mode(true, 0), mode(true, 2) };
    for (const auto& c : cases) {
        for (const auto& s : settings) {
            SCOPED_TRACE(std::string(c.what)
                + (s.professional_mode ? ", option " + std::to_string(s.translation_option) : ", normal mode"));
            // Bytes that are no character come back as the "?" they read as.
            EXPECT_EQ(translate_text(c.input, s, endpoint), with_invalid_bytes_as_question_marks(c.input));
        }
    }
}

// A reply that adds or drops the placeholder of a protected block would move or lose the block: such a
// translation is not used and its piece keeps its source text. A placeholder the piece held and the
// translation keeps is fine, and so is a reply that holds markup.
TEST(WorstInputs, RepliesThatMoveOrLoseABlockAreNotUsed)
{
    FakeTranslationService service;
    service.set_mapping(Mapping::Identity);
    ServiceEndpoint endpoint;
    endpoint.origin = service.origin();
    const std::string blocks = " <script>x</script> Bye. <style>y</style>";
    struct Case
    {
        const char* what;
        TranslationSettings settings;
        std::map<std::string, std::string> dictionary;
        std::string input, expected;
        int untranslated;
    };
    const Case cases[] = {
        { "a block's placeholder added", mode(false, 0), { { "Hello", "[#*1*#]" } }, "Hello." + blocks,
            "Hello." + blocks, 1 },
        { "the same, professional", mode(true, 2), { { "Hello", "[#*2*#] x" } }, "Hello." + blocks, "Hello." + blocks,
            1 },
        { "a block's placeholder dropped", mode(false, 0), { { "Hi [#*1*#] there.", "Salut." } },
            "Hi <script>x</script> there.", "Hi <script>x</script> there.", 1 },
        { "a block's placeholder kept", mode(false, 0), { { "Hi [#*1*#] there.", "Salut [#*1*#] la." } },
            "Hi <script>x</script> there.", "Salut <script>x</script> la.", 0 },
        { "the user's own placeholder in a reply", mode(false, 0), { { "Hello", "[#*1*#] x" } },
            "Hello." + blocks + " [#*1*#]", "[#*1*#] x." + blocks + " [#*1*#]", 0 },
        { "markup in a reply", mode(true, 2), { { "Hello", "<script>alert(1)</script>" } }, "Hello.",
            "&lt;script&gt;alert(1)&lt;/script&gt;.", 0 },
    };
    for (const auto& c : cases) {
        service.set_dictionary(c.dictionary);
        TranslationReport report;
        EXPECT_EQ(translate_text(c.input, c.settings, endpoint, &report), c.expected) << c.what;
        EXPECT_EQ(report.pieces_untranslated, c.untranslated) << c.what;
    }
}
