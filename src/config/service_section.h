#pragma once

// The optional section "[翻译服务]" of the settings file: where the service is and how requests are spent. Both
// programs read it the same way (the windows from their open store, qingjian-cli from the windows' file, read
// only); nothing here ever writes it.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/translation_settings.h"

namespace qj {

class ConfigStore;
class TranslationMemory;

/// The keys of the section as given; a key that is missing, empty or out of range stays empty.
struct ServiceSection
{
    std::optional<std::string> origin; ///< 服务地址: scheme://host[:port] ("http://" assumed), no trailing "/"
    std::optional<std::string> proxy; ///< 代理: host:port, or "" for "直连" (a direct connection)
    std::optional<int> timeout_seconds; ///< 超时: seconds a request may take, 1 to 86400
    std::optional<int> retries; ///< 重试次数, 0 to 10
    std::optional<int> max_wait_seconds; ///< 最长等待秒数, 0 to 3600
    std::optional<int> jobs; ///< 并发请求数, 1 to 16
    std::optional<bool> memory; ///< 翻译记忆: 真 or 假
    std::optional<int> memory_limit_mb; ///< 翻译记忆上限MB, 1 to 1048576
    std::optional<bool> bilingual; ///< 双语对照: 真 or 假 (each paragraph followed by its translation)
    std::optional<bool> translate_code; ///< 翻译代码: 真 or 假 (假, the default: the text of code elements is kept)
};

/// The section from the store, which is left as it was (no change, the selected section kept).
ServiceSection read_service_section(ConfigStore& store);

/// The section from the bytes of a settings file.
ServiceSection read_service_section_from_bytes(std::string_view file_bytes);

/// The endpoint both programs start from: `product_service_policy()`, the environment's proxy unless a proxy or
/// a direct connection is configured, and the section's values over them. No memory is opened.
ServiceEndpoint service_endpoint_from(const ServiceSection& section);

/// The service settings of the store's section as an endpoint (`service_endpoint_from`).
ServiceEndpoint read_service_endpoint(ConfigStore& store);

/// The translation memory unless the section turns it off (null then): `path`, or the default file, trimmed to
/// the section's limit (256 MB without one).
std::shared_ptr<TranslationMemory> open_service_memory(const ServiceSection& section, const std::string& path = {});

/// The settings file the windows use, found by their rule (`settings_place`) without creating anything; while
/// the configuration folder has none yet, the settings file beside the program that will start it. UTF-8 paths.
std::string settings_file_for_reading(
    const std::string& program_folder, const std::string& config_home, const std::string& home);

} // namespace qj
