/*
 * Sets up and runs the program's interface. It finds or creates the settings file, routes the
 * settings store's notices and the event-pumping hook to Qt, finds the shipped local page, and
 * runs the event loop around one main window. run_program keeps the order these pieces need: the
 * store opens its file before the hooks are installed and the service section is read. The window
 * is built with a translator made for the endpoint read at start-up. The hooks are removed only
 * after the window's block has ended and exec has returned.
 */
#include "ui/main/startup.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QUrl>

#include "config/config_store.h"
#include "config/settings_file.h"
#include "text/pump_events.h"
#include "ui/dialog/qt_services.h"
#include "ui/dialog/qt_text.h"

namespace qj {

namespace {

// Converts through Qt's file-name encoding rather than UTF-8, so the strings passed to
// settings_place and the file functions name the same files QFile would.
std::string native_path(const QString& path) { return QFile::encodeName(path).toStdString(); }

} // namespace

QString settings_file_path(const QString& program_folder, const QString& config_home, const QString& home)
{
    const SettingsPlace place
        = settings_place(native_path(program_folder), native_path(config_home), native_path(home));
    const QString path = QFile::decodeName(place.path.c_str());
    // The folder of the chosen file is made before anything is written there; mkpath also succeeds
    // when the folder exists already.
    QDir().mkpath(QFileInfo(path).path());
    // The settings a user had beside the program start the file here.
    if (!place.seed.empty() && !QFileInfo::exists(path)) {
        // Only a missing file is seeded, so an existing settings file is never overwritten; a seed
        // that cannot be read leaves nothing written here.
        if (const auto bytes = read_file_bytes(place.seed))
            replace_file_atomically(place.path, *bytes);
    }
    return path;
}

QString settings_status_message(const ConfigStore& store)
{
    // Any other access state gives an empty message, which means the window's choices will be
    // saved.
    switch (store.file_access()) {
    case FileAccess::read_only:
        return QStringLiteral("设置文件是只读的，本窗口的选择不会保存：%1").arg(to_qstring(store.settings_path()));
    case FileAccess::held_elsewhere:
        return QStringLiteral("另一个墨禾·青简通正在使用设置文件，本窗口的选择不会保存（先关闭那一个即可保存）。");
    default:
        return {};
    }
}

void install_interface_hooks(ConfigStore& store, Services& services)
{
    // Code that waits through pump_events, such as a fetch, runs Qt's pending events this way, so
    // the windows keep responding while it waits.
    set_pump_events_hook([] { QCoreApplication::processEvents(); });
    // The notifier holds services by reference, so remove_interface_hooks must run while services
    // still exists; run_program does so. The message box is parented to the active window, which
    // can be null.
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
    // The installed copy is used only when no page lies beside the program; a folder ending in bin
    // gives share/qingjian/qingjian.html next to that bin after cleanPath.
    if (!QFileInfo::exists(beside) && QFileInfo::exists(installed))
        return installed;
    return beside;
}

WebPages local_web_pages(const QString& page_path)
{
    // Each address is the file URL of the same absolute page path with one fragment, so the web
    // buttons open one file at different anchors.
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

    // The program-wide objects: the one settings store lives until every window is gone.
    ConfigStore store;
    QtServices services;
    const QString program_folder = QCoreApplication::applicationDirPath();
    const QString settings
        = settings_file_path(program_folder, qEnvironmentVariable("XDG_CONFIG_HOME"), QDir::homePath());
    store.open_file(from_qstring(settings));
    install_interface_hooks(store, services);
    const ServiceSection service = read_service_section(store);
    ServiceEndpoint endpoint = service_endpoint_from(service);
    // The memory is opened once here, and the translator made below keeps this endpoint for the
    // whole run.
    endpoint.policy.memory = open_service_memory(service);
    // A missing choice means the window starts without bilingual output.
    const bool bilingual = service.bilingual.value_or(false);

    int status = 0;
    {
        // The window lives in its own block, so it is destroyed before the hooks are removed,
        // while store and services still exist.
        MainWindow window(store, services, make_translator(endpoint), local_web_pages(local_page_path(program_folder)));
        window.set_bilingual(bilingual);
        window.show();
        // Returns once the window has closed and the click handler of a running translation has returned.
        status = application.exec();
    }
    remove_interface_hooks(store);
    return status;
}

} // namespace qj
