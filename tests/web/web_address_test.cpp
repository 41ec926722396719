/*
 * Tests parse_web_address on addresses it accepts and on those it must refuse, full_url on
 * rebuilding a parsed address, and is_service_origin on telling a bare origin apart from a full
 * address.
 */
#include <gtest/gtest.h>

#include "web/web_address.h"

using namespace qj;

// Scheme and host are lowercased while the path keeps its case. A missing scheme means plain http,
// and a missing or empty port becomes 80, or 443 for https. IPv6 hosts keep their brackets.
TEST(ParseWebAddress, ReadsHostPortAndPath)
{
    struct Case
    {
        std::string url;
        bool secure;
        std::string host;
        int port;
        std::string path;
    };
    const Case cases[] = {
        { "HTTP://Host:8080", false, "host", 8080, "/" },
        { "host/a/b?x=1", false, "host", 80, "/a/b?x=1" },
        { "http://example.com", false, "example.com", 80, "/" },
        { "hTtP://WWW.Example.COM/Path/To?Q=Upper", false, "www.example.com", 80, "/Path/To?Q=Upper" },
        { "https://Example.com/x", true, "example.com", 443, "/x" },
        { "HTTPS://h:8443/p?q=1", true, "h", 8443, "/p?q=1" },
        { "localhost:8080/translate_a/t?client=x", false, "localhost", 8080, "/translate_a/t?client=x" },
        // The path starts behind the host part, even where the host name also occurs inside the scheme.
        { "http://t/path", false, "t", 80, "/path" },
        { "http://p:81/x/y", false, "p", 81, "/x/y" },
        { "http://h:/p", false, "h", 80, "/p" }, // an empty port is the scheme's own
        { "https://h:/", true, "h", 443, "/" },
        { "http://127.0.0.1:1/", false, "127.0.0.1", 1, "/" },
        { "http://h//double", false, "h", 80, "//double" },
        { "http://h/a/../b", false, "h", 80, "/a/../b" }, // the path goes out as written
        { "http://host?x=1", false, "host", 80, "/?x=1" }, // a query without a path
        { "http://[::1]:8080/t?q=1", false, "[::1]", 8080, "/t?q=1" },
        { "HTTPS://[2001:DB8::5]/", true, "[2001:db8::5]", 443, "/" },
        { "[::1]:81", false, "[::1]", 81, "/" },
    };
    for (const auto& c : cases) {
        // ASSERT_TRUE stops the loop before an empty result would be dereferenced by the checks
        // that follow.
        const auto address = parse_web_address(c.url);
        ASSERT_TRUE(address) << c.url;
        EXPECT_EQ(address->secure, c.secure) << c.url;
        EXPECT_EQ(address->host, c.host) << c.url;
        EXPECT_EQ(address->port, c.port) << c.url;
        EXPECT_EQ(address->path, c.path) << c.url;
    }
}

// Refuses other schemes, user names, fragments, spaces, ports of 0 or above 65535, and non-numeric
// or repeated ports. It also refuses unclosed or invalid IPv6 brackets, zone ids, embedded zero
// bytes and non-ASCII bytes.
TEST(ParseWebAddress, RefusesAddressesWithoutUsableHostOrPort)
{
    const std::string cases[] = {
        "",
        "http://",
        "http:///path",
        "/path",
        "ftp://host/file", // another scheme, not a host called "ftp"
        "file:///etc/passwd",
        "http://user@host/", // would reach "host" as user "user"
        "http://user:pw@host/",
        "http://host/#part",
        "http://ho st/",
        "http://host:0/",
        "http://host:65536/",
        "http://host:-80/",
        "http://host:80abc/",
        "http://host:80:90/",
        "http://[::1/",
        "http://[fe80::1%25eth0]:80/", // an interface of this machine
        "http://[zz::1]/",
        std::string("http://ho\0st/", 13),
        "http://\xD6\xD0\xCE\xC4/",
    };
    for (const auto& url : cases)
        EXPECT_FALSE(parse_web_address(url)) << url;
}

TEST(FullUrl, NamesSchemeHostPortAndPath)
{
    EXPECT_EQ(full_url(*parse_web_address("HTTP://Host:8080")), "http://host:8080/");
    EXPECT_EQ(full_url(*parse_web_address("host/a/b?x=1")), "http://host:80/a/b?x=1");
    EXPECT_EQ(full_url(*parse_web_address("Https://H/p")), "https://h:443/p");
    EXPECT_EQ(full_url(*parse_web_address("http://[::1]:8080")), "http://[::1]:8080/");
}

// An origin is accepted only as a scheme and a host with an optional port. Any path, including a
// single "/", a query, a fragment, a user name or an invalid port makes it invalid.
TEST(ServiceOrigin, SchemeHostAndPortOnly)
{
    struct Case
    {
        const char* origin;
        bool valid;
    };
    const Case cases[] = {
        { "https://translate.googleapis.com", true },
        { "HTTP://127.0.0.1:8080", true },
        { "http://[::1]:8080", true },
        { "http://[::1]", true },
        { "translate.googleapis.com", false }, // the scheme is required
        { "ftp://host", false },
        { "http://host/", false },
        { "http://host/path", false },
        { "http://host?x", false },
        { "http://host#x", false },
        { "http://host:0", false },
        { "http://host:99999", false },
        { "http://user@host", false },
        { "http://ho st", false },
        { "http://[::1", false },
        { "http://", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_service_origin(c.origin), c.valid) << c.origin;
}
