#include "support/ui/scripted_services.h"

#include <utility>

namespace qj {

void ScriptedServices::queue_open_files(QStringList files) { open_files_.push_back(std::move(files)); }

void ScriptedServices::queue_folder(QString folder) { folders_.push_back(std::move(folder)); }

void ScriptedServices::queue_answer(MessageAnswer answer) { answers_.push_back(answer); }

QStringList ScriptedServices::choose_files(QWidget*, const QString& title, const QString& folder, const QString& filter)
{
    file_requests_.push_back({ title, folder, filter });
    if (open_files_.empty())
        return {};
    QStringList files = std::move(open_files_.front());
    open_files_.pop_front();
    return files;
}

QString ScriptedServices::choose_folder(QWidget*, const QString& title, const QString& folder)
{
    folder_requests_.push_back({ title, folder, {} });
    if (folders_.empty())
        return {};
    QString chosen = std::move(folders_.front());
    folders_.pop_front();
    return chosen;
}

MessageAnswer ScriptedServices::show_message_box(
    QWidget*, const QString& text, const QString& title, MessageButtons buttons, MessageIcon icon)
{
    messages_.push_back({ text, title, buttons, icon });
    if (buttons == MessageButtons::ok)
        return MessageAnswer::ok;
    if (answers_.empty()) {
        ++unanswered_questions_;
        return MessageAnswer::no;
    }
    const MessageAnswer answer = answers_.front();
    answers_.pop_front();
    return answer;
}

bool ScriptedServices::open_address(const QString& address)
{
    opened_addresses_ << address;
    return true;
}

bool ScriptedServices::open_folder(const QString& path)
{
    opened_folders_ << path;
    return true;
}

} // namespace qj
