/*
 * Converts between the program's byte texts and QString through UTF-16, passing the 16-bit code
 * units straight across as QChar data in both directions.
 */
#include "ui/dialog/qt_text.h"

#include "text/unicode_conversion.h"

namespace qj {

QString to_qstring(std::string_view text)
{
    const std::u16string utf16 = text_to_utf16(text);
    return QString(reinterpret_cast<const QChar*>(utf16.data()), static_cast<qsizetype>(utf16.size()));
}

std::string from_qstring(const QString& string)
{
    return utf16_to_text(std::u16string_view(
        reinterpret_cast<const char16_t*>(string.utf16()), static_cast<std::size_t>(string.size())));
}

} // namespace qj
