/*
 * Tests the main window against a scripted translator rather than the engine. Bench writes an
 * optional settings file, opens a ConfigStore over it, and builds windows whose translator counts
 * calls, records the settings and source it got, runs a test hook mid-call and returns a scripted
 * answer. Because the translation runs inside the click, tests act from `during_call` to see the
 * window mid-translation: its caption, enabled buttons, closing or deletion. Reopening the store
 * and window stands for a program restart, and the settings file's bytes show what closing wrote.
 * Further tests feed service events through the hooks in TranslationSettings and cover the status
 * line, cancelling, shortcuts, focus, accessibility, layout fitting and the batch window.
 */
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QWheelEvent>

#include "config/config_store.h"
#include "support/ui/modal_driver.h"
#include "support/ui/scripted_services.h"
#include "text/pump_events.h"
#include "text/unicode_conversion.h"
#include "ui/batch/batch_window.h"
#include "ui/dialog/qt_text.h"
#include "ui/main/help_text.h"
#include "ui/main/main_window.h"
#include "ui/main/service_session.h"

using namespace qj;

namespace {

QString q(const char* utf8) { return QString::fromUtf8(utf8); }
std::string text(const char* utf8) { return utf8_to_text(utf8); }
// The length is passed explicitly, so every byte of the string is copied, embedded zero bytes
// included.
QByteArray bytes(const std::string& text) { return QByteArray(text.data(), static_cast<qsizetype>(text.size())); }

// Finds a child by object name and aborts the run with qFatal when it is absent; each accessor
// below goes through it.
template <typename T = QWidget> T* part(QWidget* window, const char* name)
{
    T* found = window->findChild<T*>(q(name));
    if (!found)
        qFatal("the window has no control %s", name);
    return found;
}

QRadioButton* normal_mode(QWidget* w) { return part<QRadioButton>(w, "单选框普通模式"); }
QRadioButton* professional_mode(QWidget* w) { return part<QRadioButton>(w, "单选框专业模式"); }
QComboBox* source_language(QWidget* w) { return part<QComboBox>(w, "组合框来源语言"); }
QComboBox* target_language(QWidget* w) { return part<QComboBox>(w, "组合框目标语言"); }
QComboBox* translation_option(QWidget* w) { return part<QComboBox>(w, "组合框翻译选项"); }
QLineEdit* minimum_box(QWidget* w) { return part<QLineEdit>(w, "编辑框最少字数"); }
QPushButton* translate_button(QWidget* w) { return part<QPushButton>(w, "按钮处理"); }
QPlainTextEdit* source_box(QWidget* w) { return part<QPlainTextEdit>(w, "编辑框原文"); }
QPlainTextEdit* result_box(QWidget* w) { return part<QPlainTextEdit>(w, "编辑框结果"); }
QLabel* status_line(QWidget* w) { return part<QLabel>(w, "标签状态"); }

// QTest::mouseClick presses and releases at the control's centre, so the control reacts through
// its mouse handlers as it would to a user, not through a direct click() call.
void click(QWidget* window, const char* name) { QTest::mouseClick(part(window, name), Qt::LeftButton); }

// The four boxes whose enabled state follows the mode, in this order: source, target, option, minimum.
QList<bool> mode_boxes_enabled(QWidget* w)
{
    // Returned as one list, so a single QCOMPARE against a literal reports all four states
    // together.
    return { source_language(w)->isEnabled(), target_language(w)->isEnabled(), translation_option(w)->isEnabled(),
        minimum_box(w)->isEnabled() };
}

// Four file addresses that differ only in their fragment, so opened_addresses shows exactly which
// page each control asked for.
WebPages test_pages()
{
    return { QStringLiteral("file:///pages/q.html#home"), QStringLiteral("file:///pages/q.html#contact"),
        QStringLiteral("file:///pages/q.html#site"), QStringLiteral("file:///pages/q.html#video") };
}

// A settings file in a temporary folder, scripted platform services, and main windows over them whose translator
// records what it was asked, first lets the test act (`during_call`, with the 1-based call number) and then
// answers with `answer` (by default the text with "译:" in front).
class Bench
{
public:
    // Given settings text, the constructor writes it, through text(), into the settings file
    // before the store first opens it; without it the store opens a file that does not exist yet.
    explicit Bench(const char* settings_utf8 = nullptr)
    {
        set_pump_events_hook([] { QCoreApplication::processEvents(); });
        if (settings_utf8) {
            QFile file(settings_path());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes(text(settings_utf8)));
        }
        open_store();
    }
    ~Bench()
    {
        // window_ is a QPointer: if a test has already destroyed the window it is null, and the
        // delete does nothing.
        delete window_;
        set_pump_events_hook({});
    }

    // The path stays the same for the Bench's lifetime, so each open_store reads what the previous
    // window wrote there.
    QString settings_path() const { return dir_.filePath(q("墨禾·青简通.ini")); }
    QString folder() const { return dir_.path(); }
    QByteArray settings_bytes() const
    {
        QFile file(settings_path());
        // If the file cannot be opened, the result is a fixed marker rather than an empty array,
        // so comparisons with expected settings text fail instead of matching nothing.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    ScriptedServices& services() { return services_; }
    ConfigStore& store() { return *store_; }

    // A new program start: a fresh store over the same settings file.
    void open_store()
    {
        // The window goes first: it was built over the current store, which reset() destroys on
        // the next line.
        delete window_;
        store_.reset();
        store_ = std::make_unique<ConfigStore>();
        QVERIFY(store_->open_file(from_qstring(settings_path())));
    }

    MainWindow* open_window()
    {
        // The translator captures `this`, so it reads during_call and answer as they are at each
        // call; tests may replace them between clicks.
        window_ = new MainWindow(
            *store_, services_,
            [this](std::string_view source, const TranslationSettings& settings, TranslationReport* report) {
                // Each call is recorded before during_call runs, so during_call can reach this
                // call's settings, and with them its hooks, through asked.back().
                ++calls;
                asked.push_back(settings);
                sources.emplace_back(source);
                if (during_call)
                    during_call(calls);
                // answer receives the report pointer as well, so a test can fill in the report the
                // window reads once the call returns.
                return answer ? answer(source, report) : text("译:") + std::string(source);
            },
            test_pages());
        window_->show();
        return window_;
    }

    MainWindow* window() { return window_.data(); }

    // Counts translator calls over every window this Bench opened; asked and sources are indexed
    // by call number minus one.
    int calls = 0;
    std::vector<TranslationSettings> asked;
    std::vector<std::string> sources;
    // Receives the 1-based call number, so a test can act on one call alone, for example only the
    // first article of a batch.
    std::function<void(int call)> during_call;
    std::function<std::string(std::string_view source, TranslationReport* report)> answer;

private:
    QTemporaryDir dir_;
    std::unique_ptr<ConfigStore> store_;
    ScriptedServices services_;
    QPointer<MainWindow> window_;
};

// Many long lines, so that both scroll bars of a box have room to move.
QString long_text()
{
    // Each line is "line N " followed by 200 'x' characters, more than 200 in all, which gives a
    // horizontal range; 300 lines give the vertical one.
    QStringList lines;
    for (int i = 0; i < 300; ++i)
        lines << QStringLiteral("line %1 ").arg(i) + QString(200, QLatin1Char('x'));
    return lines.join(QLatin1Char('\n'));
}

void send_wheel(QWidget* target, int delta)
{
    // The event is aimed at the centre of target. A negative angle delta such as -120 is one wheel
    // notch towards the end of the text, and sendEvent delivers it at once, to target alone.
    const QPointF at(target->width() / 2.0, target->height() / 2.0);
    QWheelEvent wheel(at, target->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
        Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &wheel);
}

// `count` one-line articles named 1.txt, 2.txt, ... in `folder`.
QStringList write_articles(const QString& folder, int count)
{
    QStringList paths;
    for (int i = 1; i <= count; ++i) {
        // Articles are named 1.txt, 2.txt, ... and hold "article N" with no line end, which is the
        // exact source text the batch tests expect the translator to receive.
        paths << QDir(folder).filePath(QStringLiteral("%1.txt").arg(i));
        QFile file(paths.back());
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write the test article %s", qPrintable(paths.back()));
        file.write("article " + QByteArray::number(i));
    }
    return paths;
}

} // namespace

class MainWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void first_start_shows_the_form_as_laid_out();
    void controls_sit_where_the_layout_puts_them_data();
    void controls_sit_where_the_layout_puts_them();
    void modes_switch_the_boxes();
    void neither_mode_checked_disables_all_four_and_translates_normally();
    void translation_takes_the_current_choices_data();
    void translation_takes_the_current_choices();
    void minimum_is_read_as_a_leading_whole_number_data();
    void minimum_is_read_as_a_leading_whole_number();
    void swap_exchanges_the_languages_data();
    void swap_exchanges_the_languages();
    void paste_and_copy_go_through_the_clipboard();
    void caption_shows_a_running_translation_data();
    void caption_shows_a_running_translation();
    void second_click_during_a_translation_starts_no_other();
    void status_line_tells_of_untranslated_pieces();
    void closing_writes_the_settings_and_the_next_start_restores_them();
    void stored_positions_outside_the_lists_leave_no_selection();
    void result_box_follows_the_source_box_scroll_bars_only();
    void banner_turns_at_586_and_259();
    void help_opens_a_read_only_text_dialog_data();
    void help_opens_a_read_only_text_dialog();
    void web_buttons_and_links_open_their_pages_data();
    void web_buttons_and_links_open_their_pages();
    void batch_window_opens_once_and_comes_to_the_front();
    void closing_during_a_translation_saves_and_ends_after_it();
    void window_deleted_during_a_translation_is_not_used_again();
    void batch_articles_take_the_choices_shown_at_their_turn();
    void closing_during_a_batch_run_waits_for_the_current_article();

    void status_line_follows_the_service_data();
    void status_line_follows_the_service();
    void memory_problem_is_told_once();
    void cancel_stops_the_running_translation_data();
    void cancel_stops_the_running_translation();
    void shortcuts_reach_their_actions();
    void tab_leaves_the_text_boxes_and_reaches_the_pictures();
    void every_control_has_an_accessible_name();
    void banner_rests_while_nobody_looks();
    void small_screen_shrinks_the_text_boxes_only();
    void translation_and_batch_run_do_not_nest();
    void batch_window_opens_once_after_a_double_click();
    void text_file_dropped_on_the_source_box_is_loaded_data();
    void text_file_dropped_on_the_source_box_is_loaded();
    void service_settings_apply_from_the_next_translation();
    void bilingual_result_keeps_each_source_line();
};

void MainWindowTest::first_start_shows_the_form_as_laid_out()
{
    Bench bench;
    MainWindow* w = bench.open_window();

    QCOMPARE(w->windowTitle(), q("墨禾·青简通 v1.05 - 普通翻译模式和专业翻译模式"));
    QVERIFY(normal_mode(w)->isChecked());
    QVERIFY(!professional_mode(w)->isChecked());
    QCOMPARE(normal_mode(w)->text(), q("普通模式(句子翻译)"));
    QCOMPARE(professional_mode(w)->text(), q("专业模式(词组翻译)"));
    // On first start only the two language boxes are enabled; the option and minimum boxes belong
    // to professional mode.
    QCOMPARE(mode_boxes_enabled(w), (QList<bool> { true, true, false, false }));

    QStringList languages;
    for (int i = 0; i < source_language(w)->count(); ++i)
        languages << source_language(w)->itemText(i);
    QCOMPARE(languages, q("简体 繁体 英文 日文 法文 俄文 德语 意大利文").split(QLatin1Char(' ')));
    QCOMPARE(target_language(w)->count(), 8);
    QCOMPARE(source_language(w)->currentText(), q("简体"));
    QCOMPARE(target_language(w)->currentText(), q("英文"));
    QStringList options;
    for (int i = 0; i < translation_option(w)->count(); ++i)
        options << translation_option(w)->itemText(i);
    QCOMPARE(options, q("中文到英文 中文到无空格英文 英文到简体 英文到繁体").split(QLatin1Char(' ')));
    QCOMPARE(translation_option(w)->currentIndex(), 0);
    QCOMPARE(minimum_box(w)->text(), q("0"));
    QCOMPARE(minimum_box(w)->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);

    const std::pair<const char*, const char*> captions[] = {
        { "标签3", "待翻译原文：" },
        { "标签4", "翻译结果：" },
        { "标签16", "来源语言：" },
        { "标签15", "目标语言：" },
        { "标签1", "翻译选项：" },
        { "标签2", "最小字数：" },
        { "超级链接框操作", "疑点说明" },
        { "超级链接框更新", "软件主页" },
        { "超级链接框批量翻译器", "批量翻译器" },
    };
    for (const auto& [name, caption] : captions)
        QCOMPARE(part<QLabel>(w, name)->text(), q(caption));
    for (const auto& [name, caption] :
        { std::pair { "按钮粘贴原文", "粘贴原文" }, std::pair { "按钮复制结果", "复制结果" },
            std::pair { "按钮交换", "<>" }, std::pair { "按钮处理", "翻译" } })
        QCOMPARE(part<QPushButton>(w, name)->text(), q(caption));
    QVERIFY(source_box(w)->toPlainText().isEmpty());
    QVERIFY(result_box(w)->toPlainText().isEmpty());
    QVERIFY(status_line(w)->text().isEmpty());

    // The timer ticks every 20 ms but runs only while the window is active; activation arrives
    // through the window system, hence QTRY_VERIFY rather than an immediate check.
    auto* timer = part<QTimer>(w, "时钟官网");
    QCOMPARE(timer->interval(), 20);
    w->activateWindow();
    QTRY_VERIFY(timer->isActive()); // it slides while the window is active
}

void MainWindowTest::controls_sit_where_the_layout_puts_them_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry"); // within the parent: the window, or the header strip for its pictures
    // Rows are named after their control, so a wrong geometry reports which control moved.
    const std::pair<const char*, QRect> places[] = {
        { "图片框1", QRect(0, 0, 896, 88) },
        { "标签13", QRect(0, 88, 1000, 2) },
        { "编辑框原文", QRect(9, 128, 430, 440) },
        { "编辑框结果", QRect(451, 128, 430, 440) },
        { "按钮处理", QRect(585, 581, 296, 56) },
        { "图片框操作", QRect(16, 0, 64, 64) },
        { "图片框更新", QRect(96, 0, 64, 64) },
        { "图片框QQ", QRect(176, 0, 64, 64) },
        { "图片框批量翻译器", QRect(800, 0, 64, 64) },
        { "图片框官网", QRect(376, 12, 195, 64) },
    };
    for (const auto& [name, geometry] : places)
        QTest::newRow(name) << q(name) << geometry;
}

void MainWindowTest::controls_sit_where_the_layout_puts_them()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    Bench bench;
    MainWindow* w = bench.open_window();
    // Stopping the timer straight away keeps the banner at its laid-out place, which the banner
    // row checks.
    part<QTimer>(w, "时钟官网")->stop();

    QCOMPARE(w->findChild<QWidget*>(name)->geometry(), geometry);
    auto* swap = part(w, "按钮交换");
    QCOMPARE(swap->size(), QSize(24, 22));
    // The swap button must sit strictly between the two language boxes, clear of both.
    QVERIFY(swap->x() > source_language(w)->geometry().right() && swap->geometry().right() < target_language(w)->x());
    // The four links under the header pictures share one row at y 64.
    for (const char* link : { "超级链接框操作", "超级链接框更新", "超级链接框QQ", "超级链接框批量翻译器" })
        QCOMPARE(part(w, link)->y(), 64);
}

void MainWindowTest::modes_switch_the_boxes()
{
    Bench bench;
    MainWindow* w = bench.open_window();

    QTest::mouseClick(professional_mode(w), Qt::LeftButton);
    QVERIFY(!normal_mode(w)->isChecked());
    QCOMPARE(mode_boxes_enabled(w), (QList<bool> { false, false, true, true }));
    QTest::mouseClick(normal_mode(w), Qt::LeftButton);
    QVERIFY(!professional_mode(w)->isChecked());
    QCOMPARE(mode_boxes_enabled(w), (QList<bool> { true, true, false, false }));
}

void MainWindowTest::neither_mode_checked_disables_all_four_and_translates_normally()
{
    // With both mode keys stored unchecked the window checks neither button and disables all four
    // boxes, yet it still translates in normal mode with the stored languages 3 and 4.
    Bench bench("[主界面]\r\n来源语言=3\r\n目标语言=4\r\n专业模式(词组翻译)=假\r\n普通模式(句子翻译)=假");
    MainWindow* w = bench.open_window();

    QVERIFY(!normal_mode(w)->isChecked());
    QVERIFY(!professional_mode(w)->isChecked());
    QCOMPARE(mode_boxes_enabled(w), (QList<bool> { false, false, false, false }));
    click(w, "按钮处理");
    QCOMPARE(bench.calls, 1);
    QVERIFY(!bench.asked[0].professional_mode);
    QCOMPARE(bench.asked[0].source_language, 3);
    QCOMPARE(bench.asked[0].target_language, std::optional<int>(4));
}

void MainWindowTest::translation_takes_the_current_choices_data()
{
    QTest::addColumn<bool>("professional");
    QTest::addColumn<int>("source");
    QTest::addColumn<int>("target");
    QTest::addColumn<int>("option");
    QTest::addColumn<QString>("minimum");
    // Values are list positions; the professional row chooses option 2 and minimum 4, the choices
    // that mode enables.
    QTest::newRow("normal, first start") << false << 0 << 2 << 0 << q("0");
    QTest::newRow("normal, other languages") << false << 7 << 1 << 3 << q("5");
    QTest::newRow("professional") << true << 0 << 2 << 2 << q("4");
}

void MainWindowTest::translation_takes_the_current_choices()
{
    QFETCH(bool, professional);
    QFETCH(int, source);
    QFETCH(int, target);
    QFETCH(int, option);
    QFETCH(QString, minimum);
    Bench bench;
    MainWindow* w = bench.open_window();
    if (professional)
        QTest::mouseClick(professional_mode(w), Qt::LeftButton);
    // setCurrentIndex works on a disabled box too, so the professional row checks that the
    // languages are still passed while their boxes are off.
    source_language(w)->setCurrentIndex(source);
    target_language(w)->setCurrentIndex(target);
    translation_option(w)->setCurrentIndex(option);
    minimum_box(w)->setText(minimum);
    source_box(w)->setPlainText(q("第一行\n第二行"));

    click(w, "按钮处理");
    QCOMPARE(bench.calls, 1);
    const TranslationSettings& asked = bench.asked[0];
    QCOMPARE(asked.professional_mode, professional);
    QCOMPARE(asked.source_language, source);
    QCOMPARE(asked.target_language, std::optional<int>(target));
    QCOMPARE(asked.translation_option, option);
    QCOMPARE(asked.min_phrase_length, minimum.toInt());
    // Every row expects a single cycle that stops at the target; a translation from the main
    // window sets neither value itself.
    QCOMPARE(asked.cycle_count, 1);
    QVERIFY(asked.stop_at_target);
    // The source as an edit box gives it (CR LF between lines); the answer replaces the result box.
    QCOMPARE(bench.sources[0], text("第一行\r\n第二行"));
    // The answer still carries CR LF between its lines, yet the box reads back with a bare line
    // feed.
    QCOMPARE(result_box(w)->toPlainText(), q("译:第一行\n第二行"));
}

void MainWindowTest::minimum_is_read_as_a_leading_whole_number_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("minimum");
    // Only the leading digits count: "12abc" gives 12, "abc" and empty give 0, full-width digits
    // count as digits, and leading blanks are skipped.
    QTest::newRow("12abc") << q("12abc") << 12;
    QTest::newRow("abc") << q("abc") << 0;
    QTest::newRow("empty") << QString() << 0;
    QTest::newRow("full-width digits") << q("１２") << 12;
    QTest::newRow("leading blanks") << q("  7") << 7;
}

void MainWindowTest::minimum_is_read_as_a_leading_whole_number()
{
    QFETCH(QString, stored);
    QFETCH(int, minimum);
    // toStdString gives UTF-8, so the full-width digits reach the settings file intact.
    const std::string settings = "[主界面]\r\n最少字数=" + stored.toStdString();
    Bench bench(settings.c_str());
    MainWindow* w = bench.open_window();

    QCOMPARE(minimum_box(w)->text(), stored); // shown as stored
    // current_choices parses the box text when asked; the box itself keeps the stored text as it
    // was.
    QCOMPARE(w->current_choices().min_phrase_length, minimum);
}

void MainWindowTest::swap_exchanges_the_languages_data()
{
    QTest::addColumn<bool>("professional");
    QTest::addColumn<int>("source");
    QTest::addColumn<int>("target");
    QTest::newRow("different") << false << 0 << 2;
    // Equal positions make the swap a no-op; the professional row swaps while both language boxes
    // are disabled.
    QTest::newRow("same language") << false << 3 << 3;
    QTest::newRow("while the boxes are disabled") << true << 5 << 1;
}

void MainWindowTest::swap_exchanges_the_languages()
{
    QFETCH(bool, professional);
    QFETCH(int, source);
    QFETCH(int, target);
    Bench bench;
    MainWindow* w = bench.open_window();
    if (professional)
        QTest::mouseClick(professional_mode(w), Qt::LeftButton);
    source_language(w)->setCurrentIndex(source);
    target_language(w)->setCurrentIndex(target);

    // Two swaps must restore the start, so a swap that copied only one side fails the second
    // check.
    click(w, "按钮交换");
    QCOMPARE(source_language(w)->currentIndex(), target);
    QCOMPARE(target_language(w)->currentIndex(), source);
    click(w, "按钮交换");
    QCOMPARE(source_language(w)->currentIndex(), source);
    QCOMPARE(target_language(w)->currentIndex(), target);
}

void MainWindowTest::paste_and_copy_go_through_the_clipboard()
{
    Bench bench;
    MainWindow* w = bench.open_window();

    // The clipboard's CR LF appears in the box as a bare line break, and the translator receives
    // CR LF again when the text is read back out.
    bench.services().set_clipboard_text(q("甲\r\n乙"));
    click(w, "按钮粘贴原文");
    QCOMPARE(source_box(w)->toPlainText(), q("甲\n乙"));
    click(w, "按钮处理");
    QCOMPARE(bench.sources[0], text("甲\r\n乙"));

    // The clipboard is emptied first, so the next check proves that copying wrote the result
    // there.
    bench.services().set_clipboard_text(QString());
    click(w, "按钮复制结果");
    QCOMPARE(bench.services().clipboard_text(), q("译:甲\n乙"));

    click(w, "按钮粘贴原文"); // the clipboard holds the result now
    QCOMPARE(source_box(w)->toPlainText(), q("译:甲\n乙"));
    // Pasting an empty clipboard empties the source box rather than leaving its text in place.
    bench.services().set_clipboard_text(QString());
    click(w, "按钮粘贴原文");
    QVERIFY(source_box(w)->toPlainText().isEmpty());
}

void MainWindowTest::caption_shows_a_running_translation_data()
{
    QTest::addColumn<QString>("answer");
    QTest::newRow("a translation") << q("Hello");
    // The empty-answer row shows that an empty result still replaces the earlier text in the
    // result box.
    QTest::newRow("empty result") << QString();
}

void MainWindowTest::caption_shows_a_running_translation()
{
    QFETCH(QString, answer);
    Bench bench;
    MainWindow* w = bench.open_window();
    result_box(w)->setPlainText(q("earlier result"));
    QString during;
    bool flagged = false;
    // Runs inside the translator call, so it samples the caption and translating() while the
    // translation is under way.
    bench.during_call = [&](int) {
        during = translate_button(w)->text();
        flagged = w->translating();
    };
    bench.answer = [&](std::string_view, TranslationReport*) { return from_qstring(answer); };

    click(w, "按钮处理");
    QCOMPARE(during, q("翻译中"));
    QVERIFY(flagged);
    QCOMPARE(translate_button(w)->text(), q("翻译"));
    QVERIFY(!w->translating());
    QCOMPARE(result_box(w)->toPlainText(), answer);
}

void MainWindowTest::second_click_during_a_translation_starts_no_other()
{
    Bench bench;
    MainWindow* w = bench.open_window();
    // The nested click reaches the window while its first translation is still running; it must
    // start no second call, and the caption must still come back afterwards.
    bench.during_call = [&](int call) {
        if (call == 1)
            translate_button(w)->click();
    };

    click(w, "按钮处理");
    QCOMPARE(bench.calls, 1);
    QCOMPARE(translate_button(w)->text(), q("翻译"));
    click(w, "按钮处理"); // once it has returned, the button translates again
    QCOMPARE(bench.calls, 2);
}

void MainWindowTest::status_line_tells_of_untranslated_pieces()
{
    Bench bench;
    MainWindow* w = bench.open_window();
    // Captured by reference, so the second click's answer sees the value changed in between.
    int untranslated = 3;
    QString during;
    bench.during_call = [&](int) { during = status_line(w)->text(); };
    // The answer hands back the source unchanged and fills in only the untranslated count, so the
    // status line alone shows the difference.
    bench.answer = [&](std::string_view source, TranslationReport* report) {
        if (report)
            report->pieces_untranslated = untranslated;
        return std::string(source);
    };

    click(w, "按钮处理");
    // The count of 3 from the report appears in the message.
    QCOMPARE(status_line(w)->text(), q("有 3 段未能翻译（翻译服务无响应或回应有误），已保留原文。"));
    untranslated = 0;
    click(w, "按钮处理");
    QVERIFY(during.isEmpty()); // cleared when the next translation starts
    QVERIFY(status_line(w)->text().isEmpty());
}

void MainWindowTest::closing_writes_the_settings_and_the_next_start_restores_them()
{
    Bench bench;
    MainWindow* w = bench.open_window();
    // Closing writes every choice; comparing bytes checks the defaults (minimum 0, option 0,
    // target 2, source 0, normal mode), the key order and the CR LF line ends all at once.
    QVERIFY(w->close());
    QCOMPARE(bench.settings_bytes(),
        bytes(text("[主界面]\r\n最少字数=0\r\n翻译选项=0\r\n目标语言=2\r\n来源语言=0\r\n专业模式(词组翻译)=假\r\n"
                   "普通模式(句子翻译)=真")));

    // A restart with non-default choices in every box; the third start below must show them all
    // again.
    bench.open_store();
    w = bench.open_window();
    QTest::mouseClick(professional_mode(w), Qt::LeftButton);
    source_language(w)->setCurrentIndex(5);
    target_language(w)->setCurrentIndex(7);
    translation_option(w)->setCurrentIndex(3);
    minimum_box(w)->setText(q("12"));
    QVERIFY(w->close());

    bench.open_store();
    w = bench.open_window();
    QVERIFY(professional_mode(w)->isChecked());
    QVERIFY(!normal_mode(w)->isChecked());
    // The enabled boxes follow the restored mode as they do after a click.
    QCOMPARE(mode_boxes_enabled(w), (QList<bool> { false, false, true, true }));
    QCOMPARE(source_language(w)->currentIndex(), 5);
    QCOMPARE(target_language(w)->currentIndex(), 7);
    QCOMPARE(translation_option(w)->currentIndex(), 3);
    QCOMPARE(minimum_box(w)->text(), q("12"));
}

void MainWindowTest::stored_positions_outside_the_lists_leave_no_selection()
{
    // Position 99 lies past the eight languages, -1 lies before them, and 2.9 is not a whole
    // number.
    Bench bench("[主界面]\r\n翻译选项=2.9\r\n目标语言=-1\r\n来源语言=99");
    MainWindow* w = bench.open_window();

    QCOMPARE(source_language(w)->currentIndex(), -1);
    QCOMPARE(target_language(w)->currentIndex(), -1);
    QCOMPARE(translation_option(w)->currentIndex(), 2); // the fraction is cut off
    click(w, "按钮处理");
    // A box with no selection is passed to the translator as -1.
    QCOMPARE(bench.asked[0].source_language, -1);
    QCOMPARE(bench.asked[0].target_language, std::optional<int>(-1));
    QVERIFY(w->close());
    // The expected key order differs from the first test's: keys already in the file stay after
    // the keys added when closing, and the languages with no selection are written as -1.
    QCOMPARE(bench.settings_bytes(),
        bytes(text(
            "[主界面]\r\n最少字数=0\r\n专业模式(词组翻译)=假\r\n普通模式(句子翻译)=真\r\n翻译选项=2\r\n目标语言=-1\r\n"
            "来源语言=-1")));
}

void MainWindowTest::result_box_follows_the_source_box_scroll_bars_only()
{
    Bench bench;
    MainWindow* w = bench.open_window();
    source_box(w)->setPlainText(long_text());
    result_box(w)->setPlainText(long_text());
    QScrollBar* source_v = source_box(w)->verticalScrollBar();
    QScrollBar* result_v = result_box(w)->verticalScrollBar();
    QScrollBar* source_h = source_box(w)->horizontalScrollBar();
    QScrollBar* result_h = result_box(w)->horizontalScrollBar();
    // The scroll ranges exist only once the boxes have laid out their text, hence QTRY_VERIFY.
    QTRY_VERIFY(source_v->maximum() > 50 && result_v->maximum() > 50 && result_h->maximum() > 50);

    // Clicks on the arrows and the track, and dragging the thumb.
    source_v->triggerAction(QAbstractSlider::SliderPageStepAdd);
    // A page step from 0 must move the source, so the equality below cannot pass with both bars
    // still at 0.
    QVERIFY(source_v->value() > 0);
    QCOMPARE(result_v->value(), source_v->value());
    source_v->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    QCOMPARE(result_v->value(), source_v->value());
    // Holding the slider down while moving it stands for dragging the thumb; value() follows the
    // position, so both bars end at 40.
    source_v->setSliderDown(true);
    source_v->setSliderPosition(40);
    source_v->setSliderDown(false);
    QCOMPARE(source_v->value(), 40);
    QCOMPARE(result_v->value(), 40);
    source_h->triggerAction(QAbstractSlider::SliderPageStepAdd);
    QVERIFY(source_h->value() > 0);
    QCOMPARE(result_h->value(), source_h->value());

    // Nothing goes back from the result box, and the mouse wheel scrolls the source box alone.
    result_v->triggerAction(QAbstractSlider::SliderToMaximum);
    // The result bar went to its maximum while the source bar stayed at 40; setting the result bar
    // back to 40 lets the wheel check below show whether the result box follows.
    QCOMPARE(source_v->value(), 40);
    result_v->setValue(40);
    send_wheel(source_box(w)->viewport(), -120);
    QVERIFY(source_v->value() > 40);
    QCOMPARE(result_v->value(), 40);
    // Moving the cursor scrolls the source box without the result box.
    source_box(w)->moveCursor(QTextCursor::Start);
    // Jumping the cursor to the start scrolls the source to 0, while the result bar keeps its 40.
    QCOMPARE(source_v->value(), 0);
    QCOMPARE(result_v->value(), 40);
}

void MainWindowTest::banner_turns_at_586_and_259()
{
    Bench bench;
    MainWindow* w = bench.open_window();
    part<QTimer>(w, "时钟官网")->stop();
    QWidget* banner = part(w, "图片框官网");

    // Records the position just before each reversal, which is the edge the banner turned at.
    std::vector<int> turns; // left edges where the direction changed
    int previous = banner->x();
    int direction = 1;
    // From the laid-out x of 376, reaching 586 takes 210 steps, back to 259 another 327, and out
    // to 586 again 327, 864 in all, so 1200 steps leave room for three turns.
    for (int step = 0; step < 1200; ++step) {
        w->slide_banner();
        const int now = banner->x();
        // Each step moves the banner exactly one pixel, in one direction or the other.
        QCOMPARE(std::abs(now - previous), 1);
        if ((now - previous) != direction) {
            turns.push_back(previous);
            direction = now - previous;
        }
        previous = now;
        QCOMPARE(banner->y(), 12);
    }
    QVERIFY(turns.size() >= 3);
    QCOMPARE(turns[0], 586);
    QCOMPARE(turns[1], 259);
    QCOMPARE(turns[2], 586);
}

void MainWindowTest::help_opens_a_read_only_text_dialog_data()
{
    QTest::addColumn<QString>("control");
    QTest::newRow("picture") << q("图片框操作");
    QTest::newRow("link") << q("超级链接框操作");
}

void MainWindowTest::help_opens_a_read_only_text_dialog()
{
    QFETCH(QString, control);
    Bench bench;
    MainWindow* w = bench.open_window();
    // The expected help text is built from the same video address the window was given, so the
    // comparison covers where that address appears.
    const std::string help = help_text(from_qstring(test_pages().video));
    // The callback gets the open dialog, checks it, and closes it with its cancel button, after
    // which the click that opened it can return.
    ModalDriver driver([&](QWidget* dialog) {
        QCOMPARE(dialog->windowTitle(), q("疑点说明"));
        QCOMPARE(dialog->parentWidget(), w);
        QCOMPARE(part(dialog, "编辑框提示")->height(), 0);
        auto* body = part<QPlainTextEdit>(dialog, "编辑框正文");
        QCOMPARE(body->y(), 10);
        QVERIFY(body->isReadOnly());
        QString shown = body->toPlainText();
        // The box reads back with bare line feeds; CR LF is put back before comparing with
        // help_text, which uses CR LF.
        QCOMPARE(shown.replace(QLatin1Char('\n'), QStringLiteral("\r\n")), to_qstring(help));
        QVERIFY(part(dialog, "按钮确定")->isHidden());
        QCOMPARE(part<QPushButton>(dialog, "按钮取消")->text(), q("关闭(&G)"));
        QTest::mouseClick(part(dialog, "按钮取消"), Qt::LeftButton);
    });
    // The picture opens help on a click, the link as soon as it is pressed.
    if (control == q("图片框操作"))
        QTest::mouseClick(w->findChild<QWidget*>(control), Qt::LeftButton);
    else
        QTest::mousePress(w->findChild<QWidget*>(control), Qt::LeftButton);
    QVERIFY(driver.acted());

    // The help text: 25 lines, each ending with CR LF, the video address on line 11.
    const QStringList lines = to_qstring(help).split(QStringLiteral("\r\n"));
    // 25 lines, each ending in CR LF, split into 26 parts, the last one empty.
    QCOMPARE(lines.size(), 26);
    QVERIFY(lines.last().isEmpty());
    QCOMPARE(lines[10], q("视频教程：") + test_pages().video);
    QCOMPARE(lines[0], q("-----------------【软件介绍】-----------------"));
}

void MainWindowTest::web_buttons_and_links_open_their_pages_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("address");
    // A picture and its link open the same page; the banner has no link and opens the site page.
    QTest::newRow("home picture") << q("图片框更新") << test_pages().home;
    QTest::newRow("home link") << q("超级链接框更新") << test_pages().home;
    QTest::newRow("contact picture") << q("图片框QQ") << test_pages().contact;
    QTest::newRow("contact link") << q("超级链接框QQ") << test_pages().contact;
    QTest::newRow("banner") << q("图片框官网") << test_pages().site;
}

void MainWindowTest::web_buttons_and_links_open_their_pages()
{
    QFETCH(QString, control);
    QFETCH(QString, address);
    Bench bench;
    MainWindow* w = bench.open_window();
    // Stopping the timer keeps the banner from sliding while it is clicked.
    part<QTimer>(w, "时钟官网")->stop();

    QTest::mouseClick(w->findChild<QWidget*>(control), Qt::LeftButton);
    QCOMPARE(bench.services().opened_addresses(), QStringList { address });
}

void MainWindowTest::batch_window_opens_once_and_comes_to_the_front()
{
    Bench bench;
    MainWindow* w = bench.open_window();
    QVERIFY(!w->batch_window());

    click(w, "图片框批量翻译器");
    QPointer<BatchWindow> first = w->batch_window();
    QVERIFY(first);
    QVERIFY(first->isVisible());
    QCOMPARE(first->parentWidget(), w);
    QVERIFY(!first->isModal());

    // Minimized, then asked for again through the link: the same window must come back, restored,
    // and no second one is created.
    first->showMinimized();
    QTest::mousePress(part(w, "超级链接框批量翻译器"), Qt::LeftButton);
    QCOMPARE(w->batch_window(), first.data());
    QVERIFY(!first->isMinimized());
    QCOMPARE(w->findChildren<BatchWindow*>().size(), 1);

    // Closed, it is gone; the next request opens a new one.
    QVERIFY(first->close());
    // The QPointer clears once the closed window is destroyed, which need not happen before
    // close() returns, hence QTRY_VERIFY.
    QTRY_VERIFY(!first);
    click(w, "图片框批量翻译器");
    QVERIFY(w->batch_window());
    QVERIFY(w->batch_window()->isVisible());
}

void MainWindowTest::closing_during_a_translation_saves_and_ends_after_it()
{
    Bench bench;
    MainWindow* w = bench.open_window();
    // Professional mode makes the saved choices differ from the defaults, so what closing wrote
    // can be told apart.
    QTest::mouseClick(professional_mode(w), Qt::LeftButton);
    QByteArray saved_during;
    bench.during_call = [&](int) {
        // Closing succeeds in the middle of the translation and the settings are already on disk
        // when close() returns; the window is hidden once the translation is done.
        QVERIFY(w->close());
        saved_during = bench.settings_bytes();
    };

    click(w, "按钮处理");
    QVERIFY(!w->isVisible());
    QVERIFY(saved_during.contains(bytes(text("\r\n专业模式(词组翻译)=真"))));
    QCOMPARE(bench.settings_bytes(), saved_during); // nothing written twice
    QCOMPARE(bench.calls, 1);
}

void MainWindowTest::window_deleted_during_a_translation_is_not_used_again()
{
    Bench bench;
    QPointer<MainWindow> w = bench.open_window();
    bench.during_call = [&](int) { delete w.data(); };

    // The click is queued, so it runs from the event loop that QTRY_VERIFY turns, and the window
    // is deleted from inside its own translation.
    QMetaObject::invokeMethod(translate_button(w), "click", Qt::QueuedConnection);
    QTRY_VERIFY(!w);
    QCOMPARE(bench.calls, 1);
    // Its choices were kept when it went.
    QVERIFY(bench.settings_bytes().contains(bytes(text("\r\n普通模式(句子翻译)=真"))));
}

void MainWindowTest::batch_articles_take_the_choices_shown_at_their_turn()
{
    Bench bench;
    MainWindow* w = bench.open_window();
    const QStringList articles = write_articles(bench.folder(), 2);
    click(w, "图片框批量翻译器");
    bench.during_call = [&](int call) {
        // The mode changes during the first article, so the second must take professional mode
        // while the first kept normal.
        if (call == 1)
            QTest::mouseClick(professional_mode(w), Qt::LeftButton);
    };

    // queue_open_files supplies the files that the batch window's file choice returns.
    bench.services().queue_open_files(articles);
    QTest::mouseClick(part(w->batch_window(), "按钮批量处理"), Qt::LeftButton);
    QCOMPARE(bench.calls, 2);
    QVERIFY(!bench.asked[0].professional_mode);
    QVERIFY(bench.asked[1].professional_mode);
    QCOMPARE(bench.sources[1], std::string("article 2"));
}

void MainWindowTest::closing_during_a_batch_run_waits_for_the_current_article()
{
    Bench bench;
    MainWindow* w = bench.open_window();
    const QStringList articles = write_articles(bench.folder(), 3);
    click(w, "图片框批量翻译器");
    QPointer<BatchWindow> batch = w->batch_window();
    bool visible_while_waiting = false;
    bench.during_call = [&](int call) {
        if (call != 1)
            return;
        // close() refuses while the batch runs and asks the batch to stop; both windows must still
        // be up at that moment.
        QVERIFY(!w->close()); // waits for the batch run
        visible_while_waiting = w->isVisible() && batch && batch->stop_requested();
    };

    bench.services().queue_open_files(articles);
    QTest::mouseClick(part(batch, "按钮批量处理"), Qt::LeftButton);
    QTRY_VERIFY(!batch);
    QTRY_VERIFY(!w->isVisible());
    QVERIFY(visible_while_waiting);
    QCOMPARE(bench.calls, 1); // the current article was finished, the others not started
    // Results are written to a folder beside the articles; only the finished first article has its
    // file there.
    const QString results = QDir(bench.folder()).filePath(q("翻译结果"));
    QVERIFY(QFile::exists(QDir(results).filePath(QStringLiteral("1.txt"))));
    QVERIFY(!QFile::exists(QDir(results).filePath(QStringLiteral("2.txt"))));
    QCOMPARE(bench.services().unanswered_questions(), 0); // no closing question while closing
    // Both windows' values reached the settings file.
    const QByteArray settings = bench.settings_bytes();
    // Both the main window's keys and the batch window's file path reached the settings file.
    QVERIFY(settings.contains(bytes(text("\r\n普通模式(句子翻译)=真"))));
    QVERIFY(settings.contains(bytes(text("\r\n文件路径="))));
}

namespace {

// A service event the scripted translator reports, as the engine would: a retry notice while it runs, and the
// report's fields when it returns.
struct ServiceCase
{
    // Row name for the data table.
    const char* name;
    // Whether the translator sends a retry notice mid-call before returning.
    bool retry;
    // Copied into the window's report when the translator returns.
    TranslationReport report;
    // Expected status text after the call; an empty string means no message.
    const char* after;
};

// Builds a report with one call per case, so each row of the table below reads on one line.
TranslationReport report_with(int untranslated, bool unavailable, ServiceFailure failure)
{
    TranslationReport report;
    report.pieces_untranslated = untranslated;
    report.service_unavailable = unavailable;
    report.last_failure = std::move(failure);
    return report;
}

// Covers a recovered retry, a refused connection marked unavailable, an HTTP 429 and a time-out
// with no message text; each non-empty expected line includes the untranslated count from its
// report.
const ServiceCase k_service_cases[] = {
    { "retry, then translated", true, {}, "" },
    { "service unavailable", false, report_with(5, true, { FailureKind::refused, 0, "Connection refused" }),
        "翻译服务无法连接，已保留原文。5 段未翻译（连接被拒绝）。" },
    { "throttled", false, report_with(2, false, { FailureKind::http_status, 429, "Too Many Requests" }),
        "有 2 段未能翻译（HTTP 429 请求过多），已保留原文。" },
    { "time-out", false, report_with(1, false, { FailureKind::timed_out, 0, {} }),
        "有 1 段未能翻译（等待超时），已保留原文。" },
};

// Waits, handling events, until `done` or two seconds have passed; the milliseconds it took.
qint64 wait_until(const std::function<bool()>& done)
{
    QElapsedTimer clock;
    clock.start();
    // qWait handles events between checks; the two-second cap ends the wait even if `done` never
    // turns true.
    while (!done() && clock.elapsed() < 2000)
        QTest::qWait(5);
    return clock.elapsed();
}

void make_active(QWidget* window)
{
    window->activateWindow();
    // Shortcuts, Esc and Tab focus need an active window, and activation goes through the window
    // system, so this waits for it.
    QVERIFY(QTest::qWaitForWindowActive(window));
}

} // namespace

void MainWindowTest::status_line_follows_the_service_data()
{
    QTest::addColumn<int>("index");
    // Rows carry only an index into the table, since ServiceCase is not a registered test data
    // type.
    for (int i = 0; i < static_cast<int>(std::size(k_service_cases)); ++i)
        QTest::newRow(k_service_cases[i].name) << i;
}

void MainWindowTest::status_line_follows_the_service()
{
    QFETCH(int, index);
    const ServiceCase& c = k_service_cases[index];
    Bench bench;
    MainWindow* w = bench.open_window();
    QString waiting, retrying;
    bench.during_call = [&](int) {
        if (!c.retry)
            return;
        RetryNotice notice;
        notice.retry = 2;
        notice.retries = 3;
        // A wait of 0.05 s is expected on the status line as 1 second, so a fraction is shown
        // rounded up to a whole second.
        notice.wait_seconds = 0.05;
        notice.cause = { FailureKind::http_status, 429, "Too Many Requests" };
        // Calls the hook the window put into this call's settings, as the engine would before
        // waiting.
        bench.asked.back().hooks.retry_started(notice);
        waiting = status_line(w)->text();
        QTest::qWait(150); // the wait is over: the retry is on its way
        retrying = status_line(w)->text();
    };
    // Unlike the default answer, this one writes through the report without checking it, so the
    // window must pass a report.
    bench.answer = [&](std::string_view source, TranslationReport* report) {
        *report = c.report;
        return std::string(source);
    };

    click(w, "按钮处理");
    if (c.retry) {
        QCOMPARE(waiting, q("翻译服务繁忙（HTTP 429 请求过多），1 秒后重试（第 2 次）…"));
        QCOMPARE(retrying, q("正在重试（第 2 次）…"));
    }
    // Where the expected text is non-empty, its accessible name must match too, so a screen reader
    // hears the same message.
    QCOMPARE(status_line(w)->text(), q(c.after));
    // A screen reader hears the status line: its accessible name is its text.
    if (*c.after)
        QCOMPARE(status_line(w)->accessibleName(), q(c.after));
}

void MainWindowTest::memory_problem_is_told_once()
{
    Bench bench;
    MainWindow* w = bench.open_window();
    bench.answer = [&](std::string_view source, TranslationReport* report) {
        // Every call reports the same problem, yet the message must appear after the first call
        // alone.
        report->memory_problem = "cannot open the memory file";
        return std::string(source);
    };

    click(w, "按钮处理");
    QCOMPARE(status_line(w)->text(), q("翻译记忆未能使用（cannot open the memory file），本次运行不再使用。"));
    click(w, "按钮处理");
    // The second call reported the problem again, yet the status line is empty: the problem is
    // told once per run.
    QVERIFY(status_line(w)->text().isEmpty());
}

void MainWindowTest::cancel_stops_the_running_translation_data()
{
    QTest::addColumn<QString>("how");
    // Three ways to ask for a stop: clicking the button again, Esc in the source box, and closing
    // the window.
    QTest::newRow("second click") << q("click");
    QTest::newRow("Esc") << q("escape");
    QTest::newRow("closing the window") << q("close");
}

void MainWindowTest::cancel_stops_the_running_translation()
{
    QFETCH(QString, how);
    Bench bench;
    MainWindow* w = bench.open_window();
    // Esc reaches the window only while it is active.
    make_active(w);
    source_box(w)->setPlainText(q("甲\n乙"));
    bool stopped = false;
    qint64 took = 0;
    QString caption_while_stopping;
    // Like the engine: it polls the stop hook between requests and while waiting, and gives up when asked.
    bench.during_call = [&](int) {
        // The hooks are copied, so the waiting below keeps this call's hooks whatever happens to
        // asked.
        const TranslationHooks hooks = bench.asked.back().hooks;
        // 50 ms after the call starts, the timer fires while wait_until is turning events, so the
        // cancel request reaches the window mid-call.
        QTimer::singleShot(50, w, [&] {
            if (how == q("click"))
                click(w, "按钮处理");
            else if (how == q("escape"))
                QTest::keyClick(source_box(w), Qt::Key_Escape);
            else
                w->close();
        });
        // took is how long the stop took to show through the hook; the test expects it well under
        // a second.
        took = wait_until([&] { return hooks.stop_requested(); });
        stopped = hooks.stop_requested();
        caption_while_stopping = translate_button(w)->text();
    };
    bench.answer = [&](std::string_view source, TranslationReport* report) {
        // The report says cancelled only if the stop was seen, so the cancelled message depends on
        // the hook.
        report->cancelled = stopped;
        report->pieces_untranslated = 1;
        return std::string(source);
    };

    click(w, "按钮处理");
    QVERIFY(stopped);
    QVERIFY(took < 1000);
    QCOMPARE(bench.calls, 1);
    // After a close the window is gone from view, so the caption and status checks apply to the
    // other two ways only.
    if (how == q("close")) {
        QVERIFY(!w->isVisible());
        return;
    }
    QCOMPARE(caption_while_stopping, q("翻译中"));
    QCOMPARE(translate_button(w)->text(), q("翻译"));
    QCOMPARE(status_line(w)->text(), q("翻译已取消，1 段未翻译，已保留原文。"));
    // The next translation starts afresh, not cancelled.
    bench.during_call = [&](int) { stopped = bench.asked.back().hooks.stop_requested(); };
    // A fresh translation must start with its stop hook false, although the previous one was
    // cancelled.
    click(w, "按钮处理");
    QVERIFY(!stopped);
    QCOMPARE(bench.calls, 2);
}

void MainWindowTest::shortcuts_reach_their_actions()
{
    Bench bench;
    MainWindow* w = bench.open_window();
    make_active(w);
    source_box(w)->setFocus();

    // Ctrl+Return and keypad Ctrl+Enter both translate.
    QTest::keyClick(source_box(w), Qt::Key_Return, Qt::ControlModifier);
    QCOMPARE(bench.calls, 1);
    QTest::keyClick(source_box(w), Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier);
    QCOMPARE(bench.calls, 2);
    // Both key presses were taken by the shortcut, so neither put a line break into the box.
    QVERIFY(source_box(w)->toPlainText().isEmpty()); // no line break typed

    bool help_shown = false;
    {
        // The driver lives only in this block, so it is gone before the batch shortcut below.
        ModalDriver driver([&](QWidget* dialog) {
            help_shown = dialog->windowTitle() == q("疑点说明");
            QTest::mouseClick(part(dialog, "按钮取消"), Qt::LeftButton);
        });
        QTest::keyClick(source_box(w), Qt::Key_F1);
        QVERIFY(driver.acted());
    }
    QVERIFY(help_shown);

    // The help dialog took the activation, so the window is made active again before Ctrl+B.
    make_active(w);
    QTest::keyClick(source_box(w), Qt::Key_B, Qt::ControlModifier);
    QVERIFY(w->batch_window());
    QVERIFY(w->batch_window()->isVisible());

    // Each shortcut is told where the user looks for it.
    QVERIFY(translate_button(w)->toolTip().contains(q("Ctrl+Enter")));
    // The tooltips name the keys the test pressed: Ctrl+Enter, Esc, F1, Ctrl+B and Ctrl+Tab.
    QVERIFY(translate_button(w)->toolTip().contains(q("Esc")));
    QVERIFY(part(w, "图片框操作")->toolTip().contains(q("F1")));
    QVERIFY(part(w, "图片框批量翻译器")->toolTip().contains(q("Ctrl+B")));
    QVERIFY(source_box(w)->toolTip().contains(q("Ctrl+Tab")));
}

void MainWindowTest::tab_leaves_the_text_boxes_and_reaches_the_pictures()
{
    Bench bench;
    MainWindow* w = bench.open_window();
    make_active(w);
    source_box(w)->setFocus();
    QTest::keyClick(source_box(w), Qt::Key_A);
    // Ctrl+Tab types a tab character into the box; plain Tab then moves the focus out without
    // typing one.
    QTest::keyClick(source_box(w), Qt::Key_Tab, Qt::ControlModifier);
    QCOMPARE(source_box(w)->toPlainText(), q("a\t"));
    QTest::keyClick(source_box(w), Qt::Key_Tab);
    QVERIFY(!source_box(w)->hasFocus());
    QCOMPARE(source_box(w)->toPlainText(), q("a\t"));

    // Every picture button of the header takes the focus by Tab, in their order along the strip, and acts on
    // Space and Return.
    const char* pictures[] = { "图片框操作", "图片框更新", "图片框QQ", "图片框官网", "图片框批量翻译器" };
    // Tab-focus only: each picture takes the focus from the keyboard but not from a click.
    for (const char* name : pictures)
        QCOMPARE(part(w, name)->focusPolicy(), Qt::TabFocus);
    part(w, pictures[0])->setFocus();
    for (std::size_t i = 1; i < std::size(pictures); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), part(w, pictures[i]));
    }
    // Space and Return on the home picture each open its page, so the page is recorded twice.
    for (Qt::Key key : { Qt::Key_Space, Qt::Key_Return }) {
        part(w, "图片框更新")->setFocus();
        QTest::keyClick(part(w, "图片框更新"), key);
    }
    QCOMPARE(bench.services().opened_addresses(), (QStringList { test_pages().home, test_pages().home }));
    int shown = 0;
    // A new driver for each key, so each key must show the help dialog on its own.
    for (Qt::Key key : { Qt::Key_Space, Qt::Key_Return }) {
        ModalDriver driver([&](QWidget* dialog) {
            ++shown;
            QTest::mouseClick(part(dialog, "按钮取消"), Qt::LeftButton);
        });
        make_active(w);
        part(w, "图片框操作")->setFocus();
        QTest::keyClick(part(w, "图片框操作"), key);
        QVERIFY(driver.acted());
    }
    QCOMPARE(shown, 2);
}

void MainWindowTest::every_control_has_an_accessible_name()
{
    Bench bench;
    MainWindow* w = bench.open_window();
    QStringList unnamed;
    for (QWidget* control : w->findChildren<QWidget*>()) {
        if (control->objectName().isEmpty() || control->objectName().startsWith(QStringLiteral("qt_")))
            continue; // parts of a control (scroll bars, viewports), named through their control
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
        // Names are trimmed, so a name made only of blanks counts as missing.
        if (!accessible || accessible->text(QAccessible::Name).trimmed().isEmpty())
            unnamed << control->objectName();
    }
    // On failure the message lists every unnamed control at once.
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(QStringLiteral(", "))));
    QCOMPARE(QAccessible::queryAccessibleInterface(translate_button(w))->text(QAccessible::Name), q("翻译"));
    QCOMPARE(
        QAccessible::queryAccessibleInterface(part(w, "图片框批量翻译器"))->text(QAccessible::Name), q("批量翻译器"));
}

void MainWindowTest::banner_rests_while_nobody_looks()
{
    Bench bench;
    MainWindow* w = bench.open_window();
    auto* timer = part<QTimer>(w, "时钟官网");
    QWidget* banner = part(w, "图片框官网");
    make_active(w);
    QTRY_VERIFY(timer->isActive());
    // The banner starts at x 376, so passing 380 shows it has slid.
    QTRY_VERIFY(banner->x() > 380);

    // Another window takes the focus: the banner stops where it is.
    QWidget other;
    other.show();
    make_active(&other);
    // Checked at once: deactivation stops the timer without any wait.
    QVERIFY(!timer->isActive());
    const int rested_at = banner->x();
    QTest::qWait(100);
    QCOMPARE(banner->x(), rested_at);

    make_active(w);
    QVERIFY(timer->isActive());
    // The banner moves one pixel per 20 ms tick, so resuming from where it stopped puts it just
    // past rested_at; a restart from its first place would not fall within 20 pixels of it.
    QTRY_VERIFY(banner->x() > rested_at); // on from where it stopped, not from the start
    QVERIFY(banner->x() < rested_at + 20);

    w->showMinimized();
    // Minimizing and hiding also stop the timer, and showing again with activation starts it.
    QTRY_VERIFY(!timer->isActive());
    w->showNormal();
    make_active(w);
    QVERIFY(timer->isActive());
    w->hide();
    QVERIFY(!timer->isActive());
}

void MainWindowTest::small_screen_shrinks_the_text_boxes_only()
{
    Bench bench;
    MainWindow* w = bench.open_window();
    part<QTimer>(w, "时钟官网")->stop();
    std::map<QString, QRect> normal;
    for (QWidget* control : w->findChildren<QWidget*>())
        if (!control->objectName().isEmpty())
            normal[control->objectName()] = control->geometry();

    // 150 % of a 1440 × 900 screen, less a panel: 108 pixels too short, 96 pixels too narrow.
    w->fit_into(QSize(800, 560));
    // The window takes exactly the size offered, with a minimum below it and its maximum kept at
    // the fixed 896 × 668.
    QCOMPARE(w->size(), QSize(800, 560));
    QVERIFY(w->minimumSize().width() < 800 && w->minimumSize().height() < 560);
    QCOMPARE(w->maximumSize(), QSize(896, 668));
    auto at = [w](const char* name) { return part(w, name)->geometry(); };
    // 96 pixels narrower split over two boxes makes each 48 narrower, 430 to 382; the full 108
    // come off their height, 440 to 332; the result box moves left by 48 to x 403.
    QCOMPARE(at("编辑框原文"), QRect(9, 128, 382, 332));
    QCOMPARE(at("编辑框结果"), QRect(403, 128, 382, 332));
    QCOMPARE(at("按钮粘贴原文"), QRect(307, 98, 84, 27)); // at the source box's right edge
    QCOMPARE(at("按钮复制结果"), QRect(701, 98, 84, 27)); // at the window's right edge
    QCOMPARE(at("单选框普通模式"), QRect(12, 475, 150, 24)); // with the bottom edge
    QCOMPARE(at("组合框目标语言"), QRect(440, 475, 96, 24));
    // The translate button's right edge drops by 96, from 881 to 785, and the button narrows from
    // 296 to 237, so it stays clear of the choices on its left.
    QCOMPARE(at("按钮处理"), QRect(548, 473, 237, 56)); // right edge kept, clear of the choices
    QCOMPARE(at("标签状态"), QRect(0, 536, 800, 24));
    // The batch picture moves left by the same 96 pixels, from 800 to 704.
    QCOMPARE(at("图片框批量翻译器"), QRect(704, 0, 64, 64));
    QCOMPARE(at("图片框QQ"), normal[q("图片框QQ")]);
    // The banner still turns before the batch picture.
    for (int step = 0; step < 700; ++step) {
        // Driven by hand, since the timer is stopped: over 700 steps the banner's right edge must
        // stay left of the batch picture's new x.
        w->slide_banner();
        QVERIFY(part(w, "图片框官网")->geometry().right() < 704);
    }

    // A large enough screen gives the fixed layout back, control by control.
    w->fit_into(QSize(1920, 1080));
    // Once the fixed size fits, the window is fixed again at 896 × 668, with minimum and maximum
    // equal.
    QCOMPARE(w->size(), QSize(896, 668));
    QCOMPARE(w->minimumSize(), w->maximumSize());
    // The banner is skipped because the loop above moved it.
    for (QWidget* control : w->findChildren<QWidget*>())
        if (!control->objectName().isEmpty() && control->objectName() != q("图片框官网"))
            QCOMPARE(control->geometry(), normal[control->objectName()]);
}

void MainWindowTest::translation_and_batch_run_do_not_nest()
{
    Bench bench;
    MainWindow* w = bench.open_window();
    make_active(w);
    click(w, "图片框批量翻译器");
    QPointer<BatchWindow> batch = w->batch_window();
    auto* files = part<QPushButton>(batch, "按钮批量处理");
    auto* folder = part<QPushButton>(batch, "按钮批量处理文件夹");

    // A translation in the main window: the batch window's selection buttons wait for it.
    bool batch_idle_during = true;
    // batch_idle_during starts true, so the check fails if the hook never ran.
    QString tip_during;
    bench.during_call = [&](int) {
        // The batch window counts as idle if either of its selection buttons is enabled.
        batch_idle_during = files->isEnabled() || folder->isEnabled();
        tip_during = files->toolTip();
    };
    click(w, "按钮处理");
    QVERIFY(!batch_idle_during);
    QVERIFY(tip_during.contains(q("主界面正在翻译")));
    QVERIFY(files->isEnabled() && folder->isEnabled());

    // A batch run: the translate button waits for it, and its shortcut does nothing meanwhile.
    const QStringList articles = write_articles(bench.folder(), 2);
    // Calls 2 and 3 are the two articles; the shortcut and the click on call 2 must start no third
    // article.
    bool translate_enabled_during = true;
    bench.during_call = [&](int call) {
        if (call != 2)
            return;
        translate_enabled_during = translate_button(w)->isEnabled();
        tip_during = translate_button(w)->toolTip();
        make_active(w);
        QTest::keyClick(source_box(w), Qt::Key_Return, Qt::ControlModifier);
        click(w, "按钮处理");
    };
    bench.services().queue_open_files(articles);
    bench.services().queue_answer(MessageAnswer::no);
    QTest::mouseClick(files, Qt::LeftButton);
    QCOMPARE(bench.calls, 3); // one translation and two articles, nothing more
    QVERIFY(!translate_enabled_during);
    QVERIFY(tip_during.contains(q("批量翻译进行中")));
    QVERIFY(translate_button(w)->isEnabled());

    // A batch window opened while a translation runs starts with its buttons disabled.
    QVERIFY(batch->close());
    QTRY_VERIFY(!batch);
    // The batch window is opened mid-translation, so its buttons are read at their first state.
    bench.during_call = [&](int) {
        click(w, "图片框批量翻译器");
        batch_idle_during = part(w->batch_window(), "按钮批量处理")->isEnabled();
    };
    click(w, "按钮处理");
    QVERIFY(!batch_idle_during);
    // Once the translation has returned, the newly opened batch window's button is enabled.
    QVERIFY(part(w->batch_window(), "按钮批量处理")->isEnabled());
}

void MainWindowTest::batch_window_opens_once_after_a_double_click()
{
    Bench bench;
    MainWindow* w = bench.open_window();
    // Double and single clicks on the picture and presses on the link, all in a row, must leave
    // one batch window.
    QTest::mouseDClick(part(w, "图片框批量翻译器"), Qt::LeftButton);
    QTest::mouseClick(part(w, "图片框批量翻译器"), Qt::LeftButton);
    QTest::mousePress(part(w, "超级链接框批量翻译器"), Qt::LeftButton);
    QTest::mouseDClick(part(w, "超级链接框批量翻译器"), Qt::LeftButton);
    // Lets any queued opening run before the count.
    QCoreApplication::processEvents();
    QCOMPARE(w->findChildren<BatchWindow*>().size(), 1);
}

void MainWindowTest::text_file_dropped_on_the_source_box_is_loaded_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // Three encodings of the same text; the final comparison expects each to load as the same box
    // text. The last row gives its length of 20 because its bytes contain zeros.
    QTest::newRow("GBK") << QByteArray("\xC4\xE3\xBA\xC3\r\nhello");
    QTest::newRow("UTF-8") << QByteArray("\xE4\xBD\xA0\xE5\xA5\xBD\r\nhello");
    QTest::newRow("UTF-16LE with its mark") << QByteArray("\xFF\xFE\x60\x4F\x7D\x59\r\0\n\0h\0e\0l\0l\0o\0", 20);
}

void MainWindowTest::text_file_dropped_on_the_source_box_is_loaded()
{
    QFETCH(QByteArray, bytes);
    Bench bench;
    MainWindow* w = bench.open_window();
    const QString path = QDir(bench.folder()).filePath(q("文章.txt"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    QWidget* target = source_box(w)->viewport();

    // Sends a drag-enter and, only if it is accepted, a drop on the viewport, and reports whether
    // the drop was accepted.
    auto drop_on_source = [&](const QList<QUrl>& urls) {
        QMimeData data;
        data.setUrls(urls);
        const QPoint at(20, 20);
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        if (!enter.isAccepted())
            return false;
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
        return drop.isAccepted();
    };
    source_box(w)->setPlainText(q("earlier"));
    // The first address names a file that does not exist; the second names the article.
    QVERIFY(drop_on_source({ QUrl::fromLocalFile(bench.folder() + q("/missing.txt")), QUrl::fromLocalFile(path) }));
    QCOMPARE(source_box(w)->toPlainText(), q("你好\nhello")); // the first file there is, in place of the text
}

void MainWindowTest::service_settings_apply_from_the_next_translation()
{
    Bench bench;
    std::vector<ServiceEndpoint> endpoints;
    std::vector<TranslationSettings> asked; // what the bound translators were given
    // The factory records each endpoint the session binds, and the translator it returns records
    // the settings it is given.
    ServiceSession session(
        bench.store(),
        [&](const ServiceEndpoint& endpoint) -> Translator {
            endpoints.push_back(endpoint);
            return [&](std::string_view text, const TranslationSettings& settings, TranslationReport*) {
                asked.push_back(settings);
                return utf8_to_text("译:") + std::string(text);
            };
        },
        from_qstring(QDir(bench.folder()).filePath(q("memory.sqlite"))));
    bool cleared = false;
    MainWindow window(bench.store(), bench.services(), session.translator(), test_pages());
    // The clearer just notes it was called and reports success.
    window.set_memory_clearer([&] { return cleared = true; });
    window.show();

    QTest::mouseClick(professional_mode(&window), Qt::LeftButton);
    click(&window, "按钮处理");
    QCOMPARE(endpoints.size(), std::size_t(1));
    // The first translation binds the default endpoint, with the translation memory on.
    QCOMPARE(endpoints[0].origin, std::string("https://translate.googleapis.com"));
    QVERIFY(endpoints[0].policy.memory); // on unless turned off
    QCOMPARE(asked.size(), std::size_t(1));
    QVERIFY(asked[0].keep_code); // code is kept unless the section says otherwise
    QVERIFY(asked[0].professional_mode); // the window's own choices go through
    QTest::mouseClick(normal_mode(&window), Qt::LeftButton);

    ModalDriver driver([&](QWidget* dialog) {
        QCOMPARE(dialog->windowTitle(), q("翻译服务设置"));
        part<QLineEdit>(dialog, "编辑框服务地址")->setText(q("http://127.0.0.1:8099"));
        part<QComboBox>(dialog, "组合框代理")->setCurrentIndex(1); // 直连
        part<QCheckBox>(dialog, "复选框翻译记忆")->setChecked(false);
        part<QCheckBox>(dialog, "复选框双语对照")->setChecked(true);
        part<QCheckBox>(dialog, "复选框翻译代码")->setChecked(true);
        // Clearing the memory from the dialog calls the window's clearer.
        QTest::mouseClick(part(dialog, "按钮清空翻译记忆"), Qt::LeftButton);
        QTest::mouseClick(part(dialog, "按钮确定"), Qt::LeftButton);
    });
    QTest::mouseClick(part(&window, "按钮服务设置"), Qt::LeftButton);
    QVERIFY(driver.acted());
    QVERIFY(cleared);
    const QByteArray settings = bench.settings_bytes();
    QVERIFY(settings.contains(bytes(text("[翻译服务]"))));
    QVERIFY(settings.contains(bytes(text("服务地址=http://127.0.0.1:8099"))));
    QVERIFY(settings.contains(bytes(text("代理=直连"))));
    QVERIFY(settings.contains(bytes(text("翻译记忆=假"))));
    QVERIFY(settings.contains(bytes(text("翻译代码=真"))));
    QVERIFY(!settings.contains(bytes(text("重试次数")))); // untouched values are not written

    source_box(&window)->setPlainText(q("甲乙"));
    click(&window, "按钮处理");
    // The changed section takes effect at the next translation, which binds a second endpoint with
    // the new address and the memory off.
    QCOMPARE(endpoints.size(), std::size_t(2));
    QCOMPARE(endpoints[1].origin, std::string("http://127.0.0.1:8099"));
    QVERIFY(!endpoints[1].policy.memory);
    // The checked code box gives keep_code false; the value set below gives keep_code true again.
    QVERIFY(!asked[1].keep_code);
    QVERIFY(!asked[1].professional_mode);
    QCOMPARE(result_box(&window)->toPlainText(), q("甲乙\n译:甲乙")); // bilingual: the source, then its translation

    // The batch window translates through the same translator, and so follows the section as it is at each
    // article.
    bench.store().set_value(text("翻译服务"), text("翻译代码"), text("假"));
    // The value is changed in the store directly, with no dialog, and the batch run still picks it
    // up at its article.
    click(&window, "图片框批量翻译器");
    bench.services().queue_open_files(write_articles(bench.folder(), 1));
    QTest::mouseClick(part(window.batch_window(), "按钮批量处理"), Qt::LeftButton);
    QCOMPARE(asked.size(), std::size_t(3));
    QVERIFY(asked[2].keep_code);
}

void MainWindowTest::bilingual_result_keeps_each_source_line()
{
    Bench bench;
    MainWindow* w = bench.open_window();
    w->set_bilingual(true);
    source_box(w)->setPlainText(q("第一行\n第二行"));
    click(w, "按钮处理");
    // Bilingual output needs no extra call: the source and the one answer are interleaved
    // afterwards.
    QCOMPARE(bench.calls, 1); // the same one translation as without it
    // The answer's second line equals its source line, and the expected text shows it only once.
    QCOMPARE(result_box(w)->toPlainText(), q("第一行\n译:第一行\n第二行"));
}

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
