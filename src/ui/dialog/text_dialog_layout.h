#pragma once

// Where the text dialog's parts go for a given client size: the prompt on top, the body under it, the tool row
// under the body and the two buttons at the right, centred on the tool row.

#include <QRect>
#include <QSize>
#include <string_view>

namespace qj {

/// A prompt character is taken as this wide and a prompt line as this high, whatever the font.
constexpr int k_prompt_char_width = 6;
constexpr int k_prompt_line_height = 12;
constexpr int k_default_margin = 5;
constexpr QSize k_tool_row_size { 336, 34 };
constexpr QSize k_button_size { 64, 24 };

struct TextDialogGeometry
{
    QRect prompt;
    QRect body;
    QRect tool_row;
    QRect accept;
    QRect cancel;
};

/// The margin in use: `margin`, or the default when it is 0 or less.
int effective_margin(int margin);

/// Height of the prompt (GB18030 bytes, lines separated by CR LF) in a client `client_width` wide: 12 pixels for
/// every started run of (client width - 2 margins) / 6 bytes, and at least one line per line of the prompt.
int prompt_height(std::string_view prompt, int client_width, int margin);

/// The parts' places in a client of `client` size; `margin` as given (0 or less means the default).
TextDialogGeometry text_dialog_geometry(std::string_view prompt, QSize client, int margin);

} // namespace qj
