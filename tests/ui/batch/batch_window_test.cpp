/*
 * Drives a BatchWindow through scripted platform services and a settings file in a temporary
 * folder, checking its layout, captions, progress display, result folders, filters, stopping,
 * pause timing, remembered values and how it goes away. Each test builds a Bench, queues the
 * answers its file dialogs, folder dialogs and message boxes will get, and clicks a button. The
 * click returns only after the whole batch and its closing question are done, so every check after
 * it sees the finished run. The translator callback (`during_article`) lets a test look at the
 * window or act on it in the middle of a run. The pump-events hook set in initTestCase processes
 * Qt events, so clicks, closes and deletions posted with `later` reach the window during a run;
 * tests that count pumps swap in their own hook and put the plain one back before comparing.
 */
#include <functional>
#include <memory>
#include <string>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "config/config_store.h"
#include "engine/translation_driver.h"
#include "support/epub_fixture.h"
#include "support/fake_translation_service.h"
#include "support/ui/scripted_services.h"
#include "text/pump_events.h"
#include "text/unicode_conversion.h"
#include "ui/batch/batch_window.h"

using namespace qj;
using qj::testing::FakeTranslationService;
using qj::testing::Fault;

namespace {

// Every caption, control name and path literal goes through here, so the UTF-8 bytes in the source
// are read as UTF-8 and not as Latin-1.
QString q(const char* utf8) { return QString::fromUtf8(utf8); }

// Exact captions of the two buttons when idle and when busy, and the one a busy button shows once
// a stop is asked for; the folder captions keep their leading blanks because comparisons are
// exact.
const QString k_files_idle = q("选择文件批量翻译");
const QString k_files_busy = q("翻译中..点我停止");
const QString k_folder_idle = q("     选择文件夹批量翻译");
const QString k_folder_busy = q("     翻译中..点我停止");
const QString k_stopping = q("正在停止中..");

// Finds a child by object name and aborts the whole test program with qFatal when none exists, so
// a renamed control fails at once instead of through a null pointer in a later check; T defaults
// to QWidget for the geometry checks.
template <typename T = QWidget> T* part(QWidget* window, const char* name)
{
    T* found = window->findChild<T*>(q(name));
    if (!found)
        qFatal("the batch window has no control %s", name);
    return found;
}

QPushButton* files_button(QWidget* window) { return part<QPushButton>(window, "按钮批量处理"); }
QPushButton* folder_button(QWidget* window) { return part<QPushButton>(window, "按钮批量处理文件夹"); }
QLineEdit* filter_box(QWidget* window) { return part<QLineEdit>(window, "编辑框过滤"); }
QLineEdit* pause_box(QWidget* window) { return part<QLineEdit>(window, "编辑框每篇间隔"); }
QLabel* progress_label(QWidget* window) { return part<QLabel>(window, "透明标签"); }
QProgressBar* progress_bar(QWidget* window) { return part<QProgressBar>(window, "进度条"); }
// Reads the dynamic "tag" property as a string; an unset property gives an empty string, which the
// first-start checks rely on.
QString tag(QWidget* widget) { return widget->property("tag").toString(); }

// Creates missing parent folders first. A failed open records the failure and returns from this
// helper only, so the calling test goes on and fails later on the missing file.
void write_file(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// The "<missing>" text makes an absent result compare unequal to any expected content, including
// an empty one.
QByteArray read_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Files only, hidden ones included so ".cfg" counts, and never subfolders such as a nested result
// folder. The case-sensitive sort makes order independent of the file system: "B.TXT" comes before
// "a.txt", and "x (2).txt" before "x.txt" because a blank sorts before a full stop.
QStringList result_names(const QString& result_folder)
{
    QStringList names = QDir(result_folder).entryList(QDir::Files | QDir::Hidden);
    names.sort();
    return names;
}

// The question a run ends with when nothing was unreadable, renamed or left untranslated; callers
// pass the result folder with its trailing slash.
QString closing_message(const QString& result_folder)
{
    return q("批量翻译完成，翻译结果存放在这个目录：") + result_folder + q("\r\n\r\n请问是否打开它？");
}

// Upper-cases ASCII letters of the article text.
std::string shout(std::string_view text)
{
    // Bytes at or above 0x80 are left alone, so multi-byte UTF-8 and GBK sequences pass through
    // unchanged: "gbk \xD6\xD0\xCE\xC4" becomes "GBK \xD6\xD0\xCE\xC4", which is how the tests see
    // that each file keeps its own encoding.
    std::string out(text);
    for (char& c : out)
        c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    return out;
}

// Events posted now are handled at the interface's next chance, as a user's click would be.
void later(std::function<void()> action) { QTimer::singleShot(0, qApp, std::move(action)); }

// A settings file in a temporary folder, the scripted platform services, and batch windows over them whose
// translator upper-cases the article and first lets the test act (`during_article`, with the 1-based call number).
class Bench
{
public:
    Bench() { open_store(); }
    // Both pointers are QPointer, so a window a test closed or an owner it deleted reads as null
    // here and its delete does nothing; the window goes first while its owner still exists.
    ~Bench()
    {
        delete window_;
        delete owner_;
    }

    // Root of the temporary folder; everything a test writes lies under it and is removed with the
    // Bench.
    QString folder() const { return dir_.path(); }
    ConfigStore& store() { return *store_; }
    ScriptedServices& services() { return services_; }

    // A new program start: a fresh store over the same settings file, in the main window's section.
    void open_store()
    {
        // Replacing the pointer destroys the previous store, so the restart test closes its window
        // before calling this again.
        store_ = std::make_unique<ConfigStore>();
        // QFile::encodeName turns the Chinese file name into the local 8-bit bytes the store
        // opens; a failed QVERIFY returns from this function only.
        QVERIFY(store_->open_file(QFile::encodeName(dir_.filePath(q("墨禾·青简通.ini"))).toStdString()));
        // The section the window is expected to leave selected;
        // four_keys_remembered_across_a_restart checks that it does.
        store_->select_section(utf8_to_text("主界面"));
    }

    // The default translator counts calls from 1, since the count goes up before the hook runs,
    // and gives the upper-cased text back; the report is left untouched, so no article counts as
    // partly untranslated.
    BatchWindow* open_window(bool with_owner = false)
    {
        return open_window_with(
            [this](std::string_view text, TranslationReport*) {
                ++calls;
                if (during_article)
                    during_article(calls);
                return shout(text);
            },
            with_owner);
    }

    // The owner exists only when asked for, otherwise the window has no parent. The window is
    // shown at once so geometry, childAt and visibility checks see real positions.
    BatchWindow* open_window_with(ArticleTranslator translate, bool with_owner = false)
    {
        if (with_owner)
            owner_ = new QWidget;
        window_ = new BatchWindow(*store_, services_, std::move(translate), owner_);
        window_->show();
        return window_;
    }

    // Null once the window has been deleted, through close or through its owner.
    BatchWindow* window() { return window_.data(); }
    QWidget* owner() { return owner_.data(); }

    // Translator calls so far; stop_points resets it before a second batch.
    int calls = 0;
    // Called inside the run before each article is translated; an empty function means nothing is
    // called.
    std::function<void(int call)> during_article;

private:
    // Declared first and so destroyed last, after the store that writes its settings file is gone.
    QTemporaryDir dir_;
    std::unique_ptr<ConfigStore> store_;
    ScriptedServices services_;
    QPointer<BatchWindow> window_;
    QPointer<QWidget> owner_;
};

// `count` one-line articles named 1.txt, 2.txt, ... in `folder`.
QStringList numbered_articles(const QString& folder, int count)
{
    QStringList paths;
    for (int i = 1; i <= count; ++i) {
        paths << folder + QStringLiteral("/%1.txt").arg(i);
        write_file(paths.back(), "article " + QByteArray::number(i));
    }
    return paths;
}

} // namespace

// Each private slot is one test; a slot ending in _data supplies the rows of the test of the same
// name.
class BatchWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void layout_and_first_start();
    void files_run_end_to_end();
    void files_run_through_the_engine();
    void label_title_and_result_name_data();
    void label_title_and_result_name();
    void result_folder_one_level_deeper();
    void folder_run_takes_the_files_that_pass_data();
    void folder_run_takes_the_files_that_pass();
    void nothing_chosen_changes_nothing();
    void stop_points_data();
    void stop_points();
    void pause_read_as_a_whole_number_data();
    void pause_read_as_a_whole_number();
    void pause_read_when_each_pause_starts();
    void existing_result_replaced();
    void same_names_numbered_and_no_text_unreadable();
    void four_keys_remembered_across_a_restart();
    void result_label_opens_the_folder_only_after_a_run();
    void closing_during_a_run_stops_then_closes();
    void owner_deleted_during_a_run();
    void books_show_their_pages_and_bilingual_output_applies();
};

void BatchWindowTest::initTestCase()
{
    // Without this hook, pump_events inside a run would not deliver the posted clicks, closes and
    // deletions several tests depend on.
    set_pump_events_hook([] { QCoreApplication::processEvents(); });
}

// Cleared so the hook does not outlive the test run.
void BatchWindowTest::cleanupTestCase() { set_pump_events_hook({}); }

void BatchWindowTest::layout_and_first_start()
{
    Bench bench;
    BatchWindow* window = bench.open_window();
    QCOMPARE(window->windowTitle(), q("批量翻译器 - 根据主界面翻译选项批量翻译多篇文章"));
    QCOMPARE(window->size(), QSize(624, 104));
    QVERIFY(!window->isModal());
    QVERIFY(window->isWindow());

    struct Control
    {
        const char* name;
        QRect geometry;
        const char* text;
    };
    // A null rectangle leaves the position open, and the control only has to lie inside the
    // window; a null text skips the text check, as for the progress bar.
    const Control controls[] = {
        { "按钮批量处理", QRect(16, 16, 280, 32), "选择文件批量翻译" },
        { "按钮批量处理文件夹", QRect(312, 16, 296, 32), "     选择文件夹批量翻译" },
        { "编辑框过滤", QRect(512, 20, 57, 24), "*.*" },
        { "进度条", QRect(16, 64, 384, 24), nullptr },
        { "透明标签", QRect(32, 64, 352, 24), "" },
        { "标签1", QRect(), "每篇翻译间隔毫秒：" },
        { "编辑框每篇间隔", QRect(), "10" },
    };
    for (const auto& c : controls) {
        QWidget* control = part(window, c.name);
        // QRect() is null, while every pinned rectangle here has a size.
        if (!c.geometry.isNull())
            QCOMPARE(control->geometry(), c.geometry);
        QVERIFY2(window->rect().contains(control->geometry()), c.name);
        if (!c.text)
            continue;
        // The control's concrete type decides which text property is compared; anything that is
        // neither a button nor a line edit is taken as a label.
        if (auto* button = qobject_cast<QPushButton*>(control))
            QCOMPARE(button->text(), q(c.text));
        else if (auto* box = qobject_cast<QLineEdit*>(control))
            QCOMPARE(box->text(), q(c.text));
        else
            QCOMPARE(qobject_cast<QLabel*>(control)->text(), q(c.text));
    }
    QCOMPARE(filter_box(window)->alignment(), Qt::AlignCenter);
    QCOMPARE(pause_box(window)->alignment(), Qt::AlignCenter);
    // The filter box lies over the folder button, the label over the progress bar, and the pause row beside it.
    QWidget* at_filter = window->childAt(QPoint(540, 32));
    QVERIFY(at_filter == filter_box(window) || filter_box(window)->isAncestorOf(at_filter));
    // (200, 76) lies inside both the label (32..383, 64..87) and the progress bar (16..399,
    // 64..87); the label must be the one on top.
    QCOMPARE(window->childAt(QPoint(200, 76)), progress_label(window));
    // QRect::right() is left + width - 1, so the label may start on the bar's last pixel column.
    QVERIFY(part(window, "标签1")->geometry().left() >= progress_bar(window)->geometry().right());
    QVERIFY(part(window, "标签1")->geometry().right() < pause_box(window)->geometry().left());
    QCOMPARE(progress_bar(window)->value(), progress_bar(window)->minimum());

    // First start: nothing remembered, so both dialogs open at the platform's default place.
    for (QWidget* button : { (QWidget*)files_button(window), (QWidget*)folder_button(window) })
        QVERIFY(tag(button).isEmpty());
    // With nothing queued, both dialogs come back without a choice, so no run starts and only the
    // recorded requests are checked.
    QTest::mouseClick(files_button(window), Qt::LeftButton);
    QTest::mouseClick(folder_button(window), Qt::LeftButton);
    QCOMPARE(bench.services().file_requests().size(), 1u);
    QCOMPARE(bench.services().file_requests()[0].title, q("请选择多个需要翻译的文章："));
    QCOMPARE(bench.services().file_requests()[0].filter,
        q("文本文件(*.txt)|*.txt|网页文件(*.html)|*.htm;*.html|全部文件(*.*)|*.*"));
    // An empty folder asks for the platform's default starting place.
    QCOMPARE(bench.services().file_requests()[0].folder, QString());
    QCOMPARE(bench.services().folder_requests().size(), 1u);
    QCOMPARE(bench.services().folder_requests()[0].title, q("请选择需要翻译的文章(*.*)所在文件夹："));
    QCOMPARE(bench.services().folder_requests()[0].folder, QString());
}

void BatchWindowTest::files_run_end_to_end()
{
    Bench bench;
    BatchWindow* window = bench.open_window();
    const QString articles = bench.folder() + q("/文章");
    const QString first = articles + q("/x.html");
    const QString elsewhere = bench.folder() + q("/别处/其他.txt");
    // Results must keep each article's bytes: UTF-8 in gives UTF-8 out, GBK in gives GBK out.
    write_file(first, "<p>abc \xE4\xB8\xAD</p>"); // UTF-8 stays UTF-8
    write_file(elsewhere, "gbk \xD6\xD0\xCE\xC4"); // GBK stays GBK
    bench.services().queue_open_files({ first, elsewhere });
    // The Yes answer to the closing question makes the window open the result folder, checked
    // below.
    bench.services().queue_answer(MessageAnswer::yes);

    QStringList labels;
    // Runs before each article. The bar's value equals the 1-based article number while the
    // article is translated, only the busy button stays enabled, and the label shows
    // "(total:number) name without extension".
    bench.during_article = [&](int call) {
        labels << progress_label(window)->text();
        QCOMPARE(progress_bar(window)->maximum(), 2);
        QCOMPARE(progress_bar(window)->value(), call);
        QCOMPARE(files_button(window)->text(), k_files_busy);
        QVERIFY(files_button(window)->isEnabled());
        QCOMPARE(folder_button(window)->text(), k_folder_idle);
        QVERIFY(!folder_button(window)->isEnabled());
        QVERIFY(!window->stop_requested());
        QVERIFY(window->busy());
    };
    QTest::mouseClick(files_button(window), Qt::LeftButton);

    // Every result goes beside the first article, whatever folder the others lie in.
    const QString results = articles + q("/翻译结果/");
    // Two articles give "(2:1)" and then "(2:2)", one label per article.
    QCOMPARE(labels, QStringList({ q("(2:1) x"), q("(2:2) 其他") }));
    QCOMPARE(result_names(results), QStringList({ q("x.html"), q("其他.txt") }));
    QCOMPARE(read_file(results + q("x.html")), QByteArray("<P>ABC \xE4\xB8\xAD</P>"));
    QCOMPARE(read_file(results + q("其他.txt")), QByteArray("GBK \xD6\xD0\xCE\xC4"));
    // No result folder is made beside the second article.
    QVERIFY(!QFileInfo::exists(bench.folder() + q("/别处/翻译结果")));

    QCOMPARE(bench.services().messages().size(), 1u);
    const ShownMessage& question = bench.services().messages()[0];
    QCOMPARE(question.text, closing_message(results));
    QCOMPARE(question.title, q("信息："));
    QCOMPARE(question.buttons, MessageButtons::yes_no);
    QCOMPARE(bench.services().opened_folders(), QStringList { results });

    // Back to idle, with the result folder on the label.
    QCOMPARE(files_button(window)->text(), k_files_idle);
    QVERIFY(folder_button(window)->isEnabled());
    QVERIFY(!window->busy());
    // After the run the bar goes back to 0, and the label shows and tags the result folder with a
    // hand cursor, since it can now be clicked.
    QCOMPARE(progress_bar(window)->value(), 0);
    QCOMPARE(progress_label(window)->text(), q("翻译结果存放目录：") + results);
    QCOMPARE(tag(progress_label(window)), results);
    QCOMPARE(progress_label(window)->cursor().shape(), Qt::PointingHandCursor);

    // The next dialog starts from the first file of the last choice.
    QCOMPARE(tag(files_button(window)), first);
    QTest::mouseClick(files_button(window), Qt::LeftButton);
    QCOMPARE(bench.services().file_requests().back().folder, first);
}

// The real engine against the loopback service; the second article's request is refused.
void BatchWindowTest::files_run_through_the_engine()
{
    FakeTranslationService service;
    service.set_fault(Fault::ForbiddenJson, 2);
    ServiceEndpoint endpoint;
    endpoint.origin = service.origin();
    Bench bench;
    BatchWindow* window = bench.open_window_with([&](std::string_view text, TranslationReport* report) {
        TranslationSettings settings;
        // stop_at_target is set on the settings handed to translate_text.
        settings.stop_at_target = true;
        return translate_text(text, settings, endpoint, report);
    });
    const QString first = bench.folder() + q("/a.txt"), second = bench.folder() + q("/b.htm");
    // The file starts with the UTF-8 byte order mark, followed by 你好.
    write_file(first, "\xEF\xBB\xBF\xE4\xBD\xA0\xE5\xA5\xBD"); // UTF-8 with its mark: 你好
    write_file(second, "<p>\xD4\xD9\xBC\xFB</p>"); // GBK: 再见
    bench.services().queue_open_files({ first, second });
    bench.services().queue_answer(MessageAnswer::no);
    QTest::mouseClick(files_button(window), Qt::LeftButton);

    const QString results = bench.folder() + q("/翻译结果/");
    // The result keeps the byte order mark and carries the service's translated text.
    QCOMPARE(read_file(results + q("a.txt")),
        QByteArray("\xEF\xBB\xBF"
                   "en:\xE4\xBD\xA0\xE5\xA5\xBD"));
    // The refused second article is written unchanged, and the closing question reports one
    // article left partly untranslated together with the HTTP status.
    QCOMPARE(read_file(results + q("b.htm")), QByteArray("<p>\xD4\xD9\xBC\xFB</p>"));
    QCOMPARE(service.request_count(), 2);
    QCOMPARE(bench.services().messages().size(), 1u);
    QCOMPARE(bench.services().messages()[0].text,
        q("批量翻译完成，翻译结果存放在这个目录：") + results
            + q("\r\n\r\n其中 1 篇有未能翻译的段落，已保留原文（HTTP 403）。\r\n请问是否打开它？"));
    // Answered No, so no folder is opened.
    QVERIFY(bench.services().opened_folders().isEmpty());
}

void BatchWindowTest::label_title_and_result_name_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("label");

    // The label drops only what follows the last full stop; ".cfg" leaves an empty name in the
    // label while the result keeps the full file name.
    QTest::newRow("extension dropped") << q("x.html") << q("(1:1) x");
    QTest::newRow("last full stop only") << q("a.b.txt") << q("(1:1) a.b");
    QTest::newRow("no extension") << q("README") << q("(1:1) README");
    QTest::newRow("nothing before the full stop") << q(".cfg") << q("(1:1) ");
    QTest::newRow("Chinese name") << q("报告.htm") << q("(1:1) 报告");
}

void BatchWindowTest::label_title_and_result_name()
{
    QFETCH(QString, name);
    QFETCH(QString, label);

    Bench bench;
    BatchWindow* window = bench.open_window();
    // The article lies in subfolder "a", so its result folder must be made inside "a".
    const QString path = bench.folder() + q("/a/") + name;
    write_file(path, "text");
    bench.services().queue_open_files({ path });
    QString shown;
    bench.during_article = [&](int) { shown = progress_label(window)->text(); };
    QTest::mouseClick(files_button(window), Qt::LeftButton);

    QCOMPARE(shown, label);
    const QString results = bench.folder() + q("/a/翻译结果/");
    QCOMPARE(result_names(results), QStringList { name });
    QCOMPARE(read_file(results + name), QByteArray("TEXT"));
    // The closing question names that folder, even though no answer was queued for it.
    QCOMPARE(bench.services().messages().back().text, closing_message(results));
}

void BatchWindowTest::result_folder_one_level_deeper()
{
    Bench bench;
    BatchWindow* window = bench.open_window();
    // The chosen file already lies inside a result folder.
    const QString earlier = bench.folder() + q("/a/翻译结果/x.html");
    write_file(earlier, "earlier result");
    bench.services().queue_open_files({ earlier });
    QTest::mouseClick(files_button(window), Qt::LeftButton);

    // The new result goes one level deeper, and the earlier file keeps its contents.
    const QString deeper = bench.folder() + q("/a/翻译结果/翻译结果/");
    QCOMPARE(read_file(deeper + q("x.html")), QByteArray("EARLIER RESULT"));
    QCOMPARE(read_file(earlier), QByteArray("earlier result"));
    QCOMPARE(tag(progress_label(window)), deeper);
}

void BatchWindowTest::folder_run_takes_the_files_that_pass_data()
{
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("expected");

    // All six top-level files the test writes; "子/d.txt" in a subfolder never appears in any
    // expected list, so subfolders are not searched.
    const QStringList every = { q(".cfg"), q("B.TXT"), q("README"), q("a.txt"), q("c.txt.bak"), q("页.htm") };
    // With the left button, "*.txt" matches "B.TXT" regardless of case but not "c.txt.bak"; with
    // "|" alternatives "c.txt.bak" passes as well, while a ";" list matches nothing.
    QTest::newRow("left, extension") << Qt::LeftButton << q("*.txt") << QStringList { q("B.TXT"), q("a.txt") };
    QTest::newRow("left, empty") << Qt::LeftButton << QString() << every;
    QTest::newRow("left, alternatives") << Qt::LeftButton << q("*.txt|*.htm")
                                        << QStringList { q("B.TXT"), q("a.txt"), q("c.txt.bak"), q("页.htm") };
    QTest::newRow("left, list is literal") << Qt::LeftButton << q("*.htm;*.html") << QStringList();
    // With the right button, "?" stands for exactly one character, a Chinese one included, and an
    // empty filter takes every file.
    QTest::newRow("right, wildcard") << Qt::RightButton << q("*.txt") << QStringList { q("B.TXT"), q("a.txt") };
    QTest::newRow("right, empty is *.*") << Qt::RightButton << QString() << every;
    QTest::newRow("right, one character") << Qt::RightButton << q("?.htm") << QStringList { q("页.htm") };
}

void BatchWindowTest::folder_run_takes_the_files_that_pass()
{
    QFETCH(Qt::MouseButton, button);
    QFETCH(QString, filter);
    QFETCH(QStringList, expected);

    Bench bench;
    BatchWindow* window = bench.open_window();
    const QString articles = bench.folder() + q("/文章");
    for (const char* name : { "a.txt", "B.TXT", "c.txt.bak", "README", ".cfg", "页.htm", "子/d.txt" })
        write_file(articles + u'/' + q(name), "text");
    // This file lies in the result folder created by an earlier run.
    write_file(articles + q("/翻译结果/old.txt"), "OLD"); // an earlier run's results are no articles
    filter_box(window)->setText(filter);
    // The blanks around the chosen path must be trimmed; the tag below equals the plain folder
    // path.
    bench.services().queue_folder(QStringLiteral("  ") + articles + QStringLiteral(" "));
    bench.services().queue_answer(MessageAnswer::no);

    int runs_seen = 0;
    bench.during_article = [&](int) {
        ++runs_seen;
        QCOMPARE(folder_button(window)->text(), k_folder_busy);
        QVERIFY(folder_button(window)->isEnabled());
        QCOMPARE(files_button(window)->text(), k_files_idle);
        QVERIFY(!files_button(window)->isEnabled());
    };
    QTest::mouseClick(folder_button(window), button);

    QCOMPARE(bench.services().folder_requests().size(), 1u);
    // The dialog title carries the filter exactly as typed, empty included.
    QCOMPARE(bench.services().folder_requests()[0].title, q("请选择需要翻译的文章(") + filter + q(")所在文件夹："));
    QCOMPARE(tag(folder_button(window)), articles);
    QStringList results = result_names(articles + q("/翻译结果"));
    // old.txt was there before the run and is not one of its results.
    results.removeOne(q("old.txt"));
    QCOMPARE(results, expected);
    // One translator call for each file that passes the filter.
    QCOMPARE(runs_seen, int(expected.size()));
    // No file passing the filter ends the click without a word.
    QCOMPARE(bench.services().messages().size(), expected.isEmpty() ? 0u : 1u);
    QVERIFY(bench.services().opened_folders().isEmpty());
    QCOMPARE(folder_button(window)->text(), k_folder_idle);
    QVERIFY(files_button(window)->isEnabled());

    QTest::mouseClick(folder_button(window), button);
    // The next folder dialog starts at the remembered folder.
    QCOMPARE(bench.services().folder_requests().back().folder, articles);
}

void BatchWindowTest::nothing_chosen_changes_nothing()
{
    Bench bench;
    BatchWindow* window = bench.open_window();
    const QString empty = bench.folder() + q("/空");
    QDir().mkpath(empty + q("/子"));
    // One folder is queued for the three clicks: the files dialog gets nothing, the first folder
    // click gets the empty folder, which holds only a subfolder, and the right click gets nothing.
    bench.services().queue_folder(empty);
    QTest::mouseClick(files_button(window), Qt::LeftButton); // cancelled
    QTest::mouseClick(folder_button(window), Qt::LeftButton); // no file in it
    QTest::mouseClick(folder_button(window), Qt::RightButton); // cancelled
    QCOMPARE(bench.services().file_requests().size(), 1u);
    QCOMPARE(bench.services().folder_requests().size(), 2u);
    QVERIFY(bench.services().messages().empty());
    QCOMPARE(bench.calls, 0);
    QVERIFY(!QFileInfo::exists(empty + q("/翻译结果")));
    // The chosen folder is remembered even though it held no article.
    QCOMPARE(tag(folder_button(window)), empty); // the folder chosen is remembered all the same
    QVERIFY(tag(files_button(window)).isEmpty());
    QCOMPARE(files_button(window)->text(), k_files_idle);
    QCOMPARE(folder_button(window)->text(), k_folder_idle);
    QVERIFY(files_button(window)->isEnabled() && folder_button(window)->isEnabled());
    QVERIFY(!window->busy());
}

void BatchWindowTest::stop_points_data()
{
    QTest::addColumn<bool>("folder_run");
    QTest::addColumn<Qt::MouseButton>("stop_button");
    QTest::addColumn<bool>("during_pause");
    QTest::addColumn<int>("articles_done");

    // articles_done counts translator calls. A stop handled within the third article ends the run
    // after it. A stop that first gets its chance in the pause after the third still lets a fourth
    // article run, under the stopping caption. The right button stops a folder run too.
    QTest::newRow("files run, during the third") << false << Qt::LeftButton << false << 3;
    QTest::newRow("files run, in the pause after the third") << false << Qt::LeftButton << true << 4;
    QTest::newRow("folder run, during the third") << true << Qt::LeftButton << false << 3;
    QTest::newRow("folder run, in the pause after the third") << true << Qt::LeftButton << true << 4;
    QTest::newRow("folder run, right button") << true << Qt::RightButton << false << 3;
}

void BatchWindowTest::stop_points()
{
    QFETCH(bool, folder_run);
    QFETCH(Qt::MouseButton, stop_button);
    QFETCH(bool, during_pause);
    QFETCH(int, articles_done);

    Bench bench;
    BatchWindow* window = bench.open_window();
    const QString articles = bench.folder() + q("/articles");
    const QStringList paths = numbered_articles(articles, 5);
    // The button that started the run is the one that must show the busy caption and take the stop
    // click; the other stays disabled.
    QPushButton* busy_button = folder_run ? folder_button(window) : files_button(window);
    QPushButton* other_button = folder_run ? files_button(window) : folder_button(window);
    const QString busy_caption = folder_run ? k_folder_busy : k_files_busy;
    const QString idle_caption = folder_run ? k_folder_idle : k_files_idle;
    // 20 ms gives two 10 ms steps after each article, and so two chances for a posted click to be
    // handled there.
    pause_box(window)->setText(QStringLiteral("20"));

    QStringList captions;
    bench.during_article = [&](int call) {
        captions << busy_button->text();
        QVERIFY(!other_button->isEnabled());
        if (call != 3)
            return;
        // The click reaches the run at its next chance to handle events: within the article when the
        // translation waits for the service, otherwise in the pause after it.
        later([&] { QTest::mouseClick(busy_button, stop_button); });
        if (!during_pause) {
            // Processing events here delivers the posted click while the third article is still
            // being translated; that article still completes, so the count is 3.
            pump_events();
            QCOMPARE(busy_button->text(), k_stopping);
            QVERIFY(window->stop_requested());
        }
    };
    if (folder_run) {
        bench.services().queue_folder(articles);
        QTest::mouseClick(folder_button(window), Qt::LeftButton);
    } else {
        bench.services().queue_open_files(paths);
        QTest::mouseClick(files_button(window), Qt::LeftButton);
    }

    QCOMPARE(bench.calls, articles_done);
    QCOMPARE(result_names(articles + q("/翻译结果")).size(), articles_done);
    // The first three articles saw the busy caption; in the pause rows the fourth saw the stopping
    // caption.
    QCOMPARE(captions.mid(0, 3), QStringList({ busy_caption, busy_caption, busy_caption }));
    if (during_pause)
        QCOMPARE(captions.value(3), k_stopping);
    // Stopped or not, the run ends with the same question, and then the window is idle again.
    QCOMPARE(bench.services().messages().size(), 1u);
    QCOMPARE(bench.services().messages()[0].text, closing_message(articles + q("/翻译结果/")));
    QCOMPARE(busy_button->text(), idle_caption);
    QVERIFY(other_button->isEnabled());
    // The stop request stays set after the run and is cleared only when the next batch starts, as
    // the last check shows.
    QVERIFY(window->stop_requested());

    // The next batch starts afresh.
    bench.calls = 0;
    bench.during_article = nullptr;
    bench.services().queue_open_files(paths.mid(0, 2));
    QTest::mouseClick(files_button(window), Qt::LeftButton);
    QCOMPARE(bench.calls, 2);
    QVERIFY(!window->stop_requested());
}

void BatchWindowTest::pause_read_as_a_whole_number_data()
{
    QTest::addColumn<QString>("pause");
    QTest::addColumn<int>("steps"); // 10 ms steps after each article

    // Steps are the pause in milliseconds rounded up to 10 ms: 10 gives 1, 15 gives 2, 25 gives 3.
    // Text that is not a number, zero and negative values give none. Leading blanks and a sign are
    // accepted, digits are read up to the first other character, and full-width digits count as
    // digits.
    QTest::newRow("abc") << q("abc") << 0;
    QTest::newRow("0") << q("0") << 0;
    QTest::newRow("negative") << q("-30") << 0;
    QTest::newRow("10") << q("10") << 1;
    QTest::newRow("15") << q("15") << 2;
    QTest::newRow("blanks, sign, digits up to the first other") << q(" +25ms") << 3;
    QTest::newRow("full-width digits") << q("２０") << 2;
}

void BatchWindowTest::pause_read_as_a_whole_number()
{
    QFETCH(QString, pause);
    QFETCH(int, steps);

    Bench bench;
    BatchWindow* window = bench.open_window();
    bench.services().queue_open_files(numbered_articles(bench.folder(), 2));
    pause_box(window)->setText(pause);

    // Each article starts with one chance to handle events, and each 10 ms step of a pause gives another.
    int pumped = 0;
    std::vector<int> pumped_at_article;
    // This hook counts every chance to handle events during the run.
    set_pump_events_hook([&] {
        ++pumped;
        QCoreApplication::processEvents();
    });
    bench.during_article = [&](int) { pumped_at_article.push_back(pumped); };
    QTest::mouseClick(files_button(window), Qt::LeftButton);
    // Put back before comparing, because a failed QCOMPARE returns at once and would leave a hook
    // that refers to this function's locals.
    set_pump_events_hook([] { QCoreApplication::processEvents(); });

    // With "15" (steps = 2), the first article sees 1 pump, the second sees 1 + 2 + 1 = 4, and the
    // run ends at 2 + 2 × 2 = 6.
    QCOMPARE(pumped_at_article, (std::vector<int> { 1, 1 + steps + 1 }));
    QCOMPARE(pumped, 2 + 2 * steps); // the pause also follows the last article
}

void BatchWindowTest::pause_read_when_each_pause_starts()
{
    Bench bench;
    BatchWindow* window = bench.open_window();
    bench.services().queue_open_files(numbered_articles(bench.folder(), 3));
    pause_box(window)->setText(q("0"));
    int pumped = 0;
    std::vector<int> pumped_at_article;
    set_pump_events_hook([&] {
        ++pumped;
        QCoreApplication::processEvents();
    });
    bench.during_article = [&](int call) {
        pumped_at_article.push_back(pumped);
        // The box is changed during articles 1 and 2 to show that each pause reads it when the
        // pause begins.
        if (call == 1)
            pause_box(window)->setText(q("30"));
        if (call == 2)
            pause_box(window)->setText(q("abc"));
    };
    QTest::mouseClick(files_button(window), Qt::LeftButton);
    set_pump_events_hook([] { QCoreApplication::processEvents(); });
    // Article 1 sees 1 pump; the pause after it reads "30" and gives 3 steps, so article 2 sees 1
    // + 3 + 1 = 5; the pause after article 2 reads "abc" and gives none, so article 3 sees 6.
    QCOMPARE(pumped_at_article, (std::vector<int> { 1, 5, 6 }));
}

void BatchWindowTest::existing_result_replaced()
{
    Bench bench;
    BatchWindow* window = bench.open_window();
    const QString article = bench.folder() + q("/r.txt");
    write_file(article, "new");
    write_file(bench.folder() + q("/翻译结果/r.txt"), "AN EARLIER, LONGER RESULT");
    bench.services().queue_open_files({ article });
    QTest::mouseClick(files_button(window), Qt::LeftButton);
    // The longer earlier result is replaced entirely: no tail of the old contents remains after
    // "NEW".
    QCOMPARE(read_file(bench.folder() + q("/翻译结果/r.txt")), QByteArray("NEW"));
    QCOMPARE(result_names(bench.folder() + q("/翻译结果")), QStringList { q("r.txt") });
}

// Two chosen articles of one name write two results, never one over the other; a file that is no text is
// counted among those that could not be read.
void BatchWindowTest::same_names_numbered_and_no_text_unreadable()
{
    Bench bench;
    BatchWindow* window = bench.open_window();
    // Two articles named x.txt in different folders, and a file that only starts like a ZIP
    // archive.
    const QString first = bench.folder() + q("/x.txt"), second = bench.folder() + q("/b/x.txt");
    const QString docx = bench.folder() + q("/b/report.docx");
    write_file(first, "one");
    write_file(second, "two");
    // The length is given because the literal contains NUL bytes, which would otherwise end it.
    write_file(docx, QByteArray("PK\x03\x04\x14\0\x06\0", 8));
    bench.services().queue_open_files({ first, second, docx });
    bench.services().queue_answer(MessageAnswer::no);
    QTest::mouseClick(files_button(window), Qt::LeftButton);

    const QString results = bench.folder() + q("/翻译结果/");
    // The second article of the same name gets " (2)" before its extension; no result is written
    // for the unreadable file.
    QCOMPARE(result_names(results), (QStringList { q("x (2).txt"), q("x.txt") }));
    QCOMPARE(read_file(results + q("x.txt")), QByteArray("ONE"));
    QCOMPARE(read_file(results + q("x (2).txt")), QByteArray("TWO"));
    QCOMPARE(bench.services().messages().size(), 1u);
    // The question reports one unreadable article and one renamed result before asking.
    QCOMPARE(bench.services().messages()[0].text,
        q("批量翻译完成，翻译结果存放在这个目录：") + results
            + q("\r\n\r\n1 篇无法读取，未写结果。\r\n1 篇与其他文章同名，结果已加编号保存。\r\n请问是否打开它？"));
}

void BatchWindowTest::four_keys_remembered_across_a_restart()
{
    Bench bench;
    const QString article = bench.folder() + q("/文章/a.txt");
    write_file(article, "a");
    {
        // QPointer, so the wait below can see the window being deleted after it closes.
        QPointer<BatchWindow> window = bench.open_window();
        bench.services().queue_open_files({ article });
        QTest::mouseClick(files_button(window), Qt::LeftButton);
        bench.services().queue_folder(bench.folder() + q("/文章"));
        filter_box(window)->setText(q("*.htm"));
        // No file passes "*.htm", so nothing runs, yet the folder and filter are remembered.
        QTest::mouseClick(folder_button(window), Qt::LeftButton); // no file passes
        pause_box(window)->setText(q("250"));
        // An idle window accepts the close; QTRY_VERIFY processes events until the window has been
        // deleted or the wait times out.
        QVERIFY(window->close());
        QTRY_VERIFY(!window);
    }
    QCOMPARE(bench.store().section(), utf8_to_text("主界面")); // the window selects no section of its own

    // A fresh store reads the settings file again, so the values below must have been written to
    // it, not only held in memory.
    bench.open_store();
    const auto stored = [&](const char* key) {
        return text_to_utf8(bench.store().get_value(utf8_to_text("主界面"), utf8_to_text(key), "<absent>"));
    };
    // toStdString gives UTF-8, matching what text_to_utf8 makes of the stored text.
    QCOMPARE(stored("文件路径"), (bench.folder() + q("/文章/a.txt")).toStdString());
    QCOMPARE(stored("文件夹路径"), (bench.folder() + q("/文章")).toStdString());
    QCOMPARE(stored("过滤"), std::string("*.htm"));
    QCOMPARE(stored("每篇间隔"), std::string("250"));

    // A new window takes the filter, the pause and both starting places from the store.
    BatchWindow* window = bench.open_window();
    QCOMPARE(filter_box(window)->text(), q("*.htm"));
    QCOMPARE(pause_box(window)->text(), q("250"));
    QTest::mouseClick(files_button(window), Qt::LeftButton);
    QCOMPARE(bench.services().file_requests().back().folder, article);
    QTest::mouseClick(folder_button(window), Qt::LeftButton);
    QCOMPARE(bench.services().folder_requests().back().folder, bench.folder() + q("/文章"));
    QCOMPARE(bench.services().folder_requests().back().title, q("请选择需要翻译的文章(*.htm)所在文件夹："));
}

void BatchWindowTest::result_label_opens_the_folder_only_after_a_run()
{
    Bench bench;
    BatchWindow* window = bench.open_window();
    // Before any run the label holds no folder: a click opens nothing and the cursor is not a
    // hand.
    QTest::mouseClick(progress_label(window), Qt::LeftButton);
    QVERIFY(bench.services().opened_folders().isEmpty());
    QVERIFY(progress_label(window)->cursor().shape() != Qt::PointingHandCursor);

    const QString first_results = bench.folder() + q("/一/翻译结果/");
    write_file(bench.folder() + q("/一/a.txt"), "a");
    write_file(bench.folder() + q("/二/b.txt"), "b");
    bench.services().queue_open_files({ bench.folder() + q("/一/a.txt") });
    QTest::mouseClick(files_button(window), Qt::LeftButton); // answered No: nothing opened
    QVERIFY(bench.services().opened_folders().isEmpty());
    // Only the left button opens the folder.
    QTest::mouseClick(progress_label(window), Qt::RightButton);
    QVERIFY(bench.services().opened_folders().isEmpty());
    QTest::mouseClick(progress_label(window), Qt::LeftButton);
    QCOMPARE(bench.services().opened_folders(), QStringList { first_results });

    // During the next run the label still leads to the last run's results.
    bench.services().queue_open_files({ bench.folder() + q("/二/b.txt") });
    // During the second run the label still points at the first run's results, and a click on it
    // opens them.
    bench.during_article = [&](int) {
        QCOMPARE(tag(progress_label(window)), first_results);
        QTest::mouseClick(progress_label(window), Qt::LeftButton);
    };
    QTest::mouseClick(files_button(window), Qt::LeftButton);
    QCOMPARE(bench.services().opened_folders(), QStringList({ first_results, first_results }));
    // Once the run is over, the label points at the new result folder.
    QCOMPARE(tag(progress_label(window)), bench.folder() + q("/二/翻译结果/"));
}

void BatchWindowTest::closing_during_a_run_stops_then_closes()
{
    Bench bench;
    QPointer<BatchWindow> window = bench.open_window();
    const QStringList paths = numbered_articles(bench.folder(), 4);
    bench.services().queue_open_files(paths);
    pause_box(window)->setText(q("77"));
    bool close_accepted = true;
    bench.during_article = [&](int call) {
        if (call != 2)
            return;
        // The close is posted and handled by the pump just after it, while the second article is
        // still being translated.
        later([&] { close_accepted = window->close(); });
        pump_events();
        // Still there until the article is done, and saying that it stops.
        QVERIFY(window);
        QVERIFY(window->isVisible());
        QCOMPARE(files_button(window)->text(), k_stopping);
    };
    QTest::mouseClick(files_button(window), Qt::LeftButton);
    // The close asked for during the run is refused. The run stops after the second article
    // without asking anything, and then the window deletes itself, which QTRY_VERIFY waits for.
    QVERIFY(!close_accepted);
    QCOMPARE(bench.calls, 2);
    QCOMPARE(result_names(bench.folder() + q("/翻译结果")), QStringList({ q("1.txt"), q("2.txt") }));
    QVERIFY(bench.services().messages().empty()); // closing asks nothing
    QTRY_VERIFY(!window);
    QCOMPARE(
        text_to_utf8(bench.store().get_value(utf8_to_text("主界面"), utf8_to_text("每篇间隔"), "")), std::string("77"));
}

void BatchWindowTest::owner_deleted_during_a_run()
{
    Bench bench;
    QPointer<BatchWindow> window = bench.open_window(true);
    bench.services().queue_open_files(numbered_articles(bench.folder(), 4));
    pause_box(window)->setText(q("33"));
    bench.during_article = [&](int call) {
        if (call != 2)
            return;
        // Deleting the owner takes its child window with it while the second article is still
        // being translated.
        later([&] { delete bench.owner(); });
        pump_events();
        QVERIFY(!window);
    };
    files_button(window)->click();
    // The run ends after that article, writing both results and asking nothing.
    QCOMPARE(bench.calls, 2);
    QCOMPARE(result_names(bench.folder() + q("/翻译结果")), QStringList({ q("1.txt"), q("2.txt") }));
    QVERIFY(bench.services().messages().empty());
    // Gone without a close, its values are kept all the same.
    QCOMPARE(
        text_to_utf8(bench.store().get_value(utf8_to_text("主界面"), utf8_to_text("每篇间隔"), "")), std::string("33"));
}

void BatchWindowTest::books_show_their_pages_and_bilingual_output_applies()
{
    Bench bench;
    BatchWindow* window = bench.open_window();
    // Turns bilingual output on with a callback that gives "de"; the page check at the end looks
    // for that language code.
    window->set_output(true, [] { return std::string("de"); });
    const QString book = bench.folder() + q("/书/small.epub");
    QDir().mkpath(bench.folder() + q("/书"));
    QVERIFY(qj::testing::write_zip(QFile::encodeName(book).toStdString(), qj::testing::small_book(true)));
    // Excluded by the "*.epub" filter set below.
    write_file(bench.folder() + q("/书/notes.txt"), "not a book");
    filter_box(window)->setText(q("*.epub"));
    bench.services().queue_folder(bench.folder() + q("/书"));
    QStringList shown;
    bench.during_article = [&](int) { shown << progress_label(window)->text(); };
    QTest::mouseClick(folder_button(window), Qt::LeftButton);

    // Each page of the book is its own translator call, and the label shows the book's title, not
    // its file name, with the page number out of 3.
    QCOMPARE(shown,
        (QStringList { q("(1:1) A Small Book（第 1/3 页）"), q("(1:1) A Small Book（第 2/3 页）"),
            q("(1:1) A Small Book（第 3/3 页）") }));
    const QString results = bench.folder() + q("/书/翻译结果/");
    QCOMPARE(result_names(results), QStringList { q("small.epub") });
    const auto entries = qj::testing::read_zip(QFile::encodeName(results + q("small.epub")).toStdString());
    // The entry name contains a blank and must be matched exactly.
    const std::string page = qj::testing::entry_of(entries, "OEBPS/chapter 2.xhtml");
    // The translated paragraph carries the class and language attributes and the upper-cased text.
    QVERIFY2(page.find("class=\"qj-translation\" lang=\"de\" xml:lang=\"de\">CHAPTER TWO<") != std::string::npos,
        page.c_str());
}


// Creates the application object and runs every test slot; the moc include is needed because the
// Q_OBJECT class is declared in this file.
QTEST_MAIN(BatchWindowTest)
#include "batch_window_test.moc"
