/*
 * Runs show_text_dialog and show_message under ModalDriver and ScriptedServices. Each test scripts
 * clicks and keys inside the modal dialog, then checks the return value, the result string and the
 * recorded messages. Giving options.result a pointer makes an editable dialog whose accepted text
 * is written back; without one, it is a read-only viewer. Texts go in and come out as byte strings
 * with CR LF line ends, while the widgets show QString with plain line feeds.
 */
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <string>

#include "support/ui/modal_driver.h"
#include "support/ui/scripted_services.h"
#include "text/unicode_conversion.h"
#include "ui/dialog/qt_text.h"
#include "ui/dialog/text_dialog.h"

using namespace qj;

namespace {

// Body texts and results are byte strings in the text encoding, so UTF-8 literals pass through
// utf8_to_text before use or comparison.
std::string text(const char* utf8) { return utf8_to_text(utf8); }
QString q(const char* utf8) { return QString::fromUtf8(utf8); }

template <typename T = QWidget> T* part(QWidget* dialog, const char* name)
{
    // A missing control stops the whole run through qFatal, so a renamed object name shows up at
    // once.
    T* found = dialog->findChild<T*>(q(name));
    if (!found)
        qFatal("the dialog has no control %s", name);
    return found;
}

QPlainTextEdit* body_of(QWidget* dialog) { return part<QPlainTextEdit>(dialog, "编辑框正文"); }

void click(QWidget* dialog, const char* button) { QTest::mouseClick(part(dialog, button), Qt::LeftButton); }

// Types at the end of the body, one key per character (Chinese ones as a key that carries the character).
void type_at_end(QPlainTextEdit* body, const QString& typed)
{
    body->moveCursor(QTextCursor::End);
    // Key_unknown carrying the character as its text makes the edit insert that text, so
    // characters with no key code still arrive.
    for (const QChar c : typed)
        QTest::sendKeyEvent(QTest::Click, body, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

// The client size the layout works with; the offscreen platform draws no frame.
void resize_client(QWidget* dialog, QSize size)
{
    // The window may take its new size only after events are processed, so QTRY_COMPARE waits for
    // it before any layout is checked.
    dialog->resize(size);
    QTRY_COMPARE(dialog->size(), size);
}

// A result pointer puts the dialog in edit mode, while nullptr leaves it a read-only viewer.
TextDialogOptions edit_options(std::string* result)
{
    TextDialogOptions options;
    options.result = result;
    return options;
}

} // namespace

class TextDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void help_dialog_is_a_read_only_viewer();
    void prompt_height_follows_the_client_width_data();
    void prompt_height_follows_the_client_width();
    void widening_keeps_the_buttons_at_the_right_edge();
    void prompt_and_title_defaults_data();
    void prompt_and_title_defaults();
    void accepting_hands_back_the_edited_text();
    void closing_without_accepting_leaves_the_result_data();
    void closing_without_accepting_leaves_the_result();
    void tool_buttons_clear_restore_and_paste();
    void restoring_an_empty_initial_text_only_says_so();
    void import_buttons_shown_as_asked_data();
    void import_buttons_shown_as_asked();
    void importing_paths_appends_one_line_each();
    void importing_contents_takes_bytes_up_to_zero();
    void second_dialog_while_one_is_open_shows_nothing();
    void requested_body_size_and_appearance();
    void owner_that_is_gone_counts_as_none();
    void message_box_title_and_icon();
};

void TextDialogTest::help_dialog_is_a_read_only_viewer()
{
    ScriptedServices services;
    TextDialogOptions options;
    // Only a title is set. With no result the dialog is read-only, and with no prompt the prompt
    // box has height 0, so the body sits at 5 + 0 + 5 = 10.
    options.title = text("疑点说明");
    ModalDriver driver([](QWidget* dialog) {
        QCOMPARE(dialog->windowTitle(), q("疑点说明"));
        QCOMPARE(part(dialog, "编辑框提示")->height(), 0);
        QCOMPARE(body_of(dialog)->y(), 10);
        QVERIFY(body_of(dialog)->isReadOnly());
        // The CR LF line ends of the given text show as plain line feeds.
        QCOMPARE(body_of(dialog)->toPlainText(), q("软件介绍\n\n疑点说明\n"));
        QCOMPARE(dialog->focusWidget(), body_of(dialog));
        QVERIFY(part(dialog, "按钮确定")->isHidden());
        QVERIFY(part(dialog, "外形框")->isHidden());
        auto* close = part<QPushButton>(dialog, "按钮取消");
        QCOMPARE(close->text(), q("关闭(&G)"));
        // Read-only mode hides OK and the tool row and turns Cancel into a close button that is
        // the default.
        QVERIFY(close->isDefault());
        // Enter in the body presses the close button.
        QTest::keyClick(body_of(dialog), Qt::Key_Return);
    });
    // Closing through the default button is not an accept, so the call returns false.
    QVERIFY(!show_text_dialog(services, text("软件介绍\r\n\r\n疑点说明\r\n"), options));
    QVERIFY(driver.acted());
    QVERIFY(services.messages().empty());
}

void TextDialogTest::prompt_height_follows_the_client_width_data()
{
    QTest::addColumn<QByteArray>("prompt");
    QTest::addColumn<bool>("edit");
    QTest::addColumn<int>("height");

    QTest::newRow("100 characters, 65 per line") << QByteArray(100, 'x') << true << 24;
    QTest::newRow("same when read-only") << QByteArray(100, 'x') << false << 24;
    QTest::newRow("empty line between two CR LF") << QByteArray("a\r\n\r\nb") << true << 36;
    QTest::newRow("CR LF at the end") << QByteArray("a\r\n") << true << 12;
}

void TextDialogTest::prompt_height_follows_the_client_width()
{
    QFETCH(QByteArray, prompt);
    QFETCH(bool, edit);
    QFETCH(int, height);

    ScriptedServices services;
    std::string result;
    TextDialogOptions options = edit_options(edit ? &result : nullptr);
    options.prompt = prompt.toStdString();
    ModalDriver driver([&](QWidget* dialog) {
        resize_client(dialog, QSize(400, 300));
        // At 400 px with margin 5 the prompt box is 390 wide. Its height matches prompt_height for
        // the same text, whether the dialog is editable or read-only.
        QTRY_COMPARE(part(dialog, "编辑框提示")->geometry(), QRect(5, 5, 390, height));
        QCOMPARE(body_of(dialog)->y(), 5 + height + 5);
        click(dialog, "按钮取消");
    });
    show_text_dialog(services, "body", options);
    QVERIFY(driver.acted());
}

void TextDialogTest::widening_keeps_the_buttons_at_the_right_edge()
{
    ScriptedServices services;
    std::string result;
    ModalDriver driver([](QWidget* dialog) {
        // Two sizes show that the buttons follow the right edge. At 500 × 300 the body is 300 − 10
        // − 34 = 256 high, the tool row starts at y 266, Cancel sits at x 431 and OK at x 367.
        for (const QSize client : { QSize(500, 300), QSize(900, 420) }) {
            resize_client(dialog, client);
            QWidget* body = body_of(dialog);
            QWidget* tool_row = part(dialog, "外形框");
            QTRY_COMPARE(body->height(), client.height() - 10 - 34);
            QCOMPARE(tool_row->geometry(), QRect(5, body->y() + body->height(), 336, 34));
            // Buttons sit 5 px below the tool row's top, which centres 24 px in 34.
            const QRect cancel(client.width() - 5 - 64, tool_row->y() + 5, 64, 24);
            QCOMPARE(part(dialog, "按钮取消")->geometry(), cancel);
            QCOMPARE(part(dialog, "按钮确定")->geometry(), cancel.translated(-64, 0));
        }
        click(dialog, "按钮取消");
    });
    show_text_dialog(services, "body", edit_options(&result));
    QVERIFY(driver.acted());
}

void TextDialogTest::prompt_and_title_defaults_data()
{
    QTest::addColumn<bool>("edit");
    QTest::addColumn<bool>("prompt_given");
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("shown_prompt");
    QTest::addColumn<QString>("shown_title");

    // An empty prompt is replaced by a default that depends on the mode, while a prompt left unset
    // shows none. An empty title becomes 墨禾：.
    QTest::newRow("edit, empty prompt") << true << true << QString() << QString() << q("请输入数据：") << q("墨禾：");
    QTest::newRow("read-only, empty prompt")
        << false << true << QString() << QString() << q("以下为信息详情：") << q("墨禾：");
    QTest::newRow("no prompt") << true << false << QString() << QString() << QString() << q("墨禾：");
    QTest::newRow("own prompt and title")
        << true << true << q("请粘贴文章：") << q("导入") << q("请粘贴文章：") << q("导入");
}

void TextDialogTest::prompt_and_title_defaults()
{
    QFETCH(bool, edit);
    QFETCH(bool, prompt_given);
    QFETCH(QString, prompt);
    QFETCH(QString, title);
    QFETCH(QString, shown_prompt);
    QFETCH(QString, shown_title);

    ScriptedServices services;
    std::string result;
    TextDialogOptions options = edit_options(edit ? &result : nullptr);
    if (prompt_given)
        options.prompt = from_qstring(prompt);
    options.title = from_qstring(title);
    ModalDriver driver([&](QWidget* dialog) {
        auto* prompt_box = part<QTextEdit>(dialog, "编辑框提示");
        QCOMPARE(prompt_box->toPlainText(), shown_prompt);
        QCOMPARE(prompt_box->isReadOnly(), true);
        // The prompt is bold only in the read-only viewer.
        QCOMPARE(prompt_box->font().bold(), !edit);
        QCOMPARE(dialog->windowTitle(), shown_title);
        click(dialog, "按钮取消");
    });
    show_text_dialog(services, "", options);
    QVERIFY(driver.acted());
}

void TextDialogTest::accepting_hands_back_the_edited_text()
{
    ScriptedServices services;
    std::string result = "old";
    ModalDriver driver([](QWidget* dialog) {
        QPlainTextEdit* body = body_of(dialog);
        QVERIFY(!body->isReadOnly());
        QVERIFY(part(dialog, "外形框")->isVisible());
        QCOMPARE(part<QPushButton>(dialog, "按钮取消")->text(), q("取消"));
        type_at_end(body, q("x"));
        // Return in an editable body inserts a line break, while in the viewer it presses the
        // default button.
        QTest::keyClick(body, Qt::Key_Return); // a new line, not the default button
        type_at_end(body, q("三"));
        QVERIFY(dialog->isVisible());
        click(dialog, "按钮确定");
    });
    QVERIFY(show_text_dialog(services, text("一\r\n二"), edit_options(&result)));
    QVERIFY(driver.acted());
    // The typed line feed comes back as CR LF, matching the line ends of the initial text.
    QCOMPARE(result, text("一\r\n二x\r\n三"));
    QVERIFY(services.messages().empty());
}

void TextDialogTest::closing_without_accepting_leaves_the_result_data()
{
    QTest::addColumn<bool>("edit");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("how"); // 0 "取消", 1 the close control, 2 Escape
    QTest::addColumn<bool>("asked");

    // The Cancel button discards edits without asking. The close control and Escape ask only when
    // the body differs from the initial text, and a viewer never asks.
    QTest::newRow("edited, cancel button: no question") << true << q("x") << 0 << false;
    QTest::newRow("edited, close control: asks") << true << q("x") << 1 << true;
    QTest::newRow("edited, Escape: asks") << true << q("x") << 2 << true;
    QTest::newRow("unchanged, close control: closes") << true << QString() << 1 << false;
    QTest::newRow("read-only, close control: closes") << false << QString() << 1 << false;
}

void TextDialogTest::closing_without_accepting_leaves_the_result()
{
    QFETCH(bool, edit);
    QFETCH(QString, typed);
    QFETCH(int, how);
    QFETCH(bool, asked);

    ScriptedServices services;
    std::string result = "kept";
    ModalDriver driver([&](QWidget* dialog) {
        type_at_end(body_of(dialog), typed);
        const auto close = [&] {
            if (how == 0)
                click(dialog, "按钮取消");
            else if (how == 1)
                dialog->close();
            else
                QTest::keyClick(dialog, Qt::Key_Escape);
        };
        if (asked) {
            // The first answer, No, must leave the dialog open. The second, Yes, lets the same way
            // of closing go through.
            services.queue_answer(MessageAnswer::no);
            close();
            QVERIFY(dialog->isVisible()); // "No" keeps the dialog open
            services.queue_answer(MessageAnswer::yes);
        }
        close();
        QVERIFY(!dialog->isVisible());
    });
    QVERIFY(!show_text_dialog(services, "initial", edit_options(edit ? &result : nullptr)));
    QVERIFY(driver.acted());
    QCOMPARE(result, "kept");
    // Two identical questions are shown when asking is expected, and both queued answers must be
    // used up. The result keeps "kept" in every case.
    QCOMPARE(services.messages().size(), asked ? 2u : 0u);
    for (const ShownMessage& message : services.messages()) {
        QCOMPARE(message.text, q("内容已被改动，是否要放弃？"));
        QCOMPARE(message.title, q("墨禾："));
        QCOMPARE(message.buttons, MessageButtons::yes_no);
        QCOMPARE(message.icon, MessageIcon::information);
    }
    QCOMPARE(services.unanswered_questions(), 0);
}

void TextDialogTest::tool_buttons_clear_restore_and_paste()
{
    ScriptedServices services;
    services.set_clipboard_text(q("剪贴板\n第二行"));
    std::string result;
    ModalDriver driver([](QWidget* dialog) {
        QPlainTextEdit* body = body_of(dialog);
        // Clear empties the body. Restore brings back the initial text, with its CR LF shown as
        // line feeds.
        click(dialog, "按钮清空");
        QCOMPARE(body->toPlainText(), QString());
        click(dialog, "按钮恢复");
        QCOMPARE(body->toPlainText(), q("起始\n文本"));
        type_at_end(body, q("!"));
        // Paste replaces the whole body with the clipboard, so the typed "!" is gone too.
        click(dialog, "按钮粘贴");
        QCOMPARE(body->toPlainText(), q("剪贴板\n第二行"));
        // Restoring brings back the initial text, so closing asks nothing.
        click(dialog, "按钮恢复");
        dialog->close();
        QVERIFY(!dialog->isVisible());
    });
    QVERIFY(!show_text_dialog(services, text("起始\r\n文本"), edit_options(&result)));
    QVERIFY(driver.acted());
    QVERIFY(services.messages().empty());
}

void TextDialogTest::restoring_an_empty_initial_text_only_says_so()
{
    ScriptedServices services;
    std::string result;
    ModalDriver driver([&](QWidget* dialog) {
        type_at_end(body_of(dialog), q("typed"));
        // With an empty initial text, Restore leaves the typed body as it is and shows a single OK
        // notice instead.
        click(dialog, "按钮恢复");
        QCOMPARE(body_of(dialog)->toPlainText(), q("typed"));
        QCOMPARE(services.messages().size(), 1u);
        click(dialog, "按钮确定");
    });
    QVERIFY(show_text_dialog(services, "", edit_options(&result)));
    // The typed text is still handed back on OK.
    QCOMPARE(result, "typed");
    const ShownMessage& notice = services.messages().at(0);
    QCOMPARE(notice.text, q("启动值为空！"));
    QCOMPARE(notice.title, q("墨禾："));
    QCOMPARE(notice.buttons, MessageButtons::ok);
    QCOMPARE(notice.icon, MessageIcon::information);
}

void TextDialogTest::import_buttons_shown_as_asked_data()
{
    QTest::addColumn<int>("buttons");
    QTest::addColumn<bool>("contents");
    QTest::addColumn<bool>("paths");

    // import_buttons acts as a value, not as flags to combine. 1 shows the contents button, 2 the
    // paths button and 3 both, while any other value, 4 and -1 included, shows neither.
    QTest::newRow("none") << 0 << false << false;
    QTest::newRow("contents") << 1 << true << false;
    QTest::newRow("paths") << 2 << false << true;
    QTest::newRow("both") << 3 << true << true;
    QTest::newRow("other value: neither") << 4 << false << false;
    QTest::newRow("negative: neither") << -1 << false << false;
}

void TextDialogTest::import_buttons_shown_as_asked()
{
    QFETCH(int, buttons);
    QFETCH(bool, contents);
    QFETCH(bool, paths);

    ScriptedServices services;
    std::string result;
    TextDialogOptions options = edit_options(&result);
    options.import_buttons = static_cast<ImportButtons>(buttons);
    ModalDriver driver([&](QWidget* dialog) {
        QCOMPARE(part<QPushButton>(dialog, "按钮文件")->isVisible(), contents);
        QCOMPARE(part<QPushButton>(dialog, "按钮文件名")->isVisible(), paths);
        QCOMPARE(part<QPushButton>(dialog, "按钮文件")->text(), q("内容"));
        QCOMPARE(part<QPushButton>(dialog, "按钮文件名")->text(), q("文件名"));
        // Restore, Clear and Paste show in edit mode whatever import_buttons holds.
        for (const char* always : { "按钮恢复", "按钮清空", "按钮粘贴" })
            QVERIFY(part(dialog, always)->isVisible());
        click(dialog, "按钮取消");
    });
    show_text_dialog(services, "", options);
    QVERIFY(driver.acted());
}

void TextDialogTest::importing_paths_appends_one_line_each()
{
    ScriptedServices services;
    const QString first = QDir::tempPath() + q("/文章一.txt");
    const QString second = QDir::tempPath() + q("/b.html");
    // Only one batch of files is queued, so the second click's request gets none and counts as
    // cancelled.
    services.queue_open_files({ first, second });
    std::string result;
    TextDialogOptions options = edit_options(&result);
    options.import_buttons = ImportButtons::both;
    ModalDriver driver([](QWidget* dialog) {
        click(dialog, "按钮文件名");
        click(dialog, "按钮文件名"); // cancelled: nothing more
        click(dialog, "按钮确定");
    });
    QVERIFY(show_text_dialog(services, text("已有\r\n"), options));
    // Each chosen path is appended with CR LF after it. The initial text already ends in one, so
    // the paths start on a new line.
    QCOMPARE(result, text("已有\r\n") + from_qstring(first) + "\r\n" + from_qstring(second) + "\r\n");
    // Both clicks open a file request, the cancelled one included. The filter passed is the '|'
    // form that qt_file_filter converts.
    QCOMPARE(services.file_requests().size(), 2u);
    QCOMPARE(services.file_requests()[0].title, q("选择多个文件，将导入其文件路径"));
    QCOMPARE(services.file_requests()[0].filter, q("文本文本|*.txt;*.text;*.ini;*.htn;*.html|全部文件|*.*"));
}

void TextDialogTest::importing_contents_takes_bytes_up_to_zero()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const auto write = [&](const char* name, const QByteArray& bytes) {
        QFile file(folder.filePath(q(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    const std::string chinese = text("中文");
    // The file carries bytes after a zero byte, and only the bytes before it may be imported.
    write("a.txt", QByteArray::fromStdString(chinese) + QByteArray("\0after zero", 11));
    write("b.ini", "k=v\r\n");

    ScriptedServices services;
    // A path that cannot be opened sits between the two real files.
    services.queue_open_files(
        { folder.filePath(q("a.txt")), folder.filePath(q("missing.txt")), folder.filePath(q("b.ini")) });
    std::string result;
    TextDialogOptions options = edit_options(&result);
    options.import_buttons = ImportButtons::contents;
    ModalDriver driver([](QWidget* dialog) {
        click(dialog, "按钮文件");
        click(dialog, "按钮确定");
    });
    // The expected result is "x", then 中文 with CR LF from a.txt, a lone CR LF for the missing
    // file, and k=v with its own CR LF plus one more, since CR LF follows every file even when it
    // already ends in one.
    QVERIFY(show_text_dialog(services, "x", options));
    // No line break of its own before the first import; a missing file adds an empty line.
    QCOMPARE(result, "x" + chinese + "\r\n\r\nk=v\r\n\r\n");
    QCOMPARE(services.file_requests().at(0).title, q("选择多个文件，将导入其文件内容"));
}

void TextDialogTest::second_dialog_while_one_is_open_shows_nothing()
{
    ScriptedServices services;
    std::string result = "kept";
    ModalDriver driver([&](QWidget* dialog) {
        // A second call while the first dialog is open returns false at once, shows nothing and
        // leaves result unchanged.
        QVERIFY(!show_text_dialog(services, "second", edit_options(&result)));
        QCOMPARE(QApplication::activeModalWidget(), dialog);
        click(dialog, "按钮取消");
    });
    // Empty options make the first dialog a viewer, so closing it returns false.
    QVERIFY(!show_text_dialog(services, "first", {}));
    QVERIFY(driver.acted());
    QCOMPARE(result, "kept");

    // Once closed, the next one opens.
    ModalDriver next([](QWidget* dialog) { click(dialog, "按钮确定"); });
    QVERIFY(show_text_dialog(services, "third", edit_options(&result)));
    // Accepting unchanged text hands it back exactly as it came in.
    QCOMPARE(result, "third");
}

void TextDialogTest::requested_body_size_and_appearance()
{
    ScriptedServices services;
    std::string result;
    TextDialogOptions options = edit_options(&result);
    // Width is 300 + 2 × 8 = 316, and height is 0 for the prompt + 16 + 200 + 24 + 24 = 264. The
    // body fills 264 − 16 − 34 = 214 px between its top at 8 + 0 + 8 = 16 and the 34 px tool row.
    options.body_width = 300;
    options.body_height = 200;
    options.margin = 8;
    // both_scroll_bars turns line wrapping off and keeps both scroll bars showing.
    options.both_scroll_bars = true;
    // Read-only input with a result pointer keeps the edit-mode controls but locks the body, and
    // OK still returns the unchanged text.
    options.input_mode = InputMode::read_only;
    ModalDriver driver([](QWidget* dialog) {
        // Width: body and two margins; height: prompt, two margins, body, three margins, a button.
        QCOMPARE(dialog->size(), QSize(300 + 16, 0 + 16 + 200 + 24 + 24));
        QPlainTextEdit* body = body_of(dialog);
        QCOMPARE(body->geometry(), QRect(8, 16, 300, 264 - 16 - 34));
        QCOMPARE(body->lineWrapMode(), QPlainTextEdit::NoWrap);
        QCOMPARE(body->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QCOMPARE(body->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        // Read-only input in edit mode: the tool row and "确定" stay.
        QVERIFY(body->isReadOnly());
        QVERIFY(part(dialog, "外形框")->isVisible());
        QVERIFY(part(dialog, "按钮确定")->isVisible());
        click(dialog, "按钮确定");
    });
    QVERIFY(show_text_dialog(services, "fixed", options));
    QCOMPARE(result, "fixed");

    // The same options with maximized set open the dialog maximized.
    options.maximized = true;
    ModalDriver maximized([](QWidget* dialog) {
        QVERIFY(dialog->windowState() & Qt::WindowMaximized);
        click(dialog, "按钮取消");
    });
    show_text_dialog(services, "", options);
    QVERIFY(maximized.acted());
}

void TextDialogTest::owner_that_is_gone_counts_as_none()
{
    ScriptedServices services;
    TextDialogOptions options;
    auto* owner = new QWidget;
    owner->show();
    // While the owner exists, the dialog is parented to it.
    options.owner = owner;
    ModalDriver owned([owner](QWidget* dialog) {
        QCOMPARE(dialog->parentWidget(), owner);
        click(dialog, "按钮取消");
    });
    show_text_dialog(services, "", options);
    QVERIFY(owned.acted());

    // After the owner is deleted, the same options give a dialog with no parent.
    delete owner;
    ModalDriver ownerless([](QWidget* dialog) {
        QCOMPARE(dialog->parentWidget(), nullptr);
        click(dialog, "按钮取消");
    });
    show_text_dialog(services, "", options);
    QVERIFY(ownerless.acted());
}

void TextDialogTest::message_box_title_and_icon()
{
    ScriptedServices services;
    services.queue_answer(MessageAnswer::yes);
    // With no title given, show_message uses 墨禾：. The yes/no box returns the queued Yes, and the
    // OK-only box returns ok without a queued answer.
    QCOMPARE(show_message(services, text("继续吗？"), MessageButtons::yes_no), MessageAnswer::yes);
    QCOMPARE(show_message(services, text("完成"), MessageButtons::ok, text("信息：")), MessageAnswer::ok);
    QCOMPARE(services.messages().size(), 2u);
    QCOMPARE(services.messages()[0].text, q("继续吗？"));
    QCOMPARE(services.messages()[0].title, q("墨禾："));
    QCOMPARE(services.messages()[1].title, q("信息："));
    // Both boxes carry the information icon.
    for (const ShownMessage& message : services.messages())
        QCOMPARE(message.icon, MessageIcon::information);
}

QTEST_MAIN(TextDialogTest)
#include "text_dialog_test.moc"
