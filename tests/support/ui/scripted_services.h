#pragma once

// Platform services for window tests: dialogs answer from queues, message boxes and opened addresses are
// recorded, and the clipboard is a plain string.

#include <QString>
#include <QStringList>
#include <deque>
#include <vector>

#include "ui/dialog/services.h"

namespace qj {

struct ShownMessage
{
    QString text;
    QString title;
    MessageButtons buttons;
    MessageIcon icon;
};

/// A file or folder dialog the window asked for.
struct DialogRequest
{
    QString title;
    QString folder;
    QString filter;
};

class ScriptedServices final : public Services
{
public:
    /// The files the next open-file dialog gives; with nothing queued it is cancelled.
    void queue_open_files(QStringList files);
    /// The folder the next folder browser gives; with nothing queued it is cancelled.
    void queue_folder(QString folder);
    /// The answer to the next Yes/No box; with nothing queued it is answered No and counted as unanswered.
    /// OK boxes answer OK without taking from the queue.
    void queue_answer(MessageAnswer answer);

    const std::vector<ShownMessage>& messages() const { return messages_; }
    const std::vector<DialogRequest>& file_requests() const { return file_requests_; }
    const std::vector<DialogRequest>& folder_requests() const { return folder_requests_; }
    const QStringList& opened_addresses() const { return opened_addresses_; }
    const QStringList& opened_folders() const { return opened_folders_; }
    int unanswered_questions() const { return unanswered_questions_; }

    QStringList choose_files(
        QWidget* parent, const QString& title, const QString& folder, const QString& filter) override;
    QString choose_folder(QWidget* parent, const QString& title, const QString& folder) override;
    MessageAnswer show_message_box(
        QWidget* parent, const QString& text, const QString& title, MessageButtons buttons, MessageIcon icon) override;
    QString clipboard_text() override { return clipboard_; }
    void set_clipboard_text(const QString& text) override { clipboard_ = text; }
    bool open_address(const QString& address) override;
    bool open_folder(const QString& path) override;

private:
    std::deque<QStringList> open_files_;
    std::deque<QString> folders_;
    std::deque<MessageAnswer> answers_;
    std::vector<ShownMessage> messages_;
    std::vector<DialogRequest> file_requests_;
    std::vector<DialogRequest> folder_requests_;
    QStringList opened_addresses_;
    QStringList opened_folders_;
    QString clipboard_;
    int unanswered_questions_ = 0;
};

} // namespace qj
