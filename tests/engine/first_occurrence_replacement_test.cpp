#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/first_occurrence_replacement.h"
#include "text/text_primitives.h"
#include "text/unicode_conversion.h"

using namespace qj;

namespace {

using Texts = std::vector<std::string>;
using Replacements = std::vector<std::optional<std::string>>;

// The literal loop: each piece replaces its first occurrence with `substitute_text`, searching from the start.
// A consumed occurrence with an absent replacement becomes one ASCII byte that no piece holds; where each such
// marker stands is followed through the later replacements and its source text goes back in at the end.
std::string replace_first_occurrences_naive(
    std::string_view text, const Texts& pieces, const Replacements& replacements, std::vector<bool>* found = nullptr)
{
    char marker = 1;
    while (std::any_of(pieces.begin(), pieces.end(), [&](const std::string& p) { return p.find(marker) != p.npos; }))
        ++marker;
    EXPECT_LT(marker, 0x7F) << "every ASCII byte occurs in a piece";

    struct Marker
    {
        std::size_t position;
        std::size_t piece;
    };
    std::vector<Marker> markers;
    std::string current(text);
    if (found)
        found->assign(pieces.size(), false);
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        const std::string& piece = pieces[k];
        const std::optional<std::string> replacement = k < replacements.size() ? replacements[k] : std::nullopt;
        const std::string with = replacement ? *replacement : std::string(1, marker);
        std::string next = substitute_text(current, piece, with, 1, 1);
        if (next == current && piece != with)
            continue; // not found (an empty piece never is)
        const long at = position_of(current, piece);
        if (piece.empty() || at < 1)
            continue;
        const std::size_t hit = static_cast<std::size_t>(at - 1);
        EXPECT_EQ(next, current.substr(0, hit) + with + current.substr(hit + piece.size()));
        for (auto& m : markers) {
            if (m.position > hit)
                m.position = m.position + with.size() - piece.size();
        }
        if (!replacement)
            markers.push_back({ hit, k });
        current = std::move(next);
        if (found)
            (*found)[k] = true;
    }
    std::sort(markers.begin(), markers.end(), [](const Marker& a, const Marker& b) { return a.position > b.position; });
    for (const auto& m : markers)
        current.replace(m.position, 1, pieces[m.piece]);
    return current;
}

std::string g(std::string_view utf8) { return utf8_to_text(utf8); }

TEST(ReplaceFirstOccurrences, Cases)
{
    struct Case
    {
        const char* name;
        std::string text;
        Texts pieces;
        Replacements replacements;
        std::string result;
        std::vector<bool> found;
    };
    const std::vector<Case> cases = {
        { "a repeated sentence is replaced occurrence by occurrence", "Hi. Hi.", { "Hi", "Hi" }, { "A", "B" }, "A. B.",
            { true, true } },
        { "a later piece inside an earlier translation", "one two", { "one", "two" }, { "two 2", "zwei" }, "zwei 2 two",
            { true, true } },
        { "a phrase inside a longer word", "other the", { "the" }, { "X" }, "oXr the", { true } },
        { "a missing piece is skipped", "abc", { "x", "b" }, { "1", "2" }, "a2c", { false, true } },
        { "an empty piece changes nothing", "abc", { "", "a" }, { "Z", "y" }, "ybc", { false, true } },
        { "an absent replacement keeps the source and hides it", "cat cat", { "cat", "cat", "at" },
            { std::nullopt, "dog", "X" }, "cat dog", { true, true, false } },
        { "a piece cannot reach across a kept occurrence", "abcd", { "bc", "abcd", "a" }, { std::nullopt, "Q", "R" },
            "Rbcd", { true, false, true } },
        { "matches begin on whole characters", g("中文") + "\xD0", { "\xD0\xC4" }, { "X" }, g("中文") + "\xD0",
            { false } },
        { "an empty text", "", { "a", "" }, { "b", "c" }, "", { false, false } },
        { "no pieces", "abc", {}, {}, "abc", {} },
    };
    for (const auto& c : cases) {
        std::vector<bool> found;
        EXPECT_EQ(replace_first_occurrences(c.text, c.pieces, c.replacements, &found), c.result) << c.name;
        EXPECT_EQ(found, c.found) << c.name;
        std::vector<bool> naive_found;
        EXPECT_EQ(replace_first_occurrences_naive(c.text, c.pieces, c.replacements, &naive_found), c.result) << c.name;
        EXPECT_EQ(naive_found, c.found) << c.name;
    }
}

TEST(ReplaceFirstOccurrences, MissingReplacementsCountAsAbsent)
{
    EXPECT_EQ(replace_first_occurrences("ab ab", { "ab", "b", "ab" }, { "X" }), "X ab");
}

// Random texts over small alphabets (with lead bytes, so units matter, and the byte a marker is made of), long
// enough to span many of the fast version's leaves, with pieces that repeat, overlap, occur inside earlier
// replacements or across their ends, empty pieces and absent replacements.
class RandomCase
{
public:
    explicit RandomCase(unsigned seed)
        : random_(seed)
    { }

    void make(std::string& text, Texts& pieces, Replacements& replacements)
    {
        static const std::string alphabets[]
            = { "ab", "abc ", "ab\x81", "a\x81\x82 ", std::string("ab\x01", 3), "xy\xB0\xA1\x30",
                  "\x81\x82\x83"
                  "a" };
        alphabet_ = alphabets[pick(0, 6)];
        text = word(pick(0, 3) == 0 ? pick(0, 20) : pick(100, 1500));
        const int count = pick(0, 120);
        std::string recent; // earlier replacements, so later pieces can come from them
        for (int k = 0; k < count; ++k) {
            std::string piece;
            switch (pick(0, 7)) {
            case 0:
                piece = "";
                break;
            case 1:
            case 2:
                piece = excerpt(text, pick(1, 4));
                break;
            case 3:
                piece = excerpt(recent, pick(1, 4));
                break;
            case 4:
                piece = excerpt(text, pick(100, 300)); // spans leaves
                break;
            case 5:
                piece = excerpt(text, pick(4, 12));
                break;
            case 6:
                piece = pieces.empty() ? word(2) : pieces[static_cast<std::size_t>(pick(0, k - 1))]; // again
                break;
            default:
                piece = word(pick(1, 3));
            }
            pieces.push_back(piece);
            if (pick(0, 4) == 0) {
                replacements.push_back(std::nullopt);
            } else {
                std::string with = pick(0, 3) == 0 ? piece + word(pick(0, 2)) : word(pick(0, 6));
                if (pick(0, 4) == 0) // brings back an earlier piece, so that its next search finds it here
                    with = word(pick(0, 2)) + pieces[static_cast<std::size_t>(pick(0, k))] + word(pick(0, 2));
                if (pick(0, 8) == 0)
                    with = word(pick(100, 400));
                recent += with;
                replacements.push_back(with);
            }
        }
    }

private:
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

    std::string word(int length)
    {
        std::string out;
        for (int i = 0; i < length; ++i)
            out += alphabet_[static_cast<std::size_t>(pick(0, static_cast<int>(alphabet_.size()) - 1))];
        return out;
    }

    std::string excerpt(const std::string& from, int length)
    {
        if (from.empty())
            return word(length);
        const std::size_t at = static_cast<std::size_t>(pick(0, static_cast<int>(from.size()) - 1));
        return from.substr(at, static_cast<std::size_t>(length));
    }

    std::mt19937 random_;
    std::string alphabet_;
};

// Hands out finished replacements and records what it was asked: "r" for a replacement, "d" for done.
struct RecordingSource final : ReplacementSource
{
    explicit RecordingSource(const Replacements& given)
        : replacements(given)
    { }
    std::optional<std::string> replacement(std::size_t k) override
    {
        calls += "r" + std::to_string(k);
        return k < replacements.size() ? replacements[k] : std::nullopt;
    }
    void done(std::size_t k) override { calls += "d" + std::to_string(k); }
    std::string expected_calls(std::size_t count) const
    {
        std::string expected;
        for (std::size_t k = 0; k < count; ++k)
            expected += "r" + std::to_string(k) + "d" + std::to_string(k);
        return expected;
    }

    const Replacements& replacements;
    std::string calls;
};

TEST(ReplaceFirstOccurrences, SameAsTheLiteralLoopOnRandomInputs)
{
    for (unsigned seed = 1; seed <= 1500; ++seed) {
        std::string text;
        Texts pieces;
        Replacements replacements;
        RandomCase(seed).make(text, pieces, replacements);
        std::vector<bool> naive_found;
        const std::string naive = replace_first_occurrences_naive(text, pieces, replacements, &naive_found);
        std::vector<bool> fast_found;
        ASSERT_EQ(replace_first_occurrences(text, pieces, replacements, &fast_found), naive) << "seed " << seed;
        ASSERT_EQ(fast_found, naive_found) << "seed " << seed;
        // Pieces given as views with replacements asked as they come give the same, each asked once, in order,
        // and declared done before the next is asked.
        const std::vector<std::string_view> views(pieces.begin(), pieces.end());
        RecordingSource source(replacements);
        ASSERT_EQ(replace_first_occurrences(text, views, source, &fast_found), naive) << "seed " << seed;
        ASSERT_EQ(fast_found, naive_found) << "seed " << seed;
        ASSERT_EQ(source.calls, source.expected_calls(pieces.size())) << "seed " << seed;
        for (std::size_t leaf_bytes : { 1, 2, 3, 7, 16 }) {
            ASSERT_EQ(detail::replace_first_occurrences(text, pieces, replacements, &fast_found, leaf_bytes), naive)
                << "seed " << seed << ", leaves of " << leaf_bytes;
            ASSERT_EQ(fast_found, naive_found) << "seed " << seed << ", leaves of " << leaf_bytes;
        }
    }
}

// One key in thousands of leaves, consumed from the front: the fast version's key lists drop their first leaves
// by the thousand and take back a leaf before the ones still listed when an earlier replacement brings the key.
// Then many distinct pieces behind one shared start, which the fast version lists by their whole text.
TEST(ReplaceFirstOccurrences, SameAsTheLiteralLoopOnLongRunsOfOneKey)
{
    std::string run;
    for (int i = 0; i < 3000; ++i)
        run += "xy";
    struct Scenario
    {
        const char* name;
        std::string text;
        Texts pieces;
        Replacements replacements;
    };
    std::vector<Scenario> scenarios(6);
    scenarios[0].name = "every occurrence in turn, then beyond the last";
    scenarios[0].text = run;
    for (int i = 0; i < 1600; ++i) {
        scenarios[0].pieces.push_back("xyxy");
        scenarios[0].replacements.push_back(i % 7 == 0 ? std::nullopt : std::optional<std::string>("Q"));
    }
    scenarios[1].name = "an earlier replacement brings the key back at the start";
    scenarios[1].text = "ab" + run;
    for (int i = 0; i < 1400; ++i) {
        scenarios[1].pieces.push_back(i % 300 == 299 ? "ab" : "xyxy");
        scenarios[1].replacements.push_back(i % 300 == 299 ? "xyxyab" : "Q");
    }
    scenarios[2].name = "pieces of every key length over the same run";
    scenarios[2].text = run + "." + run;
    for (int i = 0; i < 900; ++i) {
        const std::size_t length = std::size_t { 4 } << (i % 4);
        scenarios[2].pieces.push_back(run.substr(static_cast<std::size_t>(i % 2), length));
        scenarios[2].replacements.push_back(i % 5 == 0 ? std::optional<std::string>(run.substr(0, 6)) : "R");
    }
    // Many distinct pieces that share their first 32 bytes and more, each standing twice (an address, then the
    // link's text), given back unchanged or with their start kept; some pieces also stand inside others, and a
    // few replacements bring back a piece that comes later.
    const std::string start = "https://www.example.com/articles/2023/post-";
    for (int variant = 0; variant < 2; ++variant) {
        Scenario& s = scenarios[3 + static_cast<std::size_t>(variant)];
        s.name = variant == 0 ? "shared start, unchanged" : "shared start, start kept";
        // The first replacements complete two of the pieces, well behind where their occurrences begin.
        s.pieces = { "Z", "Z" };
        s.replacements = { "l", "l" };
        for (int n = 1; n <= 400; ++n) {
            const std::string url = start + std::to_string(n) + (n % 3 == 0 ? "" : ".html");
            s.text += "<a href=\"" + url + "\">" + url + "</a>\r\n";
            s.pieces.push_back(url);
            if (n % 17 == 0)
                s.replacements.push_back(std::nullopt);
            else if (variant == 0)
                s.replacements.push_back(url);
            else if (n % 11 == 0)
                s.replacements.push_back(url + " " + start + std::to_string(n + 5));
            else
                s.replacements.push_back(url.substr(0, 35 + n % 10) + "-en" + url.substr(35 + n % 10));
        }
        // Pieces cut from the list at shifted places, and pieces searched for again.
        for (int n = 1; n <= 60; ++n) {
            s.pieces.push_back(start.substr(n % 5) + std::to_string(n * 7));
            s.replacements.push_back(n % 2 ? std::optional<std::string>("X") : std::nullopt);
            s.pieces.push_back(s.pieces[static_cast<std::size_t>(n * 5)]);
            s.replacements.push_back(start + "again");
        }
        s.text += start + "9999.htmZ, " + start + "9998.htmZ";
        s.pieces.insert(s.pieces.end(), { start + "9998.html", start + "9999.html" });
        s.replacements.insert(s.replacements.end(), { "found", "found" });
    }
    // One key in a few leaves, brought into others in random order far behind and ahead of one another, and
    // looked for between: the fast version's lists are read from places it noted in them, which every change must
    // keep right.
    scenarios[5].name = "one key brought all over its list";
    for (int n = 0; n < 1500; ++n)
        scenarios[5].text += "item" + std::to_string(n) + (n % 2 == 0 ? " word " : " ");
    std::mt19937 random(5);
    for (int i = 0; i < 900; ++i) {
        const std::string n = std::to_string(random() % 1500);
        const bool key = i % 3 == 0;
        scenarios[5].pieces.push_back(key ? "word" : "item" + n + ' ');
        scenarios[5].replacements.push_back(i % 13 == 0 ? std::nullopt
                : key                                   ? std::optional<std::string>("Q")
                : i % 2                                 ? std::optional<std::string>("W word" + n)
                                                        : std::optional<std::string>("V"));
    }
    for (const auto& s : scenarios) {
        std::vector<bool> naive_found;
        const std::string naive = replace_first_occurrences_naive(s.text, s.pieces, s.replacements, &naive_found);
        std::vector<bool> fast_found;
        EXPECT_EQ(replace_first_occurrences(s.text, s.pieces, s.replacements, &fast_found), naive) << s.name;
        EXPECT_EQ(fast_found, naive_found) << s.name;
        for (std::size_t leaf_bytes : { 1, 2, 5 }) {
            EXPECT_EQ(
                detail::replace_first_occurrences(s.text, s.pieces, s.replacements, &fast_found, leaf_bytes), naive)
                << s.name << ", leaves of " << leaf_bytes;
            EXPECT_EQ(fast_found, naive_found) << s.name << ", leaves of " << leaf_bytes;
        }
    }
}

} // namespace
