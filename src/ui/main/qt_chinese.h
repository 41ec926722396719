#pragma once

// Qt's own Chinese translations (file dialogs, Yes/No buttons, context menus of the text boxes), so the stock
// dialogs speak the program's language.

class QCoreApplication;

namespace qj {

/// Loads "qtbase_zh_CN" from Qt's translations folder into `application`; false when it is not installed.
bool install_qt_chinese_translations(QCoreApplication& application);

} // namespace qj
