/*
 * Turns a ServiceFailure into the short reason shown to the user, one function for Chinese and one
 * for English. Both switch on the failure's kind and give an empty string for no failure.
 */
#include "engine/service_failure.h"

namespace qj {

std::string failure_reason_chinese(const ServiceFailure& failure)
{
    switch (failure.kind) {
    case FailureKind::none:
        return {};
    case FailureKind::unknown_host:
        return "找不到服务器";
    case FailureKind::refused:
        return "连接被拒绝";
    case FailureKind::timed_out:
        return "等待超时";
    case FailureKind::connection:
        return "连接中断";
    case FailureKind::http_status:
        // Only 429 and 503 get a worded Chinese reason; any other status shows as "HTTP " and its
        // bare number. The Chinese texts never carry the failure's detail.
        if (failure.http_status == 429)
            return "HTTP 429 请求过多";
        if (failure.http_status == 503)
            return "HTTP 503 服务暂不可用";
        return "HTTP " + std::to_string(failure.http_status);
    case FailureKind::bad_reply:
        return "回应不是译文（可能是验证页面）";
    case FailureKind::too_large:
        return "回应过大";
    case FailureKind::cancelled:
        return "已取消";
    }
    // Reached only when `kind` holds a value none of the cases names; the reason is then empty.
    return {};
}

std::string failure_reason_english(const ServiceFailure& failure)
{
    switch (failure.kind) {
    case FailureKind::none:
        return {};
    case FailureKind::unknown_host:
        return "unknown host";
    case FailureKind::refused:
        return "connection refused";
    case FailureKind::timed_out:
        return "timed out";
    case FailureKind::connection:
        // The English reason adds the detail when there is one, for example the text that
        // failure_of puts on a request that was never sent.
        return failure.detail.empty() ? "connection failed" : "connection failed: " + failure.detail;
    case FailureKind::http_status:
        // For example, status 429 with detail "Too Many Requests" gives "HTTP 429 Too Many
        // Requests"; with no detail it gives "HTTP 429".
        return "HTTP " + std::to_string(failure.http_status) + (failure.detail.empty() ? "" : " " + failure.detail);
    case FailureKind::bad_reply:
        return "the reply was not a translation (a captcha or consent page?)";
    case FailureKind::too_large:
        return "the reply was far too large";
    case FailureKind::cancelled:
        return "cancelled";
    }
    return {};
}

} // namespace qj
