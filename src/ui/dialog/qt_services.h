#pragma once

#include "ui/dialog/services.h"

namespace qj {

/// The platform services through Qt's own dialogs, clipboard and desktop services.
class QtServices final : public Services
{
public:
    QStringList choose_files(
        QWidget* parent, const QString& title, const QString& folder, const QString& filter) override;
    QString choose_folder(QWidget* parent, const QString& title, const QString& folder) override;
    MessageAnswer show_message_box(
        QWidget* parent, const QString& text, const QString& title, MessageButtons buttons, MessageIcon icon) override;
    QString clipboard_text() override;
    void set_clipboard_text(const QString& text) override;
    bool open_address(const QString& address) override;
    bool open_folder(const QString& path) override;
};

/// A "name|patterns|name|patterns" filter list in the form Qt's file dialogs take ("name (p1 p2);;...");
/// "*.*" becomes "*", since a file name without a dot is a file too.
QString qt_file_filter(const QString& filter);

} // namespace qj
