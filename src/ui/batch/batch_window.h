#pragma once

// The batch window: picks article files, or a folder whose files pass a name filter, and translates them one after
// the other with the main window's choices, into the folder "翻译结果" beside the first article.
//
// While a batch runs, the button that started it is its stop button and the other one is disabled; the captions are
// the only record of that state. The run happens inside the click that started it and lets the interface handle
// events between and during articles (`pump_events`), which is how a stop click or a close request reaches it.
//
// Files dropped on the window start a files run with them, a folder dropped starts a folder run. While the main
// window translates, the selection buttons are disabled (one job at a time). While the service makes a request
// wait for a retry, the progress label says so next to the article's title. Closing the window ends a running
// article's requests and the pause between articles at once.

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

/// Translates one article text (GB18030) with the choices valid at this moment and the window's hooks (stop on
/// close, retry notices), filling the report.
using ArticleTranslator
    = std::function<std::string(std::string_view text, TranslationHooks hooks, TranslationReport* report)>;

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
    /// Bilingual output on or off from the next run on.
    void set_bilingual(bool bilingual) { bilingual_ = bilingual; }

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

    /// A files run over `files`, as if they had been chosen with "按钮批量处理"; false (nothing done) while the
    /// window is busy or another job runs.
    bool start_files_run(const QStringList& files);
    /// A folder run over the files of `folder` that pass the filter box, as if it had been chosen with
    /// "按钮批量处理文件夹"; false (nothing done) while the window is busy or another job runs.
    bool start_folder_run(const QString& folder);

    /// Told by the main window while its translation runs: the selection buttons are disabled meanwhile.
    void set_other_job_running(bool running);

signals:
    /// A batch run begins and ends (the main window disables its translate button meanwhile).
    void run_started();
    void run_finished();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    enum class Listing { own_rules, wildcard_search };

    void files_clicked();
    void folder_clicked(Listing listing);
    void run_files(const QStringList& chosen);
    void run_folder(const QString& folder, Listing listing);
    void pause_between_articles();
    void show_retry(const RetryNotice& notice);
    void update_selection_buttons();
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
    bool other_job_running_ = false;
    QString article_caption_; ///< the progress label's text for the article being translated
    int retry_notices_ = 0;

    QPushButton* files_button_;
    QPushButton* folder_button_;
    QLineEdit* filter_box_;
    QProgressBar* progress_;
    QLabel* progress_label_;
    QLabel* pause_label_;
    QLineEdit* pause_box_;
};

} // namespace qj
