#include "ui/main/main_window.h"

#include <utility>

#include <QCloseEvent>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScopedValueRollback>
#include <QScreen>
#include <QScrollBar>
#include <QTextDocument>
#include <QTimer>

#include "book/bilingual.h"
#include "config/config_store.h"
#include "config/qt/window_state.h"
#include "text/text_primitives.h"
#include "text/unicode_conversion.h"
#include "ui/batch/batch_window.h"
#include "ui/dialog/qt_text.h"
#include "ui/dialog/services.h"
#include "ui/dialog/text_dialog.h"
#include "ui/main/help_text.h"
#include "ui/main/picture_controls.h"
#include "ui/main/startup.h"

namespace qj {

namespace {

// The client area: the header strip, the two text boxes, the band of choices, and a status line at the bottom.
constexpr QSize k_client_size { 896, 668 };
constexpr int k_picture_top = 0;
constexpr int k_link_top = 64;

QString translate_caption() { return QStringLiteral("翻译"); }
QString translating_caption() { return QStringLiteral("翻译中"); }

std::string text(const char* utf8) { return utf8_to_text(utf8); }
std::string section_name() { return text("主界面"); }

// A box's text as an edit control gives it: lines separated by CR LF, every character as typed.
std::string box_text(const QPlainTextEdit& box)
{
    QString shown = box.document()->toRawText();
    shown.replace(QChar::ParagraphSeparator, QStringLiteral("\r\n"));
    shown.replace(QChar::LineSeparator, QStringLiteral("\r\n"));
    return from_qstring(shown);
}

// Shows a text whose lines may be separated by CR LF, without turning each CR LF into two line breaks.
void set_box_text(QPlainTextEdit& box, QString shown)
{
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    box.setPlainText(shown);
}

QLabel* add_label(QWidget* parent, const QString& name, const QString& caption, const QRect& geometry,
    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter)
{
    auto* label = new QLabel(caption, parent);
    label->setObjectName(name);
    label->setGeometry(geometry);
    label->setAlignment(alignment);
    return label;
}

QComboBox* add_combo(
    QWidget* parent, const QString& name, const QStringList& items, int selected, const QRect& geometry)
{
    auto* box = new QComboBox(parent);
    box->setObjectName(name);
    box->addItems(items);
    box->setCurrentIndex(selected);
    box->setGeometry(geometry);
    return box;
}

QPlainTextEdit* add_text_box(QWidget* parent, const QString& name, const QRect& geometry)
{
    auto* box = new QPlainTextEdit(parent);
    box->setObjectName(name);
    box->setGeometry(geometry);
    box->setLineWrapMode(QPlainTextEdit::NoWrap);
    box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    return box;
}

} // namespace

MainWindow::MainWindow(ConfigStore& store, Services& services, Translator translate, WebPages pages, QWidget* parent)
    : QWidget(parent,
        Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
            | Qt::WindowCloseButtonHint)
    , store_(store)
    , services_(services)
    , translate_(std::move(translate))
    , video_address_(pages.video)
{
    setWindowTitle(QStringLiteral("墨禾·青简通 v1.05 - 普通翻译模式和专业翻译模式"));
    setFixedSize(k_client_size);

    build_header(pages);
    build_text_boxes();
    build_choices();

    restore_settings();
    // Said once: the next translation clears the line.
    status_line_->setText(settings_status_message(store_));
    follow_scrolling(source_box_->verticalScrollBar(), result_box_->verticalScrollBar());
    follow_scrolling(source_box_->horizontalScrollBar(), result_box_->horizontalScrollBar());
    update_mode_controls();
}

MainWindow::~MainWindow()
{
    // The batch window goes with this one; its end must not call back into a window being destroyed.
    if (batch_window_)
        batch_window_->disconnect(this);
    // Deleted without having been closed: the choices are kept all the same.
    if (!settings_saved_)
        save_settings();
}

void MainWindow::build_header(const WebPages& pages)
{
    auto* strip = new HeaderStrip(this);
    strip->setObjectName(QStringLiteral("图片框1"));
    strip->setGeometry(0, 0, 896, 88);

    auto* separator = add_label(this, QStringLiteral("标签13"), {}, QRect(0, 88, 1000, 2));
    separator->setFrameStyle(QFrame::HLine | QFrame::Sunken);

    auto add_picture = [strip](const QString& name, const QString& picture, const QString& tip, int left) {
        auto* button = new PictureButton(picture, tip, strip);
        button->setObjectName(name);
        button->setGeometry(left, k_picture_top, 64, 64);
        return button;
    };
    auto add_link = [strip](const QString& name, const QString& caption, const QString& address, int left) {
        auto* link = new LinkLabel(caption, address, strip);
        link->setObjectName(name);
        // Centred under its 64-pixel picture, a little wider so that longer captions fit.
        link->setGeometry(left - 12, k_link_top, 88, 22);
        return link;
    };

    help_picture_
        = add_picture(QStringLiteral("图片框操作"), QStringLiteral(":/main/help.svg"), QStringLiteral("疑点说明"), 16);
    home_picture_
        = add_picture(QStringLiteral("图片框更新"), QStringLiteral(":/main/home.svg"), QStringLiteral("软件主页"), 96);
    contact_picture_ = add_picture(
        QStringLiteral("图片框QQ"), QStringLiteral(":/main/contact.svg"), QStringLiteral("联系墨禾"), 176);
    batch_picture_ = add_picture(
        QStringLiteral("图片框批量翻译器"), QStringLiteral(":/main/batch.svg"), QStringLiteral("批量翻译器"), 800);

    auto* help_link = add_link(QStringLiteral("超级链接框操作"), QStringLiteral("疑点说明"), {}, 16);
    home_link_ = add_link(QStringLiteral("超级链接框更新"), QStringLiteral("软件主页"), pages.home, 96);
    contact_link_ = add_link(QStringLiteral("超级链接框QQ"), QStringLiteral("联系墨禾"), pages.contact, 176);
    auto* batch_link = add_link(QStringLiteral("超级链接框批量翻译器"), QStringLiteral("批量翻译器"), {}, 800);

    banner_ = new BannerButton(strip);
    banner_->setObjectName(QStringLiteral("图片框官网"));
    banner_->setGeometry(376, 12, 195, 64);
    banner_->setProperty("address", pages.site);

    banner_timer_ = new QTimer(this);
    banner_timer_->setObjectName(QStringLiteral("时钟官网"));
    banner_timer_->setInterval(20);
    connect(banner_timer_, &QTimer::timeout, this, [this] { slide_banner(); });
    banner_timer_->start();

    connect(help_picture_, &QAbstractButton::clicked, this, [this] { show_help(); });
    connect(help_link, &LinkLabel::pressed, this, [this] { show_help(); });
    connect(home_picture_, &QAbstractButton::clicked, this, [this] { open_web_page(home_link_->address()); });
    connect(home_link_, &LinkLabel::clicked, this, [this] { open_web_page(home_link_->address()); });
    connect(contact_picture_, &QAbstractButton::clicked, this, [this] { open_web_page(contact_link_->address()); });
    connect(contact_link_, &LinkLabel::clicked, this, [this] { open_web_page(contact_link_->address()); });
    connect(
        banner_, &QAbstractButton::clicked, this, [this] { open_web_page(banner_->property("address").toString()); });
    connect(batch_picture_, &QAbstractButton::clicked, this, [this] { open_batch_window(); });
    connect(batch_link, &LinkLabel::pressed, this, [this] { open_batch_window(); });
}

void MainWindow::build_text_boxes()
{
    add_label(this, QStringLiteral("标签3"), QStringLiteral("待翻译原文："), QRect(9, 100, 200, 24));
    add_label(this, QStringLiteral("标签4"), QStringLiteral("翻译结果："), QRect(451, 100, 200, 24));

    auto* paste = new QPushButton(QStringLiteral("粘贴原文"), this);
    paste->setObjectName(QStringLiteral("按钮粘贴原文"));
    paste->setGeometry(355, 98, 84, 27);
    auto* copy = new QPushButton(QStringLiteral("复制结果"), this);
    copy->setObjectName(QStringLiteral("按钮复制结果"));
    copy->setGeometry(797, 98, 84, 27);

    source_box_ = add_text_box(this, QStringLiteral("编辑框原文"), QRect(9, 128, 430, 440));
    result_box_ = add_text_box(this, QStringLiteral("编辑框结果"), QRect(451, 128, 430, 440));

    connect(paste, &QPushButton::clicked, this, [this] { paste_source(); });
    connect(copy, &QPushButton::clicked, this, [this] { copy_result(); });
}

void MainWindow::build_choices()
{
    constexpr int row1 = 583;
    constexpr int row2 = 611;
    constexpr int row_height = 24;
    const Qt::Alignment heading = Qt::AlignRight | Qt::AlignVCenter;

    normal_mode_ = new QRadioButton(QStringLiteral("普通模式(句子翻译)"), this);
    normal_mode_->setObjectName(QStringLiteral("单选框普通模式"));
    normal_mode_->setGeometry(12, row1, 150, row_height);
    normal_mode_->setChecked(true);
    professional_mode_ = new QRadioButton(QStringLiteral("专业模式(词组翻译)"), this);
    professional_mode_->setObjectName(QStringLiteral("单选框专业模式"));
    professional_mode_->setGeometry(12, row2, 150, row_height);

    QStringList languages;
    for (const Language& language : k_language_table)
        languages << to_qstring(language.label);
    add_label(this, QStringLiteral("标签16"), QStringLiteral("来源语言："), QRect(166, row1, 72, row_height), heading);
    source_language_
        = add_combo(this, QStringLiteral("组合框来源语言"), languages, 0, QRect(240, row1, 96, row_height));
    auto* swap = new QPushButton(QStringLiteral("<>"), this);
    swap->setObjectName(QStringLiteral("按钮交换"));
    swap->setGeometry(340, row1 + 1, 24, 22);
    swap->setToolTip(QStringLiteral("交换来源语言和目标语言"));
    add_label(this, QStringLiteral("标签15"), QStringLiteral("目标语言："), QRect(366, row1, 72, row_height), heading);
    target_language_
        = add_combo(this, QStringLiteral("组合框目标语言"), languages, 2, QRect(440, row1, 96, row_height));

    add_label(this, QStringLiteral("标签1"), QStringLiteral("翻译选项："), QRect(166, row2, 72, row_height), heading);
    translation_option_ = add_combo(this, QStringLiteral("组合框翻译选项"),
        { QStringLiteral("中文到英文"), QStringLiteral("中文到无空格英文"), QStringLiteral("英文到简体"),
            QStringLiteral("英文到繁体") },
        0, QRect(240, row2, 124, row_height));
    add_label(this, QStringLiteral("标签2"), QStringLiteral("最小字数："), QRect(366, row2, 72, row_height), heading);
    minimum_box_ = new QLineEdit(QStringLiteral("0"), this);
    minimum_box_->setObjectName(QStringLiteral("编辑框最少字数"));
    minimum_box_->setGeometry(440, row2, 96, row_height);
    minimum_box_->setAlignment(Qt::AlignCenter);
    // Only digits can be typed; a stored text is shown as it was stored all the same.
    minimum_box_->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d*")), minimum_box_));

    translate_button_ = new QPushButton(translate_caption(), this);
    translate_button_->setObjectName(QStringLiteral("按钮处理"));
    translate_button_->setGeometry(585, 581, 296, 56);
    QFont caption_font = translate_button_->font();
    caption_font.setPixelSize(18);
    caption_font.setBold(true);
    translate_button_->setFont(caption_font);

    status_line_ = new QLabel(this);
    status_line_->setObjectName(QStringLiteral("标签状态"));
    status_line_->setGeometry(0, 644, k_client_size.width(), k_client_size.height() - 644);
    status_line_->setStyleSheet(QStringLiteral(
        "QLabel { border-top: 1px solid #cbd8d1; background: #f2f6f4; color: #9a3412; padding-left: 9px; }"));

    connect(normal_mode_, &QRadioButton::clicked, this, [this] { update_mode_controls(); });
    connect(professional_mode_, &QRadioButton::clicked, this, [this] { update_mode_controls(); });
    connect(swap, &QPushButton::clicked, this, [this] { swap_languages(); });
    connect(translate_button_, &QPushButton::clicked, this, [this] { translate_clicked(); });
}

void MainWindow::restore_settings()
{
    store_.select_section(section_name());
    restore_check_state(store_, *normal_mode_);
    restore_check_state(store_, *professional_mode_);
    const std::pair<QComboBox*, const char*> boxes[] = {
        { source_language_, "来源语言" },
        { target_language_, "目标语言" },
        { translation_option_, "翻译选项" },
    };
    for (const auto& [box, key] : boxes)
        box->setCurrentIndex(whole_part(store_.read_number(text(key), box->currentIndex())));
    minimum_box_->setText(to_qstring(store_.read_text(text("最少字数"), from_qstring(minimum_box_->text()))));
}

void MainWindow::save_settings()
{
    settings_saved_ = true;
    store_.select_section(section_name());
    save_check_state(store_, *normal_mode_);
    save_check_state(store_, *professional_mode_);
    store_.write_number(text("来源语言"), source_language_->currentIndex());
    store_.write_number(text("目标语言"), target_language_->currentIndex());
    store_.write_number(text("翻译选项"), translation_option_->currentIndex());
    store_.write_text(text("最少字数"), from_qstring(minimum_box_->text()));
}

void MainWindow::update_mode_controls()
{
    const bool normal = normal_mode_->isChecked();
    const bool professional = professional_mode_->isChecked();
    source_language_->setEnabled(normal);
    target_language_->setEnabled(normal);
    translation_option_->setEnabled(professional);
    minimum_box_->setEnabled(professional);
}

TranslationSettings MainWindow::current_choices() const
{
    TranslationSettings settings;
    settings.source_language = source_language_->currentIndex();
    settings.target_language = target_language_->currentIndex();
    settings.cycle_count = 1;
    settings.stop_at_target = true;
    settings.professional_mode = professional_mode_->isChecked();
    settings.translation_option = translation_option_->currentIndex();
    settings.min_phrase_length = read_whole_number(from_qstring(minimum_box_->text()));
    return settings;
}

std::string MainWindow::translate_with_current_choices(std::string_view text, TranslationReport* report)
{
    const TranslationSettings settings = current_choices();
    // A copy: the window may be deleted while the translation lets events through.
    const Translator translate = translate_;
    return translate ? translate(text, settings, report) : std::string(text);
}

void MainWindow::translate_clicked()
{
    if (translating_)
        return; // one translation at a time from this button
    QPointer<MainWindow> self(this);
    translating_ = true;
    translate_button_->setText(translating_caption());
    status_line_->clear();

    TranslationReport report;
    const std::string source = box_text(*source_box_);
    std::string result = translate_with_current_choices(source, &report);
    if (!self)
        return;
    if (bilingual_)
        result = bilingual_article(source, result, looks_like_markup({}, source), target_language_code(current_choices()));
    set_box_text(*result_box_, to_qstring(result));
    translate_button_->setText(translate_caption());
    if (report.pieces_untranslated > 0)
        status_line_->setText(QStringLiteral("有 %1 段未能翻译（翻译服务无响应或回应有误），已保留原文。")
                                  .arg(report.pieces_untranslated));
    translating_ = false;
}

void MainWindow::swap_languages()
{
    const int source = source_language_->currentIndex();
    source_language_->setCurrentIndex(target_language_->currentIndex());
    target_language_->setCurrentIndex(source);
}

void MainWindow::paste_source() { set_box_text(*source_box_, services_.clipboard_text()); }

void MainWindow::copy_result()
{
    QString shown = result_box_->document()->toRawText();
    shown.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    shown.replace(QChar::LineSeparator, QLatin1Char('\n'));
    services_.set_clipboard_text(shown);
}

void MainWindow::open_web_page(const QString& address)
{
    if (!address.isEmpty())
        services_.open_address(address); // a failure is not reported
}

void MainWindow::slide_banner()
{
    const QRect banner = banner_->geometry();
    if (banner_moving_right_) {
        banner_->move(banner.x() + 1, banner.y());
        if (banner_->geometry().x() + banner.width() > batch_picture_->geometry().x() - 20)
            banner_moving_right_ = false;
    } else {
        banner_->move(banner.x() - 1, banner.y());
        if (banner_->geometry().x() < contact_picture_->geometry().x() + contact_picture_->width() + 20)
            banner_moving_right_ = true;
    }
}

void MainWindow::show_help()
{
    TextDialogOptions options;
    options.title = text("疑点说明");
    options.owner = this;
    show_text_dialog(services_, help_text(from_qstring(video_address_)), options);
}

void MainWindow::open_batch_window()
{
    if (close_pending_)
        return;
    if (batch_window_ && batch_window_->isVisible()) {
        if (batch_window_->isMinimized())
            batch_window_->showNormal();
        batch_window_->raise();
        batch_window_->activateWindow();
        return;
    }
    // The batch window keeps its values in the section current at its creation.
    store_.select_section(section_name());
    QPointer<MainWindow> self(this);
    auto* window = new BatchWindow(
        store_, services_,
        [self](std::string_view article, TranslationReport* report) {
            return self ? self->translate_with_current_choices(article, report) : std::string(article);
        },
        this);
    window->set_output(bilingual_, [self] {
        return self ? target_language_code(self->current_choices()) : std::string(k_language_table[2].code);
    });
    batch_window_ = window;
    // A close of this window that waited for the batch run goes on once the batch window is gone.
    connect(window, &QObject::destroyed, this, [this] {
        if (close_pending_)
            QTimer::singleShot(0, this, [this] { close(); });
    });
    window->show();
}

BatchWindow* MainWindow::batch_window() const { return batch_window_.data(); }

void MainWindow::follow_scrolling(QScrollBar* source, QScrollBar* follower)
{
    source->installEventFilter(this);
    connect(source, &QAbstractSlider::actionTriggered, this, [this, source, follower](int action) {
        if (wheel_scrolling_ || action == QAbstractSlider::SliderNoAction)
            return;
        // The same move on the follower: the thumb to the same position, or the same step.
        if (action == QAbstractSlider::SliderMove)
            follower->setSliderPosition(source->sliderPosition());
        else
            follower->triggerAction(static_cast<QAbstractSlider::SliderAction>(action));
    });
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    // A wheel turn scrolls the source box alone; it reaches the box through its scroll bars.
    if (event->type() == QEvent::Wheel
        && (watched == source_box_->verticalScrollBar() || watched == source_box_->horizontalScrollBar())) {
        const QScopedValueRollback<bool> wheel(wheel_scrolling_, true);
        watched->event(event);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (batch_window_ && batch_window_->isVisible()) {
        // The batch window closes now, or after the article its run is translating; this window follows it.
        close_pending_ = true;
        batch_window_->close();
        if (batch_window_ && batch_window_->isVisible()) {
            event->ignore();
            return;
        }
    }
    close_pending_ = false;
    save_settings();
    // A translation may still be running: the settings file goes now, for a program started right after this one.
    store_.release_file();
    event->accept();
}

void MainWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (placed_)
        return;
    placed_ = true;
    source_box_->setFocus();
    // First shown in the middle of the screen.
    if (const QScreen* screen = this->screen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
}

} // namespace qj
