/*
 * Implements the Services interface on Qt. File and folder pickers go through QFileDialog. Message
 * boxes run as a QMessageBox that is modal for the whole application. The clipboard goes through
 * the application's clipboard, and addresses and folders through QDesktopServices. Before the file
 * picker sees the interface's "|"-separated filter list, qt_file_filter rewrites it into Qt's
 * ";;"-joined form, and name_without_patterns strips the patterns from each name.
 */
#include "ui/dialog/qt_services.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QUrl>

namespace qj {

namespace {
// "文本文件(*.txt)" shows as "文本文件 (*.txt)" once Qt adds the patterns, not with them twice.
QString name_without_patterns(QString name)
{
    name = name.trimmed();
    if (name.endsWith(u')')) {
        const qsizetype open = name.lastIndexOf(u'(');
        // Requiring the "(" past position 0 keeps a name that is nothing but "(*.txt)" whole
        // instead of emptying it.
        if (open > 0)
            name.truncate(open);
    }
    return name.trimmed();
}
} // namespace

QString qt_file_filter(const QString& filter)
{
    const QStringList parts = filter.split(u'|');
    QStringList entries;
    // Names and patterns are taken in pairs, so a trailing name with no pattern part is dropped;
    // an empty filter yields no entries and so an empty string.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns;
        for (const QString& pattern : parts[i + 1].split(u';', Qt::SkipEmptyParts)) {
            const QString trimmed = pattern.trimmed();
            if (!trimmed.isEmpty())
                patterns << (trimmed == QStringLiteral("*.*") ? QStringLiteral("*") : trimmed);
        }
        // A name whose patterns are all blank still gets "*", so Qt never receives an empty
        // pattern list.
        if (patterns.isEmpty())
            patterns << QStringLiteral("*");
        QString name = name_without_patterns(parts[i]);
        if (name.isEmpty())
            name = patterns.join(u' ');
        entries << name + QStringLiteral(" (") + patterns.join(u' ') + u')';
    }
    // Traced: "文本文件(*.txt)|*.txt|全部文件(*.*)|*.*" gives "文本文件 (*.txt);;全部文件 (*)".
    return entries.join(QStringLiteral(";;"));
}

QStringList QtServices::choose_files(
    QWidget* parent, const QString& title, const QString& folder, const QString& filter)
{
    return QFileDialog::getOpenFileNames(parent, title, folder, qt_file_filter(filter));
}

QString QtServices::choose_folder(QWidget* parent, const QString& title, const QString& folder)
{
    return QFileDialog::getExistingDirectory(parent, title, folder).trimmed();
}

MessageAnswer QtServices::show_message_box(
    QWidget* parent, const QString& text, const QString& title, MessageButtons buttons, MessageIcon icon)
{
    // Any icon other than information or warning, including none, maps to no icon.
    const QMessageBox::Icon qt_icon = icon == MessageIcon::information ? QMessageBox::Information
        : icon == MessageIcon::warning                                 ? QMessageBox::Warning
                                                                       : QMessageBox::NoIcon;
    const QMessageBox::StandardButtons qt_buttons
        = buttons == MessageButtons::yes_no ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok;
    QMessageBox box(qt_icon, title, text, qt_buttons, parent);
    box.setWindowModality(Qt::ApplicationModal);
    switch (box.exec()) {
    case QMessageBox::Yes:
        return MessageAnswer::yes;
    case QMessageBox::No:
        return MessageAnswer::no;
    default:
        // A Yes/No box closed by its close control answers No, since it has no other way out.
        return buttons == MessageButtons::yes_no ? MessageAnswer::no : MessageAnswer::ok;
    }
}

QString QtServices::clipboard_text() { return QGuiApplication::clipboard()->text(); }

void QtServices::set_clipboard_text(const QString& text) { QGuiApplication::clipboard()->setText(text); }

bool QtServices::open_address(const QString& address)
{
    // fromUserInput lets a bare "example.org" open as an http address and a local path open as a
    // file.
    return QDesktopServices::openUrl(QUrl::fromUserInput(address));
}

bool QtServices::open_folder(const QString& path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); }

} // namespace qj
