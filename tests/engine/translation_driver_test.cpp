/*
 * Runs the text translation engine against a fake HTTP service, an in-process pass translator or a
 * translation memory, and checks the exact bytes that come back together with the requests,
 * queries and report counts. The TranslateText fixture owns one FakeTranslationService and builds
 * every endpoint from its origin. Each case picks the service's mapping, dictionary, fault or
 * delay, then calls translate_text, translate_text_releasing or translate_text_with. The service
 * keeps its request log across calls, so a test that checks requests clears the log before each
 * case. Texts are written in UTF-8 and converted with gbk() before they reach the engine;
 * BracketPasses replaces the service entirely for the PlaceTranslations tests.
 */
#include <algorithm>
#include <cstdio>
#include <map>
#include <random>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "engine/translation_driver.h"
#include "memory/translation_memory.h"
#include "support/fake_translation_service.h"
#include "support/temporary_memory.h"
#include "text/unicode_conversion.h"

using namespace qj;
using qj::testing::FakeTranslationService;
using qj::testing::Fault;
using qj::testing::Mapping;

namespace qj {

// Compares only the four counts that report_of sets, so EXPECT_EQ on two reports ignores
// cancelled, retries, queries_sent, memory_hits and the other fields; tests that need those fields
// check them one at a time.
bool operator==(const TranslationReport& a, const TranslationReport& b)
{
    return a.pieces == b.pieces && a.requests_sent == b.requests_sent && a.requests_failed == b.requests_failed
        && a.pieces_untranslated == b.pieces_untranslated;
}

// Lets gtest print both reports in brace form when an EXPECT_EQ on reports fails.
std::ostream& operator<<(std::ostream& out, const TranslationReport& r)
{
    return out << "{pieces " << r.pieces << ", sent " << r.requests_sent << ", failed " << r.requests_failed
               << ", untranslated " << r.pieces_untranslated << "}";
}

} // namespace qj

using qj::testing::TemporaryMemory;

namespace {

// Builds the expected side of a report comparison; only the four compared counts are set and every
// other field keeps its default.
TranslationReport report_of(int pieces, int sent, int failed, int untranslated)
{
    TranslationReport report;
    report.pieces = pieces;
    report.requests_sent = sent;
    report.requests_failed = failed;
    report.pieces_untranslated = untranslated;
    return report;
}

// Texts in these tests are written in UTF-8 and converted; the engine works on GB18030.
std::string gbk(std::string_view utf8) { return utf8_to_text(utf8); }

// What the service's Rotate mapping makes of a text.
std::string rotated(std::string_view utf8) { return gbk(FakeTranslationService::rotate(utf8)); }

// Normal-mode settings. Judging by the Prefix cases, a cycle is one request out and one back. With
// stop_at_target the final return leg is dropped: normal(6, 7, 2, true) sends de→it, it→de, de→it,
// which is three requests instead of four.
TranslationSettings normal(int source, std::optional<int> target, int cycles = 1, bool stop_at_target = true)
{
    TranslationSettings settings;
    settings.source_language = source;
    settings.target_language = target;
    settings.cycle_count = cycles;
    settings.stop_at_target = stop_at_target;
    return settings;
}

// Professional-mode settings. In the cases, option 0 sends only Chinese runs (zh-CN→en), option 2
// sends English words en→zh-CN and option 3 sends them en→zh-TW. Options 7 and -1 behave like
// option 0; minimum is the phrase length below which a run is not sent.
TranslationSettings professional(int option, int minimum = 0)
{
    TranslationSettings settings;
    settings.professional_mode = true;
    settings.translation_option = option;
    settings.min_phrase_length = minimum;
    return settings;
}

// One line per sentence, numbered so that no line holds another.
std::string numbered_lines(int count)
{
    std::string text;
    for (int k = 1; k <= count; ++k) {
        char line[32];
        // Four digits keep every line the same width up to 9999, and the CRLF ending matches the
        // one rotated_lines appends, so the two outputs line up byte for byte.
        std::snprintf(line, sizeof line, "Sentence %04d\r\n", k);
        text += line;
    }
    return text;
}

std::string rotated_lines(int count, int kept_from, int kept_to)
{
    std::string text;
    for (int k = 1; k <= count; ++k) {
        char line[32];
        std::snprintf(line, sizeof line, "Sentence %04d", k);
        text += (k >= kept_from && k <= kept_to ? std::string(line) : rotated(line)) + "\r\n";
    }
    return text;
}

class TranslateText : public ::testing::Test
{
protected:
    // A timeout of 0 is passed through as given; only the fault test passes 1 second, so that
    // Fault::Stall ends within the test.
    ServiceEndpoint endpoint(int timeout_seconds = 0) const
    {
        ServiceEndpoint endpoint;
        endpoint.origin = service.origin();
        endpoint.timeout_seconds = timeout_seconds;
        return endpoint;
    }

    // The report pointer may be null; the engine then writes no report.
    std::string translate(std::string_view input, const TranslationSettings& settings,
        TranslationReport* report = nullptr, int timeout_seconds = 0)
    {
        return translate_text(input, settings, endpoint(timeout_seconds), report);
    }

    // Shared by every case of a test; its mapping, dictionary, fault and request log persist from
    // case to case until they are reset.
    FakeTranslationService service;
};

} // namespace

TEST_F(TranslateText, LanguagesPassesAndOutOfRangeSettings)
{
    service.set_mapping(Mapping::Prefix);
    struct Direction
    {
        std::string source, target;
    };
    struct Case
    {
        const char* what;
        TranslationSettings settings;
        std::vector<Direction> requests;
        const char* expected;
    };
    // Every case translates the same one-piece paragraph. Prefix marks a reply with its target
    // code, so the expected text shows which leg produced it. Round trips ("and back", "two
    // cycles") come back without a mark. In professional option 0 only the Chinese run is sent, so
    // the mark sits before it and not before "Hello".
    const Case cases[] = {
        { "absent target: English; source 9: Chinese", normal(9, std::nullopt), { { "zh-CN", "en" } },
            "<p>en:Hello \xE4\xB8\xAD\xE6\x96\x87</p>" },
        { "source -1, target 8", normal(-1, 8), { { "zh-CN", "en" } }, "<p>en:Hello \xE4\xB8\xAD\xE6\x96\x87</p>" },
        { "target -1", normal(5, -1), { { "ru", "en" } }, "<p>en:Hello \xE4\xB8\xAD\xE6\x96\x87</p>" },
        { "Japanese into French", normal(3, 4), { { "ja", "fr" } }, "<p>fr:Hello \xE4\xB8\xAD\xE6\x96\x87</p>" },
        { "one cycle and back", normal(3, 4, 1, false), { { "ja", "fr" }, { "fr", "ja" } },
            "<p>Hello \xE4\xB8\xAD\xE6\x96\x87</p>" },
        { "cycle count 0 is 1", normal(3, 4, 0, false), { { "ja", "fr" }, { "fr", "ja" } },
            "<p>Hello \xE4\xB8\xAD\xE6\x96\x87</p>" },
        { "two cycles stopping at the target", normal(6, 7, 2, true),
            { { "de", "it" }, { "it", "de" }, { "de", "it" } }, "<p>it:Hello \xE4\xB8\xAD\xE6\x96\x87</p>" },
        { "two cycles", normal(6, 7, 2, false), { { "de", "it" }, { "it", "de" }, { "de", "it" }, { "it", "de" } },
            "<p>Hello \xE4\xB8\xAD\xE6\x96\x87</p>" },
        { "option 0", professional(0), { { "zh-CN", "en" } }, "<p>Hello en:\xE4\xB8\xAD\xE6\x96\x87</p>" },
        { "option 7 is option 0", professional(7), { { "zh-CN", "en" } }, "<p>Hello en:\xE4\xB8\xAD\xE6\x96\x87</p>" },
        { "option -1 is option 0", professional(-1), { { "zh-CN", "en" } },
            "<p>Hello en:\xE4\xB8\xAD\xE6\x96\x87</p>" },
        { "option 2", professional(2, 2), { { "en", "zh-CN" } }, "<p>zh-CN:Hello \xE4\xB8\xAD\xE6\x96\x87</p>" },
        { "option 3", professional(3, 2), { { "en", "zh-TW" } }, "<p>zh-TW:Hello \xE4\xB8\xAD\xE6\x96\x87</p>" },
    };
    for (const auto& c : cases) {
        TranslationSettings settings = c.settings;
        // Professional cases overwrite the language, cycle and stop settings with values that
        // would change the requests in normal mode; identical results prove professional mode
        // ignores them.
        if (settings.professional_mode) {
            // Professional mode ignores the language choices, the cycles and stop_at_target.
            settings.source_language = 5;
            settings.target_language = 6;
            settings.cycle_count = 3;
            settings.stop_at_target = false;
        }
        service.clear_requests();
        TranslationReport report;
        EXPECT_EQ(translate(gbk("<p>Hello 中文</p>"), settings, &report), gbk(c.expected)) << c.what;
        const auto requests = service.requests();
        ASSERT_EQ(requests.size(), c.requests.size()) << c.what;
        for (std::size_t r = 0; r < requests.size(); ++r) {
            EXPECT_EQ(requests[r].source, c.requests[r].source) << c.what;
            EXPECT_EQ(requests[r].target, c.requests[r].target) << c.what;
            // Each pass fits in one request, and request numbering starts again at 1 in every
            // pass.
            EXPECT_EQ(requests[r].request_number, 1) << c.what;
            EXPECT_TRUE(requests[r].well_formed) << c.what;
        }
        // One piece whatever the number of passes; requests_sent equals the number of directions
        // expected for the case.
        EXPECT_EQ(report, report_of(1, static_cast<int>(c.requests.size()), 0, 0)) << c.what;
    }
}

TEST_F(TranslateText, WithoutPiecesTheInputComesBackAndNothingIsSent)
{
    struct Case
    {
        const char* what;
        std::string input;
        TranslationSettings settings;
    };
    const Case cases[] = {
        { "empty", "", normal(0, 2) },
        { "empty, professional", "", professional(2) },
        { "tags and blanks only", "<html>\r\n <p> \t</p>\n\xA1\xA1<br/></html>", normal(0, 2) },
        { "no Chinese for option 0", "<p>Only English, 123.</p>", professional(0) },
        { "only short words for option 2", "<p>a b 42 mp3 x1</p>", professional(2, 2) },
        { "Chinese runs below the minimum", gbk("中文，好。"), professional(1, 3) },
    };
    for (const auto& c : cases) {
        TranslationReport report;
        // A nonzero value shows that the engine resets the report even when nothing is translated,
        // since the expected report is all defaults.
        report.pieces = 99;
        EXPECT_EQ(translate(c.input, c.settings, &report), c.input) << c.what;
        EXPECT_EQ(report, TranslationReport {}) << c.what;
        // A text handed over comes back whole too.
        EXPECT_EQ(translate_text_releasing(c.input, c.settings, endpoint()), c.input) << c.what;
    }
    // Across all six cases, including both professional ones, not a single request reaches the
    // service.
    EXPECT_EQ(service.request_count(), 0);
}

TEST_F(TranslateText, EachTranslationGoesWhereItsPieceWasCut)
{
    service.set_mapping(Mapping::Rotate);
    struct Case
    {
        const char* what;
        TranslationSettings settings;
        std::map<std::string, std::string> dictionary; // query -> translation, UTF-8
        const char* input; // UTF-8
        const char* expected; // UTF-8
        std::vector<std::string> queries_sent; // UTF-8, in order, when checked
    };
    // Worked cases: with cat→"dog house" and dog→"hound", the second line gets "hound" while the
    // first keeps "dog house", so replacements go by position, not by searching. With
    // professional(2, 3), "mp3", "b2" and "000208D5" are not sent because they hold digits, and
    // "no" is not sent because it is shorter than 3. CamelCase words are sent split but replaced
    // as one word.
    const Case cases[] = {
        { "same sentence twice", normal(2, 0), {}, "Hello\nsay\nHello\n", "Uryyb\nfnl\nUryyb\n", {} },
        { "later piece inside an earlier translation", normal(2, 0), { { "cat", "dog house" }, { "dog", "hound" } },
            "cat\ndog", "dog house\nhound", {} },
        { "a piece whose text stands earlier in a tag", professional(2, 2), { { "class", "类" } },
            "<p class=x>class</p>", "<p class=x>类</p>", { "class" } },
        { "a one-letter title and a word of an address", normal(2, 0), { { "t", "T" }, { "debian", "D" } },
            "<html><head><title>t</title><link href=\"debian.css\"></head><p>debian</p>",
            "<html><head><title>T</title><link href=\"debian.css\"></head><p>D</p>", {} },
        { "CamelCase sent split, replaced whole", professional(2),
            { { "Ignore Remote Requests", "忽略" }, { "i Phone", "手机" }, { "HTMLParser", "解析器" },
                { "and", "和" } },
            "IgnoreRemoteRequests, iPhone and HTMLParser.", "忽略, 手机 和 解析器.",
            { "Ignore Remote Requests", "i Phone", "and", "HTMLParser" } },
        { "words with digits and short words", professional(2, 3),
            { { "foo_bar", "甲" }, { "yes", "是" }, { "no", "否" } }, "mp3 b2 000208D5 foo_bar yes no",
            "mp3 b2 000208D5 甲 是 no", { "foo_bar", "yes" } },
        { "no minimum", professional(2, 0), { { "yes", "是" }, { "no", "否" } }, "yes, no", "是, 否", { "yes", "no" } },
        { "Chinese minimum", professional(0, 3), { { "三个字", "three" } }, "中文，三个字。", "中文，three。",
            { "三个字" } },
        { "option 1 joins letter-space-letter", professional(1), { { "中文", "a b c" }, { "好", "Hello big world" } },
            "中文 好", "aB c HelloBigWorld", {} },
        { "quote, apostrophe, markup and ampersand in a translation", normal(2, 0),
            { { "Hello", "l'homme \"x\" & <y> <i>z</i> &amp;" } }, "<p>Hello</p>",
            "<p>l'homme \"x\" & &lt;y&gt; &lt;i&gt;z&lt;/i&gt; &amp;</p>", {} },
        { "the same in professional mode", professional(2), { { "Hello", "l'homme \"x\" & <b>" } }, "Hello",
            "l'homme \"x\" & &lt;b&gt;", {} },
        { "brackets that make no markup stay", normal(2, 0), { { "Hello", "a < b, c > d" } }, "<p>Hello</p>",
            "<p>a < b, c > d</p>", {} },
        { "annotated sentences lose their source", normal(2, 0), {}, "<p>Hello! Bye?</p>", "<p> Uryyb!  Olr?</p>",
            { "Hello! Bye?" } },
    };
    for (const auto& c : cases) {
        service.clear_requests();
        service.set_dictionary(c.dictionary);
        EXPECT_EQ(translate(gbk(c.input), c.settings), gbk(c.expected)) << c.what;
        // Cases with an empty queries_sent list check only the output text.
        if (c.queries_sent.empty())
            continue;
        std::vector<std::string> sent;
        // Flattens the queries of all requests in sending order, so the comparison also checks
        // order across requests.
        for (const auto& request : service.requests())
            sent.insert(sent.end(), request.queries.begin(), request.queries.end());
        EXPECT_EQ(sent, c.queries_sent) << c.what;
    }
}

TEST_F(TranslateText, ArticleMarkupEntitiesAndBlocksStayAsTheyAre)
{
    service.set_mapping(Mapping::Rotate);
    // The dictionary key keeps its entities, so the query is sent with "&lt;" and "&gt;" as
    // written, and the reply's entities are put back unchanged.
    service.set_dictionary({ { "&lt;tag&gt; here", "&lt;Etikett&gt; hier" } });
    // The script's own "Hello. World" must come back unrotated in the blocks case, because block
    // content is never cut into pieces.
    const std::string script = "<script>var s = 'Hello. World';</script>";
    struct Case
    {
        const char* what;
        TranslationSettings settings;
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        { "normal mode", normal(2, 0), "<p>Use <i>this</i> and <b>that</b> &lt;tag&gt; here</p>",
            "<p>Hfr <i>guvf</i> naq <b>gung</b> &lt;Etikett&gt; hier</p>" },
        { "professional mode", professional(0), gbk("<p><i>中文</i> <b>&lt;中&gt;</b>&amp;</p>"),
            gbk("<p><i>") + rotated("中文") + "</i> <b>&lt;" + rotated("中") + "&gt;</b>&amp;</p>" },
        { "blocks", normal(2, 0), script + "\r\n<p>Hello</p>" + script + "Bye",
            script + "\r\n<p>Uryyb</p>" + script + "Olr" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(translate(c.input, c.settings), c.expected) << c.what;
}

TEST_F(TranslateText, FailedRequestKeepsExactlyItsPiecesInPlace)
{
    service.set_mapping(Mapping::Rotate);
    const std::string input = numbered_lines(450);
    const std::string expected = rotated_lines(450, 201, 400);
    for (Fault fault : { Fault::TooManyRequests, Fault::ForbiddenJson, Fault::HtmlPage, Fault::ShortArray,
             Fault::DropConnection, Fault::NotJson, Fault::Stall }) {
        service.clear_requests();
        // The second argument picks the request number that gets the fault; the service is reset
        // with clear_requests before each fault kind.
        service.set_fault(fault, 2);
        TranslationReport report;
        // The 1-second timeout is what ends the Stall fault's request.
        EXPECT_EQ(translate(input, normal(2, 0), &report, 1), expected) << static_cast<int>(fault);
        EXPECT_EQ(report, report_of(450, 3, 1, 200)) << static_cast<int>(fault);
    }
}

// 200 sentences of real length make one request of some 30 KB: the whole batch goes out and comes back.
TEST_F(TranslateText, FullBatchOfRealSentencesGoesThroughInOneRequest)
{
    service.set_mapping(Mapping::Rotate);
    std::string input;
    std::string expected;
    for (int k = 1; k <= 200; ++k) {
        char line[200];
        std::snprintf(line, sizeof line,
            "Sentence %03d tells of the river, the mill and the long road home, as every traveller of the valley "
            "has heard it told",
            k);
        input += std::string(line) + "\r\n";
        expected += rotated(line) + "\r\n";
    }
    TranslationReport report;
    EXPECT_EQ(translate(input, normal(2, 0), &report), expected);
    TranslationReport expected_report;
    expected_report.pieces = 200;
    expected_report.requests_sent = 1;
    EXPECT_EQ(report, expected_report);
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].queries.size(), 200u);
    // The body size confirms that a large batch is sent as one request and not split by size.
    EXPECT_GT(requests[0].body.size(), 20000u);
}

// A byte that is no character reads as "?" where pieces are cut: outside the blocks it becomes that "?" in the
// text too, so the pieces around it are found and translated; a block keeps its own bytes, and so does a lone lead
// byte just before it, which goes with the block.
TEST_F(TranslateText, BytesThatAreNoCharacterDoNotLosePieces)
{
    service.set_mapping(Mapping::Rotate);
    struct Case
    {
        const char* what;
        std::string input;
        TranslationSettings settings;
        std::string expected;
    };
    // A script block with bytes that form no character in its string; the test expects these bytes
    // back unchanged.
    const std::string script = "<script>s=\"\x93q\x94\"</script>";
    const Case cases[] = {
        { "normal mode", "ab\x80" + gbk("中文。next line"), normal(0, 2),
            rotated("ab?中文") + gbk("。") + rotated("next line") },
        { "professional mode", "\x80" + gbk("中文 abc"), professional(0), "?" + rotated("中文") + " abc" },
        { "a block keeps its bytes", "Hello\xFF" + script + " world", normal(2, 0),
            rotated("Hello") + "\xFF" + script + " " + rotated("world") },
    };
    for (const auto& c : cases) {
        TranslationReport report;
        EXPECT_EQ(translate(c.input, c.settings, &report), c.expected) << c.what;
        // Bytes that are no character must not cost any piece its translation.
        EXPECT_EQ(report.pieces_untranslated, 0) << c.what;
    }
}

TEST_F(TranslateText, UntranslatedPieceStillHoldsItsOwnOccurrence)
{
    // "Hello" is piece 1 (request 1, which fails) and piece 201 (request 2): the translation of piece 201 belongs on
    // the last line, not on the first line that kept its source text.
    service.set_mapping(Mapping::Rotate);
    service.set_fault(Fault::TooManyRequests, 1);
    const std::string input = "Hello\r\n" + numbered_lines(199) + "Hello\r\n";
    TranslationReport report;
    // Only the last line is rotated; the first "Hello" belongs to the failed request and keeps its
    // source.
    EXPECT_EQ(translate(input, normal(2, 0), &report), "Hello\r\n" + numbered_lines(199) + "Uryyb\r\n");
    // 201 pieces: request 1 holds 200 and fails, request 2 holds 1 and succeeds.
    EXPECT_EQ(report, report_of(201, 2, 1, 200));
}

TEST_F(TranslateText, QueryThatFailedIsNotSentInLaterPasses)
{
    service.set_mapping(Mapping::Rotate);
    const std::string input = numbered_lines(201);
    struct Case
    {
        const char* what;
        int failing_request;
        std::size_t queries_in_third_request;
        TranslationReport report;
    };
    // Pass 1 sends requests 1 (200 queries) and 2 (1 query); pass 2 sends what is left, again from tc=1.
    const Case cases[] = {
        { "last piece fails on the way there", 2, 200, report_of(201, 3, 1, 1) },
        { "first 200 fail on the way back", 3, 200, report_of(201, 4, 1, 200) },
    };
    for (const auto& c : cases) {
        service.clear_requests();
        service.set_fault(Fault::HtmlPage, c.failing_request);
        TranslationReport report;
        // Rotating twice gives the source again, and untranslated pieces keep it: the input comes back.
        EXPECT_EQ(translate(input, normal(2, 0, 1, false), &report), input) << c.what;
        EXPECT_EQ(report, c.report) << c.what;
        const auto requests = service.requests();
        ASSERT_GE(requests.size(), 3u);
        // The third request is the first of pass 2, so its request number starts again at 1.
        EXPECT_EQ(requests[2].request_number, 1) << c.what;
        EXPECT_EQ(requests[2].queries.size(), c.queries_in_third_request) << c.what;
    }
}

// Generated articles against a service that gives every query back unchanged: tags, blocks, text without "&" in
// several scripts, repeated sentences, both line-break styles. Whatever the mode, the article must come back byte
// for byte. (No CamelCase words: their queries are split, so their translations differ from the piece.)
TEST_F(TranslateText, IdentityServiceGivesEveryArticleBackUnchanged)
{
    service.set_mapping(Mapping::Identity);
    const std::vector<std::string> words = { "Hello", "world", "foo_bar", "mp3", "don't", "\"quoted\"", "say,",
        "HTMLParser", "a", "I", gbk("中文"), gbk("翻译"), gbk("句子"), gbk("你好，"), gbk("ひらがな"), gbk("Привет"),
        gbk("Ü"), "\x94\x39\xFC\x36" /* U+1F600 */, "\x81\x30\x89\x38" /* U+00E4 */, "42", "x=1", "(b)", "ok.",
        gbk("全角　空格") };
    const std::vector<std::string> tags = { "<p>", "</p>", "<br/>", "<div class=\"note\">", "</div>", "<i>", "</i>",
        "<b>", "</b>", "<a href='x?y=1'>" };
    const std::vector<std::string> blocks = { "<script>var a = 'Hello. World';</script>",
        "<style>p { color: red }</style>", "<object data=x>Hello</object>", "<!--script>x</script>" };
    const std::vector<std::string> breaks = { "\r\n", "\n", ". ", gbk("。"), gbk("！"), "\t", " " };
    // A fixed seed makes the 40 generated articles the same on every run, so a failure can be
    // reproduced.
    std::mt19937 random(20261212);
    // Picks one element uniformly enough for test purposes; the caller's vector must not be empty.
    const auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
    const TranslationSettings settings[] = { normal(2, 0), professional(0), professional(1), professional(2, 2) };

    for (int article = 0; article < 40; ++article) {
        std::vector<std::string> sentences;
        for (int s = 0; s < 6; ++s) {
            std::string sentence = pick(words);
            for (int w = static_cast<int>(random() % 6); w > 0; --w)
                sentence += " " + pick(words);
            sentences.push_back(sentence);
        }
        std::string input;
        // Counts down from random() % 40 to 0 inclusive, so each article has between 1 and 40
        // parts.
        for (int part = static_cast<int>(random() % 40); part >= 0; --part) {
            switch (random() % 4) {
            case 0:
                input += pick(tags);
                break;
            case 1:
                input += pick(blocks);
                break;
            default:
                // A sentence always comes with a break after it, so sentences that repeat also
                // meet different neighbours.
                input += sentences[random() % sentences.size()] + pick(breaks);
            }
        }
        for (const auto& s : settings) {
            TranslationReport report;
            // ASSERT stops at the first failing article and prints its input, which is enough to
            // replay it with the fixed seed.
            ASSERT_EQ(translate(input, s, &report), input) << "article " << article << ": " << input;
            EXPECT_EQ(report.pieces_untranslated, 0);
            // Each settings value is checked through both the copying and the releasing entry
            // points.
            ASSERT_EQ(translate_text_releasing(input, s, endpoint()), input) << "article " << article;
        }
    }
}

namespace {

// An English page whose words repeat: a few hundred distinct words, thousands of occurrences.
std::string english_page(int paragraphs)
{
    // Sixteen common words make most occurrences repeats, which gives the product policy duplicate
    // queries to merge.
    const std::vector<std::string> words = { "the", "of", "service", "is", "and", "translation", "page", "a",
        "memory", "request", "reply", "to", "in", "that", "every", "word" };
    // A fixed seed keeps the page identical between the plain run and the policy run of a case.
    std::mt19937 random(16);
    std::string page;
    for (int p = 0; p < paragraphs; ++p) {
        page += "<p>";
        for (int w = 0; w < 40; ++w)
            page += words[random() % words.size()] + (w % 9 == 8 ? "x" + std::to_string(p) : "") + " ";
        page += "end.</p>\r\n";
    }
    return page;
}

} // namespace

TEST_F(TranslateText, ProductPolicyGivesThePlainResultWithEachQuerySentOnce)
{
    service.set_mapping(Mapping::Rotate);
    struct Case
    {
        const char* what;
        TranslationSettings settings;
        std::string page;
    };
    const Case cases[] = { { "professional, English words", professional(2), english_page(60) },
        { "normal, repeated paragraphs", normal(2, 0), english_page(4) + english_page(4) } };
    for (const auto& c : cases) {
        service.clear_requests();
        TranslationReport plain_report;
        const std::string plain = translate(c.page, c.settings, &plain_report);
        // The request count of the plain run is the ceiling the policy run must not exceed.
        const int plain_requests = service.request_count();

        service.clear_requests();
        ServiceEndpoint endpoint;
        endpoint.origin = service.origin();
        // Same origin as the plain run; only the policy differs, so any difference in output comes
        // from the policy.
        endpoint.policy = product_service_policy();
        TranslationReport report;
        EXPECT_EQ(translate_text(c.page, c.settings, endpoint, &report), plain) << c.what;
        EXPECT_EQ(plain_report.pieces_untranslated, 0) << c.what;
        EXPECT_EQ(report.pieces_untranslated, 0) << c.what;
        // Requests whose source is "en" are counted as one direction and all others as the second,
        // so the same query sent once each way is not counted as a repeat.
        std::map<std::pair<int, std::string>, int> times_sent; // (pass direction, query) → times
        for (const auto& request : service.requests()) {
            for (const auto& query : request.queries)
                ++times_sent[{ request.source == "en" ? 1 : 2, query }];
        }
        // Every query must reach the service exactly once per direction under the product policy.
        for (const auto& [query, times] : times_sent)
            EXPECT_EQ(times, 1) << c.what << ": " << query.second;
        EXPECT_EQ(report.queries_sent, static_cast<int>(times_sent.size())) << c.what;
        EXPECT_EQ(report.distinct_queries, report.queries_sent) << c.what;
        // The plain run resends repeated queries, so merging them must send strictly fewer.
        EXPECT_LT(report.queries_sent, plain_report.queries_sent) << c.what;
        EXPECT_LE(report.requests_sent, plain_requests) << c.what;
    }
}

TEST_F(TranslateText, StopRequestKeepsTheSourceOfEveryPieceNotYetTranslated)
{
    service.set_mapping(Mapping::Rotate);
    // Each reply is delayed by 50 ms, so the stop hook is polled while a request is still open.
    service.set_delay_ms(50);
    const std::string input = numbered_lines(450);
    TranslationSettings settings = normal(2, 0);
    // The stop hook answers true once two requests have reached the service. The expected results
    // show that the second request's pieces are then dropped, and the third request is never sent.
    settings.hooks.stop_requested = [this] { return service.request_count() >= 2; };
    TranslationReport report;
    // The first request's pieces are translated; the second is abandoned, the third never sent.
    EXPECT_EQ(translate(input, settings, &report), rotated_lines(450, 201, 450));
    EXPECT_TRUE(report.cancelled);
    // 450 − 200 = 250 pieces keep their source: 200 from the abandoned request and 50 from the one
    // never sent.
    EXPECT_EQ(report.pieces_untranslated, 250);
    EXPECT_EQ(service.request_count(), 2);
}

TEST_F(TranslateText, DeadServiceEndsTheTranslationAndSaysWhy)
{
    ServiceEndpoint endpoint;
    endpoint.origin = qj::testing::refusing_origin();
    // One retry and no waiting keep the test fast against an origin that refuses connections.
    endpoint.policy.retries = 1;
    endpoint.policy.max_wait_seconds = 0;
    const std::string input = numbered_lines(1000);
    TranslationReport report;
    // Three cycles without stopping would make six passes; the expected counts show the engine
    // gives up early and returns the input unchanged.
    EXPECT_EQ(translate_text(input, normal(2, 0, 3, false), endpoint, &report), input);
    EXPECT_TRUE(report.service_unavailable);
    EXPECT_FALSE(report.cancelled);
    // Only three requests are counted before the service is declared unavailable, and one of them
    // is counted as a retry.
    EXPECT_EQ(report.requests_sent, 3);
    EXPECT_EQ(report.retries, 1);
    EXPECT_EQ(report.pieces_untranslated, 1000);
    EXPECT_EQ(report.last_failure.kind, FailureKind::refused);
}

TEST_F(TranslateText, SecondRunFromTheMemorySendsNothingAndGivesTheSameBytes)
{
    ServiceEndpoint endpoint;
    endpoint.origin = service.origin();
    const TemporaryMemory file;
    // The memory lives in a temporary file shared by both runs through the same endpoint.
    endpoint.policy.memory = file.memory;
    // The appended paragraph adds a sentence query next to the page's repeated words.
    const std::string input = english_page(5) + "<p>Hello! Bye?</p>";
    TranslationReport first;
    // Two full cycles without stopping make four passes, so the memory also stores return-leg
    // translations.
    const std::string translated = translate_text(input, normal(2, 0, 2, false), endpoint, &first);
    EXPECT_GT(service.request_count(), 0);
    EXPECT_LT(first.memory_hits, first.distinct_queries); // later passes may meet queries of earlier ones

    service.clear_requests();
    TranslationReport second;
    // The second run must produce the same bytes from the memory alone.
    EXPECT_EQ(translate_text(input, normal(2, 0, 2, false), endpoint, &second), translated);
    EXPECT_EQ(service.request_count(), 0);
    EXPECT_EQ(second.requests_sent, 0);
    // Every distinct query is answered by the memory, and no memory problem is reported.
    EXPECT_EQ(second.memory_hits, second.distinct_queries);
    EXPECT_EQ(second.memory_problem, "");
}

namespace {

// Passes without a service: each query comes back upper-cased (ASCII letters) and in brackets «[…]», so every
// translated piece shows where it went; queries listed in `failing` get no translation.
struct BracketPasses
{
    // Every query the translator receives, in order, including those in failing.
    std::vector<std::string> sent;
    // Queries compared as engine bytes; tests convert them with gbk() before adding them here.
    std::vector<std::string> failing;
    // Replies given as raw bytes; they take precedence over the bracket form.
    std::map<std::string, std::string> replies;

    PassTranslator passes()
    {
        // Captures this, so the BracketPasses object must outlive every call of the returned
        // translator. The two language arguments are ignored.
        return [this](const std::vector<std::string_view>& queries, std::string_view, std::string_view) {
            // Slots that are never set stay without a translation; the expected untranslated
            // counts show such pieces keep their source.
            TranslationList list(queries.size());
            for (std::size_t k = 0; k < queries.size(); ++k) {
                sent.emplace_back(queries[k]);
                if (std::find(failing.begin(), failing.end(), queries[k]) != failing.end())
                    continue;
                if (const auto reply = replies.find(std::string(queries[k])); reply != replies.end()) {
                    list.set(k, reply->second);
                    continue;
                }
                std::string out = "[";
                for (char c : queries[k])
                    out += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
                list.set(k, out + "]");
            }
            return list;
        };
    }
};

TEST(PlaceTranslations, EachPieceAtItsOwnPlaceAndNothingElseChanges)
{
    struct Case
    {
        const char* what;
        TranslationSettings settings;
        const char* input; // UTF-8
        const char* expected; // UTF-8
        std::vector<std::string> failing = {};
        int untranslated = 0;
        std::map<std::string, std::string> replies = {}; // query -> reply, as bytes, instead of the brackets
    };
    // Professional option 2 sends single English words, which makes each word's place visible in
    // the brackets.
    const TranslationSettings words = professional(2);
    // Notable cases: "one" fails twice, so the untranslated count is 2. A translation that already
    // holds "[X]" is not searched for the later "[X]" piece. The query "a[#*1*#]" shows that the
    // object block is sent inside the sentence as a placeholder. When the reply's last byte would
    // join that placeholder, the piece is left untranslated. When a reply ends on an unpaired
    // byte, that byte becomes "?".
    const Case cases[] = {
        { "equal pieces each get their own translation", normal(2, 0), "<p>a</p><p>a</p>", "<p>[A]</p><p>[A]</p>" },
        { "a translation holding a later piece leaves that piece alone", normal(2, 0), "<b>x</b> [X]\n[X]",
            "<b>[X]</b> [[X]]\n[[X]]" },
        { "a failed piece keeps its source text at its place", normal(2, 0), "<p>one</p><p>two</p><p>one</p>",
            "<p>one</p><p>[TWO]</p><p>one</p>", { "one" }, 2 },
        { "the title, the stylesheet address and the charset stay", normal(2, 0),
            "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>t</title>"
            "<link rel=\"stylesheet\" href=\"debian.css\"></head><body><p class=\"filename\">debian</p></body></html>",
            "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>[T]</title>"
            "<link rel=\"stylesheet\" href=\"debian.css\"></head><body><p class=\"filename\">[DEBIAN]</p></body></html>" },
        { "a quoted \">\" does not end a tag", normal(2, 0), "<p title='a>b'>c</p>", "<p title='a>b'>[C]</p>" },
        { "comments, instructions and CDATA are markup as a whole", normal(2, 0),
            "<?xml version=\"1.0\"?><!-- a > b --><![CDATA[x > y]]>z", "<?xml version=\"1.0\"?><!-- a > b --><![CDATA[x > y]]>[Z]" },
        { "words only from text, no tag, attribute or entity name", words,
            "<a href=\"mailto:x@debian.org\" title=\"Mail\">Mail us</a> &lt;now&gt;",
            "<a href=\"mailto:x@debian.org\" title=\"Mail\">[MAIL] [US]</a> &lt;[NOW]&gt;" },
        { "a sentence holding a character outside GBK is translated", normal(0, 2), "<p>\xF0\x9F\x98\x80 ok</p>",
            "<p>[\xF0\x9F\x98\x80 OK]</p>" },
        { "a decoded \"<\" that would open a tag with the block after it stays a reference", normal(2, 0),
            "&#60;b<style>p{}</style>", "[&lt;B<style>p{}</style>]" },
        { "a block pattern inside a comment leaves the comment whole", normal(2, 0), "<!--script>x/script> abc -->",
            "<!--script>x/script> abc -->" },
        { "a style that never closes holds the rest", normal(2, 0), "<style>p{}/style> abc",
            "<style>p{}/style> abc" },
        { "a translation whose last character would swallow a placeholder is not used", normal(2, 0),
            "a<object data=\"y\">z</object>", "a<object data=\"y\">z</object>", {}, 1, { { "a[#*1*#]", "\xC4[#*1*#]" } } },
        { "a translation ending in half a character gets a \"?\" for it", normal(2, 0), "b<br>c", "哪?<br>[C]", {}, 0,
            { { "b", "\xC4\xC4\xC4" } } },
        { "a script pattern inside a quoted value is no block", normal(2, 0), "abc<b x=\"<script>\">y/script>",
            "[ABC]<b x=\"<script>\">[Y/SCRIPT>]" },
    };
    for (const Case& c : cases) {
        BracketPasses service;
        // The failing list is written in UTF-8 and converted, because the translator compares
        // against the bytes it receives.
        for (const auto& query : c.failing)
            service.failing.push_back(gbk(query));
        // Replies are used as given bytes, with no conversion, so they can hold bytes that are no
        // character.
        service.replies = c.replies;
        TranslationReport report;
        EXPECT_EQ(translate_text_with(gbk(c.input), c.settings, service.passes(), &report), gbk(c.expected))
            << c.what;
        EXPECT_EQ(report.pieces_untranslated, c.untranslated) << c.what;
    }
}

TEST(PlaceTranslations, WhatTheAuthorMarkedAndCodeStay)
{
    // The page mixes code elements, a translate="no" paragraph, a notranslate class whose child
    // sets translate="yes", and two pre blocks, one with translate="yes".
    const std::string page = "<p>Run <code>make all</code> or <kbd>q</kbd>.</p>"
                             "<p translate=\"no\">Debian <b>GNU</b></p>"
                             "<div class=\"x notranslate\">Keep <span translate=\"yes\">but this</span></div>"
                             "<pre>ls -l</pre><pre translate=\"yes\">say</pre><p>end</p>";
    struct Case
    {
        const char* what;
        TranslationSettings settings;
        std::string expected;
    };
    TranslationSettings keep = normal(2, 0);
    keep.keep_code = true;
    TranslationSettings keep_words = professional(2);
    keep_words.keep_code = true;
    // In all three cases, the translate="no" paragraph and the notranslate text stay, while the
    // translate="yes" span and pre are always translated. keep_code only decides whether code, kbd
    // and the plain pre are kept. Professional mode sends words one by one, so "but this" becomes
    // two brackets and the final "." is not sent.
    const Case cases[] = {
        { "code kept, normal mode", keep,
            "<p>[RUN] <code>make all</code> [OR] <kbd>q</kbd>[.]</p>"
            "<p translate=\"no\">Debian <b>GNU</b></p>"
            "<div class=\"x notranslate\">Keep <span translate=\"yes\">[BUT THIS]</span></div>"
            "<pre>ls -l</pre><pre translate=\"yes\">[SAY]</pre><p>[END]</p>" },
        { "code translated, normal mode", normal(2, 0),
            "<p>[RUN] <code>[MAKE ALL]</code> [OR] <kbd>[Q]</kbd>[.]</p>"
            "<p translate=\"no\">Debian <b>GNU</b></p>"
            "<div class=\"x notranslate\">Keep <span translate=\"yes\">[BUT THIS]</span></div>"
            "<pre>[LS -L]</pre><pre translate=\"yes\">[SAY]</pre><p>[END]</p>" },
        { "code kept, professional mode", keep_words,
            "<p>[RUN] <code>make all</code> [OR] <kbd>q</kbd>.</p>"
            "<p translate=\"no\">Debian <b>GNU</b></p>"
            "<div class=\"x notranslate\">Keep <span translate=\"yes\">[BUT] [THIS]</span></div>"
            "<pre>ls -l</pre><pre translate=\"yes\">[SAY]</pre><p>[END]</p>" },
    };
    for (const Case& c : cases) {
        BracketPasses service;
        // No report is requested here, so the report pointer is left at its null default.
        EXPECT_EQ(translate_text_with(page, c.settings, service.passes()), c.expected) << c.what;
    }
}

} // namespace
