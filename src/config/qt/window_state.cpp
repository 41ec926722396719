/*
 * Saves and restores check states and window geometry through a ConfigStore. Check states of
 * buttons, group boxes and actions are written as logical values keyed by their caption, in
 * whatever section is current. A window's place uses its own section, selected by place_section
 * and left selected. On restore, every read falls back to the present value of the control or
 * window, so a missing key changes nothing.
 */
#include "config/qt/window_state.h"

#include <cmath>
#include <limits>

#include <QAbstractButton>
#include <QAction>
#include <QGroupBox>
#include <QWidget>

#include "config/config_store.h"
#include "ui/dialog/qt_text.h"

namespace qj {

namespace {

std::string place_section(const std::string& prefix)
{
    // An empty prefix gives "主界面.尺寸"; a prefix "X" gives "X.尺寸".
    return (prefix.empty() ? from_qstring(QStringLiteral("主界面")) : prefix) + from_qstring(QStringLiteral(".尺寸"));
}

std::string key(const QString& caption) { return from_qstring(caption); }

} // namespace

int whole_part(double number)
{
    // NaN would make both comparisons below false and the cast undefined, so it is caught first.
    if (std::isnan(number))
        return 0;
    // Truncation goes toward zero: 3.9 gives 3 and -2.7 gives -2, while 1e20 is clamped to the
    // largest int before any cast.
    const double whole = std::trunc(number);
    if (whole <= static_cast<double>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    if (whole >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    return static_cast<int>(whole);
}

bool save_check_state(ConfigStore& store, const QAbstractButton& control)
{
    return store.write_logical(key(control.text()), control.isChecked());
}

bool restore_check_state(ConfigStore& store, QAbstractButton& control)
{
    const bool state = store.read_logical(key(control.text()), control.isChecked());
    // An auto-exclusive radio button refuses to be cleared while it is the checked one of its group, and checking
    // it would clear the others; the stored state is taken as it is, so the group rule is off while setting it.
    const bool exclusive = control.autoExclusive();
    control.setAutoExclusive(false);
    control.setChecked(state);
    control.setAutoExclusive(exclusive);
    return control.isChecked();
}

bool save_group_state(ConfigStore& store, const QGroupBox& control)
{
    return store.write_logical(key(control.title()), control.isChecked());
}

bool restore_group_state(ConfigStore& store, QGroupBox& control)
{
    control.setChecked(store.read_logical(key(control.title()), control.isChecked()));
    return control.isChecked();
}

bool save_action_state(ConfigStore& store, const QAction& control)
{
    return store.write_logical(key(control.text()), control.isChecked());
}

bool restore_action_state(ConfigStore& store, QAction& control)
{
    control.setChecked(store.read_logical(key(control.text()), control.isChecked()));
    return control.isChecked();
}

int window_display_state(const QWidget& window)
{
    const Qt::WindowStates states = window.windowState();
    // Minimized is tested first, so a window flagged both minimized and maximized counts as
    // minimized.
    if (states & Qt::WindowMinimized)
        return k_window_minimized;
    if (states & Qt::WindowMaximized)
        return k_window_maximized;
    return k_window_normal;
}

void save_window_place(ConfigStore& store, const QWidget& window, const std::string& prefix)
{
    store.select_section(place_section(prefix));
    const int state = window_display_state(window);
    store.write_number(from_qstring(QStringLiteral("位置")), state);
    if (state > k_window_normal)
        return; // a minimized or maximized window keeps the last normal place on record
    store.write_number(from_qstring(QStringLiteral("左边")), window.x());
    store.write_number(from_qstring(QStringLiteral("顶边")), window.y());
    store.write_number(from_qstring(QStringLiteral("宽度")), window.width());
    store.write_number(from_qstring(QStringLiteral("高度")), window.height());
}

void restore_window_place(ConfigStore& store, QWidget& window, const std::string& prefix)
{
    store.select_section(place_section(prefix));
    // The current display state is the default, so a missing key leaves the window as it is. A
    // stored number other than 2 or 3 clears both flags and makes the window normal.
    const int state = whole_part(store.read_number(from_qstring(QStringLiteral("位置")), window_display_state(window)));
    // Only the minimized and maximized flags are replaced; the window's other state flags are
    // kept.
    Qt::WindowStates states = window.windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized);
    if (state == k_window_minimized)
        states |= Qt::WindowMinimized;
    else if (state == k_window_maximized)
        states |= Qt::WindowMaximized;
    window.setWindowState(states);
    // The state is read back from the window rather than taken from the stored number, and the
    // stored geometry is applied only when the window reports itself normal.
    if (window_display_state(window) > k_window_normal)
        return;

    // Each edge and size defaults to the window's current value, and any fraction in the stored
    // number is cut off by whole_part.
    const int left = whole_part(store.read_number(from_qstring(QStringLiteral("左边")), window.x()));
    const int top = whole_part(store.read_number(from_qstring(QStringLiteral("顶边")), window.y()));
    const int width = whole_part(store.read_number(from_qstring(QStringLiteral("宽度")), window.width()));
    const int height = whole_part(store.read_number(from_qstring(QStringLiteral("高度")), window.height()));
    window.move(left, top);
    window.resize(width, height);
}

} // namespace qj
