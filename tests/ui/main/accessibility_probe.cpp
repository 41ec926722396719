// The main window for the accessibility check: shown with a scripted translator that behaves like the engine
// against a dead service (a retry wait, then giving up), so that an assistive-technology client can watch the
// window answer while a translation runs and read the status line afterwards.

#include <chrono>
#include <thread>

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include "config/config_store.h"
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
    MainWindow window(store, services, translate);
    window.show();
    const int status = QApplication::exec();
    set_pump_events_hook({});
    return status;
}
