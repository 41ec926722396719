// window_pictures: draws the main window, after a sample translation, and its help dialog into PNG files, for the
// pictures in docs/. Run it on a display (for example under xvfb-run) with the program's fonts installed:
//
//     xvfb-run -a build/tools/window_pictures docs

#include <cstdio>
#include <string>
#include <string_view>

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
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
    window.show();
    window.findChild<QPlainTextEdit*>(QStringLiteral("编辑框原文"))->setPlainText(QString::fromUtf8(k_source));
    window.findChild<QPushButton*>(QStringLiteral("按钮处理"))->click();

    bool saved = true;
    // The banner and the fonts settle first; then the main window, then the help dialog on top of it.
    QTimer::singleShot(600, &window, [&] {
        saved = save(&window, folder + QStringLiteral("/main-window.png")) && saved;
        QTimer::singleShot(400, &window, [&] {
            if (QWidget* dialog = QApplication::activeModalWidget()) {
                saved = save(dialog, folder + QStringLiteral("/help-dialog.png")) && saved;
                dialog->close();
            }
            window.close();
        });
        window.show_help();
    });
    application.exec();
    qj::remove_interface_hooks(store);
    return saved ? 0 : 1;
}
