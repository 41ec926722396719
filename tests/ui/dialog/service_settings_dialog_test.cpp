/*
 * Drives the service settings dialog through ModalDriver against a real settings file in a
 * temporary folder. The tests check what each control shows, what lands in the file after OK, and
 * that Cancel or a refused address leaves the file alone. A data-driven test calls the two address
 * checkers directly. Bench writes the file, opens a ConfigStore on it and holds the
 * ScriptedServices that record the dialog's message boxes. Each test runs the dialog once and then
 * compares the file's exact bytes.
 */
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include "config/config_store.h"
#include "support/ui/modal_driver.h"
#include "support/ui/scripted_services.h"
#include "text/unicode_conversion.h"
#include "ui/dialog/qt_text.h"
#include "ui/dialog/service_settings_dialog.h"

using namespace qj;

namespace {

QString q(const char* utf8) { return QString::fromUtf8(utf8); }
// Expected file contents are written in source as UTF-8 and passed through utf8_to_text, so they
// compare byte for byte with what is on disk.
QByteArray bytes(const char* utf8)
{
    const std::string text = utf8_to_text(utf8);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// Looks a control up by object name. qFatal ends the run when the name is missing, so a renamed
// control fails at once instead of being dereferenced as null.
template <typename T = QWidget> T* part(QWidget* window, const char* name)
{
    T* found = window->findChild<T*>(q(name));
    if (!found)
        qFatal("the dialog has no control %s", name);
    return found;
}

// A settings file holding `content` (UTF-8, turned into a text), the store over it and scripted services.
class Bench
{
public:
    // The file is written and closed before open_file, so the store starts from exactly `content`.
    // A failed open ends the run.
    explicit Bench(const char* content = "")
    {
        QFile file(path());
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write the settings file");
        file.write(bytes(content));
        file.close();
        store.open_file(from_qstring(path()));
    }
    // The file name is not ASCII, so the path must survive from_qstring into the text encoding and
    // still resolve.
    QString path() const { return dir_.filePath(q("墨禾·青简通.ini")); }
    QByteArray file_bytes() const
    {
        QFile file(path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    ConfigStore store;
    ScriptedServices services;

private:
    // path() and file_bytes() depend on this folder. It is already built when the constructor body
    // writes the file.
    QTemporaryDir dir_;
};

} // namespace

class ServiceSettingsDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void addresses_checked_by_libcurl_data();
    void addresses_checked_by_libcurl();
    void shows_the_section_and_writes_what_changed();
    void refuses_a_bad_address_and_stays_open();
    void cancel_writes_nothing();
    void clear_button_calls_the_memory();
};

// Service and proxy addresses are checked separately. An empty service address means the default
// service and passes, while an empty proxy fails. Ports must lie from 1 to 65535. A service
// address may carry only a scheme, host and port, with at most a trailing slash.
void ServiceSettingsDialogTest::addresses_checked_by_libcurl_data()
{
    QTest::addColumn<bool>("proxy");
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("accepted");
    struct Case
    {
        const char* name;
        bool proxy;
        const char* address;
        bool accepted;
    };
    const Case cases[] = {
        { "default service", false, "", true },
        { "https origin", false, "https://translate.example.com", true },
        { "host and port without scheme", false, "127.0.0.1:8080", true },
        { "IPv6 literal", false, "http://[::1]:8080", true },
        { "trailing slash", false, "http://example.com/", true },
        { "port out of range", false, "http://example.com:70000", false },
        { "port zero", false, "http://example.com:0", false },
        { "not a number port", false, "http://example.com:http", false },
        { "other scheme", false, "ftp://example.com", false },
        { "with a path", false, "http://example.com/translate_a/t", false },
        { "blank in host", false, "http://exa mple.com", false },
        { "proxy host and port", true, "127.0.0.1:3128", true },
        { "socks proxy", true, "socks5h://proxy.lan:1080", true },
        { "IPv6 proxy", true, "[::1]:3128", true },
        { "empty proxy", true, "", false },
        { "proxy port out of range", true, "proxy.lan:65536", false },
        { "unknown proxy scheme", true, "gopher://proxy.lan:70", false },
    };
    for (const Case& c : cases)
        QTest::newRow(c.name) << c.proxy << q(c.address) << c.accepted;
}

void ServiceSettingsDialogTest::addresses_checked_by_libcurl()
{
    QFETCH(bool, proxy);
    QFETCH(QString, address);
    QFETCH(bool, accepted);
    // Each checker returns an empty string for an accepted address and otherwise the reason, which
    // QVERIFY2 prints on failure.
    const QString problem = proxy ? proxy_address_problem(address) : service_address_problem(address);
    QVERIFY2(problem.isEmpty() == accepted, qPrintable(problem));
}

void ServiceSettingsDialogTest::shows_the_section_and_writes_what_changed()
{
    // The last line has no CR LF after it. Timeout, wait, concurrency and memory size are absent,
    // so the dialog must fall back to its defaults.
    Bench bench("[主界面]\r\n来源语言=0\r\n[翻译服务]\r\n服务地址=http://old.example:81\r\n代理=10.0.0.1:3128\r\n"
                "重试次数=5\r\n翻译记忆=假\r\n双语对照=真");
    ModalDriver driver([&](QWidget* dialog) {
        QCOMPARE(dialog->windowTitle(), q("翻译服务设置"));
        QCOMPARE(part<QLineEdit>(dialog, "编辑框服务地址")->text(), q("http://old.example:81"));
        // Index 2 is the proxy choice that takes an address from the edit box, selected here
        // because 代理 holds one. In cancel_writes_nothing, 直连 selects index 1 instead.
        QCOMPARE(part<QComboBox>(dialog, "组合框代理")->currentIndex(), 2);
        QCOMPARE(part<QLineEdit>(dialog, "编辑框代理")->text(), q("10.0.0.1:3128"));
        QCOMPARE(part<QSpinBox>(dialog, "数值框重试次数")->value(), 5);
        QCOMPARE(part<QSpinBox>(dialog, "数值框超时")->value(), 90); // absent: the default
        QCOMPARE(part<QSpinBox>(dialog, "数值框最长等待秒数")->value(), 60);
        QCOMPARE(part<QSpinBox>(dialog, "数值框并发请求数")->value(), 4);
        QCOMPARE(part<QSpinBox>(dialog, "数值框翻译记忆上限MB")->value(), 256);
        QVERIFY(!part<QCheckBox>(dialog, "复选框翻译记忆")->isChecked());
        // The size-limit spin box follows the memory check box and is disabled while memory is
        // off.
        QVERIFY(!part<QSpinBox>(dialog, "数值框翻译记忆上限MB")->isEnabled());
        QVERIFY(part<QCheckBox>(dialog, "复选框双语对照")->isChecked());
        QVERIFY(!part<QCheckBox>(dialog, "复选框翻译代码")->isChecked()); // absent: code is kept
        QVERIFY(!part(dialog, "按钮清空翻译记忆")->isEnabled()); // no memory given
        // Every named control, except Qt's internal qt_ ones, must expose a non-empty accessible
        // name. The object name is printed for a control that fails.
        for (QWidget* control : dialog->findChildren<QWidget*>()) {
            if (control->objectName().isEmpty() || control->objectName().startsWith(QStringLiteral("qt_")))
                continue;
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
            QVERIFY2(accessible && !accessible->text(QAccessible::Name).isEmpty(), qPrintable(control->objectName()));
        }

        // These edits cover each kind of write: clearing a value back to its default, setting keys
        // that were absent, and flipping a stored flag.
        part<QLineEdit>(dialog, "编辑框服务地址")->clear(); // back to the default service
        part<QComboBox>(dialog, "组合框代理")->setCurrentIndex(0); // the system's settings
        part<QSpinBox>(dialog, "数值框超时")->setValue(20);
        part<QSpinBox>(dialog, "数值框并发请求数")->setValue(1);
        part<QCheckBox>(dialog, "复选框翻译记忆")->setChecked(true);
        part<QCheckBox>(dialog, "复选框翻译代码")->setChecked(true);
        // Clicking OK ends the modal loop, so show_service_settings_dialog returns true once the
        // script finishes.
        QTest::mouseClick(part(dialog, "按钮确定"), Qt::LeftButton);
    });
    QVERIFY(show_service_settings_dialog(bench.store, bench.services, {}));
    QVERIFY(driver.acted());
    // The service address and proxy lines are gone because they went back to their defaults. 翻译记忆
    // is rewritten in place, and the three new keys sit at the head of the section. The other
    // section, the unchanged keys and the missing final CR LF are untouched.
    QCOMPARE(bench.file_bytes(),
        bytes("[主界面]\r\n来源语言=0\r\n[翻译服务]\r\n翻译代码=真\r\n并发请求数=1\r\n超时=20\r\n重试次数=5\r\n"
              "翻译记忆=真\r\n双语对照=真"));
}

void ServiceSettingsDialogTest::refuses_a_bad_address_and_stays_open()
{
    Bench bench;
    bool still_open = false;
    ModalDriver driver([&](QWidget* dialog) {
        // Index 2 enables the proxy edit box. Port 99999 is out of range, so OK must show a
        // message instead of closing.
        part<QComboBox>(dialog, "组合框代理")->setCurrentIndex(2);
        part<QLineEdit>(dialog, "编辑框代理")->setText(q("proxy.lan:99999"));
        QTest::mouseClick(part(dialog, "按钮确定"), Qt::LeftButton);
        // ScriptedServices answers message boxes without blocking, so the click returns with the
        // dialog still open and its state can be read here.
        still_open = dialog->isVisible();
        // Only the proxy is reported, since the empty service address is accepted.
        QCOMPARE(bench.services.messages().size(), std::size_t(1));
        QVERIFY(bench.services.messages().back().text.startsWith(q("代理地址有误：")));
        // Port 0 is refused, so the latest message is now about the service address.
        part<QLineEdit>(dialog, "编辑框服务地址")->setText(q("http://example.com:0"));
        QTest::mouseClick(part(dialog, "按钮确定"), Qt::LeftButton);
        QVERIFY(bench.services.messages().back().text.startsWith(q("服务地址有误：")));
        // Both values are now valid, so this click closes the dialog and writes them.
        part<QLineEdit>(dialog, "编辑框服务地址")->setText(q("[::1]:8080"));
        part<QLineEdit>(dialog, "编辑框代理")->setText(q("proxy.lan:8080"));
        QTest::mouseClick(part(dialog, "按钮确定"), Qt::LeftButton);
    });
    QVERIFY(show_service_settings_dialog(bench.store, bench.services, {}));
    QVERIFY(still_open);
    // The empty file gains the section with the two keys in this order and no trailing CR LF.
    QCOMPARE(bench.file_bytes(), bytes("[翻译服务]\r\n代理=proxy.lan:8080\r\n服务地址=[::1]:8080"));
}

void ServiceSettingsDialogTest::cancel_writes_nothing()
{
    // 直连 selects the second proxy choice, which disables the proxy edit box.
    Bench bench("[翻译服务]\r\n代理=直连\r\n翻译代码=真");
    ModalDriver driver([&](QWidget* dialog) {
        QCOMPARE(part<QComboBox>(dialog, "组合框代理")->currentIndex(), 1);
        QVERIFY(!part(dialog, "编辑框代理")->isEnabled());
        QVERIFY(part<QCheckBox>(dialog, "复选框翻译代码")->isChecked());
        part<QLineEdit>(dialog, "编辑框服务地址")->setText(q("http://elsewhere"));
        part<QCheckBox>(dialog, "复选框翻译代码")->setChecked(false);
        QTest::mouseClick(part(dialog, "按钮取消"), Qt::LeftButton);
    });
    // Cancel makes the call return false, and the file keeps its exact bytes despite the edits
    // made.
    QVERIFY(!show_service_settings_dialog(bench.store, bench.services, {}));
    QCOMPARE(bench.file_bytes(), bytes("[翻译服务]\r\n代理=直连\r\n翻译代码=真"));
}

void ServiceSettingsDialogTest::clear_button_calls_the_memory()
{
    Bench bench;
    int cleared = 0;
    bool works = true;
    // clear_memory reports success through its return value. The counter records each call, and
    // the flag lets the second call fail.
    ServiceSettingsDialogOptions options;
    options.clear_memory = [&] {
        ++cleared;
        return works;
    };
    // Statistics drop to zero once a clear has run, so the label must be refreshed after the
    // click. 3 << 20 is 3145728 bytes, expected as 3.0 MB, which means megabytes of 1024 × 1024
    // bytes with one decimal.
    options.memory_statistics = [&] {
        return TranslationMemoryStatistics { cleared ? 0 : 1200, cleared ? 0 : 3 << 20 };
    };
    QString before, after;
    ModalDriver driver([&](QWidget* dialog) {
        before = part<QLabel>(dialog, "标签翻译记忆用量")->text();
        QTest::mouseClick(part(dialog, "按钮清空翻译记忆"), Qt::LeftButton);
        after = part<QLabel>(dialog, "标签翻译记忆用量")->text();
        works = false;
        QTest::mouseClick(part(dialog, "按钮清空翻译记忆"), Qt::LeftButton);
        QTest::mouseClick(part(dialog, "按钮取消"), Qt::LeftButton);
    });
    show_service_settings_dialog(bench.store, bench.services, options);
    QCOMPARE(cleared, 2);
    QCOMPARE(before, q("已存 1200 条，3.0 MB"));
    QCOMPARE(after, q("已存 0 条，0.0 MB"));
    // A successful clear and a failed clear each leave one message, in the order they happened.
    QCOMPARE(bench.services.messages().size(), std::size_t(2));
    QCOMPARE(bench.services.messages()[0].text, q("翻译记忆已清空。"));
    QCOMPARE(bench.services.messages()[1].text, q("翻译记忆未能清空。"));
}

QTEST_MAIN(ServiceSettingsDialogTest)
#include "service_settings_dialog_test.moc"
