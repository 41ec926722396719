#include "engine/translation_list.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace qj;

namespace {

using Texts = std::vector<std::optional<std::string>>;

Texts contents(const TranslationList& list)
{
    Texts texts;
    for (std::size_t k = 0; k < list.size(); ++k)
        texts.push_back(list.has(k) ? std::optional<std::string>(std::string(list[k])) : std::nullopt);
    return texts;
}

} // namespace

// Requests answer out of order and some never: each entry reads back what its own request gave, empty
// translations included, and entries no request answered stay without one.
TEST(TranslationList, RunsArrivingOutOfOrderReadBackByEntry)
{
    TranslationList list(7);
    list.set(4, "e");
    list.set(5, "");
    list.set(6, "g");
    list.set(0, "alpha");
    list.set(1, "beta");
    EXPECT_EQ(contents(list), (Texts { "alpha", "beta", std::nullopt, std::nullopt, "e", "", "g" }));
    EXPECT_EQ(list.to_vector(), contents(list));
}

// Appended one by one, entries without a translation between others do not shift the texts after them, and a
// text larger than a block gets a block of its own.
TEST(TranslationList, AppendedEntriesKeepTheirTextsAcrossGapsAndBlocks)
{
    const std::string large((1 << 20) + 5, 'x');
    const Texts given { "one", std::nullopt, "three", "", std::nullopt, large, "seven", std::nullopt };
    TranslationList list;
    for (const auto& text : given)
        list.push_back(text ? std::optional<std::string_view>(*text) : std::nullopt);
    EXPECT_EQ(contents(list), given);

    TranslationList many;
    for (int k = 0; k < 30000; ++k)
        many.push_back(k % 7 == 3 ? std::nullopt : std::optional<std::string_view>(std::string(k % 97, 'a' + k % 26)));
    for (int k = 0; k < 30000; ++k) {
        ASSERT_EQ(many.has(k), k % 7 != 3) << k;
        if (many.has(k)) {
            ASSERT_EQ(many[k], std::string(k % 97, 'a' + k % 26)) << k;
        }
    }
}

// A released entry still counts as translated (the caller counts what was placed) but reads empty; entries not
// yet released read on, also in a block whose other entries went, and releasing twice changes nothing.
TEST(TranslationList, ReleasedEntriesKeepTheirPlaceAndTheOthersTheirTexts)
{
    TranslationList list(5);
    for (const auto& [k, text] : { std::pair { 0, "a" }, { 1, "bb" }, { 2, "ccc" }, { 3, "dddd" }, { 4, "eeeee" } })
        list.set(static_cast<std::size_t>(k), text);
    list.release(0);
    list.release(0);
    list.release(1);
    list.release(3);
    EXPECT_TRUE(list.has(0));
    EXPECT_EQ(list[0], "");
    EXPECT_EQ(list[2], "ccc");
    EXPECT_EQ(list[4], "eeeee");
    list.release(2);
    list.release(4);
    EXPECT_EQ(contents(list), (Texts { "", "", "", "", "" }));
}

// Queries that repeat one another read their distinct query's translation, sharing its bytes: releasing one
// repetition leaves the others readable, and the bytes go only when the last is released.
TEST(TranslationList, GatheredEntriesShareTheirDistinctQuerysText)
{
    TranslationList distinct(3);
    distinct.set(0, "zero");
    distinct.set(2, std::string((1 << 20) + 1, 'w')); // a block of its own
    TranslationList list = std::move(distinct).gathered({ 2, 0, 1, 0, 2, 0 });
    ASSERT_EQ(list.size(), 6u);
    EXPECT_FALSE(list.has(2));
    list.release(1);
    list.release(0);
    EXPECT_EQ(list[3], "zero");
    EXPECT_EQ(list[4].size(), (1u << 20) + 1);
    list.release(3);
    EXPECT_EQ(list[5], "zero");
    EXPECT_EQ(contents(list)[1], "");
}
