#pragma once

// The platform services every window receives: file and folder dialogs, message boxes, the clipboard and the
// desktop's handlers for addresses and folders. The program passes one QtServices; tests pass scripted ones.

#include <QString>
#include <QStringList>

class QWidget;

namespace qj {

enum class MessageButtons { ok, yes_no };
enum class MessageIcon { none, information, warning };
enum class MessageAnswer { ok, yes, no };

class Services
{
public:
    virtual ~Services() = default;

    /// Lets the user pick several existing files, starting in `folder` (empty: the platform's choice).
    /// `filter` alternates names and patterns, all separated by "|", patterns by ";":
    /// "文本文件(*.txt)|*.txt|全部文件(*.*)|*.*"; the first pair is active at first. Cancelling gives none.
    virtual QStringList choose_files(
        QWidget* parent, const QString& title, const QString& folder, const QString& filter)
        = 0;

    /// Lets the user pick a folder, with `folder` selected at first; gives its path trimmed of blanks, or
    /// an empty string when cancelled.
    virtual QString choose_folder(QWidget* parent, const QString& title, const QString& folder) = 0;

    /// Shows a message box, modal for the program, and gives the button pressed.
    virtual MessageAnswer show_message_box(
        QWidget* parent, const QString& text, const QString& title, MessageButtons buttons, MessageIcon icon)
        = 0;

    /// The clipboard's text; empty when it holds none.
    virtual QString clipboard_text() = 0;
    virtual void set_clipboard_text(const QString& text) = 0;

    /// Opens a web address or a local file in the desktop's handler for it; false when none took it.
    virtual bool open_address(const QString& address) = 0;

    /// Shows a folder in the desktop's file manager without waiting for it; false when that failed.
    virtual bool open_folder(const QString& path) = 0;
};

} // namespace qj
