/*
 * Runs a single modal text dialog at a time, either to view a text or to edit one. The dialog has
 * a read-only prompt, a body editor, a tool row with restore, clear, paste and optional import
 * buttons, and OK and Cancel. Widgets are placed by hand from text_dialog_geometry at construction
 * and on every resize. show_text_dialog guards against a second dialog and against the owner
 * deleting the dialog during exec. It copies the accepted text out before deleting the dialog and
 * writes it to the caller's result only when the user accepted an editable dialog. Closing a
 * changed body, or pressing Escape on it, asks before the edits are discarded.
 */
#include "ui/dialog/text_dialog.h"

#include <QCloseEvent>
#include <QDialog>
#include <QFile>
#include <QFrame>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <algorithm>
#include <iterator>
#include <utility>

#include "text/pump_events.h"
#include "ui/dialog/qt_text.h"
#include "ui/dialog/text_dialog_layout.h"

namespace qj {

namespace {

// One text dialog at a time in the whole program.
bool dialog_is_open = false;

// Used when the caller gives no body size, before the minimum below is applied.
constexpr QSize k_default_client_size { 640, 440 };
constexpr QSize k_minimum_client_size { 160, 120 };

QString default_title() { return QStringLiteral("墨禾："); }

// The body's text as an edit control gives it: lines separated by CR LF.
QString text_with_crlf(const QTextDocument& document)
{
    // toRawText keeps the paragraph separators that sit between blocks, which are then turned into
    // CR LF, so "a" and "b" on two lines give "a\r\nb".
    QString text = document.toRawText();
    text.replace(QChar::ParagraphSeparator, QStringLiteral("\r\n"));
    return text;
}

class TextDialog final : public QDialog
{
public:
    TextDialog(Services& services, std::string_view text, const TextDialogOptions& options, QWidget* owner);

    bool was_accepted() const { return accepted_; }
    const QString& accepted_text() const { return accepted_text_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    QPushButton* add_button(QWidget* parent, const QString& name, const QString& caption);
    void build_prompt(const TextDialogOptions& options);
    void size_and_place(const TextDialogOptions& options);
    void lay_out();
    void replace_body(const QString& text);
    void append_to_body(const QString& text);
    void restore_initial_text();
    void import_files(bool contents);
    void accept_body();

    Services& services_;
    std::string initial_text_;
    QString initial_as_shown_;
    std::string prompt_;
    // True when the caller gave no result pointer: the dialog is then a viewer with no accept
    // button and no tool row.
    bool read_only_;
    int margin_;
    bool accepted_ = false;
    QString accepted_text_;

    QTextEdit* prompt_box_;
    QPlainTextEdit* body_;
    QFrame* tool_row_;
    QPushButton* accept_button_;
    QPushButton* cancel_button_;
};

TextDialog::TextDialog(Services& services, std::string_view text, const TextDialogOptions& options, QWidget* owner)
    : QDialog(owner,
        Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint
            | Qt::WindowCloseButtonHint)
    , services_(services)
    , initial_text_(text)
    , read_only_(options.result == nullptr)
    , margin_(effective_margin(options.margin))
{
    setWindowTitle(options.title.empty() ? default_title() : to_qstring(options.title));
    setMinimumSize(k_minimum_client_size);

    prompt_box_ = new QTextEdit(this);
    prompt_box_->setObjectName(QStringLiteral("编辑框提示"));
    body_ = new QPlainTextEdit(this);
    body_->setObjectName(QStringLiteral("编辑框正文"));
    accept_button_ = add_button(this, QStringLiteral("按钮确定"), QStringLiteral("确定"));
    cancel_button_ = add_button(this, QStringLiteral("按钮取消"), QStringLiteral("取消"));
    tool_row_ = new QFrame(this);
    tool_row_->setObjectName(QStringLiteral("外形框"));
    tool_row_->resize(k_tool_row_size);

    // The tool row's buttons side by side, 4 pixels apart, centred on its height; the two import
    // buttons come last, so hiding them leaves no gap.
    const int button_top = (k_tool_row_size.height() - k_button_size.height()) / 2;
    const std::pair<QString, QString> tools[] = {
        { QStringLiteral("按钮恢复"), QStringLiteral("恢复") },
        { QStringLiteral("按钮清空"), QStringLiteral("清空") },
        { QStringLiteral("按钮粘贴"), QStringLiteral("粘贴") },
        { QStringLiteral("按钮文件"), QStringLiteral("内容") },
        { QStringLiteral("按钮文件名"), QStringLiteral("文件名") },
    };
    QPushButton* tool_buttons[std::size(tools)];
    for (std::size_t i = 0; i < std::size(tools); ++i) {
        tool_buttons[i] = add_button(tool_row_, tools[i].first, tools[i].second);
        // Button i sits i times (button width + 4) from the left, so the two import buttons come
        // after the first three.
        tool_buttons[i]->move(static_cast<int>(i) * (k_button_size.width() + 4), button_top);
        // Enter never clears or replaces the body by accident.
        tool_buttons[i]->setAutoDefault(false);
    }
    // import_buttons is taken as bits: 1 shows the contents button, 2 the file-name button, 3
    // both.
    const auto imports = static_cast<int>(options.import_buttons);
    tool_buttons[3]->setVisible(imports == 1 || imports == 3);
    tool_buttons[4]->setVisible(imports == 2 || imports == 3);

    connect(tool_buttons[0], &QPushButton::clicked, this, [this] { restore_initial_text(); });
    connect(tool_buttons[1], &QPushButton::clicked, this, [this] { replace_body({}); });
    connect(tool_buttons[2], &QPushButton::clicked, this, [this] { replace_body(services_.clipboard_text()); });
    connect(tool_buttons[3], &QPushButton::clicked, this, [this] { import_files(true); });
    connect(tool_buttons[4], &QPushButton::clicked, this, [this] { import_files(false); });
    connect(accept_button_, &QPushButton::clicked, this, [this] { accept_body(); });
    // Cancel ends the dialog directly, without the discard question that the close control and
    // Escape ask.
    connect(cancel_button_, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });

    build_prompt(options);

    body_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    if (options.both_scroll_bars) {
        body_->setLineWrapMode(QPlainTextEdit::NoWrap);
        body_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    }
    body_->setPlainText(to_qstring(text));
    // Taken from the document rather than from `text`, so the comparison in closeEvent sees the
    // same line endings as the edited body.
    initial_as_shown_ = text_with_crlf(*body_->document());
    // Editable dialogs may still show a read-only body by input mode; a viewer forces it read-only
    // below.
    body_->setReadOnly(options.input_mode == InputMode::read_only);

    if (read_only_) {
        accept_button_->hide();
        tool_row_->hide();
        // A viewer's body takes the window's colour, so it does not look editable.
        QPalette palette = body_->palette();
        palette.setColor(QPalette::Base, palette.color(QPalette::Window));
        body_->setPalette(palette);
        body_->setReadOnly(true);
        QFont bold = prompt_box_->font();
        bold.setBold(true);
        prompt_box_->setFont(bold);
        cancel_button_->setText(QStringLiteral("关闭(&G)"));
        cancel_button_->setDefault(true);
    }

    size_and_place(options);
    body_->setFocus();
}

QPushButton* TextDialog::add_button(QWidget* parent, const QString& name, const QString& caption)
{
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    button->resize(k_button_size);
    return button;
}

void TextDialog::build_prompt(const TextDialogOptions& options)
{
    // With no prompt given, prompt_ stays empty; an empty prompt given picks the viewer or editor
    // default.
    if (options.prompt)
        prompt_ = !options.prompt->empty()
            ? *options.prompt
            : from_qstring(read_only_ ? QStringLiteral("以下为信息详情：") : QStringLiteral("请输入数据："));

    prompt_box_->setReadOnly(true);
    prompt_box_->setFrameShape(QFrame::NoFrame);
    prompt_box_->setFocusPolicy(Qt::NoFocus);
    prompt_box_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    prompt_box_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    prompt_box_->setWordWrapMode(QTextOption::WrapAnywhere);
    QPalette palette = prompt_box_->palette();
    palette.setColor(QPalette::Base, palette.color(QPalette::Window));
    prompt_box_->setPalette(palette);
    // The layout gives the prompt 6 pixels per byte and 12 per line; a monospaced CJK face at 12 pixels
    // (Latin half as wide as Chinese) fills exactly that, other faces come close.
    QFont font(QStringLiteral("Noto Sans Mono CJK SC"));
    font.setStyleHint(QFont::TypeWriter);
    font.setPixelSize(k_prompt_line_height);
    prompt_box_->setFont(font);

    QTextDocument* document = prompt_box_->document();
    document->setDocumentMargin(0);
    prompt_box_->setPlainText(to_qstring(prompt_));
    QTextCursor cursor(document);
    cursor.select(QTextCursor::Document);
    QTextBlockFormat lines;
    lines.setLineHeight(k_prompt_line_height, QTextBlockFormat::FixedHeight);
    // The fixed line height keeps each prompt line at the pixel height the layout reserves for it.
    cursor.mergeBlockFormat(lines);
}

void TextDialog::size_and_place(const TextDialogOptions& options)
{
    QSize client = k_default_client_size;
    // Example: a body 500 wide with a margin of 8 gives a window 516 wide.
    if (options.body_width > 0)
        client.setWidth(options.body_width + 2 * margin_);
    if (options.body_height > 0)
        client.setHeight(prompt_height(prompt_, client.width(), margin_) + 2 * margin_ + options.body_height
            + 3 * margin_ + k_button_size.height());
    resize(client.expandedTo(k_minimum_client_size));

    // Centred a little above the middle; never so far up or left that the caption is off the screen.
    const QScreen* screen = options.owner ? options.owner->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        const QRect area = screen->geometry();
        const int left = area.width() / 2 - width() / 2;
        // Example: on a 1920×1080 screen a 640×440 dialog lands at left 640, top (1050 / 2) − 220
        // = 305.
        const int top = (area.height() - 30) / 2 - height() / 2;
        // area.left and area.top keep the dialog on the owner's screen when it is not at the
        // desktop's origin.
        move(area.left() + std::max(0, left), area.top() + std::max(0, top));
    }
    if (options.maximized)
        setWindowState(windowState() | Qt::WindowMaximized);
    lay_out();
}

void TextDialog::lay_out()
{
    const TextDialogGeometry g = text_dialog_geometry(prompt_, size(), margin_);
    prompt_box_->setGeometry(g.prompt);
    body_->setGeometry(g.body);
    tool_row_->move(g.tool_row.topLeft());
    accept_button_->move(g.accept.topLeft());
    cancel_button_->move(g.cancel.topLeft());
}

void TextDialog::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    // The children have no layout manager, so each resize has to place them again.
    lay_out();
}

void TextDialog::closeEvent(QCloseEvent* event)
{
    // Only an editable body whose text differs from the starting text raises the question; any
    // answer other than Yes, closing the box included, keeps the dialog open.
    if (!read_only_ && text_with_crlf(*body_->document()) != initial_as_shown_
        && show_message(
               services_, from_qstring(QStringLiteral("内容已被改动，是否要放弃？")), MessageButtons::yes_no, {}, this)
            != MessageAnswer::yes) {
        event->ignore();
        return;
    }
    event->accept();
    // The result stays unaccepted, so show_text_dialog writes nothing back.
    done(QDialog::Rejected);
}

void TextDialog::reject()
{
    // Escape counts as the close control, with its question, not as the cancel button.
    close();
}

// Replacing and appending go through the cursor, so the user can undo them.
void TextDialog::replace_body(const QString& text)
{
    QTextCursor cursor(body_->document());
    cursor.select(QTextCursor::Document);
    cursor.insertText(text);
}

void TextDialog::append_to_body(const QString& text)
{
    QTextCursor cursor(body_->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
}

void TextDialog::restore_initial_text()
{
    // An empty starting text is reported instead of clearing the body.
    if (initial_text_.empty()) {
        show_message(services_, from_qstring(QStringLiteral("启动值为空！")), MessageButtons::ok, {}, this);
        return;
    }
    replace_body(to_qstring(initial_text_));
}

void TextDialog::import_files(bool contents)
{
    const QString title = QStringLiteral("选择多个文件，将导入其")
        + (contents ? QStringLiteral("文件内容") : QStringLiteral("文件路径"));
    const QStringList files = services_.choose_files(
        this, title, {}, QStringLiteral("文本文本|*.txt;*.text;*.ini;*.htn;*.html|全部文件|*.*"));
    for (const QString& path : files) {
        QString line = path;
        if (contents) {
            // The file's bytes are taken as a text as they are, up to the first zero byte; a file that
            // cannot be read adds an empty line.
            QFile file(path);
            QByteArray bytes;
            if (file.open(QIODevice::ReadOnly))
                bytes = file.readAll();
            // Example: a file holding "ab\0cd" adds "ab"; a file that cannot be opened reads as no
            // bytes and adds an empty line.
            const qsizetype zero = bytes.indexOf('\0');
            if (zero >= 0)
                bytes.truncate(zero);
            line = to_qstring(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        }
        // Each file becomes its own line, ending in CR LF, appended after the body's existing
        // text.
        append_to_body(line + QStringLiteral("\r\n"));
        pump_events();
    }
}

void TextDialog::accept_body()
{
    // The text is taken before done(), so it is still available after the dialog has closed.
    accepted_text_ = text_with_crlf(*body_->document());
    accepted_ = true;
    done(QDialog::Accepted);
}

} // namespace

bool show_text_dialog(Services& services, std::string_view text, const TextDialogOptions& options)
{
    // A second request while a dialog is open is refused at once and reports not accepted.
    if (dialog_is_open)
        return false;
    dialog_is_open = true;
    // The flag is cleared on every return path, including the early one when the owner deleted the
    // dialog.
    struct Closed
    {
        ~Closed() { dialog_is_open = false; }
    } closed;

    // The owner may close while the dialog runs and take the dialog with it; the guard notices.
    QPointer<TextDialog> dialog = new TextDialog(services, text, options, options.owner.data());
    dialog->exec();
    if (!dialog)
        return false;
    const bool accepted = dialog->was_accepted();
    // Copied out because the dialog is deleted on the next line.
    const QString accepted_text = dialog->accepted_text();
    delete dialog.data();
    // A viewer has no result to fill, so it always reports false, even when closed normally.
    if (!accepted || !options.result)
        return false;
    *options.result = from_qstring(accepted_text);
    return true;
}

MessageAnswer show_message(
    Services& services, std::string_view text, MessageButtons buttons, std::string_view title, QWidget* parent)
{
    // The icon is always information, and an empty title falls back to the default one.
    return services.show_message_box(parent, to_qstring(text), title.empty() ? default_title() : to_qstring(title),
        buttons, MessageIcon::information);
}

} // namespace qj
