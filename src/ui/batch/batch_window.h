#pragma once

// The batch window: picks article files, or a folder whose files pass a name filter, and translates them one after
// the other with the main window's choices, into the folder "翻译结果" beside the first article.
//
// While a batch runs, the button that started it is its stop button and the other one is disabled; the captions are
// the only record of that state. The run happens inside the click that started it and lets the interface handle
// events between and during articles (`pump_events`), which is how a stop click or a close request reaches it.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <QString>
#include <QWidget>

#include "engine/translation_settings.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace qj {

class ConfigStore;
class Services;

/// Translates one article text (GB18030) with the choices valid at this moment, filling the report.
using ArticleTranslator = std::function<std::string(std::string_view text, TranslationReport* report)>;

class BatchWindow final : public QWidget
{
    Q_OBJECT

public:
    /// A non-modal window owned by `owner`, deleting itself when closed. Its filter, pause and remembered locations
    /// come from the store's current section (the main window's "主界面"), into which closing writes them back (or
    /// deleting, when the owner deletes it without closing it). `translate` must be callable.
    BatchWindow(ConfigStore& store, Services& services, ArticleTranslator translate, QWidget* owner = nullptr);
    ~BatchWindow() override;

    /// Bilingual output for the runs from now on, and the service code of the language translations end in (read
    /// per article; books are marked with it). Unset: plain output, "en".
    void set_output(bool bilingual, std::function<std::string()> target_language);

    /// Set when the busy button is pressed during a run (or the window is closed); cleared when a batch starts.
    bool stop_requested() const { return stop_requested_; }
    /// True while a click of a selection button is being handled: its dialog, its listing, its run and the
    /// closing question. A close request meanwhile stops the run and closes the window once the click is done.
    bool busy() const { return busy_ > 0; }

    /// Translates the articles at `paths` (the file system's paths, at least one; none returns at once), showing
    /// progress, pausing between articles, stopping after the article during which a stop was requested, and ends
    /// with the question whether to open the result folder (not asked when the window is being closed). The
    /// selection buttons are the caller's to set.
    void run_batch(const std::vector<std::string>& paths);

    /// The folder chooser with `title`, `folder` selected at first; the chosen path trimmed, or empty when cancelled.
    QString browse_for_folder(const QString& title, const QString& folder);

    /// Shows `folder` in the desktop's file manager without waiting for it; a failure is not reported.
    void open_in_file_manager(const QString& folder);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class Listing { own_rules, wildcard_search };

    void files_clicked();
    void folder_clicked(Listing listing);
    void request_stop(QPushButton* busy_button);
    void end_click();
    void read_settings();
    void write_settings();

    ConfigStore& store_;
    Services& services_;
    ArticleTranslator translate_;
    bool bilingual_ = false;
    std::function<std::string()> target_language_;
    bool stop_requested_ = false;
    int busy_ = 0;
    bool close_pending_ = false;
    bool placed_ = false;
    bool settings_written_ = false;

    QPushButton* files_button_;
    QPushButton* folder_button_;
    QLineEdit* filter_box_;
    QProgressBar* progress_;
    QLabel* progress_label_;
    QLabel* pause_label_;
    QLineEdit* pause_box_;
};

} // namespace qj
