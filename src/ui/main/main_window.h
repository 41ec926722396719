#pragma once

// The program's first window: a source box and a result box side by side, the mode and language choices and the
// translate button below them, and a header strip of picture buttons and links (help, home page, contact, the
// sliding banner to the web site, the batch window).
//
// The window restores its choices from the store's section "主界面" when it is created and writes them back when
// it closes. A translation runs inside the click that started it; the translator lets the interface handle events
// while it waits (`pump_events`), so the window stays usable meanwhile and may even be closed.

#include <string>
#include <string_view>

#include <QPointer>
#include <QString>
#include <QWidget>

#include "engine/translation_settings.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QScrollBar;
class QTimer;

namespace qj {

class BannerButton;
class BatchWindow;
class ConfigStore;
class LinkLabel;
class PictureButton;
class Services;

/// The addresses the window's web-page buttons and links open, and the video address of the help text.
struct WebPages
{
    QString home; ///< the program's home page ("软件主页")
    QString contact; ///< the maker's contact page (the contact link)
    QString site; ///< the maker's web site (the sliding banner)
    QString video; ///< the video tutorial named in the help text
};

class MainWindow final : public QWidget
{
    Q_OBJECT

public:
    /// Reads its choices from `store` (selecting the section "主界面"); `translate` does the translations.
    MainWindow(
        ConfigStore& store, Services& services, Translator translate, WebPages pages = {}, QWidget* parent = nullptr);
    ~MainWindow() override;

    /// The window's choices at this moment, as a translation takes them.
    TranslationSettings current_choices() const;

    /// Translates `text` (GB18030) with the current choices; the batch window calls it for every article.
    std::string translate_with_current_choices(std::string_view text, TranslationReport* report = nullptr);

    /// Enables the language boxes exactly when normal mode is checked, and the option and minimum boxes exactly
    /// when professional mode is checked.
    void update_mode_controls();

    /// One step of the banner: one pixel in its direction, turning 20 pixels before the buttons at either side.
    void slide_banner();

    /// Shows the help text in a read-only text dialog and returns when it has been closed.
    void show_help();

    /// Bilingual output: the result box, and the batch runs started from here, keep the original and put each
    /// paragraph's translation after it.
    void set_bilingual(bool on) { bilingual_ = on; }

    /// Opens the batch window, or brings the open one to the front.
    void open_batch_window();

    /// The batch window while it is open.
    BatchWindow* batch_window() const;

    /// True while a translation started by "按钮处理" runs.
    bool translating() const { return translating_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build_header(const WebPages& pages);
    void build_text_boxes();
    void build_choices();
    void restore_settings();
    void save_settings();
    void follow_scrolling(QScrollBar* source, QScrollBar* follower);

    void translate_clicked();
    void swap_languages();
    void paste_source();
    void copy_result();
    void open_web_page(const QString& address);

    ConfigStore& store_;
    Services& services_;
    Translator translate_;
    QString video_address_;

    bool translating_ = false;
    bool bilingual_ = false;
    bool banner_moving_right_ = true;
    bool wheel_scrolling_ = false; ///< a mouse-wheel turn on the source box, which the result box does not follow
    bool close_pending_ = false; ///< closing waits for the batch window to finish its article
    bool settings_saved_ = false;
    bool placed_ = false;
    QPointer<BatchWindow> batch_window_;

    QPlainTextEdit* source_box_;
    QPlainTextEdit* result_box_;
    QRadioButton* normal_mode_;
    QRadioButton* professional_mode_;
    QComboBox* source_language_;
    QComboBox* target_language_;
    QComboBox* translation_option_;
    QLineEdit* minimum_box_;
    QPushButton* translate_button_;
    QLabel* status_line_;
    PictureButton* help_picture_;
    PictureButton* home_picture_;
    PictureButton* contact_picture_;
    PictureButton* batch_picture_;
    BannerButton* banner_;
    LinkLabel* home_link_;
    LinkLabel* contact_link_;
    QTimer* banner_timer_;
};

} // namespace qj
