#pragma once

#include <string>
#include <string_view>

namespace qj {

/// The help shown by "疑点说明": 25 lines joined by CR LF and ending with CR LF, the video tutorial at
/// `video_address` (a GB18030 text) on line 11.
std::string help_text(std::string_view video_address);

} // namespace qj
