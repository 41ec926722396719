/*
 * Checks TranslatableRuns, which walks a page and gives the byte ranges of text to translate. It
 * skips markup, raw script bodies, and everything under translate=no or the notranslate class
 * until that element ends, including ends implied by a parent's end tag or by a following sibling.
 * With keep_code it also skips code-like elements unless they are marked translate=yes.
 * translated_runs drains next() and joins the runs with | so that each case is a single string.
 */
#include <gtest/gtest.h>

#include "markup/translation_marks.h"

using namespace qj;

namespace {

// The text runs a page translates, joined with "|".
std::string translated_runs(std::string_view page, bool keep_code)
{
    std::string out;
    TranslatableRuns runs(page, keep_code);
    std::size_t begin = 0, end = 0;
    // next fills begin and end with the following run, end exclusive, and returns false once no
    // run remains.
    while (runs.next(begin, end))
        out += (out.empty() ? "" : "|") + std::string(page.substr(begin, end - begin));
    return out;
}

TEST(TranslatableRuns, KeepWhatTheAuthorMarkedAndOptionallyCode)
{
    struct Case
    {
        const char* what;
        std::string_view page;
        bool keep_code;
        std::string_view runs;
    };
    // In "code kept" the result a | |h shows that runs split at element boundaries: the single
    // spaces between the skipped elements come back as runs of their own.
    const Case cases[] = {
        { "markup is never a run", "<!DOCTYPE html><!-- c --><p title='a>b'>x</p><script>y</script>z", false,
            "x|z" },
        { "translate=no holds until its element ends", "<div translate=\"no\">a<span>b</span>c</div>d", false, "d" },
        { "translate=yes inside turns it back on", "<div translate=no>a<span translate=\"yes\">b</span>c</div>d",
            false, "b|d" },
        { "values ignore case and blanks", "<p translate=\" NO \">a</p><p translate=\"\">b</p>", false, "b" },
        { "the notranslate class among others", "<p class=\"note notranslate x\">a</p><p class=\"notranslated\">b</p>",
            false, "b" },
        { "an element closed by its parent's end tag", "<div><p translate=no>a</div>b", false, "b" },
        { "an li closed by the next li", "<ul><li translate=no>a<li>b</ul>", false, "b" },
        { "a p closed by a block", "<p class=notranslate>a<div>b</div>", false, "b" },
        { "a stray end tag changes nothing", "<code>a</b></code>b</code>c", true, "b|c" },
        { "code kept", "<p>a <code>b</code> <KBD>c</KBD></p><pre>d<b>e</b></pre><samp>f</samp><var>g</var>h", true,
            "a | |h" },
        { "code translated", "<p>a <code>b</code></p><pre>d<b>e</b></pre>", false, "a |b|d|e" },
        { "code marked translate=yes", "<pre translate=yes>a<code>b</code></pre>", true, "a" },
        { "void elements open nothing", "<p translate=no>a<br>b</p>c<img src=x>d", false, "c|d" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(translated_runs(c.page, c.keep_code), c.runs) << c.what;
}

} // namespace
