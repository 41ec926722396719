#pragma once

// How the windows word what the service layer tells them: the reason of a failure and a retry about to wait.

#include <QString>

#include "engine/translation_settings.h"

namespace qj {

/// The short Chinese reason of `failure` in full-width brackets ("（连接被拒绝）"); empty for no failure.
QString bracketed_failure_reason(const ServiceFailure& failure);

/// "翻译服务繁忙（HTTP 429 请求过多），3 秒后重试（第 2 次）…" after a refusing reply, "翻译服务连接失败（连接被拒绝），…"
/// after a failed connection; the wait rounded up to whole seconds.
QString retry_wait_text(const RetryNotice& notice);

/// "正在重试（第 2 次）…", once the wait is over.
QString retrying_text(const RetryNotice& notice);

} // namespace qj
