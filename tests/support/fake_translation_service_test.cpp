#include <gtest/gtest.h>
#include <httplib.h>

#include "support/fake_translation_service.h"

using namespace qj::testing;

namespace {
const std::string k_target
    = "/translate_a/t?anno=3&client=te_lib&format=html&v=1.0&key=AIzaSyBOti4mM-6x9WDnZIjIeyEU21OpBXqWBgw&logld=v17";

httplib::Result post(const FakeTranslationService& service, const std::string& body)
{
    httplib::Client client(service.origin());
    return client.Post(k_target, body, "application/x-www-form-urlencoded");
}
} // namespace

TEST(FakeTranslationService, AnswersLikeTheService)
{
    FakeTranslationService service;
    auto one = post(service, "sl=zh-CN&tl=en&tc=1&q=%E4%B8%AD");
    ASSERT_TRUE(one);
    EXPECT_EQ(one->status, 200);
    EXPECT_EQ(one->body, "\"en:\xE4\xB8\xAD\"");

    auto two = post(service, "sl=en&tl=de&tc=2&q=a%3Cb&q=it%27s.%20Yes");
    ASSERT_TRUE(two);
    EXPECT_EQ(two->body,
        "[\"de:a\\u0026lt;b\",\"\\u003ci\\u003eit\\u0026#39;s.\\u003c/i\\u003e "
        "\\u003cb\\u003ede:it\\u0026#39;s.\\u003c/b\\u003e \\u003ci\\u003eYes\\u003c/i\\u003e "
        "\\u003cb\\u003ede:Yes\\u003c/b\\u003e\"]");
    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[1].well_formed);
    EXPECT_EQ(requests[1].request_number, 2);
    EXPECT_EQ(requests[1].queries, (std::vector<std::string> { "a<b", "it's. Yes" }));

    // 200 long sentences make a form body well above 8 KB, which the real service takes in one request.
    std::string body = "sl=en&tl=de&tc=3";
    for (int k = 0; k < 200; ++k)
        body += "&q=Sentence%20" + std::to_string(k) + "%20" + std::string(60, 'x');
    ASSERT_GT(body.size(), 8192u);
    auto long_body = post(service, body);
    ASSERT_TRUE(long_body);
    EXPECT_EQ(long_body->status, 200);
    EXPECT_EQ(service.requests().back().queries.size(), 200u);
}

TEST(FakeTranslationService, RefusesMalformedRequestsAndInjectsFaults)
{
    FakeTranslationService service;
    EXPECT_EQ(post(service, "tl=en&sl=zh-CN&tc=1&q=a")->status, 400);
    EXPECT_EQ(post(service, "sl=zh-CN&tl=en&tc=1&q=a b")->status, 400); // unescaped space
    service.set_fault(Fault::TooManyRequests, 4);
    EXPECT_EQ(post(service, "sl=zh-CN&tl=en&tc=1&q=a")->status, 200);
    EXPECT_EQ(post(service, "sl=zh-CN&tl=en&tc=1&q=a")->status, 429);
    service.set_fault(Fault::ShortArray);
    EXPECT_EQ(post(service, "sl=zh-CN&tl=en&tc=1&q=a&q=b")->body, "[\"en:a\"]");
    service.set_fault(Fault::DropConnection);
    auto dropped = post(service, "sl=zh-CN&tl=en&tc=1&q=a");
    EXPECT_TRUE(!dropped || dropped->body.size() < 1000);
}

TEST(FakeTranslationService, PrefixMappingGoesBackToTheOriginal)
{
    const std::string there = FakeTranslationService::toy_translation("Hallo", "de", "en", Mapping::Prefix);
    EXPECT_EQ(there, "en:Hallo");
    EXPECT_EQ(FakeTranslationService::toy_translation(there, "en", "de", Mapping::Prefix), "Hallo");
}

TEST(FakeTranslationService, RotateMappingTurnsLettersAndHanAndBack)
{
    // "Hello, 中文 ä!" : ASCII letters by 13, 中 (U+4E2D) and 文 (U+6587) by 10451 code points, the rest unchanged.
    const std::string query = "Hello, \xE4\xB8\xAD\xE6\x96\x87 \xC3\xA4!";
    const std::string there = FakeTranslationService::rotate(query);
    EXPECT_EQ(there, "Uryyb, \xE7\x9C\x80\xE8\xB9\x9A \xC3\xA4!");
    EXPECT_EQ(FakeTranslationService::rotate(there), query);
    EXPECT_EQ(FakeTranslationService::toy_translation(query, "zh-CN", "en", Mapping::Rotate), there);
}

TEST(FakeTranslationService, FullWidthMappingTurnsAsciiLettersAndBack)
{
    const std::string query = "Az z1 \xE4\xB8\xAD"; // 中 stays
    const std::string there = FakeTranslationService::full_width(query);
    EXPECT_EQ(there,
        "\xEF\xBC\xA1\xEF\xBD\x9A \xEF\xBD\x9A"
        "1 \xE4\xB8\xAD"); // Ａｚ ｚ1 中
    EXPECT_EQ(FakeTranslationService::full_width(there), query);
}
