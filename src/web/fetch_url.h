#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qj {

/// One HTTP request.
struct FetchRequest
{
    std::string url {}; // «http://host:port/path?query»; "http://" or "https://" in any case, or no scheme (http)
    std::string method {}; // "GET" or "POST", exactly so; empty means GET, anything else fails
    std::string proxy {}; // HTTP proxy «host:port»; empty or only spaces means a direct connection
    std::string headers {}; // extra header lines, each ending in CR LF, sent before those added here
    std::string body {}; // sent with POST, ignored with GET
    int timeout_seconds = 0; // 0 or less means 90
    // With no proxy above, take it from the environment as curl does (https_proxy, http_proxy, all_proxy,
    // no_proxy) instead of connecting directly.
    bool proxy_from_environment = false;
    // A reply body longer than this is abandoned as it arrives (`FetchError::too_large`); 0 means 512 MB.
    std::size_t max_reply_bytes = 0;
    // Polled while `fetch` waits; true abandons the transfer at once (`FetchError::cancelled`).
    std::function<bool()> stop_requested {};
};

/// Why no complete reply arrived.
enum class FetchError {
    none, ///< a reply came, whatever its status
    not_sent, ///< the method or the address is unusable, or no transfer could start
    unknown_host, ///< the host (or the proxy) name did not resolve
    refused, ///< the connection could not be made
    timed_out,
    connection, ///< any other transport failure: dropped connection, TLS, proxy
    too_large, ///< the reply went beyond `max_reply_bytes`
    cancelled, ///< the caller stopped waiting
};

/// What came back.
struct FetchResult
{
    std::string body {}; // the reply body exactly as received; empty when the request failed or timed out
    int status = 0; // the reply's HTTP status; 0 when no complete reply arrived
    bool timed_out = false;
    FetchError error = FetchError::none;
    std::string error_detail {}; // the HTTP client's own message for a failure, ASCII
    std::string reason {}; // the reason phrase of the status line ("Too Many Requests")
    // The reply's Retry-After in seconds (a number, or an HTTP date from now, never below 0); -1 without one.
    int retry_after_seconds = -1;
};

/// Sends the request on a worker thread and waits for the whole reply while letting the user interface handle
/// its events, so another request may be made from an event handler meanwhile. At the time-out, or when the
/// request's stop hook says so, it gives up at once and the abandoned transfer is aborted; its reply can reach
/// no one.
FetchResult fetch(const FetchRequest& request);

/// The body of the reply to one request, as `fetch` gets it; empty when the request failed or timed out.
std::string fetch_url(const std::string& url, const std::string& method = {}, const std::string& proxy = {},
    const std::string& headers = {}, const std::string& body = {}, int timeout_seconds = 0);

/// Several requests under way at once, each on its own worker, waited for together from one thread.
/// Destroying the group abandons what still runs.
class FetchGroup
{
public:
    using Clock = std::chrono::steady_clock;

    FetchGroup();
    ~FetchGroup();
    FetchGroup(const FetchGroup&) = delete;
    FetchGroup& operator=(const FetchGroup&) = delete;

    /// Starts a request and gives its number within the group (from 1). One that cannot be sent ends at once
    /// with `FetchError::not_sent`. Its stop hook is not used here: `wait` takes one for the whole group.
    int start(const FetchRequest& request);

    struct Finished
    {
        int id = 0;
        FetchResult result;
    };

    /// Waits, letting the user interface handle its events, until one request ends (a reply, a failure or its
    /// time-out), `stop` says true, or `until` has passed; nothing for the last two.
    std::optional<Finished> wait(const std::function<bool()>& stop, std::optional<Clock::time_point> until);

    /// Requests started and not yet handed out by `wait`.
    std::size_t running() const;

    /// Abandons every request still under way; their replies reach no one.
    void abandon_all();

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace qj
