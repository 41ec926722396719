// window_pictures: draws the main window, after a sample translation, its help dialog and the service settings
// dialog into PNG files, for the pictures in docs/. Run it on a display (for example under xvfb-run) with the
// program's fonts installed:
//
//     xvfb-run -a build/tools/window_pictures docs
//
// Under a scale factor the names end in the percentage and the whole screen is drawn as well, to show that the
// window fits it:
//
//     QT_SCALE_FACTOR=1.5 xvfb-run -a -s "-screen 0 1440x900x24" build/tools/window_pictures docs

#include <cstdio>
#include <string>
#include <string_view>

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include "config/config_store.h"
#include "text/unicode_conversion.h"
#include "ui/dialog/qt_services.h"
#include "ui/main/main_window.h"
#include "ui/main/startup.h"

namespace {

const char* const k_source = "墨禾·青简通是一款批量翻译文章的软件。\n"
                             "它调用谷歌翻译引擎，翻译时尽量保持原文的格式。\n"
                             "\n"
                             "<p>你可以直接翻译<b>HTML</b>文件，翻译之后标签基本保持不变。</p>\n"
                             "<p>普通模式以句子为翻译单位，专业模式以词组为翻译单位。</p>\n";

const char* const k_result = "Mohe Qingjiantong is software for translating articles in batches.\n"
                             "It calls the Google translation engine and keeps the original format as far as "
                             "possible.\n"
                             "\n"
                             "<p>You can translate <b>HTML</b> files directly; the tags stay essentially "
                             "unchanged.</p>\n"
                             "<p>Normal mode translates sentence by sentence, professional mode phrase by "
                             "phrase.</p>\n";

bool save(QWidget* widget, const QString& path)
{
    const bool saved = widget->grab().save(path);
    std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(path));
    return saved;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(folder);

    qj::ConfigStore store; // no settings file: nothing is written anywhere
    qj::QtServices services;
    qj::install_interface_hooks(store, services);
    qj::MainWindow window(
        store, services,
        [](std::string_view, const qj::TranslationSettings&, qj::TranslationReport*) {
            return qj::utf8_to_text(k_result);
        },
        // The addresses as an installed program shows them.
        qj::local_web_pages(QStringLiteral("/usr/share/qingjian/qingjian.html")));
    window.set_memory_clearer([] { return true; });
    window.set_memory_statistics([] { return qj::TranslationMemoryStatistics { 1532, 2516582 }; });
    window.show();
    window.findChild<QPlainTextEdit*>(QStringLiteral("编辑框原文"))->setPlainText(QString::fromUtf8(k_source));
    window.findChild<QPushButton*>(QStringLiteral("按钮处理"))->click();

    const int percent = qRound(window.devicePixelRatioF() * 100);
    const QString suffix = percent == 100 ? QString() : QStringLiteral("-%1").arg(percent);
    bool saved = true;
    // Draws the modal dialog open at that moment and closes it.
    auto save_dialog = [&](const QString& name) {
        if (QWidget* dialog = QApplication::activeModalWidget()) {
            saved = save(dialog, folder + QStringLiteral("/") + name + suffix + QStringLiteral(".png")) && saved;
            dialog->close();
        }
    };
    // The banner and the fonts settle first; then the main window, the help dialog and the settings dialog.
    QTimer::singleShot(600, &window, [&] {
        saved = save(&window, folder + QStringLiteral("/main-window") + suffix + QStringLiteral(".png")) && saved;
        if (!suffix.isEmpty()) {
            const QPixmap screen = window.screen()->grabWindow(0);
            const QString path = folder + QStringLiteral("/screen") + suffix + QStringLiteral(".png");
            std::printf("%s %s (window %dx%d on a screen of %dx%d)\n", screen.save(path) ? "wrote" : "could not write",
                qPrintable(path), window.width(), window.height(), window.screen()->availableGeometry().width(),
                window.screen()->availableGeometry().height());
        }
        QTimer::singleShot(400, &window, [&] { save_dialog(QStringLiteral("help-dialog")); });
        window.show_help();
        QTimer::singleShot(400, &window, [&] {
            save_dialog(QStringLiteral("service-settings"));
            window.close();
        });
        window.show_service_settings();
    });
    application.exec();
    qj::remove_interface_hooks(store);
    return saved ? 0 : 1;
}
