#pragma once

// Raw loopback listeners for the web tests: one that keeps every request byte for byte (the order of header lines
// included, which an HTTP server library does not keep), and one that never answers.

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qj::testing {

/// What one connection sent: the head up to and including its blank line, then the body its Content-Length
/// announced. Bytes that never formed a complete head (a TLS greeting, say) are kept in `head`.
struct RecordedRequest
{
    std::string head;
    std::string body;
};

/// A socket on 127.0.0.1 listening on a free port.
class LoopbackListener
{
public:
    LoopbackListener()
    {
        socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), length) != 0
            || ::listen(socket_, 16) != 0
            || ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
    }
    ~LoopbackListener()
    {
        if (socket_ >= 0)
            ::close(socket_);
    }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    int port() const { return port_; }
    int socket() const { return socket_; }

private:
    int socket_ = -1;
    int port_ = 0;
};

/// Records each request and answers it with one fixed reply, closing the connection afterwards.
class RecordingServer
{
public:
    explicit RecordingServer(std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok")
        : reply_(std::move(reply))
        , thread_([this] { serve(); })
    { }
    ~RecordingServer()
    {
        stop_ = true;
        thread_.join();
    }

    int port() const { return listener_.port(); }
    std::string address() const { return "127.0.0.1:" + std::to_string(port()); }

    std::vector<RecordedRequest> requests() const
    {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    static constexpr int k_poll_ms = 20;
    static constexpr int k_silence_ms = 500;

    void serve()
    {
        while (!stop_) {
            pollfd waiting { listener_.socket(), POLLIN, 0 };
            if (::poll(&waiting, 1, k_poll_ms) <= 0)
                continue;
            const int connection = ::accept(listener_.socket(), nullptr, nullptr);
            if (connection < 0)
                continue;
            RecordedRequest request;
            const bool complete = read_request(connection, request);
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(request);
            }
            if (complete)
                send_all(connection, reply_);
            ::shutdown(connection, SHUT_RDWR);
            ::close(connection);
        }
    }

    // Reads the head and the announced body; false when the peer fell silent or left before that.
    static bool read_request(int connection, RecordedRequest& request)
    {
        std::string received;
        std::size_t head_end = std::string::npos;
        std::size_t wanted = 0;
        for (;;) {
            if (head_end == std::string::npos) {
                head_end = received.find("\r\n\r\n");
                if (head_end != std::string::npos) {
                    head_end += 4;
                    wanted = head_end + content_length(received.substr(0, head_end));
                }
            }
            if (head_end != std::string::npos && received.size() >= wanted) {
                request.head = received.substr(0, head_end);
                request.body = received.substr(head_end);
                return true;
            }
            pollfd waiting { connection, POLLIN, 0 };
            char buffer[65536];
            const ssize_t got
                = ::poll(&waiting, 1, k_silence_ms) > 0 ? ::recv(connection, buffer, sizeof buffer, 0) : 0;
            if (got <= 0) {
                request.head = received;
                return false;
            }
            received.append(buffer, static_cast<std::size_t>(got));
        }
    }

    static std::size_t content_length(const std::string& head)
    {
        std::string lower;
        for (const char c : head)
            lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        const auto at = lower.find("\r\ncontent-length:");
        return at == std::string::npos ? 0 : std::stoul(lower.substr(at + 17));
    }

    static void send_all(int connection, const std::string& bytes)
    {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            sent += static_cast<std::size_t>(n);
        }
    }

    LoopbackListener listener_;
    std::string reply_;
    std::atomic<bool> stop_ { false };
    mutable std::mutex mutex_;
    std::vector<RecordedRequest> requests_;
    std::thread thread_;
};

} // namespace qj::testing
