#pragma once

// A modal, resizable dialog that shows a long text under a prompt, read-only or for editing.

#include <QPointer>
#include <QWidget>
#include <optional>
#include <string>
#include <string_view>

#include "ui/dialog/services.h"

namespace qj {

/// Which import buttons the tool row shows ("内容" imports file contents, "文件名" file paths).
enum class ImportButtons { none = 0, contents = 1, paths = 2, both = 3 };

/// How the body takes input (edit mode only; the read-only mode's body is always read-only).
enum class InputMode { normal = 0, read_only = 1 };

/// The text dialog's parameters; texts are GB18030.
struct TextDialogOptions
{
    /// The line(s) above the body, CR LF between lines; absent shows none, an empty one the mode's
    /// default ("请输入数据：" for editing, "以下为信息详情：" for reading).
    std::optional<std::string> prompt;
    /// The caption; empty stands for "墨禾：".
    std::string title;
    /// The window that owns the dialog; none, or one that is gone, leaves the dialog without owner.
    QPointer<QWidget> owner;
    /// Giving it selects edit mode; it receives the body text (line breaks as CR LF) when the user accepts,
    /// and stays as it was otherwise.
    std::string* result = nullptr;
    InputMode input_mode = InputMode::normal;
    bool maximized = false;
    /// Wanted size of the body in pixels; 0 keeps the layout's.
    int body_width = 0;
    int body_height = 0;
    /// A horizontal scroll bar as well as the vertical one; lines are then not wrapped.
    bool both_scroll_bars = false;
    /// Gap in pixels around and between the parts; 0 or less means 5.
    int margin = 5;
    ImportButtons import_buttons = ImportButtons::none;
};

/// Shows the dialog with `text` in its body and waits until it closes; true when the user accepted with "确定".
/// While a text dialog is open, a further call returns false at once and shows nothing.
bool show_text_dialog(Services& services, std::string_view text, const TextDialogOptions& options = {});

/// The text dialog's message box: information icon, modal for the program, titled `title` or "墨禾：" when
/// that is empty.
MessageAnswer show_message(Services& services, std::string_view text, MessageButtons buttons = MessageButtons::ok,
    std::string_view title = {}, QWidget* parent = nullptr);

} // namespace qj
