#pragma once

// Failures of the service told in words: the short reason the windows (Chinese) and qingjian-cli (English) show.

#include <string>

#include "engine/translation_settings.h"

namespace qj {

/// "连接被拒绝", "HTTP 429 请求过多", … (UTF-8); empty for no failure.
std::string failure_reason_chinese(const ServiceFailure& failure);

/// "connection refused", "HTTP 429 Too Many Requests", …; empty for no failure.
std::string failure_reason_english(const ServiceFailure& failure);

} // namespace qj
