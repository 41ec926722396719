#include "text/pump_events.h"

#include <utility>

namespace qj {

namespace {
std::function<void()>& hook()
{
    static std::function<void()> installed;
    return installed;
}
} // namespace

void pump_events()
{
    // Copy first: the hook may replace itself while it runs.
    if (auto current = hook())
        current();
}

void set_pump_events_hook(std::function<void()> new_hook) { hook() = std::move(new_hook); }

} // namespace qj
