#include "web/fetch_url.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <curl/curl.h>

#include "text/pump_events.h"
#include "web/curl_runtime.h"
#include "web/request_headers.h"
#include "web/web_address.h"

namespace qj {

namespace {
using Clock = std::chrono::steady_clock;

constexpr int k_default_timeout_seconds = 90;
// The calling thread sleeps on the completion signal this long between two rounds of event handling.
constexpr auto k_wait_slice = std::chrono::milliseconds(10);
// libcurl's own limit, only a safety net behind the caller's time-out: the caller gives up first and aborts
// the transfer, but a transfer must end by itself too.
constexpr std::int64_t k_backstop_margin_ms = 5000;
// A reply beyond this is not a translation; it is dropped rather than allowed to exhaust memory.
constexpr std::size_t k_max_reply_bytes = std::size_t { 512 } << 20;

enum class Method { get, post };

// Everything one request needs, shared by the calling thread and its worker; it lives until both have let
// go, so a worker that is abandoned at the time-out writes only into its own object.
struct Transfer
{
    // Fixed before the worker starts.
    WebAddress address;
    Method method = Method::get;
    std::string proxy;
    std::string header_block;
    std::string body;
    std::int64_t timeout_ms = 0;

    // Set by the caller when it stops waiting; the worker's progress callback then aborts the transfer.
    std::atomic<bool> abandoned { false };

    std::mutex mutex;
    std::condition_variable completion;
    bool finished = false; // under `mutex`
    FetchResult result; // under `mutex`, written once by the worker before `finished`
};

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

struct Reception
{
    CURL* handle = nullptr;
    std::string body;
    bool sized = false;
};

std::size_t receive_body(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& reception = *static_cast<Reception*>(user);
    const std::size_t bytes = size * count;
    if (bytes > k_max_reply_bytes - reception.body.size())
        return 0;
    try {
        if (!reception.sized) {
            reception.sized = true;
            curl_off_t expected = -1;
            if (curl_easy_getinfo(reception.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected) == CURLE_OK
                && expected > 0 && static_cast<std::uint64_t>(expected) <= k_max_reply_bytes)
                reception.body.reserve(static_cast<std::size_t>(expected));
        }
        reception.body.append(data, bytes);
    } catch (...) {
        return 0; // out of memory: the transfer fails
    }
    return bytes;
}

int check_abort(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto& transfer = *static_cast<const Transfer*>(user);
    return transfer.abandoned || transfers_stopping() ? 1 : 0;
}

std::optional<Method> read_method(const std::string& method)
{
    if (method.empty() || method == "GET")
        return Method::get;
    if (method == "POST")
        return Method::post;
    return std::nullopt;
}

bool only_spaces(const std::string& text) { return text.find_first_not_of(' ') == std::string::npos; }

std::string without_outer_spaces(const std::string& text)
{
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Runs on the worker thread: the whole exchange with the server, start to end.
FetchResult perform(Transfer& transfer)
{
    CurlHandle handle(curl_easy_init());
    if (!handle)
        return {};
    CURL* h = handle.get();

    const bool post_without_body = transfer.method == Method::post && transfer.body.empty();
    CurlList headers;
    for (const auto& line : client_header_lines(transfer.header_block, post_without_body)) {
        curl_slist* longer = curl_slist_append(headers.get(), line.c_str());
        if (!longer)
            return {};
        (void)headers.release();
        headers.reset(longer);
    }

    const std::string url = full_url(transfer.address);
    Reception reception { h, {}, false };

    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_USERAGENT, k_user_agent);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // Only the caller's proxy counts: an empty proxy text makes libcurl ignore the proxy variables of the
    // environment, and an empty exception list ignores no_proxy.
    const std::string proxy = only_spaces(transfer.proxy) ? std::string() : without_outer_spaces(transfer.proxy);
    curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(h, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
    curl_easy_setopt(h, CURLOPT_NOPROXY, "");
    use_shared_cookies(h);

    if (transfer.method == Method::post) {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer.body.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, transfer.body.data());
    } else {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }

    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, receive_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &reception);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, check_abort);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    const auto backstop_ms
        = std::min<std::int64_t>(transfer.timeout_ms + k_backstop_margin_ms, std::numeric_limits<long>::max());
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(backstop_ms));

    if (curl_easy_perform(h) != CURLE_OK)
        return {};
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    return { std::move(reception.body), static_cast<int>(status), false };
}

void run_worker(std::shared_ptr<Transfer> transfer)
{
    FetchResult result;
    try {
        result = perform(*transfer);
    } catch (...) {
        result = {};
    }
    {
        std::lock_guard lock(transfer->mutex);
        transfer->result = std::move(result);
        transfer->finished = true;
    }
    transfer->completion.notify_all();
    transfer.reset();
    worker_finished();
}

// Marks the transfer abandoned however the wait ends, an exception from the event hook included, so that no
// worker runs on for a caller that has gone.
struct AbandonWhenDone
{
    Transfer& transfer;
    ~AbandonWhenDone() { transfer.abandoned = true; }
};

FetchResult wait_for_reply(Transfer& transfer)
{
    const AbandonWhenDone abandon_when_done { transfer };
    const auto start = Clock::now();
    const auto limit = std::chrono::milliseconds(transfer.timeout_ms);
    for (;;) {
        pump_events();
        {
            std::unique_lock lock(transfer.mutex);
            if (transfer.finished)
                return std::move(transfer.result);
        }
        if (Clock::now() - start > limit) {
            transfer.abandoned = true;
            pump_events();
            return { {}, 0, true };
        }
        std::unique_lock lock(transfer.mutex);
        transfer.completion.wait_for(lock, k_wait_slice, [&transfer] { return transfer.finished; });
    }
}
} // namespace

FetchResult fetch(const FetchRequest& request)
{
    const auto method = read_method(request.method);
    auto address = parse_web_address(request.url);
    if (!method || !address || !curl_ready())
        return {};

    std::shared_ptr<Transfer> transfer;
    try {
        transfer = std::make_shared<Transfer>();
        transfer->address = std::move(*address);
        transfer->method = *method;
        transfer->proxy = request.proxy;
        if (*method == Method::post)
            transfer->body = request.body;
        transfer->header_block = request_header_block(request.headers, request.url, transfer->body.size());
        const int seconds = request.timeout_seconds > 0 ? request.timeout_seconds : k_default_timeout_seconds;
        transfer->timeout_ms = std::int64_t { seconds } * 1000;

        worker_starting();
        try {
            std::thread(run_worker, transfer).detach();
        } catch (...) {
            worker_finished();
            return {};
        }
    } catch (...) {
        return {};
    }
    return wait_for_reply(*transfer);
}

std::string fetch_url(const std::string& url, const std::string& method, const std::string& proxy,
    const std::string& headers, const std::string& body, int timeout_seconds)
{
    return fetch({ url, method, proxy, headers, body, timeout_seconds }).body;
}

} // namespace qj
