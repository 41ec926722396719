#pragma once

// The program's start-up: where the settings file lives, the service settings a user may add to it, the hooks
// the interface installs, the local pages the web buttons open, and the routine that runs the program.

#include <functional>

#include <QString>

#include "config/service_section.h"
#include "engine/translation_settings.h"
#include "ui/main/main_window.h"

namespace qj {

class ConfigStore;
class Services;

/// The settings file "墨禾·青简通.ini". A program run from its build folder or from an unpacked folder keeps it beside
/// itself, in `program_folder`, when that folder can be written (a read-only file there is still used: it is read
/// and not written). An installed program (one in a "bin" folder with "../share/qingjian" beside it), also when it
/// could write beside itself, and a program whose folder cannot be written keep it in the user's configuration
/// folder (`config_home`, or `home` + "/.config" when that is empty or relative) under "墨禾", which is made when
/// missing; a settings file beside the program then gives the new file its first content, so nothing is lost.
QString settings_file_path(const QString& program_folder, const QString& config_home, const QString& home);

/// What the main window says at its start about the settings file: that the window's choices will not be saved
/// and why (the file is read-only, or another running copy of the program holds it); empty when they will be.
QString settings_status_message(const ConfigStore& store);

/// Makes `pump_events` handle the interface's pending events, and shows the store's notices as message boxes.
void install_interface_hooks(ConfigStore& store, Services& services);
/// Takes both hooks away again (before the interface goes).
void remove_interface_hooks(ConfigStore& store);

/// The help and about page the program ships: beside the program, or in ../share/qingjian for an installed
/// program; the first path when neither exists.
QString local_page_path(const QString& program_folder);
/// The window's web addresses, all parts of the local page.
WebPages local_web_pages(const QString& page_path);

/// Makes the translator the windows use, for the service settings read at start-up.
using TranslatorFactory = std::function<Translator(const ServiceEndpoint& endpoint)>;

/// The start-up routine: opens the settings, shows the main window and handles events until it has closed and
/// any translation still running has returned. Gives the program's exit status.
int run_program(int argc, char** argv, const TranslatorFactory& make_translator);

} // namespace qj
