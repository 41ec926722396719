#pragma once

#include <functional>

namespace qj {

/// Lets the user interface handle its pending events; does nothing until a hook is installed.
void pump_events();

/// Installs the process-wide event hook (the UI installs Qt's event processing); an empty one removes it.
void set_pump_events_hook(std::function<void()> hook);

} // namespace qj
