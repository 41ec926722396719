/*
 * Builds and runs the translator's main window: a header strip with picture links and a sliding
 * banner, the source and result boxes, the mode and language choices, and a status line. A
 * translation runs synchronously inside translate_clicked while events are let through, so every
 * step afterwards re-checks a QPointer to itself, and a cancel is seen through the stop hook. The
 * batch window shares the same translator, disables the translate button while its run lasts, and
 * holds back a close of this window until it is gone. Choices are read from and written to the
 * store's section for this window. On screens smaller than the client size, fit_into and lay_out
 * shrink the window and move the recorded controls.
 */
#include "ui/main/main_window.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include <QAccessible>
#include <QCloseEvent>
#include <QComboBox>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScopedValueRollback>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QWindow>

#include "book/bilingual.h"
#include "config/config_store.h"
#include "config/qt/window_state.h"
#include "config/service_section.h"
#include "text/charset.h"
#include "text/text_primitives.h"
#include "text/unicode_conversion.h"
#include "ui/batch/batch_window.h"
#include "ui/dialog/qt_text.h"
#include "ui/dialog/service_settings_dialog.h"
#include "ui/dialog/service_status.h"
#include "ui/dialog/services.h"
#include "ui/dialog/text_dialog.h"
#include "ui/main/help_text.h"
#include "ui/main/picture_controls.h"
#include "ui/main/startup.h"
#include "version/version_info.h"

namespace qj {

namespace {

// The client area: the header strip, the two text boxes, the band of choices, and a status line at the bottom.
constexpr QSize k_client_size { 896, 668 };
// The smallest the window becomes on a small screen: the text boxes keep some room, the translate button its caption.
constexpr QSize k_smallest_size { 690, 420 };
constexpr int k_picture_top = 0;
constexpr int k_link_top = 64;

QString translate_caption() { return QStringLiteral("翻译"); }
QString translating_caption() { return QStringLiteral("翻译中"); }
QString idle_status_name() { return QStringLiteral("状态栏"); }

// What the status line says after a translation: empty when everything was translated.
QString outcome_status(const TranslationReport& report)
{
    // A cancel is reported first, ahead of an unreachable service or partial failures.
    if (report.cancelled) {
        return report.pieces_untranslated > 0
            ? QStringLiteral("翻译已取消，%1 段未翻译，已保留原文。").arg(report.pieces_untranslated)
            : QStringLiteral("翻译已取消。");
    }
    if (report.service_unavailable)
        return QStringLiteral("翻译服务无法连接，已保留原文。%1 段未翻译").arg(report.pieces_untranslated)
            + bracketed_failure_reason(report.last_failure) + QStringLiteral("。");
    if (report.pieces_untranslated > 0) {
        // When no reason is bracketed, a generic one is given, so the line never ends at the count
        // alone.
        const QString reason = bracketed_failure_reason(report.last_failure);
        return QStringLiteral("有 %1 段未能翻译").arg(report.pieces_untranslated)
            + (reason.isEmpty() ? QStringLiteral("（翻译服务无响应或回应有误）") : reason)
            + QStringLiteral("，已保留原文。");
    }
    return {};
}

// Converts a UTF-8 literal through utf8_to_text; the store keys and the section name are built
// this way.
std::string text(const char* utf8) { return utf8_to_text(utf8); }
std::string section_name() { return text("主界面"); }

// A box's text as an edit control gives it: lines separated by CR LF, every character as typed.
std::string box_text(const QPlainTextEdit& box)
{
    // toRawText keeps the Unicode paragraph and line separators that the document uses between
    // blocks. Both are turned into CR LF.
    QString shown = box.document()->toRawText();
    shown.replace(QChar::ParagraphSeparator, QStringLiteral("\r\n"));
    shown.replace(QChar::LineSeparator, QStringLiteral("\r\n"));
    return from_qstring(shown);
}

// Shows a text whose lines may be separated by CR LF, without turning each CR LF into two line breaks.
void set_box_text(QPlainTextEdit& box, QString shown)
{
    // A lone CR or LF is passed on unchanged.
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
    // Lines are not wrapped, so a source line and its translation each stay on one line, and the
    // horizontal scroll bars line up between the two boxes.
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
    setWindowTitle(QStringLiteral("墨禾·青简通 v%1 - 普通翻译模式和专业翻译模式")
            .arg(QString::fromLatin1(program_version().data(), static_cast<qsizetype>(program_version().size()))));
    setFixedSize(k_client_size);

    // The builders must run before name_controls, which looks the controls up by object name and
    // records their geometry. restore_settings must run before update_mode_controls, so that the
    // enabled state matches the restored radio buttons.
    build_header(pages);
    build_text_boxes();
    build_choices();
    build_keyboard();
    name_controls();

    restore_settings();
    // Said once: the next translation clears the line.
    status_line_->setText(settings_status_message(store_));
    // Only the source box's bars lead; scrolling the result box does not move the source box.
    follow_scrolling(source_box_->verticalScrollBar(), result_box_->verticalScrollBar());
    follow_scrolling(source_box_->horizontalScrollBar(), result_box_->horizontalScrollBar());
    update_mode_controls();
}

MainWindow::~MainWindow()
{
    // The platform window goes in QWidget's destructor and may report a change of screen then.
    disconnect(screen_change_);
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

    // Pictures are 80 pixels apart from the left; the batch picture sits near the right edge. The
    // banner slides in the gap between the contact picture and the batch picture.
    help_picture_
        = add_picture(QStringLiteral("图片框操作"), QStringLiteral(":/main/help.svg"), QStringLiteral("疑点说明"), 16);
    home_picture_
        = add_picture(QStringLiteral("图片框更新"), QStringLiteral(":/main/home.svg"), QStringLiteral("软件主页"), 96);
    contact_picture_ = add_picture(
        QStringLiteral("图片框QQ"), QStringLiteral(":/main/contact.svg"), QStringLiteral("联系墨禾"), 176);
    batch_picture_ = add_picture(
        QStringLiteral("图片框批量翻译器"), QStringLiteral(":/main/batch.svg"), QStringLiteral("批量翻译器"), 800);

    // The help and batch links have no address and react to pressed, not clicked; they run an
    // action instead of opening a page.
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
    // One pixel per tick every 20 ms, which is about 50 pixels a second.
    banner_timer_->setInterval(20);
    connect(banner_timer_, &QTimer::timeout, this, [this] { slide_banner(); });
    // The banner slides only while the window is shown and active (see `update_banner_timer`).

    // The picture buttons take the keyboard focus in their order along the strip, the banner among them.
    for (QAbstractButton* button : std::initializer_list<QAbstractButton*> {
             help_picture_, home_picture_, contact_picture_, banner_, batch_picture_ })
        button->setFocusPolicy(Qt::TabFocus);
    // The banner is created after the contact picture, so without this line it would fall after
    // the batch picture in the Tab order.
    setTabOrder(contact_picture_, banner_);
    setTabOrder(banner_, batch_picture_);
    help_picture_->setToolTip(QStringLiteral("疑点说明（F1）"));
    batch_picture_->setToolTip(QStringLiteral("批量翻译器（Ctrl+B）"));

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

    // Tab moves on to the next control; Ctrl+Tab types a tab character (see `eventFilter`). A text file dropped on
    // the source box is loaded into it.
    for (QPlainTextEdit* box : { source_box_, result_box_ }) {
        box->setTabChangesFocus(true);
        box->installEventFilter(this);
        box->setToolTip(QStringLiteral("Tab：到下一个控件　Ctrl+Tab：输入制表符"));
    }
    // Drag and drop events reach the viewport, not the box itself, so the viewport needs its own
    // filter for source_box_drop.
    source_box_->viewport()->installEventFilter(this);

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
    // The combo rows follow k_language_table's order. The stored values and current_choices use
    // these row indexes; the target starts at row 2.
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

    translate_button_->setToolTip(QStringLiteral("翻译（Ctrl+Enter）；翻译中再点一次或按 Esc 取消"));

    status_line_ = new QLabel(this);
    status_line_->setObjectName(QStringLiteral("标签状态"));
    // A 24-pixel row at the bottom of the client. Its right padding of 96 keeps text clear of the
    // settings button, which sits 92 pixels from the right edge.
    status_line_->setGeometry(0, 644, k_client_size.width(), k_client_size.height() - 644);
    status_line_->setStyleSheet(QStringLiteral("QLabel { border-top: 1px solid #cbd8d1; background: #f2f6f4; "
                                               "color: #9a3412; padding-left: 9px; padding-right: 96px; }"));

    // Our own control at the right end of the status row: the service settings.
    settings_button_ = new QToolButton(this);
    settings_button_->setObjectName(QStringLiteral("按钮服务设置"));
    settings_button_->setText(QStringLiteral("服务设置…"));
    settings_button_->setToolTip(QStringLiteral("翻译服务设置：服务地址、代理、超时、重试、翻译记忆"));
    settings_button_->setAutoRaise(true);
    settings_button_->setCursor(Qt::PointingHandCursor);
    settings_button_->setGeometry(k_client_size.width() - 92, 646, 88, 20);
    connect(settings_button_, &QToolButton::clicked, this, [this] { show_service_settings(); });

    connect(normal_mode_, &QRadioButton::clicked, this, [this] { update_mode_controls(); });
    connect(professional_mode_, &QRadioButton::clicked, this, [this] { update_mode_controls(); });
    connect(swap, &QPushButton::clicked, this, [this] { swap_languages(); });
    connect(translate_button_, &QPushButton::clicked, this, [this] { translate_clicked(); });
}

void MainWindow::build_keyboard()
{
    auto add_shortcut = [this](const QKeySequence& keys, const char* name, auto action) {
        auto* shortcut = new QShortcut(keys, this);
        shortcut->setObjectName(QString::fromUtf8(name));
        connect(shortcut, &QShortcut::activated, this, action);
        return shortcut;
    };
    // Unlike a second click, the shortcut never cancels. It also does nothing while a batch run
    // has disabled the button.
    auto translate = [this] {
        if (!translating_ && translate_button_->isEnabled())
            translate_clicked();
    };
    add_shortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), "快捷键翻译", translate);
    add_shortcut(QKeySequence(Qt::CTRL | Qt::Key_Enter), "快捷键翻译小键盘", translate);
    add_shortcut(QKeySequence(Qt::Key_F1), "快捷键疑点说明", [this] { show_help(); });
    add_shortcut(QKeySequence(Qt::CTRL | Qt::Key_B), "快捷键批量翻译器", [this] { open_batch_window(); });
    // Escape does nothing unless a translation is running (see cancel_translation).
    add_shortcut(QKeySequence(Qt::Key_Escape), "快捷键取消", [this] { cancel_translation(); });
}

void MainWindow::name_controls()
{
    // Names for assistive technology: a control's caption, or what it stands for when it shows none.
    const std::pair<QWidget*, const char*> names[] = {
        { source_box_, "待翻译原文" },
        { result_box_, "翻译结果" },
        { source_language_, "来源语言" },
        { target_language_, "目标语言" },
        { translation_option_, "翻译选项" },
        { minimum_box_, "最小字数" },
        { help_picture_, "疑点说明" },
        { home_picture_, "软件主页" },
        { contact_picture_, "联系墨禾" },
        { batch_picture_, "批量翻译器" },
        { banner_, "访问墨禾官网" },
        { settings_button_, "翻译服务设置" },
        { findChild<QWidget*>(QStringLiteral("按钮交换")), "交换来源语言和目标语言" },
        { findChild<QWidget*>(QStringLiteral("图片框1")), "页头" },
        { findChild<QWidget*>(QStringLiteral("标签13")), "分隔线" },
    };
    for (const auto& [control, name] : names)
        control->setAccessibleName(QString::fromUtf8(name));
    status_line_->setAccessibleName(idle_status_name());
    status_line_->setAccessibleDescription(QStringLiteral("状态栏"));

    // How each control follows a window smaller than its normal size.
    auto place = [this](const char* name, int shift_x, bool follows_bottom, int shrink_width = 0,
                     bool shrinks_height = false) {
        QWidget* control = findChild<QWidget*>(QString::fromUtf8(name));
        placements_.push_back({ control, control->geometry(), shift_x, follows_bottom, shrink_width, shrinks_height });
    };
    place("图片框1", 0, false, 2);
    place("图片框批量翻译器", 2, false);
    place("超级链接框批量翻译器", 2, false);
    // The source box gives up half of the width shortfall, and the result box moves by that half
    // and gives up the other half. Together they lose exactly the shortfall even when it is odd.
    place("编辑框原文", 0, false, 1, true);
    place("编辑框结果", 1, false, 3, true);
    place("按钮粘贴原文", 1, false);
    place("标签4", 1, false);
    place("按钮复制结果", 2, false);
    for (const char* name : { "单选框普通模式", "单选框专业模式", "标签16", "组合框来源语言", "按钮交换", "标签15",
             "组合框目标语言", "标签1", "组合框翻译选项", "标签2", "编辑框最少字数", "按钮处理" })
        place(name, 0, true);
    place("标签状态", 0, true, 2);
    place("按钮服务设置", 2, true);
}

void MainWindow::restore_settings()
{
    // The store reads from the section selected last, so the section must be chosen before any
    // read.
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
    // The flag is set first, so the destructor skips saving even if a later write fails.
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
    // Languages apply only in normal mode, and the option and minimum only in professional mode.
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
    // The minimum is parsed from the box text, which a stored value may fill with non-digits.
    settings.min_phrase_length = read_whole_number(from_qstring(minimum_box_->text()));
    return settings;
}

std::string MainWindow::translate_with_current_choices(
    std::string_view text, TranslationReport* report, TranslationHooks hooks)
{
    TranslationSettings settings = current_choices();
    settings.hooks = std::move(hooks);
    // A copy: the window may be deleted while the translation lets events through.
    const Translator translate = translate_;
    // Without a translator, the source comes back unchanged as the result.
    return translate ? translate(text, settings, report) : std::string(text);
}

void MainWindow::translate_clicked()
{
    if (translating_) {
        cancel_translation(); // the busy button's second click
        return;
    }
    if (batch_running_)
        return; // the button is disabled meanwhile; a click that slipped through is refused
    QPointer<MainWindow> self(this);
    translating_ = true;
    cancel_requested_ = false;
    translate_button_->setText(translating_caption());
    set_status({});
    if (batch_window_)
        batch_window_->set_other_job_running(true);

    TranslationHooks hooks;
    // A deleted window also counts as a stop request, so the translator quits instead of working
    // for nobody.
    hooks.stop_requested = [self] { return !self || self->cancel_requested_; };
    hooks.retry_started = [self](const RetryNotice& notice) {
        if (self)
            self->show_retry(notice);
    };
    TranslationReport report;
    // The source is taken before translating; the bilingual step below pairs the result with this
    // same text.
    const std::string source = box_text(*source_box_);
    std::string result = translate_with_current_choices(source, &report, std::move(hooks));
    // The window was deleted while events ran; no member may be touched after this.
    if (!self)
        return;
    if (bilingual_)
        result = bilingual_article(source, result, looks_like_markup({}, source), target_language_code(current_choices()));
    set_box_text(*result_box_, to_qstring(result));
    translate_button_->setText(translate_caption());
    QString status = outcome_status(report);
    // A memory problem is reported once for the window's lifetime; later translations stay silent
    // about it.
    if (!report.memory_problem.empty() && !memory_problem_told_) {
        memory_problem_told_ = true;
        status += (status.isEmpty() ? QString() : QStringLiteral(" "))
            + QStringLiteral("翻译记忆未能使用（%1），本次运行不再使用。")
                  .arg(QString::fromStdString(report.memory_problem));
    }
    set_status(status);
    // translating_ is cleared only after the result and status are shown. A pending retry timer
    // also checks it.
    translating_ = false;
    ++retry_notices_; // a retry step still scheduled belongs to this translation
    if (batch_window_)
        batch_window_->set_other_job_running(false);
}

void MainWindow::cancel_translation()
{
    // Repeated requests are ignored, so the status line is not rewritten.
    if (!translating_ || cancel_requested_)
        return;
    cancel_requested_ = true;
    set_status(QStringLiteral("正在取消翻译…"));
}

void MainWindow::show_retry(const RetryNotice& notice)
{
    // After a cancel, retry notices would hide the cancel message.
    if (cancel_requested_)
        return;
    set_status(retry_wait_text(notice));
    // Once the wait is over, the line says the retry is on its way, unless something newer was said meanwhile.
    const int mine = ++retry_notices_;
    const int ms = static_cast<int>(std::max(0.0, notice.wait_seconds) * 1000);
    QTimer::singleShot(ms, this, [this, mine, notice] {
        if (mine == retry_notices_ && translating_ && !cancel_requested_)
            set_status(retrying_text(notice));
    });
}

void MainWindow::set_status(const QString& text)
{
    // Leaving out an unchanged text avoids a needless accessible-name change.
    if (status_line_->text() == text)
        return;
    status_line_->setText(text);
    // The accessible name carries the text, so a screen reader hears every change (Qt sends the name change).
    status_line_->setAccessibleName(text.isEmpty() ? idle_status_name() : text);
}

void MainWindow::set_batch_running(bool running)
{
    // The shortcut and translate_clicked also check batch_running_; the disabled button alone
    // would not stop them.
    batch_running_ = running;
    translate_button_->setEnabled(!running);
    translate_button_->setToolTip(running ? QStringLiteral("批量翻译进行中，结束后才能在这里翻译")
                                          : QStringLiteral("翻译（Ctrl+Enter）；翻译中再点一次或按 Esc 取消"));
}

void MainWindow::show_service_settings()
{
    ServiceSettingsDialogOptions options;
    options.owner = this;
    options.clear_memory = clear_memory_;
    options.memory_statistics = memory_statistics_;
    QPointer<MainWindow> self(this);
    // A rejected dialog or a window deleted while the dialog ran leaves the choices as they were.
    if (!show_service_settings_dialog(store_, services_, options) || !self)
        return;
    // Bilingual output is the window's own choice: it follows the saved section at once, here and in the batch
    // window's next run.
    set_bilingual(read_service_section(store_).bilingual.value_or(false));
    if (batch_window_)
        batch_window_->set_bilingual(bilingual_);
}

bool MainWindow::load_source_file(const QString& path)
{
    const QFileInfo file(path);
    if (!file.isFile() || !file.isReadable()) {
        set_status(QStringLiteral("无法读取文件：") + path);
        return false;
    }
    // encodeName gives the path in the local file-system encoding, which std::filesystem::path
    // takes as its native bytes.
    const QByteArray name = QFile::encodeName(file.absoluteFilePath());
    const std::string loaded
        = convert_charset({ .file = std::filesystem::path(std::string(name.constData(), name.size())) });
    set_box_text(*source_box_, to_qstring(loaded));
    set_status({});
    return true;
}

// A file dragged over the source box: the first local file of the drag is loaded; other drops (text) go on as usual.
bool MainWindow::source_box_drop(QEvent* event)
{
    // The cast holds because only DragEnter, DragMove and Drop are passed here, and their event
    // classes derive from QDropEvent.
    auto* drop = static_cast<QDropEvent*>(event);
    const QMimeData* data = drop->mimeData();
    if (!data || !data->hasUrls())
        return false;
    QString file;
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile() && QFileInfo(url.toLocalFile()).isFile()) {
            file = url.toLocalFile();
            break;
        }
    }
    // A drag with no local file goes on to the box's own handling, such as dropping text.
    if (file.isEmpty())
        return false;
    // Accepting on DragEnter and DragMove lets the drop happen; the file is loaded only on the
    // Drop itself.
    drop->setDropAction(Qt::CopyAction);
    drop->accept();
    if (event->type() == QEvent::Drop)
        load_source_file(file);
    return true;
}

void MainWindow::swap_languages()
{
    const int source = source_language_->currentIndex();
    source_language_->setCurrentIndex(target_language_->currentIndex());
    target_language_->setCurrentIndex(source);
}

// The clipboard text replaces the whole source box rather than being inserted at the cursor.
void MainWindow::paste_source() { set_box_text(*source_box_, services_.clipboard_text()); }

void MainWindow::copy_result()
{
    // Unlike box_text, the clipboard gets plain LF line breaks.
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
    // The banner moves one pixel per tick and turns 20 pixels short of its neighbours. For
    // example, with the contact picture ending at 240 and the batch picture at 800, it runs
    // between x = 259 and x = 586 for its 195-pixel width. lay_out moves the batch picture on a
    // narrow window, which moves the right turning point with it.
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
    // No batch window is opened while a close waits for the previous one to go.
    if (close_pending_)
        return;
    // Only one batch window at a time: a visible one is brought forward instead.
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
        [self](std::string_view article, TranslationHooks hooks, TranslationReport* report) {
            // Once the main window is gone, the batch run gets each article back untranslated.
            return self ? self->translate_with_current_choices(article, report, std::move(hooks))
                        : std::string(article);
        },
        this);
    window->set_output(bilingual_, [self] {
        // The fallback is row 2, the target language's starting choice.
        return self ? target_language_code(self->current_choices()) : std::string(k_language_table[2].code);
    });
    batch_window_ = window;
    // The new window learns of a translation already running, as translate_clicked only tells it
    // of changes.
    window->set_other_job_running(translating_);
    connect(window, &BatchWindow::run_started, this, [this] { set_batch_running(true); });
    connect(window, &BatchWindow::run_finished, this, [this] { set_batch_running(false); });
    // A close of this window that waited for the batch run goes on once the batch window is gone.
    connect(window, &QObject::destroyed, this, [this] {
        set_batch_running(false);
        if (close_pending_)
            QTimer::singleShot(0, this, [this] { close(); });
    });
    window->show();
}

BatchWindow* MainWindow::batch_window() const { return batch_window_.data(); }

void MainWindow::follow_scrolling(QScrollBar* source, QScrollBar* follower)
{
    // The filter on the scroll bar catches wheel turns, which eventFilter handles with
    // wheel_scrolling_ set.
    source->installEventFilter(this);
    connect(source, &QAbstractSlider::actionTriggered, this, [this, source, follower](int action) {
        // A wheel turn raises the flag for its whole handling, so the follower does not copy it.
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
    // Only Ctrl alone counts: Ctrl+Shift+Tab is left to Qt. The key is consumed even in a
    // read-only box.
    if (event->type() == QEvent::KeyPress && (watched == source_box_ || watched == result_box_)) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab && key->modifiers() == Qt::ControlModifier) {
            auto* box = static_cast<QPlainTextEdit*>(watched);
            if (!box->isReadOnly())
                box->insertPlainText(QStringLiteral("\t"));
            return true;
        }
    }
    if (watched == source_box_->viewport()
        && (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove || event->type() == QEvent::Drop)) {
        if (source_box_drop(event))
            return true;
    }
    // A wheel turn scrolls the source box alone; it reaches the box through its scroll bars.
    if (event->type() == QEvent::Wheel
        && (watched == source_box_->verticalScrollBar() || watched == source_box_->horizontalScrollBar())) {
        // The flag is restored when this scope ends, so later actions are followed again.
        const QScopedValueRollback<bool> wheel(wheel_scrolling_, true);
        watched->event(event);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // A running translation stops sending, so the program ends at once rather than after the time-out.
    cancel_translation();
    if (batch_window_ && batch_window_->isVisible()) {
        // The batch window closes now, or after the article its run is translating; this window follows it.
        close_pending_ = true;
        batch_window_->close();
        // After close, the batch window may already be gone or hidden. If it still shows, it is
        // finishing an article: this close is refused, and the destroyed handler closes this
        // window again.
        if (batch_window_ && batch_window_->isVisible()) {
            event->ignore();
            return;
        }
    }
    // A close that goes through clears the pending flag, which the destroyed handler would
    // otherwise act on.
    close_pending_ = false;
    save_settings();
    // A translation may still be running: the settings file goes now, for a program started right after this one.
    store_.release_file();
    event->accept();
}

void MainWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    update_banner_timer();
    // Placement and focus happen on the first show only; later shows only restart the banner.
    if (placed_)
        return;
    placed_ = true;
    source_box_->setFocus();
    // First shown in the middle of the screen, and no larger than it.
    fit_to_screen();
    if (const QScreen* screen = this->screen()) {
        const QRect area = screen->availableGeometry();
        // The window is centred using its frame size, not its client size.
        move(area.center() - QPoint(frameGeometry().width() / 2, frameGeometry().height() / 2));
    }
    if (QWindow* window = windowHandle()) {
        // The connection is kept so the destructor can cut it before the platform window goes.
        screen_change_ = connect(window, &QWindow::screenChanged, this, [this](QScreen* screen) {
            if (screen)
                fit_to_screen();
        });
    }
    // The window manager adds its frame only once the window is mapped; fit again when it is known.
    QTimer::singleShot(200, this, [this] { fit_to_screen(); });
}

void MainWindow::fit_to_screen()
{
    // The frame's extra size is taken off the screen area. For example, a 1366×728 area with a
    // frame adding 16×39 leaves a client of 1350×689.
    if (const QScreen* screen = this->screen())
        fit_into(screen->availableGeometry().size() - (frameGeometry().size() - size()));
}

void MainWindow::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    update_banner_timer();
}

void MainWindow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange || event->type() == QEvent::WindowStateChange)
        update_banner_timer();
}

bool MainWindow::banner_sliding() const { return banner_timer_->isActive(); }

void MainWindow::update_banner_timer()
{
    if (!banner_timer_)
        return; // not built yet
    // An idle program costs nothing: the banner rests while nobody looks at it and goes on from where it stopped.
    const bool wanted = isVisible() && !isMinimized() && isActiveWindow();
    if (wanted && !banner_timer_->isActive())
        banner_timer_->start();
    else if (!wanted && banner_timer_->isActive())
        banner_timer_->stop();
}

void MainWindow::fit_into(const QSize& area)
{
    // When the whole client fits, the window stays fixed at its normal size.
    if (area.width() >= k_client_size.width() && area.height() >= k_client_size.height()) {
        setFixedSize(k_client_size);
        return;
    }
    // The window is made resizable between the smallest size (never above the area) and the client
    // size. For example, an area of 800×600 gives limits of 690×420 to 896×668 and a size of
    // 800×600. An area of 600×400 gives 600×400 for all three.
    const QSize smallest = k_smallest_size.boundedTo(area);
    setMinimumSize(smallest);
    setMaximumSize(k_client_size);
    resize(k_client_size.boundedTo(area).expandedTo(smallest));
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    lay_out();
}

void MainWindow::lay_out()
{
    // dx and dy are the shortfalls, 0 or negative, and never grow controls. For dx = -101, dx / 2
    // truncates to -50, and the table becomes 0, -50, -101, -51.
    const int dx = std::min(0, width() - k_client_size.width());
    const int dy = std::min(0, height() - k_client_size.height());
    const int halves[] = { 0, dx / 2, dx, dx - dx / 2 };
    for (const Placement& p : placements_) {
        QRect r = p.normal;
        // Controls that follow the bottom move up by the whole height shortfall; the text boxes
        // instead lose that height.
        r.translate(halves[p.shift_x], p.follows_bottom ? dy : 0);
        r.setWidth(r.width() + halves[p.shrink_width]);
        if (p.shrinks_height)
            r.setHeight(r.height() + dy);
        p.control->setGeometry(r);
    }
    // The translate button keeps its right edge and gives up width rather than cover the choices at its left.
    QRect button = translate_button_->geometry();
    const int right = button.right() + dx;
    // The button's right edge moves left with the window while its left edge stops at 548. For
    // example, with dx = -100 the right edge goes from 880 to 780, the left edge is held at 548,
    // and the width becomes 233.
    button.setLeft(std::max(button.left() + dx, 548));
    button.setRight(right);
    translate_button_->setGeometry(button);
}

} // namespace qj
