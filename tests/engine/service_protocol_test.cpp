#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "engine/service_protocol.h"
#include "memory/translation_memory.h"
#include "support/fake_translation_service.h"
#include "support/temporary_memory.h"
#include "text/pump_events.h"

using namespace qj;
using qj::testing::FakeTranslationService;
using qj::testing::Fault;
using qj::testing::Mapping;

using qj::testing::TemporaryMemory;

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

namespace {

using Clock = std::chrono::steady_clock;
using qj::testing::ServiceRequest;
using qj::testing::SilentService;
using qj::testing::refusing_origin;

ServiceEndpoint endpoint_with(std::string origin, int retries, int jobs = 1, int max_wait = 0, int timeout = 0)
{
    ServiceEndpoint endpoint = endpoint_at(std::move(origin));
    endpoint.policy.retries = retries;
    endpoint.policy.jobs = jobs;
    endpoint.policy.max_wait_seconds = max_wait;
    endpoint.timeout_seconds = timeout;
    return endpoint;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::vector<std::string> bodies_of(const std::vector<ServiceRequest>& requests)
{
    std::vector<std::string> bodies;
    for (const auto& request : requests)
        bodies.push_back(request.body);
    return bodies;
}

// Installs an event hook for one test and removes it afterwards.
class ScopedPumpHook
{
public:
    explicit ScopedPumpHook(std::function<void()> hook) { set_pump_events_hook(std::move(hook)); }
    ~ScopedPumpHook() { set_pump_events_hook({}); }
};

} // namespace

TEST(ServiceFailures, EachFailureIsNamedAndRetriedOnlyWhenItMayPass)
{
    struct Case
    {
        const char* what;
        FetchResult result;
        FailureKind kind;
        int status;
        bool retried;
    };
    const auto failed = [](FetchError error) {
        FetchResult result;
        result.error = error;
        return result;
    };
    const auto replied = [](int status, std::string reason = {}) {
        FetchResult result;
        result.status = status;
        result.reason = std::move(reason);
        return result;
    };
    const Case cases[] = {
        { "unknown host", failed(FetchError::unknown_host), FailureKind::unknown_host, 0, true },
        { "refused", failed(FetchError::refused), FailureKind::refused, 0, true },
        { "time-out", failed(FetchError::timed_out), FailureKind::timed_out, 0, true },
        { "dropped", failed(FetchError::connection), FailureKind::connection, 0, true },
        { "unusable address", failed(FetchError::not_sent), FailureKind::connection, 0, false },
        { "too large", failed(FetchError::too_large), FailureKind::too_large, 0, false },
        { "cancelled", failed(FetchError::cancelled), FailureKind::cancelled, 0, false },
        { "captcha with 200", replied(200), FailureKind::bad_reply, 200, true },
        { "400", replied(400), FailureKind::http_status, 400, false },
        { "403", replied(403), FailureKind::http_status, 403, false },
        { "404", replied(404), FailureKind::http_status, 404, false },
        { "408", replied(408), FailureKind::http_status, 408, true },
        { "429", replied(429, "Too Many Requests"), FailureKind::http_status, 429, true },
        { "500", replied(500), FailureKind::http_status, 500, true },
        { "501", replied(501), FailureKind::http_status, 501, false },
        { "502", replied(502), FailureKind::http_status, 502, true },
        { "503", replied(503), FailureKind::http_status, 503, true },
        { "504", replied(504), FailureKind::http_status, 504, true },
    };
    for (const auto& c : cases) {
        const ServiceFailure failure = failure_of(c.result, false);
        EXPECT_EQ(failure.kind, c.kind) << c.what;
        EXPECT_EQ(failure.http_status, c.status) << c.what;
        EXPECT_EQ(may_pass_on_retry(failure), c.retried) << c.what;
    }
    EXPECT_EQ(failure_of(replied(429, "Too Many Requests"), false).detail, "Too Many Requests");
    EXPECT_EQ(failure_of(replied(200), true).kind, FailureKind::none);
}

TEST(ServiceFailures, WaitsGrowAboutTwofoldHonourRetryAfterAndStayUnderTheCap)
{
    for (int round = 0; round < 50; ++round) {
        for (int retry = 1; retry <= 3; ++retry) {
            const double base = 1 << (retry - 1);
            const double wait = retry_wait_seconds(retry, -1, 60);
            EXPECT_GE(wait, 0.8 * base);
            EXPECT_LE(wait, 1.2 * base);
        }
    }
    EXPECT_EQ(retry_wait_seconds(1, 7, 60), 7);
    EXPECT_EQ(retry_wait_seconds(1, 0, 60), 0);
    EXPECT_EQ(retry_wait_seconds(2, 600, 60), 60);
    EXPECT_EQ(retry_wait_seconds(3, -1, 1), 1);
    EXPECT_EQ(retry_wait_seconds(30, -1, 0), 0);
}

TEST(TranslatePass, TooManyRequestsWithRetryAfterIsSentAgainUnchangedAfterTheWait)
{
    FakeTranslationService service;
    service.set_mapping(Mapping::Rotate);
    service.refuse_first_attempts(1);
    service.set_retry_after("2");
    const auto queries = numbered_queries(3);
    std::vector<RetryNotice> notices;
    TranslationHooks hooks;
    hooks.retry_started = [&](const RetryNotice& notice) { notices.push_back(notice); };
    int pumped = 0;
    const ScopedPumpHook pump([&pumped] { ++pumped; });

    PassCounts counts;
    const auto start = Clock::now();
    const auto translations
        = translate_pass(queries, "en", "de", endpoint_with(service.origin(), 3, 1, 60), &counts, hooks);
    const double took = seconds_since(start);

    for (std::size_t k = 0; k < queries.size(); ++k)
        EXPECT_EQ(translations[k], FakeTranslationService::rotate(queries[k]));
    EXPECT_GT(took, 1.8);
    EXPECT_LT(took, 6.0);
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].body, requests[1].body);
    EXPECT_EQ(requests[1].request_number, 1);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].retry, 1);
    EXPECT_EQ(notices[0].retries, 3);
    EXPECT_EQ(notices[0].wait_seconds, 2);
    EXPECT_EQ(notices[0].cause.kind, FailureKind::http_status);
    EXPECT_EQ(notices[0].cause.http_status, 429);
    EXPECT_EQ(counts.retries, 1);
    EXPECT_GT(std::chrono::duration<double>(counts.retry_waiting).count(), 1.8);
    EXPECT_EQ(counts.requests_sent, 1);
    EXPECT_EQ(counts.requests_failed, 0);
    EXPECT_GT(pumped, 50); // the interface kept handling its events while the pass waited
}

TEST(TranslatePass, EachFailureClassIsTriedAgainOrNotAndThenLeavesItsQueriesUntranslated)
{
    FakeTranslationService service;
    service.set_mapping(Mapping::Rotate);
    struct Case
    {
        Fault fault;
        int arrivals; // with two retries allowed
    };
    const Case cases[] = {
        { Fault::TooManyRequests, 3 },
        { Fault::Unavailable, 3 },
        { Fault::BadGateway, 3 },
        { Fault::HtmlPage, 3 },
        { Fault::NotJson, 3 },
        { Fault::ShortArray, 3 },
        { Fault::DropConnection, 3 },
        { Fault::ForbiddenJson, 1 },
        { Fault::NotFound, 1 },
    };
    const auto queries = numbered_queries(250);
    for (const auto& c : cases) {
        service.clear_requests();
        // Only the second request of the pass fails, on every attempt.
        service.set_fault_rule(
            [&c](const ServiceRequest& request, int) { return request.request_number == 2 ? c.fault : Fault::None; });
        PassCounts counts;
        const auto translations = translate_pass(queries, "en", "de", endpoint_with(service.origin(), 2), &counts);
        const int fault = static_cast<int>(c.fault);
        EXPECT_EQ(service.request_count(), 1 + c.arrivals) << fault;
        for (std::size_t k = 0; k < queries.size(); ++k)
            EXPECT_EQ(translations[k].has_value(), k < 200) << fault << " " << k;
        EXPECT_EQ(counts.requests_failed, 1) << fault;
        EXPECT_EQ(counts.retries, c.arrivals - 1) << fault;
        EXPECT_NE(counts.last_failure.kind, FailureKind::none) << fault;
        EXPECT_FALSE(counts.service_unavailable) << fault;
    }
    service.set_fault_rule({});

    // A refused connection is tried again too.
    PassCounts refused;
    translate_pass({ "a" }, "en", "de", endpoint_with(refusing_origin(), 2), &refused);
    EXPECT_EQ(refused.retries, 2);
    EXPECT_EQ(refused.last_failure.kind, FailureKind::refused);
}

TEST(TranslatePass, FailureReasonsOfTheLastFailedRequest)
{
    FakeTranslationService service;
    SilentService silent;
    struct Case
    {
        const char* what;
        std::string origin;
        Fault fault;
        FailureKind kind;
        int status;
    };
    const Case cases[] = {
        { "refused", refusing_origin(), Fault::None, FailureKind::refused, 0 },
        { "time-out", silent.origin(), Fault::None, FailureKind::timed_out, 0 },
        { "429", service.origin(), Fault::TooManyRequests, FailureKind::http_status, 429 },
        { "captcha page", service.origin(), Fault::HtmlPage, FailureKind::bad_reply, 200 },
        { "dropped", service.origin(), Fault::DropConnection, FailureKind::connection, 0 },
    };
    for (const auto& c : cases) {
        service.set_fault(c.fault);
        PassCounts counts;
        translate_pass({ "a" }, "en", "de", endpoint_with(c.origin, 0, 1, 0, 1), &counts);
        EXPECT_EQ(counts.last_failure.kind, c.kind) << c.what;
        EXPECT_EQ(counts.last_failure.http_status, c.status) << c.what;
    }
    service.set_fault(Fault::TooManyRequests);
    PassCounts counts;
    translate_pass({ "a" }, "en", "de", endpoint_with(service.origin(), 0), &counts);
    EXPECT_EQ(counts.last_failure.detail, "Too Many Requests");
}

TEST(TranslatePass, BreakerStopsSendingToADeadService)
{
    const auto queries = numbered_queries(2000); // ten requests
    {
        // Refused: three requests fail, the first after all its attempts, the next two (the service having
        // failed already) after one each; the rest is never sent.
        PassCounts counts;
        int notices = 0;
        TranslationHooks hooks;
        hooks.retry_started = [&](const RetryNotice&) { ++notices; };
        const auto translations
            = translate_pass(queries, "en", "de", endpoint_with(refusing_origin(), 2), &counts, hooks);
        EXPECT_EQ(translations, std::vector<std::optional<std::string>>(queries.size()));
        EXPECT_TRUE(counts.service_unavailable);
        EXPECT_EQ(counts.requests_sent, 3);
        EXPECT_EQ(counts.requests_failed, 3);
        EXPECT_EQ(counts.retries, 2);
        EXPECT_EQ(notices, 2);
        EXPECT_EQ(counts.last_failure.kind, FailureKind::refused);

        // A later pass of the same translation sends nothing at all.
        translate_pass(queries, "de", "en", endpoint_with(refusing_origin(), 2), &counts);
        EXPECT_EQ(counts.requests_sent, 3);
    }
    {
        // A black hole: a time-out is tried again once, and three time-outs in a row end the sending.
        SilentService silent;
        PassCounts counts;
        const auto start = Clock::now();
        translate_pass(queries, "en", "de", endpoint_with(silent.origin(), 3, 1, 0, 1), &counts);
        const double took = seconds_since(start);
        EXPECT_TRUE(counts.service_unavailable);
        EXPECT_EQ(silent.connections(), 3);
        EXPECT_EQ(counts.requests_sent, 2);
        EXPECT_LT(took, 3 * 1.0 + 2.0);
        EXPECT_EQ(counts.last_failure.kind, FailureKind::timed_out);
    }
    {
        // Without retries there is no breaker either: every request is sent once, as always.
        PassCounts counts;
        translate_pass(queries, "en", "de", endpoint_with(refusing_origin(), 0), &counts);
        EXPECT_FALSE(counts.service_unavailable);
        EXPECT_EQ(counts.requests_sent, 10);
        EXPECT_EQ(counts.requests_failed, 10);
        EXPECT_EQ(counts.retries, 0);
    }
}

TEST(TranslatePass, StopRequestEndsARetryWaitOrARequestUnderWayAtOnce)
{
    FakeTranslationService service;
    service.set_mapping(Mapping::Rotate);
    const auto queries = numbered_queries(450);
    struct Case
    {
        const char* what;
        Fault fault;
    };
    for (const Case& c : { Case { "waiting for a retry", Fault::TooManyRequests }, Case { "request stalls", Fault::Stall } }) {
        service.clear_requests();
        service.set_retry_after("30");
        service.set_fault_rule(
            [&c](const ServiceRequest& request, int) { return request.request_number == 2 ? c.fault : Fault::None; });
        const auto start = Clock::now();
        bool stop = false;
        TranslationHooks hooks;
        hooks.stop_requested = [&] {
            if (!stop && service.request_count() >= 2 && seconds_since(start) > 0.1)
                stop = true;
            return stop;
        };
        PassCounts counts;
        const auto translations
            = translate_pass(queries, "en", "de", endpoint_with(service.origin(), 3, 1, 60), &counts, hooks);
        EXPECT_LT(seconds_since(start), 2.0) << c.what;
        EXPECT_TRUE(counts.cancelled) << c.what;
        EXPECT_EQ(service.request_count(), 2) << c.what; // nothing sent after the stop
        for (std::size_t k = 0; k < queries.size(); ++k)
            EXPECT_EQ(translations[k].has_value(), k < 200) << c.what << " " << k;
    }
}

TEST(TranslatePass, EqualQueriesAreSentOnceUnlessThePolicyIsPlain)
{
    FakeTranslationService service;
    service.set_mapping(Mapping::Rotate);
    const std::vector<std::string> queries(500, "The same sentence.");
    {
        PassCounts counts;
        const auto translations = translate_pass(queries, "en", "de", endpoint_with(service.origin(), 0, 4), &counts);
        ASSERT_EQ(service.request_count(), 1);
        EXPECT_EQ(service.requests()[0].queries, std::vector<std::string> { "The same sentence." });
        EXPECT_EQ(translations, std::vector<std::optional<std::string>>(500, FakeTranslationService::rotate(queries[0])));
        EXPECT_EQ(counts.distinct_queries, 1);
        EXPECT_EQ(counts.queries_sent, 1);
    }
    service.clear_requests();
    PassCounts counts;
    translate_pass(queries, "en", "de", endpoint_at(service.origin()), &counts);
    EXPECT_EQ(service.request_count(), 3); // 200, 200 and 100, as always
    EXPECT_EQ(counts.queries_sent, 500);
}

TEST(TranslatePass, RequestsInFlightGiveTheSameResultWhateverOrderRepliesCome)
{
    FakeTranslationService service;
    service.set_mapping(Mapping::Rotate);
    const auto queries = numbered_queries(800); // four requests
    const auto plain = translate_pass(queries, "en", "de", endpoint_at(service.origin()));
    const auto plain_bodies = bodies_of(service.requests());

    service.clear_requests();
    // Later requests answer sooner: replies arrive in the reverse order.
    service.set_delay_rule([](const ServiceRequest& request) { return (5 - request.request_number) * 150; });
    PassCounts counts;
    const auto start = Clock::now();
    const auto parallel = translate_pass(queries, "en", "de", endpoint_with(service.origin(), 0, 4), &counts);
    EXPECT_LT(seconds_since(start), 1.2); // not 0.6 + 0.45 + 0.3 + 0.15 one after another
    EXPECT_EQ(parallel, plain);
    auto bodies = bodies_of(service.requests());
    std::sort(bodies.begin(), bodies.end());
    auto sorted_plain = plain_bodies;
    std::sort(sorted_plain.begin(), sorted_plain.end());
    EXPECT_EQ(bodies, sorted_plain); // but they are the same requests

    // A failed request among four leaves exactly its queries without translations.
    service.clear_requests();
    service.set_fault_rule([](const ServiceRequest& request, int) {
        return request.request_number == 3 ? Fault::ForbiddenJson : Fault::None;
    });
    const auto one_failed = translate_pass(queries, "en", "de", endpoint_with(service.origin(), 3, 4), &counts);
    for (std::size_t k = 0; k < queries.size(); ++k)
        EXPECT_EQ(one_failed[k], k >= 400 && k < 600 ? std::nullopt : plain[k]) << k;
}

TEST(TranslatePass, TooManyRequestsLowersTheRequestsInFlight)
{
    FakeTranslationService service;
    service.set_mapping(Mapping::Rotate);
    // Eight requests of 100 ms each, four at a time: two rounds. The first request is refused once, which
    // leaves fewer under way: the eight take at least three rounds.
    service.set_fault_rule([](const ServiceRequest& request, int attempt) {
        return request.request_number == 1 && attempt == 1 ? Fault::TooManyRequests : Fault::None;
    });
    service.set_delay_rule([](const ServiceRequest&) { return 100; });
    const auto queries = numbered_queries(1600);
    PassCounts counts;
    const auto start = Clock::now();
    const auto translations = translate_pass(queries, "en", "de", endpoint_with(service.origin(), 3, 4), &counts);
    EXPECT_GE(seconds_since(start), 0.28);
    EXPECT_EQ(std::count(translations.begin(), translations.end(), std::nullopt), 0);
    EXPECT_EQ(counts.retries, 1);
    EXPECT_EQ(service.request_count(), 9);
}

TEST(TranslatePass, MemoryAnswersWhatItHoldsAndKeepsOnlyAcceptedReplies)
{
    FakeTranslationService service;
    const TemporaryMemory file;
    const auto memory = file.memory;
    ServiceEndpoint endpoint = endpoint_at(service.origin());
    endpoint.policy.memory = memory;
    const std::vector<std::string> queries = { "One. Two.", "Three", "One. Two." };

    PassCounts first;
    const auto fresh = translate_pass(queries, "en", "de", endpoint, &first);
    EXPECT_EQ(service.request_count(), 1);
    EXPECT_EQ(first.memory_hits, 0);
    // Kept exactly as the reply gave it, annotations included.
    const auto kept = memory->find("en", "de", { "One. Two." });
    ASSERT_TRUE(kept[0]);
    EXPECT_EQ(*kept[0], *fresh[0]);
    EXPECT_NE(kept[0]->find("<i>"), std::string::npos);

    service.clear_requests();
    PassCounts second;
    EXPECT_EQ(translate_pass(queries, "en", "de", endpoint, &second), fresh);
    EXPECT_EQ(service.request_count(), 0);
    EXPECT_EQ(second.memory_hits, 2);
    EXPECT_EQ(second.queries_sent, 0);

    // Another target language misses; a failed request keeps nothing.
    service.set_fault(Fault::HtmlPage);
    PassCounts failed;
    translate_pass(queries, "en", "fr", endpoint, &failed);
    EXPECT_EQ(service.request_count(), 1);
    EXPECT_FALSE(memory->find("en", "fr", { "Three" })[0]);

    // Only the misses are sent, numbered from 1.
    service.set_fault(Fault::None);
    service.clear_requests();
    translate_pass({ "Three", "Four", "One. Two." }, "en", "de", endpoint);
    ASSERT_EQ(service.request_count(), 1);
    EXPECT_EQ(service.requests()[0].queries, std::vector<std::string> { "Four" });
    EXPECT_EQ(service.requests()[0].request_number, 1);
}

TEST(TranslatePass, ReplyFarLargerThanItsRequestIsAbandonedAndNotRetried)
{
    FakeTranslationService service;
    service.set_dictionary({ { "big", std::string(3 << 20, 'x') }, { "fits", std::string(500000, 'y') } });
    PassCounts counts;
    const auto translations = translate_pass({ "big" }, "en", "de", endpoint_with(service.origin(), 3), &counts);
    EXPECT_FALSE(translations[0]);
    EXPECT_EQ(service.request_count(), 1);
    EXPECT_EQ(counts.last_failure.kind, FailureKind::too_large);
    EXPECT_EQ(translate_pass({ "fits" }, "en", "de", endpoint_at(service.origin()))[0], std::string(500000, 'y'));
}
