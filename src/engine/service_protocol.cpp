/*
 * Sends queries to the translation service as form-encoded POST bodies and reads the JSON replies
 * back as texts. translate_pass_list is the entry point. It may number the distinct queries, take
 * what the translation memory already holds, and hand the rest to a PassSender, which keeps up to
 * `jobs` requests of at most k_batch_limit queries in flight through a FetchGroup. Failed requests
 * are sorted by failure_of and judged by may_pass_on_retry, then either wait retry_wait_seconds or
 * are given up, and a run of failures marks the service unavailable. send_batch is the blocking
 * single-request path.
 */
#include "engine/service_protocol.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <utility>

#include <nlohmann/json.hpp>

#include "engine/form_encoding.h"
#include "memory/translation_memory.h"
#include "text/charset.h"
#include "text/pump_events.h"
#include "text/unicode_conversion.h"
#include "web/fetch_url.h"

namespace qj {

namespace {

using Clock = std::chrono::steady_clock;

// The UTF-8 byte-order mark, which read_reply drops from the front of a reply.
constexpr std::string_view k_utf8_mark = "\xEF\xBB\xBF";

// The strings of a reply as texts, each ending at its first zero byte like every text. They go through one
// conversion together, joined by zero bytes: a reply of 200 strings costs one conversion, not 200.
std::vector<std::string> texts_from_json_strings(const std::vector<const std::string*>& strings)
{
    std::string joined;
    for (const std::string* utf8 : strings) {
        // If there is no zero byte, find gives npos and append takes the whole string. The zero
        // byte pushed after each string is the separator the split below relies on.
        joined.append(*utf8, 0, utf8->find('\0'));
        joined.push_back('\0');
    }
    // An all-ASCII join is used as it stands, so the usual all-ASCII reply skips the conversion.
    const bool ascii
        = std::all_of(joined.begin(), joined.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    const std::string converted = ascii ? std::move(joined) : utf8_to_text(joined);
    std::vector<std::string> texts;
    texts.reserve(strings.size());
    std::size_t begin = 0;
    for (std::size_t k = 0; k < strings.size(); ++k) {
        // Clamping `begin` keeps find in range. If the converted text holds fewer zero bytes than
        // there are strings, the missing entries come out empty instead of reading past the end.
        const std::size_t end = std::min(converted.find('\0', std::min(begin, converted.size())), converted.size());
        texts.emplace_back(begin < end ? converted.substr(begin, end - begin) : std::string());
        begin = end + 1;
    }
    return texts;
}

} // namespace

std::string service_url(const ServiceEndpoint& endpoint)
{
    // Trailing slashes are dropped before k_service_path is appended, so an origin ending in "/"
    // or "//" gives the same URL as one without.
    std::string_view origin = endpoint.origin;
    while (!origin.empty() && origin.back() == '/')
        origin.remove_suffix(1);
    std::string url(origin);
    url += k_service_path;
    return url;
}

namespace {

// A template, so that PassSender can build bodies from its string_view queries and request_body
// from std::string without copying them.
template <typename Queries>
std::string request_body_of(std::string_view source_code, std::string_view target_code, int request_number,
    const Queries& queries, std::size_t first, std::size_t count)
{
    std::string body = "sl=";
    body += source_code;
    body += "&tl=";
    body += target_code;
    body += "&tc=";
    body += std::to_string(request_number);
    // The q fields go in query order, which is the order read_reply expects the translations in.
    // The loop also stops at the end of `queries`: with first 5, count 10 and 8 queries, only
    // queries 5, 6 and 7 are sent.
    for (std::size_t k = first; k < first + count && k < queries.size(); ++k) {
        body += "&q=";
        body += encode_query(queries[k]);
    }
    return body;
}

} // namespace

std::string request_body(std::string_view source_code, std::string_view target_code, int request_number,
    const std::vector<std::string>& queries, std::size_t first, std::size_t count)
{
    return request_body_of(source_code, target_code, request_number, queries, first, count);
}

namespace {
// The detail of a request that never left: an unusable address is not worth trying again.
constexpr std::string_view k_not_sent = "the request could not be sent";
} // namespace

// Allows 64 reply bytes per body byte plus 1 MiB. For example, a 10000-byte body allows 640000 +
// 1048576 = 1688576 bytes.
std::size_t reply_limit(std::size_t body_bytes) { return 64 * body_bytes + (std::size_t { 1 } << 20); }

// With no fetch error, an accepted reply gives a failure of kind none. A 200 that read_reply
// rejected is a bad reply, and any other status is an http_status failure carrying the server's
// reason. Both of these record the status.
ServiceFailure failure_of(const FetchResult& result, bool accepted)
{
    ServiceFailure failure;
    switch (result.error) {
    case FetchError::none:
        if (accepted)
            return failure;
        if (result.status == 200) {
            failure.kind = FailureKind::bad_reply;
        } else {
            failure.kind = FailureKind::http_status;
            failure.detail = result.reason;
        }
        failure.http_status = result.status;
        return failure;
    // The fixed detail k_not_sent is what lets may_pass_on_retry tell a request that never left
    // apart from a broken connection.
    case FetchError::not_sent:
        failure.kind = FailureKind::connection;
        failure.detail = k_not_sent;
        return failure;
    case FetchError::unknown_host:
        failure.kind = FailureKind::unknown_host;
        break;
    case FetchError::refused:
        failure.kind = FailureKind::refused;
        break;
    case FetchError::timed_out:
        failure.kind = FailureKind::timed_out;
        break;
    case FetchError::connection:
        failure.kind = FailureKind::connection;
        break;
    case FetchError::too_large:
        failure.kind = FailureKind::too_large;
        break;
    case FetchError::cancelled:
        failure.kind = FailureKind::cancelled;
        break;
    }
    // Each transport error keeps the fetch's own error detail.
    failure.detail = result.error_detail;
    return failure;
}

// Decides whether the same request might succeed if sent again.
bool may_pass_on_retry(const ServiceFailure& failure)
{
    switch (failure.kind) {
    case FailureKind::unknown_host:
    case FailureKind::refused:
    case FailureKind::timed_out:
    case FailureKind::bad_reply:
        return true;
    case FailureKind::connection:
        // A request that could not be sent at all is not retried; any other connection failure is.
        return failure.detail != k_not_sent;
    case FailureKind::http_status:
        // Timeout, rate-limit and server-side statuses are retried; any other status, such as 404,
        // fails at once.
        for (const int status : { 408, 429, 500, 502, 503, 504 }) {
            if (failure.http_status == status)
                return true;
        }
        return false;
    case FailureKind::none:
    case FailureKind::too_large:
    case FailureKind::cancelled:
        return false;
    }
    return false;
}

// A Retry-After value (0 or more) is honoured, up to the cap. Otherwise the wait doubles per retry
// with ±20% jitter: retry 3 gives a base of 4, so 3.2 to 4.8 s. A negative max_wait_seconds caps
// every wait at 0.
double retry_wait_seconds(int retry, int retry_after_seconds, int max_wait_seconds)
{
    const double cap = std::max(max_wait_seconds, 0);
    if (retry_after_seconds >= 0)
        return std::min<double>(retry_after_seconds, cap);
    // Each thread has its own generator, seeded once, so concurrent passes share no state.
    thread_local std::minstd_rand random { std::random_device {}() };
    std::uniform_real_distribution<double> jitter(0.8, 1.2);
    // Clamping the retry to 1..30 keeps the power of two finite; retry 1 gives a base of 1 s.
    const double base = std::ldexp(1.0, std::clamp(retry, 1, 30) - 1);
    return std::min(base * jitter(random), cap);
}

namespace {

// One request of a pass: its queries, its body once built, and how its attempts went.
struct PendingRequest
{
    // Index into the pass's `queries_`. Its translations go to position(first + j).
    std::size_t first = 0; // position of its first query among those sent
    std::size_t count = 0;
    int number = 0; // "tc"
    std::string body;
    // Counts every send, the first included, so it is compared against policy retries plus one.
    int attempts = 0;
    bool timed_out = false; // an attempt timed out already: that is retried only once
    // When the last failure came. The time from then until the resend (or the end of the pass) is
    // added to retry_waiting.
    Clock::time_point failed_at {};
    Clock::time_point retry_at {};
};

// The requests of one pass under way: up to `jobs` at once, retries after their waits, the breaker.
class PassSender
{
public:
    // Query i's translation goes to entry positions[i] of `replies` (entry i without `positions`).
    PassSender(const std::vector<std::string_view>& queries, std::string_view source_code, std::string_view target_code,
        const ServiceEndpoint& endpoint, PassCounts& counts, const TranslationHooks& hooks, TranslationList& replies,
        const std::vector<std::uint32_t>* positions = nullptr)
        : queries_(queries)
        , source_code_(source_code)
        , target_code_(target_code)
        , endpoint_(endpoint)
        , policy_(endpoint.policy)
        , counts_(counts)
        , hooks_(hooks)
        , jobs_(std::max(policy_.jobs, 1))
        , limit_(jobs_)
        , replies_(replies)
        , positions_(positions)
    { }

    // Loops until every query has been taken, sent and settled, or until a stop, a cancellation or
    // the breaker ends the pass.
    void run()
    {
        while (!stopped()) {
            start_what_may_start();
            if (running_.empty() && waiting_.empty() && next_query_ == queries_.size())
                break;
            // The earliest retry_at among waiting requests. It stays empty when none waits, and
            // then the wait ends only on a finished fetch or a stop.
            std::optional<Clock::time_point> until;
            for (const std::size_t index : waiting_)
                until = until ? std::min(*until, requests_[index].retry_at) : requests_[index].retry_at;
            const bool in_flight = !running_.empty();
            const auto started = Clock::now();
            // Time is added to `waiting` only while a fetch was in flight, not while the sender
            // only sat out a retry wait.
            auto finished = group_.wait(hooks_.stop_requested, until);
            if (in_flight)
                counts_.waiting += Clock::now() - started;
            // An empty result means the wait ended on a due retry or a stop; the loop then goes
            // round again.
            if (finished)
                handle(finished->id, std::move(finished->result));
        }
        // Only a stop request marks the pass cancelled; leaving because the service is unavailable
        // does not.
        if (stop_requested())
            counts_.cancelled = true;
        // Whatever still waits for a retry or is under way now ends without translations.
        const auto now = Clock::now();
        // Requests still waiting for a retry are counted up to now and then dropped, so their
        // queries keep no translation.
        for (const std::size_t index : waiting_)
            counts_.retry_waiting += now - requests_[index].failed_at;
        waiting_.clear();
        // Fetches still under way are abandoned, and their queries also stay untranslated.
        group_.abandon_all();
        running_.clear();
    }

private:
    bool stop_requested() const { return hooks_.stop_requested && hooks_.stop_requested(); }
    bool stopped() const { return counts_.service_unavailable || counts_.cancelled || stop_requested(); }

    // Refills the in-flight set: due retries first, then new requests while the limit allows.
    void start_what_may_start()
    {
        for (;;) {
            // Retries whose wait is over go first, the oldest request first. A request waiting for its retry
            // keeps its place among those under way: with one job the requests stay one after another.
            const auto now = Clock::now();
            auto due = waiting_.end();
            for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
                // Of the due retries, the one with the lowest index, which is the oldest request,
                // is sent first.
                if (requests_[*it].retry_at <= now && (due == waiting_.end() || *it < *due))
                    due = it;
            }
            if (due != waiting_.end()) {
                const std::size_t index = *due;
                waiting_.erase(due);
                counts_.retry_waiting += now - requests_[index].failed_at;
                send(index);
                continue;
            }
            // Waiting requests count against the limit. With a limit of 1, no new request starts
            // while one waits for its retry, so requests go strictly one after another.
            if (running_.size() + waiting_.size() >= static_cast<std::size_t>(limit_) || next_query_ == queries_.size()
                || stopped())
                return;
            send(new_request());
        }
    }

    // The next up to 200 queries as a request, letting the interface handle its events once per query.
    std::size_t new_request()
    {
        // Takes up to k_batch_limit queries from next_query_ onward.
        PendingRequest request;
        request.first = next_query_;
        while (next_query_ < queries_.size() && request.count < k_batch_limit) {
            pump_events();
            ++request.count;
            ++next_query_;
        }
        // The tc number is 1, 2, 3 … in order of creation. A retry resends the same body, so it
        // keeps its number.
        request.number = static_cast<int>(requests_.size()) + 1;
        request.body
            = request_body_of(source_code_, target_code_, request.number, queries_, request.first, request.count);
        // Counted once per request, not per attempt; retries are counted in `retries`.
        ++counts_.requests_sent;
        counts_.queries_sent += static_cast<int>(request.count);
        requests_.push_back(std::move(request));
        return requests_.size() - 1;
    }

    // Builds a fresh fetch for each attempt from the stored body. The request stays in `requests_`
    // and is tracked by index.
    void send(std::size_t index)
    {
        PendingRequest& request = requests_[index];
        FetchRequest fetch_request;
        fetch_request.url = service_url(endpoint_);
        fetch_request.method = "POST";
        fetch_request.proxy = endpoint_.proxy;
        fetch_request.proxy_from_environment = endpoint_.proxy_from_environment;
        fetch_request.body = request.body;
        fetch_request.timeout_seconds = endpoint_.timeout_seconds;
        // The reply cap grows with the body's size (see reply_limit).
        fetch_request.max_reply_bytes = reply_limit(request.body.size());
        ++request.attempts;
        // running_ maps the fetch id to the request index, so handle can find which request a
        // finished fetch belongs to.
        running_.emplace(group_.start(fetch_request), index);
    }

    // Settles one finished fetch: it stores the translations, schedules a retry, or gives the
    // request up.
    void handle(int fetch_id, FetchResult result)
    {
        const auto found = running_.find(fetch_id);
        // A fetch id not in running_ is ignored.
        if (found == running_.end())
            return;
        const std::size_t index = found->second;
        running_.erase(found);
        PendingRequest& request = requests_[index];

        // A reply is read only when the fetch itself succeeded. A reply read_reply rejects leaves
        // `translations` empty and becomes a failure.
        auto translations = result.error == FetchError::none
            ? read_reply(result.status, result.body, request.count)
            : std::nullopt;
        std::string().swap(result.body); // the reply's bytes are not needed beyond this point
        const ServiceFailure failure = failure_of(result, translations.has_value());
        // Any outcome other than a timeout, success included, resets the run of timeouts.
        counts_.timeouts_in_a_row = failure.kind == FailureKind::timed_out ? counts_.timeouts_in_a_row + 1 : 0;

        if (translations) {
            for (std::size_t j = 0; j < request.count; ++j) {
                // The translations go where `positions_` maps each query (in the distinct-query
                // table when translate_pass_list deduplicates).
                replies_.set(position(request.first + j), (*translations)[j]);
                std::string().swap((*translations)[j]);
            }
            store_in_memory(request);
            std::string().swap(request.body); // assigning an empty string would keep its room
            counts_.failed_in_a_row = 0;
            // After a 429 slowdown, every `jobs_` successes allow one more request. For example,
            // with 4 jobs a 429 halves the limit from 4 to 2, and 4 successes later it is 3.
            if (limit_ < jobs_ && ++successes_since_slowing_ >= jobs_) {
                ++limit_;
                successes_since_slowing_ = 0;
            }
            return;
        }

        counts_.last_failure = failure;
        if (failure.kind == FailureKind::http_status && failure.http_status == 429) {
            // Halves the limit with a floor of 1: 4 becomes 2, 3 becomes 1.
            limit_ = std::max(1, limit_ / 2);
            successes_since_slowing_ = 0;
        }
        // The breaker works only when retries are allowed at all.
        const bool breaker_on = policy_.retries > 0;
        // k_breaker_failures timeouts in a row end the whole pass, even when this request could
        // still be retried.
        if (breaker_on && counts_.timeouts_in_a_row >= k_breaker_failures) {
            give_up(request);
            counts_.service_unavailable = true;
            return;
        }
        // Once a request has failed for good, the next ones are tried once each until one succeeds: a dead
        // service is given up after one round of waits, not three.
        const bool retry = may_pass_on_retry(failure) && request.attempts <= policy_.retries
            && !(failure.kind == FailureKind::timed_out && request.timed_out) && counts_.failed_in_a_row == 0;
        // Marked after the decision, so a request's first timeout is still retried and only its
        // second is not.
        if (failure.kind == FailureKind::timed_out)
            request.timed_out = true;
        if (!retry) {
            give_up(request);
            // k_breaker_failures requests given up with no success between them mark the service
            // unavailable.
            if (breaker_on && counts_.failed_in_a_row >= k_breaker_failures)
                counts_.service_unavailable = true;
            return;
        }

        RetryNotice notice;
        notice.retry = request.attempts;
        notice.retries = policy_.retries;
        // The attempt count is the retry number: the first retry waits about 1 s and the second
        // about 2 s, unless Retry-After says otherwise.
        notice.wait_seconds = retry_wait_seconds(request.attempts, result.retry_after_seconds, policy_.max_wait_seconds);
        notice.cause = failure;
        if (hooks_.retry_started)
            hooks_.retry_started(notice);
        ++counts_.retries;
        request.failed_at = Clock::now();
        // The wait in seconds is converted to the steady clock's duration to give the moment the
        // request is due.
        request.retry_at = request.failed_at
            + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(notice.wait_seconds));
        // While in waiting_, the request still counts against the limit in start_what_may_start.
        waiting_.push_back(index);
    }

    // The request's queries keep no translation. Counting it in failed_in_a_row stops retries for
    // later requests until one succeeds.
    void give_up(PendingRequest& request)
    {
        std::string().swap(request.body);
        ++counts_.requests_failed;
        ++counts_.failed_in_a_row;
    }

    // Only queries whose position now holds a translation are stored. The query text is the key
    // under the pass's language pair.
    void store_in_memory(const PendingRequest& request)
    {
        if (!policy_.memory)
            return;
        std::vector<std::pair<std::string_view, std::string_view>> entries;
        entries.reserve(request.count);
        for (std::size_t j = request.first; j < request.first + request.count; ++j) {
            if (replies_.has(position(j)))
                entries.emplace_back(queries_[j], replies_[position(j)]);
        }
        policy_.memory->store(source_code_, target_code_, entries);
    }

    const std::vector<std::string_view>& queries_;
    std::string_view source_code_;
    std::string_view target_code_;
    const ServiceEndpoint& endpoint_;
    const ServicePolicy& policy_;
    PassCounts& counts_;
    const TranslationHooks& hooks_;
    const int jobs_;
    // Stays between 1 and jobs_.
    int limit_; // requests allowed under way now: fewer than `jobs_` after a 429
    int successes_since_slowing_ = 0;

    // Maps an index in `queries_` to its entry in `replies_`; without `positions_` the two are the
    // same.
    std::size_t position(std::size_t query) const { return positions_ ? (*positions_)[query] : query; }

    TranslationList& replies_;
    const std::vector<std::uint32_t>* positions_;
    // Indices into this vector are what running_ and waiting_ hold.
    std::vector<PendingRequest> requests_;
    std::size_t next_query_ = 0;
    FetchGroup group_;
    std::map<int, std::size_t> running_; // fetch id → request
    std::vector<std::size_t> waiting_; // requests waiting for their retry
};

} // namespace

// The views point into `queries`, which outlives the call.
std::vector<std::optional<std::string>> translate_pass(const std::vector<std::string>& queries,
    std::string_view source_code, std::string_view target_code, const ServiceEndpoint& endpoint, PassCounts* counts,
    const TranslationHooks& hooks)
{
    const std::vector<std::string_view> views(queries.begin(), queries.end());
    return translate_pass_views(views, source_code, target_code, endpoint, counts, hooks);
}

// Flattens the TranslationList into one optional per query, left empty where no translation came.
std::vector<std::optional<std::string>> translate_pass_views(const std::vector<std::string_view>& queries,
    std::string_view source_code, std::string_view target_code, const ServiceEndpoint& endpoint, PassCounts* counts,
    const TranslationHooks& hooks)
{
    return translate_pass_list(queries, source_code, target_code, endpoint, counts, hooks).to_vector();
}

namespace {

// Numbers the distinct queries of a pass: open addressing over the numbers alone (a query's hash is taken
// again from its text), kept at most half full, so a page of many queries costs a few bytes per query.
class DistinctQueries
{
public:
    // The table has a power-of-two size, at least 16 and at least twice the number of queries, so
    // it is never more than half full. For example, 100 queries get 256 slots.
    explicit DistinctQueries(const std::vector<std::string_view>& queries)
    {
        constexpr std::uint32_t k_empty = UINT32_MAX;
        std::size_t size = 16;
        while (size < 2 * queries.size())
            size *= 2;
        std::vector<std::uint32_t> slots(size, k_empty);
        slot_of_.reserve(queries.size());
        const std::size_t mask = size - 1;
        for (const std::string_view query : queries) {
            std::size_t at = std::hash<std::string_view> {}(query) & mask;
            // Linear probing, comparing the stored query's text, so equal queries land on the same
            // number.
            while (slots[at] != k_empty && unique_[slots[at]] != query)
                at = (at + 1) & mask;
            if (slots[at] == k_empty) {
                // Distinct numbers are given in order of first occurrence. The slot table is
                // dropped when the constructor returns, and only unique_ and slot_of_ are kept.
                slots[at] = static_cast<std::uint32_t>(unique_.size());
                unique_.push_back(query);
            }
            slot_of_.push_back(slots[at]);
        }
    }

    const std::vector<std::string_view>& unique() const { return unique_; }
    const std::vector<std::uint32_t>& slot_of() const { return slot_of_; }

private:
    std::vector<std::string_view> unique_;
    std::vector<std::uint32_t> slot_of_; // per query: its distinct query
};

} // namespace

TranslationList translate_pass_list(const std::vector<std::string_view>& queries, std::string_view source_code,
    std::string_view target_code, const ServiceEndpoint& endpoint, PassCounts* counts, const TranslationHooks& hooks)
{
    PassCounts local_counts;
    PassCounts& outcome = counts ? *counts : local_counts;
    // An empty pass sends nothing and leaves the counts as they were.
    if (queries.empty())
        return TranslationList();
    const ServicePolicy& policy = endpoint.policy;

    // Equal queries are sent once when the policy reaches beyond the plain one-by-one sending.
    if (!policy.memory && policy.jobs <= 1) {
        outcome.distinct_queries += static_cast<int>(queries.size());
        TranslationList translations(queries.size());
        PassSender(queries, source_code, target_code, endpoint, outcome, hooks, translations).run();
        return translations;
    }
    const DistinctQueries distinct(queries);
    const std::vector<std::string_view>& unique = distinct.unique();
    outcome.distinct_queries += static_cast<int>(unique.size());

    // What the memory holds is not sent. Each distinct query's translation is kept once, whether the memory or
    // a reply gave it, and then handed to every query that is it.
    TranslationList translations(unique.size());
    std::vector<std::uint32_t> sent_to; // per query sent: its distinct query
    std::vector<std::string_view> sending;
    // The lookup is skipped when the counts, which may carry over from an earlier pass, already
    // show a cancellation or an unavailable service.
    if (policy.memory && !outcome.cancelled && !outcome.service_unavailable) {
        policy.memory->find_each(source_code, target_code, unique, [&](std::size_t k, std::string_view translation) {
            // Indices out of range are ignored, and only the first answer for an index counts.
            if (k < unique.size() && !translations.has(k)) {
                ++outcome.memory_hits;
                translations.set(k, translation);
            }
        });
        // The first memory problem recorded is kept; a later one does not replace it.
        if (outcome.memory_problem.empty())
            outcome.memory_problem = policy.memory->problem();
    }
    // Only distinct queries the memory did not answer are sent. sent_to maps each sent query back
    // to its distinct index.
    for (std::size_t k = 0; k < unique.size(); ++k) {
        if (!translations.has(k)) {
            sent_to.push_back(static_cast<std::uint32_t>(k));
            sending.push_back(unique[k]);
        }
    }
    if (!sending.empty())
        PassSender(sending, source_code, target_code, endpoint, outcome, hooks, translations, &sent_to).run();
    if (policy.memory && outcome.memory_problem.empty())
        outcome.memory_problem = policy.memory->problem();
    // A large page's lookups filled the memory's cache; the page's translation needs that room more now.
    constexpr std::size_t k_large_pass = 20000;
    if (policy.memory && unique.size() >= k_large_pass)
        policy.memory->release_cache();
    // Expands the distinct translations to one entry per original query through slot_of.
    return std::move(translations).gathered(distinct.slot_of());
}

// One blocking request with no retries. `counts`, when given, gets its waiting time, its sends and
// any failure.
std::optional<std::vector<std::string>> send_batch(
    const std::string& body, std::size_t query_count, const ServiceEndpoint& endpoint, PassCounts* counts)
{
    FetchRequest request;
    request.url = service_url(endpoint);
    request.method = "POST";
    request.proxy = endpoint.proxy;
    request.proxy_from_environment = endpoint.proxy_from_environment;
    request.body = body;
    request.timeout_seconds = endpoint.timeout_seconds;
    request.max_reply_bytes = reply_limit(body.size());
    const auto started = Clock::now();
    const FetchResult result = fetch(request);
    const auto waited = Clock::now() - started;
    auto translations = result.error == FetchError::none ? read_reply(result.status, result.body, query_count)
                                                         : std::nullopt;
    if (counts) {
        counts->waiting += waited;
        ++counts->requests_sent;
        counts->queries_sent += static_cast<int>(query_count);
        if (!translations) {
            ++counts->requests_failed;
            // Reached only when the reply gave no translations, so `accepted` is false.
            counts->last_failure = failure_of(result, false);
        }
    }
    return translations;
}

std::optional<std::vector<std::string>> read_reply(int status, std::string_view body, std::size_t query_count)
{
    // Any status other than 200, or a request of zero queries, gives no translations.
    if (status != 200 || query_count == 0)
        return std::nullopt;
    // A leading byte-order mark is dropped, each ill-formed subpart read as "?".
    if (body.substr(0, k_utf8_mark.size()) == k_utf8_mark)
        body.remove_prefix(k_utf8_mark.size());
    // Parsing does not throw. A parse error gives a discarded value, which is neither string nor
    // array, so the reply is rejected below.
    const nlohmann::json json = nlohmann::json::parse(well_formed_utf8(body), nullptr, false);
    std::vector<const std::string*> strings;
    // A single query's translation may come back as a bare string instead of an array of one.
    if (json.is_string() && query_count == 1) {
        strings.push_back(&json.get_ref<const std::string&>());
    } else {
        // The array must hold exactly one entry per query, and a single non-string entry rejects
        // the whole reply.
        if (!json.is_array() || json.size() != query_count)
            return std::nullopt;
        strings.reserve(query_count);
        for (const auto& item : json) {
            if (!item.is_string())
                return std::nullopt;
            // The pointers point into `json`, which lives until texts_from_json_strings has copied
            // them.
            strings.push_back(&item.get_ref<const std::string&>());
        }
    }
    return texts_from_json_strings(strings);
}

} // namespace qj
