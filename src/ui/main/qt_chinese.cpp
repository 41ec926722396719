/*
 * Installs Qt's own qtbase Chinese (China) messages on the application, which owns the translator;
 * returns whether both loading and installing succeeded.
 */
#include "ui/main/qt_chinese.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace qj {

bool install_qt_chinese_translations(QCoreApplication& application)
{
    auto* translator = new QTranslator(&application);
    if (!translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
            QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        // A translator that fails to load is deleted at once.
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

} // namespace qj
