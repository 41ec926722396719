// The cost of waiting for a reply on the calling thread, and the arrival of a large reply.

#include <atomic>
#include <chrono>
#include <ctime>
#include <random>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "text/pump_events.h"
#include "web/fetch_url.h"

namespace {

using namespace std::chrono_literals;

// Reads the processor time of the calling thread alone, so the server thread's polling, sleeping
// and sending are not counted; seconds and nanoseconds are joined into one double.
double thread_cpu_seconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Answers every GET on a free loopback port with one fixed body, after a pause.
class ReplyServer
{
public:
    // The whole response (status line, Content-Length, Connection: close and body) is built once
    // here, so each connection only has to send bytes.
    ReplyServer(std::string body, std::chrono::milliseconds pause)
        : reply_("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n"
            + body)
        , pause_(pause)
    {
        socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The zeroed address asks for port 0, so the kernel picks a free port; getsockname then
        // writes the chosen one back into address, which is why length is a variable.
        socklen_t length = sizeof address;
        ::bind(socket_, reinterpret_cast<sockaddr*>(&address), length);
        ::listen(socket_, 8);
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // The thread starts last, after socket_ and port_ are set, because serve uses socket_ at
        // once.
        thread_ = std::thread([this] { serve(); });
    }
    // serve checks stop_ between polls of at most 20 ms and between 5 ms sleeps of the pause, so a
    // 3 s pause does not hold the join for its full length.
    ~ReplyServer()
    {
        stop_ = true;
        thread_.join();
        ::close(socket_);
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

private:
    void serve()
    {
        while (!stop_) {
            pollfd waiting { socket_, POLLIN, 0 };
            // The 20 ms time-out keeps the loop from blocking in accept, so stop_ is seen even
            // when no client comes.
            if (::poll(&waiting, 1, 20) <= 0)
                continue;
            const int connection = ::accept(socket_, nullptr, nullptr);
            if (connection < 0)
                continue;
            std::string head;
            char buffer[4096];
            // Reads until the blank line that ends the request headers; any request body is
            // ignored, and a closed or failed connection ends the loop early.
            while (head.find("\r\n\r\n") == std::string::npos) {
                const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
                if (got <= 0)
                    break;
                head.append(buffer, static_cast<std::size_t>(got));
            }
            const auto resume = std::chrono::steady_clock::now() + pause_;
            // The pause is slept in 5 ms steps rather than at once, so stopping the server cuts it
            // short.
            while (!stop_ && std::chrono::steady_clock::now() < resume)
                std::this_thread::sleep_for(5ms);
            std::size_t sent = 0;
            while (sent < reply_.size()) {
                // send may write only part of the reply, so the offset moves by each count;
                // MSG_NOSIGNAL turns a write to a closed peer into an error return that ends the
                // loop instead of a SIGPIPE.
                const ssize_t n = ::send(connection, reply_.data() + sent, reply_.size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += static_cast<std::size_t>(n);
            }
            ::shutdown(connection, SHUT_RDWR);
            ::close(connection);
        }
    }

    std::string reply_;
    std::chrono::milliseconds pause_;
    int socket_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_ { false };
    std::thread thread_;
};

// The calling thread's processor time while the server takes 3 s to answer, as a share of the wall time;
// with an event hook that only counts its calls, as the user interface's would run.
void BM_CallerCpuDuringWait(benchmark::State& state)
{
    const ReplyServer server("done", 3s);
    long pumps = 0;
    qj::set_pump_events_hook([&pumps] { ++pumps; });
    double cpu = 0;
    double wall = 0;
    for (auto _ : state) {
        const double cpu_start = thread_cpu_seconds();
        const auto wall_start = std::chrono::steady_clock::now();
        const auto body = qj::fetch_url(server.url());
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
        cpu += thread_cpu_seconds() - cpu_start;
        if (body != "done")
            state.SkipWithError("the reply did not arrive");
    }
    // The hook captures the local pumps by reference, so it is cleared before the function
    // returns.
    qj::set_pump_events_hook({});
    state.counters["caller_cpu_ms"] = 1000 * cpu / static_cast<double>(state.iterations());
    // For example, 0.03 s of processor time over 6 s of wall time for the two iterations gives 0.5
    // percent.
    state.counters["caller_cpu_percent_of_wall"] = 100 * cpu / wall;
    state.counters["pumps_per_second"] = static_cast<double>(pumps) / wall;
}
BENCHMARK(BM_CallerCpuDuringWait)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// A 20 MB reply of arbitrary bytes, checked byte for byte.
void BM_LargeReply(benchmark::State& state)
{
    // 20u << 20 is 20,971,520 bytes; the fixed seed gives the same body on every run, and each
    // 32-bit draw keeps only its low byte.
    std::string body(20u << 20, '\0');
    std::mt19937 random(7);
    for (auto& byte : body)
        byte = static_cast<char>(random());
    const ReplyServer server(body, 0ms);
    for (auto _ : state) {
        const auto reply = qj::fetch_url(server.url());
        if (reply != body)
            state.SkipWithError("the reply did not arrive whole");
    }
    // Ten iterations of 20,971,520 bytes report 209,715,200 bytes processed.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_LargeReply)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
