#pragma once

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
};

/// What came back.
struct FetchResult
{
    std::string body {}; // the reply body exactly as received; empty when the request failed or timed out
    int status = 0; // the reply's HTTP status; 0 when no complete reply arrived
    bool timed_out = false;
};

/// Sends the request on a worker thread and waits for the whole reply while letting the user interface handle
/// its events, so another request may be made from an event handler meanwhile. At the time-out it gives up at once
/// and the abandoned transfer is aborted; its reply can reach no one.
FetchResult fetch(const FetchRequest& request);

/// The body of the reply to one request, as `fetch` gets it; empty when the request failed or timed out.
std::string fetch_url(const std::string& url, const std::string& method = {}, const std::string& proxy = {},
    const std::string& headers = {}, const std::string& body = {}, int timeout_seconds = 0);

} // namespace qj
