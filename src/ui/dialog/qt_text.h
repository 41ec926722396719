#pragma once

// The one crossing between texts (GB18030 bytes) and QString.

#include <QString>
#include <string>
#include <string_view>

namespace qj {

/// A text as a QString; a byte sequence that is no GB18030 character becomes "?".
QString to_qstring(std::string_view text);

/// A QString as a text; a character that GB18030 cannot hold (a lone surrogate) becomes "?".
std::string from_qstring(const QString& string);

} // namespace qj
