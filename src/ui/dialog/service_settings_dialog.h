#pragma once

// The service settings dialog ("翻译服务设置"): edits the section "翻译服务" of the settings file through the store,
// so nobody has to edit the file by hand. The running program reads the section afresh for every translation, so
// what is saved here applies from the next translation on.
//
// Keys and values (all texts): "服务地址" (scheme://host[:port], "http://" assumed without a scheme), "代理"
// (absent: the system's proxy settings, as curl takes them from the environment; "直连": a direct connection;
// otherwise host:port), "超时" (seconds), "重试次数", "最长等待秒数", "并发请求数", "翻译记忆", "双语对照" and
// "翻译代码" ("真"/"假"), "翻译记忆上限MB". Only the keys whose value the user changed are written; a key left empty
// is removed.

#include <functional>

#include <QPointer>
#include <QString>

#include "memory/translation_memory.h"

class QWidget;

namespace qj {

class ConfigStore;
class Services;

struct ServiceSettingsDialogOptions
{
    QPointer<QWidget> owner;
    /// Empties the program's translation memory; true when it worked. Without it the clear button is disabled.
    std::function<bool()> clear_memory;
    /// What the program's translation memory holds, shown beside the clear button when given.
    std::function<TranslationMemoryStatistics()> memory_statistics;
};

/// Shows the dialog, modal for its owner, and returns once it has closed: true when the user saved.
bool show_service_settings_dialog(ConfigStore& store, Services& services, const ServiceSettingsDialogOptions& options);

/// Why `address` cannot be the service address (empty when it can): read as the section's reader reads it
/// ("http://" when no scheme is given), it must be a service origin (`is_service_origin`: http or https, a host, a
/// port from 1 to 65535, no path). An empty address stands for the default service and is accepted.
QString service_address_problem(const QString& address);

/// Why `proxy` cannot be a proxy (empty when it can): host[:port] or scheme://host[:port] as libcurl takes it, the
/// port from 1 to 65535.
QString proxy_address_problem(const QString& proxy);

} // namespace qj
