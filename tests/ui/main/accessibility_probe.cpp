// The main window for the accessibility check: shown with a scripted translator that behaves like the engine
// against a dead service (a retry wait, then giving up), so that an assistive-technology client can watch the
// window answer while a translation runs and read the status line afterwards. With "--engine" it translates
// through the engine against the loopback service, which answers after three seconds.

#include <chrono>
#include <thread>

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTemporaryDir>

#include "config/config_store.h"
#include "engine/translation_driver.h"
#include "support/fake_translation_service.h"
#include "support/ui/scripted_services.h"
#include "text/pump_events.h"
#include "ui/dialog/qt_text.h"
#include "ui/main/main_window.h"

using namespace qj;

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("qingjian-accessibility-probe"));
    set_pump_events_hook([] { QCoreApplication::processEvents(); });
    QTemporaryDir folder;
    ConfigStore store;
    store.open_file(from_qstring(folder.filePath(QStringLiteral("settings.ini"))));
    ScriptedServices services;

    // Four seconds of waiting, as the engine waits for a reply: the interface handles its events meanwhile.
    auto translate = [](std::string_view text, const TranslationSettings& settings, TranslationReport* report) {
        QElapsedTimer clock;
        clock.start();
        bool told = false;
        while (clock.elapsed() < 4000 && !(settings.hooks.stop_requested && settings.hooks.stop_requested())) {
            if (!told && clock.elapsed() > 500 && settings.hooks.retry_started) {
                told = true;
                RetryNotice notice;
                notice.retry = 2;
                notice.retries = 3;
                notice.wait_seconds = 3;
                notice.cause = { FailureKind::refused, 0, "Connection refused" };
                settings.hooks.retry_started(notice);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            pump_events();
        }
        if (report) {
            report->pieces_untranslated = 2;
            report->service_unavailable = true;
            report->last_failure = { FailureKind::refused, 0, "Connection refused" };
        }
        return std::string(text);
    };
    qj::testing::FakeTranslationService service;
    service.set_delay_ms(3000);
    ServiceEndpoint endpoint;
    endpoint.origin = service.origin();
    auto through_engine = [&endpoint](
                              std::string_view text, const TranslationSettings& settings, TranslationReport* report) {
        return translate_text(text, settings, endpoint, report);
    };
    const bool engine = argc > 1 && QString::fromLocal8Bit(argv[1]) == QStringLiteral("--engine");
    MainWindow window(store, services, engine ? Translator(through_engine) : Translator(translate));
    if (engine)
        window.findChild<QPlainTextEdit*>(QStringLiteral("编辑框原文"))->setPlainText(QStringLiteral("你好"));
    window.show();
    const int status = QApplication::exec();
    set_pump_events_hook({});
    return status;
}
