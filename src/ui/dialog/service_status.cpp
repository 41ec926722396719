/*
 * Words what the service layer reports to the windows: a failure's Chinese reason in full-width
 * brackets, and a line for a retry that is waiting or has started. A failure is counted as a busy
 * service only when a reply came back (an HTTP status or a bad reply); any other failure is
 * counted as a failed connection.
 */
#include "ui/dialog/service_status.h"

#include <algorithm>
#include <cmath>

#include "engine/service_failure.h"

namespace qj {

QString bracketed_failure_reason(const ServiceFailure& failure)
{
    const std::string reason = failure_reason_chinese(failure);
    return reason.empty() ? QString() : QStringLiteral("（") + QString::fromStdString(reason) + QStringLiteral("）");
}

QString retry_wait_text(const RetryNotice& notice)
{
    // Rounded up and at least 1, so 0.2 s shows as 1, 2.1 s as 3, and 0 as 1.
    const int seconds = std::max(1, static_cast<int>(std::ceil(notice.wait_seconds)));
    // A reply that refused the request means a busy service; anything else, a connection that failed.
    const bool replied
        = notice.cause.kind == FailureKind::http_status || notice.cause.kind == FailureKind::bad_reply;
    return (replied ? QStringLiteral("翻译服务繁忙") : QStringLiteral("翻译服务连接失败"))
        + bracketed_failure_reason(notice.cause)
        + QStringLiteral("，%1 秒后重试（第 %2 次）…").arg(seconds).arg(notice.retry);
}

QString retrying_text(const RetryNotice& notice) { return QStringLiteral("正在重试（第 %1 次）…").arg(notice.retry); }

} // namespace qj
