/*
 * Performs HTTP GET and POST requests on detached worker threads while the calling thread keeps
 * the interface running. FetchGroup::start checks a request, fills a shared Transfer and hands it
 * to run_worker, which runs perform with libcurl and stores the FetchResult under the group's
 * Signal mutex before notifying. FetchGroup::wait pumps events, hands out the first ended request,
 * and itself times out requests whose deadline has passed by setting their abandoned flag, which
 * the progress callback turns into an abort. Workers are counted through worker_starting and
 * worker_finished so that process exit can wait for them; fetch runs one request in a group of its
 * own.
 */
#include "web/fetch_url.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <curl/curl.h>

#include "text/pump_events.h"
#include "web/curl_runtime.h"
#include "web/request_headers.h"
#include "web/web_address.h"

namespace qj {

namespace {
using Clock = std::chrono::steady_clock;

// Used when a request gives zero or a negative time-out.
constexpr int k_default_timeout_seconds = 90;
// The calling thread sleeps on the completion signal this long between two rounds of event handling.
constexpr auto k_wait_slice = std::chrono::milliseconds(10);
// libcurl's own limit, only a safety net behind the caller's time-out: the caller gives up first and aborts
// the transfer, but a transfer must end by itself too.
constexpr std::int64_t k_backstop_margin_ms = 5000;
// A reply beyond this is not a translation; it is dropped rather than allowed to exhaust memory.
constexpr std::size_t k_max_reply_bytes = std::size_t { 512 } << 20;

enum class Method { get, post };

// Wakes the waiting thread when any transfer of its group ends.
struct Signal
{
    // There is one mutex and one condition variable per group, shared by every Transfer in it, so
    // a single wait covers all running requests.
    std::mutex mutex;
    std::condition_variable completion;
};

// Everything one request needs, shared by the calling thread and its worker; it lives until both have let
// go, so a worker that is abandoned at the time-out writes only into its own object.
struct Transfer
{
    // Fixed before the worker starts.
    WebAddress address;
    Method method = Method::get;
    std::string proxy;
    bool proxy_from_environment = false;
    // Built by request_header_block in start; perform turns it into libcurl's header list.
    std::string header_block;
    std::string body;
    // The caller's deadline; libcurl itself gets this value plus k_backstop_margin_ms.
    std::int64_t timeout_ms = 0;
    // Set to the request's own limit when that is positive.
    std::size_t max_reply_bytes = k_max_reply_bytes;
    // Keeps the group's Signal alive for the worker even after the group is gone.
    std::shared_ptr<Signal> signal;

    // Set by the caller when it stops waiting; the worker's progress callback then aborts the transfer.
    std::atomic<bool> abandoned { false };

    bool finished = false; // under `signal->mutex`
    FetchResult result; // under `signal->mutex`, written once by the worker before `finished`
};

// These deleters let unique_ptr free libcurl handles and header lists on every return path of
// perform.
struct CurlHandleDeleter
{
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlListDeleter
{
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlHandle = std::unique_ptr<CURL, CurlHandleDeleter>;
using CurlList = std::unique_ptr<curl_slist, CurlListDeleter>;

// The state that perform's header and body callbacks write; it lives on the worker's stack for the
// length of curl_easy_perform.
struct Reception
{
    // Needed to ask for the announced content length when the first body chunk arrives.
    CURL* handle = nullptr;
    std::size_t limit = k_max_reply_bytes;
    std::string body;
    // Set on the first chunk, so the announced length is checked only once.
    bool sized = false;
    // Lets perform tell a write refused for size apart from other failures after curl_easy_perform
    // returns.
    bool too_large = false;
    std::string reason;
    // Stays -1 while no usable Retry-After header has been seen.
    int retry_after_seconds = -1;
};

std::size_t receive_body(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& reception = *static_cast<Reception*>(user);
    const std::size_t bytes = size * count;
    // The test is written as limit minus size so that no sum can overflow. body.size() never
    // exceeds limit, so the subtraction cannot wrap. Returning anything other than bytes makes
    // libcurl stop with a write error.
    if (bytes > reception.limit - reception.body.size()) {
        reception.too_large = true;
        return 0;
    }
    try {
        if (!reception.sized) {
            reception.sized = true;
            curl_off_t expected = -1;
            // The headers are in by the first body chunk, so the length can be read now; -1 or 0
            // means it is unknown, and the body then simply grows.
            if (curl_easy_getinfo(reception.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected) == CURLE_OK
                && expected > 0) {
                // An announced length beyond the limit is given up before a byte of it is kept.
                if (static_cast<std::uint64_t>(expected) > reception.limit) {
                    reception.too_large = true;
                    return 0;
                }
                // The announced size is at most the limit here, and reserving it once avoids
                // repeated growth.
                reception.body.reserve(static_cast<std::size_t>(expected));
            }
        }
        reception.body.append(data, bytes);
    } catch (...) {
        return 0; // out of memory: the transfer fails
    }
    return bytes;
}

// Folds ASCII letters only, so other bytes, UTF-8 included, must match exactly; for example,
// "retry-after: 5" matches "Retry-After:".
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(text[i]) != lower(prefix[i]))
            return false;
    }
    return true;
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    // Only trailing CR and LF are removed, along with spaces and tabs on both ends, which strips
    // the line end each header line carries.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// Retry-After: delay-seconds or an HTTP date; -1 when it is neither.
int read_retry_after(std::string_view value)
{
    if (value.empty())
        return -1;
    if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        const std::string digits(value.substr(0, 9)); // beyond a billion seconds means "never": cap it
        return std::stoi(digits);
    }
    // Anything that is not all digits is parsed as a date by curl_getdate, which returns -1 when
    // it cannot. A past date gives 0, and a far one is capped at a billion seconds so it fits an
    // int.
    const time_t when = curl_getdate(std::string(value).c_str(), nullptr);
    if (when < 0)
        return -1;
    const time_t now = std::time(nullptr);
    return when > now ? static_cast<int>(std::min<time_t>(when - now, 1000000000)) : 0;
}

// Each header line of the reply: the status line's reason phrase and Retry-After. A new status line (after a
// redirect or an interim 100) starts afresh.
std::size_t receive_header(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& reception = *static_cast<Reception*>(user);
    const std::size_t bytes = size * count;
    const std::string_view line(data, bytes);
    try {
        // A status line such as "HTTP/1.1 503 Service Unavailable" resets both fields, and the
        // reason is the trimmed text after the second space, here "Service Unavailable". A line
        // with no second space leaves the reason empty.
        if (starts_with_ignoring_case(line, "HTTP/")) {
            reception.reason.clear();
            reception.retry_after_seconds = -1;
            const std::size_t code = line.find(' ');
            const std::size_t phrase = code == std::string_view::npos ? code : line.find(' ', code + 1);
            if (phrase != std::string_view::npos)
                reception.reason = std::string(trimmed(line.substr(phrase + 1)));
        } else if (starts_with_ignoring_case(line, "Retry-After:")) {
            // 12 is the length of "Retry-After:"; the rest of the line is trimmed before it is
            // parsed.
            reception.retry_after_seconds = read_retry_after(trimmed(line.substr(12)));
        }
    } catch (...) {
        // An allocation failure makes libcurl end the transfer with an error instead of an
        // exception crossing libcurl's C code.
        return 0;
    }
    return bytes;
}

// libcurl calls this during the transfer on the worker thread. A non-zero return aborts with
// CURLE_ABORTED_BY_CALLBACK, which error_of maps to cancelled. It reads only the atomic flag and
// the process-wide stop flag, and needs no mutex.
int check_abort(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto& transfer = *static_cast<const Transfer*>(user);
    return transfer.abandoned || transfers_stopping() ? 1 : 0;
}

std::optional<Method> read_method(const std::string& method)
{
    // An empty method means GET. Any other text, including lower-case "post", is refused, and
    // start then ends that request as not sent.
    if (method.empty() || method == "GET")
        return Method::get;
    if (method == "POST")
        return Method::post;
    return std::nullopt;
}

// Only the space character counts, so a tab stays part of the proxy text.
bool only_spaces(const std::string& text) { return text.find_first_not_of(' ') == std::string::npos; }

std::string without_outer_spaces(const std::string& text)
{
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Only these codes are told apart; every other libcurl failure, TLS errors included, is reported
// as a connection error.
FetchError error_of(CURLcode code)
{
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return FetchError::unknown_host;
    case CURLE_COULDNT_CONNECT:
        return FetchError::refused;
    case CURLE_OPERATION_TIMEDOUT:
        return FetchError::timed_out;
    case CURLE_ABORTED_BY_CALLBACK:
        return FetchError::cancelled;
    default:
        return FetchError::connection;
    }
}

FetchResult failure(FetchError error, std::string detail = {})
{
    FetchResult result;
    result.error = error;
    result.timed_out = error == FetchError::timed_out;
    result.error_detail = std::move(detail);
    return result;
}

// Runs on the worker thread: the whole exchange with the server, start to end.
FetchResult perform(Transfer& transfer)
{
    // CurlHandle frees the handle on every return below.
    CurlHandle handle(curl_easy_init());
    if (!handle)
        return failure(FetchError::not_sent);
    CURL* h = handle.get();

    const bool post_without_body = transfer.method == Method::post && transfer.body.empty();
    CurlList headers;
    for (const auto& line : client_header_lines(transfer.header_block, post_without_body)) {
        // curl_slist_append returns the list's head, which is the same pointer once the list is
        // non-empty. The old pointer is therefore released before reset, or reset would free the
        // list it has just been given. On failure, the old list stays owned and is freed.
        curl_slist* longer = curl_slist_append(headers.get(), line.c_str());
        if (!longer)
            return failure(FetchError::not_sent);
        (void)headers.release();
        headers.reset(longer);
    }

    const std::string url = full_url(transfer.address);
    Reception reception;
    reception.handle = h;
    reception.limit = transfer.max_reply_bytes;
    // libcurl writes its own message for a failure here, and that message is preferred to
    // curl_easy_strerror's.
    char error_buffer[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // The path is sent exactly as parsed, without libcurl merging "/../" or "/./" segments.
    curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_USERAGENT, k_user_agent);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    // A proxy text made only of spaces counts as none, just like an empty one.
    const std::string proxy = only_spaces(transfer.proxy) ? std::string() : without_outer_spaces(transfer.proxy);
    // The environment's proxies are used only when the caller gives no proxy and asks for them.
    if (!proxy.empty() || !transfer.proxy_from_environment) {
        // Only the caller's proxy counts: an empty proxy text makes libcurl ignore the proxy variables of the
        // environment, and an empty exception list ignores no_proxy.
        curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
        curl_easy_setopt(h, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
        curl_easy_setopt(h, CURLOPT_NOPROXY, "");
    } // otherwise libcurl reads https_proxy, http_proxy, all_proxy and no_proxy itself
    // Cookies that one transfer receives are sent by later transfers in the process through the
    // shared store.
    use_shared_cookies(h);

    if (transfer.method == Method::post) {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        // The size is set explicitly so that a body containing zero bytes is still sent whole.
        // libcurl does not copy POSTFIELDS, and the body stays valid in the Transfer for the whole
        // perform.
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer.body.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, transfer.body.data());
    } else {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }

    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, receive_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &reception);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, receive_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &reception);
    // Progress reports must be on, or check_abort is never called and an abandoned transfer would
    // run until the backstop.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, check_abort);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    // Keeps libcurl from using signals for its time-outs, which it needs when running in threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // For example, a 90-second request gets a 95000 ms libcurl limit; the min keeps the value
    // within long where long is 32 bits.
    const auto backstop_ms
        = std::min<std::int64_t>(transfer.timeout_ms + k_backstop_margin_ms, std::numeric_limits<long>::max());
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(backstop_ms));

    const CURLcode code = curl_easy_perform(h);
    if (code != CURLE_OK) {
        // A write that receive_body refused for size is reported as too large rather than as
        // libcurl's write error.
        if (reception.too_large)
            return failure(FetchError::too_large);
        return failure(error_of(code), error_buffer[0] ? error_buffer : curl_easy_strerror(code));
    }
    // A completed exchange counts as success whatever its status; a 4xx or 5xx reply comes back
    // with its body, reason and Retry-After for the caller to judge.
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    FetchResult result;
    result.body = std::move(reception.body);
    result.status = static_cast<int>(status);
    result.reason = std::move(reception.reason);
    result.retry_after_seconds = reception.retry_after_seconds;
    return result;
}

// The worker takes its own share of the Transfer, so the Transfer stays valid after the group has
// let go of it.
void run_worker(std::shared_ptr<Transfer> transfer)
{
    FetchResult result;
    try {
        result = perform(*transfer);
    } catch (...) {
        // An exception still yields a result, so the waiting thread is woken with a connection
        // failure.
        result = failure(FetchError::connection);
    }
    const std::shared_ptr<Signal> signal = transfer->signal;
    {
        std::lock_guard lock(signal->mutex);
        transfer->result = std::move(result);
        transfer->finished = true;
    }
    signal->completion.notify_all();
    // The Transfer is released before worker_finished, so once exit stops waiting, this worker
    // holds no shared object.
    transfer.reset();
    worker_finished();
}

struct Running
{
    int id = 0;
    std::shared_ptr<Transfer> transfer; // none: the request could not be sent and has ended already
    // The caller-side deadline counts from this moment, taken in start.
    Clock::time_point started;
};

} // namespace

struct FetchGroup::State
{
    std::shared_ptr<Signal> signal = std::make_shared<Signal>();
    std::vector<Running> running;
    // Ids count up from 1 in each group and are not reused within it.
    int last_id = 0;
};

FetchGroup::FetchGroup()
    : state_(std::make_unique<State>())
{ }

// The destructor does not wait for the workers: each aborts at its next progress check and frees
// the shared objects itself.
FetchGroup::~FetchGroup() { abandon_all(); }

std::size_t FetchGroup::running() const { return state_->running.size(); }

void FetchGroup::abandon_all()
{
    for (auto& entry : state_->running) {
        if (entry.transfer)
            entry.transfer->abandoned = true;
    }
    // Entries are dropped at once; an abandoned worker still writes its result into a Transfer
    // that nobody reads.
    state_->running.clear();
}

int FetchGroup::start(const FetchRequest& request)
{
    const int id = ++state_->last_id;
    // The entry is recorded even when the request cannot be sent, so the id is returned and wait
    // later hands out a not_sent result for it.
    Running entry { id, nullptr, Clock::now() };
    const auto method = read_method(request.method);
    auto address = parse_web_address(request.url);
    // A bad method, an address that does not parse, a libcurl that could not be set up, or an
    // allocation failure inside the try block all leave the entry without a transfer.
    if (method && address && curl_ready()) {
        try {
            auto transfer = std::make_shared<Transfer>();
            transfer->address = std::move(*address);
            transfer->method = *method;
            transfer->proxy = request.proxy;
            transfer->proxy_from_environment = request.proxy_from_environment;
            // A GET sends no body even when the request holds one, and its zero size then goes
            // into the header block.
            if (*method == Method::post)
                transfer->body = request.body;
            transfer->header_block = request_header_block(request.headers, request.url, transfer->body.size());
            // For example, 30 gives 30000 ms, and 0 gives the 90-second default.
            const int seconds = request.timeout_seconds > 0 ? request.timeout_seconds : k_default_timeout_seconds;
            transfer->timeout_ms = std::int64_t { seconds } * 1000;
            if (request.max_reply_bytes > 0)
                transfer->max_reply_bytes = request.max_reply_bytes;
            transfer->signal = state_->signal;

            // The worker is counted before its thread exists, so process exit cannot miss a worker
            // that has started; the count is undone if the thread cannot be created.
            worker_starting();
            try {
                // The thread is detached and never joined; its completion arrives only through
                // finished and the Signal.
                std::thread(run_worker, transfer).detach();
                entry.transfer = std::move(transfer);
            } catch (...) {
                worker_finished();
            }
        } catch (...) {
        }
    }
    state_->running.push_back(std::move(entry));
    return id;
}

// Returns the group's next ended request, or nothing when stop returns true or until has passed.
// Each round hands out a not-sent entry first, then pumps events, takes a finished transfer, times
// out late ones, and finally sleeps on the signal for at most 10 ms or until until.
std::optional<FetchGroup::Finished> FetchGroup::wait(
    const std::function<bool()>& stop, std::optional<Clock::time_point> until)
{
    auto& running = state_->running;
    Signal& signal = *state_->signal;
    // Erasing the entry means each request is handed out only once; later indices shift, which is
    // why every loop returns right after using one.
    const auto hand_out = [&running](std::size_t index, FetchResult result) {
        Finished finished { running[index].id, std::move(result) };
        running.erase(running.begin() + static_cast<std::ptrdiff_t>(index));
        return finished;
    };
    for (;;) {
        // A request that could not be sent ends before any waiting.
        for (std::size_t i = 0; i < running.size(); ++i) {
            if (!running[i].transfer)
                return hand_out(i, failure(FetchError::not_sent));
        }
        // Event handlers run here can start or abandon requests of this group, so running is read
        // afresh after this call.
        pump_events();
        {
            std::unique_lock lock(signal.mutex);
            for (std::size_t i = 0; i < running.size(); ++i) {
                if (running[i].transfer && running[i].transfer->finished)
                    return hand_out(i, std::move(running[i].transfer->result));
            }
        }
        const auto now = Clock::now();
        for (std::size_t i = 0; i < running.size(); ++i) {
            if (!running[i].transfer)
                continue; // added by an event handler meanwhile: handed out next round
            // The deadline counts from start, and a transfer that has already finished was handed
            // out above; for example, a 30 s request checked 31 s after start and still running
            // gives timed_out.
            if (now - running[i].started > std::chrono::milliseconds(running[i].transfer->timeout_ms)) {
                // The worker is not waited for: the flag makes its next progress check abort it,
                // and its result is never read.
                running[i].transfer->abandoned = true;
                Finished finished = hand_out(i, failure(FetchError::timed_out));
                pump_events();
                return finished;
            }
        }
        // stop and until are checked only after ended requests have been handed out, so a finished
        // request is returned even when stop is already true.
        if ((stop && stop()) || (until && now >= *until))
            return std::nullopt;
        auto slice_end = now + k_wait_slice;
        if (until && *until < slice_end)
            slice_end = *until;
        std::unique_lock lock(signal.mutex);
        // The predicate is checked under the same mutex the worker holds while setting finished,
        // so a notification cannot slip in between the check and the sleep.
        signal.completion.wait_until(lock, slice_end, [&running] {
            return std::any_of(running.begin(), running.end(),
                [](const Running& entry) { return !entry.transfer || entry.transfer->finished; });
        });
    }
}

FetchResult fetch(const FetchRequest& request)
{
    FetchGroup group;
    group.start(request);
    // With no until, only stop or an ended request ends the wait, and a stop is reported as
    // cancelled.
    if (auto finished = group.wait(request.stop_requested, std::nullopt))
        return std::move(finished->result);
    return failure(FetchError::cancelled);
}

std::string fetch_url(const std::string& url, const std::string& method, const std::string& proxy,
    const std::string& headers, const std::string& body, int timeout_seconds)
{
    // Only the body is kept: the error, status and reason are dropped, and a failed request gives
    // the body of its failure result.
    return fetch({ url, method, proxy, headers, body, timeout_seconds }).body;
}

} // namespace qj
