#include "ui/main/startup.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QUrl>

#include "config/config_store.h"
#include "text/pump_events.h"
#include "ui/dialog/qt_services.h"
#include "ui/dialog/qt_text.h"
#include "ui/main/qt_chinese.h"
#include "ui/main/service_session.h"

namespace qj {

namespace {

QString settings_file_name() { return QStringLiteral("墨禾·青简通.ini"); }

bool can_write_settings_in(const QString& folder)
{
    const QFileInfo file(QDir(folder).filePath(settings_file_name()));
    if (file.exists())
        return file.isFile() && file.isWritable();
    const QFileInfo place(folder);
    return place.isDir() && place.isWritable();
}

} // namespace

QString settings_file_path(const QString& program_folder, const QString& config_home, const QString& home)
{
    if (!program_folder.isEmpty() && can_write_settings_in(program_folder))
        return QDir(program_folder).filePath(settings_file_name());
    const QString base = !config_home.isEmpty() && QDir::isAbsolutePath(config_home)
        ? config_home
        : QDir(home).filePath(QStringLiteral(".config"));
    const QString folder = QDir(base).filePath(QStringLiteral("墨禾"));
    QDir().mkpath(folder);
    return QDir(folder).filePath(settings_file_name());
}

void install_interface_hooks(ConfigStore& store, Services& services)
{
    set_pump_events_hook([] { QCoreApplication::processEvents(); });
    store.set_notifier([&services](const StoreNotice& notice) {
        services.show_message_box(QApplication::activeWindow(), to_qstring(notice.text), to_qstring(notice.caption),
            MessageButtons::ok, notice.style == NoticeStyle::Warning ? MessageIcon::warning : MessageIcon::none);
    });
}

void remove_interface_hooks(ConfigStore& store)
{
    store.set_notifier({});
    set_pump_events_hook({});
}

QString local_page_path(const QString& program_folder)
{
    const QDir folder(program_folder);
    const QString beside = folder.filePath(QStringLiteral("qingjian.html"));
    const QString installed = QDir::cleanPath(folder.filePath(QStringLiteral("../share/qingjian/qingjian.html")));
    if (!QFileInfo::exists(beside) && QFileInfo::exists(installed))
        return installed;
    return beside;
}

WebPages local_web_pages(const QString& page_path)
{
    auto part = [&page_path](const QString& fragment) {
        QUrl address = QUrl::fromLocalFile(QFileInfo(page_path).absoluteFilePath());
        address.setFragment(fragment);
        return address.toString();
    };
    return { part(QStringLiteral("home")), part(QStringLiteral("contact")), part(QStringLiteral("site")),
        part(QStringLiteral("video")) };
}

int run_program(int argc, char** argv, const TranslatorFactory& make_translator)
{
    QApplication application(argc, argv);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/main/program.svg")));
    install_qt_chinese_translations(application);

    // The program-wide objects: the one settings store lives until every window is gone.
    ConfigStore store;
    QtServices services;
    const QString program_folder = QCoreApplication::applicationDirPath();
    const QString settings
        = settings_file_path(program_folder, qEnvironmentVariable("XDG_CONFIG_HOME"), QDir::homePath());
    store.open_file(from_qstring(settings));
    install_interface_hooks(store, services);
    // The service settings are read afresh for every translation, so the settings dialog takes effect at once.
    ServiceSession session(store, make_translator);

    int status = 0;
    {
        MainWindow window(store, services, session.translator(), local_web_pages(local_page_path(program_folder)));
        window.set_memory_clearer([&session] { return session.clear_memory(); });
        window.set_memory_statistics([&session] { return session.memory_statistics(); });
        window.show();
        // Returns once the window has closed and the click handler of a running translation has returned.
        status = application.exec();
    }
    remove_interface_hooks(store);
    return status;
}

} // namespace qj
