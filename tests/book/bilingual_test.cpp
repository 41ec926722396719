/*
 * Tests for bilingual output. bilingual_html interleaves translated copies of running-text
 * elements after their originals, adds one style rule to the head and reports through an optional
 * flag whether the two pages lined up. The HTML cases are also run on pages produced by
 * translate_text against a fake service in both engine modes. Plain-text interleaving, the target
 * language code and markup detection are checked at the end.
 */
#include <gtest/gtest.h>

#include "book/bilingual.h"
#include "engine/translation_driver.h"
#include "support/fake_translation_service.h"
#include "text/unicode_conversion.h"

using namespace qj;
using qj::testing::FakeTranslationService;
using qj::testing::Mapping;

namespace {

// The page without the one style rule that bilingual output adds, which the cases below do not repeat.
std::string without_style(std::string page)
{
    // Only the style block that starts with the translation rule is removed, so a page's own style
    // elements stay; the 8 is the length of "</style>", so the erase also takes the closing tag.
    const std::size_t begin = page.find("<style type=\"text/css\">.qj-translation");
    if (begin != std::string::npos)
        page.erase(begin, page.find("</style>", begin) + 8 - begin);
    return page;
}

TEST(BilingualHtml, PutsEachTranslatedParagraphAfterItsOriginal)
{
    struct Case
    {
        const char* what;
        std::string original, translated, expected;
    };
    // Every copy carries these attributes: the translation class, and a lang value taken from
    // style.target_language, which is set to "de" below.
    const std::string copy = " class=\"qj-translation\" lang=\"de\"";
    const Case cases[] = {
        { "paragraphs and headings", "<h1>Title</h1><p>One.</p>", "<h1>TITEL</h1><p>EINS.</p>",
            "<h1>Title</h1><h1" + copy + ">TITEL</h1><p>One.</p><p" + copy + ">EINS.</p>" },
        { "a li holding p is copied per p", "<ul><li><p>a</p><p>b</p></li></ul>", "<ul><li><p>A</p><p>B</p></li></ul>",
            "<ul><li><p>a</p><p" + copy + ">A</p><p>b</p><p" + copy + ">B</p></li></ul>" },
        { "inline markup travels with the copy; ids are suffixed",
            "<p id=\"x\">Hi <a id=\"y\" href=\"#x\">there</a></p>",
            "<p id=\"x\">HALLO <a id=\"y\" href=\"#x\">DA</a></p>",
            "<p id=\"x\">Hi <a id=\"y\" href=\"#x\">there</a></p><p id=\"x-qj\"" + copy
                + ">HALLO <a id=\"y-qj\" href=\"#x\">DA</a></p>" },
        { "an existing class and lang are extended and replaced", "<p class=\"n\" lang=\"en\">a</p>",
            "<p class=\"n\" lang=\"en\">A</p>",
            "<p class=\"n\" lang=\"en\">a</p><p class=\"n qj-translation\" lang=\"de\">A</p>" },
        { "scripts and comments stay out of copies", "<p>a<script>x()</script><!-- c --></p>",
            "<p>A<script>x()</script><!-- c --></p>", "<p>a<script>x()</script><!-- c --></p><p" + copy + ">A</p>" },
        { "an untranslated paragraph gets no copy", "<p>a</p><p>1</p>", "<p>A</p><p>1</p>",
            "<p>a</p><p" + copy + ">A</p><p>1</p>" },
        { "optional end tags: the copy closes itself before the next item", "<ul><li>a<li>b</ul>",
            "<ul><li>A<li>B</ul>", "<ul><li>a<li" + copy + ">A</li><li>b<li" + copy + ">B</li></ul>" },
        { "a div holding text is copied whole, its p inside once", "<div>a<p>b</p></div>", "<div>A<p>B</p></div>",
            "<div>a<p>b</p></div><div" + copy + ">A<p>B</p></div>" },
        { "a div holding only blocks leaves them to themselves", "<div>\n<p>b</p>\n</div>", "<div>\n<p>B</p>\n</div>",
            "<div>\n<p>b</p><p" + copy + ">B</p>\n</div>" },
        { "table cells keep their shape: the translation goes inside", "<table><tr><td>a</td></tr></table>",
            "<table><tr><td>A</td></tr></table>", "<table><tr><td>a<br/><span" + copy + ">A</span></td></tr></table>" },
        { "text outside running-text elements is left alone", "<span>a</span>", "<span>A</span>", "<span>a</span>" },
    };
    BilingualStyle style;
    style.target_language = "de";
    for (const Case& c : cases) {
        // The flag starts false so each case proves bilingual_html sets it, rather than merely
        // leaving it alone.
        bool aligned = false;
        EXPECT_EQ(without_style(bilingual_html(c.original, c.translated, style, &aligned)), c.expected) << c.what;
        EXPECT_TRUE(aligned) << c.what;
    }
}

TEST(BilingualHtml, StyleRuleGoesIntoTheHeadOnlyWhenSomethingWasCopied)
{
    BilingualStyle style;
    const std::string page = "<html><head><title>t</title></head><body><p>a</p></body></html>";
    // The translation differs only in text, so the paragraph gets a copy and the style rule must
    // appear before the closing head tag.
    const std::string result
        = bilingual_html(page, "<html><head><title>T</title></head><body><p>A</p></body></html>", style);
    EXPECT_NE(result.find(".qj-translation{"), std::string::npos);
    EXPECT_LT(result.find("<style"), result.find("</head>"));
    // With a translation equal to the original, nothing differs and nothing is copied, so not even
    // the style rule is added and the page comes back byte for byte.
    EXPECT_EQ(bilingual_html(page, page, style), page);
}

TEST(BilingualHtml, ChangedMarkupGivesTheTranslation)
{
    // The flag starts true here so the check below shows it being cleared; the class differs
    // between the pages, so the markup does not line up and the whole translation is returned
    // instead.
    bool aligned = true;
    EXPECT_EQ(bilingual_html("<p class=\"x\">x</p>", "<p class=\"X\">X</p>", {}, &aligned), "<p class=\"X\">X</p>");
    EXPECT_FALSE(aligned);
}

TEST(BilingualHtml, LinesUpWithWhatTheEngineGivesInBothModes)
{
    FakeTranslationService service;
    // The checks below look for "en:" right after each copy's opening tag, which is the text this
    // mapping gives back for translated runs.
    service.set_mapping(Mapping::Prefix);
    ServiceEndpoint endpoint;
    endpoint.origin = service.origin();
    // Chinese text: professional mode's option 0 picks only Chinese runs, so no tag name is taken for a word.
    const std::string page = utf8_to_text("<html><head><title>标题</title><style>p{}</style></head><body>\n"
                                          "<h1>第一章</h1>\n<ul><li><p>第一点。第二点。</p></li>\n"
                                          "<li>中文 English</li></ul>\n<table><tr><td>单元</td></tr></table>\n"
                                          "</body></html>");
    struct Case
    {
        const char* what;
        TranslationSettings settings;
    };
    TranslationSettings normal;
    normal.stop_at_target = true; // 简体 into 英文
    TranslationSettings professional;
    professional.professional_mode = true;
    for (const Case& c : { Case { "normal", normal }, Case { "professional", professional } }) {
        service.clear_requests();
        const std::string translated = translate_text(page, c.settings, endpoint);
        // Taken after translating, so the later comparison counts only requests that
        // bilingual_html itself might send.
        const auto requests = service.request_count();
        bool aligned = false;
        BilingualStyle style;
        // The lang attribute follows the engine's own choice of target, so both modes expect "en"
        // in the copies.
        style.target_language = target_language_code(c.settings);
        const std::string result = text_to_utf8(bilingual_html(page, translated, style, &aligned));
        EXPECT_TRUE(aligned) << c.what;
        EXPECT_EQ(service.request_count(), requests) << c.what; // interleaving sends nothing more
        EXPECT_NE(result.find("<h1>第一章</h1><h1 class=\"qj-translation\" lang=\"en\">en:"), std::string::npos)
            << c.what << result;
        EXPECT_NE(result.find("<td>单元<br/><span class=\"qj-translation\" lang=\"en\">en:"), std::string::npos)
            << c.what << result;
        // find equal to rfind means the page's own style element occurs exactly once, so head
        // content is never copied.
        EXPECT_EQ(result.find("<style>p{}</style>"), result.rfind("<style>p{}</style>")) << c.what;
    }
}

TEST(BilingualText, FollowsEachParagraphWithItsTranslation)
{
    struct Case
    {
        const char* what;
        std::string original, translated, expected;
    };
    // In the second case, "a\nb" is a paragraph up to the empty line and its translation follows
    // after another empty line; the last paragraph ends in "\r\n", so its separator and
    // translation use "\r\n" too.
    const Case cases[] = {
        { "line by line when no line is empty", "One\nTwo", "EINS\nZWEI", "One\nEINS\nTwo\nZWEI" },
        { "paragraphs up to an empty line", "a\nb\n\nc\r\n", "A\nB\n\nC\r\n", "a\nb\n\nA\nB\n\nc\r\n\r\nC\r\n" },
        { "an untranslated paragraph stands once", "a\n\n1\n\nb", "A\n\n1\n\nB", "a\n\nA\n\n1\n\nb\n\nB" },
        { "indented lines keep their indentation", "  a\n  b\n", "  A\n  B\n", "  a\n  A\n  b\n  B\n" },
        { "blank-only lines count as empty", "a\n \t\nb", "A\n \t\nB", "a\n\nA\n \t\nb\n\nB" },
        { "lines that do not line up: the whole translation after", "a\nb", "A B", "a\nb\n\nA B" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(bilingual_text(c.original, c.translated), c.expected) << c.what;
}

TEST(TargetLanguageCode, FollowsTheEnginesChoiceOfTarget)
{
    struct Case
    {
        bool professional;
        int option;
        std::optional<int> target;
        const char* code;
    };
    // In normal mode the target field decides and an unset target gives "en"; in professional mode
    // the target is ignored, and the option alone decides, for example option 3 gives "zh-TW" even
    // with target 0.
    const Case cases[] = {
        { false, 0, std::nullopt, "en" },
        { false, 0, 0, "zh-CN" },
        { false, 0, 6, "de" },
        { false, 0, 9, "en" },
        { true, 0, 6, "en" },
        { true, 2, 6, "zh-CN" },
        { true, 3, 0, "zh-TW" },
        { true, 7, 0, "en" },
    };
    for (const Case& c : cases) {
        TranslationSettings settings;
        settings.professional_mode = c.professional;
        settings.translation_option = c.option;
        settings.target_language = c.target;
        EXPECT_EQ(target_language_code(settings), c.code);
    }
}

TEST(LooksLikeMarkup, ByExtensionOrByItsStart)
{
    // The extension alone is enough and is matched ignoring case, whatever the content holds.
    EXPECT_TRUE(looks_like_markup("a/b.HTM", "plain"));
    EXPECT_TRUE(looks_like_markup("b.xhtml", ""));
    // A doctype counts even after a leading line break, while a tag in the middle of plain text,
    // as in the next line, does not.
    EXPECT_TRUE(looks_like_markup("b.txt", "\n<!DOCTYPE HTML>\n<p>x"));
    EXPECT_FALSE(looks_like_markup("b.txt", "1 < 2 and <b> is bold"));
}

} // namespace
