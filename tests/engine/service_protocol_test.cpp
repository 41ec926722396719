#include <gtest/gtest.h>

#include "engine/service_protocol.h"
#include "support/fake_translation_service.h"

using namespace qj;
using qj::testing::FakeTranslationService;
using qj::testing::Fault;
using qj::testing::Mapping;

namespace {

using Translations = std::optional<std::vector<std::string>>;

ServiceEndpoint endpoint_at(std::string origin)
{
    ServiceEndpoint endpoint;
    endpoint.origin = std::move(origin);
    return endpoint;
}

std::vector<std::string> numbered_queries(std::size_t count)
{
    std::vector<std::string> queries;
    for (std::size_t k = 1; k <= count; ++k)
        queries.push_back("line " + std::to_string(k));
    return queries;
}

} // namespace

TEST(ReadReply, AcceptsOnlyStatus200AndExactlyOneStringPerQuery)
{
    const std::string error_object
        = R"({"error":{"code":403,"message":"The request is missing a valid API key.","status":"PERMISSION_DENIED"}})";
    struct Case
    {
        const char* what;
        int status;
        std::string body;
        std::size_t queries;
        Translations expected;
    };
    const Case cases[] = {
        { "bare string for one query", 200, R"("Hallo")", 1, std::vector<std::string> { "Hallo" } },
        { "array in order", 200, R"(["a","b"])", 2, std::vector<std::string> { "a", "b" } },
        { "array of one for one query", 200, R"(["a"])", 1, std::vector<std::string> { "a" } },
        { "empty translation is a translation", 200, R"(["","b"])", 2, std::vector<std::string> { "", "b" } },
        { "bare string for two queries", 200, R"("a")", 2, std::nullopt },
        { "short array", 200, R"(["a"])", 2, std::nullopt },
        { "long array", 200, R"(["a","b","c"])", 2, std::nullopt },
        { "array with a number", 200, R"(["a",1])", 2, std::nullopt },
        { "nested array", 200, R"([["a"],"b"])", 2, std::nullopt },
        { "error object", 200, error_object, 2, std::nullopt },
        { "error object with 403", 403, error_object, 1, std::nullopt },
        { "captcha page with 429", 429, "<html><body>\"a\",\"b\"</body></html>", 2, std::nullopt },
        { "HTML page with 200", 200, "<html><title>\"a\"</title></html>", 1, std::nullopt },
        { "right array with another status", 503, R"(["a","b"])", 2, std::nullopt },
        { "no reply at all", 0, "", 1, std::nullopt },
        { "empty body", 200, "", 1, std::nullopt },
        { "cut-off reply", 200, R"(["a","b)", 2, std::nullopt },
        { "null", 200, "null", 1, std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_reply(c.status, c.body, c.queries), c.expected) << c.what;
}

TEST(ReadReply, DecodesJsonEscapesAndUtf8ButNotPercentOrEntities)
{
    struct Case
    {
        const char* what;
        std::string body;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        { "escaped quote does not end the string", R"(["say \"hi\"","next"])", { "say \"hi\"", "next" } },
        { "escaped markup and equals", R"(["\u003cb\u003ex\u003c/b\u003e \u0026amp; a\u003d1"])",
            { "<b>x</b> &amp; a=1" } },
        { "apostrophe escape", R"(["l\u0027homme"])", { "l'homme" } },
        { "entity stays for the driver", R"(["it\u0026#39;s"])", { "it&#39;s" } },
        { "percent sequences stay", R"(["50%20off %u4e2d"])", { "50%20off %u4e2d" } },
        { "backslash, slash, line break, tab", R"(["a\\b\/c\nd\te"])", { "a\\b/c\nd\te" } },
        { "Chinese in UTF-8", "[\"\xE4\xBD\xA0\xE5\xA5\xBD\"]", { "\xC4\xE3\xBA\xC3" } }, // 你好
        { "escaped Chinese", R"(["\u4f60\u597d"])", { "\xC4\xE3\xBA\xC3" } },
        { "surrogate pair becomes four GB18030 bytes", R"(["\ud83d\ude00"])", { "\x94\x39\xFC\x36" } },
        { "byte-order mark skipped", "\xEF\xBB\xBF[\"x\"]", { "x" } },
        { "invalid byte read as ?",
            "[\"a\xFF"
            "b\"]",
            { "a?b" } },
        { "cut sequence read as one ?",
            "[\"a\xE4\xB8"
            "b\"]",
            { "a?b" } },
        { "encoded surrogate read as ? per byte",
            "[\"a\xED\xA0\x80"
            "b\"]",
            { "a???b" } },
        { "zero escape ends the text", R"(["a\u0000b"])", { "a" } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_reply(200, c.body, c.expected.size()), Translations(c.expected)) << c.what;
}

TEST(ServiceProtocol, BodyAndAddress)
{
    const std::vector<std::string> queries = { "\xD6\xD0 x", "x=1&y", "a.b_c-d~" }; // 中
    EXPECT_EQ(
        request_body("zh-CN", "en", 3, queries, 0, 3), "sl=zh-CN&tl=en&tc=3&q=%E4%B8%AD%20x&q=x%3D1%26y&q=a.b_c-d%7E");
    EXPECT_EQ(request_body("en", "ja", 1, queries, 1, 1), "sl=en&tl=ja&tc=1&q=x%3D1%26y");

    ServiceEndpoint endpoint;
    EXPECT_EQ(service_url(endpoint),
        "https://translate.googleapis.com/translate_a/t?anno=3&client=te_lib&format=html&v=1.0"
        "&key=AIzaSyBOti4mM-6x9WDnZIjIeyEU21OpBXqWBgw&logld=v17");
    endpoint.origin = "http://127.0.0.1:8080/";
    EXPECT_EQ(service_url(endpoint), "http://127.0.0.1:8080" + std::string(k_service_path));
}

TEST(TranslatePass, BatchesOf200NumberedFromOneInEveryPass)
{
    FakeTranslationService service;
    service.set_mapping(Mapping::Rotate);
    const ServiceEndpoint endpoint = endpoint_at(service.origin());
    struct Case
    {
        std::size_t queries;
        std::vector<std::size_t> batches;
    };
    const Case cases[] = {
        { 1, { 1 } },
        { 200, { 200 } },
        { 201, { 200, 1 } },
        { 450, { 200, 200, 50 } },
    };
    for (const auto& c : cases) {
        service.clear_requests();
        const auto queries = numbered_queries(c.queries);
        PassCounts counts;
        const auto translations = translate_pass(queries, "ja", "fr", endpoint, &counts);

        const auto requests = service.requests();
        ASSERT_EQ(requests.size(), c.batches.size()) << c.queries;
        std::size_t next = 0;
        for (std::size_t r = 0; r < requests.size(); ++r) {
            EXPECT_TRUE(requests[r].well_formed) << requests[r].body;
            EXPECT_EQ(requests[r].path_and_query, k_service_path);
            EXPECT_EQ(requests[r].request_number, static_cast<int>(r + 1));
            EXPECT_EQ(requests[r].source, "ja");
            EXPECT_EQ(requests[r].target, "fr");
            ASSERT_EQ(requests[r].queries.size(), c.batches[r]);
            EXPECT_EQ(requests[r].queries.front(), queries[next]);
            next += c.batches[r];
        }
        EXPECT_EQ(counts.requests_sent, static_cast<int>(c.batches.size()));
        EXPECT_EQ(counts.requests_failed, 0);
        ASSERT_EQ(translations.size(), queries.size());
        for (std::size_t k = 0; k < queries.size(); ++k)
            EXPECT_EQ(translations[k], FakeTranslationService::rotate(queries[k]));
    }
}

TEST(TranslatePass, FailedRequestLeavesOnlyItsQueriesWithoutTranslation)
{
    FakeTranslationService service;
    service.set_mapping(Mapping::Rotate);
    service.set_fault(Fault::ForbiddenJson, 2);
    const auto queries = numbered_queries(450);
    PassCounts counts;
    const auto translations = translate_pass(queries, "en", "de", endpoint_at(service.origin()), &counts);
    ASSERT_EQ(translations.size(), 450u);
    for (std::size_t k = 0; k < 450; ++k) {
        if (k >= 200 && k < 400)
            EXPECT_FALSE(translations[k]) << k;
        else
            EXPECT_EQ(translations[k], FakeTranslationService::rotate(queries[k])) << k;
    }
    EXPECT_EQ(counts.requests_sent, 3);
    EXPECT_EQ(counts.requests_failed, 1);
}

TEST(TranslatePass, UnreachableServiceOrProxyGivesNoTranslations)
{
    FakeTranslationService service;
    ServiceEndpoint through_dead_proxy = endpoint_at(service.origin());
    std::string dead_origin;
    {
        FakeTranslationService gone; // its port is closed once it is destroyed
        dead_origin = gone.origin();
        through_dead_proxy.proxy = gone.origin().substr(std::string("http://").size());
    }
    for (const ServiceEndpoint& endpoint : { endpoint_at(dead_origin), through_dead_proxy }) {
        PassCounts counts;
        const auto translations = translate_pass({ "a", "b" }, "en", "de", endpoint, &counts);
        EXPECT_EQ(translations, (std::vector<std::optional<std::string>>(2)));
        EXPECT_EQ(counts.requests_failed, 1);
    }
    EXPECT_EQ(service.request_count(), 0);
}
