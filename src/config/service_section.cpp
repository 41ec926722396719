/*
 * Reads the "翻译服务" section of a ConfigStore into a ServiceSection of optional values and turns
 * that section into a ServiceEndpoint or a TranslationMemory. Every key is read as trimmed UTF-8
 * and checked by number_in or flag_in, so a malformed value leaves its field empty.
 * service_endpoint_from then lays only the fields that are present over product_service_policy().
 */
#include "config/service_section.h"

#include <charconv>
#include <cstdint>

#include <sys/stat.h>
#include <unistd.h>

#include "config/config_store.h"
#include "config/settings_file.h"
#include "memory/translation_memory.h"
#include "text/text_primitives.h"
#include "text/unicode_conversion.h"

namespace qj {

namespace {

constexpr std::int64_t k_default_memory_limit_mb = 256;

std::optional<int> number_in(const std::string& text, int low, int high)
{
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Empty text, trailing characters ("12s"), a value too large for int and a value outside [low,
    // high] all give nullopt; from_chars also refuses a leading '+'.
    if (text.empty() || error != std::errc {} || end != text.data() + text.size() || value < low || value > high)
        return std::nullopt;
    return value;
}

// "真" or "假"; anything else is no value.
std::optional<bool> flag_in(const std::string& text)
{
    if (text == "真" || text == "假")
        return text == "真";
    return std::nullopt;
}

// The store's value of `key` in "翻译服务", as UTF-8 without surrounding blanks.
std::string setting(ConfigStore& store, const char* key)
{
    const std::string value = store.get_value(utf8_to_text("翻译服务"), utf8_to_text(key), {});
    return text_to_utf8(trim_blanks(value));
}

} // namespace

ServiceSection read_service_section(ConfigStore& store)
{
    ServiceSection section;
    std::string origin = setting(store, "服务地址");
    while (!origin.empty() && origin.back() == '/')
        origin.pop_back();
    if (!origin.empty())
        section.origin = origin.find("://") == std::string::npos ? "http://" + origin : origin;
    const std::string proxy = setting(store, "代理");
    // "直连" is kept as an empty proxy, which differs from an unset one: unset lets
    // service_endpoint_from take the proxy from the environment.
    if (proxy == "直连")
        section.proxy = std::string();
    else if (!proxy.empty())
        section.proxy = proxy;
    section.timeout_seconds = number_in(setting(store, "超时"), 1, 86400);
    section.retries = number_in(setting(store, "重试次数"), 0, 10);
    section.max_wait_seconds = number_in(setting(store, "最长等待秒数"), 0, 3600);
    section.jobs = number_in(setting(store, "并发请求数"), 1, 16);
    section.memory = flag_in(setting(store, "翻译记忆"));
    section.memory_limit_mb = number_in(setting(store, "翻译记忆上限MB"), 1, 1 << 20);
    section.bilingual = flag_in(setting(store, "双语对照"));
    section.translate_code = flag_in(setting(store, "翻译代码"));
    return section;
}

ServiceSection read_service_section_from_bytes(std::string_view file_bytes)
{
    // A store without a file: its content is only in memory, so reading it can touch no file.
    ConfigStore store;
    store.replace_content(settings_text_of(file_bytes));
    return read_service_section(store);
}

ServiceEndpoint service_endpoint_from(const ServiceSection& section)
{
    ServiceEndpoint endpoint;
    endpoint.policy = product_service_policy();
    if (section.origin)
        endpoint.origin = *section.origin;
    endpoint.proxy = section.proxy.value_or(std::string());
    endpoint.proxy_from_environment = !section.proxy.has_value();
    if (section.timeout_seconds)
        endpoint.timeout_seconds = *section.timeout_seconds;
    if (section.retries)
        endpoint.policy.retries = *section.retries;
    if (section.max_wait_seconds)
        endpoint.policy.max_wait_seconds = *section.max_wait_seconds;
    if (section.jobs)
        endpoint.policy.jobs = *section.jobs;
    return endpoint;
}

ServiceEndpoint read_service_endpoint(ConfigStore& store) { return service_endpoint_from(read_service_section(store)); }

std::shared_ptr<TranslationMemory> open_service_memory(const ServiceSection& section, const std::string& path)
{
    // Only an explicit "假" turns the memory off; an unset flag compares unequal to false, so the
    // memory opens.
    if (section.memory == false)
        return nullptr;
    const std::int64_t limit_mb = section.memory_limit_mb.value_or(k_default_memory_limit_mb);
    // The shift turns megabytes into bytes: the default 256 gives 268435456, and the largest
    // allowed value, 1048576, gives 2^40, which fits in int64.
    return TranslationMemory::open(path.empty() ? TranslationMemory::default_path() : path, limit_mb << 20);
}

std::string settings_file_for_reading(
    const std::string& program_folder, const std::string& config_home, const std::string& home)
{
    // Until the windows first start, the settings file beside the program is the one that holds the settings.
    const SettingsPlace place = settings_place(program_folder, config_home, home);
    struct stat info
    {
    };
    // The seed is used only when there is one and the path in the configuration folder cannot be
    // stat'ed.
    return place.seed.empty() || ::stat(place.path.c_str(), &info) == 0 ? place.path : place.seed;
}

} // namespace qj
