#pragma once

#include <curl/curl.h>

// Process-wide libcurl state that every transfer shares: the library's one-time set-up, the cookie store, and
// the count of worker threads that lets the process wait briefly for running transfers when it exits. Nothing
// of it belongs to one request.

namespace qj {

/// Sets libcurl up once for the whole process (safe from any thread); false when it cannot be used.
bool curl_ready();

/// Makes the handle keep its cookies in the store shared by every transfer. Needs `curl_ready()`.
void use_shared_cookies(CURL* handle);

/// True once the process has begun to exit: running transfers should stop.
bool transfers_stopping();

/// A worker thread is about to start; pair with `worker_finished`.
void worker_starting();

/// A worker thread is done with libcurl and with everything process-wide.
void worker_finished();

} // namespace qj
