#include "web/curl_runtime.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

namespace qj {

namespace {
// How long the exiting process waits for transfers that are still aborting; they notice the stop within
// about a second.
constexpr auto k_exit_wait = std::chrono::seconds(3);

// Created once and never destroyed: a worker that outlives its caller may still use it while the process
// runs its exit handlers.
struct Runtime
{
    CURLSH* share = nullptr;
    std::mutex share_locks[CURL_LOCK_DATA_LAST];

    std::atomic<bool> stopping { false };
    std::mutex workers_mutex;
    std::condition_variable workers_done;
    int workers = 0;
};

std::mutex* share_lock(curl_lock_data data, void* user)
{
    const int index = static_cast<int>(data);
    return index >= 0 && index < CURL_LOCK_DATA_LAST ? &static_cast<Runtime*>(user)->share_locks[index] : nullptr;
}

void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* user)
{
    if (auto* lock = share_lock(data, user))
        lock->lock();
}

void unlock_share(CURL*, curl_lock_data data, void* user)
{
    if (auto* lock = share_lock(data, user))
        lock->unlock();
}

Runtime* create_runtime();

Runtime* runtime()
{
    static Runtime* const instance = create_runtime();
    return instance;
}

// Runs before the TLS library's own exit clean-up (registered later, so called earlier): workers must not
// be inside a handshake when that clean-up frees what they use.
void stop_transfers_at_exit()
{
    Runtime* state = runtime();
    state->stopping = true;
    std::unique_lock lock(state->workers_mutex);
    state->workers_done.wait_for(lock, k_exit_wait, [state] { return state->workers == 0; });
}

Runtime* create_runtime()
{
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        return nullptr;
    auto* state = new Runtime;
    state->share = curl_share_init();
    if (!state->share || curl_share_setopt(state->share, CURLSHOPT_LOCKFUNC, lock_share) != CURLSHE_OK
        || curl_share_setopt(state->share, CURLSHOPT_UNLOCKFUNC, unlock_share) != CURLSHE_OK
        || curl_share_setopt(state->share, CURLSHOPT_USERDATA, state) != CURLSHE_OK
        || curl_share_setopt(state->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE) != CURLSHE_OK) {
        // Left as it is: nothing else may use it, and this happens at most once.
        return nullptr;
    }
    std::atexit(stop_transfers_at_exit);
    return state;
}
} // namespace

bool curl_ready() { return runtime() != nullptr; }

void use_shared_cookies(CURL* handle)
{
    curl_easy_setopt(handle, CURLOPT_SHARE, runtime()->share);
    // An empty file name turns the cookie engine on without reading any file.
    curl_easy_setopt(handle, CURLOPT_COOKIEFILE, "");
}

bool transfers_stopping() { return runtime()->stopping; }

void worker_starting()
{
    Runtime* state = runtime();
    std::lock_guard lock(state->workers_mutex);
    ++state->workers;
}

void worker_finished()
{
    Runtime* state = runtime();
    {
        std::lock_guard lock(state->workers_mutex);
        --state->workers;
    }
    state->workers_done.notify_all();
}

} // namespace qj
