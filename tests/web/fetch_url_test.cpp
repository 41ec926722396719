/*
 * Tests fetch, fetch_url and FetchGroup against servers on the loopback interface. RecordingServer
 * checks the exact bytes a request sends, and TestServer, built on httplib, serves routed replies.
 * Gate holds a handler back until a test releases it. ScopedPumpHook counts or re-enters the event
 * pumping that fetch performs while it waits. ScopedEnvironment sets proxy variables for one
 * scope. Each test starts its servers before calling fetch, and the servers are stopped when they
 * leave scope.
 */
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "recording_server.h"
#include "text/pump_events.h"
#include "web/fetch_url.h"
#include "web/request_headers.h"

using namespace qj;
using namespace std::chrono_literals;
using qj::testing::LoopbackListener;
using qj::testing::RecordingServer;
using Clock = std::chrono::steady_clock;

namespace {

// Expected Accept line whenever the caller's header block has no "Accept: " of its own. Like every
// expected header line, it ends in CR LF so that lines can be joined by concatenation.
const std::string k_default_accept
    = "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
      "application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*\r\n";

std::string loopback_url(int port, const std::string& path)
{
    return "http://127.0.0.1:" + std::to_string(port) + path;
}

// An HTTP server library instance on a free loopback port, serving on its own thread.
class TestServer
{
public:
    // Takes any httplib::Server. The HTTPS test passes an httplib::SSLServer, whose routes are
    // still registered through the base reference returned by routes().
    explicit TestServer(std::unique_ptr<httplib::Server> server = std::make_unique<httplib::Server>())
        : server_(std::move(server))
    { }
    ~TestServer()
    {
        // Stopping must come before the join, because listen_after_bind blocks the thread until
        // the server stops. Without the stop, the join would never return.
        server_->stop();
        // The thread is not joinable when start was never called.
        if (thread_.joinable())
            thread_.join();
    }

    // Tests register their handlers through this reference before calling start.
    httplib::Server& routes() { return *server_; }

    void start()
    {
        // Binding to port 0 lets the system pick a free port, which is then kept for url().
        port_ = server_->bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        // Waits with no time limit until the listening loop runs, so the test's first fetch finds
        // the server already accepting.
        while (!server_->is_running())
            std::this_thread::sleep_for(1ms);
    }

    int port() const { return port_; }
    std::string url(const std::string& path) const { return loopback_url(port_, path); }

private:
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    // Stays 0 until start has bound the socket.
    int port_ = 0;
};

// Holds a server handler back until the test lets it go.
class Gate
{
public:
    // Sets the flag under the lock but notifies after releasing it. A pass that begins later still
    // sees the flag through its predicate.
    void open()
    {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }
    void pass()
    {
        std::unique_lock lock(mutex_);
        // Waits for at most 10 s and then returns even if the gate is still shut. A handler left
        // waiting therefore holds up the server's shutdown for no longer than that.
        opened_.wait_for(lock, 10s, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// Installs an event hook for one test and removes it afterwards.
class ScopedPumpHook
{
public:
    // There is a single process-wide hook. Creating a second ScopedPumpHook replaces the first,
    // and destroying either one clears the hook rather than restoring the earlier one.
    explicit ScopedPumpHook(std::function<void()> hook) { set_pump_events_hook(std::move(hook)); }
    ~ScopedPumpHook() { set_pump_events_hook({}); }
};

// Sets environment variables for one scope and unsets them afterwards. It does not restore any
// value a variable held before.
class ScopedEnvironment
{
public:
    // The third argument to setenv is 1, so existing values are overwritten. The names are kept as
    // raw pointers, which stay valid because the callers pass string literals.
    ScopedEnvironment(std::initializer_list<std::pair<const char*, std::string>> values)
    {
        for (const auto& [name, value] : values) {
            names_.push_back(name);
            ::setenv(name, value.c_str(), 1);
        }
    }
    ~ScopedEnvironment()
    {
        for (const auto* name : names_)
            ::unsetenv(name);
    }

private:
    std::vector<const char*> names_;
};

// Builds a complete 200 reply whose Content-Length matches the body. For example, "plain" gives
// Content-Length: 5 followed by the five bytes.
std::string text_reply(const std::string& body)
{
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

} // namespace

// RecordingServer keeps the head exactly as received, so this test checks both the order of the
// header lines and their case. Each expected head is the request line, Host, User-Agent, the
// case's lines and then the blank line.
TEST(FetchUrl, SendsHeaderBlockInItsOrder)
{
    RecordingServer server;
    const std::string url = loopback_url(server.port(), "/page?x=1");
    const std::string referer = "Referer: " + url + "\r\n";
    const std::string language = "Accept-Language: zh-cn\r\n";
    const std::string form = "Content-Type: application/x-www-form-urlencoded\r\n";
    // The length must be given explicitly: the literal holds a zero byte before its final "b",
    // which would otherwise end the string at 10 characters.
    const std::string binary_body("sl=en&q=a\0b", 11);
    // 2u << 20 is 2097152 bytes, the same figure as the Content-Length expected in the last case.
    const std::string large_body(2u << 20, 'q');
    struct Case
    {
        std::string name, method, headers, body;
        std::string sent_method, sent_lines, sent_body;
    };
    const Case cases[] = {
        { "no method", "", "", "", "GET", k_default_accept + referer + language, "" },
        { "GET ignores the body", "GET", "", "q=1", "GET", k_default_accept + referer + language, "" },
        { "POST with a body, zero byte included", "POST", "", binary_body, "POST",
            k_default_accept + referer + language + form + "Content-Length: 11\r\n", binary_body },
        { "POST without a body", "POST", "", "", "POST", k_default_accept + referer + language, "" },
        { "caller's Accept in small letters", "", "accept: text/html\r\n", "", "GET",
            "accept: text/html\r\n" + referer + language, "" },
        { "caller's lines first, their Referer and Accept-Language kept", "POST",
            "X-Trace: 7\r\nREFERER: http://elsewhere/\r\naccept-language: en\r\n", "q=1", "POST",
            "X-Trace: 7\r\nREFERER: http://elsewhere/\r\naccept-language: en\r\n" + k_default_accept + form
                + "Content-Length: 3\r\n",
            "q=1" },
        { "caller's last line without CR LF", "", "X-Trace: 7", "", "GET",
            "X-Trace: 7\r\n" + k_default_accept + referer + language, "" },
        // "Accept: " occurs in the block, so no Accept line is added, by this client or by the library under it.
        { "Accept only inside another header", "", "X-Accept: 1\r\n", "", "GET", "X-Accept: 1\r\n" + referer + language,
            "" },
        // Large enough for the library under this client to ask for "100-continue" unless told not to.
        { "POST with a large body", "POST", "", large_body, "POST",
            k_default_accept + referer + language + form + "Content-Length: 2097152\r\n", large_body },
    };
    for (const auto& c : cases) {
        // Counting the requests beforehand lets each case check that its fetch produced exactly
        // one new request.
        const auto before = server.requests().size();
        const auto result = fetch({ .url = url, .method = c.method, .headers = c.headers, .body = c.body });
        EXPECT_EQ(result.body, "ok") << c.name;
        EXPECT_EQ(result.status, 200) << c.name;
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), before + 1) << c.name;
        EXPECT_EQ(requests.back().head,
            c.sent_method + " /page?x=1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port())
                + "\r\nUser-Agent: " + k_user_agent + "\r\n" + c.sent_lines + "\r\n")
            << c.name;
        // EXPECT_TRUE is used instead of EXPECT_EQ so that a mismatch does not print up to 2 MiB
        // of body.
        EXPECT_TRUE(requests.back().body == c.sent_body) << c.name;
    }
}

// Through a proxy, the request line carries the absolute address with a lowercased scheme and
// host. Host omits port 80 but keeps 8080. A missing scheme becomes http. Spaces around the proxy
// setting are ignored. Referer repeats the caller's URL exactly as it was given.
TEST(FetchUrl, ProxyGetsTheWholeAddress)
{
    RecordingServer proxy;
    struct Case
    {
        std::string url, proxy, request_line, host_line;
    };
    const Case cases[] = {
        { "HTTP://Host:8080", proxy.address(), "GET http://host:8080/ HTTP/1.1", "Host: host:8080" },
        { "host/a/b?x=1", "  " + proxy.address() + " ", "GET http://host/a/b?x=1 HTTP/1.1", "Host: host" },
    };
    for (const auto& c : cases) {
        const auto before = proxy.requests().size();
        EXPECT_EQ(fetch_url(c.url, "", c.proxy), "ok") << c.url;
        const auto requests = proxy.requests();
        ASSERT_EQ(requests.size(), before + 1) << c.url;
        const auto& head = requests.back().head;
        EXPECT_EQ(head.substr(0, head.find("\r\n")), c.request_line);
        EXPECT_NE(head.find("\r\n" + c.host_line + "\r\n"), std::string::npos) << head;
        EXPECT_NE(head.find("\r\nReferer: " + c.url + "\r\n"), std::string::npos) << head;
    }
}

// Every proxy variable in the environment points at the proxy. Even so, an empty or blank proxy
// argument must send both requests straight to the target.
TEST(FetchUrl, OnlyTheCallersProxySettingCounts)
{
    RecordingServer proxy;
    RecordingServer target;
    const ScopedEnvironment environment { { "http_proxy", "http://" + proxy.address() },
        { "HTTP_PROXY", "http://" + proxy.address() }, { "ALL_PROXY", "http://" + proxy.address() } };
    for (const std::string direct : { "", "   " })
        EXPECT_EQ(fetch_url(loopback_url(target.port(), "/"), "", direct), "ok");
    EXPECT_TRUE(proxy.requests().empty());
    EXPECT_EQ(target.requests().size(), 2u);

    // A proxy given by the caller has no exceptions.
    const ScopedEnvironment exceptions { { "no_proxy", "127.0.0.1,localhost" }, { "NO_PROXY", "*" } };
    EXPECT_EQ(fetch_url(loopback_url(target.port(), "/via"), "", proxy.address()), "ok");
    EXPECT_EQ(proxy.requests().size(), 1u);
    EXPECT_EQ(target.requests().size(), 2u);
}

// The cookie jar persists across separate fetch_url calls. A cookie set by a GET is returned with
// a later POST under the same /jar path. Both cookies are checked, including a value that itself
// contains "=".
TEST(FetchUrl, CookieFromReplyGoesWithLaterRequests)
{
    TestServer server;
    server.routes().Get("/jar/small", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Set-Cookie", "small=b=c; path=/jar");
        res.set_content("set", "text/plain");
    });
    // Reply headers far beyond one kilobyte still yield their cookie.
    server.routes().Get("/jar/large", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("X-Padding", std::string(4000, 'p'));
        res.set_header("Set-Cookie", "large=v; path=/jar");
        res.set_content("set", "text/plain");
    });
    server.routes().Post("/jar/show", [](const httplib::Request& req, httplib::Response& res) {
        // Echoes the request's Cookie header as the body, so the test can search it for the cookie
        // set just before.
        res.set_content(req.get_header_value("Cookie"), "text/plain");
    });
    server.start();

    struct Case
    {
        std::string path, cookie;
    };
    const Case cases[] = { { "/jar/small", "small=b=c" }, { "/jar/large", "large=v" } };
    for (const auto& c : cases) {
        ASSERT_EQ(fetch_url(server.url(c.path)), "set") << c.path;
        EXPECT_NE(fetch_url(server.url("/jar/show"), "POST", "", "", "q=1").find(c.cookie), std::string::npos)
            << c.path;
    }
}

// A 404 still yields its body alongside its status. The POST echo shows that bytes such as zero,
// 0xFF and CR LF travel unchanged in both directions.
TEST(FetchUrl, ReturnsAnyReplyBodyWithItsStatus)
{
    TestServer server;
    server.routes().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content("not here", "text/plain");
    });
    server.routes().Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(req.body, "application/octet-stream");
    });
    server.start();

    const auto missing = fetch({ .url = server.url("/missing") });
    EXPECT_EQ(missing.body, "not here");
    EXPECT_EQ(missing.status, 404);

    const std::string binary("\0\x01\xFF\r\n\0", 6);
    const auto echoed = fetch({ .url = server.url("/echo"), .method = "POST", .body = binary });
    EXPECT_EQ(echoed.body, binary);
    EXPECT_EQ(echoed.status, 200);
}

// 20 MiB of pseudo-random bytes from a fixed seed. Every run sends the same content, and no
// stretch of the body repeats.
TEST(FetchUrl, LargeReplyArrivesWhole)
{
    std::string large(20u << 20, '\0');
    std::mt19937 random(4);
    for (auto& byte : large)
        byte = static_cast<char>(random());
    TestServer server;
    server.routes().Get("/large", [&large](const httplib::Request&, httplib::Response& res) {
        res.set_content(large, "application/octet-stream");
    });
    server.start();

    const auto result = fetch({ .url = server.url("/large") });
    // Comparing sizes first reports truncation readably. The full comparison uses EXPECT_TRUE so
    // that a failure does not print 20 MiB.
    EXPECT_EQ(result.body.size(), large.size());
    EXPECT_TRUE(result.body == large);
}

// The /stall handler blocks on the gate, so the 1 s timeout must end the wait.
TEST(FetchUrl, TimeOutGivesUpAtOnceAndTheLateReplyReachesNoOne)
{
    Gate gate;
    TestServer server;
    server.routes().Get("/stall", [&gate](const httplib::Request&, httplib::Response& res) {
        gate.pass();
        res.set_content("late", "text/plain");
    });
    server.routes().Get("/fresh", [](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(300ms);
        res.set_content("fresh", "text/plain");
    });
    server.start();

    int pumped = 0;
    const ScopedPumpHook hook([&pumped] { ++pumped; });
    const auto start = Clock::now();
    const auto result = fetch({ .url = server.url("/stall"), .timeout_seconds = 1 });
    const auto waited = Clock::now() - start;
    EXPECT_TRUE(result.timed_out);
    EXPECT_EQ(result.body, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_GE(waited, 1s);
    EXPECT_LT(waited, 1800ms);
    // More than 20 hook calls over a wait of at least one second show that fetch kept pumping
    // events while it waited.
    EXPECT_GT(pumped, 20); // events were handled all along the wait

    // Releasing the gate lets the stalled handler send "late". The next fetch waits 300 ms for its
    // own reply and must receive "fresh", never the stale "late".
    gate.open();
    EXPECT_EQ(fetch_url(server.url("/fresh")), "fresh");
}

TEST(FetchUrl, FailsWithoutWaitingWhereNoRequestCanBeSent)
{
    // The listener is destroyed at the end of its block, so nothing listens on its port and a
    // connection there is refused at once.
    int closed_port = 0;
    {
        const LoopbackListener listener;
        closed_port = listener.port();
    }
    const auto start = Clock::now();
    const auto refused = fetch({ .url = loopback_url(closed_port, "/") });
    EXPECT_EQ(refused.body, "");
    EXPECT_EQ(refused.status, 0);
    EXPECT_FALSE(refused.timed_out);
    EXPECT_LT(Clock::now() - start, 5s);

    RecordingServer server;
    int pumped = 0;
    const ScopedPumpHook hook([&pumped] { ++pumped; });
    // Only exact upper-case GET and POST are accepted. Other case, other verbs and a leading space
    // all give an empty result.
    for (const std::string method : { "get", "Post", "PUT", "HEAD", " GET" })
        EXPECT_EQ(fetch_url(loopback_url(server.port(), "/"), method), "") << method;
    for (const std::string url : { "", "ftp://127.0.0.1/", "http://user@127.0.0.1/" })
        EXPECT_EQ(fetch_url(url), "") << url;
    // A hook count of zero shows that each of these calls was rejected before fetch's waiting loop
    // began. The empty request list shows that nothing reached the server.
    EXPECT_EQ(pumped, 0); // refused before any waiting
    EXPECT_TRUE(server.requests().empty());
}

// The hook calls fetch_url from inside an outer fetch_url that is still waiting. Each call must
// receive the reply from its own server route.
TEST(FetchUrl, CallFromEventHookWhileAnotherWaitsGetsItsOwnReply)
{
    TestServer server;
    // The delays are atomics because the test thread writes them while the server threads read
    // them.
    std::atomic<int> outer_delay_ms = 0;
    std::atomic<int> inner_delay_ms = 0;
    server.routes().Get("/outer", [&](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(std::chrono::milliseconds(outer_delay_ms.load()));
        res.set_content("outer", "text/plain");
    });
    server.routes().Get("/inner", [&](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(std::chrono::milliseconds(inner_delay_ms.load()));
        res.set_content("inner", "text/plain");
    });
    server.start();

    struct Case
    {
        int outer_ms, inner_ms;
    };
    // The inner call ends first; then the outer reply arrives while the inner call still waits.
    for (const auto c : { Case { 300, 0 }, Case { 0, 400 } }) {
        outer_delay_ms = c.outer_ms;
        inner_delay_ms = c.inner_ms;
        std::string inner;
        bool inside = false;
        const ScopedPumpHook hook([&] {
            // inside blocks a second nested fetch, since the inner call pumps events too and would
            // re-enter the hook. A non-empty inner limits each case to one inner call.
            if (inside || !inner.empty())
                return;
            inside = true;
            inner = fetch_url(server.url("/inner"));
            inside = false;
        });
        EXPECT_EQ(fetch_url(server.url("/outer")), "outer") << c.outer_ms;
        EXPECT_EQ(inner, "inner") << c.outer_ms;
    }
}

// Uses an upper-case scheme.
TEST(FetchUrl, HttpsSpeaksTls)
{
    // A listener that reads the client's first bytes: a TLS handshake record, not an HTTP request line.
    RecordingServer listener(text_reply("plain"));
    const auto result = fetch({ .url = "HTTPS://127.0.0.1:" + std::to_string(listener.port()) + "/" });
    EXPECT_EQ(result.body, "");
    const auto requests = listener.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The client's first bytes do not form a request head. After a pause the listener records them
    // as they are, closes the connection without sending its reply, and the fetch returns nothing.
    EXPECT_EQ(requests[0].head.substr(0, 2), std::string("\x16\x03", 2));
}

#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
TEST(FetchUrl, HttpsRefusesUntrustedCertificate)
{
    char folder_template[] = "/tmp/qj-web-test-XXXXXX";
    // mkdtemp replaces the X's with a unique name and creates the folder. It returns null on
    // failure, which stops the test.
    ASSERT_NE(::mkdtemp(folder_template), nullptr);
    const std::filesystem::path folder = folder_template;
    const auto key = (folder / "key.pem").string();
    const auto certificate = (folder / "certificate.pem").string();
    const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1"
                                " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout "
        + key + " -out " + certificate + " >/dev/null 2>&1";
    // GTEST_SKIP returns from the test, so the folder is removed first.
    if (std::system(command.c_str()) != 0) {
        std::filesystem::remove_all(folder);
        GTEST_SKIP() << "the openssl command cannot make a test certificate";
    }

    std::atomic<bool> served = false;
    {
        // The server lives in an inner scope, so it is stopped and joined before served is
        // checked.
        TestServer server(std::make_unique<httplib::SSLServer>(certificate.c_str(), key.c_str()));
        server.routes().Get("/", [&served](const httplib::Request&, httplib::Response& res) {
            served = true;
            res.set_content("secret", "text/plain");
        });
        server.start();
        const auto result = fetch({ .url = "https://127.0.0.1:" + std::to_string(server.port()) + "/" });
        EXPECT_EQ(result.body, "");
        EXPECT_EQ(result.status, 0);
        EXPECT_FALSE(result.timed_out);
    }
    // The handler never ran, which shows that the request itself was not sent over the untrusted
    // connection.
    EXPECT_FALSE(served);
    std::filesystem::remove_all(folder);
}
#endif

TEST(FetchUrlDeathTest, ProcessExitsCleanlyWhileAnAbandonedTransferRuns)
{
    // The threadsafe style starts the child by re-running the test binary rather than forking a
    // process that already has server and worker threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // Never answers: the worker is still inside its TLS handshake when the process exits.
            const LoopbackListener silent;
            fetch({ .url = "https://127.0.0.1:" + std::to_string(silent.port()) + "/", .timeout_seconds = 1 });
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// The environment's http_proxy is used only when proxy_from_environment is set and no proxy is
// given. A proxy given by the caller takes precedence, and with the flag off the request goes
// directly to the target.
TEST(FetchUrl, TakesTheEnvironmentsProxyOnlyWhenAskedAndNoProxyIsGiven)
{
    RecordingServer env_proxy;
    RecordingServer own_proxy;
    RecordingServer target;
    const ScopedEnvironment environment { { "http_proxy", "http://" + env_proxy.address() } };
    const std::string url = loopback_url(target.port(), "/x");
    struct Case
    {
        const char* what;
        std::string proxy;
        bool from_environment;
        RecordingServer* reached;
    };
    const Case cases[] = {
        { "environment", "", true, &env_proxy },
        { "own proxy wins", own_proxy.address(), true, &own_proxy },
        { "direct", "", false, &target },
    };
    for (const auto& c : cases) {
        const auto before = c.reached->requests().size();
        FetchRequest request { .url = url };
        request.proxy = c.proxy;
        request.proxy_from_environment = c.from_environment;
        EXPECT_EQ(fetch(request).body, "ok") << c.what;
        EXPECT_EQ(c.reached->requests().size(), before + 1) << c.what;
    }
    // no_proxy is honoured as curl honours it.
    const ScopedEnvironment exceptions { { "no_proxy", "127.0.0.1" } };
    const auto before = env_proxy.requests().size();
    FetchRequest request { .url = url };
    request.proxy_from_environment = true;
    EXPECT_EQ(fetch(request).body, "ok");
    EXPECT_EQ(env_proxy.requests().size(), before);
}

TEST(FetchUrl, ReportsStatusReasonRetryAfterAndWhyNothingCame)
{
    TestServer server;
    // Formats an HTTP date 60 s in the future, in GMT. The expected range of 55 to 61 allows for
    // seconds that pass before the reply is parsed.
    const std::string in_a_minute = [] {
        const std::time_t when = std::time(nullptr) + 60;
        char text[64];
        std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", std::gmtime(&when));
        return std::string(text);
    }();
    struct RetryAfterCase
    {
        std::string value;
        int low, high;
    };
    // A number is taken as is. Unreadable or empty values give -1, and a date in the past gives 0.
    const RetryAfterCase waits[] = { { "2", 2, 2 }, { "0", 0, 0 }, { "soon", -1, -1 }, { "", -1, -1 },
        { in_a_minute, 55, 61 }, { "Thu, 01 Jan 2015 00:00:00 GMT", 0, 0 } };
    server.routes().Get("/busy", [&](const httplib::Request& req, httplib::Response& res) {
        res.status = 429;
        // The query parameter selects which Retry-After value this reply carries.
        res.set_header("Retry-After", waits[std::stoi(req.get_param_value("case"))].value);
        res.set_content("slow down", "text/html");
    });
    server.routes().Get("/drop", [](const httplib::Request&, httplib::Response& res) {
        // The headers announce 1000 bytes, but the provider returns false before writing any. The
        // server then drops the connection partway through the reply.
        res.set_content_provider(
            1000, "text/plain", [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
    });
    server.start();

    for (std::size_t i = 0; i < std::size(waits); ++i) {
        const auto& c = waits[i];
        const auto result = fetch({ .url = server.url("/busy?case=" + std::to_string(i)) });
        EXPECT_EQ(result.status, 429) << c.value;
        EXPECT_EQ(result.reason, "Too Many Requests") << c.value;
        // A 429 is an HTTP status, not a transport failure, so error remains none.
        EXPECT_EQ(result.error, FetchError::none);
        EXPECT_GE(result.retry_after_seconds, c.low) << c.value;
        EXPECT_LE(result.retry_after_seconds, c.high) << c.value;
    }

    int closed_port = 0;
    {
        const LoopbackListener listener;
        closed_port = listener.port();
    }
    const LoopbackListener silent;
    struct FailureCase
    {
        const char* what;
        FetchRequest request;
        FetchError error;
    };
    const FailureCase failures[] = {
        { "refused", { .url = loopback_url(closed_port, "/") }, FetchError::refused },
        { "silent", { .url = loopback_url(silent.port(), "/"), .timeout_seconds = 1 }, FetchError::timed_out },
        { "dropped", { .url = server.url("/drop") }, FetchError::connection },
        { "bad method", { .url = server.url("/"), .method = "PUT" }, FetchError::not_sent },
    };
    for (const auto& c : failures) {
        const auto result = fetch(c.request);
        EXPECT_EQ(result.error, c.error) << c.what;
        EXPECT_EQ(result.status, 0) << c.what;
        // timed_out is true only in the case that ends with the timed_out error.
        EXPECT_EQ(result.timed_out, c.error == FetchError::timed_out) << c.what;
    }
}

// 3 MiB against a 1 MiB limit. /announced is refused because of its length, while /chunked arrives
// in 64 KiB pieces and is cut once the running total passes the limit.
TEST(FetchUrl, ReplyBeyondItsLimitIsAbandonedAsItArrives)
{
    TestServer server;
    const std::string big(3u << 20, 'x');
    server.routes().Get("/announced", [&big](const httplib::Request&, httplib::Response& res) {
        res.set_content(big, "text/plain");
    });
    // Without a length: the reply is cut when the bytes received pass the limit.
    server.routes().Get("/chunked", [&big](const httplib::Request&, httplib::Response& res) {
        // Each call writes 64 KiB from the current offset, so 48 calls cover the 3 MiB before done
        // ends the stream.
        res.set_chunked_content_provider("text/plain", [&big](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= big.size()) {
                sink.done();
                return true;
            }
            return sink.write(big.data() + offset, 64 * 1024);
        });
    });
    server.start();
    for (const std::string path : { "/announced", "/chunked" }) {
        FetchRequest request { .url = server.url(path) };
        request.max_reply_bytes = 1u << 20;
        const auto cut = fetch(request);
        EXPECT_EQ(cut.error, FetchError::too_large) << path;
        EXPECT_EQ(cut.body, "") << path;
        // A limit equal to the reply's size still lets the whole body through.
        request.max_reply_bytes = big.size();
        EXPECT_EQ(fetch(request).body.size(), big.size()) << path;
    }
}

// The silent listener never answers, so only the stop check can end the wait, long before the 30 s
// timeout. The check begins returning true after 200 ms.
TEST(FetchUrl, StopHookAbandonsTheTransferAtOnce)
{
    const LoopbackListener silent;
    const auto start = Clock::now();
    FetchRequest request { .url = loopback_url(silent.port(), "/"), .timeout_seconds = 30 };
    request.stop_requested = [&start] { return Clock::now() - start > 200ms; };
    const auto result = fetch(request);
    EXPECT_EQ(result.error, FetchError::cancelled);
    EXPECT_LT(Clock::now() - start, 1s);
}

// Four requests are started at once, with delays of 400 ms down to 100 ms. Each reply must match
// the id returned by start.
TEST(FetchGroup, RequestsRunTogetherAndEachReplyComesToItsOwnNumber)
{
    TestServer server;
    server.routes().Get("/wait", [](const httplib::Request& req, httplib::Response& res) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(req.get_param_value("ms"))));
        res.set_content(req.get_param_value("ms"), "text/plain");
    });
    server.start();

    FetchGroup group;
    std::map<int, std::string> expected;
    const auto start = Clock::now();
    for (const int ms : { 400, 300, 200, 100 })
        expected[group.start({ .url = server.url("/wait?ms=" + std::to_string(ms)) })] = std::to_string(ms);
    EXPECT_EQ(group.running(), 4u);
    std::vector<std::string> order;
    // A nullopt deadline waits with no time limit. The loop ends when nothing is left running, so
    // wait is never called on an empty group.
    while (auto finished = group.wait({}, std::nullopt)) {
        EXPECT_EQ(finished->result.body, expected[finished->id]);
        order.push_back(finished->result.body);
        if (group.running() == 0)
            break;
    }
    // Replies arrive in the order they finish, shortest delay first.
    EXPECT_EQ(order, (std::vector<std::string> { "100", "200", "300", "400" }));
    // Running one after another would take 1000 ms, so finishing in under 900 ms shows the
    // requests overlapped.
    EXPECT_LT(Clock::now() - start, 900ms);

    // A deadline ends a wait with nothing, and the requests keep running.
    group.start({ .url = server.url("/wait?ms=300") });
    // The wait returns empty after 50 ms, and the 300 ms request keeps running until the next wait
    // collects it.
    EXPECT_FALSE(group.wait({}, Clock::now() + 50ms));
    EXPECT_EQ(group.running(), 1u);
    EXPECT_EQ(group.wait({}, std::nullopt)->result.body, "300");
}
