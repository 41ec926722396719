/*
 * Exercises the startup code from end to end: where the settings file is placed, how a settings
 * store and its MainWindow deal with awkward or shared settings files, how the service settings
 * are read, how the interface hooks pump events and report store failures, and where the local web
 * page is found. ProgramRun opens a ConfigStore on a path and builds a MainWindow over it, using
 * ScriptedServices and a translator that echoes its input. Tests change controls that they find by
 * object name, close the window, and then compare the bytes of the file. All files live in
 * QTemporaryDir folders.
 */
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include "config/config_store.h"
#include "config/store_test_support.h"
#include "support/ui/scripted_services.h"
#include "text/pump_events.h"
#include "text/unicode_conversion.h"
#include "ui/dialog/qt_text.h"
#include "ui/main/startup.h"

using namespace qj;

namespace {

// Object names and expected texts are written as UTF-8 literals, and fromUtf8 keeps their Chinese
// characters intact.
QString q(const char* utf8) { return QString::fromUtf8(utf8); }
// Converts UTF-8 into the text form that the store works with, through utf8_to_text, so that file
// contents and keys can be written as readable literals.
std::string text(const char* utf8) { return utf8_to_text(utf8); }

// Parent folders are made first, so a nested path such as share/qingjian/qingjian.html can be
// written into a fresh temporary folder. A failing QVERIFY returns only from this helper, but it
// still marks the current test as failed.
void write_file(const QString& path, const std::string& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// An absent or unreadable file reads as the marker <missing>, so QCOMPARE can check for "no file"
// the same way it checks for contents.
QByteArray read_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Applies the same conversion as text(), but returns a QByteArray so the result can be joined with
// a byte-order mark and compared with read_file.
QByteArray gbk(const char* utf8)
{
    const std::string bytes = text(utf8);
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// Searches all descendants of the window by object name. A missing name stops the whole run with
// qFatal, because every caller dereferences the result at once.
template <typename T> T* part(QWidget* window, const char* name)
{
    T* found = window->findChild<T*>(q(name));
    if (!found)
        qFatal("the window has no control %s", name);
    return found;
}

// What a main window shows of its settings.
QString shown_choices(QWidget* w)
{
    // Packs the window's state into one line: N or - and P or - for the two mode radio buttons,
    // then the source, target and option indexes and the minimum-count text. For example, "-P 1 5
    // 2 4" means the second mode is checked, source is 1, target is 5, option is 2 and the minimum
    // is 4.
    return QStringLiteral("%1%2 %3 %4 %5 %6")
        .arg(part<QRadioButton>(w, "单选框普通模式")->isChecked() ? 'N' : '-')
        .arg(part<QRadioButton>(w, "单选框专业模式")->isChecked() ? 'P' : '-')
        .arg(part<QComboBox>(w, "组合框来源语言")->currentIndex())
        .arg(part<QComboBox>(w, "组合框目标语言")->currentIndex())
        .arg(part<QComboBox>(w, "组合框翻译选项")->currentIndex())
        .arg(part<QLineEdit>(w, "编辑框最少字数")->text());
}

// The tests expect this label to be empty when the choices can be saved, and to hold a notice when
// the file is read-only or already in use.
QString status_text(QWidget* w) { return part<QLabel>(w, "标签状态")->text(); }

// One start of the program over a settings file: its store and its main window, whose translator calls `during`.
struct ProgramRun
{
    // The result of open_file is not checked, so runs over read-only or shared files still build a
    // window, and the tests read the outcome from that window. The translator copies during, runs
    // it on every translation, and returns the source unchanged, so no service is needed.
    explicit ProgramRun(const QString& settings, std::function<void()> during = {})
    {
        store.open_file(from_qstring(settings));
        window = std::make_unique<MainWindow>(
            store, services, [during](std::string_view source, const TranslationSettings&, TranslationReport*) {
                if (during)
                    during();
                return std::string(source);
            });
        window->show();
    }

    ConfigStore store;
    ScriptedServices services;
    // Declared last, so it is destroyed first, before the store and services that it was given.
    std::unique_ptr<MainWindow> window;
};

} // namespace

class StartupTest : public QObject
{
    Q_OBJECT

private slots:
    void settings_live_beside_the_program_when_it_can_write_there();
    void settings_go_to_the_configuration_folder_otherwise_data();
    void settings_go_to_the_configuration_folder_otherwise();
    void settings_live_where_the_program_is_run_data();
    void settings_live_where_the_program_is_run();
    void hostile_settings_files_data();
    void hostile_settings_files();
    void second_copy_is_told_and_saves_once_the_first_has_ended();
    void closing_during_a_translation_lets_go_of_the_settings_file();
    void service_settings_are_read_and_never_written_data();
    void service_settings_are_read_and_never_written();
    void hooks_pump_events_and_show_the_store_notices();
    void web_pages_are_parts_of_the_local_page();
};

void StartupTest::settings_live_beside_the_program_when_it_can_write_there()
{
    QTemporaryDir program;
    QTemporaryDir home;
    const QString expected = QDir(program.path()).filePath(q("墨禾·青简通.ini"));
    // With no file yet, a writable program folder gets the file beside the program.
    QCOMPARE(settings_file_path(program.path(), {}, home.path()), expected);
    // An existing file that can be written is used as well.
    write_file(expected, "[主界面]");
    QCOMPARE(settings_file_path(program.path(), {}, home.path()), expected);
    // Choosing the program folder must not create the configuration folder as a side effect.
    QVERIFY(!QDir(home.filePath(QStringLiteral(".config"))).exists());
}

void StartupTest::settings_go_to_the_configuration_folder_otherwise_data()
{
    QTest::addColumn<QString>("config_home"); // "<tmp>" stands for a folder of the test's own
    QTest::addColumn<QString>("expected_base"); // "<home>" and "<tmp>" as above
    QTest::newRow("XDG_CONFIG_HOME") << QStringLiteral("<tmp>") << QStringLiteral("<tmp>");
    QTest::newRow("unset") << QString() << QStringLiteral("<home>/.config");
    // A relative configuration home is ignored, and the result falls back to <home>/.config as
    // when it is unset.
    QTest::newRow("relative is ignored") << QStringLiteral("relative/config") << QStringLiteral("<home>/.config");
}

void StartupTest::settings_go_to_the_configuration_folder_otherwise()
{
    QFETCH(QString, config_home);
    QFETCH(QString, expected_base);
    QTemporaryDir home;
    QTemporaryDir config;
    // Replaces the placeholders in the data rows with real temporary paths; an empty value stays
    // empty.
    auto expand = [&](QString path) {
        return path.replace(QStringLiteral("<home>"), home.path()).replace(QStringLiteral("<tmp>"), config.path());
    };
    // A program folder that does not exist cannot be written.
    const QString program = home.filePath(QStringLiteral("missing/bin"));

    // The second argument is the configuration home and the third is the home folder, which is
    // used when the second is empty or relative.
    const QString path = settings_file_path(program, expand(config_home), home.path());
    const QString folder = expand(expected_base) + q("/墨禾");
    QCOMPARE(path, folder + q("/墨禾·青简通.ini"));
    QVERIFY(QFileInfo(folder).isDir()); // made, so that the store can create the file
    ConfigStore store;
    // Opening works on a path whose file does not exist yet, as long as its folder exists.
    QVERIFY(store.open_file(from_qstring(path)));
}

void StartupTest::settings_live_where_the_program_is_run_data()
{
    QTest::addColumn<QString>("program"); // "<prefix>/bin" with share/qingjian beside it is an installed program
    QTest::addColumn<QString>("beside"); // bytes of a settings file beside the program; empty: none
    QTest::addColumn<QString>("refuse"); // "file" or "folder": made read-only
    QTest::addColumn<QString>("configured"); // bytes of a settings file in the configuration folder; empty: none
    QTest::addColumn<bool>("installed");
    QTest::addColumn<bool>("in_configuration_folder");
    QTest::addColumn<QString>("expected"); // bytes of the settings file chosen; empty: none
    QTest::newRow("build folder") << q("app") << QString() << QString() << QString() << false << false << QString();
    QTest::newRow("build folder, file beside")
        << q("app") << q("[b]") << QString() << q("[c]") << false << false << q("[b]");
    // Only the folder's writability decides the location; a read-only file beside a writable
    // folder is still the one chosen.
    QTest::newRow("read-only file beside is still the one")
        << q("app") << q("[b]") << q("file") << QString() << false << false << q("[b]");
    // A folder counts as installed only when a share/qingjian folder sits beside it under the same
    // prefix; a bare bin folder behaves like a build folder.
    QTest::newRow("folder named bin without share/qingjian")
        << q("bin") << QString() << QString() << QString() << false << false << QString();
    QTest::newRow("installed, although it could write beside itself")
        << q("bin") << QString() << QString() << QString() << true << true << QString();
    // When the configuration folder has no file yet, the file beside the program is copied there
    // byte for byte, CR LF included.
    QTest::newRow("installed, the file beside it starts the new one")
        << q("bin") << q("[b]\r\nk=1") << QString() << QString() << true << true << q("[b]\r\nk=1");
    // An existing file in the configuration folder is kept as it is and is not overwritten by the
    // file beside the program.
    QTest::newRow("installed, a file of the configuration folder stays")
        << q("bin") << q("[b]") << QString() << q("[c]") << true << true << q("[c]");
    QTest::newRow("folder that cannot be written, the file beside it starts the new one")
        << q("app") << q("[b]") << q("folder") << QString() << false << true << q("[b]");
}

void StartupTest::settings_live_where_the_program_is_run()
{
    QFETCH(QString, program);
    QFETCH(QString, beside);
    QFETCH(QString, refuse);
    QFETCH(QString, configured);
    QFETCH(bool, installed);
    QFETCH(bool, in_configuration_folder);
    QFETCH(QString, expected);
    QTemporaryDir prefix;
    QTemporaryDir config;
    const QString program_folder = prefix.filePath(program);
    QVERIFY(QDir().mkpath(program_folder));
    // share/qingjian is made under the same prefix as program_folder, which is what marks the
    // program as installed.
    if (installed)
        QVERIFY(QDir().mkpath(prefix.filePath(QStringLiteral("share/qingjian"))));
    const QString beside_path = QDir(program_folder).filePath(q("墨禾·青简通.ini"));
    const QString configured_path = config.filePath(q("墨禾/墨禾·青简通.ini"));
    if (!beside.isEmpty())
        write_file(beside_path, beside.toStdString());
    if (!configured.isEmpty())
        write_file(configured_path, configured.toStdString());
    std::optional<testing::WriteRefusal> refusal;
    if (!refuse.isEmpty()) {
        // Makes either the file beside the program or the whole program folder refuse writes;
        // active() tells whether that took effect here. The optional keeps the refusal alive
        // through the call to settings_file_path.
        refusal.emplace(QFile::encodeName(refuse == q("file") ? beside_path : program_folder).toStdString());
        if (!refusal->active())
            QSKIP("nothing can be made read-only here");
    }

    // prefix is passed as the home folder, so any fallback stays inside the temporary folder.
    const QString path = settings_file_path(program_folder, config.path(), prefix.path());
    QCOMPARE(path, in_configuration_folder ? configured_path : beside_path);
    // <missing> means no file was made at the chosen path; otherwise the bytes must match the row
    // exactly, which shows that a copy keeps line ends.
    QCOMPARE(read_file(path), expected.isEmpty() ? QByteArray("<missing>") : expected.toUtf8());
    if (!beside.isEmpty())
        QCOMPARE(read_file(beside_path), beside.toUtf8()); // never changed by the move
    // The configuration folder is made only when it is used.
    QCOMPARE(QFileInfo(config.filePath(q("墨禾"))).isDir(), in_configuration_folder || !configured.isEmpty());
}

void StartupTest::hostile_settings_files_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("how"); // "read-only", "saved in place", "replaced" while the window is open
    QTest::addColumn<QByteArray>("outside"); // what another program saves while the window is open
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QByteArray>("after"); // after the target language became 日文 (3) and the window closed

    // The layout that the program itself writes: CR LF between lines, no final line end, and this
    // order of keys.
    const QByteArray saved = gbk("[主界面]\r\n最少字数=4\r\n翻译选项=2\r\n目标语言=5\r\n来源语言=1\r\n"
                                 "专业模式(词组翻译)=真\r\n普通模式(句子翻译)=假");
    const QByteArray saved_after = gbk("[主界面]\r\n最少字数=4\r\n翻译选项=2\r\n目标语言=3\r\n来源语言=1\r\n"
                                       "专业模式(词组翻译)=真\r\n普通模式(句子翻译)=假");
    // The same values in another order, with LF ends and a final line end. The expected results
    // show that a save replaces only the target value and keeps every other byte.
    const QByteArray lf = gbk("[主界面]\n普通模式(句子翻译)=假\n专业模式(词组翻译)=真\n来源语言=1\n目标语言=5\n"
                              "翻译选项=2\n最少字数=4\n");
    const QByteArray lf_after = gbk("[主界面]\n普通模式(句子翻译)=假\n专业模式(词组翻译)=真\n来源语言=1\n目标语言=3\n"
                                    "翻译选项=2\n最少字数=4\n");
    // Appended as shell >> redirection would append it; the rows expect it to survive a save
    // untouched.
    const QByteArray appended = gbk("\n[翻译服务]\n代理=127.0.0.1:8080\n");
    const QByteArray bom("\xEF\xBB\xBF");
    // Every row's file holds source 1, target 5, option 2, minimum 4 and the second mode, so all
    // of them show this line.
    const QString professional = q("-P 1 5 2 4");

    QTest::newRow("program's own file") << saved << QString() << QByteArray() << professional << saved_after;
    QTest::newRow("LF only") << lf << QString() << QByteArray() << professional << lf_after;
    QTest::newRow("mixed line ends")
        << gbk("[主界面]\r\n普通模式(句子翻译)=假\n专业模式(词组翻译)=真\r来源语言=1\r\n目标语言=5\n翻译选项=2\r"
               "最少字数=4")
        << QString() << QByteArray() << professional
        << gbk("[主界面]\r\n普通模式(句子翻译)=假\n专业模式(词组翻译)=真\r来源语言=1\r\n目标语言=3\n翻译选项=2\r"
               "最少字数=4");
    QTest::newRow("section appended with >>")
        << saved + appended << QString() << QByteArray() << professional << saved_after + appended;
    QTest::newRow("byte-order mark") << bom + saved << QString() << QByteArray() << professional << bom + saved_after;
    // The choices are still shown, but the file stays exactly as it was, and the change to target
    // 3 is lost.
    QTest::newRow("read-only") << lf << q("read-only") << QByteArray() << professional << lf;
    // The save is applied to what the other program wrote in the meantime, not to the content that
    // was read at start.
    QTest::newRow("saved in place while open")
        << saved << q("saved in place") << lf + appended << professional << lf_after + appended;
    // A file renamed over the path is a different file from the one opened, yet the save still
    // lands in it, keeping its BOM and LF ends.
    QTest::newRow("replaced while open") << saved << q("replaced") << bom + lf << professional << bom + lf_after;
}

void StartupTest::hostile_settings_files()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, how);
    QFETCH(QByteArray, outside);
    QFETCH(QString, shown);
    QFETCH(QByteArray, after);
    QTemporaryDir dir;
    const QString path = dir.filePath(q("墨禾·青简通.ini"));
    write_file(path, before.toStdString());
    std::optional<testing::WriteRefusal> refusal;
    if (how == q("read-only")) {
        refusal.emplace(QFile::encodeName(path).toStdString());
        if (!refusal->active())
            QSKIP("nothing can be made read-only here");
    }

    {
        ProgramRun run(path);
        QCOMPARE(shown_choices(run.window.get()), shown);
        if (how == q("read-only"))
            QCOMPARE(status_text(run.window.get()), q("设置文件是只读的，本窗口的选择不会保存：") + path);
        else
            QCOMPARE(status_text(run.window.get()), QString());
        if (how == q("saved in place")) {
            write_file(path, outside.toStdString());
        } else if (how == q("replaced")) {
            // Written beside the file and renamed over it, so the path now names a different file
            // from the one the store opened.
            write_file(path + q(".new"), outside.toStdString());
            QCOMPARE(
                std::rename(QFile::encodeName(path + q(".new")).constData(), QFile::encodeName(path).constData()), 0);
        }
        // This is the only change the window makes, so each expected result differs from its input
        // only by target 5 becoming 3.
        part<QComboBox>(run.window.get(), "组合框目标语言")->setCurrentIndex(3);
        QVERIFY(run.window->close());
    }
    QCOMPARE(read_file(path), after);
}

void StartupTest::second_copy_is_told_and_saves_once_the_first_has_ended()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(q("墨禾·青简通.ini"));
    // Two runs over one path act as two copies of the program; the tests show that the first to
    // open is the one that writes.
    auto first = std::make_unique<ProgramRun>(path);
    auto second = std::make_unique<ProgramRun>(path);
    QCOMPARE(status_text(first->window.get()), QString());
    QCOMPARE(status_text(second->window.get()),
        q("另一个墨禾·青简通正在使用设置文件，本窗口的选择不会保存（先关闭那一个即可保存）。"));

    // The second copy closes first: its choices are not saved, and it does not keep the first one from saving.
    part<QComboBox>(second->window.get(), "组合框目标语言")->setCurrentIndex(7);
    // Closing the copy that does not hold the file saves nothing and does not disturb the holder.
    QVERIFY(second->window->close());
    part<QComboBox>(first->window.get(), "组合框目标语言")->setCurrentIndex(5);
    QVERIFY(first->window->close());
    // Only the first copy's 5 reaches the file; the second copy's 7 is gone.
    QVERIFY(read_file(path).contains(gbk("\r\n目标语言=5\r\n")));
    second.reset();
    first.reset();

    // The first copy closes first: the second one takes the file over and saves its choices on top.
    first = std::make_unique<ProgramRun>(path);
    second = std::make_unique<ProgramRun>(path);
    QVERIFY(!status_text(second->window.get()).isEmpty());
    part<QComboBox>(second->window.get(), "组合框目标语言")->setCurrentIndex(6);
    part<QComboBox>(first->window.get(), "组合框来源语言")->setCurrentIndex(4);
    // The holder closes first and lets go, so the second copy, although it was told it cannot
    // save, writes its whole set of choices on top when it closes. That is why the source of 4
    // saved by the first copy is replaced by the second copy's 0.
    QVERIFY(first->window->close());
    QVERIFY(second->window->close());
    QCOMPARE(read_file(path),
        gbk("[主界面]\r\n最少字数=0\r\n翻译选项=0\r\n目标语言=6\r\n来源语言=0\r\n专业模式(词组翻译)=假\r\n"
            "普通模式(句子翻译)=真"));
    // Both have let go: a third start holds the file.
    ProgramRun third(path);
    // Once both runs have let go, a new store holds the file for writing again and shows no
    // notice.
    QCOMPARE(third.store.file_access(), FileAccess::writing);
    QCOMPARE(status_text(third.window.get()), QString());
}

void StartupTest::closing_during_a_translation_lets_go_of_the_settings_file()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(q("墨禾·青简通.ini"));
    std::optional<FileAccess> next_start;
    // The translator callback needs the run it belongs to, which does not exist yet when the
    // callback is made, so it reaches the run through this pointer, set right after construction.
    ProgramRun* running = nullptr;
    ProgramRun run(path, [&] {
        // Closed while the translation waits for the service; a program started right then holds the file.
        part<QComboBox>(running->window.get(), "组合框目标语言")->setCurrentIndex(4);
        QVERIFY(running->window->close());
        // A store opened while the translation is still in progress shows whether closing released
        // the file at once, without waiting for the translation to return.
        ConfigStore next;
        next.open_file(from_qstring(path));
        next_start = next.file_access();
    });
    running = &run;
    // The test expects the callback to have run, window close included, by the time mouseClick
    // returns.
    QTest::mouseClick(part<QPushButton>(run.window.get(), "按钮处理"), Qt::LeftButton);
    QCOMPARE(next_start, std::optional<FileAccess>(FileAccess::writing));
    QVERIFY(read_file(path).contains(gbk("\r\n目标语言=4\r\n")));
    // After the close, the original store reports that it has released the file.
    QCOMPARE(run.store.file_access(), FileAccess::released);
}

void StartupTest::service_settings_are_read_and_never_written_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("origin"); // empty: the engine's default
    QTest::addColumn<QString>("proxy");
    QTest::newRow("no section") << q("[主界面]\r\n来源语言=0") << QString() << QString();
    QTest::newRow("both") << q(
        "[主界面]\r\n来源语言=0\r\n[翻译服务]\r\n服务地址=http://127.0.0.1:8080\r\n代理=proxy:3128")
                          << q("http://127.0.0.1:8080") << q("proxy:3128");
    // Blanks around the value and a trailing slash are dropped, and an empty proxy value means no
    // proxy.
    QTest::newRow("blanks and a trailing slash")
        << q("[翻译服务]\r\n服务地址= https://mirror.example/ \r\n代理=") << q("https://mirror.example") << QString();
    QTest::newRow("no scheme means http")
        << q("[翻译服务]\r\n服务地址=mirror.example:81") << q("http://mirror.example:81") << QString();
    QTest::newRow("empty values keep the defaults")
        << q("[翻译服务]\r\n服务地址=\r\n代理=  ") << QString() << QString();
    // Keys count only inside the service section; the same key under another section is ignored.
    QTest::newRow("another section's keys do not count")
        << q("[主界面]\r\n服务地址=http://wrong\r\n[翻译服务]\r\n代理=p:1") << QString() << q("p:1");
}

void StartupTest::service_settings_are_read_and_never_written()
{
    QFETCH(QString, content);
    QFETCH(QString, origin);
    QFETCH(QString, proxy);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.ini"));
    // The file receives the same bytes that are compared afterwards with both the store's content
    // and the file.
    const std::string bytes = text(content.toUtf8().constData());
    write_file(path, bytes);
    ConfigStore store;
    QVERIFY(store.open_file(from_qstring(path)));
    // A section is selected first, so the test can check that reading the service settings puts
    // that selection back.
    store.select_section(text("主界面"));

    const ServiceEndpoint endpoint = read_service_endpoint(store);
    QCOMPARE(QString::fromStdString(endpoint.origin),
        origin.isEmpty() ? QString::fromStdString(ServiceEndpoint {}.origin) : origin);
    QCOMPARE(QString::fromStdString(endpoint.proxy), proxy);
    QCOMPARE(store.content_text(), bytes);
    QCOMPARE(store.section(), text("主界面"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll().toStdString(), bytes);
}

void StartupTest::hooks_pump_events_and_show_the_store_notices()
{
    ConfigStore store;
    ScriptedServices services;
    install_interface_hooks(store, services);

    bool handled = false;
    // A queued call runs only when events are processed, so handled turning true shows that
    // pump_events runs Qt's event loop.
    QMetaObject::invokeMethod(
        this, [&] { handled = true; }, Qt::QueuedConnection);
    pump_events();
    QVERIFY(handled);

    // The store's failure notices: a warning, then the content without an icon. An event handler that empties the
    // store whenever it handles events takes away every header a change appends, so the change gives up.
    QTimer emptier;
    connect(&emptier, &QTimer::timeout, this, [&] { store.close_file(); });
    // A zero-interval timer fires on every pass of the event loop, so the store is emptied each
    // time it pumps events during the write.
    emptier.start(0);
    store.select_section(text("s"));
    QVERIFY(!store.write_text(text("key"), text("value")));
    emptier.stop();
    // Exactly two notices: the warning first, then the details with only an OK button.
    QCOMPARE(services.messages().size(), std::size_t { 2 });
    QCOMPARE(services.messages()[0].text, q("配置模块出现意外，可能导致无法正常保存！详情请咨询墨禾。"));
    QCOMPARE(services.messages()[0].title, q("墨禾："));
    QCOMPARE(services.messages()[0].icon, MessageIcon::warning);
    QCOMPARE(services.messages()[1].title, q("信息："));
    QCOMPARE(services.messages()[1].icon, MessageIcon::none);
    QCOMPARE(services.messages()[1].buttons, MessageButtons::ok);

    // After the hooks are removed, pump_events leaves the queued call pending. The final
    // processEvents runs it while handled and this still exist.
    remove_interface_hooks(store);
    handled = false;
    QMetaObject::invokeMethod(
        this, [&] { handled = true; }, Qt::QueuedConnection);
    pump_events();
    QVERIFY(!handled);
    QCoreApplication::processEvents();
}

void StartupTest::web_pages_are_parts_of_the_local_page()
{
    QTemporaryDir program;
    const QString beside = QDir(program.path()).filePath(QStringLiteral("qingjian.html"));
    // Without share/qingjian, the path beside the program is returned even though no page exists
    // there.
    QCOMPARE(local_page_path(program.path()), beside);
    // An installed program finds the page in ../share/qingjian.
    QDir(program.path()).mkpath(QStringLiteral("bin"));
    // With the page under share/qingjian beside bin, a program in bin finds it there.
    write_file(program.filePath(QStringLiteral("share/qingjian/qingjian.html")), "<html></html>");
    QCOMPARE(local_page_path(program.filePath(QStringLiteral("bin"))),
        program.filePath(QStringLiteral("share/qingjian/qingjian.html")));

    // Each link is the same local file with its own fragment; the home link is also checked to
    // point at that file itself.
    const WebPages pages = local_web_pages(beside);
    const QUrl home(pages.home);
    QVERIFY(home.isLocalFile());
    QCOMPARE(home.toLocalFile(), beside);
    QCOMPARE(home.fragment(), QStringLiteral("home"));
    QCOMPARE(QUrl(pages.contact).fragment(), QStringLiteral("contact"));
    QCOMPARE(QUrl(pages.site).fragment(), QStringLiteral("site"));
    QCOMPARE(QUrl(pages.video).fragment(), QStringLiteral("video"));
}

// The test main builds the application object, which the widgets, the translations and the event
// pumping need.
QTEST_MAIN(StartupTest)
#include "startup_test.moc"
