#pragma once

// Copies the state of a control or a window to and from the settings store, so that a window shows itself again
// as the user left it.
//
// A check state is kept under the control's caption, as the control reports it, in the store's current section:
// "真" when checked, "假" when not. A window's place is kept in a section of its own, "<prefix>.尺寸" ("主界面.尺寸"
// for an empty prefix), which the window-place operations select and leave selected.

#include <string>

class QAbstractButton;
class QAction;
class QGroupBox;
class QWidget;

namespace qj {

class ConfigStore;

/// Display states as the settings file keeps them; any other number stands for a normal window.
inline constexpr int k_window_normal = 1;
inline constexpr int k_window_minimized = 2;
inline constexpr int k_window_maximized = 3;

/// A stored number as a whole number: its fraction cut off towards zero, numbers beyond the range of int brought
/// to its nearest end, NaN as 0.
int whole_part(double number);

/// Radio buttons and check boxes: stores the check mark under the caption; true when the write was done at once.
bool save_check_state(ConfigStore& store, const QAbstractButton& control);
/// Sets the check mark from the store (unchanged when the key is missing) and gives the state the control then
/// reports. A radio button may be cleared this way even when it is the checked one of its group.
bool restore_check_state(ConfigStore& store, QAbstractButton& control);

/// Checkable group boxes, under their title.
bool save_group_state(ConfigStore& store, const QGroupBox& control);
bool restore_group_state(ConfigStore& store, QGroupBox& control);

/// Checkable menu and tool-bar actions, under their text.
bool save_action_state(ConfigStore& store, const QAction& control);
bool restore_action_state(ConfigStore& store, QAction& control);

/// The display state of `window`: 2 minimized, 3 maximized, 1 otherwise.
int window_display_state(const QWidget& window);

/// Stores the display state and, for a normal window, its left and top edges and its size.
void save_window_place(ConfigStore& store, const QWidget& window, const std::string& prefix = {});
/// Gives the window the stored display state and, when it is then normal, the stored edges and size; a missing
/// key keeps the window's current value.
void restore_window_place(ConfigStore& store, QWidget& window, const std::string& prefix = {});

} // namespace qj
