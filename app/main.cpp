// 墨禾·青简通: the program's entry. Answers --help and --version on standard output before any window system is
// touched (so both work without a display), names the program to the desktop, binds the windows' translator to
// the engine with the service settings read at start-up and runs the program.

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <system_error>

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QString>
#include <QtGlobal>

#include "engine/translation_driver.h"
#include "ui/main/startup.h"
#include "version/version_info.h"

namespace {

enum class Request { run, help, version, no_display };

bool environment_has(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value;
}

// Only the program's own two options are read here; everything else (Qt's -platform, -style, -display ...) is left
// for QApplication. "--" ends the options. Without any window system to reach, Qt would abort with its own message,
// so that case is told apart here too.
Request read_request(int argc, char** argv)
{
    bool platform_given = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--")
            break;
        if (argument == "-h" || argument == "--help")
            return Request::help;
        if (argument == "--version")
            return Request::version;
        platform_given = platform_given || argument == "-platform" || argument == "--platform" || argument == "-display"
            || argument == "--display";
    }
    if (!platform_given && !environment_has("DISPLAY") && !environment_has("WAYLAND_DISPLAY")
        && !environment_has("QT_QPA_PLATFORM"))
        return Request::no_display;
    return Request::run;
}

// The program's folder without a QCoreApplication: the running executable, else the folder of argv[0].
QString program_folder(const char* argv0)
{
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error)
        return QFile::decodeName(executable.parent_path().c_str());
    return QFileInfo(QFile::decodeName(argv0)).absolutePath();
}

std::string help_text(const char* argv0)
{
    const QString page = qj::local_page_path(program_folder(argv0));
    std::string text = R"(Usage: qingjian [OPTION] [QT-OPTION...]
墨禾·青简通 translates whole articles through the web translation service, keeping their layout and markup.
Without an option it opens the main window; to translate from a terminal or a script, use qingjian-cli.

  -h, --help      show this text and exit
      --version   show the version and the versions of the main libraries, and exit

Qt's own options (-platform NAME, -style NAME, -display DISPLAY, ...) are passed on to Qt.

Files:
  help page   )";
    text += QFile::encodeName(page).toStdString();
    if (!QFileInfo::exists(page))
        text += " (missing)";
    text += R"(
  settings    墨禾·青简通.ini, in $XDG_CONFIG_HOME/墨禾/ (~/.config/墨禾/) or beside the program

See qingjian(1) for the details.
)";
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    switch (read_request(argc, argv)) {
    case Request::help:
        std::cout << help_text(argv[0]) << std::flush;
        return std::cout ? 0 : 1;
    case Request::version:
        std::cout << qj::version_text("qingjian", { { "Qt", qVersion() } }) << std::flush;
        return std::cout ? 0 : 1;
    case Request::no_display:
        std::cerr << "qingjian: no display found (DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM are unset); "
                     "to translate from a terminal use qingjian-cli\n";
        return 1;
    case Request::run:
        break;
    }

    // The X11 window class is the application's name and Wayland's app id the desktop file's name: both must
    // match the installed desktop entry so the dock groups the window with its launcher.
    QCoreApplication::setApplicationName(QStringLiteral("qingjian"));
    QCoreApplication::setApplicationVersion(
        QString::fromUtf8(qj::program_version().data(), static_cast<qsizetype>(qj::program_version().size())));
    QGuiApplication::setDesktopFileName(QStringLiteral(QJ_APP_ID));

    return qj::run_program(argc, argv, [](const qj::ServiceEndpoint& endpoint) -> qj::Translator {
        return [endpoint](std::string_view text, const qj::TranslationSettings& settings,
                   qj::TranslationReport* report) { return qj::translate_text(text, settings, endpoint, report); };
    });
}
