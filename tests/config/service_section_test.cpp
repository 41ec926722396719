/*
 * Tests how the 翻译服务 section of the settings file becomes a ServiceSection and then a
 * ServiceEndpoint. Missing, malformed or out-of-range values keep the defaults. Files saved by an
 * editor are read the same way, and the memory, bilingual and code switches are optional. Reading
 * through a ConfigStore leaves the store's selection, content and file unchanged.
 * settings_file_for_reading is checked for which folder it picks for the settings file and that it
 * creates nothing.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "config/config_store.h"
#include "config/service_section.h"
#include "memory/translation_memory.h"
#include "text/unicode_conversion.h"

using namespace qj;
namespace fs = std::filesystem;

namespace {

// A settings file's bytes (GB18030) from UTF-8 lines.
std::string file_of(std::string_view utf8) { return utf8_to_text(utf8); }

} // namespace

TEST(ServiceSection, KeysBecomeTheEndpointAndBadValuesKeepTheDefaults)
{
    // An empty section gives the defaults: the default endpoint's origin, no proxy but the
    // environment's proxy, retries and jobs from product_service_policy, a 60 second longest wait
    // and no memory.
    const ServiceEndpoint defaults = service_endpoint_from({});
    EXPECT_EQ(defaults.origin, ServiceEndpoint {}.origin);
    EXPECT_EQ(defaults.proxy, "");
    EXPECT_TRUE(defaults.proxy_from_environment);
    EXPECT_EQ(defaults.policy.retries, product_service_policy().retries);
    EXPECT_EQ(defaults.policy.jobs, product_service_policy().jobs);
    EXPECT_EQ(defaults.policy.max_wait_seconds, 60);
    EXPECT_FALSE(defaults.policy.memory);

    struct Case
    {
        const char* what;
        const char* file;
        std::string origin, proxy;
        bool environment_proxy;
        int retries, max_wait, jobs;
        // timeout stays 0 in every row but "every key"; 0 is what the endpoint reports when 超时 is
        // absent or rejected, as in the out-of-range row with 超时=0.
        int timeout = 0;
    };
    const std::string google = ServiceEndpoint {}.origin;
    const Case cases[] = {
        { "no section", "[主界面]\r\n代理=p:1\r\n重试次数=0", google, "", true, 3, 60, 4 },
        { "every key",
            "[翻译服务]\r\n服务地址=http://127.0.0.1:81/\r\n代理=proxy:3128\r\n超时=7\r\n重试次数=0\r\n最长等待秒数=5\r\n"
            "并发请求数=1",
            "http://127.0.0.1:81", "proxy:3128", false, 0, 5, 1, 7 },
        { "no scheme, blanks", "[翻译服务]\r\n服务地址= mirror:8080 \r\n代理=  ", "http://mirror:8080", "", true, 3, 60, 4 },
        { "direct connection", "[翻译服务]\r\n代理=直连", google, "", false, 3, 60, 4 },
        { "out of range and not numbers", "[翻译服务]\r\n超时=0\r\n重试次数=11\r\n最长等待秒数=-1\r\n并发请求数=0", google,
            "", true, 3, 60, 4 },
        { "more junk", "[翻译服务]\r\n重试次数=2x\r\n最长等待秒数=\r\n并发请求数=17", google, "", true, 3, 60, 4 },
        { "limits", "[翻译服务]\r\n重试次数=10\r\n最长等待秒数=3600\r\n并发请求数=16", google, "", true, 10, 3600, 16 },
    };
    for (const auto& c : cases) {
        const ServiceEndpoint endpoint = service_endpoint_from(read_service_section_from_bytes(file_of(c.file)));
        EXPECT_EQ(endpoint.origin, c.origin) << c.what;
        EXPECT_EQ(endpoint.proxy, c.proxy) << c.what;
        EXPECT_EQ(endpoint.proxy_from_environment, c.environment_proxy) << c.what;
        EXPECT_EQ(endpoint.policy.retries, c.retries) << c.what;
        EXPECT_EQ(endpoint.policy.max_wait_seconds, c.max_wait) << c.what;
        EXPECT_EQ(endpoint.policy.jobs, c.jobs) << c.what;
        EXPECT_EQ(endpoint.timeout_seconds, c.timeout) << c.what;
    }
}

TEST(ServiceSection, FileSavedByAnEditorReadsAsTheWindowsReadIt)
{
    // LF line ends, a byte-order mark in front and the section first: what an editor may leave.
    const std::string bytes
        = "\xEF\xBB\xBF" + file_of("[翻译服务]\n代理=proxy:3128\n重试次数=0\n[主界面]\n来源语言=1\n");
    // The section comes first and is followed by 主界面; its keys must still be read with LF endings
    // and after the byte-order mark, and reading ends at the next section header.
    const ServiceSection section = read_service_section_from_bytes(bytes);
    EXPECT_EQ(section.proxy, "proxy:3128");
    EXPECT_EQ(section.retries, 0);
}

TEST(ServiceSection, MemoryIsOpenedUnlessTurnedOff)
{
    struct Case
    {
        const char* file;
        std::optional<bool> memory;
        std::optional<int> limit;
    };
    // 假 turns memory off; 真 turns it on with a 64 MB limit; 否 is not a recognised value and a
    // limit of 0 is rejected, so both stay unset.
    const Case cases[] = {
        { "[翻译服务]\r\n翻译记忆=假", false, std::nullopt },
        { "[翻译服务]\r\n翻译记忆=真\r\n翻译记忆上限MB=64", true, 64 },
        { "[翻译服务]\r\n翻译记忆=否\r\n翻译记忆上限MB=0", std::nullopt, std::nullopt },
    };
    for (const auto& c : cases) {
        const ServiceSection section = read_service_section_from_bytes(file_of(c.file));
        EXPECT_EQ(section.memory, c.memory) << c.file;
        EXPECT_EQ(section.memory_limit_mb, c.limit) << c.file;
        const std::string folder = (fs::temp_directory_path() / "qj-section-memory").string();
        // Memory is opened unless the section says 假, so an unset switch also gets a memory. The
        // folder is removed after each case so the next starts without a database.
        EXPECT_EQ(open_service_memory(section, folder + "/m.sqlite") == nullptr, c.memory == false) << c.file;
        fs::remove_all(folder);
    }
}

// The two switches of the output, each read apart from the other.
TEST(ServiceSection, BilingualOutputAndTranslatedCodeOnlyWhenSaidSo)
{
    struct Case
    {
        const char* file;
        std::optional<bool> bilingual;
        std::optional<bool> translate_code;
    };
    // Only 真 and 假 count, after ASCII blanks or a full-width space are trimmed; 是, 1 and an empty
    // value leave a switch unset, and keys under 主界面 are never read. Each switch is read apart
    // from the other, as the row with both shows.
    const Case cases[] = {
        { "[翻译服务]\r\n代理=p:1", std::nullopt, std::nullopt },
        { "[翻译服务]\r\n双语对照=真", true, std::nullopt },
        { "[翻译服务]\r\n双语对照= 真 ", true, std::nullopt },
        { "[翻译服务]\r\n双语对照=假", false, std::nullopt },
        { "[翻译服务]\r\n双语对照=是", std::nullopt, std::nullopt },
        { "[主界面]\r\n双语对照=真\r\n[翻译服务]\r\n代理=p:1", std::nullopt, std::nullopt },
        { "[翻译服务]\r\n翻译代码=真", std::nullopt, true },
        { "[翻译服务]\r\n翻译代码=\u3000真", std::nullopt, true }, // after a full-width space
        { "[翻译服务]\r\n翻译代码=假\r\n双语对照=真", true, false },
        { "[翻译服务]\r\n翻译代码=1", std::nullopt, std::nullopt },
        { "[翻译服务]\r\n翻译代码=", std::nullopt, std::nullopt },
        { "[主界面]\r\n翻译代码=真\r\n[翻译服务]\r\n代理=p:1", std::nullopt, std::nullopt },
    };
    for (const auto& c : cases) {
        const ServiceSection section = read_service_section_from_bytes(file_of(c.file));
        EXPECT_EQ(section.bilingual, c.bilingual) << c.file;
        EXPECT_EQ(section.translate_code, c.translate_code) << c.file;
    }
}

TEST(ServiceSection, ReadingFromTheStoreChangesNothing)
{
    const fs::path path = fs::temp_directory_path() / "qj-section-test.ini";
    const std::string bytes = file_of("[翻译服务]\r\n代理=p:1\r\n[主界面]\r\nx=1");
    // The temporary stream is closed at the end of this statement, so the whole file is on disk
    // before the store opens it.
    std::ofstream(path, std::ios::binary) << bytes;
    {
        ConfigStore store;
        ASSERT_TRUE(store.open_file(path.string()));
        // Another section is selected first; reading the endpoint must leave that selection in
        // place, as the next check shows.
        store.select_section(file_of("主界面"));
        EXPECT_EQ(read_service_endpoint(store).proxy, "p:1");
        EXPECT_EQ(store.section(), file_of("主界面"));
        // The store's text is unchanged in memory, and after the block destroys the store the
        // file's bytes are unchanged too.
        EXPECT_EQ(store.content_text(), bytes);
    }
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);
    fs::remove(path);
}

TEST(ServiceSection, SettingsFileIsFoundByTheWindowsRuleAndNothingIsMade)
{
    const fs::path root = fs::temp_directory_path() / "qj-section-place";
    fs::remove_all(root);
    const fs::path program = root / "program", locked = root / "locked", config = root / "config";
    fs::create_directories(program);
    fs::create_directories(locked);
    const std::string name = "墨禾·青简通.ini";

    // A program folder that can be written: the file beside the program is used even though it
    // does not exist yet.
    EXPECT_EQ(settings_file_for_reading(program.string(), config.string(), "/home/x"), (program / name).string());
    ::chmod(locked.c_str(), 0555);
    const bool writable_anyway = ::access(locked.c_str(), W_OK) == 0; // running as root
    if (!writable_anyway) {
        // A folder that cannot be written sends the lookup to the program's subfolder of the given
        // configuration folder; a relative configuration folder is ignored in favour of .config
        // under the home folder.
        EXPECT_EQ(settings_file_for_reading(locked.string(), config.string(), "/home/x"),
            (config / "墨禾" / name).string());
        EXPECT_EQ(settings_file_for_reading(locked.string(), "relative", "/home/x"), "/home/x/.config/墨禾/" + name);
    }
    // With no program folder and no configuration folder, only the home folder is left.
    EXPECT_EQ(settings_file_for_reading("", "", "/home/x"), "/home/x/.config/墨禾/" + name);

    // An installed program: the configuration folder's file, or until the windows made it, the one beside.
    const fs::path bin = root / "usr/bin";
    fs::create_directories(bin);
    fs::create_directories(root / "usr/share/qingjian");
    EXPECT_EQ(settings_file_for_reading(bin.string(), config.string(), "/home/x"), (config / "墨禾" / name).string());
    std::ofstream(bin / name) << "[a]";
    EXPECT_EQ(settings_file_for_reading(bin.string(), config.string(), "/home/x"), (bin / name).string());
    EXPECT_FALSE(fs::exists(config));
    fs::create_directories(config / "墨禾");
    std::ofstream(config / "墨禾" / name) << "[b]";
    EXPECT_EQ(settings_file_for_reading(bin.string(), config.string(), "/home/x"), (config / "墨禾" / name).string());
    fs::remove_all(config);
    ::chmod(locked.c_str(), 0755);
    fs::remove_all(root);
}
