/*
 * Drives the main window end to end through translate_text against the loopback fake service, so
 * what the window shows comes from real requests rather than a scripted answer. Each test builds a
 * Bench, which owns a temporary settings store, scripted platform services, the fake service with
 * a 300 ms reply delay, and a window whose translator binds the service's origin. Bench::translate
 * clicks the translate button and samples the caption from a timer while the click is still
 * waiting on the service. The tests then check the result box, the caption, the status line and
 * the requests the fake service recorded.
 */
#include <memory>
#include <string>

#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "config/config_store.h"
#include "engine/translation_driver.h"
#include "support/fake_translation_service.h"
#include "support/ui/scripted_services.h"
#include "text/pump_events.h"
#include "ui/dialog/qt_text.h"
#include "ui/main/main_window.h"

using namespace qj;
using qj::testing::FakeTranslationService;
using qj::testing::Fault;

namespace {

QString q(const char* utf8) { return QString::fromUtf8(utf8); }

// Finds a child by object name and aborts the whole run with qFatal when it is absent, so a
// renamed control fails loudly instead of being dereferenced as null.
template <typename T = QWidget> T* part(QWidget* window, const char* name)
{
    T* found = window->findChild<T*>(q(name));
    if (!found)
        qFatal("the window has no control %s", name);
    return found;
}

// The main window translating through the engine against the loopback service, which answers after a delay so
// that the window can be watched while it waits.
class Bench
{
public:
    Bench()
    {
        // The pump hook is installed before the window exists and cleared in the destructor only
        // after the window is deleted.
        set_pump_events_hook([] { QCoreApplication::processEvents(); });
        QVERIFY(store_.open_file(from_qstring(dir_.filePath(q("墨禾·青简通.ini")))));
        // 300 ms keeps each request pending well past the 100 ms sample that translate() takes, so
        // the sample falls inside the wait.
        service_.set_delay_ms(300);
        ServiceEndpoint endpoint;
        endpoint.origin = service_.origin();
        // Twenty seconds is far above the 300 ms delay, so a request fails here only through an
        // injected fault and never through slowness.
        endpoint.timeout_seconds = 20;
        // The endpoint is captured by value, so the translator stays usable after this
        // constructor's local goes out of scope.
        window_ = new MainWindow(store_, services_,
            [endpoint](std::string_view text, const TranslationSettings& settings, TranslationReport* report) {
                return translate_text(text, settings, endpoint, report);
            });
        window_->show();
    }
    ~Bench()
    {
        // window_ is a QPointer, so this is a no-op if a test has already destroyed the window.
        delete window_;
        set_pump_events_hook({});
    }

    MainWindow* window() { return window_.data(); }
    FakeTranslationService& service() { return service_; }
    QPushButton* button() { return part<QPushButton>(window_, "按钮处理"); }
    QPlainTextEdit* source() { return part<QPlainTextEdit>(window_, "编辑框原文"); }
    QPlainTextEdit* result() { return part<QPlainTextEdit>(window_, "编辑框结果"); }
    QLabel* status() { return part<QLabel>(window_, "标签状态"); }

    // Clicks the translate button and gives the caption it showed 100 ms later, while the service waits.
    QString translate()
    {
        QString during;
        // The timer is parented to the window, so it is dropped if the window dies first. It can
        // fill `during` only if events are handled while click() is still inside the translation;
        // otherwise `during` stays empty.
        QTimer::singleShot(100, window_, [this, &during] {
            if (window_)
                during = button()->text();
        });
        button()->click();
        return during;
    }

private:
    QTemporaryDir dir_;
    ConfigStore store_;
    ScriptedServices services_;
    FakeTranslationService service_;
    QPointer<MainWindow> window_;
};

} // namespace

class MainWindowEngineTest : public QObject
{
    Q_OBJECT

private slots:
    void caption_reads_translating_while_the_service_answers();
    void empty_text_gives_an_empty_result_and_the_caption_back();
    void failed_request_is_told_on_the_status_line();
    void closing_while_the_service_answers_ends_cleanly();
    void full_batch_of_real_sentences_goes_in_one_request();
};

void MainWindowEngineTest::caption_reads_translating_while_the_service_answers()
{
    Bench bench;
    bench.source()->setPlainText(q("你好"));

    // The first comparison is the caption sampled mid-request; the rest check the state after
    // click() has returned: caption restored, the service's answer in the result box, one request,
    // and no status message.
    QCOMPARE(bench.translate(), q("翻译中"));
    QCOMPARE(bench.button()->text(), q("翻译"));
    QCOMPARE(bench.result()->toPlainText(), q("en:你好"));
    QCOMPARE(bench.service().request_count(), 1);
    QVERIFY(bench.status()->text().isEmpty());
}

void MainWindowEngineTest::empty_text_gives_an_empty_result_and_the_caption_back()
{
    Bench bench;
    bench.result()->setPlainText(q("earlier"));

    // No source text is set, so this checks that the earlier result is cleared and the caption
    // comes back; the sampled caption is ignored.
    bench.translate();
    QCOMPARE(bench.button()->text(), q("翻译"));
    QVERIFY(bench.result()->toPlainText().isEmpty());
}

void MainWindowEngineTest::failed_request_is_told_on_the_status_line()
{
    Bench bench;
    bench.service().set_fault(Fault::ForbiddenJson);
    bench.source()->setPlainText(q("你好"));

    QCOMPARE(bench.translate(), q("翻译中"));
    QCOMPARE(bench.result()->toPlainText(), q("你好")); // kept, not lost
    QCOMPARE(bench.status()->text(), q("有 1 段未能翻译（翻译服务无响应或回应有误），已保留原文。"));
    QCOMPARE(bench.button()->text(), q("翻译"));
}

void MainWindowEngineTest::closing_while_the_service_answers_ends_cleanly()
{
    Bench bench;
    bench.source()->setPlainText(q("你好"));
    // The close fires about 100 ms in, while the click still waits on the 300 ms reply; the window
    // must end hidden yet still show the reply that arrived.
    QTimer::singleShot(100, bench.window(), [&] { bench.window()->close(); });

    bench.button()->click();
    QVERIFY(!bench.window()->isVisible());
    QCOMPARE(bench.result()->toPlainText(), q("en:你好"));
}

void MainWindowEngineTest::full_batch_of_real_sentences_goes_in_one_request()
{
    Bench bench;
    QStringList lines, expected;
    // Each line is about 95 characters, so 200 of them give roughly 19,000 characters of text. A
    // body above 20000 bytes, in one request with 200 queries, shows that the whole batch went
    // together rather than in pieces.
    for (int k = 1; k <= 200; ++k) {
        lines << q("Sentence %1 tells of the river, the mill and the long road home, as every traveller has heard it")
                     .arg(k);
        expected << q("en:") + lines.back();
    }
    bench.source()->setPlainText(lines.join(QLatin1Char('\n')));

    bench.translate();
    QCOMPARE(bench.result()->toPlainText(), expected.join(QLatin1Char('\n')));
    QCOMPARE(bench.service().request_count(), 1);
    QCOMPARE(bench.service().requests()[0].queries.size(), 200u);
    QVERIFY(bench.service().requests()[0].body.size() > 20000u);
    QVERIFY(bench.status()->text().isEmpty());
}

QTEST_MAIN(MainWindowEngineTest)
#include "main_window_engine_test.moc"
