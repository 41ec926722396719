#include <string>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include "config/config_store.h"
#include "support/ui/scripted_services.h"
#include "text/pump_events.h"
#include "text/unicode_conversion.h"
#include "ui/dialog/qt_text.h"
#include "ui/main/startup.h"

using namespace qj;

namespace {

QString q(const char* utf8) { return QString::fromUtf8(utf8); }
std::string text(const char* utf8) { return utf8_to_text(utf8); }

void write_file(const QString& path, const std::string& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

} // namespace

class StartupTest : public QObject
{
    Q_OBJECT

private slots:
    void settings_live_beside_the_program_when_it_can_write_there();
    void settings_go_to_the_configuration_folder_otherwise_data();
    void settings_go_to_the_configuration_folder_otherwise();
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
    QCOMPARE(settings_file_path(program.path(), {}, home.path()), expected);
    // An existing file that can be written is used as well.
    write_file(expected, "[主界面]");
    QCOMPARE(settings_file_path(program.path(), {}, home.path()), expected);
    QVERIFY(!QDir(home.filePath(QStringLiteral(".config"))).exists());
}

void StartupTest::settings_go_to_the_configuration_folder_otherwise_data()
{
    QTest::addColumn<QString>("config_home"); // "<tmp>" stands for a folder of the test's own
    QTest::addColumn<QString>("expected_base"); // "<home>" and "<tmp>" as above
    QTest::newRow("XDG_CONFIG_HOME") << QStringLiteral("<tmp>") << QStringLiteral("<tmp>");
    QTest::newRow("unset") << QString() << QStringLiteral("<home>/.config");
    QTest::newRow("relative is ignored") << QStringLiteral("relative/config") << QStringLiteral("<home>/.config");
}

void StartupTest::settings_go_to_the_configuration_folder_otherwise()
{
    QFETCH(QString, config_home);
    QFETCH(QString, expected_base);
    QTemporaryDir home;
    QTemporaryDir config;
    auto expand = [&](QString path) {
        return path.replace(QStringLiteral("<home>"), home.path()).replace(QStringLiteral("<tmp>"), config.path());
    };
    // A program folder that does not exist cannot be written.
    const QString program = home.filePath(QStringLiteral("missing/bin"));

    const QString path = settings_file_path(program, expand(config_home), home.path());
    const QString folder = expand(expected_base) + q("/墨禾");
    QCOMPARE(path, folder + q("/墨禾·青简通.ini"));
    QVERIFY(QFileInfo(folder).isDir()); // made, so that the store can create the file
    ConfigStore store;
    QVERIFY(store.open_file(from_qstring(path)));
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
    QTest::newRow("blanks and a trailing slash")
        << q("[翻译服务]\r\n服务地址= https://mirror.example/ \r\n代理=") << q("https://mirror.example") << QString();
    QTest::newRow("no scheme means http")
        << q("[翻译服务]\r\n服务地址=mirror.example:81") << q("http://mirror.example:81") << QString();
    QTest::newRow("empty values keep the defaults")
        << q("[翻译服务]\r\n服务地址=\r\n代理=  ") << QString() << QString();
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
    const std::string bytes = text(content.toUtf8().constData());
    write_file(path, bytes);
    ConfigStore store;
    QVERIFY(store.open_file(from_qstring(path)));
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
    QMetaObject::invokeMethod(
        this, [&] { handled = true; }, Qt::QueuedConnection);
    pump_events();
    QVERIFY(handled);

    // The store's failure notices: a warning, then the content without an icon. An event handler that empties the
    // store whenever it handles events takes away every header a change appends, so the change gives up.
    QTimer emptier;
    connect(&emptier, &QTimer::timeout, this, [&] { store.close_file(); });
    emptier.start(0);
    store.select_section(text("s"));
    QVERIFY(!store.write_text(text("key"), text("value")));
    emptier.stop();
    QCOMPARE(services.messages().size(), std::size_t { 2 });
    QCOMPARE(services.messages()[0].text, q("配置模块出现意外，可能导致无法正常保存！详情请咨询墨禾。"));
    QCOMPARE(services.messages()[0].title, q("墨禾："));
    QCOMPARE(services.messages()[0].icon, MessageIcon::warning);
    QCOMPARE(services.messages()[1].title, q("信息："));
    QCOMPARE(services.messages()[1].icon, MessageIcon::none);
    QCOMPARE(services.messages()[1].buttons, MessageButtons::ok);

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
    QCOMPARE(local_page_path(program.path()), beside);
    // An installed program finds the page in ../share/qingjian.
    QDir(program.path()).mkpath(QStringLiteral("bin"));
    write_file(program.filePath(QStringLiteral("share/qingjian/qingjian.html")), "<html></html>");
    QCOMPARE(local_page_path(program.filePath(QStringLiteral("bin"))),
        program.filePath(QStringLiteral("share/qingjian/qingjian.html")));

    const WebPages pages = local_web_pages(beside);
    const QUrl home(pages.home);
    QVERIFY(home.isLocalFile());
    QCOMPARE(home.toLocalFile(), beside);
    QCOMPARE(home.fragment(), QStringLiteral("home"));
    QCOMPARE(QUrl(pages.contact).fragment(), QStringLiteral("contact"));
    QCOMPARE(QUrl(pages.site).fragment(), QStringLiteral("site"));
    QCOMPARE(QUrl(pages.video).fragment(), QStringLiteral("video"));
}

QTEST_MAIN(StartupTest)
#include "startup_test.moc"
