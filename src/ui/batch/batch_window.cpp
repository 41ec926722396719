/*
 * Runs the batch window: a fixed-size window whose two selection buttons each start a translation
 * run inside their own click. files_clicked and folder_clicked get paths through the Services
 * dialogs or a folder listing, then hand them to run_batch, which drives run_batch_articles
 * through hooks that update the progress row and report stop requests. busy_ counts the nested
 * handlers: each click and each run raise it and lower it through end_click. A close arriving
 * meanwhile only sets close_pending_ and a stop, and end_click closes once the count reaches zero.
 * Remembered paths, filter and pause are read in the constructor and written back on close, or in
 * the destructor if no close wrote them.
 */
#include "ui/batch/batch_window.h"

#include <utility>

#include <QCloseEvent>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyleOptionButton>
#include <QStylePainter>

#include "batch/batch_run.h"
#include "batch/folder_listing.h"
#include "config/config_store.h"
#include "text/text_primitives.h"
#include "ui/dialog/qt_text.h"
#include "ui/dialog/services.h"

namespace qj {

namespace {

// Dynamic property name: each selection button keeps the last path chosen with it, and the
// progress label keeps the last result folder.
const char* const k_tag = "tag";

// Handlers compare button text with these idle captions to tell whether that button owns a running
// batch, so the busy and stopping captions must differ from them.
QString files_idle_caption() { return QStringLiteral("选择文件批量翻译"); }
QString files_busy_caption() { return QStringLiteral("翻译中..点我停止"); }
QString folder_idle_caption() { return QStringLiteral("     选择文件夹批量翻译"); }
QString folder_busy_caption() { return QStringLiteral("     翻译中..点我停止"); }
QString stopping_caption() { return QStringLiteral("正在停止中.."); }

// The window's client area: 631 × 131 with the frame of a thin-bordered window, which leaves the rows the same
// 16-pixel margin on every side.
constexpr QSize k_client_size { 624, 104 };

// An unset property yields an invalid QVariant, which reads as an empty string.
QString tag_of(const QWidget* widget) { return widget->property(k_tag).toString(); }
void set_tag(QWidget* widget, const QString& tag) { widget->setProperty(k_tag, tag); }

std::string text_of(const QString& string) { return from_qstring(string); }

// Paths go to the batch code in the file system's local 8-bit encoding, and path_string decodes
// them back the same way.
std::string path_bytes(const QString& path)
{
    const QByteArray bytes = QFile::encodeName(path);
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

QString path_string(std::string_view path)
{
    return QFile::decodeName(QByteArray(path.data(), static_cast<qsizetype>(path.size())));
}

// A button whose caption is centred in the part left of `inset` pixels at its right edge, where another control
// lies over it.
class InsetCaptionButton final : public QPushButton
{
public:
    InsetCaptionButton(const QString& caption, int inset, QWidget* parent)
        : QPushButton(caption, parent)
        , inset_(inset)
    { }

protected:
    // The bevel and focus frame cover the whole button, and only the label rectangle loses inset_
    // pixels at the right.
    void paintEvent(QPaintEvent*) override
    {
        QStylePainter painter(this);
        QStyleOptionButton option;
        initStyleOption(&option);
        painter.drawControl(QStyle::CE_PushButtonBevel, option);
        QStyleOptionButton label = option;
        label.rect = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
        label.rect.setRight(label.rect.right() - inset_);
        painter.drawControl(QStyle::CE_PushButtonLabel, label);
        if (option.state & QStyle::State_HasFocus) {
            QStyleOptionFocusRect focus;
            // Copies only the base QStyleOption part (state, palette, rect), which is all the
            // focus frame needs.
            focus.QStyleOption::operator=(option);
            focus.rect = style()->subElementRect(QStyle::SE_PushButtonFocusRect, &option, this);
            painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
        }
    }

private:
    int inset_;
};

QLineEdit* add_line_edit(QWidget* parent, const QString& name, const QString& text, const QRect& geometry)
{
    auto* box = new QLineEdit(text, parent);
    box->setObjectName(name);
    box->setAlignment(Qt::AlignCenter);
    box->setGeometry(geometry);
    return box;
}

} // namespace

BatchWindow::BatchWindow(ConfigStore& store, Services& services, ArticleTranslator translate, QWidget* owner)
    : QWidget(owner,
        Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
            | Qt::WindowCloseButtonHint)
    , store_(store)
    , services_(services)
    , translate_(std::move(translate))
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("批量翻译器 - 根据主界面翻译选项批量翻译多篇文章"));
    setFixedSize(k_client_size);

    // Geometries are fixed pixels within the 624 × 104 client area set just above.
    files_button_ = new QPushButton(files_idle_caption(), this);
    files_button_->setObjectName(QStringLiteral("按钮批量处理"));
    files_button_->setGeometry(16, 16, 280, 32);

    // The filter box lies on the right part of the folder button; the caption keeps clear of it.
    const QRect filter_geometry(512, 20, 57, 24);
    const QRect folder_geometry(312, 16, 296, 32);
    // Inset is 607 − 512 + 1 = 96, so the caption centres in the left 200 of the button's 296
    // pixels.
    folder_button_
        = new InsetCaptionButton(folder_idle_caption(), folder_geometry.right() - filter_geometry.left() + 1, this);
    folder_button_->setObjectName(QStringLiteral("按钮批量处理文件夹"));
    folder_button_->setGeometry(folder_geometry);
    // The filter turns a right click on this button into the wildcard folder search.
    folder_button_->installEventFilter(this);
    filter_box_ = add_line_edit(this, QStringLiteral("编辑框过滤"), QStringLiteral("*.*"), filter_geometry);

    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("进度条"));
    progress_->setGeometry(16, 64, 384, 24);
    progress_->setRange(0, 1);
    progress_->setValue(0);
    progress_->setTextVisible(false);

    // Drawn over the progress bar without a background of its own.
    progress_label_ = new QLabel(this);
    progress_label_->setObjectName(QStringLiteral("透明标签"));
    progress_label_->setGeometry(32, 64, 352, 24);
    progress_label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The filter makes a left click on the label open the last result folder.
    progress_label_->installEventFilter(this);

    pause_label_ = new QLabel(QStringLiteral("每篇翻译间隔毫秒："), this);
    pause_label_->setObjectName(QStringLiteral("标签1"));
    pause_label_->setGeometry(408, 64, 148, 24);
    pause_label_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    pause_box_ = add_line_edit(this, QStringLiteral("编辑框每篇间隔"), QStringLiteral("10"), QRect(560, 64, 48, 24));

    // Tags start empty, so read_settings uses an empty string as the default for the remembered
    // paths.
    for (QWidget* widget : { static_cast<QWidget*>(files_button_), static_cast<QWidget*>(folder_button_),
             static_cast<QWidget*>(progress_label_) })
        set_tag(widget, QString());

    connect(files_button_, &QPushButton::clicked, this, [this] { files_clicked(); });
    connect(folder_button_, &QPushButton::clicked, this, [this] { folder_clicked(Listing::own_rules); });

    // Must follow widget creation, since each read uses the widget's current value as its default.
    read_settings();
}

// With WA_DeleteOnClose an accepted close also ends here, and settings_written_ keeps that from
// writing twice.
BatchWindow::~BatchWindow()
{
    // Deleted with its owner without having been closed: the values are kept all the same.
    if (!settings_written_)
        write_settings();
}

void BatchWindow::read_settings()
{
    auto read = [this](const char* key, const QString& current) {
        return to_qstring(store_.read_text(text_of(QString::fromUtf8(key)), text_of(current)));
    };
    set_tag(files_button_, read("文件路径", tag_of(files_button_)));
    set_tag(folder_button_, read("文件夹路径", tag_of(folder_button_)));
    filter_box_->setText(read("过滤", filter_box_->text()));
    pause_box_->setText(read("每篇间隔", pause_box_->text()));
}

void BatchWindow::write_settings()
{
    auto write = [this](const char* key, const QString& value) {
        store_.write_text(text_of(QString::fromUtf8(key)), text_of(value));
    };
    write("文件路径", tag_of(files_button_));
    write("文件夹路径", tag_of(folder_button_));
    write("过滤", filter_box_->text());
    write("每篇间隔", pause_box_->text());
    // Tells the destructor the values are already stored.
    settings_written_ = true;
}

void BatchWindow::closeEvent(QCloseEvent* event)
{
    if (busy()) {
        // The click on the stack still uses this window: stop its run and close once it has returned.
        close_pending_ = true;
        // The non-idle caption shows which button's run is active; if neither shows one, the click
        // is still in a dialog or listing and checks close_pending_ when that returns.
        if (files_button_->text() != files_idle_caption())
            request_stop(files_button_);
        else if (folder_button_->text() != folder_idle_caption())
            request_stop(folder_button_);
        else
            stop_requested_ = true;
        // Ignoring keeps the window alive until end_click calls close again with busy_ at zero.
        event->ignore();
        return;
    }
    write_settings();
    event->accept();
}

void BatchWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Centring happens only on the first show, so a window the user moved stays put when shown
    // again.
    if (placed_)
        return;
    placed_ = true;
    // First shown centred over the owner, or on the screen when there is none.
    QRect area;
    // Example: owner frame at (100,100) sized 800 × 600 has centre (499,399), so the window moves
    // to (499−312, 399−52) = (187,347).
    if (parentWidget() && parentWidget()->isVisible())
        area = parentWidget()->frameGeometry();
    else if (const QScreen* screen = this->screen())
        area = screen->availableGeometry();
    if (area.isValid())
        move(area.center() - QPoint(width() / 2, height() / 2));
}

bool BatchWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // A disabled widget still passes its mouse events through its filters.
        if (watched == folder_button_ && mouse->button() == Qt::RightButton && folder_button_->isEnabled()) {
            folder_clicked(Listing::wildcard_search);
            return true;
        }
        if (watched == progress_label_ && mouse->button() == Qt::LeftButton) {
            const QString folder = tag_of(progress_label_);
            if (!folder.isEmpty())
                open_in_file_manager(folder);
            // The press is consumed even when no result folder is known yet.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void BatchWindow::request_stop(QPushButton* busy_button)
{
    busy_button->setText(stopping_caption());
    // Read by the run through the stop_requested hook; the caption marks the button until the run
    // ends.
    stop_requested_ = true;
}

// Called by a handler that made the window busy, once it has done everything else.
void BatchWindow::end_click()
{
    // When busy_ is zero, only a pending close has to act; close re-enters closeEvent, which then
    // writes the settings and accepts.
    if (--busy_ == 0 && close_pending_) {
        close_pending_ = false;
        close();
    }
}

void BatchWindow::files_clicked()
{
    // A second click on a running button asks it to stop instead of starting another run.
    if (files_button_->text() != files_idle_caption()) {
        request_stop(files_button_);
        return;
    }
    if (busy())
        return; // another click is still choosing or listing
    // The file dialog runs its own event loop, so the window may be deleted before it returns;
    // then the handler leaves without touching members or calling end_click.
    QPointer<BatchWindow> self(this);
    ++busy_;
    const QStringList chosen = services_.choose_files(this, QStringLiteral("请选择多个需要翻译的文章："),
        tag_of(files_button_), QStringLiteral("文本文件(*.txt)|*.txt|网页文件(*.html)|*.htm;*.html|全部文件(*.*)|*.*"));
    if (!self)
        return;
    // A close requested while the dialog was open cancels the run.
    if (!chosen.isEmpty() && !close_pending_) {
        // The first chosen file becomes the starting location of the next file dialog.
        set_tag(files_button_, chosen.front());
        std::vector<std::string> paths;
        paths.reserve(static_cast<std::size_t>(chosen.size()));
        for (const QString& path : chosen)
            paths.push_back(path_bytes(path));

        files_button_->setText(files_busy_caption());
        stop_requested_ = false;
        // Blocks starting a second batch from the other button while this one runs.
        folder_button_->setEnabled(false);
        run_batch(paths);
        if (!self)
            return;
        folder_button_->setEnabled(true);
        files_button_->setText(files_idle_caption());
    }
    // Balances the ++busy_ above on every path that keeps the window; may close it.
    end_click();
}

void BatchWindow::folder_clicked(Listing listing)
{
    if (folder_button_->text() != folder_idle_caption()) {
        request_stop(folder_button_);
        return;
    }
    if (busy())
        return;
    QPointer<BatchWindow> self(this);
    ++busy_;
    const QString filter = filter_box_->text();
    const QString folder = browse_for_folder(
        QStringLiteral("请选择需要翻译的文章(") + filter + QStringLiteral(")所在文件夹："), tag_of(folder_button_));
    if (!self)
        return;
    std::vector<std::string> paths;
    if (!folder.isEmpty() && !close_pending_) {
        set_tag(folder_button_, folder);
        // own_rules uses list_folder_files and wildcard_search uses find_folder_files, both given
        // the filter text.
        paths = listing == Listing::own_rules ? list_folder_files(path_bytes(folder), text_of(filter))
                                              : find_folder_files(path_bytes(folder), text_of(filter));
        // Listing may also let events run, so the window may be gone by now.
        if (!self)
            return;
    }
    if (!paths.empty() && !close_pending_) {
        folder_button_->setText(folder_busy_caption());
        stop_requested_ = false;
        files_button_->setEnabled(false);
        run_batch(paths);
        if (!self)
            return;
        files_button_->setEnabled(true);
        folder_button_->setText(folder_idle_caption());
    }
    end_click();
}

QString BatchWindow::browse_for_folder(const QString& title, const QString& folder)
{
    return services_.choose_folder(this, title, folder).trimmed();
}

void BatchWindow::open_in_file_manager(const QString& folder) { services_.open_folder(folder); }

// Only later runs see these values, because run_batch copies them into the hooks when it starts.
void BatchWindow::set_output(bool bilingual, std::function<std::string()> target_language)
{
    bilingual_ = bilingual;
    target_language_ = std::move(target_language);
}

void BatchWindow::run_batch(const std::vector<std::string>& paths)
{
    if (paths.empty())
        return;
    // Events handled during the run may delete this window (its owner going away): from then on the hooks
    // touch nothing of it and the run ends after the current article.
    QPointer<BatchWindow> self(this);
    // Its own count keeps a close during the run waiting until the closing question and the label
    // update are done.
    ++busy_;
    // Range 0..n with the index as value, so three paths fill the bar a third per started article.
    progress_->setRange(0, static_cast<int>(paths.size()));

    BatchHooks hooks;
    hooks.translate = translate_;
    hooks.article_started = [this, self](int count, int index, const std::string& title) {
        if (!self)
            return;
        progress_label_->setText(QStringLiteral("(%1:%2) ").arg(count).arg(index) + path_string(title));
        progress_->setValue(index);
    };
    hooks.page_started = [this, self](int count, int index, const std::string& title, int page, int pages) {
        if (self)
            progress_label_->setText(QStringLiteral("(%1:%2) ").arg(count).arg(index) + path_string(title)
                + QStringLiteral("（第 %1/%2 页）").arg(page).arg(pages));
    };
    hooks.bilingual = bilingual_;
    hooks.target_language = target_language_;
    // Once the window is gone, the run stops after the current article.
    hooks.stop_requested = [this, self] { return !self || stop_requested_; };
    // Read per article, so editing the pause box during a run takes effect for the next pause.
    hooks.pause_ms = [this, self]() -> long { return self ? read_whole_number(text_of(pause_box_->text())) : 0; };
    const BatchOutcome outcome = run_batch_articles(paths, hooks);
    if (!self)
        return;

    const QString folder = path_string(outcome.result_folder);
    // The question is skipped when the window is closing, so the close is not held up by a modal
    // box.
    if (!close_pending_) {
        const QString message = to_qstring(batch_closing_message(outcome, text_of(folder)));
        const MessageAnswer answer = services_.show_message_box(
            this, message, QStringLiteral("信息："), MessageButtons::yes_no, MessageIcon::none);
        if (!self)
            return;
        if (answer == MessageAnswer::yes)
            open_in_file_manager(folder);
    }
    progress_->setValue(0);
    progress_label_->setText(QStringLiteral("翻译结果存放目录：") + folder);
    progress_label_->setToolTip(folder); // a long path does not fit the label
    // The tag and pointing cursor make a later left click on the label open this folder.
    set_tag(progress_label_, folder);
    progress_label_->setCursor(Qt::PointingHandCursor);
    // Matches ++busy_ at the start of this run; the caller's own end_click follows.
    end_click();
}

} // namespace qj
